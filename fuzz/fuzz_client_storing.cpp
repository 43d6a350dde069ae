// The threaded receive path end to end: the client core with its storing and
// delivery threads, connected through the real transport to the loopback
// Kmtp server, which pushes the input's payloads as PUBLISHes of QoS 0 or 1
// ("s_msg", "s_ntf", echo topics): several per input, in one write or
// several so that they are stored in batches, some marked DUP, some sent
// again with the same id. The input also makes the store's writes fail (a
// full disk, a read-only file system) and work again, and gives the answer
// of any message or chat-room pull a notice starts. QoS 1 publishes are
// acknowledged (PUBACK) only once their batch has committed.
//
// Each step ends (bounded) once a last publish that needs no storing has
// been acknowledged and the client is idle: no publish waits to be stored,
// no message to be delivered, no pull or command to be answered, so inputs
// do not leak into each other. Then, while the store could be written, every
// QoS 1 publish must have been acknowledged and no store failure reported;
// either breach, or a step that never ends, stops the run like a crash.
//
// ClientInputs.h gives the input's layout: publishes, resends, the pull
// answer and the ends of steps with how the store's writes go on. Writes
// work at the start and again at the end of each input. make_fuzz_seeds
// writes the seeds. Nothing is logged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/client/CCommand.h"
#include "core/client/ClientCodes.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/client/ProtoEnv.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Records.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/KmtpProtocol.h"
#include "fuzz/ClientHarness.h"
#include "fuzz/ClientInputs.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/FaultySqliteVfs.h"
#include "tests/support/KmtpTestServer.h"

namespace {

using namespace KovoCloud;
using KovoTest::FaultySqliteVfs;
using KovoTest::KmtpTestServer;
using Packets = std::vector<KmtpTestServer::Packet>;

// The writes after a step's end, by its Control value.
constexpr FaultySqliteVfs::Fault kFaults[] = {
    FaultySqliteVfs::Fault::kNone, FaultySqliteVfs::Fault::kNone, FaultySqliteVfs::Fault::kFull,
    FaultySqliteVfs::Fault::kReadOnly};

// An empty pull answer (DownStreamMessages, syncTime 0) and account list
// (PullMpOutput, status 0); a notice (NotifyMsg) of type 0, which starts
// nothing.
const std::string kEmptyPull("\x10\x00", 2);
const std::string kNoAccounts("\x08\x00", 2);
const std::vector<uint8_t> kIdleNotice = {0x08, 0x00};
// The id of the publish that closes a step; the input's publishes count
// from 1 and never reach it.
constexpr uint16_t kClosingId = 0xFFFF;
constexpr auto kPatience = std::chrono::seconds(30);
// A server records every packet: a fresh one (and a fresh client and store)
// after this many inputs keeps the records short.
constexpr int kInputsPerGeneration = 400;

[[noreturn]] void Stuck(const char* what) {
  std::fprintf(stderr, "fuzz_client_storing: %s\n", what);
  __builtin_trap();
}

// Polls (bounded) until `done` holds.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Sends the client's small writes at once on its connection to `port`. The
// core leaves Nagle's algorithm on: a PUBACK written while an earlier one
// is still unacknowledged waits for the server's delayed ACK (40 ms on
// loopback), which would make a step of several batches last that long.
// Only the timing changes; what is sent stays the same.
void SendAtOnce(uint16_t port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
      continue;
    }
    sockaddr_in self{};
    length = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ntohs(self.sin_port) == port) {
      continue;  // the server's end
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
}

// What the client tells the application. Listeners run on the channel's,
// the storing and the delivery threads.
struct Heard : MessageListener, ConnectAckListener, ExceptionListener {
  void OnReceived(const CMessageRecord* m, int32_t) override { fuzz::TouchRecord(*m); }
  void OnConnectAck(int32_t status, const char* text) override {
    fuzz::TouchText(text);
    std::lock_guard<std::mutex> lock(mutex);
    connectAcks.push_back(status);
    changed.notify_all();
  }
  void OnConnectException(int32_t code, const char* text) override {
    fuzz::TouchText(text);
    if (code == ClientCode::kStoreUnavailable) ++storeFailures;
  }

