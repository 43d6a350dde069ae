/*
 * Creates a unique directory under the fast temp base and points the app home at it while the
 * object lives. On destruction it clears the home setting and deletes the whole tree.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "tests/support/TempBase.h"

namespace kovo {

// A fresh app home for one test, removed afterwards.
class TempHome {
 public:
  TempHome() {
    std::string pattern = KovoTest::FastTempBase() + "/kovo-home-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
    path_ = ::mkdtemp(pattern.data());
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
