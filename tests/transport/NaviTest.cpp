// The navigation exchange against a table of replies from the loopback
// server, and the URL helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/NaviHttp.h"
#include "core/transport/NaviLookup.h"
#include "core/transport/TransportState.h"
#include "tests/support/KmtpTestServer.h"

namespace KovoCloud {
namespace {

using KovoTest::KmtpTestServer;

// Starts the loopback test server and points defaultNaviUrl at it for each test. The original
// settings are saved before they are changed, so TearDown can restore them after stopping the
// server.
class NaviTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSinkForTesting([](std::string_view) {});
    ASSERT_TRUE(server_.Start());
    saved_ = GetCoreSettings();
    CoreSettings settings = saved_;
    settings.defaultNaviUrl = server_.NaviUrl();
    SetCoreSettingsForTesting(settings);
    // NaviCacheTest replaces this empty local path with a private folder.
    SetLocalPath("");
  }
  void TearDown() override {
    server_.Stop();
    SetCoreSettingsForTesting(saved_);
    SetLogSinkForTesting(nullptr);
  }
  // Passes no fallback host and port 0; UnreachableServiceAndStaleFallback shows that a fallback
  // is used when the service cannot be reached.
  int32_t Lookup(char* host, int32_t* port) {
    return _GetNavData("appkey", "token", host, port, nullptr, 0);
  }
  KmtpTestServer server_;
  CoreSettings saved_;
};

// Builds a raw reply: status line, headers each ending in CRLF, a blank line, then the body;
// Http("200 OK", "", "x") gives "HTTP/1.1 200 OK\r\n\r\nx".
std::string Http(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n" + body;
}

// Writes a chunk size as lowercase hex with no prefix, for example 26 becomes "1a".
std::string Hex(size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

TEST_F(NaviTest, RepliesGiveServerOrCode) {
  const std::string xml = "<navi><server>10.1.2.3:8443</server><uploadServer>up.example:81</uploadServer></navi>";
  struct Case {
    const char* name;
    std::string reply;  // empty: the server closes without a reply
    int32_t code;
    const char* host;
    int32_t port;
  } cases[] = {
      {"plain", Http("200 OK", "Content-Type: text/xml\r\n", xml + "trailing"), 0, "10.1.2.3", 8443},
      {"chunked, first size 0", Http("200 OK", "Transfer-Encoding: chunked\r\n", "0\r\n\r\n" + xml),
       0, "10.1.2.3", 8443},
      {"chunked whole",
       Http("200 OK", "Transfer-Encoding: chunked\r\n",
            "a\r\n" + xml.substr(0, 10) + "\r\n" + Hex(xml.size() - 10) + "\r\n" + xml.substr(10) +
                "\r\n0\r\n\r\n"),
       0, "10.1.2.3", 8443},
      {"chunked cut short",
       Http("200 OK", "Transfer-Encoding: chunked\r\n", Hex(xml.size() + 20) + "\r\n" + xml), 0, "10.1.2.3", 8443},
      {"200 without server", Http("200 OK", "", "<navi><other/></navi>"), 30008, "", 0},
      {"401 with 403", Http("401 Unauthorized", "", "<error><code>403</code></error>"), 31004, "", 0},
      {"403 with 401", Http("403 Forbidden", "", "<error><code>401</code></error>"), 31004, "", 0},
      {"401 with 401", Http("401 Unauthorized", "", "<error><code>401</code></error>"), 30007, "", 0},
      {"500", Http("500 Internal Server Error", "", "oops"), 30007, "", 0},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 30007, "", 0},
      {"closed", "", 30007, "", 0},
  };
  // In the table, a 403 in either the status line or the body's code gives 31004, while 401 in
  // both gives the same 30007 as a 500. A chunk size of "a" (10) covers the first ten bytes, and a
  // declared size 20 bytes longer than the data sent still parses.
  for (const Case& c : cases) {
    if (c.reply.empty()) {
      server_.SetNaviMode(KmtpTestServer::NaviMode::kClose);
    } else {
      server_.SetNaviMode(KmtpTestServer::NaviMode::kReply);
      server_.SetNaviReply(c.reply);
    }
    // On every failing case the lookup must leave the 32-byte buffer holding an empty string.
    char host[32] = {};
    int32_t port = 0;
    EXPECT_EQ(Lookup(host, &port), c.code) << c.name;
    EXPECT_STREQ(host, c.host) << c.name;
    EXPECT_EQ(port, c.port) << c.name;
  }
  // The upload server comes from the successful replies, and the failing cases that follow do not
  // clear it.
  EXPECT_EQ(GetUploadServer().host, "up.example");
  EXPECT_EQ(GetUploadServer().port, 81);
}

