#include "core/transport/CDataBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace KovoCloud {
namespace {

TEST(CDataBufferTest, FillReplaceAndEmpty) {
  CDataBuffer buffer;
  EXPECT_EQ(buffer.GetData(), nullptr);
  EXPECT_EQ(buffer.length, 0);

  buffer.SetData("", 0);
  ASSERT_NE(buffer.GetData(), nullptr);
  EXPECT_EQ(buffer.GetData()[0], '\0');
  EXPECT_EQ(buffer.length, 0);

  buffer.SetText("hello");
  EXPECT_STREQ(buffer.GetData(), "hello");
  EXPECT_EQ(buffer.length, 5);

  buffer.SetText(nullptr);  // keeps the previous content
  EXPECT_STREQ(buffer.GetData(), "hello");

  buffer.SetData("a\0b", 3);
  EXPECT_EQ(buffer.length, 3);
  EXPECT_EQ(std::memcmp(buffer.GetData(), "a\0b\0", 4), 0);

  // Source bytes inside the buffer's own array.
  buffer.SetText("abcdef");
  buffer.SetData(buffer.GetData() + 2, 3);
  EXPECT_STREQ(buffer.GetData(), "cde");

  buffer.SetData("x", -4);
  EXPECT_EQ(buffer.length, 0);

  // An adopted array becomes the content without a copy; the buffer frees it
  // (the sanitizers' build would report a leak or a double free).
  char* array = new char[4]{'a', 'b', 'c', '\0'};
  buffer.Adopt(array, 3);
  EXPECT_EQ(buffer.GetData(), array);
  EXPECT_EQ(buffer.length, 3);
  buffer.Adopt(array, 3);  // its own array again: kept
  EXPECT_STREQ(buffer.GetData(), "abc");
}

}  // namespace
}  // namespace KovoCloud
