/*
 * Makes, writes and reads the information notice through the shared text-member helpers, so
 * encoding and decoding use the same two key-to-field pairs.
 */
#include "KovoIMLib/KVMessage/KVInformationNotificationMessage.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"

std::shared_ptr<KVInformationNotificationMessage> KVInformationNotificationMessage::
    notificationWithMessage(std::optional<std::string> message, std::optional<std::string> extra) {
  auto notification = std::make_shared<KVInformationNotificationMessage>();
  notification->message = std::move(message);
  notification->extra = std::move(extra);
  return notification;
}

std::optional<std::vector<uint8_t>> KVInformationNotificationMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  KVWriteTextMembers(object, {{"message", &message}, {"extra", &extra}});
  return kovo::JsonText::dumpBytes(object);
}

void KVInformationNotificationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/true);
  // Absent or non-object bytes return here with both fields untouched, and readObject has already
  // kept non-object bytes as raw data.
  if (!dictionary) return;
  KVReadTextMembers(*dictionary, {{"message", &message}, {"extra", &extra}});
}
