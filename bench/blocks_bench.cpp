// Blocks mode against single steps on the same program: straight-line code and a counted
// loop laid over the real hot sites of pages $00:80-$8F of a synthetic image, run between
// a before and an after hook as a host lane does. Figures: guest instructions per second
// through the page engine and through before / KvProgramStep / after, each with the hooks
// known at compile time (KvProgramRunWith; the single-step loop calls them inline) and
// with the hooks called through pointers (KvProgramRun; the single-step loop through
// volatile pointers).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "program/blocks.h"
#include "program/blocks_inline.h"
#include "program/page_engine.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "program/sites.h"
#include "snes/cpu.h"

namespace {

constexpr size_t kImageSize = 512 * 1024;

struct Bus {
  std::vector<uint8_t> rom;
  std::array<uint8_t, 0x20000> wram{};
};

uint8_t bus_read(void *u, uint32_t adr) {
  auto *b = static_cast<Bus *>(u);
  const uint32_t bank = adr >> 16 & 0x7F, a = adr & 0xFFFF;
  if (a >= 0x8000) return b->rom[(bank << 15 | (a & 0x7FFF)) % kImageSize];
  if (bank == 0x7E || bank == 0x7F) return b->wram[(bank & 1) << 16 | a];
  return a < 0x2000 ? b->wram[a] : 0;
}

void bus_write(void *u, uint32_t adr, uint8_t v) {
  auto *b = static_cast<Bus *>(u);
  const uint32_t bank = adr >> 16 & 0xFF, a = adr & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) b->wram[(bank & 1) << 16 | a] = v;
  else if ((bank & 0x7F) < 0x40 && a < 0x2000) b->wram[a] = v;
}

void put(std::vector<uint8_t> &rom, uint16_t addr, std::initializer_list<uint8_t> bytes) {
  size_t off = addr - 0x8000u;
  for (uint8_t x : bytes) rom[off++] = x;
}

// Every hot site of pages $00:80-$8F starts an instruction that ends on the next site (loads,
// stores, arithmetic; JMP over gaps); in page $86 a DEX/BNE loop; the last site jumps back.
std::vector<uint8_t> MakeImage(uint16_t *start) {
  std::vector<uint8_t> rom(kImageSize, 0xEA);
  std::vector<uint16_t> sites;
  for (uint32_t a = 0x8000; a < 0x9000; a++)
    if (KvProgramHotSite(0, static_cast<uint16_t>(a))) sites.push_back(static_cast<uint16_t>(a));
  unsigned n = 0;
  for (size_t i = 0; i + 1 < sites.size(); i++) {
    const uint16_t s = sites[i], next = sites[i + 1];
    switch (next - s) {
      case 1: put(rom, s, {(n++ & 1) ? uint8_t{0x18} : uint8_t{0xC8}}); break;  // CLC / INY
      case 2: put(rom, s, {(n++ & 1) ? uint8_t{0x65} : uint8_t{0x85}, 0x10}); break;  // ADC / STA dp
      case 3: put(rom, s, {(n++ & 1) ? uint8_t{0xAD} : uint8_t{0x8D}, 0x00, 0x02}); break;  // LDA / STA abs
      case 4: put(rom, s, {0xAF, 0x00, 0x03, 0x7E}); break;  // LDA long
      default: put(rom, s, {0x4C, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)}); break;
    }
  }
  // A counted loop: DEX at $8637 and BNE $860A at $8638 ($8637, $8638 and $863A are sites).
  put(rom, 0x8637, {0xCA, 0xD0, 0xD0});
  put(rom, sites.back(), {0x4C, static_cast<uint8_t>(sites.front()), static_cast<uint8_t>(sites.front() >> 8)});
  *start = sites.front();
  return rom;
}

struct Lane {
  uint64_t left = 0;
  static bool before(void *, Interp816 *) { return true; }
  static bool after(void *u, Interp816 *, uint32_t) { return --static_cast<Lane *>(u)->left != 0; }
  static uint32_t fallback(void *, Interp816 *) { return 0; }
};

