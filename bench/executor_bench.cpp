// Throughput of the 65816 executor through its handler frame, on a flat 16 MiB bus,
// running a small mixed program: 16-bit loads, indexed stores, arithmetic, a subroutine
// call with stack traffic, a counted loop, then an 8-bit section with a read-modify-write.
//
// Figures: guest instructions and guest CPU cycles per second, and the cycle rate as a
// multiple of the real console (one CPU cycle = 8 master clocks of 21,477,272 Hz).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

#include "program/exec816.h"
#include "snes/cpu.h"

namespace {

constexpr double kConsoleCpuHz = 21477272.0 / 8.0;

struct FlatBus {
  std::array<uint8_t, 1 << 24> mem{};
};
uint8_t flat_read(void *u, uint32_t a) { return static_cast<FlatBus *>(u)->mem[a & 0xFFFFFF]; }
void flat_write(void *u, uint32_t a, uint8_t v) { static_cast<FlatBus *>(u)->mem[a & 0xFFFFFF] = v; }

// $00:8000, entered in emulation mode.
constexpr uint8_t kProgram[] = {
    0x18,              // 8000 CLC
    0xFB,              // 8001 XCE            native mode
    0xC2, 0x30,        // 8002 REP #$30       16-bit A, X, Y
    0xA2, 0x00, 0x00,  // 8004 LDX #$0000
    0xA0, 0x40, 0x00,  // 8007 LDY #$0040
    0xBD, 0x00, 0x20,  // 800A LDA $2000,X
    0x18,              // 800D CLC
    0x69, 0x34, 0x12,  // 800E ADC #$1234
    0x9D, 0x00, 0x30,  // 8011 STA $3000,X
    0x20, 0x40, 0x80,  // 8014 JSR $8040
    0xE8,              // 8017 INX
    0xE8,              // 8018 INX
    0x88,              // 8019 DEY
    0xD0, 0xEE,        // 801A BNE $800A
    0xE2, 0x20,        // 801C SEP #$20       8-bit A
    0xA5, 0x10,        // 801E LDA $10
    0x0A,              // 8020 ASL A
    0x85, 0x11,        // 8021 STA $11
    0xE6, 0x12,        // 8023 INC $12
    0xC2, 0x20,        // 8025 REP #$20
    0x4C, 0x04, 0x80,  // 8027 JMP $8004
};
constexpr uint8_t kSubroutine[] = {
    0x48,        // 8040 PHA
    0xA5, 0x20,  // 8041 LDA $20
    0x65, 0x22,  // 8043 ADC $22
    0x85, 0x20,  // 8045 STA $20
    0x68,        // 8047 PLA
    0x60,        // 8048 RTS
};

struct BenchMachine {
  std::unique_ptr<FlatBus> bus = std::make_unique<FlatBus>();
  Interp816 *cpu;
  BenchMachine() {
    for (size_t i = 0; i < sizeof kProgram; i++) bus->mem[0x8000 + i] = kProgram[i];
    for (size_t i = 0; i < sizeof kSubroutine; i++) bus->mem[0x8040 + i] = kSubroutine[i];
    for (uint32_t i = 0; i < 0x100; i++) bus->mem[0x2000 + i] = static_cast<uint8_t>(i * 7);
    bus->mem[0xFFFC] = 0x00;
    bus->mem[0xFFFD] = 0x80;
    cpu = interp816_init(bus.get(), flat_read, flat_write);
    interp816_reset(cpu);
    cpu->sp = 0x01FF;
  }
  ~BenchMachine() { interp816_free(cpu); }
};

void report(benchmark::State &state, uint64_t insns, uint64_t cycles) {
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
  state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["x_console"] =
      benchmark::Counter(static_cast<double>(cycles) / kConsoleCpuHz, benchmark::Counter::kIsRate);
  state.counters["cyc/insn"] = insns ? static_cast<double>(cycles) / static_cast<double>(insns) : 0.0;
}

// The handler path: expected opcode taken from the (clean) image at K:PC, then the frame.
void BM_ExecutorStep(benchmark::State &state) {
  BenchMachine m;
  const uint8_t *image = m.bus->mem.data();
  uint64_t insns = 0, cycles = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) {
      uint32_t pcAdr = static_cast<uint32_t>(m.cpu->k) << 16 | m.cpu->pc;
      uint32_t c = kv_exec_step(m.cpu, image[pcAdr], -1);
      cycles += c;
      insns += c != 0;
    }
  }
  benchmark::DoNotOptimize(m.cpu->a);
  report(state, insns, cycles);
  state.SetLabel("target: x_console at least 250");
}
BENCHMARK(BM_ExecutorStep);

// The handler path where the bus owner's code view holds the program bank: the opcode and
// operand bytes come from its copy (here the flat memory itself, which the program never
// writes), data still goes through the bus.
void BM_ExecutorStepCodeView(benchmark::State &state) {
  BenchMachine m;
  const uint8_t *image = m.bus->mem.data();
  uint64_t insns = 0, cycles = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) {
      uint32_t pcAdr = static_cast<uint32_t>(m.cpu->k) << 16 | m.cpu->pc;
      uint32_t c = kv_exec_step_code(m.cpu, image[pcAdr], -1, image + (pcAdr & 0xFF0000));
      cycles += c;
      insns += c != 0;
    }
  }
  benchmark::DoNotOptimize(m.cpu->a);
  report(state, insns, cycles);
}
BENCHMARK(BM_ExecutorStepCodeView);

// The page-engine path: the caller fetched and checked the opcode, only the body runs.
void BM_ExecutorBody(benchmark::State &state) {
  BenchMachine m;
  uint64_t insns = 0, cycles = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) {
      uint32_t pcAdr = static_cast<uint32_t>(m.cpu->k) << 16 | m.cpu->pc;
      uint8_t op = m.cpu->read(m.cpu->user, pcAdr);
      m.cpu->pc = static_cast<uint16_t>(m.cpu->pc + 1);
      g_interp816_cur_pc = pcAdr;
      cycles += kv_exec_run(m.cpu, op);
      insns++;
    }
  }
  benchmark::DoNotOptimize(m.cpu->a);
  report(state, insns, cycles);
}
BENCHMARK(BM_ExecutorBody);

}  // namespace
