// Message model hot paths: content JSON both ways through the registry,
// base64 of media bytes, thumbnails, and voice conversion.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/Utilities/KVAMRDataConverter.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

// The static initializer runs once per process, whichever benchmark calls Quiet first. It sets a
// temporary home (or /tmp if mkdtemp fails), silences logging and registers KVTextMessage with the
// shared mapper.
void Quiet() {
  static bool once = [] {
    char home[] = "/tmp/kovo-bench-model-XXXXXX";
    kovo::Paths::setHomeForTesting(::mkdtemp(home) ? home : "/tmp");
    kovo::SetLogSinkForTesting([](std::string_view) {});
    KVMessageMapper::sharedMapper().registerMessageType<KVTextMessage>();
    return true;
  }();
  (void)once;
}

std::vector<uint8_t> TonePcm(int seconds) {
  std::vector<uint8_t> pcm;
  // Produces `seconds` × 8000 samples of a 440 Hz sine with amplitude 8000. Each sample is written
  // as two bytes, low byte first, so one second is 16,000 bytes.
  for (int i = 0; i < 8000 * seconds; ++i) {
    auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 8000.0));
    pcm.push_back(static_cast<uint8_t>(s));
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return pcm;
}

void BM_TextEncode(benchmark::State& state) {
  Quiet();
  auto message = KVTextMessage::messageWithContent(std::string(200, 'x'));
  message->senderUserInfo = std::make_shared<KVUserInfo>("u1", "Ann", "http://p");
  // The message and its sender info are built once; only encode() is timed.
  for (auto _ : state) benchmark::DoNotOptimize(message->encode());
}
BENCHMARK(BM_TextEncode);

void BM_TextDecodeThroughRegistry(benchmark::State& state) {
  Quiet();
  // Encoded once, so only the lookup and decode through the mapper are timed.
  auto bytes = KVTextMessage::messageWithContent(std::string(200, 'x'))->encode();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        KVMessageMapper::sharedMapper().messageContentWithTypeIdentifier("KV:TxtMsg", bytes));
  }
}
BENCHMARK(BM_TextDecodeThroughRegistry);

void BM_Base64Decode64K(benchmark::State& state) {
  std::string text = KVUtilities::base64EncodedStringFrom(std::vector<uint8_t>(65536, 0xA5));
  for (auto _ : state) benchmark::DoNotOptimize(KVUtilities::dataWithBase64EncodedString(text));
  // Bytes processed counts the base64 text length, not the 65,536 decoded bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode64K);

void BM_ImageMessageFrom1080p(benchmark::State& state) {
  Quiet();
  kovo::Image photo(1920, 1080);
  // Fills the 1920×1080 buffer with i × 31 truncated to a byte, so the pixels are not uniform.
  for (size_t i = 0; i < photo.pixels().size(); ++i) photo.pixels()[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) {
    auto message = KVImageMessage::messageWithImage(photo);
    benchmark::DoNotOptimize(message->encode());
  }
}
BENCHMARK(BM_ImageMessageFrom1080p)->Unit(benchmark::kMillisecond);

void BM_AmrEncodeOneSecond(benchmark::State& state) {
  Quiet();
  std::vector<uint8_t> pcm = TonePcm(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(KVAMRDataConverter::sharedAMRDataConverter().ecodeWAVEToAMR(pcm, 1, 16));
  }
}
BENCHMARK(BM_AmrEncodeOneSecond)->Unit(benchmark::kMillisecond);

void BM_AmrDecodeOneSecond(benchmark::State& state) {
  Quiet();
  // The AMR input is encoded once outside the loop, so only decoding is timed.
  std::vector<uint8_t> amr =
      *KVAMRDataConverter::sharedAMRDataConverter().ecodeWAVEToAMR(TonePcm(1), 1, 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(KVAMRDataConverter::sharedAMRDataConverter().dcodeAMRToWAVE(amr));
  }
}
BENCHMARK(BM_AmrDecodeOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
