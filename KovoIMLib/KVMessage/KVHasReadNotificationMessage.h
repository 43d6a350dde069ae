#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A read receipt, "KV:ReadNtf", flag 0: the send time (ms) of the last
// message read. JSON: "lastMessageSendTime" (written only when not 0; read
// from a number, a boolean or a text holding digits; any other kind reads
// 0). Bytes that are not a JSON object are kept in rawJSONData.
class KVHasReadNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:ReadNtf"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVHasReadNotificationMessage)

  static std::shared_ptr<KVHasReadNotificationMessage> notificationWithLastMessageSendTime(
      int64_t lastMessageSendTime);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  int64_t lastMessageSendTime = 0;
};
