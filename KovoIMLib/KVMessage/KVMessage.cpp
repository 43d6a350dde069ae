/*
 * Builds messages three ways: from a content, from a store row given as JSON, and from a keyed
 * archive. From a content, the registry supplies the type name and the clock supplies the send
 * time. The JSON path rebuilds the content through the shared mapper from the row's type name and
 * content text. encodeWithCoder writes the same keys that initWithCoder reads.
 */
#include "KovoIMLib/KVMessage/KVMessage.h"

#include <cmath>
#include <limits>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "platform/Clock.h"

namespace {

int64_t NowMilliseconds() {
  // Seconds times 1000, truncated toward zero. For example, 1.9996 s gives 1999 ms.
  double ms = std::trunc(kovo::Clock::nowSeconds() * 1000.0);
  // The negated range test also catches NaN, which fails both comparisons, so an out-of-range or
  // NaN clock gives 0.
  if (!(ms > static_cast<double>(std::numeric_limits<int64_t>::min()) &&
        ms < static_cast<double>(std::numeric_limits<int64_t>::max()))) {
    return 0;
  }
  return static_cast<int64_t>(ms);
}

}  // namespace

KVMessage::KVMessage(uint64_t conversationType, std::optional<std::string> targetId,
                     uint64_t direction, int64_t messageId,
                     std::shared_ptr<KVMessageContent> content)
    : conversationType(conversationType),
      targetId(std::move(targetId)),
      messageId(messageId),
      messageDirection(direction) {
  // The type name is looked up before the parameter is moved into the member, because moving first
  // would leave content empty at this point.
  if (content) objectName = KVMessageMapper::sharedMapper().messageTypeIdentifierForContent(*content);
  sentTime = NowMilliseconds();
  this->content = std::move(content);
}

std::shared_ptr<KVMessage> KVMessage::messageWithJSON(const kovo::Json& dictionary) {
  auto message = std::make_shared<KVMessage>();
  // A non-object yields a message with every field at its default.
  if (!dictionary.is_object()) return message;
  using kovo::JsonValue;
  // Returns the member or null. Numeric fields are overwritten only when their member exists,
  // while the text fields below are assigned even when missing.
  auto number = [&](const char* key) -> const kovo::Json* { return kovo::JsonValue::member(dictionary, key); };
  if (auto v = number("conversation_category")) message->conversationType = JsonValue::longLongValue(*v);
  message->targetId = kovo::JsonValue::textMember(dictionary, "target_id");
  if (auto v = number("id")) message->messageId = JsonValue::longLongValue(*v);
  // The store's column: 0 outgoing, 1 incoming.
  const kovo::Json* direction = number("message_direction");
  // For example, a row holding 1 becomes 2 (receive), while 0, false or a missing member becomes 1
  // (send).
  message->messageDirection = (direction && JsonValue::boolValue(*direction)) ? 2 : 1;
  message->senderUserId = kovo::JsonValue::textMember(dictionary, "sender_user_id");
  if (auto v = number("read_status")) message->receivedStatus = static_cast<uint64_t>(JsonValue::intValue(*v));
  if (auto v = number("send_status")) message->sentStatus = static_cast<uint64_t>(JsonValue::intValue(*v));
  if (auto v = number("receive_time")) message->receivedTime = JsonValue::longLongValue(*v);
  if (auto v = number("send_time")) message->sentTime = JsonValue::longLongValue(*v);
  message->objectName = kovo::JsonValue::textMember(dictionary, "object_name");
  message->extra = kovo::JsonValue::textMember(dictionary, "extra");
  std::optional<std::vector<uint8_t>> bytes;
  if (std::optional<std::string> text = kovo::JsonValue::textMember(dictionary, "content")) {
    // The content text is passed on as its raw bytes; without it, the mapper gets no bytes.
    bytes.emplace(text->begin(), text->end());
  }
  message->content =
      KVMessageMapper::sharedMapper().messageContentWithTypeIdentifier(message->objectName, bytes);
  return message;
}

void KVMessage::encodeWithCoder(KVCoder& coder) const {
  coder.encodeInteger(static_cast<int64_t>(conversationType), "conversationType");
  coder.encodeText(targetId, "targetId");
  coder.encodeInteger(messageId, "messageId");
  // Direction is archived as a 32-bit integer, matching the 32-bit read in initWithCoder. The
  // type, statuses and times use 64 bits.
  coder.encodeInteger(static_cast<int32_t>(messageDirection), "messageDirection");
  coder.encodeText(senderUserId, "senderUserId");
  coder.encodeInteger(static_cast<int64_t>(receivedStatus), "receivedStatus");
  coder.encodeInteger(static_cast<int64_t>(sentStatus), "sentStatus");
  coder.encodeInteger(receivedTime, "receivedTime");
  coder.encodeInteger(sentTime, "sentTime");
  coder.encodeText(objectName, "objectName");
  coder.encodeContent(content, "content");
  coder.encodeText(extra, "extra");
}

std::shared_ptr<KVMessage> KVMessage::initWithCoder(const KVCoder& coder) {
  auto message = std::make_shared<KVMessage>();
  message->conversationType = static_cast<uint64_t>(coder.decodeInt64ForKey("conversationType"));
  message->targetId = coder.decodeTextForKey("targetId");
  message->messageId = coder.decodeInt64ForKey("messageId");
  message->messageDirection = static_cast<uint32_t>(coder.decodeInt32ForKey("messageDirection"));
  message->senderUserId = coder.decodeTextForKey("senderUserId");
  message->receivedStatus = static_cast<uint64_t>(coder.decodeInt64ForKey("receivedStatus"));
  message->sentStatus = static_cast<uint64_t>(coder.decodeInt64ForKey("sentStatus"));
  message->receivedTime = coder.decodeInt64ForKey("receivedTime");
  message->sentTime = coder.decodeInt64ForKey("sentTime");
  message->objectName = coder.decodeTextForKey("objectName");
  message->content = coder.decodeContentForKey("content");
  message->extra = coder.decodeTextForKey("extra");
  return message;
}