TEST_F(NaviTest, OverlongServerHostIsRefused) {
  // A host of 40 characters does not fit the 32-byte buffer, so the lookup gives 30008 and leaves
  // the buffer empty rather than cutting the name short.
  server_.SetNaviReply(Http("200 OK", "", "<navi><server>" + std::string(40, 'h') + ":1</server></navi>"));
  char host[32] = {};
  int32_t port = 0;
  EXPECT_EQ(Lookup(host, &port), 30008);
  EXPECT_STREQ(host, "");
}

TEST_F(NaviTest, EndlessReplyIsCapped) {
  // The body is twice the cap. The post still returns 0, and the reply stops at exactly
  // kMaxNaviReplyBytes.
  server_.SetNaviReply(Http("200 OK", "", "<navi><server>1.2.3.4:5</server>" + std::string(2 * kMaxNaviReplyBytes, 'x')));
  std::string address = "127.0.0.1", reply;
  EXPECT_EQ(SimpleNavHttpPost("127.0.0.1", address, server_.port(), "/navi.xml", "token=t", "a", reply, false), 0);
  EXPECT_EQ(reply.size(), kMaxNaviReplyBytes);
}

TEST_F(NaviTest, UnreachableServiceAndStaleFallback) {
  CoreSettings settings = GetCoreSettings();
  // With the service moved to port 1 on loopback, where the test expects no listener, the lookup
  // gives 30005.
  settings.defaultNaviUrl = "http://127.0.0.1:1/navi.xml";
  SetCoreSettingsForTesting(settings);
  char host[32] = {};
  int32_t port = 0;
  EXPECT_EQ(Lookup(host, &port), 30005);
  EXPECT_EQ(_GetNavData("appkey", "token", host, &port, "9.9.9.9", 7000), 0);
  EXPECT_STREQ(host, "9.9.9.9");
  EXPECT_EQ(port, 7000);
  EXPECT_EQ(_GetNavData("", "token", host, &port, nullptr, 0), 31004);
}

