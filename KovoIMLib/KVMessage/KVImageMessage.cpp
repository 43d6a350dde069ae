/*
 * Builds image contents, converts them to and from JSON and a keyed archive, and limits where a
 * local image path may point. Both factories compute the thumbnail when the content is made. A
 * decoded content instead keeps base64 text, which thumbnailImage() turns into a picture on first
 * read. imageUrl() moves paths from an earlier app home under the current one, and for received
 * contents admits only files under the current home's Documents or media cache folder. encode and
 * encodeWithCoder read through these getters, so they may fill or rewrite the cached fields.
 */
#include "KovoIMLib/KVMessage/KVImageMessage.h"

#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVLocalConfiguration.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kCacheTail = "Library/Caches/KovoCloud";

// True when no component of the relative path is empty, "." or "..", and it
// holds no NUL: appended to a folder, it stays inside that folder.
bool StaysInside(const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // Start may equal size, so a trailing slash yields one last empty part: "a/b" passes, while
  // "a/", "/a", "a//b" and "" all fail.
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// The path re-rooted under `home` from the first "Documents" (or, without
// one, "Library/Caches/KovoCloud") in it; none when it has neither or the
// result would leave the home.
std::optional<std::string> Rerooted(const std::string& path, const std::string& home) {
  // Documents is tried first. For example, "/old/Documents/x.jpg" with home "/h" becomes
  // "/h/Documents/x.jpg", the tail taken from the match onward.
  size_t at = path.find("Documents");
  if (at == std::string::npos) at = path.find(kCacheTail);
  if (at == std::string::npos) return std::nullopt;
  std::string tail = path.substr(at);
  // The whole tail is checked, so a ".." after the matched folder gives none rather than a path
  // outside the home.
  if (!StaysInside(tail)) return std::nullopt;
  return home + "/" + tail;
}

// True when the path lies inside the home's documents or media cache
// folder, with no component that could climb out.
bool InsideMediaFolders(const std::string& path, const std::string& home) {
  for (const std::string& root : {home + "/Documents/", home + "/" + kCacheTail + "/"}) {
    // rfind at position 0 is a prefix test, and the remainder must also pass StaysInside, so
    // "/h/Documents/../etc" fails.
    if (path.rfind(root, 0) == 0 && StaysInside(path.substr(root.size()))) return true;
  }
  return false;
}

}  // namespace

std::optional<kovo::Image> KVImageMessage::thumbnailOf(const std::optional<kovo::Image>& picture) {
  // The box is read from the shared settings on each call, so a change affects only thumbnails
  // made afterwards.
  const KVLocalConfiguration& settings = KVLocalConfiguration::sharedInstance();
  return KVUtilities::imageByScalingAndCropSize(
      picture, {static_cast<double>(settings.thumbnailWidth),
                static_cast<double>(settings.thumbnailHeight)});
}

std::shared_ptr<KVImageMessage> KVImageMessage::messageWithImage(const kovo::Image& image) {
  auto message = std::make_shared<KVImageMessage>();
  message->thumbnailImage_ = thumbnailOf(image);
  message->originalImage = image;
  return message;
}

std::shared_ptr<KVImageMessage> KVImageMessage::messageWithImageURI(
    const std::optional<std::string>& path) {
  auto message = std::make_shared<KVImageMessage>();
  message->imageUrl_ = path.value_or("");
  std::optional<kovo::Image> picture;
  if (path) picture = kovo::Image::loadFile(*path);
  message->thumbnailImage_ = thumbnailOf(picture);
  return message;
}

bool KVImageMessage::isLocalPath(const std::optional<std::string>& text) {
  return text && !text->empty() && (text->front() == '/' || text->front() == '~');
}

void KVImageMessage::setImageUrl(std::optional<std::string> url) {
  imageUrl_ = std::move(url);
  // An address set here counts as this device's own, so imageUrl() moves it under the current home
  // rather than filtering it.
  urlReceived_ = false;
}

const std::optional<std::string>& KVImageMessage::imageUrl() const {
  if (!isLocalPath(imageUrl_)) return imageUrl_;
  const std::string home = kovo::Paths::home();
  const std::string& path = *imageUrl_;
  // A received path already inside the media folders is returned as is. Any other gets one chance
  // through re-rooting; if that fails it is cleared and reads as none from then on.
  if (urlReceived_) {
    // A peer's text may name any file; only our own media folders count.
    if (!InsideMediaFolders(path, home)) {
      std::optional<std::string> moved = Rerooted(path, home);
      if (moved && InsideMediaFolders(*moved, home)) {
        imageUrl_ = moved;
      } else {
        KV_LOG("refused local image path of a received content: %s", path.c_str());
        imageUrl_.reset();
      }
    }
    return imageUrl_;
  }
  // A local path of this device is kept if it contains either folder of the current home anywhere,
  // not only at its start. Otherwise it is re-rooted when possible and kept unchanged when not.
  if (path.find(home + "/Documents") != std::string::npos ||
      path.find(home + "/" + kCacheTail) != std::string::npos) {
    return imageUrl_;
  }
  if (std::optional<std::string> moved = Rerooted(path, home)) imageUrl_ = moved;
  return imageUrl_;
}

