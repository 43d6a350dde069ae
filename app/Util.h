#pragma once

#include <string>

#include "platform/Json.h"

// Property-list files in the app's Documents folder.
class Util {
 public:
  // The path of "<name>.<suffix>" in Documents. When no file is there yet,
  // the bundle resource of that name is first copied there (a failed copy
  // leaves no file; the caller's read then finds none).
  static std::string readPlist(const std::string& name, const std::string& suffix);

  // Writes the dictionary as a property list to Documents/<fileName>,
  // atomically and private. False when it could not be written.
  static bool writePlist(const kovo::Json& dictionary, const std::string& fileName);
};
