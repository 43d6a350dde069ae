#pragma once

#include <string>

// Answers a page's "getToken" operations; the page controller holds one at a
// time. Main thread.
class KVJSPublicServiceHandler {
 public:
  virtual ~KVJSPublicServiceHandler() = default;
  virtual void getToken(const std::string& callbackId) = 0;
};
