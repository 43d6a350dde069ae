#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CookieStore.h"
#include "platform/HttpCookieJar.h"

namespace kovo {

// Lets HttpClient send and keep the cookies of a CookieStore, so the app's
// own requests carry what the web view's pages carry and the other way
// round. "Set-Cookie" values are read after RFC 6265: a Domain attribute
// must cover the answering host (else the cookie is ignored), a missing or
// relative Path takes the address's folder, Max-Age wins over Expires, and
// a cookie already expired deletes its match. Safe from any thread.
class CookieStoreJar : public HttpCookieJar {
 public:
  // `store` must outlive the jar.
  explicit CookieStoreJar(CookieStore& store) : store_(store) {}

  std::string cookieHeader(const std::string& url) override;
  void storeCookies(const std::string& url, const std::vector<std::string>& setCookieValues) override;

  // The cookie one "Set-Cookie" value sets for a reply from `url`; none when
  // the value is malformed or may not be set from that address.
  static std::optional<Cookie> parseSetCookie(const std::string& url, const std::string& value);

 private:
  CookieStore& store_;
};

}  // namespace kovo
