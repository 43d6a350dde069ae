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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CMessageStoring::Post(Job job, bool wake) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (threaded_) {
      queue_.push_back(std::move(job));
      if (wake) {
        wakeAsked_ = true;
        wake_.notify_one();
      }
      return;
    }
  }
  std::vector<Job> batch;
  batch.push_back(std::move(job));
  StoreBatch(batch);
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
      if (stopping_) return;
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
    }
  }
}

}  // namespace KovoCloud
