// The photo and face-check screen as the page commands push it: the camera
// with its overlay and student list, the uploads of every mode against the
// stand-in platform, the verdict alerts and what confirming them completes.
#include "app/CustomTakePhotoViewController.h"
#include "app/DropDown1.h"
#include "app/ImagePickerScreen.h"
#include "platform/Button.h"
#include "platform/CameraPreviewView.h"
#include "platform/Files.h"
#include "platform/ImageFileCamera.h"
#include "platform/ImageView.h"
#include "platform/ScriptedCamera.h"
#include "platform/Screen.h"
#include "platform/SegmentedControl.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;
using Fields = KovoTest::SchoolPlatformServer::Fields;
using Reply = KovoTest::SchoolPlatformServer::Reply;
using Photo = CustomTakePhotoViewController;

// A picture with some detail, so that its JPEG is not trivial.
kovo::Image Picture(int width, int height) {
  // Red rises with x and green with y, each from 0 towards 255 by integer division; for a width of
  // 300, x = 150 gives 150*255/300 = 127.5, kept as 127. Because of these gradients, pictures of
  // different sizes differ pixel by pixel.
  kovo::Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      // The low byte of x XOR y changes between neighbouring pixels and repeats every 256 pixels;
      // for x = 3 and y = 5 it is 6. The fourth byte keeps every pixel opaque.
      p[2] = static_cast<uint8_t>((x ^ y) & 0xff);
      p[3] = 255;
    }
  }
  return image;
}

// Puts a scripted camera behind the screens and gives the platform three students, so an upload
// sends S1 unless a test chooses another number.
class PhotoTest : public AppShellTest {
 protected:
  void SetUp() override {
    AppShellTest::SetUp();
    // Set before any launch so that open() finds the scripted camera. Tests that need another
    // camera call setShared again before they open the screen.
    kovo::Camera::setShared(camera_);
    // The order matters: S1 is chosen first by default, and S3 is row 2 of the drop-down in
    // TheDropDownChoosesTheNumberSent.
    server_.SetStudentList({"S1", "S2", "S3"});
  }

  // Launches with a bound user of the type and runs the page's command.
  std::shared_ptr<Photo> open(const Json& command, const char* userType = "teacher") {
    launch();
    // The user and type are stored after launch but before the command, so the command reads them.
    // A "student" type adds stu=u1001 to the list request's query.
    kovo::UserDefaults::standard().setObject("quov_user", "u1001");
    kovo::UserDefaults::standard().setObject("quov_user_typ", userType);
    send(command);
    // Counted after the command has run, so newLoads() returns only what loads later, such as the
    // page opened by confirming a verdict.
    loadsBefore_ = page()->loads().size();
    return top<Photo>();
  }

  // The shutter, then the camera's picture; runs until the upload's verdict.
  void shoot(const std::shared_ptr<Photo>& photo, const kovo::Image& picture = Picture(300, 450)) {
    // A null shutter stops the test here instead of crashing on tap.
    ASSERT_TRUE(photo->takePictureButton());
    photo->takePictureButton()->tap();
    // answer() hands the picture to the request the shutter left pending, and it fails when no
    // request is waiting. idle() then runs the main loop until the upload and its verdict alert
    // are done.
    ASSERT_TRUE(camera_->answer(picture));
    idle();
  }

  std::shared_ptr<kovo::Button> overlayButton(const std::shared_ptr<Photo>& photo, const std::string& title) {
    // If findVisibleByText finds a view that is not a Button, the cast yields null, so callers
    // assert before they tap.
    return std::dynamic_pointer_cast<kovo::Button>(
        photo->pickerScreen()->cameraOverlayView()->findVisibleByText(title));
  }

  std::vector<std::string> newLoads() const {
    std::vector<std::string> loads;
    for (size_t i = loadsBefore_; i < page()->loads().size(); ++i) {
      // Drops the server's base URL by its length, which leaves the path and query; for example
      // BaseUrl + "/check/facestu?qaid=q-51" becomes "/check/facestu?qaid=q-51".
      loads.push_back(page()->loads()[i].url.substr(server_.BaseUrl().size()));
    }
    return loads;
  }

