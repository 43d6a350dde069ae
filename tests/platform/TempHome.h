#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"

namespace kovo {

// A fresh app home for one test, removed afterwards.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/kovo-home-XXXXXX";
    path_ = ::mkdtemp(pattern);
    Paths::setHomeForTesting(path_);
  }
  ~TempHome() {
    Paths::setHomeForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kovo
