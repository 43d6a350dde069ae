// The time from a send to its acknowledgement callback through the client
// core and the real channel against the loopback test server, the store on
// the disk of the build folder: on an idle connection; while a pull of
// 1,000 messages is being delivered to the message listener (10 ms apart,
// so for about 10 s), reported against idle sends timed just before
// ("ratio_to_idle"): the deliveries may not hold the connection, so the
// ratio should stay close to 1. These sends have no stored row.
//
// While a pull of 3,500 messages is being stored, a send is heard only once
// the pull is stored (a result is never heard before a message received
// earlier), with or without a stored row to write its result on.
// BM_SendDuringPullStore times such a send from the moment the pull's
// answer is being stored, beside the pull's first delivery from the same
// moment.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDisk.h"
#include "bench/BenchRatio.h"
#include "core/client/CSMsgSchema.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/client/ProtoEnv.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Records.h"
#include "core/transport/CoreTime.h"
#include "core/transport/KmtpProtocol.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "tests/support/KmtpTestServer.h"

namespace {

using namespace KovoCloud;
using Clock = std::chrono::steady_clock;

constexpr int kPullSize = 1000;

// While set, the pauses between a pull's deliveries pass at once: a
// benchmark that times only the storing need not wait for them.
std::atomic<bool> g_fastPacing{false};

class Listener : public MessageListener, public ConnectAckListener, public PublishAckListener {
 public:
  void OnReceived(const CMessageRecord*, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++received_;
    changed_.notify_all();
  }
  void OnConnectAck(int32_t status, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connectStatus_ = status;
    changed_.notify_all();
  }
  void OnAck(int32_t status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ackStatus_ = status;
    ++acks_;
    changed_.notify_all();
  }
  template <typename Done>
  bool WaitFor(Done done, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
  }
  int Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int received_ = 0;
  int connectStatus_ = -1;
  int acks_ = 0;
  int ackStatus_ = -1;
};

// One signed-in client against the loopback server, shared by the
// benchmarks of this file.
class Setup {
 public:
  Setup() {
    SetLogSinkForTesting([](std::string_view) {});
    SetSegvHandlerEnabledForTesting(false);
    SetSleepForTesting([](int32_t ms) {
      if (!(g_fastPacing.load() && ms == CMessageDelivery::kPaceMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      return 0;
    });
    home_ = folder_.path();
    std::filesystem::create_directories(home_ + "/Documents");
    std::filesystem::create_directories(home_ + "/Caches");
    std::string error;
    env_.Register(kCSMsgDescriptorSet, kCSMsgDescriptorSetSize, &error);
    if (!server_.Start()) return;
    CoreSettings settings = GetCoreSettings();
    settings.defaultNaviUrl = server_.NaviUrl();
    SetCoreSettingsForTesting(settings);
    server_.SetConnAck(0, "benchuser");
    Script("pullMsg", Pull(0, 0));
    CProtoMessage accounts = env_.NewMessage(std::string(kSchemaPackage) + "PullMpOutput");
    accounts.SetInt("status", 0);
    Script("pullMp", Bytes(accounts));
    client_ = std::make_unique<KCloudClient>();
    if (!client_->Init("appkey", "bench", "device1", (home_ + "/Caches").c_str(),
                       (home_ + "/Documents").c_str())) {
      return;
    }
    client_->SetMessageListener(&listener_);
    client_->RegisterMessageType("KV:TxtMsg", 3);
    client_->Connect("bench-token", &listener_);
    ready_ = listener_.WaitFor([this] { return listener_.connectStatus_ == 0; }) &&
             WaitUntil([this] { return client_->IsConnected() && !client_->IsPulling(); });
  }
  ~Setup() {
    if (client_) client_->Disconnect(4);
    server_.Drop();
    WaitUntil([] { return !ChannelExistsForTesting(); });
    client_.reset();
    server_.Stop();
  }

  bool ready() const { return ready_; }

  // A row for a message about to be sent, as the client library saves it.
  int64_t SaveRow() {
    bool created = false;
    return CMessageDatabase::GetInstance()->SaveMessage(
        "peer", 1, "KV:TxtMsg", "benchuser", "{\"content\":\"hello\"}", nullptr, nullptr, false,
        1, 10, 0, 0, 0, &created);
  }
  // One send's round trip to its acknowledgement callback, in microseconds;
  // negative when it failed. `row`: the message's stored row, 0 for none.
  double SendOnce(int64_t row = 0) {
    int before;
    {
      std::lock_guard<std::mutex> lock(listener_.mutex_);
      before = listener_.acks_;
    }
    const auto start = Clock::now();
    client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"content\":\"hello\"}", nullptr, nullptr,
                         row, &listener_);
    if (!listener_.WaitFor([&] { return listener_.acks_ > before; }) || listener_.ackStatus_ != 0) {
      return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }

  // Starts a pull of `count` new messages and waits for its first
  // delivery; false when it does not come.
  bool StartPull(int count = kPullSize) {
    const int before = listener_.Received();
    return AskPull(count) && listener_.WaitFor([&] { return listener_.received_ > before; },
                                               std::chrono::seconds(120));
  }
  // Starts a pull of `count` new messages and returns once the server has
  // answered it (the client then reads and stores the answer); false when
  // the client does not ask.
  bool AskPull(int count) {
    ++pulls_;
    Script("pullMsg", Pull(count, pulls_ * 1000000LL));
    CProtoMessage notify = env_.NewMessage(std::string(kSchemaPackage) + "NotifyMsg");
    notify.SetInt("type", 1);
    notify.SetInt("time", 1690000000000 + pulls_ * 1000000LL + count);
    const std::string bytes = Bytes(notify);
    const size_t asked = PullsAsked();
    if (!server_.PushPublish(0, "s_ntf", "", std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
      return false;
    }
    return WaitUntil([&] { return PullsAsked() > asked; });
  }
  size_t PullsAsked() {
    size_t n = 0;
    for (const auto& packet : server_.PacketsOfType(KMTP_QUERY)) n += packet.topic == "pullMsg";
    return n;
  }
  int Received() { return listener_.Received(); }
  // Waits until received messages are being stored.
  bool WaitStoring() {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (client_->StoringIdle()) {
      if (Clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Waits until the pull in progress is over.
  bool WaitPullEnd() {
    return WaitUntil([this] { return !client_->IsPulling() && client_->DeliveriesIdle(); },
                     std::chrono::seconds(60));
  }

 private:
  static std::string Bytes(const CProtoMessage& message) {
    std::string out;
    message.Serialize(&out);
    return out;
  }
  // A pull answer of `count` text messages from "peer", times after `base`.
  std::string Pull(int count, int64_t base) {
    CProtoMessage answer = env_.NewMessage(std::string(kSchemaPackage) + "DownStreamMessages");
    const int64_t first = 1690000000000 + base;
    answer.SetInt("syncTime", first + count);
    for (int i = 0; i < count; ++i) {
      CProtoMessage entry = answer.AddMessage("list");
      entry.SetText("fromUserId", "peer");
      entry.SetInt("type", 1);
      entry.SetText("classname", "KV:TxtMsg");
      entry.SetText("content", "{\"content\":\"missed " + std::to_string(i) + "\"}");
      entry.SetInt("dataTime", first + i);
    }
    return Bytes(answer);
  }
  void Script(const std::string& method, const std::string& payload) {
    KovoTest::KmtpTestServer::Answer answer;
    answer.payload.assign(payload.begin(), payload.end());
    server_.AnswerQuery(method, answer);
  }
  template <typename Done>
  static bool WaitUntil(Done done, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  KovoBench::DiskFolder folder_;
  std::string home_;
  CProtoEnv env_;
  KovoTest::KmtpTestServer server_{std::chrono::seconds(600)};
  Listener listener_;
  std::unique_ptr<KCloudClient> client_;
  bool ready_ = false;
  int64_t pulls_ = 0;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

double Median(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  return micros.empty() ? 0 : micros[micros.size() / 2];
}

void Report(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["max_us"] = micros.back();
}

// The shared client, or null (the benchmark then skips).
Setup* ReadySetup(benchmark::State& state) {
  Setup& setup = Shared();
  if (setup.ready()) return &setup;
  state.SkipWithError("no signed-in client");
  return nullptr;
}

// The timed loop: one send per iteration. False (the benchmark skips) when
// a send is not acknowledged.
bool TimedSends(benchmark::State& state, Setup& setup, std::vector<double>* micros) {
  for (auto _ : state) {
    const double us = setup.SendOnce();
    if (us < 0) {
      state.SkipWithError("send not acknowledged");
      return false;
    }
    micros->push_back(us);
  }
  return true;
}

void BM_SendToAckIdle(benchmark::State& state) {
  Setup* setup = ReadySetup(state);
  std::vector<double> micros;
  if (setup != nullptr && TimedSends(state, *setup, &micros)) Report(state, micros);
}
BENCHMARK(BM_SendToAckIdle)->UseRealTime()->Iterations(3000)->Repetitions(3);

// Each repetition also times as many sends on the idle connection just
// before its pull starts (outside the timed loop), so that the ratio
// compares neighbouring samples on a shared, busy machine.
void BM_SendToAckDuringPull(benchmark::State& state) {
  Setup* setup = ReadySetup(state);
  if (setup == nullptr) return;
  std::vector<double> idle;
  for (int64_t i = 0; i < state.max_iterations; ++i) idle.push_back(setup->SendOnce());
  if (std::any_of(idle.begin(), idle.end(), [](double us) { return us < 0; })) {
    state.SkipWithError("send not acknowledged");
    return;
  }
  if (!setup->StartPull()) {
    state.SkipWithError("pull not delivered");
    return;
  }
  const int startedAt = setup->Received();
  std::vector<double> micros;
  if (!TimedSends(state, *setup, &micros)) return;
  // Below kPullSize: every send was timed while the pull was still being
  // delivered.
  state.counters["pull_delivered_meanwhile"] = setup->Received() - startedAt + 1;
  Report(state, micros);
  state.counters["idle_median_us"] = Median(idle);
  state.counters["ratio_to_idle"] = Median(micros) / Median(idle);
  setup->WaitPullEnd();
}
BENCHMARK(BM_SendToAckDuringPull)->UseRealTime()->Iterations(3000)->Repetitions(3);

constexpr int kStoredPull = 3500;

// Lets the pull in progress deliver at once and waits for its end; false
// (the benchmark skips) when it does not end.
bool EndPull(benchmark::State& state, Setup& setup) {
  g_fastPacing = true;
  const bool ended = setup.WaitPullEnd();
  g_fastPacing = false;
  if (!ended) state.SkipWithError("pull did not end");
  return ended;
}

// False (the benchmark skips) when a timed send was not acknowledged.
bool AllAcknowledged(benchmark::State& state, std::initializer_list<const std::vector<double>*> timed) {
  for (const std::vector<double>* micros : timed) {
    if (std::any_of(micros->begin(), micros->end(), [](double us) { return us < 0; })) {
      state.SkipWithError("send not acknowledged");
      return false;
    }
  }
  return true;
}

// Each iteration times a send on the idle connection, then asks a pull of
// kStoredPull messages and, once its answer is being stored, times a send
// and the pull's first delivery. The argument: 1 for sends with a stored
// row, 0 for sends without one.
void BM_SendDuringPullStore(benchmark::State& state) {
  Setup* setup = ReadySetup(state);
  if (setup == nullptr) return;
  const bool withRow = state.range(0) != 0;
  std::vector<double> idle, during, delivered;
  for (auto _ : state) {
    idle.push_back(setup->SendOnce(withRow ? setup->SaveRow() : 0));
    // Saved before the pull: saving waits while the pull is stored.
    const int64_t row = withRow ? setup->SaveRow() : 0;
    const int before = setup->Received();
    if (!setup->AskPull(kStoredPull)) {
      state.SkipWithError("pull not asked");
      return;
    }
    // The send goes once the answer is being stored: queued, and past the
    // storing thread's wait for more.
    if (!setup->WaitStoring()) {
      state.SkipWithError("pull not stored");
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(CMessageStoring::kSettleLimitUs));
    const auto answered = Clock::now();
    during.push_back(setup->SendOnce(row));
    while (setup->Received() == before) std::this_thread::sleep_for(std::chrono::microseconds(50));
    delivered.push_back(std::chrono::duration<double, std::micro>(Clock::now() - answered).count());
    if (!EndPull(state, *setup)) return;
  }
  if (!AllAcknowledged(state, {&idle, &during})) return;
  state.counters["idle_median_us"] = Median(idle);
  state.counters["median_us"] = Median(during);
  state.counters["first_delivery_us"] = Median(delivered);
}
BENCHMARK(BM_SendDuringPullStore)->UseRealTime()->Iterations(5)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  return KovoBench::RunWithRatios(
      argc, argv,
      {
          {"send during a pull's deliveries / idle (median)",
           "BM_SendToAckDuringPull/iterations:3000/repeats:3/real_time#median_us",
           "BM_SendToAckDuringPull/iterations:3000/repeats:3/real_time#idle_median_us", 1.5},
          {"send without a row while 3,500 are stored / first delivery",
           "BM_SendDuringPullStore/0/iterations:5/real_time#median_us",
           "BM_SendDuringPullStore/0/iterations:5/real_time#first_delivery_us", 0},
          {"send with a stored row while 3,500 are stored / first delivery",
           "BM_SendDuringPullStore/1/iterations:5/real_time#median_us",
           "BM_SendDuringPullStore/1/iterations:5/real_time#first_delivery_us", 0},
      });
}
