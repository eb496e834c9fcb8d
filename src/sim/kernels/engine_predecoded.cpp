// The engine's pre-decoded sites: the bind-time decoder and the run over them.
//
// Index:
//   1. kinds and addressing forms
//   2. the decoder (opcode -> kind and form), the bind
//   3. plain memory
//   4. the run
//
// Every effect and cycle below is the executor's (program/exec816.cpp, program/ops.h) in
// the state the engine runs in: native mode, binary arithmetic (d = 0 is tested before
// every instruction), 16-bit index registers (x = 0 likewise, REP being the one site that
// may run with x = 1), K and DB fixed for the run (no instruction here changes them).
#include "sim/kernels/engine_predecoded.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "program/exec816.h"
#include "sim/world_hook.h"
#include "snes/le_bytes.h"

namespace {

// ---- 1. kinds and addressing forms -------------------------------------------------------

enum Kind : uint8_t {
  K_GENERAL = 0,
  // accumulator operations reading memory (the accumulator width; +1 cycle when 16-bit)
  K_LDA, K_ORA, K_AND, K_EOR, K_ADC, K_SBC, K_CMP, K_BIT,
  // accumulator-width stores
  K_STA, K_STZ,
  // index-width loads, compares and stores (16-bit inside a kernel)
  K_LDX, K_LDY, K_CPX, K_CPY, K_STX, K_STY,
  // read-modify-write of memory (+2 cycles when 16-bit)
  K_ASL, K_LSR, K_ROL, K_ROR, K_INC, K_DEC, K_TSB, K_TRB,
  // accumulator forms
  K_ASL_A, K_LSR_A, K_ROL_A, K_ROR_A, K_INC_A, K_DEC_A, K_BIT_IMM,
  K_INX, K_INY, K_DEX, K_DEY,
  K_TAX, K_TAY, K_TXY, K_TYX, K_TSX, K_TXA, K_TYA, K_TCD, K_TDC, K_TSC, K_TCS, K_TXS, K_XBA,
  K_CLC, K_SEC, K_CLI, K_SEI, K_CLD, K_SED, K_CLV, K_REP, K_SEP, K_NOP,
  K_BPL, K_BMI, K_BVC, K_BVS, K_BCC, K_BCS, K_BNE, K_BEQ, K_BRA, K_BRL, K_JMP, K_JSR, K_RTS,
  K_PHA, K_PHX, K_PHY, K_PLA, K_PLX, K_PLY, K_PHP, K_PLP, K_PHB, K_PHK, K_PHD, K_PLD,
};

enum Mode : uint8_t {
  M_NONE, M_IMM, M_DP, M_DPX, M_DPY, M_ABS, M_ABX, M_ABY, M_ABL, M_ALX,
  M_IDP, M_IDX, M_IDY, M_IDL, M_ILY, M_SR, M_ISY,
};

struct Decoded {
  uint8_t kind, mode;
};

// The threaded run's handlers: one per operation and operand form, each in an 8-bit and a
// 16-bit body where the width matters. The forms of a memory operand: IMM an immediate,
// DP the direct page, AW an absolute operand in low work RAM, AR an absolute operand in
// the image (the routine's own bank as DB), LW a long operand in banks $7E/$7F, LR a long
// operand in the image, AX and AY absolute indexed (low work RAM or the image, found at
// run time), LH a long operand at the multiplier or divider (8-bit loads and stores
// through the caller's bus callbacks, where the descriptor lets them be used).
#define KV_FAST_ALU_FORMS(X, OP) \
  X(OP##_IMM) X(OP##_DP) X(OP##_AW) X(OP##_AR) X(OP##_LW) X(OP##_LR) X(OP##_AX) X(OP##_AY)
#define KV_FAST_LIST(X)                                                                                         \
  KV_FAST_ALU_FORMS(X, LDA) KV_FAST_ALU_FORMS(X, ORA) KV_FAST_ALU_FORMS(X, AND) KV_FAST_ALU_FORMS(X, EOR)      \
  KV_FAST_ALU_FORMS(X, ADC) KV_FAST_ALU_FORMS(X, SBC) KV_FAST_ALU_FORMS(X, CMP)                                 \
  X(LDA_LH) X(STA_LH)                                                                                           \
  X(STA_DP) X(STA_AW) X(STA_LW) X(STA_AX) X(STA_AY) X(STZ_DP) X(STZ_AW) X(STZ_AX)                               \
  X(LDX_IMM) X(LDX_DP) X(LDX_AW) X(LDY_IMM) X(LDY_DP) X(LDY_AW) X(CPX_IMM) X(CPX_DP) X(CPX_AW) X(CPY_IMM)       \
  X(CPY_DP) X(CPY_AW) X(STX_DP) X(STX_AW) X(STY_DP) X(STY_AW) X(INC_DP) X(INC_AW) X(DEC_DP) X(DEC_AW)           \
  X(CLC) X(SEC) X(INX) X(INY) X(DEX) X(DEY) X(TAX) X(TAY) X(TXA) X(TYA) X(TXY) X(TYX) X(XBA) X(INC_A)          \
  X(DEC_A) X(ASL_A) X(LSR_A) X(NOP)                                                                             \
  X(BPL) X(BMI) X(BVC) X(BVS) X(BCC) X(BCS) X(BNE) X(BEQ) X(BRA) X(JMP)                                         \
  X(JSR) X(RTS) X(PHA) X(PLA) X(PHX) X(PLX) X(PHY) X(PLY) X(REP) X(SEP) X(REP_M) X(SEP_M) \
  X(POL_NATIVE) X(POL_GUARD) X(POL_PLAIN_READ) KV_FUSED_LIST(X)
// A compare fused with the conditional branch after it: each compare form with each of
// the branches on Z and C, in this order (fused_handler counts on it).
#define KV_FUSED_BRANCHES(X, CMP) X(CMP##_BEQ) X(CMP##_BNE) X(CMP##_BCC) X(CMP##_BCS)
#define KV_FUSED_LIST(X)                                                                                    \
  KV_FUSED_BRANCHES(X, CMP_IMM) KV_FUSED_BRANCHES(X, CMP_DP) KV_FUSED_BRANCHES(X, CMP_AW)                   \
  KV_FUSED_BRANCHES(X, CPX_IMM) KV_FUSED_BRANCHES(X, CPX_DP) KV_FUSED_BRANCHES(X, CPX_AW)                   \
  KV_FUSED_BRANCHES(X, CPY_IMM) KV_FUSED_BRANCHES(X, CPY_DP) KV_FUSED_BRANCHES(X, CPY_AW)                   \
  KV_FUSED_BRANCHES(X, CMP_AX) KV_FUSED_BRANCHES(X, CMP_AY)

enum Fast : uint8_t {
  FAST_NONE = 0,  // the long way
  FAST_LEAVE,     // back to the top of the run
#define KV_FAST_ENUM(N) FAST_##N,
  KV_FAST_LIST(KV_FAST_ENUM)
#undef KV_FAST_ENUM
  FAST_COUNT
};
static_assert(FAST_COUNT <= 256, "a handler number is one byte");

enum Form : uint8_t { FORM_IMM, FORM_DP, FORM_AW, FORM_AR, FORM_LW, FORM_LR, FORM_AX, FORM_AY, FORM_LH, FORM_NONE };
static_assert(FAST_CMP_AY - FAST_CMP_IMM == FORM_AY && FAST_LDA_AR - FAST_LDA_IMM == FORM_AR,
              "an accumulator operation's handlers follow the forms' order");

// ---- 2. the decoder, the bind ----------------------------------------------------------------

// The addressing form of the accumulator group's column (opcode & $1F).
uint8_t alu_mode(uint8_t column) {
  switch (column) {
    case 0x01: return M_IDX;
    case 0x03: return M_SR;
    case 0x05: return M_DP;
    case 0x07: return M_IDL;
    case 0x09: return M_IMM;
    case 0x0D: return M_ABS;
    case 0x0F: return M_ABL;
    case 0x11: return M_IDY;
    case 0x12: return M_IDP;
    case 0x13: return M_ISY;
    case 0x15: return M_DPX;
    case 0x17: return M_ILY;
    case 0x19: return M_ABY;
    case 0x1D: return M_ABX;
    case 0x1F: return M_ALX;
    default: return M_NONE;
  }
}

uint8_t rmw_mode(uint8_t column) {
  switch (column) {
    case 0x06: return M_DP;
    case 0x0E: return M_ABS;
    case 0x16: return M_DPX;
    case 0x1E: return M_ABX;
    default: return M_NONE;
  }
}

Decoded decode(uint8_t op) {
  switch (op) {
    case 0x89: return {K_BIT_IMM, M_IMM};
    case 0x24: return {K_BIT, M_DP};
    case 0x2C: return {K_BIT, M_ABS};
    case 0x34: return {K_BIT, M_DPX};
    case 0x3C: return {K_BIT, M_ABX};
    case 0x64: return {K_STZ, M_DP};
    case 0x74: return {K_STZ, M_DPX};
    case 0x9C: return {K_STZ, M_ABS};
    case 0x9E: return {K_STZ, M_ABX};
    case 0x84: return {K_STY, M_DP};
    case 0x8C: return {K_STY, M_ABS};
    case 0x94: return {K_STY, M_DPX};
    case 0x86: return {K_STX, M_DP};
    case 0x8E: return {K_STX, M_ABS};
    case 0x96: return {K_STX, M_DPY};
    case 0xA0: return {K_LDY, M_IMM};
    case 0xA4: return {K_LDY, M_DP};
    case 0xAC: return {K_LDY, M_ABS};
    case 0xB4: return {K_LDY, M_DPX};
    case 0xBC: return {K_LDY, M_ABX};
    case 0xA2: return {K_LDX, M_IMM};
    case 0xA6: return {K_LDX, M_DP};
    case 0xAE: return {K_LDX, M_ABS};
    case 0xB6: return {K_LDX, M_DPY};
    case 0xBE: return {K_LDX, M_ABY};
    case 0xC0: return {K_CPY, M_IMM};
    case 0xC4: return {K_CPY, M_DP};
    case 0xCC: return {K_CPY, M_ABS};
    case 0xE0: return {K_CPX, M_IMM};
    case 0xE4: return {K_CPX, M_DP};
    case 0xEC: return {K_CPX, M_ABS};
    case 0x04: return {K_TSB, M_DP};
    case 0x0C: return {K_TSB, M_ABS};
    case 0x14: return {K_TRB, M_DP};
    case 0x1C: return {K_TRB, M_ABS};
    case 0x0A: return {K_ASL_A, M_NONE};
    case 0x2A: return {K_ROL_A, M_NONE};
    case 0x4A: return {K_LSR_A, M_NONE};
    case 0x6A: return {K_ROR_A, M_NONE};
    case 0x1A: return {K_INC_A, M_NONE};
    case 0x3A: return {K_DEC_A, M_NONE};
    case 0xE8: return {K_INX, M_NONE};
    case 0xC8: return {K_INY, M_NONE};
    case 0xCA: return {K_DEX, M_NONE};
    case 0x88: return {K_DEY, M_NONE};
    case 0xAA: return {K_TAX, M_NONE};
    case 0xA8: return {K_TAY, M_NONE};
    case 0x9B: return {K_TXY, M_NONE};
    case 0xBB: return {K_TYX, M_NONE};
    case 0xBA: return {K_TSX, M_NONE};
    case 0x8A: return {K_TXA, M_NONE};
    case 0x98: return {K_TYA, M_NONE};
    case 0x5B: return {K_TCD, M_NONE};
    case 0x7B: return {K_TDC, M_NONE};
    case 0x3B: return {K_TSC, M_NONE};
    case 0x1B: return {K_TCS, M_NONE};
    case 0x9A: return {K_TXS, M_NONE};
    case 0xEB: return {K_XBA, M_NONE};
    case 0x18: return {K_CLC, M_NONE};
    case 0x38: return {K_SEC, M_NONE};
    case 0x58: return {K_CLI, M_NONE};
    case 0x78: return {K_SEI, M_NONE};
    case 0xD8: return {K_CLD, M_NONE};
    case 0xF8: return {K_SED, M_NONE};
    case 0xB8: return {K_CLV, M_NONE};
    case 0xC2: return {K_REP, M_IMM};
    case 0xE2: return {K_SEP, M_IMM};
    case 0xEA: return {K_NOP, M_NONE};
    case 0x10: return {K_BPL, M_NONE};
    case 0x30: return {K_BMI, M_NONE};
    case 0x50: return {K_BVC, M_NONE};
    case 0x70: return {K_BVS, M_NONE};
    case 0x90: return {K_BCC, M_NONE};
    case 0xB0: return {K_BCS, M_NONE};
    case 0xD0: return {K_BNE, M_NONE};
    case 0xF0: return {K_BEQ, M_NONE};
    case 0x80: return {K_BRA, M_NONE};
    case 0x82: return {K_BRL, M_NONE};
    case 0x4C: return {K_JMP, M_NONE};
    case 0x20: return {K_JSR, M_NONE};
    case 0x60: return {K_RTS, M_NONE};
    case 0x48: return {K_PHA, M_NONE};
    case 0xDA: return {K_PHX, M_NONE};
    case 0x5A: return {K_PHY, M_NONE};
    case 0x68: return {K_PLA, M_NONE};
    case 0xFA: return {K_PLX, M_NONE};
    case 0x7A: return {K_PLY, M_NONE};
    case 0x08: return {K_PHP, M_NONE};
    case 0x28: return {K_PLP, M_NONE};
    case 0x8B: return {K_PHB, M_NONE};
    case 0x4B: return {K_PHK, M_NONE};
    case 0x0B: return {K_PHD, M_NONE};
    case 0x2B: return {K_PLD, M_NONE};
    default: break;
  }
  const uint8_t column = op & 0x1F, group = op & 0xE0;
  if (const uint8_t mode = alu_mode(column)) {
    switch (group) {
      case 0x00: return {K_ORA, mode};
      case 0x20: return {K_AND, mode};
      case 0x40: return {K_EOR, mode};
      case 0x60: return {K_ADC, mode};
      case 0x80: return {K_STA, mode};  // $89 (BIT #) is taken above
      case 0xA0: return {K_LDA, mode};
      case 0xC0: return {K_CMP, mode};
      default: return {K_SBC, mode};
    }
  }
  if (const uint8_t mode = rmw_mode(column)) {
    switch (group) {
      case 0x00: return {K_ASL, mode};
      case 0x20: return {K_ROL, mode};
      case 0x40: return {K_LSR, mode};
      case 0x60: return {K_ROR, mode};
      case 0xC0: return {K_DEC, mode};
      case 0xE0: return {K_INC, mode};
      default: break;  // $86/$8E/$96 (STX) and $A6/$AE/$B6/$BE (LDX) are taken above
    }
  }
  return {K_GENERAL, M_NONE};
}

// Operand bytes after the opcode for a kind and form (x = 0; an accumulator immediate by m).
uint32_t operand_length(uint8_t kind, uint8_t mode, int m) {
  switch (mode) {
    case M_IMM:
      if (kind == K_REP || kind == K_SEP) return 1;
      if (kind == K_LDX || kind == K_LDY || kind == K_CPX || kind == K_CPY) return 2;
      return m ? 1 : 2;
    case M_DP: case M_DPX: case M_DPY: case M_IDP: case M_IDX: case M_IDY: case M_IDL: case M_ILY: case M_SR:
    case M_ISY: return 1;
    case M_ABS: case M_ABX: case M_ABY: return 2;
    case M_ABL: case M_ALX: return 3;
    default: break;
  }
  switch (kind) {
    case K_BPL: case K_BMI: case K_BVC: case K_BVS: case K_BCC: case K_BCS: case K_BNE: case K_BEQ: case K_BRA:
      return 1;
    case K_BRL: case K_JMP: case K_JSR: return 2;
    default: return 0;
  }
}

// Whether the instruction goes on at `next` (all but jumps, calls and returns).
bool falls_through(uint8_t kind) {
  switch (kind) {
    case K_BRA: case K_BRL: case K_JMP: case K_JSR: case K_RTS: return false;
    default: return true;
  }
}

bool has_target(uint8_t kind) {
  switch (kind) {
    case K_BPL: case K_BMI: case K_BVC: case K_BVS: case K_BCC: case K_BCS: case K_BNE: case K_BEQ: case K_BRA:
    case K_BRL: case K_JMP: case K_JSR:
      return true;
    default:
      return false;
  }
}

// Whether a long address is one of the multiplier and divider registers the engine's bus
// lets through: $4202-$4206 (operands) and $4214-$4217 (results) of a system bank.
bool math_register(uint32_t a) {
  const uint32_t low = a & 0xFFFF;
  return !((a >> 16) & 0x40) && ((low >= 0x4202 && low <= 0x4206) || (low >= 0x4214 && low <= 0x4217));
}

// Where a site's memory operand always lands, for reads (the image too) or writes. `rom_bank`:
// the routine's own bank, as DB, lies whole in the image. `math`: the kernel may use the
// multiplier and divider.
uint8_t operand_form(uint8_t mode, uint32_t operand, bool write, bool rom_bank, uint32_t rom_size, bool math) {
  switch (mode) {
    case M_IMM: return write ? FORM_NONE : FORM_IMM;
    case M_DP: return FORM_DP;
    // Indexed from low work RAM, or (reads) from the routine's bank in the image; an index
    // that leaves that area is the long way's.
    case M_ABX: case M_ABY:
      if (operand < 0x2000 || (!write && rom_bank && operand >= 0x8000)) return mode == M_ABX ? FORM_AX : FORM_AY;
      return FORM_NONE;
    case M_ABS:
      if (operand + 2 <= 0x2000) return FORM_AW;
      if (!write && rom_bank && operand >= 0x8000 && operand <= 0xFFFE) return FORM_AR;
      return FORM_NONE;
    case M_ABL: {
      const uint32_t bank = operand >> 16, low = operand & 0xFFFF;
      if (low == 0xFFFF) return FORM_NONE;
      if (bank == 0x7E || bank == 0x7F) return FORM_LW;
      if (math && math_register(operand)) return FORM_LH;
      if (!write && !(bank & 0x40) && (low & 0x8000) && (bank & 0x3F) * 0x8000u + (low & 0x7FFF) + 2 <= rom_size)
        return FORM_LR;
      return FORM_NONE;
    }
    default: return FORM_NONE;
  }
}

uint8_t fast_handler(uint8_t kind, uint8_t mode, uint32_t operand, bool rom_bank, uint32_t rom_size, bool math) {
  const uint8_t r = operand_form(mode, operand, false, rom_bank, rom_size, math);
  const uint8_t w = operand_form(mode, operand, true, rom_bank, rom_size, math);
  // The accumulator operations' handlers come in the order of the forms, IMM to AY.
  auto alu = [&](uint8_t first) -> uint8_t { return r > FORM_AY ? 0 : uint8_t(first + r); };
  auto pick = [&](uint8_t form, std::initializer_list<std::pair<uint8_t, uint8_t>> forms) -> uint8_t {
    for (const auto &f : forms)
      if (f.first == form) return f.second;
    return 0;
  };
  switch (kind) {
    case K_LDA: return r == FORM_LH ? uint8_t(FAST_LDA_LH) : alu(FAST_LDA_IMM);
    case K_ORA: return alu(FAST_ORA_IMM);
    case K_AND: return alu(FAST_AND_IMM);
    case K_EOR: return alu(FAST_EOR_IMM);
    case K_ADC: return alu(FAST_ADC_IMM);
    case K_SBC: return alu(FAST_SBC_IMM);
    case K_CMP: return alu(FAST_CMP_IMM);
    case K_STA:
      return pick(w, {{FORM_DP, FAST_STA_DP}, {FORM_AW, FAST_STA_AW}, {FORM_LW, FAST_STA_LW}, {FORM_AX, FAST_STA_AX},
                      {FORM_AY, FAST_STA_AY}, {FORM_LH, FAST_STA_LH}});
    case K_STZ: return pick(w, {{FORM_DP, FAST_STZ_DP}, {FORM_AW, FAST_STZ_AW}, {FORM_AX, FAST_STZ_AX}});
    case K_LDX: return pick(r, {{FORM_IMM, FAST_LDX_IMM}, {FORM_DP, FAST_LDX_DP}, {FORM_AW, FAST_LDX_AW}});
    case K_LDY: return pick(r, {{FORM_IMM, FAST_LDY_IMM}, {FORM_DP, FAST_LDY_DP}, {FORM_AW, FAST_LDY_AW}});
    case K_CPX: return pick(r, {{FORM_IMM, FAST_CPX_IMM}, {FORM_DP, FAST_CPX_DP}, {FORM_AW, FAST_CPX_AW}});
    case K_CPY: return pick(r, {{FORM_IMM, FAST_CPY_IMM}, {FORM_DP, FAST_CPY_DP}, {FORM_AW, FAST_CPY_AW}});
    case K_STX: return pick(w, {{FORM_DP, FAST_STX_DP}, {FORM_AW, FAST_STX_AW}});
    case K_STY: return pick(w, {{FORM_DP, FAST_STY_DP}, {FORM_AW, FAST_STY_AW}});
    case K_INC: return pick(w, {{FORM_DP, FAST_INC_DP}, {FORM_AW, FAST_INC_AW}});
    case K_DEC: return pick(w, {{FORM_DP, FAST_DEC_DP}, {FORM_AW, FAST_DEC_AW}});
    case K_CLC: return FAST_CLC;
    case K_SEC: return FAST_SEC;
    case K_INX: return FAST_INX;
    case K_INY: return FAST_INY;
    case K_DEX: return FAST_DEX;
    case K_DEY: return FAST_DEY;
    case K_TAX: return FAST_TAX;
    case K_TAY: return FAST_TAY;
    case K_TXA: return FAST_TXA;
    case K_TYA: return FAST_TYA;
    case K_TXY: return FAST_TXY;
    case K_TYX: return FAST_TYX;
    case K_XBA: return FAST_XBA;
    case K_INC_A: return FAST_INC_A;
    case K_DEC_A: return FAST_DEC_A;
    case K_ASL_A: return FAST_ASL_A;
    case K_LSR_A: return FAST_LSR_A;
    case K_NOP: return FAST_NOP;
    case K_BPL: return FAST_BPL;
    case K_BMI: return FAST_BMI;
    case K_BVC: return FAST_BVC;
    case K_BVS: return FAST_BVS;
    case K_BCC: return FAST_BCC;
    case K_BCS: return FAST_BCS;
    case K_BNE: return FAST_BNE;
    case K_BEQ: return FAST_BEQ;
    case K_BRA: return FAST_BRA;
    case K_JMP: return FAST_JMP;
    case K_JSR: return FAST_JSR;
    case K_RTS: return FAST_RTS;
    case K_PHA: return FAST_PHA;
    case K_PLA: return FAST_PLA;
    case K_PHX: return FAST_PHX;
    case K_PLX: return FAST_PLX;
    case K_PHY: return FAST_PHY;
    case K_PLY: return FAST_PLY;
    case K_REP: return operand == 0x20 ? FAST_REP_M : FAST_REP;
    case K_SEP: return operand == 0x20 ? FAST_SEP_M : FAST_SEP;
    default: return 0;
  }
}

// The most cycles one site can cost beyond its base: 16-bit data, a 16-bit read-modify-write,
// the direct-page cycle, an index cycle or a taken branch add at most 4 together.
constexpr uint32_t kMostExtra = 4;
// A handler goes straight on to the next one while this many cycles are left, which covers
// the most any site can cost; nearer the budget's end the top of the run takes each site
// and tests the budget against that site's own most cycles.
constexpr uint32_t kChainRoom = 8 + kMostExtra;

// The handler of a compare fused with the branch after it (0: no such pair).
uint8_t fused_handler(uint8_t compare, uint8_t branch) {
  static const uint8_t kCompares[] = {FAST_CMP_IMM, FAST_CMP_DP, FAST_CMP_AW, FAST_CPX_IMM, FAST_CPX_DP,
                                      FAST_CPX_AW,  FAST_CPY_IMM, FAST_CPY_DP, FAST_CPY_AW, FAST_CMP_AX,
                                      FAST_CMP_AY};
  static const uint8_t kBranches[] = {FAST_BEQ, FAST_BNE, FAST_BCC, FAST_BCS};
  for (uint32_t i = 0; i < sizeof(kCompares); ++i)
    for (uint32_t j = 0; j < 4; ++j)
      if (kCompares[i] == compare && kBranches[j] == branch) return uint8_t(FAST_CMP_IMM_BEQ + 4 * i + j);
  return 0;
}

// Whether a native site's policy lets the threaded run perform the site's own instruction
// (see plain_read in engine.h): LDA, ADC or CMP absolute,Y with an operand in the routine's
// bank, which has a handler only where that bank lies whole in the image and is DB.
bool plain_read(const KvKernelOp &o, const KvKernelPolicy &p) {
  return p.plain_read && o.fast && o.operand >= 0x8000 && o.mode == M_ABY &&
         (o.kind == K_LDA || o.kind == K_ADC || o.kind == K_CMP);
}

// Links each site to the records that follow it (adding a record of its PC alone where no
// site is there) and chooses where a run arriving from the site before goes on.
void link_records(KvKernel *k, uint32_t count) {
  const void *const *const handlers = kv_kernel_predecoded_handlers();
  std::vector<uint32_t> alone;  // PC -> its record of its own
  uint32_t end = count;
  auto record_at = [&](uint32_t pc) -> const KvKernelOp * {
    pc &= 0xFFFF;
    if (k->site[pc]) return &k->ops[k->site[pc]];
    if (alone.empty()) alone.assign(65536, 0);
    if (!alone[pc]) {
      KvKernelOp &x = k->ops[++end];
      x.pc = uint16_t(pc);
      x.chain[0] = x.chain[1] = FAST_LEAVE;
      x.go[0] = handlers[2 * FAST_LEAVE];
      x.go[1] = handlers[2 * FAST_LEAVE + 1];
      alone[pc] = end;
    }
    return &k->ops[alone[pc]];
  };
  for (uint32_t j = 1; j <= count; ++j) {
    KvKernelOp &o = k->ops[j];
    o.max = uint8_t(o.base + kMostExtra);
    o.succ = o.kind && falls_through(o.kind) ? record_at(o.next) : nullptr;
    o.target = o.kind && has_target(o.kind) ? record_at(o.operand) : nullptr;
    // A site with a native routine or an index guard is taken in the threaded run too
    // (the routine called, the guard tested, then the instruction); other policies are
    // the top's.
    uint8_t policy_handler = 0;
    if (o.policy) o.policy_of = &k->descriptor->policies[k->policy[o.pc]];
    if (o.policy && o.kind) {
      const KvKernelPolicy &p = *o.policy_of;
      if (p.kind == KV_POLICY_NATIVE && p.native)
        policy_handler = plain_read(o, p) ? uint8_t(FAST_POL_PLAIN_READ) : uint8_t(FAST_POL_NATIVE);
      if (p.kind == KV_POLICY_INDEX_GUARD) policy_handler = FAST_POL_GUARD;
    }
    for (int m8 = 0; m8 < 2; ++m8) {
      const bool width_ok = o.need_m == 2 || o.need_m == m8;
      o.chain[m8] = !width_ok || o.max > kChainRoom ? uint8_t(FAST_LEAVE)
                    : o.policy                      ? (policy_handler ? policy_handler : uint8_t(FAST_LEAVE))
                    : o.fast                        ? o.fast
                                                    : uint8_t(FAST_LEAVE);
      o.go[m8] = handlers[2 * o.chain[m8] + m8];
    }
  }
  // A compare and the conditional branch after it become one handler where a run would
  // take the branch straight after the compare (the branch keeps its own record, for a
  // run arriving there by a jump).
  for (uint32_t j = 1; j <= count; ++j) {
    KvKernelOp &o = k->ops[j];
    const KvKernelOp *b = o.succ;
    if (!o.fast || !b || !b->kind || b->chain[0] != b->fast || b->chain[1] != b->fast) continue;
    const uint8_t fused = fused_handler(o.fast, b->fast);
    if (!fused) continue;
    for (int m8 = 0; m8 < 2; ++m8) {
      if (o.chain[m8] != o.fast) continue;
      o.chain[m8] = fused;
      o.go[m8] = handlers[2 * fused + m8];
    }
    o.fast = fused;
  }
}

}  // namespace

enum : uint8_t { F_BLOCK = 1, F_M_KNOWN = 2, F_M_ONE = 4, F_POLICY = 8, F_M_REQUIRED = 16, F_ACC_IMM = 32 };

bool kv_kernel_predecode(KvKernel *k, const uint8_t *rom, uint32_t rom_size) {
  kv_kernel_predecode_free(k);
  if (!k->sites || k->sites >= 0xFFFF) return false;
  k->site = static_cast<uint16_t *>(std::calloc(65536, sizeof(uint16_t)));
  // The sites, then at most two records of a PC alone for each (a successor, a target).
  k->ops = static_cast<KvKernelOp *>(std::calloc(3u * k->sites + 1u, sizeof(KvKernelOp)));
  if (!k->site || !k->ops) {
    kv_kernel_predecode_free(k);
    return false;
  }
  const KvKernelDescriptor *d = k->descriptor;
  const uint32_t bank = d->bank & 0x7F;
  // The absolute operands of a kernel that runs with any data bank are placed for every DB
  // under which the threaded run takes them (addresses below $2000 are low work RAM); never
  // in the image.
  const bool rom_bank = !d->db_any && !(d->bank & 0x40) && (d->bank & 0x3F) * 0x8000u + 0x8000 <= rom_size;
  auto byte_at = [&](uint32_t pc) -> int {
    if (pc < 0x8000 || pc > 0xFFFF) return -1;
    const uint64_t off = uint64_t(bank) * 0x8000 + pc - 0x8000;
    return off < rom_size ? rom[off] : -1;
  };
  uint16_t n = 0;
  for (uint32_t pc = 0; pc < 65536; ++pc) {
    const uint8_t f = k->flags[pc];
    if (!(f & F_BLOCK)) continue;
    KvKernelOp &o = k->ops[++n];
    k->site[pc] = n;
    o.pc = uint16_t(pc);
    o.opcode = k->opcode[pc];
    o.base = kv_exec_base_cycles[o.opcode];
    o.need_m = (f & F_M_KNOWN) && (f & (F_ACC_IMM | F_M_REQUIRED)) ? ((f & F_M_ONE) ? 1 : 0) : 2;
    o.policy = (f & F_POLICY) ? 1 : 0;  // the general loop does the policy first
    const Decoded dc = decode(o.opcode);
    if (dc.kind == K_GENERAL) continue;
    // An accumulator immediate has the width its site requires (the bind refuses one of
    // unknown width); its operand is taken for that width.
    const int m = (f & F_M_ONE) ? 1 : 0;
    if (dc.mode == M_IMM && dc.kind != K_REP && dc.kind != K_SEP && dc.kind != K_LDX && dc.kind != K_LDY &&
        dc.kind != K_CPX && dc.kind != K_CPY && o.need_m == 2)
      continue;
    const uint32_t len = operand_length(dc.kind, dc.mode, m);
    uint32_t operand = 0;
    bool whole = true;
    for (uint32_t i = 0; i < len; ++i) {
      const int b = byte_at(pc + 1 + i);
      if (b < 0) whole = false;
      operand |= uint32_t(b < 0 ? 0 : b) << (8 * i);
    }
    if (!whole) continue;  // an operand past the image: the general path's case
    o.next = uint16_t(pc + 1 + len);
    switch (dc.kind) {
      case K_BPL: case K_BMI: case K_BVC: case K_BVS: case K_BCC: case K_BCS: case K_BNE: case K_BEQ: case K_BRA:
        operand = uint16_t(o.next + int8_t(operand));
        break;
      case K_BRL: operand = uint16_t(o.next + operand); break;
      default: break;
    }
    o.operand = operand;
    o.mode = dc.mode;
    o.kind = dc.kind;
    o.fast = fast_handler(dc.kind, dc.mode, operand, rom_bank, rom_size, d->math_registers != 0);
    switch (dc.kind) {
      case K_REP: case K_SEP: case K_PLP: case K_SED: case K_CLD: case K_TCS: case K_TXS: case K_JSR: case K_RTS:
      case K_PHA: case K_PHX: case K_PHY: case K_PHD: case K_PHP: case K_PHB: case K_PHK:
      case K_PLA: case K_PLX: case K_PLY: case K_PLD:
        o.retest = 1;
        break;
      default: break;
    }
  }
  link_records(k, n);
  return true;
}

void kv_kernel_predecode_free(KvKernel *k) {
  std::free(k->site);
  std::free(k->ops);
  k->site = nullptr;
  k->ops = nullptr;
}

namespace {

// ---- 3. plain memory -------------------------------------------------------------------------
//
// Where the engine's bus would go straight to work RAM or the ROM image: banks $7E/$7F,
// the low 8 KiB of the system banks, and (reads only) the ROM area of the system banks
// inside the image. A 16-bit access must not wrap at a bank's end (the modes differ
// there). Anything else is the general path's.

inline const uint8_t *read_at(uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t a, uint32_t n) {
  const uint32_t bank = a >> 16, low = a & 0xFFFF;
  if (n == 2 && low == 0xFFFF) return nullptr;
  if (bank == 0x7E || bank == 0x7F) return wram + (a - 0x7E0000);
  if (bank & 0x40) return nullptr;
  if (low + n <= 0x2000) return wram + low;
  if (low & 0x8000) {
    const uint32_t off = (bank & 0x3F) * 0x8000 + (low & 0x7FFF);
    if (off + n <= rom_size) return rom + off;
  }
  return nullptr;
}

inline uint8_t *write_at(uint8_t *wram, uint32_t a, uint32_t n) {
  const uint32_t bank = a >> 16, low = a & 0xFFFF;
  if (n == 2 && low == 0xFFFF) return nullptr;
  if (bank == 0x7E || bank == 0x7F) return wram + (a - 0x7E0000);
  if (bank & 0x40) return nullptr;
  if (low + n <= 0x2000) return wram + low;
  return nullptr;
}


// N and Z kept lazily: `nz` holds the last result shifted up to bit 31 (8-bit results by 24,
// 16-bit ones by 16), so that a result costs one shift and only a branch, PHP or the CPU
// record reads the flags. Z is set while no bit from 16 up is; N is bit 31, or bit 0, which
// stands for the one state no result makes (N and Z both set, as a pull of P may leave).
constexpr uint32_t nz_of(uint32_t n, uint32_t z) { return n ? (z ? 1u : 0x80000000u) : (z ? 0u : 0x10000u); }
constexpr uint32_t z_of(uint32_t nz) { return nz < 0x10000u; }
constexpr uint32_t n_of(uint32_t nz) { return (nz & 0x80000001u) != 0; }
static_assert(z_of(nz_of(0, 0)) == 0 && n_of(nz_of(0, 0)) == 0 && z_of(nz_of(1, 1)) == 1 && n_of(nz_of(1, 1)) == 1 &&
                  z_of(nz_of(1, 0)) == 0 && n_of(nz_of(1, 0)) == 1 && z_of(nz_of(0, 1)) == 1 && n_of(nz_of(0, 1)) == 0,
              "the four N/Z states survive the lazy form");

}  // namespace

// ---- 4. the run ------------------------------------------------------------------------------

// Kept out of the engine's loop so that the registers of the run stay in registers.
namespace {
const void *const *s_handlers = nullptr;
}  // namespace

const void *const *kv_kernel_predecoded_handlers(void) {
  if (!s_handlers) kv_kernel_run_predecoded(nullptr, nullptr, nullptr, false);
  return s_handlers;
}

__attribute__((noinline)) KvPredecodedExit kv_kernel_run_predecoded(KvPredecodedRun *run, Interp816 *cpu,
                                                                    uint32_t *spent, bool single, bool policy_done) {
  // The threaded run's handlers by number and width ([0] 16-bit, [1] 8-bit accumulator).
  static const void *const kFast[FAST_COUNT][2] = {
      {&&fast_generic, &&fast_generic},
      {&&fast_done, &&fast_done},
#define KV_FAST_LABELS(N) {&&L_##N##_16, &&L_##N##_8},
      KV_FAST_LIST(KV_FAST_LABELS)
#undef KV_FAST_LABELS
  };
  if (!run) {  // the bind asks for the handlers' addresses
    s_handlers = &kFast[0][0];
    return KvPredecodedExit::Stop;
  }
  const KvKernel *const k = run->k;
  KvWorld *const world = run->world;
  uint8_t *const wram = run->wram;
  const uint8_t *const rom = run->rom;
  const uint32_t rom_size = run->rom_size, budget = run->budget;
  const KvKernelDescriptor *d = k->descriptor;
  const uint16_t *const site = k->site;
  const KvKernelOp *const ops = k->ops;
  const uint32_t s_min = d->s_min, s_max = d->s_max;
  const uint32_t db = uint32_t(cpu->db) << 16;
  // The registers in locals for the run; written back once at its end, and around the
  // calls a policy makes. N and Z are kept lazily in `nz` (see nz_of).
  // The others (PC, D, the V, I, D and X flags and the cycles of the last instruction),
  // which the handlers seldom touch, stay in the record itself, so that a policy's call
  // needs only these few written back and read again.
  uint32_t a, x, y, sp, c, nz, mf;
  auto load = [&]() __attribute__((always_inline)) {
    a = cpu->a, x = cpu->x, y = cpu->y, sp = cpu->sp;
    c = cpu->c, mf = cpu->mf;
    nz = nz_of(cpu->n, cpu->z);
  };
  auto store = [&]() __attribute__((always_inline)) {
    cpu->a = uint16_t(a);
    cpu->x = uint16_t(x);
    cpu->y = uint16_t(y);
    cpu->sp = uint16_t(sp);
    cpu->c = uint8_t(c);
    cpu->z = uint8_t(z_of(nz));
    cpu->n = uint8_t(n_of(nz));
    cpu->mf = uint8_t(mf);
  };
  load();
  uint32_t used = *spent;
  KvPredecodedExit exit = KvPredecodedExit::Stop;
  // The per-dispatch guards (d = 0, x = 0, S inside the window) hold while `settled`; it is
  // worked out again only after an instruction or a policy that may change them.
  auto settle = [&]() __attribute__((always_inline)) { return !cpu->d && !cpu->xf && sp >= s_min && sp <= s_max; };
  bool settled = settle();

  auto nz8 = [&](uint32_t r) __attribute__((always_inline)) { nz = r << 24; };
  auto nz16 = [&](uint32_t r) __attribute__((always_inline)) { nz = r << 16; };
  auto set_a = [&](uint32_t r) __attribute__((always_inline)) {
    if (mf) {
      a = (a & 0xFF00) | (r & 0xFF);
      nz8(r);
    } else {
      a = r & 0xFFFF;
      nz16(r);
    }
  };
  auto pack = [&]() __attribute__((always_inline)) {
    return uint32_t(n_of(nz) << 7 | cpu->v << 6 | mf << 5 | cpu->xf << 4 | cpu->d << 3 | cpu->i << 2 | z_of(nz) << 1 | c);
  };
  auto unpack = [&](uint32_t p) __attribute__((always_inline)) {
    nz = nz_of(p >> 7 & 1, p >> 1 & 1);
    cpu->v = p >> 6 & 1;
    mf = p >> 5 & 1;
    cpu->xf = p >> 4 & 1;
    cpu->d = p >> 3 & 1;
    cpu->i = p >> 2 & 1;
    c = p & 1;
    if (p & 0x10) {
      x &= 0xFF;
      y &= 0xFF;
    }
  };
  auto add = [&](uint32_t m) __attribute__((always_inline)) {  // binary ADC of an operand already complemented for SBC
    if (mf) {
      const uint32_t aa = a & 0xFF, mm = m & 0xFF, r = aa + mm + c;
      cpu->v = ((~(aa ^ mm) & (mm ^ r)) >> 7) & 1;
      c = r > 0xFF;
      a = (a & 0xFF00) | (r & 0xFF);
      nz8(r);
    } else {
      const uint32_t mm = m & 0xFFFF, r = a + mm + c;
      cpu->v = ((~(a ^ mm) & (mm ^ r)) >> 15) & 1;
      c = r > 0xFFFF;
      a = r & 0xFFFF;
      nz16(r);
    }
  };
  auto compare = [&](uint32_t r, uint32_t m, bool eight) __attribute__((always_inline)) {
    if (eight) {
      const uint32_t t = (r & 0xFF) + (~m & 0xFF);
      c = t >= 0xFF;
      nz8(t + 1);
    } else {
      const uint32_t t = (r & 0xFFFF) + (~m & 0xFFFF);
      c = t >= 0xFFFF;
      nz16(t + 1);
    }
  };

  // A site's policy, as the general loop does it: Plain leaves the site's own instruction
  // to be performed, Next goes on at the PC the policy left.
  enum class Act { Plain, Next, Stop, General, HookDone };
  auto policy_step = [&](const KvKernelOp &o) __attribute__((always_inline)) -> Act {
    const KvKernelPolicy &p = d->policies[k->policy[cpu->pc]];
    const bool acts = world->active == 1 && run->world_class >= p.min_class;
    switch (p.kind) {
      case KV_POLICY_WIDTH: {
        const uint8_t f = k->flags[cpu->pc];
        if (!(f & F_M_KNOWN) || mf != ((f & F_M_ONE) ? 1u : 0u)) return Act::Stop;
        return Act::Plain;
      }
      case KV_POLICY_KERNEL_SITE:
        if (used || cpu->pc != run->start_pc) return Act::Stop;
        return Act::Plain;
      case KV_POLICY_INDEX_GUARD: {
        const uint32_t r = p.reg == KV_REG_X ? x : p.reg == KV_REG_Y ? y : a;
        if (r < p.lo || r > p.hi || (r & p.clear_bits)) return Act::Stop;
        return Act::Plain;
      }
      case KV_POLICY_NATIVE: {
        if (!o.kind) return Act::General;  // the general path does the site whole
        if (!p.native) return Act::Plain;
        store();
        const uint32_t r = p.native(world, cpu, wram, rom, rom_size, budget - used, single);
        load();
        if (r == KV_SITE_STOP) return Act::Stop;
        if (!r) return Act::Plain;
        used += r;
        settled = settle();
        if (single) return Act::Stop;
        return Act::Next;
      }
      case KV_POLICY_STAGE_OFFER: {
        if (!o.kind) return Act::General;
        if (single || !acts || !p.stage) return Act::Plain;
        store();
        const uint32_t offer = budget - used;
        const uint32_t r = p.stage(world, cpu, wram, offer);
        assert(r <= offer && "a native stage spent more than the budget it was offered");
        load();
        if (!r) return Act::Plain;
        used = r > UINT32_MAX - used ? UINT32_MAX : used + r;
        if (p.end_after || r >= offer) return Act::Stop;
        settled = settle();
        return Act::Next;
      }
      case KV_POLICY_HOOK_SUBROUTINE: {
        if (!acts) {
          if (!o.kind) return Act::General;
          return Act::Plain;
        }
        if (budget - used < 6) return Act::Stop;
        // The hook's work is free; the subroutine's return is the site's instruction.
        const uint32_t here = cpu->pc;
        store();
        KvWorldGuestStepPrepared(world, cpu, wram);
        load();
        if (cpu->k != d->bank) return Act::Stop;
        if (cpu->pc == here || sp + 2 > 0x1FFF) {
          run->hook_site = uint16_t(here);
          return Act::HookDone;
        }
        cpu->pc = (kvle::get16(wram + sp + 1) + 1) & 0xFFFF;
        sp += 2;
        used += 6;
        cpu->cyclesUsed = 6;
        settled = settle();
        if (single) return Act::Stop;
        return Act::Next;
      }
      default:
        return Act::General;  // redirects and the other hooks need the engine's bus
    }
  };

  // The threaded run needs the data bank its absolute operands were placed for at bind: the
  // routine's own bank, or for a kernel that runs with any, one that shows low work RAM
  // below $2000 ($7E, or a system bank). `romb` is the routine's bank in the image, when it
  // lies there whole.
  const bool threaded = d->db_any ? cpu->db == 0x7E || !(cpu->db & 0x40) : cpu->db == d->bank;
  // The caller's bus, for the multiplier and divider.
  void *const bus_user = run->bus_user;
  const Interp816Read bus_read = run->bus_read;
  const Interp816Write bus_write = run->bus_write;
  const uint32_t bank_k = uint32_t(d->bank) << 16;
  const uint8_t *const romb = !(d->bank & 0x40) && (d->bank & 0x3F) * 0x8000u + 0x8000 <= rom_size
                                  ? rom + (d->bank & 0x3F) * 0x8000u
                                  : nullptr;
  uint32_t mv, xc, e;
  const uint8_t *rp;
  uint8_t *wp;
  // The threaded run counts down `left` from `cap`, the budget it has, which is the rest of
  // the run's (in single mode, or after the general loop's policy, the first site's most
  // cycles: less than any site's after one instruction) from `used0`, the cycles before it.
  uint32_t left = 0, cap = 0, used0 = 0;
  for (;;) {
    if (used >= budget) break;
    const uint32_t at = site[cpu->pc];
    if (!at) break;
    const KvKernelOp *op = &ops[at];
    const KvKernelOp &first = *op;
    // The general loop's per-dispatch guards (e stays 0: nothing here sets it).
    if (!settled) {
      if (cpu->d || sp < s_min || sp > s_max) break;
      if (cpu->xf && first.opcode != 0xC2) break;
    }
    if (first.need_m != 2 && mf != first.need_m) break;
    if (first.policy && !policy_done) {
      const Act act = policy_step(first);
      if (act == Act::Next) continue;
      if (act == Act::Stop) break;
      if (act == Act::General || act == Act::HookDone) {
        exit = act == Act::General ? KvPredecodedExit::General : KvPredecodedExit::HookDone;
        break;
      }
    }
    if (!first.kind) {
      exit = KvPredecodedExit::General;
      break;
    }
    // The threaded run: while the budget covers this site, its handler performs it and,
    // while the budget covers the next one's most cycles too, jumps straight to the next
    // site's handler for its width (the one back to the top here where the site has a
    // policy or wants the other width). A handler that meets an operand outside plain
    // memory leaves the site, untouched, to the long way below.
    if (threaded && budget - used >= first.max) {
      used0 = used;
      cap = single || policy_done ? first.max : budget - used;
      left = cap;
      goto *kFast[op->fast][mf];
    chain_dispatch:
      __attribute__((unused));  // reached only from unoptimised builds' handlers
      goto *op->go[mf];

// Optimised builds jump to the next handler from the end of each one; unoptimised ones
// through the one jump above, which keeps their compile time that of an ordinary switch.
// A handler whose body is for one width and leaves it as it is passes that width (0: 16-bit,
// 1: 8-bit) as W, which spares the read of `mf`.
#if defined(__OPTIMIZE__)
#define KV_CHAIN() goto *op->go[mf]
#define KV_CHAIN_W(W) goto *op->go[W]
#else
#define KV_CHAIN() goto chain_dispatch
#define KV_CHAIN_W(W) goto chain_dispatch
#endif

#define KV_LOAD(N) ((N) == 1 ? uint32_t(rp[0]) : uint32_t(kvle::get16(rp)))
// The end of a handler: its instruction's cycles, then on to record NEXT while the budget
// covers NEXT's most cycles.
#define KV_GO_W(COST, NEXT, W)               \
  do {                                       \
    const uint32_t cost_ = (COST);           \
    left -= cost_;                           \
    cpu->cyclesUsed = uint8_t(cost_);        \
    op = (NEXT);                             \
    if (left >= kChainRoom) KV_CHAIN_W(W);   \
    goto fast_done;                          \
  } while (0)
#define KV_GO(COST, NEXT) KV_GO_W(COST, NEXT, mf)
// The same, where LEAVE (worked out after the instruction) sends the run back to its top.
#define KV_GO_UNLESS(COST, NEXT, LEAVE)      \
  do {                                       \
    const uint32_t cost_ = (COST);           \
    left -= cost_;                           \
    cpu->cyclesUsed = uint8_t(cost_);        \
    op = (NEXT);                             \
    if (LEAVE) {                             \
      settled = false;                       \
      goto fast_done;                        \
    }                                        \
    if (left >= kChainRoom) KV_CHAIN();      \
    goto fast_done;                          \
  } while (0)
// After an instruction that moves S: outside the window the run goes back to its top,
// which ends it.
#define KV_GO_S(COST, NEXT) KV_GO_UNLESS(COST, NEXT, sp < s_min || sp > s_max)
// After an instruction that changes P: where d or x is set (REP runs with x set) the run
// goes back to its top.
#define KV_GO_P(COST, NEXT) KV_GO_UNLESS(COST, NEXT, cpu->d || cpu->xf)
#define KV_NEXT(COST) KV_GO(COST, op->succ)
#define KV_NEXT8(COST) KV_GO_W(COST, op->succ, 1)
#define KV_NEXT16(COST) KV_GO_W(COST, op->succ, 0)
// Operand fetches: `mv` the value, `xc` the form's extra cycle.
#define KV_FETCH_IMM(N) mv = op->operand; xc = 0;
#define KV_FETCH_DP(N)                                  \
  e = (cpu->dp + op->operand) & 0xFFFF;                      \
  if (e + (N) > 0x2000) goto fast_generic;              \
  rp = wram + e;                                        \
  mv = KV_LOAD(N);                                      \
  xc = (cpu->dp & 0xFF) != 0;
#define KV_FETCH_AW(N) rp = wram + op->operand; mv = KV_LOAD(N); xc = 0;
#define KV_FETCH_AR(N) rp = romb + (op->operand - 0x8000); mv = KV_LOAD(N); xc = 0;
#define KV_FETCH_LW(N) rp = wram + (op->operand - 0x7E0000); mv = KV_LOAD(N); xc = 0;
#define KV_FETCH_LR(N) \
  rp = rom + ((op->operand >> 16) & 0x3F) * 0x8000 + (op->operand & 0x7FFF); mv = KV_LOAD(N); xc = 0;
// The base (16 bits) lies in low work RAM or, from $8000, in the routine's bank of the
// image (the bind saw to both); the index cycle where the high byte changes.
#define KV_FETCH_INDEXED(N, R)                   \
  e = op->operand + (R);                         \
  xc = ((e ^ op->operand) >> 8) != 0;            \
  if (op->operand >= 0x8000) {                   \
    if (e + (N) > 0x10000) goto fast_generic;    \
    rp = romb + (e - 0x8000);                    \
  } else {                                       \
    if (e + (N) > 0x2000) goto fast_generic;     \
    rp = wram + e;                               \
  }                                              \
  mv = KV_LOAD(N);
#define KV_FETCH_AX(N) KV_FETCH_INDEXED(N, x)
#define KV_FETCH_AY(N) KV_FETCH_INDEXED(N, y)
// Store addresses: `wp` the bytes, `xc` the form's extra cycle.
#define KV_WADDR_DP(N)                     \
  e = (cpu->dp + op->operand) & 0xFFFF;         \
  if (e + (N) > 0x2000) goto fast_generic; \
  wp = wram + e;                           \
  xc = (cpu->dp & 0xFF) != 0;
#define KV_WADDR_AW(N) wp = wram + op->operand; xc = 0;
#define KV_WADDR_LW(N) wp = wram + (op->operand - 0x7E0000); xc = 0;
#define KV_WADDR_INDEXED(N, R)                   \
  e = op->operand + (R);                         \
  if (e + (N) > 0x2000) goto fast_generic;       \
  wp = wram + e;                                 \
  xc = 1;
#define KV_WADDR_AX(N) KV_WADDR_INDEXED(N, x)
#define KV_WADDR_AY(N) KV_WADDR_INDEXED(N, y)
// The accumulator operations at each width (the operand `v` at that width).
#define KV_NZ8(r) nz = uint32_t(r) << 24
#define KV_NZ16(r) nz = uint32_t(r) << 16
#define KV_LDA_8(val_) a = (a & 0xFF00) | (val_); KV_NZ8(val_);
#define KV_LDA_16(val_) a = (val_); KV_NZ16(val_);
#define KV_ORA_8(val_) a = a | (val_); KV_NZ8(a);
#define KV_ORA_16(val_) a = a | (val_); KV_NZ16(a);
#define KV_AND_8(val_) a = a & ((val_) | 0xFF00); KV_NZ8(a);
#define KV_AND_16(val_) a = a & (val_); KV_NZ16(a);
#define KV_EOR_8(val_) a = a ^ (val_); KV_NZ8(a);
#define KV_EOR_16(val_) a = a ^ (val_); KV_NZ16(a);
#define KV_ADD_8(val_)                                 \
  {                                                 \
    const uint32_t aa_ = a & 0xFF, r_ = aa_ + (val_) + c; \
    cpu->v = ((~(aa_ ^ (val_)) & ((val_) ^ r_)) >> 7) & 1;     \
    c = r_ > 0xFF;                                  \
    a = (a & 0xFF00) | (r_ & 0xFF);                 \
    KV_NZ8(r_);                                     \
  }
#define KV_ADD_16(val_)                                \
  {                                                 \
    const uint32_t r_ = a + (val_) + c;                \
    cpu->v = ((~(a ^ (val_)) & ((val_) ^ r_)) >> 15) & 1;      \
    c = r_ > 0xFFFF;                                \
    a = r_ & 0xFFFF;                                \
    KV_NZ16(r_);                                    \
  }
#define KV_ADC_8(val_) KV_ADD_8(val_)
#define KV_ADC_16(val_) KV_ADD_16(val_)
#define KV_SBC_8(val_) mv ^= 0xFF; KV_ADD_8(mv)
#define KV_SBC_16(val_) mv ^= 0xFFFF; KV_ADD_16(mv)
#define KV_CMP_8(val_)                           \
  {                                           \
    const uint32_t r_ = (a - (val_)) & 0xFF;     \
    c = (a & 0xFF) >= (val_);                    \
    KV_NZ8(r_);                               \
  }
#define KV_CMP_16(val_)                          \
  {                                           \
    const uint32_t r_ = (a - (val_)) & 0xFFFF;   \
    c = a >= (val_);                             \
    KV_NZ16(r_);                              \
  }
#define KV_ALU_FORM(OP, FORM)                     \
  L_##OP##_##FORM##_8:                            \
  KV_FETCH_##FORM(1) KV_##OP##_8(mv)              \
  KV_NEXT8(op->base + xc);                        \
  L_##OP##_##FORM##_16:                           \
  KV_FETCH_##FORM(2) KV_##OP##_16(mv)             \
  KV_NEXT16(op->base + 1 + xc);
#define KV_ALU(OP)                                                                                   \
  KV_ALU_FORM(OP, IMM) KV_ALU_FORM(OP, DP) KV_ALU_FORM(OP, AW) KV_ALU_FORM(OP, AR) KV_ALU_FORM(OP, LW) \
  KV_ALU_FORM(OP, LR) KV_ALU_FORM(OP, AX) KV_ALU_FORM(OP, AY)
      KV_ALU(LDA)
      KV_ALU(ORA)
      KV_ALU(AND)
      KV_ALU(EOR)
      KV_ALU(ADC)
      KV_ALU(SBC)
      KV_ALU(CMP)

#define KV_STORE_FORM(OP, FORM, VALUE)                         \
  L_##OP##_##FORM##_8:                                         \
  KV_WADDR_##FORM(1) wp[0] = uint8_t(VALUE);                   \
  KV_NEXT8(op->base + xc);                                     \
  L_##OP##_##FORM##_16:                                        \
  KV_WADDR_##FORM(2) kvle::put16(wp, uint16_t(VALUE));         \
  KV_NEXT16(op->base + 1 + xc);
      KV_STORE_FORM(STA, DP, a)

    // The multiplier and divider, 8-bit: the byte through the caller's bus, with the site
    // as the current instruction (as the executor has it); 16-bit is the long way's.
    L_LDA_LH_8:
      if (!bus_read) goto fast_generic;
      g_interp816_cur_pc = bank_k | op->pc;
      mv = bus_read(bus_user, op->operand);
      KV_LDA_8(mv)
      KV_NEXT8(op->base);
    L_STA_LH_8:
      if (!bus_write) goto fast_generic;
      g_interp816_cur_pc = bank_k | op->pc;
      bus_write(bus_user, op->operand, uint8_t(a));
      KV_NEXT8(op->base);
    L_LDA_LH_16:
    L_STA_LH_16:
      goto fast_generic;
      KV_STORE_FORM(STA, AW, a)
      KV_STORE_FORM(STA, LW, a)
      KV_STORE_FORM(STA, AX, a)
      KV_STORE_FORM(STA, AY, a)
      KV_STORE_FORM(STZ, DP, 0)
      KV_STORE_FORM(STZ, AW, 0)
      KV_STORE_FORM(STZ, AX, 0)

// The index registers are 16-bit inside a run.
#define KV_INDEX_FORM(OP, FORM, BODY)  \
  L_##OP##_##FORM##_8:                 \
  L_##OP##_##FORM##_16:                \
  KV_FETCH_##FORM(2) BODY;             \
  KV_NEXT(op->base + 1 + xc);
#define KV_CPI(R)                               \
  {                                             \
    const uint32_t r_ = ((R) - mv) & 0xFFFF;    \
    c = (R) >= mv;                              \
    KV_NZ16(r_);                                \
  }
      KV_INDEX_FORM(LDX, IMM, x = mv; KV_NZ16(x))
      KV_INDEX_FORM(LDX, DP, x = mv; KV_NZ16(x))
      KV_INDEX_FORM(LDX, AW, x = mv; KV_NZ16(x))
      KV_INDEX_FORM(LDY, IMM, y = mv; KV_NZ16(y))
      KV_INDEX_FORM(LDY, DP, y = mv; KV_NZ16(y))
      KV_INDEX_FORM(LDY, AW, y = mv; KV_NZ16(y))
      KV_INDEX_FORM(CPX, IMM, KV_CPI(x))
      KV_INDEX_FORM(CPX, DP, KV_CPI(x))
      KV_INDEX_FORM(CPX, AW, KV_CPI(x))
      KV_INDEX_FORM(CPY, IMM, KV_CPI(y))
      KV_INDEX_FORM(CPY, DP, KV_CPI(y))
      KV_INDEX_FORM(CPY, AW, KV_CPI(y))
#define KV_INDEX_STORE(OP, FORM, R)       \
  L_##OP##_##FORM##_8:                    \
  L_##OP##_##FORM##_16:                   \
  KV_WADDR_##FORM(2) kvle::put16(wp, uint16_t(R)); \
  KV_NEXT(op->base + 1 + xc);
      KV_INDEX_STORE(STX, DP, x)
      KV_INDEX_STORE(STX, AW, x)
      KV_INDEX_STORE(STY, DP, y)
      KV_INDEX_STORE(STY, AW, y)

#define KV_STEP_FORM(OP, FORM, DELTA)                               \
  L_##OP##_##FORM##_8:                                              \
  KV_WADDR_##FORM(1) mv = (wp[0] + (DELTA)) & 0xFF;                 \
  wp[0] = uint8_t(mv);                                              \
  KV_NZ8(mv);                                                       \
  KV_NEXT8(op->base + xc);                                          \
  L_##OP##_##FORM##_16:                                             \
  KV_WADDR_##FORM(2) mv = (kvle::get16(wp) + (DELTA)) & 0xFFFF;     \
  kvle::put16(wp, uint16_t(mv));                                    \
  KV_NZ16(mv);                                                      \
  KV_NEXT16(op->base + 2 + xc);
      KV_STEP_FORM(INC, DP, 1u)
      KV_STEP_FORM(INC, AW, 1u)
      KV_STEP_FORM(DEC, DP, 0xFFFFu)
      KV_STEP_FORM(DEC, AW, 0xFFFFu)

// Registers and flags: one body for both widths, or one each.
#define KV_REG(OP, BODY)  \
  L_##OP##_8:             \
  L_##OP##_16:            \
  BODY;                   \
  KV_NEXT(op->base);
#define KV_REG2(OP, BODY8, BODY16) \
  L_##OP##_8:                      \
  BODY8;                           \
  KV_NEXT8(op->base);              \
  L_##OP##_16:                     \
  BODY16;                          \
  KV_NEXT16(op->base);
      KV_REG(CLC, c = 0)
      KV_REG(SEC, c = 1)
      KV_REG(NOP, (void)0)
      KV_REG(INX, x = (x + 1) & 0xFFFF; KV_NZ16(x))
      KV_REG(INY, y = (y + 1) & 0xFFFF; KV_NZ16(y))
      KV_REG(DEX, x = (x - 1) & 0xFFFF; KV_NZ16(x))
      KV_REG(DEY, y = (y - 1) & 0xFFFF; KV_NZ16(y))
      KV_REG(TAX, x = a; KV_NZ16(x))
      KV_REG(TAY, y = a; KV_NZ16(y))
      KV_REG(TXY, y = x; KV_NZ16(y))
      KV_REG(TYX, x = y; KV_NZ16(x))
      KV_REG(XBA, a = ((a >> 8) | (a << 8)) & 0xFFFF; KV_NZ8(a))
      KV_REG2(TXA, a = (a & 0xFF00) | (x & 0xFF); KV_NZ8(a), a = x; KV_NZ16(a))
      KV_REG2(TYA, a = (a & 0xFF00) | (y & 0xFF); KV_NZ8(a), a = y; KV_NZ16(a))
      KV_REG2(INC_A, a = (a & 0xFF00) | ((a + 1) & 0xFF); KV_NZ8(a), a = (a + 1) & 0xFFFF; KV_NZ16(a))
      KV_REG2(DEC_A, a = (a & 0xFF00) | ((a - 1) & 0xFF); KV_NZ8(a), a = (a - 1) & 0xFFFF; KV_NZ16(a))
      KV_REG2(ASL_A, c = (a >> 7) & 1; a = (a & 0xFF00) | ((a << 1) & 0xFF); KV_NZ8(a),
              c = (a >> 15) & 1; a = (a << 1) & 0xFFFF; KV_NZ16(a))
      KV_REG2(LSR_A, c = a & 1; a = (a & 0xFF00) | ((a & 0xFF) >> 1); KV_NZ8(a),
              c = a & 1; a = a >> 1; KV_NZ16(a))

// Flow: a taken branch costs one more.
#define KV_BRANCH(OP, TAKEN)                                           \
  L_##OP##_8:                                                          \
  L_##OP##_16:                                                         \
  e = (TAKEN);                                                         \
  KV_GO(op->base + e, e ? op->target : op->succ);
      KV_BRANCH(BPL, !n_of(nz))
      KV_BRANCH(BMI, n_of(nz))
      KV_BRANCH(BVC, !cpu->v)
      KV_BRANCH(BVS, cpu->v)
      KV_BRANCH(BCC, !c)
      KV_BRANCH(BCS, c)
      KV_BRANCH(BNE, !z_of(nz))
      KV_BRANCH(BEQ, z_of(nz))
    L_BRA_8:
    L_BRA_16:
    L_JMP_8:
    L_JMP_16:
      KV_GO(op->base, op->target);
    // The stack in low work RAM: JSR pushes its last byte's address.
    L_JSR_8:
    L_JSR_16:
      if (sp < 1 || sp > 0x1FFF) goto fast_generic;
      wram[sp] = uint8_t((op->next - 1) >> 8);
      wram[sp - 1] = uint8_t(op->next - 1);
      sp = (sp - 2) & 0xFFFF;
      KV_GO_S(op->base, op->target);
    L_RTS_8:
    L_RTS_16:
      if (sp + 2 > 0x1FFF) goto fast_generic;
      e = (kvle::get16(wram + sp + 1) + 1) & 0xFFFF;
      sp += 2;
      left -= op->base;
      cpu->cyclesUsed = op->base;
      if (!site[e] || sp < s_min || sp > s_max) {
        settled = settle();
        cpu->pc = e;
        goto fast_left;
      }
      op = &ops[site[e]];
      if (left >= kChainRoom) KV_CHAIN();
      goto fast_done;
#define KV_PUSH16(OP, R)                             \
  L_##OP##_16:                                       \
  if (sp < 1 || sp > 0x1FFF) goto fast_generic;      \
  wram[sp] = uint8_t((R) >> 8);                      \
  wram[sp - 1] = uint8_t(R);                         \
  sp = (sp - 2) & 0xFFFF;                            \
  KV_GO_S(op->base + 1, op->succ);
#define KV_PULL16(OP, R)                             \
  L_##OP##_16:                                       \
  if (sp + 2 > 0x1FFF) goto fast_generic;            \
  R = kvle::get16(wram + sp + 1);                    \
  sp += 2;                                           \
  KV_NZ16(R);                                        \
  KV_GO_S(op->base + 1, op->succ);
    L_PHX_8:
      KV_PUSH16(PHX, x)
    L_PHY_8:
      KV_PUSH16(PHY, y)
      KV_PUSH16(PHA, a)
    L_PHA_8:
      if (sp > 0x1FFF) goto fast_generic;
      wram[sp] = uint8_t(a);
      sp = (sp - 1) & 0xFFFF;
      KV_GO_S(op->base, op->succ);
    L_PLX_8:
      KV_PULL16(PLX, x)
    L_PLY_8:
      KV_PULL16(PLY, y)
      KV_PULL16(PLA, a)
    L_PLA_8:
      if (sp + 1 > 0x1FFF) goto fast_generic;
      sp += 1;
      a = (a & 0xFF00) | wram[sp];
      KV_NZ8(a);
      KV_GO_S(op->base, op->succ);

    // P: the accumulator width alone (the common case), or every flag of the mask.
    L_REP_M_8:
    L_REP_M_16:
      mf = 0;
      KV_GO_P(op->base, op->succ);
    L_SEP_M_8:
    L_SEP_M_16:
      mf = 1;
      KV_GO_P(op->base, op->succ);
    L_REP_8:
    L_REP_16:
      unpack(pack() & ~op->operand);
      KV_GO_P(op->base, op->succ);
    L_SEP_8:
    L_SEP_16:
      unpack(pack() | op->operand);
      KV_GO_P(op->base, op->succ);

    // A site's policy in the threaded run, as the top does it. The native routine gets the
    // record in step (the hot registers written back, read again after), then the
    // instruction when it declines, or the site it went on to.
    L_POL_NATIVE_8:
    L_POL_NATIVE_16: {
      // Reached by a chain only, where the run's budget is all of `cap`: `left` is the rest.
      assert(cap == budget - used0);
      cpu->pc = op->pc;
      const KvKernelPolicy &p = *op->policy_of;
      store();
      e = p.native(world, cpu, wram, rom, rom_size, left, false);
      load();
      if (e == KV_SITE_STOP) {
        used = used0 + (cap - left);
        goto fast_stop;
      }
      if (!e) goto *kFast[op->fast][mf];
      settled = settle();
      if (e >= left) {  // the budget is spent (a routine that reports more ends the run too)
        used0 += e - left;
        left = 0;
        goto fast_left;
      }
      left -= e;
      if (!settled || !site[cpu->pc]) goto fast_left;
      op = &ops[site[cpu->pc]];
      if (left >= kChainRoom) KV_CHAIN();
      goto fast_left;
    }
    // A table read its native would perform plainly: the instruction's own handler, where
    // Y and the operand's last byte keep to the native's conditions (else the native).
    L_POL_PLAIN_READ_8:
    L_POL_PLAIN_READ_16:
      if (y > op->policy_of->hi || op->operand + y + 2 > 0x10000) goto L_POL_NATIVE_16;
      goto *kFast[op->fast][mf];
    L_POL_GUARD_8:
    L_POL_GUARD_16: {
      const KvKernelPolicy &p = *op->policy_of;
      e = p.reg == KV_REG_X ? x : p.reg == KV_REG_Y ? y : a;
      if (e < p.lo || e > p.hi || (e & p.clear_bits)) {
        cpu->pc = op->pc;
        used = used0 + (cap - left);
        goto fast_stop;
      }
      goto *kFast[op->fast][mf];
    }

    // A compare and the branch after it: the branch follows when the budget covers it.
#define KV_FUSED_TAIL(COST, TAKEN, W)                \
  {                                                  \
    const uint32_t first_ = (COST);                  \
    left -= first_;                                  \
    op = op->succ;                                   \
    if (left < kChainRoom) {                         \
      cpu->cyclesUsed = uint8_t(first_);             \
      goto fast_done;                                \
    }                                                \
    e = (TAKEN);                                     \
    const uint32_t second_ = op->base + e;           \
    left -= second_;                                 \
    cpu->cyclesUsed = uint8_t(second_);              \
    op = e ? op->target : op->succ;                  \
    if (left >= kChainRoom) KV_CHAIN_W(W);           \
    goto fast_done;                                  \
  }
#define KV_FUSED_CMP(FORM, BR, TAKEN)                        \
  L_CMP_##FORM##_##BR##_8:                                   \
  KV_FETCH_##FORM(1) KV_CMP_8(mv)                            \
  KV_FUSED_TAIL(op->base + xc, TAKEN, 1)                     \
  L_CMP_##FORM##_##BR##_16:                                  \
  KV_FETCH_##FORM(2) KV_CMP_16(mv)                           \
  KV_FUSED_TAIL(op->base + 1 + xc, TAKEN, 0)
#define KV_FUSED_CPI(OP, R, FORM, BR, TAKEN)                 \
  L_##OP##_##FORM##_##BR##_8:                                \
  L_##OP##_##FORM##_##BR##_16:                               \
  KV_FETCH_##FORM(2) KV_CPI(R)                               \
  KV_FUSED_TAIL(op->base + 1 + xc, TAKEN, mf)
#define KV_FUSED_FORMS(FORM, BR, TAKEN) \
  KV_FUSED_CMP(FORM, BR, TAKEN) KV_FUSED_CPI(CPX, x, FORM, BR, TAKEN) KV_FUSED_CPI(CPY, y, FORM, BR, TAKEN)
#define KV_FUSED_ALL(BR, TAKEN)                                                                  \
  KV_FUSED_FORMS(IMM, BR, TAKEN) KV_FUSED_FORMS(DP, BR, TAKEN) KV_FUSED_FORMS(AW, BR, TAKEN) \
  KV_FUSED_CMP(AX, BR, TAKEN) KV_FUSED_CMP(AY, BR, TAKEN)
      KV_FUSED_ALL(BEQ, z_of(nz))
      KV_FUSED_ALL(BNE, !z_of(nz))
      KV_FUSED_ALL(BCC, !c)
      KV_FUSED_ALL(BCS, c)

    // Back to the top for the site of record `op` (a handler has performed the one before),
    // or at PC.
    fast_done:
      cpu->pc = op->pc;
    fast_left:
      used = used0 + (cap - left);
      if (single || policy_done) break;
      continue;
    fast_stop:
      break;
    fast_generic:
      // The long way for the site of record `op`, not performed.
      cpu->pc = op->pc;
      used = used0 + (cap - left);
      if (used >= budget) break;
    }

    const KvKernelOp &o = *op;
    const uint32_t left = budget - used;
    uint32_t cost = o.base;
    const uint32_t operand = o.operand;
    const uint32_t dl = (cpu->dp & 0xFF) ? 1 : 0;
    const uint8_t kind = o.kind;
    uint32_t ea = 0;
    uint32_t next = o.next;
    // The operand's address (memory forms only) with the form's own cycles: the
    // direct-page cycle, the index cycle (stores and read-modify-writes always with x = 0,
    // reads when the index leaves the base's page). False: a pointer outside low work RAM.
    auto address = [&](bool store) __attribute__((always_inline)) -> bool {
      switch (o.mode) {
        case M_DP: ea = (cpu->dp + operand) & 0xFFFF; cost += dl; return true;
        case M_DPX: ea = (cpu->dp + operand + x) & 0xFFFF; cost += dl; return true;
        case M_DPY: ea = (cpu->dp + operand + y) & 0xFFFF; cost += dl; return true;
        case M_SR: ea = (sp + operand) & 0xFFFF; return true;
        case M_ABS: ea = db | operand; return true;
        case M_ABX:
          cost += store || ((operand + x) >> 8) != (operand >> 8);
          ea = ((db | operand) + x) & 0xFFFFFF;
          return true;
        case M_ABY:
          cost += store || ((operand + y) >> 8) != (operand >> 8);
          ea = ((db | operand) + y) & 0xFFFFFF;
          return true;
        case M_ABL: ea = operand; return true;
        case M_ALX: ea = (operand + x) & 0xFFFFFF; return true;
        default: break;
      }
      // The indirect forms: the pointer in bank 0, taken here from low work RAM only.
      const uint32_t p = o.mode == M_ISY   ? (sp + operand) & 0xFFFF
                         : o.mode == M_IDX ? (cpu->dp + operand + x) & 0xFFFF
                                           : (cpu->dp + operand) & 0xFFFF;
      const bool longp = o.mode == M_IDL || o.mode == M_ILY;
      if (p + (longp ? 3 : 2) > 0x2000) return false;
      const uint32_t ptr = kvle::get16(wram + p);
      if (o.mode != M_ISY) cost += dl;
      if (longp) {
        ea = uint32_t(wram[p + 2]) << 16 | ptr;
        if (o.mode == M_ILY) ea = (ea + y) & 0xFFFFFF;
      } else if (o.mode == M_IDY) {
        cost += store || ((ptr + y) >> 8) != (ptr >> 8);
        ea = ((db | ptr) + y) & 0xFFFFFF;
      } else if (o.mode == M_ISY) {
        ea = ((db | ptr) + y) & 0xFFFFFF;
      } else {
        ea = db | ptr;
      }
      return true;
    };

    switch (kind) {
      // ---- accumulator operations on memory or an immediate ----
      case K_LDA: case K_ORA: case K_AND: case K_EOR: case K_ADC: case K_SBC: case K_CMP: case K_BIT: {
        uint32_t m;
        cost += !mf;
        if (o.mode == M_IMM) {
          m = operand;
        } else {
          if (!address(false)) goto general;
          const uint8_t *p = read_at(wram, rom, rom_size, ea, mf ? 1 : 2);
          if (!p) goto general;
          m = mf ? p[0] : kvle::get16(p);
        }
        if (left < cost) goto stop;
        switch (kind) {
          case K_LDA:
            if (mf) {
              a = (a & 0xFF00) | m;
              nz8(m);
            } else {
              a = m;
              nz16(m);
            }
            break;
          case K_ORA: set_a(a | m); break;
          case K_AND: set_a(a & m); break;
          case K_EOR: set_a(a ^ m); break;
          case K_ADC: add(m); break;
          case K_SBC: add(m ^ (mf ? 0xFFu : 0xFFFFu)); break;
          case K_CMP: compare(a, m, mf); break;
          default:  // BIT
            if (mf) {
              nz = nz_of((m >> 7) & 1, (a & m & 0xFF) == 0);
              cpu->v = (m >> 6) & 1;
            } else {
              nz = nz_of((m >> 15) & 1, (a & m) == 0);
              cpu->v = (m >> 14) & 1;
            }
            break;
        }
        break;
      }
      case K_BIT_IMM:
        cost += !mf;
        if (left < cost) goto stop;
        nz = nz_of(n_of(nz), (a & operand & (mf ? 0xFFu : 0xFFFFu)) == 0);
        break;
      case K_STA: case K_STZ: {
        cost += !mf;
        if (!address(true)) goto general;
        uint8_t *p = write_at(wram, ea, mf ? 1 : 2);
        if (!p) goto general;
        if (left < cost) goto stop;
        const uint32_t val = kind == K_STA ? a : 0;
        if (mf) p[0] = uint8_t(val);
        else kvle::put16(p, uint16_t(val));
        break;
      }

      // ---- index registers (16-bit) ----
      case K_LDX: case K_LDY: case K_CPX: case K_CPY: {
        uint32_t m;
        cost += 1;
        if (o.mode == M_IMM) {
          m = operand;
        } else {
          if (!address(false)) goto general;
          const uint8_t *p = read_at(wram, rom, rom_size, ea, 2);
          if (!p) goto general;
          m = kvle::get16(p);
        }
        if (left < cost) goto stop;
        switch (kind) {
          case K_LDX: x = m; nz16(m); break;
          case K_LDY: y = m; nz16(m); break;
          case K_CPX: compare(x, m, false); break;
          default: compare(y, m, false); break;
        }
        break;
      }
      case K_STX: case K_STY: {
        cost += 1;
        if (!address(true)) goto general;
        uint8_t *p = write_at(wram, ea, 2);
        if (!p) goto general;
        if (left < cost) goto stop;
        kvle::put16(p, uint16_t(kind == K_STX ? x : y));
        break;
      }

      // ---- read-modify-write of memory ----
      case K_ASL: case K_LSR: case K_ROL: case K_ROR: case K_INC: case K_DEC: case K_TSB: case K_TRB: {
        const uint32_t width = mf ? 1 : 2;
        if (!mf) cost += 2;
        if (!address(true)) goto general;
        uint8_t *p = write_at(wram, ea, width);
        if (!p) goto general;
        if (left < cost) goto stop;
        const uint32_t top = mf ? 0x80 : 0x8000, mask = mf ? 0xFF : 0xFFFF, shift = mf ? 24 : 16;
        uint32_t val = mf ? p[0] : kvle::get16(p), r;
        switch (kind) {
          case K_ASL: c = (val & top) != 0; r = (val << 1) & mask; nz = r << shift; break;
          case K_LSR: c = val & 1; r = val >> 1; nz = r << shift; break;
          case K_ROL: r = ((val << 1) | c) & mask; c = (val & top) != 0; nz = r << shift; break;
          case K_ROR: r = (val >> 1) | (c ? top : 0); c = val & 1; nz = r << shift; break;
          case K_INC: r = (val + 1) & mask; nz = r << shift; break;
          case K_DEC: r = (val - 1) & mask; nz = r << shift; break;
          case K_TSB: nz = nz_of(n_of(nz), (a & val & mask) == 0); r = (val | a) & mask; break;
          default: nz = nz_of(n_of(nz), (a & val & mask) == 0); r = val & ~a & mask; break;
        }
        if (mf) p[0] = uint8_t(r);
        else kvle::put16(p, uint16_t(r));
        break;
      }

      // ---- accumulator shifts and steps ----
      case K_ASL_A: case K_LSR_A: case K_ROL_A: case K_ROR_A: case K_INC_A: case K_DEC_A: {
        if (left < cost) goto stop;
        const uint32_t top = mf ? 0x80 : 0x8000, mask = mf ? 0xFF : 0xFFFF;
        const uint32_t val = a & mask;
        uint32_t r;
        switch (kind) {
          case K_ASL_A: c = (val & top) != 0; r = (val << 1) & mask; break;
          case K_LSR_A: c = val & 1; r = val >> 1; break;
          case K_ROL_A: r = ((val << 1) | c) & mask; c = (val & top) != 0; break;
          case K_ROR_A: r = (val >> 1) | (c ? top : 0); c = val & 1; break;
          case K_INC_A: r = (val + 1) & mask; break;
          default: r = (val - 1) & mask; break;
        }
        nz = r << (mf ? 24 : 16);
        a = mf ? (a & 0xFF00) | r : r;
        break;
      }

      // ---- registers and flags ----
      case K_INX: case K_INY: case K_DEX: case K_DEY: case K_TAX: case K_TAY: case K_TXY: case K_TYX: case K_TSX:
      case K_TXA: case K_TYA: case K_TCD: case K_TDC: case K_TSC: case K_TCS: case K_TXS: case K_XBA: case K_CLC:
      case K_SEC: case K_CLI: case K_SEI: case K_CLD: case K_SED: case K_CLV: case K_NOP:
        if (left < cost) goto stop;
        switch (kind) {
          case K_INX: x = (x + 1) & 0xFFFF; nz16(x); break;
          case K_INY: y = (y + 1) & 0xFFFF; nz16(y); break;
          case K_DEX: x = (x - 1) & 0xFFFF; nz16(x); break;
          case K_DEY: y = (y - 1) & 0xFFFF; nz16(y); break;
          case K_TAX: x = a; nz16(x); break;
          case K_TAY: y = a; nz16(y); break;
          case K_TXY: y = x; nz16(y); break;
          case K_TYX: x = y; nz16(x); break;
          case K_TSX: x = sp; nz16(x); break;
          case K_TXA: set_a(x); break;
          case K_TYA: set_a(y); break;
          case K_TCD: cpu->dp = a; nz16(cpu->dp); break;
          case K_TDC: a = cpu->dp; nz16(a); break;
          case K_TSC: a = sp; nz16(a); break;
          case K_TCS: sp = a; break;
          case K_TXS: sp = x; break;
          case K_XBA: a = ((a >> 8) | (a << 8)) & 0xFFFF; nz8(a); break;
          case K_CLC: c = 0; break;
          case K_SEC: c = 1; break;
          case K_CLI: cpu->i = 0; break;
          case K_SEI: cpu->i = 1; break;
          case K_CLD: cpu->d = 0; break;
          case K_SED: cpu->d = 1; break;
          case K_CLV: cpu->v = 0; break;
          default: break;  // NOP
        }
        break;
      case K_REP: case K_SEP:
        if (left < cost) goto stop;
        unpack(kind == K_REP ? pack() & ~operand : pack() | operand);
        break;

      // ---- flow ----
      case K_BPL: case K_BMI: case K_BVC: case K_BVS: case K_BCC: case K_BCS: case K_BNE: case K_BEQ: {
        bool taken;
        switch (kind) {
          case K_BPL: taken = !n_of(nz); break;
          case K_BMI: taken = n_of(nz); break;
          case K_BVC: taken = !cpu->v; break;
          case K_BVS: taken = cpu->v; break;
          case K_BCC: taken = !c; break;
          case K_BCS: taken = c; break;
          case K_BNE: taken = !z_of(nz); break;
          default: taken = z_of(nz); break;
        }
        cost += taken;
        if (left < cost) goto stop;
        if (taken) next = operand;
        break;
      }
      case K_BRA: case K_BRL: case K_JMP:
        if (left < cost) goto stop;
        next = operand;
        break;
      case K_JSR:
        // The return address (the call's last byte) at S and S - 1 in low work RAM.
        if (sp < 1 || sp > 0x1FFF) goto general;
        if (left < cost) goto stop;
        wram[sp] = uint8_t((next - 1) >> 8);
        wram[sp - 1] = uint8_t(next - 1);
        sp = (sp - 2) & 0xFFFF;
        next = operand;
        break;
      case K_RTS:
        if (sp + 2 > 0x1FFF) goto general;
        if (left < cost) goto stop;
        next = (kvle::get16(wram + sp + 1) + 1) & 0xFFFF;
        sp += 2;
        break;

      // ---- stack ----
      case K_PHA: case K_PHX: case K_PHY: case K_PHD: case K_PHP: case K_PHB: case K_PHK: {
        uint32_t val, bytes = 1;
        switch (kind) {
          case K_PHA: val = a; bytes = mf ? 1 : 2; break;
          case K_PHX: val = x; bytes = 2; break;
          case K_PHY: val = y; bytes = 2; break;
          case K_PHD: val = cpu->dp; bytes = 2; break;
          case K_PHP: val = pack(); break;
          case K_PHB: val = db >> 16; break;
          default: val = cpu->k; break;
        }
        if (bytes == 2 && kind != K_PHD) cost += 1;
        if (sp + 1 < bytes || sp > 0x1FFF) goto general;
        if (left < cost) goto stop;
        if (bytes == 2) {
          wram[sp] = uint8_t(val >> 8);
          wram[sp - 1] = uint8_t(val);
        } else {
          wram[sp] = uint8_t(val);
        }
        sp = (sp - bytes) & 0xFFFF;
        break;
      }
      case K_PLA: case K_PLX: case K_PLY: case K_PLD: case K_PLP: {
        const uint32_t bytes = kind == K_PLP || (kind == K_PLA && mf) ? 1 : 2;
        if (bytes == 2 && kind != K_PLD) cost += 1;
        if (sp + bytes > 0x1FFF) goto general;
        if (left < cost) goto stop;
        const uint32_t val = bytes == 2 ? kvle::get16(wram + sp + 1) : wram[sp + 1];
        sp += bytes;
        switch (kind) {
          case K_PLA:
            if (mf) {
              a = (a & 0xFF00) | val;
              nz8(val);
            } else {
              a = val;
              nz16(val);
            }
            break;
          case K_PLX: x = val; nz16(val); break;
          case K_PLY: y = val; nz16(val); break;
          case K_PLD: cpu->dp = val; nz16(val); break;
          default: unpack(val); break;
        }
        break;
      }
      default:
        goto general;
    }
    cpu->pc = next;
    used += cost;
    cpu->cyclesUsed = uint8_t(cost);
    if (o.retest) settled = settle();
    if (single || policy_done) break;
    continue;
  general:
    exit = KvPredecodedExit::General;
    break;
  stop:
    break;
  }
  store();
  *spent = used;
  return exit;
}
