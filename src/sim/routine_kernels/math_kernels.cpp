// Math kernels: random numbers, the 16-bit division and the 16 x 16 multiplication loop.
//
// The routines' instructions are known by PC; each runs on the CPU record and the first
// 8 KiB of work RAM (which bank $03 and the stack and direct page map to), charged by the
// translated handlers' cycle rule: the base cost, +1 for a 16-bit accumulator or index
// operand, +2 for a 16-bit read-modify-write, +1 for a direct-page access while D's low byte
// is not zero, +1 for an indexed read that crosses a page, +1 for an indexed store when
// x = 0, +1 for a taken branch.
//
// Index:
//   1. the routines' instructions by PC, the reference switches, the common guards
//   2. the instruction machine: the widths, the cycle rule, one instruction, one step
//   3. random numbers: the collapsed stretches, the raw draw whole, the driver
//   4. 16-bit division: the set-up, the loop, the driver
//   5. 16 x 16 multiplication: the loop whole, resumed inside
//   6. 32-bit loops of the shared engine: the multiplication and the division
//   7. the entry points: which PCs the kernels own, the step, the raw draw
//   8. the one-pass draw: P from the flag bytes, the chained sum, the draw apart and its
//      register form
//   9. the draw's calls and form, the batch and single-instruction steps, the switch
#include "sim/routine_kernels/math_kernels.h"

#include <atomic>
#include <cassert>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/env_switch.h"
#include "sim/world/stage_contract.h"
#include "snes/le_bytes.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. the routines' instructions by PC ----------------------------------------------------

constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

enum class Op : uint8_t {
  PHP, PHD, PHA, PHX, PHY, PLA, PLX, PLY, PLD, PLP, REP, TDC, TCD, SEC, CLC, INC_A, DEX, DEY,
  SBC_IMM, AND_IMM, LDA_IMM, LDX_IMM, LDA_ABS, STA_ABS, LDA_ABSX, STA_ABSX,
  LDA_DP, STA_DP, STZ_DP, ADC_DP, SBC_DP, CMP_DP, ROL_DP, ASL_DP, INC_DP,
  BNE, BCC, JSR, RTS,
};

struct Insn {
  uint16_t pc;
  Op op;
  uint16_t operand;  // immediate, address, direct-page offset or branch target
  uint8_t length;
};

// Random numbers, ranged entry.
constexpr Insn kRngRanged[] = {
    {0x9035, Op::PHP, 0, 1},          {0x9036, Op::PHD, 0, 1},          {0x9037, Op::REP, 0x20, 2},
    {0x9039, Op::PHA, 0, 1},          {0x903A, Op::TDC, 0, 1},          {0x903B, Op::SEC, 0, 1},
    {0x903C, Op::SBC_IMM, 6, 3},      {0x903F, Op::TCD, 0, 1},          {0x9040, Op::PLA, 0, 1},
    {0x9041, Op::REP, 0x30, 2},       {0x9043, Op::PHX, 0, 1},          {0x9044, Op::PHY, 0, 1},
    {0x9045, Op::INC_A, 0, 1},        {0x9046, Op::STA_DP, 2, 2},       {0x9048, Op::STZ_DP, 0, 2},
    {0x904A, Op::LDX_IMM, 12, 3},     {0x904D, Op::LDA_ABSX, 0x0CCD, 3}, {0x9050, Op::STA_ABSX, 0x0CCF, 3},
    {0x9053, Op::ADC_DP, 0, 2},       {0x9055, Op::STA_DP, 0, 2},       {0x9057, Op::DEX, 0, 1},
    {0x9058, Op::DEX, 0, 1},          {0x9059, Op::BNE, 0x904D, 2},     {0x905B, Op::STA_ABS, 0x0CCF, 3},
    {0x905E, Op::LDA_IMM, 0x7FFF, 3}, {0x9061, Op::STA_DP, 0, 2},       {0x9063, Op::JSR, 0xA3CF, 6},
    {0x9069, Op::LDA_ABS, 0x0CCF, 3}, {0x906C, Op::AND_IMM, 0x7FFF, 3}, {0x906F, Op::STA_DP, 0, 2},
    {0x9071, Op::JSR, 0xA3CF, 6},     {0x9077, Op::LDA_DP, 0, 2},       {0x9079, Op::PLY, 0, 1},
    {0x907A, Op::PLX, 0, 1},          {0x907B, Op::PLD, 0, 1},          {0x907C, Op::PLP, 0, 1},
    {0x907D, Op::RTS, 0, 1},
};
// The JSRs' three inline operand bytes follow the call; the routine returns past them, so the
// next instruction lies 6 bytes after the JSR (its `length` above).

// Random numbers, raw entry.
constexpr Insn kRngRaw[] = {
    {0x907E, Op::PHP, 0, 1},          {0x907F, Op::PHD, 0, 1},           {0x9080, Op::REP, 0x20, 2},
    {0x9082, Op::PHA, 0, 1},          {0x9083, Op::TDC, 0, 1},           {0x9084, Op::SEC, 0, 1},
    {0x9085, Op::SBC_IMM, 2, 3},      {0x9088, Op::TCD, 0, 1},           {0x9089, Op::PLA, 0, 1},
    {0x908A, Op::REP, 0x30, 2},       {0x908C, Op::PHX, 0, 1},           {0x908D, Op::STZ_DP, 0, 2},
    {0x908F, Op::LDX_IMM, 12, 3},     {0x9092, Op::LDA_ABSX, 0x0CCD, 3}, {0x9095, Op::STA_ABSX, 0x0CCF, 3},
    {0x9098, Op::ADC_DP, 0, 2},       {0x909A, Op::STA_DP, 0, 2},        {0x909C, Op::DEX, 0, 1},
    {0x909D, Op::DEX, 0, 1},          {0x909E, Op::BNE, 0x9092, 2},      {0x90A0, Op::STA_ABS, 0x0CCF, 3},
    {0x90A3, Op::PLX, 0, 1},          {0x90A4, Op::PLD, 0, 1},           {0x90A5, Op::PLP, 0, 1},
    {0x90A6, Op::RTS, 0, 1},
};

// 16-bit division, loop ($A406-$A415).
constexpr Insn kDivideLoop[] = {
    {0xA406, Op::ROL_DP, 2, 2}, {0xA408, Op::ROL_DP, 6, 2}, {0xA40A, Op::LDA_DP, 6, 2},
    {0xA40C, Op::CMP_DP, 4, 2}, {0xA40E, Op::BCC, 0xA414, 2}, {0xA410, Op::SBC_DP, 4, 2},
    {0xA412, Op::STA_DP, 6, 2}, {0xA414, Op::DEY, 0, 1},      {0xA415, Op::BNE, 0xA406, 2},
};

// 16 x 16 multiplication loop ($A32E-$A342, exit $A344).
constexpr Insn kMultiplyLoop[] = {
    {0xA32E, Op::ASL_DP, 6, 2},  {0xA330, Op::ROL_DP, 8, 2},      {0xA332, Op::ASL_DP, 4, 2},
    {0xA334, Op::BCC, 0xA341, 2}, {0xA336, Op::LDA_DP, 6, 2},      {0xA338, Op::CLC, 0, 1},
    {0xA339, Op::ADC_DP, 2, 2},  {0xA33B, Op::STA_DP, 6, 2},      {0xA33D, Op::BCC, 0xA341, 2},
    {0xA33F, Op::INC_DP, 8, 2},  {0xA341, Op::DEX, 0, 1},         {0xA342, Op::BNE, 0xA32E, 2},
};

