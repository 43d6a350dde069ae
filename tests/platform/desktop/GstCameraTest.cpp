// The GStreamer camera on real pipelines: a test pattern and a QR code
// image as the camera's source, a source that cannot be opened, no camera
// at all, and streams stopped while frames flow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/CameraStream.h"
#include "platform/CodeReader.h"
#include "platform/CodeScanner.h"
#include "platform/Files.h"
#include "platform/ImageFileCamera.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/desktop/GstCamera.h"
#include "platform/desktop/GstPipelineRunner.h"
#include "tests/platform/CodeImages.h"
#include "tests/platform/TempHome.h"
#include "tests/platform/Trace.h"
#include "tests/platform/desktop/MediaTestSupport.h"

namespace kovo {
namespace {

using std::chrono::milliseconds;

// Counts a stream's frames and keeps what it was told.
class FrameCounter : public CameraStreamObserver {
 public:
  // Called on whatever thread the stream delivers on. offMain counts deliveries that were not on
  // the main thread, so any nonzero count shows a frame that skipped the main loop. The frame is
  // kept so it can be compared with the stream's currentFrame.
  void cameraStreamDidOutputFrame(CameraStream&, const std::shared_ptr<const Image>& frame) override {
    ++frames;
    offMain += !RunLoop::isMainThread();
    last = frame;
  }
  // Only the latest end is kept; the tests compare endFailed with whether the case was expected to
  // fail.
  void cameraStreamDidEnd(CameraStream&, bool failed) override {
    ended = true;
    endFailed = failed;
  }
  int frames = 0;
  int offMain = 0;
  bool ended = false;
  bool endFailed = false;
  std::shared_ptr<const Image> last;
};

class GstCameraTest : public ::testing::Test {
 protected:
  // Resets the main loop and drains it, so work left over from an earlier test does not run here.
  // Log lines are captured into log_ so that tests can search them.
  void SetUp() override {
    RunLoop::main().resetForTesting();
    RunLoop::main().runUntilIdle();  // this thread is the main thread
    SetLogSinkForTesting([this](std::string_view line) { log_.add(std::string(line)); });
  }
  void TearDown() override {
    // Shared camera and reader are cleared before waiting, so nothing they hold keeps a stream,
    // and with it a pipeline, alive.
    Camera::setShared(nullptr);
    CodeReader::setShared(nullptr);
    // No pipeline outlives its stream.
    EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
    SetLogSinkForTesting({});
    RunLoop::main().resetForTesting();
  }
  // A camera whose only source is the given pipeline line, with no fallback chooser; that is why
  // isPhotoLibraryAvailable answers false below.
  static std::shared_ptr<GstCamera> Source(const std::string& line) {
    return std::make_shared<GstCamera>(GstCamera::Options{line, false}, nullptr);
  }
  // True when any captured log line contains `part` as a substring.
  bool logged(const std::string& part) {
    for (const std::string& line : log_.entries()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  TempHome home_;
  Trace log_;
};

TEST_F(GstCameraTest, ATestPatternReachesTheStreamOnTheMainLoopAsRgba) {
  // The pixel expected below is this colour's bytes reordered to RGBA: 20 40 c0, then ff for
  // alpha.
  auto camera = Source("videotestsrc pattern=solid-color foreground-color=0xff2040c0");
  EXPECT_TRUE(camera->isDeviceAvailable(Camera::Device::kRear));
  EXPECT_TRUE(camera->isDeviceAvailable(Camera::Device::kFront));
  EXPECT_FALSE(camera->isPhotoLibraryAvailable()) << "no fallback camera";
  std::shared_ptr<CameraStream> stream = camera->openStream(Camera::Device::kRear);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->kind(), CameraStream::Kind::kStandIn) << "a configured source, not a camera's view";
  auto counter = std::make_shared<FrameCounter>();
  stream->addObserver(counter);
  // Three frames are awaited, so offMain covers more than one delivery.
  ASSERT_TRUE(RunMainUntil([&] { return counter->frames >= 3; }));
  EXPECT_EQ(counter->offMain, 0);
  EXPECT_EQ(GstPipelineRunner::livePipelines(), 1);
  const Image& frame = *counter->last;
  EXPECT_EQ(frame.width(), 320);  // the test source's own size
  EXPECT_EQ(frame.height(), 240);
  // (160, 120) is the middle of the 320 by 240 frame.
  const uint8_t* pixel = frame.pixel(160, 120);
  EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}),
            (std::vector<int>{0x20, 0x40, 0xc0, 0xff}));
  EXPECT_EQ(stream->currentFrame(), counter->last);

