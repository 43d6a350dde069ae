#pragma once

#include "core/transport/ICallback.h"

namespace KovoCloud {

class EnvironmentChangeNotifyListener;
class KCloudClient;

// The result interface of every environment change of one client: whatever
// the transport answers, the listener of the first change hears
// OnComplete(0, null). Kept by the client for its whole life; called on the
// channel's work thread or, without a channel, on the caller's thread.
class CEnviormentChangeNotifyCallback : public ICallback {
 public:
  CEnviormentChangeNotifyCallback(KCloudClient* client, EnvironmentChangeNotifyListener* listener)
      : client_(client), listener_(listener) {}

  bool OnData(const unsigned char* data, uint64_t length) override;
  void Error(int32_t code, const char* text) override;

  KCloudClient* client() const { return client_; }

 private:
  void Complete();

  KCloudClient* client_;
  EnvironmentChangeNotifyListener* listener_;
};

}  // namespace KovoCloud