template <size_t N>
const Insn *Find(const Insn (&table)[N], uint16_t pc) {
  for (const Insn &i : table)
    if (i.pc == pc) return &i;
  return nullptr;
}

const Insn *FindAny(uint16_t pc) {
  if (pc >= 0x9035 && pc <= 0x907D) return Find(kRngRanged, pc);
  if (pc >= 0x907E && pc <= 0x90A6) return Find(kRngRaw, pc);
  if (pc >= 0xA406 && pc <= 0xA415) return Find(kDivideLoop, pc);
  if (pc >= 0xA32E && pc <= 0xA342) return Find(kMultiplyLoop, pc);
  return nullptr;
}

bool RngReference() { return KV_SWITCH_ON("KV_RNG_REFERENCE"); }
bool RngDriverReference() { return KV_SWITCH_ON("KV_RNG_DRIVER_REFERENCE"); }
bool Div16Reference() { return KV_SWITCH_ON("KV_DIV16_REFERENCE"); }
bool Div16DriverReference() { return KV_SWITCH_ON("KV_DIV16_DRIVER_REFERENCE"); }
bool Div16SetupReference() { return KV_SWITCH_ON("KV_DIV16_SETUP_REFERENCE"); }
bool Mul16Reference() { return KV_SWITCH_ON("KV_MUL16_REFERENCE"); }

bool InRng(uint16_t pc) { return KvMathRngOwns(pc); }
bool InDivide(uint16_t pc) { return KvMathDivideOwns(pc); }

bool CommonGuards(const Interp816 *cpu) {
  return cpu && cpu->k == 0x03 && cpu->db == 0x03 && !cpu->e && !cpu->d && !cpu->waiting && !cpu->stopped &&
         !cpu->nmiWanted && !(cpu->irqWanted && !cpu->i) && cpu->dp >= 32 && cpu->dp <= 8160;
}

// ---- 2. the instruction machine -------------------------------------------------------------

struct Machine {
  Interp816 *cpu;
  uint8_t *wram;
  uint32_t used = 0;

  uint16_t Word(uint32_t a) const { return kv_wram_word(wram, a); }
  void PutWord(uint32_t a, uint16_t v) {
    wram[a] = uint8_t(v);
    wram[a + 1] = uint8_t(v >> 8);
  }
  uint32_t DpExtra() const { return (cpu->dp & 0xFF) ? 1 : 0; }
  void NZ(uint16_t v) {
    cpu->n = v >> 15;
    cpu->z = v == 0;
  }
};

// Whether the record's widths let the instruction at `pc` run: PHP, REP, PLP and RTS run
// in any width; the random-number prologue between its first REP and REP #$30 needs only
// M clear; everything else needs M and X clear.
bool WidthsAllow(const Interp816 *cpu, const Insn &in) {
  if (in.op == Op::PHP || in.op == Op::REP || in.op == Op::PLP || in.op == Op::RTS) return true;
  if (cpu->mf) return false;
  const bool index_free = (in.pc >= 0x9038 && in.pc <= 0x9040) || (in.pc >= 0x9081 && in.pc <= 0x9089);
  return index_free || !cpu->xf;
}

// The cost of the instruction now, or 0 when its guards refuse it.
uint32_t Cost(const Machine &m, const Insn &in) {
  const Interp816 *c = m.cpu;
  const uint32_t dp = m.DpExtra();
  const uint32_t s = c->sp;
  auto push_ok = [&] { return s >= 258 && s <= 8191; };
  auto pull_ok = [&] { return s <= 8189; };
  auto dp_ok = [&](uint32_t off) { return uint32_t(c->dp) + off <= 0x1FFE; };
  switch (in.op) {
    case Op::PHP: return push_ok() ? 3 : 0;
    case Op::PHD: return push_ok() ? 4 : 0;
    case Op::PHA: case Op::PHX: case Op::PHY: return push_ok() ? 4 : 0;
    case Op::PLA: case Op::PLX: case Op::PLY: case Op::PLD: return pull_ok() ? 5 : 0;
    case Op::PLP: return s <= 8190 ? 4 : 0;
    case Op::REP: return 3;
    case Op::TDC: case Op::SEC: case Op::CLC: case Op::INC_A: case Op::DEX: case Op::DEY: return 2;
    case Op::TCD: return c->a >= 32 && c->a <= 8160 ? 2 : 0;
    case Op::SBC_IMM: case Op::AND_IMM: case Op::LDA_IMM: case Op::LDX_IMM: return 3;
    case Op::LDA_ABS: case Op::STA_ABS: return in.operand <= 0x1FFE ? 5 : 0;
    case Op::LDA_ABSX: {
      const uint32_t a = uint32_t(in.operand) + c->x;
      if (a > 0x1FFE) return 0;
      return 5 + (((in.operand ^ a) & 0xFF00) ? 1 : 0);
    }
    case Op::STA_ABSX: return uint32_t(in.operand) + c->x <= 0x1FFE ? 7 : 0;
    case Op::LDA_DP: case Op::STA_DP: case Op::STZ_DP: case Op::ADC_DP: case Op::SBC_DP: case Op::CMP_DP:
      return dp_ok(in.operand) ? 4 + dp : 0;
    case Op::ROL_DP: case Op::ASL_DP: case Op::INC_DP: return dp_ok(in.operand) ? 7 + dp : 0;
    case Op::BNE: return c->z ? 2 : 3;
    case Op::BCC: return c->c ? 2 : 3;
    case Op::JSR: return push_ok() ? 6 : 0;
    case Op::RTS: return pull_ok() ? 6 : 0;
  }
  return 0;
}