  std::vector<KovoTest::SchoolPlatformServer::Request> uploads() const {
    std::vector<KovoTest::SchoolPlatformServer::Request> found;
    for (const auto& request : server_.Requests()) {
      // rfind at position 0 tests for a prefix, so only requests whose path starts with "/fl/"
      // count, in the order the server received them.
      if (request.path.rfind("/fl/", 0) == 0) found.push_back(request);
    }
    return found;
  }

  // Tests script this camera directly: they answer pending picture requests, push live frames, and
  // switch devices or the library on and off.
  std::shared_ptr<kovo::ScriptedCamera> camera_ = std::make_shared<kovo::ScriptedCamera>();
  size_t loadsBefore_ = 0;
};

TEST_F(PhotoTest, TheCameraOpensWithItsOverlayAndTheStudentList) {
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  ASSERT_TRUE(photo);

  // The picker is presented over the screen, with the overlay in place of
  // its own controls and the picture enlarged.
  const auto& picker = photo->imagePikerViewController();
  // The picker screen is presented by the photo screen, not pushed, so dismissing it returns to
  // the photo screen.
  EXPECT_EQ(photo->presentedViewController(), photo->pickerScreen());
  EXPECT_TRUE(picker->isPresented());
  EXPECT_EQ(picker->sourceType(), kovo::ImagePickerController::SourceType::kCamera);
  EXPECT_FALSE(picker->showsCameraControls());
  EXPECT_TRUE(picker->allowsEditing());
  // An exact comparison: the factor is expected to be applied once, as this literal, to both axes.
  EXPECT_DOUBLE_EQ(picker->cameraViewTransform().scaleX, 1.24299);
  EXPECT_DOUBLE_EQ(picker->cameraViewTransform().scaleY, 1.24299);
  const auto& overlay = photo->pickerScreen()->cameraOverlayView();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(picker->cameraOverlayView(), overlay);
  // The overlay covers the picker view and is clear, so the camera picture shows through
  // everywhere except its controls.
  EXPECT_EQ(overlay->frame(), photo->pickerScreen()->view()->bounds());
  EXPECT_EQ(overlay->backgroundColor(), kovo::Color::clear());
  // The picker's view is the screen under the navigation bar, so the
  // overlay's buttons at its bottom are on the screen.
  const kovo::Rect screen = kovo::Screen::mainBounds();
  EXPECT_EQ(photo->pickerScreen()->view()->frame(), (kovo::Rect{0, 0, screen.width, screen.height - 50}));
  for (const char* title : {"拍照", "取消"}) {
    std::shared_ptr<kovo::Button> button = overlayButton(photo, title);
    ASSERT_TRUE(button) << title;
    // Each button's bottom edge must stay inside the picker view, which ends 50 points above the
    // screen's bottom.
    EXPECT_LE(button->frame().y + button->frame().height, screen.height - 50) << title;
  }
  EXPECT_TRUE(photo->imgView());
  EXPECT_EQ(photo->imgView1()->contentMode(), kovo::ContentMode::kAspectFit);
  EXPECT_EQ(photo->imgView1()->cornerRadius(), 8);
  EXPECT_TRUE(photo->imgView1()->clipsToBounds());
  // Pictures come when the shutter is pressed, not before.
  EXPECT_TRUE(camera_->pendingRequests().empty());

  // The class's students, first one chosen, on the picker's view.
  auto lists = server_.RequestsTo("/cl/userList");
  // A teacher's request carries clid only in the POST form and has an empty query;
  // AStudentAsksForTheirOwnEntry adds the student query.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].method, "POST");
  EXPECT_EQ(lists[0].query, "");
  EXPECT_EQ(lists[0].form, (Fields{{"clid", "12"}}));
  auto list = photo->studentList();
  ASSERT_TRUE(list);
  EXPECT_EQ(photo->pickerScreen()->view()->viewWithTag(Photo::kStudentListTag), list);
  EXPECT_EQ(list->frame(), (kovo::Rect{10, 10, 140, 30}));
  // frame() is the closed field at 10,10,140,30; frameHeight() is the height of the open list.
  EXPECT_EQ(list->frameHeight(), 200);
  EXPECT_EQ(list->tableArray(), (std::vector<std::string>{"S1", "S2", "S3"}));
  // The first student is chosen at once, so a shutter press with no choice sends S1.
  EXPECT_EQ(list->textField()->text(), "S1");
  EXPECT_EQ(list->textField()->placeholder(), "无学生信息，请到学生管理添加");
}

