// The sweep, field and power stages and the Sweep and PowerTraversal kernels on a 3840 x 3200
// world: host nanoseconds per native cell step ("ns_per_cell"), measured over whole passes.
//   - sweep cell: one tile of the map sweep with its advance (the stage, and through the
//     Sweep kernel, whose own site at $82AC offers each cell to the stage);
//   - field passes: one cell of field 4's decay, one word of field 7's decay;
//   - power walk: one reached cell of the power traversal, through the stage entry alone (one
//     step a call), through the fused walk (the stage entry where it declines) and through the
//     PowerTraversal kernel (whose own sites offer the walk to the fused walk and the stage);
//   - postpass: one cell of the Postpass kernel's three routines (field 4's decay, field 7's
//     decay, the mean of field 4) from entry to return, on this world (the loop heads offer
//     the cells to the field stage) and on the game's own 60 x 50 tables (the kernel runs
//     every instruction).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/power_stage.h"
#include "sim/stages/sweep_stage.h"
#include "sim/world/world.h"

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
#include "support/fixtures.h"
#include "support/lorom.h"
#endif

namespace {

constexpr uint16_t kWire = 200, kRoad = 300;

// The image: tile properties (tiles 1-19 counted, 200 conducts) and the power bit masks; with
// the test fixtures, the synthetic sweep and power routines at the game's addresses.
std::vector<uint8_t> Rom(const char *fixture) {
  std::vector<uint8_t> rom(524288, 0);
#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
  if (fixture) rom = kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture(fixture)).Build();
#else
  (void)fixture;
#endif
  for (int t = 1; t < 20; ++t) rom[0x184EB + t] = 0x08;
  rom[0x184EB + kWire] = 0x80;
  for (int i = 0; i < 8; ++i) rom[0x1B0DD + i] = uint8_t(0x80 >> i);
  return rom;
}

// The image bound to the world window while a benchmark runs.
struct BoundImage {
  explicit BoundImage(const std::vector<uint8_t> &rom) { KvWorldGuestBindRom(rom.data(), uint32_t(rom.size())); }
  ~BoundImage() { KvWorldGuestBindRom(nullptr, 0); }
};

KvWorld *BigWorld() {
  static KvWorld *world = [] {
    KvWorld *w = KvWorldCreate();
    KvWorldReset(w);
    KvWorldSetClass(w, 5);
    w->active = 1;
    return w;
  }();
  return world;
}

// The kernels reach only work RAM, the ROM and the world; the record's own bus is never used.
uint8_t NoRead(void *, uint32_t) { return 0; }
void NoWrite(void *, uint32_t, uint8_t) {}

Interp816 Cpu(uint16_t pc, uint16_t dp, bool m) {
  Interp816 c{};
  c.read = NoRead;
  c.write = NoWrite;
  c.k = c.db = 3;
  c.i = 1;
  c.pc = pc;
  c.dp = dp;
  c.sp = 0x1EFE;
  c.mf = m;
  return c;
}

// ---- sweep ------------------------------------------------------------------------------------

void SweepPass(benchmark::State &state, bool kernel) {
  KvWorld *w = BigWorld();
  const uint32_t cells = KvWorldCells(w);
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < cells; ++i) w->tiles[i] = uint16_t(rng() % 20);  // plain and counted tiles
  const std::vector<uint8_t> rom = Rom(kernel ? "sweep_routine" : nullptr);
  const BoundImage bound(rom);  // the stages read the bound image only
  if (kernel) KvDispatchBindRom(rom.data(), uint32_t(rom.size()));
  std::vector<uint8_t> wram(0x20000, 0);
  uint64_t steps = 0;
  for (auto _ : state) {
    w->scan_order = 0;
    w->scan_column = w->scan_row = 0;
    Interp816 cpu = Cpu(0x82AC, 0x0100, true);
    wram[0x0100] = wram[0x0101] = 0;
    while (cpu.pc == 0x82AC) {
      const uint32_t c = kernel ? KvSweepStep(w, &cpu, wram.data(), rom.data(), 4096)
                                : KvWorldGuestSweepStageStep(w, &cpu, wram.data(), rom.data(),
                                                             uint32_t(rom.size()), 4096);
      if (!c) {
        state.SkipWithError("a cell was declined");
        return;
      }
      ++steps;
    }
  }
  state.counters["cells"] = double(steps) / double(state.iterations());
  state.counters["ns_per_cell"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate |
                                                                         benchmark::Counter::kInvert);
  if (kernel) KvDispatchBindRom(nullptr, 0);
}
void BM_SweepStageCell(benchmark::State &state) { SweepPass(state, false); }
BENCHMARK(BM_SweepStageCell)->Unit(benchmark::kMillisecond)->Iterations(2);
#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
void BM_SweepKernelCell(benchmark::State &state) { SweepPass(state, true); }
BENCHMARK(BM_SweepKernelCell)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif

