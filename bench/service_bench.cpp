// The service coverage, crime and centre-closeness stages and the Service kernel on a
// 3840 x 3200 world: host nanoseconds per native cell step ("ns_per_cell"), over whole
// passes at the kernel batch lane's budget of 4096 cycles a call.
//   - service span: one smoothed cell of field 10 with its advance, from the CPU rule and
//     from a field backend's words; through the Service kernel (its column-loop head offers
//     the cells to the stage), there with the copy back and the routine's return;
//   - copy, fill, pack: one word or cell of those loops;
//   - crime cell: one half-grid block on the CPU;
//   - closeness span: one eighth-grid cell with its advance.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "sim/stages/crime_stage.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/service_stage.h"
#include "sim/world/world.h"
#include "sim/world/world_hook.h"

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
#include "support/fixtures.h"
#include "support/lorom.h"
#endif

namespace {

KvWorld *BigWorld() {
  static KvWorld *world = [] {
    KvWorld *w = KvWorldCreate();
    KvWorldReset(w);
    KvWorldSetClass(w, 5);
    w->active = 1;
    std::mt19937 rng(9);
    for (uint32_t f : {0u, 3u, 10u, 11u, 16u})
      for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, f); ++i) w->fields[f][i] = uint8_t(rng());
    return w;
  }();
  return world;
}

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

void Rate(benchmark::State &state, uint64_t steps) {
  state.counters["cells"] = double(steps) / double(state.iterations());
  state.counters["ns_per_cell"] =
      benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Field 10's words from the CPU rule, as a field backend hands them out.
std::vector<uint32_t> s_words;
void words_begin(void *, const KvWorld *w, uint32_t field) {
  const uint32_t fw = KvWorldFieldWidth(w, field), fh = KvWorldFieldHeight(w, field);
  s_words.resize(size_t(fw) * fh);
  for (uint32_t y = 0; y < fh; ++y)
    for (uint32_t x = 0; x < fw; ++x) s_words[size_t(y) * fw + x] = KvServicePack(w->fields[field], fw, fh, x, y);
}
const uint32_t *words_data(void *, const KvWorld *, uint32_t field) { return field == 10 ? s_words.data() : nullptr; }
const KvStencilBackend kWords = {nullptr, words_begin, words_data, nullptr, nullptr, nullptr, nullptr};

// ---- service smoothing ------------------------------------------------------------------------

void ServicePass(benchmark::State &state, bool backend, bool kernel) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> rom(524288, 0);
#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
  if (kernel) {
    rom = kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("service_routine")).Build();
    KvDispatchBindRom(rom.data(), uint32_t(rom.size()));
  }
#endif
  KvWorldGuestSetStencilBackend(backend ? &kWords : nullptr);
  if (backend) words_begin(nullptr, w, 10);
  std::vector<uint8_t> wram(0x20000, 0);
  uint64_t steps = 0;
  for (auto _ : state) {
    Interp816 cpu = Cpu(0xA164, 0x1800, true);
    for (uint32_t k = 0; k < 4; ++k) wram[0x1800 + k] = 0;
    // The caller's D and return address ($03:C000) for the routine's PLD and RTS: through
    // the kernel the pass goes on into the copy and returns.
    wram[0x1EFF] = 0x04, wram[0x1F00] = 0x18, wram[0x1F01] = 0xFF, wram[0x1F02] = 0xBF;
    const uint16_t end = kernel ? 0xC000 : 0xA1B6;
    while (cpu.pc != end) {
      uint32_t c = kernel ? KvServiceStep(w, &cpu, wram.data(), rom.data(), 4096)
                          : KvWorldGuestServiceStageStep(w, &cpu, wram.data(), 4096);
      if (!c && kernel && cpu.pc == 0xA1A6) {
        // 3840 x 3200: the 16-bit advance is the per-instruction hook's.
        KvWorldGuestStepPrepared(w, &cpu, wram.data());
        c = 1;
      }
      if (!c) {
        std::fprintf(stderr, "declined at $%04X\n", cpu.pc);
        state.SkipWithError("a cell was declined");
        KvWorldGuestSetStencilBackend(nullptr);
        return;
      }
    }
    steps += KvWorldFieldWidth(w, 10) * KvWorldFieldHeight(w, 10);
  }
  Rate(state, steps);
  KvWorldGuestSetStencilBackend(nullptr);
  if (kernel) KvDispatchBindRom(nullptr, 0);
}
void BM_ServiceSpanCpuCell(benchmark::State &state) { ServicePass(state, false, false); }
BENCHMARK(BM_ServiceSpanCpuCell)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_ServiceSpanBackendCell(benchmark::State &state) { ServicePass(state, true, false); }
BENCHMARK(BM_ServiceSpanBackendCell)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
void BM_ServiceKernelCell(benchmark::State &state) { ServicePass(state, false, true); }
BENCHMARK(BM_ServiceKernelCell)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