  std::atomic<int> storeFailures{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> connectAcks;  // under mutex
};

// A server, a home and a client signed in there; ended with Finish().
class Generation {
 public:
  Generation(Heard& heard, int serial) : home_(fuzz::MemoryScratchFolder("storing")) {
    user_ = std::string(fuzz::kFuzzUser) + std::to_string(serial);
    server_.SetConnAck(0, user_);
    Script("pullMsg", kEmptyPull);
    Script("chrmPull", kEmptyPull);
    Script("pullMp", kNoAccounts);
    if (!server_.Start()) Stuck("the loopback server did not start");
    CoreSettings settings = GetCoreSettings();
    settings.defaultNaviUrl = server_.NaviUrl();
    SetCoreSettingsForTesting(settings);
    std::filesystem::create_directories(home_ + "/Documents");
    std::filesystem::create_directories(home_ + "/Caches");
    client_ = std::make_unique<KCloudClient>();
    if (!client_->Init("fuzzkey", "fuzz", "device", (home_ + "/Caches").c_str(),
                       (home_ + "/Documents").c_str())) {
      Stuck("the client did not start");
    }
    client_->RegisterMessageType("KV:TxtMsg", 3);
    client_->SetMessageListener(&heard);
    client_->SetExceptionListener(&heard);
    client_->SetChatRoomId("room");
    size_t acks;
    {
      std::lock_guard<std::mutex> lock(heard.mutex);
      acks = heard.connectAcks.size();
    }
    client_->Connect("fuzz-token", &heard);
    std::unique_lock<std::mutex> lock(heard.mutex);
    if (!heard.changed.wait_for(lock, kPatience, [&] { return heard.connectAcks.size() > acks; }) ||
        heard.connectAcks.back() != 0) {
      Stuck("the client did not sign in");
    }
    lock.unlock();
    if (!Eventually([this] { return client_->AccountsLoaded() && Idle(); })) {
      Stuck("the client did not settle after signing in");
    }
    SendAtOnce(server_.port());
  }

  ~Generation() {
    FaultySqliteVfs::Set(FaultySqliteVfs::Fault::kNone);
    client_->Disconnect(4);
    // A connection the server accepts after the first close (the client
    // was reconnecting) is closed too.
    if (!Eventually([this] {
          server_.Drop();
          return !ChannelExistsForTesting();
        })) {
      Stuck("the channel did not end");
    }
    if (!Eventually([] { return CCommand::LiveCount() == 0; })) Stuck("a command never ended");
    client_.reset();
    server_.Stop();
    CMessageDatabase::GetInstance()->Close();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  KCloudClient& client() { return *client_; }
  KmtpTestServer& server() { return server_; }
  bool Worn() { return ++inputs_ > kInputsPerGeneration || !client_->IsConnected(); }

  void Script(const std::string& method, const std::string& payload) {
    KmtpTestServer::Answer answer;
    answer.payload.assign(payload.begin(), payload.end());
    server_.AnswerQuery(method, answer);
  }

  // Nothing waits to be stored, delivered or answered.
  bool Idle() {
    if (!client_->StoringIdle() || !client_->DeliveriesIdle() || CCommand::LiveCount() != 0) {
      stillPulling_ = 0;
      return false;
    }
    if (!client_->IsPulling()) {
      stillPulling_ = 0;
      return true;
    }
    // A pull that ends in an error (a time-out, a refusal, an answer
    // without payload) leaves the client pulling on purpose: notices wait
    // for the worker's forced pull minutes later, which this harness does
    // not run. Once the flag has outlived everything else a while, it is
    // cleared as that forced pull would.
    if (++stillPulling_ < 20) return false;
    client_->SetPulling(false);
    stillPulling_ = 0;
    return true;
  }

 private:
  std::string home_;
  std::string user_;
  KmtpTestServer server_{std::chrono::hours(24)};
  std::unique_ptr<KCloudClient> client_;
  int inputs_ = 0;
  int stillPulling_ = 0;  // polls that found only the pulling flag set
};

// One input's pushes, a step at a time: the publishes since the last
// settle, sent while the store's writes stayed as they are.
class Steps {
 public:
  Steps(Generation& generation, Heard& heard) : generation_(generation), heard_(heard) {
    SetPullAnswer(kEmptyPull);
    Begin(FaultySqliteVfs::Fault::kNone);
  }

