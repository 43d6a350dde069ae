#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/transport/Transport.h"

namespace KovoCloud {

// Stores what the connection receives on a thread of its own, so that the
// channel's work thread never waits for the disk, and stores it several
// jobs at a time in one transaction, so that a burst costs one commit
// instead of one per message. Only after the commit is each job
// acknowledged to the server and its messages handed on; a batch that
// cannot be stored is rolled back whole, and none of its jobs is
// acknowledged or handed on (the server sends them again, a pull asks
// again).
//
// Jobs run in the order they were posted, one at a time, and so do their
// acknowledgements and `committed` calls. A job may post further jobs from
// any of its functions: they join the queue and run after it.
//
// Thread contract: Post, Stop and Idle from any thread. Jobs, the
// transaction function and the failure function run on the storing thread
// (or, when no thread was started, on the posting thread that finds nobody
// else storing), never under the queue's lock.
class CMessageStoring {
 public:
  enum class Outcome {
    kStored,   // stored, found stored already, or nothing to store
    kDropped,  // not for the store as it is now (another user): no
               // acknowledgement, nothing handed on, the batch goes on
    kFailed,   // could not be stored: the whole batch is rolled back
  };

  struct Job {
    // Inside the batch's transaction. Empty: nothing to store, and the job
    // counts as stored whatever happens to the batch.
    std::function<Outcome()> store;
    // After the commit: sent first, then `acknowledged` (for a job that
    // owed a PUBACK: whether it went out), then `committed` runs.
    PublishReceipt receipt;
    std::function<void(bool sent)> acknowledged;
    std::function<void()> committed;
    // After a batch that was rolled back.
    std::function<void()> failed;
    // After a batch that committed without this job (kDropped).
    std::function<void()> dropped;
    // Run at Stop instead of being dropped: somebody waits to hear it.
    bool runAtStop = false;
  };

  // Runs `body` in one transaction; true when it answered true and the
  // transaction committed.
  using TransactionFunction = std::function<bool(const std::function<bool()>& body)>;
  // Hears when storing starts failing (true) and when it works again
  // (false): once per episode, not once per batch.
  using FailureFunction = std::function<void(bool failing)>;

  // At most this many jobs share one transaction.
  static constexpr size_t kMaxBatch = 512;

  CMessageStoring(TransactionFunction transaction, FailureFunction failure);
  // Stop().
  ~CMessageStoring();
  CMessageStoring(const CMessageStoring&) = delete;
  CMessageStoring& operator=(const CMessageStoring&) = delete;

  // Starts the storing thread; false when it cannot start, and jobs are then
  // stored one per transaction by the posting thread that finds nobody else
  // storing (others only queue theirs; a job posted from inside a job runs
  // after it).
  bool Start();
  // Drops the queued jobs unstored (unacknowledged) but those marked
  // runAtStop, lets a batch in progress finish, runs those (and the
  // runAtStop jobs they post) and waits for the thread. Other posts from
  // then on are dropped, and every post once Stop has returned.
  void Stop();
  // Queues the job. With `wake` clear the storing thread is not woken for
  // it: more jobs follow, and Wake() comes after the last (a read pass's
  // publishes go into one transaction). A job left unwoken is still stored
  // after kGatherLimitMs.
  void Post(Job job, bool wake = true);
  void Wake();
  static constexpr int kGatherLimitMs = 20;
  // Once woken, the thread waits up to kSettleUs more at a time while new
  // jobs keep arriving, kSettleLimitUs at most, before it stores.
  static constexpr int kSettleUs = 100;
  static constexpr int kSettleLimitUs = 2000;
  // Nothing queued and nothing being stored.
  bool Idle() const;

 private:
  void Run();
  // Without a thread: runs the queue on this thread until it is empty; the
  // caller holds `lock` (on mutex_) and nobody else runs the queue.
  void RunQueue(std::unique_lock<std::mutex>& lock);
  void StoreBatch(std::vector<Job>& batch);

  const TransactionFunction transaction_;
  const FailureFunction failure_;
  std::thread thread_;
  bool threaded_ = false;  // set before the thread starts, read after
  bool failing_ = false;   // storing thread only

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool wakeAsked_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  bool stopped_ = false;                // nothing runs any more
  bool draining_ = false;               // without a thread: somebody runs the queue
  std::thread::id drainer_;             // who
  std::condition_variable drained_;
};

}  // namespace KovoCloud
