// Sound unit throughput: S-DSP stereo frames per second with eight voices and the echo busy,
// SPC700 instructions per second through the APU bus, and whole APU clocks per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "snes/apu.h"
#include "snes/audio_trace.h"
#include "snes/dsp.h"
#include "snes/spc.h"

namespace {

// Eight voices on a looping two-block sample, echo with feedback and a full FIR, noise on one.
Apu *MakeBusyDsp() {
  audio_trace_set_recording(0);
  Apu *apu = apu_init();
  apu_reset(apu);
  Dsp *d = apu->dsp;
  apu->ram[0x0400] = 0x10;
  apu->ram[0x0401] = 0x05;
  apu->ram[0x0402] = 0x19;
  apu->ram[0x0403] = 0x05;
  const uint8_t brr[] = {0xB4, 0x01, 0x23, 0x45, 0x67, 0x76, 0x54, 0x32, 0x10,
                         0xB7, 0xFE, 0xDC, 0xBA, 0x98, 0x89, 0xAB, 0xCD, 0xEF};
  for (unsigned k = 0; k < sizeof brr; k++) apu->ram[0x0510 + k] = brr[k];
  dsp_write(d, 0x6C, 0x1C);  // out of reset, unmuted, echo writes on, noise
  dsp_write(d, 0x0C, 0x60);
  dsp_write(d, 0x1C, 0x60);
  dsp_write(d, 0x2C, 0x30);
  dsp_write(d, 0x3C, 0x30);
  dsp_write(d, 0x0D, 0x40);
  dsp_write(d, 0x5D, 0x04);
  dsp_write(d, 0x6D, 0x80);
  dsp_write(d, 0x7D, 0x02);
  const int8_t fir[8] = {0x7F, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 8; k++) dsp_write(d, static_cast<uint8_t>(k * 16 + 0x0F), static_cast<uint8_t>(fir[k]));
  for (int v = 0; v < 8; v++) {
    uint8_t base = static_cast<uint8_t>(v * 16);
    dsp_write(d, base + 0, 0x30);
    dsp_write(d, base + 1, 0x30);
    dsp_write(d, base + 2, static_cast<uint8_t>(0x40 * v));
    dsp_write(d, base + 3, static_cast<uint8_t>(0x08 + v));
    dsp_write(d, base + 5, 0x8F);
    dsp_write(d, base + 6, 0xF0);
  }
  dsp_write(d, 0x2D, 0x04);  // pitch modulation on voice 2
  dsp_write(d, 0x3D, 0x80);  // noise on voice 7
  dsp_write(d, 0x4D, 0xFF);
  dsp_write(d, 0x4C, 0xFF);
  return apu;
}

void BM_DspStereoFrames(benchmark::State &state) {
  Apu *apu = MakeBusyDsp();
  int16_t sink[2 * 512];
  uint64_t frames = 0;
  for (auto _ : state) {
    for (int k = 0; k < 512; k++) dsp_cycle(apu->dsp);
    benchmark::DoNotOptimize(dsp_getSamples(apu->dsp, sink, 512));
    frames += 512;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  apu_free(apu);
}
BENCHMARK(BM_DspStereoFrames);

// A driver-like loop: table reads, arithmetic, a DSP register write, a 16-bit add, a branch.
const uint8_t kLoop[] = {
    0xCD, 0x00,              // 0200 MOV X,#0
    0xF5, 0x00, 0x03,        // 0202 MOV A,!$0300+X
    0x88, 0x05,              // 0205 ADC A,#5
    0xC4, 0x20,              // 0207 MOV $20,A
    0x8F, 0x0C, 0xF2,        // 0209 MOV $F2,#$0C
    0xC4, 0xF3,              // 020C MOV $F3,A
    0x7A, 0x20,              // 020E ADDW YA,$20
    0xCF,                    // 0210 MUL YA
    0x3D,                    // 0211 INC X
    0xC8, 0x40,              // 0212 CMP X,#$40
    0xD0, 0xEC,              // 0214 BNE $0202
    0x5F, 0x00, 0x02,        // 0216 JMP $0200
};

Apu *MakeSpcLoop() {
  audio_trace_set_recording(0);
  Apu *apu = apu_init();
  apu_reset(apu);
  for (unsigned k = 0; k < sizeof kLoop; k++) apu->ram[0x0200 + k] = kLoop[k];
  for (int k = 0; k < 0x40; k++) apu->ram[0x0300 + k] = static_cast<uint8_t>(k * 7);
  apu->spc->pc = 0x0200;
  apu->cpuCyclesLeft = 0;
  return apu;
}

void BM_Spc700Instructions(benchmark::State &state) {
  Apu *apu = MakeSpcLoop();
  uint64_t insns = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; k++) benchmark::DoNotOptimize(spc_runOpcode(apu->spc));
    insns += 1000;
  }
  state.counters["insns/s"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<int64_t>(insns));
  apu_free(apu);
}
BENCHMARK(BM_Spc700Instructions);

// One emulated second of the whole unit (SPC700 loop, timers, S-DSP) per 1,025,280 clocks.
void BM_ApuClocks(benchmark::State &state) {
  Apu *apu = MakeSpcLoop();
  uint64_t clocks = 0;
  for (auto _ : state) {
    for (int k = 0; k < 32 * 512; k++) apu_cycle(apu);
    dsp_trimSamples(apu->dsp, 0);
    clocks += 32 * 512;
  }
  state.counters["clocks/s"] = benchmark::Counter(static_cast<double>(clocks), benchmark::Counter::kIsRate);
  state.counters["x realtime"] =
      benchmark::Counter(static_cast<double>(clocks) / static_cast<double>(static_cast<int>(APU_CLOCK_HZ)), benchmark::Counter::kIsRate);
  apu_free(apu);
}
BENCHMARK(BM_ApuClocks);

}  // namespace
