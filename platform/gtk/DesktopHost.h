#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/ImageFileCamera.h"
#include "platform/XdgTextMessageSender.h"
#include "platform/gtk/GtkScreenPresenter.h"

namespace kovo {

class GLibMainLoop;
class LibnotifyNotifier;

// The desktop build's backends, installed together on the main thread:
// GLib's main context serves the main queue, the screens are rendered in a
// GTK window, web views are WebKitGTK views, local notifications go through
// libnotify, addresses open with xdg-open, text messages go to the
// desktop's program for "sms:" addresses, and the camera asks for an image
// file (the desktop devices put GStreamer's live camera in front of it and
// keep it as the photo library). The application's phases follow the window: minimised or hidden is
// the background, shown and restored the foreground. Main thread only.
class DesktopHost {
 public:
  // Initialises GTK with the program's arguments (it takes its own options
  // out of them) and installs everything; the text message sender waits at
  // most `smsQueryTimeout` for the desktop to say whether it has a program
  // for sms: (XdgTextMessageSender). None, with one log line and nothing
  // changed, when GTK cannot open a display.
  static std::shared_ptr<DesktopHost> install(
      const GtkScreenPresenter::Options& options, int* argc, char*** argv,
      std::chrono::milliseconds smsQueryTimeout = XdgTextMessageSender::kDefaultQueryTimeout);
  // Puts the headless defaults back.
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  GtkScreenPresenter& presenter() { return *presenter_; }
  LibnotifyNotifier& notifier() { return *notifier_; }

  // Once the window has settled (GtkScreenPresenter::whenSettled), writes
  // a PNG of it to `path` and calls `done` with whether it was written.
  void screenshotWhenSettled(std::string path, std::chrono::milliseconds timeout,
                             std::function<void(bool written)> done);

  // A chooser of image files in a GTK dialog over `presenter`'s window, for
  // ImageFileCamera; safe from any thread (the dialog runs on the main one).
  static ImageFileCamera::Chooser imageChooser(std::weak_ptr<GtkScreenPresenter> presenter);

 private:
  DesktopHost() = default;

  std::shared_ptr<GLibMainLoop> loop_;
  std::shared_ptr<GtkScreenPresenter> presenter_;
  std::shared_ptr<LibnotifyNotifier> notifier_;
};

}  // namespace kovo
