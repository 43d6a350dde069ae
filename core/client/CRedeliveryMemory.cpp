/*
 * Keeps a bounded deque of received-publish keys under one mutex, each paired with a ticket that
 * grows by one per Remember, so that a redelivered publish can be matched by user, topic, target,
 * length and payload MD5. Remember appends and evicts the oldest entry at kCapacity, Find scans
 * newest first, and Forget erases by ticket.
 */
#include "core/client/CRedeliveryMemory.h"

#include <algorithm>
#include <cstring>

#include "core/transport/MD5.h"

namespace KovoCloud {

CRedeliveryMemory::Key CRedeliveryMemory::MakeKey(const std::string& userId,
                                                  const std::string& topic,
                                                  const std::string& targetId,
                                                  const uint8_t* payload, uint64_t length) {
  Key key;
  key.userId = userId;
  key.topic = topic;
  key.targetId = targetId;
  key.length = length;
  // A null payload is hashed as zero bytes, while the key still keeps the stated length.
  MD5 md5(payload, payload != nullptr ? static_cast<size_t>(length) : 0);
  std::memcpy(key.digest.data(), md5.Digest(), key.digest.size());
  return key;
}

uint64_t CRedeliveryMemory::Remember(Key key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At 1024 entries the oldest goes first, so the deque never holds more than kCapacity.
  if (entries_.size() >= kCapacity) entries_.pop_front();
  // Pre-increment makes the first ticket 1, keeping 0 free as Find's "none" answer.
  entries_.emplace_back(++lastTicket_, std::move(key));
  return lastTicket_;
}

uint64_t CRedeliveryMemory::Find(const Key& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The newest first: the one whose acknowledgement failed last.
  const auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                                  [&key](const auto& entry) { return entry.second == key; });
  return found != entries_.rend() ? found->first : 0;
}

void CRedeliveryMemory::Forget(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tickets grow with the queue: a binary search finds one.
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), ticket,
                                   [](const auto& entry, uint64_t t) { return entry.first < t; });
  // An evicted or already forgotten ticket is not found, and nothing is erased.
  if (at != entries_.end() && at->first == ticket) entries_.erase(at);
}

size_t CRedeliveryMemory::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace KovoCloud
