/*
 * Holds voice audio as WAV and converts it to AMR in base64 for the wire. A received AMR text
 * waits in amrBase64Content until the getter converts it. encode and encodeWithCoder both go
 * through that getter.
 */
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"

#include "KovoIMLib/Utilities/KVAMRDataConverter.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVUtilities.h"

std::shared_ptr<KVVoiceMessage> KVVoiceMessage::messageWithAudio(
    std::optional<std::vector<uint8_t>> wav, int64_t duration) {
  auto message = std::make_shared<KVVoiceMessage>();
  message->wavAudioData_ = std::move(wav);
  message->duration = duration;
  return message;
}

const std::optional<std::vector<uint8_t>>& KVVoiceMessage::wavAudioData() const {
  // The stored WAV is returned as is when present, or when there is no pending AMR text to
  // convert.
  if (wavAudioData_ || !amrBase64Content) return wavAudioData_;
  std::optional<std::vector<uint8_t>> amr = KVUtilities::dataWithBase64EncodedString(amrBase64Content);
  // The pending text is cleared before conversion, so a failed base64 decode or conversion is not
  // retried; later reads return none.
  amrBase64Content.reset();
  if (amr) wavAudioData_ = KVAMRDataConverter::sharedAMRDataConverter().dcodeAMRToWAVE(*amr);
  return wavAudioData_;
}

std::optional<std::vector<uint8_t>> KVVoiceMessage::encode() const {
  // The AMR is produced anew on each call, through the getter, so a pending received AMR is first
  // turned into WAV and then back.
  std::optional<std::vector<uint8_t>> amr =
      KVAMRDataConverter::sharedAMRDataConverter().ecodeWAVEToAMR(wavAudioData(), 1, 16);
  kovo::Json object = kovo::Json::object();
  if (amr) {
    object["content"] = KVUtilities::base64EncodedStringFrom(amr);
    // duration is only written together with content.
    object["duration"] = duration;
  }
  writeText(object, "extra", extra);
  writeUserInfo(object);
  return kovo::JsonText::dumpBytes(object);
}

void KVVoiceMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) return;
  amrBase64Content = dictionary->stringObjectForKey("content");
  extra = dictionary->stringObjectForKey("extra");
  std::optional<kovo::Json> seconds = dictionary->numberObjectForKey("duration");
  // A missing or non-number duration reads as 0.
  duration = seconds ? kovo::JsonValue::longLongValue(*seconds) : 0;
  decodeUserInfo(dictionary->objectForKey("user"));
}

void KVVoiceMessage::encodeWithCoder(KVCoder& coder) const {
  coder.encodeText(extra, "extra");
  coder.encodeInteger(duration, "duration");
  // The archive keeps WAV, not AMR, and reading it here forces any pending conversion.
  coder.encodeBytes(wavAudioData(), "wavAudioData");
}

std::shared_ptr<KVVoiceMessage> KVVoiceMessage::initWithCoder(const KVCoder& coder) {
  auto message = std::make_shared<KVVoiceMessage>();
  message->extra = coder.decodeTextForKey("extra");
  message->duration = coder.decodeInt64ForKey("duration");
  // The audio is set directly, without going through the getter, and no AMR text is pending after
  // a restore.
  message->wavAudioData_ = coder.decodeBytesForKey("wavAudioData");
  return message;
}
