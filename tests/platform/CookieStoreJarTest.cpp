/*
 * Checks CookieStoreJar's Set-Cookie parsing against a table of URL and header pairs, and its
 * round trip through a CookieStore: storing response headers, then building Cookie request
 * headers. The fixture pins Clock to kNow so that Max-Age results can be compared exactly, and
 * restores the real clock afterwards. A separate test covers WebViewHost's default and replaceable
 * web view factory and finding a host by tag.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/CookieStore.h"
#include "platform/CookieStoreJar.h"
#include "platform/HeadlessWebView.h"
#include "platform/WebViewHost.h"

namespace kovo {
namespace {

constexpr double kNow = 1.7e9;  // 2023-11-14 22:13:20 UTC

class CookieStoreJarTest : public ::testing::Test {
 protected:
  // Pinning the clock makes Max-Age exact: Max-Age=60 gives kNow + 60.
  void SetUp() override { Clock::setForTesting([] { return kNow; }); }
  void TearDown() override { Clock::setForTesting({}); }
};

struct SetCookieCase {
  const char* url;
  const char* header;
  // None: the cookie is refused.
  std::optional<Cookie> expected;
};

// The defaults describe a session cookie that is neither secure nor HttpOnly, matching a header
// that has no attributes.
Cookie Expect(std::string name, std::string value, std::string domain, std::string path,
              std::optional<double> expires = std::nullopt, bool secure = false,
              bool httpOnly = false) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = std::move(path);
  c.expires = expires;
  c.secure = secure;
  c.httpOnly = httpOnly;
  return c;
}

TEST_F(CookieStoreJarTest, ReadsSetCookieValuesAsABrowserDoes) {
  // Without a Path, the URL's directory is used (/a/b gives /a); a relative Path falls back to
  // "/". A Domain attribute is stored with a leading dot. Max-Age wins over Expires, and an
  // unparsable Expires leaves a session cookie.
  const std::vector<SetCookieCase> cases = {
      {"http://school.example/a/b", "sid=abc", Expect("sid", "abc", "school.example", "/a")},
      {"http://school.example/", " sid = abc ; Path=/x ; HttpOnly",
       Expect("sid", "abc", "school.example", "/x", std::nullopt, false, true)},
      {"http://school.example/page", "sid=abc; Path=relative", Expect("sid", "abc", "school.example", "/")},
      {"https://www.school.example/", "sid=; Domain=.school.example; Secure",
       Expect("sid", "", ".school.example", "/", std::nullopt, true)},
      {"http://school.example/", "sid=1; Domain=school.example",
       Expect("sid", "1", ".school.example", "/")},
      {"http://school.example/", "sid=1; Max-Age=60", Expect("sid", "1", "school.example", "/", kNow + 60)},
      {"http://school.example/", "sid=1; Expires=Wed, 15 Nov 2023 00:00:00 GMT",
       Expect("sid", "1", "school.example", "/", 1700006400)},
      {"http://school.example/", "sid=1; Expires=Wed, 15 Nov 2023 00:00:00 GMT; Max-Age=5",
       Expect("sid", "1", "school.example", "/", kNow + 5)},
      {"http://school.example/", "sid=1; Expires=not a date", Expect("sid", "1", "school.example", "/")},
      {"http://127.0.0.1:8080/", "m=1", Expect("m", "1", "127.0.0.1", "/")},
      // Refused: no pair, no name, a domain that does not cover the host,
      // a domain cookie for an address or a single label, line breaks.
      {"http://school.example/", "novalue", std::nullopt},
      {"http://school.example/", "=abc", std::nullopt},
      {"http://school.example/", "sid=1; Domain=other.example", std::nullopt},
      {"http://school.example/", "sid=1; Domain=xschool.example", std::nullopt},
      {"http://a.school.example/", "sid=1; Domain=example", std::nullopt},
      {"http://127.0.0.1/", "sid=1; Domain=0.0.1", std::nullopt},
      {"http://school.example/", "sid=1\r\nX: y", std::nullopt},
      {"not an address", "sid=1", std::nullopt},
  };
  for (const SetCookieCase& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " | " + c.header);
    // Comparing optionals checks refusal and the full parsed cookie in one expectation.
    EXPECT_EQ(CookieStoreJar::parseSetCookie(c.url, c.header), c.expected);
  }
}

TEST_F(CookieStoreJarTest, SendsAndKeepsTheStoresCookies) {
  CookieStore store;
  CookieStoreJar jar(store);
  // "bad" has no '=' and is dropped, leaving three cookies. "deep" gets path /app from the URL's
  // directory.
  jar.storeCookies("http://school.example/app/page",
                   {"sid=abc; Path=/", "deep=1", "lang=zh; Path=/app/page", "bad"});
  EXPECT_EQ(store.cookies().size(), 3u);
  // Longer paths come first: lang (/app/page), then deep (/app), then sid (/).
  EXPECT_EQ(jar.cookieHeader("http://school.example/app/page"), "lang=zh; deep=1; sid=abc");
  EXPECT_EQ(jar.cookieHeader("http://school.example/other"), "sid=abc");
  EXPECT_EQ(jar.cookieHeader("http://elsewhere.example/"), "");

  // An expired cookie deletes its match.
  jar.storeCookies("http://school.example/", {"sid=gone; Max-Age=0"});
  // Max-Age=0 deletes sid, and neither deep nor lang matches /other, so the header is empty.
  EXPECT_EQ(jar.cookieHeader("http://school.example/other"), "");
}

TEST(WebViewHostTest, HoldsAWebViewFromTheFactory) {
  // The default factory supplies a HeadlessWebView, and the frame is kept as given.
  auto host = WebViewHost::make({0, 0, 320, 518});
  ASSERT_TRUE(host->webView());
  EXPECT_TRUE(std::dynamic_pointer_cast<HeadlessWebView>(host->webView()));
  EXPECT_EQ(host->frame(), (Rect{0, 0, 320, 518}));

  auto made = std::make_shared<HeadlessWebView>();
  WebViewHost::setWebViewFactory([made] { return made; });
  EXPECT_EQ(WebViewHost::make({})->webView(), made);
  // An empty factory restores the default, which builds a new view rather than the injected one.
  WebViewHost::setWebViewFactory({});
  EXPECT_NE(WebViewHost::makeWebView(), made);

  // A host in a view tree is found by its tag like any view.
  auto root = std::make_shared<View>();
  auto tagged = WebViewHost::make({});
  tagged->setTag(1992);
  root->addSubview(tagged);
  EXPECT_EQ(root->viewWithTag(1992), tagged);
}

}  // namespace
}  // namespace kovo
