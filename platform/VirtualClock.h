#pragma once

namespace kovo {

// Test seam: while one exists, the dispatch clock (asyncAfter, Timer) is
// virtual and starts at 0, and `Clock::nowSeconds` reads the wall-clock
// start given plus the virtual time. Nothing timed happens until `advance`,
// which runs on the calling thread (it becomes the main thread): first the
// work already queued, then each timed entry that falls due, in time order,
// each followed by everything it queued, until every queue is idle. The
// same steps in the same order every run. Make at most one at a time,
// before the work it times is scheduled; entries of the real clock are
// dropped on entry, and virtual ones on exit.
class VirtualClock {
 public:
  explicit VirtualClock(double wallStartSeconds = 1.7e9);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Seconds since the clock was made.
  double now() const;
  void advance(double seconds);
  // Runs queued work to idle without moving the clock.
  void runUntilIdle();
};

}  // namespace kovo
