/*
 * Builds, encodes and decodes the profile change notice. The factory fills the three texts, encode
 * writes them into one JSON object, and decode reads the same three members back.
 */
#include "KovoIMLib/KVMessage/KVProfileNotificationMessage.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"

std::shared_ptr<KVProfileNotificationMessage> KVProfileNotificationMessage::notificationWithOperation(
    std::optional<std::string> operation, std::optional<std::string> data,
    std::optional<std::string> extra) {
  // The texts are moved in, so the caller's arguments are left in a moved-from state.
  auto notification = std::make_shared<KVProfileNotificationMessage>();
  notification->operation = std::move(operation);
  notification->data = std::move(data);
  notification->extra = std::move(extra);
  return notification;
}

std::optional<std::vector<uint8_t>> KVProfileNotificationMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  KVWriteTextMembers(object, {{"operation", &operation}, {"data", &data}, {"extra", &extra}});
  return kovo::JsonText::dumpBytes(object);
}

void KVProfileNotificationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& bytes) {
  // Passing true keeps bytes that are not a JSON object in rawJSONData and leaves operation, data
  // and extra untouched.
  std::optional<KVDictionary> dictionary = readObject(bytes, /*keepRawOnFailure=*/true);
  if (!dictionary) return;
  KVReadTextMembers(*dictionary, {{"operation", &operation}, {"data", &data}, {"extra", &extra}});
}
