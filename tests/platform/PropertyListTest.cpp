/*
 * Tests PropertyList, which reads XML or binary property lists into Json and writes Json back.
 * Nested dictionaries, numbers, booleans, arrays and binary data round-trip through a file written
 * with mode 0600. Missing, truncated or empty input reads as nothing. Any text holding a NUL byte
 * makes the whole list unreadable, and readFile logs one line for it. BinaryWithText hand-builds
 * minimal binary lists, so the NUL cases and their NUL-free twins can be fed straight to parse.
 */
#include "platform/PropertyList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

TEST(PropertyList, WritesAndReadsBackNestedValues) {
  TempHome home;
  Json value = {{"Voice", {{"AudioEncodingBitRate", 12200}}},
                {"Image", {{"ImageQuality", 0.5}, {"Name", "x"}, {"On", true}}},
                {"List", {1, -2, "three"}},
                {"Blob", Json::binary({1, 2, 3})}};
  std::string path = home.path() + "/Bundle/KVConfig.plist";
  ASSERT_TRUE(PropertyList::writeFile(path, value));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The written file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::optional<Json> read = PropertyList::readFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["Voice"]["AudioEncodingBitRate"], 12200);
  // 0.5 comes back as a real number.
  EXPECT_DOUBLE_EQ((*read)["Image"]["ImageQuality"].get<double>(), 0.5);
  EXPECT_EQ((*read)["Image"]["Name"], "x");
  EXPECT_EQ((*read)["Image"]["On"], true);
  EXPECT_EQ((*read)["List"][1], -2);
  EXPECT_EQ((*read)["Blob"].get_binary(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PropertyList, MissingOrForeignFilesReadAsNothing) {
  TempHome home;
  EXPECT_FALSE(PropertyList::readFile(home.path() + "/none.plist"));
  std::string path = home.path() + "/bad.plist";
  // The dictionary is never closed, so the text is truncated XML.
  std::ofstream(path) << "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
  EXPECT_FALSE(PropertyList::readFile(path));
  EXPECT_FALSE(PropertyList::parse(""));
}

TEST(PropertyList, ReadsAHandWrittenXmlFile) {
  TempHome home;
  std::string path = home.path() + "/hand.plist";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Image</key><dict><key>ThumbnailWidth</key><integer>120</integer>
  <key>ThumbnailQuality</key><string>0.5</string></dict>
</dict></plist>)";
  std::optional<Json> read = PropertyList::readFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["Image"]["ThumbnailWidth"], 120);
  // A <string> stays a string even when it looks like a number; no conversion is made.
  EXPECT_EQ((*read)["Image"]["ThumbnailQuality"], "0.5");
}

// A damaged settings file must read as unreadable, never abort the process:
// libplist asserts when asked for a text that holds a NUL byte.
std::string WithNul(std::string text, char marker) {
  // A std::string built from a literal stops at the first NUL, so a marker character stands in the
  // text and is replaced afterward.
  for (char& c : text) {
    if (c == marker) c = '\0';
  }
  return text;
}

// A binary list whose only string (or dictionary key) is the object `text`.
std::string BinaryWithText(const std::string& text, bool asKey) {
  std::string bytes("bplist00", 8);
  // Object 0: the root; object 1: the text; object 2: "x".
  const std::string other("\x51x", 2);
  // Records where each object starts, in object order, to fill the offset table that follows them.
  std::vector<size_t> offsets;
  offsets.push_back(bytes.size());
  // With asKey, the root is a dictionary with the text as its key and "x" as its value. Otherwise
  // it is an array holding the text.
  bytes += asKey ? std::string("\xd1\x01\x02", 3) : std::string("\xa1\x01", 2);
  offsets.push_back(bytes.size());
  bytes += text;
  offsets.push_back(bytes.size());
  bytes += other;
  const size_t table = bytes.size();
  // Each offset is written as one byte, matching the offset size set in the trailer, so the whole
  // list must stay under 256 bytes.
  for (size_t offset : offsets) bytes.push_back(static_cast<char>(offset));
  std::string trailer(32, '\0');
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // object reference size
  trailer[15] = 3;  // objects
  // The trailer's last byte gives where the offset table starts, again in one byte.
  trailer[31] = static_cast<char>(table);
  return bytes + trailer;
}

