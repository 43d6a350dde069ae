#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Json.h"
#include "platform/WebView.h"

// The web view's script bridge: page scripts post a message to a named
// handler (window.webkit.messageHandlers.<name>.postMessage), and the
// bridge hands it on only when it comes from the main frame of a page of
// the one origin it serves. It becomes the web view's delegate and passes
// no load callback on. Main thread only.
class ScriptBridge : public kovo::WebViewDelegate,
                     public std::enable_shared_from_this<ScriptBridge> {
 public:
  // The bridge's answer to the page; handlers of this app never call it.
  using ResponseCallback = std::function<void(const kovo::Json& response)>;
  using Handler = std::function<void(const kovo::Json& message, const ResponseCallback& respond)>;

  // A bridge for the web view (held weakly) serving pages of
  // `allowedOrigin` ("scheme://host[:port]").
  static std::shared_ptr<ScriptBridge> bridgeForWebView(const std::shared_ptr<kovo::WebView>& webView,
                                                        std::string allowedOrigin);

  // Turns on one log line per message taken or refused (never its content).
  static void enableLogging(bool on = true);

  void registerHandler(const std::string& name, Handler handler);

  const std::string& allowedOrigin() const { return allowedOrigin_; }

  // Whether a message with this origin and frame is taken.
  bool accepts(const kovo::ScriptMessage& message) const;

  explicit ScriptBridge(std::string allowedOrigin) : allowedOrigin_(std::move(allowedOrigin)) {}

 private:
  std::weak_ptr<kovo::WebView> webView_;
  const std::string allowedOrigin_;
};
