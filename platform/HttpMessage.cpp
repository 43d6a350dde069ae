/*
 * Helpers for an HTTP reply and its outcome: header lookups compare names without letter case,
 * mimeType reduces the Content-Type to its bare media type, and description builds one log line
 * from the error, its message, the status and the address.
 */
#include "platform/HttpMessage.h"

#include <cctype>

namespace kovo {
namespace {

// Lengths are compared first, then bytes through tolower on unsigned char, which keeps negative
// char values out of tolower.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) out.push_back(value);
  }
  return out;
}

// Stops at the first ';' and drops every space and tab, not only the outer ones: "Text/HTML ;
// charset=utf-8" gives "text/html".
std::string HttpResponse::mimeType() const {
  std::optional<std::string> type = header("Content-Type");
  if (!type) return {};
  std::string out;
  for (char c : *type) {
    if (c == ';') break;
    if (c == ' ' || c == '\t') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

const char* HttpErrorName(HttpError error) {
  switch (error) {
    case HttpError::kNone: return "ok";
    case HttpError::kBadRequest: return "bad request";
    case HttpError::kCannotConnect: return "cannot connect";
    case HttpError::kTimedOut: return "timed out";
    case HttpError::kTooLarge: return "reply too large";
    case HttpError::kBadReply: return "bad reply";
    case HttpError::kNetwork: return "network error";
    case HttpError::kStatus: return "unacceptable status";
    case HttpError::kContentType: return "unacceptable content type";
    case HttpError::kBadJson: return "reply is not JSON";
  }
  return "unknown";
}

std::string HttpResult::description() const {
  std::string out = HttpErrorName(error);
  if (!message.empty()) out += ": " + message;
  if (response.status != 0) out += " (status " + std::to_string(response.status) + ")";
  if (!response.url.empty()) out += " " + response.url;
  return out;
}

}  // namespace kovo
