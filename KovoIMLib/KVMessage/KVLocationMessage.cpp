/*
 * Builds location contents, writes them to and reads them from JSON, and archives them under fixed
 * keys. The JSON carries both coordinates, the place name, the map thumbnail as base64 JPEG,
 * "extra" and the sender. Decoding changes the location and thumbnail only when the bytes supply
 * them.
 */
#include "KovoIMLib/KVMessage/KVLocationMessage.h"

#include <cstdio>

#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVJSONConverter.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Log.h"

namespace {

// Formats two doubles into a 128-byte buffer. snprintf truncates longer output, so the result
// holds at most 127 characters.
std::string Format(const char* format, double a, double b) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

std::shared_ptr<KVLocationMessage> KVLocationMessage::messageWithLocationImage(
    const std::optional<kovo::Image>& image, kovo::Coordinate location,
    std::optional<std::string> locationName) {
  auto message = std::make_shared<KVLocationMessage>();
  message->thumbnailImage = KVUtilities::imageByScalingAndCropSize(image, {360, 360});
  message->location = location;
  message->locationName =
      locationName ? std::move(locationName)
                   : std::optional<std::string>(Format("%lf %lf", location.longitude, location.latitude));
  return message;
}

std::optional<std::vector<uint8_t>> KVLocationMessage::encode() const {
  std::optional<std::vector<uint8_t>> jpeg;
  if (thumbnailImage) jpeg = thumbnailImage->encodeJpeg(0.3);
  kovo::Json object = {{"longitude", location.longitude}, {"latitude", location.latitude}};
  writeText(object, "poi", locationName);
  // "content" is written even without a thumbnail, from the absent JPEG result.
  object["content"] = KVUtilities::base64EncodedStringFrom(jpeg);
  writeText(object, "extra", extra);
  writeUserInfo(object);
  std::optional<std::string> text = KVJSONConverter::jsonStringWithDictionary(object);
  // If conversion to text fails, the whole content encodes to none.
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

void KVLocationMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  if (!data) return;
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) {
    // A parse error has a description; a value of another kind has none.
    bool parses = kovo::JsonText::parse(*data).has_value();
    KV_LOG("decode error %s", parses ? "" : "The data is not valid JSON.");
    return;
  }
  std::optional<std::string> content = dictionary->stringObjectForKey("content");
  extra = dictionary->stringObjectForKey("extra");
  decodeUserInfo(dictionary->objectForKey("user"));
  // Without a text "content" member the thumbnail stays as it was. With one that fails base64 or
  // image decoding, the thumbnail becomes none.
  if (content) {
    std::optional<std::vector<uint8_t>> bytes = KVUtilities::dataWithBase64EncodedString(content);
    thumbnailImage = bytes ? kovo::Image::decode(*bytes) : std::nullopt;
  }
  std::optional<kovo::Json> latitude = dictionary->numberObjectForKey("latitude");
  std::optional<kovo::Json> longitude = dictionary->numberObjectForKey("longitude");
  // Both coordinates must be present as numbers; otherwise the earlier location is kept.
  if (latitude && longitude) {
    location = {kovo::JsonValue::doubleValue(*latitude), kovo::JsonValue::doubleValue(*longitude)};
  }
  // A missing "poi" clears the name, unlike the coordinates.
  locationName = dictionary->stringObjectForKey("poi");
}

std::string KVLocationMessage::description() const {
  return Format("location info (%f, %f)", location.longitude, location.latitude);
}

void KVLocationMessage::encodeWithCoder(KVCoder& coder) const {
  coder.encodeText(extra, "extra");
  coder.encodeImage(thumbnailImage, "thumbnailImage");
  coder.encodeText(locationName, "locationName");
  coder.encodeDouble(location.latitude, "latitude");
  coder.encodeDouble(location.longitude, "longitude");
}

std::shared_ptr<KVLocationMessage> KVLocationMessage::initWithCoder(const KVCoder& coder) {
  auto message = std::make_shared<KVLocationMessage>();
  message->extra = coder.decodeTextForKey("extra");
  message->thumbnailImage = coder.decodeImageForKey("thumbnailImage");
  message->locationName = coder.decodeTextForKey("locationName");
  message->location = {coder.decodeDoubleForKey("latitude"), coder.decodeDoubleForKey("longitude")};
  return message;
}
