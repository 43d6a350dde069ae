/*
 * Holds the process-wide usage-statistics reporter and implements the in-memory recording one.
 * Each record method fills an Entry of its own kind and passes it to add, which keeps at most
 * capacity_ entries, dropping the oldest first. One mutex guards both the entry queue and the app
 * key.
 */
#include "platform/UsageStatistics.h"

#include <utility>

#include "platform/SharedInstance.h"

namespace kovo {
namespace {

SharedInstance<UsageStatistics>& Shared() {
  static auto* shared = new SharedInstance<UsageStatistics>(
      [] { return std::shared_ptr<UsageStatistics>(std::make_shared<RecordingUsageStatistics>()); });
  return *shared;
}

}  // namespace

std::shared_ptr<UsageStatistics> UsageStatistics::shared() { return Shared().get(); }

void UsageStatistics::setShared(std::shared_ptr<UsageStatistics> reporter) {
  Shared().set(std::move(reporter));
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
  // hasKey tells an absent push id from an empty one, since key is "" in both cases.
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
  // A copy, oldest first, so the caller reads it without holding the lock.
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
