// The per-site protocol of a page function, on page $00:C3 (REP, LDA dp, CMP #: the page
// lists' own example): hook order and arguments, the checks after the before hook, the
// opcode check with its fallback, the counting and the successor test.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "blocks_support.h"
#include "program/runtime.h"

namespace {

using kvblk::Event;

// One row of the table: the entry state, what the hooks do, and what must hold afterwards.
// Expected counts are those of a single call of fn.
struct Case {
  const char *name;
  uint8_t bank;      // K on entry
  uint16_t pc;       // PC on entry
  // Called directly instead of through a dispatcher, so a row can pair a page with the wrong bank,
  // as the last one does.
  KvProgramPageFn fn;
  uint8_t m;
  // Zero-based number of the hook call that answers false, counted separately for before and after
  // hooks; -1 means no refusal.
  int before_false_at, after_false_at;
  // Cycles the fallback hook reports. The after hook gets them, except that 0 is passed on as 1.
  uint32_t fallback_result;
  int patch_addr;    // a byte of bank $00 that the cartridge answers differently, or -1
  // Run inside the hook with the record and the zero-based number of that hook call; null leaves
  // the record alone.
  std::function<void(Interp816 *, int)> before_action, after_action;
  std::vector<Event> events;
  // Counts instructions finished by a single step or the fallback too, while calls and cycles
  // cover only those the page ran itself. With REP run and the next PC moved to $8000, this is 2
  // but calls is 1 and cycles 3.
  uint32_t instructions;
  uint64_t calls, cycles;
  // 0 only after a hook refused; leaving the page for another reason keeps it 1.
  uint8_t keep;
  uint8_t k_after;
  uint16_t pc_after;
  // Bank and PC of the last instruction that executed. A fallback does not update it, so it keeps
  // the earlier value.
  uint32_t cur_pc;
};

// Matches no address used in the table, so finding it afterwards shows that no instruction
// executed.
constexpr uint32_t kOldCurPc = 0xABCDEF;

TEST(BlocksProtocol, PathsThroughAPage) {
  std::vector<uint8_t> image = kvblk::BlankImage(0xEA);
  // REP #0 clears no flag, so the row's m stays in force. The second zero after CMP is read only
  // with m = 0: PC then ends at $C400 instead of $C3FF, and the total is 3 + 4 + 3 = 10 cycles
  // instead of 3 + 3 + 2 = 8.
  kvblk::Put(image, 0, 0xC3F9, {0xC2, 0x00, 0xA5, 0x10, 0xC9, 0x00, 0x00});  // REP #0; LDA $10; CMP #
  kvblk::UsProfile us(image);
  auto move_pc = [](uint16_t pc, int at) {
    return [pc, at](Interp816 *cpu, int n) {
      if (n == at) cpu->pc = pc;
    };
  };
  // Leaves PC alone, so PC can still equal a successor's address while the bank no longer fits.
  auto set_k = [](uint8_t k, int at) {
    return [k, at](Interp816 *cpu, int n) {
      if (n == at) cpu->k = k;
    };
  };
  const auto c3 = KvProgramPage00_c3;
  // In an event the last number is 0 for B, the instruction's cycles for A, and the cyclesUsed
  // found on entry for F. That is 9 when the fallback comes first and 3 when REP ran before it.
  const Case cases[] = {
      {"all hooks agree, m = 1", 0, 0xC3F9, c3, 1, -1, -1, 0, -1, nullptr, nullptr,
       {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FB, 3}, {'B', 0, 0xC3FB, 0}, {'A', 0, 0xC3FD, 3}, {'B', 0, 0xC3FD, 0},
        {'A', 0, 0xC3FF, 2}},
       3, 3, 8, 1, 0, 0xC3FF, 0xC3FD},
      {"all hooks agree, m = 0", 0, 0xC3F9, c3, 0, -1, -1, 0, -1, nullptr, nullptr,
       {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FB, 3}, {'B', 0, 0xC3FB, 0}, {'A', 0, 0xC3FD, 4}, {'B', 0, 0xC3FD, 0},
        {'A', 0, 0xC400, 3}},
       3, 3, 10, 1, 0, 0xC400, 0xC3FD},
      {"entered at the second site", 0, 0xC3FB, c3, 1, -1, -1, 0, -1, nullptr, nullptr,
       {{'B', 0, 0xC3FB, 0}, {'A', 0, 0xC3FD, 3}, {'B', 0, 0xC3FD, 0}, {'A', 0, 0xC3FF, 2}},
       2, 2, 5, 1, 0, 0xC3FF, 0xC3FD},
      {"before refuses at the first site", 0, 0xC3F9, c3, 1, 0, -1, 0, -1, nullptr, nullptr,
       {{'B', 0, 0xC3F9, 0}}, 0, 0, 0, 0, 0, 0xC3F9, kOldCurPc},
      {"before refuses at a successor", 0, 0xC3F9, c3, 1, 1, -1, 0, -1, nullptr, nullptr,
       {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FB, 3}, {'B', 0, 0xC3FB, 0}}, 1, 1, 3, 0, 0, 0xC3FB, 0xC3F9},
      {"after refuses while PC is a successor", 0, 0xC3F9, c3, 1, -1, 0, 0, -1, nullptr, nullptr,
       {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FB, 3}}, 1, 1, 3, 0, 0, 0xC3FB, 0xC3F9},
      {"after moves K away while PC is a successor", 0, 0xC3F9, c3, 1, -1, -1, 0, -1, nullptr, set_k(1, 0),
       {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FB, 3}}, 1, 1, 3, 1, 1, 0xC3FB, 0xC3F9},
      {"before moves PC to another hot site: one step there", 0, 0xC3F9, c3, 1, -1, -1, 0, -1, move_pc(0x8000, 1),
       nullptr, {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FB, 3}, {'B', 0, 0xC3FB, 0}, {'A', 0, 0x8001, 2}},
       2, 1, 3, 1, 0, 0x8001, 0x8000},
      {"before moves PC to another site of the page", 0, 0xC3F9, c3, 1, -1, -1, 0, -1, move_pc(0xC3FD, 0), nullptr,
       {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FF, 2}}, 1, 0, 0, 1, 0, 0xC3FF, 0xC3FD},
      {"before sets K = 1: one step in bank $01", 0, 0xC3F9, c3, 1, -1, -1, 0, -1, set_k(1, 0), nullptr,
       {{'B', 0, 0xC3F9, 0}, {'A', 1, 0xC3FA, 2}}, 1, 0, 0, 1, 1, 0xC3FA, 0x01C3F9},
      {"before moves PC where no step runs: fallback, 0 counts 1", 0, 0xC3F9, c3, 1, -1, -1, 0, -1,
       move_pc(0x7000, 0), nullptr, {{'B', 0, 0xC3F9, 0}, {'F', 0, 0x7000, 9}, {'A', 0, 0x7000, 1}},
       1, 0, 0, 1, 0, 0x7000, kOldCurPc},
      {"opcode mismatch, fallback answers 0", 0, 0xC3F9, c3, 1, -1, -1, 0, 0xC3FB, nullptr, nullptr,
       {{'B', 0, 0xC3F9, 0}, {'A', 0, 0xC3FB, 3}, {'B', 0, 0xC3FB, 0}, {'F', 0, 0xC3FB, 3}, {'A', 0, 0xC3FB, 1}},
       2, 1, 3, 1, 0, 0xC3FB, 0xC3F9},
      {"opcode mismatch, fallback answers 5", 0, 0xC3F9, c3, 1, -1, -1, 5, 0xC3F9, nullptr, nullptr,
       {{'B', 0, 0xC3F9, 0}, {'F', 0, 0xC3F9, 9}, {'A', 0, 0xC3F9, 5}}, 1, 0, 0, 1, 0, 0xC3F9, kOldCurPc},
      {"a bank-$01 page entered with K = 0 hands over", 0, 0x888E, KvProgramPage01_88, 1, -1, -1, 0, -1, nullptr,
       nullptr, {{'B', 0, 0x888E, 0}, {'A', 0, 0x888F, 2}}, 1, 0, 0, 1, 0, 0x888F, 0x888E},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kvblk::Bus bus(image);
    // $42 differs from both opcodes laid at the patched addresses, $C2 and $A5, so the opcode
    // check fails there.
    if (c.patch_addr >= 0) bus.Patch(0, static_cast<uint16_t>(c.patch_addr), 0x42);
    auto cpu = kvblk::MakeCpu(bus, c.bank, c.pc);
    cpu->mf = c.m;
    // A non-zero start value makes a stray clear visible, and it is the 9 expected in the F
    // events.
    cpu->cyclesUsed = 9;
    // This global outlives a case, so without the reset a row could pass on the value left by the
    // one before.
    g_interp816_cur_pc = kOldCurPc;
    kvblk::Hooks hooks;
    hooks.before_false_at = c.before_false_at;
    hooks.after_false_at = c.after_false_at;
    hooks.fallback_result = c.fallback_result;
    hooks.before_action = c.before_action;
    hooks.after_action = c.after_action;
    KvProgramBlockFrame frame = hooks.Frame();
    // Nothing calls the page again, so a row that leaves it with keepRunning at 1 ends here too.
    c.fn(cpu.get(), &frame);
    EXPECT_EQ(hooks.events, c.events);
    EXPECT_EQ(frame.instructions, c.instructions);
    EXPECT_EQ(frame.calls, c.calls);
    EXPECT_EQ(frame.cycles, c.cycles);
    EXPECT_EQ(frame.keepRunning, c.keep);
    EXPECT_EQ(cpu->k, c.k_after);
    EXPECT_EQ(cpu->pc, c.pc_after);
    EXPECT_EQ(g_interp816_cur_pc, c.cur_pc);
    if (c.events.size() == 1 && c.events[0].kind == 'B') {
      EXPECT_EQ(cpu->cyclesUsed, 9);  // a refusal changes nothing
      EXPECT_TRUE(bus.reads.empty());
    }
  }
}

