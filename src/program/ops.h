// Shared 65816 operation routines: operand fetches, address modes, data operations,
// stack and status-register packing. Every translated instruction, whatever handler runs
// it, goes through these, so they are header-inline for the executor's sake.
//
// Conventions:
// - A memory operand is an address pair: the 24-bit address of its low byte and of its
//   high byte. Address modes return the high address and store the low one through an
//   out parameter; the mode alone decides how the pair wraps (inside bank 0 for direct
//   page and stack modes, across banks for absolute and long modes).
// - 8-bit operations use only the low address. 16-bit data reads and stores are offered
//   to the record's word hooks first; operand fetches, stack bytes and 8-bit accesses
//   never are.
// - Conditional cycles are added to `cyclesUsed` by the routine that causes them: the
//   direct-page cycle (DL != 0) after the operand byte, the index cycle after the pointer,
//   the width cycle before the data access.
// - Emulation mode matters here only to the stack page of pushes and pulls and to the
//   forced widths and stack page of kv_program_setFlags. Direct-page and stack-relative
//   addresses never wrap inside a page.
#pragma once

#include <cstdint>
#include <type_traits>

#include "snes/cpu.h"

// The executor inlines these into every opcode body; the compiler would otherwise keep
// some of them out of line because they are used so often.
#define KV_PROGRAM_INLINE inline __attribute__((always_inline))

// ---- Small helpers ---------------------------------------------------------------------
// Small helpers (not part of the routine set, but used by the instruction bodies too).

inline uint8_t kv_program_readByte(Interp816 *cpu, uint32_t adr) { return cpu->read(cpu->user, adr); }
inline void kv_program_writeByte(Interp816 *cpu, uint32_t adr, uint8_t v) { cpu->write(cpu->user, adr, v); }

// One operand byte at K:PC; PC advances inside the bank.
KV_PROGRAM_INLINE uint8_t kv_program_readOpcodeByte(Interp816 *cpu) {
  uint8_t v = cpu->read(cpu->user, static_cast<uint32_t>(cpu->k) << 16 | cpu->pc);
  cpu->pc = static_cast<uint16_t>(cpu->pc + 1);
  return v;
}

// Where a body takes its operand bytes and its immediate data from. The bus policy is
// the translated program's own: every byte at K:PC through the record's read callback, an
// immediate through the data reads (and the word hook). The code policy serves both from
// a copy of the program bank that the bus is known to return unchanged (blocks mode over
// a code view); PC advances the same way.
struct KvBusData {
  KV_PROGRAM_INLINE uint16_t read8(Interp816 *cpu, uint32_t low) const { return cpu->read(cpu->user, low); }
  KV_PROGRAM_INLINE uint16_t read16(Interp816 *cpu, uint32_t low, uint32_t high) const;
};
struct KvBusFetch {
  KV_PROGRAM_INLINE uint8_t byte(Interp816 *cpu) const { return kv_program_readOpcodeByte(cpu); }
  KV_PROGRAM_INLINE KvBusData data() const { return {}; }
};
struct KvCodeData {
  const uint8_t *code;  // the program bank, indexed by the 16-bit address
  KV_PROGRAM_INLINE uint16_t read8(Interp816 *, uint32_t low) const { return code[low & 0xFFFF]; }
  KV_PROGRAM_INLINE uint16_t read16(Interp816 *, uint32_t low, uint32_t high) const {
    return static_cast<uint16_t>(code[low & 0xFFFF] | code[high & 0xFFFF] << 8);
  }
};
struct KvCodeFetch {
  const uint8_t *code;
  KV_PROGRAM_INLINE uint8_t byte(Interp816 *cpu) const {
    uint8_t v = code[cpu->pc];
    cpu->pc = static_cast<uint16_t>(cpu->pc + 1);
    return v;
  }
  KV_PROGRAM_INLINE KvCodeData data() const { return {code}; }
};

KV_PROGRAM_INLINE void kv_program_setNz8(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFF) == 0;
  cpu->n = (v >> 7) & 1;
}
KV_PROGRAM_INLINE void kv_program_setNz16(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFFFF) == 0;
  cpu->n = (v >> 15) & 1;
}

// ---- Operand reads ---------------------------------------------------------------------

