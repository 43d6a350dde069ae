#include "fuzz/ClientHarness.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/client/CMessageDelivery.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/store/Records.h"
#include "core/transport/CoreTime.h"
#include "core/transport/TransportCodes.h"
#include "fuzz/FuzzSupport.h"

namespace fuzz {

using namespace KovoCloud;

CWork* AnsweringTransport::CreateAChannel(const char*, const char*, const char*, const char*,
                                          const char*, ICallback* callback) {
  // Hands over kFuzzUser's bytes without a terminating NUL, then reports code 0; no work object is
  // returned.
  callback->OnData(reinterpret_cast<const unsigned char*>(kFuzzUser), std::strlen(kFuzzUser));
  callback->Error(0, "0");
  return nullptr;
}

void AnsweringTransport::SendPublish(CWork*, const char*, const char*, int32_t, bool,
                                     const unsigned char*, uint64_t, ICallback* callback) {
  // Every publish fails with the response time-out; its payload is never read.
  callback->Error(TransportCode::kResponseTimeout, "response timeout");
}

void AnsweringTransport::SendQuery(CWork*, const char* method, const char*, int32_t, bool,
                                   const unsigned char*, uint64_t, ICallback* callback) {
  // A null method is looked up as the empty string. For an answer {0, "abc"} the callback gets
  // OnData with 3 bytes, then Error(0, "1700000000"), data always before status.
  std::optional<QueryAnswer> answer = answer_(method != nullptr ? method : "");
  if (!answer) {
    callback->Error(TransportCode::kResponseTimeout, "response timeout");
  } else if (answer->payload.empty()) {
    callback->Error(TransportCode::kNoPayload, "no payload");
  } else {
    callback->OnData(reinterpret_cast<const unsigned char*>(answer->payload.data()),
                     answer->payload.size());
    callback->Error(answer->status, "1700000000");
  }
}

void AnsweringTransport::NotifyEnvironmentChange(CWork*, int32_t, const char*, int32_t,
                                                 ICallback* callback) {
  // Every environment change fails with kNoChannel.
  callback->Error(TransportCode::kNoChannel, "");
}

namespace {

struct QuietConnect : ConnectAckListener {
  // The connect acknowledgement is ignored.
  void OnConnectAck(int32_t, const char*) override {}
};

}  // namespace

void ShortenSleeps() {
  // A kPaceMs sleep returns at once; any other is capped, so 500 ms sleeps 20 ms and 5 ms sleeps 5
  // ms. The seam always reports 0.
  SetSleepForTesting([](int32_t ms) {
    if (ms != CMessageDelivery::kPaceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
    }
    return 0;
  });
}

KCloudClient* InlineClient(const char* name, AnsweringTransport* transport,
                           MessageListener* messages) {
  // The static is initialized once; later calls return the same client and ignore their arguments.
  static KCloudClient* client = [&] {
    Silence();
    const std::string root = ScratchFolder(name);
    const std::string documents = root + "/Documents";
    const std::string caches = root + "/Caches";
    ShortenSleeps();
    KCloudClient::SetWorkerEnabledForTesting(false);
    KCloudClient::SetDeliveryThreadEnabledForTesting(false);
    SetClientTransportForTesting(transport);
    auto* c = new KCloudClient();
    c->Init("fuzzkey", "fuzz", "device", caches.c_str(), documents.c_str());
    c->RegisterMessageType("KV:TxtMsg", 3);
    c->SetMessageListener(messages);
    static QuietConnect connected;
    c->Connect("fuzz-token", &connected);  // opens the store and counts itself connected
    return c;
  }();
  return client;
}

void TouchText(const char* text) {
  if (text == nullptr) return;
  // The volatile keeps the strlen, and so its read up to the NUL, from being optimized away.
  volatile size_t length = std::strlen(text);
  (void)length;
}

void TouchText(const CDataBuffer& text) {
  if (text.data == nullptr) return;
  volatile char sum = 0;
  // Reads length + 1 bytes: for length 3, data[0] to data[3], the last being the terminator.
  for (int32_t i = 0; i <= text.length; ++i) sum = sum + text.data[i];
}

void TouchRecord(const CMessageRecord& record) {
  // All seven text buffers of the record are touched.
  for (const CDataBuffer* text :
       {&record.targetId, &record.senderUserId, &record.objectName, &record.content, &record.extra,
        &record.pushContent, &record.pushData}) {
    TouchText(*text);
  }
}

}  // namespace fuzz
