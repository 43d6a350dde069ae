/*
 * Resolves the app settings from environment variables over compiled defaults. This happens once,
 * on the first GetAppSettings call, and the result is cached in a static for later calls. The test
 * seam uses up that one-time load so its values are never overwritten.
 */
#include "platform/AppSettings.h"

#include <cstdlib>
#include <mutex>

namespace kovo {
namespace {

// Placeholders: real deployments set the environment.
constexpr const char* kDefaultBaseUrl = "http://school.yxquov.invalid";
constexpr const char* kDefaultAppKey = "yxquovdemo001";  // 13 characters

std::once_flag g_once;
AppSettings g_settings;

std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set and yields the fallback.
  if (value && *value) return value;
  return fallback;
}

}  // namespace

AppSettings LoadAppSettingsFromEnvironment() {
  AppSettings settings;
  settings.serverBaseUrl = EnvOr("YXQUOV_BASE_URL", kDefaultBaseUrl);
  settings.appKey = EnvOr("YXQUOV_APP_KEY", kDefaultAppKey);
  std::string userHome = EnvOr("HOME", "/tmp");
  // The default home is built from HOME, which itself falls back when unset.
  settings.home = EnvOr("YXQUOV_HOME", userHome + "/.local/share/yxquov");
  settings.demoPassword = EnvOr("YXQUOV_DEMO_PASSWORD", "");
  settings.cameraPipeline = EnvOr("YXQUOV_CAMERA_PIPELINE", "");
  settings.audioPipeline = EnvOr("YXQUOV_AUDIO_PIPELINE", "");
  while (settings.home.size() > 1 && settings.home.back() == '/') settings.home.pop_back();
  return settings;
}

const AppSettings& GetAppSettings() {
  std::call_once(g_once, [] { g_settings = LoadAppSettingsFromEnvironment(); });
  return g_settings;
}

void SetAppSettingsForTesting(const AppSettings& settings) {
  // Uses up the once flag so a later GetAppSettings does not replace the test values with the
  // environment's.
  std::call_once(g_once, [] {});
  g_settings = settings;
}

}  // namespace kovo
