#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/transport/ICallback.h"
#include "core/transport/IUpdownCallback.h"
#include "core/transport/TransportCodes.h"

namespace KovoCloud {

// The channel: one messaging connection with its own work thread. Opaque to
// the client core, which only passes the handle back to the entry points.
class CWork;

// --- Process-wide callbacks ------------------------------------------------
// Installed once by the client core at its initialisation, before any
// channel exists; an unset callback is skipped. They run on a channel's work
// thread, except the immediate refusals raised inside the entry points.

class CKvSocket;

// The PUBACK that a received PUBLISH of QoS above 0 is owed. Its receiver
// sends it once the message is safely stored (or needs no storing), from
// any thread, and never before: a message acknowledged and then lost is
// lost for good, while one left unacknowledged is sent again by the server.
// It goes out on the connection the PUBLISH came in on, or nowhere when
// that connection has ended. Move-only: it is sent at most once; dropping
// it unsent sends nothing.
class PublishReceipt {
 public:
  PublishReceipt() = default;
  PublishReceipt(std::weak_ptr<CKvSocket> socket, uint16_t messageId)
      : socket_(std::move(socket)), messageId_(messageId), owed_(true) {}
  PublishReceipt(PublishReceipt&& other) noexcept { *this = std::move(other); }
  PublishReceipt& operator=(PublishReceipt&& other) noexcept;
  PublishReceipt(const PublishReceipt&) = delete;
  PublishReceipt& operator=(const PublishReceipt&) = delete;

  // Whether a PUBACK is owed and not yet sent: after a send, whether it
  // could not go out (its connection has ended; the server sends the
  // PUBLISH again, flagged as a redelivery, on a later connection).
  bool Owed() const { return owed_; }
  uint16_t MessageId() const { return messageId_; }
  void Send();
  // Sends them all in their order; the PUBACKs of one connection that follow
  // each other go out in one write. Those that could not go out stay owed.
  static void SendAll(std::vector<PublishReceipt>& receipts);

 private:
  std::weak_ptr<CKvSocket> socket_;
  uint16_t messageId_ = 0;
  bool owed_ = false;
};

// Every received PUBLISH whose payload is not empty: the channel (possibly
// null), topic, target id, QoS, the packet's DUP flag (the server sends it
// again: an earlier delivery was not acknowledged), payload and its length,
// and the acknowledgement it is owed (none for QoS 0). The payload is valid
// only during the call.
using PublishCallback = void (*)(CWork* channel, const char* topic, const char* targetId,
                                 int32_t qos, bool flag, const unsigned char* payload,
                                 uint64_t length, PublishReceipt receipt);
// After a read of received bytes that handed at least one PUBLISH to the
// publish callback: what that read brought is complete, and a receiver that
// gathers publishes may store them together now.
using ReceivePassCallback = void (*)(CWork* channel);

// Connection events after login and refused requests (30002, 30011, 30013,
// 31010, 31011, ...).
using ExceptionCallback = void (*)(int32_t code, const char* text);
// The navigation service's XML reply.
using NaviDataCallback = void (*)(const char* xml);

bool SetPublishCallback(PublishCallback callback);      // always true
bool SetExceptionCallback(ExceptionCallback callback);  // always true
void SetReceivePassCallback(ReceivePassCallback callback);
void SetNaviDataCallback(NaviDataCallback callback);

// --- Channel entry points (called by the client core only) -----------------

// Makes the channel that looks up the message server, connects with CONNECT
// (client id = deviceId, will topic = appName, user name = appId, password =
// token) and reports the login through `callback`: OnData with the user id,
// then Error(0, "0"), or Error(code, text) alone on failure. The callback is
// borrowed and must outlive the channel (the client keeps one for the whole
// process). A channel made less than 3 seconds earlier and not being
// destroyed is returned again, with Error(0, "0") on the caller's thread;
// an older one is destroyed (code 3) first. A non-empty localPath becomes
// the folder of the transport's cache files.
CWork* CreateAChannel(const char* appName, const char* localPath, const char* deviceId,
                      const char* appId, const char* token, ICallback* callback);

// The channel whose work thread calls this, null on any other thread: the
// connect callback is shared by every channel, and a result from a channel
// that a later connect has replaced is not that connect's.
CWork* ChannelOfThisThread();

// Marks the current channel as being destroyed and, when it is connected,
// sends DISCONNECT with `code`. Returns at once; the channel's thread ends
// it later.
void DestroyChannel(int32_t code);

// Sends a PUBLISH (topic) or QUERY (method) on the channel. Null texts are
// sent as empty ones; the flag changes no byte. `callback` (borrowed until
// its Error) hears the result as ICallback says; a QUERY equal (method,
// target id, payload) to one still waiting joins it instead of going out.
// A handle that is not the current channel gets Error(30001, "").
void SendPublish(CWork* channel, const char* topic, const char* targetId, int32_t qos,
                 bool flag, const unsigned char* payload, uint64_t length,
                 ICallback* callback);
void SendQuery(CWork* channel, const char* method, const char* targetId, int32_t qos,
               bool flag, const unsigned char* payload, uint64_t length, ICallback* callback);

// Records an environment code (EnvironmentCode) on the channel and acts on
// it; `callback` hears the outcome.
void NotifyEnvironmentChange(CWork* channel, int32_t code, const char* text, int32_t value,
                             ICallback* callback);

// Keeps the device description sent with the next CONNECT. All five texts
// must be given.
void SetDevInfo(const char* manufacturer, const char* model, const char* osVersion,
                const char* network, const char* carrier);

// --- File transfer (no channel needed) --------------------------------------

// Uploads `data` as a multipart POST (parts "token", "key", "file" named by
// the key) to the upload server, on a detached thread of its own. The bytes
// are copied; `callback` is borrowed until its Error. The texts must not be
// null.
void UploadFile(const char* token, const char* key, const unsigned char* data, uint64_t length,
                const char* mimeType, IUpdownCallback* callback);

// Downloads `url` with an HTTP GET on a detached thread, resuming an
// interrupted download of the same URL. `callback` is borrowed until its
// Error. The URL must not be null.
void DownloadFile(const char* url, IUpdownCallback* callback);

}  // namespace KovoCloud
