/*
 * Turns address text into a Url by screening it, handing it to libcurl's URL parser and copying
 * the parts out one by one. Only text with "://" right after its first colon and no white space or
 * control bytes reaches libcurl. Scheme and host are lower-cased, a missing port becomes the
 * scheme's default and a missing path becomes "/". origin and isHttpUrl build on the parsed
 * fields.
 */
#include "platform/Url.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace kovo {
namespace {

// Deleter so that the libcurl handle is released on every return path of parse.
struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// One part of the parsed address; empty when it is absent.
std::string Part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

int DefaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  // An authority is required: "mailto:x" or "tel:1" are not addresses here.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon, 3) != "://") return std::nullopt;

  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  // libcurl takes a NUL-terminated string, which a string_view need not be.
  std::string owned(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  Url url;
  url.scheme_ = Part(handle.get(), CURLUPART_SCHEME);
  url.host_ = Part(handle.get(), CURLUPART_HOST);
  if (url.scheme_.empty() || url.host_.empty()) return std::nullopt;
  for (char& c : url.scheme_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : url.host_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string port = Part(handle.get(), CURLUPART_PORT);
  url.port_ = port.empty() ? DefaultPort(url.scheme_) : std::atoi(port.c_str());
  url.path_ = Part(handle.get(), CURLUPART_PATH);
  if (url.path_.empty()) url.path_ = "/";
  url.query_ = Part(handle.get(), CURLUPART_QUERY);
  url.fragment_ = Part(handle.get(), CURLUPART_FRAGMENT);
  url.text_ = Part(handle.get(), CURLUPART_URL);
  return url;
}

bool Url::isHttpUrl(std::string_view text) {
  std::optional<Url> url = parse(text);
  return url && url->isHttp();
}

std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_;
  if (port_ != DefaultPort(scheme_)) out += ":" + std::to_string(port_);
  return out;
}

}  // namespace kovo
