// Kmtp frames encoded and decoded per second (100-byte and 4 KiB
// publishes), and the loopback round trip of a QoS 1 publish to its PUBACK
// through the real channel against the test server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/transport/CWork.h"
#include "core/transport/CircularBuffer.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/KmtpPackage.h"
#include "core/transport/KmtpReader.h"
#include "core/transport/Transport.h"
#include "tests/support/KmtpTestServer.h"

namespace {

using namespace KovoCloud;

void Quiet() { SetLogSinkForTesting([](std::string_view) {}); }

void BM_EncodePublish(benchmark::State& state) {
  Quiet();
  std::vector<unsigned char> payload(static_cast<size_t>(state.range(0)), 'p');
  uint16_t id = 0;
  for (auto _ : state) {
    CKmtpPublish packet(++id, payload.data(), payload.size(), "ppMsgP", "target", 1, false, nullptr);
    benchmark::DoNotOptimize(packet.GetData());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodePublish)->Arg(100)->Arg(4096);

void BM_DecodePublish(benchmark::State& state) {
  Quiet();
  std::vector<uint8_t> body(8, 0);
  KovoTest::KmtpTestServer::PutU32(body, 1700000000);
  KovoTest::KmtpTestServer::PutString(body, "ppMsgP");
  KovoTest::KmtpTestServer::PutString(body, "target");
  KovoTest::KmtpTestServer::PutU16(body, 1);
  body.resize(body.size() + static_cast<size_t>(state.range(0)), 'p');
  std::vector<uint8_t> frame = KovoTest::KmtpTestServer::Frame(3, 1, body);
  CircularBuffer ring(20480);
  for (auto _ : state) {
    ring.Write(frame.data(), frame.size());
    uint16_t id = 0;
    std::unique_ptr<ReceivedPackage> p;
    ReadKmtpPackage(ring, p, id);
    p->Descramble();
    KmtpReader r(p->Body(), p->remainingLength);
    r.Skip(8);
    r.ReadUint32();
    auto topic = r.GetUtf8String();
    auto target = r.GetUtf8String();
    benchmark::DoNotOptimize(r.ReadUint16());
    benchmark::DoNotOptimize(topic);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodePublish)->Arg(100)->Arg(4096);

class Waiter : public ICallback {
 public:
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  void Error(int32_t code, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
    done_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = false;
  }
  int32_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return done_; });
    return done_ ? code_ : -1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  int32_t code_ = 0;
};

// One publish in flight at a time; reports median and p99 round trip.
void BM_PublishRoundTrip(benchmark::State& state) {
  Quiet();
  SetSegvHandlerEnabledForTesting(false);
  KovoTest::KmtpTestServer server(std::chrono::seconds(300));
  if (!server.Start()) {
    state.SkipWithError("server did not start");
    return;
  }
  CoreSettings saved = GetCoreSettings();
  CoreSettings settings = saved;
  settings.defaultNaviUrl = server.NaviUrl();
  SetCoreSettingsForTesting(settings);
  Waiter connect;
  CWork* channel = CreateAChannel("bench", "", "device", "appkey", "token", &connect);
  if (connect.Wait() != 0) {
    state.SkipWithError("no login");
    return;
  }
  std::vector<unsigned char> payload(100, 'p');
  std::vector<double> micros;
  Waiter ack;
  for (auto _ : state) {
    ack.Reset();
    auto start = std::chrono::steady_clock::now();
    SendPublish(channel, "ppMsgP", "target", 1, false, payload.data(), payload.size(), &ack);
    if (ack.Wait() != 0) {
      state.SkipWithError("no ack");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.SetItemsProcessed(state.iterations());
  DestroyChannel(3);
  while (ChannelExistsForTesting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Stop();
  SetCoreSettingsForTesting(saved);
}
BENCHMARK(BM_PublishRoundTrip)->UseRealTime()->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
