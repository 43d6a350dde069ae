// Property lists over hostile bytes, XML and binary: the parser the app's
// settings, the device identity, Info.plist, the string tables and the
// bundles are read with; a value that parses is written back and read
// again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/PropertyList.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  g_path = fuzz::ScratchFolder("plist") + "/Settings.plist";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<kovo::Json> value =
      kovo::PropertyList::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (value && kovo::PropertyList::writeFile(g_path, *value)) {
    if (!kovo::PropertyList::readFile(g_path)) __builtin_trap();  // our own file must read
  }
  return 0;
}
