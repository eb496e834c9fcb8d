// Pre-decoded sites of the blocks-mode page engine (internal to src/program).
//
// When a code view covers a site, its instruction is decoded once, at bind time, into a
// record: the kind, the operand bytes, the length and the base cycles. The page engine then
// runs the record without fetching or decoding anything: an access kind names one of the
// executor's operation routines (kv_program_lda, kv_program_asl, ...) and one addressing
// form, whose address routine (kv_program_adrDp, kv_program_adrIdy, ...) takes the operand
// bytes from the record; the implied, stack, status and jump opcodes with a body of their
// own in the executor call that body directly; the rest run the executor's body for their
// opcode over the view's copy (kind kKvPageGeneric).
//
// A record does exactly what the executor's body of its opcode does: the same routines in
// the same order, the same cycles, the same bus traffic, PC and the record left the same.
// Widths are taken from the CPU record when the instruction runs (the operation routines
// test `mf` and `xf` themselves); only the immediates' length depends on them.
#pragma once

#include <cstdint>

#include "program/exec816.h"
#include "program/ops.h"

// Addressing forms with a kind of their own.
enum KvPageMode : uint8_t {
  kKvPageImmM,   // #imm in the accumulator width
  kKvPageImmX,   // #imm in the index width
  kKvPageDp,     // dp
  kKvPageDpX,    // dp,X
  kKvPageDpY,    // dp,Y
  kKvPageAbs,    // abs
  kKvPageAbsX,   // abs,X
  kKvPageAbsY,   // abs,Y
  kKvPageLong,   // long
  kKvPageLongX,  // long,X
  kKvPageIdx,    // (dp,X)
  kKvPageIdy,    // (dp),Y
  kKvPageIdp,    // (dp)
  kKvPageIdl,    // [dp]
  kKvPageIly,    // [dp],Y
  kKvPageSr,     // sr,S
  kKvPageIsy,    // (sr,S),Y
};

// The accesses with a kind of their own, one row per opcode: the opcode, a name, the
// executor's operation routine, how it is called (D: with the data source of the
// immediates; N: address pair only, as stores, read-modify-writes and BIT take it), the
// addressing form and the index-cycle flag the executor hands the indexed forms.
#define KV_PAGE_ALU_FORMS(X, b, name, fn)                                                              \
  X(b + 0x01, name, fn, D, Idx, 0) X(b + 0x03, name, fn, D, Sr, 0) X(b + 0x05, name, fn, D, Dp, 0)       \
  X(b + 0x07, name, fn, D, Idl, 0) X(b + 0x09, name, fn, D, ImmM, 0) X(b + 0x0D, name, fn, D, Abs, 0)    \
  X(b + 0x0F, name, fn, D, Long, 0) X(b + 0x11, name, fn, D, Idy, 0) X(b + 0x12, name, fn, D, Idp, 0)    \
  X(b + 0x13, name, fn, D, Isy, 0) X(b + 0x15, name, fn, D, DpX, 0) X(b + 0x17, name, fn, D, Ily, 0)     \
  X(b + 0x19, name, fn, D, AbsY, 0) X(b + 0x1D, name, fn, D, AbsX, 0) X(b + 0x1F, name, fn, D, LongX, 0)
#define KV_PAGE_RMW_FORMS(X, b, name, fn)                                                              \
  X(b + 0x06, name, fn, N, Dp, 0) X(b + 0x0E, name, fn, N, Abs, 0) X(b + 0x16, name, fn, N, DpX, 0)      \
  X(b + 0x1E, name, fn, N, AbsX, 1)
