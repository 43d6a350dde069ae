/*
 * Builds the shared media settings by reading KVConfig.plist from the bundle resources and picking
 * numbers out of its Voice and Image sections. A setting is replaced only when its key is present
 * and reads as a number, boolean or text; otherwise the header's default stays. One instance is
 * handed out under a mutex, and resetForTesting drops it so that the next sharedInstance call
 * reads the file again.
 */
#include "KovoIMLib/Utilities/KVLocalConfiguration.h"

#include <memory>
#include <mutex>
#include <optional>

#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace {

// Guard and storage of the single instance. sharedInstance and resetForTesting both take g_mutex
// before touching g_instance.
std::mutex g_mutex;
std::unique_ptr<KVLocalConfiguration> g_instance;

// A value that reads as a number: a number, a boolean or a text.
const kovo::Json* NumberLike(const kovo::Json* section, const char* key) {
  if (!section || !section->is_object()) return nullptr;
  auto it = section->find(key);
  if (it == section->end()) return nullptr;
  if (!(it->is_number() || it->is_boolean() || it->is_string())) return nullptr;
  return &*it;
}

// Returns the raw member with no type check. NumberLike then rejects a section that is not an
// object.
const kovo::Json* Section(const std::optional<kovo::Json>& root, const char* key) {
  if (!root || !root->is_object()) return nullptr;
  auto it = root->find(key);
  return it == root->end() ? nullptr : &*it;
}

// The file gives a bit rate and the field keeps its index in this eight-entry table: 12200 gives 7
// and 4750 gives 0. Any rate not listed, such as 8000, gives 5, which equals the field's default.
int32_t ModeForBitRate(int32_t bitRate) {
  static const int32_t kRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  for (int32_t mode = 0; mode < 8; ++mode) {
    if (kRates[mode] == bitRate) return mode;
  }
  return 5;
}

}  // namespace

KVLocalConfiguration::KVLocalConfiguration() {
  std::optional<kovo::Json> root =
      kovo::PropertyList::readFile(kovo::Paths::bundleResources() + "/KVConfig.plist");
  if (const kovo::Json* rate = NumberLike(Section(root, "Voice"), "AudioEncodingBitRate")) {
    voiceEncodeBitRate = ModeForBitRate(kovo::JsonValue::intValue(*rate));
  }
  const kovo::Json* image = Section(root, "Image");
  if (const kovo::Json* v = NumberLike(image, "ImageQuality")) imageQuality = kovo::JsonValue::floatValue(*v);
  auto size = [&](const char* key, uint64_t& field) {
    if (const kovo::Json* v = NumberLike(image, key)) {
      field = static_cast<uint64_t>(kovo::JsonValue::longLongValue(*v));
    }
  };
  size("ImageWidth", imageWidth);
  size("ImageHeight", imageHeight);
  size("ThumbnailWidth", thumbnailWidth);
  size("ThumbnailHeight", thumbnailHeight);
  if (const kovo::Json* v = NumberLike(image, "ThumbnailQuality")) {
    thumbnailQuality = kovo::JsonValue::floatValue(*v);
  }
}

// The lock is held while the file is read, so concurrent first callers wait and only one instance
// is ever made. The returned reference stays valid until resetForTesting destroys the instance.
const KVLocalConfiguration& KVLocalConfiguration::sharedInstance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_instance) g_instance = std::make_unique<KVLocalConfiguration>();
  return *g_instance;
}

void KVLocalConfiguration::resetForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_instance.reset();
}
