/*
 * Copies compiled-in resources into the bundle resources folder, skipping files whose bytes
 * already match, and logs each write that fails.
 */
#include "platform/BundleResources.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace kovo {

bool InstallBundleResources(const std::vector<BundleResource>& resources, std::string_view logPrefix) {
  bool ok = true;
  const std::string folder = Paths::bundleResources();
  for (const BundleResource& resource : resources) {
    const std::string path = folder + "/" + resource.name;
    // Comparing first means an unchanged file is never rewritten.
    if (Files::read(path) == resource.bytes) continue;
    if (!Files::writeAtomically(path, resource.bytes)) {
      LogPlain(std::string(logPrefix) + resource.name + " could not be installed");
      // A failure does not stop the loop; the remaining resources are still tried.
      ok = false;
    }
  }
  return ok;
}

}  // namespace kovo
