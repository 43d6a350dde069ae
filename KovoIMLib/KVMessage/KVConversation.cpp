/*
 * Turns a conversation record of the store, given as a JSON dictionary, into a KVConversation;
 * summarizes it as compact JSON; and archives it under fixed keys. The last message is rebuilt
 * from its object name and "content" text through the shared message mapper. The archive keys
 * differ in several places from both the field names and the store's member names (for example
 * unreadMsgCount, senderId, lastestMsgId), so encodeWithCoder and initWithCoder must be changed
 * together.
 */
#include "KovoIMLib/KVMessage/KVConversation.h"

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"

namespace {

using kovo::JsonValue;

// Reads a 64-bit number member. An absent key gives 0, so a record without "send_time" gets
// sentTime 0 rather than failing.
int64_t Long(const kovo::Json& dictionary, const char* key) {
  const kovo::Json* value = JsonValue::member(dictionary, key);
  return value ? kovo::JsonValue::longLongValue(*value) : 0;
}

// The 32-bit form of Long, used for the unread count and the two status members; an absent key
// gives 0.
int32_t Int(const kovo::Json& dictionary, const char* key) {
  const kovo::Json* value = JsonValue::member(dictionary, key);
  return value ? kovo::JsonValue::intValue(*value) : 0;
}

}  // namespace

std::shared_ptr<KVConversation> KVConversation::conversationWithProperties(
    const kovo::Json& dictionary) {
  auto conversation = std::make_shared<KVConversation>();
  // The whole source dictionary is kept, so members this parser ignores stay reachable and are
  // archived under "jsonDict".
  conversation->jsonDict = dictionary;
  conversation->conversationType = static_cast<uint64_t>(Long(dictionary, "conversation_category"));
  conversation->targetId = JsonValue::textMember(dictionary, "target_id");
  conversation->conversationTitle = JsonValue::textMember(dictionary, "conversation_title");
  conversation->unreadMessageCount = Int(dictionary, "unread_count");
  // An absent "is_top" means not on top; boolValue is consulted only when the member exists.
  const kovo::Json* top = JsonValue::member(dictionary, "is_top");
  conversation->isTop = top && kovo::JsonValue::boolValue(*top);
  conversation->receivedStatus = static_cast<uint64_t>(Int(dictionary, "read_status"));
  conversation->sentStatus = static_cast<uint64_t>(Int(dictionary, "send_status"));
  conversation->receivedTime = Long(dictionary, "receive_time");
  conversation->sentTime = Long(dictionary, "send_time");
  conversation->draft = JsonValue::textMember(dictionary, "draft_message");
  conversation->objectName = JsonValue::textMember(dictionary, "object_name");
  conversation->senderUserId = JsonValue::textMember(dictionary, "sender_user_id");
  conversation->lastestMessageId = Long(dictionary, "last_message_id");
  // The last message is built only when an object name is known, because the mapper chooses the
  // content class by that name.
  if (conversation->objectName) {
    std::optional<std::vector<uint8_t>> bytes;
    // A missing "content" passes no bytes at all rather than an empty buffer; a present text's
    // bytes are copied unchanged.
    if (std::optional<std::string> text = JsonValue::textMember(dictionary, "content")) {
      bytes.emplace(text->begin(), text->end());
    }
    conversation->lastestMessage = KVMessageMapper::sharedMapper().messageContentWithTypeIdentifier(
        conversation->objectName, bytes);
  }
  return conversation;
}

// Only part of the record goes into the summary: type, draft, statuses and isTop are left out, as
// are the last message itself and the sender name.
std::string KVConversation::description() const {
  kovo::Json summary = kovo::Json::object();
  if (conversationTitle) summary["conversationTitle"] = *conversationTitle;
  if (targetId) summary["targetId"] = *targetId;
  summary["unreadMessageCount"] = unreadMessageCount;
  summary["receivedTime"] = receivedTime;
  summary["sentTime"] = sentTime;
  summary["lastestMessageId"] = lastestMessageId;
  if (objectName) summary["objectName"] = *objectName;
  if (senderUserId) summary["senderUserId"] = *senderUserId;
  // Texts that are not valid UTF-8 are replaced rather than losing the line.
  return summary.dump(-1, ' ', false, kovo::Json::error_handler_t::replace);
}

// These keys form the archive's contract, and initWithCoder reads exactly the same ones. The
// unsigned type and status fields are stored as signed 64-bit integers and cast back on reading.
void KVConversation::encodeWithCoder(KVCoder& coder) const {
  coder.encodeInteger(static_cast<int64_t>(conversationType), "conversationType");
  coder.encodeText(targetId, "targetId");
  coder.encodeText(conversationTitle, "conversationTitle");
  coder.encodeInteger(unreadMessageCount, "unreadMsgCount");
  coder.encodeBool(isTop, "isTop");
  coder.encodeInteger(static_cast<int64_t>(receivedStatus), "receivedStatus");
  coder.encodeInteger(static_cast<int64_t>(sentStatus), "sentStatus");
  coder.encodeInteger(receivedTime, "receivedTime");
  coder.encodeInteger(sentTime, "sentTime");
  coder.encodeText(draft, "draft");
  coder.encodeText(objectName, "objectName");
  coder.encodeText(senderUserId, "senderId");
  coder.encodeText(senderUserName, "senderName");
  coder.encodeInteger(lastestMessageId, "lastestMsgId");
  coder.encodeContent(lastestMessage, "lastestMsg");
  coder.encodeJson(jsonDict, "jsonDict");
}

// This is the only path that fills senderUserName. The last message comes back from its archived
// entry, not from jsonDict through the mapper as in conversationWithProperties.
std::shared_ptr<KVConversation> KVConversation::initWithCoder(const KVCoder& coder) {
  auto conversation = std::make_shared<KVConversation>();
  conversation->conversationType = static_cast<uint64_t>(coder.decodeInt64ForKey("conversationType"));
  conversation->targetId = coder.decodeTextForKey("targetId");
  conversation->conversationTitle = coder.decodeTextForKey("conversationTitle");
  conversation->unreadMessageCount = coder.decodeInt32ForKey("unreadMsgCount");
  conversation->isTop = coder.decodeBoolForKey("isTop");
  conversation->receivedStatus = static_cast<uint64_t>(coder.decodeInt64ForKey("receivedStatus"));
  conversation->sentStatus = static_cast<uint64_t>(coder.decodeInt64ForKey("sentStatus"));
  conversation->receivedTime = coder.decodeInt64ForKey("receivedTime");
  conversation->sentTime = coder.decodeInt64ForKey("sentTime");
  conversation->draft = coder.decodeTextForKey("draft");
  conversation->objectName = coder.decodeTextForKey("objectName");
  conversation->senderUserId = coder.decodeTextForKey("senderId");
  conversation->senderUserName = coder.decodeTextForKey("senderName");
  conversation->lastestMessageId = coder.decodeInt64ForKey("lastestMsgId");
  conversation->lastestMessage = coder.decodeContentForKey("lastestMsg");
  conversation->jsonDict = coder.decodeJsonForKey("jsonDict");
  return conversation;
}
