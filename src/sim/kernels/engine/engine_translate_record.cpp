// The translator's bodies, record by record, and the way on: each record's code as the
// threaded run performs it, the checks of S's window, and the ways from a record into the next
// stretch (a branch, a jump, a return, a performed subroutine's way on).
//
// Index:
//   Bodies::RecordStep       one record as record() translates it
//   Bodies::record           a record's code, with the state the code arrives with: its steps
//     record_entry           1. a call site's entry, or a native called above a bound of Y
//     record_guard           2. the index guard
//     record_cycles          3. the instruction's cycles
//     record_operand         4. the operand: an immediate or a memory place
//     record_compare            a compare, its host flags kept for a branch after it
//     record_perform         5. the instruction (record_call a JSR, record_stack a push or a
//                               pull, record_return an RTS)
//     record_known           6. what the code knows of X, Y and D after it
//     record_cycles_after    7. its cycles into the state, D's bound
//     record_way_on          8. the way on
//   Bodies::d_set            D, just set, into the state and the CPU record
//   Bodies::fuses_branch     whether a compare's host flags serve the branch after it
//   Bodies::count            the performed guest instructions counted (a profiling build's)
//   Bodies::s_moved          S just moved: out where it left its window
//   Bodies::outside_window   S outside its window: out
//   Bodies::on_at_constant   on at a constant PC
//   Bodies::on_at_pc         on at the PC in the state
//   Bodies::on_at_return     on at a return of one of the kernel's calls
//   Bodies::into             into a stretch from the code, its cycles taken in one
//   Bodies::go               leaves or goes on at a PC
//   Bodies::flow             a branch's or a jump's way on
#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include <algorithm>

#include "sim/kernels/engine/engine_translate_internal.h"

