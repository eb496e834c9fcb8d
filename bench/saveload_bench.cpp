// Throughput of the in-memory save-load stream that save states and tests use.
#include <benchmark/benchmark.h>

#include <vector>

#include "snes/saveload.h"

static void BM_SaveLoadMemWriter(benchmark::State &state) {
  std::vector<uint8_t> block(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    for (int i = 0; i < 16; i++) saveload_bytes(&w.iface, block.data(), block.size());
    benchmark::DoNotOptimize(w.data);
    saveload_mem_writer_free(&w);
  }
  state.SetBytesProcessed(state.iterations() * 16 * state.range(0));
}
BENCHMARK(BM_SaveLoadMemWriter)->Arg(24)->Arg(65576)->Arg(131072);
