#pragma once
// A private temporary folder on the disk the benchmark was built on (beside
// its executable, in the build folder), never in memory: what is timed
// includes the disk's syncs, as on a user's machine. Removed with
// everything in it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace KovoBench {

class DiskFolder {
 public:
  DiskFolder() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (error || base.empty()) base = std::filesystem::current_path();
    std::string pattern = (base / "kovo-bench-XXXXXX").string();
    // Without a folder of its own a benchmark has nowhere to work, and
    // nothing it may remove at its end: it stops here.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(("bench: cannot make a folder in " + base.string()).c_str());
      std::exit(1);
    }
    path_ = pattern;
  }
  ~DiskFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  DiskFolder(const DiskFolder&) = delete;
  DiskFolder& operator=(const DiskFolder&) = delete;

  // Without a trailing "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace KovoBench
