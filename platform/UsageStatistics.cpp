#include "platform/UsageStatistics.h"

#include <utility>

namespace kovo {
namespace {

std::mutex g_sharedMutex;
std::shared_ptr<UsageStatistics>& SharedSlot() {
  static auto* slot = new std::shared_ptr<UsageStatistics>();  // lives for the process
  return *slot;
}

}  // namespace

std::shared_ptr<UsageStatistics> UsageStatistics::shared() {
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  std::shared_ptr<UsageStatistics>& slot = SharedSlot();
  if (!slot) slot = std::make_shared<RecordingUsageStatistics>();
  return slot;
}

void UsageStatistics::setShared(std::shared_ptr<UsageStatistics> reporter) {
  std::shared_ptr<UsageStatistics> previous;
  {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    previous = std::exchange(SharedSlot(), std::move(reporter));
  }
  // The previous reporter is released outside the lock.
}

void RecordingUsageStatistics::start(const std::string& appKey) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appKey_ = appKey;
  }
  Entry entry;
  entry.kind = "start";
  entry.key = appKey;
  entry.hasKey = true;
  add(std::move(entry));
}

void RecordingUsageStatistics::recordPushOpen(const std::optional<std::string>& pushId) {
  Entry entry;
  entry.kind = "push";
  entry.hasKey = pushId.has_value();
  entry.key = pushId.value_or("");
  add(std::move(entry));
}

void RecordingUsageStatistics::recordEvent(const std::string& key, const Json& segmentation,
                                           int count, std::optional<double> sum) {
  Entry entry;
  entry.kind = "event";
  entry.key = key;
  entry.hasKey = true;
  entry.segmentation = segmentation;
  entry.count = count;
  entry.sum = sum;
  add(std::move(entry));
}

void RecordingUsageStatistics::recordLocation(double latitude, double longitude) {
  Entry entry;
  entry.kind = "location";
  entry.latitude = latitude;
  entry.longitude = longitude;
  add(std::move(entry));
}

void RecordingUsageStatistics::recordUserDetails(const Json& details) {
  Entry entry;
  entry.kind = "user";
  entry.segmentation = details;
  add(std::move(entry));
}

std::vector<RecordingUsageStatistics::Entry> RecordingUsageStatistics::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::optional<std::string> RecordingUsageStatistics::appKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return appKey_;
}

void RecordingUsageStatistics::add(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (capacity_ == 0) return;
  while (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

}  // namespace kovo