// UTF-16 "\u00e9\0\u00e9".
std::string BinaryWithUtf16Nul(bool asKey) {
  return BinaryWithText(std::string("\x63\x00\xe9\x00\x00\x00\xe9", 7), asKey);
}
// ASCII "a\0b", its length in the marker or (for 19 bytes) in an integer
// object after it.
std::string BinaryWithAsciiNul(bool asKey) {
  return BinaryWithText(std::string("\x53" "a\0b", 4), asKey);
}
std::string BinaryWithLongAsciiNul(bool asKey) {
  return BinaryWithText(std::string("\x5f\x10\x13" "abcdefghi\0klmnopqrs", 22), asKey);
}

TEST(PropertyList, TextsHoldingANulByteMakeTheFileUnreadable) {
  TempHome home;
  const std::string xmlString = WithNul(
      "<?xml version=\"1.0\"?><plist><dict><key>k</key><string>a#b</string></dict></plist>", '#');
  const std::string xmlKey = WithNul(
      "<?xml version=\"1.0\"?><plist><dict><key>a#b</key><string>v</string></dict></plist>", '#');
  const std::string xmlArray =
      WithNul("<?xml version=\"1.0\"?><plist><array><string>#</string></array></plist>", '#');
  std::vector<std::string> logged;
  SetLogSinkForTesting([&](std::string_view line) { logged.emplace_back(line); });
  for (const std::string& bytes :
       {xmlString, xmlKey, xmlArray, BinaryWithUtf16Nul(false), BinaryWithUtf16Nul(true),
        BinaryWithAsciiNul(false), BinaryWithAsciiNul(true), BinaryWithLongAsciiNul(false),
        BinaryWithLongAsciiNul(true)}) {
    // Prints the bytes, so a failing case can be told apart.
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_FALSE(PropertyList::parse(bytes));
    const std::string path = home.path() + "/Settings.plist";
    // Written through Files so that readFile sees exactly these bytes.
    ASSERT_TRUE(Files::writeAtomically(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    // The log is cleared per case, so each damaged file must log exactly one line.
    logged.clear();
    EXPECT_FALSE(PropertyList::readFile(path));
    EXPECT_EQ(logged, std::vector<std::string>{"property list " + path +
                                               " is damaged; it is read as missing"});
  }
  SetLogSinkForTesting(nullptr);
}

TEST(PropertyList, ReadsABinaryFileWithUtf16Texts) {
  std::string bytes = BinaryWithUtf16Nul(true);
  // Only the NUL unit changes. parse turns the UTF-16 key into UTF-8, which the next check
  // compares as escaped bytes.
  bytes[bytes.find(std::string("\x00\x00\x00\xe9", 4)) + 1] = 'Q';  // U+0000 -> U+0051
  std::optional<Json> read = PropertyList::parse(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["\xc3\xa9Q\xc3\xa9"], "x");
}

TEST(PropertyList, ReadsABinaryFileWithAsciiTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {BinaryWithAsciiNul(true), "aQb"}, {BinaryWithLongAsciiNul(true), "abcdefghiQklmnopqrs"}};
  for (auto [bytes, key] : cases) {
    // Searching from offset 8 skips the header. The root object holds no NUL byte, so the first
    // one found is the text's.
    bytes[bytes.find('\0', 8)] = 'Q';  // the text's NUL
    std::optional<Json> read = PropertyList::parse(bytes);
    ASSERT_TRUE(read) << key;
    EXPECT_EQ(*read, Json({{key, "x"}}));
  }
}

}  // namespace
}  // namespace kovo
