/*
 * Builds the contact notice and moves it through two forms: a JSON wire form and a keyed archive.
 * In the JSON form, encode adds the sender through writeUserInfo after the five texts, and
 * decodeWithData reads the sender back from the "user" member. The archive holds only the five
 * text fields. initWithCoder rebuilds the notice through the same factory, so an unarchived notice
 * carries no sender.
 */
#include "KovoIMLib/KVMessage/KVContactNotificationMessage.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"
#include "KovoIMLib/Utilities/KVCoder.h"

std::shared_ptr<KVContactNotificationMessage> KVContactNotificationMessage::notificationWithOperation(
    std::optional<std::string> operation, std::optional<std::string> sourceUserId,
    std::optional<std::string> targetUserId, std::optional<std::string> message,
    std::optional<std::string> extra) {
  auto notification = std::make_shared<KVContactNotificationMessage>();
  notification->operation = std::move(operation);
  notification->sourceUserId = std::move(sourceUserId);
  notification->targetUserId = std::move(targetUserId);
  notification->message = std::move(message);
  notification->extra = std::move(extra);
  return notification;
}

std::optional<std::vector<uint8_t>> KVContactNotificationMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  KVWriteTextMembers(object, {{"operation", &operation},
                              {"sourceUserId", &sourceUserId},
                              {"targetUserId", &targetUserId},
                              {"message", &message},
                              {"extra", &extra}});
  // The sender part goes after the five texts, and decodeWithData reads it back from "user".
  // Renaming that key on one side alone drops the sender.
  writeUserInfo(object);
  return kovo::JsonText::dumpBytes(object);
}

void KVContactNotificationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/true);
  // When the bytes are not a JSON object, both the five texts and the sender keep their earlier
  // values.
  if (!dictionary) return;
  KVReadTextMembers(*dictionary, {{"operation", &operation},
                                  {"sourceUserId", &sourceUserId},
                                  {"targetUserId", &targetUserId},
                                  {"message", &message},
                                  {"extra", &extra}});
  decodeUserInfo(dictionary->objectForKey("user"));
}

// The sender is left out of the archive, so a notice that goes through encodeWithCoder and
// initWithCoder loses it.
void KVContactNotificationMessage::encodeWithCoder(KVCoder& coder) const {
  coder.encodeText(operation, "operation");
  coder.encodeText(sourceUserId, "sourceUserId");
  coder.encodeText(targetUserId, "targetUserId");
  coder.encodeText(message, "message");
  coder.encodeText(extra, "extra");
}

std::shared_ptr<KVContactNotificationMessage> KVContactNotificationMessage::initWithCoder(
    const KVCoder& coder) {
  // The decoded texts are passed in the factory's argument order: operation, source, target,
  // message, extra. Swapping two of them would store each text in the other's field without any
  // error.
  return notificationWithOperation(coder.decodeTextForKey("operation"),
                                   coder.decodeTextForKey("sourceUserId"),
                                   coder.decodeTextForKey("targetUserId"),
                                   coder.decodeTextForKey("message"), coder.decodeTextForKey("extra"));
}
