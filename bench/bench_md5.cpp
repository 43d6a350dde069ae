// MD5 throughput. Compare with: head -c 64M /dev/urandom > /tmp/x && time md5sum /tmp/x
#include <benchmark/benchmark.h>

#include <string>

#include "core/transport/MD5.h"

static void BM_MD5(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    KovoCloud::MD5 md5(data);
    benchmark::DoNotOptimize(md5.HexDigest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(4096)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
