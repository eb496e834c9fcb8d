// One frame's simulation budget on a 3840 x 3200 world: at this size the clock scale makes a
// guest cycle of the simulation routines cost 1/1,024 of its master clocks, so one frame
// (262 lines of 1,364 master clocks, 8 master clocks a CPU cycle) holds about 45.7 million
// guest cycles of simulation. Each benchmark spends that budget in one stage or kernel, step
// after step over the map, and its time per iteration is the host time of one frame
// (target: under 8 ms on one core). Beside it: host ns and guest cycles per step. Figures
// only.
//
// The native stages' steps are timed with what the caller leaves between two of them and
// no more: the frame loop calls the step's lambda directly, and the lambda writes only the
// guest words and CPU fields that the step reads and that differ from the previous step's
// (the next cell's words; the fields the previous step moved on, such as S and PC). Every
// step sees the inputs a fresh CPU record and freshly written words would give it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "callgrind_toggle.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/land_stage.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/stages/network_steps.h"
#include "sim/stages/sweep_stage.h"
#include "sim/world/world.h"
#include "sim/world/world_hook.h"

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
#include <chrono>

#include "render_rig.h"
#include "support/fixtures.h"
#include "support/lorom.h"
#include "support/sim_routines.h"
#endif

namespace {

constexpr uint16_t kD = 0x1800, kS = 0x1F00;

// The 3840 x 3200 world as generated, kept unchanged.
const KvWorld *GeneratedWorld() {
  static const KvWorld *world = [] {
    KvWorld *w = KvWorldCreate();
    KvWorldReset(w);
    KvWorldSetClass(w, 5);
    w->active = 1;
    std::mt19937 rng(11);
    // No tile that the sweep stage leaves to the guest (127, 868, 869, 958 and up).
    static const uint16_t palette[] = {0, 0, 5, 20, 48, 64, 100, 300, 520, 600, 700, 740, 860, 900};
    for (uint32_t i = 0; i < kKvWorldMaxCells; ++i) w->tiles[i] = palette[rng() % 14];
    for (uint32_t f : {0u, 1u, 2u, 4u, 6u, 13u, 15u})
      for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, f); ++i) w->fields[f][i] = uint8_t(rng());
    return w;
  }();
  return world;
}

// The world the benchmarks work on (its class and size are the generated world's).
KvWorld *BigWorld() {
  static KvWorld *world = KvWorldCreate();
  return world;
}

// The world as generated, for a benchmark to start from: the steps change it (road art
// lays tiles, the field passes decay the fields, the routes follow them), and a figure must
// not depend on which benchmarks ran before it.
KvWorld *FreshWorld() {
  KvWorld *w = BigWorld();
  std::memcpy(static_cast<void *>(w), GeneratedWorld(), sizeof(KvWorld));
  return w;
}

// The guest cycles of one frame's simulation at the world's clock scale.
uint64_t FrameBudget(const KvWorld *w) {
  return uint64_t(262) * 1364 / 8 * KvWorldGuestClockScale(w, 0x038297);
}

uint8_t NoRead(void *, uint32_t) { return 0; }
void NoWrite(void *, uint32_t, uint8_t) {}

Interp816 Cpu(uint16_t pc, uint16_t dp = kD, bool m = false) {
  Interp816 c{};
  c.read = NoRead;
  c.write = NoWrite;
  c.k = c.db = 3;
  c.i = 1;
  c.pc = pc;
  c.dp = dp;
  c.sp = kS;
  c.mf = m;
  return c;
}

void PutWord(std::vector<uint8_t> &wram, uint32_t at, uint16_t v) {
  wram[at] = uint8_t(v);
  wram[at + 1] = uint8_t(v >> 8);
}

