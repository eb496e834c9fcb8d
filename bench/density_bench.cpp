// The smoothing and density stages and the Smoothing and Density kernels on a 3840 x 3200
// world: host time per native cell step (a smoothing cell is one element of the half grid,
// a density tile one map cell, a terrain cell one element of the quarter grid), with the
// guest cycles each step charges. Figures only.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/stages/density_stage.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/smoothing_stage.h"
#include "sim/world/world.h"
#include "sim/world/world_hook.h"
#include "snes/wram_word.h"

#if KV_BENCH_HAVE_SYNTHETIC_GAME
#include "support/fixtures.h"
#include "support/lorom.h"
#endif

namespace {

constexpr uint32_t kD = 0x1800, kS = 0x1F00;

KvWorld *BigWorld() {
  static KvWorld *w = [] {
    KvWorld *world = KvWorldCreate();
    KvWorldSetClass(world, 5);
    world->active = 1;
    world->cells[4] = 1920;
    world->cells[5] = 1600;
    std::mt19937 rng(7);
    static const uint16_t palette[] = {0, 0, 5, 20, 48, 64, 100, 160, 300, 520, 600, 700, 900, 950};
    for (uint32_t i = 0; i < kKvWorldMaxCells; ++i) world->tiles[i] = palette[rng() % 14];
    for (uint32_t f : {2u, 6u, 13u, 14u, 15u})
      for (uint32_t i = 0; i < KvWorldFieldSizeWorld(world, f); ++i) world->fields[f][i] = uint8_t(rng());
    return world;
  }();
  return w;
}

// A 512 KiB image whose property table marks tiles 132 and up as zone tiles.
const std::vector<uint8_t> &PropertyImage() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> rom(512 * 1024);
    for (uint32_t t = 132; t < 1024; ++t) rom[kKvTilePropertiesOffset + t] = 1;
    return rom;
  }();
  return image;
}

Interp816 Cpu(uint16_t pc, uint8_t m) {
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.mf = m;
  cpu.dp = kD;
  cpu.sp = kS;
  cpu.pc = pc;
  return cpu;
}

void Put(std::vector<uint8_t> &wram, uint32_t at, uint32_t v) {
  wram[at] = uint8_t(v);
  wram[at + 1] = uint8_t(v >> 8);
}

