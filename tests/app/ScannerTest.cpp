// The scanner screen as the page commands push it: its views, the scan
// line on the clock, the codes it reads (scripted, and a real QR image file
// read by zbar), and the capture ending with the screen.
#include <condition_variable>
#include <mutex>

#include "app/ScanningViewController.h"
#include "platform/Button.h"
#include "platform/CameraPreviewView.h"
#include "platform/Files.h"
#include "platform/ImageFileCamera.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/ScriptedCamera.h"
#include "platform/ScriptedCodeReader.h"
#include "platform/Timer.h"
#include "tests/app/AppShellFixture.h"
#include "tests/platform/CodeImages.h"

namespace apptest {
namespace {

using kovo::Json;
using Fields = KovoTest::SchoolPlatformServer::Fields;

// A code lying in the middle of the picture, inside the scan window.
kovo::ScannedCode CodeInWindow(const std::string& text) {
  return {kovo::CodeType::kQR, text, {0.45, 0.45, 0.1, 0.1}};
}

class ScannerTest : public AppShellTest {
 protected:
  void SetUp() override {
    AppShellTest::SetUp();
    kovo::Camera::setShared(camera_);
    kovo::CodeReader::setShared(reader_);
  }

  // Launches with a bound teacher and runs the page's scanner command.
  std::shared_ptr<ScanningViewController> open(const char* command = "scanner") {
    launch();
    kovo::UserDefaults::standard().setObject("quov_user", "u1001");
    kovo::UserDefaults::standard().setObject("quov_user_typ", "teacher");
    send({{"key", command}});
    server_.ClearRequests();
    loadsBefore_ = page()->loads().size();
    return top<ScanningViewController>();
  }

  // The camera's next picture holds these codes.
  void show(std::vector<kovo::ScannedCode> codes) {
    reader_->queuePicture(std::move(codes));
    ASSERT_TRUE(camera_->answer(kovo::Image(8, 8)));
    idle();
  }

  std::vector<std::string> newLoads() const {
    std::vector<std::string> loads;
    for (size_t i = loadsBefore_; i < page()->loads().size(); ++i) loads.push_back(page()->loads()[i].url);
    return loads;
  }

