#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovo {

// Whole-file reads and writes for the app-facing layers. Folders and files
// that these create are private (0700, 0600).
class Files {
 public:
  // The file's bytes; none when it cannot be read or exceeds maxBytes.
  static std::optional<std::vector<uint8_t>> read(const std::string& path,
                                                  size_t maxBytes = 64u << 20);

  // Writes through a temporary file in the same folder and renames it over
  // the target, so readers see the old or the new file, never a part.
  // Creates missing folders. False on any failure (the target unchanged).
  static bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

  // Creates the folder and its missing parents (0700). True when it exists.
  static bool makeDirectories(const std::string& path);

  static bool exists(const std::string& path);
};

}  // namespace kovo
