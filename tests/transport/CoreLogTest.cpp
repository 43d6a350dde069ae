/*
 * Tests of the core log and time helpers. Each fixture test pins TZ to UTC and the clock to a
 * fixed millisecond count, and captures every log line in lines_ through the test sink. The tests
 * then match those lines against the expected prefix and message. TearDown resets both seams and
 * puts back the caller's TZ. The free-standing tests cover SecretText, FormatLocalTime, the sleep
 * seam and GetUtcAsLocalTime, and each one sets and unsets TZ itself.
 */
#include "core/transport/CoreLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <regex>
#include <string>
#include <vector>

#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

class CoreLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setenv below may invalidate getenv's pointer, so the old value is copied into savedTz_.
    // hadTz_ tells an unset TZ apart from a set one, so TearDown can restore either state.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it, local-time conversions could keep the zone
    // they read earlier.
    tzset();
    // 2015-07-21 09:05:03 UTC
    SetClockForTesting([] { return int64_t{1437469503000}; });
    // The sink captures this, so TearDown must clear it before the fixture is destroyed. Lines
    // arrive in lines_ in the order they are logged.
    SetLogSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    SetLogSinkForTesting(nullptr);
    SetClockForTesting(nullptr);
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::vector<std::string> lines_;
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(CoreLogTest, TransportPrefix) {
  KV_TLOG_AS("OnException", "code=%d\n", 31010);
  ASSERT_EQ(lines_.size(), 1u);
  std::smatch m;
  // The transport prefix is the thread id in lowercase hex and the fixed clock's local time, then
  // the operation and a line number. The newline from the format passes through unchanged.
  ASSERT_TRUE(std::regex_match(lines_[0], m,
                               std::regex(R"(\[([0-9a-f]+),(2015-07-21 09:05:03)\]\[OnException,[0-9]+\] code=31010\n)")))
      << lines_[0];
  // Reading the captured digits as base 16 ties the printed id to GetLogThreadId of this same
  // thread.
  EXPECT_EQ(std::stoul(m[1], nullptr, 16), GetLogThreadId());
  EXPECT_EQ(m[2].length(), 19);
}

TEST_F(CoreLogTest, CorePrefixUsesTheOperationAndLine) {
  // The macro is on the next line, so __LINE__ + 1 is the line the prefix must carry. The
  // operation is TestBody because gtest puts each test's body in a method of that name.
  int line = __LINE__ + 1;
  KV_CLOG("%s\n", "no such table");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "[TestBody," + std::to_string(line) + "] no such table\n");
}

