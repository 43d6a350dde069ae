#include <string>

#include <gtest/gtest.h>

#include "platform/UnicodeText.h"

namespace kovo {
namespace {

TEST(UnicodeTextTest, CodePointsAndBrokenSequences) {
  struct Case {
    std::string text;
    size_t at;
    uint32_t value;
    size_t length;
  };
  const Case cases[] = {
      {"a", 0, 'a', 1},
      {"\xC3\xA9", 0, 0xE9, 2},                // é
      {"x\xE5\xAD\xA6", 1, 0x5B66, 3},         // 学
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},     // four bytes
      {"\xE5\xAD", 0, 0xFFFD, 1},              // cut off at the end
      {"\x80" "a", 0, 0xFFFD, 1},              // a lone continuation byte
  };
  for (const Case& c : cases) {
    const UnicodeText::CodePoint point = UnicodeText::codePointAt(c.text, c.at);
    EXPECT_EQ(point.value, c.value) << c.text;
    EXPECT_EQ(point.length, c.length) << c.text;
  }
}

TEST(UnicodeTextTest, TrimsWhiteSpaceAndLineEndsOfEveryWidthAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"a", "a"},
      {"  u1, u2 \n", "u1, u2"},
      {"\xE3\x80\x80u1\xE3\x80\x80", "u1"},              // ideographic space
      {"\xC2\xA0u1\xE2\x80\xA8", "u1"},                  // no-break space, line separator
      {"\xE2\x80\x8Bu1", "\xE2\x80\x8Bu1"},              // zero width space is not white space
      {"u1\xE5\xAD\xA6 ", "u1\xE5\xAD\xA6"},
      {"\xE5\xAD", "\xE5\xAD"},                          // broken bytes are kept
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kovo
