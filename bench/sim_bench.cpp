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

#include "sim/city/census.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/world_hook.h"
#include "sim/world/world.h"
#include "sim/world/world_codec.h"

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

// Native cell steps on the 3840 x 3200 world: the per-cell fetch fast step ($03:82AE) over
// a whole pass of the map, the smoothing fast step ($03:A04A) over every element of field
// 13, and the world hook's cell read ($03:849E). Each figure is cell steps per second; a
// step must stay well under 20 ns for the largest class to run at full speed.
void BM_FastStepCellFetch(benchmark::State &state) {
  KvWorld *w = BigWorld();
  static std::vector<uint8_t> rom = ZoneRom();
  std::vector<uint8_t> wram(0x20000, 0);
  const uint32_t W = KvWorldWidth(w), H = KvWorldHeight(w);
  uint64_t steps = 0, taken = 0;
  for (auto _ : state) {
    for (uint32_t r = 0; r < H; ++r)
      for (uint32_t c = 0; c < W; ++c) {
        Interp816 cpu{};
        cpu.k = cpu.db = 3;
        cpu.mf = 0;
        cpu.i = 1;
        cpu.sp = 0x1F00;
        cpu.dp = 0x0100;
        w->scan_column = uint16_t(c);
        w->scan_row = uint16_t(r);
        const uint32_t off = (r * W + c) * 2;
        wram[0x0100] = uint8_t(off);
        wram[0x0101] = uint8_t(off >> 8);
        cpu.pc = 0x82AE;
        taken += KvWorldGuestFastStep(w, &cpu, wram.data(), rom.data(), uint32_t(rom.size())) != 0;
        ++steps;
      }
  }
  state.counters["cell_steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["taken"] = double(taken) / double(steps ? steps : 1);
}
BENCHMARK(BM_FastStepCellFetch)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FastStepSmoothing(benchmark::State &state) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  const uint32_t fw = KvWorldFieldWidth(w, 13), fh = KvWorldFieldHeight(w, 13);
  uint64_t steps = 0;
  for (auto _ : state) {
    for (uint32_t y = 0; y < fh; ++y)
      for (uint32_t x = 0; x < fw; ++x) {
        Interp816 cpu{};
        cpu.k = cpu.db = 3;
        cpu.mf = 1;
        cpu.i = 1;
        cpu.dp = 0x0300;
        wram[0x0300] = uint8_t(x);
        wram[0x0301] = uint8_t(x >> 8);
        wram[0x0302] = uint8_t(y);
        wram[0x0303] = uint8_t(y >> 8);
        cpu.x = uint16_t(x + fw * y);
        cpu.pc = 0xA04A;
        benchmark::DoNotOptimize(KvWorldGuestFastStep(w, &cpu, wram.data(), nullptr, 0));
        ++steps;
      }
  }
  state.counters["cell_steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["time_per_step"] =
      benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FastStepSmoothing)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HookCellRead(benchmark::State &state) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  uint64_t steps = 0;
  std::mt19937 rng(3);
  for (auto _ : state) {
    for (uint32_t i = 0; i < 1000000; ++i) {
      Interp816 cpu{};
      cpu.k = 3;
      cpu.pc = 0x849E;
      w->cells[4] = uint16_t(rng() % 3840);
      w->cells[5] = uint16_t(rng() % 3200);
      cpu.a = uint16_t((w->cells[5] & 0xFF) << 8 | (w->cells[4] & 0xFF));
      KvWorldGuestStepPrepared(w, &cpu, wram.data());
      benchmark::DoNotOptimize(cpu.a);
      ++steps;
    }
  }
  state.counters["cell_steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HookCellRead)->Unit(benchmark::kMillisecond);

}  // namespace
