// The capture screens and the page recorder on the desktop's GStreamer
// devices, fed by test sources: a QR code image as the camera, a known
// frame photographed and uploaded, a tone recorded by "onrecord" and
// "offrecord", no camera at all, and the scanner left while frames flow.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/CustomTakePhotoViewController.h"
#include "app/ImagePickerScreen.h"
#include "app/ScanningViewController.h"
#include "platform/Button.h"
#include "platform/CameraPreviewView.h"
#include "platform/CameraStream.h"
#include "platform/Files.h"
#include "platform/desktop/GstAudioRecorder.h"
#include "platform/desktop/GstCamera.h"
#include "platform/desktop/GstPipelineRunner.h"
#include "tests/app/AppShellFixture.h"
#include "tests/platform/CodeImages.h"
#include "tests/platform/desktop/MediaTestSupport.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Photo = CustomTakePhotoViewController;

class MediaTest : public AppShellTest {
 protected:
  void SetUp() override {
    AppShellTest::SetUp();
    server_.SetStudentList({"S1", "S2"});
  }
  void TearDown() override {
    // Every pipeline ends with its screen or recorder.
    kovo::Camera::setShared(nullptr);
    EXPECT_TRUE(kovo::RunMainUntil([] { return kovo::GstPipelineRunner::livePipelines() == 0; }));
    AppShellTest::TearDown();
  }

