// The demo screens reachable from the page command "login" (menu, demo page
// with its own bridge handler, the capture screens without result pages)
// and the test screen, which sends nothing without its password setting.
#include <unistd.h>

#include "app/CustomTakePhotoViewController.h"
#include "app/DorvanViewController.h"
#include "app/ImagePickerScreen.h"
#include "app/OneViewController.h"
#include "app/ScanningViewController.h"
#include "app/TwoViewController.h"
#include "platform/AlertController.h"
#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/ScriptedCamera.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;
using Fields = KovoTest::SchoolPlatformServer::Fields;

// Fixture for the demo screens: openMenu reaches the demo menu through the page command, and tap
// presses a menu button and then lets the work it starts finish.
class DemoTest : public AppShellTest {
 protected:
  // "login", then its alert's "确定": the demo menu.
  std::shared_ptr<DorvanViewController> openMenu() {
    launch();
    send({{"key", "login"}});
    auto alert = std::dynamic_pointer_cast<kovo::AlertController>(root()->presentedViewController());
    // EXPECT rather than ASSERT, so a missing alert still reaches the return below, where
    // top<DorvanViewController>() gives a null pointer that callers check with ASSERT_TRUE(menu).
    EXPECT_TRUE(alert && alert->tapActionTitled("确定"));
    return top<DorvanViewController>();
  }

  void tap(const std::shared_ptr<kovo::ViewController>& screen, const std::string& title) {
    // findVisibleByText searches only the given screen's view, so a title that matches no visible
    // button stops the test with that title in the message.
    auto button = std::dynamic_pointer_cast<kovo::Button>(screen->view()->findVisibleByText(title));
    ASSERT_TRUE(button) << title;
    button->tap();
    // idle() runs the pushes and presentations the tap queued, so the caller's top<...>() sees the
    // new screen.
    idle();
  }
};

TEST_F(DemoTest, TheMenuLeadsToTheDemoPageAndTheCaptureScreens) {
  auto menu = openMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), "Demo");
  tap(menu, "扫一扫");
  EXPECT_TRUE(top<ScanningViewController>());
  // Popping without animation puts the menu back on top at once, so the next tap's push is the one
  // top<...>() reports.
  navigation()->popViewControllerAnimated(false);
  tap(menu, "拍照");
  auto photo = top<CustomTakePhotoViewController>();
  ASSERT_TRUE(photo);
  // Opened from the menu, the photo screen has no trendDelegate; the photo-check test below relies
  // on this when no result page loads.
  EXPECT_FALSE(photo->trendDelegate.lock());
  navigation()->popViewControllerAnimated(false);
  tap(menu, "演示网页");
  EXPECT_TRUE(top<OneViewController>());
}

TEST_F(DemoTest, TheDemoPageShowsTheBundledPageWithItsOwnHandler) {
  auto menu = openMenu();
  tap(menu, "演示网页");
  auto demo = top<OneViewController>();
  ASSERT_TRUE(demo);
  auto page = std::dynamic_pointer_cast<kovo::HeadlessWebView>(demo->webView());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->htmlLoads().size(), 1u);
  EXPECT_NE(page->htmlLoads()[0].html.find("testDorvan"), std::string::npos);
  // The base address is the bundled file itself under home_, so the page resolves relative
  // resources from the Bundle folder.
  EXPECT_EQ(page->htmlLoads()[0].baseUrl, "file://" + home_ + "/Bundle/QDinfo.html");
  // testDorvan is the only handler registered on this page.
  EXPECT_EQ(page->scriptMessageHandlerNames(), std::vector<std::string>{"testDorvan"});

  // "dorvan": the first alert, whose button opens another menu.
  ASSERT_TRUE(page->postMessage("testDorvan", {{"key", "dorvan"}}, OneViewController::kLocalOrigin));
  auto first = std::dynamic_pointer_cast<kovo::AlertController>(demo->presentedViewController());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title(), "提示");
  EXPECT_EQ(first->message(), "点击了按钮1");
  ASSERT_TRUE(first->tapActionTitled("确定"));
  EXPECT_TRUE(top<DorvanViewController>());
  // The alert's button pushes a new DorvanViewController, not the menu already in the stack.
  EXPECT_NE(top<DorvanViewController>(), menu);
  navigation()->popViewControllerAnimated(false);

  // Any other message: the second alert, which only closes.
  const size_t depth = navigation()->viewControllers().size();
  ASSERT_TRUE(page->postMessage("testDorvan", {{"key", "other"}}, OneViewController::kLocalOrigin));
  auto second = std::dynamic_pointer_cast<kovo::AlertController>(demo->presentedViewController());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message(), "点击了按钮2");
  ASSERT_TRUE(second->tapActionTitled("确定"));
  EXPECT_FALSE(demo->presentedViewController());
  EXPECT_EQ(navigation()->viewControllers().size(), depth);

  // Messages from another origin or a sub-frame are refused.
  ASSERT_TRUE(page->postMessage("testDorvan", {{"key", "dorvan"}}, origin()));
  // The trailing false posts from a sub-frame of the local origin.
  ASSERT_TRUE(page->postMessage("testDorvan", {{"key", "dorvan"}}, OneViewController::kLocalOrigin, false));
  EXPECT_FALSE(demo->presentedViewController());
}

