/*
 * Hands batches of records to a deliver callback, either on a worker thread once Start succeeds or
 * inline on the posting thread before that. Each batch carries the session it was made in.
 * FollowUser increments the session and discards queued batches whenever the followed user
 * changes. Delivery then stops between records as soon as the session no longer matches or Stop
 * has run.
 */
#include "core/client/CMessageDelivery.h"

#include <system_error>
#include <utility>

#include "core/store/Records.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

CMessageDelivery::CMessageDelivery(DeliverFunction deliver) : deliver_(std::move(deliver)) {}

CMessageDelivery::~CMessageDelivery() { Stop(); }

bool CMessageDelivery::Start() {
  // Start refuses after Stop or while a thread exists; if the thread cannot be created, posts keep
  // being delivered inline.
  if (thread_.joinable() || stopping_) return false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  threaded_ = true;
  return true;
}

void CMessageDelivery::Stop() {
  std::deque<Batch> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // When Stop runs on the worker itself, for example from inside deliver_, the join is skipped,
  // since joining its own thread would throw.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CMessageDelivery::Post(Batch batch) {
  if (!threaded_) {
    if (!stopping_) DeliverBatch(batch);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(batch));
  }
  wake_.notify_one();
}

uint64_t CMessageDelivery::SessionOf(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns 0 for an empty user or any user other than the followed one.
  return !userId.empty() && userId == user_ ? session_.load() : 0;
}

void CMessageDelivery::FollowUser(const std::string& userId) {
  std::deque<Batch> stale;  // its records go once the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  if (userId == user_) return;
  user_ = userId;
  ++session_;
  // Nothing queued can still be delivered.
  stale.swap(queue_);
}

bool CMessageDelivery::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty() && !busy_;
}

bool CMessageDelivery::Current(uint64_t session) const {
  return !stopping_ && session_ == session;
}

bool CMessageDelivery::CurrentUser(uint64_t session, std::string* userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Current(session)) return false;
  *userId = user_;
  return true;
}

void CMessageDelivery::Run() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // busy_ is cleared before waiting, so Idle reads true only when the queue is empty and no
      // batch is being delivered.
      busy_ = false;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    DeliverBatch(batch);
  }
}

void CMessageDelivery::DeliverBatch(Batch& batch) {
  const auto count = static_cast<int32_t>(batch.records.size());
  std::string user;
  for (int32_t j = 0; j < count; ++j) {
    // Checked before each record; the second argument counts the records still to follow, so with
    // 3 records the first gets 2 and the last 0.
    if (!CurrentUser(batch.session, &user) || (batch.wanted && !batch.wanted())) break;
    deliver_(batch.records[j].get(), count - j - 1, user);
    batch.records[j].reset();
    if (batch.paced) SleepMilliseconds(kPaceMs);
  }
  // done runs only if the batch's session survived delivery.
  if (batch.done && Current(batch.session)) batch.done();
}

}  // namespace KovoCloud
