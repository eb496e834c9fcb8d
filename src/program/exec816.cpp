// 65816 instruction bodies, the base cycle table and the handler frame.
#include "program/exec816.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "program/ops.h"

// Row = high nibble, column = low nibble of the opcode.
const uint8_t kv_exec_base_cycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};

namespace {

// Immediate operands are handed to the data operations as the pair K:PC, K:PC+1 (high
// address 0 for an 8-bit operand) with the fetch policy's data source; PC advances by
// the operand's width.
template <class F, class Fn>
KV_PROGRAM_INLINE void immediate(Interp816 *cpu, uint8_t eight, F f, Fn op) {
  uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
  uint32_t lo = bank | cpu->pc, hi = 0;
  if (eight) {
    cpu->pc = static_cast<uint16_t>(cpu->pc + 1);
  } else {
    hi = bank | static_cast<uint16_t>(cpu->pc + 1);
    cpu->pc = static_cast<uint16_t>(cpu->pc + 2);
  }
  op(lo, hi, f.data());
}

// The condition is tested after the operand byte is read, so that nothing of it has to be
// kept across the read.
template <class F, class Cond>
KV_PROGRAM_INLINE void branch(Interp816 *cpu, F f, Cond taken) {
  int8_t rel = static_cast<int8_t>(f.byte(cpu));
  if (taken()) {
    cpu->cyclesUsed++;
    cpu->pc = static_cast<uint16_t>(cpu->pc + rel);
  }
}

// Register result in the index width: 8-bit keeps a zero high byte.
KV_PROGRAM_INLINE uint16_t setIndex(Interp816 *cpu, uint32_t v) {
  if (cpu->xf) {
    v &= 0xFF;
    kv_program_setNz8(cpu, v);
  } else {
    v &= 0xFFFF;
    kv_program_setNz16(cpu, v);
  }
  return static_cast<uint16_t>(v);
}

// Accumulator shift, rotate and step in the accumulator width (8-bit keeps the high byte).
template <uint32_t (*f)(Interp816 *, uint32_t, uint32_t, uint32_t)>
inline void accOp(Interp816 *cpu) {
  if (cpu->mf) {
    uint32_t r = f(cpu, cpu->a & 0xFFu, 0x80u, 0xFFu);
    cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | (r & 0xFF));
  } else {
    cpu->a = static_cast<uint16_t>(f(cpu, cpu->a, 0x8000u, 0xFFFFu));
  }
}

template <class F>
inline void blockMove(Interp816 *cpu, int step, F f) {
  uint8_t dst = f.byte(cpu);
  uint8_t src = f.byte(cpu);
  cpu->db = dst;
  uint8_t v = cpu->read(cpu->user, static_cast<uint32_t>(src) << 16 | cpu->x);
  cpu->write(cpu->user, static_cast<uint32_t>(dst) << 16 | cpu->y, v);
  cpu->a = static_cast<uint16_t>(cpu->a - 1);
  cpu->x = static_cast<uint16_t>(cpu->x + step);
  cpu->y = static_cast<uint16_t>(cpu->y + step);
  if (cpu->xf) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
  // Until A wraps to $FFFF the instruction runs again, one byte per step.
  if (cpu->a != 0xFFFF) cpu->pc = static_cast<uint16_t>(cpu->pc - 3);
}

}  // namespace

#define MEM(mode, op)                           \
  {                                             \
    uint32_t lo;                                \
    uint32_t hi = kv_program_##mode(cpu, &lo, f);  \
    op(cpu, lo, hi);                            \
  }                                             \
  break
#define MEMS(mode, op, s)                          \
  {                                                \
    uint32_t lo;                                   \
    uint32_t hi = kv_program_##mode(cpu, &lo, s, f);  \
    op(cpu, lo, hi);                               \
  }                                                \
  break

