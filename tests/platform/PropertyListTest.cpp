#include "platform/PropertyList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/Files.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

TEST(PropertyList, WritesAndReadsBackNestedValues) {
  TempHome home;
  Json value = {{"Voice", {{"AudioEncodingBitRate", 12200}}},
                {"Image", {{"ImageQuality", 0.5}, {"Name", "x"}, {"On", true}}},
                {"List", {1, -2, "three"}},
                {"Blob", Json::binary({1, 2, 3})}};
  std::string path = home.path() + "/Bundle/KVConfig.plist";
  ASSERT_TRUE(PropertyList::writeFile(path, value));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::optional<Json> read = PropertyList::readFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["Voice"]["AudioEncodingBitRate"], 12200);
  EXPECT_DOUBLE_EQ((*read)["Image"]["ImageQuality"].get<double>(), 0.5);
  EXPECT_EQ((*read)["Image"]["Name"], "x");
  EXPECT_EQ((*read)["Image"]["On"], true);
  EXPECT_EQ((*read)["List"][1], -2);
  EXPECT_EQ((*read)["Blob"].get_binary(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PropertyList, MissingOrForeignFilesReadAsNothing) {
  TempHome home;
  EXPECT_FALSE(PropertyList::readFile(home.path() + "/none.plist"));
  std::string path = home.path() + "/bad.plist";
  std::ofstream(path) << "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
  EXPECT_FALSE(PropertyList::readFile(path));
  EXPECT_FALSE(PropertyList::parse(""));
}

TEST(PropertyList, ReadsAHandWrittenXmlFile) {
  TempHome home;
  std::string path = home.path() + "/hand.plist";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Image</key><dict><key>ThumbnailWidth</key><integer>120</integer>
  <key>ThumbnailQuality</key><string>0.5</string></dict>
</dict></plist>)";
  std::optional<Json> read = PropertyList::readFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["Image"]["ThumbnailWidth"], 120);
  EXPECT_EQ((*read)["Image"]["ThumbnailQuality"], "0.5");
}

}  // namespace
}  // namespace kovo
