#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace KovoTest {

// Where tests make their temporary folders when what they prove does not
// depend on the disk: memory-backed when the machine offers it. A store
// syncs at every commit; on a disk shared with other builds each sync waits
// for their writes, and a killed process leaves the same files either way.
inline std::string FastTempBase() {
  std::error_code error;
  return std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
             ? "/dev/shm"
             : std::filesystem::temp_directory_path(error).string();
}

}  // namespace KovoTest
