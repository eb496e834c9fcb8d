// Pre-decoded sites of the blocks-mode page engine (internal to src/program).
//
// When a code view covers a site, its instruction is decoded once, at bind time, into a
// record: the operation kind, the operand bytes, the length and the base cycles. The page
// engine then runs the record without fetching or decoding anything: an operation kind
// names one of the executor's operation routines (kv_program_lda, kv_program_sta, ...)
// and one addressing form, whose address routine (kv_program_adrDp, ...) takes the
// operand bytes from the record. Opcodes without a kind of their own run the executor's
// body for that opcode over the view's copy (kind kKvPageGeneric).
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
  kKvPageModes
};

// Operations with a kind of their own: the routine and whether it stores (a store takes no
// data source, and the index-cycle rule of abs,X and abs,Y counts it).
#define KV_PAGE_OPERATIONS(X) \
  X(Ora, kv_program_ora, 0)   \
  X(And, kv_program_and, 0)   \
  X(Eor, kv_program_eor, 0)   \
  X(Adc, kv_program_adc, 0)   \
  X(Lda, kv_program_lda, 0)   \
  X(Cmp, kv_program_cmp, 0)   \
  X(Sbc, kv_program_sbc, 0)   \
  X(Ldx, kv_program_ldx, 0)   \
  X(Ldy, kv_program_ldy, 0)   \
  X(Cpx, kv_program_cpx, 0)   \
  X(Cpy, kv_program_cpy, 0)   \
  X(Sta, kv_program_sta, 1)   \
  X(Stz, kv_program_stz, 1)   \
  X(Stx, kv_program_stx, 1)   \
  X(Sty, kv_program_sty, 1)

enum KvPageOperation : uint8_t {
#define KV_PAGE_OPERATION_ENUM(name, fn, store) kKvPageOp##name,
  KV_PAGE_OPERATIONS(KV_PAGE_OPERATION_ENUM)
#undef KV_PAGE_OPERATION_ENUM
  kKvPageOperations
};

// Kinds: 0 generic, then one per operation and form, then the branches.
enum : uint8_t {
  kKvPageGeneric = 0,
  kKvPageFirstAccess = 1,
  kKvPageFirstBranch = kKvPageFirstAccess + unsigned{kKvPageOperations} * unsigned{kKvPageModes},  // BPL ... BEQ
  kKvPageBra = kKvPageFirstBranch + 8,
  kKvPageKinds
};
static_assert(kKvPageKinds <= 256);

constexpr uint8_t kv_page_access_kind(KvPageOperation op, KvPageMode mode) {
  return static_cast<uint8_t>(kKvPageFirstAccess + unsigned{op} * unsigned{kKvPageModes} + unsigned{mode});
}

// The kind of an opcode (kKvPageGeneric when it has none).
uint8_t kv_page_kind(uint8_t op);

// A pre-decoded site.
struct KvPageRecord {
  KvExecCodeBody body;  // the executor's body of the opcode (kind generic), or null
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

// Runs record `r` of the site at bank_bits | site, with PC at the site and
// `g_interp816_cur_pc` set; `code` is the view's copy of the bank. Returns `cyclesUsed`.
KV_PROGRAM_INLINE uint32_t kv_page_record_run(Interp816 *cpu, const KvPageRecord &r, uint16_t site,
                                              uint32_t bank_bits, const uint8_t *code) {
  switch (r.kind) {
    case kKvPageGeneric:
      cpu->pc = static_cast<uint16_t>(site + 1);
      return r.body ? r.body(cpu, code) : kv_exec_run_code(cpu, r.op, code);
#define KV_PAGE_CASE_MODE(name, fn, store, mode)                                                         \
  case kv_page_access_kind(kKvPageOp##name, mode):                                                     \
    cpu->cyclesUsed = r.cycles;                                                                        \
    kv_page_access<mode, store>(cpu, r, site, bank_bits, code,                                         \
                                [](Interp816 *c, uint32_t l, uint32_t h, auto d)                   \
                                    __attribute__((always_inline, flatten)) { KV_PAGE_CALL_##store(fn); }); \
    break;
#define KV_PAGE_CALL_0(fn) fn(c, l, h, d)
#define KV_PAGE_CALL_1(fn) ((void)d, fn(c, l, h))
#define KV_PAGE_CASE(name, fn, store)                \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageImmM)    \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageImmX)    \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageDp)      \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageDpX)     \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageDpY)     \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageAbs)     \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageAbsX)    \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageAbsY)    \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageLong)    \
  KV_PAGE_CASE_MODE(name, fn, store, kKvPageLongX)
    KV_PAGE_OPERATIONS(KV_PAGE_CASE)
#undef KV_PAGE_CASE
#undef KV_PAGE_CALL_0
#undef KV_PAGE_CALL_1
#undef KV_PAGE_CASE_MODE
    case kKvPageFirstBranch + 0: kv_page_branch(cpu, r, site, !cpu->n, true); break;  // BPL
    case kKvPageFirstBranch + 1: kv_page_branch(cpu, r, site, cpu->n, true); break;   // BMI
    case kKvPageFirstBranch + 2: kv_page_branch(cpu, r, site, !cpu->v, true); break;  // BVC
    case kKvPageFirstBranch + 3: kv_page_branch(cpu, r, site, cpu->v, true); break;   // BVS
    case kKvPageFirstBranch + 4: kv_page_branch(cpu, r, site, !cpu->c, true); break;  // BCC
    case kKvPageFirstBranch + 5: kv_page_branch(cpu, r, site, cpu->c, true); break;   // BCS
    case kKvPageFirstBranch + 6: kv_page_branch(cpu, r, site, !cpu->z, true); break;  // BNE
    case kKvPageFirstBranch + 7: kv_page_branch(cpu, r, site, cpu->z, true); break;   // BEQ
    case kKvPageBra: kv_page_branch(cpu, r, site, true, false); break;
    default: break;
  }
  return cpu->cyclesUsed;
}
