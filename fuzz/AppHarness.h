#pragma once

// The app shell for fuzz targets: launched headless, as the app-shell tests
// launch it, against a loopback server whose answers a target decides, with
// every platform device a stand-in. Each input gets a fresh launch, so a
// crash reproduces from its input alone. Main thread only.

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppBundle.h"
#include "app/AppDelegate.h"
#include "app/DeviceIdentity.h"
#include "app/MessagingService.h"
#include "app/RootViewController.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AlertPanel.h"
#include "platform/AppSettings.h"
#include "platform/AudioRecorder.h"
#include "platform/BluetoothAdapter.h"
#include "platform/Camera.h"
#include "platform/CodeReader.h"
#include "platform/CookieStore.h"
#include "platform/HeadlessWebView.h"
#include "platform/LocalNotifier.h"
#include "platform/MessageComposeViewController.h"
#include "platform/NavigationController.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RecordingAudioRecorder.h"
#include "platform/RecordingLocalNotifier.h"
#include "platform/RecordingUrlOpener.h"
#include "platform/RunLoop.h"
#include "platform/ScreenPresenter.h"
#include "platform/ScriptedBluetoothAdapter.h"
#include "platform/ScriptedCamera.h"
#include "platform/ScriptedCodeReader.h"
#include "platform/Url.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualClock.h"
#include "platform/WebViewHost.h"
#include "platform/Window.h"

namespace fuzz {

// The messaging stack as the app shell sees it: a connect answers at once,
// with success unless told otherwise.
class QuietMessaging : public MessagingService {
 public:
  void initWithAppKey(const std::string&) override {}
  void connectWithToken(const std::string& token, SuccessBlock success, ErrorBlock error,
                        TokenIncorrectBlock tokenIncorrect) override {
    if (token.empty() && tokenIncorrect) {
      tokenIncorrect();
    } else if (refuse && error) {
      error(31004);
    } else if (success) {
      success("u1001");
    }
  }
  void setReceiveMessageDelegate(std::weak_ptr<MessageReceiver>, std::weak_ptr<void>) override {}
  bool refuse = false;
};

class AppHarness {
 public:
  // The reply for a request line; runs on the server's thread.
  using Answer = std::function<std::string(const std::string& requestLine)>;

  AppHarness() : server_([this](const std::string& line) { return answer(line); }) {
    fuzz::Silence();
    scratch_ = ScratchFolder("app");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // Sets the answers of the next launch's requests.
  void setAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }

  // A fresh home, stand-ins and app, launched and settled.
  void launch() {
    home_ = scratch_ + "/home";
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    ::mkdir(home_.c_str(), 0700);
    kovo::Paths::setHomeForTesting(home_);
    kovo::SetAppSettingsForTesting({server_.BaseUrl(), "k3y4app5test6", home_});
    clock_ = std::make_unique<kovo::VirtualClock>(1.7e9);
    kovo::RunLoop::main().resetForTesting();
    kovo::UserDefaults::resetStandardForTesting();
    kovo::NotificationCenter::defaultCenter().resetForTesting();
    kovo::AlertPanel::resetForTesting();
    kovo::CookieStore::shared().clear();
    kovo::LocalNotifier::setShared(std::make_shared<kovo::RecordingLocalNotifier>());
    kovo::UrlOpener::setShared(std::make_shared<kovo::RecordingUrlOpener>());
    kovo::ScreenPresenter::setShared(std::make_shared<kovo::RecordingScreenPresenter>());
    messaging = std::make_shared<QuietMessaging>();
    MessagingService::setShared(messaging);
    camera = std::make_shared<kovo::ScriptedCamera>();
    kovo::Camera::setShared(camera);
    kovo::CodeReader::setShared(std::make_shared<kovo::ScriptedCodeReader>());
    kovo::BluetoothAdapter::setShared(std::make_shared<kovo::ScriptedBluetoothAdapter>());
    kovo::MessageComposeViewController::setCanSendText(true);
    kovo::AudioRecorder::setFactory(
        [](const std::string& path, const kovo::AudioRecorderSettings& settings) {
          return std::make_shared<kovo::RecordingAudioRecorder>(path, settings);
        });
    kovo::WebViewHost::setWebViewFactory([] {
      auto webView = std::make_shared<kovo::HeadlessWebView>();
      webView->setFinishesLoads(true);
      return webView;
    });
    DeviceIdentity::setRandomSourceForTesting([] { return 12345678u; });
    if (!AppBundle::install()) __builtin_trap();
    delegate_ = std::make_unique<AppDelegate>();
    (void)delegate_->applicationDidFinishLaunchingWithOptions(kovo::Json::object());
    idle();
  }

  // Takes the app down; nothing of it runs afterwards.
  void end() {
    delegate_.reset();
    clock_->runUntilIdle();
    kovo::AlertPanel::resetForTesting();
    kovo::NotificationCenter::defaultCenter().resetForTesting();
    kovo::RunLoop::main().resetForTesting();
    clock_.reset();
  }

  // Runs the main loop and the requests in flight to idle.
  void idle() { clock_->runUntilIdle(); }

  std::shared_ptr<kovo::NavigationController> navigation() const {
    return std::dynamic_pointer_cast<kovo::NavigationController>(delegate_->window->rootViewController());
  }
  std::shared_ptr<RootViewController> root() const {
    return std::dynamic_pointer_cast<RootViewController>(navigation()->viewControllers().front());
  }
  std::shared_ptr<kovo::HeadlessWebView> page() const {
    return std::dynamic_pointer_cast<kovo::HeadlessWebView>(root()->webView());
  }
  std::string origin() const { return kovo::Url::parse(server_.BaseUrl())->origin(); }

  // The page's main frame posts `message` to the app's handler.
  void send(const kovo::Json& message) {
    page()->postMessage("yxquov", message, origin(), true);
    idle();
  }

  // Clicks the top alert's first button after cancel (or cancel), until
  // none is left or `limit` clicks were made.
  void confirmAlerts(int limit = 4) {
    for (int i = 0; i < limit; ++i) {
      std::shared_ptr<kovo::AlertView> alert = kovo::AlertView::topAlert();
      if (!alert) return;
      const int other = alert->firstOtherButtonIndex();
      alert->clickButtonAtIndex(other >= 0 ? other : 0);
      idle();
    }
  }

  std::shared_ptr<QuietMessaging> messaging;
  std::shared_ptr<kovo::ScriptedCamera> camera;

 private:
  std::string answer(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return answer_ ? answer_(line) : RawHttpServer::Reply("text/html", "");
  }

  std::mutex mutex_;
  Answer answer_;  // guarded by mutex_
  RawHttpServer server_;
  std::string scratch_;
  std::string home_;
  std::unique_ptr<kovo::VirtualClock> clock_;
  std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace fuzz