// ---- field passes -----------------------------------------------------------------------------

void FieldPass(benchmark::State &state, uint16_t pc, uint32_t field, uint32_t element) {
  KvWorld *w = BigWorld();
  std::mt19937 rng(5);
  const uint32_t size = KvWorldFieldSizeWorld(w, field);
  uint64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t i = 0; i < size; ++i) w->fields[field][i] = uint8_t(rng());
    state.ResumeTiming();
    w->field_index = 0;
    Interp816 cpu = Cpu(pc, 0x0100, element == 1);
    std::vector<uint8_t> wram(0x20000, 0);
    // Budgets as the kernel batch lane gives them: 4096 cycles a call.
    while (cpu.pc == pc) {
      const uint32_t c = element == 1 ? KvFieldSweep(w, &cpu, wram.data(), 4096) : KvFieldWords(w, &cpu, 4096);
      if (!c) break;
    }
    steps += size / element;
  }
  state.counters["ns_per_cell"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate |
                                                                         benchmark::Counter::kInvert);
}
void BM_FieldTrafficDecay(benchmark::State &state) { FieldPass(state, 0x88FA, 4, 1); }
BENCHMARK(BM_FieldTrafficDecay)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_FieldWordDecay(benchmark::State &state) { FieldPass(state, 0x8924, 7, 2); }
BENCHMARK(BM_FieldWordDecay)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- power walk -------------------------------------------------------------------------------