namespace kv_translate_detail {

// One record as record() translates it, step by step: the record, its form and width, the
// state it arrives with (for leaving at it untouched), its cycles and its operand.
struct Bodies::RecordStep {
  RecordStep(const Translation &t, uint32_t record)
      : o(t.k->ops[record]),
        j(record),
        form(t.form[record]),
        m8(t.m[record]),
        n(m8 ? 1 : 2),
        store(o.kind == K_STA || o.kind == K_STZ || o.kind == K_STX || o.kind == K_STY || o.kind == K_INC ||
              o.kind == K_DEC),
        width((o.kind == K_LDX || o.kind == K_LDY || o.kind == K_CPX || o.kind == K_CPY || o.kind == K_STX ||
               o.kind == K_STY)
                  ? 2
                  : n),
        acc(m8 ? x86::Gp(x86::r14b) : x86::Gp(x86::r14w)) {}
  Operand sized_src() const {
    if (has_mem) return mem;
    return Imm(width == 1 ? (o.operand & 0xFF) : (o.operand & 0xFFFF));
  }
  const KvKernelOp &o;
  const uint32_t j;
  const uint8_t form;
  const int m8;
  const uint32_t n;
  const bool store;
  const uint32_t width;
  const x86::Gp acc;
  Where before;  // for leaving at this record untouched
  Last mine;
  Operand src;
  x86::Mem mem;
  bool has_mem = false;
  bool fuses = false;
};

// Record j, with the state `w` the code arrives with (left as the next record, emitted
// straight after, finds it): its steps in order.
void Bodies::record(uint32_t j, Where &w) {
  RecordStep r(t_, j);
  flags_from_compare_ = fused_;
  fused_ = false;
  if (!record_entry(r, w)) return;  // 1. a call site's entry
  r.before = w;
  record_guard(r, w);               // 2. the index guard
  record_cycles(r);                 // 3. the instruction's cycles
  record_operand(r, w);             // 4. the operand
  r.fuses = fuses_branch(j);
  if (!record_perform(r, w)) return;  // 5. the instruction
  record_known(r, w);               // 6. what is known of X, Y and D
  record_cycles_after(r, w);        // 7. the cycles into the state, D's bound
  record_way_on(r, w);              // 8. the way on
}

// 1. A call site's entry (its native, its window access) or a native called only above a
// bound of Y; false where that is the record's whole code.
bool Bodies::record_entry(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  if (t_.call[j]) {
    // The site's entry (a return or a native's next site jumps here with nothing pending).
    e_.use_nz(w);
    e_.settle_cycles(w);
    e_.last_to_reg(w.last);
    w.last = Last{};
    a_.bind(t_.stub[j]);
    check_entry(a_, t_, o.pc);
    if (t_.window[j]) {
      window_access(j, w);
      return false;
    }
    call_out(j, w);
    if (!t_.own_most[j]) return false;
    // The native performed nothing: the site's own instruction, as the run would go on.
    a_.bind(t_.own[j]);
    a_.cmp(rLeft, t_.own_most[j]);
    a_.jb(e_.epilogue());
    w = Where{};
    w.m = t_.m[j];
  } else if (t_.plain_y[j] && w.y.hi >= t_.plain_y[j]) {  // (Y proved below it: nothing to test)
    Label plain = a_.newLabel();
    a_.cmp(rY, t_.plain_y[j]);
    a_.jb(plain);
    Where called = w;
    call_out(j, called);
    a_.bind(plain);
    w.y.hi = std::min(w.y.hi, t_.plain_y[j] - 1);
  }
  return true;
}

// 2. The site's index guard, unless the code has proved it.
void Bodies::record_guard(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  Where &before = r.before;
  if (const KvKernelPolicy *g = t_.guard[j]) {
    const x86::Gp r = g->reg == KV_REG_X ? rX : g->reg == KV_REG_Y ? rY : rA;
    // An index the code has proved inside the guard's bounds is not tested again.
    Known none;
    Known &k = g->reg == KV_REG_X ? w.x : g->reg == KV_REG_Y ? w.y : none;
    if (g->lo > k.lo) {
      a_.cmp(r, g->lo);
      a_.jb(e_.leave(o.pc, before));
    }
    // A bound above and clear low bits as one test where the host has BMI2: the index (below
    // $10000) rotated right past those bits is at most the bound shifted alike only where it
    // is at most the bound with them clear (a set one turns up at bit 16 or above).
    const uint32_t low = g->clear_bits;
    const bool both = g->hi < k.hi && (low & ~k.clear) && low <= 0xFF && !(low & (low + 1));
    if (both && e_.bmi2()) {
      const uint32_t bits = uint32_t(__builtin_popcount(low));
      a_.rorx(x86::eax, r, bits);
      a_.cmp(x86::eax, g->hi >> bits);
      a_.ja(e_.leave(o.pc, before));
    } else {
      if (g->hi < k.hi) {
        a_.cmp(r, g->hi);
        a_.ja(e_.leave(o.pc, before));
      }
      if (g->clear_bits & ~k.clear) {
        a_.test(r, g->clear_bits);
        a_.jnz(e_.leave(o.pc, before));
      }
    }
    k.lo = std::max<uint32_t>(k.lo, g->lo), k.hi = std::min<uint32_t>(k.hi, g->hi), k.clear |= g->clear_bits;
  }
}

// 3. This instruction's cycles, as the next record may need them (Last).
void Bodies::record_cycles(RecordStep &r) {
  Last &mine = r.mine;
  const KvKernelOp &o = r.o;
  const int m8 = r.m8;
  mine.whole = false;
  mine.base = o.base;
  switch (o.kind) {
    case K_LDA: case K_ORA: case K_AND: case K_EOR: case K_ADC: case K_SBC: case K_CMP: case K_STA: case K_STZ:
      mine.base += !m8;
      break;
    case K_LDX: case K_LDY: case K_CPX: case K_CPY: case K_STX: case K_STY: case K_PHX: case K_PHY: case K_PLX:
    case K_PLY:
      mine.base += 1;
      break;
    case K_PHA: case K_PLA:
      mine.base += !m8;
      break;
    case K_INC: case K_DEC:
      mine.base += m8 ? 0 : 2;
      break;
    default:
      break;
  }
}

// 4. The operand: an immediate or a memory place (checks that leave come first).
void Bodies::record_operand(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint8_t form = r.form;
  Where &before = r.before;
  Last &mine = r.mine;
  const bool store = r.store;
  const uint32_t width = r.width;
  Operand &src = r.src;
  x86::Mem &mem = r.mem;
  bool &has_mem = r.has_mem;
  // The operand: an immediate or a memory place (checks that leave come first).
  switch (form) {
    case FORM_IMM:
      src = Imm(o.operand);
      break;
    case FORM_DP:
      // D tested once for the widest access since the stretch's top (or D's last change).
      if (o.operand + width > w.dp_proved) {
        a_.cmp(rD, 0x2000 - width - o.operand);
        a_.ja(e_.leave(o.pc, before));
        w.dp_proved = o.operand + width;
      }
      mem = x86::ptr(rWram, rD64, 0, int32_t(o.operand));
      has_mem = true;
      mine.dl = true;
      break;
    case FORM_AW:
      mem = x86::ptr(rWram, int32_t(o.operand));
      has_mem = true;
      break;
    case FORM_AR:
      mem = x86::ptr(rRom, int32_t(t_.bank_off + o.operand - 0x8000));
      has_mem = true;
      break;
    case FORM_LW:
      mem = x86::ptr(rWram, int32_t(o.operand - 0x7E0000));
      has_mem = true;
      break;
    case FORM_LR:
      mem = x86::ptr(rRom, int32_t(((o.operand >> 16) & 0x3F) * 0x8000 + (o.operand & 0x7FFF)));
      has_mem = true;
      break;
    case FORM_AX: case FORM_AY: {
      const x86::Gp r = form == FORM_AX ? rX : rY;
      const x86::Gp r64 = form == FORM_AX ? rX64 : rY64;
      const Known &k = form == FORM_AX ? w.x : w.y;
      // The index's bound, unless the code has proved it.
      const uint32_t most_index = (o.operand >= 0x8000 ? 0x10000 : 0x2000) - width - o.operand;
      if (k.hi > most_index) {
        a_.cmp(r, most_index);
        a_.ja(e_.leave(o.pc, before));
      }
      if (o.operand >= 0x8000) mem = x86::ptr(rRom, r64, 0, int32_t(t_.bank_off + o.operand - 0x8000));
      else mem = x86::ptr(rWram, r64, 0, int32_t(o.operand));
      has_mem = true;
      const uint32_t from = 0x100 - (o.operand & 0xFF);
      if (store) {
        mine.base += 1;
      } else if (k.hi < from || k.lo >= from) {
        // The index cycle known: the index stays on the base's page, or always leaves it.
        mine.base += k.lo >= from;
      } else {
        // The index cycle where the index leaves the base's page: taken with the record's
        // cycles, and given back (adc: +1) where it stays below (rLeft never drops below
        // what the stretch took in advance).
        a_.cmp(r, from);
        a_.adc(rLeft, 0);
        w.cycles += 1;
        mine.xc = true;
        mine.xc_y = form == FORM_AY;
        mine.xc_from = from;
      }
      break;
    }
    default:
      break;
  }
  if (has_mem) {
    mem.setSize(width);
    src = mem;
  }
}

// A compare: the difference for N and Z, whose borrow is C. A BEQ, BNE, BCC or BCS
// straight after it in the stretch takes Z or C from the host flags as they stand (an
// immediate's compare works on the differences shifted to the top).
void Bodies::record_compare(RecordStep &r, Where &w, const x86::Gp &reg32, int shift) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  const uint8_t form = r.form;
  const uint32_t width = r.width;
  x86::Mem &mem = r.mem;
  const bool fuses = r.fuses;
  auto sized_src = [&r]() { return r.sized_src(); };
  if (fuses) {
    // The branch takes the host flags of a plain compare; the difference is worked out on
    // the ways on that need N and Z (the operands unchanged until then).
    PendingCompare &c = w.cmp;
    c = PendingCompare{};
    c.reg = reg32 == rA ? 0 : reg32 == rX ? 1 : 2;
    c.width = uint8_t(width);
    c.shift = uint8_t(shift);
    c.imm_form = form == FORM_IMM;
    c.imm = o.operand & (width == 1 ? 0xFF : 0xFFFF);
    const x86::Gp narrow = width == 1 ? x86::Gp(reg32.r8()) : x86::Gp(reg32.r16());
    if (c.imm_form) {
      a_.cmp(narrow, c.imm);
    } else {
      c.mem = mem;
      a_.emit(x86::Inst::kIdCmp, narrow, mem);
    }
    // C as well where the branch's ways write it before they read it (the ways out work it
    // out from the operands, like N and Z).
    if (t_.c_unread_after(t_.follows(j, o.succ))) w.c_cmp = true;
    else a_.setae(x86::r8b);
    w.nz = Nz::Cmp;
    w.nz_in = false;
    fused_ = true;
    return;
  }
  a_.mov(rNZ, reg32);
  if (form == FORM_IMM) {
    a_.shl(rNZ, shift);
    a_.sub(rNZ, int32_t(uint32_t(o.operand & (width == 1 ? 0xFF : 0xFFFF)) << shift));
    a_.setae(x86::r8b);
    w.nz = Nz::Reg;
  } else {
    a_.emit(x86::Inst::kIdSub, width == 1 ? x86::Gp(x86::r9b) : x86::Gp(x86::r9w), sized_src());
    a_.setae(x86::r8b);
    // Before a BCC or BCS the difference stays low, so the branch finds the borrow.
    const uint8_t b = fuses ? t_.k->ops[t_.follows(j, o.succ)].kind : 0;
    if (b == K_BCC || b == K_BCS) {
      w.nz = width == 1 ? Nz::Low8 : Nz::Low16;
    } else {
      a_.shl(rNZ, shift);
      w.nz = Nz::Reg;
    }
  }
  w.nz_in = false;
  fused_ = fuses;
}

