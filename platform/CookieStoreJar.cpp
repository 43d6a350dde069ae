/*
 * Bridges the HTTP "Cookie" and "Set-Cookie" headers to a shared CookieStore. storeCookies passes
 * each received value through parseSetCookie. That function splits off the name=value pair, reads
 * the attributes, checks any Domain against the answering host, fills in the path and expiry, and
 * hands each accepted cookie to the store. Rejected values are dropped without notice.
 * cookieHeader asks the store for the cookies of an address and joins them into one header value.
 */
#include "platform/CookieStoreJar.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/Url.h"

namespace kovo {
namespace {

// Strips only spaces and tabs from both ends, so "  a b\t" gives "a b"; empty or all-blank text
// gives an empty string.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsIpAddress(const std::string& host) {
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// The folder of the address's path, as the default cookie path.
std::string DefaultPath(const std::string& path) {
  // For example, "/a/b/c" gives "/a/b" and "/a" gives "/"; an empty or relative path also gives
  // "/".
  if (path.empty() || path[0] != '/') return "/";
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<Cookie> CookieStoreJar::parseSetCookie(const std::string& url,
                                                     const std::string& value) {
  std::optional<Url> address = Url::parse(url);
  if (!address || address->host().empty()) return std::nullopt;
  // A value that holds a CR, LF or NUL is refused whole rather than trimmed.
  if (value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Only the text before the first semicolon is the pair, and it needs an '=': "flag; Path=/" is
  // refused, and "=x" fails the empty-name check below.
  size_t semicolon = value.find(';');
  std::string pair = value.substr(0, semicolon);
  size_t equals = pair.find('=');
  if (equals == std::string::npos) return std::nullopt;
  Cookie cookie;
  cookie.name = Trim(pair.substr(0, equals));
  cookie.value = Trim(pair.substr(equals + 1));
  if (cookie.name.empty()) return std::nullopt;

  const std::string host = Lower(address->host());
  std::optional<std::string> domainAttribute;
  std::optional<std::string> pathAttribute;
  std::optional<double> maxAge;
  std::optional<double> expires;
  // `at` sits on the semicolon before each attribute. For "a=1; Path=/x; Secure" the loop sees "
  // Path=/x", then " Secure". Keys are trimmed and lower-cased, unknown keys are skipped, and a
  // repeated attribute keeps its last value.
  size_t at = semicolon;
  while (at != std::string::npos) {
    size_t next = value.find(';', at + 1);
    std::string attribute = value.substr(at + 1, next == std::string::npos ? std::string::npos
                                                                           : next - at - 1);
    at = next;
    size_t eq = attribute.find('=');
    std::string key = Lower(Trim(attribute.substr(0, eq)));
    std::string argument = eq == std::string::npos ? std::string() : Trim(attribute.substr(eq + 1));
    if (key == "domain") {
      // The leading dot is dropped, so ".Example.com" and "example.com" both become "example.com";
      // an empty Domain is ignored.
      if (!argument.empty()) domainAttribute = Lower(argument[0] == '.' ? argument.substr(1) : argument);
    } else if (key == "path") {
      pathAttribute = argument;
    } else if (key == "max-age") {
      char* end = nullptr;
      // Only a whole decimal number counts: "60" and "-5" are taken, while "60s" and "" leave
      // Max-Age unset.
      long long seconds = std::strtoll(argument.c_str(), &end, 10);
      if (!argument.empty() && end && *end == '\0') maxAge = static_cast<double>(seconds);
    } else if (key == "expires") {
      time_t when = curl_getdate(argument.c_str(), nullptr);
      if (when != -1) expires = static_cast<double>(when);
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.httpOnly = true;
    }
  }

  if (domainAttribute && !domainAttribute->empty() && *domainAttribute != host) {
    // A domain cookie must cover the answering host, and an address or a
    // single label can only name itself.
    bool covers = host.size() > domainAttribute->size() &&
                  host.compare(host.size() - domainAttribute->size(), domainAttribute->size(),
                               *domainAttribute) == 0 &&
                  host[host.size() - domainAttribute->size() - 1] == '.';
    if (!covers || IsIpAddress(host) || domainAttribute->find('.') == std::string::npos) {
      return std::nullopt;
    }
    cookie.domain = "." + *domainAttribute;
  } else if (domainAttribute && *domainAttribute == host && !IsIpAddress(host)) {
    cookie.domain = "." + host;
  } else {
    // With no usable Domain, or an address host, the cookie stays host-only, with no leading dot.
    cookie.domain = host;
  }
  cookie.path = pathAttribute && !pathAttribute->empty() && (*pathAttribute)[0] == '/'
                    ? *pathAttribute
                    : DefaultPath(address->path());
  // Max-Age wins over Expires whatever their order. A negative Max-Age is clamped to -1, so any
  // non-positive value gives an expiry at or just before now.
  if (maxAge) {
    cookie.expires = Clock::nowSeconds() + std::max(*maxAge, -1.0);
  } else if (expires) {
    cookie.expires = *expires;
  }
  return cookie;
}

std::string CookieStoreJar::cookieHeader(const std::string& url) {
  std::string header;
  // With no cookies the result is empty; otherwise, for example, "a=1; b=2".
  for (const Cookie& cookie : store_.cookiesForUrl(url)) {
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

void CookieStoreJar::storeCookies(const std::string& url,
                                  const std::vector<std::string>& setCookieValues) {
  for (const std::string& value : setCookieValues) {
    // Each value is parsed on its own, so one rejected value does not stop the rest.
    if (std::optional<Cookie> cookie = parseSetCookie(url, value)) store_.setCookie(*cookie);
  }
}

}  // namespace kovo
