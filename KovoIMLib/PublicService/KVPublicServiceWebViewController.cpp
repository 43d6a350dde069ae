/*
 * Runs one public-service page. loadView builds a white root view holding the bridge web view,
 * with this controller as its delegate, and a 2-point progress bar as wide as the navigation bar.
 * viewDidLoad injects the bridge script and starts the request. The load callbacks move the bar
 * from 0 to 0.8 to 1 and hide it 0.3 s after a finish. Bridge messages reach webView(), which
 * dispatches "config" and "getToken". Each decidePolicy call installs a refusing handler, and
 * config replaces it with an enabling one bound to the current document. The delegate methods give
 * those handlers the account's type, id and name, falling back to the fixed account, and present
 * the consent prompt through the navigation controller.
 */
#include "KovoIMLib/PublicService/KVPublicServiceWebViewController.h"

#include <cctype>

#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/PublicService/KVJSBridgePageScript.h"
#include "KovoIMLib/PublicService/KVJSPublicServiceDisableHandler.h"
#include "KovoIMLib/PublicService/KVJSPublicServiceEnableHandler.h"
#include "KovoIMLib/PublicService/KVPublicServiceAuthorizationViewController.h"
#include "platform/BarButtonItem.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NavigationBar.h"
#include "platform/NavigationController.h"
#include "platform/ProgressView.h"
#include "platform/Screen.h"
#include "platform/StringTable.h"

namespace {

constexpr char kStringTable[] = "KovoCloudKit";

// Looks the key up in the KovoCloudKit table with an empty translator comment.
std::string Localized(const std::string& key) { return kovo::StringTable::localizedString(key, "", kStringTable); }

// The address without its query and fragment, for the log: pages may
// carry what they were given in their addresses.
std::string LoggedAddress(const std::string& address) { return address.substr(0, address.find_first_of("?#")); }

// Returns a copy of the value stored under `name`, or nullopt when the key is absent, so missing
// fields reach configWithCallbackId as empty optionals.
std::optional<KVJSValue> Entry(const KVJSDictionary& dictionary, const char* name) {
  auto found = dictionary.find(name);
  if (found == dictionary.end()) return std::nullopt;
  return found->second;
}

}  // namespace

KVPublicServiceWebViewController::KVPublicServiceWebViewController(
    std::string urlString, std::shared_ptr<const KVPublicServiceProfile> account)
    : url_(std::move(urlString)), account_(std::move(account)) {}

KVPublicServiceWebViewController::~KVPublicServiceWebViewController() = default;

// shared_from_this needs an owning shared_ptr, which is why the controller must be made with
// std::make_shared before loadView, viewDidLoad or any callback uses self().
std::shared_ptr<KVPublicServiceWebViewController> KVPublicServiceWebViewController::self() {
  return std::static_pointer_cast<KVPublicServiceWebViewController>(shared_from_this());
}

