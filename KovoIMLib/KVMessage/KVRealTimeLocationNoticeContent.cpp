/*
 * Shared encode and decode for the location-sharing contents. The status content also calls
 * finishEncode and decodeCommon, after it has handled its own coordinates.
 */
#include "KovoIMLib/KVMessage/KVRealTimeLocationNoticeContent.h"

std::optional<std::vector<uint8_t>> KVRealTimeLocationNoticeContent::encode() const {
  kovo::Json object = kovo::Json::object();
  // The plain step contents have no fields of their own, so the object starts empty before "extra"
  // and "user" are added.
  return finishEncode(object);
}

std::optional<std::vector<uint8_t>> KVRealTimeLocationNoticeContent::finishEncode(
    kovo::Json& object) const {
  writeText(object, "extra", extra);
  writeUserInfo(object);
  return kovo::JsonText::dumpBytes(object);
}

void KVRealTimeLocationNoticeContent::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (dictionary) decodeCommon(*dictionary);
}

void KVRealTimeLocationNoticeContent::decodeCommon(const KVDictionary& dictionary) {
  // A "extra" member that is not a text leaves the earlier value in place rather than clearing it.
  if (const kovo::Json* value = dictionary.objectForKey("extra"); value && value->is_string()) {
    extra = value->get<std::string>();
  }
  decodeUserInfoDirect(dictionary.objectForKey("user"));
}
