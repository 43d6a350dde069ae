#include "app/AppBundle.h"

// Generated from app/Bundle/ by the build.
extern const std::vector<AppBundle::Resource>& AppBundleResources();

const std::vector<AppBundle::Resource>& AppBundle::resources() { return AppBundleResources(); }

bool AppBundle::install() { return kovo::InstallBundleResources(resources(), "bundle: "); }
