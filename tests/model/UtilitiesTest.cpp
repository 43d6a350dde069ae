/*
 * Tests for KVUtilities: Base64 encoding and lenient decoding, image scaling, fitting and JPEG
 * compression, the app folders, device and network facts, and local time formatting. Platform
 * state is set up for each test through TempHome, DeviceInfo network facts and a test clock, and
 * each such override is undone before the test ends. LogCapture records log lines so the tests can
 * check messages without depending on log order.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Clock.h"
#include "platform/DeviceInfo.h"
#include "platform/Log.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/platform/TempHome.h"

using kovo::Image;
using kovo::test::Bytes;

namespace {

// Collects log lines for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    kovo::SetLogSinkForTesting([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { kovo::SetLogSinkForTesting(nullptr); }
  bool contains(const std::string& text) const {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

// Fills the first and fourth byte of every four-byte pixel; the canvas test reads the fourth byte
// as opacity, so the whole image counts as opaque.
Image Opaque(int width, int height) {
  Image image(width, height);
  for (size_t i = 0; i < image.pixels().size(); i += 4) {
    image.pixels()[i] = 200;
    image.pixels()[i + 3] = 255;
  }
  return image;
}

// Output is padded to a multiple of four; 300 bytes are 100 groups of three, giving exactly 400
// characters with no line breaks.
TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
  };
  for (const Case& c : cases) EXPECT_EQ(KVUtilities::base64EncodedStringFrom(Bytes(c.bytes)), c.text);
  EXPECT_EQ(KVUtilities::base64EncodedStringFrom(std::nullopt), "");
  std::string long_text = KVUtilities::base64EncodedStringFrom(std::vector<uint8_t>(300, 7));
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
  EXPECT_EQ(long_text.size(), 400u);
}

// Whitespace and any "=" are skipped and missing padding is accepted, so "YWJ" still gives "ab"; a
// final group of one character carries too few bits and fails, as do characters outside the
// alphabet, non-ASCII bytes and an embedded NUL; a null string throws invalid_argument.
TEST(Base64, DecodesLeniently) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YW\nJj", "abc"},
      {" Y W J j ", "abc"},
      {"YWJ", "ab"},
      {"YW", "a"},
      {"YWJjZ", std::nullopt},  // a last group of one character
      {"YW=Jj", "abc"},         // "=" anywhere is skipped
      {"YWJ*", std::nullopt},
      {"  ==\t\r\n", ""},
      {"YWJj\xc3\xa9", std::nullopt},  // outside ASCII
      {std::string("YW\0Jj", 5), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::vector<uint8_t>> decoded = KVUtilities::dataWithBase64EncodedString(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded);
    } else {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, Bytes(*c.bytes));
    }
  }
  EXPECT_THROW(KVUtilities::dataWithBase64EncodedString(std::nullopt), std::invalid_argument);
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // Prefix lengths 0 to 3 cover each padding case, and 255 and 256 cover every byte value.
  for (size_t length : {0u, 1u, 2u, 3u, 255u, 256u}) {
    std::vector<uint8_t> part(all.begin(), all.begin() + length);
    EXPECT_EQ(KVUtilities::dataWithBase64EncodedString(KVUtilities::base64EncodedStringFrom(part)), part);
  }
}

// The scale factor is the smaller of the two target ratios and it may enlarge: 1920x1080 into
// 960x960 gives 0.5 and 960x540, while 100x50 gives 9.6 and 960x480; 4000x5 at 0.06 would round to
// 0 rows, so it is kept at one.
TEST(ImageUtilities, ScalingKeepsTheAspectRatioInsideTheTarget) {
  struct Case {
    int w, h;
    KVSize target;
    int ew, eh;
  } cases[] = {
      {1920, 1080, {960, 960}, 960, 540},
      {100, 50, {960, 960}, 960, 480},
      {480, 960, {240, 240}, 120, 240},
      {60, 60, {240, 240}, 240, 240},
      {960, 50, {960, 960}, 960, 50},
      {4000, 5, {240, 240}, 240, 1},  // the narrow side keeps one pixel
  };
  for (const Case& c : cases) {
    std::optional<Image> scaled = KVUtilities::imageByScalingAndCropSize(Opaque(c.w, c.h), c.target);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width(), c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(scaled->height(), c.eh) << c.w << "x" << c.h;
  }
}

// A missing image, an empty image and a zero target width all return nothing; the log line carries
// a "[KVUtilities:(" prefix.
TEST(ImageUtilities, NothingToScaleIsLogged) {
  LogCapture log;
  EXPECT_FALSE(KVUtilities::imageByScalingAndCropSize(std::nullopt, {10, 10}));
  EXPECT_FALSE(KVUtilities::imageByScalingAndCropSize(Image(), {10, 10}));
  EXPECT_FALSE(KVUtilities::imageByScalingAndCropSize(Opaque(10, 10), {0, 10}));
  EXPECT_TRUE(log.contains("could not scale image"));
  EXPECT_TRUE(log.lines[0].rfind("[KVUtilities:(", 0) == 0) << log.lines[0];
}

// Decodes the JPEG back to read its size: 100x50 and 960x50 keep their size, while 2000x1000 is
// halved to 960x480 before compression.
TEST(ImageUtilities, CompressionScalesOnlyWhenNotBelowTheTarget) {
  auto sizeOf = [](const std::optional<std::vector<uint8_t>>& jpeg) {
    std::optional<Image> image = Image::decode(*jpeg);
    return std::make_pair(image->width(), image->height());
  };
  EXPECT_EQ(sizeOf(KVUtilities::compressedImageAndScalingSize(Opaque(100, 50), {960, 960}, 0.3)),
            std::make_pair(100, 50));
  EXPECT_EQ(sizeOf(KVUtilities::compressedImageAndScalingSize(Opaque(960, 50), {960, 960}, 0.3)),
            std::make_pair(960, 50));
  EXPECT_EQ(sizeOf(KVUtilities::compressedImageAndScalingSize(Opaque(2000, 1000), {960, 960}, 0.3)),
            std::make_pair(960, 480));
  EXPECT_FALSE(KVUtilities::compressedImageAndScalingSize(std::nullopt, {960, 960}, 0.3));
}

// Noise from a linear congruential step keeps the JPEG from compressing well; a limit of a quarter
// of the full-quality size must yield smaller data.
TEST(ImageUtilities, MaxLengthCompressionStepsDownOnce) {
  Image noisy(64, 64);
  uint32_t seed = 12345;
  for (auto& byte : noisy.pixels()) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  size_t full = KVUtilities::compressedImageWithMaxDataLength(noisy, 1u << 30)->size();
  size_t limited = KVUtilities::compressedImageWithMaxDataLength(noisy, full / 4)->size();
  EXPECT_LT(limited, full);
}

// 200x100 fitted into 100x100 scales by 0.5 to 100x50 and is centred, leaving 25 transparent rows
// above and below, so rows 10 and 90 are clear and row 50 is opaque.
TEST(ImageUtilities, ScaleToSizeCentresOnATransparentCanvas) {
  std::optional<Image> fitted = KVUtilities::scaleToSize({100, 100}, Opaque(200, 100));
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->width(), 100);
  EXPECT_EQ(fitted->height(), 100);
  EXPECT_EQ(fitted->pixel(50, 10)[3], 0);    // margin above
  EXPECT_EQ(fitted->pixel(50, 50)[3], 255);  // the image
  EXPECT_EQ(fitted->pixel(50, 90)[3], 0);    // margin below
  std::optional<Image> half = KVUtilities::scaleImage(Opaque(10, 8), 0.5f);
  EXPECT_EQ(half->width(), 5);
  EXPECT_EQ(half->height(), 4);
}

// TempHome stands in for the app home, so each folder must sit under its path; excluding a missing
// file from backup returns false and logs the file name.
TEST(Folders, HangUnderTheAppHome) {
  kovo::TempHome home;
  LogCapture log;
  EXPECT_EQ(KVUtilities::applicationDocumentsDirectory(), home.path() + "/Documents");
  EXPECT_EQ(KVUtilities::kovoImageCacheDirectory(), home.path() + "/Library/Caches/KovoCloud");
  EXPECT_TRUE(log.contains("cacheDirectory=" + home.path() + "/Library/Caches"));
  EXPECT_EQ(KVUtilities::kovoDocumentsDirectory(), home.path() + "/Documents/io.kovocloud");
  EXPECT_FALSE(KVUtilities::excludeBackupKeyForURL(home.path() + "/missing.jpg"));
  EXPECT_TRUE(log.contains("*** [Error occurs while excluding missing.jpg from backup!]:"));
}

// Known identifiers map to model names and an unknown one is returned as it is; the current model
// goes through the same lookup, and the carrier is empty here.
TEST(DeviceFacts, ModelTableAndFallback) {
  EXPECT_EQ(KVUtilities::deviceModelForIdentifier("iPhone3,2"), "iPhone 4 (A1332)");
  EXPECT_EQ(KVUtilities::deviceModelForIdentifier("iPad4,6"), "iPad Mini 2G (A1491)");
  EXPECT_EQ(KVUtilities::deviceModelForIdentifier("x86_64"), "iPhone Simulator");
  EXPECT_EQ(KVUtilities::deviceModelForIdentifier("aarch64"), "aarch64");
  EXPECT_EQ(KVUtilities::currentDeviceModel(),
            KVUtilities::deviceModelForIdentifier(kovo::DeviceInfo::machineIdentifier()));
  EXPECT_FALSE(KVUtilities::currentSystemVersion().empty());
  EXPECT_EQ(KVUtilities::currentCarrier(), "");
}

// Each case gives the positional network facts and the expected type: when the first fact is true
// the answer is "WIFI" whatever the rest, when only the second is true the third value is returned
// even if unset, and with neither it is an empty string.
TEST(DeviceFacts, NetworkTypeFollowsTheReachabilityFacts) {
  struct Case {
    kovo::DeviceInfo::NetworkFacts facts;
    std::optional<std::string> expected;
  } cases[] = {
      {{true, true, "LTE"}, "WIFI"},
      {{false, true, "LTE"}, "LTE"},
      {{false, true, std::nullopt}, std::nullopt},
      {{false, false, std::nullopt}, ""},
  };
  for (const Case& c : cases) {
    kovo::DeviceInfo::setNetworkFacts(c.facts);
    EXPECT_EQ(KVUtilities::currentNetWork(), c.expected);
  }
  // Restores empty facts so later tests do not inherit the last case.
  kovo::DeviceInfo::setNetworkFacts({});
}

// The clock is fixed at 365 days after the epoch; depending on the local time zone that falls at
// the end of 1970 or the start of 1971, so the pattern allows both years.
TEST(SystemTime, FormatsLocalTime) {
  kovo::Clock::setForTesting([] { return 86400.0 * 365; });
  std::string text = KVUtilities::currentSystemTime();
  kovo::Clock::setForTesting(nullptr);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(19(70|71)-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
}

}  // namespace