#define KV_PAGE_ACCESSES(X)                                                                            \
  KV_PAGE_ALU_FORMS(X, 0x00, Ora, kv_program_ora)                                                      \
  KV_PAGE_ALU_FORMS(X, 0x20, And, kv_program_and)                                                      \
  KV_PAGE_ALU_FORMS(X, 0x40, Eor, kv_program_eor)                                                      \
  KV_PAGE_ALU_FORMS(X, 0x60, Adc, kv_program_adc)                                                      \
  KV_PAGE_ALU_FORMS(X, 0xA0, Lda, kv_program_lda)                                                      \
  KV_PAGE_ALU_FORMS(X, 0xC0, Cmp, kv_program_cmp)                                                      \
  KV_PAGE_ALU_FORMS(X, 0xE0, Sbc, kv_program_sbc)                                                      \
  X(0x81, Sta, kv_program_sta, N, Idx, 0) X(0x83, Sta, kv_program_sta, N, Sr, 0)                       \
  X(0x85, Sta, kv_program_sta, N, Dp, 0) X(0x87, Sta, kv_program_sta, N, Idl, 0)                       \
  X(0x8D, Sta, kv_program_sta, N, Abs, 0) X(0x8F, Sta, kv_program_sta, N, Long, 0)                     \
  X(0x91, Sta, kv_program_sta, N, Idy, 1) X(0x92, Sta, kv_program_sta, N, Idp, 0)                      \
  X(0x93, Sta, kv_program_sta, N, Isy, 0) X(0x95, Sta, kv_program_sta, N, DpX, 0)                      \
  X(0x97, Sta, kv_program_sta, N, Ily, 0) X(0x99, Sta, kv_program_sta, N, AbsY, 1)                     \
  X(0x9D, Sta, kv_program_sta, N, AbsX, 1) X(0x9F, Sta, kv_program_sta, N, LongX, 0)                   \
  KV_PAGE_RMW_FORMS(X, 0x00, Asl, kv_program_asl)                                                      \
  KV_PAGE_RMW_FORMS(X, 0x20, Rol, kv_program_rol)                                                      \
  KV_PAGE_RMW_FORMS(X, 0x40, Lsr, kv_program_lsr)                                                      \
  KV_PAGE_RMW_FORMS(X, 0x60, Ror, kv_program_ror)                                                      \
  KV_PAGE_RMW_FORMS(X, 0xC0, Dec, kv_program_dec)                                                      \
  KV_PAGE_RMW_FORMS(X, 0xE0, Inc, kv_program_inc)                                                      \
  X(0x04, Tsb, kv_program_tsb, N, Dp, 0) X(0x0C, Tsb, kv_program_tsb, N, Abs, 0)                       \
  X(0x14, Trb, kv_program_trb, N, Dp, 0) X(0x1C, Trb, kv_program_trb, N, Abs, 0)                       \
  X(0x24, Bit, kv_program_bit, N, Dp, 0) X(0x2C, Bit, kv_program_bit, N, Abs, 0)                       \
  X(0x34, Bit, kv_program_bit, N, DpX, 0) X(0x3C, Bit, kv_program_bit, N, AbsX, 0)                     \
  X(0x64, Stz, kv_program_stz, N, Dp, 0) X(0x74, Stz, kv_program_stz, N, DpX, 0)                       \
  X(0x9C, Stz, kv_program_stz, N, Abs, 0) X(0x9E, Stz, kv_program_stz, N, AbsX, 1)                     \
  X(0x84, Sty, kv_program_sty, N, Dp, 0) X(0x8C, Sty, kv_program_sty, N, Abs, 0)                       \
  X(0x94, Sty, kv_program_sty, N, DpX, 0)                                                              \
  X(0x86, Stx, kv_program_stx, N, Dp, 0) X(0x8E, Stx, kv_program_stx, N, Abs, 0)                       \
  X(0x96, Stx, kv_program_stx, N, DpY, 0)                                                              \
  X(0xA0, Ldy, kv_program_ldy, D, ImmX, 0) X(0xA4, Ldy, kv_program_ldy, D, Dp, 0)                      \
  X(0xAC, Ldy, kv_program_ldy, D, Abs, 0) X(0xB4, Ldy, kv_program_ldy, D, DpX, 0)                      \
  X(0xBC, Ldy, kv_program_ldy, D, AbsX, 0)                                                             \
  X(0xA2, Ldx, kv_program_ldx, D, ImmX, 0) X(0xA6, Ldx, kv_program_ldx, D, Dp, 0)                      \
  X(0xAE, Ldx, kv_program_ldx, D, Abs, 0) X(0xB6, Ldx, kv_program_ldx, D, DpY, 0)                      \
  X(0xBE, Ldx, kv_program_ldx, D, AbsY, 0)                                                             \
  X(0xC0, Cpy, kv_program_cpy, D, ImmX, 0) X(0xC4, Cpy, kv_program_cpy, D, Dp, 0)                      \
  X(0xCC, Cpy, kv_program_cpy, D, Abs, 0)                                                              \
  X(0xE0, Cpx, kv_program_cpx, D, ImmX, 0) X(0xE4, Cpx, kv_program_cpx, D, Dp, 0)                      \
  X(0xEC, Cpx, kv_program_cpx, D, Abs, 0)

// Kinds: through the bus (the view does not hold the site), the executor's whole body over
// the view's copy, one per access row, one per opcode with a body of its own in the
// executor (called directly), then the branches.
enum : uint8_t {
  kKvPageBus = 0,
  kKvPageGeneric,
#define KV_PAGE_ACCESS_ENUM(op, name, fn, call, mode, flag) kKvPage##name##mode,
  KV_PAGE_ACCESSES(KV_PAGE_ACCESS_ENUM)
#undef KV_PAGE_ACCESS_ENUM
#define KV_PAGE_OWN_ENUM(op) kKvPageOwn##op,
  KV_EXEC_OWN_BODIES(KV_PAGE_OWN_ENUM)
#undef KV_PAGE_OWN_ENUM
  kKvPageFirstBranch,  // BPL ... BEQ
  kKvPageBra = kKvPageFirstBranch + 8,
  kKvPageKinds
};
static_assert(kKvPageKinds <= 256);