// 5. The instruction itself; false where it has left the code (a return).
bool Bodies::record_perform(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  const int m8 = r.m8;
  Where &before = r.before;
  Last &mine = r.mine;
  const uint32_t width = r.width;
  x86::Mem &mem = r.mem;
  bool &has_mem = r.has_mem;
  const x86::Gp &acc = r.acc;
  const bool fuses = r.fuses;
  auto sized_src = [&r]() { return r.sized_src(); };
  auto compare = [&](const x86::Gp &reg32, int shift) { record_compare(r, w, reg32, shift); };
  // The instruction counted where nothing can leave before it any more (the stack forms
  // and the window accesses count their own); a compare that fuses counts its branch too.
  const bool stack_form = o.kind == K_JSR || o.kind == K_RTS || o.kind == K_PHA || o.kind == K_PHX ||
                          o.kind == K_PHY || o.kind == K_PLA || o.kind == K_PLX || o.kind == K_PLY ||
                          o.kind == K_PHP || o.kind == K_PLP || o.kind == K_PHD || o.kind == K_PLD ||
                          o.kind == K_PHB;
  if (!t_.redirect[j] && !stack_form && !flags_from_compare_) count(fuses ? 2 : 1);
  if (t_.redirect[j]) {
    mine.base = 6 - m8;
    redirect_access(j, before, w);
  } else switch (o.kind) {
    case K_LDA:
      if (m8) {
        a_.emit(x86::Inst::kIdMov, x86::r14b, sized_src());
      } else if (has_mem) {
        a_.movzx(rA, mem);
      } else {
        a_.mov(rA, o.operand & 0xFFFF);
      }
      w.nz = m8 ? Nz::A8 : Nz::A16;
      break;
    case K_ORA: case K_AND: case K_EOR: {
      // An immediate that leaves A as it is (ORA and EOR with none of the bits, AND with all of
      // them) has only its N and Z, which are A's as they stand: nothing to perform.
      const uint32_t all = width == 1 ? 0xFF : 0xFFFF;
      const bool keeps_a = !has_mem && (o.operand & all) == (o.kind == K_AND ? all : 0);
      if (!keeps_a) {
        a_.emit(o.kind == K_ORA ? x86::Inst::kIdOr : o.kind == K_AND ? x86::Inst::kIdAnd : x86::Inst::kIdXor, acc,
                sized_src());
      }
      w.nz = m8 ? Nz::A8 : Nz::A16;
      break;
    }
    case K_ADC: case K_SBC:
      a_.bt(rC, 0);
      if (o.kind == K_ADC) {
        a_.emit(x86::Inst::kIdAdc, acc, sized_src());
        a_.setc(x86::r8b);
      } else {
        a_.cmc();
        a_.emit(x86::Inst::kIdSbb, acc, sized_src());
        a_.setae(x86::r8b);
      }
      if (j >= t_.v_dead.size() || !t_.v_dead[j]) a_.seto(x86::byte_ptr(rState, offsetof(KvJitState, v)));
      w.nz = m8 ? Nz::A8 : Nz::A16;
      break;
    case K_CMP: compare(rA, m8 ? 24 : 16); break;
    case K_CPX: compare(rX, 16); break;
    case K_CPY: compare(rY, 16); break;
    case K_LDX: case K_LDY: {
      const x86::Gp r = o.kind == K_LDX ? rX : rY;
      if (has_mem) a_.movzx(r, mem);
      else a_.mov(r, o.operand & 0xFFFF);
      w.nz = o.kind == K_LDX ? Nz::X : Nz::Y;
      break;
    }
    case K_STA: a_.mov(mem, acc); break;
    case K_STZ:
      a_.emit(x86::Inst::kIdMov, mem, Imm(0));
      break;
    case K_STX: a_.mov(mem, x86::r15w); break;
    case K_STY: a_.mov(mem, x86::bp); break;
    case K_INC: case K_DEC:
      // The step in rNZ's low byte or word, its shift to the top left until N or Z is read.
      a_.movzx(rNZ, mem);
      if (o.kind == K_INC) a_.inc(rNZ);
      else a_.dec(rNZ);
      a_.mov(mem, m8 ? x86::Gp(x86::r9b) : x86::Gp(x86::r9w));
      w.nz = m8 ? Nz::Low8 : Nz::Low16;
      w.nz_in = false;
      break;
    case K_CLC: a_.xor_(rC, rC); break;
    case K_SEC: a_.mov(rC, 1); break;
    case K_NOP: break;
    case K_INX: a_.inc(x86::r15w); w.nz = Nz::X; break;
    case K_DEX: a_.dec(x86::r15w); w.nz = Nz::X; break;
    case K_INY: a_.inc(x86::bp); w.nz = Nz::Y; break;
    case K_DEY: a_.dec(x86::bp); w.nz = Nz::Y; break;
    case K_TAX: a_.mov(rX, rA); w.nz = Nz::X; break;
    case K_TAY: a_.mov(rY, rA); w.nz = Nz::Y; break;
    case K_TXY: a_.mov(rY, rX); w.nz = Nz::Y; break;
    case K_TYX: a_.mov(rX, rY); w.nz = Nz::X; break;
    case K_TXA:
      if (m8) a_.mov(x86::r14b, x86::r15b);
      else a_.mov(rA, rX);
      w.nz = m8 ? Nz::A8 : Nz::A16;
      break;
    case K_TYA:
      if (m8) a_.mov(x86::r14b, x86::bpl);
      else a_.mov(rA, rY);
      w.nz = m8 ? Nz::A8 : Nz::A16;
      break;
    case K_XBA: a_.rol(x86::r14w, 8); w.nz = Nz::A8; break;
    case K_TCD:
      // D from the whole accumulator: the direct-page cycles so far at the old D first.
      e_.settle_cycles(w);
      a_.mov(rD, rA);
      d_set(rA, x86::rax);
      w.nz = Nz::A16;
      break;
    case K_TDC: a_.mov(rA, rD); w.nz = Nz::A16; break;
    case K_INC_A: a_.inc(acc); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_DEC_A: a_.dec(acc); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_ASL_A: a_.shl(acc, 1); a_.setc(x86::r8b); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_LSR_A: a_.shr(acc, 1); a_.setc(x86::r8b); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_REP: case K_SEP: break;
    case K_JSR: record_call(r, w); break;
    case K_PHA: case K_PHX: case K_PHY: case K_PLA: case K_PLX: case K_PLY: case K_PHP: case K_PLP: case K_PHD:
    case K_PLD: case K_PHB: record_stack(r, w); break;
    case K_RTS: record_return(r, w); return false;
    default: break;
  }
  return true;
}

