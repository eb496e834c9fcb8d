// The pre-decoded run's long way: the instruction of a record the handlers do not take, on
// the registers, every operand form the records hold, through plain memory only.
//
// Index:
//   long_way   by kind: the accumulator on memory, the index registers, read-modify-write, the
//              accumulator's shifts and steps, registers and flags, flow, the stack
#include "sim/kernels/engine/engine_predecoded_internal.h"

#include "snes/le_bytes.h"

namespace kv_predecoded_detail {

// The long way: the instruction of record `o` on the registers, every operand form the
// records hold, through plain memory only. Done: performed, its cycles in *cost_out and the
// PC after it in *next_out. General: the general path's (an operand outside plain memory, a
// pointer outside low work RAM, a kind without a body here); Stop: its cycles exceed
// `left`. Neither changes anything.
__attribute__((noinline)) Long long_way(const KvKernelOp &o, Regs &r, Interp816 *cpu, uint8_t *wram,
                                        const uint8_t *rom, uint32_t rom_size, uint32_t db, uint32_t left,
                                        uint32_t *cost_out, uint32_t *next_out) {
  // The run's registers are worked on in these copies and written back to `r` only before Done, so
  // a return of General or Stop needs no undoing. V, D, I, X's flag and the direct page register
  // have no copy: a case writes them in `cpu`, so it may do so only after its last such return.
  uint32_t a = r.a, x = r.x, y = r.y, sp = r.sp, c = r.c, nz = r.nz, mf = r.mf;
  // The shift drops everything above the result's width, so callers may pass an unmasked sum:
  // 0x180 gives 0x80000000, N set and Z clear.
  auto nz8 = [&](uint32_t v) __attribute__((always_inline)) { nz = v << 24; };
  auto nz16 = [&](uint32_t v) __attribute__((always_inline)) { nz = v << 16; };
  // A load or pull of the accumulator: `v` already of the width (LDA, PLA).
  auto load_a = [&](uint32_t v) __attribute__((always_inline)) {
    // `v` is not masked here: in 8-bit mode a value above 0xFF would spill into the accumulator's
    // high byte, which has to survive an 8-bit load.
    if (mf) {
      a = (a & 0xFF00) | v;
      nz8(v);
    } else {
      a = v;
      nz16(v);
    }
  };
  // Unlike load_a this masks `v`, because its callers pass values with all 16 bits live, such as
  // `a | m` or X.
  auto set_a = [&](uint32_t v) __attribute__((always_inline)) {
    if (mf) {
      a = (a & 0xFF00) | (v & 0xFF);
      nz8(v);
    } else {
      a = v & 0xFFFF;
      nz16(v);
    }
  };
  // Built from the locals, since `r` still holds the values from before the instruction.
  auto pack = [&]() __attribute__((always_inline)) { return pack_p(cpu, Regs{a, x, y, sp, c, nz, mf}); };
  // unpack_p leaves the stack pointer alone, so `sp` is not copied back. X and Y are, because
  // setting P's bit 4 clears their high bytes.
  auto unpack = [&](uint32_t p) __attribute__((always_inline)) {
    Regs t{a, x, y, sp, c, nz, mf};
    unpack_p(cpu, t, p);
    a = t.a, x = t.x, y = t.y, c = t.c, nz = t.nz, mf = t.mf;
  };
  // A subtraction is A + ~M + C, so the carry means "no borrow" and both operations share this
  // body.
  auto add = [&](uint32_t m) __attribute__((always_inline)) {  // binary ADC of an operand already complemented for SBC
    if (mf) {
      const uint32_t aa = a & 0xFF, mm = m & 0xFF, s = aa + mm + c;
      // V is set when both operands have the same sign and the sum has the other. 0x50 + 0x50 with
      // carry clear gives 0xA0: the operands agree in bit 7, the sum differs, so V = 1, while C =
      // 0.
      cpu->v = ((~(aa ^ mm) & (mm ^ s)) >> 7) & 1;
      c = s > 0xFF;
      a = (a & 0xFF00) | (s & 0xFF);
      nz8(s);
    } else {
      // `a` is used unmasked, which relies on every case keeping it within 16 bits.
      const uint32_t mm = m & 0xFFFF, s = a + mm + c;
      cpu->v = ((~(a ^ mm) & (mm ^ s)) >> 15) & 1;
      c = s > 0xFFFF;
      a = s & 0xFFFF;
      nz16(s);
    }
  };
  // A subtraction without the stored result, and without V. The +1 of the two's complement is left
  // out of `t`, so the carry test is against 0xFF and not 0x100. With 0x10 against 0x10, t = 0x10
  // + 0xEF = 0xFF: C = 1, and t + 1 = 0x100 shifts out to zero, so Z is set. With 0x0F, t = 0xFE:
  // C = 0 and N is set.
  auto compare = [&](uint32_t reg, uint32_t m, bool eight) __attribute__((always_inline)) {
    if (eight) {
      const uint32_t t = (reg & 0xFF) + (~m & 0xFF);
      c = t >= 0xFF;
      nz8(t + 1);
    } else {
      const uint32_t t = (reg & 0xFFFF) + (~m & 0xFFFF);
      c = t >= 0xFFFF;
      nz16(t + 1);
    }
  };
  // Each case must finish adding to `cost` before it compares it with `left`; a cycle added later
  // would escape the budget.
  uint32_t cost = o.base;
  const uint32_t operand = o.operand;
  // The direct-page cycle is due only when the register's low byte is not zero.
  const uint32_t dl = (cpu->dp & 0xFF) ? 1 : 0;
  const uint8_t kind = o.kind;
  uint32_t ea = 0;
  uint32_t next = o.next;
  // The operand's address (memory forms only) with the form's own cycles: the
  // direct-page cycle, the index cycle (stores and read-modify-writes always with x = 0,
  // reads when the index leaves the base's page). False: a pointer outside low work RAM.
  auto address = [&](bool store) __attribute__((always_inline)) -> bool {
    switch (o.mode) {
      // Direct-page and stack-relative addresses stay in bank 0: the sum wraps at 16 bits and `db`
      // takes no part.
      case M_DP: ea = (cpu->dp + operand) & 0xFFFF; cost += dl; return true;
      case M_DPX: ea = (cpu->dp + operand + x) & 0xFFFF; cost += dl; return true;
      case M_DPY: ea = (cpu->dp + operand + y) & 0xFFFF; cost += dl; return true;
      case M_SR: ea = (sp + operand) & 0xFFFF; return true;
      case M_ABS: ea = db | operand; return true;
      case M_ABX:
        // The comparison adds 0 or 1. A read at operand 0x12F0 with X = 0x20 lands at 0x1310, page
        // 0x13 instead of 0x12, and costs one more.
        cost += store || ((operand + x) >> 8) != (operand >> 8);
        // `db` holds the bank already shifted to bits 16 to 23, so OR joins it to the operand. The
        // index is added afterwards so that it can carry into the next bank: 0x7EFFF0 + 0x20 is
        // 0x7F0010.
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
    // The whole pointer has to lie below 0x2000: a two-byte one may start at 0x1FFE at the latest,
    // a three-byte one at 0x1FFD.
    if (p + (longp ? 3 : 2) > 0x2000) return false;
    const uint32_t ptr = kvle::get16(wram + p);
    if (o.mode != M_ISY) cost += dl;
    if (longp) {
      // A long pointer brings its own bank in its third byte, so `db` is not used.
      ea = uint32_t(wram[p + 2]) << 16 | ptr;
      if (o.mode == M_ILY) ea = (ea + y) & 0xFFFFFF;
    } else if (o.mode == M_IDY) {
      cost += store || ((ptr + y) >> 8) != (ptr >> 8);
      ea = ((db | ptr) + y) & 0xFFFFFF;
    } else if (o.mode == M_ISY) {
      // No page test here: the stack-relative indirect form costs the same whether or not Y leaves
      // the page.
      ea = ((db | ptr) + y) & 0xFFFFFF;
    } else {
      ea = db | ptr;
    }
    return true;
  };

  switch (kind) {
    // ---- accumulator operations on memory or an immediate -----------------------------------
    case K_LDA: case K_ORA: case K_AND: case K_EOR: case K_ADC: case K_SBC: case K_CMP: case K_BIT: {
      uint32_t m;
      cost += !mf;
      if (o.mode == M_IMM) {
        m = operand;
      } else {
        // The address comes before the budget test because it may add the direct-page or index
        // cycle.
        if (!address(false)) return Long::General;
        const uint8_t *p = read_at(wram, rom, rom_size, ea, mf ? 1 : 2);
        if (!p) return Long::General;
        m = mf ? p[0] : kvle::get16(p);
      }
      if (left < cost) return Long::Stop;
      switch (kind) {
        case K_LDA: load_a(m); break;
        case K_ORA: set_a(a | m); break;
        case K_AND: set_a(a & m); break;
        case K_EOR: set_a(a ^ m); break;
        case K_ADC: add(m); break;
        // Only the operand is complemented, at the accumulator's width; `add` supplies the carry.
        case K_SBC: add(m ^ (mf ? 0xFFu : 0xFFFFu)); break;
        case K_CMP: compare(a, m, mf); break;
        default:  // BIT
          // N and V are copied from the operand's top two bits, and only Z depends on the
          // accumulator. With A = 0x3F and an operand of 0xC0, N, V and Z are all set, a pair of N
          // and Z that no shifted result can express, hence nz_of.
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
      if (left < cost) return Long::Stop;
      // The immediate form changes Z alone, so N is read out of the old `nz` and packed again with
      // the new Z.
      nz = nz_of(n_of(nz), (a & operand & (mf ? 0xFFu : 0xFFFFu)) == 0);
      break;
    case K_STA: case K_STZ: {
      cost += !mf;
      if (!address(true)) return Long::General;
      // Null for the ROM image as well as for anything outside work RAM, so such a store is handed
      // over before a byte is written.
      uint8_t *p = write_at(wram, ea, mf ? 1 : 2);
      if (!p) return Long::General;
      if (left < cost) return Long::Stop;
      const uint32_t val = kind == K_STA ? a : 0;
      if (mf) p[0] = uint8_t(val);
      else kvle::put16(p, uint16_t(val));
      break;
    }

    // ---- index registers (16-bit) -----------------------------------------------------------
    case K_LDX: case K_LDY: case K_CPX: case K_CPY: {
      uint32_t m;
      // No width flag is tested for the index registers: two bytes and their extra cycle are taken
      // every time, so these kinds rely on X's flag being clear.
      cost += 1;
      if (o.mode == M_IMM) {
        m = operand;
      } else {
        if (!address(false)) return Long::General;
        const uint8_t *p = read_at(wram, rom, rom_size, ea, 2);
        if (!p) return Long::General;
        m = kvle::get16(p);
      }
      if (left < cost) return Long::Stop;
      switch (kind) {
        case K_LDX: x = m; nz16(m); break;
        case K_LDY: y = m; nz16(m); break;
        // Compared at 16 bits even while the accumulator is 8 bits wide.
        case K_CPX: compare(x, m, false); break;
        default: compare(y, m, false); break;
      }
      break;
    }
    case K_STX: case K_STY: {
      cost += 1;
      if (!address(true)) return Long::General;
      uint8_t *p = write_at(wram, ea, 2);
      if (!p) return Long::General;
      if (left < cost) return Long::Stop;
      kvle::put16(p, uint16_t(kind == K_STX ? x : y));
      break;
    }

    // ---- read-modify-write of memory --------------------------------------------------------
    case K_ASL: case K_LSR: case K_ROL: case K_ROR: case K_INC: case K_DEC: case K_TSB: case K_TRB: {
      const uint32_t width = mf ? 1 : 2;
      // The second byte is both read and written, hence two cycles.
      if (!mf) cost += 2;
      if (!address(true)) return Long::General;
      // The one pointer serves the read and the write, so an operand in the ROM image is refused
      // here although it could be read.
      uint8_t *p = write_at(wram, ea, width);
      if (!p) return Long::General;
      if (left < cost) return Long::Stop;
      const uint32_t top = mf ? 0x80 : 0x8000, mask = mf ? 0xFF : 0xFFFF, shift = mf ? 24 : 16;
      // This `r` is the result and hides the register parameter of the same name until the case
      // ends.
      uint32_t val = mf ? p[0] : kvle::get16(p), r;
      switch (kind) {
        case K_ASL: c = (val & top) != 0; r = (val << 1) & mask; nz = r << shift; break;
        case K_LSR: c = val & 1; r = val >> 1; nz = r << shift; break;
        // The old carry has to enter the result before `c` takes the bit shifted out. For 8-bit
        // 0x80 with carry set, the result is 0x01 and the carry stays 1.
        case K_ROL: r = ((val << 1) | c) & mask; c = (val & top) != 0; nz = r << shift; break;
        case K_ROR: r = (val >> 1) | (c ? top : 0); c = val & 1; nz = r << shift; break;
        case K_INC: r = (val + 1) & mask; nz = r << shift; break;
        case K_DEC: r = (val - 1) & mask; nz = r << shift; break;
        // Z tests the accumulator against the memory value from before the change; N is kept. The
        // mask matters in 8-bit mode, where `a` still carries its high byte.
        case K_TSB: nz = nz_of(n_of(nz), (a & val & mask) == 0); r = (val | a) & mask; break;
        default: nz = nz_of(n_of(nz), (a & val & mask) == 0); r = val & ~a & mask; break;
      }
      if (mf) p[0] = uint8_t(r);
      else kvle::put16(p, uint16_t(r));
      break;
    }

    // ---- accumulator shifts and steps -------------------------------------------------------
    case K_ASL_A: case K_LSR_A: case K_ROL_A: case K_ROR_A: case K_INC_A: case K_DEC_A: {
      if (left < cost) return Long::Stop;
      const uint32_t top = mf ? 0x80 : 0x8000, mask = mf ? 0xFF : 0xFFFF;
      // Masked first so that the high byte cannot shift into an 8-bit result: 0x1201 shifted right
      // in 8-bit mode gives low byte 0, carry 1 and 0x1200 in `a`.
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

    // ---- registers and flags ----------------------------------------------------------------
    case K_INX: case K_INY: case K_DEX: case K_DEY: case K_TAX: case K_TAY: case K_TXY: case K_TYX: case K_TSX:
    case K_TXA: case K_TYA: case K_TCD: case K_TDC: case K_TSC: case K_TCS: case K_TXS: case K_XBA: case K_CLC:
    case K_SEC: case K_CLI: case K_SEI: case K_CLD: case K_SED: case K_CLV: case K_NOP:
      if (left < cost) return Long::Stop;
      switch (kind) {
        case K_INX: x = (x + 1) & 0xFFFF; nz16(x); break;
        case K_INY: y = (y + 1) & 0xFFFF; nz16(y); break;
        case K_DEX: x = (x - 1) & 0xFFFF; nz16(x); break;
        case K_DEY: y = (y - 1) & 0xFFFF; nz16(y); break;
        // Transfers to X and Y copy all 16 bits whatever the accumulator's width, since the
        // destination's width decides; TXA and TYA go through set_a for the same reason.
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
        // Transfers into the stack pointer leave N and Z alone, unlike TSX and TSC.
        case K_TCS: sp = a; break;
        case K_TXS: sp = x; break;
        // The flags follow the new low byte at either width: 0x1280 becomes 0x8012 and N is clear,
        // from 0x12.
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
      if (left < cost) return Long::Stop;
      // Going through the packed P lets one mask reach flags kept in three places: the locals, the
      // lazy `nz` and `cpu`. It also rebuilds `nz` from plain N and Z, so a change of the
      // accumulator's width cannot alter their meaning.
      unpack(kind == K_REP ? pack() & ~operand : pack() | operand);
      break;

    // ---- flow -------------------------------------------------------------------------------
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
      // A taken branch costs one cycle more, so the condition has to be settled before the budget
      // test.
      cost += taken;
      if (left < cost) return Long::Stop;
      // `operand` is already the target address, not a displacement.
      if (taken) next = operand;
      break;
    }
    case K_BRA: case K_BRL: case K_JMP:
      if (left < cost) return Long::Stop;
      next = operand;
      break;
    case K_JSR:
      // The return address (the call's last byte) at S and S - 1 in low work RAM.
      if (sp < 1 || sp > 0x1FFF) return Long::General;
      if (left < cost) return Long::Stop;
      // `next` is still the address after the call. With 0x8003 there, 0x80 goes to S and 0x02 to
      // S - 1, and RTS adds the one back. It may be replaced by the target only after both writes.
      wram[sp] = uint8_t((next - 1) >> 8);
      wram[sp - 1] = uint8_t(next - 1);
      sp = (sp - 2) & 0xFFFF;
      next = operand;
      break;
    case K_RTS:
      // Both bytes, at S + 1 and S + 2, have to be in low work RAM, so S may be 0x1FFD at most.
      // That bound also keeps the later `sp += 2` within 16 bits.
      if (sp + 2 > 0x1FFF) return Long::General;
      if (left < cost) return Long::Stop;
      next = (kvle::get16(wram + sp + 1) + 1) & 0xFFFF;
      sp += 2;
      break;

    // ---- stack ------------------------------------------------------------------------------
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
      // PHD is two bytes at any width, so it takes no width cycle here and its base has to cover
      // both.
      if (bytes == 2 && kind != K_PHD) cost += 1;
      // A two-byte push at S = 0 would put its low byte below the start of work RAM. A single byte
      // at S = 0 is accepted and leaves S at 0xFFFF.
      if (sp + 1 < bytes || sp > 0x1FFF) return Long::General;
      if (left < cost) return Long::Stop;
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
      // One byte for P, or for the accumulator in 8-bit mode; the condition groups as a whole
      // before the `?`.
      const uint32_t bytes = kind == K_PLP || (kind == K_PLA && mf) ? 1 : 2;
      if (bytes == 2 && kind != K_PLD) cost += 1;
      // S + `bytes` is the last byte read, and the new S.
      if (sp + bytes > 0x1FFF) return Long::General;
      if (left < cost) return Long::Stop;
      const uint32_t val = bytes == 2 ? kvle::get16(wram + sp + 1) : wram[sp + 1];
      sp += bytes;
      switch (kind) {
        case K_PLA: load_a(val); break;
        case K_PLX: x = val; nz16(val); break;
        case K_PLY: y = val; nz16(val); break;
        case K_PLD: cpu->dp = val; nz16(val); break;
        // PLP may change the accumulator's width and cut X and Y to 8 bits; the pull itself is
        // complete by then, so its size followed the old flags.
        default: unpack(val); break;
      }
      break;
    }
    default:
      return Long::General;
  }
  // The only write to the caller's registers, reached once an instruction has been performed in
  // full.
  r = Regs{a, x, y, sp, c, nz, mf};
  *cost_out = cost;
  *next_out = next;
  return Long::Done;
}

}  // namespace kv_predecoded_detail