// Cells of the map row after row, away from its edges.
struct Walk {
  uint32_t c = 2, r = 2;
  void Next() {
    if (++c >= kKvWorldMaxWidth - 2) {
      c = 2;
      if (++r >= kKvWorldMaxHeight - 2) r = 2;
    }
  }
  void Enter(KvWorld *w, std::vector<uint8_t> &wram) const {
    w->cells[4] = uint16_t(c);
    w->cells[5] = uint16_t(r);
    wram[0x0B85] = uint8_t(c);
    wram[0x0B86] = uint8_t(r);
  }
};

// Spends one frame's budget per iteration in `step` (one call: its guest cycles, 0 when it
// declined, which ends the benchmark with an error). Taken as it is, so that the call costs
// the step nothing of its own (no std::function).
template <class Step>
void Frame(benchmark::State &state, Step &&step) {
  const uint64_t budget = FrameBudget(GeneratedWorld());
  uint64_t steps = 0, cycles = 0;
  uint64_t guest_before = 0;
  const bool counted = KvKernelTranslatedGuestInstructions(&guest_before);
  KV_BENCH_CALLGRIND_TOGGLE();
  for (auto _ : state) {
    uint64_t spent = 0;
    while (spent < budget) {
      const uint32_t c = step();
      if (!c) {
        state.SkipWithError("a step declined");
        return;
      }
      spent += c;
      ++steps;
    }
    cycles += spent;
  }
  KV_BENCH_CALLGRIND_TOGGLE();
  // A profiling build (KV_XLATE_GUEST_COUNT) counts the guest instructions the translated code
  // performed itself: with callgrind's host instructions in that code (from a build without
  // the count, which adds its own), the code's host instructions per guest instruction.
  uint64_t guest_after = 0;
  if (counted && KvKernelTranslatedGuestInstructions(&guest_after))
    state.counters["translated_guest_instructions"] =
        double(guest_after - guest_before) / double(state.iterations() ? state.iterations() : 1);
  state.counters["frame_guest_cycles"] = double(budget);
  state.counters["guest_cycles_per_step"] = double(cycles) / double(steps ? steps : 1);
  state.counters["steps_per_frame"] = double(steps) / double(state.iterations() ? state.iterations() : 1);
  state.counters["ns_per_step"] =
      benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define FRAME_BENCHMARK(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(2)

// ---- native stages --------------------------------------------------------------------------

void BM_FrameSweepStage(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> rom(524288, 0), wram(0x20000, 0);
  KvWorldGuestBindRom(rom.data(), uint32_t(rom.size()));  // the stage reads the bound image only
  w->scan_order = 0;
  w->scan_column = w->scan_row = 0;
  Interp816 cpu = Cpu(0x82AC, 0x0100, true);
  Frame(state, [&] {
    if (cpu.pc != 0x82AC) {
      w->scan_column = w->scan_row = 0;
      cpu = Cpu(0x82AC, 0x0100, true);
    }
    PutWord(wram, 0x0100, uint16_t((w->scan_row * kKvWorldMaxWidth + w->scan_column) * 2));
    return KvWorldGuestSweepStageStep(w, &cpu, wram.data(), rom.data(), uint32_t(rom.size()), 4096);
  });
  KvWorldGuestBindRom(nullptr, 0);
}
FRAME_BENCHMARK(BM_FrameSweepStage);

// The sweep in the game's own order: the permuted scan that the routine's start selects on
// the larger worlds (the cell's direct-page pointer follows the scan).
void BM_FrameSweepStagePermuted(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> rom(524288, 0), wram(0x20000, 0);
  KvWorldGuestBindRom(rom.data(), uint32_t(rom.size()));  // the stage reads the bound image only
  w->scan_order = 1;
  w->scan_column = w->scan_row = 0;
  Interp816 cpu = Cpu(0x82AC, 0x0100, true);
  Frame(state, [&] {
    if (cpu.pc != 0x82AC) {
      w->scan_column = w->scan_row = 0;
      cpu = Cpu(0x82AC, 0x0100, true);
      PutWord(wram, 0x0100, 0);
    }
    return KvWorldGuestSweepStageStep(w, &cpu, wram.data(), rom.data(), uint32_t(rom.size()), 4096);
  });
  KvWorldGuestBindRom(nullptr, 0);
  w->scan_order = 0;
}
FRAME_BENCHMARK(BM_FrameSweepStagePermuted);

// The block after block at $9CDF: the step leaves S and the return address alone and
// reads none of the registers and flags it writes, only PC.
void BM_FrameLandValueCell(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  PutWord(wram, kS + 1, 0x9C3D);
  Interp816 cpu = Cpu(0x9CDF);
  uint32_t c = 0, r = 0;
  Frame(state, [&] {
    PutWord(wram, kD + 8, uint16_t(c));
    PutWord(wram, kD + 10, uint16_t(r));
    cpu.pc = 0x9CDF;
    if (++c == 1920) c = 0, r = (r + 1) % 1600;
    return land_value_cell(w, &cpu, wram.data(), 100000);
  });
}
FRAME_BENCHMARK(BM_FrameLandValueCell);

// The density loop's call of the block routine ($9C3B), block after block with the block
// advance of the larger worlds.
void BM_FrameLandValueCall(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  Interp816 cpu = Cpu(0x9C3B);
  Frame(state, [&] {
    if (cpu.pc != 0x9C3B) {
      PutWord(wram, kD + 8, 0);
      PutWord(wram, kD + 10, 0);
      cpu = Cpu(0x9C3B);
    }
    return land_value_call(w, &cpu, wram.data(), 100000);
  });
}
FRAME_BENCHMARK(BM_FrameLandValueCall);

void BM_FrameFieldTrafficDecay(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  w->field_index = 0;
  Interp816 cpu = Cpu(0x88FA, 0x0100, true);
  Frame(state, [&] {
    if (cpu.pc != 0x88FA) {
      w->field_index = 0;
      cpu = Cpu(0x88FA, 0x0100, true);
    }
    return KvFieldSweep(w, &cpu, wram.data(), 4096);
  });
}
FRAME_BENCHMARK(BM_FrameFieldTrafficDecay);

// The step reads A (the direction), S and PC of the registers it writes; the return address
// above S stays.
void BM_FrameTransportNeighbor(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  PutWord(wram, kS + 1, 0xB33D);
  Interp816 cpu = Cpu(0xB370);
  Walk at;
  uint32_t n = 0;
  Frame(state, [&] {
    at.Enter(w, wram);
    cpu.a = uint16_t(n++ & 3);
    cpu.sp = kS;
    cpu.pc = 0xB370;
    at.Next();
    return KvWorldGuestTransportNeighborStep(w, &cpu, wram.data(), 1000);
  });
}
FRAME_BENCHMARK(BM_FrameTransportNeighbor);

// The step at $A503 reads D and S of the record (it moves S) and, per cell, the cursor, the
// tile pointer and the tile word; the return address above S stays.
void BM_FrameRoadArt(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  constexpr uint16_t kRoadS = 0x1F80;  // the road step wants the stack above the direct page's reach
  PutWord(wram, kRoadS + 1, 0xA512);
  Interp816 cpu = Cpu(0xA503);
  Walk at;
  Frame(state, [&] {
    at.Enter(w, wram);
    const uint32_t cell = at.r * kKvWorldMaxWidth + at.c;
    w->tile_cursor[0] = 2 * cell;
    PutWord(wram, kD, uint16_t(2 * cell + 2));
    PutWord(wram, 0x0B87, w->tiles[cell]);
    cpu.sp = kRoadS;
    at.Next();
    return infrastructure_road(w, &cpu, wram.data(), 1000);
  });
}
FRAME_BENCHMARK(BM_FrameRoadArt);

// ---- stage kernels on the synthetic routines --------------------------------------------------

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
std::vector<uint8_t> Bank3(const char *fixture) {
  return kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture(fixture)).Build();
}

// Binds the dispatcher's kernels to an image for one benchmark and takes guest steps the
// way the host's frame executor takes them at a bank-3 address with no interrupt pending:
// the world hook, the math kernels' batch at their routines, the dispatcher's kernel batch
// (which offers the native stages first, then the kernels, and chains them), the fast
// per-cell steps, the single-instruction kernels, else one instruction through the
// executor on work RAM and the image. The random draw ($907E, the game's raw routine in
// the image) is the transport kernel's own inside its run; what the kernels leave of a
// draw runs either through the executor (argument 0, the math kernels off) or by the math
// kernels (argument 1, the host's default).
// Translation of the stage kernels on or off while it lives (the kernels bind inside it), then
// as the switch left it.
struct Translation {
  int saved = g_kv_kernel_translate;
  explicit Translation(bool on) { KvKernelSetTranslated(on); }
  ~Translation() { g_kv_kernel_translate = saved; }
  Translation(const Translation &) = delete;
  Translation &operator=(const Translation &) = delete;
};

struct Bound {
  const std::vector<uint8_t> &image;
  std::vector<uint8_t> &wram;
  bool math_draw = false;
  Bound(const std::vector<uint8_t> &img, std::vector<uint8_t> &ram, bool math = false)
      : image(img), wram(ram), math_draw(math) {
    KvProgramKeepImage(0, image.data(), image.size());
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
  }
  ~Bound() {
    KvDispatchBindRom(nullptr, 0);
    KvProgramEnable(false);
    KvProgramForgetImage();
  }
  static uint8_t Read(void *u, uint32_t a) {
    const Bound *b = static_cast<const Bound *>(u);
    const uint32_t bank = a >> 16, low = a & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) return b->wram[(bank - 0x7E) << 16 | low];
    if (low < 0x2000) return b->wram[low];
    if (low >= 0x8000) return b->image[(bank & 0x3F) * 0x8000 + low - 0x8000];
    return 0;
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    Bound *b = static_cast<Bound *>(u);
    const uint32_t bank = a >> 16, low = a & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) b->wram[(bank - 0x7E) << 16 | low] = v;
    else if (low < 0x2000) b->wram[low] = v;
  }
  static bool MathSite(uint16_t pc) {
    return pc == 0xA395 || (pc >= 0xA32E && pc <= 0xA342) || KvMathDivideOwns(pc) || pc == 0xA462 ||
           KvMathRngOwns(pc);
  }
  // One executor step with `budget` cycles for the batches (the scaled line budget).
  uint32_t Step(KvWorld *w, Interp816 *cpu, uint32_t budget) {
    uint8_t *ram = wram.data();
    const uint8_t *rom = image.data();
    const uint32_t size = uint32_t(image.size());
    KvWorldGuestStepPrepared(w, cpu, ram);
    uint32_t c = 0;
    if (math_draw && cpu->k == 3 && MathSite(cpu->pc)) c = KvMathBatchStep(cpu, ram, budget);
    if (!c) c = KvWorldGuestBatchStep(w, cpu, ram, rom, size, budget);
    if (!c) c = KvWorldGuestFastStep(w, cpu, ram, rom, size);
    if (!c && math_draw) c = KvMathInstructionStep(cpu, ram);
    if (!c) c = KvWorldGuestInstructionStep(w, cpu, ram, rom, size);
    if (c) return c;
    cpu->user = this;
    cpu->read = Read;
    cpu->write = Write;
    return KvProgramStep(cpu);
  }
  // One instruction alone: `kernel` (a native step the caller names), else the world hook and
  // one instruction through the executor. Taken as it is (no std::function, which would
  // allocate at every step and be measured with it).
  template <class Kernel>
  uint32_t StepAlone(KvWorld *w, Interp816 *cpu, const Kernel &kernel) {
    if (const uint32_t c = kernel()) return c;
    cpu->user = this;
    cpu->read = Read;
    cpu->write = Write;
    KvWorldGuestStepPrepared(w, cpu, wram.data());
    return KvProgramStep(cpu);
  }
};

