// The stage kernels' straight stretches translated to host code at bind (see
// engine_translate.h).
//
// Index:
//   1. the switch, the counters, the pages
//   2. which records a stretch takes, their widths, stretches and their most cycles
//   3. the emitter: host registers, operands, the lazy N/Z, leaving the code
//   4. the bodies, record by record
//   5. the bind: assemble, map, link the entries
//
// Every effect and cycle is the threaded run's (engine_predecoded.cpp), which is the
// executor's in the engine's state: native mode, binary arithmetic, 16-bit index registers,
// K and DB fixed while the code runs (no body here changes them; TCD and PLD set D in the CPU
// record as well as in the code's registers, PLP the I flag there, and a P it pulls with
// another width, X or D set is left to the engine).
#include "sim/kernels/engine/engine_translate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "sim/kernels/engine/engine_records.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"

using namespace kv_engine;

thread_local uint64_t g_kv_translated_entries = 0;

int g_kv_kernel_translate = -1;
static bool s_translate_without_bmi2 = false;

namespace {

// The bound of a kernel's code: a kernel whose code would exceed it stays on the engine.
#ifdef NDEBUG
constexpr size_t kCodeBytesPerSite = 160;
#else
constexpr size_t kCodeBytesPerSite = 160 + 96;  // with the checks at each stretch's top
#endif
constexpr size_t kCodeBytesBase = 4096;

}  // namespace

void KvKernelSetTranslated(bool on) { g_kv_kernel_translate = on ? 1 : 0; }
void KvKernelSetTranslatedWithoutBmi2(bool on) { s_translate_without_bmi2 = on; }
uint64_t KvKernelTranslatedEntries(void) { return g_kv_translated_entries; }
#ifdef KV_XLATE_GUEST_COUNT
thread_local uint64_t g_kv_translated_guest = 0;
bool KvKernelTranslatedGuestInstructions(uint64_t *out) {
  if (out) *out = g_kv_translated_guest;
  return true;
}
#else
bool KvKernelTranslatedGuestInstructions(uint64_t *) { return false; }
#endif
bool KvKernelTranslated(const KvKernel *k) { return k && k->code; }

#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include <asmjit/x86.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sim/kernels/engine/engine_translate_internal.h"

bool KvKernelTranslatorBuilt(void) { return true; }

static_assert(sizeof(KvKernelEntry) == 16, "a return finds its stretch's entry at 16 bytes a record");

