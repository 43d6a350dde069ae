#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovo {

class WebView;

// A page load asked of the web view.
struct WebRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with methods that carry one

  WebRequest() = default;
  explicit WebRequest(std::string address) : url(std::move(address)) {}
};

enum class NavigationType {
  kLinkClicked,
  kFormSubmitted,
  kBackForward,
  kReload,
  kFormResubmitted,
  kOther,  // script, a load asked by the app, a redirect, a frame's own load
};

// One navigation the web view is about to start.
struct NavigationAction {
  std::string url;
  NavigationType type = NavigationType::kOther;
  // Whether the navigation loads the main frame. None when the engine cannot
  // tell: WebKitGTK 4.1 asks its policy for a sub-frame's navigations the
  // same way as for the main frame's, without saying which frame.
  std::optional<bool> mainFrame;
  // A navigation that asks for a new window (a link with a target, a
  // window.open); when allowed it loads in this web view.
  bool newWindow = false;
  bool userGesture = false;
  bool redirect = false;
};

enum class NavigationPolicy { kAllow, kRefuse };

// Why a load failed.
struct WebError {
  std::string url;
  int code = 0;  // the engine's code
  std::string message;
  bool cancelled = false;  // stopped, replaced by another load, or refused by policy
};

// A message a page posted with
// `window.webkit.messageHandlers.<name>.postMessage(message)`.
struct ScriptMessage {
  std::string name;
  // The message as JSON: objects, arrays, texts, numbers, booleans; null for
  // undefined or a value JSON cannot hold.
  nlohmann::json body;
  // The serialised origin of the posting document ("http://127.0.0.1:8080",
  // "null" for an opaque origin).
  std::string origin;
  // Whether the posting document is the main frame's. A same-origin sub-frame
  // can act in the main frame's document and so counts as the main frame;
  // a cross-origin one never does.
  bool mainFrame = false;
};

// The outcome of an evaluated script: its value as JSON (null for undefined),
// or the exception or failure that stopped it.
struct ScriptResult {
  nlohmann::json value;
  std::optional<std::string> error;

  bool ok() const { return !error.has_value(); }
  static ScriptResult success(nlohmann::json result) { return {std::move(result), std::nullopt}; }
  static ScriptResult failure(std::string message) { return {nullptr, std::move(message)}; }
};

// A script run at document start, before the page's own scripts, in every
// document the web view loads.
struct UserScript {
  std::string source;
  bool mainFrameOnly = false;  // else in every frame as well
};

// Receives the web view's navigation questions and load events. Held weakly;
// called on the main thread.
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Asked for every navigation, the loads asked by the app included; must
  // answer at once. Allows everything unless overridden.
  virtual NavigationPolicy decidePolicy(WebView& webView, const NavigationAction& action);
  virtual void didStartLoad(WebView& webView);
  // The main frame shows a new document from now on (its address is the
  // web view's url); scripts evaluated after this run in that document.
  virtual void didCommitLoad(WebView& webView);
  virtual void didFinishLoad(WebView& webView);
  virtual void didFailLoad(WebView& webView, const WebError& error);
  virtual void didChangeTitle(WebView& webView);
};

// A web view: loads pages, evaluates scripts in them, injects user scripts
// at document start, asks its delegate about each navigation, reports loads,
// and passes the messages pages post to named handlers. The headless form
// (HeadlessWebView) records what it is asked and lets tests play the page;
// the desktop form renders with WebKitGTK (platform/gtk). Every member
// belongs to the main thread; callbacks and completions arrive there.
class WebView {
 public:
  using ScriptCompletion = std::function<void(const ScriptResult&)>;
  using MessageHandler = std::function<void(const ScriptMessage&)>;

  virtual ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts loading the request in the main frame (the delegate is asked
  // first, like for any navigation). An address that is no absolute URL
  // fails the load.
  virtual void loadRequest(const WebRequest& request) = 0;
  // Shows the HTML text as a page whose address and origin are `baseUrl`.
  virtual void loadHTML(const std::string& html, const std::string& baseUrl) = 0;
  virtual void stopLoading() = 0;
  virtual void reload() = 0;

  // Evaluates the script in the main frame's document. The completion (may
  // be empty) runs once, later, on the main thread: with the value, or an
  // error when the script threw, the page went away, or the value cannot be
  // held as JSON.
  virtual void evaluateScript(const std::string& script, ScriptCompletion completion = {}) = 0;

  // User scripts take effect from the next document loaded on.
  void addUserScript(const UserScript& script);
  void removeAllUserScripts();
  const std::vector<UserScript>& userScripts() const { return userScripts_; }

  // Messages posted under `name` go to the handler (a later one with the same
  // name replaces it). The page side exists from the next document on.
  void addScriptMessageHandler(const std::string& name, MessageHandler handler);
  void removeScriptMessageHandler(const std::string& name);
  std::vector<std::string> scriptMessageHandlerNames() const;

  void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

  // The current document's title ("" when none) and address.
  const std::string& title() const { return title_; }
  const std::string& url() const { return url_; }
  // True from the moment a load is asked of the view (or the engine starts
  // one by itself) until it finishes, fails, or is refused before it
  // started.
  bool isLoading() const { return loading_; }

 protected:
  WebView() = default;

  // Hooks for the engine: a backend calls these as its engine reports.
  NavigationPolicy decideNavigation(const NavigationAction& action);
  void reportLoadStarted(const std::string& url);
  void reportLoadCommitted(const std::string& url);
  void reportLoadFinished();
  void reportLoadFailed(const WebError& error);
  void reportTitle(const std::string& title);
  void reportUrl(const std::string& url) { url_ = url; }
  // A load was asked and has not started yet: the view counts as loading.
  void reportLoadRequested() { loading_ = true; }
  // A load asked of the view will not start (refused, stopped before it
  // started): nothing is told to the delegate.
  void reportLoadAbandoned() { loading_ = false; }
  // Passes a page message to its handler; false when no handler has the name.
  bool deliverScriptMessage(const ScriptMessage& message);

  // Told when user scripts or handler names change, so that an engine can
  // set up the page side again.
  virtual void userContentChanged() {}

 private:
  std::weak_ptr<WebViewDelegate> delegate_;
  std::vector<UserScript> userScripts_;
  std::map<std::string, MessageHandler> handlers_;
  std::string title_;
  std::string url_;
  bool loading_ = false;
};

}  // namespace kovo
