#include "core/client/CSendResults.h"

#include <utility>

#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

bool CSendResults::TryTurnNow(const std::function<bool()>& nothingEarlier) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (turnTaken_ || !nothingEarlier()) return false;
  turnTaken_ = true;
  return true;
}

void CSendResults::Hear(const std::function<void()>& answer) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    turnFree_.wait(lock, [this] { return !turnTaken_; });
    turnTaken_ = true;
  }
  if (answer) answer();
  EndTurn();
}

void CSendResults::EndTurn() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    turnTaken_ = false;
  }
  turnFree_.notify_one();
}

void CSendResults::Queue(const std::string& userId, int64_t messageId) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back({userId, messageId});
}

void CSendResults::Unqueue(const std::string& userId, int64_t messageId) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if (it->messageId == messageId && it->userId == userId) {
      queued_.erase(it);
      return;
    }
  }
}

void CSendResults::Keep(Unrecorded result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_.size() >= kCapacity) {
    KV_CLOG("send result of row %lld given up: too many wait for the store\n",
            static_cast<long long>(kept_.front().messageId));
    kept_.pop_front();
  }
  kept_.push_back(std::move(result));
}

void CSendResults::WriteKept() {
  std::deque<Unrecorded> trying;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trying.swap(kept_);
  }
  if (trying.empty()) return;
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  std::deque<Unrecorded> left;
  for (Unrecorded& result : trying) {
    // Only into the store of the user who sent it; another user's file
    // being open, it waits for theirs.
    const bool written = db->RunTransaction(
        [&] { return db->IsOpenFor(result.userId) && result.write(); });
    if (written) {
      KV_CLOG("send result of row %lld recorded late\n", static_cast<long long>(result.messageId));
    } else {
      left.push_back(std::move(result));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Ahead of any kept meanwhile: they are older.
  for (auto it = left.rbegin(); it != left.rend(); ++it) kept_.push_front(std::move(*it));
  while (kept_.size() > kCapacity) kept_.pop_front();
}

std::vector<int64_t> CSendResults::KnownRowsOf(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> rows;
  for (const Row& row : queued_) {
    if (row.userId == userId && row.messageId > 0) rows.push_back(row.messageId);
  }
  for (const Unrecorded& result : kept_) {
    if (result.userId == userId && result.messageId > 0) rows.push_back(result.messageId);
  }
  return rows;
}

size_t CSendResults::KeptCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

}  // namespace KovoCloud
