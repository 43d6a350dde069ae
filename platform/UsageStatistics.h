#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace kovo {

// The usage-statistics reporter: started once with the app key, then told
// of opened notifications, counted events, the location and the user's
// details. How events are kept and sent is the reporter's affair. Members
// are called from any thread; implementations must be safe for that.
class UsageStatistics {
 public:
  virtual ~UsageStatistics() = default;

  virtual void start(const std::string& appKey) = 0;
  // A system or push-service notification was opened; its push id may be
  // absent.
  virtual void recordPushOpen(const std::optional<std::string>& pushId) = 0;
  // An event with a count, and optionally a segmentation (an object; null
  // for none) and a sum.
  virtual void recordEvent(const std::string& key, const Json& segmentation, int count,
                           std::optional<double> sum) = 0;
  virtual void recordLocation(double latitude, double longitude) = 0;
  virtual void recordUserDetails(const Json& details) = 0;

  // The process-wide reporter: a RecordingUsageStatistics unless replaced.
  static std::shared_ptr<UsageStatistics> shared();
  // Replaces it (null restores a fresh recording one).
  static void setShared(std::shared_ptr<UsageStatistics> reporter);
};

// A reporter that keeps what it is told in memory, the newest `capacity`
// entries, and sends nothing. This build's reporter, and what tests read.
class RecordingUsageStatistics : public UsageStatistics {
 public:
  struct Entry {
    std::string kind;  // "start", "push", "event", "location", "user"
    std::string key;   // app key, push id, event key
    bool hasKey = false;
    Json segmentation;  // event segmentation, or user details
    int count = 0;
    std::optional<double> sum;
    double latitude = 0;
    double longitude = 0;
  };

  static constexpr size_t kDefaultCapacity = 1000;
  explicit RecordingUsageStatistics(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  void start(const std::string& appKey) override;
  void recordPushOpen(const std::optional<std::string>& pushId) override;
  void recordEvent(const std::string& key, const Json& segmentation, int count,
                   std::optional<double> sum) override;
  void recordLocation(double latitude, double longitude) override;
  void recordUserDetails(const Json& details) override;

  std::vector<Entry> entries() const;
  std::optional<std::string> appKey() const;

 private:
  void add(Entry entry);

  const size_t capacity_;
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::optional<std::string> appKey_;
};

}  // namespace kovo
