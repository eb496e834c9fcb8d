// KvProgramRun and KvProgramBlockAvailable, and the page lists' worked examples run through
// blocks mode: the $00:C3 stretch, the two-opcode sites, a block move, an in-page loop, page
// and bank crossings, and where an interrupt does and does not end a run.
#include <vector>

#include <gtest/gtest.h>

#include "blocks_support.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "program/sites.h"

namespace {

using kvblk::Event;
using kvblk::Hooks;

// Fills the sites from..to of a page with instructions that each end on the next site.
void FillChain(std::vector<uint8_t> &image, uint8_t bank, uint16_t from, uint16_t to) {
  const auto sites = kvblk::PageSites(bank, from >> 8);
  for (size_t i = 0; i + 1 < sites.size(); i++) {
    const uint16_t s = sites[i], next = sites[i + 1];
    if (s < from || s >= to) continue;
    switch (next - s) {
      case 1: kvblk::Put(image, bank, s, {0xEA}); break;
      case 2: kvblk::Put(image, bank, s, {0xA5, 0x10}); break;
      case 3: kvblk::Put(image, bank, s, {0xAD, 0x00, 0x02}); break;
      case 4: kvblk::Put(image, bank, s, {0xAF, 0x00, 0x03, 0x7E}); break;
      default: kvblk::Put(image, bank, s, {0x4C, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)}); break;
    }
  }
}

std::vector<uint8_t> RunImage() {
  std::vector<uint8_t> image = kvblk::BlankImage(0xEA);
  kvblk::Put(image, 0, 0xC3F9, {0xC2, 0x00, 0xA5, 0x10, 0xC9, 0x00});  // REP #0; LDA $10; CMP #
  kvblk::Put(image, 0, 0x842E, {0x20, 0x49, 0x84});                   // JSR $8449
  kvblk::Put(image, 0, 0xC0FB, {0x8F, 0xB5, 0x21, 0x7E});             // STA $7E21B5
  kvblk::Put(image, 0, 0xCB26, {0x54, 0x7E, 0x7E});                   // MVN $7E,$7E
  kvblk::Put(image, 0, 0x93FE, {0x9C, 0x00, 0x02});                   // STZ $0200, falls into page $94
  kvblk::Put(image, 0, 0x9484, {0x22, 0x8E, 0x88, 0x01});             // JSL $01:888E
  FillChain(image, 0, 0x860A, 0x8638);
  kvblk::Put(image, 0, 0x8638, {0x80, 0xD0});                         // BRA $860A
  return image;
}

class BlocksRun : public testing::Test {
 protected:
  BlocksRun() : image_(RunImage()), us_(image_), bus_(image_) {}
  uint32_t Run(Interp816 *cpu, Hooks &hooks) {
    return KvProgramRun(cpu, &hooks, Hooks::Before, Hooks::After, Hooks::Fallback);
  }
  std::vector<uint8_t> image_;
  kvblk::UsProfile us_;
  kvblk::Bus bus_;
};

