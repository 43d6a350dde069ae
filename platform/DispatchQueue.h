#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kovo {

namespace dispatch_detail {
struct QueueState;
}

// A queue of blocks: serial (one block at a time, in the order queued), the
// main queue (run by RunLoop on the main thread) or the global concurrent
// queue (blocks run side by side on a pool of worker threads). A handle:
// copies refer to the same queue, and queued blocks run even after every
// handle is gone. Every member is safe from any thread. An empty block is
// never queued or called.
class DispatchQueue {
 public:
  using Block = std::function<void()>;

  // A new serial queue with its label.
  explicit DispatchQueue(const std::string& label);

  static DispatchQueue main();
  static DispatchQueue global();

  // The queue whose block the calling thread is running; none outside a
  // block (then `label()` of the result is empty and `valid()` false).
  static DispatchQueue current();

  const std::string& label() const;
  bool valid() const { return state_ != nullptr; }
  bool isMain() const;
  bool operator==(const DispatchQueue& other) const { return state_ == other.state_; }

  void async(Block block) const;

  // Runs the block on the queue after every block queued before it and
  // returns when it has run. Called from a block of this same queue, or on
  // the main thread for the main queue, it runs the block at once rather
  // than waiting for itself. Waiting on a queue that waits back on the
  // caller's queue deadlocks, as with any serial queue.
  void sync(const Block& block) const;

  // Queues the block once `seconds` have passed on the dispatch clock
  // (real time, or the virtual clock under test). Blocks due at the same
  // moment are queued in the order asked for.
  void asyncAfter(double seconds, Block block) const;

 private:
  explicit DispatchQueue(std::shared_ptr<dispatch_detail::QueueState> state)
      : state_(std::move(state)) {}
  friend class Timer;

  std::shared_ptr<dispatch_detail::QueueState> state_;
};

}  // namespace kovo
