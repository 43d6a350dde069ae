#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A voice message, "KV:VcMsg", flag 3: WAV on the device, AMR (base64 under
// "content") on the wire, with "duration" (seconds), "extra" and "user".
// Encoding converts the WAV afresh each time; a received AMR text is
// converted to WAV on the first read of the audio. Used by one thread at a
// time: the audio getter fills fields on first read.
class KVVoiceMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:VcMsg"; }
  static unsigned long persistentFlag() { return 3; }
  KV_CONTENT_CLASS_OF(KVVoiceMessage)

  static std::shared_ptr<KVVoiceMessage> messageWithAudio(std::optional<std::vector<uint8_t>> wav,
                                                          int64_t duration);

  // Without audio that converts, neither "content" nor "duration" is
  // written.
  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  // The WAV audio; a pending AMR text is converted (once, whatever the
  // outcome) on first read.
  const std::optional<std::vector<uint8_t>>& wavAudioData() const;
  void setWavAudioData(std::optional<std::vector<uint8_t>> wav) { wavAudioData_ = std::move(wav); }

  static constexpr const char* kArchiveClassName = "KVVoiceMessage";
  const char* archiveClassName() const override { return kArchiveClassName; }
  // "extra", "duration", "wavAudioData" (through the getter).
  void encodeWithCoder(KVCoder& coder) const override;
  static std::shared_ptr<KVVoiceMessage> initWithCoder(const KVCoder& coder);

  int64_t duration = 0;
  std::optional<std::string> extra;
  mutable std::optional<std::string> amrBase64Content;

 private:
  mutable std::optional<std::vector<uint8_t>> wavAudioData_;
};
