// The engine's pre-decoded records, internal to sim/kernels: the operations and addressing
// forms a record holds, the threaded run's handler list, the lazy N/Z form and plain memory.
// Shared by the decoder (engine_decode.cpp), the threaded run (engine_predecoded.cpp) and
// the translator (engine_translate.cpp).
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_predecoded.h"

namespace kv_engine {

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

// Whether a long address is one of the multiplier and divider registers the engine's bus
// lets through: $4202-$4206 (operands) and $4214-$4217 (results) of a system bank.
inline bool math_register(uint32_t a) {
  const uint32_t low = a & 0xFFFF;
  return !((a >> 16) & 0x40) && ((low >= 0x4202 && low <= 0x4206) || (low >= 0x4214 && low <= 0x4217));
}

// Where a site's memory operand always lands, for reads (the image too) or writes. `rom_bank`:
// the routine's own bank, as DB, lies whole in the image. `math`: the kernel may use the
// multiplier and divider.
inline uint8_t operand_form(uint8_t mode, uint32_t operand, bool write, bool rom_bank, uint32_t rom_size, bool math) {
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

// The bind's per-PC flags (KvKernel::flags).
enum : uint8_t { F_BLOCK = 1, F_M_KNOWN = 2, F_M_ONE = 4, F_POLICY = 8, F_M_REQUIRED = 16, F_ACC_IMM = 32 };

// The most cycles one site can cost beyond its base: 16-bit data, a 16-bit read-modify-write,
// the direct-page cycle, an index cycle or a taken branch add at most 4 together.
constexpr uint32_t kMostExtra = 4;
// A handler goes straight on to the next one while this many cycles are left, which covers
// the most any site can cost; nearer the budget's end the top of the run takes each site
// and tests the budget against that site's own most cycles.
constexpr uint32_t kChainRoom = 8 + kMostExtra;

// ---- plain memory -------------------------------------------------------------------------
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

}  // namespace kv_engine