const std::optional<kovo::Image>& KVImageMessage::thumbnailImage() const {
  if (thumbnailImage_) return thumbnailImage_;
  // With neither a picture nor base64 text there is nothing to decode, and the error is logged on
  // every such read.
  if (!thumbnailBase64String) {
    KV_LOG(">>>>>>>> Error!!!!!!!! thumbnail is missing...");
    return thumbnailImage_;
  }
  std::optional<std::vector<uint8_t>> bytes =
      KVUtilities::dataWithBase64EncodedString(thumbnailBase64String);
  // A failed decode leaves the field empty, so the next read tries to decode again.
  if (bytes) thumbnailImage_ = kovo::Image::decode(*bytes);
  return thumbnailImage_;
}

std::optional<std::vector<uint8_t>> KVImageMessage::encode() const {
  const KVLocalConfiguration& settings = KVLocalConfiguration::sharedInstance();
  std::optional<std::string> base64;
  // The getter decodes a received thumbnail first, so a decoded content re-encodes its picture as
  // JPEG rather than copying its base64 text.
  if (const std::optional<kovo::Image>& thumbnail = thumbnailImage()) {
    std::optional<std::vector<uint8_t>> jpeg = thumbnail->encodeJpeg(settings.thumbnailQuality);
    if (jpeg) base64 = KVUtilities::base64EncodedStringFrom(jpeg);
  }
  KV_LOG("thumbnailBase64String = %ld", static_cast<long>(base64 ? base64->size() : 0));
  kovo::Json object = kovo::Json::object();
  // Each member on its own: a missing thumbnail must not take the image's
  // address off the wire.
  writeText(object, "content", base64);
  writeText(object, "imageUri", imageUrl());
  writeText(object, "extra", extra);
  if (full) object["full"] = true;
  writeUserInfo(object);
  KV_LOG("~~~~~~~~~~~~~~~~~~~~~sender~~~~~~~~~~~~~~~~~~~~~~~~~");
  KV_LOG("~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
  return kovo::JsonText::dumpBytes(object);
}

void KVImageMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  KV_LOG("~~~~~~~~~~~~~~~~~~~~~receiver~~~~~~~~~~~~~~~~~~~~~~~");
  KV_LOG("~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
  // Absent bytes and non-object JSON both leave every field unchanged, and neither is kept as raw
  // data.
  if (!data) return;
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) {
    KV_LOG("ERROR: JSON is nil!!");
    return;
  }
  imageUrl_ = dictionary->stringObjectForKey("imageUri");
  // Marks the address as received, so later imageUrl() reads filter it against the media folders.
  urlReceived_ = true;
  extra = dictionary->stringObjectForKey("extra");
  std::optional<kovo::Json> isFull = dictionary->numberObjectForKey("full");
  // For example, 1 gives true, while 0 or a missing member gives false.
  full = isFull && kovo::JsonValue::boolValue(*isFull);
  decodeUserInfo(dictionary->objectForKey("user"));
  thumbnailBase64String = dictionary->stringObjectForKey("content");
}

void KVImageMessage::encodeWithCoder(KVCoder& coder) const {
  coder.encodeText(extra, "extra");
  coder.encodeImage(thumbnailImage(), "thumbnailImage");
  // Archiving reads through the getters, so a received path may be re-rooted or dropped before it
  // is stored.
  coder.encodeText(imageUrl(), "imageUrl");
  coder.encodeImage(originalImage, "originalImage");
}

std::shared_ptr<KVImageMessage> KVImageMessage::initWithCoder(const KVCoder& coder) {
  auto message = std::make_shared<KVImageMessage>();
  message->extra = coder.decodeTextForKey("extra");
  message->thumbnailImage_ = coder.decodeImageForKey("thumbnailImage");
  // urlReceived_ keeps its default of false, so a restored address is treated as made on this
  // device.
  message->imageUrl_ = coder.decodeTextForKey("imageUrl");
  message->originalImage = coder.decodeImageForKey("originalImage");
  return message;
}
