#include "core/client/CMessageStoring.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "core/transport/CoreLog.h"

namespace KovoCloud {

CMessageStoring::CMessageStoring(TransactionFunction transaction, FailureFunction failure)
    : transaction_(std::move(transaction)), failure_(std::move(failure)) {}

CMessageStoring::~CMessageStoring() { Stop(); }

bool CMessageStoring::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || stopping_) return false;
  threaded_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    threaded_ = false;
    return false;
  }
  return true;
}

void CMessageStoring::Stop() {
  std::deque<Job> dropped;
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  // Only the jobs somebody waits to hear of stay.
  std::deque<Job> kept;
  for (Job& job : queue_) (job.runAtStop ? kept : dropped).push_back(std::move(job));
  queue_.swap(kept);
  if (!queue_.empty()) KV_CLOG("storing stops: %zu jobs still to run\n", queue_.size());
  if (!threaded_) {
    // A job stopping the queue from inside the drain: the drain runs the
    // rest once that job returns.
    if (draining_ && drainer_ == std::this_thread::get_id()) return;
    // Else this call runs what is left, once nobody else does; taken over
    // under the same hold of the lock, so that no post slips in between.
    drained_.wait(lock, [this] { return !draining_; });
    RunQueue(lock);
    return;
  }
  lock.unlock();
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CMessageStoring::Post(Job job, bool wake) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_ || (stopping_ && !job.runAtStop)) return;
  queue_.push_back(std::move(job));
  if (threaded_) {
    if (wake) {
      wakeAsked_ = true;
      wake_.notify_one();
    }
    return;
  }
  if (!draining_) RunQueue(lock);
}

void CMessageStoring::RunQueue(std::unique_lock<std::mutex>& lock) {
  draining_ = true;
  drainer_ = std::this_thread::get_id();
  const auto release = [this] {
    busy_ = false;
    draining_ = false;
    drainer_ = {};
    drained_.notify_all();
  };
  while (!queue_.empty()) {
    std::vector<Job> batch;
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      StoreBatch(batch);
    } catch (...) {
      // Whoever posts next runs the rest.
      lock.lock();
      release();
      throw;
    }
    batch.clear();  // not under the lock: a job's parts may post
    lock.lock();
  }
  if (stopping_) stopped_ = true;
  release();
}

void CMessageStoring::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  wakeAsked_ = true;
  wake_.notify_one();
}

bool CMessageStoring::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty() && !busy_;
}

void CMessageStoring::Run() {
  for (;;) {
    std::vector<Job> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      busy_ = false;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Jobs posted without a wake wait for the rest of their read pass.
      wake_.wait_for(lock, std::chrono::milliseconds(kGatherLimitMs),
                     [this] { return stopping_ || wakeAsked_; });
      // A burst arrives over several reads: while more keeps coming, a
      // little longer, so that it shares one commit (a few milliseconds on
      // a disk) instead of paying one per read.
      const auto settleEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSettleLimitUs);
      for (size_t seen = 0; !stopping_ && queue_.size() > seen && queue_.size() < kMaxBatch &&
                            std::chrono::steady_clock::now() < settleEnd;) {
        seen = queue_.size();
        wakeAsked_ = false;
        wake_.wait_for(lock, std::chrono::microseconds(kSettleUs),
                       [this] { return stopping_ || wakeAsked_; });
      }
      // Stopping, only the jobs somebody waits for are left, and run.
      if (stopping_ && queue_.empty()) {
        stopped_ = true;
        return;
      }
      wakeAsked_ = false;
      // Everything that arrived while the last batch was stored goes into
      // this one: the busier the connection, the fewer the commits.
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      busy_ = true;
    }
    StoreBatch(batch);
  }
}

void CMessageStoring::StoreBatch(std::vector<Job>& batch) {
  // Jobs without anything to store count as stored, whatever the batch's
  // fate: they never wait for the store.
  std::vector<Outcome> outcomes(batch.size(), Outcome::kStored);
  bool storing = false;
  for (const Job& job : batch) storing = storing || static_cast<bool>(job.store);
  bool committed = true;
  if (storing) {
    committed = transaction_([&] {
      for (size_t i = 0; i < batch.size(); ++i) {
        if (!batch[i].store) continue;
        outcomes[i] = batch[i].store();
        if (outcomes[i] == Outcome::kFailed) return false;
      }
      return true;
    });
    if (committed == failing_) {
      failing_ = !committed;
      KV_CLOG_AS("StoreBatch", "%s\n",
                 committed ? "received messages are stored again"
                           : "received messages cannot be stored; none acknowledged");
      if (failure_) failure_(failing_);
    }
  }
  // The acknowledgements first, in arrival order and together, then what
  // follows each job's storing, in the same order.
  std::vector<PublishReceipt> receipts;
  std::vector<size_t> owners;  // the job of each receipt
  for (size_t i = 0; i < batch.size(); ++i) {
    if ((committed || !batch[i].store) && outcomes[i] == Outcome::kStored &&
        batch[i].receipt.Owed()) {
      receipts.push_back(std::move(batch[i].receipt));
      owners.push_back(i);
    }
  }
  PublishReceipt::SendAll(receipts);
  for (size_t r = 0; r < receipts.size(); ++r) {
    Job& job = batch[owners[r]];
    if (job.acknowledged) job.acknowledged(!receipts[r].Owed());
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    Job& job = batch[i];
    if (!committed && job.store) {
      if (job.failed) job.failed();
    } else if (outcomes[i] == Outcome::kStored) {
      if (job.committed) job.committed();
    } else if (outcomes[i] == Outcome::kDropped) {
      if (job.dropped) job.dropped();
    }
  }
}

}  // namespace KovoCloud
