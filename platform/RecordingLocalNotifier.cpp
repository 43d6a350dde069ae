/*
 * Records presented notifications and registered settings under one mutex. Readers get copies, and
 * presentations beyond capacity drop the oldest.
 */
#include "platform/RecordingLocalNotifier.h"

#include "platform/RunLoop.h"

namespace kovo {

std::vector<RecordingLocalNotifier::Record> RecordingLocalNotifier::presented() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {presented_.begin(), presented_.end()};
}

std::vector<NotificationSettings> RecordingLocalNotifier::registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

void RecordingLocalNotifier::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  presented_.clear();
  registrations_.clear();
}

void RecordingLocalNotifier::present(const LocalNotification& notification) {
  Record record{notification, RunLoop::isMainThread()};
  std::lock_guard<std::mutex> lock(mutex_);
  // After appending, the oldest are dropped down to capacity: with capacity 2, presenting a, b, c
  // keeps b and c, and capacity 0 keeps none.
  presented_.push_back(std::move(record));
  while (presented_.size() > capacity_) presented_.pop_front();
}

void RecordingLocalNotifier::settingsRegistered(const NotificationSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  registrations_.push_back(settings);
}

}  // namespace kovo