// A JSR: the return address pushed, S's window tested (record_perform).
void Bodies::record_call(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const int m8 = r.m8;
  Where &before = r.before;
  Last &mine = r.mine;
  // A call of a grid step or a performed subroutine and the subroutine as one where they
  // allow it; else (and where they do not) the plain call.
  {
    const Label plain = a_.newLabel();
    grid_call(o, w, uint8_t(m8), mine.base, plain);
    performed_call(o, w, uint8_t(m8), mine.base, plain);
    a_.bind(plain);
  }
  // The return address (the call's last byte) at S and S - 1 in low work RAM; S outside
  // its window after the call ends the run at the target, as on the engine.
  const x86::Mem sp = x86::dword_ptr(rState, offsetof(KvJitState, sp));
  a_.mov(x86::eax, sp);
  if (!t_.stack_inside) {
    a_.lea(x86::ecx, x86::ptr(x86::rax, -1));
    a_.cmp(x86::ecx, 0x1FFE);
    a_.ja(e_.leave(o.pc, before));
  }
  count(1);
  a_.mov(x86::word_ptr(rWram, x86::rax, 0, -1), uint32_t((o.next - 1) & 0xFFFF));
  a_.sub(x86::eax, 2);
  if (t_.sp_min < 2) a_.and_(x86::eax, 0xFFFF);
  a_.mov(sp, x86::eax);
  w.cycles += mine.base;
  w.last = mine;
  const uint16_t tpc = uint16_t(o.operand);
  s_moved(e_.leave(tpc, w), -2);
  w.cycles -= mine.base;
}

