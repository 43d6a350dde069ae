#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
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
// A value type, copied whole.
struct ConversationEntry {
  EntryText targetId;
  int32_t category = 0;
  EntryText title;
  int32_t topFlag = 0;
  EntryText draft;
  EntryText lastContent;  // up to its last '}'
  EntryText pushText;
  EntryText pushData;
  int64_t lastMessageId = -1;  // -1: the conversation has no message
  int32_t unreadCount = 0;
  int32_t direction = 0;
  int32_t readStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  EntryText objectName;
  int32_t sentStatus = 0;
  EntryText senderId;
  EntryText senderName;
  EntryText senderPortrait;
  int64_t conversationTime = 0;
  int32_t blockPush = 0;  // 100 blocked, 0 not
  int32_t status = 0;     // refusal or discussion status of the row
  EntryText senderSettings;  // up to its last '}'
};

// The entries of one read by their numbers (0, 1, ... in the order first
// stored), found by their key: the target id followed by one byte holding
// the category's low 8 bits. Entries stay where they are until clear, in
// blocks small enough for the heap to reuse from one read to the next.
class ConversationMap {
 public:
  static constexpr uint32_t kNone = EntryIndex<std::string_view>::kNone;

  // The entry under the key of (targetId, category): a new one, or the one
  // stored before, made new again (a row replaces the entry of its key).
  // Its target id and category are set.
  ConversationEntry& Emplace(std::string_view targetId, int32_t category);
  // The number of the entry under the key, or kNone.
  uint32_t Find(std::string_view targetId, int32_t category) const;

  // Calls apply(entry) for every entry of `targetId`, whatever its category.
  template <typename Apply>
  void ForEachOfTarget(std::string_view targetId, Apply apply) {
    byTarget_.ForEach(targetId, [&](uint32_t number) { apply((*this)[number]); });
  }
  // The distinct target ids, in the order first stored, of the entries
  // that `wanted` takes.
  template <typename Wanted>
  std::vector<std::string_view> TargetIds(Wanted wanted) const {
    return byTarget_.Keys([&](uint32_t number) { return wanted((*this)[number]); });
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
  static constexpr size_t kBlock = 128;

  std::vector<std::unique_ptr<ConversationEntry[]>> blocks_;
  size_t size_ = 0;
  EntryIndex<std::string_view> byTarget_;  // views into the entries' target ids
};

// Strict order of a list: pinned first, then newest first by the last
// message's sent time (the conversation time when it has no message).
bool CompareConversationEntry(const ConversationEntry& a, const ConversationEntry& b);

// The numbers of a map's entries in list order, the entry numbered
// `skipped` left out: in key order (bytes) first, then sorted with
// CompareConversationEntry's order. That sort is not stable; the key order
// before it decides where entries that compare equal end up, so their order
// is the same on every read.
std::vector<uint32_t> ListOrder(const ConversationMap& conversations, uint32_t skipped);

}  // namespace KovoCloud
