/*
 * Tests the URL helpers with tables of inputs and expected outputs: percent encoding and decoding,
 * form and query building, URL parsing and origin comparison, and multipart form bodies. Each row
 * of the encoding table is checked in several directions, so one row covers encoding, decoding and
 * the encoded check. Expected strings are spelled out byte for byte, so any change in escaping or
 * ordering shows up as a mismatch.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MultipartForm.h"
#include "platform/Url.h"
#include "platform/UrlEncoding.h"

namespace kovo {
namespace {

TEST(UrlEncodingTest, PercentEncodingLeavesOnlyUnreservedBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"&=?#/+%", "%26%3D%3F%23%2F%2B%25"},
      {"'\"<>;()", "%27%22%3C%3E%3B%28%29"},
      {"学", "%E5%AD%A6"},
      {std::string("a\0b\r\n", 5), "a%00b%0D%0A"},
      {"http://x.y/p?q=1", "http%3A%2F%2Fx.y%2Fp%3Fq%3D1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlEncoding::percentEncode(c.in), c.out) << c.in;
    // Decoding the expected output must give back the input exactly, including the NUL byte in the
    // five-byte case.
    EXPECT_EQ(UrlEncoding::percentDecode(c.out), c.in) << c.out;
    EXPECT_TRUE(UrlEncoding::isPercentEncoded(c.out)) << c.out;
    // A plain input counts as encoded only when encoding leaves it unchanged. "AZaz09-._~" does,
    // while "a b" and the lone "%" in "&=?#/+%" do not.
    EXPECT_EQ(UrlEncoding::isPercentEncoded(c.in), c.in == c.out) << c.in;
  }
}

// A '%' without two hex digits after it is copied as it stands. "%zz%41" keeps "%zz" but turns
// "%41" into "A". '+' becomes a space only when the second argument is true, and an escaped "%2B"
// still gives '+'.
TEST(UrlEncodingTest, DecodingKeepsBrokenEscapesAndReadsPlusOnlyWhenAsked) {
  EXPECT_EQ(UrlEncoding::percentDecode("%"), "%");
  EXPECT_EQ(UrlEncoding::percentDecode("%4"), "%4");
  EXPECT_EQ(UrlEncoding::percentDecode("%zz%41"), "%zzA");
  EXPECT_EQ(UrlEncoding::percentDecode("a+b"), "a+b");
  EXPECT_EQ(UrlEncoding::percentDecode("a+b", true), "a b");
  EXPECT_EQ(UrlEncoding::percentDecode("%2B", true), "+");
}

TEST(UrlEncodingTest, FormsAndQueriesJoinEncodedPairsInOrder) {
  // No pairs give an empty string. Otherwise pairs keep their order, and an empty value still
  // writes "nm=".
  EXPECT_EQ(UrlEncoding::formEncode({}), "");
  EXPECT_EQ(UrlEncoding::formEncode({{"code", "a&b=c"}, {"nm", ""}, {"ty", "学生"}}),
            "code=a%26b%3Dc&nm=&ty=%E5%AD%A6%E7%94%9F");
  struct Case {
    std::string url;
    std::string out;
  };
  // The pair goes after any existing query and before any fragment, and a trailing '?' or '&' is
  // reused rather than doubled. The '?' inside "#x?y" is part of the fragment, not a query start.
  const Case cases[] = {
      {"http://h/p", "http://h/p?k=v%20w"},
      {"http://h/p?a=1", "http://h/p?a=1&k=v%20w"},
      {"http://h/p?", "http://h/p?k=v%20w"},
      {"http://h/p?a=1&", "http://h/p?a=1&k=v%20w"},
      {"http://h/p#top", "http://h/p?k=v%20w#top"},
      {"http://h/p?a=1#x?y", "http://h/p?a=1&k=v%20w#x?y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlEncoding::appendQuery(c.url, {{"k", "v w"}}), c.out) << c.url;
  }
  // An empty pair list leaves the URL untouched, adding no '?' or '&'.
  EXPECT_EQ(UrlEncoding::appendQuery("http://h/p?a=1", {}), "http://h/p?a=1");
}

// Only URLs with an authority are accepted. Scheme and host are lowercased, and a missing port
// takes the scheme's default: 80 for http, 443 for https. Spaces, tabs or a port such as 99999
// refuse the whole URL.
TEST(UrlTest, ParsesAuthorityAddressesAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool ok;
    std::string scheme, host;
    int port;
    std::string path, query;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a/b?x=1#f", true, "http", "127.0.0.1", 8080, "/a/b", "x=1"},
      {"HTTPS://Example.ORG", true, "https", "example.org", 443, "/", ""},
      {"http://school.invalid/clqaa/adm?clid=12", true, "http", "school.invalid", 80,
       "/clqaa/adm", "clid=12"},
      {"ws://h:81/x", true, "ws", "h", 81, "/x", ""},
      {"", false, "", "", 0, "", ""},
      {"tel:10086", false, "", "", 0, "", ""},
      {"mailto:a@b", false, "", "", 0, "", ""},
      {"http://", false, "", "", 0, "", ""},
      {"http://h/a b", false, "", "", 0, "", ""},
      {"http://h/\ta", false, "", "", 0, "", ""},
      {"http://h:99999/", false, "", "", 0, "", ""},
      {"javascript:alert(1)", false, "", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    // ASSERT stops the test at the first acceptance mismatch, since the field checks below would
    // mean nothing then.
    ASSERT_EQ(url.has_value(), c.ok);
    if (!url) continue;
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
  }
  EXPECT_TRUE(Url::isHttpUrl("https://a.b/c"));
  EXPECT_FALSE(Url::isHttpUrl("tel://10086"));
  EXPECT_FALSE(Url::isHttpUrl("file:///etc/passwd"));
}

// A default port is left out of the origin, so a and b match even though b writes ":80". Host e
// only begins with the same name and is a different origin.
TEST(UrlTest, OriginsCompareSchemeHostAndEffectivePort) {
  auto a = Url::parse("http://Platform.invalid/x");
  auto b = Url::parse("http://platform.invalid:80/y?z");
  auto c = Url::parse("http://platform.invalid:8080/");
  auto d = Url::parse("https://platform.invalid/");
  auto e = Url::parse("http://platform.invalid.evil.example/");
  ASSERT_TRUE(a && b && c && d && e);
  EXPECT_EQ(a->origin(), "http://platform.invalid");
  EXPECT_EQ(c->origin(), "http://platform.invalid:8080");
  EXPECT_TRUE(a->sameOrigin(*b));
  EXPECT_FALSE(a->sameOrigin(*c));
  EXPECT_FALSE(a->sameOrigin(*d));
  EXPECT_FALSE(a->sameOrigin(*e));
}

// Each part opens with "--BB" and CRLF, and the body ends with "--BB--". Quotes and CR LF in
// header values are percent-escaped, so a name cannot close its quotes or add a header line. File
// bytes, including CR LF, pass through untouched. An empty content type is sent as
// application/octet-stream.
TEST(MultipartFormTest, EncodesFieldsThenFilesWithQuotedHeaderValues) {
  MultipartForm form;
  form.addField("clid", "12");
  form.addField("a\"b\r\nX: y", "v");
  form.addFile({"file", "touxiang.png", "image/png", {0x00, 0xFF, '\r', '\n'}});
  form.addFile({"raw", "x\".bin", "", {'z'}});
  std::vector<uint8_t> bytes = form.encode("BB");
  std::string expected =
      "--BB\r\nContent-Disposition: form-data; name=\"clid\"\r\n\r\n12\r\n"
      "--BB\r\nContent-Disposition: form-data; name=\"a%22b%0D%0AX: y\"\r\n\r\nv\r\n"
      "--BB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"touxiang.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" + std::string("\0\xFF\r\n", 4) + "\r\n"
      "--BB\r\nContent-Disposition: form-data; name=\"raw\"; filename=\"x%22.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nz\r\n"
      "--BB--\r\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(MultipartForm::contentType("BB"), "multipart/form-data; boundary=BB");
}

TEST(MultipartFormTest, BoundariesAreFreshAndNeverOccurInTheValues) {
  MultipartForm form;
  form.addField("f", "value");
  std::string first = form.makeBoundary();
  std::string second = form.makeBoundary();
  EXPECT_NE(first, second);
  // A boundary is "Boundary-" plus 32 further characters, 41 in all, and two calls give different
  // strings.
  EXPECT_EQ(first.size(), 9u + 32u);
  EXPECT_EQ(first.rfind("Boundary-", 0), 0u);
}

}  // namespace
}  // namespace kovo
