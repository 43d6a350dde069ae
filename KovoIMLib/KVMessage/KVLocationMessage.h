#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"
#include "platform/Image.h"
#include "platform/Location.h"

// One fixed place shared in a message, "KV:LBSMsg", flag 3. JSON:
// "longitude", "latitude", "poi" (the name), "content" (base64 JPEG of the
// map picture at quality 0.3; "" without one), "extra", "user".
class KVLocationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:LBSMsg"; }
  static unsigned long persistentFlag() { return 3; }
  KV_CONTENT_CLASS_OF(KVLocationMessage)

  // The picture becomes a 360 x 360 thumbnail; without a name, the name is
  // "%lf %lf" of the longitude and the latitude.
  static std::shared_ptr<KVLocationMessage> messageWithLocationImage(
      const std::optional<kovo::Image>& image, kovo::Coordinate location,
      std::optional<std::string> locationName);

  std::optional<std::vector<uint8_t>> encode() const override;
  // Bytes that are not a JSON object are logged ("decode error %@") and
  // change nothing; the location changes only when both coordinates are
  // numbers.
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  // "location info (%f, %f)" of the longitude and the latitude.
  std::string description() const;

  static constexpr const char* kArchiveClassName = "KVLocationMessage";
  const char* archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(KVCoder& coder) const override;
  static std::shared_ptr<KVLocationMessage> initWithCoder(const KVCoder& coder);

  kovo::Coordinate location;
  std::optional<std::string> locationName;
  std::optional<kovo::Image> thumbnailImage;
  std::optional<std::string> extra;
};
