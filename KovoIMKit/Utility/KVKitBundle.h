#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/BundleResources.h"

// The resources the kit ships with, compiled into the program from
// KovoIMKit/Bundle/ and installed into the app's bundle resources: the
// folder "KovoCloud.bundle" (the new-message sound "sms-received.caf") and
// the string table "KovoCloudKit" ("KovoCloudKit.strings", a property-list
// dictionary from key to text). Safe from any thread.
class KVKitBundle {
 public:
  static const std::vector<kovo::BundleResource>& resources();

  // Writes every resource that is missing or different (private files).
  // False when one could not be written.
  static bool install();

  // The text of the key in the string table "KovoCloudKit"; the key itself
  // when the table has no text for it.
  static std::string localizedString(const std::string& key);

  // The path of a file in the bundle's "KovoCloud.bundle" folder, when it
  // exists.
  static std::optional<std::string> pathForResource(const std::string& fileName);
};
