#include "app/AppBundle.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

// Generated from app/Bundle/ by the build.
extern const std::vector<AppBundle::Resource>& AppBundleResources();

const std::vector<AppBundle::Resource>& AppBundle::resources() { return AppBundleResources(); }

bool AppBundle::install() {
  bool ok = true;
  const std::string folder = kovo::Paths::bundleResources();
  for (const Resource& resource : resources()) {
    const std::string path = folder + "/" + resource.name;
    if (kovo::Files::read(path) == resource.bytes) continue;
    if (!kovo::Files::writeAtomically(path, resource.bytes)) {
      kovo::LogPlain("bundle: " + resource.name + " could not be installed");
      ok = false;
    }
  }
  return ok;
}