TEST_F(BlocksRun, Availability) {
  struct Row {
    const char *name;
    uint8_t k;
    uint16_t pc;
    uint8_t stopped, waiting, nmi, irq, i;
    bool want;
  };
  const Row rows[] = {
      {"bank $00 hot site", 0x00, 0x8000, 0, 0, 0, 0, 1, true},
      {"bank $01 hot site", 0x01, 0x888E, 0, 0, 0, 0, 1, true},
      {"bank $00 non-site", 0x00, 0x8004, 0, 0, 0, 0, 1, false},
      {"bank $01 page without rows", 0x01, 0xBA01, 0, 0, 0, 0, 1, false},
      {"below $8000", 0x00, 0x7FFF, 0, 0, 0, 0, 1, false},
      {"K = $80 mirror of a hot site", 0x80, 0x8000, 0, 0, 0, 0, 1, false},
      {"K = $02", 0x02, 0x8000, 0, 0, 0, 0, 1, false},
      {"K = $7E", 0x7E, 0x8000, 0, 0, 0, 0, 1, false},
      {"stopped", 0x00, 0x8000, 1, 0, 0, 0, 1, false},
      {"waiting", 0x00, 0x8000, 0, 1, 0, 0, 1, false},
      {"NMI pending", 0x00, 0x8000, 0, 0, 1, 0, 1, false},
      {"IRQ pending, unmasked", 0x00, 0x8000, 0, 0, 0, 1, 0, false},
      {"IRQ pending, masked", 0x00, 0x8000, 0, 0, 0, 1, 1, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    auto cpu = kvblk::MakeCpu(bus_, r.k, r.pc);
    cpu->stopped = r.stopped;
    cpu->waiting = r.waiting;
    cpu->nmiWanted = r.nmi;
    cpu->irqWanted = r.irq;
    cpu->i = r.i;
    EXPECT_EQ(KvProgramBlockAvailable(cpu.get()), r.want);
    Hooks hooks;
    hooks.budget = 1;
    EXPECT_EQ(Run(cpu.get(), hooks), r.want ? 1u : 0u);
  }
  EXPECT_FALSE(KvProgramBlockAvailable(nullptr));
  auto cpu = kvblk::MakeCpu(bus_, 0, 0x8000);
  KvProgramEnable(false);
  EXPECT_FALSE(KvProgramBlockAvailable(cpu.get()));
  KvProgramEnable(true);
  EXPECT_TRUE(KvProgramBlockAvailable(cpu.get()));
}

TEST_F(BlocksRun, OtherProfilesNeverRun) {
  ASSERT_TRUE(KvProgramKeepImage(KV_ROM_PROFILE_DE, image_.data(), image_.size()));
  ASSERT_TRUE(KvProgramSelectRom(KvRomFnv1a(image_.data(), image_.size())));
  ASSERT_EQ(KvProgramRomProfile(), KV_ROM_PROFILE_DE);
  auto cpu = kvblk::MakeCpu(bus_, 0, 0x8000);
  Hooks hooks;
  EXPECT_FALSE(KvProgramBlockAvailable(cpu.get()));
  EXPECT_EQ(Run(cpu.get(), hooks), 0u);
  EXPECT_TRUE(hooks.events.empty());
}

TEST_F(BlocksRun, NullHooksOrARefusalRunNothing) {
  auto cpu = kvblk::MakeCpu(bus_, 0, 0xC3F9);
  const Interp816 before = *cpu;
  Hooks hooks;
  EXPECT_EQ(KvProgramRun(cpu.get(), &hooks, nullptr, Hooks::After, Hooks::Fallback), 0u);
  EXPECT_EQ(KvProgramRun(cpu.get(), &hooks, Hooks::Before, nullptr, Hooks::Fallback), 0u);
  EXPECT_EQ(KvProgramRun(cpu.get(), &hooks, Hooks::Before, Hooks::After, nullptr), 0u);
  EXPECT_TRUE(hooks.events.empty());
  const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
  hooks.before_false_at = 0;
  EXPECT_EQ(Run(cpu.get(), hooks), 0u);
  EXPECT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(KvProgramCalls(), calls);
  EXPECT_EQ(KvProgramCycles(), cycles);
  kvblk::ExpectSameRecord(before, *cpu);
}

// $00:C3F9-$C3FD: three instructions in one call. With m = 1 the CMP ends at $C3FF, no site,
// and the run ends; with m = 0 it ends at $C400, the first site of page $C4, and the run goes
// on there (a NOP, then $C401 is no site). The frame's counts reach the runtime's counters.
TEST_F(BlocksRun, StretchOfPageC3ReachesTheCounters) {
  for (uint8_t m : {1, 0}) {
    SCOPED_TRACE(m ? "m = 1" : "m = 0");
    auto cpu = kvblk::MakeCpu(bus_, 0, 0xC3F9);
    cpu->mf = m;
    Hooks hooks;
    const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
    EXPECT_EQ(Run(cpu.get(), hooks), m ? 3u : 4u);
    EXPECT_EQ(cpu->pc, m ? 0xC3FF : 0xC401);
    EXPECT_EQ(KvProgramCalls() - calls, m ? 3u : 4u);
    EXPECT_EQ(KvProgramCycles() - cycles, m ? 8u : 12u);
  }
}

TEST_F(BlocksRun, TwoOpcodeSiteAt842E) {
  {
    SCOPED_TRACE("JSR: goes on at its in-page target");
    auto cpu = kvblk::MakeCpu(bus_, 0, 0x842E);
    Hooks hooks;
    hooks.budget = 2;
    EXPECT_EQ(KvProgramBlocksPage(0, 0x04), KvProgramPage00_84);
    KvProgramBlockFrame frame = hooks.Frame();
    KvProgramPage00_84(cpu.get(), &frame);
    EXPECT_EQ(hooks.events, (std::vector<Event>{{'B', 0, 0x842E, 0}, {'A', 0, 0x8449, 6},
                                                {'B', 0, 0x8449, 0}, {'A', 0, 0x844A, 2}}));
    EXPECT_EQ(frame.calls, 2u);
  }
  {
    SCOPED_TRACE("RTL answered by the bus: runs, returns");
    kvblk::Bus bus(image_);
    bus.Patch(0, 0x842E, 0x6B);
    auto cpu = kvblk::MakeCpu(bus, 0, 0x842E);
    cpu->sp = 0x1FFC;
    bus.wram[0x1FFD] = 0xF8;  // return to $00:C3F9 (RTL adds 1)
    bus.wram[0x1FFE] = 0xC3;
    bus.wram[0x1FFF] = 0x00;
    Hooks hooks;
    hooks.budget = 1;
    KvProgramBlockFrame frame = hooks.Frame();
    KvProgramPage00_84(cpu.get(), &frame);
    EXPECT_EQ(hooks.events, (std::vector<Event>{{'B', 0, 0x842E, 0}, {'A', 0, 0xC3F9, 6}}));
    EXPECT_EQ(frame.calls, 1u);
    EXPECT_EQ(hooks.fallbacks, 0);
  }
  {
    SCOPED_TRACE("any other byte: fallback");
    kvblk::Bus bus(image_);
    bus.Patch(0, 0x842E, 0x60);
    auto cpu = kvblk::MakeCpu(bus, 0, 0x842E);
    Hooks hooks;
    KvProgramBlockFrame frame = hooks.Frame();
    KvProgramPage00_84(cpu.get(), &frame);
    EXPECT_EQ(hooks.fallbacks, 1);
    EXPECT_EQ(frame.calls, 0u);
  }
}

// $00:C0FB-$C0FE: the clean image's long store, or the four NOPs of the view fix.
TEST_F(BlocksRun, TwoOpcodeSitesAtC0FB) {
  {
    SCOPED_TRACE("clean: STA long, then $C0FF");
    auto cpu = kvblk::MakeCpu(bus_, 0, 0xC0FB);
    Hooks hooks;
    hooks.budget = 2;
    KvProgramBlockFrame frame = hooks.Frame();
    KvProgramPage00_c0(cpu.get(), &frame);
    EXPECT_EQ(hooks.events,
              (std::vector<Event>{{'B', 0, 0xC0FB, 0}, {'A', 0, 0xC0FF, 5}, {'B', 0, 0xC0FF, 0}, {'A', 0, 0xC100, 2}}));
  }
  {
    SCOPED_TRACE("view fix: four NOPs, then $C0FF");
    kvblk::Bus bus(image_);
    for (uint16_t a = 0xC0FB; a <= 0xC0FE; a++) bus.Patch(0, a, 0xEA);
    auto cpu = kvblk::MakeCpu(bus, 0, 0xC0FB);
    Hooks hooks;
    hooks.budget = 5;
    KvProgramBlockFrame frame = hooks.Frame();
    KvProgramPage00_c0(cpu.get(), &frame);
    EXPECT_EQ(hooks.events,
              (std::vector<Event>{{'B', 0, 0xC0FB, 0}, {'A', 0, 0xC0FC, 2}, {'B', 0, 0xC0FC, 0}, {'A', 0, 0xC0FD, 2},
                                  {'B', 0, 0xC0FD, 0}, {'A', 0, 0xC0FE, 2}, {'B', 0, 0xC0FE, 0}, {'A', 0, 0xC0FF, 2},
                                  {'B', 0, 0xC0FF, 0}, {'A', 0, 0xC100, 2}}));
    EXPECT_EQ(frame.cycles, 10u);
    EXPECT_EQ(hooks.fallbacks, 0);
  }
}

// MVN with a count of 2: the same site three times in one call (7 cycles each), then S + 3.
TEST_F(BlocksRun, BlockMoveRepeatsInOneCall) {
  auto cpu = kvblk::MakeCpu(bus_, 0, 0xCB26);
  cpu->a = 2;
  cpu->x = 0x10;
  cpu->y = 0x40;
  bus_.wram[0x10] = 0x11;
  bus_.wram[0x11] = 0x22;
  bus_.wram[0x12] = 0x33;
  Hooks hooks;
  hooks.budget = 4;
  KvProgramBlockFrame frame = hooks.Frame();
  KvProgramPage00_cb(cpu.get(), &frame);
  EXPECT_EQ(hooks.events, (std::vector<Event>{{'B', 0, 0xCB26, 0}, {'A', 0, 0xCB26, 7}, {'B', 0, 0xCB26, 0},
                                              {'A', 0, 0xCB26, 7}, {'B', 0, 0xCB26, 0}, {'A', 0, 0xCB29, 7},
                                              {'B', 0, 0xCB29, 0}, {'A', 0, 0xCB2A, 2}}));
  EXPECT_EQ(frame.instructions, 4u);
  EXPECT_EQ(frame.cycles, 23u);
  EXPECT_EQ(bus_.wram[0x40], 0x11);
  EXPECT_EQ(bus_.wram[0x41], 0x22);
  EXPECT_EQ(bus_.wram[0x42], 0x33);
}

// A branch back into the page keeps the loop inside one call until a hook stops it.
TEST_F(BlocksRun, InPageLoopRunsInsideOneCall) {
  auto cpu = kvblk::MakeCpu(bus_, 0, 0x860A);
  Hooks hooks;
  hooks.budget = 500;
  KvProgramBlockFrame frame = hooks.Frame();
  KvProgramPage00_86(cpu.get(), &frame);
  EXPECT_EQ(frame.instructions, 500u);
  EXPECT_EQ(frame.calls, 500u);
  EXPECT_EQ(frame.keepRunning, 0);
  int at_top = 0;
  for (const Event &e : hooks.events) at_top += e.kind == 'B' && e.pc == 0x860A;
  EXPECT_GT(at_top, 5);
}

// The last site of page $93 falls into page $94: the loop enters the next page function,
// whose before hook is asked again. An IRQ raised meanwhile ends the run at that boundary.
TEST_F(BlocksRun, PageCrossingAndInterruptAtTheBoundary) {
  {
    auto cpu = kvblk::MakeCpu(bus_, 0, 0x93FE);
    Hooks hooks;
    hooks.budget = 2;
    EXPECT_EQ(Run(cpu.get(), hooks), 2u);
    EXPECT_EQ(hooks.events,
              (std::vector<Event>{{'B', 0, 0x93FE, 0}, {'A', 0, 0x9401, 4}, {'B', 0, 0x9401, 0}, {'A', 0, 0x9402, 2}}));
  }
  {
    auto cpu = kvblk::MakeCpu(bus_, 0, 0x93FE);
    Hooks hooks;
    hooks.after_action = [](Interp816 *c, int) {
      c->irqWanted = 1;
      c->i = 0;
    };
    EXPECT_EQ(Run(cpu.get(), hooks), 1u);
    EXPECT_EQ(cpu->pc, 0x9401);
  }
  {
    // Inside a page nothing but the hooks, K and PC decide: the chain goes on.
    auto cpu = kvblk::MakeCpu(bus_, 0, 0xC3F9);
    Hooks hooks;
    hooks.after_action = [](Interp816 *c, int) {
      c->irqWanted = 1;
      c->i = 0;
    };
    EXPECT_EQ(Run(cpu.get(), hooks), 3u);
  }
}

// A long call into bank $01 goes on in the bank-$01 page function.
TEST_F(BlocksRun, LongCallCarriesTheRunIntoBank01) {
  auto cpu = kvblk::MakeCpu(bus_, 0, 0x9484);
  Hooks hooks;
  hooks.budget = 2;
  EXPECT_EQ(Run(cpu.get(), hooks), 2u);
  EXPECT_EQ(hooks.events,
            (std::vector<Event>{{'B', 0, 0x9484, 0}, {'A', 1, 0x888E, 8}, {'B', 1, 0x888E, 0}, {'A', 1, 0x888F, 2}}));
  EXPECT_EQ(g_interp816_cur_pc, 0x01888Eu);
}

// A byte that differs from the image goes to the fallback; the run goes on only when the
// after hook agrees and the fallback left PC on a hot site.
TEST_F(BlocksRun, FallbackKeepsTheRunGoingOnlyOnAHotSite) {
  for (const bool to_site : {true, false}) {
    SCOPED_TRACE(to_site ? "fallback leaves PC on a site" : "fallback leaves PC on no site");
    kvblk::Bus bus(image_);
    bus.Patch(0, 0xC3F9, 0xEA);
    auto cpu = kvblk::MakeCpu(bus, 0, 0xC3F9);
    cpu->cyclesUsed = 9;
    Hooks hooks;
    hooks.fallback_result = 3;
    hooks.extra = to_site ? 0xC3FB : 0xC3FA;
    hooks.fallback_action = [](Interp816 *c, Hooks &h) { c->pc = static_cast<uint16_t>(h.extra); };
    const uint64_t calls = KvProgramCalls();
    EXPECT_EQ(Run(cpu.get(), hooks), to_site ? 3u : 1u);
    EXPECT_EQ(hooks.events[1], (Event{'F', 0, 0xC3F9, 9}));
    EXPECT_EQ(hooks.events[2], (Event{'A', 0, to_site ? uint16_t{0xC3FB} : uint16_t{0xC3FA}, 3}));
    EXPECT_EQ(KvProgramCalls() - calls, to_site ? 2u : 0u);  // the fallback's instruction is not counted
  }
}

TEST_F(BlocksRun, FlowChangedCountsOneInstructionOfAtLeastOneCycle) {
  auto cpu = kvblk::MakeCpu(bus_, 0, 0x7000);  // no step handler runs here
  Hooks hooks;
  hooks.after_false_at = 0;
  KvProgramBlockFrame frame = hooks.Frame();
  KvProgramFlowChanged(cpu.get(), &frame);
  EXPECT_EQ(frame.instructions, 1u);
  EXPECT_EQ(frame.calls, 0u);
  EXPECT_EQ(frame.keepRunning, 0);
  EXPECT_EQ(hooks.events, (std::vector<Event>{{'F', 0, 0x7000, 0}, {'A', 0, 0x7000, 1}}));
  cpu->pc = 0x8000;  // a hot site: the step runs it and is counted by the runtime, not the frame
  const uint64_t calls = KvProgramCalls();
  KvProgramFlowChanged(cpu.get(), &frame);
  EXPECT_EQ(frame.instructions, 2u);
  EXPECT_EQ(frame.calls, 0u);
  EXPECT_EQ(frame.keepRunning, 1);
  EXPECT_EQ(KvProgramCalls() - calls, 1u);
  EXPECT_EQ(hooks.fallbacks, 1);
}

}  // namespace
