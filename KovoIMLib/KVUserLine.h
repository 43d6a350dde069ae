#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The client library's one serial line for what concerns the signed-in
// user: the end of a user, the next user's sign-in and the hand-on of each
// message the core delivers pass through it one at a time, in the order
// they were posted, whichever thread posted them. So the order the core
// made them in (a login's answer before the messages it brings) is the
// order the application hears them in.
//
// Nobody waits for the line: a step posted while another thread runs the
// line is run by that thread, in turn, once the step under way returns;
// one posted from a step of the line runs once that step returns. No lock
// is held while a step runs, so a step may call the application's code,
// which may post to the line again (its steps follow), block, or throw
// (logged; the line goes on).
//
// Thread contract: every member from any thread. Held by a shared_ptr.
class KVUserLine : public std::enable_shared_from_this<KVUserLine> {
 public:
  using Step = std::function<void()>;

  // Queues `step` behind every step posted before it. A step `offMain`
  // never runs on the main thread: the main thread meeting it leaves it,
  // and what follows, to a global queue.
  void post(Step step, bool offMain = false);
  // Runs the steps queued, on this thread, until none is left; returns at
  // once when a thread runs the line already (this one included).
  void run();

 private:
  struct Entry {
    Step step;
    bool offMain = false;
  };

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::deque<Entry> steps_;
  bool running_ = false;
};
