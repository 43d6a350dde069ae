/*
 * Table-driven tests of the small helpers in CoreUtil and CoreSettings. They cover splitting,
 * replacing and number conversion, the number-to-name tables, host:port splitting into a bounded
 * buffer, path components, and directory creation in a fresh mkdtemp folder. They also cover cache
 * file names under a fixed clock and zone, and settings read from the environment. Case loops use
 * SCOPED_TRACE so a failure names its input. Tests that change TZ, the clock or process-wide
 * settings restore them before they end.
 */
#include "core/transport/CoreUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

struct SplitCase {
  std::string source;
  std::string delimiter;
  std::vector<std::string> expected;
};

TEST(CoreUtilTest, SplitString) {
  // Empty pieces are dropped, so leading, trailing and doubled delimiters add nothing, and an
  // empty source gives no pieces. "\r\n" splits as one unit, and "&&" split on "&" gives two
  // pieces.
  const SplitCase cases[] = {
      {"\n\na\n", "\n", {"a"}},
      {"a\n\nb", "\n", {"a", "b"}},
      {"", "\n", {}},
      {"\n\n\n", "\n", {}},
      {"whole", "\n", {"whole"}},
      {"a\r\nb\r\n", "\r\n", {"a", "b"}},
      {"k=v&&x=y", "&", {"k=v", "x=y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::string> pieces;
    // Every case here returns 0.
    EXPECT_EQ(SplitString(c.source, pieces, c.delimiter), 0);
    EXPECT_EQ(pieces, c.expected);
  }
}

TEST(CoreUtilTest, SplitStringAppendsWithoutClearing) {
  std::vector<std::string> pieces{"old"};
  // The new piece is appended after what the vector already held.
  SplitString("x", pieces, ",");
  EXPECT_EQ(pieces, (std::vector<std::string>{"old", "x"}));
}

TEST(CoreUtilTest, ReplaceAllAndReplaceChar) {
  struct Case {
    std::string text, search, replacement, expected;
  } cases[] = {
      {"CREATE #TABLE_NAME#; DROP #TABLE_NAME#", "#TABLE_NAME#", "KVT_MESSAGE",
       "CREATE KVT_MESSAGE; DROP KVT_MESSAGE"},
      {"a/b/c", "/", "%2F", "a%2Fb%2Fc"},
      {"no match", "#X#", "y", "no match"},
      {"aaa", "a", "aa", "aaaaaa"},
  };
  for (auto& c : cases) {
    // The "aaa" case gives "aaaaaa", six characters. The scan resumes after each inserted
    // replacement, so a replacement that contains the search text is not matched again and cannot
    // loop.
    ReplaceAll(c.text, c.search, c.replacement);
    EXPECT_EQ(c.text, c.expected);
  }
  std::string text = "a-b-c";
  // ReplaceChar changes the string in place and also returns the result.
  EXPECT_EQ(ReplaceChar(text, "-", "_"), "a_b_c");
  EXPECT_EQ(text, "a_b_c");
}

TEST(CoreUtilTest, TrimAfterLastBrace) {
  // Everything after the last '}' is cut, including the control byte. Text without a brace, and
  // the empty string, come back unchanged.
  EXPECT_EQ(TrimAfterLastBrace("{\"a\":{\"b\":1}}\x01garbage"), "{\"a\":{\"b\":1}}");
  EXPECT_EQ(TrimAfterLastBrace("no brace"), "no brace");
  EXPECT_EQ(TrimAfterLastBrace(""), "");
}

TEST(CoreUtilTest, Numbers) {
  struct Case {
    std::string text;
    int64_t value;
  } cases[] = {{"", 0}, {"0042", 42}, {"-7", -7}, {"9223372036854775807", INT64_MAX},
               {"12ab", 12}};
  // An empty string gives 0, leading zeros are ignored, and "12ab" stops at the first non-digit
  // with 12. INT64_MAX is read exactly.
  for (const auto& c : cases) EXPECT_EQ(StringToLong(c.text), c.value) << c.text;
  EXPECT_EQ(LongToString(-7), "-7");
  EXPECT_EQ(LongToString(1437440703123), "1437440703123");
  // INT64_MIN survives the round trip through text, so no digit is lost on the negative extreme.
  EXPECT_EQ(StringToLong(LongToString(INT64_MIN)), INT64_MIN);
  EXPECT_TRUE(StringLess("a", "b"));
  EXPECT_FALSE(StringLess("b", "a"));
  EXPECT_FALSE(StringLess("a", "a"));
  // 'A' is byte 65 and 'a' is byte 97, so uppercase sorts first.
  EXPECT_TRUE(StringLess("A", "a"));  // byte-wise, not by letter case
}

TEST(CoreUtilTest, NameTables) {
  struct Case {
    int number;
    const char* fileType;
    const char* category;
    const char* mediaKind;
  } cases[] = {
      {0, "text_plain", "private", "image"},  {1, "image_jpeg", "private", "image"},
      {2, "audio_amr", "discussion", "video"}, {3, "video_3gpp", "group", "audio"},
      {4, "text_plain", "chatroom", "file"},  {5, "text_plain", "reception", "image"},
      {6, "text_plain", "private", "image"},  {-1, "text_plain", "private", "image"},
  };
  // Each table has its own range. The numbers 6 and -1 fall back to the same names that 0 gives in
  // all three tables, and 5 still has a category of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(GetFileTypeName(c.number), c.fileType);
    EXPECT_STREQ(GetCategoryName(c.number), c.category);
    EXPECT_STREQ(GetMediaKindName(c.number), c.mediaKind);
  }
}

TEST(CoreUtilTest, SplitHostPort) {
  struct Case {
    const char* text;
    int32_t portBefore;
    const char* host;
    int32_t port;
    bool fits;
  } cases[] = {
      {"h:8080", 80, "h", 8080, true},
      {"h", 80, "h", 80, true},
      {"h:", 80, "h", 0, true},
      {"10.0.0.1:x", 80, "10.0.0.1", 0, true},
      {"1234567890123456789012345678901:1", 80, "1234567890123456789012345678901", 1, true},
      {"12345678901234567890123456789012:1", 80, "", 1, false},
      {"h:99999999999", 80, "h", INT32_MAX, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char text[128];
    std::strcpy(text, c.text);
    // The buffer has 8 spare bytes past the 32 passed in. Pre-filled with 'Z', they show any write
    // beyond the stated size.
    char host[32 + 8];
    std::memset(host, 'Z', sizeof host);
    int32_t port = c.portBefore;
    // A 31-character host fits with its terminator in 32 bytes; 32 characters do not, which
    // returns false with an empty host while the port is still parsed. Without a colon the port
    // keeps its earlier 80, an empty or non-numeric port gives 0, and an oversized one is clamped
    // to INT32_MAX.
    EXPECT_EQ(SplitHostPort(text, host, 32, &port), c.fits);
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(port, c.port);
    // Nothing past the 32-byte destination is touched.
    for (size_t i = 32; i < sizeof host; ++i) EXPECT_EQ(host[i], 'Z');
  }
}

TEST(CoreUtilTest, SafePathComponents) {
  // The empty name, "." and "..", anything with '/', and "/" itself are each refused, and
  // JoinUnderRoot then returns the empty string.
  for (const char* bad : {"", ".", "..", "a/b", "/", "../x"}) {
    EXPECT_FALSE(IsSafePathComponent(bad)) << bad;
    EXPECT_EQ(JoinUnderRoot("/root", bad), "");
  }
  // An explicit length of 3 keeps the embedded NUL, which a C string would end at.
  EXPECT_FALSE(IsSafePathComponent(std::string_view("a\0b", 3)));
  EXPECT_TRUE(IsSafePathComponent("user_01.x"));
  EXPECT_EQ(JoinUnderRoot("/root", "u1"), "/root/u1");
  // A trailing '/' on the root is not doubled in the joined path.
  EXPECT_EQ(JoinUnderRoot("/root/", "u1"), "/root/u1");
}

class MakeDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the array holds the created name afterwards.
    char pattern[] = "/tmp/kovo-mkdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // p is expected to start with '/', as it is appended to root_ directly.
  bool IsDir(const std::string& p) { return std::filesystem::is_directory(root_ + p); }
  std::string root_;
};

TEST_F(MakeDirectoriesTest, CreatesUpToTheLastSlashPrivately) {
  // Only components ending in '/' are made, so the final "c" without a slash is taken as a file
  // name and left alone.
  ASSERT_TRUE(MakeDirectories((root_ + "/a/b/c").c_str(), 0777));
  EXPECT_TRUE(IsDir("/a"));
  EXPECT_TRUE(IsDir("/a/b"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/a/b/c"));
  ASSERT_TRUE(MakeDirectories((root_ + "/a/b/c/").c_str(), 0777));
  EXPECT_TRUE(IsDir("/a/b/c"));
  struct stat st;
  ASSERT_EQ(stat((root_ + "/a/b").c_str(), &st), 0);
  // The folder is made 0700 even though 0777 was passed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Existing folders are passed over silently.
  EXPECT_TRUE(MakeDirectories((root_ + "/a/b/c/").c_str(), 0700));
}

TEST_F(MakeDirectoriesTest, LengthLimitAndFailures) {
  // A null path returns false instead of crashing.
  EXPECT_FALSE(MakeDirectories(nullptr, 0700));
  std::string exact = root_ + "/";
  // The padding makes the path exactly 1024 characters: the root, '/', and x's.
  exact += std::string(1024 - exact.size(), 'x');
  ASSERT_EQ(exact.size(), 1024u);
  // The last component is never made, so only the existing root is needed and the call succeeds.
  // One more character past 1024 is refused.
  EXPECT_TRUE(MakeDirectories(exact.c_str(), 0700));  // the last component is never made
  EXPECT_FALSE(MakeDirectories((exact + "y").c_str(), 0700));
  // A file in the way of a folder.
  std::string file = root_ + "/file";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // A regular file where a folder is needed makes the call fail.
  EXPECT_FALSE(MakeDirectories((file + "/sub/").c_str(), 0700));
}

TEST(CoreUtilTest, CacheFileNameShape) {
  // 2015-07-21 01:05:03 UTC; the date fields are local, so set the zone.
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // The fixed clock's seconds, 1437440703, appear at the end of the name. The date part is
  // formatted in the local zone, so TZ is pinned first.
  SetClockForTesting([] { return int64_t{1437440703000}; });
  std::string name = MakeCacheFileName(1);
  SetClockForTesting(nullptr);
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  std::smatch m;
  // The name is the file-type name of 1 (image_jpeg, as in the name table), "__KV-", the local
  // date, a number and the seconds.
  ASSERT_TRUE(std::regex_match(name, m, std::regex("image_jpeg__KV-2015-07-21_([0-9]+)_1437440703")))
      << name;
  // The middle number is only checked to stay below 888.
  EXPECT_LT(std::stoi(m[1]), 888);
  // 9 is outside the file-type table and falls back to text_plain, as in NameTables.
  EXPECT_EQ(MakeCacheFileName(9).rfind("text_plain__KV-", 0), 0u);
}

TEST(CoreUtilTest, DeviceInfoText) {
  SetDeviceInfoText("");
  EXPECT_EQ(GetDeviceInfoText(), "");
  SetDeviceInfoText("carrier-model-wifi-12");
  EXPECT_EQ(GetDeviceInfoText(), "carrier-model-wifi-12");
  // The text is reset to empty so later tests do not see it.
  SetDeviceInfoText("");
}

TEST(CoreSettingsTest, ScrambleKeyParsing) {
  std::array<uint8_t, 8> key{};
  // Sixteen hex digits, in either case, become eight bytes in order.
  EXPECT_TRUE(ParseScrambleKey("0123456789abcDEF", key));
  EXPECT_EQ(key, (std::array<uint8_t, 8>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));
  // An empty, short, non-hex or overlong key is refused and leaves the earlier key bytes
  // untouched.
  for (const char* bad : {"", "0123", "0123456789abcdeg", "0123456789abcdef00"}) {
    auto before = key;
    EXPECT_FALSE(ParseScrambleKey(bad, key)) << bad;
    EXPECT_EQ(key, before);
  }
}

TEST(CoreSettingsTest, EnvironmentOverridesDefaults) {
  setenv("KOVO_NAVI_URL", "http://127.0.0.1:4321/navi.xml", 1);
  setenv("KOVO_KMTP_KEY", "0001020304050607", 1);
  setenv("KOVO_UPLOAD_HOST", "127.0.0.1:99", 1);
  // The variables are read once here and unset right after, so the second load sees only the
  // defaults.
  CoreSettings s = LoadCoreSettingsFromEnvironment();
  unsetenv("KOVO_NAVI_URL");
  unsetenv("KOVO_KMTP_KEY");
  unsetenv("KOVO_UPLOAD_HOST");
  EXPECT_EQ(s.defaultNaviUrl, "http://127.0.0.1:4321/navi.xml");
  EXPECT_EQ(s.bodyScrambleKey, (std::array<uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(s.defaultUploadHost, "127.0.0.1:99");
  CoreSettings d = LoadCoreSettingsFromEnvironment();
  // The defaults point at .invalid host names.
  EXPECT_NE(d.defaultNaviUrl.find(".invalid/navi.xml"), std::string::npos);
  EXPECT_NE(d.defaultUploadHost.find(".invalid"), std::string::npos);
}

}  // namespace
}  // namespace KovoCloud