void Execute(Machine &m, const Insn &in) {
  Interp816 *c = m.cpu;
  uint16_t next = uint16_t(in.pc + in.length);
  auto push16 = [&](uint16_t v) {
    m.wram[c->sp] = uint8_t(v >> 8);
    m.wram[uint16_t(c->sp - 1)] = uint8_t(v);
    c->sp = uint16_t(c->sp - 2);
  };
  auto pull16 = [&]() {
    const uint16_t v = m.Word(uint16_t(c->sp + 1));
    c->sp = uint16_t(c->sp + 2);
    return v;
  };
  auto add = [&](uint16_t value) {  // ADC, binary
    const uint32_t r = uint32_t(c->a) + value + c->c;
    c->v = ((~(c->a ^ value) & (c->a ^ r)) >> 15) & 1;
    c->c = r > 0xFFFF;
    c->a = uint16_t(r);
    m.NZ(c->a);
  };
  auto sub = [&](uint16_t value) { add(uint16_t(~value)); };
  const uint32_t dpa = uint32_t(c->dp) + in.operand;
  switch (in.op) {
    case Op::PHP:
      m.wram[c->sp] = interp816_getFlags(c);
      c->sp = uint16_t(c->sp - 1);
      break;
    case Op::PHD: push16(c->dp); break;
    case Op::PHA: push16(c->a); break;
    case Op::PHX: push16(c->x); break;
    case Op::PHY: push16(c->y); break;
    case Op::PLA: c->a = pull16(); m.NZ(c->a); break;
    case Op::PLX: c->x = pull16(); m.NZ(c->x); break;
    case Op::PLY: c->y = pull16(); m.NZ(c->y); break;
    case Op::PLD: c->dp = pull16(); m.NZ(c->dp); break;
    case Op::PLP:
      c->sp = uint16_t(c->sp + 1);
      interp816_setFlags(c, m.wram[c->sp]);
      break;
    case Op::REP: interp816_setFlags(c, uint8_t(interp816_getFlags(c) & ~in.operand)); break;
    case Op::TDC: c->a = c->dp; m.NZ(c->a); break;
    case Op::TCD: c->dp = c->a; m.NZ(c->dp); break;
    case Op::SEC: c->c = 1; break;
    case Op::CLC: c->c = 0; break;
    case Op::INC_A: c->a = uint16_t(c->a + 1); m.NZ(c->a); break;
    case Op::DEX: c->x = uint16_t(c->x - 1); m.NZ(c->x); break;
    case Op::DEY: c->y = uint16_t(c->y - 1); m.NZ(c->y); break;
    case Op::SBC_IMM: sub(in.operand); break;
    case Op::AND_IMM: c->a &= in.operand; m.NZ(c->a); break;
    case Op::LDA_IMM: c->a = in.operand; m.NZ(c->a); break;
    case Op::LDX_IMM: c->x = in.operand; m.NZ(c->x); break;
    case Op::LDA_ABS: c->a = m.Word(in.operand); m.NZ(c->a); break;
    case Op::STA_ABS: m.PutWord(in.operand, c->a); break;
    case Op::LDA_ABSX: c->a = m.Word(uint32_t(in.operand) + c->x); m.NZ(c->a); break;
    case Op::STA_ABSX: m.PutWord(uint32_t(in.operand) + c->x, c->a); break;
    case Op::LDA_DP: c->a = m.Word(dpa); m.NZ(c->a); break;
    case Op::STA_DP: m.PutWord(dpa, c->a); break;
    case Op::STZ_DP: m.PutWord(dpa, 0); break;
    case Op::ADC_DP: add(m.Word(dpa)); break;
    case Op::SBC_DP: sub(m.Word(dpa)); break;
    case Op::CMP_DP: {
      const uint16_t v = m.Word(dpa);
      c->c = c->a >= v;
      m.NZ(uint16_t(c->a - v));
      break;
    }
    case Op::ROL_DP: {
      const uint16_t v = m.Word(dpa);
      const uint16_t r = uint16_t(v << 1 | c->c);
      c->c = v >> 15;
      m.PutWord(dpa, r);
      m.NZ(r);
      break;
    }
    case Op::ASL_DP: {
      const uint16_t v = m.Word(dpa);
      const uint16_t r = uint16_t(v << 1);
      c->c = v >> 15;
      m.PutWord(dpa, r);
      m.NZ(r);
      break;
    }
    case Op::INC_DP: {
      const uint16_t r = uint16_t(m.Word(dpa) + 1);
      m.PutWord(dpa, r);
      m.NZ(r);
      break;
    }
    case Op::BNE: if (!c->z) next = in.operand; break;
    case Op::BCC: if (!c->c) next = in.operand; break;
    case Op::JSR: push16(uint16_t(in.pc + 2)); next = in.operand; break;
    case Op::RTS: next = uint16_t(pull16() + 1); break;
  }
  c->pc = next;
}

// Runs one instruction when the budget holds it; its cost, or 0.
uint32_t Single(Machine &m, const Insn &in, uint32_t budget) {
  if (!WidthsAllow(m.cpu, in)) return 0;
  // At the random-number loop heads the index must be even and within 2..12.
  if ((in.pc == 0x904D || in.pc == 0x9092) && ((m.cpu->x & 1) || m.cpu->x < 2 || m.cpu->x > 12)) return 0;
  const uint32_t cost = Cost(m, in);
  if (cost == 0 || cost > budget) return 0;
  Execute(m, in);
  m.cpu->cyclesUsed = uint8_t(cost);
  m.used += cost;
  return cost;
}

// ---- 3. random numbers ----------------------------------------------------------------------

// The collapsed stretches of the random-number routine at their PCs; cycles, or 0.
uint32_t RngStage(Machine &m, uint32_t budget) {
  Interp816 *c = m.cpu;
  const uint16_t pc = c->pc;
  if (pc == 0x9035 || pc == 0x907E) {
    const bool ranged = pc == 0x9035;
    const uint16_t s0 = c->sp;
    if (s0 < 264 || s0 > 8191) return 0;
    const uint16_t new_dp = uint16_t(c->dp - (ranged ? 6 : 2));
    if (new_dp < 32 || new_dp > 8160) return 0;
    // Bytes written: the stack from S - 6 (ranged: S - 8) up to S, then the frame's words.
    const uint32_t low = s0 - (ranged ? 8u : 6u);
    const uint32_t frame_end = new_dp + (ranged ? 4u : 2u);
    if (!(frame_end <= low || new_dp > s0)) return 0;
    const uint32_t cost = (ranged ? 52 : 42) + ((new_dp & 0xFF) ? (ranged ? 2 : 1) : 0);
    if (cost > budget) return 0;
    const uint16_t x = c->xf ? (c->x & 0xFF) : c->x, y = c->xf ? (c->y & 0xFF) : c->y;
    const uint16_t a = c->a;
    m.wram[s0] = interp816_getFlags(c);                 // PHP
    m.PutWord(s0 - 2u, c->dp);                          // PHD
    m.PutWord(s0 - 4u, a);                              // PHA ... PLA leaves it below the stack
    m.PutWord(s0 - 4u, x);                              // PHX
    if (ranged) m.PutWord(s0 - 6u, y);                  // PHY
    c->sp = uint16_t(s0 - (ranged ? 7 : 5));
    c->dp = new_dp;
    interp816_setFlags(c, uint8_t((interp816_getFlags(c) & ~0x30) & ~0xC3) | 0x01);  // M = X = 0; C = 1; N V Z = 0
    c->x = x;
    c->y = y;
    c->a = ranged ? uint16_t(a + 1) : a;
    if (ranged) m.PutWord(new_dp + 2u, c->a);
    m.PutWord(new_dp, 0);
    c->x = 12;
    c->pc = ranged ? 0x904D : 0x9092;
    c->cyclesUsed = 3;  // LDX #$000C
    m.used += cost;
    return cost;
  }
  if (pc == 0x904D || pc == 0x9092) {
    if (c->mf || c->xf || (c->x & 1) || c->x < 2 || c->x > 12 || uint32_t(c->dp) + 1 > 0x1FFE) return 0;
    const uint32_t base = (c->dp & 0xFF) ? 28 : 26;
    uint32_t used = 0;
    while (c->x != 0) {
      const uint32_t cost = base + (c->x != 2 ? 1 : 0);
      if (used + cost > budget) break;
      const uint16_t word = m.Word(0x0CCDu + c->x);
      m.PutWord(0x0CCFu + c->x, word);
      const uint32_t sum = uint32_t(m.Word(c->dp)) + word + c->c;
      const uint16_t old = m.Word(c->dp);
      c->v = ((~(old ^ word) & (old ^ sum)) >> 15) & 1;
      c->c = sum > 0xFFFF;
      c->a = uint16_t(sum);
      m.PutWord(c->dp, c->a);
      c->x = uint16_t(c->x - 2);
      m.NZ(c->x);
      c->cyclesUsed = uint8_t(c->x ? 3 : 2);
      used += cost;
    }
    if (c->x == 0) c->pc = pc == 0x904D ? 0x905B : 0x90A0;
    m.used += used;
    return used;
  }
  if (pc == 0x905B) {
    if (c->mf || c->xf || c->sp < 258 || c->sp > 8191 || uint32_t(c->dp) + 1 > 0x1FFE) return 0;
    const uint32_t cost = 18 + ((c->dp & 0xFF) ? 1 : 0);
    if (cost > budget) return 0;
    m.PutWord(0x0CCF, c->a);
    c->a = 0x7FFF;
    m.NZ(c->a);
    m.PutWord(c->dp, c->a);
    m.wram[c->sp] = 0x90;
    m.wram[uint16_t(c->sp - 1)] = 0x65;
    c->sp = uint16_t(c->sp - 2);
    c->pc = 0xA3CF;
    c->cyclesUsed = 6;
    m.used += cost;
    return cost;
  }
  if (pc == 0x90A0) {
    if (c->mf || c->xf || c->sp > 8186) return 0;  // PLX, PLD and PLP pull up to S + 5
    if (budget < 19) return 0;
    m.PutWord(0x0CCF, c->a);
    c->x = m.Word(uint16_t(c->sp + 1));
    c->dp = m.Word(uint16_t(c->sp + 3));
    c->sp = uint16_t(c->sp + 5);
    interp816_setFlags(c, m.wram[c->sp]);
    c->pc = 0x90A6;
    c->cyclesUsed = 4;
    m.used += 19;
    return 19;
  }
  if (pc == 0x90A6) {
    const Insn *in = Find(kRngRaw, pc);
    return Single(m, *in, budget);
  }
  return 0;
}