  // Stopped mid-stream: the pipeline goes down and no frame comes after.
  stream->stop();
  // Counted right after the stop, on the main thread, where frames are delivered; a later rise
  // would be a frame that came after the stop.
  const int seen = counter->frames;
  EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
  // Gives a late frame 200 ms to show up before the count is compared.
  RunMainFor(milliseconds(200));
  EXPECT_EQ(counter->frames, seen);
  EXPECT_FALSE(counter->ended) << "a stop is not an end of the device";
}

TEST_F(GstCameraTest, DroppingTheLastHolderStopsThePipelineToo) {
  auto camera = Source("videotestsrc");
  auto counter = std::make_shared<FrameCounter>();
  {
    std::shared_ptr<CameraStream> stream = camera->openStream(Camera::Device::kFront);
    stream->addObserver(counter);
    ASSERT_TRUE(RunMainUntil([&] { return counter->frames >= 1; }));
  }
  // Leaving the block drops the only holder of the stream, and that alone must bring the pipeline
  // down.
  EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
  // Streams opened and stopped before their pipeline ran leave nothing.
  for (int i = 0; i < 5; ++i) camera->openStream(Camera::Device::kRear)->stop();
  // Covers the five streams stopped in the line above, whose pipelines may not have started yet.
  EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
}

TEST_F(GstCameraTest, ASourceThatCannotBeOpenedEndsItsStreamWithAFailure) {
  struct Case {
    const char* line;
    const char* logged;
  };
  // A null logged text means the end must not count as a failure, and no log line is looked for.
  const Case cases[] = {
      {"v4l2src device=/dev/kovo-no-such-camera", "camera: the camera cannot be used"},
      {"kovonosuchelement", "camera: the camera cannot be used"},
      // A source that runs out is an end, not a failure.
      {"videotestsrc num-buffers=2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Clears the captured lines, so each case's log check sees only its own output.
    log_.take();
    auto camera = Source(c.line);
    std::shared_ptr<CameraStream> stream = camera->openStream(Camera::Device::kRear);
    ASSERT_TRUE(stream);
    auto counter = std::make_shared<FrameCounter>();
    stream->addObserver(counter);
    ASSERT_TRUE(RunMainUntil([&] { return counter->ended; }));
    // A failure is reported both to the observer and by the stream's didFail.
    EXPECT_EQ(counter->endFailed, c.logged != nullptr);
    EXPECT_EQ(stream->didFail(), c.logged != nullptr);
    EXPECT_FALSE(stream->isRunning());
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged));
    }
    EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
  }
}

TEST_F(GstCameraTest, WithoutACameraNothingIsAvailableButTheFallbacksLibrary) {
  int chooses = 0;
  auto chooser = std::make_shared<ImageFileCamera>(
      [&](ImageFileCamera::Purpose, ImageFileCamera::Chosen chosen) {
        ++chooses;
        chosen(std::nullopt);
      });
  // An empty source line means no camera at all; only the chooser remains.
  auto camera = std::make_shared<GstCamera>(GstCamera::Options{"", false}, chooser);
  EXPECT_FALSE(camera->isDeviceAvailable(Camera::Device::kRear));
  EXPECT_FALSE(camera->isDeviceAvailable(Camera::Device::kFront));
  EXPECT_FALSE(camera->openStream(Camera::Device::kRear));
  EXPECT_TRUE(camera->deviceNames().empty());
  EXPECT_TRUE(camera->isPhotoLibraryAvailable());
  bool answered = false;
  // answered becomes true only if the library gives back no picture, which is what the chooser
  // above does.
  camera->pickFromPhotoLibrary([&](std::optional<Image> picture) { answered = !picture; });
  ASSERT_TRUE(RunMainUntil([&] { return answered; }));
  EXPECT_EQ(chooses, 1);

  // The scanner takes the no-camera path.
  Camera::setShared(camera);
  // The scanner finds the shared camera has no device and must refuse to start, logging why.
  auto scanner = CodeScanner::create();
  EXPECT_FALSE(scanner->startRunning());
  EXPECT_TRUE(logged("No camera to scan codes with"));
}

