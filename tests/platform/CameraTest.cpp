/*
 * Tests the camera layer: one-shot picture requests through Camera and ImageFileCamera, the
 * ImagePickerController built on them, CodeScanner reading pictures or live frames through a
 * CodeReader, and CameraStream handing CameraFeed frames to observers. CameraFixture installs a
 * ScriptedCamera as the shared camera. Each test drives the asynchronous work by answering
 * scripted requests or pushing frames, then running the main RunLoop until idle. Results are
 * recorded as strings in a Trace and compared in order, so a callback that arrives twice, late,
 * off the main thread or not at all shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CameraPreviewView.h"
#include "platform/CameraStream.h"
#include "platform/CodeScanner.h"
#include "platform/Files.h"
#include "platform/ImageFileCamera.h"
#include "platform/ImagePickerController.h"
#include "platform/RunLoop.h"
#include "platform/ScriptedCamera.h"
#include "platform/ScriptedCodeReader.h"
#include "tests/platform/TempHome.h"
#include "tests/platform/Trace.h"

namespace kovo {
namespace {

// Fills every colour byte with grey and every fourth byte (alpha) with 255, assuming four bytes
// per pixel; a 2x2 image has 16 bytes, with 255 at indices 3, 7, 11 and 15.
Image Solid(int width, int height, uint8_t grey) {
  Image image(width, height);
  for (size_t i = 0; i < image.pixels().size(); ++i) image.pixels()[i] = (i % 4 == 3) ? 255 : grey;
  return image;
}

// Gives "none" for a missing picture, otherwise "WxH". The " off-main" suffix makes a completion
// delivered on the wrong thread fail the trace comparison.
std::string Describe(const std::optional<Image>& picture) {
  if (!picture) return "none";
  return std::to_string(picture->width()) + "x" + std::to_string(picture->height()) +
         (RunLoop::isMainThread() ? "" : " off-main");
}

class CameraFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().runUntilIdle();  // this thread is the main thread
    // The picker and scanner tests rely on this: the requests they cause appear in camera_'s
    // pendingRequests.
    Camera::setShared(camera_);
  }
  // Clearing the shared camera and reader and resetting the main loop keeps deliveries still
  // queued by one test from running in the next.
  void TearDown() override {
    Camera::setShared(nullptr);
    CodeReader::setShared(nullptr);
    RunLoop::main().resetForTesting();
  }
  // Each completion appends one Describe entry, so the trace shows both the order and the count of
  // answers.
  Camera::Completion record() {
    return [this](std::optional<Image> picture) { trace_.add(Describe(picture)); };
  }

  std::shared_ptr<ScriptedCamera> camera_ = std::make_shared<ScriptedCamera>();
  Trace trace_;
};

// A camera whose backend misbehaves: answers twice, or drops the request.
class SloppyCamera : public Camera {
 public:
  bool isDeviceAvailable(Device) const override { return true; }
  bool isPhotoLibraryAvailable() const override { return true; }

 protected:
  // Both answers are given on another thread and joined before returning; the test expects only
  // the first, 2x2, to be delivered.
  void requestPicture(Device, Completion done) override {
    std::thread([done] {
      done(Solid(2, 2, 0));
      done(Solid(3, 3, 0));
    }).join();
  }
  void requestLibraryPicture(Completion) override {}  // dropped unanswered
};

using CameraTest = CameraFixture;

// The expected "none" for the library comes from the request that SloppyCamera drops without
// answering.
TEST_F(CameraTest, EveryRequestIsAnsweredOnceOnTheMainLoop) {
  SloppyCamera sloppy;
  sloppy.capturePicture(Camera::Device::kRear, record());
  sloppy.pickFromPhotoLibrary(record());
  EXPECT_TRUE(trace_.entries().empty()) << "never before the call returns";
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"2x2", "none"}));

  // The front request is answered "none" without reaching the backend; it is the first entry of
  // the trace at the end of this test.
  camera_->setDeviceAvailable(Camera::Device::kFront, false);
  camera_->capturePicture(Camera::Device::kFront, record());
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "an unavailable camera is not asked";
  camera_->capturePicture(Camera::Device::kRear, record());
  camera_->pickFromPhotoLibrary(record());
  ASSERT_EQ(camera_->pendingRequests().size(), 2u);
  EXPECT_EQ(camera_->pendingRequests()[0].device, Camera::Device::kRear);
  EXPECT_FALSE(camera_->pendingRequests()[1].device) << "the library";
  // The rear request is answered from another thread and the library request with no picture.
  // Answers go to the pending requests in the order they were made.
  std::thread([&] { camera_->answer(Solid(4, 3, 9)); }).join();
  camera_->answer(std::nullopt);
  // answer returns false once nothing is pending, and the extra picture is never delivered.
  EXPECT_FALSE(camera_->answer(Solid(1, 1, 0)));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"none", "4x3", "none"}));
}

// Without a chooser, ImageFileCamera offers neither a device nor the library. With one, each
// request hands the chooser its Purpose and a callback for the chosen path, and the file at that
// path is read into the picture.
TEST_F(CameraTest, TheFileCameraReadsTheChosenFileAndNeedsAChooser) {
  TempHome home;
  ImageFileCamera headless;
  EXPECT_FALSE(headless.isDeviceAvailable(Camera::Device::kRear));
  EXPECT_FALSE(headless.isPhotoLibraryAvailable());

  std::string good = home.path() + "/photo.png";
  std::string bad = home.path() + "/photo.jpg";
  ASSERT_TRUE(Files::writeAtomically(good, *Solid(12, 16, 128).encodePng()));
  // The test expects these four bytes to give no picture, the same result as a cancelled choice.
  ASSERT_TRUE(Files::writeAtomically(bad, {0xFF, 0xD8, 0xFF, 0x00}));
  std::vector<std::optional<std::string>> answers = {good, bad, std::nullopt};
  std::vector<ImageFileCamera::Purpose> asked;
  // The chooser pops answers from the front, so the three requests get the good file, the bad file
  // and a cancelled choice, in that order.
  auto camera = std::make_shared<ImageFileCamera>(
      [&](ImageFileCamera::Purpose purpose, ImageFileCamera::Chosen chosen) {
        asked.push_back(purpose);
        std::optional<std::string> path = answers.front();
        answers.erase(answers.begin());
        chosen(path);
      });
  EXPECT_TRUE(camera->isDeviceAvailable(Camera::Device::kFront));
  camera->capturePicture(Camera::Device::kRear, record());
  camera->capturePicture(Camera::Device::kFront, record());
  camera->pickFromPhotoLibrary(record());
  RunLoop::main().runUntilIdle();
  // The 12x16 size survives the PNG round trip; the unreadable file and the cancel both end as
  // "none".
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"12x16", "none", "none"}));
  EXPECT_EQ(asked,
            (std::vector<ImageFileCamera::Purpose>{ImageFileCamera::Purpose::kRearCamera,
                                                   ImageFileCamera::Purpose::kFrontCamera,
                                                   ImageFileCamera::Purpose::kPhotoLibrary}));
}

// Records what a picker tells it; may dismiss the picker on a picture.
class PickerRecorder : public ImagePickerControllerDelegate {
 public:
  explicit PickerRecorder(Trace& trace) : trace_(trace) {}
  // Writes "picked W", or "picked -" when the media holds no image, and adds " edited" when an
  // edited image is present.
  void imagePickerController(ImagePickerController& picker, const PickedMedia& media) override {
    const Image* image = media.image();
    trace_.add("picked " + (image ? std::to_string(image->width()) : std::string("-")) +
               (media.editedImage ? " edited" : ""));
    if (dismissOnPick) picker.dismiss();
  }
  bool dismissOnPick = false;

 private:
  Trace& trace_;
};

class ImagePickerTest : public CameraFixture {
 protected:
  // When ownControls is false the picker shows none of its own controls, and pictures are taken
  // only through takePicture.
  std::shared_ptr<ImagePickerController> picker(ImagePickerController::SourceType source,
                                                bool ownControls) {
    auto made = ImagePickerController::create();
    made->setDelegate(delegate_);
    made->setSourceType(source);
    made->setShowsCameraControls(ownControls);
    return made;
  }
  std::shared_ptr<PickerRecorder> delegate_ = std::make_shared<PickerRecorder>(trace_);
};

// The camera source stays available while either device is; the library is tracked separately from
// the devices.
TEST_F(ImagePickerTest, SourceAvailabilityFollowsTheCamera) {
  using Source = ImagePickerController::SourceType;
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(Source::kCamera));
  camera_->setDeviceAvailable(Camera::Device::kRear, false);
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(Source::kCamera)) << "front remains";
  camera_->setDeviceAvailable(Camera::Device::kFront, false);
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(Source::kCamera));
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(Source::kPhotoLibrary));
  Camera::setShared(nullptr);
  // With no shared camera set, the expectation falls back to a camera that has no chooser and so
  // no devices.
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(Source::kCamera))
      << "the headless camera has no chooser";
}

// Under a custom overlay, present makes no request; each takePicture makes one for the chosen
// device, and only one may be pending at a time.
TEST_F(ImagePickerTest, WithACustomOverlayPicturesAreTakenOnRequest) {
  auto p = picker(ImagePickerController::SourceType::kCamera, false);
  auto overlay = std::make_shared<int>(7);
  p->setCameraOverlayView(overlay);
  p->setCameraViewTransform({1.24299, 1.24299});
  p->setAllowsEditing(true);
  // takePicture returns false until the picker is presented.
  EXPECT_FALSE(p->takePicture()) << "not presented";
  p->present();
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "the overlay's shutter takes pictures";
  EXPECT_EQ(p->cameraOverlayView(), overlay);

  p->setCameraDevice(Camera::Device::kFront);
  ASSERT_TRUE(p->takePicture());
  EXPECT_FALSE(p->takePicture()) << "one picture at a time";
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  EXPECT_EQ(camera_->pendingRequests()[0].device, Camera::Device::kFront);
  camera_->answer(Solid(1200, 1600, 50));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"picked 1200"}));
  // A picture that has been delivered leads to no new request; the next one needs another
  // takePicture.
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "no picture without the shutter";

  // A cancelled file choice takes no picture and leaves the picker open.
  ASSERT_TRUE(p->takePicture());
  // A cancelled answer reaches no delegate call and does not dismiss.
  camera_->answer(std::nullopt);
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());
  EXPECT_TRUE(p->isPresented());
  EXPECT_TRUE(p->takePicture());
}

// With its own controls, the picker asks at once on present and asks again after each delivered
// picture. A cancelled answer dismisses it and no request stays pending.
TEST_F(ImagePickerTest, ThePickersOwnInterfaceAsksUntilDismissedAndCancelDismisses) {
  auto p = picker(ImagePickerController::SourceType::kPhotoLibrary, true);
  p->present();
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  EXPECT_FALSE(camera_->pendingRequests()[0].device);
  camera_->answer(Solid(8, 8, 0));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"picked 8"}));
  ASSERT_EQ(camera_->pendingRequests().size(), 1u) << "still open: the next picture";

  camera_->answer(std::nullopt);
  RunLoop::main().runUntilIdle();
  EXPECT_FALSE(p->isPresented()) << "the default cancel dismisses";
  EXPECT_TRUE(camera_->pendingRequests().empty());

  // A delegate that dismisses on a picture ends the requests; a late answer
  // to an earlier presentation is dropped.
  delegate_->dismissOnPick = true;
  // Present, dismiss and present leave two pending requests. The first one belongs to the
  // dismissed presentation, so its answer is dropped rather than delivered.
  auto camera = picker(ImagePickerController::SourceType::kCamera, true);
  camera->present();
  camera->dismiss();
  camera->present();
  ASSERT_EQ(camera_->pendingRequests().size(), 2u);
  camera_->answer(Solid(5, 5, 0));  // for the dismissed presentation
  camera_->answer(Solid(6, 6, 0));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"picked 6"}));
  EXPECT_TRUE(camera_->pendingRequests().empty());
}

// Records what a scanner reports; stops it on the first codes when asked.
class ScanRecorder : public CodeScannerDelegate {
 public:
  explicit ScanRecorder(Trace& trace) : trace_(trace) {}
  // Joins the codes as "codes TYPE:text ...", in the order the scanner reports them. stopOnCodes
  // defaults to true, so a scan ends on its first report unless a test turns it off.
  void captureOutput(CodeScanner& scanner, const std::vector<ScannedCode>& codes) override {
    std::string line = "codes";
    for (const ScannedCode& code : codes)
      line += std::string(" ") + CodeTypeName(code.type) + ":" + code.text;
    trace_.add(line + (RunLoop::isMainThread() ? "" : " off-main"));
    if (stopOnCodes) scanner.stopRunning();
  }
  void codeScannerCameraDidEnd(CodeScanner&) override { trace_.add("camera ended"); }
  bool stopOnCodes = true;

 private:
  Trace& trace_;
};

// Builds a 0.1 by 0.1 box centred on the point in normalized coordinates; a centre of (0.5, 0.9)
// spans x 0.45 to 0.55 and y 0.85 to 0.95.
ScannedCode Code(CodeType type, const std::string& text, double centreX, double centreY) {
  return {type, text, {centreX - 0.05, centreY - 0.05, 0.1, 0.1}};
}

class CodeScannerTest : public CameraFixture {
 protected:
  // The scanner starts with every available code type; individual tests narrow the list.
  void SetUp() override {
    CameraFixture::SetUp();
    CodeReader::setShared(reader_);
    scanner_ = CodeScanner::create();
    scanner_->setDelegate(delegate_);
    scanner_->setCodeTypes(CodeScanner::availableCodeTypes());
  }
  // One camera picture that "holds" the codes.
  void showCamera(std::vector<ScannedCode> codes) {
    // Queues the codes the reader returns on its next read, answers the pending camera request
    // (which must exist), and lets the main loop deliver the result.
    reader_->queuePicture(std::move(codes));
    ASSERT_TRUE(camera_->answer(Solid(32, 32, 255)));
    RunLoop::main().runUntilIdle();
  }

  std::shared_ptr<ScriptedCodeReader> reader_ = std::make_shared<ScriptedCodeReader>();
  std::shared_ptr<ScanRecorder> delegate_ = std::make_shared<ScanRecorder>(trace_);
  std::shared_ptr<CodeScanner> scanner_;
};

// The expected mapping takes x = 1 − y − height, y = x, width = height and height = width. For
// {0.1, 0.2, 0.3, 0.4} that gives x = 1 − 0.2 − 0.4 = 0.4, so the result is {0.4, 0.1, 0.4, 0.3}.
TEST(CodeScannerGeometry, TheRegionOfInterestIsTransposedIntoTheUprightPicture) {
  struct Case {
    NormalizedRect roi;
    NormalizedRect upright;
  };
  const double W = 320, H = 568;
  // The window is centred across the view, so its mirrored x comes back to 65 / W: 1 − 65/320 −
  // 190/320 = 65/320.
  const Case cases[] = {
      {{0, 0, 1, 1}, {0, 0, 1, 1}},
      // The scan window of a 320 x 568 view: 190 square at (65, 189).
      {{189 / H, 65 / W, 190 / H, 190 / W}, {65 / W, 189 / H, 190 / W, 190 / H}},
      // Off centre: the camera's y runs leftwards across the picture.
      {{0.1, 0.2, 0.3, 0.4}, {0.4, 0.1, 0.4, 0.3}},
  };
  for (const Case& c : cases) {
    NormalizedRect got = CodeScanner::uprightRegion(c.roi);
    EXPECT_NEAR(got.x, c.upright.x, 1e-12);
    EXPECT_NEAR(got.y, c.upright.y, 1e-12);
    EXPECT_NEAR(got.width, c.upright.width, 1e-12);
    EXPECT_NEAR(got.height, c.upright.height, 1e-12);
  }
}

// The region given here maps to upright x = 1 − 1/3 − 1/3 = 1/3, width 1/3 and the full height.
// Codes are filtered both by that region and by the chosen types.
TEST_F(CodeScannerTest, CodesOfTheChosenTypesInTheRegionArriveOnTheMainLoop) {
  scanner_->setCodeTypes({CodeType::kQR, CodeType::kEAN13});
  // Upright: the middle third across, the whole height.
  scanner_->setRectOfInterest({0, 1.0 / 3, 1, 1.0 / 3});
  ASSERT_TRUE(scanner_->startRunning());
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  // The rear device is used when none is chosen.
  EXPECT_EQ(camera_->pendingRequests()[0].device, Camera::Device::kRear);

  // "left" lies outside the middle third (0.05 to 0.15), and Code 128 is not a chosen type. The
  // EAN-13 at y 0.9 and the QR at y 0.2 both fall within the full height.
  showCamera({Code(CodeType::kQR, "left", 0.1, 0.5), Code(CodeType::kCode128, "c128", 0.5, 0.5),
              Code(CodeType::kEAN13, "4006381333931", 0.5, 0.9),
              Code(CodeType::kQR, "http://x/?a=b", 0.5, 0.2)});
  // Both kept codes come in one report, in their input order.
  EXPECT_EQ(trace_.take(),
            (std::vector<std::string>{"codes EAN-13:4006381333931 QR:http://x/?a=b"}));
  EXPECT_FALSE(scanner_->isRunning());
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "stopped on the first codes";
}

TEST_F(CodeScannerTest, APictureWithoutCodesReportsNothingAndTheNextIsAskedFor) {
  delegate_->stopOnCodes = false;
  ASSERT_TRUE(scanner_->startRunning());
  EXPECT_TRUE(scanner_->startRunning()) << "already running";
  showCamera({});
  // The picture's answer was accepted, but an empty result produces no delegate call.
  EXPECT_TRUE(trace_.take().empty()) << "an empty list is never reported";
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  showCamera({Code(CodeType::kEAN8, "96385074", 0.5, 0.5)});
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"codes EAN-8:96385074"}));
  ASSERT_EQ(camera_->pendingRequests().size(), 1u) << "still running: the next picture";
  // There is one read per camera picture, two in all, while the camera request that follows the
  // second stays pending.
  EXPECT_EQ(reader_->reads(), 2);
}

TEST_F(CodeScannerTest, StoppingDropsReadsUnderWayAndACancelledCameraEndsTheRun) {
  ASSERT_TRUE(scanner_->startRunning());
  reader_->queuePicture({Code(CodeType::kQR, "late", 0.5, 0.5)});
  // The answer is in but not yet delivered; stopping before the main loop runs must discard the
  // read that is under way.
  camera_->answer(Solid(8, 8, 0));
  scanner_->stopRunning();
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());

  // While stopped, pictures from elsewhere are ignored.
  scanner_->scanImage(Solid(8, 8, 0));
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());

  ASSERT_TRUE(scanner_->startRunning());
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  // A cancelled camera answer ends the run and is reported through codeScannerCameraDidEnd.
  camera_->answer(std::nullopt);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"camera ended"}));
  EXPECT_FALSE(scanner_->isRunning());
}

// scanImage feeds a picture to the running scanner beside the camera.
TEST_F(CodeScannerTest, APictureFromAFileIsReadWhileRunningAndNoCameraMeansNoRun) {
  delegate_->stopOnCodes = false;
  ASSERT_TRUE(scanner_->startRunning());
  reader_->queuePicture({Code(CodeType::kCode128, "from file", 0.5, 0.5)});
  scanner_->scanImage(Solid(8, 8, 0));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"codes Code 128:from file"}));
  // The only pending request is the one startRunning made; scanImage added none.
  EXPECT_EQ(camera_->pendingRequests().size(), 1u) << "only the camera's own request";
  scanner_->stopRunning();

  camera_->setDeviceAvailable(Camera::Device::kRear, false);
  // startRunning returns false and stays stopped when the rear device is unavailable.
  auto noCamera = CodeScanner::create();
  EXPECT_FALSE(noCamera->startRunning());
  EXPECT_FALSE(noCamera->isRunning());
}

// --- Live pictures --------------------------------------------------------------

// Records a stream's frames (by width) and end.
class StreamRecorder : public CameraStreamObserver {
 public:
  explicit StreamRecorder(Trace& trace) : trace_(trace) {}
  // Stopping from inside the callback tests that a stream may be ended while it is notifying.
  void cameraStreamDidOutputFrame(CameraStream& stream,
                                  const std::shared_ptr<const Image>& frame) override {
    trace_.add("frame " + std::to_string(frame->width()) +
               (RunLoop::isMainThread() ? "" : " off-main"));
    if (stopOnFrame) stream.stop();
  }
  void cameraStreamDidEnd(CameraStream&, bool failed) override {
    trace_.add(failed ? "ended failed" : "ended");
  }
  bool stopOnFrame = false;

 private:
  Trace& trace_;
};

class CameraStreamTest : public CameraFixture {
 protected:
  std::shared_ptr<CameraStream> open() {
    // The stop callback leaves "source stopped" in the trace, so tests can count how often the
    // source is let go.
    return CameraStream::create(feed_, [this] { trace_.add("source stopped"); });
  }
  static std::shared_ptr<const Image> Frame(int width) {
    return std::make_shared<const Image>(Solid(width, 2, 128));
  }
  std::shared_ptr<CameraFeed> feed_ = std::make_shared<CameraFeed>();
  std::shared_ptr<StreamRecorder> observer_ = std::make_shared<StreamRecorder>(trace_);
};

// Frames waiting for the main loop are replaced rather than queued: three pushes before the loop
// runs give one delivery, of the newest frame.
TEST_F(CameraStreamTest, TheNewestFrameReachesTheObserversOnTheMainLoop) {
  auto stream = open();
  stream->addObserver(observer_);
  EXPECT_TRUE(stream->isRunning());
  EXPECT_FALSE(stream->currentFrame());
  // Frames the main loop had no time for are skipped.
  std::thread([&] {
    for (int width : {1, 2, 3}) EXPECT_TRUE(feed_->pushFrame(Frame(width)));
  }).join();
  EXPECT_TRUE(trace_.entries().empty()) << "only on the main loop";
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"frame 3"}));
  EXPECT_EQ(stream->currentFrame()->width(), 3);
  // frameCount counts deliveries, not pushes: 1 after three pushes, 2 after the fourth.
  EXPECT_EQ(stream->frameCount(), 1u);

  feed_->pushFrame(Frame(4));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"frame 4"}));
  EXPECT_EQ(stream->frameCount(), 2u);
}

TEST_F(CameraStreamTest, StoppingLeavesNoFrameBehindAndLetsGoOfTheSourceOnce) {
  auto stream = open();
  stream->addObserver(observer_);
  std::weak_ptr<const Image> waiting;
  {
    std::shared_ptr<const Image> frame = Frame(5);
    waiting = frame;
    // After the move only the stream and feed hold the frame, so the weak pointer tracks whether
    // stop releases it.
    feed_->pushFrame(std::move(frame));
  }
  stream->stop();
  EXPECT_TRUE(waiting.expired()) << "the frame waiting for the main loop is freed";
  // After stop the feed refuses frames, and the end pushed next produces no "ended" entry.
  EXPECT_FALSE(feed_->pushFrame(Frame(6))) << "the backend is told to stop";
  feed_->pushEnd(true);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"source stopped"}));
  EXPECT_FALSE(stream->isRunning());
  stream->stop();
  stream.reset();
  // A second stop, or dropping the stream, does not call the stop callback again.
  EXPECT_TRUE(trace_.take().empty()) << "stopped once";

  // An observer may stop the stream while being told; dropping the last
  // holder stops it too.
  auto feed = std::make_shared<CameraFeed>();
  auto second = CameraStream::create(feed, [this] { trace_.add("second stopped"); });
  observer_->stopOnFrame = true;
  second->addObserver(observer_);
  feed->pushFrame(Frame(7));
  RunLoop::main().runUntilIdle();
  // The frame is traced before the stop it triggers; the stop callback still runs once.
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"frame 7", "second stopped"}));
  auto third = CameraStream::create(std::make_shared<CameraFeed>(), [this] { trace_.add("third stopped"); });
  // Dropping the last holder without calling stop still runs the stop callback.
  third.reset();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"third stopped"}));
}

TEST_F(CameraStreamTest, AHolderOnAnotherThreadMayStopItWhileTheDeviceEnds) {
  auto stream = open();
  stream->addObserver(observer_);
  feed_->pushFrame(Frame(2));
  feed_->pushEnd(true);
  // stop on another thread races the delivery of the end on the main loop; whichever order they
  // take, the test expects exactly one "source stopped".
  std::thread holder([&] { stream->stop(); });
  RunLoop::main().runUntilIdle();
  holder.join();
  RunLoop::main().runUntilIdle();
  std::vector<std::string> told = trace_.take();
  // Whoever came first let go of the source, once.
  EXPECT_EQ(std::count(told.begin(), told.end(), "source stopped"), 1);
  EXPECT_FALSE(stream->isRunning());
}

TEST_F(CameraStreamTest, ADeviceThatEndsIsToldOnceAndLetGo) {
  auto stream = open();
  stream->addObserver(observer_);
  feed_->pushFrame(Frame(2));
  RunLoop::main().runUntilIdle();
  // The frame, a failed end and a second end arrive together before the loop runs. The end
  // overtakes the frame and the second end is ignored.
  std::thread([&] {
    feed_->pushFrame(Frame(3));
    feed_->pushEnd(true);
    feed_->pushEnd(false);
  }).join();
  RunLoop::main().runUntilIdle();
  // The source is let go before observers hear of the end, and failed reflects the first end
  // pushed.
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"frame 2", "source stopped", "ended failed"}));
  EXPECT_FALSE(stream->isRunning());
  EXPECT_TRUE(stream->didFail());
  EXPECT_EQ(stream->currentFrame()->width(), 2) << "the last frame stays";
  stream->stop();
  EXPECT_TRUE(trace_.take().empty());
}

// A frame pushed before any stream exists is kept by the feed and delivered once a stream is made
// on it.
TEST_F(CameraStreamTest, WhatTheBackendHandsInBeforeTheStreamIsMadeIsNotLost) {
  feed_->pushFrame(Frame(2));
  RunLoop::main().runUntilIdle();  // the delivery finds no stream yet
  auto stream = open();
  stream->addObserver(observer_);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"frame 2"}));
  feed_->pushFrame(Frame(3));
  feed_->pushEnd(true);
  RunLoop::main().runUntilIdle();
  // Frame 3 was still waiting when the end arrived, so it is never delivered.
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"source stopped", "ended failed"}))
      << "an end drops the frame it overtook";
}

TEST_F(CameraStreamTest, APreviewShowsTheFramesOfItsStream) {
  auto stream = open();
  feed_->pushFrame(Frame(3));
  RunLoop::main().runUntilIdle();
  auto preview = std::make_shared<CameraPreviewView>(Rect{0, 0, 320, 568});
  // setStream shows the stream's current frame right away, without waiting for the next frame.
  preview->setStream(stream);
  ASSERT_TRUE(preview->image());
  EXPECT_EQ(preview->image()->width(), 3) << "the current frame at once";
  feed_->pushFrame(Frame(4));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(preview->image(), stream->currentFrame());
  // Detaching stops updates but keeps the last image shown.
  preview->setStream(nullptr);
  feed_->pushFrame(Frame(5));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(preview->image()->width(), 4) << "the last frame stays";
}

// A reader that holds each read until the test lets it go.
class HeldCodeReader : public CodeReader {
 public:
  // Records each picture's width, wakes waitForReads, then blocks the reading thread until release
  // has been called as many times as reads have begun. It returns no codes.
  std::vector<ScannedCode> read(const Image& picture, const NormalizedRect&,
                                const std::vector<CodeType>&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    widths_.push_back(picture.width());
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= static_cast<int>(widths_.size()); });
    return {};
  }
  // Blocks until at least count reads have begun, so the test knows a read is in progress before
  // pushing more frames.
  void waitForReads(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return widths_.size() >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<int> widths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return widths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> widths_;
  int released_ = 0;
};

class LiveScannerTest : public CodeScannerTest {
 protected:
  void SetUp() override {
    CodeScannerTest::SetUp();
    // In live mode the scanner reads frames from a stream instead of asking for single pictures.
    camera_->setLive(true);
  }
  // pushFrame must be accepted, which means a stream is running, before the loop delivers the
  // frame.
  void frame(int width) {
    ASSERT_TRUE(camera_->pushFrame(Solid(width, 4, 255)));
    RunLoop::main().runUntilIdle();
  }
};

TEST_F(LiveScannerTest, EveryFewFramesOneIsReadAndTheFirstCodesAreReported) {
  ASSERT_TRUE(scanner_->startRunning());
  EXPECT_EQ(camera_->openedStreams(), std::vector<Camera::Device>{Camera::Device::kRear});
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "no pictures one at a time";
  ASSERT_TRUE(scanner_->stream());
  EXPECT_TRUE(scanner_->stream()->isRunning());

  frame(1);  // the first frame is read at once
  EXPECT_EQ(reader_->reads(), 1);
  frame(2);
  frame(3);
  // One frame in three is read: frames 1 and 4 are read, 2 and 3 skipped.
  EXPECT_EQ(reader_->reads(), 1);
  reader_->queuePicture({Code(CodeType::kQR, "live", 0.5, 0.5)});
  frame(4);
  EXPECT_EQ(reader_->reads(), 2);
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"codes QR:live"}));
  EXPECT_FALSE(scanner_->isRunning()) << "the delegate stopped it";
  // The delegate's stop on the first codes also stops the camera stream, so later frames are
  // refused and no read follows.
  EXPECT_EQ(camera_->runningStreams(), 0) << "stopping the scanner stops the camera";
  EXPECT_FALSE(camera_->pushFrame(Solid(5, 4, 255)));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(reader_->reads(), 2);
}

// The held reader shows that frames arriving while a read is blocked are not read. They still
// count toward the gap, so the first frame after the release is read.
TEST_F(LiveScannerTest, NoSecondFrameIsReadWhileOneIsBeingRead) {
  auto held = std::make_shared<HeldCodeReader>();
  CodeReader::setShared(held);
  auto scanner = CodeScanner::create();
  scanner->setDelegate(delegate_);
  scanner->setCodeTypes({CodeType::kQR});
  ASSERT_TRUE(scanner->startRunning());
  // Only the main loop is run: the read is held on its queue.
  auto frame = [&](int width) {
    ASSERT_TRUE(camera_->pushFrame(Solid(width, 4, 255)));
    // Only main-queue work is served until none is left, so the blocked read's thread is never
    // waited on here.
    while (RunLoop::main().serveMainQueue()) {
    }
  };
  frame(1);
  held->waitForReads(1);
  for (int width = 2; width <= 8; ++width) frame(width);
  held->release();
  RunLoop::main().runUntilIdle();
  // Frames 2 to 8 arrived during the read of frame 1 and were not read.
  EXPECT_EQ(held->widths(), std::vector<int>{1});
  // The frames that came during the read count: the next one is read.
  for (int width = 9; width <= 11; ++width) frame(width);
  // Frame 9, the first after the release, is read: the seven frames that came during the read
  // already covered the gap.
  held->waitForReads(2);
  EXPECT_EQ(held->widths(), (std::vector<int>{1, 9}));
  // The second read is still blocked when the scanner stops, so its result is dropped and nothing
  // is reported.
  scanner->stopRunning();
  held->release();
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());
}

TEST_F(LiveScannerTest, ACameraThatFailsEndsTheRunAndNoCameraMeansNoRun) {
  ASSERT_TRUE(scanner_->startRunning());
  // A failed stream ends the run through codeScannerCameraDidEnd and clears the scanner's stream.
  camera_->endStreams(true);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"camera ended"}));
  EXPECT_FALSE(scanner_->isRunning());
  EXPECT_FALSE(scanner_->stream());

  camera_->setDeviceAvailable(Camera::Device::kRear, false);
  auto noCamera = CodeScanner::create();
  EXPECT_FALSE(noCamera->startRunning());
  // A scanner with no usable camera opens no stream; the count stays at the one from the first
  // run.
  EXPECT_EQ(camera_->openedStreams().size(), 1u);
}

class LivePickerTest : public ImagePickerTest {
 protected:
  void SetUp() override {
    ImagePickerTest::SetUp();
    camera_->setLive(true);
  }
  std::shared_ptr<ImagePickerController> presented() {
    auto p = picker(ImagePickerController::SourceType::kCamera, false);
    // The handler receives the live stream on show and null on hide, traced as "shown" and
    // "hidden".
    p->setLiveStreamHandler([this](const std::shared_ptr<CameraStream>& stream) {
      trace_.add(stream ? "shown" : "hidden");
    });
    p->present();
    return p;
  }
};

TEST_F(LivePickerTest, TheShutterTakesTheCurrentFrameOfTheChosenDevice) {
  auto p = presented();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"shown"}));
  ASSERT_TRUE(p->liveStream());
  EXPECT_EQ(camera_->openedStreams(), std::vector<Camera::Device>{Camera::Device::kRear});

  // Before the first frame, the shutter waits for it.
  ASSERT_TRUE(p->takePicture());
  // The first takePicture waits for a frame, and a second one is refused while it waits.
  EXPECT_FALSE(p->takePicture());
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());
  camera_->pushFrame(Solid(640, 480, 10));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"picked 640"}));

  camera_->pushFrame(Solid(320, 240, 10));
  RunLoop::main().runUntilIdle();
  ASSERT_TRUE(p->takePicture());
  EXPECT_TRUE(trace_.entries().empty()) << "never before the call returns";
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"picked 320"}));
  EXPECT_TRUE(camera_->pendingRequests().empty());

  // Switching the device opens a stream on the front camera, leaves one stream running and shows
  // the new stream.
  p->setCameraDevice(Camera::Device::kFront);
  EXPECT_EQ(camera_->openedStreams(),
            (std::vector<Camera::Device>{Camera::Device::kRear, Camera::Device::kFront}));
  EXPECT_EQ(camera_->runningStreams(), 1);
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"shown"}));

  // Dismissing stops the live stream and hides it.
  p->dismiss();
  EXPECT_EQ(camera_->runningStreams(), 0);
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"hidden"}));
}

TEST_F(LivePickerTest, WhenTheLivePictureFailsTheLibraryStandsIn) {
  auto p = presented();
  trace_.take();
  // The shutter is waiting for a frame when the stream fails.
  ASSERT_TRUE(p->takePicture());
  // The failure hides the stream, and the waiting shutter asks the library for a picture instead.
  camera_->endStreams(true);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"hidden"}));
  ASSERT_EQ(camera_->pendingRequests().size(), 1u) << "the waiting shutter asks the library";
  EXPECT_FALSE(camera_->pendingRequests()[0].device);
  camera_->answer(Solid(9, 9, 0));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"picked 9"}));

  // Without a library the camera is asked for a picture at a time.
  camera_->setPhotoLibraryAvailable(false);
  // With the live picture failed and no library, takePicture makes a one-shot rear camera request.
  ASSERT_TRUE(p->takePicture());
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  EXPECT_EQ(camera_->pendingRequests()[0].device, Camera::Device::kRear);
  camera_->answer(std::nullopt);

  // A fresh presentation tries the live picture again.
  p->dismiss();
  // Presenting again opens a new live stream.
  p->present();
  EXPECT_EQ(camera_->runningStreams(), 1);
  // Dropping the last holder of a presented picker stops its stream.
  p.reset();
  EXPECT_EQ(camera_->runningStreams(), 0) << "the picker's end stops it";
}

}  // namespace
}  // namespace kovo
