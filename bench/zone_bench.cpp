// The zone steps and the Zoning kernel on a 3840 x 3200 world: host nanoseconds per native
// cell step ("ns_per_cell"), each step run at cells spread over the whole map:
//   - house count: the 8 cells around a zone ($9A3E), one call per zone;
//   - house site: the 4-pass site loop ($987F), one call;
//   - zone placement: art choice, nine checks and nine writes from $98B8 ("ns_per_cell" per
//     placed cell, "ns_per_zone" per zone);
//   - quality step ($9468) and control step ($9495 block), one call per 2 x 2 block;
//   - house removal ($970B), one call over a 3 x 3 footprint;
//   - the Zoning kernel running the synthetic quality routine ($9468 to its RTS) per block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/zoning.h"
#include "sim/world/world.h"
#include "sim/world/world_hook.h"
#include "sim/stages/zone_stages.h"

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
#include "support/fixtures.h"
#include "support/lorom.h"
#endif

namespace {

// Builds the world on first use and gives the same one to each benchmark here. The fixed seed 11
// repeats the starting map from run to run, but BM_ZonePlacement stores tiles into it, so
// benchmarks that follow in the same process start from the changed map.
KvWorld *BigWorld() {
  static KvWorld *world = [] {
    KvWorld *w = KvWorldCreate();
    KvWorldReset(w);
    KvWorldSetClass(w, 5);
    w->active = 1;
    std::mt19937 rng(11);
    for (uint32_t i = 0; i < KvWorldCells(w); ++i) w->tiles[i] = uint16_t(rng() % 160);
    // Fields have their own sizes, so the length is asked for per field; fields other than these
    // three keep what the reset left.
    for (uint32_t k : {0u, 2u, 3u})
      for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, k); ++i) w->fields[k][i] = uint8_t(rng());
    return w;
  }();
  return world;
}

std::vector<uint8_t> Rom() {
  std::vector<uint8_t> rom(524288, 0);
#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
  // This replaces the whole vector, so the table bytes below must be written after it.
  rom = kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("zoning_routine")).Build();
#endif
  // LoROM bank 3 starts at file offset 3 * 0x8000 = 0x18000, so $992B is byte 0x1992B.
  auto at = [&](uint16_t a) -> uint8_t & { return rom[0x18000u + (a - 0x8000u)]; };
  for (int i = 0; i < 256; ++i) at(uint16_t(0x992B + i)) = uint8_t(i / 8);
  at(0x98B0) = 1;
  at(0x98B4) = 0xFF;
  // Nine little-endian words, 240 per row and 2 per column: entry 5 is 240 + 4 = 244, and entry 8
  // is 480 + 4 = 484, stored as E4 01.
  for (int i = 0; i < 9; ++i) {
    at(uint16_t(0x9733 + 2 * i)) = uint8_t(i / 3 * 240 + i % 3 * 2);
    at(uint16_t(0x9734 + 2 * i)) = uint8_t((i / 3 * 240 + i % 3 * 2) >> 8);
  }
  return rom;
}

// With these bus stubs a read through the CPU gives 0 and a write is dropped, so the guest's data
// has to come from the wram and rom arrays passed to the steps.
uint8_t NoRead(void *, uint32_t) { return 0; }
void NoWrite(void *, uint32_t, uint8_t) {}

// A fresh register set in bank 3 for one step; fields not set here are zero. A true m means an
// 8-bit accumulator, false a 16-bit one.
Interp816 Cpu(uint16_t pc, uint16_t dp, uint16_t sp, bool m) {
  Interp816 c{};
  c.read = NoRead;
  c.write = NoWrite;
  c.k = c.db = 3;
  c.i = 1;
  c.pc = pc;
  c.dp = dp;
  c.sp = sp;
  c.mf = m;
  return c;
}

// The zones visited: a lattice of cells over the whole map.
constexpr int kStep = 37;

// Puts the world's current cell and the guest's bytes at (column, row).
void Visit(KvWorld *w, uint8_t *wram, int column, int row) {
  // The world keeps the full coordinates while the guest's bytes keep the low 8 bits: column 261
  // is 261 in cells[4] but 5 in work RAM.
  w->cells[4] = uint16_t(column);
  w->cells[5] = uint16_t(row);
  wram[0x0B85] = uint8_t(column);
  wram[0x0B86] = uint8_t(row);
}