// The raw entry's whole call in one go, from $907E through its RTS, when the budget holds
// all of it: the prologue, the six loop iterations, STA $0CCF, PLX, PLD, PLP and the RTS,
// 228 cycles (241 when the new direct page's low byte is not zero). The memory accesses are
// made in the instructions' order, so a stack or direct page lying on the state words reads
// back what the routine itself wrote there. Where the stages would stop inside the call
// (guards, the budget) this declines and the stages run it piece by piece.
uint32_t RngRawWhole(Machine &m, uint32_t budget) {
  Interp816 *c = m.cpu;
  const uint32_t s0 = c->sp;
  // The stages' guards: the prologue's stack and frame, and the final RTS's pull.
  if (s0 < 264 || s0 > 8189) return 0;
  const uint32_t frame = uint16_t(c->dp - 2);
  if (frame < 32 || frame > 8160) return 0;
  if (!(frame + 2 <= s0 - 6 || frame > s0)) return 0;
  const uint32_t far = (frame & 0xFF) ? 1 : 0;
  const uint32_t cost = 228 + 13 * far;
  if (budget < cost) return 0;
  // Prologue: PHP, PHD, PHA (and the PLA that takes it back), PHX over it, STZ $00.
  const uint8_t p = interp816_getFlags(c);
  const uint16_t x = c->xf ? (c->x & 0xFF) : c->x;
  if (c->xf) c->y &= 0xFF;
  uint8_t *const w = m.wram;
  w[s0] = p;
  kvle::put16(w + s0 - 2, c->dp);
  kvle::put16(w + s0 - 4, x);
  // The loop: each state word moves one place up and is summed into $00, the carry chained
  // from a first carry of 1 (the prologue's SEC ... SBC), the top word first.
  uint32_t sum = 0;
  constexpr uint32_t kState = 0x0CCF, kStateEnd = 0x0CDD;  // the seven words
  if (frame + 2 <= kState || frame >= kStateEnd) {
    // The frame off the state words: sum them, then move them. (The pushes above came
    // first in the routine too, so a stack on the state words is read the same either way.)
    uint32_t carry = 1;
    for (uint32_t at = kState + 10; at >= kState; at -= 2) {
      const uint32_t r = sum + kvle::get16(w + at) + carry;
      carry = r >> 16;
      sum = r & 0xFFFF;
    }
    uint64_t low;
    uint32_t high;
    std::memcpy(&low, w + kState, 8);
    std::memcpy(&high, w + kState + 8, 4);
    std::memcpy(w + kState + 2, &low, 8);
    std::memcpy(w + kState + 10, &high, 4);
    kvle::put16(w + frame, uint16_t(sum));
  } else {
    // In the instructions' order, each access seeing the stores before it.
    kvle::put16(w + frame, 0);
    uint32_t carry = 1;
    for (uint32_t i = 12; i != 0; i -= 2) {
      const uint16_t word = kvle::get16(w + 0x0CCD + i);
      kvle::put16(w + 0x0CCF + i, word);
      const uint32_t r = uint32_t(kvle::get16(w + frame)) + word + carry;
      carry = r >> 16;
      sum = r & 0xFFFF;
      kvle::put16(w + frame, uint16_t(sum));
    }
  }
  // STA $0CCF, PLX, PLD, PLP, RTS.
  kvle::put16(w + kState, uint16_t(sum));
  c->a = uint16_t(sum);
  c->x = kvle::get16(w + s0 - 4);
  c->dp = kvle::get16(w + s0 - 2);
  interp816_setFlags(c, w[s0]);
  c->pc = uint16_t(kvle::get16(w + s0 + 1) + 1);
  c->sp = uint16_t(s0 + 2);
  c->cyclesUsed = 6;
  m.used += cost;
  return cost;
}

uint32_t RngDriver(Machine &m, uint32_t budget, bool single) {
  Interp816 *c = m.cpu;
  if (c->sp < 264 || c->sp > 8191) return 0;
  if (!single && c->pc == 0x907E)
    if (const uint32_t whole = RngRawWhole(m, budget)) return whole;
  uint32_t used = 0;
  while (InRng(c->pc) && used < budget) {
    const uint16_t pc = c->pc;
    uint32_t got = 0;
    if (!single) got = RngStage(m, budget - used);
    if (got == 0) {
      const Insn *in = FindAny(pc);
      if (!in) break;
      got = Single(m, *in, budget - used);
    }
    if (got == 0) break;
    used += got;
    if (single || pc == 0x907D || pc == 0x90A6 || c->pc == 0xA3CF) break;
  }
  return used;
}

// ---- 4. 16-bit division ---------------------------------------------------------------------

