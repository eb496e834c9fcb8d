// The large world at 3840 x 3200: the population census per frame (cached after a frame's
// worth of edits, full rebuild, live count), KVWORLD encode and decode throughput, and the
// resident size of the world and the census beside their planned figures (world about
// 83 MB, census about 75 MB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "sim/census.h"
#include "sim/world.h"
#include "sim/world_codec.h"

namespace {

// Resident set size of the process in bytes (Linux).
double ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * 4096.0;
}

std::vector<uint8_t> ZoneRom() {
  std::vector<uint8_t> rom(524288, 0);
  for (int n = 128; n <= 957; ++n)
    if (n < 137 || n > 148) rom[0x184EB + n] = 1;
  return rom;
}

// One full-size world with a city-like tile mix, shared by every benchmark.
KvWorld *BigWorld() {
  static KvWorld *world = [] {
    KvWorld *w = KvWorldCreate();
    KvWorldReset(w);
    KvWorldSetClass(w, 5);
    w->active = 1;
    std::mt19937 rng(1);
    for (uint32_t i = 0; i < kKvWorldMaxCells; ++i) w->tiles[i] = uint16_t(rng() % 1024);
    for (uint32_t f = 0; f < kKvWorldFieldCount; ++f)
      for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, f); ++i) w->fields[f][i] = uint8_t(rng());
    return w;
  }();
  return world;
}

void BM_WorldResidentSize(benchmark::State &state) {
  const double before = ResidentBytes();
  KvWorld *w = nullptr;
  for (auto _ : state) {
    w = KvWorldCreate();
    KvWorldReset(w);  // touches every page, as the host's world does once a city exists
    KvWorldSetClass(w, 5);
    benchmark::DoNotOptimize(w);
    state.PauseTiming();
    state.counters["resident_MB"] = (ResidentBytes() - before) / 1e6;
    KvWorldDestroy(w);
    state.ResumeTiming();
  }
  state.counters["record_MB"] = double(sizeof(KvWorld)) / 1e6;
  state.counters["planned_MB"] = 82.944080;
}
BENCHMARK(BM_WorldResidentSize)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CensusResidentSize(benchmark::State &state) {
  KvWorld *w = BigWorld();
  const std::vector<uint8_t> rom = ZoneRom();
  std::vector<uint8_t> wram(0x20000, 0);
  for (auto _ : state) {
    const double before = ResidentBytes();
    KvPopulationCensus *c = KvPopulationCensusCreate();
    KvPopulation pop{};
    KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), uint32_t(rom.size()));
    // The dirty list is touched only as far as edits queue cells: the rest stays unmapped.
    state.counters["resident_MB"] = (ResidentBytes() - before) / 1e6;
    KvPopulationCensusDestroy(c);
  }
  state.counters["planned_MB"] = 75.0;
}
BENCHMARK(BM_CensusResidentSize)->Iterations(1)->Unit(benchmark::kMillisecond);

// A frame of play: `edits` tiles change, then the cached census refreshes.
void BM_CensusCachedPerFrame(benchmark::State &state) {
  KvWorld *w = BigWorld();
  const std::vector<uint8_t> rom = ZoneRom();
  std::vector<uint8_t> wram(0x20000, 0);
  KvPopulationCensus *c = KvPopulationCensusCreate();
  KvPopulation pop{};
  KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), uint32_t(rom.size()));
  std::mt19937 rng(2);
  const int edits = int(state.range(0));
  uint64_t evaluated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int e = 0; e < edits; ++e)
      KvWorldPutCell(w, int32_t(rng() % 3840), int32_t(rng() % 3200), uint16_t(rng() % 1024));
    state.ResumeTiming();
    KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), uint32_t(rom.size()));
    evaluated += KvPopulationCensusEvaluatedCells(c);
  }
  state.counters["cells_recounted"] = double(evaluated) / double(state.iterations());
  state.SetLabel("3840x3200, " + std::to_string(edits) + " edits per frame");
  KvPopulationCensusDestroy(c);
}
BENCHMARK(BM_CensusCachedPerFrame)->Arg(0)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_CensusFullRebuild(benchmark::State &state) {
  KvWorld *w = BigWorld();
  const std::vector<uint8_t> rom = ZoneRom();
  std::vector<uint8_t> wram(0x20000, 0);
  KvPopulationCensus *c = KvPopulationCensusCreate();
  KvPopulation pop{};
  for (auto _ : state) {
    KvPopulationRefreshCached(c, &pop, wram.data(), nullptr, rom.data(), uint32_t(rom.size()));  // invalidates
    KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), uint32_t(rom.size()));
  }
  state.counters["cells/s"] = benchmark::Counter(double(kKvWorldMaxCells), benchmark::Counter::kIsIterationInvariantRate);
  KvPopulationCensusDestroy(c);
}
BENCHMARK(BM_CensusFullRebuild)->Unit(benchmark::kMillisecond);

void BM_CensusLive(benchmark::State &state) {
  KvWorld *w = BigWorld();
  const std::vector<uint8_t> rom = ZoneRom();
  std::vector<uint8_t> wram(0x20000, 0);
  KvPopulation pop{};
  for (auto _ : state) KvPopulationRefreshLive(&pop, wram.data(), w, rom.data(), uint32_t(rom.size()));
  state.counters["cells/s"] = benchmark::Counter(double(kKvWorldMaxCells), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CensusLive)->Unit(benchmark::kMillisecond);

void BM_WorldEncode(benchmark::State &state) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> image(KvWorldEncodedSize());
  for (auto _ : state) benchmark::DoNotOptimize(KvWorldEncode(w, image.data(), image.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_WorldEncode)->Unit(benchmark::kMillisecond);

void BM_WorldDecode(benchmark::State &state) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> image(KvWorldEncodedSize());
  KvWorldEncode(w, image.data(), image.size());
  KvWorld *target = KvWorldCreate();
  KvWorldReset(target);  // first touch of the record's pages outside the timing (see BM_WorldResidentSize)
  for (auto _ : state) benchmark::DoNotOptimize(KvWorldDecode(target, image.data(), image.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
  KvWorldDestroy(target);
}
BENCHMARK(BM_WorldDecode)->Unit(benchmark::kMillisecond);

// The part of a decode that clears the record (every load starts a new, zeroed world).
void BM_WorldReset(benchmark::State &state) {
  KvWorld *target = KvWorldCreate();
  KvWorldReset(target);
  for (auto _ : state) KvWorldReset(target);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof(KvWorld)));
  KvWorldDestroy(target);
}
BENCHMARK(BM_WorldReset)->Unit(benchmark::kMillisecond);

}  // namespace
