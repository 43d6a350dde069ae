#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A notice about an operation on a group, "KV:GrpNtf", flag 1. JSON:
// "operation", "operatorUserId", "data", "message", "extra", each a text
// written when set (no sender). Decoding assigns all five (a missing member
// clears its field); bytes that are not a JSON object are kept in
// rawJSONData and change no field.
class KVGroupNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:GrpNtf"; }
  static unsigned long persistentFlag() { return 1; }
  KV_CONTENT_CLASS_OF(KVGroupNotificationMessage)

  static std::shared_ptr<KVGroupNotificationMessage> notificationWithOperation(
      std::optional<std::string> operation, std::optional<std::string> operatorUserId,
      std::optional<std::string> data, std::optional<std::string> message,
      std::optional<std::string> extra);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<std::string> operatorUserId;
  std::optional<std::string> operation;
  std::optional<std::string> data;
  std::optional<std::string> message;
  std::optional<std::string> extra;
};
