// Feeds bytes from a peer into the client core's receive paths: a received
// PUBLISH by topic ("s_msg", "s_ntf", the echo topics) and the answer of a
// message pull or chat-room pull, all through the real store. The transport
// is a stand-in that answers every request the core sends at once, and the
// client runs without its storing thread, so each input is stored and
// delivered before the next (fuzz_client_storing covers the threaded path
// and the acknowledgements). The seeds under corpus/ hold an "s_msg" push, a
// pull answer and a chat-room answer, so that runs reach the store from the
// start. Nothing is logged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "fuzz/ClientHarness.h"

namespace {

using namespace KovoCloud;

// The answer a pull gets while an input is fed; none between inputs.
std::string g_pullAnswer;
bool g_answering = false;

fuzz::AnsweringTransport g_transport(
    [](const std::string& method) -> std::optional<fuzz::QueryAnswer> {
      if ((method == "pullMsg" || method == "chrmPull") && g_answering) {
        return fuzz::QueryAnswer{0, g_pullAnswer};
      }
      return std::nullopt;
    });

struct Sink : MessageListener {
  void OnReceived(const CMessageRecord* m, int32_t) override { fuzz::TouchRecord(*m); }
};
Sink g_sink;

const char* const kTopics[] = {"s_msg", "s_ntf", "ppMsgP", "chatMsg", "pmpMsgN", "pgMsgN"};
constexpr size_t kTopicCount = sizeof kTopics / sizeof kTopics[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KCloudClient* client = fuzz::InlineClient("client", &g_transport, &g_sink);
  client->SetChatRoomId("room");
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const unsigned char* payload = data + 1;
  const uint64_t length = size - 1;
  const size_t route = selector % (kTopicCount + 2);
  if (route < kTopicCount) {
    client->OnNotify(nullptr, kTopics[route], "peer", (selector >> 4) & 1, false, payload, length);
    return 0;
  }
  g_pullAnswer.assign(reinterpret_cast<const char*>(payload), length);
  g_answering = true;
  if (route == kTopicCount) {
    client->SyncMessage(true);
  } else {
    client->OnNotify(nullptr, "s_ntf", "", 0, false,
                     reinterpret_cast<const unsigned char*>("\x08\x02\x10\x01\x1A\x04room"), 10);
  }
  g_answering = false;
  return 0;
}
