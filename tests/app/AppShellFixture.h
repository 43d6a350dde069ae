#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVMessage.h"
#include "app/AppBundle.h"
#include "app/AppDelegate.h"
#include "app/DeviceIdentity.h"
#include "app/MessagingService.h"
#include "app/RootViewController.h"
#include "platform/AlertPanel.h"
#include "platform/AlertView.h"
#include "platform/AppSettings.h"
#include "platform/AudioRecorder.h"
#include "platform/BluetoothAdapter.h"
#include "platform/Camera.h"
#include "platform/CodeReader.h"
#include "platform/CookieStore.h"
#include "platform/HeadlessWebView.h"
#include "platform/Log.h"
#include "platform/MessageComposeViewController.h"
#include "platform/NavigationController.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RecordingAudioRecorder.h"
#include "platform/RecordingLocalNotifier.h"
#include "platform/RecordingUrlOpener.h"
#include "platform/RunLoop.h"
#include "platform/ScreenPresenter.h"
#include "platform/Url.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualClock.h"
#include "platform/WebViewHost.h"
#include "platform/Window.h"
#include "tests/support/SchoolPlatformServer.h"
#include "tests/support/TempBase.h"

namespace apptest {

// The messaging stack as the app shell sees it, recording what the app asks
// and delivering messages the way the client library does: on a thread of
// its own.
class FakeMessaging : public MessagingService {
 public:
  // One recorded connect call. The callbacks are kept, not called, so a test can later invoke
  // success, error or token-incorrect by hand to play the server's answer.
  struct Connect {
    std::string token;
    SuccessBlock success;
    ErrorBlock error;
    TokenIncorrectBlock tokenIncorrect;
  };

  void initWithAppKey(const std::string& appKey) override {
    // events keeps the order of init, connect and receiver calls together, so tests can assert the
    // sequence the app used and not just that each happened.
    events.push_back("init " + appKey);
  }
  void connectWithToken(const std::string& token, SuccessBlock success, ErrorBlock error,
                        TokenIncorrectBlock tokenIncorrect) override {
    events.push_back("connect");
    // The callbacks are moved into the record; nothing answers a connect until a test does.
    connects.push_back({token, std::move(success), std::move(error), std::move(tokenIncorrect)});
  }
  // The second, owner argument is ignored.
  void setReceiveMessageDelegate(std::weak_ptr<MessageReceiver> newReceiver,
                                 std::weak_ptr<void>) override {
    events.push_back("receiver");
    // Held weakly: if the app drops its receiver, lock() in deliver yields null and the ASSERT
    // fails the test.
    receiver = std::move(newReceiver);
  }

  // Delivers the messages on a work thread, counting down what is left.
  void deliver(const std::vector<std::shared_ptr<KVMessage>>& messages) {
    std::shared_ptr<MessageReceiver> target = receiver.lock();
    ASSERT_TRUE(target);
    // The lambda captures by reference; join() returns before messages or target leave scope, so
    // the work thread never outlives them.
    std::thread work([&] {
      // left is decremented before each call, so three messages reach the receiver with 2, 1 and
      // 0, and the last always carries 0; an empty vector makes no calls.
      int32_t left = static_cast<int32_t>(messages.size());
      for (const auto& message : messages) target->onReceived(message, --left, nullptr);
    });
    work.join();
  }

