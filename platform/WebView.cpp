/*
 * Holds the engine-independent part of the web view: the default delegate answers, the user
 * scripts and named message handlers, and the report hooks. The hooks update loading_, url_ and
 * title_ before telling the weakly held delegate. Backends call these hooks as their engine
 * reports. userContentChanged fires only when the scripts or the set of handler names change.
 */
#include "platform/WebView.h"

namespace kovo {

NavigationPolicy WebViewDelegate::decidePolicy(WebView&, const NavigationAction&) {
  return NavigationPolicy::kAllow;
}
void WebViewDelegate::didStartLoad(WebView&) {}
void WebViewDelegate::didCommitLoad(WebView&) {}
void WebViewDelegate::didFinishLoad(WebView&) {}
void WebViewDelegate::didFailLoad(WebView&, const WebError&) {}
void WebViewDelegate::didChangeTitle(WebView&) {}

WebView::~WebView() = default;

void WebView::addUserScript(const UserScript& script) {
  userScripts_.push_back(script);
  userContentChanged();
}

void WebView::removeAllUserScripts() {
  userScripts_.clear();
  userContentChanged();
}

void WebView::addScriptMessageHandler(const std::string& name, MessageHandler handler) {
  if (name.empty() || !handler) return;
  // Replacing a handler keeps the set of names the same, so only a new name tells the engine.
  bool added = handlers_.find(name) == handlers_.end();
  handlers_[name] = std::move(handler);
  if (added) userContentChanged();
}

void WebView::removeScriptMessageHandler(const std::string& name) {
  if (handlers_.erase(name) > 0) userContentChanged();
}

std::vector<std::string> WebView::scriptMessageHandlerNames() const {
  std::vector<std::string> names;
  for (const auto& entry : handlers_) names.push_back(entry.first);
  return names;
}

NavigationPolicy WebView::decideNavigation(const NavigationAction& action) {
  // With no live delegate, every navigation is allowed.
  std::shared_ptr<WebViewDelegate> delegate = delegate_.lock();
  return delegate ? delegate->decidePolicy(*this, action) : NavigationPolicy::kAllow;
}

void WebView::reportLoadStarted(const std::string& url) {
  loading_ = true;
  // An empty address keeps the previous url_.
  if (!url.empty()) url_ = url;
  // State updates even when the delegate is gone; only the call is skipped.
  if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) delegate->didStartLoad(*this);
}

void WebView::reportLoadCommitted(const std::string& url) {
  if (!url.empty()) url_ = url;
  if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) delegate->didCommitLoad(*this);
}

void WebView::reportLoadFinished() {
  loading_ = false;
  if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) delegate->didFinishLoad(*this);
}

void WebView::reportLoadFailed(const WebError& error) {
  loading_ = false;
  if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) {
    delegate->didFailLoad(*this, error);
  }
}

void WebView::reportTitle(const std::string& title) {
  // An unchanged title does not call the delegate.
  if (title == title_) return;
  title_ = title;
  if (std::shared_ptr<WebViewDelegate> delegate = delegate_.lock()) delegate->didChangeTitle(*this);
}

bool WebView::deliverScriptMessage(const ScriptMessage& message) {
  auto found = handlers_.find(message.name);
  // Unknown names return false to the backend. A known handler runs synchronously.
  if (found == handlers_.end()) return false;
  // A copy: the handler may remove or replace itself.
  MessageHandler handler = found->second;
  handler(message);
  return true;
}

}  // namespace kovo
