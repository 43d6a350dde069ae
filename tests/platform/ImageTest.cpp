/*
 * Checks Image's encoders, decoder, scaling and compositing on generated pictures. Gradient builds
 * a known RGBA image whose red channel ramps across the width. MaxChannelDifference compares two
 * equal-sized images channel by channel while ignoring alpha. The round-trip tests encode, decode
 * and compare the result with the source.
 */
#include "platform/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kovo {
namespace {

// A left-to-right red ramp over a constant green, fully opaque.
Image Gradient(int width, int height) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      // Dividing by width-1 lets the last column reach 255. For width 64 this gives 0 at x=0, 129
      // at x=32 and 255 at x=63; a one-pixel width divides by 1 instead of zero.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = 128;
      p[2] = 30;
      p[3] = 255;
    }
  }
  return image;
}

int MaxChannelDifference(const Image& a, const Image& b) {
  int worst = 0;
  // Walks a's buffer, so b must be at least as large; every fourth byte is alpha and is skipped.
  for (size_t i = 0; i < a.pixels().size(); ++i) {
    if (i % 4 == 3) continue;
    worst = std::max(worst, std::abs(a.pixels()[i] - b.pixels()[i]));
  }
  return worst;
}

TEST(Image, JpegRoundTripKeepsSizeAndColoursClose) {
  Image source = Gradient(64, 48);
  std::optional<std::vector<uint8_t>> jpeg = source.encodeJpeg(0.9);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  std::optional<Image> decoded = Image::decode(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 64);
  EXPECT_EQ(decoded->height(), 48);
  EXPECT_LE(MaxChannelDifference(source, *decoded), 12);
  // Lower quality gives fewer bytes.
  EXPECT_LT(source.encodeJpeg(0.1)->size(), jpeg->size());
}

TEST(Image, PngRoundTripIsExactAndKeepsAlpha) {
  Image source = Gradient(5, 3);
  // One pixel gets alpha 7, so an encoder that dropped or flattened alpha would fail the exact
  // comparison.
  source.pixel(2, 1)[3] = 7;
  std::optional<Image> decoded = Image::decode(*source.encodePng());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels(), source.pixels());
}

TEST(Image, DamagedOrForeignBytesDecodeToNothing) {
  std::vector<uint8_t> jpeg = *Gradient(32, 32).encodeJpeg(0.5);
  std::vector<uint8_t> png = *Gradient(32, 32).encodePng();
  std::vector<std::vector<uint8_t>> inputs = {
      {},
      {0xFF, 0xD8, 0xFF},
      std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20),
      std::vector<uint8_t>(png.begin(), png.begin() + 30),
      {'G', 'I', 'F', '8', '9', 'a'},
  };
  // A PNG header claiming a huge size is refused before any buffer is made.
  std::vector<uint8_t> huge = png;
  huge[16] = 0x7F;  // width's top byte
  inputs.push_back(huge);
  for (const auto& input : inputs) EXPECT_FALSE(Image::decode(input).has_value());
}

TEST(Image, ScalingGivesTheAskedSizeAndAveragesColours) {
  Image source = Gradient(200, 100);
  Image half = source.scaled(100, 50);
  ASSERT_EQ(half.width(), 100);
  ASSERT_EQ(half.height(), 50);
  // Source red values at x=0 and x=1 are 0 and 1 (1*255/199), so their average is 0, within 1.
  EXPECT_NEAR(half.pixel(0, 0)[0], (source.pixel(0, 0)[0] + source.pixel(1, 0)[0]) / 2, 1);
  // Green is 128 everywhere, so any averaging must keep it at 128.
  EXPECT_EQ(half.pixel(50, 25)[1], 128);
  Image larger = source.scaled(400, 300);
  EXPECT_EQ(larger.width(), 400);
  EXPECT_EQ(larger.pixel(399, 299)[3], 255);
  EXPECT_TRUE(source.scaled(0, 10).empty());
  EXPECT_TRUE(Image().scaled(10, 10).empty());
}

TEST(Image, DrawIntoClipsAndLeavesTheRestTransparent) {
  Image canvas(10, 10);
  // The 4x4 picture is placed at (8,-2), covering columns 8 to 11 and rows -2 to 1. Clipped to the
  // 10x10 canvas, only columns 8 and 9 of rows 0 and 1 get paint, so (9,0) is opaque while (9,2)
  // and (0,0) stay transparent.
  Gradient(4, 4).drawInto(canvas, 8, -2, 4, 4);
  EXPECT_EQ(canvas.pixel(9, 0)[3], 255);
  EXPECT_EQ(canvas.pixel(9, 2)[3], 0);
  EXPECT_EQ(canvas.pixel(0, 0)[3], 0);
}

TEST(Image, RefusesSizesBeyondTheLimits) {
  EXPECT_TRUE(Image(Image::kMaxSide + 1, 1).empty());
  EXPECT_TRUE(Image(10000, 10000).empty());
  EXPECT_TRUE(Image(-1, 5).empty());
  EXPECT_FALSE(Image().encodeJpeg(0.5).has_value());
}

}  // namespace
}  // namespace kovo