bool KVPublicServiceWebViewController::isLoadableAddress(const std::string& address) {
  size_t colon = address.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = address.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

void KVPublicServiceWebViewController::loadView() {
  kovo::Rect bounds = kovo::Screen::mainBounds();
  auto root = std::make_shared<kovo::View>(bounds);
  root->setBackgroundColor(kovo::Color::white());
  webView_ = KVJSBridgeWebView::make(bounds);
  // The web view reports loads and bridge messages back to this controller, so all page events
  // come through the overrides below.
  webView_->setDelegate(std::static_pointer_cast<kovo::WebViewDelegate>(self()));
  root->addSubview(webView_);
  std::shared_ptr<kovo::NavigationController> navigation = navigationController();
  double barWidth = navigation ? navigation->navigationBar()->frame().width : 0;
  // Without a navigation controller the width is 0 and the bar stays invisible. The bar is added
  // after the web view so it draws above the page.
  progress_ = std::make_shared<kovo::ProgressView>(kovo::Rect{0, 0, barWidth, 2});
  root->addSubview(progress_);
  setView(root);
}

void KVPublicServiceWebViewController::viewDidLoad() {
  // The button's closure holds the controller weakly so that the navigation item does not keep a
  // closed page alive.
  std::weak_ptr<KVPublicServiceWebViewController> weak = self();
  auto options = std::make_shared<kovo::BarButtonItem>("...", [weak](kovo::BarButtonItem&) {
    if (auto controller = weak.lock()) controller->onOptionButtonPressed();
  });
  // In every main-frame document from its start, so that pages reached
  // later have the bridge too; the evaluation covers the document shown now.
  webView_->engine().addUserScript(kovo::UserScript{KVJSBridgePageScript(), true});
  webView_->engine().evaluateScript(KVJSBridgePageScript());
  navigationItem().setRightBarButtonItem(options);
  // With an empty address nothing is loaded and the bar is never reset or shown moving.
  if (!url_.empty()) {
    progress_->setProgress(0, false);
    webView_->engine().loadRequest(kovo::WebRequest(url_));
  }
}

// Records that the navigation bar was hidden when this page appeared, so that viewWillDisappear
// can hide it again. A page that found the bar visible leaves it as it is.
void KVPublicServiceWebViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  std::shared_ptr<kovo::NavigationController> navigation = navigationController();
  if (navigation && navigation->isNavigationBarHidden()) {
    isHideNavigationBar_ = true;
    navigation->setNavigationBarHidden(false, false);
  }
}

void KVPublicServiceWebViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  std::shared_ptr<kovo::NavigationController> navigation = navigationController();
  if (isHideNavigationBar_ && navigation) navigation->setNavigationBarHidden(true, false);
}

void KVPublicServiceWebViewController::onOptionButtonPressed() {
  // The sheet has no destructive button, offers Share and Report, and reports choices to this
  // controller as its delegate.
  auto sheet = std::make_shared<kovo::ActionSheet>(
      "", std::static_pointer_cast<kovo::ActionSheetDelegate>(self()), Localized("Cancel"), std::nullopt,
      std::vector<std::string>{Localized("Share"), Localized("Report")});
  for (const std::string& title : sheet->buttonTitles()) KV_LOG("button text is %s", title.c_str());
  sheet->showInView(view());
}

void KVPublicServiceWebViewController::hideProgress() {
  if (progress_) progress_->setHidden(true);
}

void KVPublicServiceWebViewController::configWithCallbackId(
    const std::string& callbackId, const std::optional<KVJSValue>& /*appId*/,
    const std::optional<KVJSValue>& /*nonceStr*/, const std::optional<KVJSValue>& /*signature*/,
    const std::optional<KVJSValue>& /*timestamp*/, const std::optional<KVJSValue>& /*jsApiList*/) {
  // The document number is read before the handler is made, so both the handler and the answer are
  // tied to the page that sent config. A later navigation replaces the handler again.
  uint64_t document = currentDocument();
  jsHandler_ = std::make_shared<KVJSPublicServiceEnableHandler>(self(), document);
  sendResultEventWithCallbackId(callbackId, kovo::Json{{"status", "success"}}, true, document);
}

void KVPublicServiceWebViewController::webView(KVJSBridgeWebView& /*webView*/, const KVJSDictionary& dictionary,
                                               const std::string& notificationId) {
  // A message without a text "task", or with a task other than config or getToken, is dropped and
  // gets no answer. getToken before any handler exists is dropped as well.
  std::optional<KVJSValue> task = Entry(dictionary, "task");
  const std::string* name = task ? task->text() : nullptr;
  if (!name) return;
  if (*name == "config") {
    configWithCallbackId(notificationId, Entry(dictionary, "appId"), Entry(dictionary, "nonceStr"),
                         Entry(dictionary, "signature"), Entry(dictionary, "timestamp"),
                         Entry(dictionary, "jsApiList"));
  } else if (*name == "getToken") {
    // A copy: the handler may be replaced while it runs.
    if (std::shared_ptr<KVJSPublicServiceHandler> handler = jsHandler_) handler->getToken(notificationId);
  }
}

