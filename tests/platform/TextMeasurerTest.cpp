#include <string>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/TextMeasurer.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

TEST(TextMeasurerTest, FixedAdvancesWrapAtWordsAndWideCharacters) {
  struct Case {
    std::string text;
    double maxWidth;
    Size expected;
  };
  // Font 16: narrow 8, wide 16, lines 20 high.
  const Case cases[] = {
      {"", 100, {0, 20}},
      {"abc", 100, {24, 20}},
      {"hello world", 60, {40, 40}},        // breaks after the space, which is on neither line
      {"abcdefghij", 40, {40, 40}},         // a word wider than the line is broken where it must
      {"一二三四五六", 50, {48, 40}},         // wide characters break anywhere
      {"ab一二", 40, {32, 40}},              // and a narrow run may break before one
      {"one\ntwo", 300, {24, 40}},          // a line feed starts a new line
      {"该网页由测试号开发，向其提供以下权限即可继续操作", 260, {256, 40}},
  };
  FixedAdvanceTextMeasurer measurer;
  for (const Case& c : cases) {
    EXPECT_EQ(measurer.boundingSize(c.text, Font{16}, Size{c.maxWidth, 8000}), c.expected) << c.text;
  }
  // Lines past the height are left out, but never the first.
  EXPECT_EQ(measurer.boundingSize("一二三四五六", Font{16}, Size{50, 45}), (Size{48, 40}));
  EXPECT_EQ(measurer.boundingSize("一二三四五六", Font{16}, Size{50, 5}), (Size{48, 20}));
}

TEST(TextMeasurerTest, StringTableEntriesOrTheFallbacks) {
  TempHome home;
  ASSERT_TRUE(PropertyList::writeFile(home.path() + "/Bundle/KovoCloudKit.strings",
                                      Json{{"Cancel", "取消"}, {"Share", ""}}));
  EXPECT_EQ(StringTable::localizedString("Cancel", "", "KovoCloudKit"), "取消");
  EXPECT_EQ(StringTable::localizedString("Share", "", "KovoCloudKit"), "");  // an entry, even empty
  EXPECT_EQ(StringTable::localizedString("Report", "", "KovoCloudKit"), "Report");
  EXPECT_EQ(StringTable::localizedString("Report", "举报", "KovoCloudKit"), "举报");
  EXPECT_EQ(StringTable::localizedString("Cancel", "", "Missing"), "Cancel");
  EXPECT_EQ(StringTable::localizedString("Cancel", "", "../KovoCloudKit"), "Cancel");
}

}  // namespace
}  // namespace kovo