TEST_F(DemoTest, AMissingDemoPageLoadsAnEmptyPage) {
  // Removing the bundled page must succeed, so the file was there before launch.
  ASSERT_EQ(::unlink((home_ + "/Bundle/QDinfo.html").c_str()), 0);
  launch();
  // The demo screen is pushed directly, with no menu in between, because only its load of the
  // missing file matters here.
  auto demo = std::make_shared<OneViewController>();
  navigation()->pushViewController(demo, false);
  auto page = std::dynamic_pointer_cast<kovo::HeadlessWebView>(demo->webView());
  ASSERT_EQ(page->htmlLoads().size(), 1u);
  // A missing file still gives exactly one load, with empty HTML.
  EXPECT_EQ(page->htmlLoads()[0].html, "");
}

TEST_F(DemoTest, APhotoCheckFromTheMenuLoadsNoResultPage) {
  auto camera = std::make_shared<kovo::ScriptedCamera>();
  // The scripted camera must be the shared one before the photo screen asks it for a picture.
  kovo::Camera::setShared(camera);
  server_.SetUploadVerdict("ok");
  server_.SetStudentList({"S1"});
  auto menu = openMenu();
  kovo::UserDefaults::standard().setObject("quov_user_typ", "student");
  tap(menu, "拍照");
  auto photo = top<CustomTakePhotoViewController>();
  // The number of loads so far is recorded to show that the check adds none.
  const size_t loads = page()->loads().size();
  photo->takePictureButton()->tap();
  // answer returns true only when a picture request is pending, so this also proves the shutter
  // asked the camera.
  ASSERT_TRUE(camera->answer(kovo::Image(60, 60)));
  idle();
  ASSERT_EQ(alertTitles(), std::vector<std::string>{"通过验证"});
  ASSERT_TRUE(kovo::AlertView::topAlert()->clickButtonAtIndex(0));
  idle();
  // The check completed (the screen closed) but nobody observed it.
  EXPECT_EQ(top<DorvanViewController>(), menu);
  EXPECT_EQ(page()->loads().size(), loads);
}

class TestScreenTest : public AppShellTest {
 protected:
  std::shared_ptr<TwoViewController> open(const std::string& password) {
    // The fourth setting is the password; open("") leaves it empty, which the screen treats as
    // unset.
    kovo::SetAppSettingsForTesting({server_.BaseUrl(), kAppKey, home_, password});
    launch();
    auto screen = std::make_shared<TwoViewController>();
    navigation()->pushViewController(screen, false);
    return screen;
  }
};

TEST_F(TestScreenTest, WithoutThePasswordSettingNothingIsSent) {
  auto screen = open("");
  // All three senders are tried, so the test covers every request the screen can make.
  screen->goGet();
  screen->goPost();
  screen->upLoadPic({1, 2, 3});
  idle();
  EXPECT_TRUE(server_.RequestsTo("/test/login").empty());
  EXPECT_TRUE(server_.RequestsTo("/test/upload").empty());
  EXPECT_TRUE(logged("demo screen: YXQUOV_DEMO_PASSWORD is not set; nothing sent"));
}

