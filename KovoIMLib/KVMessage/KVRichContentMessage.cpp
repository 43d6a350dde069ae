/*
 * Builds, encodes and decodes a single rich message. The factories fill every text, encode writes
 * the set texts plus the sender, and decode maps the JSON keys back onto the fields.
 */
#include "KovoIMLib/KVMessage/KVRichContentMessage.h"


std::shared_ptr<KVRichContentMessage> KVRichContentMessage::messageWithTitle(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> url,
    std::optional<std::string> extra) {
  auto message = std::make_shared<KVRichContentMessage>();
  // value_or("") turns each missing argument into an empty text, so a message built by a factory
  // has all five fields set and encode writes all five.
  message->title = title.value_or("");
  message->digest = digest.value_or("");
  message->imageURL = imageURL.value_or("");
  message->url = url.value_or("");
  message->extra = extra.value_or("");
  return message;
}

std::shared_ptr<KVRichContentMessage> KVRichContentMessage::messageWithTitleDigestImageURLExtra(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> extra) {
  // Even though url is passed as none, it still becomes "", so the encoded object carries "url":
  // "".
  return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt,
                          std::move(extra));
}

std::optional<std::vector<uint8_t>> KVRichContentMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  // The JSON names differ from the field names: imageURL goes out as "imageUri" and digest as
  // "content".
  const std::pair<const char*, const std::optional<std::string>*> pairs[] = {
      {"imageUri", &imageURL}, {"extra", &extra}, {"content", &digest},
      {"title", &title},       {"url", &url},
  };
  // Each set member is written on its own: an unset one in the middle must
  // not take the ones after it off the wire.
  for (const auto& [key, value] : pairs) {
    if (*value) object[key] = **value;
  }
  writeUserInfo(object);
  return kovo::JsonText::dumpBytes(object);
}

void KVRichContentMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) return;
  // Each field is reassigned from the reader's answer for its key, so a value set before decoding
  // does not survive it.
  imageURL = dictionary->stringObjectForKey("imageUri");
  title = dictionary->stringObjectForKey("title");
  extra = dictionary->stringObjectForKey("extra");
  digest = dictionary->stringObjectForKey("content");
  url = dictionary->stringObjectForKey("url");
  // The sender follows the typed rules: when "user" is not an object, senderUserInfo is left as it
  // was.
  decodeUserInfo(dictionary->objectForKey("user"));
}
