#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// An image-and-text card, "KV:ImgTextMsg", flag 3. JSON: "title",
// "content" (the digest), "imageUri", "url", "extra", "user".
class KVRichContentMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:ImgTextMsg"; }
  static unsigned long persistentFlag() { return 3; }
  KV_CONTENT_CLASS_OF(KVRichContentMessage)

  // Each argument not given is stored as the empty text.
  static std::shared_ptr<KVRichContentMessage> messageWithTitle(
      std::optional<std::string> title, std::optional<std::string> digest,
      std::optional<std::string> imageURL, std::optional<std::string> url,
      std::optional<std::string> extra);
  // The same without a link (url becomes the empty text).
  static std::shared_ptr<KVRichContentMessage> messageWithTitleDigestImageURLExtra(
      std::optional<std::string> title, std::optional<std::string> digest,
      std::optional<std::string> imageURL, std::optional<std::string> extra);

  // Writes each of "imageUri", "extra", "content", "title", "url" that is
  // set, and "user" when a sender is attached.
  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<std::string> title;
  std::optional<std::string> digest;
  std::optional<std::string> imageURL;
  std::optional<std::string> url;
  std::optional<std::string> extra;
};