// The batches' budget: one scanline's cycles at the world's clock scale, about what the
// executor gives a step at class 5.
constexpr uint32_t kLineBudget = 1364 / 8 * 1024;

// The traffic routine around the next cell of `at` (start search, route, replay), to its end:
// its guest cycles (0: a step declined).
uint32_t TrafficRoutine(Bound &bound, KvWorld *w, Walk &at) {
  std::vector<uint8_t> &wram = bound.wram;
  at.Enter(w, wram);
  at.Next();
  PutWord(wram, kS + 1, 0xBFFF);
  Interp816 cpu = Cpu(0xB1A5);
  uint32_t spent = 0;
  while (cpu.pc != 0xC000) {
    const uint32_t c = bound.Step(w, &cpu, kLineBudget);
    if (!c) return 0u;
    spent += c;
  }
  return spent;
}

// The infrastructure routines of the first range from $A493 for the next cell of `at`.
uint32_t InfrastructureRoutines(Bound &bound, KvWorld *w, Walk &at) {
  std::vector<uint8_t> &wram = bound.wram;
  at.Enter(w, wram);
  const uint32_t cell = at.r * kKvWorldMaxWidth + at.c;
  at.Next();
  w->tile_cursor[0] = 2 * cell;
  PutWord(wram, 0x0120 + 0x10, uint16_t(cell & 0x3FF));
  PutWord(wram, 0x0120 + 0x12, uint16_t(2 * cell));
  PutWord(wram, kS + 1, 0xBFFF);
  Interp816 cpu = Cpu(0xA493, 0x0120);
  uint32_t spent = 0;
  while (cpu.pc != 0xC000) {
    const uint32_t c = bound.Step(w, &cpu, kLineBudget);
    if (!c) return 0u;
    spent += c;
  }
  return spent;
}

