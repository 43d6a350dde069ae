#pragma once

#include <string>
#include <vector>

namespace kovo {

// Where HttpClient takes the cookies it sends and leaves the ones it
// receives; the app's cookie store, shared with the web view, implements
// it. Called on the thread that starts a request (cookieHeader) and on the
// request's completion queue (storeCookies); never on the worker thread.
class HttpCookieJar {
 public:
  virtual ~HttpCookieJar() = default;

  // The "Cookie" header value for the address ("a=1; b=2"); empty for none.
  virtual std::string cookieHeader(const std::string& url) = 0;

  // The values of the reply's "Set-Cookie" headers, for the address that
  // answered.
  virtual void storeCookies(const std::string& url,
                            const std::vector<std::string>& setCookieValues) = 0;
};

}  // namespace kovo
