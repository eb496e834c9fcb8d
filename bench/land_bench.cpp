// The land stage and the land and tile lookup kernels on a 3840 x 3200 world: host time per
// native step. A land block is one 2 x 2 block of the density pass (4 map cells); the
// figures are per block and per map cell. Figures only.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/land_stage.h"
#include "sim/world/world.h"

#if KV_BENCH_HAVE_SYNTHETIC_GAME
#include "support/sim_routines.h"
#endif

namespace {

constexpr uint32_t kD = 0x1800, kS = 0x1F00;

KvWorld *BigWorld() {
  static KvWorld *w = [] {
    KvWorld *world = KvWorldCreate();
    KvWorldSetClass(world, 5);
    world->active = 1;
    std::mt19937 rng(1);
    static const uint16_t palette[] = {0, 0, 5, 20, 48, 64, 100, 300, 520, 600, 700, 740, 868, 900};
    for (uint32_t i = 0; i < kKvWorldMaxCells; ++i) world->tiles[i] = palette[rng() % 14];
    for (uint32_t f : {0u, 1u, 2u, 6u, 13u, 15u})
      for (uint32_t i = 0; i < KvWorldFieldSizeWorld(world, f); ++i) world->fields[f][i] = uint8_t(rng());
    return world;
  }();
  return w;
}

Interp816 BlockCpu(uint16_t pc) {
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.dp = kD;
  cpu.sp = kS;
  cpu.pc = pc;
  return cpu;
}

void SetBlock(std::vector<uint8_t> &wram, uint32_t c, uint32_t r) {
  wram[kD + 8] = uint8_t(c);
  wram[kD + 9] = uint8_t(c >> 8);
  wram[kD + 10] = uint8_t(r);
  wram[kD + 11] = uint8_t(r >> 8);
}

// The whole block natively ($9CDF to $9DC9), block after block along the rows.
void BM_LandValueCell(benchmark::State &state) {
  KvWorld *world = BigWorld();
  std::vector<uint8_t> wram(0x20000);
  uint32_t c = 0, r = 0;
  uint64_t blocks = 0, cycles = 0;
  for (auto _ : state) {
    SetBlock(wram, c, r);
    Interp816 cpu = BlockCpu(0x9CDF);
    cycles += land_value_cell(world, &cpu, wram.data(), 100000);
    ++blocks;
    if (++c == 1920) c = 0, r = (r + 1) % 1600;
  }
  state.counters["ns/block"] = benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert) ;
  state.counters["ns/cell"] =
      benchmark::Counter(double(blocks * 4), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["guest cycles/block"] = double(cycles) / double(blocks ? blocks : 1);
}
BENCHMARK(BM_LandValueCell);

// The density loop's call ($9C3B) with the block advance of the larger worlds.
void BM_LandValueCall(benchmark::State &state) {
  KvWorld *world = BigWorld();
  std::vector<uint8_t> wram(0x20000);
  Interp816 cpu = BlockCpu(0x9C3B);
  uint64_t blocks = 0;
  for (auto _ : state) {
    if (cpu.pc != 0x9C3B) {
      SetBlock(wram, 0, 0);
      cpu = BlockCpu(0x9C3B);
    }
    cpu.mf = 0;
    benchmark::DoNotOptimize(land_value_call(world, &cpu, wram.data(), 100000));
    ++blocks;
  }
  state.counters["ns/block"] =
      benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/cell"] =
      benchmark::Counter(double(blocks * 4), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LandValueCall);

#if KV_BENCH_HAVE_SYNTHETIC_GAME
// The land kernel over one whole block of the rebuilt routine (its tile and pollution
// subroutines offered to the land stage), block after block.
void BM_LandKernelBlock(benchmark::State &state) {
  KvWorld *world = BigWorld();
  const std::vector<uint8_t> image = kvtest::LandRoutineImage();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  std::vector<uint8_t> wram(0x20000);
  uint32_t c = 0, r = 0;
  uint64_t blocks = 0, cycles = 0, whole = 0;
  for (auto _ : state) {
    SetBlock(wram, c, r);
    wram[kS + 1] = 0x3D;
    wram[kS + 2] = 0x9C;
    Interp816 cpu = BlockCpu(0x9CDF);
    cycles += KvLandStep(world, &cpu, wram.data(), 100000);
    whole += cpu.pc == 0x9C3E;
    ++blocks;
    if (++c == 1920) c = 0, r = (r + 1) % 1600;
  }
  KvDispatchBindRom(nullptr, 0);
  state.counters["ns/block"] =
      benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/cell"] =
      benchmark::Counter(double(blocks * 4), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["whole blocks %"] = 100.0 * double(whole) / double(blocks ? blocks : 1);
  state.counters["guest cycles/block"] = double(cycles) / double(blocks ? blocks : 1);
}
BENCHMARK(BM_LandKernelBlock);

uint8_t NoRead(void *, uint32_t) { return 0; }
void NoWrite(void *, uint32_t, uint8_t) {}

// The tile lookup kernel over the whole routine for the cursor cell, cell after cell.
void BM_TileLookupKernel(benchmark::State &state) {
  KvWorld *world = BigWorld();
  const std::vector<uint8_t> image = kvtest::TileLookupImage();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  std::vector<uint8_t> wram(0x20000);
  uint32_t column = 0, row = 0;
  uint64_t calls = 0, cycles = 0;
  for (auto _ : state) {
    wram[0x01D3] = uint8_t(column);
    wram[0x01D4] = uint8_t(column >> 8);
    wram[0x01D5] = uint8_t(row);
    wram[0x01D6] = uint8_t(row >> 8);
    wram[kS + 1] = 0xFF;
    wram[kS + 2] = 0x8F;
    Interp816 cpu{};
    cpu.read = NoRead;
    cpu.write = NoWrite;
    cpu.k = 1;
    cpu.db = 0x7E;
    cpu.i = 1;
    cpu.mf = cpu.xf = 1;
    cpu.dp = 0x0100;
    cpu.sp = kS;
    cpu.pc = 0xC772;
    cycles += KvTileLookupStep(world, &cpu, wram.data(), image.data(), uint32_t(image.size()), 100000);
    ++calls;
    column = (column + 37) % 3840;
    row = (row + 11) % 3200;
  }
  KvDispatchBindRom(nullptr, 0);
  state.counters["ns/lookup"] =
      benchmark::Counter(double(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["guest cycles/lookup"] = double(cycles) / double(calls ? calls : 1);
}
BENCHMARK(BM_TileLookupKernel);
#endif

}  // namespace
