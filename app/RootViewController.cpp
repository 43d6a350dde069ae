/*
 * Builds the root screen and holds the plumbing its other parts share. viewDidLoad sets up, in
 * order, the title, the bar picture, the refresh button, the web view host, the loading alert, the
 * messaging receiver and the script bridge whose "yxquov" handler passes page messages to the
 * command handler. Later work goes through loadAddress, showAlert, pushScreen and
 * observeCompletion. The web view is looked up by its tag on each use rather than stored. Closures
 * capture weak pointers to the screen, so a button, bridge or notification outliving it does
 * nothing.
 */
#include "app/RootViewController.h"

#include <cmath>
#include <typeinfo>

#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "app/AppAddresses.h"
#include "app/AppConstants.h"
#include "app/DeviceIdentity.h"
#include "app/PageCommandHandler.h"
#include "app/ScriptBridge.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/BarButtonItem.h"
#include "platform/CookieStore.h"
#include "platform/Label.h"
#include "platform/LocalNotifier.h"
#include "platform/Log.h"
#include "platform/NavigationBar.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/Screen.h"
#include "platform/WebViewHost.h"

using kovo::LogPlain;

RootViewController::RootViewController() = default;
RootViewController::~RootViewController() = default;

std::shared_ptr<RootViewController> RootViewController::self() {
  // Works only once the controller is held by a shared pointer, which viewDidLoad and every
  // callback registration here depend on.
  return std::static_pointer_cast<RootViewController>(shared_from_this());
}

void RootViewController::viewDidLoad() {
  ViewController::viewDidLoad();

  // Only the badge: incoming messages are announced without sound.
  kovo::LocalNotifier::shared()->registerUserNotificationSettings(
      {kovo::kNotificationTypeBadge, {}});

  setUpTitle();

  // The middle third of the bar shows the title picture.
  if (std::shared_ptr<kovo::NavigationController> navigation = navigationController()) {
    const std::shared_ptr<kovo::NavigationBar>& bar = navigation->navigationBar();
    // A missing picture gives an empty image; scaleToSize then returns a blank canvas of the bar's
    // size.
    kovo::Image title =
        kovo::Image::loadFile(kovo::Paths::bundleResources() + "/yxquovtitle.png").value_or(kovo::Image());
    bar->setBackgroundImage(
        std::make_shared<const kovo::Image>(scaleToSize(title, bar->bounds().size())));
    bar->setTranslucent(false);
  }
  std::weak_ptr<RootViewController> weakSelf = self();
  navigationItem().setRightBarButtonItem(std::make_shared<kovo::BarButtonItem>(
      kovo::BarButtonSystemItem::kRefresh, [weakSelf](kovo::BarButtonItem&) {
        if (auto root = weakSelf.lock()) root->quovRefresh();
      }));
  // A subview tagged 55, if there is one, gets a light grey at 85% opacity.
  if (std::shared_ptr<kovo::View> panel = view()->viewWithTag(55)) {
    panel->setBackgroundColor(kovo::Color{247.0 / 255, 247.0 / 255, 247.0 / 255, 0.85});
  }

  const std::string deviceId = DeviceIdentity::read();
  const std::string start =
      AppAddresses::start(deviceId, platform(), DeviceIdentity::dashedSystemVersion());
  LogPlain(start);

  const kovo::Rect screen = kovo::Screen::mainBounds();
  // The host is the screen's height less the navigation bar, so the page fits below the bar.
  auto host = kovo::WebViewHost::make({0, 0, screen.width, screen.height - kNavigationBarHeight});
  host->setTag(kWebViewTag);
  view()->addSubview(host);
  std::shared_ptr<kovo::WebView> page = host->webView();
  page->setDelegate(weakSelf);

  kovo::WebRequest request(start);
  myAlert_ = std::make_shared<kovo::AlertView>("", "正在读取", weakSelf);
  myAlert_->setTag(0);
  auto indicator = std::make_shared<kovo::ActivityIndicatorView>(kovo::ActivityIndicatorStyle::kWhite);
  indicator->setFrame({120, 48, 37, 37});
  myAlert_->addSubview(indicator);
  indicator->startAnimating();
  myAlert_->show();
  // The loading alert goes away again before the page has even started.
  didFinishLoad(*page);
  page->loadRequest(request);

  // The receiver is held weakly; onReceived runs off the main thread.
  MessagingService::shared()->setReceiveMessageDelegate(weakSelf, {});

  ScriptBridge::enableLogging();
  ScriptBridge::Senders platform = ScriptBridge::platformSenders(kServerBaseURL());
  if (platform.origins.empty()) LogPlain("the platform's base address is no address; page commands are refused");
  bridge_ = ScriptBridge::bridgeForWebView(page, std::move(platform));
  // The screen owns the command handler and the bridge closure holds it only weakly, so a message
  // arriving after the handler is gone is dropped. The response callback is never used.
  commandHandler_ = std::make_shared<PageCommandHandler>(weakSelf, page);
  std::weak_ptr<PageCommandHandler> handler = commandHandler_;
  bridge_->registerHandler("yxquov", [handler](const kovo::Json& message,
                                               const ScriptBridge::ResponseCallback&) {
    if (auto commands = handler.lock()) commands->handle(message);
  });
}

void RootViewController::setUpTitle() {
  auto title = std::make_shared<kovo::Label>(kovo::Rect{0, 0, 420, 36});
  title->setFont({14, true});
  title->setNumberOfLines(2);
  title->setBackgroundColor(kovo::Color::clear());
  title->setTextColor(kovo::Color::black());
  title->setShadowColor(kovo::Color::black());
  title->setShadowOffset({0, -1});
  title->setText(std::string("V.") + kAppVersion);
  navigationItem().setTitleView(title);
}