uint32_t Divide16Setup(Machine &m, uint32_t budget) {
  Interp816 *c = m.cpu;
  const uint16_t s0 = c->sp, d = c->dp;
  if (!c->read || d < 40 || s0 < 264 || s0 > 8189) return 0;  // the operand bytes come through the bus
  const uint16_t r = m.Word(uint16_t(s0 + 1));
  if (r < 0x7000 || r > 0xFFF9) return 0;
  const uint16_t frame = uint16_t(d - 8);
  // Written: the stack S - 3 .. S + 2 and the frame D - 8 .. D - 1.
  if (!(uint32_t(d) - 1 < uint32_t(s0) - 3 || uint32_t(frame) > uint32_t(s0) + 2)) return 0;
  uint8_t op[3];
  for (int n = 0; n < 3; ++n) {
    op[n] = c->read(c->user, 0x030000u | uint16_t(r + 1 + n));
    if (uint32_t(d) + op[n] > 8190) return 0;
  }
  const uint32_t cost = (frame & 0xFF) ? 110 : 104;
  if (cost > budget) return 0;
  const uint16_t r3 = uint16_t(r + 3);
  const uint16_t dividend = m.Word(uint32_t(d) + op[0]), divisor = m.Word(uint32_t(d) + op[1]);
  m.PutWord(uint16_t(s0 + 1), r3);  // the return address becomes R + 3
  m.PutWord(uint16_t(s0 - 1), d);   // PHD
  m.PutWord(uint16_t(s0 - 3), r3);  // the scratch copy the PHA/PLA pair leaves below the stack
  c->sp = uint16_t(s0 - 2);
  c->dp = frame;
  m.PutWord(frame, op[2]);
  m.PutWord(frame + 2u, dividend);
  m.PutWord(frame + 4u, divisor);
  m.PutWord(frame + 6u, 0);
  c->a = op[2];
  c->x = op[1];
  c->y = 16;
  interp816_setFlags(c, uint8_t((interp816_getFlags(c) & ~0x30 & ~0xC2) | 0x01));
  c->pc = 0xA406;
  c->cyclesUsed = 3;
  m.used += cost;
  return cost;
}

// The loop at $A406-$A415: whole iterations at the loop head in batch mode, else one
// instruction at a time. The epilogue from $A417 is left to the translated program.
uint32_t Divide16(Machine &m, uint32_t budget, bool single) {
  Interp816 *c = m.cpu;
  if (c->mf || c->xf) return 0;
  uint32_t used = 0;
  while (c->pc >= 0xA406 && c->pc <= 0xA415 && used < budget) {
    if (c->y > 16 || (c->y == 0 && c->pc != 0xA415)) break;
    if (!single && c->pc == 0xA406 && c->y != 0) {
      if (uint32_t(c->dp) + 7 > 0x1FFF) break;
      const uint16_t w2 = m.Word(c->dp + 2u), w6 = m.Word(c->dp + 6u), u = m.Word(c->dp + 4u);
      const uint16_t t = uint16_t(w6 << 1 | w2 >> 15);
      const bool take = t >= u;
      const uint32_t cost = ((c->dp & 0xFF) ? 30 : 26) + (c->y != 1 ? 1 : 0) + (take ? ((c->dp & 0xFF) ? 12 : 10) : 3);
      if (used + cost > budget) break;
      m.PutWord(c->dp + 2u, uint16_t(w2 << 1 | c->c));
      uint16_t result = t;
      if (take) {
        const uint32_t r = uint32_t(t) + uint16_t(~u) + 1;
        c->v = ((~(t ^ uint16_t(~u)) & (t ^ r)) >> 15) & 1;
        result = uint16_t(r);
        m.PutWord(c->dp + 6u, result);
      } else {
        m.PutWord(c->dp + 6u, t);
      }
      c->a = result;
      c->c = take;
      c->y = uint16_t(c->y - 1);
      m.NZ(c->y);
      c->pc = c->y ? 0xA406 : 0xA417;
      c->cyclesUsed = uint8_t(c->y ? 3 : 2);
      m.used += cost;
      used += cost;
      continue;
    }
    const Insn *in = Find(kDivideLoop, c->pc);
    if (!in) break;
    const uint32_t got = Single(m, *in, budget - used);
    if (got == 0) break;
    used += got;
    if (single) break;
  }
  return used;
}

uint32_t Divide16Driver(Machine &m, uint32_t budget, bool single) {
  Interp816 *c = m.cpu;
  if (c->pc == 0xA3CF && !Div16SetupReference()) return single ? 0 : Divide16Setup(m, budget);
  if (c->pc >= 0xA406 && c->pc <= 0xA415) return Div16Reference() ? 0 : Divide16(m, budget, single);
  return 0;  // the prologue one instruction at a time and the epilogue run as translated code
}

// ---- 5. 16 x 16 multiplication --------------------------------------------------------------

// Whole iterations from the loop head; the cost of each is the sum of its instructions.
uint32_t Multiply16Loop(Machine &m, uint32_t budget) {
  Interp816 *c = m.cpu;
  if (c->x < 1 || c->x > 16 || uint32_t(c->dp) + 9 > 0x1FFF) return 0;
  const bool far = (c->dp & 0xFF) != 0;
  uint32_t used = 0;
  while (c->x != 0) {
    const uint16_t lo = m.Word(c->dp + 6u), hi = m.Word(c->dp + 8u), mul = m.Word(c->dp + 4u);
    const bool bit = mul >> 15;
    const uint32_t sum = uint32_t(uint16_t(lo << 1)) + m.Word(c->dp + 2u);
    const bool carry = bit && sum > 0xFFFF;
    uint32_t cost = !bit ? (far ? 32 : 29) : carry ? (far ? 58 : 51) : (far ? 51 : 45);
    if (c->x == 1) cost -= 1;
    if (used + cost > budget) break;
    m.PutWord(c->dp + 6u, uint16_t(lo << 1));
    m.PutWord(c->dp + 8u, uint16_t(hi << 1 | lo >> 15));
    m.PutWord(c->dp + 4u, uint16_t(mul << 1));
    if (bit) {
      const uint16_t a = m.Word(c->dp + 2u), b = uint16_t(lo << 1);
      c->v = ((~(a ^ b) & (b ^ sum)) >> 15) & 1;
      c->a = uint16_t(sum);
      m.PutWord(c->dp + 6u, c->a);
      c->c = carry;
      if (carry) m.PutWord(c->dp + 8u, uint16_t(m.Word(c->dp + 8u) + 1));
    } else {
      c->c = 0;
    }
    c->x = uint16_t(c->x - 1);
    m.NZ(c->x);
    c->cyclesUsed = uint8_t(c->x ? 3 : 2);
    m.used += cost;
    used += cost;
  }
  if (c->x == 0) c->pc = 0xA344;
  return used;
}

uint32_t Multiply16Resume(Machine &m, uint32_t budget) {
  Interp816 *c = m.cpu;
  uint32_t used = 0;
  while (c->pc >= 0xA32E && c->pc <= 0xA342 && used < budget) {
    if (c->pc != 0xA342 && (c->x < 1 || c->x > 16)) break;
    const Insn *in = Find(kMultiplyLoop, c->pc);
    if (!in) break;
    const uint32_t got = Single(m, *in, budget - used);
    if (got == 0) break;
    used += got;
  }
  return used;
}

// ---- 6. 32-bit loops of the shared engine ---------------------------------------------------

uint16_t AddWords(Interp816 *c, uint16_t a, uint16_t b) {  // ADC, binary, C in and out, V
  const uint32_t r = uint32_t(a) + b + c->c;
  c->v = ((~(a ^ b) & (a ^ r)) >> 15) & 1;
  c->c = r > 0xFFFF;
  return uint16_t(r);
}

