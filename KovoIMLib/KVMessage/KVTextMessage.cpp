/*
 * Builds plain text messages and moves them between two forms: the JSON wire form, written and
 * read through the base class helpers (writeText, writeUserInfo, readObject, decodeUserInfo), and
 * the keyed archive form, written through encodeWithCoder and read back by initWithCoder.
 */
#include "KovoIMLib/KVMessage/KVTextMessage.h"

#include "KovoIMLib/Utilities/KVCoder.h"

std::shared_ptr<KVTextMessage> KVTextMessage::messageWithContent(std::optional<std::string> content) {
  auto message = std::make_shared<KVTextMessage>();
  message->content = std::move(content);
  return message;
}

std::optional<std::vector<uint8_t>> KVTextMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  // "content" is always meant to travel; an unset text has nothing to write.
  writeText(object, "content", content);
  writeText(object, "extra", extra);
  writeUserInfo(object);
  return kovo::JsonText::dumpBytes(object);
}

void KVTextMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) return;
  // Each key overwrites its field, so a key missing from the reply unsets text held from before.
  content = dictionary->stringObjectForKey("content");
  extra = dictionary->stringObjectForKey("extra");
  decodeUserInfo(dictionary->objectForKey("user"));
}

void KVTextMessage::encodeWithCoder(KVCoder& coder) const {
  coder.encodeText(content, "content");
  coder.encodeText(extra, "extra");
}

// The archive carries no sender, so a restored message has none attached.
std::shared_ptr<KVTextMessage> KVTextMessage::initWithCoder(const KVCoder& coder) {
  auto message = std::make_shared<KVTextMessage>();
  message->content = coder.decodeTextForKey("content");
  message->extra = coder.decodeTextForKey("extra");
  return message;
}
