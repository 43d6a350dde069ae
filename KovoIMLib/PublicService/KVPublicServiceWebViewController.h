#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/PublicService/KVJSBridgeWebView.h"
#include "KovoIMLib/PublicService/KVPublicServiceWebViewDelegate.h"
#include "platform/ActionSheet.h"
#include "platform/ViewController.h"

class KVJSPublicServiceHandler;
class KVPublicServiceProfile;

namespace kovo {
class ProgressView;
}

// Shows one web page of a public-service account with the page bridge: it
// owns a KVJSBridgeWebView, puts the page script into every main-frame
// document at document start, loads the page, shows a thin loading bar,
// takes the page's title, offers an options sheet ("...") and answers the
// operations "config" and "getToken". Every navigation withdraws the page's
// right to a token (a refusing handler) until the new page sends "config"
// (an enabling handler bound to that page's document); only http and https
// addresses are loaded.
//
// The account (type, id, name, portrait) is the one the page was opened
// for; consent is kept per account. A page opened without an account is
// the fixed test account's (type 8, id "sdj", kFixedAccountName, no
// portrait), whose consent it shares. Show it inside a navigation
// controller: without one the loading bar has no width and no authorization
// prompt can be shown. Make it with std::make_shared. Main thread only.
class KVPublicServiceWebViewController : public kovo::ViewController,
                                         public KVJSBridgeWebViewDelegate,
                                         public KVPublicServiceWebViewDelegate,
                                         public kovo::ActionSheetDelegate {
 public:
  // The account of a page opened without one.
  static constexpr uint64_t kFixedAccountType = 8;
  static constexpr const char* kFixedAccountId = "sdj";
  static constexpr const char* kFixedAccountName = "课堂考勤服务号";

  explicit KVPublicServiceWebViewController(std::string urlString,
                                            std::shared_ptr<const KVPublicServiceProfile> account = nullptr);
  ~KVPublicServiceWebViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void onOptionButtonPressed();
  void hideProgress();
  // Installs an enabling handler for the current document and answers the
  // operation {"status":"success"}; the values are not examined.
  void configWithCallbackId(const std::string& callbackId, const std::optional<KVJSValue>& appId,
                            const std::optional<KVJSValue>& nonceStr, const std::optional<KVJSValue>& signature,
                            const std::optional<KVJSValue>& timestamp, const std::optional<KVJSValue>& jsApiList);

  // KVJSBridgeWebViewDelegate.
  void webView(KVJSBridgeWebView& webView, const KVJSDictionary& dictionary,
               const std::string& notificationId) override;
  kovo::NavigationPolicy decidePolicy(kovo::WebView& webView, const kovo::NavigationAction& action) override;
  void didStartLoad(kovo::WebView& webView) override;
  void didFinishLoad(kovo::WebView& webView) override;
  void didFailLoad(kovo::WebView& webView, const kovo::WebError& error) override;

  // KVPublicServiceWebViewDelegate.
  void sendResultEventWithCallbackId(const std::string& callbackId, const kovo::Json& resultDict, bool doDelete,
                                     uint64_t document) override;
  uint64_t currentDocument() override;
  void presentAuthorizationViewControllerWithResult(std::function<void(bool)> completion) override;
  uint64_t getPublicServiceType() override;
  std::string getPublicServiceId() override;
  std::string getPublicServiceName() override;

  // The page and its parts (null before the view is loaded).
  const std::shared_ptr<KVJSBridgeWebView>& webView() const { return webView_; }
  const std::shared_ptr<kovo::ProgressView>& progress() const { return progress_; }
  const std::shared_ptr<KVJSPublicServiceHandler>& jsHandler() const { return jsHandler_; }
  const std::string& url() const { return url_; }
  bool isHideNavigationBar() const { return isHideNavigationBar_; }

  // Whether a navigation to `address` may load: http and https only.
  static bool isLoadableAddress(const std::string& address);

 private:
  std::shared_ptr<KVPublicServiceWebViewController> self();

  std::shared_ptr<KVJSBridgeWebView> webView_;
  std::shared_ptr<kovo::ProgressView> progress_;
  std::string url_;
  std::shared_ptr<KVJSPublicServiceHandler> jsHandler_;
  bool isHideNavigationBar_ = false;
  std::shared_ptr<const KVPublicServiceProfile> account_;
};
