#include "app/ScriptBridge.h"

#include <atomic>

#include "platform/Log.h"

namespace {

std::atomic<bool> gLogging{false};

}  // namespace

std::shared_ptr<ScriptBridge> ScriptBridge::bridgeForWebView(
    const std::shared_ptr<kovo::WebView>& webView, std::string allowedOrigin) {
  auto bridge = std::make_shared<ScriptBridge>(std::move(allowedOrigin));
  bridge->webView_ = webView;
  if (webView) webView->setDelegate(bridge);
  return bridge;
}

void ScriptBridge::enableLogging(bool on) { gLogging = on; }

bool ScriptBridge::accepts(const kovo::ScriptMessage& message) const {
  return message.mainFrame && !allowedOrigin_.empty() && message.origin == allowedOrigin_;
}

void ScriptBridge::registerHandler(const std::string& name, Handler handler) {
  std::shared_ptr<kovo::WebView> webView = webView_.lock();
  if (!webView || !handler) return;
  std::weak_ptr<ScriptBridge> weakBridge = weak_from_this();
  webView->addScriptMessageHandler(
      name, [weakBridge, handler = std::move(handler)](const kovo::ScriptMessage& message) {
        std::shared_ptr<ScriptBridge> bridge = weakBridge.lock();
        if (!bridge) return;
        if (!bridge->accepts(message)) {
          kovo::LogPlain("bridge: message for " + message.name + " refused: from " +
                         (message.mainFrame ? "the main frame" : "a sub-frame") + " of " +
                         message.origin);
          return;
        }
        if (gLogging) kovo::LogPlain("bridge: message for " + message.name + " taken");
        handler(message.body, [](const kovo::Json&) {});
      });
}
