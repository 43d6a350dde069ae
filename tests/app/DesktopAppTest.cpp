// The app on the desktop: the real web engine in the GTK window against the
// dev servers, the page's log-in through the bridge, the messaging server's
// greeting as a desktop notification on a session bus of the test's own,
// and a screenshot of the window under the build folder.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "app/AppBundle.h"
#include "app/AppDelegate.h"
#include "app/CustomTakePhotoViewController.h"
#include "app/ImagePickerScreen.h"
#include "app/AppConstants.h"
#include "app/RootViewController.h"
#include "app/ScanningViewController.h"
#include "platform/AlertPanel.h"
#include "platform/Application.h"
#include "platform/AlertView.h"
#include "platform/CameraPreviewView.h"
#include "platform/CameraStream.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/MessageComposeViewController.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/Window.h"
#include "platform/gtk/DesktopHost.h"
#include "platform/gtk/GLibMainLoop.h"
#include "platform/gtk/LibnotifyNotifier.h"
#if KOVO_DESKTOP_GSTREAMER
#include "platform/desktop/GstCamera.h"
#include "platform/desktop/GstPipelineRunner.h"
#endif
#include "tests/support/DesktopSmsProgram.h"
#include "tests/support/DevServers.h"
#include "tests/support/TempBase.h"
#include "tests/platform/Trace.h"
#include "tests/support/gui/FakeNotificationService.h"
#include "tests/support/gui/WindowState.h"

