#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"
#include "platform/Image.h"

// An image message, "KV:ImgMsg", flag 3: a JPEG thumbnail carried inline
// (base64 under "content") and the full image's address ("imageUri"), with
// "extra", "full" (only when true) and "user". A received thumbnail stays
// base64 text until first read. Used by one thread at a time: the getters
// fill fields on first read.
class KVImageMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:ImgMsg"; }
  static unsigned long persistentFlag() { return 3; }
  KV_CONTENT_CLASS_OF(KVImageMessage)

  // A content with the picture and its thumbnail (the thumbnail box of the
  // local settings).
  static std::shared_ptr<KVImageMessage> messageWithImage(const kovo::Image& image);
  // A content for the image file at the path (none gives ""), with the
  // thumbnail of that file's picture when it is one.
  static std::shared_ptr<KVImageMessage> messageWithImageURI(const std::optional<std::string>& path);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  // The thumbnail, decoded from the received base64 text on first read.
  const std::optional<kovo::Image>& thumbnailImage() const;
  void setThumbnailImage(std::optional<kovo::Image> image) { thumbnailImage_ = std::move(image); }

  // Where the full image is: a remote address as given, or a local path.
  // A local path of a content made on this device is moved under the
  // current app home when an earlier home's "Documents" or
  // "Library/Caches/KovoCloud" folder appears in it. A received content
  // never names a file outside those two folders of the current home: any
  // other local path it carries reads as none.
  const std::optional<std::string>& imageUrl() const;
  // Sets an address as made on this device.
  void setImageUrl(std::optional<std::string> url);

  // True for a text that begins with "/" or "~".
  static bool isLocalPath(const std::optional<std::string>& text);

  static constexpr const char* kArchiveClassName = "KVImageMessage";
  const char* archiveClassName() const override { return kArchiveClassName; }
  // "extra", "thumbnailImage", "imageUrl", "originalImage" (through the
  // getters); not full, the base64 text or the sender.
  void encodeWithCoder(KVCoder& coder) const override;
  static std::shared_ptr<KVImageMessage> initWithCoder(const KVCoder& coder);

  std::optional<std::string> extra;
  std::optional<kovo::Image> originalImage;
  bool full = false;
  bool isFull() const { return full; }
  std::optional<std::string> thumbnailBase64String;

 private:
  static std::optional<kovo::Image> thumbnailOf(const std::optional<kovo::Image>& picture);

  mutable std::optional<kovo::Image> thumbnailImage_;
  mutable std::optional<std::string> imageUrl_;
  // Whether imageUrl_ came from decoded bytes rather than from this device.
  bool urlReceived_ = false;
};