// A conducting network over most of the map (a lattice of wires with every fourth cell a
// road), the walk started at its corner, the limit out of reach.
enum class PowerPath { Stage, Fused, Kernel };
void PowerWalk(benchmark::State &state, PowerPath path) {
  const bool kernel = path == PowerPath::Kernel;
  KvWorld *w = BigWorld();
  const uint32_t W = KvWorldWidth(w), H = KvWorldHeight(w);
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < W; ++c) w->tiles[r * W + c] = (r % 4 == 3 && c % 4 == 3) ? kRoad : kWire;
  const std::vector<uint8_t> rom = Rom(kernel ? "power_walk" : nullptr);
  const BoundImage bound(rom);  // the stages read the bound image only
  if (kernel) KvDispatchBindRom(rom.data(), uint32_t(rom.size()));
  std::vector<uint8_t> wram(0x20000, 0);
  uint64_t reached = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(w->fields[5], 0, KvWorldFieldSizeWorld(w, 5));
    state.ResumeTiming();
    Interp816 cpu = Cpu(0xAFFD, 0x1800, false);
    wram[0x0C57] = 1;
    wram[0x0C58] = wram[0x0C59] = wram[0x0C5A] = 0;
    reinterpret_cast<uint16_t *>(w->fields[17])[1] = 0;
    reinterpret_cast<uint16_t *>(w->fields[18])[1] = 0;
    for (uint32_t k = 14; k < 22; ++k) wram[0x1800 + k] = k < 17 ? 0xFF : k == 17 ? 0x7F : 0;  // limit, count
    wram[0x1EFF] = 0x00;  // the caller's D and return address ($03:C000) for the walk's PLD and RTS
    wram[0x1F00] = 0x18;
    wram[0x1F01] = 0xFF;
    wram[0x1F02] = 0xBF;
    while (cpu.pc != 0xB06A && cpu.pc != 0xC000) {
      uint32_t c = 0;
      if (kernel) c = KvPowerTraversalStep(w, &cpu, wram.data(), rom.data(), 1u << 20);
      else if (path == PowerPath::Fused) c = KvPowerWalk(w, &cpu, wram.data(), rom.data(),
                                                         uint32_t(rom.size()), 1u << 20);
      if (!c && !kernel) c = KvWorldGuestPowerStageStep(w, &cpu, wram.data(), rom.data(),
                                                        uint32_t(rom.size()), 1u << 20);
      if (!c) {
        std::fprintf(stderr, "walk stopped at $%04X\n", cpu.pc);
        state.SkipWithError("the walk stopped");
        return;
      }
    }
    state.PauseTiming();
    for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, 5); ++i) reached += uint32_t(__builtin_popcount(w->fields[5][i]));
    state.ResumeTiming();
  }
  state.counters["cells"] = double(reached) / double(state.iterations());
  state.counters["ns_per_cell"] = benchmark::Counter(double(reached), benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert);
  if (kernel) KvDispatchBindRom(nullptr, 0);
}
void BM_PowerStageWalk(benchmark::State &state) { PowerWalk(state, PowerPath::Stage); }
BENCHMARK(BM_PowerStageWalk)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_PowerFusedWalk(benchmark::State &state) { PowerWalk(state, PowerPath::Fused); }
BENCHMARK(BM_PowerFusedWalk)->Unit(benchmark::kMillisecond)->Iterations(1);
#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
void BM_PowerKernelWalk(benchmark::State &state) { PowerWalk(state, PowerPath::Kernel); }
BENCHMARK(BM_PowerKernelWalk)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// ---- postpass ---------------------------------------------------------------------------------

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
// One routine of the Postpass kernel from its entry until the kernel stops (its return to
// $03:C000, or the mean's first call out), with the kernel batch's 4096 cycles a call.
void PostpassPass(benchmark::State &state, uint16_t pc, uint32_t field, uint32_t element, bool on_world) {
  KvWorld *w = BigWorld();
  static const std::vector<uint8_t> rom = Rom("postpass_routines");
  KvWorldGuestBindRom(rom.data(), uint32_t(rom.size()));
  KvDispatchBindRom(rom.data(), uint32_t(rom.size()));
  w->active = on_world ? 1 : 0;
  const uint32_t size = on_world ? KvWorldFieldSizeWorld(w, field)
                                 : uint32_t(KvWorldFields[field].guest_width) * KvWorldFields[field].guest_height * element;
  std::vector<uint8_t> wram(0x20000, 0);
  std::mt19937 rng(7);
  uint64_t cells = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint8_t *values = on_world ? w->fields[field] : wram.data() + 0x10000 + KvWorldFields[field].guest_offset;
    uint8_t *land = on_world ? w->fields[0] : wram.data() + 0x10000 + KvWorldFields[0].guest_offset;
    for (uint32_t i = 0; i < size; ++i) values[i] = uint8_t(rng());
    if (field == 4)
      for (uint32_t i = 0; i < size; ++i) land[i] = uint8_t(rng() & 1);
    wram[0x1F01] = 0xFF;  // the return address $03:C000
    wram[0x1F02] = 0xBF;
    state.ResumeTiming();
    Interp816 cpu = Cpu(pc, 0x1800, false);
    cpu.sp = 0x1F00;
    while (KvPostpassStep(w, &cpu, wram.data(), 4096)) {
    }
    if (cpu.pc != 0xC000 && cpu.pc != 0xA421) {
      std::fprintf(stderr, "postpass stopped at $%04X\n", cpu.pc);
      state.SkipWithError("the routine stopped");
      break;
    }
    cells += size / element;
  }
  w->active = 1;
  KvDispatchBindRom(nullptr, 0);
  state.counters["ns_per_cell"] = benchmark::Counter(double(cells), benchmark::Counter::kIsRate |
                                                                         benchmark::Counter::kInvert);
}
void BM_PostpassTrafficDecay(benchmark::State &state) { PostpassPass(state, 0x88F3, 4, 1, true); }
BENCHMARK(BM_PostpassTrafficDecay)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_PostpassWordDecay(benchmark::State &state) { PostpassPass(state, 0x891F, 7, 2, true); }
BENCHMARK(BM_PostpassWordDecay)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_PostpassTrafficMean(benchmark::State &state) { PostpassPass(state, 0xB66A, 4, 1, true); }
BENCHMARK(BM_PostpassTrafficMean)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_PostpassTrafficDecayGameTable(benchmark::State &state) { PostpassPass(state, 0x88F3, 4, 1, false); }
BENCHMARK(BM_PostpassTrafficDecayGameTable)->Unit(benchmark::kMillisecond)->Iterations(20);
void BM_PostpassTrafficMeanGameTable(benchmark::State &state) { PostpassPass(state, 0xB66A, 4, 1, false); }
BENCHMARK(BM_PostpassTrafficMeanGameTable)->Unit(benchmark::kMillisecond)->Iterations(20);
#endif

}  // namespace
