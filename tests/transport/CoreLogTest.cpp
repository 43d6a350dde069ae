#include "core/transport/CoreLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

class CoreLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    // 2015-07-21 09:05:03 UTC
    SetClockForTesting([] { return int64_t{1437469503000}; });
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
  ASSERT_TRUE(std::regex_match(lines_[0], m,
                               std::regex(R"(\[([0-9a-f]+),(2015-07-21 09:05:03)\]\[OnException,[0-9]+\] code=31010\n)")))
      << lines_[0];
  EXPECT_EQ(std::stoul(m[1], nullptr, 16), GetLogThreadId());
  EXPECT_EQ(m[2].length(), 19);
}

TEST_F(CoreLogTest, CorePrefixUsesTheOperationAndLine) {
  int line = __LINE__ + 1;
  KV_CLOG("%s\n", "no such table");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "[TestBody," + std::to_string(line) + "] no such table\n");
}

TEST_F(CoreLogTest, LongLinesAreNotCut) {
  std::string big(5000, 'x');
  KV_CLOG_AS("Op", "%s", big.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].size(), std::string("[Op,").size() + std::to_string(__LINE__ - 2).size() + 2 + 5000);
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
  unsetenv("TZ");
  tzset();
}

TEST(SleepTest, SeamReceivesTheDuration) {
  std::vector<int32_t> asked;
  SetSleepForTesting([&](int32_t ms) {
    asked.push_back(ms);
    return 0;
  });
  EXPECT_EQ(SleepMilliseconds(1500), 0);
  SetSleepForTesting(nullptr);
  EXPECT_EQ(asked, std::vector<int32_t>{1500});
  EXPECT_EQ(SleepMilliseconds(1), 0);  // the real select sleep
}

TEST(UtcAsLocalTimeTest, ShiftedByTheStandardOffset) {
  SetClockForTesting([] { return int64_t{1437469503000}; });
  setenv("TZ", "CST-8", 1);  // eight hours east, no summer time
  tzset();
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
