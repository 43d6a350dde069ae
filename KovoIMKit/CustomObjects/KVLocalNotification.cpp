/*
 * Builds the kit's local notification from a text and optional user information, then hands it to
 * the platform notifier to present at once. KVIM also calls notificationWith alone and presents
 * the result itself. The shared center keeps no state between posts.
 */
#include "KovoIMKit/CustomObjects/KVLocalNotification.h"

#include "KovoIMKit/Utility/KVKitBundle.h"
#include "platform/Clock.h"
#include "platform/LocalNotifier.h"
#include "platform/TimeZone.h"

namespace {
constexpr int kCalendarUnitDay = 16;
}

KVLocalNotification& KVLocalNotification::defaultCenter() {
  static auto* center = new KVLocalNotification();  // lives for the process
  return *center;
}

void KVLocalNotification::postLocalNotification(const std::string& text,
                                                const std::optional<kovo::Json>& userInfo) {
  kovo::LocalNotifier::shared()->presentNow(notificationWith(text, userInfo));
}

kovo::LocalNotification KVLocalNotification::notificationWith(const std::string& text,
                                                              const std::optional<kovo::Json>& userInfo) {
  kovo::LocalNotification notification;
  notification.timeZone = kovo::TimeZone::defaultTimeZone().name();
  notification.repeatInterval = kCalendarUnitDay;
  notification.alertAction = KVKitBundle::localizedString("LocalNotificationShow");
  notification.alertBody = text;
  // The fire date is the current clock reading, which matches presentNow's immediate presentation.
  notification.fireDate = kovo::Clock::nowSeconds();
  // Missing user information becomes a JSON null rather than being left unset.
  notification.userInfo = userInfo.value_or(nullptr);
  notification.soundName = kovo::LocalNotifier::kDefaultSoundName;
  return notification;
}
