#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Json.h"

class KVCoder;
class KVMessageContent;

// One conversation of the local store as the application sees it, with a
// summary of its last message. A plain value object with public fields,
// used by one thread at a time.
class KVConversation {
 public:
  // A conversation from a dictionary of the store's member names; numbers
  // and booleans are also read from texts holding them. The whole
  // dictionary is kept in jsonDict.
  static std::shared_ptr<KVConversation> conversationWithProperties(const kovo::Json& dictionary);

  // Compact JSON summary: title, target, counts, times, id, object name and
  // sender (absent texts left out).
  std::string description() const;

  // Keyed archive; every key is written, set or not. A last message whose
  // class has no archived form is archived as nothing.
  static constexpr const char* kArchiveClassName = "KVConversation";
  void encodeWithCoder(KVCoder& coder) const;
  static std::shared_ptr<KVConversation> initWithCoder(const KVCoder& coder);

  uint64_t conversationType = 0;
  std::optional<std::string> targetId;
  std::optional<std::string> conversationTitle;
  int32_t unreadMessageCount = 0;
  bool isTop = false;
  uint64_t receivedStatus = 0;
  uint64_t sentStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  std::optional<std::string> draft;
  std::optional<std::string> objectName;
  std::optional<std::string> senderUserId;
  std::optional<std::string> senderUserName;  // only unarchiving fills it
  int64_t lastestMessageId = 0;
  std::shared_ptr<KVMessageContent> lastestMessage;
  std::optional<kovo::Json> jsonDict;
};