// 32 x 32 multiplication ($A395, count X 1..32, exit $A3BB): the 64-bit product $0C-$13 and
// the multiplier $08-$0B shift left; a 1 shifted out adds the multiplicand $04-$07 into the
// product's low 32 bits, carrying into $10 and, when that wraps, $12.
uint32_t Multiply32Loop(Machine &m, uint32_t budget) {
  Interp816 *c = m.cpu;
  if (c->x < 1 || c->x > 32 || uint32_t(c->dp) + 0x13 > 0x1FFF) return 0;
  const bool far = (c->dp & 0xFF) != 0;
  const uint32_t d = c->dp;
  uint32_t used = 0;
  while (c->x != 0) {
    const uint64_t product = uint64_t(m.Word(d + 0x0C)) | uint64_t(m.Word(d + 0x0E)) << 16 |
                             uint64_t(m.Word(d + 0x10)) << 32 | uint64_t(m.Word(d + 0x12)) << 48;
    const uint32_t multiplier = uint32_t(m.Word(d + 0x08)) | uint32_t(m.Word(d + 0x0A)) << 16;
    const uint32_t multiplicand = uint32_t(m.Word(d + 0x04)) | uint32_t(m.Word(d + 0x06)) << 16;
    const bool bit = multiplier >> 31;
    const uint64_t shifted = product << 1;
    const uint64_t low = (shifted & 0xFFFFFFFFull) + multiplicand;
    const bool carry = bit && low > 0xFFFFFFFFull;
    const uint16_t word10 = uint16_t(shifted >> 32);
    const bool wrap = carry && word10 == 0xFFFF;
    uint32_t cost = !bit ? (far ? 56 : 50) : !carry ? (far ? 90 : 78) : !wrap ? (far ? 100 : 87) : (far ? 107 : 93);
    if (c->x == 1) cost -= 1;
    if (used + cost > budget) break;
    m.PutWord(d + 0x0C, uint16_t(shifted));
    m.PutWord(d + 0x0E, uint16_t(shifted >> 16));
    m.PutWord(d + 0x10, word10);
    m.PutWord(d + 0x12, uint16_t(shifted >> 48));
    m.PutWord(d + 0x08, uint16_t(multiplier << 1));
    m.PutWord(d + 0x0A, uint16_t(multiplier >> 15));
    if (bit) {
      c->c = 0;
      const uint16_t lo = AddWords(c, uint16_t(shifted), uint16_t(multiplicand));
      const uint16_t hi = AddWords(c, uint16_t(shifted >> 16), uint16_t(multiplicand >> 16));
      m.PutWord(d + 0x0C, lo);
      m.PutWord(d + 0x0E, hi);
      c->a = hi;
      if (c->c) {
        m.PutWord(d + 0x10, uint16_t(word10 + 1));
        if (wrap) m.PutWord(d + 0x12, uint16_t(m.Word(d + 0x12) + 1));
      }
    } else {
      c->c = 0;
    }
    c->x = uint16_t(c->x - 1);
    m.NZ(c->x);
    c->cyclesUsed = uint8_t(c->x ? 3 : 2);
    m.used += cost;
    used += cost;
  }
  if (c->x == 0) c->pc = 0xA3BB;
  return used;
}

// 32 / 32 division ($A462, count Y 1..32, exit $A483): the dividend $02-$05 takes the
// previous quotient bit from C and shifts its top bit into the remainder $0A-$0D, which is
// compared with the divisor $06-$09 and reduced by it when not below.
uint32_t Divide32Loop(Machine &m, uint32_t budget) {
  Interp816 *c = m.cpu;
  if (c->y < 1 || c->y > 32 || uint32_t(c->dp) + 0x0D > 0x1FFF) return 0;
  const bool far = (c->dp & 0xFF) != 0;
  const uint32_t d = c->dp;
  uint32_t used = 0;
  while (c->y != 0) {
    const uint32_t dividend = uint32_t(m.Word(d + 0x02)) | uint32_t(m.Word(d + 0x04)) << 16;
    const uint32_t remainder = uint32_t(m.Word(d + 0x0A)) | uint32_t(m.Word(d + 0x0C)) << 16;
    const uint32_t divisor = uint32_t(m.Word(d + 0x06)) | uint32_t(m.Word(d + 0x08)) << 16;
    const uint32_t r = remainder << 1 | dividend >> 31;
    const bool take = r >= divisor;
    uint32_t cost = take ? (far ? 89 : 75) : (far ? 60 : 52);
    if (c->y == 1) cost -= 1;
    if (used + cost > budget) break;
    m.PutWord(d + 0x02, uint16_t(dividend << 1 | c->c));
    m.PutWord(d + 0x04, uint16_t(dividend >> 15));
    m.PutWord(d + 0x0A, uint16_t(r));
    m.PutWord(d + 0x0C, uint16_t(r >> 16));
    // The compare: LDA $0A; CMP $06; LDA $0C; SBC $08.
    c->c = uint16_t(r) >= uint16_t(divisor);
    c->a = AddWords(c, uint16_t(r >> 16), uint16_t(~(divisor >> 16)));
    if (take) {  // LDA $0A; SBC $06; STA $0A; LDA $0C; SBC $08; STA $0C (C = 1)
      const uint16_t lo = AddWords(c, uint16_t(r), uint16_t(~divisor));
      const uint16_t hi = AddWords(c, uint16_t(r >> 16), uint16_t(~(divisor >> 16)));
      m.PutWord(d + 0x0A, lo);
      m.PutWord(d + 0x0C, hi);
      c->a = hi;
    }
    c->y = uint16_t(c->y - 1);
    m.NZ(c->y);
    c->cyclesUsed = uint8_t(c->y ? 3 : 2);
    m.used += cost;
    used += cost;
  }
  if (c->y == 0) c->pc = 0xA483;
  return used;
}

}  // namespace

// ---- 7. the entry points --------------------------------------------------------------------


uint32_t KvMathStep(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!wram || !CommonGuards(cpu) || budget == 0) return 0;
  Machine m{cpu, wram};
  const uint16_t pc = cpu->pc;
  if (InDivide(pc) && !Div16DriverReference()) return Divide16Driver(m, budget, false);
  if (pc == 0xA3CF) return Div16SetupReference() ? 0 : Divide16Setup(m, budget);
  if (InRng(pc)) {
    if (RngReference()) return 0;
    return RngDriverReference() ? RngStage(m, budget) : RngDriver(m, budget, false);
  }
  if (cpu->mf || cpu->xf) return 0;
  if (pc >= 0xA32F && pc <= 0xA342 && !Mul16Reference()) return Multiply16Resume(m, budget);
  if (pc == 0xA32E) {
    const uint32_t got = Multiply16Loop(m, budget);
    return got ? got : (Mul16Reference() ? 0 : Multiply16Resume(m, budget));
  }
  if (pc == 0xA395) return Multiply32Loop(m, budget);
  if (pc == 0xA462) return Divide32Loop(m, budget);
  if (Div16Reference()) {  // the shared engine takes only the loop head, whole iterations
    if (pc != 0xA406 || cpu->y < 1 || cpu->y > 16) return 0;
    return Divide16(m, budget, false);
  }
  if (pc >= 0xA406 && pc <= 0xA420) return Divide16(m, budget, false);
  return 0;
}

uint32_t KvMathRawDraw(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!wram || !CommonGuards(cpu) || cpu->pc != 0x907E || RngReference()) return 0;
  Machine m{cpu, wram};
  return RngRawWhole(m, budget);
}

// ---- 8. the one-pass draw -------------------------------------------------------------------