TEST_F(PhotoTest, AStudentAsksForTheirOwnEntry) {
  auto photo = open({{"key", "camera"}, {"clid", "12"}}, "student");
  auto lists = server_.RequestsTo("/cl/userList");
  ASSERT_EQ(lists.size(), 1u);
  // The student's own id, as open() stored it, goes in the query while clid stays in the form.
  EXPECT_EQ(lists[0].queryFields, (Fields{{"stu", "u1001"}}));
  EXPECT_EQ(lists[0].form, (Fields{{"clid", "12"}}));
}

TEST_F(PhotoTest, WithoutACameraTheListGoesOnTheScreenAndNothingIsPresented) {
  camera_->setDeviceAvailable(kovo::Camera::Device::kRear, false);
  camera_->setDeviceAvailable(kovo::Camera::Device::kFront, false);
  auto photo = open({{"key", "camera"}, {"clid", "12"}}, "student");
  // With neither camera available nothing is presented; the screen only logs "no".
  EXPECT_FALSE(photo->presentedViewController());
  EXPECT_FALSE(photo->imagePikerViewController()->isPresented());
  EXPECT_TRUE(logged("no"));
  auto lists = server_.RequestsTo("/cl/userList");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "");
  auto list = std::dynamic_pointer_cast<DropDown1>(photo->view()->viewWithTag(Photo::kStudentListTag));
  ASSERT_TRUE(list);
  // This list sits on the photo screen's own view and has another placeholder. Unlike the camera
  // case, no first entry is filled in.
  EXPECT_EQ(list->textField()->placeholder(), "请输选择学号");
  EXPECT_EQ(list->textField()->text(), "");
  // The screen's own button logs "no" again.
  auto again = std::dynamic_pointer_cast<kovo::Button>(photo->view()->findVisibleByText("拍照"));
  ASSERT_TRUE(again);
  again->tap();
  EXPECT_FALSE(photo->presentedViewController());
}

TEST_F(PhotoTest, AStudentListThatIsNoListIsIgnored) {
  launch();
  // Each body is missing an array under "vl": a string, an object, no "vl", a null, or an array at
  // the top. Launch happens once, and every round opens a fresh screen.
  for (const char* body : {"{\"vl\":\"S1\"}", "{\"vl\":{\"a\":1}}", "{}", "{\"vl\":null}", "[1,2]"}) {
    SCOPED_TRACE(body);
    server_.SetReply("/cl/userList", Reply::Json(body));
    send({{"key", "camera"}, {"clid", "12"}});
    auto photo = top<Photo>();
    ASSERT_TRUE(photo);
    EXPECT_FALSE(photo->studentList());
    // Without a number nothing is uploaded.
    shoot(photo);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"学号不能为空"});
    kovo::AlertView::topAlert()->clickButtonAtIndex(0);
    // Cancelling returns to root, so the next round's command opens a new screen.
    overlayButton(photo, "取消")->tap();
    ASSERT_EQ(navigation()->topViewController(), root());
  }
  EXPECT_TRUE(logged("student list is no list; no drop-down shown"));
  EXPECT_TRUE(uploads().empty());
}

TEST_F(PhotoTest, ListEntriesThatAreNoTextsAreReadOrLeftOut) {
  // Numbers and booleans are turned into text, while null and objects are left out: five entries
  // become "1001", "S2", "true".
  server_.SetReply("/cl/userList", Reply::Json("{\"vl\":[1001,\"S2\",null,{\"n\":1},true]}"));
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  ASSERT_TRUE(photo->studentList());
  EXPECT_EQ(photo->studentList()->tableArray(), (std::vector<std::string>{"1001", "S2", "true"}));
}

