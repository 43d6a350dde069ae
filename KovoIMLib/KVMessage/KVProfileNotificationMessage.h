#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A profile change notice, "KV:ProfileNtf", flag 1. JSON: "operation",
// "data", "extra". Bytes that are not a JSON object are kept in
// rawJSONData.
class KVProfileNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:ProfileNtf"; }
  static unsigned long persistentFlag() { return 1; }
  KV_CONTENT_CLASS_OF(KVProfileNotificationMessage)

  static std::shared_ptr<KVProfileNotificationMessage> notificationWithOperation(
      std::optional<std::string> operation, std::optional<std::string> data,
      std::optional<std::string> extra);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<std::string> operation;
  std::optional<std::string> data;
  std::optional<std::string> extra;
};
