#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KovoIMLib/PublicService/KVJSBridgeValue.h"
#include "platform/Json.h"
#include "platform/View.h"
#include "platform/WebView.h"
#include "platform/WebViewHost.h"

class KVJSBridgeWebView;

// What the page controller hears from its bridge web view: the web view's
// navigation questions and load events, passed on unchanged, and every
// bridge message a page sends. Held weakly; called on the main thread.
class KVJSBridgeWebViewDelegate : public kovo::WebViewDelegate {
 public:
  // The decoded `dictionary` of the page's operation `notificationId` (a
  // decimal number as text). A message that did not decode arrives empty.
  virtual void webView(KVJSBridgeWebView& webView, const KVJSDictionary& dictionary,
                       const std::string& notificationId) = 0;
};

// The native half of the public-service page bridge, a view that shows one
// page engine (kovo::WebView); as a web view host it is drawn wherever the
// platform draws web views.
//
// A page announces an operation with the notice address
// "kvjsbridge://PUBLIC_SERVICE?operationId=<n>"; the notice travels through
// the engine's message handler "KVJSBridge" (or, where the engine can tell
// that the main frame asks, as a navigation, which is always refused). Only
// notices of the main frame with a decimal operation id are taken. The web
// view then pulls the operation's message out of the main frame's document
// with KVJSBridge_getJsonStringForObjectWithId(<n>), decodes its typed
// entries and hands them to the bridge delegate; a message whose document
// went away meanwhile (a main-frame load started or committed) is dropped.
// Answers go back with KVJSBridge_retResultForObjectWithId(<n>,<doDelete>,
// <answer as a JavaScript string literal of its JSON text>). The page
// functions come from the page controller's script; this class defines none.
//
// Main thread only, except sendResultEventWithCallbackId, which any thread
// may call.
class KVJSBridgeWebView : public kovo::WebViewHost, public kovo::WebViewDelegate {
 public:
  using EngineFactory = std::function<std::shared_ptr<kovo::WebView>()>;

  static constexpr std::string_view kNoticePrefix = "kvjsbridge://PUBLIC_SERVICE?operationId=";
  static constexpr char kMessageHandlerName[] = "KVJSBridge";
  // A message text longer than this is not decoded (it arrives empty).
  static constexpr size_t kMaxMessageBytes = size_t{16} << 20;
  // Document number meaning "whichever document is shown".
  static constexpr uint64_t kAnyDocument = 0;

  // A web view over a new engine from the engine factory, with no bridge
  // delegate (the base initialisers).
  static std::shared_ptr<KVJSBridgeWebView> make(kovo::Rect frame = {});
  ~KVJSBridgeWebView() override;

  // Which engine new web views get: the platform's web view (see
  // kovo::WebViewHost::makeWebView) unless a test installs its own. An empty
  // factory restores the default.
  static void setEngineFactory(EngineFactory factory);

  // The page engine: loads, scripts, user scripts. Owned by this view.
  kovo::WebView& engine() const { return *webView(); }
  const std::shared_ptr<kovo::WebView>& engineShared() const { return webView(); }

  // Takes any web view delegate; it becomes the bridge delegate only when
  // it is a KVJSBridgeWebViewDelegate, otherwise nothing changes. The
  // engine's own delegate always stays this view.
  void setDelegate(const std::shared_ptr<kovo::WebViewDelegate>& delegate);
  std::shared_ptr<KVJSBridgeWebViewDelegate> delegate() const { return bridgeDelegate(); }
  std::shared_ptr<KVJSBridgeWebViewDelegate> bridgeDelegate() const { return bridgeDelegate_.lock(); }
  void setBridgeDelegate(std::weak_ptr<KVJSBridgeWebViewDelegate> delegate) {
    bridgeDelegate_ = std::move(delegate);
  }

  // The number of the main frame's current document: it grows with every
  // main-frame load that starts or commits (never kAnyDocument).
  uint64_t document() const { return document_; }

  // The operation id of a notice address: everything after the prefix, when
  // the address starts with it and that rest is a decimal operation id;
  // none for any other address.
  static std::optional<std::string> getJSNotificationId(std::string_view address);
  // "0" or a decimal number without leading zeros, at most 15 digits (so it
  // stands in script as the same integer).
  static bool isOperationId(std::string_view text);

  // Decodes every entry of a parsed message object ({} for anything else).
  static KVJSDictionary translateDictionary(const kovo::Json& message);
  // One entry object {"type": ..., "value": ...}; none when it has no
  // native value.
  static std::optional<KVJSValue> translateObject(const kovo::Json& entry);

  // Answers the operation: evaluates the answer call on the main queue,
  // in order with other answers. `resultDict` empty or absent gives the
  // empty answer text. With a `document` other than kAnyDocument the answer
  // is dropped when that document is no longer shown by then. An id that is
  // no operation id is refused. The answer text is never logged.
  void sendResultEventWithCallbackId(const std::string& callbackId, const std::optional<kovo::Json>& resultDict,
                                     bool doDelete, uint64_t document = kAnyDocument);
  // The call text of an answer, as evaluated in the page.
  static std::string answerScript(const std::string& callbackId, const std::optional<kovo::Json>& resultDict,
                                  bool doDelete);
  // `text` as a JavaScript string literal (JSON's form, with the line and
  // paragraph separators escaped as well); invalid UTF-8 becomes U+FFFD.
  static std::string javaScriptStringLiteral(std::string_view text);

  // Lenient Base64: white space and "=" are skipped anywhere; any other
  // character outside the alphabet, text outside ASCII, or a single
  // character left over gives none; empty text gives no bytes. No text at
  // all throws std::invalid_argument (a caller's error).
  static std::optional<std::vector<uint8_t>> dataWithBase64EncodedString(
      const std::optional<std::string>& text);

  // kovo::WebViewDelegate: the engine's questions and events. Notices are
  // answered here; everything else goes to the bridge delegate (a
  // navigation is allowed when there is none).
  kovo::NavigationPolicy decidePolicy(kovo::WebView& webView, const kovo::NavigationAction& action) override;
  void didStartLoad(kovo::WebView& webView) override;
  void didCommitLoad(kovo::WebView& webView) override;
  void didFinishLoad(kovo::WebView& webView) override;
  void didFailLoad(kovo::WebView& webView, const kovo::WebError& error) override;
  void didChangeTitle(kovo::WebView& webView) override;

 private:
  KVJSBridgeWebView(kovo::Rect frame, std::shared_ptr<kovo::WebView> engine);
  // Pulls, decodes and delivers the operation `id` of the current document.
  void receiveNotice(const std::string& id);

  std::weak_ptr<KVJSBridgeWebViewDelegate> bridgeDelegate_;
  uint64_t document_ = 1;
};