TEST_F(CoreLogTest, LongLinesAreNotCut) {
  std::string big(5000, 'x');
  KV_CLOG_AS("Op", "%s", big.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  // The expected length adds "[Op,", the digits of the logging line (__LINE__ - 2 points back at
  // it), the two bytes "] " and the 5000 bytes. There is no newline because the format has none.
  EXPECT_EQ(lines_[0].size(), std::string("[Op,").size() + std::to_string(__LINE__ - 2).size() + 2 + 5000);
}

// The message part of the latest line: what follows the prefix's "] ".
std::string Message(const std::vector<std::string>& lines) {
  // An empty log yields a marker that no expected message equals, so the test fails readably
  // instead of calling back() on an empty vector.
  if (lines.empty()) return "<no line>";
  const size_t at = lines.back().find("] ");
  return at == std::string::npos ? lines.back() : lines.back().substr(at + 2);
}

// Every message reads exactly as printf would write it, whether the log
// writes its conversions itself or leaves them to vsnprintf.
#define EXPECT_LIKE_PRINTF(format, ...)                                  \
  do {                                                                   \
    KV_TLOG_AS("Op", format, __VA_ARGS__);                               \
    char expected[256];                                                  \
    std::snprintf(expected, sizeof expected, format, __VA_ARGS__);       \
    EXPECT_EQ(Message(lines_), std::string(expected)) << "format " << format; \
  } while (false)

TEST_F(CoreLogTest, MessagesReadAsPrintfWritesThem) {
  // Read through volatile: the compiler cannot see the null it passes on.
  const char* volatile none = nullptr;
  // The extremes of each integer width check the sign and the full digit count of the hand-written
  // conversions.
  EXPECT_LIKE_PRINTF("%d|%d|%d|%i", 0, -1, INT_MIN, INT_MAX);
  EXPECT_LIKE_PRINTF("%ld|%ld|%lld|%lld", LONG_MIN, LONG_MAX, LLONG_MIN, 42LL);
  EXPECT_LIKE_PRINTF("%u|%lu|%llu|%zu", UINT_MAX, ULONG_MAX, ULLONG_MAX, size_t{77});
  EXPECT_LIKE_PRINTF("%x|%lx|%llx|%zx", 0xdeadbeefu, 0x7fffffffffffffffUL, 0ULL, size_t{255});
  EXPECT_LIKE_PRINTF("%zd|%zd", ssize_t{-5}, ssize_t{5});
  // The null %s is compared with whatever snprintf itself writes for it, and %% must become one
  // percent sign.
  EXPECT_LIKE_PRINTF("[%s][%s][%c]%%", "text", none, 'q');
  EXPECT_LIKE_PRINTF("100%% of %s\n\n", "it");
  // Left to vsnprintf: widths, precisions, flags, other conversions.
  EXPECT_LIKE_PRINTF("%02x %5d %-4s| %.*s %p %3.1f", 7, 42, "ab", 2, "xyz", static_cast<void*>(nullptr), 2.5);
  // Through %hhu, 300 is converted to unsigned char and prints as 44; %lc takes a wint_t.
  EXPECT_LIKE_PRINTF("%hhu %lc", 300, static_cast<wint_t>('w'));
  // Written by hand up to a conversion it leaves to vsnprintf: the message
  // is then written again from its start, once.
  EXPECT_LIKE_PRINTF("%d [%s] %c then %5.2f|%u", -3, "ab", 'z', 1.5, 9u);
}

TEST_F(CoreLogTest, LongLinesAreWholeEitherWay) {
  const std::string big(3000, 'y');
  // These messages are longer than the 256-byte buffer of EXPECT_LIKE_PRINTF, so the expected text
  // is built by concatenation.
  KV_TLOG_AS("Op", "<%s>", big.c_str());
  EXPECT_EQ(Message(lines_), "<" + big + ">");
  KV_TLOG_AS("Op", "<%5s>", big.c_str());
  EXPECT_EQ(Message(lines_), "<" + big + ">");
  KV_TLOG_AS("Op", "%s%d", std::string(1020, 'z').c_str(), 12345);  // spills inside a number
  EXPECT_EQ(Message(lines_), std::string(1020, 'z') + "12345");
  KV_TLOG_AS("Op", "%s|%3d", big.c_str(), 7);  // spills, then leaves the line to vsnprintf
  EXPECT_EQ(Message(lines_), big + "|  7");
}

TEST(SecretTextTest, ShowsOnlyTheLength) {
  EXPECT_EQ(SecretText("abcdef"), "<6 chars>");
  EXPECT_EQ(SecretText(""), "<0 chars>");
}

TEST(FormatLocalTimeTest, PadsFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLocalTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatLocalTime(1437469503), "2015-07-21 09:05:03");
  // Years outside four digits are padded or widened as printf does.
  EXPECT_EQ(FormatLocalTime(-62135596800LL + 3600), "   1-01-01 01:00:00");
  // A five-digit year widens the text to 20 characters instead of being cut to four digits.
  EXPECT_EQ(FormatLocalTime(253402300800LL), "10000-01-01 00:00:00");
  unsetenv("TZ");
  tzset();
}

TEST(FormatLocalTimeTest, FollowsAZoneChangeWithinTheSameSecond) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLocalTime(1437469503), "2015-07-21 09:05:03");
  setenv("TZ", "CST-8", 1);
  tzset();
  // In POSIX notation, CST-8 is eight hours east of UTC, so 09:05:03 becomes 17:05:03. The new
  // zone is used even though both calls fall in the same second.
  EXPECT_EQ(FormatLocalTime(1437469503), "2015-07-21 17:05:03");
  char text[32];
  // The return value is the 19 characters written into the caller's buffer, not counting the
  // terminator.
  EXPECT_EQ(FormatLocalTimeInto(1437469503, text), 19u);
  EXPECT_STREQ(text, "2015-07-21 17:05:03");
  unsetenv("TZ");
  tzset();
}

TEST(SleepTest, SeamReceivesTheDuration) {
  std::vector<int32_t> asked;
  // The seam records each requested duration and returns 0 in place of a real sleep.
  SetSleepForTesting([&](int32_t ms) {
    asked.push_back(ms);
    return 0;
  });
  EXPECT_EQ(SleepMilliseconds(1500), 0);
  SetSleepForTesting(nullptr);
  EXPECT_EQ(asked, std::vector<int32_t>{1500});
  // With the seam reset, SleepMilliseconds goes back to the real select sleep, and asked is no
  // longer touched.
  EXPECT_EQ(SleepMilliseconds(1), 0);  // the real select sleep
}

TEST(UtcAsLocalTimeTest, ShiftedByTheStandardOffset) {
  SetClockForTesting([] { return int64_t{1437469503000}; });
  setenv("TZ", "CST-8", 1);  // eight hours east, no summer time
  tzset();
  // Eight hours are 28800 seconds, subtracted from the clock's 1437469503. Under UTC the same
  // clock gives the seconds unchanged.
  EXPECT_EQ(GetUtcAsLocalTime(), 1437469503 - 8 * 3600);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(GetUtcAsLocalTime(), 1437469503);
  unsetenv("TZ");
  tzset();
  SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace KovoCloud