namespace {

// P from the record's eight flag bytes in one multiplication: the bytes c, z, v, n, i, d, xf,
// mf (in the record's order) each 0 or 1, every byte's bit lands on its place in P (c 0, z 1,
// i 2, d 3, xf 4, mf 5, v 6, n 7) in the product's top byte. The places the other bytes'
// shifted copies reach are all different, so no carry runs into the top byte.
constexpr uint8_t kFlagPlace[8] = {0, 1, 6, 7, 2, 3, 4, 5};
constexpr uint64_t kFlagGather = [] {
  uint64_t m = 0;
  for (int k = 0; k < 8; ++k) m |= uint64_t(1) << (56 + kFlagPlace[k] - 8 * k);
  return m;
}();
constexpr uint64_t kFlagOnes = 0x0101010101010101ull;
constexpr uint8_t GatherFlags(uint64_t bytes) { return uint8_t(bytes * kFlagGather >> 56); }
static_assert([] {
  for (uint32_t f = 0; f < 256; ++f) {
    uint64_t bytes = 0;
    uint32_t p = 0;
    for (int k = 0; k < 8; ++k) {
      bytes |= uint64_t(f >> k & 1) << (8 * k);
      p |= (f >> k & 1) << kFlagPlace[k];
    }
    if (GatherFlags(bytes) != p) return false;
  }
  return true;
}());
constexpr size_t kFlagAt = offsetof(Interp816, c);
static_assert(offsetof(Interp816, z) == kFlagAt + 1 && offsetof(Interp816, v) == kFlagAt + 2 &&
              offsetof(Interp816, n) == kFlagAt + 3 && offsetof(Interp816, i) == kFlagAt + 4 &&
              offsetof(Interp816, d) == kFlagAt + 5 && offsetof(Interp816, xf) == kFlagAt + 6 &&
              offsetof(Interp816, mf) == kFlagAt + 7);
static_assert(std::endian::native == std::endian::little);

// The draw's loop sum: the six little-endian words at `words`, from the last to the first,
// added with the carry chained from one addition into the next and 1 carried into the first
// (the guest's SEC, then ADC in its loop); the carry out of the last is dropped. On x86-64 the
// chain is the host's own ADC with a 16-bit register.
inline uint16_t ChainedSum(const uint8_t *words) {
#if defined(__x86_64__)
  uint16_t sum = 0;
  __asm__("stc\n\t"
          "adcw 10(%[p]), %[s]\n\t"
          "adcw 8(%[p]), %[s]\n\t"
          "adcw 6(%[p]), %[s]\n\t"
          "adcw 4(%[p]), %[s]\n\t"
          "adcw 2(%[p]), %[s]\n\t"
          "adcw (%[p]), %[s]"
          : [s] "+r"(sum)
          : [p] "r"(words), "m"(*reinterpret_cast<const uint8_t(*)[12]>(words))
          : "cc");
  return sum;
#else
  uint32_t sum = 0, carry = 1;
  for (int at = 10; at >= 0; at -= 2) {
    const uint32_t r = sum + kvle::get16(words + at) + carry;
    carry = r >> 16;
    sum = r & 0xFFFF;
  }
  return uint16_t(sum);
#endif
}

// Whether the one-pass draw may run: 1 when neither the math kernels nor the random numbers
// are switched to their reference, 0 when one is, -1 until the switches were read.
std::atomic<int8_t> g_draw_switches{-1};

bool ReadDrawSwitches() {
  const bool on = !KvMathKernelsOff() && !RngReference();
  g_draw_switches.store(on ? 1 : 0, std::memory_order_relaxed);
  return on;
}

// The draw's writes once its tests are passed: the pushed X and D at s0 - 4 (`low`), D's high
// byte, P and the return address from s0 - 1 (`high`); the six state words summed from the top
// down, the carry chained from 1, then moved up a place; the sum in the frame's word at `frame`
// (as the loop left it) and in $0CCF (STA $0CCF). Returns the sum.
inline uint16_t RawDrawStore(uint8_t *w, uint32_t s0, uint32_t frame, uint32_t low, uint32_t high) {
  constexpr uint32_t kState = 0x0CCF;
  std::memcpy(w + s0 - 4, &low, 4);
  std::memcpy(w + s0 - 1, &high, 4);
  const uint16_t sum = ChainedSum(w + kState);
  uint8_t moved[12];
  std::memcpy(moved, w + kState, 12);
  std::memcpy(w + kState + 2, moved, 12);
  kvle::put16(w + frame, sum);
  kvle::put16(w + kState, sum);
  return sum;
}

// The call and the whole raw routine in one pass where none of the bytes it writes is read
// back by it: the return address, the pushed P, D and X, the frame's word at D - 2 and the
// state words $0CCF-$0CDC lie apart. P and D then come back from the stack as they were
// pushed, so the flags and D are left alone and the call's effects are the writes, A, X (and
// Y) and the return. Every test of the general path's entry is made here as well, so that a
// call taken here is one the general path would take whole the same way; 0 (nothing changed)
// where the general path must take the call. A leaf with no calls on its way through.
inline uint32_t RawDrawApart(Interp816 *cpu, uint8_t *w, const uint8_t *rom, uint32_t rom_size, uint32_t budget) {
  constexpr uint32_t kState = 0x0CCF, kStateEnd = 0x0CDD;
  const uint32_t pc = cpu->pc;
  const uint64_t at = 0x18000ull + pc - 0x8000;  // the call's ROM offset in bank 3
  if (pc < 0x8000 || at + 3 > rom_size || rom[at] != 0x20 || rom[at + 1] != 0x7E || rom[at + 2] != 0x90) return 0;
  const uint32_t S = cpu->sp;        // the return address at S - 1 and S
  const uint32_t s0 = S - 2;         // S inside the routine, after the JSR
  const uint32_t dp = cpu->dp;
  const uint32_t frame = uint16_t(dp - 2);
  if (s0 < 264 || s0 > 8189 || frame < 32 || frame > 8160) return 0;
  // The stack bytes [s0 - 4, S], the frame [frame, frame + 2) and the state words apart.
  if (!(frame + 2 <= s0 - 4 || frame > S)) return 0;
  if (!(S < kState || s0 - 4 >= kStateEnd) || !(frame + 2 <= kState || frame >= kStateEnd)) return 0;
  const uint32_t c = 6 + 228 + ((frame & 0xFF) ? 13 : 0);
  if (budget < c) return 0;
  // The general path's guards (bank 3 code and data, native binary mode, no wait, stop or
  // interrupt to take, D in its window) and flag bytes of 0 or 1 alone.
  uint64_t flags;
  std::memcpy(&flags, &cpu->c, 8);
  if (cpu->k != 0x03 || cpu->db != 0x03 || (flags & ~kFlagOnes) || cpu->d || cpu->e || cpu->waiting ||
      cpu->stopped || cpu->nmiWanted || (cpu->irqWanted && !cpu->i) || dp < 32 || dp > 8160)
    return 0;
  const uint16_t back = uint16_t(pc + 2);
  const uint8_t xf = cpu->xf;
  const uint32_t x = xf ? (cpu->x & 0xFF) : cpu->x;
  // PHA, then PHX over it, and PHD: X at s0 - 4, D at s0 - 2; PHP at s0 and the JSR's return
  // address at S - 1 and S, stored with D's high byte once more.
  const uint32_t low = x | dp << 16;
  const uint32_t high = (dp >> 8) | uint32_t(GatherFlags(flags)) << 8 | uint32_t(back) << 16;
  const uint16_t sum = RawDrawStore(w, s0, frame, low, high);
  cpu->a = sum;
  cpu->x = uint16_t(x);                         // PLX; PLD and PLP give back D and P
  if (xf) cpu->y &= 0xFF;
  cpu->pc = uint16_t(back + 1);                 // RTS
  cpu->cyclesUsed = 6;
  return c;
}

// The one pass with the registers the translated code holds: RawDrawApart's tests but those
// the code holds true (native binary mode, 16-bit index registers, flag bytes of 0 or 1, K = 3)
// and the call's bytes, which the site was bound on.
inline uint32_t RawDrawApartRegs(const Interp816 *cpu, uint8_t *w, KvSiteRegs *regs, uint32_t budget) {
  constexpr uint32_t kState = 0x0CCF, kStateEnd = 0x0CDD;
  assert(cpu->k == 0x03 && !cpu->e && !(regs->p & 0x18) && regs->x <= 0xFFFF);
  const uint32_t S = regs->sp, s0 = S - 2, dp = cpu->dp, frame = dp - 2;
  // s0 in [264, 8189]; D in [32, 8160] with the frame D - 2 in [32, 8160].
  if (s0 - 264 > 8189 - 264 || dp - 34 > 8160 - 34) return 0;
  if (!(frame + 2 <= s0 - 4 || frame > S)) return 0;
  if (!(S < kState || s0 - 4 >= kStateEnd) || !(frame + 2 <= kState || frame >= kStateEnd)) return 0;
  const uint32_t c = 6 + 228 + ((frame & 0xFF) ? 13 : 0);
  const uint32_t p = regs->p & 0xFF;
  // IRQ, NMI, WAI and STP side by side: none pending but a masked IRQ.
  static_assert(offsetof(Interp816, nmiWanted) == offsetof(Interp816, irqWanted) + 1 &&
                offsetof(Interp816, waiting) == offsetof(Interp816, irqWanted) + 2 &&
                offsetof(Interp816, stopped) == offsetof(Interp816, irqWanted) + 3);
  uint32_t pending;
  std::memcpy(&pending, &cpu->irqWanted, 4);
  if (budget < c || cpu->db != 0x03 || (pending & ~0xFFu) || ((pending & 0xFF) && !(p & 0x04))) return 0;
  const uint32_t back = (regs->pc + 2) & 0xFFFF;
  const uint32_t low = regs->x | dp << 16;
  const uint32_t high = (dp >> 8) | p << 8 | back << 16;
  const uint16_t sum = RawDrawStore(w, s0, frame, low, high);
  regs->a = sum;
  regs->pc = (back + 1) & 0xFFFF;
  regs->last = 6;
  return c;
}

// The call the one pass did not take (or that came before the switches were read): the JSR,
// then the raw routine whole or piece by piece.
[[gnu::noinline]] uint32_t CallRawDrawGeneral(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                              uint32_t budget) {
  if (g_draw_switches.load(std::memory_order_relaxed) < 0 && ReadDrawSwitches())
    if (const uint32_t cost = RawDrawApart(cpu, wram, rom, rom_size, budget)) return cost;
  const uint64_t at = 0x18000ull + cpu->pc - 0x8000;  // the call's ROM offset in bank 3
  if (budget < 6 || KvMathKernelsOff() || cpu->pc < 0x8000 || at + 3 > rom_size || rom[at] != 0x20 ||
      rom[at + 1] != 0x7E || rom[at + 2] != 0x90)
    return 0;
  const uint32_t S = cpu->sp;
  if (S < 0x0101 || S > 0x1FFF) return 0;
  const uint16_t back = uint16_t(cpu->pc + 2);  // the call's last byte, high byte first
  wram[S] = uint8_t(back >> 8);
  wram[S - 1] = uint8_t(back);
  cpu->sp = uint16_t(S - 2);
  cpu->pc = 0x907E;
  cpu->cyclesUsed = 6;
  const uint32_t whole = KvMathRawDraw(cpu, wram, budget - 6);
  return 6 + (whole ? whole : KvMathBatchStep(cpu, wram, budget - 6));
}

}  // namespace

