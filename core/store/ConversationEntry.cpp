#include "core/store/ConversationEntry.h"

#include <algorithm>
#include <cstring>

#include "core/transport/CDataBuffer.h"

namespace KovoCloud {

EntryText& EntryText::operator=(const EntryText& other) {
  if (this != &other) Assign(other.bytes());
  return *this;
}

EntryText& EntryText::operator=(EntryText&& other) noexcept {
  if (this != &other) {
    delete[] data_;
    Take(other);
  }
  return *this;
}

void EntryText::Take(EntryText& other) {
  data_ = other.data_;
  size_ = other.size_;
  shown_ = other.shown_;
  other.data_ = nullptr;
  other.size_ = other.shown_ = 0;
}

void EntryText::Assign(std::string_view bytes) {
  char* fresh = nullptr;
  if (!bytes.empty()) {
    fresh = new char[bytes.size() + 1];
    std::memcpy(fresh, bytes.data(), bytes.size());
    fresh[bytes.size()] = '\0';
  }
  delete[] data_;
  data_ = fresh;
  size_ = static_cast<uint32_t>(bytes.size());
  const void* nul = fresh != nullptr ? std::memchr(fresh, '\0', bytes.size()) : nullptr;
  shown_ = nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - fresh) : size_;
}

void EntryText::AssignUpToLastBrace(std::string_view bytes) {
  const size_t brace = bytes.rfind('}');
  Assign(brace == std::string_view::npos ? bytes : bytes.substr(0, brace + 1));
}

void EntryText::MoveTo(CDataBuffer& buffer) {
  if (data_ == nullptr) {
    buffer.SetData("", 0);
    return;
  }
  // The byte after the shown ones is a NUL: the first one, or the end's.
  buffer.Adopt(data_, static_cast<int32_t>(shown_));
  data_ = nullptr;
  size_ = shown_ = 0;
}

void EntryText::CopyTo(CDataBuffer& buffer) const {
  buffer.SetData(data_, static_cast<int32_t>(shown_));
}

namespace {

// A key's first 8 bytes as a big-endian number, zero-filled: two keys whose
// heads differ are in the order of their heads.
uint64_t KeyHead(std::string_view targetId, int32_t category) {
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i) {
    uint64_t byte = 0;
    if (i < targetId.size()) {
      byte = static_cast<unsigned char>(targetId[i]);
    } else if (i == targetId.size()) {
      byte = static_cast<unsigned char>(category & 0xff);
    }
    head = (head << 8) | byte;
  }
  return head;
}

}  // namespace

ConversationEntry& ConversationMap::Emplace(std::string_view targetId, int32_t category) {
  const uint32_t found = Find(targetId, category);
  if (found != kNone) {
    ConversationEntry& entry = (*this)[found];
    // The same target id bytes, which the index views: they stay.
    EntryText kept = std::move(entry.targetId);
    entry = ConversationEntry();
    entry.targetId = std::move(kept);
    entry.category = category;
    return entry;
  }
  if (size_ == blocks_.size() * kBlock) {
    blocks_.push_back(std::make_unique<ConversationEntry[]>(kBlock));
  }
  const uint32_t number = static_cast<uint32_t>(size_++);
  ConversationEntry& entry = (*this)[number];
  entry.targetId.Assign(targetId);  // entries past the size are new
  entry.category = category;
  byTarget_.Add(entry.targetId.bytes(), number);
  keyHeads_.push_back(KeyHead(targetId, category));
  return entry;
}

uint32_t ConversationMap::Find(std::string_view targetId, int32_t category) const {
  uint32_t found = kNone;
  byTarget_.ForEach(targetId, [&](uint32_t number) {
    if (((*this)[number].category & 0xff) == (category & 0xff)) found = number;
  });
  return found;
}

void ConversationMap::IndexSenders() {
  bySender_.Clear();
  for (uint32_t number = 0; number < size_; ++number) {
    bySender_.Add((*this)[number].senderId.bytes(), number);
  }
}

const std::vector<int64_t>& ConversationMap::MessageIds() {
  std::sort(messages_.begin(), messages_.end());
  messageIds_.clear();
  for (const auto& message : messages_) messageIds_.push_back(message.first);
  nextMessage_ = 0;
  return messageIds_;
}

void ConversationMap::clear() {
  // Entries past the size stay new, for Emplace.
  for (size_t number = 0; number < size_; ++number) (*this)[number] = ConversationEntry();
  size_ = 0;
  keyHeads_.clear();
  byTarget_.Clear();
  bySender_.Clear();
  messages_.clear();
  messageIds_.clear();
}

namespace {

// What a list is ordered by, in the order CompareConversationEntry takes it.
struct ListPlace {
  int32_t topFlag;
  int64_t time;  // the last message's, or the conversation's own without one
};

ListPlace PlaceOf(const ConversationEntry& entry) {
  return {entry.topFlag,
          entry.lastMessageId == -1 ? entry.conversationTime : entry.sentTime};
}

bool GoesFirst(const ListPlace& a, const ListPlace& b) {
  if (a.topFlag != b.topFlag) return a.topFlag > b.topFlag;
  return a.time > b.time;
}

// The byte order of two keys (target id, then the category's low byte).
bool KeyLess(const ConversationEntry& a, const ConversationEntry& b) {
  const std::string_view at = a.targetId.bytes(), bt = b.targetId.bytes();
  const size_t common = std::min(at.size(), bt.size());
  if (common > 0) {
    const int order = std::memcmp(at.data(), bt.data(), common);
    if (order != 0) return order < 0;
  }
  // The next byte of a key that ends its target id here is its category's.
  const auto next = [common](std::string_view target, int32_t category) {
    return static_cast<unsigned char>(target.size() == common ? category & 0xff : target[common]);
  };
  const unsigned char an = next(at, a.category), bn = next(bt, b.category);
  if (an != bn) return an < bn;
  return at.size() < bt.size();  // a key that ends first is the smaller
}

}  // namespace

bool CompareConversationEntry(const ConversationEntry& a, const ConversationEntry& b) {
  return GoesFirst(PlaceOf(a), PlaceOf(b));
}

const std::vector<uint32_t>& ConversationMap::ListOrder(uint32_t skipped) {
  skipped_ = skipped;
  byKey_.clear();
  places_.resize(size_);  // by number
  for (uint32_t number = 0; number < size_; ++number) {
    const ListPlace place = PlaceOf((*this)[number]);
    places_[number] = {place.time, place.topFlag, number};
    if (number != skipped) byKey_.push_back({keyHeads_[number], number});
  }
  std::sort(byKey_.begin(), byKey_.end(), [&](const ByKey& a, const ByKey& b) {
    if (a.head != b.head) return a.head < b.head;
    return KeyLess((*this)[a.number], (*this)[b.number]);
  });
  placed_.clear();
  for (const ByKey& item : byKey_) placed_.push_back(places_[item.number]);
  std::sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) {
    return GoesFirst({a.topFlag, a.time}, {b.topFlag, b.time});
  });
  order_.clear();
  for (const Placed& item : placed_) order_.push_back(item.number);
  return order_;
}

}  // namespace KovoCloud
