#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/WebView.h"

typedef struct _GtkWidget GtkWidget;

namespace kovo {

// The web view rendered by WebKitGTK 4.1. Pages reach a handler through
// `window.webkit.messageHandlers.<name>.postMessage(message)`.
//
// How a message's frame and origin are known: WebKitGTK's message signal
// does not say which frame posted. So the real handler lives in an isolated
// script world that page scripts cannot reach, and a script of that world,
// injected at document start into every frame, forwards what the page-side
// stand-in `window.webkit.messageHandlers.<name>` hands it, adding its own
// frame's origin (`window.origin`) and whether that frame is the top one,
// both read in the isolated world where the page cannot change them. A
// cross-origin frame can only post as itself; a same-origin frame can act in
// the main frame's document and then counts as the main frame (it can run
// script there anyway). Message bodies travel as JSON text, so values that
// JSON.stringify cannot write throw in the page, as the engine's own
// postMessage does for values it cannot clone.
//
// Navigations: WebKitGTK asks the policy for sub-frame navigations too,
// without telling the frame, so NavigationAction::mainFrame is none here;
// navigations asking for a new window are offered with `newWindow` set and,
// when allowed, load in this view. Only GET and HEAD requests load; another
// method fails the load (the engine's API cannot send a request body).
//
// A page's alert() and confirm() show as AlertViews (title empty, the
// page's text, "确定" and for confirm "取消" first); the page waits until
// the alert goes away.
//
// Cookies: every view uses one ephemeral engine context whose cookie jar is
// kept in step with CookieStore::shared() both ways (the store is what
// persists). No page loads before the store's cookies have reached the
// engine at start: a load asked earlier waits for that (and the view counts
// as loading meanwhile).
//
// Needs GTK initialised and GLib's default main context being iterated on
// the main thread (GLibMainLoop). Main thread only.
class WebKitGtkView : public WebView {
 public:
  // Page messages longer than this as JSON text are refused (the page's
  // postMessage throws a RangeError) or, when a page goes around that,
  // dropped with a log line: the app's commands are small, and a page must
  // not make it parse and hold whatever it likes.
  static constexpr size_t kMaxScriptMessageBytes = 1 << 20;

  WebKitGtkView();
  ~WebKitGtkView() override;

  // The view's widget, owned by this object; a container that shows it
  // takes its own reference.
  GtkWidget* widget() const;

  void loadRequest(const WebRequest& request) override;
  void loadHTML(const std::string& html, const std::string& baseUrl) override;
  void stopLoading() override;
  void reload() override;
  // The completion of a script still running when the view is destroyed is
  // dropped.
  void evaluateScript(const std::string& script, ScriptCompletion completion = {}) override;

  // Every push of the store's cookies to the engine starts this much later,
  // as a slow engine's would. Tests only; set before the first view.
  static void setCookiePushDelayForTesting(std::chrono::milliseconds delay);

 private:
  void userContentChanged() override;

  struct Engine;
  friend struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace kovo