TEST_F(GstCameraTest, APictureAtATimeIsAFrameOfTheSourceOrTheLibrarysWhenItHasNone) {
  int chooses = 0;
  auto chooser = std::make_shared<ImageFileCamera>(
      [&](ImageFileCamera::Purpose purpose, ImageFileCamera::Chosen chosen) {
        ++chooses;
        EXPECT_EQ(purpose, ImageFileCamera::Purpose::kPhotoLibrary);
        chosen(std::nullopt);
      });
  struct Case {
    const char* line;
    int width;  // 0: none came from the camera
  };
  const Case cases[] = {
      {"videotestsrc ! capsfilter caps=video/x-raw,width=64,height=48", 64},
      {"v4l2src device=/dev/kovo-no-such-camera", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    chooses = 0;
    // The chooser is shared across cases, and chooses is reset per case, so each case counts its
    // own fallbacks.
    auto camera = std::make_shared<GstCamera>(GstCamera::Options{c.line, false}, chooser);
    bool answered = false;
    int width = -1;
    camera->capturePicture(Camera::Device::kRear, [&](std::optional<Image> picture) {
      answered = true;
      // Width 0 stands for no picture, matching the table's convention above.
      width = picture ? picture->width() : 0;
    });
    ASSERT_TRUE(RunMainUntil([&] { return answered; }));
    EXPECT_EQ(width, c.width);
    // Only the failing source should fall back to the library, exactly once.
    EXPECT_EQ(chooses, c.width ? 0 : 1) << "the library stands in for a camera that fails";
    EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
  }
}

// Reports what the scanner read; stops it on the first code, as the
// scanner screen does.
class ScanReports : public CodeScannerDelegate {
 public:
  // Stops the scanner on its first report, so a correct run reports exactly one code; the 300 ms
  // wait later catches any second report.
  void captureOutput(CodeScanner& scanner, const std::vector<ScannedCode>& codes) override {
    for (const ScannedCode& code : codes) texts.push_back(code.text);
    scanner.stopRunning();
  }
  std::vector<std::string> texts;
};

TEST_F(GstCameraTest, AQrCodeImageAsTheCameraIsReadOnceInsideTheRegion) {
  // A still picture as the camera: a code inside the middle and one at the
  // top, outside the region of interest.
  Image picture = CodeImages::canvas(640, 480);
  Image inside = CodeImages::qr("http://127.0.0.1/inside", 5);
  Image outside = CodeImages::qr("http://127.0.0.1/outside", 3);
  // Centres the larger code on the 640 by 480 picture's middle, (320, 240). The smaller one is
  // centred horizontally but starts at y = 2, above the middle-half region set below.
  CodeImages::place(picture, inside, 320 - inside.width() / 2, 240 - inside.height() / 2);
  CodeImages::place(picture, outside, 320 - outside.width() / 2, 2);
  const std::string file = home_.path() + "/code.png";
  ASSERT_TRUE(Files::writeAtomically(file, *picture.encodePng()));
  // imagefreeze turns the single decoded picture into a continuing video stream, so the scanner
  // sees a steady camera.
  Camera::setShared(Source("filesrc location=" + file + " ! decodebin ! imagefreeze"));

  auto scanner = CodeScanner::create();
  auto reports = std::make_shared<ScanReports>();
  scanner->setDelegate(reports);
  scanner->setCodeTypes(CodeScanner::availableCodeTypes());
  // The middle half of the picture, in the camera's landscape terms.
  scanner->setRectOfInterest({0.25, 0.25, 0.5, 0.5});
  ASSERT_TRUE(scanner->startRunning());
  ASSERT_TRUE(scanner->stream());
  // On timeout, the captured log is printed to show why no code was read.
  ASSERT_TRUE(RunMainUntil([&] { return !reports->texts.empty(); })) << ::testing::PrintToString(log_.entries());
  EXPECT_FALSE(scanner->isRunning());
  RunMainFor(milliseconds(300));
  EXPECT_EQ(reports->texts, std::vector<std::string>{"http://127.0.0.1/inside"});
}

}  // namespace
}  // namespace kovo
