#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/Camera.h"
#include "platform/CodeReader.h"
#include "platform/CodeScanner.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/ScriptedCamera.h"
#include "platform/ZbarCodeReader.h"
#include "tests/platform/CodeImages.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

const std::vector<CodeType> kAllTypes = CodeScanner::availableCodeTypes();

std::string Describe(const std::vector<ScannedCode>& codes) {
  std::string out;
  for (const ScannedCode& code : codes) {
    if (!out.empty()) out += " | ";
    out += std::string(CodeTypeName(code.type)) + ":" + code.text;
  }
  return out;
}

class ZbarCodeReaderTest : public ::testing::Test {
 protected:
  // Writes the picture as PNG or JPEG under the test's home and answers its
  // path.
  std::string write(const Image& picture, const std::string& name, bool jpeg) {
    std::optional<std::vector<uint8_t>> bytes =
        jpeg ? picture.encodeJpeg(0.9) : picture.encodePng();
    EXPECT_TRUE(bytes);
    std::string path = home_.path() + "/" + name + (jpeg ? ".jpg" : ".png");
    EXPECT_TRUE(bytes && Files::writeAtomically(path, *bytes));
    return path;
  }

  TempHome home_;
  ZbarCodeReader reader_;
};

struct FileCase {
  const char* name;
  CodeType type;
  Image picture;
  std::string text;  // as read back
};

TEST_F(ZbarCodeReaderTest, ReadsEachTypeBackFromPngAndJpegFiles) {
  const FileCase cases[] = {
      {"qr", CodeType::kQR, CodeImages::qr("https://school.example/syn/plant?code=42"),
       "https://school.example/syn/plant?code=42"},
      {"qr-utf8", CodeType::kQR, CodeImages::qr("签到 room 7"), "签到 room 7"},
      {"ean13", CodeType::kEAN13, CodeImages::ean13("690123456789"), "6901234567892"},
      {"ean13-zero", CodeType::kEAN13, CodeImages::ean13("0012345678905"), "0012345678905"},
      {"ean8", CodeType::kEAN8, CodeImages::ean8("9638507"), "96385074"},
      {"code128", CodeType::kCode128, CodeImages::code128("KOVO-128 attendance"),
       "KOVO-128 attendance"},
  };
  for (const FileCase& c : cases) {
    ASSERT_FALSE(c.picture.empty()) << c.name;
    for (bool jpeg : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (jpeg ? " jpeg" : " png"));
      std::string path = write(c.picture, c.name, jpeg);
      std::vector<ScannedCode> codes = reader_.readFile(path, NormalizedRect{}, kAllTypes);
      ASSERT_EQ(codes.size(), 1u) << Describe(codes);
      EXPECT_EQ(codes[0].type, c.type);
      EXPECT_EQ(codes[0].text, c.text);
    }
  }
}

class ZbarLayoutTest : public ZbarCodeReaderTest {
 protected:
  // A 600 x 300 picture: a QR code in the left half, an EAN-13 code in the
  // right half, each well inside its half.
  void SetUp() override {
    picture_ = CodeImages::canvas(600, 300);
    Image qr = CodeImages::qr("left-qr", 4);
    Image ean = CodeImages::ean13("400638133393", 2, 100);
    ASSERT_LT(qr.width(), 280);
    ASSERT_LT(ean.width(), 280);
    CodeImages::place(picture_, qr, 20, 40);
    CodeImages::place(picture_, ean, 310, 60);
    eanLeft_ = 310.0 / 600;
    eanWidth_ = static_cast<double>(ean.width()) / 600;
  }
  Image picture_;
  double eanLeft_ = 0;
  double eanWidth_ = 0;
};

