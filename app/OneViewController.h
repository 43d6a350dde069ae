#pragma once

#include <memory>

#include "platform/Json.h"
#include "platform/ViewController.h"

class ScriptBridge;
namespace kovo {
class WebView;
}

// The demo page screen: shows the bundled page "QDinfo.html" in a web view
// whose bridge serves the handler "testDorvan". The message {"key":
// "dorvan"} answers with an alert whose button pushes a new demo menu;
// any other message with an alert that only closes. Main thread only.
class OneViewController : public kovo::ViewController {
 public:
  // The origin of a page read from a local file.
  static constexpr const char* kLocalOrigin = "file://";

  void viewDidLoad() override;

  // Loads the bundled page (an empty page when it is missing) into the web
  // view, with the file's address as the page's address.
  void loadExamplePage(kovo::WebView& webView);
  // The demo page's messages (the response callback is never called).
  void testDorvan(const kovo::Json& message);

  // The web view (null before the view is loaded) and its bridge.
  std::shared_ptr<kovo::WebView> webView() const { return webView_.lock(); }
  const std::shared_ptr<ScriptBridge>& bridge() const { return bridge_; }

 private:
  std::weak_ptr<kovo::WebView> webView_;  // belongs to the view
  std::shared_ptr<ScriptBridge> bridge_;
};
