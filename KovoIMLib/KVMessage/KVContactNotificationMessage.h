#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A contact (friend request) notice, "KV:ContactNtf", flag 1. JSON:
// "operation", "sourceUserId", "targetUserId", "message", "extra", "user".
// Bytes that are not a JSON object are kept in rawJSONData. Archived under
// the five field names (not the sender).
class KVContactNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:ContactNtf"; }
  static unsigned long persistentFlag() { return 1; }
  KV_CONTENT_CLASS_OF(KVContactNotificationMessage)

  static std::shared_ptr<KVContactNotificationMessage> notificationWithOperation(
      std::optional<std::string> operation, std::optional<std::string> sourceUserId,
      std::optional<std::string> targetUserId, std::optional<std::string> message,
      std::optional<std::string> extra);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  static constexpr const char* kArchiveClassName = "KVContactNotificationMessage";
  const char* archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(KVCoder& coder) const override;
  static std::shared_ptr<KVContactNotificationMessage> initWithCoder(const KVCoder& coder);

  std::optional<std::string> operation;
  std::optional<std::string> sourceUserId;
  std::optional<std::string> targetUserId;
  std::optional<std::string> message;
  std::optional<std::string> extra;
};
