/*
 * Builds, writes and reads the group notice, which holds five optional texts. The factory stores
 * them as given, encode writes the set ones into a JSON object, and decodeWithData reads them
 * back. No sender part is written or read here.
 */
#include "KovoIMLib/KVMessage/KVGroupNotificationMessage.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"

std::shared_ptr<KVGroupNotificationMessage> KVGroupNotificationMessage::notificationWithOperation(
    std::optional<std::string> operation, std::optional<std::string> operatorUserId,
    std::optional<std::string> data, std::optional<std::string> message,
    std::optional<std::string> extra) {
  auto notification = std::make_shared<KVGroupNotificationMessage>();
  notification->operation = std::move(operation);
  notification->operatorUserId = std::move(operatorUserId);
  notification->data = std::move(data);
  notification->message = std::move(message);
  notification->extra = std::move(extra);
  return notification;
}

std::optional<std::vector<uint8_t>> KVGroupNotificationMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  // The JSON keys match the field names, and decodeWithData reads the same five keys. Changing a
  // key on one side alone loses that field on the round trip.
  KVWriteTextMembers(object, {{"operation", &operation},
                              {"operatorUserId", &operatorUserId},
                              {"data", &data},
                              {"message", &message},
                              {"extra", &extra}});
  return kovo::JsonText::dumpBytes(object);
}

void KVGroupNotificationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& bytes) {
  std::optional<KVDictionary> dictionary = readObject(bytes, /*keepRawOnFailure=*/true);
  // Bytes that are not a JSON object leave all five fields as they were; readObject has already
  // kept those bytes as raw data.
  if (!dictionary) return;
  KVReadTextMembers(*dictionary, {{"operation", &operation},
                                  {"operatorUserId", &operatorUserId},
                                  {"data", &data},
                                  {"message", &message},
                                  {"extra", &extra}});
}
