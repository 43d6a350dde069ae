/*
 * Decides which script messages reach the app. platformSenders turns a base address into the
 * origins a bridge serves, bridgeForWebView makes a new bridge the web view's delegate, and
 * registerHandler wraps each handler so that every message must first pass accepts. Refusals are
 * logged once per origin through refusedOrigins_, and one switch, shared by all bridges, turns on
 * a log line for each message taken.
 */
#include "app/ScriptBridge.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/Log.h"
#include "platform/Url.h"

namespace {

// Read on every message taken, by every bridge; atomic, so it can be set from any thread.
std::atomic<bool> gLogging{false};

// Any scheme other than "https" gets 80; it is only called here with "http" or "https".
int DefaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

ScriptBridge::Senders ScriptBridge::platformSenders(const std::string& baseUrl) {
  Senders senders;
  senders.subFrames = true;
  std::optional<kovo::Url> base = kovo::Url::parse(baseUrl);
  // A base that does not parse, or is not http or https, yields no origins, so accepts refuses
  // every message.
  if (!base || !base->isHttp()) return senders;
  const bool namesPort = base->port() != DefaultPort(base->scheme());
  for (const std::string scheme : {"http", "https"}) {
    const int port = namesPort ? base->port() : DefaultPort(scheme);
    std::string origin = scheme + "://" + base->host();
    if (port != DefaultPort(scheme)) origin += ":" + std::to_string(port);
    senders.origins.push_back(std::move(origin));
  }
  return senders;
}

std::shared_ptr<ScriptBridge> ScriptBridge::bridgeForWebView(const std::shared_ptr<kovo::WebView>& webView,
                                                             Senders senders) {
  auto bridge = std::make_shared<ScriptBridge>(std::move(senders));
  bridge->webView_ = webView;
  if (webView) webView->setDelegate(bridge);
  return bridge;
}

void ScriptBridge::enableLogging(bool on) { gLogging = on; }

bool ScriptBridge::accepts(const kovo::ScriptMessage& message) const {
  // Origins must match exactly as strings, so the port form and the case must agree with the list.
  if (!message.mainFrame && !senders_.subFrames) return false;
  return std::find(senders_.origins.begin(), senders_.origins.end(), message.origin) != senders_.origins.end();
}

void ScriptBridge::refused(const kovo::ScriptMessage& message) {
  // A page may post without end: its origin is told once.
  if (!refusedOrigins_.insert(message.origin).second) return;
  kovo::LogPlain("bridge: message for " + message.name + " refused: from " +
                 (message.mainFrame ? "the main frame" : "a sub-frame") + " of " + message.origin);
}

void ScriptBridge::registerHandler(const std::string& name, Handler handler) {
  std::shared_ptr<kovo::WebView> webView = webView_.lock();
  if (!webView || !handler) return;
  // Held weakly so the web view's handler does not keep the bridge alive; once the bridge is gone,
  // messages are dropped without a log line.
  std::weak_ptr<ScriptBridge> weakBridge = weak_from_this();
  webView->addScriptMessageHandler(
      name, [weakBridge, handler = std::move(handler)](const kovo::ScriptMessage& message) {
        std::shared_ptr<ScriptBridge> bridge = weakBridge.lock();
        if (!bridge) return;
        if (!bridge->accepts(message)) {
          bridge->refused(message);
          return;
        }
        if (gLogging) kovo::LogPlain("bridge: message for " + message.name + " taken");
        // The respond callback does nothing, so any answer a handler gives is dropped.
        handler(message.body, [](const kovo::Json&) {});
      });
}
