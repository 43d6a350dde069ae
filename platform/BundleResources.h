#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovo {

// A file the program carries for the app's bundle: its path under the
// bundle resources (folders separated by "/") and its bytes. The build
// compiles such files in (cmake/KovoResources.cmake).
struct BundleResource {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Writes every resource that is missing or different into
// Paths::bundleResources(), making folders as needed (private folders and
// files). False when one could not be written; each failure is logged with
// `logPrefix` before the resource's name. Safe from any thread.
bool InstallBundleResources(const std::vector<BundleResource>& resources, std::string_view logPrefix);

}  // namespace kovo
