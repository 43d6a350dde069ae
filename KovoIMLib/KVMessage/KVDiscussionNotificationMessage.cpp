/*
 * Builds, encodes, decodes and archives the discussion event. The factory turns an absent operator
 * or extension into the empty text, so notices it makes always have both texts set, while decoded
 * or unarchived notices may lack them. The JSON form always holds "type". The archive uses
 * "operatorId" where the JSON uses "operator".
 */
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"
#include "KovoIMLib/Utilities/KVCoder.h"

std::shared_ptr<KVDiscussionNotificationMessage> KVDiscussionNotificationMessage::notificationWithType(
    int64_t type, std::optional<std::string> operatorId, std::optional<std::string> extension) {
  auto notification = std::make_shared<KVDiscussionNotificationMessage>();
  notification->type = type;
  notification->operatorId = operatorId.value_or("");
  notification->extension = extension.value_or("");
  return notification;
}

std::optional<std::vector<uint8_t>> KVDiscussionNotificationMessage::encode() const {
  kovo::Json object = {{"type", type}};
  // Each set member is written on its own: an unset operator must not take
  // the extension off the wire.
  KVWriteTextMembers(object, {{"operator", &operatorId}, {"extension", &extension}});
  return kovo::JsonText::dumpBytes(object);
}

void KVDiscussionNotificationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/true);
  if (!dictionary) return;
  const kovo::Json* value = dictionary->objectForKey("type");
  // Unlike the text members' early return above, a decoded dictionary always overwrites type, even
  // with 0.
  type = (value && value->is_number()) ? kovo::JsonValue::longLongValue(*value) : 0;
  KVReadTextMembers(*dictionary, {{"operator", &operatorId}, {"extension", &extension}});
}

// The archive keys are the field names, not the JSON names, and initWithCoder reads the same three
// keys.
void KVDiscussionNotificationMessage::encodeWithCoder(KVCoder& coder) const {
  coder.encodeText(operatorId, "operatorId");
  coder.encodeText(extension, "extension");
  coder.encodeInteger(type, "type");
}

std::shared_ptr<KVDiscussionNotificationMessage> KVDiscussionNotificationMessage::initWithCoder(
    const KVCoder& coder) {
  auto notification = std::make_shared<KVDiscussionNotificationMessage>();
  notification->operatorId = coder.decodeTextForKey("operatorId");
  notification->extension = coder.decodeTextForKey("extension");
  notification->type = coder.decodeInt64ForKey("type");
  return notification;
}