// A push or a pull of a register, P, D or DB (record_perform).
void Bodies::record_stack(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  const int m8 = r.m8;
  const uint32_t n = r.n;
  Where &before = r.before;
  Last &mine = r.mine;
  // A register to or from the stack in low work RAM (S outside it: left to the engine);
  // S outside its window afterwards ends the run at the next record, as on the engine.
  const bool a_reg = o.kind == K_PHA || o.kind == K_PLA;
  const bool p_reg = o.kind == K_PHP || o.kind == K_PLP || o.kind == K_PHB;  // P or DB, a byte
  const bool d_reg = o.kind == K_PHD || o.kind == K_PLD;
  const bool push = o.kind == K_PHA || o.kind == K_PHX || o.kind == K_PHY || o.kind == K_PHP ||
                    o.kind == K_PHD || o.kind == K_PHB;
  const uint32_t bytes = a_reg ? n : p_reg ? 1 : 2;
  const x86::Gp r32 = a_reg ? rA : d_reg ? rD : o.kind == K_PHX || o.kind == K_PLX ? rX : rY;
  const x86::Gp r16 = a_reg  ? x86::Gp(x86::r14w)
                      : d_reg ? x86::Gp(x86::r11w)
                      : o.kind == K_PHX || o.kind == K_PLX ? x86::Gp(x86::r15w)
                                                           : x86::Gp(x86::bp);
  const x86::Mem sp = x86::dword_ptr(rState, offsetof(KvJitState, sp));
  if (o.kind == K_PHP) {
    // N and Z settled for P: the ways out below (the stack's test) find them so too, not
    // as still to be shifted (a memory step's result in rNZ's low byte or word).
    e_.use_nz(w);
    before.nz = w.nz, before.nz_in = w.nz_in;
    pack_p(m8);
  } else if (o.kind == K_PHB) {
    a_.mov(x86::rcx, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
    a_.movzx(x86::edx, x86::byte_ptr(x86::rcx, offsetof(Interp816, db)));
  }
  a_.mov(x86::eax, sp);
  if (push) {
    if (bytes == 2) {
      if (!t_.stack_inside) {
        a_.lea(x86::ecx, x86::ptr(x86::rax, -1));
        a_.cmp(x86::ecx, 0x1FFE);
        a_.ja(e_.leave(o.pc, before));
      }
      count(1);
      a_.mov(x86::word_ptr(rWram, x86::rax, 0, -1), r16);
    } else {
      if (!t_.stack_inside) {
        a_.cmp(x86::eax, 0x1FFF);
        a_.ja(e_.leave(o.pc, before));
      }
      count(1);
      a_.mov(x86::byte_ptr(rWram, x86::rax), p_reg ? x86::dl : x86::r14b);
    }
    a_.sub(x86::eax, bytes);
    if (t_.sp_min < bytes) a_.and_(x86::eax, 0xFFFF);
  } else if (o.kind == K_PLP) {
    // The pulled P: at the width the next record was translated for, X and D clear,
    // else left to the engine untouched.
    if (!t_.stack_inside) {
      a_.cmp(x86::eax, 0x1FFF - bytes);
      a_.ja(e_.leave(o.pc, before));
    }
    a_.movzx(x86::edx, x86::byte_ptr(rWram, x86::rax, 0, 1));
    a_.mov(x86::ecx, x86::edx);
    a_.and_(x86::ecx, 0x38);
    a_.cmp(x86::ecx, uint32_t(t_.m_after(j)) << 5);
    a_.jne(e_.leave(o.pc, before));
    count(1);
    a_.inc(x86::eax);
    flags_from_p(0xC3);
    w.nz = Nz::Reg;
    w.nz_in = false;
    a_.shr(x86::edx, 2);
    a_.and_(x86::edx, 1);
    a_.mov(x86::rcx, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
    a_.mov(x86::byte_ptr(x86::rcx, offsetof(Interp816, i)), x86::dl);
  } else {
    if (!t_.stack_inside) {
      a_.cmp(x86::eax, 0x1FFF - bytes);
      a_.ja(e_.leave(o.pc, before));
    }
    count(1);
    if (d_reg) e_.settle_cycles(w, x86::edx);  // the direct-page cycles so far at the old D
    if (bytes == 2) a_.movzx(r32, x86::word_ptr(rWram, x86::rax, 0, 1));
    else a_.mov(x86::r14b, x86::byte_ptr(rWram, x86::rax, 0, 1));
    a_.add(x86::eax, bytes);
    if (d_reg) {
      // D in the code's registers, the state and the CPU record, as TCD sets it.
      d_set(rD, x86::rcx);
      a_.mov(rNZ, rD);
      a_.shl(rNZ, 16);
      w.nz = Nz::Reg;
      w.nz_in = false;
    } else {
      w.nz = a_reg ? (m8 ? Nz::A8 : Nz::A16) : r32 == rX ? Nz::X : Nz::Y;
    }
  }
  a_.mov(sp, x86::eax);
  w.cycles += mine.base;
  w.last = mine;
  w.m = t_.m_after(j);
  s_moved(e_.leave(o.next, w), push ? -int32_t(bytes) : o.kind == K_PLP ? 1 : int32_t(bytes));
  w.cycles -= mine.base;
}

// An RTS: on at the return's stretch, or out (record_perform).
void Bodies::record_return(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  Where &before = r.before;
  Last &mine = r.mine;
  // The return address from S + 1 in low work RAM; the code leaves at it (the run's top
  // finds its stretch).
  const x86::Mem sp = x86::dword_ptr(rState, offsetof(KvJitState, sp));
  a_.mov(x86::eax, sp);
  if (!t_.stack_inside) {
    a_.cmp(x86::eax, 0x1FFD);
    a_.ja(e_.leave(o.pc, before));
  }
  count(1);
  a_.movzx(x86::ecx, x86::word_ptr(rWram, x86::rax, 0, 1));
  a_.inc(x86::cx);
  a_.add(x86::eax, 2);
  a_.mov(sp, x86::eax);
  w.cycles += mine.base;
  w.last = mine;
  e_.settle_cycles(w, x86::edx);  // (S in eax, the return's PC in ecx)
  // On at the return's stretch where S stays in its window and the stretch was
  // translated for this width and fits what is left; else the run's top takes it.
  const Label raw_out = e_.leave(0, w, true);
  s_moved(raw_out, 2);
  // The returns it is likely to take first, straight into their stretches.
  for (const uint32_t s : t_.returns[j]) {
    if (!t_.taken[s] || !t_.head[s] || t_.call[s] || t_.m[s] != w.m) continue;
    const Label other = a_.newLabel();
    a_.cmp(x86::ecx, uint32_t(t_.k->ops[s].pc));
    a_.jne(other);
    a_.cmp(rLeft, t_.most[s]);
    a_.jb(raw_out);
    // (The top's tests, where it has them, leave with N and Z and the last cycles as they come.)
    Where in = w;
    if (t_.reads_nz[s] || t_.tests_at_top(s)) e_.use_nz(in);
    if (t_.reads_last[s] || t_.tests_at_top(s)) e_.last_to_reg(in.last);
    a_.jmp(t_.top[s]);
    a_.bind(other);
  }
  const bool settled = w.nz == Nz::Reg;
  e_.use_nz(w);
  const Label out = settled ? raw_out : e_.leave(0, w, true);
  a_.mov(x86::rdx, uint64_t(uintptr_t(t_.k->site)));
  a_.movzx(x86::edx, x86::word_ptr(x86::rdx, x86::rcx, 1));
  a_.shl(x86::edx, 4);
  a_.mov(x86::rax, uint64_t(uintptr_t(t_.entries)));
  a_.add(x86::rdx, x86::rax);
  a_.mov(x86::rax, x86::qword_ptr(x86::rdx, offsetof(KvKernelEntry, body)));
  a_.test(x86::rax, x86::rax);
  a_.jz(out);
  a_.cmp(x86::byte_ptr(x86::rdx, offsetof(KvKernelEntry, m)), w.m);
  a_.jne(out);
  a_.cmp(rLeft, x86::dword_ptr(x86::rdx, offsetof(KvKernelEntry, most)));
  a_.jb(out);
  e_.last_to_reg(w.last);
  a_.jmp(x86::rax);
  w = Where{};
  return;
}

// 6. What the code knows of X, Y and D after the record.
void Bodies::record_known(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint8_t form = r.form;
  // What the code knows of X, Y and D after the record.
  switch (o.kind) {
    case K_LDX: case K_LDY: {
      Known &k = o.kind == K_LDX ? w.x : w.y;
      k = Known{};
      if (form == FORM_IMM) k.exactly(o.operand & 0xFFFF);
      break;
    }
    case K_TAX: case K_INX: case K_DEX: case K_PLX: w.x = Known{}; break;
    case K_TAY: case K_INY: case K_DEY: case K_PLY: w.y = Known{}; break;
    case K_TYX: w.x = w.y; break;
    case K_TXY: w.y = w.x; break;
    case K_TCD: case K_PLD: w.dp_proved = 0; break;
    default: break;
  }
}

// 7. The record's cycles into the state; a new D past its bound ends the code.
void Bodies::record_cycles_after(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  Last &mine = r.mine;
  // Cycles of the data forms: the direct-page cycle counted, the index cycle already taken.
  w.cycles += mine.base;
  if (mine.dl) ++w.dls;
  w.last = mine;
  w.m = t_.m_after(j);
  // A new D past its bound ends the code at the next record, the threaded run going on.
  if ((o.kind == K_TCD || o.kind == K_PLD) && t_.dp_entry) {
    a_.cmp(rD, t_.d_max);
    a_.ja(e_.leave(o.next, w));
    w.dp_proved = t_.dp_entry;
  }
}

// 8. The way on: a branch's or a jump's, out, into the next stretch, or straight on.
void Bodies::record_way_on(RecordStep &r, Where &w) {
  const KvKernelOp &o = r.o;
  const uint32_t j = r.j;
  if (is_branch(o.kind) || is_jump(o.kind)) {
    flow(j, o, w);
    return;
  }
  const uint32_t next_j = t_.follows(j, o.succ);
  if (!next_j) {
    a_.jmp(e_.leave(o.next, w));
    w = Where{};
    return;
  }
  if (t_.head[next_j]) {
    into(next_j, w, 0);
    w = Where{};
    return;
  }
  // Falls into the next record (emitted straight after: it is not a stretch's top).
}

// D, just set in rD from `from` (rA or rD itself), into its low-byte cycle (rDl), the state
// and the CPU record, as TCD sets it (clobbers `cpu`, a 64-bit register).
void Bodies::d_set(const x86::Gp &from, const x86::Gp &cpu) {
  a_.xor_(rDl, rDl);
  a_.test(from.r8(), from.r8());
  a_.setnz(x86::sil);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, dp)), rD);
  a_.mov(cpu, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, dp)), from.r16());
}