// ---- copy, fill and pack ----------------------------------------------------------------------

enum class Loop { Copy, Fill, Pack };

void LoopPass(benchmark::State &state, Loop loop) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  const uint16_t pc = loop == Loop::Copy ? 0xA1BB : loop == Loop::Fill ? 0x8287 : 0x9AB2;
  const uint32_t steps_per_pass =
      loop == Loop::Pack ? KvWorldFieldSizeWorld(w, 9) : KvWorldFieldSizeWorld(w, loop == Loop::Copy ? 16 : 10) / 2;
  uint64_t steps = 0;
  for (auto _ : state) {
    Interp816 cpu = Cpu(pc, 0x1800, loop == Loop::Pack);
    cpu.x = cpu.y = 0;
    w->field_index = 0;
    while (cpu.pc == pc) {
      const uint32_t c = loop == Loop::Copy   ? service_copy(w, &cpu, 4096)
                         : loop == Loop::Fill ? coverage_clear(w, &cpu, 4096)
                                              : coverage_pack(w, &cpu, wram.data(), 4096);
      if (!c) {
        state.SkipWithError("the loop was declined");
        return;
      }
    }
    steps += steps_per_pass;
  }
  Rate(state, steps);
}
void BM_ServiceCopyWord(benchmark::State &state) { LoopPass(state, Loop::Copy); }
BENCHMARK(BM_ServiceCopyWord)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_CoverageFillWord(benchmark::State &state) { LoopPass(state, Loop::Fill); }
BENCHMARK(BM_CoverageFillWord)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_CoveragePackCell(benchmark::State &state) { LoopPass(state, Loop::Pack); }
BENCHMARK(BM_CoveragePackCell)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- crime and centre closeness ---------------------------------------------------------------

void BM_CrimeCpuCell(benchmark::State &state) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  const uint32_t hw = KvWorldFieldWidth(w, 0), hh = KvWorldFieldHeight(w, 0);
  uint64_t steps = 0;
  for (auto _ : state) {
    Interp816 cpu = Cpu(0x9EB0, 0x1800, false);
    for (uint32_t r = 0; r < hh; ++r)
      for (uint32_t c = 0; c < hw; ++c) {
        // The loop's advance (the smoothing stage's) is not measured: the cursor is set here.
        wram[0x1808] = uint8_t(c), wram[0x1809] = uint8_t(c >> 8);
        wram[0x180A] = uint8_t(r), wram[0x180B] = uint8_t(r >> 8);
        cpu.pc = 0x9EB0;
        if (!crime_cell(w, &cpu, wram.data(), 4096)) {
          state.SkipWithError("a cell was declined");
          return;
        }
      }
    steps += uint64_t(hw) * hh;
  }
  Rate(state, steps);
}
BENCHMARK(BM_CrimeCpuCell)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClosenessSpanCell(benchmark::State &state) {
  KvWorld *w = BigWorld();
  std::vector<uint8_t> wram(0x20000, 0);
  uint64_t steps = 0;
  for (auto _ : state) {
    Interp816 cpu = Cpu(0xA25C, 0x1800, true);
    for (uint32_t k = 0; k < 4; ++k) wram[0x1800 + k] = 0;
    while (cpu.pc == 0xA25C) {
      if (!terrain_quality_span(w, &cpu, wram.data(), 4096)) {
        state.SkipWithError("a cell was declined");
        return;
      }
    }
    steps += KvWorldFieldWidth(w, 12) * KvWorldFieldHeight(w, 12);
  }
  Rate(state, steps);
}
BENCHMARK(BM_ClosenessSpanCell)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