// The opcode is fetched once per site, at the site's own address, with PC already past it
// and cyclesUsed at 0; the mismatch path restores both before the fallback sees them.
TEST(BlocksProtocol, OpcodeFetchSeesPcPastTheSiteAndNoCycles) {
  std::vector<uint8_t> image = kvblk::BlankImage(0xEA);
  kvblk::Put(image, 0, 0xC3F9, {0xC2, 0x00, 0xA5, 0x10, 0xC9, 0x00});
  kvblk::UsProfile us(image);
  struct Seen {
    uint32_t adr;
    uint16_t pc;
    uint8_t cycles;
  };
  // Static because the read callback below captures nothing and can reach only static storage.
  static std::vector<Seen> seen;
  static Interp816 *watched;
  seen.clear();
  kvblk::Bus bus(image);
  auto cpu = kvblk::MakeCpu(bus, 0, 0xC3F9);
  watched = cpu.get();
  // Notes the record before the read is served, then forwards to the bus so the program runs as
  // usual.
  cpu->read = [](void *user, uint32_t adr) {
    seen.push_back({adr, watched->pc, watched->cyclesUsed});
    return kvblk::Bus::Read(user, adr);
  };
  kvblk::Hooks hooks;
  KvProgramBlockFrame frame = hooks.Frame();
  KvProgramPage00_c3(cpu.get(), &frame);
  // Stops the test before the indexing below if too few reads were made.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].adr, 0x00C3F9u);
  EXPECT_EQ(seen[0].pc, 0xC3FA);
  EXPECT_EQ(seen[0].cycles, 0);
  // REP's operand, then the next opcode fetch.
  EXPECT_EQ(seen[1].adr, 0x00C3FAu);
  EXPECT_EQ(seen[2].adr, 0x00C3FBu);
  EXPECT_EQ(seen[2].pc, 0xC3FC);
  // REP has just used 3 cycles, so 0 here shows that the count is cleared again for the second
  // site.
  EXPECT_EQ(seen[2].cycles, 0);
}

}  // namespace
