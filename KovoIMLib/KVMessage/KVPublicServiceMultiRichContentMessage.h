#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVRichContentItem.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A public-service message with several articles, "KV:PSMultiImgTxtMsg",
// flag 3. Read only: it encodes to nothing. JSON: "articles" (one item per
// object element, in order; other elements skipped) and "extra".
class KVPublicServiceMultiRichContentMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:PSMultiImgTxtMsg"; }
  static unsigned long persistentFlag() { return 3; }
  KV_CONTENT_CLASS_OF(KVPublicServiceMultiRichContentMessage)

  std::optional<std::vector<uint8_t>> encode() const override { return std::nullopt; }
  // Bytes that are not a JSON object change nothing.
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::vector<std::shared_ptr<KVRichContentItem>> richConents;
  std::optional<std::string> extra;
};
