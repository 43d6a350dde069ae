#pragma once

#include <cstdint>

#include "core/transport/Transport.h"

namespace KovoCloud {

// The transport entry points that the client core calls, behind one seam so
// that tests can watch and answer requests without a channel. Production
// always uses the real transport; every member has the meaning of the entry
// point of the same name.
class TransportPort {
 public:
  virtual ~TransportPort() = default;
  virtual CWork* CreateAChannel(const char* appName, const char* localPath, const char* deviceId,
                                const char* appKey, const char* token, ICallback* callback);
  virtual void DestroyChannel(int32_t code);
  virtual void SendPublish(CWork* channel, const char* topic, const char* targetId, int32_t qos,
                           bool flag, const unsigned char* payload, uint64_t length,
                           ICallback* callback);
  virtual void SendQuery(CWork* channel, const char* method, const char* targetId, int32_t qos,
                         bool flag, const unsigned char* payload, uint64_t length,
                         ICallback* callback);
  virtual void NotifyEnvironmentChange(CWork* channel, int32_t code, const char* data,
                                       int32_t length, ICallback* callback);
  virtual void SetDevInfo(const char* manufacturer, const char* model, const char* osVersion,
                          const char* network, const char* carrier);
  virtual CWork* ChannelOfThisThread();
};

// The port in use. Safe to call from any thread.
TransportPort& ClientTransport();

// Seam for tests: a null port restores the real transport. The port is
// borrowed and must outlive every request sent through it.
void SetClientTransportForTesting(TransportPort* port);

}  // namespace KovoCloud
