/*
 * Tracks send results per user and message row in two lists under one mutex: queued_ rows still
 * waiting for a result, and kept_ results whose write into the store has not yet succeeded. Keep
 * adds or replaces a result, WriteKept writes those of the user whose store is open in one
 * transaction and drops them only after it commits, and KnownRowsOf reports every row either list
 * still holds for a user.
 */
#include "core/client/CSendResults.h"

#include <algorithm>
#include <utility>

#include "core/client/ListenerCall.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

void CSendResults::Hear(const std::function<void()>& answer) { CallListener("send result", answer); }

void CSendResults::Queue(const std::string& userId, int64_t messageId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicates are allowed; Unqueue erases only the first match, so queuing a pair twice takes two
  // Unqueue calls.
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
  // A replacement also gets a fresh serial, which lets WriteKept tell it from the copy it was
  // writing.
  result.serial = ++lastSerial_;
  // Only positive row ids are merged: a second result for user A's row 5 replaces the first, while
  // results with id 0 or below are always appended.
  if (result.messageId > 0) {
    for (Unrecorded& kept : kept_) {
      if (kept.messageId == result.messageId && kept.userId == result.userId) {
        kept = std::move(result);
        return;
      }
    }
  }
  // At kCapacity the oldest result is logged and given up before the new one is appended.
  if (kept_.size() >= kCapacity) {
    KV_CLOG("send result of row %lld given up: too many wait for the store\n",
            static_cast<long long>(kept_.front().messageId));
    kept_.pop_front();
  }
  kept_.push_back(std::move(result));
}

void CSendResults::Forget(const std::string& userId, int64_t messageId) {
  // Results without a positive row id cannot be singled out here and stay kept.
  if (messageId <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                             [&](const Unrecorded& kept) {
                               return kept.messageId == messageId && kept.userId == userId;
                             }),
              kept_.end());
}

void CSendResults::WriteKept() {
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  // Only into the store of the user who sent each: another user's file
  // being open, theirs wait for it. They stay listed while written, so that
  // a reset of sending rows meanwhile still leaves their rows.
  const std::string openFor = db->OpenUserId();
  // Copies let the writes run outside the mutex while Keep or Forget change kept_.
  std::vector<Unrecorded> trying;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Unrecorded& kept : kept_) {
      if (kept.userId == openFor) trying.push_back(kept);
    }
  }
  if (trying.empty()) return;
  const bool written = db->RunTransaction([&] {
    for (Unrecorded& result : trying) {
      // The open store may change after OpenUserId was read; any false rolls back every write of
      // this pass.
      if (!db->IsOpenFor(result.userId) || !result.write()) return false;
    }
    return true;
  });
  // Nothing is removed on failure: every result stays for a later call.
  if (!written) return;
  KV_CLOG("%zu send results recorded late\n", trying.size());
  std::lock_guard<std::mutex> lock(mutex_);
  // Matching by serial, not row: a result replaced by Keep during the write has a new serial and
  // stays to be written again.
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                             [&](const Unrecorded& kept) {
                               return std::any_of(trying.begin(), trying.end(),
                                                  [&](const Unrecorded& done) {
                                                    return done.serial == kept.serial;
                                                  });
                             }),
              kept_.end());
}

std::vector<int64_t> CSendResults::KnownRowsOf(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> rows;
  // A row in both lists is reported twice.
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
