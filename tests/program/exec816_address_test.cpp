// Address modes: where the low and high bytes of an operand come from, how the pair wraps,
// and the direct-page and index cycles; plus the word hooks and the bus order of stores
// and read-modify-write.
#include <gtest/gtest.h>

#include <functional>

#include "machine816.h"

namespace {

using kvtest::Access;
using kvtest::Machine816;
using Hook = kvtest::Machine816::Hook;

// One load per row. The two byte addresses are kept apart because the pair need not be
// consecutive: a word at $00:FFFF has its high byte at $00:0000, while an absolute word at
// $12:FFFF has it at $13:0000.
struct ModeRow {
  const char *what;
  std::function<void(Machine816 &)> setup;  // registers and memory; code goes at $00:8000
  std::initializer_list<uint8_t> code;
  // A `high` of 0 is a real address in the 16-bit wrap rows, so it cannot serve as a marker for
  // "unused"; the test goes by the width flags instead.
  uint32_t low, high;  // where the operand's bytes must come from (high unused for 8-bit)
  uint32_t cycles;
};

void wide(Machine816 &m) { m.native16(); }

// Each row loads A (8- or 16-bit as set up) from a marked location: the low byte $5A at
// `low`, the high byte $A5 at `high`.
const ModeRow kLoadRows[] = {
    {"abs 16 at DB:$FFFF takes the high byte from the next bank",
     [](Machine816 &m) { wide(m); m->db = 0x12; }, {0xAD, 0xFF, 0xFF}, 0x12FFFF, 0x130000, 5},
    {"dp 16 with DP+op = $FFFF wraps in bank 0",
     [](Machine816 &m) { wide(m); m->dp = 0xFFFF; }, {0xA5, 0x00}, 0x00FFFF, 0x000000, 5},
    {"dp with DL != 0 costs one more", [](Machine816 &m) { m->dp = 0x0101; }, {0xA5, 0x10}, 0x000111, 0, 4},
    {"dp,X in emulation mode with DL = 0 does not wrap in the page",
     [](Machine816 &m) { m.emulation(); m->x = 0x20; }, {0xB5, 0xF0}, 0x000110, 0, 4},
    {"dp,Y (LDX) 16", [](Machine816 &m) { wide(m); m->y = 0x0002; }, {0xB6, 0x10}, 0x000012, 0x000013, 5},
    {"(dp) reads the pointer in bank 0 and the data in DB",
     [](Machine816 &m) { m->db = 0x7E; m.put16(0x0030, 0x1234); }, {0xB2, 0x30}, 0x7E1234, 0, 5},
    {"(dp,X) pointer at $FFFF wraps to $0000",
     [](Machine816 &m) { m->dp = 0xFF00; m->x = 0x0F; m->db = 0x01; m.put(0x00FFFF, {0x34}); m.put(0x000000, {0x12}); },
     {0xA1, 0xF0}, 0x011234, 0, 6},
    {"(dp),Y with DL != 0 and a page crossing: 5 + 1 + 1",
     [](Machine816 &m) { m->dp = 0x0001; m->y = 0x10; m->db = 0x02; m.put16(0x0041, 0x30F8); },
     {0xB1, 0x40}, 0x023108, 0, 7},
    {"(dp),Y 16-bit: one more",
     [](Machine816 &m) { wide(m); m->dp = 0x0001; m->y = 0x10; m->db = 0x02; m.put16(0x0041, 0x30F8); },
     {0xB1, 0x40}, 0x023108, 0x023109, 8},
    {"(dp),Y 16-bit index, no crossing: loads pay nothing",
     [](Machine816 &m) { wide(m); m->y = 0x0001; m.put16(0x0040, 0x3000); }, {0xB1, 0x40}, 0x003001, 0x003002, 6},
    {"(dp),Y carries into the next bank",
     [](Machine816 &m) { m->xf = 0; m->y = 0x0002; m->db = 0x05; m.put16(0x0040, 0xFFFF); },
     {0xB1, 0x40}, 0x060001, 0, 6},
    {"[dp] takes the bank byte at P + 2", [](Machine816 &m) { m.put(0x0050, {0x78, 0x56, 0x34}); },
     {0xA7, 0x50}, 0x345678, 0, 6},
    {"[dp],Y carries into the next bank without an index cycle",
     [](Machine816 &m) { m->y = 0x01; m.put(0x0050, {0xFF, 0xFF, 0x12}); }, {0xB7, 0x50}, 0x130000, 0, 6},
    {"long", [](Machine816 &m) { (void)m; }, {0xAF, 0x56, 0x34, 0x12}, 0x123456, 0, 5},
    {"long,X carries into the bank",
     [](Machine816 &m) { m->x = 0x02; }, {0xBF, 0xFF, 0xFF, 0x12}, 0x130001, 0, 5},
    {"sr,S", [](Machine816 &m) { m->sp = 0x01F0; }, {0xA3, 0x03}, 0x0001F3, 0, 4},
    {"sr,S wraps in bank 0", [](Machine816 &m) { wide(m); m->sp = 0xFFFF; }, {0xA3, 0x00}, 0x00FFFF, 0x000000, 5},
    {"(sr,S),Y: no index cycle even across a page",
     [](Machine816 &m) { m->sp = 0x01F0; m->y = 0x20; m->db = 0x03; m.put16(0x01F2, 0x40F0); },
     {0xB3, 0x02}, 0x034110, 0, 7},
    {"abs,X 16-bit index, no crossing: 4", [](Machine816 &m) { m->xf = 0; m->x = 0x0001; m->db = 0x01; },
     {0xBD, 0x00, 0x20}, 0x012001, 0, 4},
    {"abs,X crossing: 5", [](Machine816 &m) { m->x = 0x10; m->db = 0x01; }, {0xBD, 0xF8, 0x20}, 0x012108, 0, 5},
    {"abs,X carry out of bit 15 counts and reaches the next bank",
     [](Machine816 &m) { m->x = 0x20; m->db = 0x01; }, {0xBD, 0xF0, 0xFF}, 0x020010, 0, 5},
    {"abs,Y (LDX)", [](Machine816 &m) { m->y = 0x01; }, {0xBE, 0x00, 0x30}, 0x003001, 0, 4},
};

// Example, (dp),Y with DP = $0001 and operand $40: the pointer at $0041 is $30F8, adding Y = $10
// gives $3108, and DB makes it $02:3108. The page changes from $30 to $31 and DL is not zero, so 5
// cycles become 7.
TEST(ExecAddress, LoadsReadTheRightPairWithTheRightCycles) {
  for (const ModeRow &r : kLoadRows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    r.setup(m);
    m.code(r.code);
    // $B6 and $BE are LDX, so the result lands in X and its width follows xf; the other rows load
    // A, whose width follows mf.
    bool ldx = r.code.begin()[0] == 0xB6 || r.code.begin()[0] == 0xBE;
    bool wideData = ldx ? !m->xf : !m->mf;
    // The markers go in last and would overwrite a pointer or the code at $00:8000, so a row must
    // keep its data addresses clear of both.
    m.mem(r.low) = 0x5A;
    // In an 8-bit row `high` is just a filler 0, and writing there would plant a stray byte at
    // $00:0000.
    if (wideData) m.mem(r.high) = 0xA5;
    EXPECT_EQ(m.step(), r.cycles);
    uint16_t got = ldx ? m->x : m->a;
    if (wideData) {
      EXPECT_EQ(got, 0xA55A);
    } else {
      // An 8-bit load of A leaves the high byte as it was, so only the low byte says anything
      // about the address.
      EXPECT_EQ(got & 0xFF, 0x5A);
    }
  }
}

// Unlike the loads above, a store or INC pays the index cycle for a 16-bit index even when no page
// is crossed: STA $2000,X with X = 1 takes 5 cycles with an 8-bit index and 6 with a 16-bit one.
TEST(ExecAddress, StoresPayTheIndexCycleOnWideIndexOrCrossing) {
  struct Row {
    const char *what;
    uint8_t xf;
    uint16_t x;
    std::initializer_list<uint8_t> code;
    uint32_t at;
    uint32_t cycles;
  };
  const Row rows[] = {
      {"STA abs,X 8-bit index, no crossing", 1, 0x01, {0x9D, 0x00, 0x20}, 0x002001, 5},
      {"STA abs,X 16-bit index", 0, 0x01, {0x9D, 0x00, 0x20}, 0x002001, 6},
      {"STA abs,X crossing", 1, 0x10, {0x9D, 0xF8, 0x20}, 0x002108, 6},
      {"STZ abs,X 16-bit index", 0, 0x01, {0x9E, 0x00, 0x20}, 0x002001, 6},
      {"INC abs,X 16-bit index", 0, 0x01, {0xFE, 0x00, 0x20}, 0x002001, 8},
      {"STA (dp),Y 16-bit index", 0, 0x00, {0x91, 0x40}, 0x003000, 7},
      {"STA abs,Y crossing", 1, 0x00, {0x99, 0xFF, 0x20}, 0x002100, 6},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    m->xf = r.xf;
    m->x = r.x;
    // Y is 1 for STA abs,Y alone, where $20FF + 1 crosses into $2100. For STA (dp),Y it stays 0,
    // so the target is the pointer $3000 itself and the extra cycle can come only from the index
    // width.
    m->y = r.code.begin()[0] == 0x99 ? 1 : 0;
    m->a = 0x77;
    // Only the STA (dp),Y row reads this pointer; the others address memory directly.
    m.put16(0x0040, 0x3000);
    // INC starts one below $77 so that it ends on the same value the STA rows write.
    m.mem(r.at) = r.code.begin()[0] == 0xFE ? 0x76 : 0;
    m.code(r.code);
    EXPECT_EQ(m.step(), r.cycles);
    EXPECT_EQ(m.mem(r.at), r.code.begin()[0] == 0x9E ? 0x00 : 0x77);
  }
}

// A 16-bit store writes low then high, but a read-modify-write puts the high byte back first and
// the low byte last. Here $BEEF is stored as $EF, $BE and comes back from INC as $BEF0.
TEST(ExecAddress, SixteenBitStoreAndWriteBackOrderWithoutHooks) {
  Machine816 m;
  m.native16();
  m->a = 0xBEEF;
  m.code({0x8D, 0x00, 0x20, 0xEE, 0x00, 0x20});  // STA $2000; INC $2000
  m.startLog();
  EXPECT_EQ(m.step(), 5u);
  EXPECT_EQ(m.step(), 8u);
  std::vector<Access> data;
  // Drops the opcode and operand fetches, which lie at $8000 and up, and keeps the accesses to
  // $2000 and $2001.
  for (const Access &a : m.log())
    if ((a.adr & 0xFFFF) < 0x8000) data.push_back(a);
  const std::vector<Access> want = {
      {'w', 0x2000, 0, 0xEF, 0}, {'w', 0x2001, 0, 0xBE, 0},  // store: low, high
      {'r', 0x2000, 0, 0xEF, 0}, {'r', 0x2001, 0, 0xBE, 0},  // RMW read: low, high
      {'w', 0x2001, 0, 0xBE, 0}, {'w', 0x2000, 0, 0xF0, 0},  // write-back: high, low
  };
  EXPECT_EQ(data, want);
}

// DP $FF00 plus operand $FF is $FFFF, and the next byte is $00:0000, not $01:0000. The word $00FF
// becomes $0100, so both bytes change and a wrong pair would show.
TEST(ExecAddress, SixteenBitDirectPageReadModifyWriteWrapsInBankZero) {
  Machine816 m;
  m.native16();
  m->dp = 0xFF00;
  m.mem(0x00FFFF) = 0xFF;
  m.mem(0x000000) = 0x00;
  m.code({0xE6, 0xFF});  // INC $FF: the pair is $00:FFFF / $00:0000
  m.startLog();
  EXPECT_EQ(m.step(), 7u);
  // Skips the opcode and operand fetch by position. The address filter of the previous test would
  // not do here, since $FFFF is itself a data address.
  std::vector<Access> data(m.log().begin() + 2, m.log().end());
  const std::vector<Access> want = {
      {'r', 0x00FFFF, 0, 0xFF, 0}, {'r', 0x000000, 0, 0x00, 0},
      {'w', 0x000000, 0, 0x01, 0}, {'w', 0x00FFFF, 0, 0x00, 0},
  };
  EXPECT_EQ(data, want);
}

// JSR pushes the address of its own last byte, $8002: $80 goes to $0000, SP wraps to $FFFF for the
// $02, and ends at $FFFE.
TEST(ExecAddress, NativeStackWrapsInBankZero) {
  Machine816 m;
  m->sp = 0x0000;
  m.code({0x20, 0x00, 0x90});  // JSR $9000
  EXPECT_EQ(m.step(), 6u);
  EXPECT_EQ(m.mem(0x000000), 0x80);
  EXPECT_EQ(m.mem(0x00FFFF), 0x02);
  EXPECT_EQ(m->sp, 0xFFFE);
}

// Which accesses the word hooks are offered: 16-bit data (immediates included), pointers
// and vectors; never operand fetches, BIT #, stack bytes or 8-bit data.
TEST(ExecAddress, WordHooksSeeSixteenBitDataAndPointersOnly) {
  struct Row {
    const char *what;
    bool wide;
    std::initializer_list<uint8_t> code;
    // Hook calls in the order expected, each with both byte addresses and the whole word. In these
    // rows the last field is 1 for the write-back of INC and 0 for reads and the plain store.
    std::vector<Access> hookCalls;
  };
  const Row rows[] = {
      {"LDA # 16", true, {0xA9, 0x34, 0x12}, {{'R', 0x008001, 0x008002, 0x1234, 0}}},
      {"BIT # 16", true, {0x89, 0x34, 0x12}, {}},
      {"STA abs 16", true, {0x8D, 0x00, 0x20}, {{'W', 0x002000, 0x002001, 0x0000, 0}}},
      {"INC abs 16", true, {0xEE, 0x00, 0x20}, {{'R', 0x002000, 0x002001, 0x1122, 0}, {'W', 0x002000, 0x002001, 0x1123, 1}}},
      {"LDA (dp) 16: pointer then data",
       true, {0xB2, 0x40}, {{'R', 0x000040, 0x000041, 0x2000, 0}, {'R', 0x002000, 0x002001, 0x1122, 0}}},
      {"LDA (dp) 8: only the pointer", false, {0xB2, 0x40}, {{'R', 0x000040, 0x000041, 0x2000, 0}}},
      {"LDA abs 8", false, {0xAD, 0x00, 0x20}, {}},
      {"PHA 16", true, {0x48}, {}},
      {"JMP (abs)", false, {0x6C, 0x40, 0x00}, {{'R', 0x000040, 0x000041, 0x2000, 0}}},
      {"PEI", false, {0xD4, 0x40}, {{'R', 0x000040, 0x000041, 0x2000, 0}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    if (r.wide) m.native16();
    m.setHooks(Hook::Accept, Hook::Accept);
    // One pointer serves LDA (dp), JMP (abs) and PEI. PEI pushes the word it reads, yet only the
    // read is expected in the hook list.
    m.put16(0x0040, 0x2000);
    m.put16(0x2000, 0x1122);
    m.code(r.code);
    m.startLog();
    m.step();
    std::vector<Access> calls;
    // Upper-case kinds are the hook calls; single-byte bus accesses are logged in lower case.
    for (const Access &a : m.log())
      if (a.kind == 'R' || a.kind == 'W') calls.push_back(a);
    EXPECT_EQ(calls, r.hookCalls);
  }
}

// A declined word must give the same value and the same 8 cycles as INC abs takes in the
// store-order test, which sets no hooks.
TEST(ExecAddress, DecliningHooksFallBackToBytes) {
  Machine816 m;
  m.native16();
  m.setHooks(Hook::Decline, Hook::Decline);
  m.put16(0x2000, 0x1122);
  m.code({0xEE, 0x00, 0x20});  // INC $2000
  EXPECT_EQ(m.step(), 8u);
  EXPECT_EQ(m.mem16(0x2000), 0x1123);
}

}  // namespace
