#pragma once

#include <memory>
#include <string>

#include "KovoIMLib/PublicService/KVJSPublicServiceHandler.h"

class KVPublicServiceWebViewDelegate;

// The token handler of a page that has not sent "config" since it started
// loading: every "getToken" is answered {"status":"error"}. Main thread.
class KVJSPublicServiceDisableHandler : public KVJSPublicServiceHandler {
 public:
  explicit KVJSPublicServiceDisableHandler(std::weak_ptr<KVPublicServiceWebViewDelegate> delegate)
      : delegate_(std::move(delegate)) {}
  void getToken(const std::string& callbackId) override;

 private:
  std::weak_ptr<KVPublicServiceWebViewDelegate> delegate_;
};