namespace {

using std::chrono::seconds;
using KovoTest::DevServers;

class DesktopAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    std::string pattern = KovoTest::FastTempBase() + "/kovo-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ASSERT_TRUE(servers_.Start());
    // The app reads its settings from the environment, as when started by
    // scripts/run.
    ::setenv("YXQUOV_BASE_URL", servers_.BaseUrl().c_str(), 1);
    ::setenv("YXQUOV_HOME", home_.c_str(), 1);
    ::setenv("KOVO_NAVI_URL", servers_.NaviUrl().c_str(), 1);
    ::setenv("KOVO_UPLOAD_HOST", servers_.UploadHost().c_str(), 1);
    kovo::SetLogSinkForTesting([this](std::string_view line) { log_.add(std::string(line)); });
    int argc = 1;
    char name[] = "app_desktop_test";
    char* args[] = {name, nullptr};
    char** argv = args;
    // xdg-mime is a script that reads the desktop's files: on a busy
    // machine it may take longer than the few seconds the app allows it,
    // which reads as no program for sms:. The host's sender allows it a
    // minute here.
    host_ = kovo::DesktopHost::install({}, &argc, &argv, std::chrono::minutes(1));
    if (!host_) GTEST_SKIP() << "no display";
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    ASSERT_TRUE(AppBundle::install());
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log_.entries()) std::fprintf(stderr, "log: %s\n", line.substr(0, 300).c_str());
    }
    delegate_.reset();
    kovo::AlertPanel::resetForTesting();
    host_.reset();
    kovo::SetLogSinkForTesting({});
    servers_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // Launches the app; its start page is asked of the engine.
  void launch() {
    delegate_ = std::make_unique<AppDelegate>();
    ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(kovo::Json::object()));
    ASSERT_TRUE(page());
  }
  // Launches the app and waits for the start page to load in the engine.
  void launchAndLoad() {
    launch();
    waitForDocument(servers_.BaseUrl());
  }
  // Waits until the page's document is one whose address starts with
  // `prefix` and has loaded.
  void waitForDocument(const std::string& prefix) {
    bool loaded = false;
    for (int attempt = 0; attempt < 300 && !loaded; ++attempt) {
      std::optional<std::string> state;
      page()->evaluateScript("location.href + ' ' + document.readyState",
                             [&state](const kovo::ScriptResult& result) {
                               state = result.ok() && result.value.is_string() ? result.value.get<std::string>() : "";
                             });
      ASSERT_TRUE(run([&state] { return state.has_value(); }));
      loaded = state->rfind(prefix, 0) == 0 && state->size() > 9 && state->substr(state->size() - 9) == " complete";
      if (!loaded) run([] { return false; }, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(loaded) << "no loaded document at " << prefix;
  }

  std::shared_ptr<RootViewController> root() const {
    auto navigation =
        std::dynamic_pointer_cast<kovo::NavigationController>(delegate_->window->rootViewController());
    return std::dynamic_pointer_cast<RootViewController>(navigation->viewControllers().front());
  }
  std::shared_ptr<kovo::WebView> page() const { return root() ? root()->webView() : nullptr; }

  bool run(const std::function<bool()>& done, std::chrono::milliseconds timeout = seconds(30)) {
    return kovo::GLibMainLoop::runUntil(done, timeout);
  }
  // Runs a script in the page and waits for its answer.
  void script(const std::string& source) {
    bool answered = false;
    std::optional<std::string> error;
    page()->evaluateScript(source, [&](const kovo::ScriptResult& result) {
      answered = true;
      error = result.error;
      lastAnswer_ = result.ok() && result.value.is_string() ? result.value.get<std::string>() : "";
    });
    ASSERT_TRUE(run([&answered] { return answered; })) << source;
    ASSERT_EQ(error, std::nullopt) << source.substr(0, 200);
  }
  // Lets what the page started settle: the page's messages, the requests
  // they make, a sync of the window.
  void settle() {
    script("1");
    run([] { return false; }, seconds(1));
    host_->presenter().syncNow();
  }

  bool writeScreenshot(const std::string& name) {
    bool written = false, done = false;
    host_->screenshotWhenSettled(std::string(KOVO_TEST_OUTPUT_DIR) + "/" + name, std::chrono::seconds(30),
                                 [&](bool ok) {
                                   written = ok;
                                   done = true;
                                 });
    run([&done] { return done; }, seconds(40));
    return written;
  }

  size_t logCount(const std::string& part) {
    size_t n = 0;
    for (const auto& line : log_.entries()) n += line.find(part) != std::string::npos;
    return n;
  }

  std::string home_;
  std::string lastAnswer_;  // the last script's value, when a text
  DevServers servers_;
  std::shared_ptr<kovo::DesktopHost> host_;
  std::unique_ptr<AppDelegate> delegate_;
  kovo::Trace log_;
};

TEST_F(DesktopAppTest, LogInOnTheStartPageEndsInTheGreetingAsADesktopNotification) {
  KovoTest::FakeNotificationService notifications;
  ASSERT_TRUE(notifications.Start());
  launch();

  // The window shows the page under the bar once it has loaded: the
  // screenshot is asked at once, as `yxquov --screenshot` asks it at start.
  ASSERT_TRUE(writeScreenshot("desktop_app_start_page.png"));
  EXPECT_EQ(logCount("had not settled"), 0u);
  std::optional<kovo::Image> shot = kovo::Image::loadFile(std::string(KOVO_TEST_OUTPUT_DIR) + "/desktop_app_start_page.png");
  ASSERT_TRUE(shot);
  EXPECT_GE(shot->width(), 432);
  EXPECT_GE(shot->height(), 768);
  // The page's text is drawn: dark pixels in the content area.
  int dark = 0;
  for (int y = 60; y < 400; ++y) {
    for (int x = 0; x < shot->width(); ++x) {
      const uint8_t* p = shot->pixel(x, y);
      dark += p[0] < 80 && p[1] < 80 && p[2] < 80;
    }
  }
  EXPECT_GT(dark, 200) << "the web page is not in the screenshot";
  waitForDocument(servers_.BaseUrl());

  // The header bar is the navigation bar: the version as its title, the
  // refresh button.
  std::shared_ptr<kovo::View> titleView = root()->navigationItem().titleView();
  ASSERT_TRUE(titleView);
  GtkWidget* title = host_->presenter().widgetForView(*titleView);
  ASSERT_TRUE(title && GTK_IS_LABEL(title));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), "V.3.1.11");
  EXPECT_TRUE(gtk_widget_is_ancestor(title, host_->presenter().headerBar()));
  EXPECT_NE(host_->presenter().barButton(true), nullptr);

  // A person's click on the page's log-in button, through the real engine.
  script("document.getElementById('login-button').click(); 1");
  ASSERT_TRUE(run([this] { return servers_.platform().RequestsTo("/gtk").size() == 1; }));
  EXPECT_EQ(servers_.platform().RequestsTo("/gtk")[0].formValue("uid"), std::string("u1001"));
  ASSERT_TRUE(run([&] { return notifications.NotificationCount() >= 1; }))
      << "no notification; kit connected: " << logCount("connect");
  auto shown = notifications.Notifications();
  EXPECT_EQ(shown[0].body, DevServers::kGreeting);
  EXPECT_EQ(shown[0].summary, "yxquov");
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "打开应用"}));

  // The page's 下载 button saves the user's file from the dev platform.
  script("document.getElementById('cmd-download').click(); 1");
  ASSERT_TRUE(run([] { return kovo::AlertView::topAlert() != nullptr; }));
  EXPECT_EQ(kovo::AlertView::topAlert()->title(), "保存成功.");
  ASSERT_TRUE(kovo::AlertView::topAlert()->clickButtonAtIndex(0));
  std::optional<std::vector<uint8_t>> saved = kovo::Files::read(kovo::Paths::documents() + "/" + DevServers::kUserFileName);
  ASSERT_TRUE(saved);
  EXPECT_EQ(std::string(saved->begin(), saved->end()), DevServers::kUserFileText);

  // Minimised, the app is in the background: the kit asks the messaging
  // server for the quiet hours. Restored, it is in the foreground again.
  GtkWidget* window = host_->presenter().window();
  KovoTest::SendWindowState(window, GDK_WINDOW_STATE_ICONIFIED);
  EXPECT_EQ(kovo::Application::shared().applicationState(), kovo::Application::State::kBackground);
  EXPECT_TRUE(run([this] {
    for (const auto& packet : servers_.messaging().Packets()) {
      if (packet.topic == "qryUnpush") return true;
    }
    return false;
  })) << "no quiet-hours query";
  KovoTest::SendWindowState(window, static_cast<GdkWindowState>(0));
  EXPECT_EQ(kovo::Application::shared().applicationState(), kovo::Application::State::kActive);
}