TEST_F(PhotoTest, AFaceCheckFromAnImageFileToTheUploadAndTheVerdict) {
  // The desktop camera: the picture is an image file the person picks.
  const kovo::Image source = Picture(1200, 1600);
  const std::string path = home_ + "/Documents/face.png";
  ASSERT_TRUE(kovo::Files::writeAtomically(path, *source.encodePng()));
  std::vector<kovo::ImageFileCamera::Purpose> asked;
  // The callback records each purpose it is asked for and answers straight away with the prepared
  // file path.
  kovo::Camera::setShared(std::make_shared<kovo::ImageFileCamera>(
      [&asked, path](kovo::ImageFileCamera::Purpose purpose, kovo::ImageFileCamera::Chosen chosen) {
        asked.push_back(purpose);
        chosen(path);
      }));
  server_.SetUploadVerdict("ok");
  auto photo = open({{"key", "facecheck"}, {"clid", "12"}, {"qaid", "q-51"}});
  ASSERT_TRUE(photo->imagePikerViewController()->isPresented());

  // Events from the launch and the command are taken away first, so only what the shutter caused
  // is examined below.
  presenter_->takeEvents();
  photo->takePictureButton()->tap();
  idle();
  // The loading alert (no title) showed until the verdict.
  std::vector<std::string> alerts;
  for (const std::string& event : presenter_->events()) {
    if (event.rfind("alert", 0) == 0) alerts.push_back(event);
  }
  // Three alert events: the untitled loading alert, its dismissal, then the verdict titled "通过验证".
  EXPECT_EQ(alerts, (std::vector<std::string>{"alert ", "alert-dismiss  0", "alert 通过验证"}));
  EXPECT_EQ(asked, std::vector<kovo::ImageFileCamera::Purpose>{kovo::ImageFileCamera::Purpose::kRearCamera});

  // The photo at a third of its size, as JPEG of quality 0.1, in a
  // multipart upload named "touxiang.png".
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/fl/stuUpload");
  // For stuUpload, clid does not go in the query; it travels as the first form part.
  EXPECT_EQ(sent[0].query, "user_number=S1&place_id=5");
  ASSERT_EQ(sent[0].parts.size(), 3u);
  EXPECT_EQ(sent[0].parts[0].name, "clid");
  EXPECT_EQ(sent[0].parts[0].bytes, "12");
  EXPECT_EQ(sent[0].parts[1].name, "user_number");
  EXPECT_EQ(sent[0].parts[1].bytes, "S1");
  const auto& file = sent[0].parts[2];
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.fileName, "touxiang.png");
  EXPECT_EQ(file.contentType, "image/png");
  const std::vector<uint8_t> bytes(file.bytes.begin(), file.bytes.end());
  ASSERT_GE(bytes.size(), 3u);
  // The bytes begin with the JPEG start-of-image marker, even though the file name and content
  // type say PNG.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  std::optional<kovo::Image> decoded = kovo::Image::decode(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 400);
  EXPECT_EQ(decoded->height(), 533);
  // 1200/3 = 400 and 1600/3 ≈ 533.33, which decodes 533 pixels high. Re-encoding through the
  // screen's own imageWithImage at quality 0.1 pins both the scale and the quality byte for byte.
  EXPECT_EQ(bytes, *Photo::imageWithImage(source, {400, 1600 / 3.0}).encodeJpeg(0.1));
  ASSERT_TRUE(photo->imgView()->image());
  EXPECT_EQ(photo->imgView()->image()->width(), 400);

  // The verdict, and confirming it completes the check.
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"通过验证"});
  auto verdict = kovo::AlertView::topAlert();
  // Tag 534 is the face-check verdict; confirming it drives the steps checked below.
  EXPECT_EQ(verdict->tag(), 534);
  EXPECT_EQ(verdict->buttonTitles(), std::vector<std::string>{"确定"});
  EXPECT_TRUE(logged("Success {\"vl\":\"ok\"}"));
  ASSERT_TRUE(verdict->clickButtonTitled("确定"));
  idle();
  // Confirming loads the check page with the stored question id and then removes facecheckqaid,
  // while facecheckclid stays "12".
  EXPECT_EQ(newLoads(), std::vector<std::string>{"/check/facestu?qaid=q-51"});
  EXPECT_EQ(stored("facecheckqaid"), std::nullopt);
  EXPECT_EQ(stored("facecheckclid"), std::string("12"));
  EXPECT_FALSE(photo->imagePikerViewController()->isPresented());
  EXPECT_FALSE(photo->presentedViewController());
  EXPECT_EQ(navigation()->topViewController(), root());
}