// The kind of an opcode (kKvPageGeneric when it has none).
uint8_t kv_page_kind(uint8_t op);

// A pre-decoded site.
struct KvPageRecord {
  uint8_t op;           // the opcode
  uint8_t kind;
  uint8_t len;          // length with 8-bit immediates
  uint8_t cycles;       // base cycles
  uint8_t operand[3];   // the operand bytes after the opcode
};

// The operand bytes of a record, read in order by the address routines; PC is not moved
// (the record sets it once).
struct KvPageOperandFetch {
  const uint8_t **cur;
  KV_PROGRAM_INLINE uint8_t byte(Interp816 *) const { return *(*cur)++; }
};

// The address pair of an access in form `mode`, with its conditional cycles; PC already
// points past the instruction.
template <KvPageMode kMode, int kStore>
KV_PROGRAM_INLINE uint32_t kv_page_address(Interp816 *cpu, const KvPageRecord &r, uint32_t *lo) {
  const uint8_t *cur = r.operand;
  const KvPageOperandFetch f{&cur};
  switch (kMode) {
    case kKvPageDp: return kv_program_adrDp(cpu, lo, f);
    case kKvPageDpX: return kv_program_adrDpx(cpu, lo, f);
    case kKvPageDpY: return kv_program_adrDpy(cpu, lo, f);
    case kKvPageAbs: return kv_program_adrAbs(cpu, lo, f);
    case kKvPageAbsX: return kv_program_adrAbx(cpu, lo, kStore, f);
    case kKvPageAbsY: return kv_program_adrAby(cpu, lo, kStore, f);
    case kKvPageLong: return kv_program_adrAbl(cpu, lo, f);
    case kKvPageLongX: return kv_program_adrAlx(cpu, lo, f);
    case kKvPageIdx: return kv_program_adrIdx(cpu, lo, f);
    case kKvPageIdy: return kv_program_adrIdy(cpu, lo, kStore, f);
    case kKvPageIdp: return kv_program_adrIdp(cpu, lo, f);
    case kKvPageIdl: return kv_program_adrIdl(cpu, lo, f);
    case kKvPageIly: return kv_program_adrIly(cpu, lo, f);
    case kKvPageSr: return kv_program_adrSr(cpu, lo, f);
    case kKvPageIsy: return kv_program_adrIsy(cpu, lo, f);
    default: return 0;
  }
}

// One access: the immediates as the executor hands them to a data operation (the pair
// K:PC, K:PC+1 read from the view's copy), the other forms through their address routine.
template <KvPageMode kMode, int kStore, class Op>
KV_PROGRAM_INLINE void kv_page_access(Interp816 *cpu, const KvPageRecord &r, uint16_t site, uint32_t bank_bits,
                                      const uint8_t *code, Op op) {
  if constexpr (kMode == kKvPageImmM || kMode == kKvPageImmX) {
    const uint8_t eight = kMode == kKvPageImmM ? cpu->mf : cpu->xf;
    const uint32_t lo = bank_bits | static_cast<uint16_t>(site + 1);
    uint32_t hi = 0;
    if (eight) {
      cpu->pc = static_cast<uint16_t>(site + 2);
    } else {
      hi = bank_bits | static_cast<uint16_t>(site + 2);
      cpu->pc = static_cast<uint16_t>(site + 3);
    }
    op(cpu, lo, hi, KvCodeData{code});
  } else {
    cpu->pc = static_cast<uint16_t>(site + r.len);
    uint32_t lo;
    const uint32_t hi = kv_page_address<kMode, kStore>(cpu, r, &lo);
    op(cpu, lo, hi, KvBusData{});
  }
}

// A conditional branch or BRA: taken adds a cycle (not BRA's, which has it in its base).
KV_PROGRAM_INLINE void kv_page_branch(Interp816 *cpu, const KvPageRecord &r, uint16_t site, bool taken, bool counts) {
  cpu->cyclesUsed = r.cycles;
  cpu->pc = static_cast<uint16_t>(site + 2);
  if (taken) {
    if (counts) cpu->cyclesUsed++;
    cpu->pc = static_cast<uint16_t>(cpu->pc + static_cast<int8_t>(r.operand[0]));
  }
}