// The fifteen addressing forms of an accumulator operation (ORA, AND, EOR, ADC, LDA,
// CMP, SBC) at base + 1 ... base + $1F.
#define ALU_GROUP(b, op)                       \
  case b + 0x01: MEM(adrIdx, op);              \
  case b + 0x03: MEM(adrSr, op);               \
  case b + 0x05: MEM(adrDp, op);               \
  case b + 0x07: MEM(adrIdl, op);              \
  case b + 0x09:                               \
    immediate(cpu, cpu->mf, f, [cpu](uint32_t l, uint32_t h, auto d) { op(cpu, l, h, d); }); \
    break;                                     \
  case b + 0x0D: MEM(adrAbs, op);              \
  case b + 0x0F: MEM(adrAbl, op);              \
  case b + 0x11: MEMS(adrIdy, op, 0);          \
  case b + 0x12: MEM(adrIdp, op);              \
  case b + 0x13: MEM(adrIsy, op);              \
  case b + 0x15: MEM(adrDpx, op);              \
  case b + 0x17: MEM(adrIly, op);              \
  case b + 0x19: MEMS(adrAby, op, 0);          \
  case b + 0x1D: MEMS(adrAbx, op, 0);          \
  case b + 0x1F: MEM(adrAlx, op);

// The four memory forms of a read-modify-write operation at base + 6, + $E, + $16, + $1E.
#define RMW_GROUP(b, op)                 \
  case b + 0x06: MEM(adrDp, op);         \
  case b + 0x0E: MEM(adrAbs, op);        \
  case b + 0x16: MEM(adrDpx, op);        \
  case b + 0x1E: MEMS(adrAbx, op, 1);

