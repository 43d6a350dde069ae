#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/DispatchQueue.h"

namespace kovo {

// A one-shot or repeating timer on the dispatch clock whose block runs on a
// queue (the main queue unless another is given). The schedule keeps the
// timer alive until it is invalidated or, for a one-shot timer, has fired;
// the owner keeps a shared_ptr to invalidate it. A repeating timer keeps
// its rhythm (each firing is due one interval after the previous due time);
// firings missed while the queue was busy are skipped, not bunched.
// Members are safe from any thread.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  // Repeating intervals below this are raised to it.
  static constexpr double kMinimumRepeatInterval = 1e-4;

  // A timer that first fires `interval` seconds from now. With an empty
  // block the timer is returned already invalid and never fires.
  static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Block block,
                                          DispatchQueue queue = DispatchQueue::main());

  // No firing queued after this returns calls the block; one that has
  // already passed its check on the timer's queue still runs once.
  // Callable from the block itself.
  void invalidate();
  bool isValid() const;

  double interval() const { return interval_; }
  bool repeats() const { return repeats_; }

 private:
  Timer(double interval, bool repeats, Block block, DispatchQueue queue);
  void scheduleAt(double due);
  void fire(double due);

  const double interval_;
  const bool repeats_;
  const Block block_;
  const DispatchQueue queue_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  bool valid_ = true;
};

}  // namespace kovo