void BM_FrameLandKernel(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  const std::vector<uint8_t> image = kvtest::LandRoutineImage();
  std::vector<uint8_t> wram(0x20000, 0);
  Bound bound(image, wram);
  uint32_t c = 0, r = 0;
  Frame(state, [&] {
    PutWord(wram, kD + 8, uint16_t(c));
    PutWord(wram, kD + 10, uint16_t(r));
    PutWord(wram, kS + 1, 0x9C3D);
    Interp816 cpu = Cpu(0x9CDF);
    if (++c == 1920) c = 0, r = (r + 1) % 1600;
    return KvLandStep(w, &cpu, wram.data(), 100000);
  });
}
FRAME_BENCHMARK(BM_FrameLandKernel);

// Every cell through the kernel's offer to the stage: the fixture's property table keeps its
// counted tiles (1-19) but loses the handler and key bits (its tile 300 would call a handler),
// so that no cell of the generated world is left to the game's code; a cell the stage
// declined would be a run of the kernel's own instructions up to the handler's call, and the
// next step would start the pass again. "left_loop" counts such steps (0: every step was
// the stage's cells). A step takes a run of cells: "cells_per_frame" counts the cells.
void BM_FrameSweepKernel(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  std::vector<uint8_t> image = Bank3("sweep_routine");
  for (int t = 0; t < 1024; ++t) image[0x184EB + t] = t >= 1 && t < 20 ? 0x08 : 0x00;
  std::vector<uint8_t> wram(0x20000, 0);
  Bound bound(image, wram);
  w->scan_order = 0;
  w->scan_column = w->scan_row = 0;
  Interp816 cpu = Cpu(0x82AC, 0x0100, true);
  uint64_t left_loop = 0, cells = 0;
  Frame(state, [&] {
    if (cpu.pc != 0x82AC) {
      left_loop += cpu.pc != 0x835D;
      w->scan_column = w->scan_row = 0;
      cpu = Cpu(0x82AC, 0x0100, true);
    }
    const uint32_t at = w->scan_row * kKvWorldMaxWidth + w->scan_column;
    PutWord(wram, 0x0100, uint16_t(at * 2));
    const uint32_t c = KvSweepStep(w, &cpu, wram.data(), image.data(), 4096);
    cells += w->scan_row * kKvWorldMaxWidth + w->scan_column - at;
    return c;
  });
  state.counters["left_loop"] = double(left_loop);
  state.counters["cells_per_frame"] = double(cells) / double(state.iterations() ? state.iterations() : 1);
}
FRAME_BENCHMARK(BM_FrameSweepKernel);