// One row per upload mode: the command and user type that open the screen, the platform's reply,
// and what the verdict alert and confirming it must do.
struct UploadCase {
  const char* name;
  Json command;
  const char* userType;
  Reply reply;
  // The upload's path and query.
  std::string address;
  // The expected verdict alert's title, its tag, and the title of its only button.
  std::string title;
  int tag;
  std::string button;
  // Pages loaded after confirming ("" for none: the camera stays open).
  std::string page;
  const char* cleared;  // the key confirming removes
};

// Prints the case's name, so gtest messages name the row instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const UploadCase& c) { return out << c.name; }

const std::vector<UploadCase>& UploadCases() {
  const Json camera = {{"key", "camera"}, {"clid", "12"}};
  // Built once on first call and never destroyed, so the reference ValuesIn reads stays valid for
  // the whole run.
  static const auto* cases = new std::vector<UploadCase>{
      {"teacherFirstScan", camera, "teacher", Reply::Json("{\"vl\":\"ok\"}"),
       "/fl/teacherUpload?clid=12&user_number=S1", "初扫成功,请登陆学生端进行复扫完成签到！", 21, "ok", "",
       nullptr},
      {"teacherOtherVerdict", camera, "teacher", Reply::Json("{\"vl\":\"quest\"}"),
       "/fl/teacherUpload?clid=12&user_number=S1", "quest", 0, "quest", "", nullptr},
      {"studentPassed", camera, "student", Reply::Json("{\"vl\":\"ok\"}"),
       "/fl/studentUpload?clid=12&user_number=S1", "通过验证", 11, "ok",
       "/clqaa/adm?clid=12&pagesign=test&m=1&n=<n>", nullptr},
      {"questionPassed", {{"key", "face2scan"}, {"clid", "12"}, {"qaid", "q-21"}}, "student",
       Reply::Json("{\"vl\":\"x\",\"qr\":\"1\"}"), "/fl/qaType2Upload?clid=12&user_number=S1&qaid=q-21",
       "通过验证", 33, "确定", "/clqaa/usr_sel?qaid=q-21", "qaid"},
      {"questionCompare", {{"key", "face2scan"}, {"clid", "12"}, {"qaid", "q-21"}}, "student",
       Reply::Json("{\"vl\":\"fail2\"}"), "/fl/qaType2Upload?clid=12&user_number=S1&qaid=q-21",
       "对比照通过，请再次扫描确认", 512, "确定", "", nullptr},
      {"locatedPassed", {{"key", "faceloc"}, {"clid", "12"}, {"qaid", "q-31"}}, "student",
       Reply::Json("{\"vl\":\"ok\"}"), "/fl/stuUpload?user_number=S1&place_id=5", "通过验证", 133, "确定",
       "/check/baostu2class?clid=12", "qaidloc"},
      {"locatedAgainPassed", {{"key", "facelocNg"}, {"clid", "12"}, {"qaid", "q-41"}}, "student",
       Reply::Json("{\"vl\":\"ok\"}"), "/fl/stuUpload?user_number=S1&place_id=5", "通过验证", 134, "确定",
       "/check/baostu?qaid=q-41", "qaidlocNg"},
      // A named student's number replaces the one chosen.
      {"faceCheckForAStudent", {{"key", "facecheckdai"}, {"clid", "12"}, {"qaid", "q-52"}, {"stu", "S 2002"}},
       "teacher", Reply::Json("{\"vl\":\"no face\"}"), "/fl/stuUpload?user_number=S%202002&place_id=5",
       "没有探测到面部信息", 512, "确定", "", nullptr},
      {"noVerdict", camera, "teacher", Reply::Json("{\"tk\":\"ok\"}"),
       "/fl/teacherUpload?clid=12&user_number=S1", "发生错误", 0, "确定", "", nullptr},
      {"uploadFailed", camera, "teacher", Reply::Html("<h1>500</h1>", 500),
       "/fl/teacherUpload?clid=12&user_number=S1", "发生错误", 0, "确定", "", nullptr},
      {"notJson", camera, "teacher", Reply::Html("<h1>ok</h1>"), "/fl/teacherUpload?clid=12&user_number=S1",
       "发生错误", 0, "确定", "", nullptr},
  };
  return *cases;
}