TEST_F(DesktopAppTest, APageCannotCommandTheAppWithBadMessages) {
  KovoTest::FakeNotificationService notifications;
  ASSERT_TRUE(notifications.Start());
  launchAndLoad();
  const std::string handler = "window.webkit.messageHandlers.yxquov.";

  // Not an object: the page gets its fallback answer, its alert, and
  // nothing else.
  script(handler + "postMessage(42); " + handler + "postMessage('classmenu'); " + handler +
         "postMessage(['classmenu']); 1");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run([] { return kovo::AlertView::topAlert() != nullptr; })) << "alert " << i;
    EXPECT_EQ(kovo::AlertView::topAlert()->message(), "请下载新版app");
    ASSERT_TRUE(kovo::AlertView::topAlert()->clickButtonAtIndex(0));
  }
  // Too big to take: the page's postMessage throws and nothing is sent.
  script("var refused = ''; try { " + handler +
         "postMessage({key: 'classmenu', quov_user: 'u1', quov_user_number: 'x'.repeat(1100000)}); }"
         " catch (e) { refused = String(e); } refused");
  EXPECT_NE(lastAnswer_.find("too large"), std::string::npos) << lastAnswer_;
  settle();

  // Another origin (the files server, another port) posts as it loads: in
  // a frame of the platform's page, then as a page of its own.
  const std::string foreignOrigin = "http://127.0.0.1:" + std::to_string(servers_.files().port());
  KovoTest::HttpTestServer::Reply foreign;
  foreign.headers = {"Content-Type: text/html; charset=utf-8"};
  foreign.body = "<!doctype html><html><body><h1>elsewhere</h1><script>" + handler +
                 "postMessage({key: 'classmenu', quov_user: 'u9', quov_user_number: 'T9'});</script></body></html>";
  servers_.files().SetReply(foreign);
  script("var frame = document.createElement('iframe'); frame.src = '" + servers_.files().Url("/framed") +
         "'; document.body.appendChild(frame); 1");
  ASSERT_TRUE(run([&] { return logCount("refused: from a sub-frame of " + foreignOrigin) == 1; }));
  page()->loadRequest(kovo::WebRequest(servers_.files().Url("/elsewhere")));
  waitForDocument(servers_.files().Url("/elsewhere"));
  script(handler + "postMessage({key: 'classmenu', quov_user: 'u9', quov_user_number: 'T9'}); 1");
  settle();
  // One line for the origin, however often it posts.
  EXPECT_EQ(logCount("refused: from"), 1u);

  // Nothing changed: no log-in, nothing stored, no alert, no notification.
  EXPECT_TRUE(servers_.platform().RequestsTo("/gtk").empty());
  EXPECT_EQ(kovo::UserDefaults::standard().stringForKey("quov_user"), std::nullopt);
  EXPECT_TRUE(kovo::AlertPanel::visiblePanels().empty());
  EXPECT_EQ(notifications.NotificationCount(), 0u);

  // The platform's own page still commands it, from its main frame and
  // from its frame "topframe" (same origin).
  page()->loadRequest(kovo::WebRequest(servers_.BaseUrl() + "/?m=1&n=1"));
  waitForDocument(servers_.BaseUrl() + "/?m=1&n=1");
  script("document.getElementById('topframe').contentWindow.webkit.messageHandlers.yxquov"
         ".postMessage({key: 'identify', val: 'T-77'}); 1");
  EXPECT_TRUE(run([] { return kovo::UserDefaults::standard().stringForKey("baomac") == std::string("T-77"); }));
  script("document.getElementById('login-button').click(); 1");
  EXPECT_TRUE(run([this] { return servers_.platform().RequestsTo("/gtk").size() == 1; }));
  EXPECT_EQ(logCount("refused: from"), 1u);
}