// The whole traffic routine around cell after cell (start search, route, replay); the
// step is one routine.
void TransportFrame(benchmark::State &state, bool math, bool translated) {
  const Translation translation(translated);
  KvWorld *w = FreshWorld();
  const std::vector<uint8_t> image = Bank3("network_routines");
  std::vector<uint8_t> wram(0x20000, 0);
  Bound bound(image, wram, math);
  Walk at;
  Frame(state, [&] { return TrafficRoutine(bound, w, at); });
  state.counters["target_ms"] = 6;
}
void BM_FrameTransportKernel(benchmark::State &state) { TransportFrame(state, state.range(0) != 0, true); }
FRAME_BENCHMARK(BM_FrameTransportKernel)->Arg(0)->Arg(1);
// The same with the draw through the math kernels and every stretch on the threaded engine:
// the figure before translation, beside /1's after.
void BM_FrameTransportKernelEngineOnly(benchmark::State &state) { TransportFrame(state, true, false); }
FRAME_BENCHMARK(BM_FrameTransportKernelEngineOnly);

// Where that frame goes, by part of the traffic routine: the same walk with every guest
// instruction taken alone through the host's path (the native neighbour step at $B370,
// else the world hook and the translated handler; the draw instruction by instruction).
// Counters per frame: guest instructions (the neighbour step counts as one), and for each
// part its instructions and its share of the guest cycles in percent.
void BM_FrameTransportShares(benchmark::State &state) {
  KvWorld *w = FreshWorld();
  const std::vector<uint8_t> image = Bank3("network_routines");
  std::vector<uint8_t> wram(0x20000, 0);
  Bound bound(image, wram);
  struct Part {
    const char *name;
    uint16_t first, last;
    uint64_t steps, cycles;
  };
  // The last part takes every other PC (the shared subroutines' hook sites and returns).
  Part parts[] = {{"entry_exit", 0xB1A5, 0xB1F4, 0, 0},  {"replay", 0xB1F5, 0xB244, 0, 0},
                  {"push_pop", 0xB245, 0xB26A, 0, 0},    {"start_search", 0xB26B, 0xB2D5, 0, 0},
                  {"route", 0xB2D6, 0xB317, 0, 0},       {"step", 0xB318, 0xB36F, 0, 0},
                  {"neighbour", 0xB370, 0xB3AF, 0, 0},   {"probe", 0xB3B0, 0xB400, 0, 0},
                  {"classify", 0xB401, 0xB41F, 0, 0},    {"bounds", 0xB420, 0xB42E, 0, 0},
                  {"draw", 0x907E, 0x90A6, 0, 0},        {"shared", 0x0000, 0xFFFF, 0, 0}};
  Walk at;
  Frame(state, [&] {
    at.Enter(w, wram);
    at.Next();
    PutWord(wram, kS + 1, 0xBFFF);
    Interp816 cpu = Cpu(0xB1A5);
    uint32_t spent = 0;
    while (cpu.pc != 0xC000) {
      const uint16_t pc = cpu.pc;
      const uint32_t c = bound.StepAlone(w, &cpu, [&] {
        return pc == 0xB370 ? KvWorldGuestTransportNeighborStep(w, &cpu, wram.data(), 100000) : 0u;
      });
      if (!c) return 0u;
      Part *p = parts;
      while (pc < p->first || pc > p->last) ++p;
      ++p->steps;
      p->cycles += c;
      spent += c;
    }
    return spent;
  });
  uint64_t steps = 0, cycles = 0;
  for (const Part &p : parts) steps += p.steps, cycles += p.cycles;
  const double frames = double(state.iterations());
  state.counters["frame_guest_instructions"] = double(steps) / frames;
  for (const Part &p : parts) {
    state.counters[std::string(p.name) + "_instructions"] = double(p.steps) / frames;
    state.counters[std::string(p.name) + "_cycle_pct"] = 100.0 * double(p.cycles) / double(cycles ? cycles : 1);
  }
}
FRAME_BENCHMARK(BM_FrameTransportShares);

