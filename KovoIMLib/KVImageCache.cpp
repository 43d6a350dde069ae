#include "KovoIMLib/KVImageCache.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Clock.h"

bool KVIsSafePathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

// A name no other unsaved image of this or another run takes: the time,
// a counter of this process and a random part.
std::string UnsavedImageName() {
  static std::atomic<uint64_t> counter{0};
  static const uint32_t run = [] {
    std::random_device device;
    return static_cast<uint32_t>(device());
  }();
  const auto ms = static_cast<long long>(kovo::Clock::nowSeconds() * 1000.0);
  char name[96];
  std::snprintf(name, sizeof name, "Image_unsaved_%lld_%08x_%llu", ms, run,
                static_cast<unsigned long long>(counter.fetch_add(1) + 1));
  return name;
}

}  // namespace

std::string KVImageCachePath(const std::optional<std::string>& userId, int64_t messageId) {
  std::string folder = KVUtilities::kovoImageCacheDirectory();
  const bool userFolder = userId && KVIsSafePathComponent(*userId);
  if (userFolder) folder += "/" + *userId;
  folder += "/KVImageCache/";
  // Ids are only unique within one user's store.
  if (messageId <= 0 || !userFolder) return folder + UnsavedImageName();
  return folder + "Image_" + std::to_string(messageId);
}