namespace {

// The body of every opcode over a fetch policy (bus or code view). `op` is a plain byte for
// the shared switch, or a std::integral_constant for a body of one opcode: the switch on a
// constant is then folded when the instance is built, before anything is inlined into it,
// so that a per-opcode body costs the compiler only its own case.
template <class F, class Op>
KV_PROGRAM_INLINE uint32_t run_body(Interp816 *cpu, Op op, F f) {
  cpu->cyclesUsed = kv_exec_base_cycles[op];
  switch (op) {
    ALU_GROUP(0x00, kv_program_ora)
    ALU_GROUP(0x20, kv_program_and)
    ALU_GROUP(0x40, kv_program_eor)
    ALU_GROUP(0x60, kv_program_adc)
    ALU_GROUP(0xA0, kv_program_lda)
    ALU_GROUP(0xC0, kv_program_cmp)
    ALU_GROUP(0xE0, kv_program_sbc)

    // STA: the accumulator forms without an immediate; stores use store flag 1.
    case 0x81: MEM(adrIdx, kv_program_sta);
    case 0x83: MEM(adrSr, kv_program_sta);
    case 0x85: MEM(adrDp, kv_program_sta);
    case 0x87: MEM(adrIdl, kv_program_sta);
    case 0x8D: MEM(adrAbs, kv_program_sta);
    case 0x8F: MEM(adrAbl, kv_program_sta);
    case 0x91: MEMS(adrIdy, kv_program_sta, 1);
    case 0x92: MEM(adrIdp, kv_program_sta);
    case 0x93: MEM(adrIsy, kv_program_sta);
    case 0x95: MEM(adrDpx, kv_program_sta);
    case 0x97: MEM(adrIly, kv_program_sta);
    case 0x99: MEMS(adrAby, kv_program_sta, 1);
    case 0x9D: MEMS(adrAbx, kv_program_sta, 1);
    case 0x9F: MEM(adrAlx, kv_program_sta);

    RMW_GROUP(0x00, kv_program_asl)
    RMW_GROUP(0x20, kv_program_rol)
    RMW_GROUP(0x40, kv_program_lsr)
    RMW_GROUP(0x60, kv_program_ror)
    RMW_GROUP(0xC0, kv_program_dec)
    RMW_GROUP(0xE0, kv_program_inc)
    case 0x04: MEM(adrDp, kv_program_tsb);
    case 0x0C: MEM(adrAbs, kv_program_tsb);
    case 0x14: MEM(adrDp, kv_program_trb);
    case 0x1C: MEM(adrAbs, kv_program_trb);

    case 0x24: MEM(adrDp, kv_program_bit);
    case 0x2C: MEM(adrAbs, kv_program_bit);
    case 0x34: MEM(adrDpx, kv_program_bit);
    case 0x3C: MEMS(adrAbx, kv_program_bit, 0);
    case 0x89: {
      // BIT #: z only; the operand is read with plain operand fetches.
      if (cpu->mf) {
        uint8_t m = f.byte(cpu);
        cpu->z = (cpu->a & m & 0xFF) == 0;
      } else {
        cpu->cyclesUsed++;
        uint16_t m = kv_program_readOpcodeWord(cpu, f);
        cpu->z = (cpu->a & m) == 0;
      }
      break;
    }

    case 0x64: MEM(adrDp, kv_program_stz);
    case 0x74: MEM(adrDpx, kv_program_stz);
    case 0x9C: MEM(adrAbs, kv_program_stz);
    case 0x9E: MEMS(adrAbx, kv_program_stz, 1);

    case 0x84: MEM(adrDp, kv_program_sty);
    case 0x8C: MEM(adrAbs, kv_program_sty);
    case 0x94: MEM(adrDpx, kv_program_sty);
    case 0x86: MEM(adrDp, kv_program_stx);
    case 0x8E: MEM(adrAbs, kv_program_stx);
    case 0x96: MEM(adrDpy, kv_program_stx);

    case 0xA0: immediate(cpu, cpu->xf, f, [cpu](uint32_t l, uint32_t h, auto d) { kv_program_ldy(cpu, l, h, d); }); break;
    case 0xA4: MEM(adrDp, kv_program_ldy);
    case 0xAC: MEM(adrAbs, kv_program_ldy);
    case 0xB4: MEM(adrDpx, kv_program_ldy);
    case 0xBC: MEMS(adrAbx, kv_program_ldy, 0);
    case 0xA2: immediate(cpu, cpu->xf, f, [cpu](uint32_t l, uint32_t h, auto d) { kv_program_ldx(cpu, l, h, d); }); break;
    case 0xA6: MEM(adrDp, kv_program_ldx);
    case 0xAE: MEM(adrAbs, kv_program_ldx);
    case 0xB6: MEM(adrDpy, kv_program_ldx);
    case 0xBE: MEMS(adrAby, kv_program_ldx, 0);

    case 0xC0: immediate(cpu, cpu->xf, f, [cpu](uint32_t l, uint32_t h, auto d) { kv_program_cpy(cpu, l, h, d); }); break;
    case 0xC4: MEM(adrDp, kv_program_cpy);
    case 0xCC: MEM(adrAbs, kv_program_cpy);
    case 0xE0: immediate(cpu, cpu->xf, f, [cpu](uint32_t l, uint32_t h, auto d) { kv_program_cpx(cpu, l, h, d); }); break;
    case 0xE4: MEM(adrDp, kv_program_cpx);
    case 0xEC: MEM(adrAbs, kv_program_cpx);

    // Accumulator shifts and steps, index steps.
    case 0x0A: accOp<kv_program_opAsl>(cpu); break;
    case 0x2A: accOp<kv_program_opRol>(cpu); break;
    case 0x4A: accOp<kv_program_opLsr>(cpu); break;
    case 0x6A: accOp<kv_program_opRor>(cpu); break;
    case 0x1A: accOp<kv_program_opInc>(cpu); break;
    case 0x3A: accOp<kv_program_opDec>(cpu); break;
    case 0xE8: cpu->x = setIndex(cpu, cpu->x + 1u); break;
    case 0xC8: cpu->y = setIndex(cpu, cpu->y + 1u); break;
    case 0xCA: cpu->x = setIndex(cpu, cpu->x - 1u); break;
    case 0x88: cpu->y = setIndex(cpu, cpu->y - 1u); break;

    // Transfers.
    case 0xAA: cpu->x = setIndex(cpu, cpu->a); break;                          // TAX
    case 0xA8: cpu->y = setIndex(cpu, cpu->a); break;                          // TAY
    case 0x9B: cpu->y = setIndex(cpu, cpu->x); break;                          // TXY
    case 0xBB: cpu->x = setIndex(cpu, cpu->y); break;                          // TYX
    case 0xBA: cpu->x = setIndex(cpu, cpu->sp); break;                         // TSX
    case 0x8A: kv_program_setA(cpu, cpu->x); break;                            // TXA
    case 0x98: kv_program_setA(cpu, cpu->y); break;                            // TYA
    case 0x5B: cpu->dp = cpu->a; kv_program_setNz16(cpu, cpu->dp); break;      // TCD
    case 0x7B: cpu->a = cpu->dp; kv_program_setNz16(cpu, cpu->a); break;       // TDC
    case 0x3B: cpu->a = cpu->sp; kv_program_setNz16(cpu, cpu->a); break;       // TSC
    case 0x1B: cpu->sp = cpu->a; break;  // TCS: all 16 bits, also in emulation mode
    case 0x9A: cpu->sp = cpu->x; break;  // TXS: likewise
    case 0xEB: {                                                                // XBA
      cpu->a = static_cast<uint16_t>(cpu->a >> 8 | cpu->a << 8);
      kv_program_setNz8(cpu, cpu->a);
      break;
    }

    // Status.
    case 0xFB: {  // XCE
      uint8_t c = cpu->c;
      cpu->c = cpu->e;
      cpu->e = c;
      kv_program_setFlags(cpu, kv_program_getFlags(cpu));
      break;
    }
    case 0xC2: {  // REP
      uint8_t imm = f.byte(cpu);
      uint8_t p = kv_program_getFlags(cpu);
      kv_program_setFlags(cpu, static_cast<uint8_t>(p & ~imm));
      break;
    }
    case 0xE2: {  // SEP
      uint8_t imm = f.byte(cpu);
      uint8_t p = kv_program_getFlags(cpu);
      kv_program_setFlags(cpu, static_cast<uint8_t>(p | imm));
      break;
    }
    case 0x18: cpu->c = 0; break;
    case 0x38: cpu->c = 1; break;
    case 0x58: cpu->i = 0; break;
    case 0x78: cpu->i = 1; break;
    case 0xD8: cpu->d = 0; break;
    case 0xF8: cpu->d = 1; break;
    case 0xB8: cpu->v = 0; break;

    // Branches: taken +1, no page-crossing cycle.
    case 0x10: branch(cpu, f, [cpu] { return !cpu->n; }); break;
    case 0x30: branch(cpu, f, [cpu] { return cpu->n; }); break;
    case 0x50: branch(cpu, f, [cpu] { return !cpu->v; }); break;
    case 0x70: branch(cpu, f, [cpu] { return cpu->v; }); break;
    case 0x90: branch(cpu, f, [cpu] { return !cpu->c; }); break;
    case 0xB0: branch(cpu, f, [cpu] { return cpu->c; }); break;
    case 0xD0: branch(cpu, f, [cpu] { return !cpu->z; }); break;
    case 0xF0: branch(cpu, f, [cpu] { return cpu->z; }); break;
    case 0x80: {  // BRA
      int8_t rel = static_cast<int8_t>(f.byte(cpu));
      cpu->pc = static_cast<uint16_t>(cpu->pc + rel);
      break;
    }
    case 0x82: {  // BRL
      uint16_t rel = kv_program_readOpcodeWord(cpu, f);
      cpu->pc = static_cast<uint16_t>(cpu->pc + rel);
      break;
    }

    // Jumps.
    case 0x4C: cpu->pc = kv_program_readOpcodeWord(cpu, f); break;
    case 0x5C: {  // JML long
      uint16_t target = kv_program_readOpcodeWord(cpu, f);
      uint8_t bank = f.byte(cpu);
      cpu->pc = target;
      cpu->k = bank;
      break;
    }
    case 0x6C: {  // JMP (abs): pointer in bank 0
      uint16_t ptr = kv_program_readOpcodeWord(cpu, f);
      cpu->pc = kv_program_readWord(cpu, ptr, static_cast<uint16_t>(ptr + 1));
      break;
    }
    case 0x7C: cpu->pc = kv_program_adrIax(cpu, f); break;
    case 0xDC: {  // JML [abs]: pointer in bank 0; PC is set before the bank byte is read
      uint16_t ptr = kv_program_readOpcodeWord(cpu, f);
      cpu->pc = kv_program_readWord(cpu, ptr, static_cast<uint16_t>(ptr + 1));
      cpu->k = cpu->read(cpu->user, static_cast<uint16_t>(ptr + 2));
      break;
    }

    // Calls and returns.
    case 0x20: {  // JSR abs
      uint16_t target = kv_program_readOpcodeWord(cpu, f);
      kv_program_pushWord(cpu, static_cast<uint16_t>(cpu->pc - 1));
      cpu->pc = target;
      break;
    }
    case 0x22: {  // JSL: all operand bytes are read before K is pushed
      uint16_t target = kv_program_readOpcodeWord(cpu, f);
      uint8_t bank = f.byte(cpu);
      kv_program_pushByte(cpu, cpu->k);
      kv_program_pushWord(cpu, static_cast<uint16_t>(cpu->pc - 1));
      cpu->pc = target;
      cpu->k = bank;
      break;
    }
    case 0xFC: {  // JSR (abs,X): the pointer is read before the push
      uint16_t target = kv_program_adrIax(cpu, f);
      kv_program_pushWord(cpu, static_cast<uint16_t>(cpu->pc - 1));
      cpu->pc = target;
      break;
    }
    case 0x60: cpu->pc = static_cast<uint16_t>(kv_program_pullWord(cpu) + 1); break;  // RTS
    case 0x6B: {  // RTL
      cpu->pc = static_cast<uint16_t>(kv_program_pullWord(cpu) + 1);
      cpu->k = kv_program_pullByte(cpu);
      break;
    }
    case 0x40: {  // RTI: P, PC and K in both modes
      kv_program_setFlags(cpu, kv_program_pullByte(cpu));
      cpu->cyclesUsed++;
      cpu->pc = kv_program_pullWord(cpu);
      cpu->k = kv_program_pullByte(cpu);
      break;
    }

    // Stack.
    case 0x48:  // PHA
      if (cpu->mf) {
        kv_program_pushByte(cpu, static_cast<uint8_t>(cpu->a));
      } else {
        cpu->cyclesUsed++;
        kv_program_pushWord(cpu, cpu->a);
      }
      break;
    case 0xDA:  // PHX
      if (cpu->xf) {
        kv_program_pushByte(cpu, static_cast<uint8_t>(cpu->x));
      } else {
        cpu->cyclesUsed++;
        kv_program_pushWord(cpu, cpu->x);
      }
      break;
    case 0x5A:  // PHY
      if (cpu->xf) {
        kv_program_pushByte(cpu, static_cast<uint8_t>(cpu->y));
      } else {
        cpu->cyclesUsed++;
        kv_program_pushWord(cpu, cpu->y);
      }
      break;
    case 0x68:  // PLA
      if (cpu->mf) {
        uint8_t v = kv_program_pullByte(cpu);
        cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | v);
        kv_program_setNz8(cpu, v);
      } else {
        cpu->cyclesUsed++;
        cpu->a = kv_program_pullWord(cpu);
        kv_program_setNz16(cpu, cpu->a);
      }
      break;
    case 0xFA:  // PLX
      if (cpu->xf) {
        cpu->x = kv_program_pullByte(cpu);
        kv_program_setNz8(cpu, cpu->x);
      } else {
        cpu->cyclesUsed++;
        cpu->x = kv_program_pullWord(cpu);
        kv_program_setNz16(cpu, cpu->x);
      }
      break;
    case 0x7A:  // PLY
      if (cpu->xf) {
        cpu->y = kv_program_pullByte(cpu);
        kv_program_setNz8(cpu, cpu->y);
      } else {
        cpu->cyclesUsed++;
        cpu->y = kv_program_pullWord(cpu);
        kv_program_setNz16(cpu, cpu->y);
      }
      break;
    case 0x08: kv_program_pushByte(cpu, kv_program_getFlags(cpu)); break;  // PHP
    case 0x28: kv_program_setFlags(cpu, kv_program_pullByte(cpu)); break;  // PLP
    case 0x8B: kv_program_pushByte(cpu, cpu->db); break;                   // PHB
    case 0x4B: kv_program_pushByte(cpu, cpu->k); break;                    // PHK
    case 0x0B: kv_program_pushWord(cpu, cpu->dp); break;                   // PHD
    case 0xAB:                                                             // PLB
      cpu->db = kv_program_pullByte(cpu);
      kv_program_setNz8(cpu, cpu->db);
      break;
    case 0x2B:  // PLD
      cpu->dp = kv_program_pullWord(cpu);
      kv_program_setNz16(cpu, cpu->dp);
      break;
    case 0xF4: {  // PEA; a pushed word of $C2AE clears all of Y first
      uint16_t v = kv_program_readOpcodeWord(cpu, f);
      if (v == 0xC2AE) cpu->y = 0;
      kv_program_pushWord(cpu, v);
      break;
    }
    case 0xD4: {  // PEI
      uint32_t lo;
      uint32_t hi = kv_program_adrDp(cpu, &lo, f);
      kv_program_pushWord(cpu, kv_program_readWord(cpu, lo, hi));
      break;
    }
    case 0x62: {  // PER
      uint16_t rel = kv_program_readOpcodeWord(cpu, f);
      kv_program_pushWord(cpu, static_cast<uint16_t>(cpu->pc + rel));
      break;
    }

    // Block moves: one byte per step.
    case 0x54: blockMove(cpu, 1, f); break;   // MVN
    case 0x44: blockMove(cpu, -1, f); break;  // MVP

    // Software interrupts and halts.
    case 0x00:  // BRK
      if (!cpu->brkHook) {
        f.byte(cpu);  // signature
        uint16_t vector;
        if (cpu->e) {
          kv_program_pushWord(cpu, cpu->pc);
          kv_program_pushByte(cpu, static_cast<uint8_t>(kv_program_getFlags(cpu) | 0x10));
          vector = 0xFFFE;
        } else {
          kv_program_pushByte(cpu, cpu->k);
          kv_program_pushWord(cpu, cpu->pc);
          kv_program_pushByte(cpu, kv_program_getFlags(cpu));
          vector = 0xFFE6;
        }
        cpu->i = 1;
        cpu->d = 0;
        cpu->k = 0;
        cpu->pc = kv_program_readWord(cpu, vector, vector + 1u);
      }
      // With the hook on, BRK is a one-byte no-op: the next byte runs as an instruction.
      break;
    case 0x02:  // COP: the native sequence whatever `e` is
      f.byte(cpu);  // signature
      kv_program_pushByte(cpu, cpu->k);
      kv_program_pushWord(cpu, cpu->pc);
      kv_program_pushByte(cpu, kv_program_getFlags(cpu));
      cpu->cyclesUsed++;
      cpu->i = 1;
      cpu->d = 0;
      cpu->k = 0;
      cpu->pc = kv_program_readWord(cpu, 0xFFE4, 0xFFE5);
      break;
    case 0xCB: cpu->waiting = 1; break;  // WAI
    case 0xDB: cpu->stopped = 1; break;  // STP
    case 0x42: f.byte(cpu); break;  // WDM: skips its operand byte
    case 0xEA: break;                                  // NOP
  }
  return cpu->cyclesUsed;
}

}  // namespace

