#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "platform/WebView.h"

// The web view's script bridge: page scripts post a message to a named
// handler (window.webkit.messageHandlers.<name>.postMessage), and the
// bridge hands it on only when it comes from a page it serves: a frame
// whose serialised origin is one of its senders' (sub-frames only where
// the senders allow them). Every other message is refused, with one log
// line for the first refusal of each origin. It becomes the web view's
// delegate and passes no load callback on. Main thread only.
class ScriptBridge : public kovo::WebViewDelegate,
                     public std::enable_shared_from_this<ScriptBridge> {
 public:
  // The bridge's answer to the page; handlers of this app never call it.
  using ResponseCallback = std::function<void(const kovo::Json& response)>;
  using Handler = std::function<void(const kovo::Json& message, const ResponseCallback& respond)>;

  // The pages a bridge serves.
  struct Senders {
    std::vector<std::string> origins;  // serialised: "scheme://host[:port]"
    bool subFrames = false;            // frames inside those pages too
  };
  // The school platform's pages: any frame (main or sub-frame) whose origin
  // has the host of `baseUrl`, http or https, and the port `baseUrl` names
  // or else each scheme's default (a start address that moves from http to
  // https on the same host stays served). No origins for a base that is
  // no http or https address.
  static Senders platformSenders(const std::string& baseUrl);

  // A bridge for the web view (held weakly) serving `senders`' pages.
  static std::shared_ptr<ScriptBridge> bridgeForWebView(const std::shared_ptr<kovo::WebView>& webView,
                                                        Senders senders);

  // Turns on one log line per message taken (never its content).
  static void enableLogging(bool on = true);

  void registerHandler(const std::string& name, Handler handler);

  const Senders& senders() const { return senders_; }

  // Whether a message with this origin and frame is taken.
  bool accepts(const kovo::ScriptMessage& message) const;

  explicit ScriptBridge(Senders senders) : senders_(std::move(senders)) {}

 private:
  // Logs the refusal, the first time for its origin.
  void refused(const kovo::ScriptMessage& message);

  std::weak_ptr<kovo::WebView> webView_;
  const Senders senders_;
  std::set<std::string> refusedOrigins_;
};
