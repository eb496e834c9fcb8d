// The infrastructure and transport steps on a 3840 x 3200 world: host time per native
// step, one map cell per step, cell after cell along the rows. Figures only.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sim/stages/network_steps.h"
#include "sim/world/world.h"

namespace {

// Times three per-cell steps by calling them directly with hand-made 65816 registers and work RAM.
// The benchmarks share one pseudo-random world; a loop pass stores the current cell, builds fresh
// registers, runs the step, adds the cycles it returns and moves on, so this setup is part of the
// measured time. The bytes written at kS + 1 and kS + 2 must stay just above the stack pointer
// that Cpu loads.
constexpr uint32_t kD = 0x1800, kS = 0x1F80;

// Built on the first call and kept until the process ends, so whatever a step writes into the map
// stays for the next benchmark.
KvWorld *BigWorld() {
  static KvWorld *w = [] {
    KvWorld *world = KvWorldCreate();
    KvWorldSetClass(world, 5);
    world->active = 1;
    std::mt19937 rng(3);
    // The mask keeps bit 15 and the low ten bits: 0xFFFF becomes 0x83FF.
    for (uint32_t i = 0; i < kKvWorldMaxCells; ++i) world->tiles[i] = uint16_t(rng() & 0x83FF);
    for (uint32_t i = 0; i < KvWorldFieldSizeWorld(world, 4); ++i) world->fields[4][i] = uint8_t(rng());
    return world;
  }();
  return w;
}

Interp816 Cpu(uint16_t pc, uint16_t D) {
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.dp = D;
  cpu.sp = kS;
  cpu.pc = pc;
  return cpu;
}

// Cells (1..W-2, 1..H-2) in row order, wrapping.
struct Walk {
  uint32_t c = 1, r = 1;
  // Skipping the border gives a visited cell neighbours on all four sides; at width 3840, c goes
  // from 3838 to 1 of the next row.
  void Next() {
    if (++c >= kKvWorldMaxWidth - 1) {
      c = 1;
      if (++r >= kKvWorldMaxHeight - 1) r = 1;
    }
  }
};

void Enter(KvWorld *world, std::vector<uint8_t> &wram, const Walk &at) {
  world->cells[4] = uint16_t(at.c);
  world->cells[5] = uint16_t(at.r);
  // WRAM gets only the low byte: column 300 is stored as 44.
  wram[0x0B85] = uint8_t(at.c);
  wram[0x0B86] = uint8_t(at.r);
}

void BM_TransportNeighbor(benchmark::State &state) {
  KvWorld *world = BigWorld();
  std::vector<uint8_t> wram(0x20000);
  // Little-endian word $B33D: a 65816 RTS pulls it from S + 1 and resumes one byte further, at
  // $B33E.
  wram[kS + 1] = 0x3D;
  wram[kS + 2] = 0xB3;
  Walk at;
  uint64_t cycles = 0, steps = 0;
  for (auto _ : state) {
    Enter(world, wram, at);
    Interp816 cpu = Cpu(0xB370, kD);
    cpu.a = uint16_t(steps & 3);
    cycles += KvWorldGuestTransportNeighborStep(world, &cpu, wram.data(), 1000);
    benchmark::DoNotOptimize(cpu.a);
    at.Next();
    ++steps;
  }
  state.counters["guest_cycles_per_step"] = steps ? double(cycles) / double(steps) : 0.0;
  state.counters["ns_per_cell"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransportNeighbor);

void BM_RoadArt(benchmark::State &state) {
  KvWorld *world = BigWorld();
  std::vector<uint8_t> wram(0x20000);
  wram[kS + 1] = 0x12;
  wram[kS + 2] = 0xA5;
  Walk at;
  uint64_t cycles = 0, steps = 0;
  for (auto _ : state) {
    Enter(world, wram, at);
    const uint32_t cell = at.r * kKvWorldMaxWidth + at.c;
    world->tile_cursor[0] = 2 * cell;
    // One tile past the cursor, cut to 16 bits: cell 3841 gives 7684 (bytes 0x04, 0x1E), cell
    // 32767 wraps to 0.
    const uint16_t pointer = uint16_t(2 * cell + 2);
    wram[kD] = uint8_t(pointer);
    wram[kD + 1] = uint8_t(pointer >> 8);
    wram[0x0B87] = uint8_t(world->tiles[cell]);
    wram[0x0B88] = uint8_t(world->tiles[cell] >> 8);
    Interp816 cpu = Cpu(0xA503, kD);
    cycles += infrastructure_road(world, &cpu, wram.data(), 1000);
    benchmark::DoNotOptimize(cpu.a);
    at.Next();
    ++steps;
  }
  state.counters["guest_cycles_per_step"] = steps ? double(cycles) / double(steps) : 0.0;
  state.counters["ns_per_cell"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoadArt);

void BM_Distance(benchmark::State &state) {
  KvWorld *world = BigWorld();
  std::vector<uint8_t> wram(0x20000);
  wram[kS + 1] = 0x4D;
  wram[kS + 2] = 0xA5;
  // Written once, before the loop: a step that changed these bytes would pass the change on to the
  // next cell.
  wram[0x0A65] = 0x40;
  wram[0x0A63] = 0x90;
  Walk at;
  uint64_t cycles = 0, steps = 0;
  for (auto _ : state) {
    Enter(world, wram, at);
    Interp816 cpu = Cpu(0xA70C, kD);
    cycles += KvWorldGuestInfrastructureStep(world, &cpu, wram.data(), 1000);
    benchmark::DoNotOptimize(cpu.a);
    at.Next();
    ++steps;
  }
  state.counters["guest_cycles_per_step"] = steps ? double(cycles) / double(steps) : 0.0;
  state.counters["ns_per_cell"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_Distance);

}  // namespace