// Two operand bytes at K:PC and K:PC+1 (low first), always plain byte reads.
template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint16_t kv_program_readOpcodeWord(Interp816 *cpu, F f = {}) {
  uint8_t lo = f.byte(cpu);
  uint8_t hi = f.byte(cpu);
  return static_cast<uint16_t>(lo | hi << 8);
}

// The 16-bit value at an address pair: the word hook when present and willing, else two
// byte reads, low first. The hook's path stays out of the bodies: buses rarely have one,
// and its out parameter would give every body a stack frame.
KV_PROGRAM_INLINE uint16_t kv_program_readBytes(Interp816 *cpu, uint32_t low, uint32_t high) {
  uint8_t lo = cpu->read(cpu->user, low);
  uint8_t hi = cpu->read(cpu->user, high);
  return static_cast<uint16_t>(lo | hi << 8);
}
__attribute__((noinline)) inline uint16_t kv_program_readWordHooked(Interp816 *cpu, uint32_t low, uint32_t high) {
  uint16_t v;
  if (cpu->readWord(cpu->user, low, high, &v)) return v;
  return kv_program_readBytes(cpu, low, high);
}
KV_PROGRAM_INLINE uint16_t kv_program_readWord(Interp816 *cpu, uint32_t low, uint32_t high) {
  if (cpu->readWord) [[unlikely]] return kv_program_readWordHooked(cpu, low, high);
  return kv_program_readBytes(cpu, low, high);
}

KV_PROGRAM_INLINE uint16_t KvBusData::read16(Interp816 *cpu, uint32_t low, uint32_t high) const {
  return kv_program_readWord(cpu, low, high);
}

// A 16-bit store (rmw = 0) or read-modify-write write-back (rmw = 1). Without a willing
// hook a store writes low then high, a write-back high then low. The hook's path stays out
// of the bodies, as for reads.
KV_PROGRAM_INLINE void kv_program_writeBytes(Interp816 *cpu, uint32_t low, uint32_t high, uint16_t v, int rmw) {
  if (rmw) {
    cpu->write(cpu->user, high, static_cast<uint8_t>(v >> 8));
    cpu->write(cpu->user, low, static_cast<uint8_t>(v));
  } else {
    cpu->write(cpu->user, low, static_cast<uint8_t>(v));
    cpu->write(cpu->user, high, static_cast<uint8_t>(v >> 8));
  }
}
__attribute__((noinline)) inline void kv_program_writeWordHooked(Interp816 *cpu, uint32_t low, uint32_t high, uint16_t v,
                                                                 int rmw) {
  if (!cpu->writeWord(cpu->user, low, high, v, rmw)) kv_program_writeBytes(cpu, low, high, v, rmw);
}
KV_PROGRAM_INLINE void kv_program_writeWord(Interp816 *cpu, uint32_t low, uint32_t high, uint16_t v, int rmw) {
  if (cpu->writeWord) [[unlikely]] return kv_program_writeWordHooked(cpu, low, high, v, rmw);
  kv_program_writeBytes(cpu, low, high, v, rmw);
}

// ---- Address modes ---------------------------------------------------------------------

KV_PROGRAM_INLINE void kv_program_dpCycle(Interp816 *cpu) {
  if (cpu->dp & 0xFF) cpu->cyclesUsed++;
}

