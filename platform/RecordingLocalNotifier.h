#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/LocalNotifier.h"

namespace kovo {

// The headless notifier: keeps what was presented, newest last, up to
// `capacity` entries (older ones are forgotten). Safe from any thread.
class RecordingLocalNotifier : public LocalNotifier {
 public:
  struct Record {
    LocalNotification notification;
    bool onMainThread = false;  // where `present` ran
  };

  explicit RecordingLocalNotifier(size_t capacity = 256) : capacity_(capacity) {}

  std::vector<Record> presented() const;
  // The settings in the order they were registered.
  std::vector<NotificationSettings> registrations() const;
  void clear();

 protected:
  void present(const LocalNotification& notification) override;
  void settingsRegistered(const NotificationSettings& settings) override;

 private:
  const size_t capacity_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::deque<Record> presented_;
  std::vector<NotificationSettings> registrations_;
};

}  // namespace kovo
