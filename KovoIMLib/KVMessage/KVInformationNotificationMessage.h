#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// An information notice, "KV:InfoNtf", flag 1. JSON: "message", "extra"
// (no sender). Bytes that are not a JSON object are kept in rawJSONData.
class KVInformationNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:InfoNtf"; }
  static unsigned long persistentFlag() { return 1; }
  KV_CONTENT_CLASS_OF(KVInformationNotificationMessage)

  static std::shared_ptr<KVInformationNotificationMessage> notificationWithMessage(
      std::optional<std::string> message, std::optional<std::string> extra);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<std::string> message;
  std::optional<std::string> extra;
};
