/*
 * Keeps timed entries in a heap ordered by due time, then by scheduling order, behind one
 * never-destroyed state and mutex. On the real clock, a detached thread started by the first
 * schedule sleeps until the earliest entry is due and fires it with the lock released. On the
 * virtual clock that thread idles, and advanceVirtual fires entries itself, running the main loop
 * to idle between them. Switching clocks empties the heap.
 */
#include "platform/Scheduler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"

namespace kovo {
namespace {

struct Entry {
  double due;
  uint64_t sequence;
  std::function<void()> fire;
};

struct Later {
  // std::priority_queue puts the greatest element on top, so reversing both comparisons puts the
  // earliest due on top, and the lowest sequence among equal dues: entries due 2, 1, 1 scheduled
  // as 0, 1, 2 come out 1, 2, 0.
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.due != b.due) return a.due > b.due;
    return a.sequence > b.sequence;
  }
};

struct SchedulerState {
  // State below is protected by mutex.
  std::mutex mutex;
  std::condition_variable changed;
  std::priority_queue<Entry, std::vector<Entry>, Later> entries;
  uint64_t nextSequence = 0;
  bool virtualClock = false;
  double virtualNow = 0;
  bool threadStarted = false;
};

SchedulerState& State() {
  // Never destroyed: the timing thread outlives static destruction.
  static SchedulerState* state = new SchedulerState;
  return *state;
}

double RealNow() {
  // Seconds since the first reading of the real clock, so the real clock starts near zero.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Scheduler& Scheduler::get() {
  static std::once_flag once;
  static Scheduler* scheduler = nullptr;
  std::call_once(once, [] { scheduler = new Scheduler; });
  return *scheduler;
}

double Scheduler::now() {
  SchedulerState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.virtualClock ? s.virtualNow : RealNow();
}

bool Scheduler::isVirtual() {
  SchedulerState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.virtualClock;
}

void Scheduler::schedule(double due, std::function<void()> fire) {
  if (!fire) return;
  SchedulerState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.push(Entry{due, s.nextSequence++, std::move(fire)});
    // No timing thread starts while the virtual clock is on; the first schedule on the real clock
    // starts it.
    if (!s.virtualClock) ensureThreadLocked();
  }
  s.changed.notify_all();
}

void Scheduler::ensureThreadLocked() {
  SchedulerState& s = State();
  if (s.threadStarted) return;
  s.threadStarted = true;
  std::thread([this] { threadMain(); }).detach();
}

void Scheduler::threadMain() {
  SchedulerState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.virtualClock || s.entries.empty()) {
      s.changed.wait(lock);
      continue;
    }
    double wait = s.entries.top().due - RealNow();
    if (wait > 0) {
      // Woken early by a new entry or a clock switch, the loop rechecks the top, which may have
      // changed.
      s.changed.wait_for(lock, std::chrono::duration<double>(wait));
      continue;
    }
    Entry entry = s.entries.top();
    s.entries.pop();
    lock.unlock();
    entry.fire();
    // Dropping the callback before relocking releases its captures outside the mutex.
    entry.fire = nullptr;
    lock.lock();
  }
}

void Scheduler::useVirtualClock(bool on) {
  SchedulerState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.virtualClock = on;
    s.virtualNow = 0;
    s.entries = {};
  }
  s.changed.notify_all();
}

void Scheduler::advanceVirtual(double seconds) {
  SchedulerState& s = State();
  RunLoop& loop = RunLoop::main();
  loop.runUntilIdle();
  double target;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.virtualClock) return;
    // A negative advance counts as zero. The target is fixed before firing, so entries scheduled
    // during the advance fire in it only when due at or before it. Example: at 1 with entries due
    // 0.5 and 2.5, advancing 2 fires the first with the clock still at 1, then moves to 2.5 and
    // fires the second, and ends at 3.
    target = s.virtualNow + (seconds > 0 ? seconds : 0);
  }
  for (;;) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.entries.empty() || s.entries.top().due > target) {
        s.virtualNow = target;
        break;
      }
      entry = s.entries.top();
      s.entries.pop();
      // An entry scheduled in the past fires at the present, not earlier.
      if (entry.due > s.virtualNow) s.virtualNow = entry.due;
    }
    entry.fire();
    entry.fire = nullptr;
    loop.runUntilIdle();
  }
}

}  // namespace kovo
