#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A discussion event, "KV:DizNtf", flag 1. Types: 1 members invited
// (extension: their ids joined by ","), 2 a member quit, 3 renamed
// (extension: the new name), 4 members removed (extension: their ids),
// 5 invitation switch (extension "1" closed, else open). JSON: "type"
// (integer, always), "operator", "extension". Bytes that are not a JSON
// object are kept in rawJSONData. Archived under "type", "operatorId",
// "extension".
class KVDiscussionNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:DizNtf"; }
  static unsigned long persistentFlag() { return 1; }
  KV_CONTENT_CLASS_OF(KVDiscussionNotificationMessage)

  // An operator or extension not given is stored as the empty text.
  static std::shared_ptr<KVDiscussionNotificationMessage> notificationWithType(
      int64_t type, std::optional<std::string> operatorId, std::optional<std::string> extension);

  std::optional<std::vector<uint8_t>> encode() const override;
  // "type" counts only when it is a JSON number; anything else reads 0.
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  static constexpr const char* kArchiveClassName = "KVDiscussionNotificationMessage";
  const char* archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(KVCoder& coder) const override;
  static std::shared_ptr<KVDiscussionNotificationMessage> initWithCoder(const KVCoder& coder);

  int64_t type = 0;
  std::optional<std::string> operatorId;
  std::optional<std::string> extension;
};
