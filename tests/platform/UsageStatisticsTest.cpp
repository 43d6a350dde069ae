/*
 * Checks that a recording reporter installed as the shared statistics object receives the calls
 * and keeps only the newest ones up to its capacity.
 */
#include <gtest/gtest.h>

#include "platform/UsageStatistics.h"

namespace kovo {
namespace {

TEST(UsageStatistics, TheRecordingReporterKeepsTheNewestEntries) {
  auto recording = std::make_shared<RecordingUsageStatistics>(3);
  UsageStatistics::setShared(recording);
  UsageStatistics::shared()->start("key1");
  UsageStatistics::shared()->recordPushOpen(std::nullopt);
  UsageStatistics::shared()->recordEvent("e", Json{{"k", "v"}}, 2, 1.5);
  UsageStatistics::shared()->recordLocation(1, 2);
  const auto entries = recording->entries();
  // With capacity 3, the last three records stay in call order. The key passed to start is read
  // back separately through appKey.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].kind, "push");
  EXPECT_FALSE(entries[0].hasKey);
  EXPECT_EQ(entries[1].segmentation, (Json{{"k", "v"}}));
  EXPECT_EQ(entries[1].sum, 1.5);
  EXPECT_EQ(entries[2].longitude, 2);
  EXPECT_EQ(recording->appKey(), "key1");

  // Clearing the shared reporter falls back to a different, non-null default.
  UsageStatistics::setShared(nullptr);
  EXPECT_NE(UsageStatistics::shared(), recording);
  EXPECT_NE(UsageStatistics::shared(), nullptr);
}

}  // namespace
}  // namespace kovo
