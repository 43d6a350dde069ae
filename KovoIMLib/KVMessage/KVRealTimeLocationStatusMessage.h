#pragma once

#include <memory>
#include <optional>

#include "KovoIMLib/KVMessage/KVRealTimeLocationNoticeContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"
#include "platform/Location.h"

// One participant's current position while sharing, "KV:RL", flag 0.
// JSON: "latitude" and "longitude" (numbers, always written; 0 without a
// location), "extra", "user". Decoding sets a location whenever the bytes
// hold an object: each coordinate from a number or a text holding one,
// anything else 0. No digest.
class KVRealTimeLocationStatusMessage : public KVRealTimeLocationNoticeContent {
 public:
  static std::string getObjectName() { return "KV:RL"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVRealTimeLocationStatusMessage)

  static std::shared_ptr<KVRealTimeLocationStatusMessage> messageWithLocation(
      std::optional<kovo::Location> location);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<kovo::Location> location;
};