// Index rule of abs,X, abs,Y and (dp),Y: one cycle for stores and read-modify-write with
// 16-bit index registers, or when the 17-bit sum base + index leaves base's page.
KV_PROGRAM_INLINE void kv_program_indexCycle(Interp816 *cpu, uint32_t base, uint32_t index, int store) {
  if ((store && !cpu->xf) || ((base + index) >> 8) != (base >> 8)) cpu->cyclesUsed++;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrDp(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint8_t op = f.byte(cpu);
  kv_program_dpCycle(cpu);
  uint32_t l = (cpu->dp + op) & 0xFFFF;
  *low = l;
  return (l + 1) & 0xFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrDpx(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint8_t op = f.byte(cpu);
  kv_program_dpCycle(cpu);
  uint32_t l = (cpu->dp + op + cpu->x) & 0xFFFF;
  *low = l;
  return (l + 1) & 0xFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrDpy(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint8_t op = f.byte(cpu);
  kv_program_dpCycle(cpu);
  uint32_t l = (cpu->dp + op + cpu->y) & 0xFFFF;
  *low = l;
  return (l + 1) & 0xFFFF;
}

// The pointer word of the direct-page indirect modes, read at P and (P + 1) in bank 0.
KV_PROGRAM_INLINE uint16_t kv_program_dpPointer(Interp816 *cpu, uint32_t p) {
  return kv_program_readWord(cpu, p & 0xFFFF, (p + 1) & 0xFFFF);
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrIdp(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint8_t op = f.byte(cpu);
  kv_program_dpCycle(cpu);
  uint16_t ptr = kv_program_dpPointer(cpu, cpu->dp + op);
  uint32_t l = static_cast<uint32_t>(cpu->db) << 16 | ptr;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrIdx(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint8_t op = f.byte(cpu);
  kv_program_dpCycle(cpu);
  uint16_t ptr = kv_program_dpPointer(cpu, cpu->dp + op + cpu->x);
  uint32_t l = static_cast<uint32_t>(cpu->db) << 16 | ptr;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrIdy(Interp816 *cpu, uint32_t *low, int store, F f = {}) {
  uint8_t op = f.byte(cpu);
  kv_program_dpCycle(cpu);
  uint16_t ptr = kv_program_dpPointer(cpu, cpu->dp + op);
  kv_program_indexCycle(cpu, ptr, cpu->y, store);
  uint32_t l = ((static_cast<uint32_t>(cpu->db) << 16 | ptr) + cpu->y) & 0xFFFFFF;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

// 24-bit pointer of [dp] and [dp],Y: the word at P, P + 1 and the bank byte at P + 2
// (a plain byte read), all in bank 0.
template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_dpLongPointer(Interp816 *cpu, F f = {}) {
  uint8_t op = f.byte(cpu);
  kv_program_dpCycle(cpu);
  uint32_t p = (cpu->dp + op) & 0xFFFF;
  uint16_t ptr = kv_program_dpPointer(cpu, p);
  uint8_t bank = cpu->read(cpu->user, (p + 2) & 0xFFFF);
  return static_cast<uint32_t>(bank) << 16 | ptr;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrIdl(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint32_t l = kv_program_dpLongPointer(cpu, f);
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrIly(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint32_t l = (kv_program_dpLongPointer(cpu, f) + cpu->y) & 0xFFFFFF;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrSr(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint8_t op = f.byte(cpu);
  uint32_t l = (cpu->sp + op) & 0xFFFF;
  *low = l;
  return (l + 1) & 0xFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrIsy(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint8_t op = f.byte(cpu);
  uint32_t p = cpu->sp + op;
  uint16_t ptr = kv_program_readWord(cpu, p & 0xFFFF, (p + 1) & 0xFFFF);
  uint32_t l = ((static_cast<uint32_t>(cpu->db) << 16 | ptr) + cpu->y) & 0xFFFFFF;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrAbs(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint16_t op = kv_program_readOpcodeWord(cpu, f);
  uint32_t l = static_cast<uint32_t>(cpu->db) << 16 | op;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrAbx(Interp816 *cpu, uint32_t *low, int store, F f = {}) {
  uint16_t op = kv_program_readOpcodeWord(cpu, f);
  kv_program_indexCycle(cpu, op, cpu->x, store);
  uint32_t l = ((static_cast<uint32_t>(cpu->db) << 16 | op) + cpu->x) & 0xFFFFFF;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrAby(Interp816 *cpu, uint32_t *low, int store, F f = {}) {
  uint16_t op = kv_program_readOpcodeWord(cpu, f);
  kv_program_indexCycle(cpu, op, cpu->y, store);
  uint32_t l = ((static_cast<uint32_t>(cpu->db) << 16 | op) + cpu->y) & 0xFFFFFF;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrAbl(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint16_t op = kv_program_readOpcodeWord(cpu, f);
  uint8_t bank = f.byte(cpu);
  uint32_t l = static_cast<uint32_t>(bank) << 16 | op;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint32_t kv_program_adrAlx(Interp816 *cpu, uint32_t *low, F f = {}) {
  uint16_t op = kv_program_readOpcodeWord(cpu, f);
  uint8_t bank = f.byte(cpu);
  uint32_t l = ((static_cast<uint32_t>(bank) << 16 | op) + cpu->x) & 0xFFFFFF;
  *low = l;
  return (l + 1) & 0xFFFFFF;
}

// (abs,X) of JMP and JSR: the target word read in the program bank.
template <class F = KvBusFetch>
KV_PROGRAM_INLINE uint16_t kv_program_adrIax(Interp816 *cpu, F f = {}) {
  uint16_t op = kv_program_readOpcodeWord(cpu, f);
  uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
  uint32_t p = op + cpu->x;
  return kv_program_readWord(cpu, bank | (p & 0xFFFF), bank | ((p + 1) & 0xFFFF));
}

// ---- Data reads and writes of a given width (used by the operations below) -------------

// Operand of an accumulator-width (mf) or index-width (xf) operation: the width is decided
// once, before the read; a 16-bit operand adds its cycle. `op` gets the operand and the
// width as a constant (true for 8 bits), so that each width compiles to its own path.
template <class D, class Op>
KV_PROGRAM_INLINE void kv_program_withOperand(Interp816 *cpu, uint8_t eight, uint32_t low, uint32_t high, D d, Op op) {
  if (eight) {
    op(static_cast<uint32_t>(d.read8(cpu, low)), std::true_type{});
  } else {
    cpu->cyclesUsed++;
    op(static_cast<uint32_t>(d.read16(cpu, low, high)), std::false_type{});
  }
}

KV_PROGRAM_INLINE void kv_program_storeM(Interp816 *cpu, uint32_t low, uint32_t high, uint16_t v) {
  if (cpu->mf) {
    cpu->write(cpu->user, low, static_cast<uint8_t>(v));
    return;
  }
  cpu->cyclesUsed++;
  kv_program_writeWord(cpu, low, high, v, 0);
}
KV_PROGRAM_INLINE void kv_program_storeX(Interp816 *cpu, uint32_t low, uint32_t high, uint16_t v) {
  if (cpu->xf) {
    cpu->write(cpu->user, low, static_cast<uint8_t>(v));
    return;
  }
  cpu->cyclesUsed++;
  kv_program_writeWord(cpu, low, high, v, 0);
}

// ---- Data operations -------------------------------------------------------------------

// n and z of a result in the width.
template <bool kEight>
KV_PROGRAM_INLINE void kv_program_setNz(Interp816 *cpu, uint32_t v) {
  if constexpr (kEight) kv_program_setNz8(cpu, v);
  else kv_program_setNz16(cpu, v);
}

// A = r in the accumulator width (8-bit keeps A's high byte); n, z.
template <bool kEight>
KV_PROGRAM_INLINE void kv_program_putA(Interp816 *cpu, uint32_t r) {
  if constexpr (kEight) cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | (r & 0xFF));
  else cpu->a = static_cast<uint16_t>(r);
  kv_program_setNz<kEight>(cpu, r);
}

template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_lda(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->mf, low, high, d, [cpu](uint32_t m, auto eight) { kv_program_putA<eight>(cpu, m); });
}

// X (Y) = M; 8-bit clears the high byte.
template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_ldx(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->xf, low, high, d, [cpu](uint32_t m, auto eight) {
    cpu->x = static_cast<uint16_t>(m);
    kv_program_setNz<eight>(cpu, m);
  });
}

template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_ldy(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->xf, low, high, d, [cpu](uint32_t m, auto eight) {
    cpu->y = static_cast<uint16_t>(m);
    kv_program_setNz<eight>(cpu, m);
  });
}

KV_PROGRAM_INLINE void kv_program_sta(Interp816 *cpu, uint32_t low, uint32_t high) { kv_program_storeM(cpu, low, high, cpu->a); }
KV_PROGRAM_INLINE void kv_program_stx(Interp816 *cpu, uint32_t low, uint32_t high) { kv_program_storeX(cpu, low, high, cpu->x); }
KV_PROGRAM_INLINE void kv_program_sty(Interp816 *cpu, uint32_t low, uint32_t high) { kv_program_storeX(cpu, low, high, cpu->y); }
KV_PROGRAM_INLINE void kv_program_stz(Interp816 *cpu, uint32_t low, uint32_t high) { kv_program_storeM(cpu, low, high, 0); }

// A = A op M in the accumulator width (8-bit keeps A's high byte); n, z.
KV_PROGRAM_INLINE void kv_program_setA(Interp816 *cpu, uint32_t r) {
  if (cpu->mf) kv_program_putA<true>(cpu, r);
  else kv_program_putA<false>(cpu, r);
}

template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_ora(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->mf, low, high, d, [cpu](uint32_t m, auto eight) { kv_program_putA<eight>(cpu, cpu->a | m); });
}
template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_and(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->mf, low, high, d, [cpu](uint32_t m, auto eight) { kv_program_putA<eight>(cpu, cpu->a & m); });
}
template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_eor(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->mf, low, high, d, [cpu](uint32_t m, auto eight) { kv_program_putA<eight>(cpu, cpu->a ^ m); });
}

// Binary addition of an operand of the width (the complement for SBC); n, v, z, c.
template <bool kEight>
KV_PROGRAM_INLINE void kv_program_addBinary(Interp816 *cpu, uint32_t m) {
  constexpr uint32_t kMask = kEight ? 0xFFu : 0xFFFFu;
  constexpr int kTop = kEight ? 7 : 15;
  const uint32_t a = cpu->a & kMask;
  m &= kMask;
  const uint32_t r = a + m + cpu->c;
  cpu->v = ((~(a ^ m) & (m ^ r)) >> kTop) & 1;
  cpu->c = r > kMask;
  kv_program_putA<kEight>(cpu, r);
}

// Decimal ADC: one digit at a time from the lowest; the top digit is corrected only after
// the overflow flag has been taken.
template <bool kEight>
KV_PROGRAM_INLINE void kv_program_addDecimal(Interp816 *cpu, uint32_t m) {
  const int a = cpu->a;
  const int mm = static_cast<int>(m);
  int s = (a & 0xF) + (mm & 0xF) + cpu->c;
  if (s > 9) s = ((s + 6) & 0xF) | 0x10;
  s = (a & 0xF0) + (mm & 0xF0) + s;
  if constexpr (kEight) {
    cpu->v = ((~(a ^ mm) & (mm ^ s)) >> 7) & 1;
    if (s > 0x9F) s += 0x60;
    cpu->c = s > 0xFF;
  } else {
    if (s > 0x9F) s = ((s + 0x60) & 0xFF) | 0x100;
    s = (a & 0xF00) + (mm & 0xF00) + s;
    if (s > 0x9FF) s = ((s + 0x600) & 0xFFF) | 0x1000;
    s = (a & 0xF000) + (mm & 0xF000) + s;
    cpu->v = ((~(a ^ mm) & (mm ^ s)) >> 15) & 1;
    if (s > 0x9FFF) s += 0x6000;
    cpu->c = s > 0xFFFF;
  }
  kv_program_putA<kEight>(cpu, static_cast<uint32_t>(s));
}

// Decimal SBC: the complement is added digit by digit; a digit without a carry out is
// corrected by -6 (no borrow into the next digit), the top digit by -$60 after the
// overflow flag; a negative result means no carry.
template <bool kEight>
KV_PROGRAM_INLINE void kv_program_subDecimal(Interp816 *cpu, uint32_t m) {
  const int a = cpu->a;
  const int mm = static_cast<int>(m);
  int s = (a & 0xF) + (mm & 0xF) + cpu->c;
  if (s <= 0xF) s = (s - 6) & 0xF;
  s = (a & 0xF0) + (mm & 0xF0) + s;
  if constexpr (kEight) {
    cpu->v = ((~(a ^ mm) & (mm ^ s)) >> 7) & 1;
    if (s <= 0xFF) s -= 0x60;
    cpu->c = s > 0xFF;
  } else {
    if (s <= 0xFF) s = (s - 0x60) & 0xFF;
    s = (a & 0xF00) + (mm & 0xF00) + s;
    if (s <= 0xFFF) s = (s - 0x600) & 0xFFF;
    s = (a & 0xF000) + (mm & 0xF000) + s;
    cpu->v = ((~(a ^ mm) & (mm ^ s)) >> 15) & 1;
    if (s <= 0xFFFF) s -= 0x6000;
    cpu->c = s > 0xFFFF;
  }
  kv_program_putA<kEight>(cpu, static_cast<uint32_t>(s));
}

template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_adc(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->mf, low, high, d, [cpu](uint32_t m, auto eight) {
    if (!cpu->d) kv_program_addBinary<eight>(cpu, m);
    else kv_program_addDecimal<eight>(cpu, m);
  });
}

template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_sbc(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->mf, low, high, d, [cpu](uint32_t m, auto eight) {
    m ^= eight ? 0xFFu : 0xFFFFu;
    if (!cpu->d) kv_program_addBinary<eight>(cpu, m);
    else kv_program_subDecimal<eight>(cpu, m);
  });
}

// Compare of a register value with an operand of the given width; n, z, c.
KV_PROGRAM_INLINE void kv_program_compare(Interp816 *cpu, uint32_t r, uint32_t m, int eight) {
  if (eight) {
    uint32_t t = (r & 0xFF) + (~m & 0xFF);
    cpu->c = t >= 0xFF;
    kv_program_setNz8(cpu, t + 1);
  } else {
    uint32_t t = (r & 0xFFFF) + (~m & 0xFFFF);
    cpu->c = t >= 0xFFFF;
    kv_program_setNz16(cpu, t + 1);
  }
}

template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_cmp(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->mf, low, high, d,
                         [cpu](uint32_t m, auto eight) { kv_program_compare(cpu, cpu->a, m, eight); });
}
template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_cpx(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->xf, low, high, d,
                         [cpu](uint32_t m, auto eight) { kv_program_compare(cpu, cpu->x, m, eight); });
}
template <class D = KvBusData>
KV_PROGRAM_INLINE void kv_program_cpy(Interp816 *cpu, uint32_t low, uint32_t high, D d = {}) {
  kv_program_withOperand(cpu, cpu->xf, low, high, d,
                         [cpu](uint32_t m, auto eight) { kv_program_compare(cpu, cpu->y, m, eight); });
}

// z = (A & M) = 0; n and v = the top two bits of M.
inline void kv_program_bit(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_withOperand(cpu, cpu->mf, low, high, KvBusData{}, [cpu](uint32_t m, auto eight) {
    constexpr int kTop = eight ? 7 : 15;
    cpu->z = (cpu->a & m) == 0;
    cpu->n = (m >> kTop) & 1;
    cpu->v = (m >> (kTop - 1)) & 1;
  });
}

// Read-modify-write frame: 8-bit is one read and one write at the low address; 16-bit
// adds two cycles, reads through the hook or low then high, and writes back through the
// hook (rmw = 1) or high then low. The operation gets and returns the value in the width.
template <typename Op>
inline void kv_program_rmw(Interp816 *cpu, uint32_t low, uint32_t high, Op op) {
  if (cpu->mf) {
    uint32_t v = cpu->read(cpu->user, low);
    v = op(v, 0x80u, 0xFFu) & 0xFF;
    cpu->write(cpu->user, low, static_cast<uint8_t>(v));
  } else {
    cpu->cyclesUsed = static_cast<uint8_t>(cpu->cyclesUsed + 2);
    uint32_t v = kv_program_readWord(cpu, low, high);
    v = op(v, 0x8000u, 0xFFFFu) & 0xFFFF;
    kv_program_writeWord(cpu, low, high, static_cast<uint16_t>(v), 1);
  }
}

// Shift and step operations on a value of the width given by its top bit and mask; shared
// by the memory forms and the accumulator forms.
inline uint32_t kv_program_opAsl(Interp816 *cpu, uint32_t v, uint32_t top, uint32_t mask) {
  cpu->c = (v & top) != 0;
  v = (v << 1) & mask;
  cpu->z = v == 0;
  cpu->n = (v & top) != 0;
  return v;
}
inline uint32_t kv_program_opLsr(Interp816 *cpu, uint32_t v, uint32_t, uint32_t) {
  cpu->c = v & 1;
  v >>= 1;
  cpu->z = v == 0;
  cpu->n = 0;
  return v;
}
inline uint32_t kv_program_opRol(Interp816 *cpu, uint32_t v, uint32_t top, uint32_t mask) {
  uint32_t r = ((v << 1) | cpu->c) & mask;
  cpu->c = (v & top) != 0;
  cpu->z = r == 0;
  cpu->n = (r & top) != 0;
  return r;
}
inline uint32_t kv_program_opRor(Interp816 *cpu, uint32_t v, uint32_t top, uint32_t) {
  uint32_t r = (v >> 1) | (cpu->c ? top : 0);
  cpu->c = v & 1;
  cpu->z = r == 0;
  cpu->n = (r & top) != 0;
  return r;
}
inline uint32_t kv_program_opInc(Interp816 *cpu, uint32_t v, uint32_t top, uint32_t mask) {
  v = (v + 1) & mask;
  cpu->z = v == 0;
  cpu->n = (v & top) != 0;
  return v;
}
inline uint32_t kv_program_opDec(Interp816 *cpu, uint32_t v, uint32_t top, uint32_t mask) {
  v = (v - 1) & mask;
  cpu->z = v == 0;
  cpu->n = (v & top) != 0;
  return v;
}

inline void kv_program_asl(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t t, uint32_t m) { return kv_program_opAsl(cpu, v, t, m); });
}
inline void kv_program_lsr(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t t, uint32_t m) { return kv_program_opLsr(cpu, v, t, m); });
}
inline void kv_program_rol(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t t, uint32_t m) { return kv_program_opRol(cpu, v, t, m); });
}
inline void kv_program_ror(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t t, uint32_t m) { return kv_program_opRor(cpu, v, t, m); });
}
inline void kv_program_inc(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t t, uint32_t m) { return kv_program_opInc(cpu, v, t, m); });
}
inline void kv_program_dec(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t t, uint32_t m) { return kv_program_opDec(cpu, v, t, m); });
}
inline void kv_program_tsb(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t, uint32_t m) {
    cpu->z = (cpu->a & v & m) == 0;
    return (v | cpu->a) & m;
  });
}
inline void kv_program_trb(Interp816 *cpu, uint32_t low, uint32_t high) {
  kv_program_rmw(cpu, low, high, [cpu](uint32_t v, uint32_t, uint32_t m) {
    cpu->z = (cpu->a & v & m) == 0;
    return v & ~static_cast<uint32_t>(cpu->a) & m;
  });
}