// Adds the row parameter to the photo fixture, so each row gets a fresh launch and camera.
class PhotoUploadTest : public PhotoTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(PhotoUploadTest, ShowsTheVerdictAndCompletesOnlyAPass) {
  const UploadCase& c = GetParam();
  // Every upload path gets the same reply, so whichever path a mode uses hears the row's verdict;
  // the address check then tells which path was taken.
  server_.SetReply("/fl/teacherUpload", c.reply);
  server_.SetReply("/fl/studentUpload", c.reply);
  server_.SetReply("/fl/qaType2Upload", c.reply);
  server_.SetReply("/fl/stuUpload", c.reply);
  auto photo = open(c.command, c.userType);
  shoot(photo);

  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path + "?" + sent[0].query, c.address);
  EXPECT_EQ(alertTitles(), std::vector<std::string>{c.title});
  auto verdict = kovo::AlertView::topAlert();
  EXPECT_EQ(verdict->tag(), c.tag);
  EXPECT_EQ(verdict->buttonTitles(), std::vector<std::string>{c.button});
  // Read before confirming, to show that the key existed and was removed by the click, not simply
  // never set.
  const std::optional<std::string> before = c.cleared ? stored(c.cleared) : std::nullopt;

  ASSERT_TRUE(verdict->clickButtonAtIndex(0));
  idle();
  // An empty page means a verdict that is not final: nothing loads, and the camera stays open for
  // another try.
  if (c.page.empty()) {
    EXPECT_TRUE(newLoads().empty());
    EXPECT_TRUE(photo->imagePikerViewController()->isPresented());
    EXPECT_EQ(top<Photo>(), photo);
    // Another photo can be taken.
    EXPECT_TRUE(photo->imagePikerViewController()->takePicture());
  } else {
    std::string page = c.page;
    // "<n>" stands for the device id, "unknown" and the dashed system version joined by commas;
    // replacing its 3 characters yields the page the app builds.
    const std::string facts =
        std::string(kDeviceId) + ",unknown," + DeviceIdentity::dashedSystemVersion();
    if (size_t at = page.find("<n>"); at != std::string::npos) page.replace(at, 3, facts);
    EXPECT_EQ(newLoads(), std::vector<std::string>{page});
    EXPECT_FALSE(photo->imagePikerViewController()->isPresented());
    EXPECT_EQ(navigation()->topViewController(), root());
    if (c.cleared) {
      EXPECT_TRUE(before);
      EXPECT_EQ(stored(c.cleared), std::nullopt);
    }
  }
}

// Each test is named after its row, so names must stay unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryUpload, PhotoUploadTest, ::testing::ValuesIn(UploadCases()),
                         [](const ::testing::TestParamInfo<UploadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PhotoTest, TheDropDownChoosesTheNumberSent) {
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  auto list = photo->studentList();
  // Tapping the field opens the list; section 0, row 2 is the third student, S3, which the upload
  // then carries as user_number.
  list->textField()->tap();
  ASSERT_TRUE(list->tv()->tapRow({0, 2}));
  shoot(photo);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].queryValue("user_number"), std::string("S3"));
}

TEST_F(PhotoTest, AnEmptyListLeavesNoNumberAndNothingIsSent) {
  server_.SetStudentList({});
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  // An empty array still gives a drop-down, but with no text, so the shutter finds no number.
  ASSERT_TRUE(photo->studentList());
  EXPECT_EQ(photo->studentList()->textField()->text(), "");
  shoot(photo);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"学号不能为空"});
  EXPECT_EQ(kovo::AlertView::topAlert()->tag(), 0);
  kovo::AlertView::topAlert()->clickButtonAtIndex(0);
  // Dismissing the missing-number alert leaves the picker presented for another shot.
  EXPECT_TRUE(photo->imagePikerViewController()->isPresented());
}

