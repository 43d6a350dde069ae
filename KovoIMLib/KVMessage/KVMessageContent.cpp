#include "KovoIMLib/KVMessage/KVMessageContent.h"

#include "KovoIMLib/Utilities/KVContentClass.h"
#include "KovoIMLib/Utilities/KVDictionary.h"

void KVMessageContent::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  rawJSONData = data;
}

void KVMessageContent::decodeUserInfo(const kovo::Json* value) {
  std::optional<KVDictionary> dictionary = KVDictionary::initWithDictionary(value);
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
  user["name"] = senderUserInfo->name();
  if (senderUserInfo->portraitUri) user["icon"] = *senderUserInfo->portraitUri;
  if (senderUserInfo->userId) user["id"] = *senderUserInfo->userId;
  object["user"] = std::move(user);
}
