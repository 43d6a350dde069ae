/*
 * Maps property-list names to paths in Documents, seeding each file from the bundle on first use;
 * writing goes through PropertyList into the same folder.
 */
#include "app/Util.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

std::string Util::readPlist(const std::string& name, const std::string& suffix) {
  const std::string fileName = name + "." + suffix;
  const std::string path = kovo::Paths::documents() + "/" + fileName;
  // An existing file is never overwritten, so later writes survive.
  if (!kovo::Files::exists(path)) {
    if (auto bytes = kovo::Files::read(kovo::Paths::bundleResources() + "/" + fileName)) {
      kovo::Files::writeAtomically(path, *bytes);
    }
  }
  return path;
}

bool Util::writePlist(const kovo::Json& dictionary, const std::string& fileName) {
  return kovo::PropertyList::writeFile(kovo::Paths::documents() + "/" + fileName, dictionary);
}
