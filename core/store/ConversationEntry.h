#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/EntryIndex.h"

namespace KovoCloud {

struct CDataBuffer;

// One text of an entry, owned: the bytes as read, and how many of them a
// record shows (those before the first NUL, as a record's texts end at
// their NUL). Ids are matched on all their bytes. A record takes the text
// over without a copy.
class EntryText {
 public:
  EntryText() = default;
  EntryText(const EntryText& other) { Assign(other.bytes()); }
  EntryText(EntryText&& other) noexcept { Take(other); }
  EntryText& operator=(const EntryText& other);
  EntryText& operator=(EntryText&& other) noexcept;
  ~EntryText() { delete[] data_; }

  // Replaces the text by a copy of `bytes`.
  void Assign(std::string_view bytes);
  // The same, without what follows the last '}' when there is one (the
  // JSON of a content or of settings is shown without a tail).
  void AssignUpToLastBrace(std::string_view bytes);

  std::string_view bytes() const { return {data_, size_}; }
  std::string_view shown() const { return {data_, shown_}; }

  // Hands the shown text to `buffer` (whose old array is freed), leaving
  // this text empty. An empty text hands over "" (a one-byte array).
  void MoveTo(CDataBuffer& buffer);
  void CopyTo(CDataBuffer& buffer) const;

 private:
  void Take(EntryText& other);

  char* data_ = nullptr;  // size_ bytes and a NUL (array new), or null when empty
  uint32_t size_ = 0;
  uint32_t shown_ = 0;    // up to the first NUL
};

// The store's summary of one conversation while a read assembles it: the
// conversation row, its last message, unread count, sender and push block.
// A value type, copied whole. What a list is ordered by comes first, in the
// entry's first cache line, which the list's sort reads alone.
struct alignas(64) ConversationEntry {
  EntryText targetId;
  int32_t category = 0;
  int32_t topFlag = 0;
  int64_t lastMessageId = -1;  // -1: the conversation has no message
  int64_t sentTime = 0;
  int64_t conversationTime = 0;
  EntryText title;
  EntryText draft;
  EntryText lastContent;  // up to its last '}'
  EntryText pushText;
  EntryText pushData;
  int32_t unreadCount = 0;
  int32_t direction = 0;
  int32_t readStatus = 0;
  int32_t sentStatus = 0;
  int64_t receivedTime = 0;
  EntryText objectName;
  EntryText senderId;
  EntryText senderName;
  EntryText senderPortrait;
  int32_t blockPush = 0;  // 100 blocked, 0 not
  int32_t status = 0;     // refusal or discussion status of the row
  EntryText senderSettings;  // up to its last '}'
};

// The entries of one read by their numbers (0, 1, ... in the order first
// stored), found by their key (the target id followed by one byte holding
// the category's low 8 bits), by target id, by sender id and by last
// message. Entries stay where they are until clear, which keeps the memory
// of the entries and indexes for the next read: a list read again does not
// start over on fresh memory.
class ConversationMap {
 public:
  static constexpr uint32_t kNone = EntryIndex<std::string_view>::kNone;

  // The entry under the key of (targetId, category): a new one, or the one
  // stored before, made new again (a row replaces the entry of its key).
  // Its target id and category are set.
  ConversationEntry& Emplace(std::string_view targetId, int32_t category);
  // The number of the entry under the key, or kNone.
  uint32_t Find(std::string_view targetId, int32_t category) const;

  // The ids by which entries are found besides their keys. Sender ids are
  // indexed once the senders are known, by IndexSenders; they stay as they
  // are from then on.
  enum class By { kTargetId, kSenderId };
  void IndexSenders();
  // Calls apply(entry) for every entry whose id `by` is `id` (for a target
  // id, whatever the entry's category).
  template <typename Apply>
  void ForEachOf(By by, std::string_view id, Apply apply) {
    Index(by).ForEach(id, [&](uint32_t number) { apply((*this)[number]); });
  }
  // The distinct ids `by`, in the order first indexed, of the entries whose
  // numbers `wanted` takes.
  template <typename Wanted>
  std::vector<std::string_view> Ids(By by, Wanted wanted) const {
    return Index(by).Keys(wanted);
  }