void PerCell(benchmark::State &state, uint64_t cells, uint64_t cycles) {
  state.counters["ns/cell"] = benchmark::Counter(double(cells), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["guest cycles/cell"] = double(cycles) / double(cells ? cells : 1);
}

// One CPU smoothing cell ($A040 to $A09F) and its advance, along the 1920 x 1600 half grid.
void BM_SmoothingCell(benchmark::State &state) {
  KvWorld *world = BigWorld();
  KvWorldGuestSetStencilBackend(nullptr);
  std::vector<uint8_t> wram(0x20000);
  Interp816 cpu = Cpu(0xA040, 0);
  uint64_t cells = 0, cycles = 0;
  for (auto _ : state) {
    uint32_t r = diffusion_cell(world, &cpu, wram.data(), 100000);
    r += spatial_advance(world, &cpu, wram.data(), 100000);
    if (!r || cpu.pc != 0xA040) cpu = Cpu(0xA040, 0), Put(wram, kD, 0), Put(wram, kD + 2, 0);
    cycles += r;
    ++cells;
  }
  PerCell(state, cells, cycles);
}
BENCHMARK(BM_SmoothingCell);

// Spans from the field backend's result (the CPU twin's words, computed once beforehand)
// of about a row each, the per-cell guest state written once per span.
void BM_SmoothingSpan(benchmark::State &state) {
  KvWorld *world = BigWorld();
  const KvStencilBackend *twin = KvStencilCpuTwin();
  KvWorldGuestSetStencilBackend(twin);
  twin->begin(twin->context, world, 13);
  std::vector<uint8_t> wram(0x20000);
  Interp816 cpu = Cpu(0xA040, 0);
  uint64_t cells = 0, cycles = 0;
  auto at = [&] {
    return cpu.pc == 0xA0B3 ? 1920u * 1600u
                            : kv_wram_bank0_word(wram.data(), kD) + 1920u * kv_wram_bank0_word(wram.data(), kD + 2);
  };
  for (auto _ : state) {
    const uint32_t before = at();
    const uint32_t r = diffusion_field_span(world, &cpu, wram.data(), 1920 * 160);
    cycles += r;
    cells += at() - before;
    if (!r || cpu.pc != 0xA040) cpu = Cpu(0xA040, 0), Put(wram, kD, 0), Put(wram, kD + 2, 0);
  }
  KvWorldGuestSetStencilBackend(nullptr);
  PerCell(state, cells, cycles);
}
BENCHMARK(BM_SmoothingSpan);

// One map tile of the density scan ($9AF7 and the advance; zone tiles through the owner).
void BM_DensityScanTile(benchmark::State &state) {
  KvWorld *world = BigWorld();
  const std::vector<uint8_t> &rom = PropertyImage();
  KvWorldGuestBindRom(rom.data(), uint32_t(rom.size()));
  std::vector<uint8_t> wram(0x20000);
  Interp816 cpu = Cpu(0x9AF7, 0);
  uint64_t tiles = 0, cycles = 0;
  for (auto _ : state) {
    const uint32_t r = density_scan(world, &cpu, wram.data(), rom.data(), 4096);
    if (!r || cpu.pc != 0x9AF7) {
      cpu = Cpu(0x9AF7, 0);
      Put(wram, kD + 16, 0);
      Put(wram, kD + 18, 0);
    }
    cycles += r;
    ++tiles;
  }
  PerCell(state, tiles, cycles);
}
BENCHMARK(BM_DensityScanTile);

// One quarter-grid cell of the terrain smoothing, taken at the advance ($A01D) as on the
// largest worlds.
void BM_TerrainCell(benchmark::State &state) {
  KvWorld *world = BigWorld();
  std::vector<uint8_t> wram(0x20000);
  Interp816 cpu = Cpu(0xA01D, 1);
  uint64_t cells = 0, cycles = 0;
  for (auto _ : state) {
    const uint32_t r = density_cell(world, &cpu, wram.data(), 4096);
    if (!r) cpu = Cpu(0xA01D, 1), Put(wram, kD, 0), Put(wram, kD + 2, 0);
    cycles += r;
    ++cells;
  }
  PerCell(state, cells, cycles);
}
BENCHMARK(BM_TerrainCell);

// One cell of the pollution loop ($9C77) and its advance ($9CB0).
void BM_PollutionCell(benchmark::State &state) {
  KvWorld *world = BigWorld();
  std::vector<uint8_t> wram(0x20000);
  Interp816 cpu = Cpu(0x9C77, 1);
  uint64_t cells = 0, cycles = 0;
  for (auto _ : state) {
    uint32_t r = pollution_cell(world, &cpu, wram.data(), 4096);
    r += spatial_advance(world, &cpu, wram.data(), 4096);
    if (!r || cpu.pc != 0x9C77) cpu = Cpu(0x9C77, 1), Put(wram, kD + 8, 0), Put(wram, kD + 10, 0);
    cycles += r;
    ++cells;
  }
  PerCell(state, cells, cycles);
}
BENCHMARK(BM_PollutionCell);

#if KV_BENCH_HAVE_SYNTHETIC_GAME
// The Smoothing kernel over pass 1 in calls of 4,096 cycles, as the kernel lane gives them,
// on the test image that lays the passes out at their addresses.
void BM_SmoothingKernel(benchmark::State &state) {
  static const std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("density_stretch")).Build();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  KvWorld *world = BigWorld();
  KvWorldGuestSetStencilBackend(nullptr);
  std::vector<uint8_t> wram(0x20000);
  Interp816 cpu{};
  auto start = [&] {
    cpu = Cpu(0xA040, 0);
    Put(wram, kD, 0);
    Put(wram, kD + 2, 0);
  };
  start();
  uint64_t cells = 0, cycles = 0;
  for (auto _ : state) {
    const uint32_t before = kv_wram_bank0_word(wram.data(), kD) + 1920u * kv_wram_bank0_word(wram.data(), kD + 2);
    const uint32_t r = KvSmoothingStep(world, &cpu, wram.data(), image.data(), 4096);
    const uint32_t after = kv_wram_bank0_word(wram.data(), kD) + 1920u * kv_wram_bank0_word(wram.data(), kD + 2);
    cycles += r;
    cells += after - before;
    if (!r || cpu.pc != 0xA040) start();
  }
  PerCell(state, cells, cycles);
}
BENCHMARK(BM_SmoothingKernel);
#endif

}  // namespace
