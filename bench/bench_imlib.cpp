// The client library over the real core against the loopback server, its
// store on the disk of the build folder:
// connecting with cached navigation data until status 0 (median and p99),
// and pushed text messages per second from the server's PUBLISH to the
// library's receive delegate, beside the same pushes to a plain listener
// set on the core directly (the difference is the library's cost) and
// beside the same inserts run directly on SQLite in batches of as many;
// with each, the syncs SQLite asked of the disk per batch ("syncs").
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KovoIMLib/KVConnectionStatusChangeDelegate.h"
#include "bench/BenchDisk.h"
#include "bench/BenchRatio.h"
#include "bench/DirectSaves.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVIMClientReceiveMessageDelegate.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "core/client/CSMsgSchema.h"
#include "core/client/KCloudClient.h"
#include "core/client/KovoCloudApi.h"
#include "core/client/Listeners.h"
#include "core/client/ProtoEnv.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "tests/support/FaultySqliteVfs.h"
#include "tests/support/KmtpTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingDelegate : public KVIMClientReceiveMessageDelegate {
 public:
  void onReceived(const std::shared_ptr<KVMessage>&, int32_t, const std::shared_ptr<void>&) override {
    count.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<int64_t> count{0};
};

class CountingCoreListener : public KovoCloud::MessageListener {
 public:
  void OnReceived(const KovoCloud::CMessageRecord*, int32_t) override {
    count.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<int64_t> count{0};
};

class NoStatus : public KVConnectionStatusChangeDelegate {
 public:
  void onConnectionStatusChanged(KVConnectionStatus) override {}
};

// One started library, connected once so the navigation data is cached.
struct Env {
  KovoBench::DiskFolder folder;
  std::string home;
  KovoTest::KmtpTestServer server{std::chrono::seconds(600)};
  KovoCloud::CProtoEnv schema;
  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
  std::shared_ptr<NoStatus> status = std::make_shared<NoStatus>();
  CountingCoreListener coreListener;
  std::string token = "bench-token";
  int64_t nextTime = 1690000000000;
  bool ready = false;

