/*
 * Builds, encodes and decodes the read receipt. The single time field goes out only when it is
 * non-zero and reads back as 0 when its member is missing, so 0 and absent mean the same on the
 * wire.
 */
#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"

std::shared_ptr<KVHasReadNotificationMessage> KVHasReadNotificationMessage::
    notificationWithLastMessageSendTime(int64_t lastMessageSendTime) {
  auto notification = std::make_shared<KVHasReadNotificationMessage>();
  notification->lastMessageSendTime = lastMessageSendTime;
  return notification;
}

std::optional<std::vector<uint8_t>> KVHasReadNotificationMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  if (lastMessageSendTime != 0) object["lastMessageSendTime"] = lastMessageSendTime;
  return kovo::JsonText::dumpBytes(object);
}

void KVHasReadNotificationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/true);
  // Absent bytes, or bytes that are not a JSON object, leave the time as it was.
  if (!dictionary) return;
  const kovo::Json* value = dictionary->objectForKey("lastMessageSendTime");
  lastMessageSendTime = value ? kovo::JsonValue::longLongValue(*value) : 0;
}