TEST_F(TestScreenTest, TheSettingIsThePasswordOfBothLogIns) {
  // Distinct enough that no port, thread number or time in a log line holds it.
  const std::string password = "pw-246-Qx";
  auto screen = open(password);
  // One after the other: two requests in flight may arrive in either order.
  screen->goGet();
  idle();
  screen->goPost();
  idle();
  auto logins = server_.RequestsTo("/test/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].method, "GET");
  // The GET sends the fields in its query; the POST below sends the same fields in its form body.
  EXPECT_EQ(logins[0].queryFields, (Fields{{"loginName", "dorvan"}, {"password", password}}));
  EXPECT_EQ(logins[1].method, "POST");
  EXPECT_EQ(logins[1].form, (Fields{{"loginName", "dorvan"}, {"password", password}}));
  EXPECT_TRUE(logged("{\"vl\":\"succ\"}"));
  // The password may reach the server but must never appear in any log line.
  for (const std::string& line : logLines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

TEST_F(TestScreenTest, APhotoFromTheLibraryIsUploadedAsPng) {
  auto camera = std::make_shared<kovo::ScriptedCamera>();
  // With both cameras unavailable, 照相 can only log that it cannot open the camera.
  camera->setDeviceAvailable(kovo::Camera::Device::kRear, false);
  camera->setDeviceAvailable(kovo::Camera::Device::kFront, false);
  kovo::Camera::setShared(camera);
  auto screen = open("246");

  screen->goPic();
  auto sheet = std::dynamic_pointer_cast<kovo::AlertController>(screen->presentedViewController());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->preferredStyle(), kovo::AlertControllerStyle::kActionSheet);
  // Three actions in the sheet: 照相, 我的相册, and the cancel action last.
  ASSERT_EQ(sheet->actions().size(), 3u);
  EXPECT_EQ(sheet->actions()[2]->style(), kovo::AlertActionStyle::kCancel);
  // No camera here.
  ASSERT_TRUE(sheet->tapActionTitled("照相"));
  EXPECT_TRUE(logged("模拟其中无法打开照相机,请在真机中使用"));
  EXPECT_FALSE(screen->presentedViewController());

  screen->goPic();
  sheet = std::dynamic_pointer_cast<kovo::AlertController>(screen->presentedViewController());
  ASSERT_TRUE(sheet->tapActionTitled("我的相册"));
  ASSERT_TRUE(screen->pickerScreen());
  EXPECT_EQ(screen->pickerScreen()->picker()->sourceType(),
            kovo::ImagePickerController::SourceType::kPhotoLibrary);
  EXPECT_TRUE(screen->pickerScreen()->picker()->allowsEditing());
  // Choosing from the library sends exactly one request to the scripted camera, which the picked
  // image then answers.
  ASSERT_EQ(camera->pendingRequests().size(), 1u);
  const kovo::Image picked(20, 10);
  ASSERT_TRUE(camera->answer(picked));
  idle();

  EXPECT_FALSE(screen->presentedViewController());
  ASSERT_TRUE(screen->choosePic()->image());
  auto uploads = server_.RequestsTo("/test/upload");
  ASSERT_EQ(uploads.size(), 1u);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& part : uploads[0].parts) {
    // Parts without a file name are plain form fields; the file part is checked on its own below.
    if (part.fileName.empty()) fields.emplace_back(part.name, part.bytes);
  }
  EXPECT_EQ(fields, (Fields{{"property", "1"}, {"staffId", "1"}, {"proId", "0"}, {"proOtherCostId", "0"},
                            {"sendOrdersWorkerId", "0"}, {"sendOrdersId", "0"}}));
  const auto* file = uploads[0].part("file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->fileName, "touxiang.png");
  EXPECT_EQ(file->contentType, "image/png");
  // The uploaded bytes are exactly the PNG encoding of the picked 20×10 image.
  EXPECT_EQ(std::vector<uint8_t>(file->bytes.begin(), file->bytes.end()), *picked.encodePng());
  EXPECT_TRUE(logged("Success {\"vl\":\"succ\"}"));
}

}  // namespace
}  // namespace apptest
