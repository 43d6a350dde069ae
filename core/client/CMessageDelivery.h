#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KovoCloud {

struct CMessageRecord;

// Hands stored messages to the message listener on a thread of its own, so
// that delivering a large pull answer (10 ms apart) never holds the
// channel's work thread, which must keep reading acknowledgements, answers,
// pings and publishes. Batches are delivered whole and in the order they
// were posted: a pull's messages one after another with the count still to
// come, a pushed message after everything posted before it. The listener is
// thus called from one thread, in one order.
//
// What is stored reaches the listener, whatever the connection does: every
// batch belongs to the delivery session it was made in, and a session is
// one user's, not one connection's. A drop, time spent offline and the same
// user's reconnects (the library's retry, the app's own connect) leave it
// going, so a pull answer stored before a drop is heard whole, in order,
// before what the next connection brings. Only these end it, abandoning the
// batches made so far (none of their messages is delivered any more and
// their `done` does not run; the messages stay stored):
// - FollowUser naming another user than the session's: another user's
//   store opens, and no delivery of the first user's messages starts after
//   the switch (one already past its check when the switch comes is still
//   heard, at most one message: closing that gap would take a lock held, or
//   a wait, across the listener's call, which may block or call back in);
// - FollowUser naming none: the store closes, or the app signs out;
// - Stop: the client goes.
// A batch's `wanted` abandons the rest of that batch alone (a chat-room
// pull whose room was left). Whoever acts on a batch's end (`done`: a pull
// ends) must tell its own batch apart from a newer one made on a later
// connection.
//
// Thread contract: Post, SessionOf, FollowUser and Idle from any
// thread. The deliver function and each batch's `wanted` and `done` run on
// the delivery thread (or on the posting thread when no thread was
// started), never under the queue's lock.
class CMessageDelivery {
 public:
  // Calls the listener with one record (borrowed for the call), the number
  // of messages of its batch still to come and the user of its session.
  using DeliverFunction =
      std::function<void(const CMessageRecord* record, int32_t left, const std::string& userId)>;

  static constexpr int32_t kPaceMs = 10;

  struct Batch {
    std::vector<std::unique_ptr<CMessageRecord>> records;
    uint64_t session = 0;
    // Pause kPaceMs after each delivery (pull answers).
    bool paced = false;
    // Asked before each delivery; false abandons the rest of the batch.
    // Empty: always wanted.
    std::function<bool()> wanted;
    // Runs after the batch (delivered or no longer wanted) while its
    // session is still current.
    std::function<void()> done;
  };

  explicit CMessageDelivery(DeliverFunction deliver);
  // Stop().
  ~CMessageDelivery();
  CMessageDelivery(const CMessageDelivery&) = delete;
  CMessageDelivery& operator=(const CMessageDelivery&) = delete;

  // Starts the delivery thread; false when it cannot start, and batches are
  // then delivered on the posting thread, inside Post.
  bool Start();
  // Drops every queued batch without delivering it or running its `done`,
  // lets a delivery in progress finish and waits for the thread. Posts
  // after Stop are dropped.
  void Stop();
  void Post(Batch batch);
  // The current session when it is `userId`'s, else one never current: the
  // session of a message stored for that user.
  uint64_t SessionOf(const std::string& userId) const;
  // The user whose messages are delivered from now on (empty: nobody's).
  // Another user than the session's ends the session; the same one keeps
  // it.
  void FollowUser(const std::string& userId);
  // Nothing queued and nothing being delivered.
  bool Idle() const;

 private:
  void Run();
  void DeliverBatch(Batch& batch);
  bool Current(uint64_t session) const;
  // Current(session), with the session's user read in the same step.
  bool CurrentUser(uint64_t session, std::string* userId) const;

  const DeliverFunction deliver_;
  std::atomic<uint64_t> session_{1};  // from 1: 0 is never current
  std::atomic<bool> stopping_{false};
  std::atomic<bool> threaded_{false};
  std::thread thread_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Batch> queue_;
  bool busy_ = false;
  // The user of the current session; empty: nobody's.
  std::string user_;
};

}  // namespace KovoCloud