// ---- Stack -----------------------------------------------------------------------------
// Stack. SP is a bank-0 address; in emulation mode each byte step puts SP back into
// page 1 (after the write of a push, after the increment of a pull).

KV_PROGRAM_INLINE void kv_program_pushByte(Interp816 *cpu, uint8_t v) {
  cpu->write(cpu->user, cpu->sp, v);
  cpu->sp = static_cast<uint16_t>(cpu->sp - 1);
  if (cpu->e) cpu->sp = static_cast<uint16_t>(0x0100 | (cpu->sp & 0xFF));
}

KV_PROGRAM_INLINE uint8_t kv_program_pullByte(Interp816 *cpu) {
  cpu->sp = static_cast<uint16_t>(cpu->sp + 1);
  if (cpu->e) cpu->sp = static_cast<uint16_t>(0x0100 | (cpu->sp & 0xFF));
  return cpu->read(cpu->user, cpu->sp);
}

// The word forms test the mode once, for both bytes: native mode has no page rule.
KV_PROGRAM_INLINE void kv_program_pushWord(Interp816 *cpu, uint16_t value) {
  if (cpu->e) [[unlikely]] {
    kv_program_pushByte(cpu, static_cast<uint8_t>(value >> 8));
    kv_program_pushByte(cpu, static_cast<uint8_t>(value));
    return;
  }
  cpu->write(cpu->user, cpu->sp, static_cast<uint8_t>(value >> 8));
  cpu->sp = static_cast<uint16_t>(cpu->sp - 1);
  cpu->write(cpu->user, cpu->sp, static_cast<uint8_t>(value));
  cpu->sp = static_cast<uint16_t>(cpu->sp - 1);
}

KV_PROGRAM_INLINE uint16_t kv_program_pullWord(Interp816 *cpu) {
  if (cpu->e) [[unlikely]] {
    uint8_t lo = kv_program_pullByte(cpu);
    uint8_t hi = kv_program_pullByte(cpu);
    return static_cast<uint16_t>(lo | hi << 8);
  }
  cpu->sp = static_cast<uint16_t>(cpu->sp + 1);
  uint8_t lo = cpu->read(cpu->user, cpu->sp);
  cpu->sp = static_cast<uint16_t>(cpu->sp + 1);
  uint8_t hi = cpu->read(cpu->user, cpu->sp);
  return static_cast<uint16_t>(lo | hi << 8);
}

// ---- Status register -------------------------------------------------------------------

inline uint8_t kv_program_getFlags(const Interp816 *cpu) { return cpu_pack_flags(cpu); }

// Unpacks P with the mode invariants (see cpu_unpack_flags).
inline void kv_program_setFlags(Interp816 *cpu, uint8_t p) { cpu_unpack_flags(cpu, p); }
