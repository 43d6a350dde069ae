#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KovoCloud {

// What the client core keeps about the results of its sends beyond the
// listener's call: the rows whose result is known but not on the row yet,
// queued behind received messages, or kept because the store could not
// take them (a full or read-only disk) or another user's store is open. A
// reset of sending rows leaves these, and the kept ones are written as soon
// as their user's store takes writes, so that a send the user was told went
// out never reads as failed because of it.
//
// Thread contract: every member from any thread; one small mutex, never held
// while a listener or a write runs. Keep, Forget and WriteKept run on the
// storing thread only (KCloudClient::WriteSendResult), so that kept results
// are never written out of order with the results that follow them.
class CSendResults {
 public:
  // A result whose row could not be written: `write` puts it there (true
  // when it did), in the store of `userId`, which must be open.
  struct Unrecorded {
    std::string userId;
    int64_t messageId = 0;
    std::function<bool()> write;
    uint64_t serial = 0;  // set by Keep
  };
  // At most this many are kept; beyond it the oldest is given up (its row is
  // then failed at the next reset, as it was before it could be kept).
  static constexpr size_t kCapacity = 4096;

  // Calls the listener's `answer`: what it throws is logged and goes no
  // further, so the results after it are still heard.
  static void Hear(const std::function<void()>& answer);

  // A result queued for the row `messageId` of `userId`'s store, until
  // Unqueue (once it is written or kept).
  void Queue(const std::string& userId, int64_t messageId);
  void Unqueue(const std::string& userId, int64_t messageId);

  // Keeps the result, in place of an earlier one kept for the same row.
  void Keep(Unrecorded result);
  // Gives up the result kept for the row (a later result of the row is
  // being written).
  void Forget(const std::string& userId, int64_t messageId);
  // Writes the kept results of the user whose store is open, together in
  // one transaction, and keeps them when it fails (the store still cannot
  // take writes: each write is an update that fails for nothing else).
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
  std::vector<Row> queued_;
  std::deque<Unrecorded> kept_;  // oldest first
  uint64_t lastSerial_ = 0;
};

}  // namespace KovoCloud