// Runs body once per lattice cell, one whole walk per iteration. Work RAM starts zeroed for each
// benchmark and then carries over between visits, so a body must set again whatever its step
// consumes. A false result ends the benchmark with an error, before any counter is set.
template <class Body>
void OverTheMap(benchmark::State &state, uint32_t cells_per_visit, Body body) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  uint64_t visits = 0;
  for (auto _ : state) {
    // Staying two cells off each edge keeps the 3 x 3 block around a visited cell inside the map.
    for (int row = 2; row < int(KvWorldHeight(w)) - 2; row += kStep)
      for (int column = 2; column < int(KvWorldWidth(w)) - 2; column += kStep) {
        Visit(w, wram.data(), column, row);
        if (!body(w, wram.data(), column, row)) {
          state.SkipWithError("a step was declined");
          return;
        }
        ++visits;
      }
  }
  // Rate and invert together give seconds per cell, which the console prints with an SI suffix: 9
  // cells in 72 ns show as 8n.
  state.counters["ns_per_cell"] = benchmark::Counter(double(visits * cells_per_visit),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_call"] =
      benchmark::Counter(double(visits), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ZoneHousingCount(benchmark::State &state) {
  OverTheMap(state, 8, [](KvWorld *w, uint8_t *wram, int, int) {
    Interp816 cpu = Cpu(0x9A3E, 0x1806, 0x1F00, false);
    return KvWorldGuestHousingStep(w, &cpu, wram, 512) != 0;
  });
}
// Five iterations are five whole walks, and the millisecond time is that of one walk.
BENCHMARK(BM_ZoneHousingCount)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZoneHouseSite(benchmark::State &state) {
  const std::vector<uint8_t> rom = Rom();
  OverTheMap(state, 4, [&](KvWorld *w, uint8_t *wram, int column, int row) {
    Interp816 cpu = Cpu(0x987F, 0x1800, 0x1F00, true);
    // The site's column and row, at direct page + 6 and + 7.
    wram[0x1806] = uint8_t(column);
    wram[0x1807] = uint8_t(row);
    return KvWorldGuestHouseSiteStep(w, &cpu, wram, rom.data(), uint32_t(rom.size()), 512) != 0;
  });
}
BENCHMARK(BM_ZoneHouseSite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZonePlacement(benchmark::State &state) {
  const std::vector<uint8_t> rom = Rom();
  OverTheMap(state, 9, [&](KvWorld *w, uint8_t *wram, int column, int row) {
    // Puts tiles 0 to 8 back under the footprint before each placement, since the step overwrites
    // them; i = 5 lands at (column + 1, row). These stores are part of the measured time.
    for (int i = 0; i < 9; ++i) w->tiles[(row - 1 + i / 3) * KvWorldWidth(w) + column - 1 + i % 3] = uint16_t(i);
    Interp816 cpu = Cpu(0x98B8, 0x1806, 0x1F80, false);
    // A return address of $C123 just above the stack pointer. RTS adds one, so the pc check for
    // $C124 below shows that the step ran through to its return.
    wram[0x1F81] = 0x23;
    wram[0x1F82] = 0xC1;
    cpu.a = 0x21;
    return KvWorldGuestZoneArtStep(w, &cpu, wram, rom.data(), uint32_t(rom.size()), 4096) != 0 && cpu.pc == 0xC124;
  });
}
BENCHMARK(BM_ZonePlacement)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZoneQualityStep(benchmark::State &state) {
  OverTheMap(state, 1, [](KvWorld *w, uint8_t *wram, int, int) {
    Interp816 cpu = Cpu(0x9468, 0x1E00, 0x1F00, false);
    return KvZoningQualityStep(w, &cpu, wram, 4096) != 0;
  });
}
BENCHMARK(BM_ZoneQualityStep)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZoneControlStep(benchmark::State &state) {
  const std::vector<uint8_t> rom = Rom();
  OverTheMap(state, 1, [&](KvWorld *w, uint8_t *wram, int, int) {
    Interp816 cpu = Cpu(0x9495, 0x1E00, 0x1F00, false);
    return KvZoningControlStep(w, &cpu, wram, rom.data(), 4096) != 0;
  });
}
BENCHMARK(BM_ZoneControlStep)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZoneHouseRemoval(benchmark::State &state) {
  const std::vector<uint8_t> rom = Rom();
  OverTheMap(state, 9, [&](KvWorld *w, uint8_t *wram, int column, int row) {
    Interp816 cpu = Cpu(0x970B, 0x1E00, 0x1F00, false);
    const uint32_t top_left = uint32_t(2 * ((row - 1) * int(KvWorldWidth(w)) + column - 1));
    // The byte offset of the footprint's top-left tile, two bytes per cell. The cursor holds it
    // whole, the guest's word at direct page + 8 only its low 16 bits: 0x12346 leaves 0x2346.
    w->tile_cursor[0] = top_left;
    wram[0x1E08] = uint8_t(top_left);
    wram[0x1E09] = uint8_t(top_left >> 8);
    return house_remove(w, &cpu, wram, rom.data(), uint32_t(rom.size())) != 0;
  });
}
BENCHMARK(BM_ZoneHouseRemoval)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
void BM_ZoningKernelQualityRoutine(benchmark::State &state) {
  const std::vector<uint8_t> rom = Rom();
  // Binding has to come first, as the check below asks whether the kernel accepted this image.
  KvDispatchBindRom(rom.data(), uint32_t(rom.size()));
  if (!KvZoningEnabled()) {
    state.SkipWithError("the Zoning kernel did not bind to the synthetic routines");
    return;
  }
  OverTheMap(state, 1, [&](KvWorld *w, uint8_t *wram, int, int) {
    Interp816 cpu = Cpu(0x9468, 0x1E00, 0x1F00, false);
    // The return address $BFFF makes the routine's RTS land on $C000, which the body checks.
    wram[0x1F01] = 0xFF;
    wram[0x1F02] = 0xBF;
    return KvZoningAcceleratedStep(w, &cpu, wram, rom.data(), 4096) != 0 && cpu.pc == 0xC000;
  });
  // Ends the binding before the local image goes away. A declined step gets here too, because it
  // returns only from OverTheMap.
  KvDispatchBindRom(nullptr, 0);
}
BENCHMARK(BM_ZoningKernelQualityRoutine)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace
