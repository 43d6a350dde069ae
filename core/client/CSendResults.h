#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KovoCloud {

// What the client core keeps about the results of its sends beyond the
// listener's call:
// - The turn: results are heard one at a time, so a listener never runs
//   beside another's and a later result is never heard first.
// - The rows whose result is known but not on the row yet: queued behind
//   received messages, or kept because the store could not take them (a
//   full or read-only disk). A reset of sending rows leaves these, and the
//   kept ones are written again as soon as the store takes writes, so that
//   a send the user was told went out never reads as failed because of it.
//
// Thread contract: every member from any thread; one small mutex, never held
// while a listener or a write runs.
class CSendResults {
 public:
  // A result whose row could not be written: `write` puts it there (true
  // when it did), for the store of `userId`.
  struct Unrecorded {
    std::string userId;
    int64_t messageId = 0;
    std::function<bool()> write;
  };
  // At most this many are kept; beyond it the oldest is given up (its row is
  // then failed at the next reset, as it was before it could be kept).
  static constexpr size_t kCapacity = 4096;

  // Takes the turn without waiting when nobody holds it and `nothingEarlier`
  // (called under the mutex) holds; false, with the turn not taken, else.
  bool TryTurnNow(const std::function<bool()>& nothingEarlier);
  // Waits for the turn, runs `answer`, gives the turn back.
  void Hear(const std::function<void()>& answer);
  void EndTurn();

  // A result queued for the row `messageId` of `userId`'s store, until
  // Unqueue (once it is written or kept).
  void Queue(const std::string& userId, int64_t messageId);
  void Unqueue(const std::string& userId, int64_t messageId);

  void Keep(Unrecorded result);
  // Writes the kept results whose user's store is open, each in a
  // transaction of its own, and keeps those that still fail.
  void WriteKept();
  // The rows of `userId` whose result is queued or kept: a reset of sending
  // rows leaves them as they are.
  std::vector<int64_t> KnownRowsOf(const std::string& userId) const;
  size_t KeptCount() const;

 private:
  struct Row {
    std::string userId;
    int64_t messageId = 0;
  };

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable turnFree_;
  bool turnTaken_ = false;
  std::vector<Row> queued_;
  std::deque<Unrecorded> kept_;  // oldest first
};

}  // namespace KovoCloud
