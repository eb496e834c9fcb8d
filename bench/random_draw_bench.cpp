// A stage kernel's random draw (JSR $907E made whole inside its run): the cost of one call on
// the host, the figure behind the transport and infrastructure kernels' draws. The call sits
// at $03:8000 of a blank image; each draw starts from the record the kernels leave there
// (S and D of their runs), so that every draw moves the state words on. Under callgrind,
// `--collect-atstart=no` counts the fixed loop alone: instructions per draw = total / 100,000.
#include <benchmark/benchmark.h>

#include <vector>

#include "callgrind_toggle.h"
#include "sim/routine_kernels/math_kernels.h"
#include "snes/cpu.h"

namespace {

uint8_t NoRead(void *, uint32_t) { return 0; }
void NoWrite(void *, uint32_t, uint8_t) {}

// `dp`: the caller's D (the infrastructure kernel's $0120, the transport kernel's $1800).
void BM_RandomDrawCall(benchmark::State &state) {
  std::vector<uint8_t> rom(512 * 1024, 0xEA), wram(0x20000, 0);
  rom[0x18000] = 0x20, rom[0x18001] = 0x7E, rom[0x18002] = 0x90;  // JSR $907E at $03:8000
  for (uint32_t i = 0; i < 14; ++i) wram[0x0CCF + i] = uint8_t(17 * i + 3);
  Interp816 cpu{};
  cpu.read = NoRead;
  cpu.write = NoWrite;
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.dp = uint16_t(state.range(0));
  constexpr int kDraws = 100000;
  uint64_t cycles = 0, sum = 0;
  for (auto _ : state) {
    KV_BENCH_CALLGRIND_TOGGLE();
    for (int n = 0; n < kDraws; ++n) {
      cpu.pc = 0x8000;
      cpu.sp = 0x1F00;
      cycles += KvMathCallRawDraw(&cpu, wram.data(), rom.data(), uint32_t(rom.size()), 4096);
      sum += cpu.a;
    }
    KV_BENCH_CALLGRIND_TOGGLE();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["guest_cycles_per_draw"] = double(cycles) / double(kDraws) / double(state.iterations());
  state.counters["ns_per_draw"] = benchmark::Counter(double(kDraws) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RandomDrawCall)->Arg(0x0120)->Arg(0x1800)->Iterations(1);

}  // namespace