// ---- 9. the draw's calls and form, the steps, the switch ------------------------------------

uint32_t KvMathCallRawDraw(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                           uint32_t budget) {
  if (g_draw_switches.load(std::memory_order_relaxed) > 0)
    if (const uint32_t cost = RawDrawApart(cpu, wram, rom, rom_size, budget)) return cost;
  return CallRawDrawGeneral(cpu, wram, rom, rom_size, budget);
}

uint32_t KvMathCallRawDrawRegs(KvWorld *, const Interp816 *cpu, uint8_t *wram, KvSiteRegs *regs, uint32_t left) {
  if (g_draw_switches.load(std::memory_order_relaxed) > 0)
    if (const uint32_t cost = RawDrawApartRegs(cpu, wram, regs, left)) return cost;
  return KV_SITE_STOP;
}

// Whether the one pass may run (the switches read once, as the draw reads them).
static bool raw_draw_on() {
  const int8_t on = g_draw_switches.load(std::memory_order_relaxed);
  return on < 0 ? ReadDrawSwitches() : on > 0;
}

// RawDrawApartRegs's tests and effects, for the translated code.
const KvRawDrawForm kKvMathRawDrawForm = {
    .state = 0x0CCF,
    .sp_lo = 264,
    .sp_hi = 8189,
    .d_lo = 34,
    .d_hi = 8160,
    .cost = 6 + 228,
    .page = 13,
    .bank = 0x03,
    .enabled = raw_draw_on,
};

bool KvMathRawDrawCallAt(const uint8_t *rom, uint32_t rom_size, uint16_t pc) {
  const uint64_t at = 0x18000ull + pc - 0x8000;
  return rom && pc >= 0x8000 && at + 3 <= rom_size && rom[at] == 0x20 && rom[at + 1] == 0x7E && rom[at + 2] == 0x90;
}

uint32_t KvMathBatchStep(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!cpu) return 0;
  const uint16_t start = cpu->pc;
  uint32_t used = KvMathStep(cpu, wram, budget);
  if (used == 0) return 0;
  if (start >= 0xA3CF && start <= 0xA405 && cpu->pc == 0xA406 && !Div16DriverReference() && used < budget)
    used += KvMathStep(cpu, wram, budget - used);
  if (InRng(start)) {
    uint16_t began = start;
    while (used < budget && InRng(cpu->pc) && began != 0x90A6) {
      began = cpu->pc;
      const uint32_t more = KvMathStep(cpu, wram, budget - used);
      if (more == 0) break;
      used += more;
    }
  }
  return used;
}

uint32_t KvMathInstructionStepAt(Interp816 *cpu, uint8_t *wram) {
  // The inline step has declined a PC outside both routines; asked here directly, it is
  // declined the same way.
  if (!cpu || (!InRng(cpu->pc) && !InDivide(cpu->pc))) return 0;
  if (!wram || !CommonGuards(cpu)) return 0;
  Machine m{cpu, wram};
  if (InRng(cpu->pc)) {
    if (RngReference() || RngDriverReference()) return 0;
    return RngDriver(m, kUnlimited, true);
  }
  if (InDivide(cpu->pc) && !Div16DriverReference()) return Divide16Driver(m, kUnlimited, true);
  return 0;
}

bool KvMathKernelsOff() { return KV_SWITCH_ON("KV_MATH_REFERENCE"); }
bool KvMathReferenceSet() { return KV_SWITCH_TEXT("KV_MATH_REFERENCE") != nullptr; }
