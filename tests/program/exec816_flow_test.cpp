// Branches, jumps, calls and returns, the stack instructions, block moves, BRK, COP,
// WAI, STP, interrupt entry, status and transfer instructions.
#include <gtest/gtest.h>

#include <functional>

#include "machine816.h"
#include "support/fixtures.h"

namespace {

using kvtest::Access;
using kvtest::Machine816;

// Displacements count from the byte after the instruction and wrap within the bank: $8010 + 2 -
// $80 = $7F92, $0002 + 2 - 6 = $FFFE, and BRL's $F000 + 3 + $1000 = $10003 is cut to $0003.
TEST(ExecBranch, CyclesAndTargets) {
  struct Row {
    const char *what;
    std::initializer_list<uint8_t> code;
    uint8_t z;
    uint16_t pc, pcOut;
    uint32_t cycles;
  };
  const Row rows[] = {
      {"BNE taken", {0xD0, 0x10}, 0, 0x8000, 0x8012, 3},
      {"BNE not taken", {0xD0, 0x10}, 1, 0x8000, 0x8002, 2},
      {"BEQ taken backwards across a page, no extra cycle", {0xF0, 0x80}, 1, 0x8010, 0x7F92, 3},
      {"BRA backwards wraps in the bank", {0x80, 0xFA}, 0, 0x0002, 0xFFFE, 3},
      {"BRL forward wraps in the bank", {0x82, 0x00, 0x10}, 0, 0xF000, 0x0003, 4},
      {"JMP abs", {0x4C, 0x34, 0x12}, 0, 0x8000, 0x1234, 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    // A bank other than 0 makes a carry or borrow out of PC visible, as K would then become $06 or
    // $04.
    m->k = 0x05;
    // Must precede m.code, which places the bytes at the current K and PC.
    m->pc = r.pc;
    m->z = r.z;
    m.code(r.code);
    EXPECT_EQ(m.step(), r.cycles);
    EXPECT_EQ(m->pc, r.pcOut);
    EXPECT_EQ(m->k, 0x05);
  }
}

// $80F0 + 2 + $20 = $8112 lies in the next page, yet the branch still takes the plain 3 cycles in
// emulation mode.
TEST(ExecBranch, EmulationModeBranchPaysNoPageCycle) {
  Machine816 m;
  m.emulation();
  m->pc = 0x80F0;
  m.code({0x80, 0x20});  // BRA to $8112
  EXPECT_EQ(m.step(), 3u);
  EXPECT_EQ(m->pc, 0x8112);
}

// Each bank holds a different word, so the resulting PC tells which bank the pointer came from.
// JMP (abs) and JML [abs] read bank 0, while JMP (abs,X) reads $1000 + 4 in bank K.
TEST(ExecJump, IndirectJumpsReadTheirPointersInTheRightBank) {
  Machine816 m;
  m->k = 0x12;
  m->db = 0x34;
  m->x = 0x04;
  m.put16(0x001000, 0xAAAA);  // bank 0: JMP (abs) and JML [abs]
  m.put(0x001002, {0x56});
  m.put16(0x121004, 0xBBBB);  // bank K: JMP (abs,X)
  m.put16(0x341000, 0xCCCC);  // DB: never used
  struct Row {
    std::initializer_list<uint8_t> code;
    uint16_t pc;
    uint8_t k;
    uint32_t cycles;
  };
  const Row rows[] = {
      {{0x6C, 0x00, 0x10}, 0xAAAA, 0x12, 5},
      {{0x7C, 0x00, 0x10}, 0xBBBB, 0x12, 6},
      {{0xDC, 0x00, 0x10}, 0xAAAA, 0x56, 6},
      {{0x5C, 0x00, 0x90, 0x7F}, 0x9000, 0x7F, 4},
  };
  for (const Row &r : rows) {
    // The long jumps change K, so it is put back for each row. This has to happen before m.code,
    // or the bytes would land in the bank the last jump went to.
    m->k = 0x12;
    m->pc = 0x8000;
    m.code(r.code);
    EXPECT_EQ(m.step(), r.cycles);
    EXPECT_EQ(m->pc, r.pc);
    EXPECT_EQ(m->k, r.k);
  }
}

// A call pushes the address of its own last byte and the return adds 1. The four-byte JSL at $8000
// pushes $8003 and RTL resumes at $8004; the JSR at $9000 pushes $9002 and RTS resumes at $9003.
TEST(ExecCall, CallsPushReturnAddressesAndReturnsPullThem) {
  Machine816 m;
  m->k = 0x02;
  m->sp = 0x1FFF;
  m.code({0x22, 0x00, 0x90, 0x03});      // $02:8000 JSL $03:9000
  m.put(0x039000, {0x20, 0x00, 0xA0});   // JSR $A000
  m.put(0x03A000, {0x60});               // RTS
  m.put(0x039003, {0x6B});               // RTL
  EXPECT_EQ(m.step(), 8u);
  EXPECT_EQ(m->k, 0x03);
  EXPECT_EQ(m->pc, 0x9000);
  EXPECT_EQ(m->sp, 0x1FFC);
  EXPECT_EQ(m.mem(0x1FFF), 0x02);  // K
  EXPECT_EQ(m.mem(0x1FFE), 0x80);  // (PC - 1) high
  EXPECT_EQ(m.mem(0x1FFD), 0x03);  // (PC - 1) low
  EXPECT_EQ(m.step(), 6u);
  EXPECT_EQ(m->pc, 0xA000);
  // SP was $1FFC after the JSL, so the high byte went there and the low byte to $1FFB.
  EXPECT_EQ(m.mem16(0x1FFB), 0x9002);
  EXPECT_EQ(m.step(), 6u);
  EXPECT_EQ(m->pc, 0x9003);
  EXPECT_EQ(m.step(), 6u);
  EXPECT_EQ(m->k, 0x02);
  EXPECT_EQ(m->pc, 0x8004);
  EXPECT_EQ(m->sp, 0x1FFF);
}

// The order matters when the stack overlaps the pointer: pushing first could change the target
// before it is read. The log is compared whole, and its 7 accesses against 8 cycles show that an
// internal cycle leaves no entry.
TEST(ExecCall, JsrIndexedIndirectReadsThePointerBeforePushing) {
  Machine816 m;
  m->x = 0x02;
  m->sp = 0x01FF;
  m.code({0xFC, 0x00, 0x90});
  m.put16(0x009002, 0xC000);
  m.startLog();
  EXPECT_EQ(m.step(), 8u);
  EXPECT_EQ(m->pc, 0xC000);
  const std::vector<Access> want = {
      {'r', 0x008000, 0, 0xFC, 0}, {'r', 0x008001, 0, 0x00, 0}, {'r', 0x008002, 0, 0x90, 0},
      {'r', 0x009002, 0, 0x00, 0}, {'r', 0x009003, 0, 0xC0, 0},
      {'w', 0x0001FF, 0, 0x80, 0}, {'w', 0x0001FE, 0, 0x02, 0},
  };
  EXPECT_EQ(m.log(), want);
}

// A push writes at SP and then decrements; a pull increments first. With SP at $01FF on entry,
// pushed bytes appear from $01FF down and the pull rows put their data at $0200.
TEST(ExecStack, PushesPullsAndTheirWidths) {
  struct Row {
    const char *what;
    std::function<void(Machine816 &)> setup;
    std::initializer_list<uint8_t> code;
    // Runs after exactly one step and holds all the checks of the row except the cycle count.
    std::function<void(Machine816 &)> check;
    uint32_t cycles;
  };
  // The three PEA rows pin a special case of this core: an operand of exactly $C2AE also zeroes Y,
  // while $C2AF and the byte-swapped $AEC2 leave it alone. PEI reads $0010 + $20 = $0030 and pays
  // one cycle for DL != 0. PER pushes $8003 + $10 = $8013.
  const Row rows[] = {
      {"PHA 16 pushes high then low", [](Machine816 &m) { m.native16(); m->a = 0x1234; }, {0x48},
       [](Machine816 &m) { EXPECT_EQ(m.mem(0x01FF), 0x12); EXPECT_EQ(m.mem(0x01FE), 0x34); EXPECT_EQ(m->sp, 0x01FD); }, 4},
      {"PLA 8 keeps B", [](Machine816 &m) { m->a = 0xAB00; m.mem(0x0200) = 0x80; }, {0x68},
       [](Machine816 &m) { EXPECT_EQ(m->a, 0xAB80); EXPECT_EQ(m->n, 1); EXPECT_EQ(m->sp, 0x0200); }, 4},
      {"PLX 16", [](Machine816 &m) { m.native16(); m.put16(0x0200, 0x0000); }, {0xFA},
       [](Machine816 &m) { EXPECT_EQ(m->x, 0); EXPECT_EQ(m->z, 1); }, 5},
      {"PLY 8 clears the high byte", [](Machine816 &m) { m.mem(0x0200) = 0x7F; }, {0x7A},
       [](Machine816 &m) { EXPECT_EQ(m->y, 0x007F); }, 4},
      {"PHD always 16", [](Machine816 &m) { m->dp = 0x4321; }, {0x0B},
       [](Machine816 &m) { EXPECT_EQ(m.mem16(0x01FE), 0x4321); }, 4},
      {"PLD sets n and z from 16 bits", [](Machine816 &m) { m.put16(0x0200, 0x8000); }, {0x2B},
       [](Machine816 &m) { EXPECT_EQ(m->dp, 0x8000); EXPECT_EQ(m->n, 1); EXPECT_EQ(m->z, 0); }, 5},
      {"PLB sets DB, n and z", [](Machine816 &m) { m.mem(0x0200) = 0x00; m->db = 0x55; }, {0xAB},
       [](Machine816 &m) { EXPECT_EQ(m->db, 0); EXPECT_EQ(m->z, 1); }, 4},
      {"PHK, PHB one byte", [](Machine816 &m) { m->k = 0x00; m->db = 0x7E; }, {0x8B},
       [](Machine816 &m) { EXPECT_EQ(m.mem(0x01FF), 0x7E); EXPECT_EQ(m->sp, 0x01FE); }, 3},
      {"PLP native with bit 4 clear keeps X and Y", [](Machine816 &m) { m->xf = 0; m->x = 0x1234; m.mem(0x0200) = 0x00; }, {0x28},
       [](Machine816 &m) { EXPECT_EQ(m->x, 0x1234); EXPECT_EQ(m->mf, 0); EXPECT_EQ(m->xf, 0); }, 4},
      {"PEA $C2AE clears Y first", [](Machine816 &m) { m->xf = 0; m->y = 0xBEEF; }, {0xF4, 0xAE, 0xC2},
       [](Machine816 &m) { EXPECT_EQ(m->y, 0); EXPECT_EQ(m.mem(0x01FF), 0xC2); EXPECT_EQ(m.mem(0x01FE), 0xAE); }, 5},
      {"PEA $C2AF leaves Y", [](Machine816 &m) { m->xf = 0; m->y = 0xBEEF; }, {0xF4, 0xAF, 0xC2},
       [](Machine816 &m) { EXPECT_EQ(m->y, 0xBEEF); EXPECT_EQ(m.mem16(0x01FE), 0xC2AF); }, 5},
      {"PEA $AEC2 leaves Y", [](Machine816 &m) { m->y = 0x42; }, {0xF4, 0xC2, 0xAE},
       [](Machine816 &m) { EXPECT_EQ(m->y, 0x42); }, 5},
      {"PEI with DL != 0", [](Machine816 &m) { m->dp = 0x0010; m.put16(0x0030, 0x5678); }, {0xD4, 0x20},
       [](Machine816 &m) { EXPECT_EQ(m.mem16(0x01FE), 0x5678); }, 7},
      {"PER pushes PC after the operand plus the displacement", [](Machine816 &m) { (void)m; }, {0x62, 0x10, 0x00},
       [](Machine816 &m) { EXPECT_EQ(m.mem16(0x01FE), 0x8013); }, 6},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    r.setup(m);
    m.code(r.code);
    EXPECT_EQ(m.step(), r.cycles);
    r.check(m);
  }
}

// In emulation mode only the low byte of SP counts up or down, so a push or pull of several bytes
// wraps inside $0100-$01FF even part way through.
TEST(ExecStack, EmulationModeKeepsEveryStackByteInPageOne) {
  {
    SCOPED_TRACE("PHD at $0100");
    Machine816 m;
    m.emulation();
    // The high byte goes to $0100, SP then wraps to $01FF for the low byte and ends at $01FE.
    m->sp = 0x0100;
    m->dp = 0xA1B2;
    m.code({0x0B});
    EXPECT_EQ(m.step(), 4u);
    EXPECT_EQ(m.mem(0x0100), 0xA1);
    EXPECT_EQ(m.mem(0x01FF), 0xB2);
    EXPECT_EQ(m->sp, 0x01FE);
  }
  {
    SCOPED_TRACE("PLD at $01FF");
    Machine816 m;
    m.emulation();
    m->sp = 0x01FF;
    m.mem(0x0100) = 0x34;
    m.mem(0x0101) = 0x12;
    // A decoy: a pull that did not wrap from $01FF would take its low byte from here and leave $EE
    // in DP.
    m.mem(0x0200) = 0xEE;
    m.code({0x2B});
    m.step();
    EXPECT_EQ(m->dp, 0x1234);
    EXPECT_EQ(m->sp, 0x0101);
  }
  {
    SCOPED_TRACE("JSL at $0101");
    Machine816 m;
    m.emulation();
    // The three bytes straddle the wrap: K at $0101, PC high at $0100 and PC low at $01FF.
    m->sp = 0x0101;
    m->k = 0x00;
    m.code({0x22, 0x00, 0x90, 0x01});
    m.step();
    EXPECT_EQ(m.mem(0x0101), 0x00);
    EXPECT_EQ(m.mem(0x0100), 0x80);
    EXPECT_EQ(m.mem(0x01FF), 0x03);
    EXPECT_EQ(m->sp, 0x01FE);
  }
  {
    SCOPED_TRACE("TXS keeps 16 bits; the next push writes there, then SP returns to page 1");
    Machine816 m;
    m.emulation();
    m->x = 0x0030;
    m->a = 0x66;
    // TXS, then PHA.
    m.code({0x9A, 0x48});
    EXPECT_EQ(m.step(), 2u);
    EXPECT_EQ(m->sp, 0x0030);
    EXPECT_EQ(m.step(), 3u);
    EXPECT_EQ(m.mem(0x000030), 0x66);
    // $0030 - 1 leaves the low byte $2F, and the push puts the high byte back to $01.
    EXPECT_EQ(m->sp, 0x012F);
  }
}

// Four bytes are pulled in either mode, K included, so SP moves from $01F0 to $01F4. P = $C3 sets
// n, v, z and c.
TEST(ExecStack, RtiPullsStatusPcAndBankInBothModes) {
  for (int emu = 0; emu < 2; emu++) {
    SCOPED_TRACE(emu ? "emulation" : "native");
    Machine816 m;
    if (emu) m.emulation();
    m->sp = 0x01F0;
    m.put(0x01F1, {0xC3, 0x56, 0x34, 0x12});  // P, PC low, PC high, K
    m.code({0x40});
    EXPECT_EQ(m.step(), 7u);
    EXPECT_EQ(m->pc, 0x3456);
    EXPECT_EQ(m->k, 0x12);
    EXPECT_EQ(m->sp, 0x01F4);
    EXPECT_EQ(m->n, 1);
    EXPECT_EQ(m->v, 1);
    EXPECT_EQ(m->c, 1);
    EXPECT_EQ(m->z, 1);
    EXPECT_EQ(m->mf, emu ? 1 : 0);  // $C3 has bit 5 clear: emulation mode forces 8 bits
  }
}

// Each step copies one byte, then lowers A and raises X and Y. PC goes back to the instruction
// until A passes 0, so a long move is spread over many steps.
TEST(ExecBlockMove, MvnMovesOneBytePerStepUntilAWraps) {
  Machine816 m;
  m.native16();
  // The count is one less than the number of bytes: 2 moves three, and A ends at $FFFF.
  m->a = 2;
  m->x = 0x1000;
  m->y = 0x2000;
  m.put(0x021000, {0x11, 0x22, 0x33});
  m.code({0x54, 0x7E, 0x02});  // MVN $7E, $02 (destination, source)
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(m.step(), 7u);
    EXPECT_EQ(m->pc, i < 2 ? 0x8000 : 0x8003);
  }
  EXPECT_EQ(m->a, 0xFFFF);
  // The destination bank stays in DB after the move.
  EXPECT_EQ(m->db, 0x7E);
  EXPECT_EQ(m->x, 0x1003);
  EXPECT_EQ(m->y, 0x2003);
  EXPECT_EQ(m.mem(0x7E2000), 0x11);
  EXPECT_EQ(m.mem(0x7E2002), 0x33);
}

// The first step copies $03:0000 to $04:0001. X then drops from $00 to $FF, not $FFFF, so the
// second byte comes from $03:00FF and goes to $04:0000.
TEST(ExecBlockMove, MvpCountsDownAndEightBitIndexesWrap) {
  Machine816 m;
  m->mf = 0;
  m->xf = 1;
  m->a = 1;
  m->x = 0x0000;
  m->y = 0x0001;
  m.put(0x030000, {0xAB});
  m.put(0x0300FF, {0xCD});
  m.code({0x44, 0x04, 0x03});  // MVP $04, $03
  m.step();
  EXPECT_EQ(m->x, 0x00FF);
  EXPECT_EQ(m->y, 0x0000);
  EXPECT_EQ(m->pc, 0x8000);
  m.step();
  EXPECT_EQ(m.mem(0x040001), 0xAB);
  EXPECT_EQ(m.mem(0x040000), 0xCD);
  EXPECT_EQ(m->a, 0xFFFF);
  EXPECT_EQ(m->pc, 0x8003);
}

// With brkHook left on, BRK pushes nothing, leaves i alone and skips only its opcode, yet still
// costs 7 cycles.
TEST(ExecControl, BrkWithTheHookIsAOneByteNoOp) {
  Machine816 m;
  m.code({0x00, 0xEA});
  EXPECT_EQ(m.step(), 7u);
  EXPECT_EQ(m->pc, 0x8001);
  EXPECT_EQ(m->sp, 0x01FF);
  EXPECT_EQ(m->i, 0);
}

TEST(ExecControl, BrkAndCopInterruptSequences) {
  struct Row {
    const char *what;
    uint8_t op;
    bool emu;
    // K comes first, then PC high, PC low and P. The emulation BRK frame leaves K out, so it is a
    // byte shorter. The PC pushed is $8002, past the opcode and the byte that follows it.
    std::vector<uint8_t> pushed;  // from $01FF down
    uint16_t vectorPc;
    uint32_t cycles;
  };
  // P before: n = 1, d = 1, c = 1, widths 8-bit: $B9.
  const Row rows[] = {
      {"BRK native", 0x00, false, {0x03, 0x80, 0x02, 0xB9}, 0xE6E6, 7},
      {"BRK emulation", 0x00, true, {0x80, 0x02, 0xB9}, 0xFEFE, 7},
      {"COP native", 0x02, false, {0x03, 0x80, 0x02, 0xB9}, 0xE4E4, 8},
      {"COP emulation runs the native sequence", 0x02, true, {0x03, 0x80, 0x02, 0xB9}, 0xE4E4, 8},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    // Without this BRK would act as the no-op of the previous test.
    m->brkHook = 0;
    if (r.emu) m.emulation();
    m->k = 0x03;
    m->n = m->d = m->c = 1;
    // Each vector holds a different word, so the final PC shows which one was read.
    m.put16(0xFFE6, 0xE6E6);
    m.put16(0xFFFE, 0xFEFE);
    m.put16(0xFFE4, 0xE4E4);
    m.code({r.op, 0x99});
    EXPECT_EQ(m.step(), r.cycles);
    for (size_t i = 0; i < r.pushed.size(); i++) EXPECT_EQ(m.mem(0x01FF - i), r.pushed[i]) << i;
    EXPECT_EQ(m->sp, 0x01FF - r.pushed.size());
    EXPECT_EQ(m->pc, r.vectorPc);
    EXPECT_EQ(m->k, 0);
    EXPECT_EQ(m->i, 1);
    // Cleared only after P was pushed: the saved $B9 still has the d bit.
    EXPECT_EQ(m->d, 0);
  }
}

// WAI and STP only set their flags; the next step() still runs the following instruction. A caller
// that should halt has to test the flags itself, as the loop in ExecProgram does with `stopped`.
TEST(ExecControl, WaitStopAndWdm) {
  Machine816 m;
  m.code({0xCB, 0xDB, 0x42, 0xFF, 0xEA});
  EXPECT_EQ(m.step(), 3u);
  EXPECT_EQ(m->waiting, 1);
  EXPECT_EQ(m.step(), 3u);
  EXPECT_EQ(m->stopped, 1);
  EXPECT_EQ(m.step(), 2u);
  // WDM takes a second byte, so from $8002 it ends at $8004.
  EXPECT_EQ(m->pc, 0x8004);
}

// All four bytes including K are pushed even though e = 1, but SP still wraps within page 1: from
// $0100 to $01FF, ending at $01FC.
TEST(ExecControl, InterruptEntryUsesTheNativeFrameInEmulationMode) {
  Machine816 m;
  m.emulation();
  m->sp = 0x0100;
  m->k = 0x00;
  m->pc = 0x9234;
  m->d = 1;
  m.put16(0xFFEA, 0xC000);
  EXPECT_EQ(kv_exec_interrupt(m.cpu(), 0xFFEA), 8u);
  EXPECT_EQ(m.mem(0x0100), 0x00);  // K
  EXPECT_EQ(m.mem(0x01FF), 0x92);
  EXPECT_EQ(m.mem(0x01FE), 0x34);
  EXPECT_EQ(m.mem(0x01FD), 0x38);  // P: mf, xf, d
  EXPECT_EQ(m->sp, 0x01FC);
  EXPECT_EQ(m->pc, 0xC000);
  // The 8 cycles are both returned and already in cyclesUsed, so a caller that added the return
  // value would count them twice.
  EXPECT_EQ(m->cyclesUsed, 8);
  EXPECT_EQ(m->i, 1);
  EXPECT_EQ(m->d, 0);
}

// Transfers to or from DP and SP work on 16 bits even when A is short: TSC of $0100 gives z = 0
// although its low byte is 0. XBA is the opposite case: with a 16-bit A, $8000 becomes $0080 and n
// comes from the low byte $80.
TEST(ExecStatus, ModeAndTransferInstructions) {
  struct Row {
    const char *what;
    std::function<void(Machine816 &)> setup;
    std::initializer_list<uint8_t> code;
    std::function<void(Machine816 &)> check;
    uint32_t cycles;
  };
  const Row rows[] = {
      {"REP #$10 in emulation keeps xf", [](Machine816 &m) { m.emulation(); }, {0xC2, 0x10},
       [](Machine816 &m) { EXPECT_EQ(m->xf, 1); }, 3},
      {"REP #$30 native", [](Machine816 &m) { (void)m; }, {0xC2, 0x30},
       [](Machine816 &m) { EXPECT_EQ(m->xf, 0); EXPECT_EQ(m->mf, 0); }, 3},
      {"SEP #$10 native clears X and Y high bytes, not A's",
       [](Machine816 &m) { m.native16(); m->x = 0x1234; m->y = 0x5678; m->a = 0x9ABC; }, {0xE2, 0x10},
       [](Machine816 &m) { EXPECT_EQ(m->x, 0x34); EXPECT_EQ(m->y, 0x78); EXPECT_EQ(m->a, 0x9ABC); }, 3},
      {"XCE into emulation", [](Machine816 &m) { m.native16(); m->c = 1; m->sp = 0x1FF0; m->x = 0x1234; }, {0xFB},
       [](Machine816 &m) {
         // XCE swaps c and e. Entering emulation mode also forces both widths to 8 bits, SP into
         // page 1 ($1FF0 to $01F0) and the high byte of X to zero.
         EXPECT_EQ(m->e, 1); EXPECT_EQ(m->c, 0); EXPECT_EQ(m->mf, 1); EXPECT_EQ(m->xf, 1);
         EXPECT_EQ(m->sp, 0x01F0); EXPECT_EQ(m->x, 0x34);
       }, 2},
      {"XCE out of emulation", [](Machine816 &m) { m.emulation(); m->c = 0; }, {0xFB},
       [](Machine816 &m) { EXPECT_EQ(m->e, 0); EXPECT_EQ(m->c, 1); EXPECT_EQ(m->mf, 1); }, 2},
      {"TXA 8-bit keeps B", [](Machine816 &m) { m->xf = 0; m->x = 0x1280; m->a = 0xAB00; }, {0x8A},
       [](Machine816 &m) { EXPECT_EQ(m->a, 0xAB80); EXPECT_EQ(m->n, 1); }, 2},
      {"TAX 8-bit zero high byte", [](Machine816 &m) { m->a = 0x1200; }, {0xAA},
       [](Machine816 &m) { EXPECT_EQ(m->x, 0); EXPECT_EQ(m->z, 1); }, 2},
      {"TSX 16", [](Machine816 &m) { m->xf = 0; m->sp = 0x8001; }, {0xBA},
       [](Machine816 &m) { EXPECT_EQ(m->x, 0x8001); EXPECT_EQ(m->n, 1); }, 2},
      {"TCD 16-bit flags with 8-bit A", [](Machine816 &m) { m->a = 0x8000; }, {0x5B},
       [](Machine816 &m) { EXPECT_EQ(m->dp, 0x8000); EXPECT_EQ(m->n, 1); EXPECT_EQ(m->z, 0); }, 2},
      {"TSC", [](Machine816 &m) { m->sp = 0x0100; }, {0x3B},
       [](Machine816 &m) { EXPECT_EQ(m->a, 0x0100); EXPECT_EQ(m->z, 0); }, 2},
      {"TCS 16 bits", [](Machine816 &m) { m->a = 0x1234; }, {0x1B},
       [](Machine816 &m) { EXPECT_EQ(m->sp, 0x1234); }, 2},
      {"XBA flags from the new low byte", [](Machine816 &m) { m.native16(); m->a = 0x8000; }, {0xEB},
       [](Machine816 &m) { EXPECT_EQ(m->a, 0x0080); EXPECT_EQ(m->n, 1); EXPECT_EQ(m->z, 0); }, 3},
      {"TYX 16", [](Machine816 &m) { m->xf = 0; m->y = 0xFFFF; }, {0xBB},
       [](Machine816 &m) { EXPECT_EQ(m->x, 0xFFFF); }, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    r.setup(m);
    m.code(r.code);
    EXPECT_EQ(m.step(), r.cycles);
    r.check(m);
  }
}

}  // namespace

namespace {

// An assembled program run instruction by instruction through the handler frame, with the
// expected opcode taken from the loaded image as the translated handlers do.
TEST(ExecProgram, AssembledMixedProgramRunsToItsStop) {
  std::vector<uint8_t> bin = kvtest::Fixture("exec_mix");
  Machine816 m;
  for (size_t i = 0; i < bin.size(); i++) m.mem(0x8000 + static_cast<uint32_t>(i)) = bin[i];
  // Written after the image, so the reset vector points at $8000 whatever the image holds there.
  m.put16(0xFFFC, 0x8000);
  interp816_reset(m.cpu());
  // Set after the reset, so the program starts from a known stack that the final check can compare
  // with.
  m->sp = 0x01FF;
  int steps = 0;
  // The limit keeps a program that never reaches STP from hanging the test; the check after the
  // loop tells the two endings apart.
  while (!m->stopped && steps < 10000) {
    // A step that reports no cycles ends the test at once.
    ASSERT_GT(m.step(), 0u);
    steps++;
  }
  ASSERT_EQ(m->stopped, 1);
  // 36 is 1 + 2 + ... + 8, the same eight values that are checked as words from $0200 on.
  EXPECT_EQ(m.mem16(0x0100), 36);
  EXPECT_EQ(m.mem16(0x0102), 0xBEEF);
  EXPECT_EQ(m.mem(0x0104), 0x48);
  for (int i = 0; i < 8; i++) EXPECT_EQ(m.mem16(0x0200 + 2 * i), i + 1);
  EXPECT_EQ(m->a, 0xFFFF);
  // Back at its starting value, so the program's pushes and pulls balance.
  EXPECT_EQ(m->sp, 0x01FF);
  EXPECT_EQ(m->e, 0);
}

}  // namespace
