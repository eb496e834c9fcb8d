// Blocks mode over a code view: sites whose bytes the view holds run from its copy instead
// of reading opcode and operands through the bus. Against single steps over the same
// programs (8-bit and 16-bit registers, so immediates of both widths), everything but those
// code reads is the same: hook calls and cycles, data reads, the record, memory, counters.
// Where the view's promise does not hold (its test says no, a substituted byte, a word hook,
// another bus, a new image) blocks mode reads through the bus exactly as without a view.
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "blocks_support.h"
#include "program/page_engine.h"
#include "program/rom_image.h"
#include "program/runtime.h"

namespace {

using kvblk::Hooks;

using kvblk::Outcome;

using kvblk::DataReads;
using kvblk::IsCodeRead;

void Seed(Interp816 *cpu, kvblk::Bus &bus, uint32_t seed, bool wide) {
  std::mt19937 rng(seed * 104729u);
  cpu->a = static_cast<uint8_t>(rng());
  cpu->x = static_cast<uint8_t>(rng());
  cpu->y = static_cast<uint8_t>(rng());
  cpu->c = rng() & 1;
  cpu->z = rng() & 1;
  cpu->n = rng() & 1;
  cpu->d = (rng() % 4) == 0;
  cpu->dp = static_cast<uint16_t>(rng() % 4);
  if (wide) {
    cpu->mf = seed & 1;
    cpu->xf = (seed >> 1) & 1;
  }
  for (size_t i = 0; i < 0x400; i++) bus.wram[i] = static_cast<uint8_t>(rng());
}

// A setup step between building the machine and running: may set a view, a word hook...
using Prepare = std::function<void(kvblk::Bus &, Interp816 *)>;

Outcome RunProgram(const std::vector<uint8_t> &image, uint16_t start, uint32_t seed, bool wide, bool blocks,
            const Prepare &setup) {
  kvblk::Bus bus(image);
  auto cpu = kvblk::MakeCpu(bus, 0, start);
  Seed(cpu.get(), bus, seed, wide);
  if (setup) setup(bus, cpu.get());
  Hooks hooks;
  hooks.budget = 6000;
  const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
  if (blocks) {
    while (hooks.afters < static_cast<int>(hooks.budget) && KvProgramBlockAvailable(cpu.get()))
      if (KvProgramRun(cpu.get(), &hooks, Hooks::Before, Hooks::After, Hooks::Fallback) == 0) break;
  } else {
    kvblk::RunSingleSteps(cpu.get(), hooks);
  }
  KvProgramSetCodeView(nullptr);
  Outcome o{hooks.events, bus.reads, *cpu, bus.wram, KvProgramCalls() - calls, KvProgramCycles() - cycles};
  o.cpu.user = nullptr;
  o.cpu.readWord = nullptr;
  return o;
}

void ExpectSame(const Outcome &a, const Outcome &b) {
  EXPECT_EQ(a.events, b.events);
  kvblk::ExpectSameRecord(a.cpu, b.cpu);
  EXPECT_TRUE(a.wram == b.wram);
  EXPECT_EQ(a.calls, b.calls);
  EXPECT_EQ(a.cycles, b.cycles);
}

std::vector<uint8_t> Program(uint32_t seed, uint16_t *start) {
  std::vector<uint8_t> image = kvblk::BlankImage(0x00);
  *start = kvblk::LayProgram(image, 0, {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87}, seed, 0x01, 0x888E);
  kvblk::LayProgram(image, 1, {0x88, 0x89, 0x8A, 0x8B}, seed + 1000, 0x00, *start);
  return image;
}

Prepare ViewOf(bool (*substitutes)(uint32_t) = nullptr, bool (*plain)(void) = nullptr) {
  return [=](kvblk::Bus &bus, Interp816 *) {
    const KvProgramCodeView view{kvblk::Bus::Read, bus.rom.data(), bus.rom.size(), substitutes, plain};
    KvProgramSetCodeView(&view);
  };
}

TEST(BlocksCodeView, RunsLikeSingleStepsWithoutTheCodeReads) {
  for (uint32_t seed = 1; seed <= 8; seed++) {
    const bool wide = seed > 4;  // seeds 5-8: every combination of 16-bit A and index
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    uint16_t start;
    const std::vector<uint8_t> image = Program(seed, &start);
    kvblk::UsProfile us(image);
    const Outcome view = RunProgram(image, start, seed, wide, true, ViewOf());
    const Outcome steps = RunProgram(image, start, seed, wide, false, nullptr);
    EXPECT_GT(view.events.size(), wide ? 10u : 40u);  // 16-bit registers leave the laid path sooner
    ExpectSame(view, steps);
    EXPECT_EQ(DataReads(view.reads), DataReads(steps.reads));
    EXPECT_LT(view.reads.size(), steps.reads.size());  // the view did serve code bytes
  }
}

// A byte patched into the cartridge's copy over an operand: the view describes the bus as
// it is, so the patched operand runs from the copy just as single steps read it.
TEST(BlocksCodeView, FollowsTheCartridgeCopyNotTheCleanImage) {
  uint16_t start;
  const std::vector<uint8_t> image = Program(3, &start);
  kvblk::UsProfile us(image);
  const std::vector<uint16_t> sites = kvblk::PageSites(0, 0x80);
  size_t i = 0;
  while (i + 1 < sites.size() && sites[i + 1] - sites[i] < 2) i++;
  ASSERT_LT(i + 1, sites.size());
  const Prepare patch = [&](kvblk::Bus &bus, Interp816 *) {
    bus.Patch(0, static_cast<uint16_t>(sites[i] + 1), 0x07);
  };
  const Outcome view = RunProgram(image, start, 3, false, true, [&](kvblk::Bus &bus, Interp816 *cpu) {
    patch(bus, cpu);
    ViewOf()(bus, cpu);
  });
  const Outcome steps = RunProgram(image, start, 3, false, false, patch);
  ExpectSame(view, steps);
  EXPECT_EQ(DataReads(view.reads), DataReads(steps.reads));
  EXPECT_LT(view.reads.size(), steps.reads.size());
}

bool Everything(uint32_t) { return true; }
bool Never(void) { return false; }
bool DeclineWord(void *, uint32_t, uint32_t, uint16_t *) { return false; }
uint8_t OtherRead(void *user, uint32_t adr) { return kvblk::Bus::Read(user, adr); }

// Where the promise does not hold, the run is the bus run to the last read.
TEST(BlocksCodeView, ReadsThroughTheBusWhereThePromiseDoesNotHold) {
  uint16_t start;
  const std::vector<uint8_t> image = Program(5, &start);
  kvblk::UsProfile us(image);
  const struct {
    const char *name;
    Prepare setup;   // on the view run
    Prepare common;  // on both runs
  } cases[] = {
      {"every byte substituted", ViewOf(Everything), nullptr},
      {"the view's test says no", ViewOf(nullptr, Never), nullptr},
      {"a word hook on the record", ViewOf(), [](kvblk::Bus &, Interp816 *cpu) { cpu->readWord = DeclineWord; }},
      {"another read callback", ViewOf(), [](kvblk::Bus &, Interp816 *cpu) { cpu->read = OtherRead; }},
      {"an image kept after the view",
       [&](kvblk::Bus &bus, Interp816 *cpu) {
         ViewOf()(bus, cpu);
         EXPECT_NE(KvProgramCodeViewRom(), nullptr);
         KvProgramKeepImage(KV_ROM_PROFILE_US, image.data(), image.size());
         EXPECT_EQ(KvProgramCodeViewRom(), nullptr);
       },
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome view = RunProgram(image, start, 5, false, true, [&](kvblk::Bus &bus, Interp816 *cpu) {
      if (c.common) c.common(bus, cpu);
      c.setup(bus, cpu);
    });
    const Outcome bus = RunProgram(image, start, 5, false, true, c.common);
    EXPECT_GT(view.events.size(), 40u);
    ExpectSame(view, bus);
    EXPECT_EQ(view.reads, bus.reads);
  }
}

// Single steps over the same view: a step whose bytes the view holds takes opcode and
// operands from the copy; everything else is the bus run. A substituted byte rules out its
// page and the page before it (an instruction there may reach three bytes into it).
bool SubstitutesPage84Start(uint32_t adr) { return adr == 0x008400; }

TEST(BlocksCodeView, SingleStepsRunFromTheViewWhereItHolds) {
  for (uint32_t seed = 1; seed <= 8; seed++) {
    const bool wide = seed > 4;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    uint16_t start;
    const std::vector<uint8_t> image = Program(seed, &start);
    kvblk::UsProfile us(image);
    const Outcome view = RunProgram(image, start, seed, wide, false, ViewOf());
    const Outcome steps = RunProgram(image, start, seed, wide, false, nullptr);
    EXPECT_GT(view.events.size(), wide ? 10u : 40u);
    ExpectSame(view, steps);
    EXPECT_EQ(DataReads(view.reads), DataReads(steps.reads));
    for (uint32_t a : view.reads) EXPECT_FALSE(IsCodeRead(a)) << std::hex << a;
  }
  uint16_t start;
  const std::vector<uint8_t> image = Program(2, &start);
  kvblk::UsProfile us(image);
  const Outcome steps = RunProgram(image, start, 2, false, false, nullptr);
  {
    SCOPED_TRACE("one substituted byte at $00:8400");
    const Outcome view = RunProgram(image, start, 2, false, false, ViewOf(SubstitutesPage84Start));
    ExpectSame(view, steps);
    EXPECT_EQ(DataReads(view.reads), DataReads(steps.reads));
    size_t page83 = 0, page84 = 0;
    for (uint32_t a : view.reads) {
      if (!IsCodeRead(a)) continue;
      const uint32_t page = (a >> 8) & 0xFFFF;
      // Steps starting in pages $83 and $84 read through the bus (their operands may
      // reach into the next page); every other page runs from the copy.
      EXPECT_TRUE(page >= 0x83 && page <= 0x85) << std::hex << a;
      page83 += page == 0x83;
      page84 += page == 0x84;
    }
    EXPECT_GT(page83, 0u);
    EXPECT_GT(page84, 0u);
  }
  const struct {
    const char *name;
    Prepare setup;
  } declined[] = {
      {"every byte substituted", ViewOf(Everything)},
      {"the view's test says no", ViewOf(nullptr, Never)},
      {"a word hook on the record",
       [](kvblk::Bus &bus, Interp816 *cpu) {
         ViewOf()(bus, cpu);
         cpu->readWord = DeclineWord;
       }},
  };
  for (const auto &c : declined) {
    SCOPED_TRACE(c.name);
    const Outcome view = RunProgram(image, start, 2, false, false, c.setup);
    ExpectSame(view, steps);
    EXPECT_EQ(view.reads, steps.reads);
  }
}

}  // namespace