// Whether record j is a compare whose host flags the BEQ, BNE, BCC or BCS straight after it
// in the stretch takes as they stand.
bool Bodies::fuses_branch(uint32_t j) const {
  const KvKernelOp &o = t_.k->ops[j];
  if (o.kind != K_CMP && o.kind != K_CPX && o.kind != K_CPY) return false;
  const uint32_t b = t_.follows(j, o.succ);
  if (!b || t_.head[b] || t_.call[b] || t_.guard[b]) return false;
  const uint8_t kind = t_.k->ops[b].kind;
  return kind == K_BEQ || kind == K_BNE || kind == K_BCC || kind == K_BCS;
}

// Adds n performed guest instructions to the state's count (a profiling build's; clobbers
// the host flags).
void Bodies::count(uint32_t n) {
#ifdef KV_XLATE_GUEST_COUNT
  a_.add(x86::qword_ptr(rState, offsetof(KvJitState, guest)), n);
#else
  (void)n;
#endif
}

// To `out` where S (in eax), just moved by `delta` from inside its window (as S is wherever
// the code runs), has left it: past the one end it moved towards, where it cannot have
// wrapped; else as outside_window.
void Bodies::s_moved(Label out, int32_t delta) {
  if (delta < 0 && t_.sp_min >= uint32_t(-delta)) {
    a_.cmp(x86::eax, t_.sp_min);
    a_.jb(out);
  } else if (delta > 0 && t_.sp_max + uint32_t(delta) <= 0xFFFF) {
    a_.cmp(x86::eax, t_.sp_max);
    a_.ja(out);
  } else {
    outside_window(out);
  }
}