  // Notes that the entry numbered `number` took message `id` as its last.
  void NoteMessage(int64_t id, uint32_t number) { messages_.emplace_back(id, number); }
  // The ids noted, ascending: the order in which a lookup's rows come back.
  const std::vector<int64_t>& MessageIds();
  // Calls apply(entry) for every entry noted with `id` that still has it as
  // its last message (a later row may have rewritten it). After MessageIds;
  // ids asked in ascending order are found next to the one before.
  template <typename Apply>
  void ForEachOfMessage(int64_t id, Apply apply) {
    if (nextMessage_ >= messages_.size() || messages_[nextMessage_].first != id) {
      nextMessage_ = static_cast<size_t>(
          std::lower_bound(messages_.begin(), messages_.end(), std::make_pair(id, 0U)) -
          messages_.begin());
    }
    for (; nextMessage_ < messages_.size() && messages_[nextMessage_].first == id; ++nextMessage_) {
      ConversationEntry& entry = (*this)[messages_[nextMessage_].second];
      if (entry.lastMessageId == id) apply(entry);
    }
  }

  // The numbers of the entries in list order, the entry numbered `skipped`
  // left out: in key order (bytes) first, then sorted with
  // CompareConversationEntry's order. That sort is not stable; the key
  // order before it decides where entries that compare equal end up, so
  // their order is the same on every read. Valid until the next call.
  const std::vector<uint32_t>& ListOrder(uint32_t skipped);
  // Calls fill(entry, i) for the entry at place i of the last ListOrder,
  // for each place in turn, and empties the map: every entry is made new
  // while it is at hand, not read again, gone cold, by the next read.
  template <typename Fill>
  void HandOut(Fill fill) {
    for (size_t i = 0; i < order_.size(); ++i) {
      // Entries are taken out of their own order: ask for a later one early.
      constexpr size_t kAhead = 8;
      if (i + kAhead < order_.size()) Prefetch((*this)[order_[i + kAhead]]);
      ConversationEntry& entry = (*this)[order_[i]];
      fill(entry, i);
      entry = ConversationEntry();
    }
    if (skipped_ < size_) (*this)[skipped_] = ConversationEntry();
    size_ = 0;
    clear();
  }

  size_t size() const { return size_; }
  ConversationEntry& operator[](size_t number) {
    return blocks_[number / kBlock][number % kBlock];
  }
  const ConversationEntry& operator[](size_t number) const {
    return blocks_[number / kBlock][number % kBlock];
  }
  void clear();

 private:
  const EntryIndex<std::string_view>& Index(By by) const {
    return by == By::kTargetId ? byTarget_ : bySender_;
  }
  static void Prefetch(const ConversationEntry& entry) {
    const char* at = reinterpret_cast<const char*>(&entry);
    for (size_t line = 0; line < sizeof(ConversationEntry); line += 64) __builtin_prefetch(at + line);
  }

  static constexpr size_t kBlock = 128;
  // What the list's sorts move about in place of entries: 16 bytes each,
  // so that the sorts stay in the processor's nearer caches.
  struct ByKey {
    uint64_t head;
    uint32_t number;
  };
  struct Placed {
    int64_t time;
    int32_t topFlag;
    uint32_t number;
  };

  std::vector<std::unique_ptr<ConversationEntry[]>> blocks_;
  size_t size_ = 0;
  std::vector<uint64_t> keyHeads_;  // by number: the key's first 8 bytes
  // Views into the entries' target and sender ids.
  EntryIndex<std::string_view> byTarget_;
  EntryIndex<std::string_view> bySender_;
  std::vector<std::pair<int64_t, uint32_t>> messages_;  // id, number
  std::vector<int64_t> messageIds_;
  size_t nextMessage_ = 0;
  std::vector<ByKey> byKey_;
  std::vector<Placed> places_;
  std::vector<Placed> placed_;
  std::vector<uint32_t> order_;
  uint32_t skipped_ = kNone;  // by the last ListOrder
};

// Strict order of a list: pinned first, then newest first by the last
// message's sent time (the conversation time when it has no message).
bool CompareConversationEntry(const ConversationEntry& a, const ConversationEntry& b);


}  // namespace KovoCloud