  // The camera is the source of this launch line.
  void useCamera(const std::string& line) {
    kovo::Camera::setShared(std::make_shared<kovo::GstCamera>(kovo::GstCamera::Options{line, false}, nullptr));
  }
  void useMicrophone(const std::string& line) {
    kovo::AudioRecorder::setFactory(kovo::GstAudioRecorder::factory({line}));
  }
  void launchAsTeacher() {
    launch();
    kovo::UserDefaults::standard().setObject("quov_user", "u1001");
    kovo::UserDefaults::standard().setObject("quov_user_typ", "teacher");
  }
  std::vector<KovoTest::SchoolPlatformServer::Request> uploads() const {
    std::vector<KovoTest::SchoolPlatformServer::Request> found;
    for (const auto& request : server_.Requests()) {
      if (request.path.rfind("/fl/", 0) == 0) found.push_back(request);
    }
    return found;
  }
  std::string documents() const { return home_ + "/Documents"; }
  // Opens the scanner on the camera of `line` (zbar reading), waits for the
  // report of `text` and checks that it was the only one: the screen,
  // closed, with its picture shown whole in the scan window.
  std::shared_ptr<ScanningViewController> scanOnce(const std::string& line, const std::string& text) {
    useCamera(line);
    kovo::CodeReader::setShared(nullptr);  // zbar
    launchAsTeacher();
    // The screen is looked at as the command opens it, before the main loop
    // turns: a first picture read at once closes it within that turn.
    EXPECT_TRUE(page()->postMessage("yxquov", {{"key", "scanner"}}, origin(), true));
    auto scanner = top<ScanningViewController>();
    if (!scanner || !scanner->preview()->stream()) {
      ADD_FAILURE() << "no scanner with a live picture";
      return nullptr;
    }
    EXPECT_EQ(scanner->preview()->frame(), scanner->imageView()->frame());
    EXPECT_TRUE(kovo::RunMainUntil([&] { return !server_.RequestsTo("/syn/plant").empty(); }));
    kovo::RunMainFor(milliseconds(300));
    auto reports = server_.RequestsTo("/syn/plant");
    EXPECT_EQ(reports.size(), 1u);
    if (!reports.empty()) {
      EXPECT_EQ(reports[0].formValue("code"), text);
    }
    EXPECT_EQ(stored("quov_syn_code"), text);
    EXPECT_EQ(navigation()->topViewController(), root());
    return scanner;
  }
  // The recording and any file written beside it.
  std::vector<std::string> recordings() const {
    std::vector<std::string> found;
    for (const std::string& name : kovo::FolderEntries(documents())) {
      if (name.rfind("Recording.wav", 0) == 0) found.push_back(name);
    }
    return found;
  }
  // A recording under way has written sound into its file.
  bool soundFlows() const {
    for (const std::string& name : kovo::FolderEntries(documents())) {
      struct stat info;
      if (name.rfind("Recording.wav.", 0) == 0 &&
          ::stat((documents() + "/" + name).c_str(), &info) == 0 && info.st_size > 1000) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(MediaTest, TheScannerReadsAQrCodeImageFromTheCameraAndReportsItOnce) {
  // An image file standing in for the camera is fitted into the scan window
  // and read whole: a code at its corner, which the window would not cover
  // of a picture stretched over the screen, is read.
  kovo::Image frame = kovo::CodeImages::canvas(640, 480);
  kovo::Image code = kovo::CodeImages::qr("签到:C-47", 4);
  kovo::CodeImages::place(frame, code, 0, 480 - code.height());
  ASSERT_TRUE(kovo::Files::writeAtomically(documents() + "/code.png", *frame.encodePng()));
  auto scanner = scanOnce("filesrc location=" + documents() + "/code.png ! decodebin ! imagefreeze",
                          "签到:C-47");
  ASSERT_TRUE(scanner);
  // The picture the code was read from was shown.
  ASSERT_TRUE(scanner->preview()->image());
  EXPECT_EQ(scanner->preview()->image()->width(), 640);
}

// The README's camera example as written there: a code image made by the
// qrencode program with its defaults, in the build folder below the working
// folder (out of the checkout's status), and the launch line naming it.
TEST_F(MediaTest, TheReadmesCameraExampleScansItsCode) {
  std::ifstream readme(KOVO_README);
  std::string line, command, pipeline;
  while (std::getline(readme, line)) {
    if (line.rfind("    ", 0) == 0 && line.find("qrencode ") != std::string::npos) {
      command = line.substr(4);
    }
    const std::string setting = "YXQUOV_CAMERA_PIPELINE='";
    if (const size_t at = line.find(setting); line.rfind("    ", 0) == 0 && at != std::string::npos) {
      pipeline = line.substr(at + setting.size(), line.find('\'', at + setting.size()) - at - setting.size());
    }
  }
  ASSERT_FALSE(command.empty()) << "no qrencode command in " << KOVO_README;
  ASSERT_NE(pipeline.find("location=build/code.png"), std::string::npos) << pipeline;
  const size_t quote = command.find('\'');
  ASSERT_NE(quote, std::string::npos) << command;
  const std::string text = command.substr(quote + 1, command.rfind('\'') - quote - 1);

  // The example's commands run in the repository's folder; here in the
  // app home.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home_);
  const int made = std::system((command + " 2>&1").c_str());
  EXPECT_EQ(made, 0) << command;
  if (made == 0) scanOnce(pipeline, text);
  std::filesystem::current_path(before);
}

TEST_F(MediaTest, TheShutterUploadsTheCurrentFrameOfTheCamera) {
  useCamera(
      "videotestsrc pattern=solid-color foreground-color=0xff2040c0 ! "
      "capsfilter caps=video/x-raw,width=300,height=240");
  server_.SetUploadVerdict("ok");
  launchAsTeacher();
  send({{"key", "camera"}, {"clid", "12"}});
  auto photo = top<Photo>();
  ASSERT_TRUE(photo);
  const auto& picker = photo->imagePikerViewController();
  ASSERT_TRUE(picker->liveStream());
  ASSERT_TRUE(kovo::RunMainUntil([&] { return picker->liveStream()->currentFrame() != nullptr; }));
  ASSERT_TRUE(kovo::RunMainUntil([&] { return photo->studentList() != nullptr; }));
  EXPECT_EQ(photo->pickerScreen()->preview()->stream(), picker->liveStream());

  const std::shared_ptr<const kovo::Image> frame = picker->liveStream()->currentFrame();
  photo->takePictureButton()->tap();
  ASSERT_TRUE(kovo::RunMainUntil([&] { return !alertTitles().empty() && !photo->isUploading(); }));
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path + "?" + sent[0].query, "/fl/teacherUpload?clid=12&user_number=S1");
  // A third of the frame, as JPEG of quality 0.1.
  const std::vector<uint8_t> expected = *Photo::imageWithImage(*frame, {100, 80}).encodeJpeg(0.1);
  EXPECT_EQ(sent[0].parts[2].bytes, std::string(expected.begin(), expected.end()));
  std::optional<kovo::Image> decoded =
      kovo::Image::decode({sent[0].parts[2].bytes.begin(), sent[0].parts[2].bytes.end()});
  ASSERT_TRUE(decoded);
  const uint8_t* middle = decoded->pixel(50, 40);
  EXPECT_NEAR(middle[0], 0x20, 12);
  EXPECT_NEAR(middle[1], 0x40, 12);
  EXPECT_NEAR(middle[2], 0xc0, 12);
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"初扫成功,请登陆学生端进行复扫完成签到！"});

  // Cancelling closes the camera with the screen.
  kovo::AlertView::topAlert()->clickButtonAtIndex(0);
  ASSERT_TRUE(std::dynamic_pointer_cast<kovo::Button>(
      photo->pickerScreen()->cameraOverlayView()->findVisibleByText("取消")));
  photo->cancelTakePicture();
  EXPECT_FALSE(picker->liveStream());
  EXPECT_TRUE(kovo::RunMainUntil([] { return kovo::GstPipelineRunner::livePipelines() == 0; }));
}

TEST_F(MediaTest, WithoutACameraTheScreensTakeTheNoCameraPath) {
  kovo::Camera::setShared(std::make_shared<kovo::GstCamera>(kovo::GstCamera::Options{"", false}, nullptr));
  launchAsTeacher();
  send({{"key", "camera"}, {"clid", "12"}});
  auto photo = top<Photo>();
  ASSERT_TRUE(photo);
  EXPECT_FALSE(photo->presentedViewController());
  EXPECT_TRUE(logged("no"));
  auto lists = server_.RequestsTo("/cl/userList");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "");
  ASSERT_TRUE(navigation()->tapBackButton());

  send({{"key", "scanner"}});
  auto scanner = top<ScanningViewController>();
  ASSERT_TRUE(scanner);
  EXPECT_FALSE(scanner->output()->isRunning());
  EXPECT_FALSE(scanner->preview()->stream());
  EXPECT_TRUE(logged("No camera to scan codes with"));
}