// To `out` where S (in eax) is outside its window (clobbers edx).
void Bodies::outside_window(Label out) {
  a_.lea(x86::edx, x86::ptr(x86::rax, -int32_t(t_.sp_min)));
  a_.cmp(x86::edx, t_.sp_max - t_.sp_min);
  a_.ja(out);
}

// On at the constant PC `pc` at width m, with the flags of a subtract from rLeft just made
// (`zf`; else rLeft is tested here where that is read): out there where it left nothing,
// else into the stretch at `pc` where its most fits what is left, or out there (clobbers
// rax, rcx, rdx). Into a stretch with a most, one subtract of it tests both (nothing left is
// less than the most) and is the top's own take of it. Where the code goes on, the state
// learns the PC only on the ways out.
void Bodies::on_at_constant(uint16_t pc, uint8_t m, bool zf) {
  const uint32_t s = t_.k->site[pc];
  if (s && t_.taken[s] && t_.head[s] && !t_.call[s] && t_.m[s] == m && t_.most[s]) {
    a_.sub(rLeft, t_.most[s]);
    a_.jae(t_.past[s]);
    a_.add(rLeft, t_.most[s]);
    leave_at(pc, m, e_.epilogue());
  } else if (s && t_.taken[s] && t_.head[s] && !t_.call[s] && t_.m[s] == m) {
    const Label out = a_.newLabel();
    if (!zf) a_.test(rLeft, rLeft);
    a_.jz(out);
    a_.cmp(rLeft, t_.most[s]);
    a_.jb(out);
    a_.jmp(t_.top[s]);
    a_.bind(out);
    leave_at(pc, m, e_.epilogue());
  } else {
    put_exit(pc, m);
    if (!zf) a_.test(rLeft, rLeft);
    a_.jz(e_.epilogue());
    on_at_pc();
  }
}

// On at the stretch (or native site) at the PC in the state, at the width there, fitting
// what is left; out where there is none (clobbers rax, rcx, rdx).
void Bodies::on_at_pc() {
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, pc)));
  a_.mov(x86::rdx, uint64_t(uintptr_t(t_.k->site)));
  a_.movzx(x86::eax, x86::word_ptr(x86::rdx, x86::rax, 1));
  a_.shl(x86::eax, 4);  // no site there: record 0, whose entry has no body
  a_.mov(x86::rdx, uint64_t(uintptr_t(t_.entries)));
  a_.add(x86::rdx, x86::rax);
  a_.mov(x86::rax, x86::qword_ptr(x86::rdx, offsetof(KvKernelEntry, body)));
  a_.test(x86::rax, x86::rax);
  a_.jz(e_.epilogue());
  a_.movzx(x86::ecx, x86::byte_ptr(x86::rdx, offsetof(KvKernelEntry, m)));
  a_.cmp(x86::ecx, x86::dword_ptr(rState, offsetof(KvJitState, mf)));
  a_.jne(e_.epilogue());
  a_.cmp(rLeft, x86::dword_ptr(x86::rdx, offsetof(KvKernelEntry, most)));
  a_.jb(e_.epilogue());
  a_.jmp(x86::rax);
}

// On from a site the code called (its native performed the subroutine there whole) at the
// PC in ecx, where that is the return of one of the kernel's calls of the site into a
// stretch translated for width m: the stretch's top straight away where its most fits what
// is left, else `out`. Any other PC falls through (clobbers nothing).
void Bodies::on_at_return(uint16_t site, uint8_t m, Label out) {
  for (uint32_t j = 1; j <= t_.n; ++j) {
    const KvKernelOp &c = t_.k->ops[j];
    if (c.kind != K_JSR || uint16_t(c.operand) != site || !t_.taken[j]) continue;
    const uint32_t s = t_.k->site[c.next];
    if (!s || !t_.taken[s] || !t_.head[s] || t_.call[s] || t_.m[s] != m) continue;
    const Label other = a_.newLabel();
    a_.cmp(x86::ecx, uint32_t(c.next));
    a_.jne(other);
    a_.cmp(rLeft, t_.most[s]);
    a_.jb(out);
    a_.jmp(t_.top[s]);
    a_.bind(other);
  }
}

