#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace kovo {

// One local notification, a plain value: what the person sees and what
// comes back to the app when they open it.
struct LocalNotification {
  std::string alertBody;
  // The verb on the notification's button ("open the app"); none for the
  // desktop's own.
  std::optional<std::string> alertAction;
  std::optional<std::string> alertLaunchImage;
  // The number the app's icon shows once this is delivered; none leaves it.
  std::optional<int> applicationIconBadgeNumber;
  // A sound file's name, or LocalNotifier::kDefaultSoundName; none is silent.
  std::optional<std::string> soundName;
  // The zone that `fireDate` is read in (an IANA name such as
  // "Asia/Shanghai"); none for the zone of wherever the device is.
  std::optional<std::string> timeZone;
  // Seconds since 1970; none for now.
  std::optional<double> fireDate;
  // A calendar unit for repeats (16 is a day); 0 never repeats.
  int repeatInterval = 0;
  // Handed back to the app when the notification is opened; null for none.
  Json userInfo;
};

// What the app may do to get the person's attention. Bit values as the
// platform numbers them.
enum NotificationType : unsigned {
  kNotificationTypeNone = 0,
  kNotificationTypeBadge = 1u << 0,
  kNotificationTypeSound = 1u << 1,
  kNotificationTypeAlert = 1u << 2,
};

struct NotificationSettings {
  unsigned types = kNotificationTypeNone;  // NotificationType bits
  std::vector<std::string> categories;     // action category identifiers
};

// Presents local notifications on the desktop (or records them, headless).
// `presentNow` and the settings calls are safe from any thread; presenting
// itself always happens on the main thread. Implementations are owned by
// std::shared_ptr (a notifier that dies before a queued presentation runs
// presents nothing).
class LocalNotifier : public std::enable_shared_from_this<LocalNotifier> {
 public:
  static constexpr const char* kDefaultSoundName = "default";

  virtual ~LocalNotifier() = default;

  // The process's notifier: a headless RecordingLocalNotifier until the
  // desktop host or a test installs another; null returns to the default.
  static std::shared_ptr<LocalNotifier> shared();
  static void setShared(std::shared_ptr<LocalNotifier> notifier);

  // Shows the notification now. On the main thread it is presented before
  // this returns; from any other thread a copy is queued on the main loop,
  // so no notification object is ever shared across threads.
  void presentNow(LocalNotification notification);

  // The kinds of attention the app asks permission for. The latest
  // registration replaces the earlier ones.
  void registerUserNotificationSettings(NotificationSettings settings);
  NotificationSettings currentUserNotificationSettings() const;

 protected:
  // Runs on the main thread.
  virtual void present(const LocalNotification& notification) = 0;
  // Runs on the registering thread, after the settings are stored.
  virtual void settingsRegistered(const NotificationSettings& settings);

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  NotificationSettings settings_;
};

}  // namespace kovo