kovo::NavigationPolicy KVPublicServiceWebViewController::decidePolicy(kovo::WebView& /*webView*/,
                                                                      const kovo::NavigationAction& action) {
  KV_LOG("Should page load?. %s", LoggedAddress(action.url).c_str());
  // The refusing handler is installed before the scheme check, so even a refused navigation
  // withdraws the token right that the page currently has.
  jsHandler_ = std::make_shared<KVJSPublicServiceDisableHandler>(self());
  if (!isLoadableAddress(action.url)) {
    KV_LOG("navigation refused: only http and https pages are shown");
    return kovo::NavigationPolicy::kRefuse;
  }
  return kovo::NavigationPolicy::kAllow;
}

void KVPublicServiceWebViewController::didStartLoad(kovo::WebView& /*webView*/) {
  if (progress_) progress_->setProgress(0.8f, true);
}

void KVPublicServiceWebViewController::didFinishLoad(kovo::WebView& /*webView*/) {
  if (progress_) progress_->setProgress(1.0f, true);
  std::weak_ptr<KVPublicServiceWebViewController> weak = self();
  // The first evaluation only logs the title. The second sets it as the navigation title. A failed
  // or non-string result gives an empty title.
  webView_->engine().evaluateScript("document.title", [](const kovo::ScriptResult& result) {
    std::string title = result.ok() && result.value.is_string() ? result.value.get<std::string>() : "";
    KV_LOG("the title is %s", title.c_str());
  });
  webView_->engine().evaluateScript("document.title", [weak](const kovo::ScriptResult& result) {
    std::shared_ptr<KVPublicServiceWebViewController> controller = weak.lock();
    if (!controller) return;
    std::string title = result.ok() && result.value.is_string() ? result.value.get<std::string>() : "";
    controller->navigationItem().setTitle(title);
  });
  // The delay leaves time for the animation to 1.0 to be seen. The weak capture drops the hide if
  // the page is gone.
  kovo::DispatchQueue::main().asyncAfter(0.3, [weak] {
    if (auto controller = weak.lock()) controller->hideProgress();
  });
}

void KVPublicServiceWebViewController::didFailLoad(kovo::WebView& /*webView*/, const kovo::WebError& /*error*/) {
  hideProgress();
}

void KVPublicServiceWebViewController::sendResultEventWithCallbackId(const std::string& callbackId,
                                                                     const kovo::Json& resultDict, bool doDelete,
                                                                     uint64_t document) {
  // Before the view is loaded there is no web view, and the answer is dropped.
  if (webView_) webView_->sendResultEventWithCallbackId(callbackId, resultDict, doDelete, document);
}

uint64_t KVPublicServiceWebViewController::currentDocument() { return webView_ ? webView_->document() : 0; }

void KVPublicServiceWebViewController::presentAuthorizationViewControllerWithResult(
    std::function<void(bool)> completion) {
  std::shared_ptr<kovo::NavigationController> navigation = navigationController();
  // In this case the completion is never called, as the delegate contract allows.
  if (!navigation) {
    KV_LOG("authorization prompt not shown: the page has no navigation controller");
    return;
  }
  // The prompt gets an empty portrait address when the account has none or when the page has no
  // account.
  std::string portrait = account_ && account_->portraitUrl ? *account_->portraitUrl : "";
  auto prompt = std::make_shared<KVPublicServiceAuthorizationViewController>(getPublicServiceName(), portrait,
                                                                             std::move(completion));
  navigation->presentViewController(prompt, true, {});
}

uint64_t KVPublicServiceWebViewController::getPublicServiceType() {
  return account_ ? account_->publicServiceType : kFixedAccountType;
}

std::string KVPublicServiceWebViewController::getPublicServiceId() {
  if (!account_) return kFixedAccountId;
  // An account without an id yields "", which the delegate treats as no known account.
  return account_->publicServiceId ? *account_->publicServiceId : "";
}

std::string KVPublicServiceWebViewController::getPublicServiceName() {
  if (!account_) return kFixedAccountName;
  // An empty or missing name falls back to the id. For example, name "" with id "abc" gives "abc",
  // and with no id as well it gives "".
  if (account_->name && !account_->name->empty()) return *account_->name;
  return getPublicServiceId();
}
