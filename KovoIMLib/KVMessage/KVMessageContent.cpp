/*
 * Shared pieces for every content. They include the base decode, which only keeps the raw bytes,
 * and a JSON-object reader that subclasses call first. They also include writeText for optional
 * members and a pair that writes and reads the sender under "user" with "id", "name" and "icon".
 */
#include "KovoIMLib/KVMessage/KVMessageContent.h"

#include "KovoIMLib/Utilities/KVContentClass.h"
#include "KovoIMLib/Utilities/KVDictionary.h"

void KVMessageContent::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  rawJSONData = data;
}

void KVMessageContent::decodeUserInfo(const kovo::Json* value) {
  std::optional<KVDictionary> dictionary = KVDictionary::initWithDictionary(value);
  // When no dictionary can be made from the value, any earlier sender is kept.
  if (!dictionary) return;
  senderUserInfo = std::make_shared<KVUserInfo>(dictionary->stringObjectForKey("id"),
                                                dictionary->stringObjectForKey("name"),
                                                dictionary->stringObjectForKey("icon"));
}

const KVContentClass& KVMessageContent::contentClass() const {
  return KVContentClass::of<KVMessageContent>();
}

void KVMessageContent::writeUserInfo(kovo::Json& object) const {
  if (!senderUserInfo) return;
  kovo::Json user = kovo::Json::object();
  // The name is always written, while icon and id are written only when set.
  user["name"] = senderUserInfo->name();
  if (senderUserInfo->portraitUri) user["icon"] = *senderUserInfo->portraitUri;
  if (senderUserInfo->userId) user["id"] = *senderUserInfo->userId;
  object["user"] = std::move(user);
}

void KVMessageContent::writeText(kovo::Json& object, const char* key,
                                 const std::optional<std::string>& text) {
  // An absent text writes no member at all, so a decoder sees it missing rather than null.
  if (text) object[key] = *text;
}

std::optional<KVDictionary> KVMessageContent::readObject(
    const std::optional<std::vector<uint8_t>>& data, bool keepRawOnFailure) {
  if (!data) return std::nullopt;
  std::optional<KVDictionary> dictionary = KVDictionary::withJSONData(*data);
  // Raw bytes are kept only on a parse failure when asked. Absent input returns before this and
  // keeps nothing.
  if (!dictionary && keepRawOnFailure) rawJSONData = data;
  return dictionary;
}

void KVMessageContent::decodeUserInfoDirect(const kovo::Json* value) {
  if (!value || !value->is_object()) return;
  // Each absent key gives none for its field, and the object is read directly rather than through
  // KVDictionary.
  auto text = [value](const char* key) -> std::optional<std::string> {
    auto it = value->find(key);
    return it == value->end() ? std::nullopt : kovo::JsonValue::text(*it);
  };
  senderUserInfo = std::make_shared<KVUserInfo>(text("id"), text("name"), text("icon"));
}
