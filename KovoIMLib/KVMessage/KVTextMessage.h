#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A plain text message, "KV:TxtMsg", flag 3. JSON: "content", "extra",
// "user". Archived under "content" and "extra" (not the sender).
class KVTextMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:TxtMsg"; }
  static unsigned long persistentFlag() { return 3; }
  KV_CONTENT_CLASS_OF(KVTextMessage)

  static std::shared_ptr<KVTextMessage> messageWithContent(std::optional<std::string> content);

  std::optional<std::vector<uint8_t>> encode() const override;
  // Bytes that are not a JSON object change nothing (rawJSONData included).
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  static constexpr const char* kArchiveClassName = "KVTextMessage";
  const char* archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(KVCoder& coder) const override;
  static std::shared_ptr<KVTextMessage> initWithCoder(const KVCoder& coder);

  std::optional<std::string> content;
  std::optional<std::string> extra;
};
