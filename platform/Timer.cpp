/*
 * Each firing is scheduled on the Scheduler clock and then hops to the timer's queue to run fire.
 * fire checks and updates validity under the lock and runs the block outside it. For a repeating
 * timer it then schedules the next due time.
 */
#include "platform/Timer.h"

#include <cmath>

#include "platform/Scheduler.h"

namespace kovo {

// Repeating intervals below the minimum are raised to it, and other non-positive intervals become
// 0. A timer without a block or without a valid queue starts out invalid.
Timer::Timer(double interval, bool repeats, Block block, DispatchQueue queue)
    : interval_(repeats && interval < kMinimumRepeatInterval ? kMinimumRepeatInterval
                                                              : (interval > 0 ? interval : 0)),
      repeats_(repeats),
      block_(std::move(block)),
      queue_(std::move(queue)),
      valid_(static_cast<bool>(block_) && queue_.valid()) {}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Block block,
                                        DispatchQueue queue) {
  std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(block), std::move(queue)));
  if (timer->isValid()) timer->scheduleAt(Scheduler::get().now() + timer->interval_);
  return timer;
}

void Timer::invalidate() {
  std::lock_guard<std::mutex> lock(mutex_);
  valid_ = false;
}

bool Timer::isValid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

void Timer::scheduleAt(double due) {
  // Both closures hold a shared_ptr, so a pending firing keeps the timer alive.
  std::shared_ptr<Timer> self = shared_from_this();
  Scheduler::get().schedule(due, [self, due] {
    self->queue_.async([self, due] { self->fire(due); });
  });
}

void Timer::fire(double due) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return;
    if (!repeats_) valid_ = false;
  }
  block_(*this);
  if (!repeats_ || !isValid()) return;
  double now = Scheduler::get().now();
  double next = due + interval_;
  // Skips missed beats: with due 1.0, interval 0.5 and now 2.3, the next due time of 1.5 has
  // already passed, so next becomes 1.0 + 0.5 × 3 = 2.5.
  if (next <= now) next = due + interval_ * (std::floor((now - due) / interval_) + 1);
  scheduleAt(next);
}

}  // namespace kovo