uint32_t kv_exec_run(Interp816 *cpu, uint8_t op) { return run_body(cpu, op, KvBusFetch{}); }

uint32_t kv_exec_run_code(Interp816 *cpu, uint8_t op, const uint8_t *code) { return run_body(cpu, op, KvCodeFetch{code}); }

// An instance of the body for one opcode: with the opcode a constant the switch folds away.
template <uint8_t kOp>
uint32_t kv_exec_code_body(Interp816 *cpu, const uint8_t *code) {
  return run_body(cpu, std::integral_constant<uint8_t, kOp>{}, KvCodeFetch{code});
}
#define KV_EXEC_OWN_BODY_INSTANCE(op) template uint32_t kv_exec_code_body<op>(Interp816 *, const uint8_t *);
KV_EXEC_OWN_BODIES(KV_EXEC_OWN_BODY_INSTANCE)
#undef KV_EXEC_OWN_BODY_INSTANCE

#if defined(__OPTIMIZE__)
namespace {
template <size_t... kI>
constexpr std::array<KvExecCodeBody, 256> MakeCodeBodies(std::index_sequence<kI...>) {
  return {kv_exec_code_body<static_cast<uint8_t>(kI)>...};
}
}  // namespace
// The code-view body of every opcode, for the frame of kv_exec_step_code and blocks mode.
constexpr std::array<KvExecCodeBody, 256> kv_exec_code_bodies = MakeCodeBodies(std::make_index_sequence<256>{});
#endif

