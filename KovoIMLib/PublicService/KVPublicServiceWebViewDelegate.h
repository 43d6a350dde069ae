#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Json.h"

// What the token handlers need of the page controller. Main thread.
class KVPublicServiceWebViewDelegate {
 public:
  virtual ~KVPublicServiceWebViewDelegate() = default;

  // Answers the page's operation `callbackId`; with a `document` (see
  // KVJSBridgeWebView::document) the answer reaches only that document.
  virtual void sendResultEventWithCallbackId(const std::string& callbackId, const kovo::Json& resultDict,
                                             bool doDelete, uint64_t document) = 0;
  // The number of the page's current document.
  virtual uint64_t currentDocument() = 0;
  // Shows the authorization prompt for the page's public service; the
  // completion gets the user's choice (true: agreed), unless the prompt
  // cannot be shown.
  virtual void presentAuthorizationViewControllerWithResult(std::function<void(bool)> completion) = 0;
  // The page's public-service account: conversation type, id (empty when
  // the page belongs to no known account) and display name.
  virtual uint64_t getPublicServiceType() = 0;
  virtual std::string getPublicServiceId() = 0;
  virtual std::string getPublicServiceName() = 0;
};
