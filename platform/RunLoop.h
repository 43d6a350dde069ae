#pragma once

namespace kovo {

// The main thread's loop: runs the main queue's blocks on the thread that
// calls it, which becomes the main thread. The headless form
// (`runUntilIdle`) returns once no block is queued or running on any queue;
// pending timers do not count as work, and under a VirtualClock time does
// not move. `run` is the production form: it serves the main queue until
// `stop`. `stop` and `isMainThread` are safe from any thread; the others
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

  // Test hook: drops the main queue's pending blocks and a pending stop.
  void resetForTesting();

 private:
  RunLoop() = default;
};

}  // namespace kovo
