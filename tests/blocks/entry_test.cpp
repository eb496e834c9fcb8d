// Entry into a page function and the bank dispatchers: a PC that is no site of the page
// returns at once with no hook called and the frame and the record untouched.
#include <gtest/gtest.h>

#include "blocks_support.h"
#include "program/page_engine.h"
#include "program/sites.h"

namespace {

using kvblk::Bus;
using kvblk::Hooks;

class BlocksEntry : public testing::Test {
 protected:
  BlocksEntry() : image_(kvblk::BlankImage()), us_(image_), bus_(image_) {}
  // Calls `fn` at bank:pc and expects nothing to happen.
  void ExpectUntouched(KvProgramPageFn fn, uint8_t bank, uint16_t pc) {
    SCOPED_TRACE(testing::Message() << "$" << std::hex << int(bank) << ":" << pc);
    auto cpu = kvblk::MakeCpu(bus_, bank, pc);
    cpu->cyclesUsed = 9;
    const Interp816 before = *cpu;
    Hooks hooks;
    KvProgramBlockFrame frame = hooks.Frame();
    frame.instructions = 7;
    frame.calls = 5;
    frame.cycles = 11;
    g_interp816_cur_pc = 0x123456;
    bus_.reads.clear();
    fn(cpu.get(), &frame);
    EXPECT_TRUE(hooks.events.empty());
    EXPECT_TRUE(bus_.reads.empty());
    EXPECT_EQ(frame.instructions, 7u);
    EXPECT_EQ(frame.calls, 5u);
    EXPECT_EQ(frame.cycles, 11u);
    EXPECT_EQ(frame.keepRunning, 1);
    EXPECT_EQ(g_interp816_cur_pc, 0x123456u);
    kvblk::ExpectSameRecord(before, *cpu);
  }
  std::vector<uint8_t> image_;
  kvblk::UsProfile us_;
  Bus bus_;
};

// Every page: one below its first site and one above its last (when still in the page),
// and the first non-site inside its span.
TEST_F(BlocksEntry, NonSitesOfEveryPageReturnAtOnce) {
  unsigned pages = 0;
  for (unsigned bank = 0; bank < 2; bank++) {
    for (unsigned slot = 0; slot < 128; slot++) {
      const KvProgramPageFn fn = KvProgramBlocksPage(bank, slot);
      if (!fn) continue;
      pages++;
      const auto sites = kvblk::PageSites(bank, 0x80 + slot);
      ASSERT_FALSE(sites.empty());
      const uint16_t first = sites.front(), last = sites.back();
      if ((first & 0xFF) != 0) ExpectUntouched(fn, static_cast<uint8_t>(bank), static_cast<uint16_t>(first - 1));
      if ((last & 0xFF) != 0xFF) ExpectUntouched(fn, static_cast<uint8_t>(bank), static_cast<uint16_t>(last + 1));
      for (uint16_t a = first; a < last; a++) {
        if (!KvProgramHotSite(bank, a)) {
          ExpectUntouched(fn, static_cast<uint8_t>(bank), a);
          break;
        }
      }
      // A PC in another page never matches (the entry looks at the whole PC).
      ExpectUntouched(fn, static_cast<uint8_t>(bank), static_cast<uint16_t>(first ^ 0x4000));
    }
  }
  EXPECT_EQ(pages, 151u);
}

// The addresses the page lists name as returning at once.
TEST_F(BlocksEntry, NamedNonSitesReturnAtOnce) {
  struct Range {
    uint8_t bank;
    uint16_t from, to;
  };
  const Range ranges[] = {
      {0, 0x8004, 0x8004}, {0, 0x80FE, 0x80FF}, {0, 0x8602, 0x8602}, {0, 0x86FF, 0x86FF}, {0, 0x8800, 0x8800},
      {0, 0x8B4C, 0x8BFF}, {0, 0x9000, 0x9000}, {0, 0x9601, 0x9601}, {0, 0x98BB, 0x98FF}, {0, 0xAB91, 0xAB91},
      {0, 0xB001, 0xB001}, {0, 0xB4E2, 0xB4FF}, {0, 0xBBB3, 0xBBFF}, {0, 0xBC3E, 0xBC3E}, {0, 0xBD00, 0xBD01},
      {0, 0xBD03, 0xBD03}, {0, 0xC3FA, 0xC3FA}, {0, 0xD500, 0xD500}, {0, 0xD584, 0xD584}, {1, 0x888D, 0x888D},
      {1, 0x88FF, 0x88FF}, {1, 0x9403, 0x9403}, {1, 0x94FB, 0x94FF}, {1, 0xA000, 0xA001}, {1, 0xA601, 0xA601},
      {1, 0xA6BA, 0xA6ED}, {1, 0xA3B5, 0xA3FF}, {1, 0xA400, 0xA46C}, {1, 0xA900, 0xA900}, {1, 0xA902, 0xA902},
      {1, 0xAAFF, 0xAAFF}, {1, 0xCF20, 0xCF20}, {1, 0xD7D4, 0xD7D4}, {1, 0xDB2C, 0xDB2C}, {1, 0xE3E8, 0xE3E8},
      {1, 0xE5FF, 0xE5FF}, {1, 0xE7A0, 0xE7A0}, {1, 0xEB01, 0xEB01},
  };
  for (const Range &r : ranges) {
    for (unsigned a = r.from; a <= r.to; a++) {
      const KvProgramPageFn fn = KvProgramBlocksPage(r.bank, (a >> 8) & 0x7F);
      ASSERT_NE(fn, nullptr) << std::hex << a;
      ExpectUntouched(fn, r.bank, static_cast<uint16_t>(a));
    }
  }
}

// The dispatchers: below $8000 and null slots do nothing; a site reaches its page function
// with the same record and frame.
TEST_F(BlocksEntry, DispatchersIgnoreLowPcAndNullSlots) {
  struct Row {
    uint8_t bank;
    uint16_t pc;
  };
  const Row rows[] = {{0, 0x7FFF}, {0, 0x0000}, {0, 0x9900}, {0, 0xAAFF}, {0, 0xC500}, {0, 0xE800}, {0, 0xFFFF},
                      {1, 0x7FFF}, {1, 0x8000}, {1, 0x87FF}, {1, 0x9000}, {1, 0x92FF}, {1, 0x9500}, {1, 0x9BFF},
                      {1, 0xBA01}, {1, 0xCBC9}, {1, 0xD100}, {1, 0xD5FF}, {1, 0xDC00}, {1, 0xFA00}, {1, 0xFFFF}};
  for (const Row &r : rows) ExpectUntouched(r.bank ? KvProgramBlocks01 : KvProgramBlocks00, r.bank, r.pc);
}

TEST_F(BlocksEntry, ASiteEntersItsPageWithTheBeforeHookFirst) {
  struct Row {
    uint8_t bank;
    uint16_t pc;
  };
  // First and last sites, a page spanning the whole page, and the highest site of each bank.
  const Row rows[] = {{0, 0x8000}, {0, 0x80FD}, {0, 0xC3FB}, {0, 0xE956}, {1, 0x888E}, {1, 0x9F00},
                      {1, 0x9FFF}, {1, 0xA1FF}, {1, 0xF923}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pc);
    auto cpu = kvblk::MakeCpu(bus_, r.bank, r.pc);
    Hooks hooks;
    hooks.before_false_at = 0;
    KvProgramBlockFrame frame = hooks.Frame();
    (r.bank ? KvProgramBlocks01 : KvProgramBlocks00)(cpu.get(), &frame);
    ASSERT_EQ(hooks.events.size(), 1u);
    EXPECT_EQ(hooks.events[0], (kvblk::Event{'B', r.bank, r.pc, 0}));
    EXPECT_EQ(frame.keepRunning, 0);
    EXPECT_EQ(frame.instructions, 0u);
  }
}

}  // namespace
