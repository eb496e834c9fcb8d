// Throughput of the SA-1 and Super FX cores, each driven by its synchronisation step as
// the cartridge drives it, on a small endless program.
//
// Figures: instructions per second (host time), and emulated master clocks per second as
// a multiple of the console's 21,477,272 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "program/sa1_step.h"
#include "snes/coproc/sa1.h"
#include "snes/coproc/superfx.h"

namespace {

constexpr double kMasterHz = 21477272.0;
constexpr uint64_t kSlice = 100000;  // master clocks per synchronisation

void report(benchmark::State &state, uint64_t insns, uint64_t clocks) {
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
  state.counters["x_console"] =
      benchmark::Counter(static_cast<double>(clocks) / kMasterHz, benchmark::Counter::kIsRate);
}

// SA-1 at $00:8000: native mode, 16-bit registers; multiply through the arithmetic unit, store the
// product in I-RAM, bump a BW-RAM counter, loop.
constexpr uint8_t kSa1Program[] = {
    0x18, 0xFB,              // 8000 CLC; XCE
    0xC2, 0x30,              // 8002 REP #$30
    0xA9, 0xFF, 0x00,        // 8004 LDA #$00FF
    0x8D, 0x2A, 0x22,        // 8007 STA $222A     CIWP (and CIWP+1)
    0xA9, 0x80, 0x00,        // 800A LDA #$0080
    0x8D, 0x27, 0x22,        // 800D STA $2227     CBWE
    0xA2, 0x00, 0x00,        // 8010 LDX #$0000
    0x8A,                    // 8013 TXA
    0x8D, 0x51, 0x22,        // 8014 STA $2251     MA
    0x8D, 0x53, 0x22,        // 8017 STA $2253     MB, runs the multiply
    0xAD, 0x06, 0x23,        // 801A LDA $2306
    0x8D, 0x00, 0x30,        // 801D STA $3000
    0xEE, 0x00, 0x60,        // 8020 INC $6000
    0xE8,                    // 8023 INX
    0x80, 0xED,              // 8024 BRA $8013
};

void BM_Sa1Instructions(benchmark::State &state) {
  sa1_set_step_service(KvProgramSa1Step);
  std::vector<uint8_t> rom(1u << 20, 0);
  std::vector<uint8_t> bw(64u << 10, 0);
  for (size_t i = 0; i < sizeof kSa1Program; i++) rom[i] = kSa1Program[i];
  Sa1 *s = sa1_create(rom.data(), static_cast<uint32_t>(rom.size()), bw.data(), static_cast<uint32_t>(bw.size()));
  sa1_cpu_write(s, 0x00, 0x2203, 0x00);
  sa1_cpu_write(s, 0x00, 0x2204, 0x80);
  sa1_cpu_write(s, 0x00, 0x2200, 0x00);
  uint64_t clock = 0;
  for (auto _ : state) {
    clock += kSlice;
    sa1_sync(s, clock);
  }
  report(state, sa1_instructions_executed(s), sa1_master_clock(s));
  state.counters["loops"] = static_cast<double>(bw[0] | bw[1] << 8);  // the BW-RAM counter (16-bit, wraps)
  sa1_destroy(s);
  sa1_set_step_service(nullptr);
}
BENCHMARK(BM_Sa1Instructions);

// GSU at $00:8000: a cached inner loop of arithmetic, a RAM store and plots across a
// 4 bpp screen, around an endless outer branch.
constexpr uint8_t kGsuProgram[] = {
    0x02,              // 8000 CACHE
    0xA0, 0x05,        // 8001 IBT R0, #5
    0x4E,              // 8003 COLOR
    0xAC, 0x40,        // 8004 IBT R12, #64
    0xFD, 0x09, 0x80,  // 8006 IWT R13, #$8009
    0xD3,              // 8009 INC R3           (loop)
    0x23, 0x54,        // 800A WITH R3; ADD R4
    0x3E, 0xF3, 0x00, 0x10,  // 800C SM ($1000), R3
    0x4C,              // 8010 PLOT
    0x3C,              // 8011 LOOP
    0xD2,              // 8012 INC R2           (delay slot)
    0xA1, 0x00,        // 8013 IBT R1, #0
    0x05, 0xED,        // 8015 BRA $8004
    0x01,              // 8017 NOP              (delay slot)
};

void BM_SuperFxInstructions(benchmark::State &state) {
  std::vector<uint8_t> rom(1u << 20, 0);
  std::vector<uint8_t> ram(64u << 10, 0);
  for (size_t i = 0; i < sizeof kGsuProgram; i++) rom[i] = kGsuProgram[i];
  SuperFx *g = superfx_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.data(), static_cast<uint32_t>(ram.size()));
  superfx_cpu_write_io(g, 0x303A, 0x01);
  superfx_cpu_write_io(g, 0x3034, 0x00);
  superfx_cpu_write_io(g, 0x301E, 0x00);
  superfx_cpu_write_io(g, 0x301F, 0x80);
  uint64_t clock = 0;
  for (auto _ : state) {
    clock += kSlice;
    superfx_sync(g, clock);
  }
  report(state, g->traceCount, clock);
  superfx_destroy(g);
}
BENCHMARK(BM_SuperFxInstructions);

}  // namespace