// The photo screen's camera: its 拍照 and 取消 lie inside the window, under
// the header bar.
TEST_F(DesktopAppTest, ThePhotoScreensCameraControlsAreInsideTheWindow) {
  launchAndLoad();
  script("document.getElementById('cmd-camera').click(); 1");
  std::shared_ptr<CustomTakePhotoViewController> photo;
  ASSERT_TRUE(run([&] {
    auto navigation = std::dynamic_pointer_cast<kovo::NavigationController>(delegate_->window->rootViewController());
    photo = std::dynamic_pointer_cast<CustomTakePhotoViewController>(navigation->topViewController());
    return photo && photo->presentedViewController() == photo->pickerScreen();
  }));
  host_->presenter().syncNow();
  // Laid out: both controls shown with a size (a busy machine may take a
  // while; a camera's frames keep the main loop from ever going idle).
  const auto controlWidget = [&](const char* title) -> GtkWidget* {
    std::shared_ptr<kovo::View> button = photo->pickerScreen()->cameraOverlayView()->findVisibleByText(title);
    return button ? host_->presenter().widgetForView(*button) : nullptr;
  };
  run([&] {
    for (const char* title : {"拍照", "取消"}) {
      GtkWidget* widget = controlWidget(title);
      if (!widget || !gtk_widget_get_mapped(widget) || gtk_widget_get_allocated_height(widget) <= 1) {
        return false;
      }
    }
    return true;
  });
  run([] { return !g_main_context_pending(nullptr); }, seconds(5));
  GtkWidget* window = host_->presenter().window();
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  const int bottom = gtk_widget_get_allocated_height(content);
  ASSERT_GT(bottom, 0);
  for (const char* title : {"拍照", "取消"}) {
    GtkWidget* widget = controlWidget(title);
    ASSERT_TRUE(widget && gtk_widget_get_mapped(widget)) << title;
    int x = -1, y = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(widget, content, 0, 0, &x, &y)) << title;
    EXPECT_GE(y, 0) << title;
    EXPECT_LE(y + gtk_widget_get_allocated_height(widget), bottom) << title << " is cut off";
  }
}

// The page's 短信 button: without a program for sms: addresses the app
// cannot send; with one, the message goes to it and is reported sent.
TEST_F(DesktopAppTest, TheSmsCommandGoesToTheDesktopsSmsProgram) {
  KovoTest::DesktopSmsProgram desktop(home_ + "/desktop");
  launchAndLoad();
  // Without a sender the composer would say it can send: the host's own
  // sender asks the desktop, which has no program for sms: yet.
  kovo::MessageComposeViewController::setCanSendText(true);
  struct CanSendTextReset {
    ~CanSendTextReset() { kovo::MessageComposeViewController::setCanSendText(false); }
  } reset;
  script("document.getElementById('cmd-sms').click(); 1");
  ASSERT_TRUE(run([this] { return logCount("sms: this device cannot send text messages") == 1; },
                  std::chrono::minutes(2)));
  EXPECT_FALSE(root()->presentedViewController());

  desktop.Install();
  script("document.getElementById('cmd-sms').click(); 1");
  // The composer hands the message on from the main queue; xdg-open is a
  // script too.
  EXPECT_TRUE(run([&desktop] { return !desktop.Address().empty(); }, std::chrono::minutes(2)));
  EXPECT_EQ(desktop.Address(), "sms:10086,10010?body=");
  EXPECT_TRUE(run([this] { return !root()->presentedViewController(); })) << "the composer stays";
  EXPECT_EQ(logCount("sms: this device cannot send text messages"), 1u);
}