  std::vector<std::string> events;
  std::vector<Connect> connects;
  std::weak_ptr<MessageReceiver> receiver;
};

// A launched app against the stand-in school platform, with every platform
// stand-in recording, a fresh home under a scratch folder, the virtual
// clock at 2023-11-14 22:13:20 UTC and the random source fixed.
class AppShellTest : public ::testing::Test {
 public:
  // Seconds since the Unix epoch; with TZ set to UTC in SetUp, this is the instant kStartTime
  // spells.
  static constexpr double kStartSeconds = 1.7e9;
  static constexpr const char* kStartTime = "20231114221320";
  static constexpr uint32_t kRandom = 12345678;  // gives 22345678
  // kStartTime followed by the eight digits noted on kRandom: 20231114221320 then 22345678.
  static constexpr const char* kDeviceId = "2023111422132022345678";
  static constexpr const char* kAppKey = "k3y4app5test6";

  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern names the created folder
    // afterwards.
    std::string pattern = KovoTest::FastTempBase() + "/kovo-app-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    home_ = scratch_ + "/home";
    // The home is made inside the scratch folder so TearDown can check nothing was written beside
    // it.
    ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
    kovo::Paths::setHomeForTesting(home_);
    ASSERT_TRUE(server_.Start());
    // Settings take the server's BaseUrl, so the server has to be started first.
    kovo::SetAppSettingsForTesting({server_.BaseUrl(), kAppKey, home_});
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    // A fresh virtual clock each test; idle() and TearDown drive it.
    clock_ = std::make_unique<kovo::VirtualClock>(kStartSeconds);
    // Process-wide singletons are reset so no state leaks from one test into the next.
    kovo::RunLoop::main().resetForTesting();
    kovo::UserDefaults::resetStandardForTesting();
    kovo::NotificationCenter::defaultCenter().resetForTesting();
    kovo::AlertPanel::resetForTesting();
    kovo::CookieStore::shared().clear();
    notifier_ = std::make_shared<kovo::RecordingLocalNotifier>();
    kovo::LocalNotifier::setShared(notifier_);
    opener_ = std::make_shared<kovo::RecordingUrlOpener>();
    kovo::UrlOpener::setShared(opener_);
    presenter_ = std::make_shared<kovo::RecordingScreenPresenter>();
    kovo::ScreenPresenter::setShared(presenter_);
    messaging_ = std::make_shared<FakeMessaging>();
    MessagingService::setShared(messaging_);
    kovo::MessageComposeViewController::setCanSendText(true);
    // Every recorder the app asks for is kept in recorders_ so tests can inspect and steer it; the
    // lambda captures this, which is why TearDown clears the factory.
    kovo::AudioRecorder::setFactory([this](const std::string& path,
                                           const kovo::AudioRecorderSettings& settings) {
      auto recorder = std::make_shared<kovo::RecordingAudioRecorder>(path, settings);
      recorders_.push_back(recorder);
      return recorder;
    });
    kovo::WebViewHost::setWebViewFactory([this] {
      auto webView = std::make_shared<kovo::HeadlessWebView>();
      webViews_.push_back(webView);
      return webView;
    });
    // Fixes DeviceIdentity's random input so the device id is predictable.
    DeviceIdentity::setRandomSourceForTesting([] { return kRandom; });
    // Lines may come from FakeMessaging's work thread as well as the main one, hence the lock.
    kovo::SetLogSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.emplace_back(line);
    });
    ASSERT_TRUE(AppBundle::install());
  }

  void TearDown() override {
    // The delegate goes first so the app lets go of web views and recorders before the fixture
    // drops its own references and the clock runs what is left.
    delegate_.reset();
    webViews_.clear();
    recorders_.clear();
    clock_->runUntilIdle();
    clock_.reset();
    kovo::AlertPanel::resetForTesting();
    kovo::NotificationCenter::defaultCenter().resetForTesting();
    // Both factories capture this, so they must be cleared before the fixture is destroyed.
    kovo::WebViewHost::setWebViewFactory({});
    kovo::AudioRecorder::setFactory({});
    kovo::Camera::setShared(nullptr);
    kovo::CodeReader::setShared(nullptr);
    kovo::BluetoothAdapter::setShared(nullptr);
    kovo::LocalNotifier::setShared(nullptr);
    kovo::UrlOpener::setShared(nullptr);
    kovo::ScreenPresenter::setShared(nullptr);
    MessagingService::setShared(nullptr);
    kovo::MessageComposeViewController::setCanSendText(false);
    DeviceIdentity::setRandomSourceForTesting({});
    kovo::SetLogSinkForTesting({});
    kovo::CookieStore::shared().clear();
    server_.Stop();
    kovo::Paths::setHomeForTesting("");
    kovo::UserDefaults::resetStandardForTesting();
    // Nothing may have been written beside the home.
    std::vector<std::string> beside;
    // Only home may exist under scratch_; any file written beside it fails the test here.
    for (const auto& entry : std::filesystem::directory_iterator(scratch_)) {
      beside.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"home"});
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal never fails the test.
    std::filesystem::remove_all(scratch_, ignored);
  }

  // --- Verbs -----------------------------------------------------------------

  void launch() {
    delegate_ = std::make_unique<AppDelegate>();
    // The ASSERT stops the test if launching reports failure; idle then lets the start page and
    // its requests finish.
    ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(kovo::Json::object()));
    idle();
  }
  // Runs the main loop (and the HTTP requests in flight) to idle.
  void idle() { clock_->runUntilIdle(); }

  std::shared_ptr<kovo::NavigationController> navigation() const {
    // Null if the window's root is not a navigation controller.
    return std::dynamic_pointer_cast<kovo::NavigationController>(
        delegate_->window->rootViewController());
  }
  std::shared_ptr<RootViewController> root() const {
    // The root screen is the bottom of the navigation stack; front() needs a non-empty stack.
    return std::dynamic_pointer_cast<RootViewController>(navigation()->viewControllers().front());
  }
  std::shared_ptr<kovo::HeadlessWebView> page() const {
    return std::dynamic_pointer_cast<kovo::HeadlessWebView>(root()->webView());
  }
  // The scheme, host and port of the server's base, which send() posts from.
  std::string origin() const { return kovo::Url::parse(server_.BaseUrl())->origin(); }

  // The page posts a command from the platform's main frame.
  void send(const kovo::Json& message) { sendFrom(message, origin(), true); }
  void sendFrom(const kovo::Json& message, const std::string& from, bool mainFrame) {
    // Posts to the page's yxquov handler and fails the test if postMessage returns false; idle()
    // then runs so scripts and requests the message caused are visible.
    ASSERT_TRUE(page()->postMessage("yxquov", message, from, mainFrame));
    idle();
  }

  std::optional<std::string> stored(const char* key) const {
    return kovo::UserDefaults::standard().stringForKey(key);
  }
  std::vector<std::string> loadedUrls() const {
    std::vector<std::string> urls;
    for (const kovo::WebRequest& request : page()->loads()) urls.push_back(request.url);
    return urls;
  }
  std::vector<std::string> alertTitles() const {
    std::vector<std::string> titles;
    for (const auto& alert : kovo::AlertView::visibleAlerts()) titles.push_back(alert->title());
    return titles;
  }
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(logMutex_);
    // Returns a copy so callers iterate without holding the lock.
    return log_;
  }
  // The number of log lines holding `text`.
  size_t logCount(const std::string& text) {
    size_t count = 0;
    // The bool adds 1 for each line holding text, so a line with text twice counts once.
    for (const std::string& line : logLines()) count += line.find(text) != std::string::npos;
    return count;
  }
  bool logged(const std::string& text) { return logCount(text) > 0; }
  std::string documents() const { return kovo::Paths::documents(); }
  // The screen on top of the navigation stack, when it is a T.
  template <typename T>
  std::shared_ptr<T> top() const {
    // Null when the top screen is of another type.
    return std::dynamic_pointer_cast<T>(navigation()->topViewController());
  }

  KovoTest::SchoolPlatformServer server_;
  std::string scratch_;
  std::string home_;
  // Recreated in SetUp and destroyed in TearDown, after pending work has run.
  std::unique_ptr<kovo::VirtualClock> clock_;
  std::shared_ptr<kovo::RecordingLocalNotifier> notifier_;
  std::shared_ptr<kovo::RecordingUrlOpener> opener_;
  std::shared_ptr<kovo::RecordingScreenPresenter> presenter_;
  std::shared_ptr<FakeMessaging> messaging_;
  // Every recorder and web view the factories made, including ones the app has since dropped.
  std::vector<std::shared_ptr<kovo::RecordingAudioRecorder>> recorders_;
  std::vector<std::shared_ptr<kovo::HeadlessWebView>> webViews_;
  std::unique_ptr<AppDelegate> delegate_;

 private:
  std::mutex logMutex_;  // guards log_: lines come from the work thread too
  std::vector<std::string> log_;
};

}  // namespace apptest
