/*
 * Tests a file-backed key-value store inside a fresh temporary home per test. Values written and
 * synchronized are read back by a new instance with their kinds intact, and removals and null
 * values persist. The file is created owner-only. Failed writes and unreadable files degrade
 * without losing values held in memory. The standard instance is checked to live under the home's
 * Library/Preferences.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/UserDefaults.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  TempHome home_;
  // Built after home_ because members initialize in declaration order; declared the other way
  // round, home_ would not exist yet.
  std::string path_ = home_.path() + "/Library/Preferences/test.plist";
};

TEST_F(UserDefaultsTest, ValuesSurviveAReloadWithTheirKinds) {
  const Json values[] = {
      "text", 42, -7, 2.5, true, false, Json::array({"a", 1}), Json{{"inner", "x"}},
      Json::binary({0, 1, 2, 255}),
  };
  {
    UserDefaults defaults(path_);
    for (size_t i = 0; i < std::size(values); ++i) {
      defaults.setObject("k" + std::to_string(i), values[i]);
    }
    EXPECT_TRUE(defaults.synchronize());
  }
  UserDefaults reloaded(path_);
  for (size_t i = 0; i < std::size(values); ++i) {
    std::optional<Json> value = reloaded.objectForKey("k" + std::to_string(i));
    ASSERT_TRUE(value) << i;
    EXPECT_EQ(*value, values[i]) << i;
  }
  EXPECT_EQ(reloaded.stringForKey("k0"), "text");
  EXPECT_EQ(reloaded.integerForKey("k1"), 42);
  EXPECT_DOUBLE_EQ(reloaded.doubleForKey("k3"), 2.5);
  EXPECT_TRUE(reloaded.boolForKey("k4"));
  EXPECT_EQ(reloaded.stringForKey("missing"), std::nullopt);
  // Missing keys give nullopt for strings, but 0 and false for integers and booleans.
  EXPECT_EQ(reloaded.integerForKey("missing"), 0);
  EXPECT_FALSE(reloaded.boolForKey("missing"));
}

TEST_F(UserDefaultsTest, TheFileIsPrivateAndRemovalsPersist) {
  {
    UserDefaults defaults(path_);
    defaults.setObject("keep", "1");
    defaults.setObject("drop", "2");
    defaults.setObject("nulled", "3");
    defaults.removeObjectForKey("drop");
    // Setting null acts as removal. No synchronize is called here, yet after the scope the file
    // holds "keep" and neither removed key.
    defaults.setObject("nulled", nullptr);
  }
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // Only the permission bits are compared: 0600, owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  UserDefaults reloaded(path_);
  EXPECT_TRUE(reloaded.objectForKey("keep"));
  EXPECT_FALSE(reloaded.objectForKey("drop"));
  EXPECT_FALSE(reloaded.objectForKey("nulled"));
}

// The value stays readable in memory; only synchronize's false result reveals the failed write.
TEST_F(UserDefaultsTest, AFailedWriteKeepsValuesAndSynchronizeSaysSo) {
  // A file where the folder should be makes every write fail.
  ASSERT_TRUE(Files::writeAtomically(home_.path() + "/blocked", {'x'}));
  UserDefaults defaults(home_.path() + "/blocked/prefs.plist");
  defaults.setObject("k", "v");
  EXPECT_EQ(defaults.stringForKey("k"), "v");
  EXPECT_FALSE(defaults.synchronize());
}

TEST_F(UserDefaultsTest, AnUnreadableFileStartsEmpty) {
  ASSERT_TRUE(Files::writeAtomically(path_, {'n', 'o', 't'}));
  UserDefaults defaults(path_);
  EXPECT_FALSE(defaults.objectForKey("anything"));
  defaults.setObject("k", 1);
  // A fresh instance reads 1 back, so the first write replaced the unreadable file.
  EXPECT_EQ(UserDefaults(path_).integerForKey("k"), 1);
}

TEST_F(UserDefaultsTest, StandardDefaultsLiveInTheAppHome) {
  // Resetting drops the cached standard instance, so it rebuilds its path from the home that home_
  // set.
  UserDefaults::resetStandardForTesting();
  EXPECT_EQ(UserDefaults::standard().path(),
            home_.path() + "/Library/Preferences/yxquov.plist");
  UserDefaults::standard().setObject("kvDeviceToken", "abc");
  UserDefaults::resetStandardForTesting();  // reads the file again
  EXPECT_EQ(UserDefaults::standard().stringForKey("kvDeviceToken"), "abc");
}

}  // namespace
}  // namespace kovo
