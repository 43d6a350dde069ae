// The one file that adapts libnotify.
#include "platform/gtk/LibnotifyNotifier.h"

#include <libnotify/notify.h>

#include "platform/Log.h"

namespace kovo {
namespace {

// What the shown notification's action needs; freed with the notification.
struct OpenAction {
  std::function<void()> onOpen;
};

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string applicationName, std::function<void()> onOpen)
    : applicationName_(std::move(applicationName)), onOpen_(std::move(onOpen)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  if (initialised_) notify_uninit();
}

void LibnotifyNotifier::present(const LocalNotification& notification) {
  // Initialisation is retried on every present until it succeeds, so a service that appears later
  // is still used.
  if (!initialised_) initialised_ = notify_init(applicationName_.c_str());
  NotifyNotification* shown = nullptr;
  bool withAction = false;
  if (initialised_) {
    shown = notify_notification_new(applicationName_.c_str(), notification.alertBody.c_str(), nullptr);
    notify_notification_set_category(shown, "im.received");
    notify_notification_set_hint_string(shown, "desktop-entry", applicationName_.c_str());
    if (notification.soundName) {
      notify_notification_set_hint_string(
          shown, "sound-name",
          *notification.soundName == kDefaultSoundName ? "message-new-instant" : notification.soundName->c_str());
    } else {
      notify_notification_set_hint(shown, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    if (notification.alertAction && onOpen_) {
      notify_notification_add_action(
          shown, "default", notification.alertAction->c_str(),
          +[](NotifyNotification*, char*, gpointer data) {
            const auto* action = static_cast<OpenAction*>(data);
            if (action->onOpen) action->onOpen();
          },
          new OpenAction{onOpen_}, +[](gpointer data) { delete static_cast<OpenAction*>(data); });
      withAction = true;
    }
  }
  GError* error = nullptr;
  if (shown && notify_notification_show(shown, &error)) {
    ++shown_;
    // A success clears the flag, so the next failure after it logs once more.
    unavailableLogged_ = false;
    if (withAction) {
      // Kept until the service closes it, so that its action can still run.
      g_signal_connect(shown, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer) {
                         g_object_unref(closed);
                       }), nullptr);
      shown = nullptr;
    }
  } else {
    ++dropped_;
    // Only the first failure of a run is logged; later ones only count.
    if (!unavailableLogged_) {
      unavailableLogged_ = true;
      LogPlain(std::string("notifications: no notification service answers (") +
               (error && error->message ? error->message : "libnotify could not start") +
               "); notifications are not shown");
    }
  }
  g_clear_error(&error);
  // Notifications without an action, and any that failed to show, are released here.
  if (shown) g_object_unref(shown);
}

}  // namespace kovo