namespace {

// The bus-path body of every opcode as a function of its own, for the handler frame: the
// frame ends in one table jump into a small function instead of entering the whole switch,
// whose size makes every step pay for saving and restoring all the registers it uses.
// Optimised builds only (a sanitizer build gains nothing from them); elsewhere the frame
// runs the switch.
#if defined(__OPTIMIZE__)
typedef uint32_t (*BusBody)(Interp816 *cpu);

template <uint8_t kOp>
uint32_t bus_body(Interp816 *cpu) {
  return run_body(cpu, std::integral_constant<uint8_t, kOp>{}, KvBusFetch{});
}

template <size_t... kI>
constexpr std::array<BusBody, 256> MakeBusBodies(std::index_sequence<kI...>) {
  return {bus_body<static_cast<uint8_t>(kI)>...};
}
constexpr std::array<BusBody, 256> kBusBodies = MakeBusBodies(std::make_index_sequence<256>{});

KV_PROGRAM_INLINE uint32_t run_bus_body(Interp816 *cpu, uint8_t op) { return kBusBodies[op](cpu); }

KV_PROGRAM_INLINE uint32_t run_code_body(Interp816 *cpu, uint8_t op, const uint8_t *code) {
  return kv_exec_code_bodies[op](cpu, code);
}
#else
KV_PROGRAM_INLINE uint32_t run_bus_body(Interp816 *cpu, uint8_t op) { return kv_exec_run(cpu, op); }
KV_PROGRAM_INLINE uint32_t run_code_body(Interp816 *cpu, uint8_t op, const uint8_t *code) {
  return kv_exec_run_code(cpu, op, code);
}
#endif

}  // namespace

