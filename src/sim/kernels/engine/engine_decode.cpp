// The engine's pre-decoded sites, the bind: each instruction site of a routine becomes one
// record (its operation, addressing form, operand, cycles and the threaded run's handler),
// linked to the records that follow it.
//
// Every effect and cycle the records stand for is the executor's (program/exec816.cpp,
// program/ops.h) in the state the engine runs in: native mode, binary arithmetic, 16-bit
// index registers, K and DB fixed for the run.
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "program/exec816.h"
#include "sim/kernels/engine/engine_records.h"

using namespace kv_engine;

namespace {

// ---- the decoder ----------------------------------------------------------------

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
  assert(!k->code && "the translated code stands on the records: its owner frees it first");
  std::free(k->site);
  std::free(k->ops);
  k->site = nullptr;
  k->ops = nullptr;
}