  std::shared_ptr<kovo::ScriptedCamera> camera_ = std::make_shared<kovo::ScriptedCamera>();
  std::shared_ptr<kovo::ScriptedCodeReader> reader_ = std::make_shared<kovo::ScriptedCodeReader>();
  size_t loadsBefore_ = 0;
};

TEST_F(ScannerTest, TheScreenShowsTheWindowLineAndInstructionOverTheCamera) {
  auto scanner = open();
  ASSERT_TRUE(scanner);
  const auto& root = scanner->view();
  EXPECT_EQ(root->backgroundColor(), kovo::Color::white());

  const auto& label = scanner->instruction();
  EXPECT_EQ(label->frame(), (kovo::Rect{60, 100, 200, 50}));
  EXPECT_EQ(label->text(), "请将二维码放入框中进行扫描");
  EXPECT_EQ(label->textAlignment(), kovo::TextAlignment::kCenter);
  EXPECT_EQ(label->numberOfLines(), 2);
  EXPECT_EQ(label->textColor(), (kovo::Color{0, 148.0 / 255, 242.0 / 255, 1}));

  EXPECT_EQ(scanner->imageView()->frame(), (kovo::Rect{65, 189, 190, 190}));
  EXPECT_EQ(scanner->imageView()->imageName(), "scanscanBg.png");
  EXPECT_TRUE(scanner->imageView()->image());  // the bundle's picture
  EXPECT_EQ(scanner->line()->frame(), (kovo::Rect{70, 194, 180, 1}));
  EXPECT_EQ(scanner->line()->imageName(), "scanLine@2x.png");
  EXPECT_EQ(scanner->backButton()->frame(), (kovo::Rect{20, 20, 40, 40}));
  EXPECT_EQ(scanner->backButton()->title(), "返回");

  // The camera picture at the bottom, the grey covers around the window on top.
  EXPECT_EQ(root->subviews().front(), scanner->preview());
  EXPECT_EQ(scanner->preview()->frame(), root->bounds());
  std::vector<kovo::Rect> covers;
  for (const auto& cover : scanner->overViews()) {
    covers.push_back(cover->frame());
    EXPECT_EQ(cover->alpha(), 0.5);
  }
  EXPECT_EQ(covers, (std::vector<kovo::Rect>{{0, 0, 320, 189}, {0, 189, 65, 190},
                                              {0, 379, 320, 189}, {255, 189, 65, 190}}));
  const auto& subviews = root->subviews();
  EXPECT_TRUE(std::equal(scanner->overViews().begin(), scanner->overViews().end(), subviews.end() - 4));

  // The capture reads the four types in the window and asks for pictures.
  const auto& output = scanner->output();
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->isRunning());
  EXPECT_EQ(output->codeTypes(), (std::vector<kovo::CodeType>{kovo::CodeType::kEAN13, kovo::CodeType::kEAN8,
                                                              kovo::CodeType::kCode128, kovo::CodeType::kQR}));
  EXPECT_EQ(output->rectOfInterest(),
            (kovo::NormalizedRect{189.0 / 568, 65.0 / 320, 190.0 / 568, 190.0 / 320}));
  EXPECT_EQ(camera_->pendingRequests().size(), 1u);
}

TEST_F(ScannerTest, TheLineSweepsTheWindowAndTurnsAfterNinetySteps) {
  auto scanner = open();
  clock_->advance(89 * 0.02 + 0.001);
  EXPECT_EQ(scanner->num(), 89);
  EXPECT_FALSE(scanner->upOrdown());
  clock_->advance(0.02);
  EXPECT_EQ(scanner->num(), 90);
  EXPECT_TRUE(scanner->upOrdown());
  EXPECT_EQ(scanner->line()->frame(), (kovo::Rect{70, 374, 180, 1}));
  clock_->advance(90 * 0.02);
  EXPECT_EQ(scanner->num(), 0);
  EXPECT_FALSE(scanner->upOrdown());
  EXPECT_EQ(scanner->line()->frame(), (kovo::Rect{70, 194, 180, 1}));
}

TEST_F(ScannerTest, LeavingTheScreenStopsTheLineAndTheCapture) {
  auto scanner = open();
  // A tap is no drag: the back button stays where it is.
  scanner->backButton()->tap();
  ASSERT_EQ(top<ScanningViewController>(), scanner);
  scanner->backButton()->sendActionsForControlEvents(kovo::kControlEventTouchDragInside);
  EXPECT_NE(top<ScanningViewController>(), scanner);

  EXPECT_FALSE(scanner->timer()->isValid());
  EXPECT_FALSE(scanner->output()->isRunning());
  const int num = scanner->num();
  clock_->advance(1);
  EXPECT_EQ(scanner->num(), num);
  // A picture that was under way reports nothing.
  reader_->queuePicture({CodeInWindow("late")});
  camera_->answer(kovo::Image(8, 8));
  idle();
  EXPECT_EQ(stored("quov_syn_code"), std::nullopt);
  EXPECT_TRUE(server_.Requests().empty());

  // The navigation bar's back button ends it too; a destroyed screen leaves
  // no timer behind.
  send({{"key", "scanner"}});
  std::weak_ptr<ScanningViewController> second = top<ScanningViewController>();
  std::weak_ptr<kovo::Timer> timer = second.lock()->timer();
  ASSERT_TRUE(navigation()->tapBackButton());
  EXPECT_TRUE(second.expired());
  ASSERT_FALSE(timer.expired());
  EXPECT_FALSE(timer.lock()->isValid());
}

struct ReadCase {
  const char* name;
  const char* command;
  std::optional<std::string> stu;  // stored before the command runs
  std::string text;                // "<base>" is the platform's address
  bool reported;                   // POSTed to "/syn/plant"
  bool loaded;                     // loaded as the next page
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

class ScannerReadTest : public ScannerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ScannerReadTest, StoresTheCodeThenReportsOrLoadsItAndCloses) {
  const ReadCase& c = GetParam();
  if (c.stu) kovo::UserDefaults::standard().setObject("stu", *c.stu);
  auto scanner = open(c.command);
  ASSERT_TRUE(scanner);
  std::string text = c.text;
  if (size_t at = text.find("<base>"); at != std::string::npos) text.replace(at, 6, server_.BaseUrl());