  void Publish(const char* topic, int qos, bool dup, std::vector<uint8_t> payload) {
    last_ = Frame{topic, qos, ++lastId_, std::move(payload)};
    Send(last_, dup);
  }
  // The answer of the message and chat-room pulls from now on.
  void SetPullAnswer(const std::string& answer) {
    generation_.Script("pullMsg", answer);
    generation_.Script("chrmPull", answer);
  }
  void Resend() {
    if (!last_.topic.empty()) Send(last_, true);
  }
  // What was built so far goes out in one write.
  void Flush() {
    if (!pending_.empty() && !generation_.server().SendRaw(pending_)) Stuck("a push failed");
    pending_.clear();
  }
  // Ends the step (see the file's comment), then the writes become `fault`.
  void Settle(FaultySqliteVfs::Fault fault) {
    Send(Frame{"s_ntf", 1, kClosingId, kIdleNotice}, false);
    Flush();
    KmtpTestServer& server = generation_.server();
    std::map<uint16_t, int> acked;
    if (!server.WaitFor(
            [&](const Packets& packets) {
              acked.clear();
              for (size_t i = from_; i < packets.size(); ++i) {
                if (packets[i].type == KMTP_PUBACK) ++acked[packets[i].messageId];
              }
              return acked[kClosingId] > 0;
            },
            kPatience)) {
      Stuck("the publish closing a step was never acknowledged");
    }
    if (!Eventually([this] { return generation_.Idle(); })) Stuck("the client never became idle");
    if (fault_ == FaultySqliteVfs::Fault::kNone) {
      for (const auto& [id, count] : owed_) {
        if (acked[id] < count) Stuck("a publish stored while writes worked was not acknowledged");
      }
      if (heard_.storeFailures.load() != failuresBefore_) {
        Stuck("a store failure was reported while writes worked");
      }
    }
    Begin(fault);
  }

 private:
  struct Frame {
    std::string topic;
    int qos = 0;
    uint16_t id = 0;
    std::vector<uint8_t> payload;
  };

  void Begin(FaultySqliteVfs::Fault fault) {
    fault_ = fault;
    FaultySqliteVfs::Set(fault);
    owed_.clear();
    failuresBefore_ = heard_.storeFailures.load();
    generation_.server().WaitFor([this](const Packets& packets) {
      from_ = packets.size();
      return true;
    });
  }

  void Send(const Frame& frame, bool dup) {
    const std::vector<uint8_t> bytes = KmtpTestServer::PublishFrame(
        frame.qos, frame.topic, "peer", frame.payload, frame.id, 1700000000, dup);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (frame.qos == 1 && frame.id != kClosingId) ++owed_[frame.id];
  }

  Generation& generation_;
  Heard& heard_;
  FaultySqliteVfs::Fault fault_ = FaultySqliteVfs::Fault::kNone;
  size_t from_ = 0;               // the server's packets before the step
  std::map<uint16_t, int> owed_;  // QoS 1 publishes of the step by id
  int failuresBefore_ = 0;
  std::vector<uint8_t> pending_;
  Frame last_;
  uint16_t lastId_ = 0;
};

Heard g_heard;
Generation* g_generation = nullptr;
int g_generations = 0;

// Ends the generation before the core's process-wide objects go (they were
// made before this was registered, so they are destroyed after it runs):
// its threads must not outlive them.
void EndGeneration() {
  delete g_generation;
  g_generation = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  fuzz::ShortenSleeps();
  FaultySqliteVfs::Install();
  KCloudClient::SetWorkerEnabledForTesting(false);  // no pulls at times of its own
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_generation != nullptr && g_generation->Worn()) EndGeneration();
  if (g_generation == nullptr) {
    g_generation = new Generation(g_heard, ++g_generations);
    if (g_generations == 1) std::atexit(&EndGeneration);
  }

  using namespace fuzz::storing;
  fuzz::Input input(data, size);
  Steps steps(*g_generation, g_heard);
  while (!input.Empty()) {
    const uint8_t h = input.Byte();
    const int kind = h % 8;
    if (kind == kControl) {
      const auto control = static_cast<Control>((h >> 3) & 3);
      if (control == kPullAnswer) {
        steps.SetPullAnswer(input.LengthPrefixed());
      } else {
        steps.Settle(kFaults[control]);
      }
      continue;
    }
    if (h & kOwnWrite) steps.Flush();
    if (kind == kResend) {
      steps.Resend();
    } else {
      const std::string payload = input.LengthPrefixed();
      steps.Publish(kTopics[kind], (h & kQos1) != 0, (h & kDup) != 0,
                    {payload.begin(), payload.end()});
    }
  }
  steps.Settle(FaultySqliteVfs::Fault::kNone);
  return 0;
}