namespace kv_translate_detail {

// ---- 2. records and stretches --------------------------------------------------------------

bool is_branch(uint8_t kind) {
  switch (kind) {
    case K_BPL: case K_BMI: case K_BVC: case K_BVS: case K_BCC: case K_BCS: case K_BNE: case K_BEQ:
      return true;
    default:
      return false;
  }
}
bool is_jump(uint8_t kind) { return kind == K_BRA || kind == K_BRL || kind == K_JMP || kind == K_JSR; }

Take take(const KvKernelOp &o, bool rom_bank, uint32_t rom_size) {
  const uint8_t r = operand_form(o.mode, o.operand, false, rom_bank, rom_size, false);
  const uint8_t w = operand_form(o.mode, o.operand, true, rom_bank, rom_size, false);
  // An indexed base whose first word lies inside its area (work RAM below $2000, the bank).
  auto indexed_fits = [&](uint8_t f) {
    if (f != FORM_AX && f != FORM_AY) return true;
    return o.operand < 0x8000 ? o.operand + 2 <= 0x2000 : o.operand <= 0xFFFE;
  };
  auto any = [](uint8_t f, std::initializer_list<uint8_t> forms) {
    for (uint8_t x : forms)
      if (x == f) return true;
    return false;
  };
  switch (o.kind) {
    case K_LDA: case K_ORA: case K_AND: case K_EOR: case K_ADC: case K_SBC: case K_CMP:
      return {r <= FORM_AY && indexed_fits(r), r};
    case K_STA:
      return {any(w, {FORM_DP, FORM_AW, FORM_LW, FORM_AX, FORM_AY}) && indexed_fits(w), w};
    case K_STZ:
      return {any(w, {FORM_DP, FORM_AW, FORM_AX}) && indexed_fits(w), w};
    case K_LDX: case K_LDY: case K_CPX: case K_CPY:
      return {any(r, {FORM_IMM, FORM_DP, FORM_AW}), r};
    case K_STX: case K_STY: case K_INC: case K_DEC:
      return {any(w, {FORM_DP, FORM_AW}), w};
    case K_CLC: case K_SEC: case K_NOP: case K_INX: case K_INY: case K_DEX: case K_DEY: case K_TAX: case K_TAY:
    case K_TXY: case K_TYX: case K_TXA: case K_TYA: case K_XBA: case K_INC_A: case K_DEC_A: case K_ASL_A:
    case K_LSR_A: case K_BPL: case K_BMI: case K_BVC: case K_BVS: case K_BCC: case K_BCS: case K_BNE: case K_BEQ:
    case K_BRA: case K_BRL: case K_JMP:
      return {true, FORM_NONE};
    case K_REP: case K_SEP:
      return {o.operand == 0x20, FORM_NONE};
    case K_TCD: case K_TDC: case K_JSR: case K_RTS: case K_PHA: case K_PHX: case K_PHY: case K_PLA: case K_PLX: case K_PLY:
    case K_PHP: case K_PLP: case K_PHD: case K_PLD: case K_PHB:
      return {true, FORM_NONE};
    default:
      return {false, FORM_NONE};
  }
}

// The most cycles of a record at width m (8-bit: m = 1).
uint32_t most_cycles(const KvKernelOp &o, uint8_t form, int m) {
  uint32_t c = o.base;
  switch (o.kind) {
    case K_LDA: case K_ORA: case K_AND: case K_EOR: case K_ADC: case K_SBC: case K_CMP: case K_STA: case K_STZ:
      c += !m;
      break;
    case K_LDX: case K_LDY: case K_CPX: case K_CPY: case K_STX: case K_STY: case K_PHX: case K_PHY: case K_PLX:
    case K_PLY:
      c += 1;
      break;
    case K_PHA: case K_PLA:
      c += !m;
      break;
    case K_INC: case K_DEC:
      c += m ? 0 : 2;
      break;
    default:
      break;
  }
  if (form == FORM_DP || form == FORM_AX || form == FORM_AY) c += 1;
  if (is_branch(o.kind)) c += 1;
  return c;
}

// ---- 3. the emitter ------------------------------------------------------------------------

Emitter::Emitter(x86::Assembler &a, Label epilogue)
    : a_(a), epilogue_(epilogue), stopped_(a.newLabel()),
      bmi2_(CpuInfo::host().hasFeature(CpuFeatures::X86::kBMI2) && !s_translate_without_bmi2) {}

// What every way into a stretch must hold (kv_jit_enter says it for the ways in from C++):
// checked by the code itself at each stretch's top and each call site's entry in debug
// builds, so that the ways in from the code (a return, a native's next site, a kernel's own
// code going on) are checked in the same one place. Clobbers rax, rcx, rdx and the host
// flags, which nothing carries into a stretch's top.
#ifndef NDEBUG
[[noreturn]] void entry_broken(const KvJitState *st, uint32_t pc) {
  std::fprintf(stderr, "[kernel translate] stretch at $%04X entered outside what it was made for (S %04X, D %04X)\n",
               pc, st->sp, st->dp);
  std::abort();
}
#endif
void check_entry(x86::Assembler &a, const Translation &t, uint16_t pc) {
#ifndef NDEBUG
  Label broken = a.newLabel(), fine = a.newLabel();
  a.mov(x86::rax, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  a.mov(x86::cl, x86::byte_ptr(x86::rax, offsetof(Interp816, e)));
  a.or_(x86::cl, x86::byte_ptr(x86::rax, offsetof(Interp816, d)));
  a.or_(x86::cl, x86::byte_ptr(x86::rax, offsetof(Interp816, xf)));
  a.jnz(broken);
  a.movzx(x86::ecx, x86::word_ptr(x86::rax, offsetof(Interp816, dp)));
  a.cmp(x86::ecx, rD);
  a.jne(broken);
  a.cmp(x86::ecx, t.d_max);
  a.ja(broken);
  a.xor_(x86::edx, x86::edx);
  a.test(x86::cl, x86::cl);
  a.setnz(x86::dl);
  a.cmp(x86::edx, rDl);
  a.jne(broken);
  a.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, sp)));
  a.sub(x86::eax, t.s_min);
  a.cmp(x86::eax, t.s_max - t.s_min);
  a.ja(broken);
  for (const x86::Gp &r : {rA, rX, rY}) {
    a.cmp(r, 0xFFFF);
    a.ja(broken);
  }
  a.jmp(fine);
  a.bind(broken);
  a.mov(x86::rdi, rState);
  a.mov(x86::esi, uint32_t(pc));
  a.mov(x86::rax, uint64_t(uintptr_t(&entry_broken)));
  a.call(x86::rax);
  a.bind(fine);
#else
  (void)a, (void)t, (void)pc;
#endif
}

// ---- 4. the bodies -------------------------------------------------------------------------