TEST_F(ZbarLayoutTest, RegionOfInterestLimitsWhatIsRead) {
  struct Case {
    const char* name;
    NormalizedRect region;
    std::string expected;
  };
  const Case cases[] = {
      {"whole picture", {0, 0, 1, 1}, "QR:left-qr | EAN-13:4006381333931"},
      {"left half", {0, 0, 0.5, 1}, "QR:left-qr"},
      {"right half", {0.5, 0, 0.5, 1}, "EAN-13:4006381333931"},
      // The region ends in the middle of the EAN code: it is cut, not read.
      {"cutting the EAN code", {0.5, 0, eanLeft_ + eanWidth_ / 2 - 0.5, 1}, ""},
      {"empty region", {0.2, 0.2, 0, 0.5}, ""},
      {"outside the picture", {1.5, 0, 0.5, 1}, ""},
      {"not a number", {std::nan(""), 0, 1, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScannedCode> codes = reader_.read(picture_, c.region, kAllTypes);
    // zbar reports 2D codes after 1D ones; compare as a set of two at most.
    std::string described = Describe(codes);
    if (codes.size() == 2 && codes[0].type != CodeType::kQR) {
      described = Describe({codes[1], codes[0]});
    }
    EXPECT_EQ(described, c.expected);
  }
}

TEST_F(ZbarLayoutTest, OnlyTheChosenTypesAreReadAndBoundsLocateTheCode) {
  EXPECT_EQ(Describe(reader_.read(picture_, {}, {CodeType::kQR})), "QR:left-qr");
  EXPECT_EQ(Describe(reader_.read(picture_, {}, {CodeType::kEAN8, CodeType::kCode128})), "");
  EXPECT_TRUE(reader_.read(picture_, {}, {}).empty());

  std::vector<ScannedCode> codes = reader_.read(picture_, {0, 0, 0.5, 1}, {CodeType::kQR});
  ASSERT_EQ(codes.size(), 1u);
  const NormalizedRect& b = codes[0].bounds;
  double centreX = (b.x + b.width / 2) * 600, centreY = (b.y + b.height / 2) * 300;
  Image qr = CodeImages::qr("left-qr", 4);
  EXPECT_NEAR(centreX, 20 + qr.width() / 2.0, 6);
  EXPECT_NEAR(centreY, 40 + qr.height() / 2.0, 6);
}

TEST_F(ZbarCodeReaderTest, QrBytesThatAreNotUtf8ComeBackConvertedToUtf8) {
  // Latin-1 bytes, as older generators write them.
  std::vector<ScannedCode> codes =
      reader_.read(CodeImages::qr("caf\xE9 cr\xE8me"), {}, {CodeType::kQR});
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].text, "caf\u00e9 cr\u00e8me");
}

TEST_F(ZbarCodeReaderTest, PicturesWithoutCodesAndUnreadableFilesGiveNothing) {
  EXPECT_TRUE(reader_.read(CodeImages::canvas(200, 100), {}, kAllTypes).empty());
  EXPECT_TRUE(reader_.read(Image(), {}, kAllTypes).empty());
  // A transparent picture reads as white, not as black.
  EXPECT_TRUE(reader_.read(Image(64, 64), {}, kAllTypes).empty());
  std::string junk = home_.path() + "/junk.png";
  ASSERT_TRUE(Files::writeAtomically(junk, {'n', 'o', 't'}));
  EXPECT_TRUE(reader_.readFile(junk, {}, kAllTypes).empty());
  EXPECT_TRUE(reader_.readFile(home_.path() + "/missing.jpg", {}, kAllTypes).empty());
}

// The scanner with the real reader: a camera picture laid out as the scan
// screen sees it on a 320 x 568 view, with the scan window's region of
// interest in the camera's frame.
class ScannerWithZbarTest : public ::testing::Test, public CodeScannerDelegate {
 protected:
  void SetUp() override {
    Camera::setShared(camera_);
    CodeReader::setShared(std::make_shared<ZbarCodeReader>());
  }
  void TearDown() override {
    Camera::setShared(nullptr);
    CodeReader::setShared(nullptr);
    RunLoop::main().resetForTesting();
  }
  void captureOutput(CodeScanner& scanner, const std::vector<ScannedCode>& codes) override {
    reports_.push_back(Describe(codes));
    scanner.stopRunning();  // as the scan screen does after its first code
  }

  std::shared_ptr<ScriptedCamera> camera_ = std::make_shared<ScriptedCamera>();
  std::vector<std::string> reports_;
};

TEST_F(ScannerWithZbarTest, ReportsTheCodeInsideTheWindowAndNotTheOneAboveIt) {
  // Window 190 x 190 at (65, 189) of a 320 x 568 view; the region of
  // interest is transposed into the camera's landscape frame.
  const double W = 320, H = 568, s = 190, wx = 65, wy = 189;
  NormalizedRect roi{wy / H, wx / W, s / H, s / W};
  auto scanner = CodeScanner::create();
  auto self = std::shared_ptr<CodeScannerDelegate>(this, [](CodeScannerDelegate*) {});
  scanner->setDelegate(self);
  scanner->setCodeTypes({CodeType::kEAN13, CodeType::kEAN8, CodeType::kCode128, CodeType::kQR});
  scanner->setRectOfInterest(roi);
  ASSERT_TRUE(scanner->startRunning());

  Image view = CodeImages::canvas(320, 568);
  Image inside = CodeImages::qr("http://127.0.0.1/inside", 4);
  Image above = CodeImages::qr("http://127.0.0.1/above", 3);
  ASSERT_LT(inside.width(), 180);
  CodeImages::place(view, inside, 160 - inside.width() / 2, 284 - inside.height() / 2);
  CodeImages::place(view, above, 160 - above.width() / 2, 10);
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  ASSERT_TRUE(camera_->answer(view));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(reports_, (std::vector<std::string>{"QR:http://127.0.0.1/inside"}));
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "stopped: no next picture asked for";

  // With the whole frame both are there to read.
  EXPECT_NE(Describe(ZbarCodeReader().read(view, {}, kAllTypes)).find("above"), std::string::npos);
}

}  // namespace
}  // namespace kovo
