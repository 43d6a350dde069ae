// A client process for the kill tests: the real client core with its
// storing and delivery threads, in a home of its own, connected to the
// loopback server named by KOVO_NAVI_URL. It sends text messages the way
// the client library does (the row saved as sending first) and reports on
// its standard output, one line at a time, unbuffered, so that a parent
// that kills it with SIGKILL knows what the listener had heard by then:
//   "connected"          the login was accepted
//   "sent <id>"          a send with stored row <id> went to the channel
//   "acked <id> <status>" the listener heard the send's result
//   "armed"              (hold mode) the next statement inside a transaction
//                        holds its thread (the storing thread) for good
//   "held"               (hold mode) it does now
//   "answered"           (hold mode) the server's answer to the send has
//                        reached the core
//
// Usage: client_send_kill_child <home> <token> sends <count>
//        client_send_kill_child <home> <token> hold
// <home> holds the folders Documents and Caches.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/client/CCommand.h"
#include "core/client/ClientCodes.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Records.h"
#include "core/transport/CoreLog.h"
#include "tests/client/ClientFixture.h"

namespace {

using namespace KovoCloud;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  // One write per line: a kill never leaves half a line.
  if (write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(3);
}

// Hears one send's result and says so; lives for the process.
class SendResult : public PublishAckListener {
 public:
  explicit SendResult(int64_t messageId) : messageId_(messageId) {}
  void OnAck(int32_t status) override {
    Say("acked " + std::to_string(messageId_) + " " + std::to_string(status));
  }

 private:
  int64_t messageId_;
};

std::atomic<bool> g_held{false};

// Holds whichever thread runs a statement inside a transaction of the store
// (the storing thread) for good, once armed.
int HoldInTransaction(void*) {
  if (sqlite3_get_autocommit(CMessageDatabase::GetInstance()->GetHandle()) != 0) return 0;
  if (!g_held.exchange(true)) Say("held");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string Content(int n) { return "{\"content\":\"out " + std::to_string(n) + "\"}"; }

// Saves the row of message `n` as the library does before it sends it.
int64_t SaveRow(const std::string& me, int n) {
  bool created = false;
  return CMessageDatabase::GetInstance()->SaveMessage(
      "peer", 1, "KV:TxtMsg", me.c_str(), Content(n).c_str(), nullptr, nullptr, false, 1,
      SentStatus::kSending, 0, 0, 0, &created);
}

void Send(KCloudClient& client, int n, int64_t id) {
  client.SendMessage("peer", 1, 2, "KV:TxtMsg", Content(n).c_str(), nullptr, nullptr, id,
                     new SendResult(id));
  Say("sent " + std::to_string(id));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <home> <token> sends <count> | hold\n", argv[0]);
    return 2;
  }
  const std::string home = argv[1];
  const std::string token = argv[2];
  const std::string mode = argv[3];
  // Standard output is the parent's: the core's log goes to standard error.
  SetLogSinkForTesting([](std::string_view line) {
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
  });
  KovoCloud::testing::RecordingListeners heard;
  KCloudClient::SetWorkerEnabledForTesting(false);
  // Never destroyed: the process ends by SIGKILL or _exit.
  auto* client = new KCloudClient();
  if (!client->Init("appkey", "app", "device1", (home + "/Caches").c_str(),
                    (home + "/Documents").c_str())) {
    _exit(4);
  }
  client->SetMessageListener(&heard);
  client->RegisterMessageType("KV:TxtMsg", 3);
  client->Connect(token.c_str(), &heard);
  if (!heard.WaitFor([&] { return !heard.connectAcks.empty(); }) ||
      heard.connectAcks.front().first != 0) {
    _exit(5);
  }
  const std::string me = heard.connectAcks.front().second;
  Say("connected");

  if (mode == "sends" && argc > 4) {
    const int count = std::atoi(argv[4]);
    for (int n = 0; n < count; ++n) {
      const int64_t id = SaveRow(me, n);
      if (id <= 0) _exit(6);
      Send(*client, n, id);
      // A few in flight at a time, as a user typing fast.
      WaitUntil([] { return CCommand::LiveCount() < 4; }, 30);
    }
    WaitUntil([] { return CCommand::LiveCount() == 0; }, 30);
    _exit(0);
  }
  if (mode == "hold") {
    // Whatever the connection's thread writes after a login (the account
    // list) is written before the store is held: held, it would keep that
    // thread from the send's answer.
    if (!WaitUntil([&] { return client->AccountsLoaded() && CCommand::LiveCount() == 0; }, 30)) {
      _exit(9);
    }
    // Saved before the store is held: the save needs it.
    const int64_t id = SaveRow(me, 0);
    if (id <= 0) _exit(6);
    sqlite3_progress_handler(CMessageDatabase::GetInstance()->GetHandle(), 20, &HoldInTransaction,
                             nullptr);
    Say("armed");
    // The parent pushes a message now; its storing is held for good.
    if (!WaitUntil([] { return g_held.load(); }, 30)) _exit(7);
    Send(*client, 0, id);
    if (!WaitUntil([] { return CCommand::LiveCount() == 0; }, 30)) _exit(8);
    Say("answered");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 2;
}
