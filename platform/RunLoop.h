#pragma once

#include <cstddef>
#include <memory>

namespace kovo {

// An outside event loop that serves the main queue in place of RunLoop's
// own: GLib's main context in the desktop build, so that toolkit events and
// main-queue work (timers included, whose firings arrive on the main queue)
// share one thread.
class MainLoopDriver {
 public:
  virtual ~MainLoopDriver() = default;
  // Called from any thread, possibly many times, whenever work is queued on
  // the main queue (and once when the driver is installed). The driver then
  // calls RunLoop::main().serveMainQueue() soon on its loop's thread. It
  // must neither block nor run the work itself.
  virtual void wake() = 0;
  // What RunLoop::run() and stop() do while the driver is installed: run()
  // on the main thread until stop(); stop() from any thread.
  virtual void run() = 0;
  virtual void stop() = 0;
};

// The main thread's loop: runs the main queue's blocks on the thread that
// calls it, which becomes the main thread. The headless form
// (`runUntilIdle`) returns once no block is queued or running on any queue;
// pending timers do not count as work, and under a VirtualClock time does
// not move. `run` is the production form: it serves the main queue until
// `stop` (through the outside driver when one is installed). `stop` and `isMainThread` are safe from any thread; the others
// belong to one thread at a time.
class RunLoop {
 public:
  static RunLoop& main();

  void runUntilIdle();
  void run();
  void stop();

  // True on the thread that last ran the main loop (or the first thread to
  // ask, before any loop has run).
  static bool isMainThread();

  // Installs an outside loop driver (none restores the loop's own serving).
  // Called on the thread that will run the outside loop, which becomes the
  // main thread. The loop keeps the driver until it is replaced.
  void setDriver(std::shared_ptr<MainLoopDriver> driver);

  // For a driver, on the main thread: runs at most `limit` main-queue blocks
  // and answers whether more are waiting, so a busy queue cannot starve the
  // outside loop's other sources.
  bool serveMainQueue(size_t limit = 64);

  // Test hook: drops the main queue's pending blocks and a pending stop.
  void resetForTesting();

 private:
  RunLoop() = default;
};

}  // namespace kovo
