#pragma once

#include <memory>

#include "platform/Json.h"

namespace kovo {
class Window;
}

// The application delegate: at launch it makes the window, starts the
// messaging kit and shows the root screen in a navigation controller. Main
// thread only.
class AppDelegate {
 public:
  // The launch steps; true.
  bool applicationDidFinishLaunchingWithOptions(const kovo::Json& launchOptions);
  // The other phases of the application need nothing.
  void applicationWillResignActive() {}
  void applicationDidEnterBackground() {}
  void applicationWillEnterForeground() {}
  void applicationDidBecomeActive() {}
  void applicationWillTerminate() {}

  // The app's only window.
  std::shared_ptr<kovo::Window> window;
};