  static bool PumpUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
      kovo::RunLoop::main().runUntilIdle();
      if (Clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  Env() {
    kovo::SetLogSinkForTesting([](std::string_view) {});
    KovoCloud::SetLogSinkForTesting([](std::string_view) {});
    KovoCloud::SetSegvHandlerEnabledForTesting(false);
    KovoCloud::KCloudClient::SetWorkerEnabledForTesting(false);
    // The channel's teardown waits up to seconds after closing its socket;
    // sign-outs between timed connects need not.
    KovoCloud::SetSleepForTesting([](int32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
      return 0;
    });
    kovo::Reachability::setDefaultSourceFactory(
        [] { return std::make_shared<kovo::ScriptedReachabilitySource>(2); });
    home = folder.path();
    std::filesystem::create_directories(home + "/Documents");
    kovo::Paths::setHomeForTesting(home);
    std::string error;
    schema.Register(KovoCloud::kCSMsgDescriptorSet, KovoCloud::kCSMsgDescriptorSetSize, &error);
    if (!server.Start()) return;
    KovoCloud::CoreSettings settings = KovoCloud::GetCoreSettings();
    settings.defaultNaviUrl = server.NaviUrl();
    KovoCloud::SetCoreSettingsForTesting(settings);
    server.SetConnAck(0, "benchuser");
    KovoTest::KmtpTestServer::Answer pull;
    KovoCloud::CProtoMessage empty = schema.NewMessage(std::string(KovoCloud::kSchemaPackage) + "DownStreamMessages");
    empty.SetInt("syncTime", 0);
    std::string bytes;
    empty.Serialize(&bytes);
    pull.payload.assign(bytes.begin(), bytes.end());
    server.AnswerQuery("pullMsg", pull);
    KVIMClient& client = KVIMClient::sharedKVIMClient();
    client.init("bench-appkey");
    client.setKVConnectionStatusChangeDelegate(status);
    client.setReceiveMessageDelegate(delegate, {});
    ready = Connect();
  }

  bool Connect() {
    KVIMClient& client = KVIMClient::sharedKVIMClient();
    client.connectWithToken(token, nullptr, nullptr, nullptr);
    return PumpUntil([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; });
  }

  bool SignOut() {
    KVIMClient::sharedKVIMClient().logout();
    server.Drop();
    return PumpUntil([] { return !KovoCloud::ChannelExistsForTesting(); });
  }

  std::vector<uint8_t> TextMessage() {
    KovoCloud::CProtoMessage m =
        schema.NewMessage(std::string(KovoCloud::kSchemaPackage) + "DownStreamMessage");
    m.SetText("fromUserId", "peer");
    m.SetInt("type", 1);
    m.SetText("classname", "KV:TxtMsg");
    m.SetText("content", "{\"content\":\"a text message of ordinary length for a chat\"}");
    m.SetInt("dataTime", ++nextTime);
    m.SetInt("status", 0);
    std::string bytes;
    m.Serialize(&bytes);
    return {bytes.begin(), bytes.end()};
  }
};

Env& Shared() {
  static Env* env = new Env();  // lives for the run
  return *env;
}

void BM_ConnectWithCachedNavigation(benchmark::State& state) {
  Env& env = Shared();
  if (!env.ready) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    if (!env.SignOut()) {
      state.SkipWithError("sign-out did not end");
      break;
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!env.Connect()) {
      state.SkipWithError("no status 0");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_ConnectWithCachedNavigation)->UseRealTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

constexpr int kBatch = 200;

// The syncs since `before`, per batch.
void CountSyncs(benchmark::State& state, uint64_t before) {
  state.counters["syncs"] = static_cast<double>(KovoTest::FaultySqliteVfs::Syncs() - before) /
                            static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// Pushes one batch and waits until `count` has grown by it. The batch goes
// out in one write, as a server sends what it holds for a client: one
// PushPublish each would let the test server's own thread, still recording
// the previous batch's acknowledgements under its lock, hold the pushes up
// part way, which no server's sending does.
bool PushBatch(Env& env, const std::atomic<int64_t>& count, std::vector<std::vector<uint8_t>>& batch) {
  const int64_t target = count.load() + kBatch;
  std::vector<uint8_t> frames;
  uint16_t id = 1;
  for (const auto& payload : batch) {
    const std::vector<uint8_t> frame =
        KovoTest::KmtpTestServer::PublishFrame(1, "s_msg", "", payload, id++);
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  if (!env.server.SendRaw(frames)) return false;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (count.load() < target) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

template <bool kThroughLibrary>
void PushRate(benchmark::State& state) {
  Env& env = Shared();
  if (!env.ready) {
    state.SkipWithError("no connection");
    return;
  }
  if (KVIMClient::sharedKVIMClient().getConnectionStatus() != ConnectionStatus_Connected &&
      !env.Connect()) {
    state.SkipWithError("no connection");
    return;
  }
  if (kThroughLibrary) {
    SetMessageListener(&KVIMClient::sharedKVIMClient().kvListener());
  } else {
    SetMessageListener(&env.coreListener);
  }
  const std::atomic<int64_t>& count = kThroughLibrary ? env.delegate->count : env.coreListener.count;
  const uint64_t syncs = KovoTest::FaultySqliteVfs::Syncs();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<uint8_t>> batch;
    for (int i = 0; i < kBatch; ++i) batch.push_back(env.TextMessage());
    state.ResumeTiming();
    if (!PushBatch(env, count, batch)) {
      state.SkipWithError("messages did not arrive");
      break;
    }
  }
  SetMessageListener(&KVIMClient::sharedKVIMClient().kvListener());
  state.SetItemsProcessed(state.iterations() * kBatch);
  CountSyncs(state, syncs);
}

void BM_PushToReceiveDelegate(benchmark::State& state) { PushRate<true>(state); }
void BM_PushToCoreListener(benchmark::State& state) { PushRate<false>(state); }
BENCHMARK(BM_PushToCoreListener)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushToReceiveDelegate)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The same inserts as the pushes, directly on SQLite in a file beside the
// store, one transaction per batch of kBatch.
void BM_DirectBatchedInserts(benchmark::State& state) {
  KovoBench::DiskFolder folder;
  KovoBench::DirectSaves direct(folder.path() + "/storage");
  int64_t time = 1690000000000;
  const std::string content = "{\"content\":\"a text message of ordinary length for a chat\"}";
  const uint64_t syncs = KovoTest::FaultySqliteVfs::Syncs();
  for (auto _ : state) {
    direct.Exec("BEGIN");
    for (int i = 0; i < kBatch; ++i) direct.Save("peer", content, ++time);
    direct.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  CountSyncs(state, syncs);
}
BENCHMARK(BM_DirectBatchedInserts)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Every connection of the process counts its syncs.
  KovoTest::FaultySqliteVfs::Install();
  const std::string delegate = "BM_PushToReceiveDelegate/iterations:20/real_time";
  const std::string direct = "BM_DirectBatchedInserts/iterations:20/real_time";
  return KovoBench::RunWithRatios(
      argc, argv,
      {
          {"pushed texts: delegate/direct batched inserts, per message", delegate, direct, 0},
          {"syncs per batch of pushed texts / of direct inserts", delegate + "#syncs",
           direct + "#syncs", 1.0},
          {"pushed texts: delegate/core listener, per message", delegate,
           "BM_PushToCoreListener/iterations:20/real_time", 1.2},
          {"pushed texts to the delegate, per message / (1/30,000 s)", delegate, "", 1.0,
           1.0 / 30000},
      });
}
