#pragma once

#include <cstdint>
#include <functional>

namespace kovo {

// The dispatch clock and its list of timed work, shared by asyncAfter and
// Timer. In production the clock is monotonic real time and a thread of
// its own queues each entry when it falls due. Under a VirtualClock the
// clock stands still until the test advances it; advancing queues what
// falls due in time order (ties in the order scheduled) and lets each
// entry's work run to idle before the next. Safe from any thread.
class Scheduler {
 public:
  static Scheduler& get();

  // Seconds on the dispatch clock.
  double now();

  // Calls `fire` (which must only queue work: it runs on the scheduler's
  // thread, or the advancing thread) once the clock reaches `due`.
  void schedule(double due, std::function<void()> fire);

  // Test use through VirtualClock: switch the clock and drop every entry
  // of the clock being left.
  void useVirtualClock(bool on);
  void advanceVirtual(double seconds);
  bool isVirtual();

 private:
  Scheduler() = default;
  void ensureThreadLocked();
  void threadMain();
};

}  // namespace kovo
