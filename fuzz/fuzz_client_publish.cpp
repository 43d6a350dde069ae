// Feeds bytes from a peer into the client core's receive paths: a received
// PUBLISH by topic ("s_msg", "s_ntf", the echo topics) and the answer of a
// message pull or chat-room pull, all through the real store. The transport
// is a stand-in that answers every request the core sends at once. The
// seeds under corpus/ hold an "s_msg" push, a pull answer and a chat-room
// answer, so that runs reach the store from the start. Nothing is logged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/client/ClientTransport.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/store/Records.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace KovoCloud;

// Answers every request at once; a pull gets the fuzzer's bytes as payload.
class AnsweringTransport : public TransportPort {
 public:
  CWork* CreateAChannel(const char*, const char*, const char*, const char*, const char*,
                        ICallback* callback) override {
    const std::string user = "fuzzuser";
    callback->OnData(reinterpret_cast<const unsigned char*>(user.data()), user.size());
    callback->Error(0, "0");
    return nullptr;
  }
  void DestroyChannel(int32_t) override {}
  void SendPublish(CWork*, const char*, const char*, int32_t, bool, const unsigned char*, uint64_t,
                   ICallback* callback) override {
    callback->Error(30003, "response timeout");
  }
  void SendQuery(CWork*, const char* method, const char*, int32_t, bool, const unsigned char*,
                 uint64_t, ICallback* callback) override {
    const std::string name = method != nullptr ? method : "";
    if ((name == "pullMsg" || name == "chrmPull") && answer != nullptr) {
      callback->OnData(answer, answerLength);
      callback->Error(0, "1700000000");
      return;
    }
    callback->Error(30003, "response timeout");
  }
  void NotifyEnvironmentChange(CWork*, int32_t, const char*, int32_t, ICallback* cb) override {
    cb->Error(30001, "");
  }
  void SetDevInfo(const char*, const char*, const char*, const char*, const char*) override {}

  const unsigned char* answer = nullptr;
  uint64_t answerLength = 0;
};

struct Sink : MessageListener, ConnectAckListener {
  void OnReceived(const CMessageRecord* m, int32_t left) override {
    // Touch every text the way the client library reads them.
    volatile size_t total = 0;
    for (const CDataBuffer* b : {&m->targetId, &m->senderUserId, &m->objectName, &m->content,
                                 &m->pushContent, &m->pushData}) {
      if (b->data != nullptr) total = total + b->data[b->length] + static_cast<size_t>(b->length);
    }
    total = total + static_cast<size_t>(left);
  }
  void OnConnectAck(int32_t, const char*) override {}
};

AnsweringTransport g_transport;
Sink g_sink;

KCloudClient* Client() {
  static KCloudClient* client = [] {
    fuzz::Silence();
    const std::string root = fuzz::ScratchFolder("client");
    const std::string documents = root + "/Documents";
    const std::string caches = root + "/Caches";
    KCloudClient::SetWorkerEnabledForTesting(false);
    // Each input is delivered to the listener before the next one.
    KCloudClient::SetDeliveryThreadEnabledForTesting(false);
    SetClientTransportForTesting(&g_transport);
    auto* c = new KCloudClient();
    c->Init("fuzzkey", "fuzz", "device", caches.c_str(), documents.c_str());
    c->RegisterMessageType("KV:TxtMsg", 3);
    c->SetMessageListener(&g_sink);
    c->Connect("fuzz-token", &g_sink);  // opens the store and counts itself connected
    c->SetChatRoomId("room");
    return c;
  }();
  return client;
}

const char* const kTopics[] = {"s_msg", "s_ntf", "ppMsgP", "chatMsg", "pmpMsgN", "pgMsgN"};
constexpr size_t kTopicCount = sizeof kTopics / sizeof kTopics[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KCloudClient* client = Client();
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const unsigned char* payload = data + 1;
  const uint64_t length = size - 1;
  const size_t route = selector % (kTopicCount + 2);
  if (route < kTopicCount) {
    client->OnNotify(nullptr, kTopics[route], "peer", (selector >> 4) & 1, false, payload, length);
  } else {
    g_transport.answer = payload;
    g_transport.answerLength = length;
    if (route == kTopicCount) {
      client->SyncMessage(true);
    } else {
      client->OnNotify(nullptr, "s_ntf", "", 0, false,
                       reinterpret_cast<const unsigned char*>("\x08\x02\x10\x01\x1A\x04room"), 10);
    }
    g_transport.answer = nullptr;
    g_transport.answerLength = 0;
  }
  return 0;
}
