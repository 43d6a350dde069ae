#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/RunLoop.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace kovo {

// Serves the platform's main queue inside GLib's default main context, so
// GTK, WebKitGTK and main-queue work (timer firings included, which the
// dispatch clock queues on the main queue) share one thread. Install it on
// the thread that runs GLib's context; RunLoop::main().run() then iterates
// that context until RunLoop::main().stop(). Headless code never needs it.
// The queue is one source of default priority, serving at most a batch of
// blocks per dispatch, so sources of the same priority (input, sockets, the
// web engine's messages) take turns with a queue that never empties.
//
// wake() and stop() are safe from any thread; the rest belongs to the main
// thread.
class GLibMainLoop : public MainLoopDriver, public std::enable_shared_from_this<GLibMainLoop> {
 public:
  // Makes the driver, attaches its source to the default main context and
  // installs it as RunLoop::main()'s driver.
  static std::shared_ptr<GLibMainLoop> install();
  // Takes the driver out of RunLoop::main() again (RunLoop serves its own
  // queue from then on) and detaches its source.
  void uninstall();
  ~GLibMainLoop() override;

  void wake() override;
  void run() override;
  void stop() override;

  // Iterates the default main context until `done` answers true or the
  // timeout passes; answers `done()` at the end. For tests and modal waits:
  // it never sleeps a fixed time, it blocks only until the next event.
  static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  GLibMainLoop();

  GMainContext* context_ = nullptr;
  GSource* source_ = nullptr;
  std::atomic<bool> pending_{false};
  std::atomic<bool> stopRequested_{false};
};

}  // namespace kovo
