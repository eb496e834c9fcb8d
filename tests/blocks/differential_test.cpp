// Blocks mode against single steps over the same synthetic program laid on the real hot
// sites of pages $00:80-$8F and $01:88-$8F (in-page branches and jumps, page and bank
// crossings, memory traffic, block moves, PEA): the same hook calls with the same cycles,
// the same bus reads, the same CPU record, memory and runtime counters.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "blocks_support.h"
#include "program/runtime.h"

namespace {

using kvblk::Hooks;

using kvblk::Outcome;

void Seed(Interp816 *cpu, kvblk::Bus &bus, uint32_t seed) {
  std::mt19937 rng(seed * 7919u);
  cpu->a = static_cast<uint8_t>(rng());  // B = 0: a block move copies at most 256 bytes
  cpu->x = static_cast<uint8_t>(rng());
  cpu->y = static_cast<uint8_t>(rng());
  cpu->c = rng() & 1;
  cpu->z = rng() & 1;
  cpu->v = rng() & 1;
  cpu->n = rng() & 1;
  cpu->d = (rng() % 4) == 0;
  cpu->dp = static_cast<uint16_t>(rng() % 4);  // a non-zero DL costs a cycle; block moves copy D + 1
  for (size_t i = 0; i < 0x400; i++) bus.wram[i] = static_cast<uint8_t>(rng());
}

Outcome RunBlocks(const std::vector<uint8_t> &image, uint16_t start, uint32_t seed, uint64_t budget) {
  kvblk::Bus bus(image);
  auto cpu = kvblk::MakeCpu(bus, 0, start);
  Seed(cpu.get(), bus, seed);
  Hooks hooks;
  hooks.budget = budget;
  const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
  uint64_t total = 0;
  // Runs end only where the hooks say so or the flow leaves the hot sites; start again
  // while the gate allows, as a host lane would.
  while (hooks.afters < static_cast<int>(budget) && KvProgramBlockAvailable(cpu.get())) {
    const uint32_t n = KvProgramRun(cpu.get(), &hooks, Hooks::Before, Hooks::After, Hooks::Fallback);
    if (n == 0) break;
    total += n;
  }
  EXPECT_EQ(total, static_cast<uint64_t>(hooks.afters));
  EXPECT_EQ(hooks.fallbacks, 0);
  return {hooks.events, bus.reads, *cpu, bus.wram, KvProgramCalls() - calls, KvProgramCycles() - cycles};
}

Outcome RunSteps(const std::vector<uint8_t> &image, uint16_t start, uint32_t seed, uint64_t budget) {
  kvblk::Bus bus(image);
  auto cpu = kvblk::MakeCpu(bus, 0, start);
  Seed(cpu.get(), bus, seed);
  Hooks hooks;
  hooks.budget = budget;
  const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
  kvblk::RunSingleSteps(cpu.get(), hooks);
  return {hooks.events, bus.reads, *cpu, bus.wram, KvProgramCalls() - calls, KvProgramCycles() - cycles};
}

TEST(BlocksDifferential, BlocksModeEqualsSingleSteps) {
  constexpr uint64_t kBudget = 20000;
  for (uint32_t seed = 1; seed <= 8; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::vector<uint8_t> image = kvblk::BlankImage(0x00);
    const uint16_t start0 = kvblk::LayProgram(image, 0, {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
                                                         0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F},
                                              seed, 0x01, 0x888E);
    const uint16_t start1 =
        kvblk::LayProgram(image, 1, {0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F}, seed + 1000, 0x00, start0);
    ASSERT_EQ(start1, 0x888E);
    kvblk::UsProfile us(image);
    const Outcome blocks = RunBlocks(image, start0, seed, kBudget);
    const Outcome steps = RunSteps(image, start0, seed, kBudget);
    EXPECT_GT(blocks.events.size(), 100u);
    EXPECT_EQ(blocks.events, steps.events);
    EXPECT_EQ(blocks.reads, steps.reads);
    Interp816 a = blocks.cpu, b = steps.cpu;
    a.user = b.user;
    kvblk::ExpectSameRecord(a, b);
    EXPECT_TRUE(blocks.wram == steps.wram);
    EXPECT_EQ(blocks.calls, steps.calls);
    EXPECT_EQ(blocks.cycles, steps.cycles);
    uint64_t sum = 0;
    for (const kvblk::Event &e : blocks.events) sum += e.cycles;
    EXPECT_EQ(sum, blocks.cycles);
  }
}

}  // namespace
