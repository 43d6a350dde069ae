#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Json.h"

class KVCoder;
class KVMessageContent;

// Conversation types (1 to 8 as the core's channel types; 9 push service).
enum KVConversationType : uint64_t {
  ConversationType_PRIVATE = 1,
  ConversationType_DISCUSSION = 2,
  ConversationType_GROUP = 3,
  ConversationType_CHATROOM = 4,
  ConversationType_CUSTOMERSERVICE = 5,
  ConversationType_SYSTEM = 6,
  ConversationType_APPSERVICE = 7,
  ConversationType_PUBLICSERVICE = 8,
  ConversationType_PUSHSERVICE = 9,
};

enum KVMessageDirection : uint64_t {
  MessageDirection_SEND = 1,
  MessageDirection_RECEIVE = 2,
};

enum KVSentStatus : uint64_t {
  SentStatus_SENDING = 10,
  SentStatus_FAILED = 20,
  SentStatus_SENT = 30,
  SentStatus_READ = 50,
};

// One stored, sent or received message. A plain value object with public
// fields: built on one thread and handed on, never changed from two at
// once. A copy is shallow: it shares the content object.
class KVMessage {
 public:
  KVMessage() = default;
  // Sets the five given fields, objectName from the registry for the
  // content's class (none when unregistered or no content) and sentTime to
  // now in whole milliseconds (truncated).
  KVMessage(uint64_t conversationType, std::optional<std::string> targetId, uint64_t direction,
            int64_t messageId, std::shared_ptr<KVMessageContent> content);

  // A message from a dictionary of the store's row names; the content is
  // rebuilt through the registry from "object_name" and "content".
  static std::shared_ptr<KVMessage> messageWithJSON(const kovo::Json& dictionary);

  // Keyed archive under the field names; a content without an archived
  // form is archived as nothing.
  static constexpr const char* kArchiveClassName = "KVMessage";
  void encodeWithCoder(KVCoder& coder) const;
  static std::shared_ptr<KVMessage> initWithCoder(const KVCoder& coder);

  uint64_t conversationType = 0;
  std::optional<std::string> targetId;
  int64_t messageId = 0;
  uint64_t messageDirection = 0;
  std::optional<std::string> senderUserId;
  uint64_t receivedStatus = 0;
  uint64_t sentStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  std::optional<std::string> objectName;
  std::shared_ptr<KVMessageContent> content;
  std::optional<std::string> extra;
};
