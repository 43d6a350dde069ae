/*
 * Keeps one process-wide web view factory behind a mutex. makeWebView copies the factory out under
 * the lock and calls it outside the lock, falling back to a HeadlessWebView when none is set or
 * the factory returns null.
 */
#include "platform/WebViewHost.h"

#include <mutex>

#include "platform/HeadlessWebView.h"

namespace kovo {
namespace {

struct FactorySlot {
  std::mutex mutex;
  WebViewHost::Factory factory;  // protected by mutex
};

FactorySlot& Slot() {
  // Never destroyed, so the slot stays usable during static destruction.
  static auto* slot = new FactorySlot;
  return *slot;
}

}  // namespace

std::shared_ptr<WebViewHost> WebViewHost::make(Rect frame) {
  return std::make_shared<WebViewHost>(makeWebView(), frame);
}

std::shared_ptr<WebView> WebViewHost::makeWebView() {
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(Slot().mutex);
    factory = Slot().factory;
  }
  if (factory) {
    if (std::shared_ptr<WebView> made = factory()) return made;
  }
  return std::make_shared<HeadlessWebView>();
}

void WebViewHost::setWebViewFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(Slot().mutex);
  Slot().factory = std::move(factory);
}

}  // namespace kovo
