// Kmtp frames encoded and decoded per second (100-byte and 4 KiB
// publishes). The publish round trips are bench_publish's.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/transport/CircularBuffer.h"
#include "core/transport/CoreLog.h"
#include "core/transport/KmtpPackage.h"
#include "core/transport/KmtpReader.h"
#include "tests/support/KmtpTestServer.h"

namespace {

using namespace KovoCloud;

// Installs a log sink that drops every line, so log output does not enter the timings.
void Quiet() { SetLogSinkForTesting([](std::string_view) {}); }

void BM_EncodePublish(benchmark::State& state) {
  Quiet();
  std::vector<unsigned char> payload(static_cast<size_t>(state.range(0)), 'p');
  uint16_t id = 0;
  for (auto _ : state) {
    // The id is incremented before each use, so the first packet is 1; being a uint16_t it wraps
    // to 0 after 65,535 iterations.
    CKmtpPublish packet(++id, payload.data(), payload.size(), "ppMsgP", "target", 1, false, nullptr);
    benchmark::DoNotOptimize(packet.GetData());
  }
  state.SetItemsProcessed(state.iterations());
  // Only the payload size counts as bytes, not the header, topic or target.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodePublish)->Arg(100)->Arg(4096);

void BM_DecodePublish(benchmark::State& state) {
  Quiet();
  // The body starts with 8 zero bytes, which the reader skips below. After them come a u32, the
  // topic, the target, a u16 and then the payload, in the order the reader takes them.
  std::vector<uint8_t> body(8, 0);
  KovoTest::KmtpTestServer::PutU32(body, 1700000000);
  KovoTest::KmtpTestServer::PutString(body, "ppMsgP");
  KovoTest::KmtpTestServer::PutString(body, "target");
  KovoTest::KmtpTestServer::PutU16(body, 1);
  body.resize(body.size() + static_cast<size_t>(state.range(0)), 'p');
  // The frame is built once. Each iteration writes it into the ring and reads it back as a
  // package, so only decoding is timed.
  std::vector<uint8_t> frame = KovoTest::KmtpTestServer::Frame(3, 1, body);
  CircularBuffer ring(20480);
  for (auto _ : state) {
    ring.Write(frame.data(), frame.size());
    uint16_t id = 0;
    std::unique_ptr<ReceivedPackage> p;
    ReadKmtpPackage(ring, p, id);
    // The body is descrambled before any field is read from it.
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

}  // namespace

BENCHMARK_MAIN();
