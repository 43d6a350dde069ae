/*
 * Checks where Paths places the app's folders, how AppSettings reads its environment variables and
 * falls back to defaults, and Files' atomic writes. TempHome points Paths at a temporary home for
 * the length of a test. With an empty test home, the home comes from the loaded settings instead.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/AppSettings.h"
#include "platform/Files.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

TEST(Paths, FoldersHangUnderTheTestHome) {
  TempHome home;
  // Each folder is a fixed suffix under the home.
  EXPECT_EQ(Paths::home(), home.path());
  EXPECT_EQ(Paths::documents(), home.path() + "/Documents");
  EXPECT_EQ(Paths::libraryCaches(), home.path() + "/Library/Caches");
  EXPECT_EQ(Paths::bundleResources(), home.path() + "/Bundle");
}

TEST(Paths, WithoutATestHomeTheSettingHolds) {
  // An empty string clears the test override.
  Paths::setHomeForTesting("");
  EXPECT_EQ(Paths::home(), GetAppSettings().home);
}

TEST(AppSettings, EnvironmentOverridesTheDefaults) {
  ::setenv("YXQUOV_BASE_URL", "http://127.0.0.1:8080", 1);
  ::setenv("YXQUOV_APP_KEY", "k", 1);
  ::setenv("YXQUOV_HOME", "/tmp/x/", 1);
  ::setenv("YXQUOV_DEMO_PASSWORD", "246", 1);
  ::setenv("YXQUOV_CAMERA_PIPELINE", "videotestsrc", 1);
  ::setenv("YXQUOV_AUDIO_PIPELINE", "audiotestsrc wave=silence", 1);
  // A trailing slash on the home is dropped, so "/tmp/x/" reads as "/tmp/x".
  AppSettings settings = LoadAppSettingsFromEnvironment();
  EXPECT_EQ(settings.serverBaseUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(settings.appKey, "k");
  EXPECT_EQ(settings.home, "/tmp/x");
  EXPECT_EQ(settings.demoPassword, "246");
  EXPECT_EQ(settings.cameraPipeline, "videotestsrc");
  EXPECT_EQ(settings.audioPipeline, "audiotestsrc wave=silence");
  ::unsetenv("YXQUOV_CAMERA_PIPELINE");
  ::unsetenv("YXQUOV_AUDIO_PIPELINE");
  ::unsetenv("YXQUOV_BASE_URL");
  ::unsetenv("YXQUOV_APP_KEY");
  ::unsetenv("YXQUOV_HOME");
  ::unsetenv("YXQUOV_DEMO_PASSWORD");
  // With the variables unset, the defaults apply. Only their shape is checked: the key's length, a
  // base URL containing ".invalid", and the home's path suffix.
  settings = LoadAppSettingsFromEnvironment();
  EXPECT_EQ(settings.appKey.size(), 13u);
  // The demo screen's password has no built-in value.
  EXPECT_EQ(settings.demoPassword, "");
  // The devices GStreamer finds by default.
  EXPECT_EQ(settings.cameraPipeline, "");
  EXPECT_EQ(settings.audioPipeline, "");
  EXPECT_NE(settings.serverBaseUrl.find(".invalid"), std::string::npos);
  EXPECT_NE(settings.home.find("/.local/share/yxquov"), std::string::npos);
}

TEST(Files, AtomicWriteCreatesPrivateFoldersAndReplaces) {
  TempHome home;
  std::string path = home.path() + "/a/b/file.bin";
  // A second write replaces the contents instead of appending. The missing folders along the path
  // are created with mode 0700.
  ASSERT_TRUE(Files::writeAtomically(path, {1, 2}));
  ASSERT_TRUE(Files::writeAtomically(path, {3}));
  EXPECT_EQ(*Files::read(path), std::vector<uint8_t>{3});
  struct stat st {};
  ASSERT_EQ(::stat((home.path() + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // With a second argument of 0, read returns nothing for this one-byte file.
  EXPECT_FALSE(Files::read(path, 0).has_value());
  // A path beneath an existing file cannot be written, and the failure comes back as false.
  EXPECT_FALSE(Files::writeAtomically(path + "/under-a-file", {1}));
}

}  // namespace
}  // namespace kovo
