/*
 * Looks a key up in a named .strings property list under the bundle resources, falling back to the
 * given value or else the key.
 */
#include "platform/StringTable.h"

#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace kovo {

std::string StringTable::localizedString(const std::string& key, const std::string& value,
                                         const std::string& table) {
  // A table name containing '/' is never read, which keeps lookups inside the resources directory;
  // an empty name skips the file.
  if (!table.empty() && table.find('/') == std::string::npos) {
    std::optional<Json> entries = PropertyList::readFile(Paths::bundleResources() + "/" + table + ".strings");
    if (entries) {
      if (std::optional<std::string> text = JsonValue::textMember(*entries, key.c_str())) return *text;
    }
  }
  return value.empty() ? key : value;
}

}  // namespace kovo
