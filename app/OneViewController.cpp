/*
 * Builds the demo page screen. On load it adds a web view host sized to the root view and loads
 * the bundled page under its file address. It then attaches a script bridge, but only if none
 * exists yet. The bridge's "testDorvan" handler logs the message and shows an alert. Handlers
 * capture the screen weakly, so the bridge never keeps the screen alive.
 */
#include "app/OneViewController.h"

#include "app/DorvanViewController.h"
#include "app/ScriptBridge.h"
#include "platform/AlertController.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/UrlEncoding.h"
#include "platform/View.h"
#include "platform/WebView.h"
#include "platform/WebViewHost.h"

namespace {

// "file://" and the path, each of its components percent-encoded.
std::string FileAddress(const std::string& path) {
  std::string address = "file://";
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    address += kovo::UrlEncoding::percentEncode(path.substr(start, slash - start));
    if (slash < path.size()) address += "/";
    start = slash + 1;
  }
  return address;
}

}  // namespace

void OneViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  const std::shared_ptr<kovo::View>& root = view();
  auto host = kovo::WebViewHost::make(root->bounds());
  root->addSubview(host);
  std::shared_ptr<kovo::WebView> page = host->webView();
  // Only a weak reference is kept, because the host in the view hierarchy owns the web view.
  webView_ = page;
  loadExamplePage(*page);
  // A repeated viewDidLoad reloads the page above but never registers a second bridge or handler.
  if (bridge_) return;
  ScriptBridge::enableLogging();
  bridge_ = ScriptBridge::bridgeForWebView(page, {{kLocalOrigin}, false});
  std::weak_ptr<OneViewController> weakSelf =
      std::static_pointer_cast<OneViewController>(shared_from_this());
  // The response callback is ignored, so the page never gets an answer through the bridge.
  bridge_->registerHandler("testDorvan", [weakSelf](const kovo::Json& message,
                                                    const ScriptBridge::ResponseCallback&) {
    if (auto self = weakSelf.lock()) self->testDorvan(message);
  });
}

void OneViewController::loadExamplePage(kovo::WebView& webView) {
  const std::string path = kovo::Paths::bundleResources() + "/QDinfo.html";
  std::optional<std::vector<uint8_t>> bytes = kovo::Files::read(path);
  std::string html = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  webView.loadHTML(html, FileAddress(path));
}

void OneViewController::testDorvan(const kovo::Json& message) {
  kovo::LogPlain(message.dump(-1, ' ', false, kovo::Json::error_handler_t::replace));
  // A missing or non-text "key" compares unequal, so it takes the "按钮2" path.
  const bool dorvan = kovo::JsonValue::textMember(message, "key") == std::string("dorvan");
  auto alert = std::make_shared<kovo::AlertController>(
      "提示", dorvan ? "点击了按钮1" : "点击了按钮2", kovo::AlertControllerStyle::kAlert);
  // For any message but "dorvan" the handler stays empty, so the button only closes the alert.
  kovo::AlertAction::Handler handler;
  if (dorvan) {
    std::weak_ptr<OneViewController> weakSelf =
        std::static_pointer_cast<OneViewController>(shared_from_this());
    handler = [weakSelf](kovo::AlertAction&) {
      auto self = weakSelf.lock();
      // Nothing is pushed once the screen is gone or when it has no navigation controller.
      std::shared_ptr<kovo::NavigationController> navigation =
          self ? self->navigationController() : nullptr;
      if (navigation) navigation->pushViewController(std::make_shared<DorvanViewController>(), true);
    };
  }
  alert->addAction(std::make_shared<kovo::AlertAction>("确定", kovo::AlertActionStyle::kDefault,
                                                       std::move(handler)));
  presentViewController(alert, true);
}
