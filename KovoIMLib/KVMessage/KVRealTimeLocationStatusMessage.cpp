/*
 * Carries one position during location sharing. Encode writes the coordinates and then hands the
 * object to finishEncode for "extra" and "user". Decode reads the coordinates first and then the
 * shared fields.
 */
#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"

std::shared_ptr<KVRealTimeLocationStatusMessage> KVRealTimeLocationStatusMessage::messageWithLocation(
    std::optional<kovo::Location> location) {
  auto message = std::make_shared<KVRealTimeLocationStatusMessage>();
  message->location = location;
  return message;
}

std::optional<std::vector<uint8_t>> KVRealTimeLocationStatusMessage::encode() const {
  // Without a location the default coordinate is written, which gives 0 for both numbers.
  kovo::Coordinate at = location ? location->coordinate : kovo::Coordinate{};
  kovo::Json object = {{"latitude", at.latitude}, {"longitude", at.longitude}};
  return finishEncode(object);
}

void KVRealTimeLocationStatusMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) return;
  auto coordinate = [&](const char* key) {
    const kovo::Json* value = dictionary->objectForKey(key);
    // Booleans, null, arrays and objects read as 0. A text such as "31.2" is converted through
    // doubleValue.
    if (!value || !(value->is_number() || value->is_string())) return 0.0;
    return kovo::JsonValue::doubleValue(*value);
  };
  // Location is replaced for every object, so bytes without coordinates set it to (0, 0).
  location = kovo::Location(coordinate("latitude"), coordinate("longitude"));
  decodeCommon(*dictionary);
}
