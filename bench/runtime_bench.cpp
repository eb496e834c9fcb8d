// Guest instructions per second through KvProgramStep (hot and cold handlers) on a small
// synthetic program, beside the bare executor's figure for the same loop.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "program/exec816.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "snes/cpu.h"

namespace {

// Measures stepping speed on a four-instruction loop held in a flat image. Setup writes the loop
// into a bank, registers that image with the program runtime and points a CPU at $8000; RunSteps
// then goes through KvProgramStep, while BM_BareExecutor hands opcodes straight to kv_exec_step.
// The runtime's image and enable state are global, so one Setup must end before another begins.
struct FlatBus {
  std::vector<uint8_t> rom = std::vector<uint8_t>(kKvRomImageSize, 0xEA);
  std::array<uint8_t, 0x20000> wram{};
  static uint8_t Read(void *user, uint32_t adr) {
    auto *b = static_cast<FlatBus *>(user);
    const uint32_t bank = adr >> 16 & 0x7F, a = adr & 0xFFFF;
    // Each bank supplies 32 KiB, so $06:8000 reads offset 0x30000; the final mask wraps correctly
    // only for a power-of-two image size.
    if (a >= 0x8000) return b->rom[(bank << 15 | (a & 0x7FFF)) & (kKvRomImageSize - 1)];
    return b->wram[a & 0x1FFF];
  }
  static void Write(void *user, uint32_t adr, uint8_t v) {
    auto *b = static_cast<FlatBus *>(user);
    // Writes from $2000 up are dropped, although reads below $8000 mirror the first 8 KiB.
    if ((adr & 0xFFFF) < 0x2000) b->wram[adr & 0x1FFF] = v;
  }
};

// NOP, NOP, NOP, BRA back to the first NOP: at $00:8000 every one is a hot site of the US
// image; bank $06 has no hot site.
void PlaceLoop(FlatBus &bus, unsigned bank) {
  // The branch ends at $8005 and 0xFB is -5, which leads back to $8000.
  const uint8_t loop[] = {0xEA, 0xEA, 0xEA, 0x80, 0xFB};
  for (unsigned i = 0; i < sizeof loop; i++) bus.rom[bank << 15 | i] = loop[i];
}

struct Setup {
  FlatBus bus;
  Interp816 *cpu = nullptr;
  Setup(int profile, unsigned bank) {
    // The loop must be in place before the image is registered and hashed, so that both see the
    // patched bytes.
    PlaceLoop(bus, bank);
    KvProgramKeepImage(profile, bus.rom.data(), bus.rom.size());
    if (profile == 0) KvProgramEnable(true);
    else KvProgramSelectRom(KvRomFnv1a(bus.rom.data(), bus.rom.size()));
    cpu = interp816_init(&bus, FlatBus::Read, FlatBus::Write);
    cpu->e = 0;
    cpu->mf = cpu->xf = cpu->i = 1;
    cpu->sp = 0x1FFF;
    cpu->k = static_cast<uint8_t>(bank);
    cpu->pc = 0x8000;
  }
  ~Setup() {
    interp816_free(cpu);
    KvProgramForgetImage();
    KvProgramEnable(false);
  }
};

void RunSteps(benchmark::State &state, int profile, unsigned bank) {
  Setup s(profile, bank);
  uint64_t n = 0;
  for (auto _ : state) {
    // 1024 steps are 256 whole passes, so an iteration starts at the first NOP again.
    for (int i = 0; i < 1024; i++) n += KvProgramStep(s.cpu) != 0;
  }
  // A single step returning 0 breaks the exact count and turns the result into an error.
  if (n != static_cast<uint64_t>(state.iterations()) * 1024) state.SkipWithError("an instruction was refused");
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

void BM_StepUsHot(benchmark::State &state) { RunSteps(state, KV_ROM_PROFILE_US, 0x00); }
void BM_StepUsCold(benchmark::State &state) { RunSteps(state, KV_ROM_PROFILE_US, 0x06); }
void BM_StepDeCold(benchmark::State &state) { RunSteps(state, KV_ROM_PROFILE_DE, 0x00); }

void BM_BareExecutor(benchmark::State &state) {
  Setup s(KV_ROM_PROFILE_US, 0x06);
  const uint8_t *image = s.bus.rom.data();
  uint64_t n = 0;
  for (auto _ : state) {
    // The opcode comes from the same image offset that FlatBus::Read would use, without the bus
    // call.
    for (int i = 0; i < 1024; i++)
      n += kv_exec_step(s.cpu, image[(s.cpu->k & 0x0F) << 15 | (s.cpu->pc & 0x7FFF)], -1) != 0;
  }
  if (n != static_cast<uint64_t>(state.iterations()) * 1024) state.SkipWithError("an instruction was refused");
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BareExecutor);
BENCHMARK(BM_StepUsHot);
BENCHMARK(BM_StepUsCold);
BENCHMARK(BM_StepDeCold);
