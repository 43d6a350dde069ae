#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVRichContentItem.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A public-service article, "KV:PSImgTxtMsg", flag 3 (the base's). Read
// only: it encodes to nothing. JSON: "articles" (the first object element
// is the article) and "extra"; no sender.
class KVPublicServiceRichContentMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:PSImgTxtMsg"; }
  KV_CONTENT_CLASS_OF(KVPublicServiceRichContentMessage)

  std::optional<std::vector<uint8_t>> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::shared_ptr<KVRichContentItem> richConent;
  std::optional<std::string> extra;
};
