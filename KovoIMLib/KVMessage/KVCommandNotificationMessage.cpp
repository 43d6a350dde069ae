/*
 * Builds, writes and reads the command notice. The factory fills name and data, encode writes the
 * set texts into a JSON object, and decodeWithData reads them back from bytes.
 */
#include "KovoIMLib/KVMessage/KVCommandNotificationMessage.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"

std::shared_ptr<KVCommandNotificationMessage> KVCommandNotificationMessage::notificationWithName(
    std::optional<std::string> name, std::optional<std::string> data) {
  auto notification = std::make_shared<KVCommandNotificationMessage>();
  notification->name = std::move(name);
  notification->data = std::move(data);
  return notification;
}

std::optional<std::vector<uint8_t>> KVCommandNotificationMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  KVWriteTextMembers(object, {{"name", &name}, {"data", &data}});
  return kovo::JsonText::dumpBytes(object);
}

void KVCommandNotificationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& bytes) {
  std::optional<KVDictionary> dictionary = readObject(bytes, /*keepRawOnFailure=*/true);
  // When the bytes are not a JSON object, nothing is read, so name and data keep whatever they
  // held before.
  if (!dictionary) return;
  KVReadTextMembers(*dictionary, {{"name", &name}, {"data", &data}});
}