#undef MEM
#undef MEMS
#undef ALU_GROUP
#undef RMW_GROUP

uint32_t kv_exec_step(Interp816 *cpu, uint8_t expected, int second) {
  const uint16_t site = cpu->pc;
  const uint32_t adr = static_cast<uint32_t>(cpu->k) << 16 | site;
  // The address and the cycles to put back where the byte is refused, kept across the bus
  // read as one word: the step's frame then saves fewer registers.
  const uint32_t kept = adr | static_cast<uint32_t>(cpu->cyclesUsed) << 24;
  cpu->cyclesUsed = 0;
  cpu->pc = static_cast<uint16_t>(site + 1);
  uint8_t op = cpu->read(cpu->user, adr);
  if (op != expected && static_cast<int>(op) != second) {
    cpu->pc = static_cast<uint16_t>(kept);
    cpu->cyclesUsed = static_cast<uint8_t>(kept >> 24);
    return 0;
  }
  g_interp816_cur_pc = kept & 0xFFFFFFu;
  return run_bus_body(cpu, op);
}

uint32_t kv_exec_step_code(Interp816 *cpu, uint8_t expected, int second, const uint8_t *code) {
  const uint16_t site = cpu->pc;
  const uint8_t op = code[site];
  if (op != expected && static_cast<int>(op) != second) return 0;
  cpu->pc = static_cast<uint16_t>(site + 1);
  g_interp816_cur_pc = static_cast<uint32_t>(cpu->k) << 16 | site;
  return run_code_body(cpu, op, code);
}

uint32_t kv_exec_any(Interp816 *cpu) {
  cpu->cyclesUsed = 0;
  uint16_t site = cpu->pc;
  uint32_t adr = static_cast<uint32_t>(cpu->k) << 16 | site;
  cpu->pc = static_cast<uint16_t>(site + 1);
  uint8_t op = cpu->read(cpu->user, adr);
  g_interp816_cur_pc = adr;
  return kv_exec_run(cpu, op);
}

uint32_t kv_exec_interrupt(Interp816 *cpu, uint16_t vector) {
  cpu->cyclesUsed = 7;
  kv_program_pushByte(cpu, cpu->k);
  kv_program_pushWord(cpu, cpu->pc);
  kv_program_pushByte(cpu, kv_program_getFlags(cpu));
  cpu->cyclesUsed = 8;
  cpu->i = 1;
  cpu->d = 0;
  cpu->k = 0;
  cpu->pc = kv_program_readWord(cpu, vector, static_cast<uint16_t>(vector + 1));
  return cpu->cyclesUsed;
}