TEST_F(DesktopAppTest, WithoutANotificationServiceTheAppSaysSoOnceAndGoesOn) {
  launchAndLoad();
  std::shared_ptr<RootViewController> screen = root();
  // Two text messages arrive on the messaging thread.
  std::thread work([screen] {
    for (int i = 0; i < 2; ++i) {
      screen->onReceived(std::make_shared<KVMessage>(1, std::string("teacher-1"), 2, 41 + i,
                                                     KVTextMessage::messageWithContent(std::string("第二节课取消"))),
                         1 - i, nullptr);
    }
  });
  work.join();
  auto& notifier = host_->notifier();
  ASSERT_TRUE(run([&notifier] { return notifier.droppedCount() == 2; }));
  EXPECT_EQ(logCount("notifications: no notification service answers"), 1u);

  // The app goes on: the refresh button loads the platform's page again.
  const size_t before = servers_.platform().RequestsTo("/").size();
  GtkWidget* refresh = host_->presenter().barButton(true);
  ASSERT_NE(refresh, nullptr);
  gtk_button_clicked(GTK_BUTTON(refresh));
  EXPECT_TRUE(run([&] { return servers_.platform().RequestsTo("/").size() > before; }));
}

#if KOVO_DESKTOP_GSTREAMER
TEST_F(DesktopAppTest, TheScannerShowsTheCamerasLivePictureInTheWindow) {
  KovoTest::FakeNotificationService notifications;
  ASSERT_TRUE(notifications.Start());
  // A green test picture as the camera, behind the host's file chooser.
  kovo::Camera::setShared(std::make_shared<kovo::GstCamera>(
      kovo::GstCamera::Options{"videotestsrc pattern=solid-color foreground-color=0xff20c040", false},
      kovo::Camera::shared()));
  launchAndLoad();
  script("window.webkit.messageHandlers.yxquov.postMessage({key: 'scanner'}); 1");
  std::shared_ptr<ScanningViewController> scanner;
  ASSERT_TRUE(run([&] {
    auto navigation = std::dynamic_pointer_cast<kovo::NavigationController>(delegate_->window->rootViewController());
    scanner = std::dynamic_pointer_cast<ScanningViewController>(navigation->topViewController());
    return scanner && scanner->preview()->stream() && scanner->preview()->stream()->frameCount() >= 2;
  }));
  host_->presenter().syncNow();
  ASSERT_TRUE(writeScreenshot("desktop_app_scanner.png"));
  std::optional<kovo::Image> shot =
      kovo::Image::loadFile(std::string(KOVO_TEST_OUTPUT_DIR) + "/desktop_app_scanner.png");
  ASSERT_TRUE(shot);
  // The test source stands in for a camera: its picture is fitted into the
  // scan window, green in the window's middle; beside the window lies the
  // screen's white under the grey cover.
  const int x = shot->width() / 2;
  const int y = shot->height() / 2;
  // Three points 30 apart inside the window: the moving scan line, a few
  // pixels high, may lie over one of them, never over two.
  const uint8_t* inside = shot->pixel(x, y + 40);
  for (const int dy : {10, -20}) {
    const uint8_t* other = shot->pixel(x, y + dy);
    if (std::abs(other[1] - 0xc0) < std::abs(inside[1] - 0xc0)) inside = other;
  }
  EXPECT_NEAR(inside[0], 0x20, 8);
  EXPECT_NEAR(inside[1], 0xc0, 8);
  EXPECT_NEAR(inside[2], 0x40, 8);
  const uint8_t* beside = shot->pixel(8, y);
  EXPECT_GT(beside[0], inside[0] + 20) << "no picture beside the window";
  EXPECT_NEAR(beside[1], beside[0], 8) << "grey beside the window";
  EXPECT_NEAR(beside[2], beside[0], 8);

  // Going back ends the camera.
  scanner->wentback();
  EXPECT_TRUE(run([] { return kovo::GstPipelineRunner::livePipelines() == 0; }));
  kovo::Camera::setShared(nullptr);
}
#endif

}  // namespace
