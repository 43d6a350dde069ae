/*
 * Builds the app's folder paths from one home. A home a test has set wins while it is non-empty;
 * otherwise the app settings' home is used.
 */
#include "platform/Paths.h"

#include <mutex>

#include "platform/AppSettings.h"

namespace kovo {
namespace {

std::mutex g_testHomeMutex;
std::string g_testHome;

}  // namespace

std::string Paths::home() {
  {
    std::lock_guard<std::mutex> lock(g_testHomeMutex);
    // Read under the lock so a test setting the home at the same time is not seen half written.
    if (!g_testHome.empty()) return g_testHome;
  }
  return GetAppSettings().home;
}

std::string Paths::documents() { return home() + "/Documents"; }
std::string Paths::libraryCaches() { return home() + "/Library/Caches"; }
std::string Paths::bundleResources() { return home() + "/Bundle"; }

void Paths::setHomeForTesting(const std::string& home) {
  std::lock_guard<std::mutex> lock(g_testHomeMutex);
  // Trailing slashes are then trimmed, keeping a lone "/", so "/tmp/h//" becomes "/tmp/h".
  g_testHome = home;
  while (g_testHome.size() > 1 && g_testHome.back() == '/') g_testHome.pop_back();
}

}  // namespace kovo