// The cache files under a private folder of their own.
class NaviCacheTest : public NaviTest {
 protected:
  void SetUp() override {
    NaviTest::SetUp();
    // mkdtemp rewrites the XXXXXX in place, so dir holds the created folder's name afterwards.
    char dir[] = "/tmp/kovo-navi-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    SetLocalPath(home_);
  }
  void TearDown() override {
    // The local path is cleared before the folder is removed, and only then does the base TearDown
    // run.
    SetLocalPath("");
    std::string rm = "rm -rf '" + home_ + "'";
    (void)!system(rm.c_str());
    NaviTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(home_ + "/" + name) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(home_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string home_;
};

// A navcache file is made of lines: appkey, token, a time stamp, then the XML. A stamp 7201
// seconds old reads stale, but the XML is still returned when the login matches. A different
// token, a missing stamp line or a missing XML line returns no XML.
TEST_F(NaviCacheTest, NavCacheEntriesAreUsedOnlyForTheirLoginAndLayout) {
  std::string now = LongToString(GetUtcAsLocalTime());
  std::string old = LongToString(GetUtcAsLocalTime() - 7201);
  struct Case {
    const char* name;
    std::string content;
    bool fresh;
    bool xmlGiven;
  } cases[] = {
      {"fresh", "appkey\ntoken\n" + now + "\n<navi>x</navi>", true, true},
      {"stale", "appkey\ntoken\n" + old + "\n<navi>x</navi>", false, true},
      {"other token", "appkey\nother\n" + now + "\n<navi>x</navi>", false, false},
      {"time field is the XML", "appkey\ntoken\n<navi>\n</navi>", false, false},
      {"two line feeds", "appkey\ntoken\n" + now, false, false},
      // Stamps whose age does not fit 64 bits read as stale, never overflow.
      {"stamp at the far past", "appkey\ntoken\n-9223372036854775808\n<navi>x</navi>", false, true},
      {"stamp past 64 bits", "appkey\ntoken\n18070000000000000000000\n<navi>x</navi>", false, true},
      {"stamp far ahead", "appkey\ntoken\n99999999999\n<navi>x</navi>", false, true},
  };
  for (const Case& c : cases) {
    Write("navcache", c.content);
    std::string xml;
    EXPECT_EQ(GetNavCache("appkey", "token", xml), c.fresh) << c.name;
    EXPECT_EQ(xml == "<navi>x</navi>", c.xmlGiven) << c.name;
  }
}

TEST_F(NaviCacheTest, AddressCacheEntriesAreUsedWhileFreshAndWellFormed) {
  const std::string now = LongToString(GetUtcAsLocalTime());
  // A stamp one day and one second old is stale for the address cache.
  const std::string old = LongToString(GetUtcAsLocalTime() - 86401);
  const struct {
    const char* name;
    std::string content;
    std::optional<std::string> address;
  } cases[] = {
      {"fresh", now + "\n127.0.0.3", "127.0.0.3"},
      {"stale", old + "\n127.0.0.3", std::nullopt},
      {"not an address", now + "\nhost.test", std::nullopt},
      {"no line feed", now, std::nullopt},
      {"stamp at the far past", "-9223372036854775808\n127.0.0.3", std::nullopt},
      {"stamp past 64 bits", "18070000000000000000000\n127.0.0.3", std::nullopt},
      {"stamp far ahead", "99999999999\n127.0.0.3", std::nullopt},
  };
  // The host cache file is named after the host and holds a stamp line, then the address. It
  // yields the address only while fresh and only when the second line is an address, so
  // "host.test" yields nothing.
  for (const auto& c : cases) {
    Write("host.test", c.content);
    EXPECT_EQ(GetCachedHostIp("host.test"), c.address) << c.name;
  }
}

TEST_F(NaviCacheTest, HostAddressIsCachedAndADeadCachedAddressIsRetriedByName) {
  if (!ResolveIpv4("localhost")) GTEST_SKIP() << "localhost does not resolve here";
  CoreSettings settings = GetCoreSettings();
  settings.defaultNaviUrl = "http://localhost:" + std::to_string(server_.port()) + "/navi.xml";
  SetCoreSettingsForTesting(settings);
  // A fresh cache entry naming an address where nothing listens.
  Write("localhost", LongToString(GetUtcAsLocalTime()) + "\n127.0.0.3");
  char host[32] = {};
  int32_t port = 0;
  ASSERT_EQ(Lookup(host, &port), 0);
  std::string cached = Read("localhost");
  // The text after the first line feed is the address line.
  EXPECT_EQ(cached.substr(cached.find('\n') + 1), *ResolveIpv4("localhost"));
  EXPECT_NE(Read("navcache").find("appkey\ntoken\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((home_ + "/localhost").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving only the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(NaviHelpersTest, ParseDomainFromUrl) {
  struct Case {
    const char* url;
    const char* host;
    int32_t port;
    const char* path;  // null: none
  } cases[] = {
      {"http://navi.example/navi.xml", "navi.example", 80, "/navi.xml"},
      {"http://127.0.0.1:8080/navi.xml?x=1", "127.0.0.1", 8080, "/navi.xml?x=1"},
      {"https://host", "host", 80, nullptr},
      {"host:9/p", "host", 9, "/p"},
  };
  // The table shows port 80 is the default even for https, the query string stays in the path, and
  // a URL with no scheme still parses.
  for (const Case& c : cases) {
    std::string host;
    int32_t port = 0;
    std::optional<std::string> path;
    ParseDomainFromUrl(c.url, host, port, path);
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(path.has_value(), c.path != nullptr) << c.url;
    if (path && c.path) {
      EXPECT_EQ(*path, c.path) << c.url;
    }
  }
}

TEST(NaviHelpersTest, UrlEncodeKeepsTheSafeSetAndEncodesTheWholeText) {
  EXPECT_EQ(UrlEncode("aZ09-_.!~*'()"), "aZ09-_.!~*'()");
  EXPECT_EQ(UrlEncode("a b/+=\xE4"), "a%20b%2F%2B%3D%E4");
  // Each '/' becomes the three characters "%2F", so 300 of them give 900 and the whole text is
  // encoded.
  EXPECT_EQ(UrlEncode(std::string(300, '/')).size(), 900u);
}

TEST(NaviHelpersTest, TextBetweenAndAddresses) {
  EXPECT_EQ(GetTextBetween("<a>x</a>", "<a>", "</a>"), "x");
  // When the closing mark comes before the opening one, the result is empty.
  EXPECT_EQ(GetTextBetween("</a><a>x", "<a>", "</a>"), "");
  EXPECT_TRUE(IsIpAddress("10.0.0.1"));
  EXPECT_TRUE(IsIpAddress(""));
  EXPECT_FALSE(IsIpAddress("navi.example"));
}

}  // namespace
}  // namespace KovoCloud
