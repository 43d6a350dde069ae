#pragma once

#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/LocalNotifier.h"

// Presents the kit's local notifications through the platform notifier.
// Each post builds a notification of its own and hands it to the notifier,
// which presents it on the main loop; nothing is shared between posts, so
// posts may come from any thread.
class KVLocalNotification {
 public:
  static KVLocalNotification& defaultCenter();

  // Presents now: the text as body, the table's "LocalNotificationShow" as
  // action, the default sound, the default time zone, a daily repeat unit,
  // and the user information (none: null).
  void postLocalNotification(const std::string& text, const std::optional<kovo::Json>& userInfo);
  // The notification such a post presents.
  static kovo::LocalNotification notificationWith(const std::string& text,
                                                  const std::optional<kovo::Json>& userInfo);

  KVLocalNotification(const KVLocalNotification&) = delete;
  KVLocalNotification& operator=(const KVLocalNotification&) = delete;

 private:
  KVLocalNotification() = default;
};