  show({CodeInWindow(text), CodeInWindow("second code")});

  EXPECT_EQ(stored("quov_syn_code"), text);
  auto reports = server_.RequestsTo("/syn/plant");
  if (c.reported) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    EXPECT_EQ(reports[0].form, (Fields{{"code", text}, {"nm", "u1001"}, {"ty", "teacher"}}));
    EXPECT_TRUE(logged("{\"vl\":\"succ\"}"));
  } else {
    EXPECT_TRUE(reports.empty());
  }
  EXPECT_EQ(newLoads(), c.loaded ? std::vector<std::string>{text} : std::vector<std::string>{});
  EXPECT_EQ(navigation()->topViewController(), root());
  EXPECT_FALSE(scanner->output()->isRunning());
  EXPECT_FALSE(scanner->timer()->isValid());
}

const std::vector<ReadCase>& ReadCases() {
  static const auto* cases = new std::vector<ReadCase>{
      {"reported", "scanner", std::nullopt, "C-42 签到", true, false},
      {"reportedWhenStuIsNotOne", "scanner", "0", "C-43", true, false},
      {"reportedWithFormCharacters", "scanner", std::nullopt, "a=1&b=2+3%", true, false},
      {"handedToTheRootScreen", "scannerstu", std::nullopt, "<base>/about?from=scan", false, true},
      // "stu" stays "1", so a later "scanner" scan is a result page too
      // while the earlier observation lasts; here nothing observes it.
      {"stuStaysWithoutObservation", "scanner", "1", "<base>/about?x=1", false, false},
      // Only an address of the platform's own host is loaded.
      {"foreignHost", "scannerstu", std::nullopt, "http://evil.example/about", false, false},
      {"lookAlikeHost", "scannerstu", std::nullopt, "http://127.0.0.1.evil.example/", false, false},
      {"userInfoHost", "scannerstu", std::nullopt, "http://127.0.0.1@evil.example/", false, false},
      {"script", "scannerstu", std::nullopt, "javascript:alert(1)", false, false},
  };
  return *cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRead, ScannerReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ScannerTest, AnEmptyListAndASecondDetectionAreIgnored) {
  auto scanner = open();
  scanner->captureOutput(*scanner->output(), {});
  EXPECT_EQ(top<ScanningViewController>(), scanner);
  EXPECT_EQ(stored("quov_syn_code"), std::nullopt);
  EXPECT_TRUE(logged("scanner: empty list of codes ignored"));

  scanner->captureOutput(*scanner->output(), {CodeInWindow("first")});
  scanner->captureOutput(*scanner->output(), {CodeInWindow("second")});
  idle();
  EXPECT_EQ(stored("quov_syn_code"), std::string("first"));
  EXPECT_EQ(server_.RequestsTo("/syn/plant").size(), 1u);
}

TEST_F(ScannerTest, AFailedReportIsLoggedAndTheScreenClosesAnyway) {
  server_.SetReply("/syn/plant", KovoTest::SchoolPlatformServer::Reply::Html("<h1>500</h1>", 500));
  auto scanner = open();
  show({CodeInWindow("C-44")});
  EXPECT_EQ(server_.RequestsTo("/syn/plant").size(), 1u);
  EXPECT_TRUE(logged("500"));
  EXPECT_EQ(navigation()->topViewController(), root());
}

