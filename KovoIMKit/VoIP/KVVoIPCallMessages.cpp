/*
 * Encodes and decodes the two optional text members shared by the three call contents as a JSON
 * object.
 */
#include "KovoIMKit/VoIP/KVVoIPCallMessages.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"
#include "platform/Json.h"

std::optional<std::vector<uint8_t>> KVVoIPCallContent::encode() const {
  kovo::Json object = kovo::Json::object();
  KVWriteTextMembers(object, {{"callId", &callId}, {"extra", &extra}});
  return kovo::JsonText::dumpBytes(object);
}

void KVVoIPCallContent::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  // Unreadable data leaves both members as they were.
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) return;
  KVReadTextMembers(*dictionary, {{"callId", &callId}, {"extra", &extra}});
}
