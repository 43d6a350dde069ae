/*
 * Forwards each TransportPort member to the free transport function of the same name, and picks
 * the port that client code uses. ClientTransport returns the port installed by
 * SetClientTransportForTesting, or the real one when none is installed.
 */
#include "core/client/ClientTransport.h"

#include <atomic>

namespace KovoCloud {

CWork* TransportPort::CreateAChannel(const char* appName, const char* localPath,
                                     const char* deviceId, const char* appKey, const char* token,
                                     ICallback* callback) {
  // The :: qualification calls the free function in the namespace; without it the call would
  // resolve to this member and recurse.
  return ::KovoCloud::CreateAChannel(appName, localPath, deviceId, appKey, token, callback);
}

void TransportPort::DestroyChannel(int32_t code) { ::KovoCloud::DestroyChannel(code); }

void TransportPort::SendPublish(CWork* channel, const char* topic, const char* targetId,
                                int32_t qos, bool flag, const unsigned char* payload,
                                uint64_t length, ICallback* callback) {
  ::KovoCloud::SendPublish(channel, topic, targetId, qos, flag, payload, length, callback);
}

void TransportPort::SendQuery(CWork* channel, const char* method, const char* targetId,
                              int32_t qos, bool flag, const unsigned char* payload,
                              uint64_t length, ICallback* callback) {
  ::KovoCloud::SendQuery(channel, method, targetId, qos, flag, payload, length, callback);
}

void TransportPort::NotifyEnvironmentChange(CWork* channel, int32_t code, const char* data,
                                            int32_t length, ICallback* callback) {
  ::KovoCloud::NotifyEnvironmentChange(channel, code, data, length, callback);
}

void TransportPort::SetDevInfo(const char* manufacturer, const char* model,
                               const char* osVersion, const char* network, const char* carrier) {
  ::KovoCloud::SetDevInfo(manufacturer, model, osVersion, network, carrier);
}

CWork* TransportPort::ChannelOfThisThread() { return ::KovoCloud::ChannelOfThisThread(); }

namespace {
// Never destroyed: a channel's thread may send through it (the requests
// after a login) while static objects are torn down at process exit.
TransportPort& RealTransport() {
  // Function-local static initialization runs once even under concurrent first calls; the port is
  // allocated and intentionally never deleted.
  static TransportPort* port = new TransportPort();
  return *port;
}
// Acquire and release pair the load and store, so a thread that sees a test port also sees it
// fully constructed.
std::atomic<TransportPort*> g_transport{nullptr};  // null: the real one
}  // namespace

TransportPort& ClientTransport() {
  TransportPort* port = g_transport.load(std::memory_order_acquire);
  // Each call reads the current port, so a port set or cleared between two requests takes effect
  // from the next call.
  return port != nullptr ? *port : RealTransport();
}

void SetClientTransportForTesting(TransportPort* port) {
  g_transport.store(port, std::memory_order_release);
}

}  // namespace KovoCloud