// Goes from the instruction just emitted into record s, a stretch's top, with its extra
// cycles `extra` (a taken branch): there the stretch's most cycles must fit.
// `last`: nothing of this record is emitted after it (record s may then follow straight on).
// A stretch's code runs with its most cycles taken from rLeft in advance, so the way in
// takes the cycles performed and the next stretch's most in one: rLeft - k - dls * rDl,
// leaving where that is below 0 (what is left does not cover the stretch). rLeft itself
// never drops below 0, so a k with nothing that can make it so is taken with no test.
void Bodies::into(uint32_t s, Where w, uint32_t extra, bool last) {
  w.cycles += extra;
  w.last.base += extra;
  const int64_t k = int64_t(w.cycles) + t_.most[s];
  const uint32_t dls = w.dls;
  Where out = w;  // past the way in: rLeft holds stretch s's most in advance
  out.cycles = -int32_t(t_.most[s]);
  out.dls = 0;
  const Label leave = e_.leave(t_.k->ops[s].pc, out);
  auto take_dls = [&](bool test) {  // rLeft -= dls * rDl
    if (dls == 1) {
      a_.sub(rLeft, rDl);
    } else {
      a_.imul(x86::eax, rDl, dls);
      a_.sub(rLeft, x86::eax);
    }
    if (test) a_.jb(leave);
  };
  if (!dls) {
    if (k > 0) {
      a_.sub(rLeft, int32_t(k));
      a_.jb(leave);
    } else if (k < 0) {
      a_.add(rLeft, int32_t(-k));
    }
  } else if (k > 0) {
    if (dls == 1) {
      a_.lea(x86::eax, x86::ptr(rDl.r64(), int32_t(k)));
    } else if (dls == 2) {
      a_.lea(x86::eax, x86::ptr(rDl.r64(), rDl.r64(), 0, int32_t(k)));
    } else {
      a_.imul(x86::eax, rDl, dls);
      a_.add(x86::eax, int32_t(k));
    }
    a_.sub(rLeft, x86::eax);
    a_.jb(leave);
  } else if (dls == 2 && k + int64_t(dls) <= 0) {
    // What is given back and the two direct-page cycles taken in one subtract (of at most
    // nothing: no test).
    a_.lea(x86::eax, x86::ptr(rDl.r64(), rDl.r64(), 0, int32_t(k)));
    a_.sub(rLeft, x86::eax);
  } else {
    if (k < 0) a_.add(rLeft, int32_t(-k));
    take_dls(k + int64_t(dls) > 0);
  }
  t_.way_in(s, w.x, w.y);
  // N, Z and the last cycles in their registers where the stretch there reads them.
  if (t_.reads_nz[s]) e_.use_nz(w);
  if (t_.reads_last[s]) e_.last_to_reg(w.last);
  if (s != next_ || !last) {
    a_.jmp(t_.label[s]);
  } else {
    fell_at_ = a_.offset();
  }
}

// Leaves or goes on at the PC `pc` (record `s`, 0: none the code takes).
void Bodies::go(uint32_t s, uint16_t pc, const Where &w, uint32_t extra, bool last) {
  if (s) {
    into(s, w, extra, last);
    return;
  }
  Where x = w;
  x.cycles += extra;
  x.last.base += extra;
  a_.jmp(e_.leave(pc, x));
}

void Bodies::flow(uint32_t j, const KvKernelOp &o, Where &w) {
  const uint32_t t = t_.follows(j, o.target);
  const uint16_t tpc = t_.k->ops[j].operand & 0xFFFF;
  if (is_jump(o.kind)) {
    go(t, tpc, w, 0);
    w = Where{};
    return;
  }
  const uint32_t s = t_.follows(j, o.succ);
  // The condition into the host flags (a compare just before may have left them), then
  // the two ways. N and Z come from rNZ (lazy form: Z while no bit from 16 up is set, N
  // bit 31 or bit 0).
  x86::CondCode taken_when;
  switch (o.kind) {
    case K_BNE: case K_BEQ:
      if (flags_from_compare_) {
        taken_when = o.kind == K_BEQ ? x86::CondCode::kE : x86::CondCode::kNE;
        break;
      }
      e_.use_nz(w);
      a_.cmp(rNZ, 0x10000);
      taken_when = o.kind == K_BEQ ? x86::CondCode::kB : x86::CondCode::kAE;
      break;
    case K_BPL: case K_BMI:
      e_.use_nz(w);
      a_.test(rNZ, 0x80000001u);
      taken_when = o.kind == K_BMI ? x86::CondCode::kNZ : x86::CondCode::kZ;
      break;
    case K_BCC: case K_BCS:
      if (flags_from_compare_) {
        taken_when = o.kind == K_BCS ? x86::CondCode::kAE : x86::CondCode::kB;
        break;
      }
      a_.test(rC, rC);
      taken_when = o.kind == K_BCS ? x86::CondCode::kNZ : x86::CondCode::kZ;
      break;
    default:  // BVC, BVS
      a_.cmp(x86::byte_ptr(rState, offsetof(KvJitState, v)), 0);
      taken_when = o.kind == K_BVS ? x86::CondCode::kNE : x86::CondCode::kE;
      break;
  }
  Label other = a_.newLabel();
  if (s && s == next_) {
    // The way on is the next record: the taken way first (which jumps, even where it is the
    // next record too), then straight into it.
    a_.j(x86::negateCond(taken_when), other);
    go(t, tpc, w, 1, false);
    a_.bind(other);
    go(s, o.next, w, 0);
  } else {
    a_.j(taken_when, other);
    go(s, o.next, w, 0, false);
    a_.bind(other);
    go(t, tpc, w, 1);
  }
  w = Where{};
}

}  // namespace kv_translate_detail

#endif