kovo::Image RootViewController::scaleToSize(const kovo::Image& image, kovo::Size size) {
  // Worked case: a 390 by 44 bar gives a 390 by 44 canvas with the picture drawn at x 130, y 10,
  // 130 wide and 22 tall. An empty picture or a zero size leaves the canvas blank.
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  kovo::Image canvas(width, height);
  if (!image.empty() && !canvas.empty()) {
    image.drawInto(canvas, static_cast<int>(std::lround(size.width / 3)), 10,
                   static_cast<int>(std::lround(size.width / 3)),
                   static_cast<int>(std::lround(size.height * 0.5)));
  }
  return canvas;
}

std::string RootViewController::platform() { return DeviceIdentity::modelName(); }

std::string RootViewController::getID() { return DeviceIdentity::makeId(); }

std::shared_ptr<kovo::WebView> RootViewController::webView() {
  // Null also when the tagged subview is not a WebViewHost.
  if (!isViewLoaded()) return nullptr;
  auto host = std::dynamic_pointer_cast<kovo::WebViewHost>(view()->viewWithTag(kWebViewTag));
  return host ? host->webView() : nullptr;
}

void RootViewController::loadAddress(const std::string& address) {
  // Without a web view the address is dropped silently.
  if (std::shared_ptr<kovo::WebView> page = webView()) page->loadRequest(kovo::WebRequest(address));
}

void RootViewController::showAlert(const std::string& title, int tag) {
  auto alert = std::make_shared<kovo::AlertView>(
      title, "", std::weak_ptr<kovo::AlertViewDelegate>(self()), std::string("确定"));
  alert->setTag(tag);
  alert->show();
}

void RootViewController::loadWithLoadingAlert(const std::string& address) {
  if (myAlert_) myAlert_->show();
  loadAddress(address);
  if (myAlert_) myAlert_->dismissWithClickedButtonIndex(0, true);
}

void RootViewController::quovRefresh() { loadWithLoadingAlert(AppAddresses::refresh()); }

void RootViewController::pushScreen(const std::shared_ptr<kovo::ViewController>& screen) {
  std::shared_ptr<kovo::NavigationController> navigation = navigationController();
  if (!screen || !navigation) return;
  navigation->pushViewController(screen, true);
}

void RootViewController::observeCompletion(const std::string& name, CompletionHandler handler) {
  // insert reports whether the name was new, so a notification never gets a second observer.
  // didReceiveMemoryWarning clears the set together with the observers, so the next call registers
  // it again.
  if (!observed_.insert(name).second) return;
  std::weak_ptr<RootViewController> weakSelf = self();
  kovo::NotificationCenter::defaultCenter().addObserver(
      std::weak_ptr<void>(self()), name, nullptr, [weakSelf, handler](const kovo::Notification& n) {
        if (auto root = weakSelf.lock()) ((*root).*handler)(n);
      });
}

void RootViewController::didReceiveMemoryWarning() {
  ViewController::didReceiveMemoryWarning();
  kovo::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
  observed_.clear();
}

void RootViewController::startBluetoothScan() {
  // Assigning drops the previous manager; centralManagerDidUpdateState compares against `manager`,
  // so the old one no longer starts a scan.
  manager = kovo::CentralManager::create(self(), kovo::DispatchQueue::main());
}

void RootViewController::stopRecordingOnAudioRecorder(
    const std::shared_ptr<kovo::AudioRecorder>& recorder) {
  if (recorder) recorder->stop();
}

void RootViewController::audioRecorderDidFinishRecording(kovo::AudioRecorder&, bool successfully) {
  LogPlain(successfully ? "录音完成！" : "录音过程意外终止！");
}

void RootViewController::onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                                    const std::shared_ptr<void>&) {
  // Runs on the messaging work thread: reads only the message; the
  // presentation moves to the main loop, and is dropped there once the
  // message's user has ended.
  const KVMessageContent* content = message ? message->content.get() : nullptr;
  // typeid needs the exact type, so a class derived from KVTextMessage is not announced.
  if (content && typeid(*content) == typeid(KVTextMessage)) {
    std::string text = static_cast<const KVTextMessage*>(content)->content.value_or("");
    LogPlain("消息内容：" + text);
    kovo::LocalNotification notification;
    notification.alertBody = text;
    // The badge is set to 1 on each message, not counted up.
    notification.applicationIconBadgeNumber = 1;
    notification.alertAction = "打开应用";
    notification.alertLaunchImage = "Default";
    MessagingService::shared()->presentNotification(std::move(notification));
  }
  LogPlain("还剩余的未接收的消息数：" + std::to_string(left));
}

void RootViewController::alertView(kovo::AlertView& alertView, int buttonIndex) {
  // Only the first button of the alert tagged kLogOutAlertTag acts. The loading alert and
  // showAlert's alerts reach here too and are ignored unless they carry that tag.
  if (alertView.tag() != kLogOutAlertTag || buttonIndex != 0) return;
  // Cookies are cleared before the log-out page loads, so that request carries no old session.
  kovo::CookieStore::shared().clear();
  loadWithLoadingAlert(AppAddresses::logOut());
}

void RootViewController::messageComposeViewController(kovo::MessageComposeViewController&,
                                                      kovo::MessageComposeResult) {
  dismissViewControllerAnimated(true);
}

void RootViewController::didStartLoad(kovo::WebView&) {}

void RootViewController::didFinishLoad(kovo::WebView&) {
  if (myAlert_) myAlert_->dismissWithClickedButtonIndex(0, true);
}