TEST_F(PhotoTest, CancellingClearsOnlyTheQuestion) {
  for (const char* key : {"qaidloc", "qaidlocNg", "facecheckqaid"}) {
    // Each of the other question keys holds "v-<key>" beforehand, so it can be shown that
    // cancelling leaves it alone.
    kovo::UserDefaults::standard().setObject(key, std::string("v-") + key);
  }
  auto photo = open({{"key", "face2scan"}, {"clid", "12"}, {"qaid", "q-21"}});
  ASSERT_TRUE(overlayButton(photo, "取消"));
  overlayButton(photo, "取消")->tap();
  // Only the key of this command's mode goes; nothing loads, and the screen returns to root.
  EXPECT_EQ(stored("qaid"), std::nullopt);
  EXPECT_EQ(stored("qaidloc"), std::string("v-qaidloc"));
  EXPECT_EQ(stored("qaidlocNg"), std::string("v-qaidlocNg"));
  EXPECT_EQ(stored("facecheckqaid"), std::string("v-facecheckqaid"));
  EXPECT_FALSE(photo->imagePikerViewController()->isPresented());
  EXPECT_EQ(navigation()->topViewController(), root());
  EXPECT_TRUE(newLoads().empty());
}

TEST_F(PhotoTest, APhotoDuringAnUploadIsIgnored) {
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  kovo::PickedMedia media;
  media.originalImage = Picture(30, 30);
  // Calls the picker delegate directly, without the camera; the first picture starts an upload
  // that is still open until the main loop runs.
  photo->imagePickerController(*photo->imagePikerViewController(), media);
  EXPECT_TRUE(photo->isUploading());
  // A second picture while the first is being checked is dropped with a log line rather than
  // queued.
  photo->imagePickerController(*photo->imagePikerViewController(), media);
  EXPECT_TRUE(logged("photo ignored: the previous one is still being checked"));
  idle();
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_FALSE(photo->isUploading());
  // Once the verdict is in, the next photo goes up.
  photo->imagePickerController(*photo->imagePikerViewController(), media);
  idle();
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(PhotoTest, TheOverlayChoosesTheCamera) {
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  auto cameras = photo->pickerScreen()->cameraOverlayView()->findAll<kovo::SegmentedControl>();
  ASSERT_EQ(cameras.size(), 1u);
  // Index 1 is the rear camera and is selected at first; index 0 switches to the front camera, and
  // the next picture request carries that device.
  EXPECT_EQ(cameras[0]->selectedSegmentIndex(), 1);
  ASSERT_TRUE(cameras[0]->tapSegment(0));
  EXPECT_EQ(photo->imagePikerViewController()->cameraDevice(), kovo::Camera::Device::kFront);
  photo->takePictureButton()->tap();
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  EXPECT_EQ(camera_->pendingRequests()[0].device, kovo::Camera::Device::kFront);
  ASSERT_TRUE(cameras[0]->tapSegment(1));
  EXPECT_EQ(photo->imagePikerViewController()->cameraDevice(), kovo::Camera::Device::kRear);
}

TEST_F(PhotoTest, TheScreenReopensTheCameraWithANewOverlay) {
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  std::weak_ptr<kovo::View> firstOverlay = photo->pickerScreen()->cameraOverlayView();
  // The person backs out of the picker; the screen stays.
  photo->imagePickerControllerDidCancel(*photo->imagePikerViewController());
  EXPECT_FALSE(photo->presentedViewController());
  EXPECT_EQ(top<Photo>(), photo);

  auto again = std::dynamic_pointer_cast<kovo::Button>(photo->view()->findVisibleByText("拍照"));
  ASSERT_TRUE(again);
  again->tap();
  EXPECT_EQ(photo->presentedViewController(), photo->pickerScreen());
  EXPECT_TRUE(photo->imagePikerViewController()->isPresented());
  // Reopening builds a new overlay, and the old one is freed, which the expired weak pointer
  // shows.
  EXPECT_TRUE(firstOverlay.expired());
  // The picture is not enlarged twice, and the list is not asked again.
  EXPECT_DOUBLE_EQ(photo->imagePikerViewController()->cameraViewTransform().scaleX, 1.24299);
  EXPECT_EQ(server_.RequestsTo("/cl/userList").size(), 1u);
  ASSERT_TRUE(photo->studentList());
  shoot(photo);
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(PhotoTest, TheNavigationBackButtonEndsTheCamera) {
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  ASSERT_TRUE(navigation()->popViewControllerAnimated(true));
  EXPECT_EQ(navigation()->topViewController(), root());
  EXPECT_FALSE(photo->presentedViewController());
  EXPECT_FALSE(photo->imagePikerViewController()->isPresented());
  // After the pop, takePicture() refuses, because no picker is presented.
  EXPECT_FALSE(photo->imagePikerViewController()->takePicture());
}

TEST_F(PhotoTest, ALiveCameraShowsUnderTheOverlayAndTheShutterTakesItsCurrentFrame) {
  camera_->setLive(true);
  server_.SetUploadVerdict("ok");
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  const auto& screen = photo->pickerScreen();
  const auto& picker = photo->imagePikerViewController();
  ASSERT_TRUE(picker->liveStream());
  EXPECT_EQ(screen->preview()->stream(), picker->liveStream());
  // The live picture at the bottom, enlarged about the centre; the overlay
  // right above it.
  const kovo::Rect bounds = screen->view()->bounds();
  // The live preview is the bottom subview and the overlay lies directly above it. The preview is
  // scaled by 1.24299 about the centre, so it overhangs every edge equally.
  EXPECT_EQ(screen->view()->subviews()[0], screen->preview());
  EXPECT_EQ(screen->view()->subviews()[1], screen->cameraOverlayView());
  EXPECT_DOUBLE_EQ(screen->preview()->frame().width, bounds.width * 1.24299);
  EXPECT_DOUBLE_EQ(screen->preview()->frame().midX(), bounds.midX());
  EXPECT_DOUBLE_EQ(screen->preview()->frame().midY(), bounds.midY());

  const kovo::Image frame = Picture(600, 450);
  camera_->pushFrame(Picture(30, 30));
  camera_->pushFrame(frame);
  // Only the newest frame is shown, so the preview is 600 wide, not 30.
  idle();
  EXPECT_EQ(screen->preview()->image()->width(), 600);
  photo->takePictureButton()->tap();
  idle();
  EXPECT_TRUE(camera_->pendingRequests().empty()) << "no single picture asked for";
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  // The shutter uses the current live frame instead of asking for a picture: 600x450 divided by 3
  // gives 200x150.
  const std::vector<uint8_t> expected = *Photo::imageWithImage(frame, {200, 150}).encodeJpeg(0.1);
  EXPECT_EQ(sent[0].parts[2].bytes, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"初扫成功,请登陆学生端进行复扫完成签到！"});

  // Cancelling ends the live picture with the screen.
  kovo::AlertView::topAlert()->clickButtonAtIndex(0);
  overlayButton(photo, "取消")->tap();
  EXPECT_EQ(navigation()->topViewController(), root());
  // Cancelling stops every running stream and detaches the preview.
  EXPECT_EQ(camera_->runningStreams(), 0);
  EXPECT_FALSE(screen->preview()->stream());
}

TEST_F(PhotoTest, WithoutACameraTheScreensButtonTakesAPictureFromTheLibrary) {
  camera_->setDeviceAvailable(kovo::Camera::Device::kRear, false);
  camera_->setDeviceAvailable(kovo::Camera::Device::kFront, false);
  server_.SetUploadVerdict("ok");
  auto photo = open({{"key", "camera"}, {"clid", "12"}});
  ASSERT_TRUE(photo->studentList());
  photo->studentList()->textField()->setText("S2");
  auto button = std::dynamic_pointer_cast<kovo::Button>(photo->view()->findVisibleByText("拍照"));
  ASSERT_TRUE(button);
  button->tap();
  EXPECT_FALSE(photo->presentedViewController());
  ASSERT_EQ(camera_->pendingRequests().size(), 1u);
  // A request with no device asks the photo library, not a camera.
  EXPECT_FALSE(camera_->pendingRequests()[0].device) << "the library";
  ASSERT_TRUE(camera_->answer(Picture(90, 120)));
  idle();
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  // The number typed into the field, S2, is sent; 90/3 makes the uploaded picture 30 wide.
  EXPECT_EQ(sent[0].query, "clid=12&user_number=S2");
  EXPECT_EQ(kovo::Image::decode({sent[0].parts[2].bytes.begin(), sent[0].parts[2].bytes.end()})->width(), 30);

  // Without a library there is nothing but the log line.
  camera_->setPhotoLibraryAvailable(false);
  // The verdict alert is dismissed first. With the library also unavailable, the button leaves no
  // picture request.
  kovo::AlertView::topAlert()->clickButtonAtIndex(0);
  button->tap();
  EXPECT_TRUE(camera_->pendingRequests().empty());
}

}  // namespace
}  // namespace apptest