// Runs record `r` of kind kKind (any kind but kKvPageBus) of the site at bank_bits | site,
// with PC at the site and `g_interp816_cur_pc` set; `code` is the view's copy of the bank.
// Returns `cyclesUsed`. Only that kind's body is instantiated (a run loop with one dispatch
// jump per kind instantiates every kind once).
template <uint8_t kKind>
KV_PROGRAM_INLINE uint32_t kv_page_kind_run(Interp816 *cpu, const KvPageRecord &r, uint16_t site, uint32_t bank_bits,
                                            const uint8_t *code) {
#define KV_PAGE_CALL_D(fn) fn(c, l, h, d)
#define KV_PAGE_CALL_N(fn) ((void)d, fn(c, l, h))
#define KV_PAGE_ACCESS_IF(op, name, fn, call, mode, flag)                                             \
  if constexpr (kKind == kKvPage##name##mode) {                                                      \
    cpu->cyclesUsed = r.cycles;                                                                      \
    kv_page_access<kKvPage##mode, flag>(cpu, r, site, bank_bits, code,                               \
                                        [](Interp816 *c, uint32_t l, uint32_t h, auto d)             \
                                            __attribute__((always_inline, flatten)) { KV_PAGE_CALL_##call(fn); }); \
    return cpu->cyclesUsed;                                                                          \
  } else
  KV_PAGE_ACCESSES(KV_PAGE_ACCESS_IF)
#undef KV_PAGE_ACCESS_IF
#undef KV_PAGE_CALL_D
#undef KV_PAGE_CALL_N
#define KV_PAGE_OWN_IF(op)                         \
  if constexpr (kKind == kKvPageOwn##op) {         \
    cpu->pc = static_cast<uint16_t>(site + 1);     \
    return kv_exec_code_body<op>(cpu, code);       \
  } else
  KV_EXEC_OWN_BODIES(KV_PAGE_OWN_IF)
#undef KV_PAGE_OWN_IF
  if constexpr (kKind >= kKvPageFirstBranch && kKind < kKvPageBra) {
    // BPL BMI BVC BVS BCC BCS BNE BEQ: flag n, v, c or z, taken when clear (even) or set (odd).
    constexpr unsigned kBranch = kKind - kKvPageFirstBranch;
    const uint8_t flag = kBranch < 2 ? cpu->n : kBranch < 4 ? cpu->v : kBranch < 6 ? cpu->c : cpu->z;
    kv_page_branch(cpu, r, site, (flag != 0) == ((kBranch & 1) != 0), true);
    return cpu->cyclesUsed;
  } else if constexpr (kKind == kKvPageBra) {
    kv_page_branch(cpu, r, site, true, false);
    return cpu->cyclesUsed;
  } else {
    static_assert(kKind == kKvPageGeneric, "kKvPageBus has no body");
    cpu->pc = static_cast<uint16_t>(site + 1);
#if defined(__OPTIMIZE__)
    return kv_exec_code_bodies[r.op](cpu, code);  // straight into that opcode's body
#else
    return kv_exec_run_code(cpu, r.op, code);
#endif
  }
}

// kv_page_kind_run with the kind r.kind.
KV_PROGRAM_INLINE uint32_t kv_page_record_run(Interp816 *cpu, const KvPageRecord &r, uint16_t site, uint32_t bank_bits,
                                              const uint8_t *code) {
  switch (r.kind) {
#define KV_PAGE_CASE(kind) \
  case kind: return kv_page_kind_run<kind>(cpu, r, site, bank_bits, code);
#define KV_PAGE_ACCESS_CASE(op, name, fn, call, mode, flag) KV_PAGE_CASE(kKvPage##name##mode)
#define KV_PAGE_OWN_CASE(op) KV_PAGE_CASE(kKvPageOwn##op)
    KV_PAGE_CASE(kKvPageGeneric)
    KV_PAGE_ACCESSES(KV_PAGE_ACCESS_CASE)
    KV_EXEC_OWN_BODIES(KV_PAGE_OWN_CASE)
    KV_PAGE_CASE(kKvPageFirstBranch + 0)
    KV_PAGE_CASE(kKvPageFirstBranch + 1)
    KV_PAGE_CASE(kKvPageFirstBranch + 2)
    KV_PAGE_CASE(kKvPageFirstBranch + 3)
    KV_PAGE_CASE(kKvPageFirstBranch + 4)
    KV_PAGE_CASE(kKvPageFirstBranch + 5)
    KV_PAGE_CASE(kKvPageFirstBranch + 6)
    KV_PAGE_CASE(kKvPageFirstBranch + 7)
    KV_PAGE_CASE(kKvPageBra)
#undef KV_PAGE_ACCESS_CASE
#undef KV_PAGE_OWN_CASE
#undef KV_PAGE_CASE
    default:  // kKvPageBus never comes here, and no record has a kind past the branches
      __builtin_unreachable();
  }
}
