#pragma once

#include <string>

namespace kovo {

// The app's folders, all under one home: "Documents", "Library/Caches" and
// the bundle's resources ("Bundle"). The home is the setting YXQUOV_HOME
// unless a test has set its own. Nothing here creates a folder. Safe from
// any thread.
class Paths {
 public:
  static std::string home();
  static std::string documents();      // home + "/Documents"
  static std::string libraryCaches();  // home + "/Library/Caches"
  static std::string bundleResources();  // home + "/Bundle"

  // Test seam: a home of the test's own; an empty text returns to the
  // setting.
  static void setHomeForTesting(const std::string& home);
};

}  // namespace kovo