TEST_F(ScannerTest, AQrCodeImageFileIsReadByZbarAndReported) {
  // The picture the camera delivers: the screen's 320 x 568 points at two
  // pixels a point, a QR code in the scan window and another above it.
  const std::string inside = "签到:C-42 room 7";
  kovo::Image picture = kovo::CodeImages::canvas(640, 1136);
  kovo::Image code = kovo::CodeImages::qr(inside);
  ASSERT_LT(code.width(), 360);
  kovo::CodeImages::place(picture, code, 320 - code.width() / 2, 568 - code.height() / 2);
  kovo::Image above = kovo::CodeImages::qr("outside the window");
  kovo::CodeImages::place(picture, above, 320 - above.width() / 2, 40);
  const std::string path = home_ + "/Documents/scan.png";
  ASSERT_TRUE(kovo::Files::writeAtomically(path, *picture.encodePng()));

  // The desktop camera: each picture is a file the person picks; here the
  // first pick is the file and later ones are cancelled.
  int picks = 0;
  kovo::Camera::setShared(std::make_shared<kovo::ImageFileCamera>(
      [&picks, path](kovo::ImageFileCamera::Purpose, kovo::ImageFileCamera::Chosen chosen) {
        chosen(picks++ == 0 ? std::optional<std::string>(path) : std::nullopt);
      }));
  kovo::CodeReader::setShared(nullptr);  // zbar

  launch();
  kovo::UserDefaults::standard().setObject("quov_user", "u1001");
  send({{"key", "scanner"}});

  auto reports = server_.RequestsTo("/syn/plant");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].formValue("code"), inside);
  EXPECT_EQ(stored("quov_syn_code"), inside);
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(navigation()->topViewController(), root());
}

TEST_F(ScannerTest, ALiveCameraFillsThePreviewAndItsFirstCodeIsHandledOnce) {
  camera_->setLive(true);
  auto scanner = open();
  ASSERT_TRUE(scanner->output()->stream());
  EXPECT_EQ(scanner->preview()->stream(), scanner->output()->stream());
  EXPECT_EQ(scanner->preview()->contentMode(), kovo::ContentMode::kScaleToFill);
  EXPECT_EQ(scanner->preview()->frame(), scanner->view()->bounds());
  EXPECT_EQ(scanner->output()->rectOfInterest(),
            (kovo::NormalizedRect{189.0 / 568, 65.0 / 320, 190.0 / 568, 190.0 / 320}));
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "no single pictures";

  // Every frame reaches the preview; frames are read now and then.
  ASSERT_TRUE(camera_->pushFrame(kovo::Image(16, 12)));
  idle();
  ASSERT_TRUE(scanner->preview()->image());
  EXPECT_EQ(scanner->preview()->image()->width(), 16);
  EXPECT_EQ(reader_->reads(), 1);
  for (int i = 0; i < kovo::CodeScanner::kFramesPerRead - 1; ++i) {
    camera_->pushFrame(kovo::Image(16, 12));
    idle();
  }
  EXPECT_EQ(reader_->reads(), 1);
  EXPECT_EQ(top<ScanningViewController>(), scanner);

  reader_->queuePicture({CodeInWindow("C-45"), CodeInWindow("C-46")});
  camera_->pushFrame(kovo::Image(16, 12));
  idle();
  EXPECT_EQ(reader_->reads(), 2);
  EXPECT_EQ(stored("quov_syn_code"), std::string("C-45"));
  auto reports = server_.RequestsTo("/syn/plant");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].formValue("code"), "C-45");
  EXPECT_EQ(navigation()->topViewController(), root());
  EXPECT_EQ(camera_->runningStreams(), 0) << "the camera stops with the first code";
  EXPECT_FALSE(camera_->pushFrame(kovo::Image(16, 12)));
}

// A QR code image as it is usually made (a quiet zone of four modules and
// nothing more) as every frame of a live camera, read by zbar. A picture
// standing in for a camera is fitted into the scan window, its shape kept,
// and read whole. A camera's view fills the screen, stretched, and only the
// window's part of it is read: of this picture, its middle, without the
// code's finder patterns.
struct FramingCase {
  const char* name;
  kovo::CameraStream::Kind kind;
  bool inWindow;  // the preview is the window's, else the screen's
  bool read;
};

std::ostream& operator<<(std::ostream& out, const FramingCase& c) { return out << c.name; }

