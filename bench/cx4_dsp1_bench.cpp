// Coprocessor cores: instructions per second of the Cx4 (HG51B) and of the DSP-1
// (uPD77C25) on synthetic looping programs, run through their sync loops, and commands
// per second of the firmware-free DSP-1 arithmetic.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "snes/coproc/cx4.h"
#include "snes/coproc/dsp1.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;

void BM_Cx4Instructions(benchmark::State &state) {
  std::vector<uint8_t> rom(0x20000, 0);
  // At $00:9000: an arithmetic loop (add, shift, multiply, data RAM store, data ROM read)
  // that jumps back to its start.
  const uint16_t program[] = {0x8401, 0xC401, 0x9C07, 0xE00C, 0xEC10, 0x7403, 0xA855, 0x0800};
  for (size_t k = 0; k < sizeof program / sizeof program[0]; k++) {
    rom[0x1000 + 2 * k] = static_cast<uint8_t>(program[k]);
    rom[0x1000 + 2 * k + 1] = static_cast<uint8_t>(program[k] >> 8);
  }
  Cx4 *cx = cx4_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
  cx4_synthesize_data_rom(cx);
  uint64_t clock = 0;
  cx4_sync(cx, clock);
  cx4_write(cx, 0x7F4A, 0x90);
  cx4_write(cx, 0x7F4F, 0x00);
  const uint64_t step = kMasterHz / 100;  // 10 ms of master time per sync
  uint64_t before = cx4_instructions_executed(cx);
  for (auto _ : state) {
    clock += step;
    cx4_sync(cx, clock);
  }
  uint64_t done = cx4_instructions_executed(cx) - before;
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  cx4_destroy(cx);
}
BENCHMARK(BM_Cx4Instructions);

void BM_Dsp1Instructions(benchmark::State &state) {
  Dsp1 *d = dsp1_create();
  std::vector<uint8_t> img(DSP1_FIRMWARE_SIZE, 0);
  // OPs with ALU steps, pointer changes and moves, then a jump back to word 0.
  const uint32_t program[] = {
      0x150090,  // A = A + DR
      0x090000,  // A = A + 1
      0x1C8312,  // B shifted left, then B = A; DP toggles bit 4, RP counts down
      0x0000A3,  // TR = status register
      0xC0100A,  // K = 0x0040
      0xC0080D,  // L = 0x0020
      0x800000 | 0x200000,  // JP always to 0
  };
  for (size_t k = 0; k < sizeof program / sizeof program[0]; k++) {
    img[3 * k] = static_cast<uint8_t>(program[k]);
    img[3 * k + 1] = static_cast<uint8_t>(program[k] >> 8);
    img[3 * k + 2] = static_cast<uint8_t>(program[k] >> 16);
  }
  dsp1_load_firmware_bytes(d, img.data(), img.size(), "bench");
  uint64_t clock = 0;
  const uint64_t step = kMasterHz / 100;
  uint64_t before = dsp1_instructions_executed(d);
  for (auto _ : state) {
    clock += step;
    dsp1_sync(d, clock);
  }
  uint64_t done = dsp1_instructions_executed(d) - before;
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  dsp1_destroy(d);
}
BENCHMARK(BM_Dsp1Instructions);

void BM_Dsp1FirmwareFreeProjection(benchmark::State &state) {
  Dsp1HleState st{};
  const int16_t params[7] = {0x0EE0, 0x0100, 0x0200, 0x0080, 0x0300, 0x1000, 0x0800};
  int16_t out[4];
  uint32_t n = 0;
  dsp1_hle_execute_state(&st, 0x02, params, 7, out, 4, &n);
  int16_t in[3] = {0x10, 0x20, 0x30};
  uint64_t commands = 0;
  for (auto _ : state) {
    in[0] = static_cast<int16_t>(in[0] + 1);
    dsp1_hle_execute_state(&st, 0x06, in, 3, out, 4, &n);
    benchmark::DoNotOptimize(out);
    commands++;
  }
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Dsp1FirmwareFreeProjection);

}  // namespace
