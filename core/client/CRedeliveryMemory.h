#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace KovoCloud {

// Remembers the received publishes that were stored but not yet
// acknowledged, so that the server's redelivery of one (the DUP flag set,
// the same user, topic, target and bytes) is acknowledged without being
// stored or handed on a second time. Only a redelivery is looked up: a
// publish without the DUP flag is always new, even with the same bytes (the
// user sent the same text twice).
//
// A publish is remembered from its storing until its PUBACK has been
// written; one whose PUBACK could not go out stays until its redelivery has
// been acknowledged, or until kCapacity later ones have pushed it out.
//
// Thread contract: every member from any thread (the storing thread in
// practice); one small mutex.
class CRedeliveryMemory {
 public:
  struct Key {
    std::string userId;
    std::string topic;
    std::string targetId;
    uint64_t length = 0;
    std::array<uint8_t, 16> digest{};  // MD5 of the payload
    bool operator==(const Key& other) const = default;
  };
  static Key MakeKey(const std::string& userId, const std::string& topic,
                     const std::string& targetId, const uint8_t* payload, uint64_t length);

  static constexpr size_t kCapacity = 1024;

  // Remembers the publish: its ticket (never 0).
  uint64_t Remember(Key key);
  // The ticket of a remembered publish with this key; 0 when there is none.
  uint64_t Find(const Key& key) const;
  void Forget(uint64_t ticket);
  size_t Size() const;

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::deque<std::pair<uint64_t, Key>> entries_;  // oldest first
  uint64_t lastTicket_ = 0;
};

}  // namespace KovoCloud