// The infrastructure routines of the first range from $A493, cell after cell; the step is
// one pass through them.
void InfrastructureFrame(benchmark::State &state, bool math, bool translated) {
  const Translation translation(translated);
  KvWorld *w = FreshWorld();
  const std::vector<uint8_t> image = Bank3("network_routines");
  std::vector<uint8_t> wram(0x20000, 0);
  Bound bound(image, wram, math);
  Walk at;
  Frame(state, [&] { return InfrastructureRoutines(bound, w, at); });
  state.counters["target_ms"] = 5;
}
void BM_FrameInfrastructureKernel(benchmark::State &state) { InfrastructureFrame(state, state.range(0) != 0, true); }
FRAME_BENCHMARK(BM_FrameInfrastructureKernel)->Arg(0)->Arg(1);
void BM_FrameInfrastructureKernelEngineOnly(benchmark::State &state) { InfrastructureFrame(state, true, false); }
FRAME_BENCHMARK(BM_FrameInfrastructureKernelEngineOnly);

// A whole class-5 frame on one core: the frame's simulation budget, half of it in the traffic
// routine and half in the infrastructure routines (cell after cell, as above, with the math
// kernels' draw), then the zoomed 1920 x 1080 picture of the renderer's city scene
// (render_rig.h, every zoomed pixel resolved as it is drawn). Target: under 16.7 ms, the
// console's frame. What the frame engine does beside them (the PPU's lines, the APU, the
// beam driver) is not in this figure; sim_ms and picture_ms split it.
void BM_FrameWholeClass5(benchmark::State &state) {
  const Translation translation(state.range(0) != 0);
  KvWorld *w = FreshWorld();
  const std::vector<uint8_t> image = Bank3("network_routines");
  std::vector<uint8_t> wram(0x20000, 0);
  Bound bound(image, wram, true);
  kvbench::FrameRig rig(rscene::Scene::kZoomedIn, 1920, 1080, false);
  if (!rig.renderer.ok) {
    state.SkipWithError("resize refused");
    return;
  }
  const uint64_t budget = FrameBudget(GeneratedWorld());
  Walk traffic_at, infrastructure_at;
  double sim_ns = 0, picture_ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    KV_BENCH_CALLGRIND_TOGGLE();  // callgrind counts the simulation's share alone
    uint64_t spent = 0;
    while (spent < budget / 2) {
      const uint32_t c = TrafficRoutine(bound, w, traffic_at);
      if (!c) {
        state.SkipWithError("a step declined");
        return;
      }
      spent += c;
    }
    while (spent < budget) {
      const uint32_t c = InfrastructureRoutines(bound, w, infrastructure_at);
      if (!c) {
        state.SkipWithError("a step declined");
        return;
      }
      spent += c;
    }
    KV_BENCH_CALLGRIND_TOGGLE();
    const auto t1 = std::chrono::steady_clock::now();
    kvbench::RenderOneFrame(rig);
    const auto t2 = std::chrono::steady_clock::now();
    sim_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    picture_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
  }
  benchmark::DoNotOptimize(rig.renderer.s->pixels);
  const double frames = double(state.iterations());
  state.counters["sim_ms"] = sim_ns / frames / 1e6;
  state.counters["picture_ms"] = picture_ns / frames / 1e6;
  state.counters["target_ms"] = 8;  // half the console's 16.7 ms: fast-forward at 2x holds
}
// /0: every stretch on the threaded engine (before translation); /1: translated.
BENCHMARK(BM_FrameWholeClass5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);
#endif

}  // namespace
