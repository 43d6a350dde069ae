#pragma once

#include <functional>
#include <memory>

#include "platform/View.h"

namespace kovo {

class WebView;

// Places a web view in a screen's view tree. A web view belongs to its
// engine and is no View, so a screen adds this host where the page goes,
// gives it the frame and tag, and reaches the page through webView(). The
// desktop host embeds the engine's widget where it finds a host. Main
// thread only.
class WebViewHost : public View {
 public:
  using Factory = std::function<std::shared_ptr<WebView>()>;

  explicit WebViewHost(std::shared_ptr<WebView> webView, Rect frame = {})
      : View(frame), webView_(std::move(webView)) {}

  // A host holding a new web view from the factory.
  static std::shared_ptr<WebViewHost> make(Rect frame);

  // A new web view: a HeadlessWebView unless the desktop host (or a test)
  // installed its own factory (or its factory made none).
  static std::shared_ptr<WebView> makeWebView();
  // An empty factory restores the headless one.
  static void setWebViewFactory(Factory factory);

  const std::shared_ptr<WebView>& webView() const { return webView_; }

 private:
  const std::shared_ptr<WebView> webView_;
};

}  // namespace kovo
