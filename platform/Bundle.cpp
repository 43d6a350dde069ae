/*
 * Reads Info.plist from the bundle resources on every lookup and returns one key of its top-level
 * object. bundleIdentifier falls back to the default when that value is not text.
 */
#include "platform/Bundle.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace kovo {

std::optional<Json> Bundle::objectForInfoDictionaryKey(const std::string& key) {
  std::optional<Json> info = PropertyList::readFile(Paths::bundleResources() + "/Info.plist");
  // A missing or unreadable file, or one whose top level is not an object, counts as no value.
  if (!info || !info->is_object()) return std::nullopt;
  auto found = info->find(key);
  if (found == info->end()) return std::nullopt;
  return *found;
}

std::string Bundle::bundleIdentifier() {
  std::optional<Json> value = objectForInfoDictionaryKey("CFBundleIdentifier");
  if (value && value->is_string()) return value->get<std::string>();
  return kDefaultIdentifier;
}

}  // namespace kovo