class ScannerFramingTest : public ScannerTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(ScannerFramingTest, AWholeCodeImageIsReadOnlyWhenItStandsInForTheCamera) {
  const FramingCase& c = GetParam();
  camera_->setLive(true, c.kind);
  kovo::CodeReader::setShared(nullptr);  // zbar
  auto scanner = open();
  ASSERT_TRUE(scanner->preview()->stream());
  const kovo::Rect window = scanner->imageView()->frame();
  EXPECT_EQ(scanner->preview()->frame(), c.inWindow ? window : scanner->view()->bounds());
  EXPECT_EQ(scanner->preview()->contentMode(),
            c.inWindow ? kovo::ContentMode::kAspectFit : kovo::ContentMode::kScaleToFill);
  EXPECT_EQ(scanner->output()->rectOfInterest(),
            c.inWindow ? kovo::NormalizedRect{}
                       : ScanningViewController::rectOfInterestByScanViewRect(window, scanner->view()->frame()));
  EXPECT_EQ(scanner->view()->subviews().front(), scanner->preview()) << "under the window and the covers";

  const kovo::Image code = kovo::CodeImages::qr("签到:C-48", 3);
  for (int frame = 0; frame < 2 * kovo::CodeScanner::kFramesPerRead; ++frame) {
    camera_->pushFrame(code);
    idle();
  }
  if (c.read) {
    EXPECT_EQ(stored("quov_syn_code"), std::string("签到:C-48"));
    EXPECT_EQ(server_.RequestsTo("/syn/plant").size(), 1u);
    EXPECT_EQ(navigation()->topViewController(), root());
  } else {
    EXPECT_EQ(stored("quov_syn_code"), std::nullopt);
    EXPECT_EQ(top<ScanningViewController>(), scanner);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, ScannerFramingTest,
    ::testing::Values(FramingCase{"standIn", kovo::CameraStream::Kind::kStandIn, true, true},
                      FramingCase{"cameraView", kovo::CameraStream::Kind::kCameraView, false, false}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// A reader whose reads wait until the test opens the gate.
class GatedReader : public kovo::CodeReader {
 public:
  explicit GatedReader(std::shared_ptr<kovo::CodeReader> inner) : inner_(std::move(inner)) {}
  std::vector<kovo::ScannedCode> read(const kovo::Image& picture, const kovo::NormalizedRect& region,
                                      const std::vector<kovo::CodeType>& types) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    return inner_->read(picture, region, types);
  }
  void waitForReads(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  const std::shared_ptr<kovo::CodeReader> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool open_ = false;
};

TEST_F(ScannerTest, LeavingTheScreenMidStreamStopsTheLiveCamera) {
  camera_->setLive(true);
  auto gate = std::make_shared<GatedReader>(reader_);
  kovo::CodeReader::setShared(gate);
  auto scanner = open();
  // A frame being read, and one on its way, when the person goes back.
  reader_->queuePicture({CodeInWindow("late")});
  camera_->pushFrame(kovo::Image(8, 8));
  while (kovo::RunLoop::main().serveMainQueue()) {
  }
  gate->waitForReads(1);
  camera_->pushFrame(kovo::Image(8, 8));
  scanner->backButton()->sendActionsForControlEvents(kovo::kControlEventTouchDragInside);
  EXPECT_EQ(camera_->runningStreams(), 0);
  gate->open();
  idle();
  EXPECT_EQ(reader_->reads(), 1);
  EXPECT_EQ(stored("quov_syn_code"), std::nullopt);
  EXPECT_TRUE(server_.Requests().empty());

  // Back again: a new stream; the navigation bar's back button stops it.
  send({{"key", "scanner"}});
  EXPECT_EQ(camera_->openedStreams().size(), 2u);
  EXPECT_EQ(camera_->runningStreams(), 1);
  ASSERT_TRUE(navigation()->tapBackButton());
  EXPECT_EQ(camera_->runningStreams(), 0);
}

TEST_F(ScannerTest, ALiveCameraThatFailsLeavesTheScreenWithoutAPicture) {
  camera_->setLive(true);
  auto scanner = open();
  camera_->endStreams(true);
  idle();
  EXPECT_FALSE(scanner->output()->isRunning());
  EXPECT_TRUE(logged("The camera stopped with a failure; no more codes are read"));
  EXPECT_EQ(top<ScanningViewController>(), scanner) << "the person leaves by the back button";
}

}  // namespace
}  // namespace apptest
