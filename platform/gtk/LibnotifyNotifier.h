#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/LocalNotifier.h"

namespace kovo {

// Local notifications on the desktop through libnotify (the session bus's
// org.freedesktop.Notifications service). The summary is the application's
// name, the body the notification's text; an alert action becomes the
// notification's default action, which runs `onOpen` (bringing the window
// forward). When no notification service answers, one log line says so and
// notifications are dropped until a later one gets through; the app goes
// on either way. Presents on the main thread (LocalNotifier's contract),
// which must iterate GLib's default main context for the actions.
class LibnotifyNotifier : public LocalNotifier {
 public:
  explicit LibnotifyNotifier(std::string applicationName, std::function<void()> onOpen = {});
  ~LibnotifyNotifier() override;

  // How many notifications the service took, and how many were dropped.
  int shownCount() const { return shown_; }
  int droppedCount() const { return dropped_; }

 protected:
  void present(const LocalNotification& notification) override;

 private:
  std::string applicationName_;
  std::function<void()> onOpen_;
  bool initialised_ = false;
  bool unavailableLogged_ = false;
  int shown_ = 0;
  int dropped_ = 0;
};

}  // namespace kovo
