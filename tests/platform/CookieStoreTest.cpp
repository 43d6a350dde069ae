/*
 * Checks CookieStore's rules: cookies are keyed by name, domain and path, deletions and URL
 * matching, expiry against the injectable clock, persistence to a file, and change notification.
 * The fixture's clock reads now_, so a test can move time mid-way by assigning it. Persistence
 * goes through setStorageFile: it loads the file into the store, later changes are written back,
 * and it reports a file it cannot read.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/CookieStore.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

constexpr double kNow = 1.7e9;

Cookie Make(std::string name, std::string domain, std::string path = "/",
            std::optional<double> expires = std::nullopt, bool secure = false) {
  Cookie c;
  c.name = std::move(name);
  c.value = "v-" + c.name;
  c.domain = std::move(domain);
  c.path = std::move(path);
  c.expires = expires;
  c.secure = secure;
  return c;
}

std::vector<std::string> Names(const std::vector<Cookie>& cookies) {
  std::vector<std::string> names;
  for (const Cookie& c : cookies) names.push_back(c.name + "@" + c.domain + c.path);
  return names;
}

class CookieStoreTest : public ::testing::Test {
 protected:
  // The lambda captures this, so assigning now_ later changes what the store sees as the current
  // time.
  void SetUp() override { Clock::setForTesting([this] { return now_; }); }
  void TearDown() override { Clock::setForTesting({}); }
  double now_ = kNow;
  CookieStore store_;
};

TEST_F(CookieStoreTest, NameDomainAndPathMakeOneSlot) {
  EXPECT_TRUE(store_.setCookie(Make("m", "school.test")));
  Cookie replaced = Make("m", "SCHOOL.test");
  replaced.value = "2";
  // Returns true for a replacement too; the stored domain keeps the newer spelling, "SCHOOL.test".
  EXPECT_TRUE(store_.setCookie(replaced));             // same slot: domains ignore case
  EXPECT_TRUE(store_.setCookie(Make("m", ".school.test")));  // a domain cookie is another slot
  EXPECT_TRUE(store_.setCookie(Make("m", "school.test", "/app")));
  EXPECT_FALSE(store_.setCookie(Make("", "school.test")));
  EXPECT_FALSE(store_.setCookie(Make("x", "")));
  EXPECT_EQ(Names(store_.cookies()),
            (std::vector<std::string>{"m@.school.test/", "m@SCHOOL.test/", "m@school.test/app"}));
  // The lookup ignores case and returns the first match in listing order, which is the domain
  // cookie here.
  EXPECT_EQ(store_.cookie("m", "SCHOOL.TEST")->domain, ".school.test");
  // The domain query counts the dotted, upper-case and /app entries alike.
  EXPECT_EQ(store_.cookies("school.test").size(), 3u);
  EXPECT_FALSE(store_.cookie("n", "school.test"));
}

TEST_F(CookieStoreTest, DeletesByNameByDomainAndAll) {
  for (const char* domain : {"a.test", ".a.test", "b.test"}) {
    store_.setCookie(Make("m", domain));
    store_.setCookie(Make("n", domain, "/p"));
  }
  EXPECT_EQ(store_.deleteCookie("m", "A.test"), 2u);  // both forms, any path
  EXPECT_EQ(store_.deleteCookie("m", "a.test"), 0u);
  EXPECT_EQ(store_.deleteCookies(".a.test"), 2u);
  EXPECT_EQ(Names(store_.cookies()), (std::vector<std::string>{"m@b.test/", "n@b.test/p"}));
  store_.clear();
  EXPECT_TRUE(store_.cookies().empty());
}

TEST_F(CookieStoreTest, ExpiredCookiesVanishAndAnExpiredSetDeletes) {
  store_.setCookie(Make("soon", "a.test", "/", kNow + 10));
  store_.setCookie(Make("later", "a.test", "/", kNow + 100));
  // Expiry exactly at now already hides "soon".
  now_ = kNow + 10;
  EXPECT_EQ(Names(store_.cookies()), (std::vector<std::string>{"later@a.test/"}));
  // Setting an already-expired cookie still returns true and deletes the stored match.
  EXPECT_TRUE(store_.setCookie(Make("later", "a.test", "/", kNow - 1)));
  EXPECT_TRUE(store_.cookies().empty());
}

TEST_F(CookieStoreTest, CookiesForUrlMatchDomainPathAndScheme) {
  store_.setCookie(Make("host", "school.test"));
  store_.setCookie(Make("dom", ".school.test"));
  store_.setCookie(Make("app", "school.test", "/app"));
  store_.setCookie(Make("sec", "school.test", "/", std::nullopt, true));
  store_.setCookie(Make("ip", "127.0.0.1"));
  struct Case {
    const char* url;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"http://school.test/", {"dom", "host"}},
      {"http://School.Test:8080/app/page?x=/", {"app", "dom", "host"}},
      {"http://school.test/application", {"dom", "host"}},  // "/app" is no prefix of it by segment
      {"https://school.test/app", {"app", "dom", "host", "sec"}},
      {"http://www.school.test/", {"dom"}},
      {"http://notschool.test/", {}},
      {"http://user@127.0.0.1:99/x", {"ip"}},
      {"not a url", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const Cookie& cookie : store_.cookiesForUrl(c.url)) names.push_back(cookie.name);
    // "app" has the longest path and must come first; the remaining names have no set order, so
    // they are sorted before comparing.
    std::vector<std::string> sortedTail(names.begin() + (names.empty() || names[0] != "app" ? 0 : 1), names.end());
    std::sort(sortedTail.begin(), sortedTail.end());
    if (!names.empty() && names[0] == "app") sortedTail.insert(sortedTail.begin(), "app");
    EXPECT_EQ(sortedTail, c.names) << c.url;  // longest path first, then any order
  }
}

TEST_F(CookieStoreTest, PersistentCookiesSurviveInAPrivateFile) {
  TempHome home;
  std::string path = home.path() + "/Library/Cookies/cookies.json";
  ASSERT_TRUE(store_.setStorageFile(path));
  Cookie kept = Make("kept", ".school.test", "/app", kNow + 3600, true);
  kept.httpOnly = true;
  store_.setCookie(kept);
  store_.setCookie(Make("session", "school.test"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Checks the permission bits that the "private file" in the test name requires.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  CookieStore reopened;
  reopened.setCookie(Make("kept", ".school.test", "/app"));  // already in the jar: it wins
  reopened.setCookie(Make("mine", "other.test"));
  EXPECT_TRUE(reopened.setStorageFile(path));
  // Only the persistent "kept" cookie reached the file; the session cookie was not loaded.
  EXPECT_EQ(Names(reopened.cookies()), (std::vector<std::string>{"mine@other.test/", "kept@.school.test/app"}));
  EXPECT_FALSE(reopened.cookie("kept", "school.test")->expires);

  CookieStore fresh;
  EXPECT_TRUE(fresh.setStorageFile(path));
  ASSERT_EQ(fresh.cookies().size(), 1u);
  // Full equality shows that expiry, Secure and HttpOnly survive the file.
  EXPECT_EQ(fresh.cookies()[0], kept);

  // An expired one is not loaded; a broken file is reported and replaced.
  now_ = kNow + 7200;
  CookieStore later;
  EXPECT_TRUE(later.setStorageFile(path));
  EXPECT_TRUE(later.cookies().empty());
  std::ofstream(path) << "{broken";
  CookieStore broken;
  // The unreadable file is reported, and the next change rewrites it, so "again" loads one cookie.
  EXPECT_FALSE(broken.setStorageFile(path));
  broken.setCookie(Make("new", "a.test", "/", now_ + 60));
  CookieStore again;
  EXPECT_TRUE(again.setStorageFile(path));
  EXPECT_EQ(again.cookies().size(), 1u);
}

TEST_F(CookieStoreTest, ObserversHearEachChangeOutsideTheLock) {
  std::vector<std::string> heard;
  uint64_t id = store_.addObserver([&](const CookieStore::Change& change) {
    // Indexed by Change::kind's numeric value.
    static const char* kinds[] = {"set", "deleted", "replaced"};
    std::string line = kinds[static_cast<int>(change.kind)];
    for (const Cookie& c : change.cookies) line += " " + c.name;
    if (change.fromEngine) line += " engine";
    // Reading the store from inside the observer completes, which shows that observers run after
    // the lock is released.
    line += " /" + std::to_string(store_.cookies().size());  // reading back does not deadlock
    heard.push_back(line);
  });
  store_.setCookie(Make("a", "x.test"));
  store_.setCookie(Make("b", "x.test"));
  store_.deleteCookie("a", "x.test");
  store_.deleteCookie("zz", "x.test");  // nothing deleted, nothing heard
  // The true argument is reported as fromEngine; this change lists no cookies, only the resulting
  // count.
  store_.replaceAll({Make("c", "y.test"), Make("d", "y.test")}, true);
  store_.clear();
  // Clearing an empty store is not heard.
  store_.clear();
  store_.removeObserver(id);
  store_.setCookie(Make("e", "x.test"));
  EXPECT_EQ(heard, (std::vector<std::string>{"set a /1", "set b /2", "deleted a /1", "replaced engine /2",
                                             "deleted c d /0"}));
}

}  // namespace
}  // namespace kovo