struct Machine {
  std::unique_ptr<Bus> bus = std::make_unique<Bus>();
  Interp816 *cpu;
  uint16_t start = 0;
  Machine() {
    bus->rom = MakeImage(&start);
    KvProgramEnable(true);
    KvProgramKeepImage(KV_ROM_PROFILE_US, bus->rom.data(), bus->rom.size());
    // The bus serves banks $00 and $01 from the image as it is, as the host's does.
    const KvProgramCodeView view{bus_read, bus->rom.data(), bus->rom.size(), nullptr, nullptr};
    KvProgramSetCodeView(&view);
    cpu = interp816_init(bus.get(), bus_read, bus_write);
    cpu->e = 0;
    cpu->mf = cpu->xf = 1;
    cpu->i = 1;
    cpu->sp = 0x1FFF;
    cpu->k = 0;
    cpu->pc = start;
  }
  ~Machine() {
    interp816_free(cpu);
    KvProgramForgetImage();
    KvProgramEnable(false);
  }
};

constexpr uint64_t kBatch = 100000;

// One machine for every run of every benchmark here: set-up stays out of instruction counts
// (under callgrind, N repetitions of one iteration differ from one by N - 1 batches alone).
Machine &TheMachine() {
  static Machine m;
  return m;
}

void report(benchmark::State &state, uint64_t insns, uint64_t cycles) {
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
  state.counters["cyc/insn"] = insns ? static_cast<double>(cycles) / static_cast<double>(insns) : 0.0;
}

// Blocks mode, the hooks compiled into the page engine.
void BM_BlocksMode(benchmark::State &state) {
  Machine &m = TheMachine();
  Lane lane;
  uint64_t insns = 0;
  const uint64_t cycles0 = KvProgramCycles();
  for (auto _ : state) {
    lane.left = kBatch;
    while (lane.left) {
      const uint32_t n = KvProgramRunWith<Lane::before, Lane::after>(m.cpu, &lane, Lane::fallback);
      if (n == 0) state.SkipWithError("blocks mode stopped");
      insns += n;
      if (n == 0) break;
    }
  }
  report(state, insns, KvProgramCycles() - cycles0);
  state.SetLabel("target: at least 2x BM_BlocksSingleStep");
}
BENCHMARK(BM_BlocksMode);

// Blocks mode through the page functions, which call the hooks through the frame's
// pointers: against BM_BlocksSingleStepHookPointers.
void BM_BlocksModeHookPointers(benchmark::State &state) {
  Machine &m = TheMachine();
  Lane lane;
  uint64_t insns = 0;
  const uint64_t cycles0 = KvProgramCycles();
  for (auto _ : state) {
    lane.left = kBatch;
    while (lane.left) {
      const uint32_t n = KvProgramRun(m.cpu, &lane, Lane::before, Lane::after, Lane::fallback);
      if (n == 0) state.SkipWithError("blocks mode stopped");
      insns += n;
      if (n == 0) break;
    }
  }
  report(state, insns, KvProgramCycles() - cycles0);
}
BENCHMARK(BM_BlocksModeHookPointers);

void BM_BlocksSingleStep(benchmark::State &state) {
  Machine &m = TheMachine();
  Lane lane;
  uint64_t insns = 0;
  const uint64_t cycles0 = KvProgramCycles();
  for (auto _ : state) {
    lane.left = kBatch;
    for (;;) {
      if (!Lane::before(&lane, m.cpu)) break;
      uint32_t r = KvProgramStep(m.cpu);
      if (r == 0) {
        state.SkipWithError("no step handler took the instruction");
        break;
      }
      insns++;
      if (!Lane::after(&lane, m.cpu, r)) break;
    }
  }
  report(state, insns, KvProgramCycles() - cycles0);
}
BENCHMARK(BM_BlocksSingleStep);

// The same single steps with the hooks called through pointers, as blocks mode calls them:
// the difference to BM_BlocksMode is then the dispatch alone.
void BM_BlocksSingleStepHookPointers(benchmark::State &state) {
  Machine &m = TheMachine();
  Lane lane;
  KvProgramBeforeHook volatile before_hook = Lane::before;
  KvProgramAfterHook volatile after_hook = Lane::after;
  uint64_t insns = 0;
  const uint64_t cycles0 = KvProgramCycles();
  for (auto _ : state) {
    lane.left = kBatch;
    const KvProgramBeforeHook before = before_hook;
    const KvProgramAfterHook after = after_hook;
    for (;;) {
      if (!before(&lane, m.cpu)) break;
      uint32_t r = KvProgramStep(m.cpu);
      if (r == 0) {
        state.SkipWithError("no step handler took the instruction");
        break;
      }
      insns++;
      if (!after(&lane, m.cpu, r)) break;
    }
  }
  report(state, insns, KvProgramCycles() - cycles0);
}
BENCHMARK(BM_BlocksSingleStepHookPointers);

}  // namespace
