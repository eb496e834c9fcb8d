// Data operations through the instruction bodies: arithmetic (binary and decimal),
// logic, compares, BIT, and read-modify-write on memory and on A.
#include <gtest/gtest.h>

#include "machine816.h"

namespace {

using kvtest::Machine816;

// Immediate-operand operations: A (or X/Y) op M with the flags in, result and flags out.
struct AluRow {
  const char *what;
  uint8_t op;
  uint8_t wide;  // 1: 16-bit (mf = 0 and xf = 0)
  // Flags before the instruction. For SBC a carry of 1 means no borrow, so 46 - 12 with c = 0
  // gives 33.
  uint8_t d, c;
  // In some 8-bit rows the high byte is filled on purpose, to show that it survives: $AB09 + $01
  // gives $AB10.
  uint16_t reg;  // A, or X/Y for CPX/CPY
  uint16_t m;
  uint16_t result;  // A after (unchanged for compares)
  int cOut, vOut, nOut, zOut;  // -1: not checked
  uint32_t cycles;
};

// Invalid digits are corrected one at a time and pass on a carry of at most 1. For $FF + $FF the
// low digits make 30, plus 6 is 36, which leaves 4; the high digits make 15 + 15 + 1 = 31, plus 6
// is 37, which leaves 5 and sets the carry. Overflow is taken before the correction of the top
// digit: $79 + $10 gives $89, two positive values with a negative sum.
const AluRow kAluRows[] = {
    // ADC decimal, 8-bit (high byte of A kept)
    {"ADC d 09+01", 0x69, 0, 1, 0, 0xAB09, 0x01, 0xAB10, 0, -1, 0, 0, 2},
    {"ADC d 99+01", 0x69, 0, 1, 0, 0x0099, 0x01, 0x0000, 1, -1, 0, 1, 2},
    {"ADC d 58+46+c", 0x69, 0, 1, 1, 0x0058, 0x46, 0x0005, 1, -1, -1, -1, 2},
    {"ADC d invalid 0F+01", 0x69, 0, 1, 0, 0x000F, 0x01, 0x0016, 0, -1, -1, -1, 2},
    {"ADC d invalid FF+FF", 0x69, 0, 1, 0, 0x00FF, 0xFF, 0x0054, 1, 0, -1, -1, 2},
    {"ADC d v from the sum before correction 79+10", 0x69, 0, 1, 0, 0x0079, 0x10, 0x0089, 0, 1, 1, 0, 2},
    // ADC decimal, 16-bit
    {"ADC d16 1234+4321", 0x69, 1, 1, 0, 0x1234, 0x4321, 0x5555, 0, -1, 0, 0, 3},
    {"ADC d16 9999+0001", 0x69, 1, 1, 0, 0x9999, 0x0001, 0x0000, 1, -1, 0, 1, 3},
    {"ADC d16 0999+0001", 0x69, 1, 1, 0, 0x0999, 0x0001, 0x1000, 0, -1, 0, 0, 3},
    // ADC binary
    {"ADC 7F+01", 0x69, 0, 0, 0, 0x007F, 0x01, 0x0080, 0, 1, 1, 0, 2},
    {"ADC FF+01", 0x69, 0, 0, 0, 0x12FF, 0x01, 0x1200, 1, 0, 0, 1, 2},
    {"ADC 16 7FFF+0000+c", 0x69, 1, 0, 1, 0x7FFF, 0x0000, 0x8000, 0, 1, 1, 0, 3},
    {"ADC 16 FFFF+0001", 0x69, 1, 0, 0, 0xFFFF, 0x0001, 0x0000, 1, 0, 0, 1, 3},
    // SBC decimal, 8-bit
    {"SBC d 10-01", 0xE9, 0, 1, 1, 0x0010, 0x01, 0x0009, 1, -1, 0, 0, 2},
    {"SBC d 00-01", 0xE9, 0, 1, 1, 0x0000, 0x01, 0x0099, 0, -1, 1, 0, 2},
    {"SBC d 46-12-borrow", 0xE9, 0, 1, 0, 0x0046, 0x12, 0x0033, 1, -1, -1, -1, 2},
    // SBC decimal, 16-bit
    {"SBC d16 1000-0001", 0xE9, 1, 1, 1, 0x1000, 0x0001, 0x0999, 1, -1, 0, 0, 3},
    {"SBC d16 0000-0001", 0xE9, 1, 1, 1, 0x0000, 0x0001, 0x9999, 0, -1, 1, 0, 3},
    // SBC binary
    {"SBC 80-01", 0xE9, 0, 0, 1, 0x0080, 0x01, 0x007F, 1, 1, 0, 0, 2},
    {"SBC 00-01", 0xE9, 0, 0, 1, 0x0000, 0x01, 0x00FF, 0, 0, 1, 0, 2},
    {"SBC 16 8000-0001", 0xE9, 1, 0, 1, 0x8000, 0x0001, 0x7FFF, 1, 1, 0, 0, 3},
    // Logic
    {"AND", 0x29, 0, 0, 0, 0xFFF0, 0x3C, 0xFF30, -1, -1, 0, 0, 2},
    {"ORA 16", 0x09, 1, 0, 0, 0x8000, 0x0001, 0x8001, -1, -1, 1, 0, 3},
    {"EOR to zero", 0x49, 0, 0, 0, 0x55AA, 0xAA, 0x5500, -1, -1, 0, 1, 2},
    // Compares (binary also with d = 1)
    {"CMP eq", 0xC9, 0, 1, 0, 0x0040, 0x40, 0x0040, 1, -1, 0, 1, 2},
    {"CMP less", 0xC9, 0, 0, 1, 0x0010, 0x20, 0x0010, 0, -1, 1, 0, 2},
    {"CMP 16 greater", 0xC9, 1, 0, 0, 0x9000, 0x1000, 0x9000, 1, -1, 1, 0, 3},
    {"CPX 16 less", 0xE0, 1, 0, 1, 0x0001, 0xFFFF, 0, 0, -1, 0, 0, 3},
    {"CPY 8", 0xC0, 0, 0, 0, 0x0080, 0x80, 0, 1, -1, 0, 1, 2},
};

// The compare rows also set d or c to values that must not matter: $40 against $40 with d = 1 and
// c = 0 still gives z = 1 and c = 1, because a compare ignores both decimal mode and the incoming
// carry.
TEST(ExecAlu, ImmediateOperations) {
  for (const AluRow &r : kAluRows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    if (r.wide) m.native16();
    m->d = r.d;
    m->c = r.c;
    // Starts from 0, so an expected v of 1 can only come from the instruction.
    m->v = 0;
    // CPX and CPY keep their operand in X or Y, so A plays no part and the row's `result` is not
    // looked at.
    bool index = r.op == 0xE0 || r.op == 0xC0;
    if (r.op == 0xE0) m->x = r.reg;
    else if (r.op == 0xC0) m->y = r.reg;
    else m->a = r.reg;
    // Three bytes are placed for either width. An 8-bit instruction stops after two and must not
    // reach the third.
    m.code({r.op, static_cast<uint8_t>(r.m), static_cast<uint8_t>(r.m >> 8)});
    EXPECT_EQ(m.step(), r.cycles);
    // Shows that the operand length followed the width: $8003 after a two-byte immediate, $8002
    // after a one-byte one.
    EXPECT_EQ(m->pc, r.wide ? 0x8003 : 0x8002);
    if (!index) {
      EXPECT_EQ(m->a, r.result);
    }
    if (r.cOut >= 0) {
      EXPECT_EQ(m->c, r.cOut);
    }
    if (r.vOut >= 0) {
      EXPECT_EQ(m->v, r.vOut);
    }
    if (r.nOut >= 0) {
      EXPECT_EQ(m->n, r.nOut);
    }
    if (r.zOut >= 0) {
      EXPECT_EQ(m->z, r.zOut);
    }
  }
}

// From memory, n and v are copies of the operand's top two bits, while z comes from A AND operand:
// $C0 with A = $01 gives n = v = z = 1. With an immediate only z changes.
TEST(ExecAlu, BitSetsFlagsFromMemoryButOnlyZFromAnImmediate) {
  struct Row {
    const char *what;
    uint8_t wide;
    std::initializer_list<uint8_t> code;
    uint16_t a;
    // Used by the direct-page rows; the immediate rows carry their operand in the code.
    uint16_t memv;
    int n, v, z;
    uint32_t cycles;
  };
  const Row rows[] = {
      {"BIT dp", 0, {0x24, 0x10}, 0x01, 0xC0, 1, 1, 1, 3},
      {"BIT dp 16", 1, {0x24, 0x10}, 0x0001, 0x4001, 0, 1, 0, 4},
      {"BIT # keeps n and v", 0, {0x89, 0xC0}, 0x3F, 0, 1, 1, 1, 2},
      {"BIT # 16 costs one more", 1, {0x89, 0x00, 0x80}, 0x8000, 0, 1, 1, 0, 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    if (r.wide) m.native16();
    m->a = r.a;
    // Both are preset to 1 so that a change shows. The immediate $8000 has bit 14 clear, so v
    // staying 1 means it was left alone.
    m->n = m->v = 1;
    m.put16(0x10, r.memv);
    m.code(r.code);
    EXPECT_EQ(m.step(), r.cycles);
    EXPECT_EQ(m->n, r.n);
    EXPECT_EQ(m->v, r.v);
    EXPECT_EQ(m->z, r.z);
  }
}

// Read-modify-write on a direct-page operand: value, carry and flags out; 16-bit costs two
// more cycles.
TEST(ExecAlu, ReadModifyWriteOnMemory) {
  // ROR of $02 with c = 1 shifts to $01 and puts the carry in bit 7, giving $81 with carry out 0.
  // TSB takes z from A AND the old value, $0F AND $F0 = 0, before writing $FF; TRB clears A's
  // bits, $3C to $30.
  struct Row {
    const char *what;
    uint8_t op;
    uint8_t wide;
    uint8_t c;
    uint16_t a;
    uint16_t in, out;
    // INC, DEC, TSB and TRB do not touch the carry, and TSB and TRB leave n alone as well, so
    // those entries are -1.
    int cOut, nOut, zOut;
    uint32_t cycles;
  };
  const Row rows[] = {
      {"ASL", 0x06, 0, 0, 0, 0x81, 0x02, 1, 0, 0, 5},
      {"ASL 16", 0x06, 1, 0, 0, 0x4001, 0x8002, 0, 1, 0, 7},
      {"LSR clears n", 0x46, 0, 1, 0, 0x01, 0x00, 1, 0, 1, 5},
      {"ROL carry in", 0x26, 0, 1, 0, 0x80, 0x01, 1, 0, 0, 5},
      {"ROR carry to top", 0x66, 0, 1, 0, 0x02, 0x81, 0, 1, 0, 5},
      {"ROR 16", 0x66, 1, 1, 0, 0x0001, 0x8000, 1, 1, 0, 7},
      {"INC wraps", 0xE6, 0, 0, 0, 0xFF, 0x00, -1, 0, 1, 5},
      {"DEC 16 wraps", 0xC6, 1, 0, 0, 0x0000, 0xFFFF, -1, 1, 0, 7},
      {"TSB z from old value", 0x04, 0, 0, 0x0F, 0xF0, 0xFF, -1, -1, 1, 5},
      {"TRB", 0x14, 0, 0, 0x0F, 0x3C, 0x30, -1, -1, 0, 5},
      {"TSB 16", 0x04, 1, 0, 0x0100, 0x0100, 0x0100, -1, -1, 0, 7},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    if (r.wide) m.native16();
    m->c = r.c;
    m->a = r.a;
    // Written as a word for both widths, which gives the byte at $21 a known value for the 8-bit
    // check below.
    m.put16(0x20, r.in);
    m.mem(0x22) = 0x5A;
    m.code({r.op, 0x20});
    EXPECT_EQ(m.step(), r.cycles);
    EXPECT_EQ(r.wide ? m.mem16(0x20) : m.mem(0x20), r.out);
    if (!r.wide) {
      // An 8-bit shift must send its top bit to the carry and not into the next byte: ASL of $81
      // leaves $02 here, c = 1 and $21 unchanged.
      EXPECT_EQ(m.mem(0x21), static_cast<uint8_t>(r.in >> 8));
    }  // 8-bit touches one byte
    if (r.cOut >= 0) {
      EXPECT_EQ(m->c, r.cOut);
    }
    if (r.nOut >= 0) {
      EXPECT_EQ(m->n, r.nOut);
    }
    if (r.zOut >= 0) {
      EXPECT_EQ(m->z, r.zOut);
    }
  }
}

// ASL A on $12C0 shifts only $C0, giving $1280 with carry 1. An 8-bit INX from $FF gives $0000,
// not $0100, because the high byte of a short index register stays zero.
TEST(ExecAlu, AccumulatorAndIndexSteps) {
  struct Row {
    const char *what;
    uint8_t op;
    uint8_t mf, xf, c;
    uint16_t a, x, y;
    // All three registers are compared, so a step that disturbed a second register would fail.
    uint16_t aOut, xOut, yOut;
    int cOut, nOut, zOut;
  };
  const Row rows[] = {
      {"ASL A keeps B", 0x0A, 1, 1, 0, 0x12C0, 0, 0, 0x1280, 0, 0, 1, 1, 0},
      {"ROR A 16", 0x6A, 0, 1, 1, 0x0002, 0, 0, 0x8001, 0, 0, 0, 1, 0},
      {"INC A 8 wraps keeping B", 0x1A, 1, 1, 0, 0x34FF, 0, 0, 0x3400, 0, 0, -1, 0, 1},
      {"DEC A 16", 0x3A, 0, 1, 0, 0x0000, 0, 0, 0xFFFF, 0, 0, -1, 1, 0},
      {"INX 8 keeps zero high byte", 0xE8, 1, 1, 0, 0, 0x00FF, 0, 0, 0x0000, 0, -1, 0, 1},
      {"DEY 16", 0x88, 1, 0, 0, 0, 0, 0x0000, 0, 0, 0xFFFF, -1, 1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Machine816 m;
    // The two widths are set separately because rows mix them: DEY 16 runs with an 8-bit A.
    m->mf = r.mf;
    m->xf = r.xf;
    m->c = r.c;
    m->a = r.a;
    m->x = r.x;
    m->y = r.y;
    m.code({r.op});
    // These take 2 cycles at either width, as no memory operand is involved.
    EXPECT_EQ(m.step(), 2u);
    EXPECT_EQ(m->a, r.aOut);
    EXPECT_EQ(m->x, r.xOut);
    EXPECT_EQ(m->y, r.yOut);
    if (r.cOut >= 0) {
      EXPECT_EQ(m->c, r.cOut);
    }
    EXPECT_EQ(m->n, r.nOut);
    EXPECT_EQ(m->z, r.zOut);
  }
}

}  // namespace

namespace {

// Puts each decimal digit in its own nibble, lowest first, so 1234 with 4 digits becomes 0x1234.
// `v` must not be negative, and digits beyond `digits` are dropped, so callers reduce by the
// modulus first.
int to_bcd(int v, int digits) {
  int r = 0;
  for (int i = 0; i < digits; i++, v /= 10) r |= (v % 10) << (4 * i);
  return r;
}

// For valid BCD operands decimal ADC and SBC are plain decimal arithmetic: checked for
// every 8-bit pair and a spread of 16-bit pairs, both carries.
TEST(ExecAlu, DecimalArithmeticOnValidBcdMatchesDecimalSums) {
  // One machine serves all the pairs, so `run` has to set again everything a step changes or
  // depends on: PC, widths, d, carry and A.
  Machine816 m;
  auto run = [&](uint8_t op, bool wide, int a, int v, int c, int *result, int *carry) {
    // Comes before m.code, which places the bytes where PC points; without it each step would move
    // the code further along.
    m->pc = 0x8000;
    m->mf = m->xf = wide ? 0 : 1;
    m->d = 1;
    m->c = static_cast<uint8_t>(c);
    m->a = static_cast<uint16_t>(a);
    m.code({op, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    m.step();
    *result = wide ? m->a : (m->a & 0xFF);
    *carry = m->c;
  };
  int failures = 0;
  for (int wide = 0; wide < 2; wide++) {
    int digits = wide ? 4 : 2, mod = wide ? 10000 : 100;
    // All 100 values are tried for 8 bits. For 16 bits a stride of 97 gives 104 values per
    // operand, and since it shares no factor with 10 the last digit takes every value.
    int step = wide ? 97 : 1;
    for (int x = 0; x < mod; x += step) {
      for (int y = 0; y < mod; y += step) {
        for (int c = 0; c < 2; c++) {
          int r, cy;
          run(0x69, wide, to_bcd(x, digits), to_bcd(y, digits), c, &r, &cy);
          int sum = x + y + c;
          // For example 58 + 46 + 1 = 105 must leave the digits 05 and set the carry.
          if (r != to_bcd(sum % mod, digits) || cy != (sum >= mod)) failures++;
          run(0xE9, wide, to_bcd(x, digits), to_bcd(y, digits), c, &r, &cy);
          // The lowest possible difference is 0 - 99 - 1 = -100, so adding the modulus once is
          // enough to make it non-negative. 0 - 1 without a borrow gives -1, that is 99 with the
          // carry clear.
          int diff = x - y - (1 - c);
          if (r != to_bcd((diff + mod) % mod, digits) || cy != (diff >= 0)) failures++;
          EXPECT_LT(failures, 1) << (wide ? "16-bit " : "8-bit ") << x << " " << y << " c=" << c;
          // Stops at the first mismatch, since the message above has already named the operands
          // and a broken adder would otherwise report thousands of them.
          if (failures) return;
        }
      }
    }
  }
}

}  // namespace
