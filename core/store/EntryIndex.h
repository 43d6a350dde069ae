#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace KovoCloud {

// The entries of one read, by their numbers (0, 1, ...), found by a key of
// theirs: a hash table of the distinct keys, each with the chain of the
// numbers added under it, in the order added. Lookups cost the same for
// ten or ten thousand entries, and nothing is allocated per entry.
//
// A key that views bytes (std::string_view) must stay valid and unchanged
// while it is indexed. Used by one thread at a time.
template <typename Key>
class EntryIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Empties the index; its memory stays for the next use.
  void Clear() {
    keys_.clear();
    std::fill(slots_.begin(), slots_.end(), kNone);
    next_.clear();
  }

  // Adds `number` under `key`; each number is added once.
  void Add(Key key, uint32_t number) {
    if (next_.size() <= number) next_.resize(number + 1, kNone);
    if (2 * (keys_.size() + 1) > slots_.size()) Grow();
    const size_t hash = std::hash<Key>{}(key);
    uint32_t& slot = slots_[Find(key, hash)];
    if (slot == kNone) {
      slot = static_cast<uint32_t>(keys_.size());
      keys_.push_back({key, hash, number, number});
      return;
    }
    Chain& chain = keys_[slot];
    next_[chain.last] = number;
    chain.last = number;
  }

  // Calls apply(number) for each number added under `key`, in the order added.
  template <typename Apply>
  void ForEach(Key key, Apply apply) const {
    if (slots_.empty()) return;
    const uint32_t slot = slots_[Find(key, std::hash<Key>{}(key))];
    if (slot == kNone) return;
    for (uint32_t number = keys_[slot].first; number != kNone; number = next_[number]) {
      apply(number);
    }
  }

  // The distinct keys, in the order first added, under which some number is
  // `wanted`.
  template <typename Wanted>
  std::vector<Key> Keys(Wanted wanted) const {
    std::vector<Key> keys;
    for (const Chain& chain : keys_) {
      for (uint32_t number = chain.first; number != kNone; number = next_[number]) {
        if (wanted(number)) {
          keys.push_back(chain.key);
          break;
        }
      }
    }
    return keys;
  }

 private:
  struct Chain {
    Key key;
    size_t hash;
    uint32_t first;
    uint32_t last;
  };

  // The slot of `key`, or the free slot where it goes. Slots are taken from
  // the hash's top bits after a multiplicative mix, so that near keys (whose
  // std::hash may be themselves) spread.
  size_t Find(const Key& key, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = Start(hash);; at = (at + 1) & mask) {
      const uint32_t slot = slots_[at];
      if (slot == kNone || (keys_[slot].hash == hash && keys_[slot].key == key)) return at;
    }
  }
  size_t Start(size_t hash) const {
    return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  // At most half the slots are used, so a probe ends soon.
  void Grow() {
    const size_t size = slots_.empty() ? 16 : 2 * slots_.size();
    shift_ = 64;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    slots_.assign(size, kNone);
    for (size_t i = 0; i < keys_.size(); ++i) {
      size_t at = Start(keys_[i].hash);
      while (slots_[at] != kNone) at = (at + 1) & (size - 1);
      slots_[at] = static_cast<uint32_t>(i);
    }
  }

  std::vector<Chain> keys_;      // in the order first added
  std::vector<uint32_t> slots_;  // into keys_, or kNone; a power of two long
  std::vector<uint32_t> next_;   // by number: the next number of its chain
  unsigned shift_ = 64;
};

}  // namespace KovoCloud