TEST_F(MediaTest, LeavingTheScannerWhileFramesFlowStopsThePipeline) {
  useCamera("videotestsrc");
  launchAsTeacher();
  send({{"key", "scanner"}});
  auto scanner = top<ScanningViewController>();
  ASSERT_TRUE(scanner);
  std::shared_ptr<kovo::CameraStream> stream = scanner->preview()->stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(kovo::RunMainUntil([&] { return stream->frameCount() >= 3; }));
  EXPECT_EQ(kovo::GstPipelineRunner::livePipelines(), 1);

  scanner->backButton()->sendActionsForControlEvents(kovo::kControlEventTouchDragInside);
  EXPECT_FALSE(stream->isRunning());
  EXPECT_TRUE(kovo::RunMainUntil([] { return kovo::GstPipelineRunner::livePipelines() == 0; }));
  const uint64_t frames = stream->frameCount();
  const auto shown = scanner->preview()->image();
  kovo::RunMainFor(milliseconds(200));
  EXPECT_EQ(stream->frameCount(), frames);
  EXPECT_EQ(scanner->preview()->image(), shown);
  EXPECT_TRUE(server_.RequestsTo("/syn/plant").empty());
}

TEST_F(MediaTest, OnrecordAndOffrecordWriteTheRecordingOneSecondAfterTheCommand) {
  useMicrophone("audiotestsrc");
  launch();
  const Clock::time_point asked = Clock::now();
  send({{"key", "onrecord"}});
  ASSERT_TRUE(kovo::RunMainUntil([&] { return soundFlows(); }));
  const Clock::time_point flowing = Clock::now();
  kovo::RunMainFor(milliseconds(300));
  send({{"key", "offrecord"}});
  clock_->advance(0.999);
  ASSERT_TRUE(root()->audioRecorder);
  EXPECT_TRUE(root()->audioRecorder->isRecording()) << "stopped one second after the command";
  const Clock::time_point stopped = Clock::now();
  clock_->advance(0.001);
  EXPECT_FALSE(root()->audioRecorder->isRecording());
  ASSERT_TRUE(kovo::RunMainUntil([&] { return logged("录音完成！"); }));
  const Clock::time_point told = Clock::now();
  EXPECT_FALSE(logged("录音过程意外终止！"));

  std::optional<kovo::WavInfo> wav = kovo::ReadWav(documents() + "/Recording.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->sampleRate, 44100);
  EXPECT_EQ(wav->bitsPerSample, 16);
  EXPECT_GE(wav->seconds(), std::chrono::duration<double>(stopped - flowing).count() - 0.05);
  EXPECT_LE(wav->seconds(), std::chrono::duration<double>(told - asked).count() + 0.05);
  EXPECT_EQ(recordings(), std::vector<std::string>{"Recording.wav"});
}

TEST_F(MediaTest, ASecondOnrecordReplacesTheFirstRecording) {
  useMicrophone("audiotestsrc");
  launch();
  send({{"key", "onrecord"}});
  ASSERT_TRUE(kovo::RunMainUntil([&] { return soundFlows(); }));
  send({{"key", "onrecord"}});  // the first recorder is let go
  ASSERT_TRUE(kovo::RunMainUntil(
      [&] { return kovo::GstPipelineRunner::livePipelines() == 1 && soundFlows(); }));
  send({{"key", "offrecord"}});
  clock_->advance(1.0);
  ASSERT_TRUE(kovo::RunMainUntil([&] { return logged("录音完成！"); }));
  EXPECT_FALSE(logged("录音过程意外终止！")) << "the first one is not heard of";
  EXPECT_TRUE(kovo::ReadWav(documents() + "/Recording.wav"));
  EXPECT_TRUE(kovo::RunMainUntil([] { return kovo::GstPipelineRunner::livePipelines() == 0; }));
  EXPECT_EQ(recordings(), std::vector<std::string>{"Recording.wav"});
}

TEST_F(MediaTest, WithoutAnAudioSourceTheRecordingEndsInTheFailureLine) {
  // No sound server behind this address.
  useMicrophone("pulsesrc server=unix:/nonexistent/kovo-no-server");
  launch();
  send({{"key", "onrecord"}});
  ASSERT_TRUE(kovo::RunMainUntil([&] { return logged("录音过程意外终止！"); }));
  send({{"key", "offrecord"}});
  clock_->advance(1.0);
  kovo::RunMainFor(milliseconds(50));
  EXPECT_FALSE(logged("录音完成！"));
  EXPECT_TRUE(recordings().empty());
}

}  // namespace
}  // namespace apptest
