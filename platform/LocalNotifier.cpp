/*
 * Holds the process-wide notifier slot and moves presentation onto the main thread. presentNow
 * presents at once on the main thread; from any other thread it posts a moved copy to the main
 * dispatch queue. A weak reference guards that queued copy, so a notifier destroyed in the
 * meantime presents nothing. Settings are stored under the mutex and then passed to the
 * settingsRegistered hook outside it.
 */
#include "platform/LocalNotifier.h"

#include "platform/DispatchQueue.h"
#include "platform/RecordingLocalNotifier.h"
#include "platform/RunLoop.h"
#include "platform/SharedInstance.h"

namespace kovo {
namespace {

SharedInstance<LocalNotifier>& Shared() {
  // The slot is allocated once and never deleted, so it stays usable during static destruction.
  // Its factory supplies a RecordingLocalNotifier whenever none is installed.
  static auto* slot = new SharedInstance<LocalNotifier>([]() -> std::shared_ptr<LocalNotifier> {
    return std::make_shared<RecordingLocalNotifier>();
  });
  return *slot;
}

}  // namespace

std::shared_ptr<LocalNotifier> LocalNotifier::shared() { return Shared().get(); }

void LocalNotifier::setShared(std::shared_ptr<LocalNotifier> notifier) {
  Shared().set(std::move(notifier));
}

void LocalNotifier::presentNow(LocalNotification notification) {
  if (RunLoop::isMainThread()) {
    present(notification);
    return;
  }
  // weak_from_this needs the notifier to be owned by a shared_ptr; if it is not, the weak pointer
  // is empty and the queued presentation does nothing.
  std::weak_ptr<LocalNotifier> weak = weak_from_this();
  DispatchQueue::main().async([weak, notification = std::move(notification)] {
    if (std::shared_ptr<LocalNotifier> self = weak.lock()) self->present(notification);
  });
}

void LocalNotifier::registerUserNotificationSettings(NotificationSettings settings) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
  }
  // The hook runs after the lock is released, so it may call currentUserNotificationSettings
  // without deadlocking.
  settingsRegistered(settings);
}

NotificationSettings LocalNotifier::currentUserNotificationSettings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// The default hook does nothing.
void LocalNotifier::settingsRegistered(const NotificationSettings&) {}

}  // namespace kovo