// Record j, with the state `w` the code arrives with (left as the next record, emitted
// straight after, finds it).
void Bodies::record(uint32_t j, Where &w) {
  const KvKernelOp &o = t_.k->ops[j];
  const uint8_t form = t_.form[j];
  const int m8 = t_.m[j];
  flags_from_compare_ = fused_;
  fused_ = false;
  const uint32_t n = m8 ? 1 : 2;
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
      return;
    }
    call_out(j, w);
    if (!t_.own_most[j]) return;
    // The native performed nothing: the site's own instruction, as the run would go on.
    a_.bind(t_.own[j]);
    a_.cmp(rLeft, t_.own_most[j]);
    a_.jb(e_.epilogue());
    w = Where{};
    w.m = t_.m[j];
  } else if (t_.plain_y[j]) {
    Label plain = a_.newLabel();
    a_.cmp(rY, t_.plain_y[j]);
    a_.jb(plain);
    Where called = w;
    call_out(j, called);
    a_.bind(plain);
    w.y.hi = std::min(w.y.hi, t_.plain_y[j] - 1);
  }
  Where before = w;  // for leaving at this record untouched
  if (const KvKernelPolicy *g = t_.guard[j]) {
    const x86::Gp r = g->reg == KV_REG_X ? rX : g->reg == KV_REG_Y ? rY : rA;
    // An index the code has proved inside the guard's bounds is not tested again.
    Known none;
    Known &k = g->reg == KV_REG_X ? w.x : g->reg == KV_REG_Y ? w.y : none;
    if (g->lo > k.lo) {
      a_.cmp(r, g->lo);
      a_.jb(e_.leave(o.pc, before));
    }
    if (g->hi < k.hi) {
      a_.cmp(r, g->hi);
      a_.ja(e_.leave(o.pc, before));
    }
    if (g->clear_bits & ~k.clear) {
      a_.test(r, g->clear_bits);
      a_.jnz(e_.leave(o.pc, before));
    }
    k.lo = std::max<uint32_t>(k.lo, g->lo), k.hi = std::min<uint32_t>(k.hi, g->hi), k.clear |= g->clear_bits;
  }
  // This instruction's cycles, as the next record may need them (Last).
  Last mine;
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
  const bool store = o.kind == K_STA || o.kind == K_STZ || o.kind == K_STX || o.kind == K_STY ||
                     o.kind == K_INC || o.kind == K_DEC;
  const uint32_t width = (o.kind == K_LDX || o.kind == K_LDY || o.kind == K_CPX || o.kind == K_CPY ||
                          o.kind == K_STX || o.kind == K_STY)
                             ? 2
                             : n;
  // The operand: an immediate or a memory place (checks that leave come first).
  Operand src;
  x86::Mem mem;
  bool has_mem = false;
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
  const x86::Gp acc = m8 ? x86::Gp(x86::r14b) : x86::Gp(x86::r14w);
  auto sized_src = [&]() -> Operand {
    if (has_mem) return mem;
    return Imm(width == 1 ? (o.operand & 0xFF) : (o.operand & 0xFFFF));
  };
  // A compare: the difference for N and Z, whose borrow is C. A BEQ, BNE, BCC or BCS
  // straight after it in the stretch takes Z or C from the host flags as they stand (an
  // immediate's compare works on the differences shifted to the top).
  const bool fuses = fuses_branch(j);
  auto compare = [&](const x86::Gp &reg32, int shift) {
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
  };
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
    case K_ORA: a_.emit(x86::Inst::kIdOr, acc, sized_src()); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_AND: a_.emit(x86::Inst::kIdAnd, acc, sized_src()); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_EOR: a_.emit(x86::Inst::kIdXor, acc, sized_src()); w.nz = m8 ? Nz::A8 : Nz::A16; break;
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
      a_.seto(x86::byte_ptr(rState, offsetof(KvJitState, v)));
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
      a_.xor_(rDl, rDl);
      a_.test(x86::r14b, x86::r14b);
      a_.setnz(x86::sil);
      a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, dp)), rD);
      a_.mov(x86::rax, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
      a_.mov(x86::word_ptr(x86::rax, offsetof(Interp816, dp)), x86::r14w);
      w.nz = Nz::A16;
      break;
    case K_TDC: a_.mov(rA, rD); w.nz = Nz::A16; break;
    case K_INC_A: a_.inc(acc); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_DEC_A: a_.dec(acc); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_ASL_A: a_.shl(acc, 1); a_.setc(x86::r8b); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_LSR_A: a_.shr(acc, 1); a_.setc(x86::r8b); w.nz = m8 ? Nz::A8 : Nz::A16; break;
    case K_REP: case K_SEP: break;
    case K_JSR: {
      // A call of a grid step and the step as one where they allow it; else (and where they
      // do not) the plain call.
      {
        const Label plain = a_.newLabel();
        grid_call(o, w, uint8_t(m8), mine.base, plain);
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
      if (t_.s_min < 2) a_.and_(x86::eax, 0xFFFF);
      a_.mov(sp, x86::eax);
      w.cycles += mine.base;
      w.last = mine;
      const uint16_t tpc = uint16_t(o.operand);
      s_moved(e_.leave(tpc, w), -2);
      w.cycles -= mine.base;
      break;
    }
    case K_PHA: case K_PHX: case K_PHY: case K_PLA: case K_PLX: case K_PLY: case K_PHP: case K_PLP: case K_PHD:
    case K_PLD: case K_PHB: {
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
        e_.use_nz(w);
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
        if (t_.s_min < bytes) a_.and_(x86::eax, 0xFFFF);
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
          a_.xor_(rDl, rDl);
          a_.test(x86::r11b, x86::r11b);
          a_.setnz(x86::sil);
          a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, dp)), rD);
          a_.mov(x86::rcx, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
          a_.mov(x86::word_ptr(x86::rcx, offsetof(Interp816, dp)), x86::r11w);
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
      break;
    }
    case K_RTS: {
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
      e_.use_nz(w);
      e_.settle_cycles(w, x86::edx);  // (S in eax, the return's PC in ecx)
      // On at the return's stretch where S stays in its window and the stretch was
      // translated for this width and fits what is left; else the run's top takes it.
      const Label out = e_.leave(0, w, true);
      s_moved(out, 2);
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
    default: break;
  }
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
  if (delta < 0 && t_.s_min >= uint32_t(-delta)) {
    a_.cmp(x86::eax, t_.s_min);
    a_.jb(out);
  } else if (delta > 0 && t_.s_max + uint32_t(delta) <= 0xFFFF) {
    a_.cmp(x86::eax, t_.s_max);
    a_.ja(out);
  } else {
    outside_window(out);
  }
}

