#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A command notice, "KV:CmdNtf", flag 1. JSON: "name", "data" (a nested
// object arrives as its JSON text). Bytes that are not a JSON object are
// kept in rawJSONData.
class KVCommandNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:CmdNtf"; }
  static unsigned long persistentFlag() { return 1; }
  KV_CONTENT_CLASS_OF(KVCommandNotificationMessage)

  static std::shared_ptr<KVCommandNotificationMessage> notificationWithName(
      std::optional<std::string> name, std::optional<std::string> data);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<std::string> name;
  std::optional<std::string> data;
};