// To `out` where S (in eax) is outside its window (clobbers edx).
void Bodies::outside_window(Label out) {
  a_.lea(x86::edx, x86::ptr(x86::rax, -int32_t(t_.s_min)));
  a_.cmp(x86::edx, t_.s_max - t_.s_min);
  a_.ja(out);
}

// On at the constant PC `pc` at width m with the flags of a subtract from rLeft just made:
// out there where it left nothing, else into the stretch at `pc` where its most fits what
// is left, or out there (clobbers rax, rcx, rdx).
void Bodies::on_at_constant(uint16_t pc, uint8_t m) {
  put_exit(pc, m);
  a_.jz(e_.epilogue());
  const uint32_t s = t_.k->site[pc];
  if (s && t_.taken[s] && t_.head[s] && !t_.call[s] && t_.m[s] == m) {
    a_.cmp(rLeft, t_.most[s]);
    a_.jb(e_.epilogue());
    a_.jmp(t_.top[s]);
  } else {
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
  } else {
    if (k < 0) a_.add(rLeft, int32_t(-k));
    take_dls(k + int64_t(dls) > 0);
  }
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

using namespace kv_translate_detail;

namespace {

class Errors : public ErrorHandler {
 public:
  Error last = kErrorOk;
  void handleError(Error err, const char *, BaseEmitter *) override { last = err; }
};

// The kernel's code into `a`: the entry and exit, then every stretch; `reads_last` and
// `reads_nz` get, per stretch, whether its code reads the cycles of the instruction before it
// (rLast) and N and Z (rNZ) as it arrives (a way into it from the code sets them only where
// it does).
void assemble(x86::Assembler &a, Translation &t, Label &enter, uint32_t &stretches, std::vector<uint8_t> &reads_last,
              std::vector<uint8_t> &reads_nz) {
  const uint32_t n = t.n;
  stretches = 0;
  Label epilogue = a.newLabel();
  enter = a.newLabel();
  t.label.resize(n + 1);
  t.top.resize(n + 1);
  t.stub.resize(n + 1);
  for (uint32_t j = 1; j <= n; ++j) {
    if (t.taken[j]) t.label[j] = a.newLabel();
    if (t.taken[j] && t.head[j] && !t.call[j]) t.top[j] = a.newLabel();
    if (t.call[j]) t.stub[j] = a.newLabel();
  }
  t.own.resize(n + 1);
  for (uint32_t j = 1; j <= n; ++j)
    if (t.own_most[j]) t.own[j] = a.newLabel();

  // void enter(KvJitState *): the registers in, on to the stretch's body.
  a.bind(enter);
  for (const x86::Gp &r : {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15}) a.push(r);
  a.sub(x86::rsp, 8);  // the stack aligned for the calls the code makes
  a.mov(rState, x86::rdi);
  a.mov(rA, x86::dword_ptr(rState, offsetof(KvJitState, a)));
  a.mov(rX, x86::dword_ptr(rState, offsetof(KvJitState, x)));
  a.mov(rY, x86::dword_ptr(rState, offsetof(KvJitState, y)));
  a.mov(rC, x86::dword_ptr(rState, offsetof(KvJitState, c)));
  a.mov(rNZ, x86::dword_ptr(rState, offsetof(KvJitState, nz)));
  a.mov(rLeft, x86::dword_ptr(rState, offsetof(KvJitState, left)));
  a.mov(rLast, x86::dword_ptr(rState, offsetof(KvJitState, last)));
  a.mov(rD, x86::dword_ptr(rState, offsetof(KvJitState, dp)));
  a.mov(rDl, x86::dword_ptr(rState, offsetof(KvJitState, dl)));
  a.mov(rWram, x86::qword_ptr(rState, offsetof(KvJitState, wram)));
  a.mov(rRom, uint64_t(uintptr_t(t.rom)));
  a.jmp(x86::qword_ptr(rState, offsetof(KvJitState, body)));
  // The registers out (the leaving code has stored PC, the width and the last cycles).
  a.bind(epilogue);
  a.mov(x86::dword_ptr(rState, offsetof(KvJitState, a)), rA);
  a.mov(x86::dword_ptr(rState, offsetof(KvJitState, x)), rX);
  a.mov(x86::dword_ptr(rState, offsetof(KvJitState, y)), rY);
  a.mov(x86::dword_ptr(rState, offsetof(KvJitState, c)), rC);
  a.mov(x86::dword_ptr(rState, offsetof(KvJitState, nz)), rNZ);
  a.mov(x86::dword_ptr(rState, offsetof(KvJitState, left)), rLeft);
  a.add(x86::rsp, 8);
  for (const x86::Gp &r : {x86::r15, x86::r14, x86::r13, x86::r12, x86::rbp, x86::rbx}) a.pop(r);
  a.ret();

  Emitter e(a, epilogue);
  Bodies bodies(a, e, t);
  Where w;
  uint32_t head = 0;
  std::vector<uint32_t> outside;  // stretch tops whose entry from outside is after the stretches
  for (uint32_t j = 1; j <= n; ++j) {
    if (!t.taken[j]) continue;
    if (t.head[j]) {
      if (head) reads_last[head] = e.whole_read, reads_nz[head] = e.nz_read;
      e.whole_read = e.nz_read = false;
      head = j;
      w = Where{};
      w.m = t.m[j];
      w.cycles = -int32_t(t.most[j]);
      w.dp_proved = t.dp_entry;
      ++stretches;
      // The entry from outside the code's own jumps (the run's top, a return, a native's next
      // site): the stretch's most taken in advance. Here where nothing falls into it, else
      // after the stretches.
      if (!t.call[j] && bodies.fell_at_ != a.offset()) {
        a.bind(t.top[j]);
        if (t.most[j]) a.sub(rLeft, t.most[j]);
      } else if (!t.call[j]) {
        outside.push_back(j);
      }
    }
    a.bind(t.label[j]);
    if (a.logger()) {  // the dump's listing: each record by its PC, kind and width
      char line[48];
      std::snprintf(line, sizeof line, "%s$%04X kind %u m %u", t.head[j] ? "stretch " : "", t.k->ops[j].pc,
                    unsigned(t.k->ops[j].kind), unsigned(t.m[j]));
      a.comment(line);
    }
    if (t.head[j] && !t.call[j]) check_entry(a, t, t.k->ops[j].pc);
    bodies.next_ = 0;
    for (uint32_t i = j + 1; i <= n && !bodies.next_; ++i)
      if (t.taken[i]) bodies.next_ = i;
    bodies.record(j, w);
  }
  if (head) reads_last[head] = e.whole_read, reads_nz[head] = e.nz_read;
  for (uint32_t j : outside) {
    a.bind(t.top[j]);
    if (t.most[j]) a.sub(rLeft, t.most[j]);
    a.jmp(t.label[j]);
  }
  e.emit_leaves();
  e.emit_stopped();
}


// A kernel's code into the folder `dir`: NAME.bin, the bytes as placed, and NAME.txt, the
// address they run at and the listing (a tool's aid: objdump -b binary -m i386:x86-64
// --adjust-vma=ADDRESS NAME.bin; a profile's addresses fall on those).
void dump_code(const char *dir, const char *name, const void *pages, size_t bytes, const StringLogger &listing) {
  const std::string base = std::string(dir) + "/" + (name ? name : "kernel");
  if (FILE *f = std::fopen((base + ".bin").c_str(), "wb")) {
    std::fwrite(pages, 1, bytes, f);
    std::fclose(f);
  }
  if (FILE *f = std::fopen((base + ".txt").c_str(), "w")) {
    std::fprintf(f, "address %p bytes %zu\n", pages, bytes);
    std::fwrite(listing.data(), 1, listing.dataSize(), f);
    std::fclose(f);
  }
}

}  // namespace

// ---- 5. the bind --------------------------------------------------------------------------

bool kv_kernel_translate(KvKernel *k, const uint8_t *rom, uint32_t rom_size) {
  kv_kernel_translate_free(k);
  if (g_kv_kernel_translate < 0) g_kv_kernel_translate = KvSwitchOn(KvSw("KV_KERNEL_TRANSLATE")) ? 1 : 0;  // on unless "0"
  if (g_kv_kernel_translate <= 0 || !k || !k->ops || !k->site || !k->sites) return false;
  const KvKernelDescriptor *d = k->descriptor;
  Translation t;
  t.k = k;
  t.rom = rom;
  t.rom_size = rom_size;
  t.rom_bank = !d->db_any && !(d->bank & 0x40) && (d->bank & 0x3F) * 0x8000u + 0x8000 <= rom_size;
  t.bank_off = (d->bank & 0x3F) * 0x8000u;
  t.n = k->sites;
  t.s_min = d->s_min;
  t.s_max = d->s_max;
  t.stack_inside = t.s_min >= 1 && t.s_min <= t.s_max && t.s_max + 2 <= 0x1FFF;
  t.d_max = d->d_max;
  t.dp_entry = d->d_max < 0x2000 ? 0x2000 - d->d_max : 0;
  const uint32_t n = t.n;
  t.taken.assign(n + 1, 0);
  t.form.assign(n + 1, FORM_NONE);
  t.m.assign(n + 1, 0);
  t.head.assign(n + 1, 0);
  t.jumped_to.assign(n + 1, 0);
  t.most.assign(n + 1, 0);
  t.call.assign(n + 1, 0);
  t.guard.assign(n + 1, nullptr);
  t.plain_y.assign(n + 1, 0);
  t.window.assign(n + 1, nullptr);
  t.redirect.assign(n + 1, 0);
  std::vector<KvWorldGuestPlan> window_plans(n + 1);
  uint32_t count = 0;
  for (uint32_t j = 1; j <= n; ++j) {
    const KvKernelOp &o = k->ops[j];
    const uint8_t f = k->flags[o.pc];
    // A record whose width the bind does not know is left to the engine, but for a return,
    // which does the same at either width: it is taken as a 16-bit record, so the code comes
    // into it only where it knows the width is 16 bits (a stretch's top tests it, a PLP
    // before it tests the width it pulls), and its way on tests the return's stretch for it.
    if (!(f & F_M_KNOWN) && o.kind != K_RTS) continue;
    // A site the general path takes whole: only a hook's subroutine, which the code calls.
    if (!o.kind && !(o.policy && d->policies[k->policy[o.pc]].kind == KV_POLICY_HOOK_SUBROUTINE)) continue;
    const uint8_t m = (f & F_M_ONE) ? 1 : 0;
    if (o.need_m != 2 && o.need_m != m) continue;
    // The policies the code performs: a width check (the code runs only at the width the
    // bind knows), an index guard, and a kernel's own code at the site, which the code calls
    // and goes on where it left.
    bool call = false, redirect = false;
    if (o.policy) {
      const KvKernelPolicy &p = d->policies[k->policy[o.pc]];
      if ((p.kind == KV_POLICY_NATIVE && p.native) || p.kind == KV_POLICY_HOOK_SUBROUTINE) call = true;
      else if (p.kind == KV_POLICY_INDEX_GUARD) t.guard[j] = &p;
      else if (p.kind == KV_POLICY_REDIRECT) redirect = true;
      else if (p.kind != KV_POLICY_WIDTH && p.kind != KV_POLICY_NATIVE) continue;
    }
    Take tk{true, FORM_NONE};
    if (redirect) {
      // A long load or store of the whole accumulator whose window refuses an access outside
      // its array, on every world class; any other redirect stays the engine's.
      const KvKernelPolicy &p = d->policies[k->policy[o.pc]];
      KvWorldGuestPlan &plan = window_plans[j];
      const bool planned = (o.kind == K_LDA || o.kind == K_STA) &&
                           KvWorldGuestPlanSite(&plan, uint32_t(d->bank) << 16 | o.pc, rom, rom_size);
      const uint8_t op = plan.opcode;
      const bool long_access = o.kind == K_LDA ? op == 0xAF || op == 0xBF : op == 0x8F || op == 0x9F;
      if (!p.refuse_outside || p.min_class || !planned || !long_access) {
        plan.key = 0;
        continue;
      }
      t.redirect[j] = 1;
    } else if (!call) {
      tk = take(o, t.rom_bank, rom_size);
    } else if (const KvKernelPolicy &p = d->policies[k->policy[o.pc]]; p.plain_read && o.mode == M_ABY &&
               o.operand >= 0x8000 && (o.kind == K_LDA || o.kind == K_ADC || o.kind == K_CMP)) {
      // A table read the threaded run performs itself (the routine's own bank, Y at most the
      // policy's bound, the word inside the bank); else the site's own code.
      const Take plain = take(o, t.rom_bank, rom_size);
      if (plain.ok && plain.form == FORM_AY) {
        tk = plain;
        call = false;
        t.plain_y[j] = std::min<uint32_t>(p.hi, 0xFFFEu - o.operand) + 1;
      }
    }
    if (!tk.ok) continue;
    t.taken[j] = 1;
    t.call[j] = call;
    t.form[j] = tk.form;
    t.m[j] = m;
    ++count;
  }
  if (!count) return false;
  // The long accesses whose window the code opens itself: the site's plan from the image.
  uint32_t window_count = 0;
  for (uint32_t j = 1; j <= n; ++j) {
    if (t.redirect[j]) {
      ++window_count;
      continue;
    }
    if (!t.call[j]) continue;
    const KvKernelOp &o = k->ops[j];
    const KvKernelPolicy &p = d->policies[k->policy[o.pc]];
    KvWorldGuestPlan &plan = window_plans[j];
    if (p.kind != KV_POLICY_NATIVE || !p.window_long ||
        !KvWorldGuestPlanSite(&plan, uint32_t(d->bank) << 16 | o.pc, rom, rom_size))
      continue;
    if (plan.opcode == 0xAF || plan.opcode == 0xBF || plan.opcode == 0x8F || plan.opcode == 0x9F) ++window_count;
    else plan.key = 0;
  }
  auto *window_sites =
      window_count ? static_cast<KvWorldGuestSite *>(std::calloc(window_count, sizeof(KvWorldGuestSite))) : nullptr;
  if (window_count && !window_sites) return false;
  struct FreeSites {
    KvWorldGuestSite *&p;
    ~FreeSites() { std::free(p); }
  } free_sites{window_sites};
  for (uint32_t j = 1, i = 0; j <= n; ++j) {
    if (!window_plans[j].key) continue;
    KvWorldGuestSiteInit(&window_sites[i], window_plans[j]);
    t.window[j] = &window_sites[i++];
  }
  // A native's site whose own instruction the code can perform (the record after a call is
  // a stretch's top, so its own cycles are all the test needs).
  t.own_most.assign(n + 1, 0);
  for (uint32_t j = 1; j <= n; ++j) {
    const KvKernelOp &o = k->ops[j];
    if (!t.call[j] || t.window[j] || !o.kind || d->policies[k->policy[o.pc]].kind != KV_POLICY_NATIVE) continue;
    if (o.need_m != 2 && o.need_m != t.m[j]) continue;
    const Take own = take(o, t.rom_bank, rom_size);
    if (!own.ok) continue;
    t.form[j] = own.form;
    t.own_most[j] = most_cycles(o, own.form, t.m[j]);
  }
  for (uint32_t j = 1; j <= n; ++j) {
    if (!t.taken[j] || (t.call[j] && !t.own_most[j])) continue;
    const KvKernelOp &o = k->ops[j];
    if (is_branch(o.kind) || is_jump(o.kind)) {
      if (const uint32_t s = t.follows(j, o.target)) t.jumped_to[s] = 1;
      if (const uint32_t s = t.follows(j, o.succ)) t.jumped_to[s] = 1;
    }
  }
  // The routine's entries are entered from outside its records (the general path hands the
  // run over there): each is a stretch's top, else its run would take the threaded path.
  for (size_t i = 0; i < d->entry_count; ++i)
    if (const uint32_t s = k->site[d->entries[i]]) t.jumped_to[s] = 1;
  // A stretch's top: a record that the one before it (by PC) does not fall straight into.
  for (uint32_t j = 1; j <= n; ++j) {
    if (!t.taken[j]) continue;
    const bool straight = j > 1 && t.taken[j - 1] && !t.call[j - 1] && !is_branch(k->ops[j - 1].kind) &&
                          !is_jump(k->ops[j - 1].kind) && t.follows(j - 1, k->ops[j - 1].succ) == j;
    t.head[j] = !straight || t.jumped_to[j];
  }
  // The most cycles of each record's rest of its stretch, from the end.
  std::vector<uint32_t> rest(n + 2, 0);
  for (uint32_t j = n; j >= 1; --j) {
    if (!t.taken[j]) continue;
    const KvKernelOp &o = k->ops[j];
    if (t.call[j]) continue;  // the site's own code tests what is left itself
    rest[j] = t.redirect[j] ? 6 - t.m[j] : most_cycles(o, t.form[j], t.m[j]);
    if (!is_branch(o.kind) && !is_jump(o.kind)) {
      const uint32_t s = t.follows(j, o.succ);
      if (s && !t.head[s]) rest[j] += rest[s];
    }
  }
  for (uint32_t j = 1; j <= n; ++j) t.most[j] = rest[j];

  auto *entries = static_cast<KvKernelEntry *>(std::calloc(n + 1, sizeof(KvKernelEntry)));
  if (!entries) return false;
  t.entries = entries;
  struct FreeEntries {
    KvKernelEntry *&p;
    ~FreeEntries() { std::free(p); }
  } free_entries{entries};

  CodeHolder code;
  Errors errors;
  Label enter;
  uint32_t stretches = 0;
  {
    // A first pass, which sets both everywhere, finds the stretches whose code reads rLast
    // or rNZ as it arrives.
    t.reads_last.assign(n + 1, 1);
    t.reads_nz.assign(n + 1, 1);
    CodeHolder first;
    Errors first_errors;
    first.init(Environment::host());
    first.setErrorHandler(&first_errors);
    x86::Assembler a(&first);
    std::vector<uint8_t> last(n + 1, 1), nz(n + 1, 1);
    assemble(a, t, enter, stretches, last, nz);
    t.reads_last = last;
    t.reads_nz = nz;
  }
  code.init(Environment::host());
  code.setErrorHandler(&errors);
  // The dump (KV_KERNEL_TRANSLATE_DUMP): the listing of the code as it is assembled.
  const char *dump = KvSwitchText(KvSw("KV_KERNEL_TRANSLATE_DUMP"));
  StringLogger listing;
  if (dump && *dump) {
    listing.addFlags(FormatFlags::kMachineCode | FormatFlags::kHexOffsets | FormatFlags::kHexImms);
    code.setLogger(&listing);
  }
  {
    x86::Assembler a(&code);
    std::vector<uint8_t> last(n + 1, 1), nz(n + 1, 1);
    assemble(a, t, enter, stretches, last, nz);
  }
  if (errors.last != kErrorOk) {
    std::fprintf(stderr, "[kernel translate] %s: %s; the kernel stays on the engine\n", d->name ? d->name : "?",
                 DebugUtils::errorAsString(errors.last));
    return false;
  }
  code.flatten();
  code.resolveUnresolvedLinks();
  const size_t bytes = code.codeSize();
  const size_t bound = kCodeBytesBase + kCodeBytesPerSite * k->sites;
  if (bytes > bound) {
    std::fprintf(stderr, "[kernel translate] %s: code of %zu bytes exceeds its bound of %zu; the kernel stays on the engine\n",
                 d->name ? d->name : "?", bytes, bound);
    return false;
  }
  // Assembled for its final place: pages mapped writable, the code relocated to them and
  // copied in, then the pages made read-and-execute before anything runs there.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t mapped = (bytes + page - 1) / page * page;
  void *pages = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    std::fprintf(stderr, "[kernel translate] %s: no pages for the code; the kernel stays on the engine\n",
                 d->name ? d->name : "?");
    return false;
  }
  if (code.relocateToBase(uint64_t(uintptr_t(pages))) != kErrorOk ||
      code.copyFlattenedData(pages, mapped, CopySectionFlags::kPadSectionBuffer) != kErrorOk ||
      mprotect(pages, mapped, PROT_READ | PROT_EXEC) != 0) {
    munmap(pages, mapped);
    std::fprintf(stderr, "[kernel translate] %s: the code could not be placed; the kernel stays on the engine\n",
                 d->name ? d->name : "?");
    return false;
  }
  if (dump && *dump) dump_code(dump, d->name, pages, bytes, listing);
  auto *kc = static_cast<KvKernelCode *>(std::calloc(1, sizeof(KvKernelCode)));
  if (!kc) {
    munmap(pages, mapped);
    return false;
  }
  const uint8_t *base = static_cast<const uint8_t *>(pages);
  kc->enter = reinterpret_cast<void (*)(KvJitState *)>(const_cast<uint8_t *>(base + code.labelOffsetFromBase(enter)));
  kc->entry = entries;
  kc->pages = pages;
  kc->page_bytes = mapped;
  kc->stretches = stretches;
  kc->records = count;
  kc->window_sites = window_sites;
  kc->window_site_count = window_count;
  const void *const *handlers = kv_kernel_predecoded_handlers();
  for (uint32_t j = 1; j <= n; ++j) {
    if (t.call[j]) {
      // Entered from the code alone (a return, a native's next site); the run's top does the
      // site's policy itself.
      entries[j].call = 1;
      entries[j].m = t.m[j];
      entries[j].body = base + code.labelOffsetFromBase(t.stub[j]);
      entries[j].most = 0;
    }
    if (!t.taken[j] || !t.head[j] || t.call[j]) continue;
    entries[j].body = base + code.labelOffsetFromBase(t.top[j]);
    entries[j].most = t.most[j];
    entries[j].m = t.m[j];
    // A threaded run arriving here goes back to its top, which enters the stretch.
    KvKernelOp &o = k->ops[j];
    o.chain[t.m[j]] = FAST_LEAVE;
    o.go[t.m[j]] = handlers[2 * FAST_LEAVE + t.m[j]];
  }
  k->code = kc;
  entries = nullptr;  // the code's now
  window_sites = nullptr;
  return true;
}

void kv_kernel_translate_free(KvKernel *k) {
  if (!k || !k->code) return;
  munmap(k->code->pages, k->code->page_bytes);
  std::free(k->code->entry);
  std::free(k->code->window_sites);
  std::free(k->code);
  k->code = nullptr;
}

#else  // no translator in this build: every kernel runs on the threaded engine

bool KvKernelTranslatorBuilt(void) { return false; }
bool kv_kernel_translate(KvKernel *, const uint8_t *, uint32_t) { return false; }
void kv_kernel_translate_free(KvKernel *) {}

#endif
