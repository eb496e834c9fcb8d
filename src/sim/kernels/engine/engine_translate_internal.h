// The stage kernels' translator's back room: the records and steps its files share (the
// index of the files is atop engine_translate.cpp). Only the translator's own files include
// it, and only where the translator is built (asmjit, an x86-64 host).
#pragma once

#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <asmjit/x86.h>

#include "sim/kernels/engine/engine_records.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"

namespace kv_translate_detail {

using namespace asmjit;
using namespace kv_engine;

// ---- Records and stretches (engine_translate.cpp) -------------------------------------------

bool is_branch(uint8_t kind);
bool is_jump(uint8_t kind);

// The operand forms a body takes for a kind (FORM_NONE: the record is left to the engine).
struct Take {
  bool ok;
  uint8_t form;
};

Take take(const KvKernelOp &o, bool rom_bank, uint32_t rom_size);
uint32_t most_cycles(const KvKernelOp &o, uint8_t form, int m);

// ---- The emitter ----------------------------------------------------------------------------

// Host registers across the code: the guest's A, X, Y, C and lazy N/Z, what is left of the
// budget, D and its low-byte cycle, the last instruction's cycles (at a stretch's top, see
// Last), the state, work RAM and the image.
const x86::Gp rState = x86::rbx, rWram = x86::r12, rRom = x86::r13;
const x86::Gp rA = x86::r14d, rX = x86::r15d, rY = x86::ebp, rC = x86::r8d, rNZ = x86::r9d, rLeft = x86::r10d;
const x86::Gp rD = x86::r11d, rDl = x86::esi, rLast = x86::edi;
const x86::Gp rX64 = x86::r15, rY64 = x86::rbp, rD64 = x86::r11;

// Where N and Z are: already in rNZ, still to be taken from a register's result, in rNZ's
// low byte or word still to be shifted to the top (a step of memory), or still to be worked
// out from a compare whose branch took the host flags (Cmp: its operands are unchanged
// until the branch's ways set it where they need it).
enum class Nz : uint8_t { Reg, A8, A16, X, Y, Low8, Low16, Cmp };

// A compare whose difference is still to be worked out: register (rA, rX, rY), width in
// bytes, the shift to the top, an immediate or a memory operand.
struct PendingCompare {
  x86::Mem mem;
  uint32_t imm = 0;
  uint8_t reg = 0, width = 2, shift = 16;
  bool imm_form = false;
};

// The cycles of the instruction before the one being emitted, for a record left untouched:
// `base` plus the direct-page cycle, plus the index cycle (worked out again from the index),
// or all of it in rLast (a stretch's top: whoever jumped there put it there).
struct Last {
  uint32_t base = 0;
  bool dl = false, xc = false, whole = true;
  bool xc_y = false;  // xc: the index cycle is Y's (else X's) at or above xc_from
  uint32_t xc_from = 0;
};

// What the code has proved of an index register since its stretch's top: its value lies in
// [lo, hi] with the bits `clear` clear (a guard it passed, an immediate it loaded).
struct Known {
  uint32_t lo = 0, hi = 0xFFFF, clear = 0;
  void exactly(uint32_t v) { lo = hi = v, clear = ~v & 0xFFFF; }
};

struct Where {
  Nz nz = Nz::Reg;
  PendingCompare cmp;  // where nz is Cmp, or c_cmp
  // C is still the borrow of the compare in `cmp`, not yet in rC: a compare whose branch goes
  // on only where C is written before anything reads it (Translation::c_written), so that only
  // the ways out need it (settle_c).
  bool c_cmp = false;
  bool nz_in = true;     // rNZ still holds what it held where the stretch was entered
  // Cycles performed but not yet taken from rLeft; below 0 where rLeft still holds a
  // stretch's most cycles taken in advance (what is left is rLeft - cycles - dls * rDl).
  int32_t cycles = 0;
  uint32_t dls = 0;      // direct-page cycles likewise (each rDl)
  Last last;
  uint8_t m = 0;
  Known x, y;
  // The direct-page bound proved for D since the stretch's top: D plus this many bytes stays
  // inside low work RAM (0: nothing proved). TCD and PLD forget it.
  uint32_t dp_proved = 0;
};

struct Leave {
  Label label;
  uint16_t pc;
  bool pc_in_ecx;  // a return's PC, worked out at run time
  Where at;
};

class Emitter {
 public:
  Emitter(x86::Assembler &a, Label epilogue);

  // N and Z into rNZ.
  void settle_nz(Where &w) {
    switch (w.nz) {
      case Nz::Reg: return;
      case Nz::A8: a_.mov(rNZ, rA); a_.shl(rNZ, 24); break;
      case Nz::A16: word_up(rA); break;
      case Nz::X: word_up(rX); break;
      case Nz::Y: word_up(rY); break;
      case Nz::Low8: a_.shl(rNZ, 24); break;
      case Nz::Low16: a_.shl(rNZ, 16); break;
      case Nz::Cmp: {
        const PendingCompare &c = w.cmp;
        a_.mov(rNZ, c.reg == 0 ? rA : c.reg == 1 ? rX : rY);
        if (c.imm_form) {
          a_.shl(rNZ, c.shift);
          a_.sub(rNZ, int32_t(c.imm << c.shift));
        } else {
          a_.emit(x86::Inst::kIdSub, c.width == 1 ? x86::Gp(x86::r9b) : x86::Gp(x86::r9w), c.mem);
          a_.shl(rNZ, c.shift);
        }
        break;
      }
    }
    w.nz = Nz::Reg;
    w.nz_in = false;
  }
  // C into rC where it is still the pending compare's.
  void settle_c(Where &w) {
    if (!w.c_cmp) return;
    const PendingCompare &c = w.cmp;
    const x86::Gp r = c.reg == 0 ? rA : c.reg == 1 ? rX : rY;
    const x86::Gp narrow = c.width == 1 ? x86::Gp(r.r8()) : x86::Gp(r.r16());
    if (c.imm_form) a_.cmp(narrow, c.imm);
    else a_.emit(x86::Inst::kIdCmp, narrow, c.mem);
    a_.setae(x86::r8b);
    w.c_cmp = false;
  }
  // rNZ to the word in r (a register the code keeps below $10000) shifted to the top: one
  // rotation where the host has BMI2.
  void word_up(const x86::Gp &r) {
    if (bmi2_) {
      a_.rorx(rNZ, r, 16);
    } else {
      a_.mov(rNZ, r);
      a_.shl(rNZ, 16);
    }
  }
  bool bmi2() const { return bmi2_; }
  // N and Z into rNZ, which the code then reads.
  void use_nz(Where &w) {
    settle_nz(w);
    nz_read |= w.nz_in;
  }
  // The cycles performed into rLeft (clobbers `scratch` and the host flags; the stack forms,
  // which hold S in eax, pass another).
  void settle_cycles(Where &w, const x86::Gp &scratch = x86::eax) {
    if (w.dls == 2 && w.cycles) {  // both in one subtract
      a_.lea(scratch, x86::ptr(rDl.r64(), rDl.r64(), 0, w.cycles));
      a_.sub(rLeft, scratch);
      w.cycles = w.dls = 0;
      return;
    }
    if (w.cycles) a_.sub(rLeft, w.cycles);
    if (w.dls == 1) {
      a_.sub(rLeft, rDl);
    } else if (w.dls > 1) {
      a_.imul(scratch, rDl, w.dls);
      a_.sub(rLeft, scratch);
    }
    w.cycles = w.dls = 0;
  }
  // rLast to the cycles of the instruction just performed, described by `l`.
  void last_to_reg(const Last &l) {
    whole_read |= l.whole;
    if (l.whole) {
      if (l.base) a_.add(rLast, l.base);
    } else if (l.dl) {
      a_.lea(rLast, x86::ptr(rDl.r64(), int32_t(l.base)));
    } else if (l.xc) {
      // The index cycle again from the index, which nothing has changed since.
      a_.mov(rLast, l.base);
      a_.cmp(l.xc_y ? rY : rX, l.xc_from);
      a_.sbb(rLast, -1);
    } else {
      a_.mov(rLast, l.base);
    }
  }
  // Leaves the code at record `pc`, nothing of it performed (emitted later, out of line).
  // `pc_in_ecx`: at the PC in ecx instead, zero-extended into all of rcx (as a return's
  // address is, which the code also indexes the site table by), so that at width 0 the PC
  // and the width are stored as one.
  Label leave(uint16_t pc, const Where &w, bool pc_in_ecx = false) {
    whole_read |= w.last.whole;
    nz_read |= w.nz == Nz::Reg && w.nz_in;
    leaves_.push_back({a_.newLabel(), pc, pc_in_ecx, w});
    return leaves_.back().label;
  }
  Label epilogue() const { return epilogue_; }
  // Out of the code at once where the way out goes to the epilogue: its return in place of a
  // jump there (the stack is as the call left it wherever the code leaves).
  void out_to(Label to) {
    if (to.id() == epilogue_.id()) a_.ret();
    else a_.jmp(to);
  }
  // The state's PC and width where the code leaves at `pc`: at width 0 one store of both (the
  // width's field follows the PC's, and a 32-bit immediate stored as 64 bits clears it).
  void put_pc_m(uint16_t pc, uint8_t m) {
    static_assert(offsetof(KvJitState, mf) == offsetof(KvJitState, pc) + 4, "the width follows the PC");
    if (m == 0) {
      a_.mov(x86::qword_ptr(rState, offsetof(KvJitState, pc)), uint32_t(pc));
      return;
    }
    a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, pc)), uint32_t(pc));
    a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, mf)), uint32_t(m));
  }
  // Out where a native site ended the run (KV_SITE_STOP): the run ends there, as the threaded
  // run ends at the same answer, instead of its top calling the site's record form again.
  Label stopped() const { return stopped_; }
  void emit_stopped() {
    a_.bind(stopped_);
    a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, end)), 1);
    a_.ret();  // the epilogue's return, in place
  }
  bool whole_read = false;  // rLast read as it stood when the stretch was entered
  bool nz_read = false;     // rNZ likewise
  void emit_leaves() {
    for (size_t i = 0; i < leaves_.size(); ++i) {
      Leave &l = leaves_[i];
      a_.bind(l.label);
      settle_c(l.at);
      settle_nz(l.at);
      settle_cycles(l.at);
      // The last cycles into the state: a constant straight there (nothing past the way out
      // reads rLast).
      const Last &last = l.at.last;
      if (!last.whole && !last.dl && !last.xc) {
        a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), last.base);
      } else {
        last_to_reg(last);
        a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), rLast);
      }
      if (l.pc_in_ecx && l.at.m == 0) {
        a_.mov(x86::qword_ptr(rState, offsetof(KvJitState, pc)), x86::rcx);  // rcx's top half clear
      } else if (l.pc_in_ecx) {
        a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, pc)), x86::ecx);
        a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, mf)), uint32_t(l.at.m));
      } else {
        put_pc_m(l.pc, l.at.m);
      }
      // The epilogue's return in place of a jump to it: the stack is as the call left it
      // wherever the code leaves (Bodies::ways_in).
      a_.ret();
    }
  }

 private:
  x86::Assembler &a_;
  Label epilogue_;
  Label stopped_;
  std::vector<Leave> leaves_;
  const bool bmi2_;  // the host has BMI2 and the switch lets the code use it
};

// One kernel's translation.
struct Translation {
  KvKernel *k;
  const uint8_t *rom;
  uint32_t rom_size;
  bool rom_bank;
  uint32_t bank_off;  // the routine's bank in the image
  uint32_t n;         // records 1..n are the sites
  uint32_t sp_min, sp_max;
  // D is at most d_max wherever the code runs (the run's top, every way in and every change
  // of D in the code test it), so a direct-page access of up to dp_entry bytes past D stays
  // inside low work RAM with no test of its own.
  uint32_t d_max, dp_entry;
  // S stays inside its window wherever the code runs (the run's top and every change of S
  // in the code test it); with the window inside low work RAM, a word may be pushed or
  // pulled there with no test of its own.
  bool stack_inside;
  std::vector<uint8_t> taken, form, m, head, jumped_to;
  // Per record: the kernel's own code at the site is called from the code (call), the
  // site's index guard (guard: the policy, else null) is tested before its body.
  std::vector<uint8_t> call;
  std::vector<const KvKernelPolicy *> guard;
  // Per record: a native site whose own instruction the code performs itself while Y is
  // below this (the site's code is called from there up; 0: none).
  std::vector<uint32_t> plain_y;
  // Per record: a native long access whose window the code opens itself (else null).
  std::vector<KvWorldGuestSite *> window;
  // The window sites and their reach, one a site (KvKernelCode::window_sites, window_reach).
  KvWorldGuestSite *window_sites = nullptr;
  KvJitWindowReach *window_reach = nullptr;
  // Per record: a redirected long access (its window in `window`) the code performs in its
  // stretch where the window maps its bytes; anywhere else it leaves there untouched.
  std::vector<uint8_t> redirect;
  std::vector<uint32_t> most;  // per head: the stretch's most cycles
  std::vector<uint8_t> reads_last;  // per head: its code reads rLast as it arrives
  std::vector<uint8_t> reads_nz;    // and rNZ
  // Per stretch top: its code writes C before anything reads it or can leave the code, so a
  // way into it need not bring C (find_carry_writes; none in the first pass).
  std::vector<uint8_t> c_written;
  // Per ADC or SBC: the V it works out is overwritten before anything reads it or the code
  // can leave, so its code need not keep it (find_overflow_writes; none in the first pass).
  std::vector<uint8_t> v_dead;
  // Per RTS: the records it is likely to return to (find_returns), tested before the lookup.
  std::vector<std::vector<uint32_t>> returns;
  // Per stretch top: what the code's own ways into it have all proved of X and Y (the first
  // pass's meet; nothing where none does), which its entry from outside tests.
  std::vector<Known> in_x, in_y;
  std::vector<uint8_t> met;  // the first pass: a way in is met (1); the second: 2, none taken
  std::vector<Known> meet_x, meet_y;
  // A way into stretch s from the code, with what it has proved of X and Y (the first pass).
  void way_in(uint32_t s, const Known &x, const Known &y) {
    if (met[s] == 2) return;
    if (!met[s]) {
      met[s] = 1, meet_x[s] = x, meet_y[s] = y;
      return;
    }
    for (auto [m, k] : {std::pair<Known *, const Known *>{&meet_x[s], &x}, {&meet_y[s], &y}}) {
      m->lo = std::min(m->lo, k->lo), m->hi = std::max(m->hi, k->hi), m->clear &= k->clear;
    }
  }
  // Whether the stretch at s tests bounds at its entry from outside (top_tests).
  bool tests_at_top(uint32_t s) const {
    return in_x[s].lo || in_x[s].hi < 0xFFFF || (in_x[s].clear & 0xFFFF) || in_y[s].lo || in_y[s].hi < 0xFFFF ||
           (in_y[s].clear & 0xFFFF);
  }
  // Per call record whose native may perform nothing: the site's own instruction, which the
  // code then performs itself when its most cycles fit (0: none, it leaves there).
  std::vector<uint32_t> own_most;
  std::vector<Label> own;
  // The way in from the CPU record (KvKernelCode::enter_record).
  Label enter_record;
  std::vector<Label> label;
  std::vector<Label> top;  // per stretch top: its entry from outside the code's own jumps
  std::vector<Label> past;  // per stretch top: past the top's own take of its most
  std::vector<Label> stub;  // per call record: its entry, with nothing pending
  KvKernelEntry *entries;  // filled once the code is placed (a return looks its stretch up there)
  KvKernelCode *code;      // the code's record, filled once the code is placed
  // The form of the first performed random draw: its sites alone use the code's draw record.
  const KvRawDrawForm *draw_form = nullptr;
  // The grid-step sites' tables whose ways the grid record keeps (KvKernelCode::grid_table),
  // this pass's (the code assembled again begins them again).
  std::vector<Label> grid_tables;
  // Per kept way: whether it is a grid call's, which the ways in hold at a row no budget
  // covers while an IRQ is pending (Bodies::ways_in).
  std::vector<uint8_t> grid_held;

  uint32_t index(const KvKernelOp *o) const {
    if (!o) return 0;
    const uint32_t j = uint32_t(o - k->ops);
    return j >= 1 && j <= n ? j : 0;
  }
  // The width after record j (REP and SEP #$20 change it; PLP to the width of the record
  // after it, which the code tests on the byte it pulls).
  uint8_t m_after(uint32_t j) const {
    const KvKernelOp &o = k->ops[j];
    if (o.kind == K_REP) return 0;
    if (o.kind == K_SEP) return 1;
    if (o.kind == K_PLP) {
      const uint32_t s = index(o.succ);
      return s && taken[s] ? m[s] : m[j];
    }
    return m[j];
  }
  // Whether a branch's ways both go where C need not be brought: out of the code (a way out
  // works it out) or into a stretch whose code writes it first.
  bool c_unread_after(uint32_t branch) const {
    if (!branch || plain_y[branch] || redirect[branch] || window[branch]) return false;
    const KvKernelOp &o = k->ops[branch];
    for (const KvKernelOp *to : {o.target, o.succ}) {
      const uint32_t s = follows(branch, to);
      if (s && (s >= c_written.size() || !c_written[s])) return false;
    }
    return true;
  }
  // Whether the code goes on from record j straight into record s (0: leaves there).
  uint32_t follows(uint32_t j, const KvKernelOp *succ) const {
    const uint32_t s = index(succ);
    return s && taken[s] && m[s] == m_after(j) ? s : 0;
  }
};

// Checks, in debug builds, what every way into a stretch must hold (engine_translate.cpp).
void check_entry(x86::Assembler &a, const Translation &t, uint16_t pc);

// ---- The bodies -----------------------------------------------------------------------------

// Resolves a redirected site's window for the world the code runs on.
void resolve_redirect(KvWorld *world, KvWorldGuestSite *site);

// The code of the records: each record's body, the calls out of the code, the subroutines
// it performs and the ways on, across the files named at each group below.
class Bodies {
 public:
  Bodies(x86::Assembler &a, Emitter &e, Translation &t) : a_(a), e_(e), t_(t) {}

  // Record j, its code emitted with the state `w` the code arrives with, left as the next
  // record finds it (engine_translate_record.cpp).
  void record(uint32_t j, Where &w);
  // The ways in from C++ and the return every way out ends at (engine_translate_entry.cpp):
  // `enter` and the translation's enter_record bound to the two ways in, `epilogue` to the
  // return.
  void ways_in(Label enter, Label epilogue);
  // The registers from the CPU record at rcx (with `exits`, also the record's PC, width and
  // last cycles into the state, as the code leaves from there on), and but the width, the
  // PC and the last cycles into it (engine_translate_calls.cpp).
  void read_record(bool exits = true);
  void write_registers();
  // The code kept out of the straight line (later), emitted after every stretch.
  void flush_later();

 private:
  // Record by record, S's window, the way on (engine_translate_record.cpp): record's steps,
  // in the order it takes them, on one record's RecordStep;
  struct RecordStep;
  bool record_entry(RecordStep &r, Where &w);
  void record_guard(RecordStep &r, Where &w);
  void record_cycles(RecordStep &r);
  void record_operand(RecordStep &r, Where &w);
  void record_compare(RecordStep &r, Where &w, const x86::Gp &reg32, int shift);
  bool record_perform(RecordStep &r, Where &w);
  void record_call(RecordStep &r, Where &w);
  void record_stack(RecordStep &r, Where &w);
  void record_return(RecordStep &r, Where &w);
  void record_known(RecordStep &r, Where &w);
  void record_cycles_after(RecordStep &r, Where &w);
  void record_way_on(RecordStep &r, Where &w);
  // and what they share:
  bool fuses_branch(uint32_t j) const;
  void d_set(const x86::Gp &from, const x86::Gp &cpu);
  void count(uint32_t n);
  void s_moved(Label out, int32_t delta);
  void outside_window(Label out);
  void on_at_constant(uint16_t pc, uint8_t m, bool zf = true);
  void on_at_pc();
  void on_at_return(uint16_t site, uint8_t m, Label out);
  void into(uint32_t s, Where w, uint32_t extra, bool last = true);
  void go(uint32_t s, uint16_t pc, const Where &w, uint32_t extra, bool last = true);
  void flow(uint32_t j, const KvKernelOp &o, Where &w);

  // The long accesses through the guest window (engine_translate_window.cpp):
  void window_access(uint32_t j, Where &w);
  bool window_inline(KvWorldGuestSite *site, uint8_t m, bool loads, Label call, Label outside = Label(),
                     bool marks = false);
  // Code the straight line jumps to only on its rare ways, emitted after every stretch: plain
  // code, which touches nothing of the emitter's state (what a stretch reads as it arrives).
  void later(std::function<void()> code) { later_.push_back(std::move(code)); }
  void redirect_access(uint32_t j, const Where &before, Where &w);

  // The calls out of the code and the returns after them (engine_translate_calls.cpp):
  // Calls fn(world, site, ...) from the code, the further arguments loaded by `args`, as
  // call_kept calls.
  template <class Args>
  void call_with_site(KvWorldGuestSite *site, uint64_t fn, Args &&args) {
    call_kept(fn, [&] {
      a_.mov(x86::rdi, x86::qword_ptr(rState, offsetof(KvJitState, world)));
      a_.mov(x86::rsi, uint64_t(uintptr_t(site)));
      args();
    });
  }
  // Calls fn from the code, its arguments loaded by `args` (after the registers are kept), with
  // the guest registers the call may clobber kept on the stack (six: it stays aligned).
  template <class Args>
  void call_kept(uint64_t fn, Args &&args) {
    const x86::Gp kept[] = {x86::r8, x86::r9, x86::r10, x86::r11, x86::rsi, x86::rdi};
    for (const x86::Gp &r : kept) a_.push(r);
    args();
    a_.mov(x86::rax, fn);
    a_.call(x86::rax);
    for (size_t i = std::size(kept); i-- > 0;) a_.pop(kept[i]);
  }
  void call_out(uint32_t j, Where &w);
  void write_record(uint16_t pc, uint8_t m);
  void call_native(const KvKernelOp &o, KvKernelSiteFn native, uint8_t m, Label nothing);
  void call_hook(const KvKernelOp &o, const KvKernelPolicy &p, uint8_t m);
  // Whether a world hook's form stands for the hook at record o (its site, in the kernel's
  // bank, enabled at bind).
  template <class Form>
  bool hook_form_here(const Form *f, const KvKernelOp &o) const {
    return f && f->site == o.pc && f->bank == t_.k->descriptor->bank && f->enabled();
  }
  void guards_then_on_at_pc();
  void leave_at(uint16_t pc, uint8_t m, Label to);
  void hook_head(const KvKernelPolicy &p, Label declined, Label general = Label());
  void rebuild_around_cell(const x86::Gp &column, const x86::Gp &column8, const x86::Gp &row, const x86::Gp &row8,
                           const x86::Gp &temp, const x86::Gp &world = x86::rdx);
  void hook_cell_bytes(bool size_class = true);
  void return_on(uint16_t site, uint8_t m, uint32_t cost);
  void return_tail(uint16_t site, uint8_t m, Label out);
  void put_exit(const x86::Gp &pc, uint8_t m);
  void put_exit(uint16_t pc, uint8_t m);
  void pack_p(uint8_t m8, uint8_t clear = 0, const x86::Gp &scratch = x86::eax);
  void flags_from_p(uint8_t which);
  void call_native_regs(const KvKernelOp &o, KvKernelSiteRegsFn native, uint8_t flags, uint8_t m, Label nothing,
                        Label stop);

  // The performed subroutines (engine_translate_performed.cpp):
  void raw_draw(const KvKernelOp &o, const KvRawDrawForm &f, uint8_t m, Label stop);
  void bounds_compare(const KvKernelOp &o, const KvBoundsCompareForm &f, Label nothing);
  void move_step(const KvKernelOp &o, const KvMoveStepForm &f);
  void move_step_body(const KvMoveStepForm &f);
  void cell_read(const KvKernelOp &o, const KvKernelPolicy &p, const KvCellReadForm &f, uint8_t m);
  void cell_read_body(const KvCellReadForm &f);
  template <class Body>
  void hook_performed(const KvKernelOp &o, const KvKernelPolicy &p, uint8_t m, uint8_t back, Body &&body);
  void block_index(const KvKernelOp &o, const KvKernelPolicy &p, const KvBlockIndexForm &f, uint8_t m);
  void block_index_body(const KvBlockIndexForm &f);
  // The grid step and its call (engine_translate_grid.cpp):
  // A grid step's ways on each world size (class - 1) in each direction: the cycles that must
  // be left and those the step takes, the cell's own range such that it and its neighbour lie
  // inside the world, the step, the width, and what the step adds to a kept cell's index and
  // to its words' column and row parts (KvJitGrid). Laid out by class, then field, then
  // direction, so that with the class's row (the code record's KvJitGrid::row) and the
  // direction's column added to the table's address each field lies at a constant offset
  // (grid_field). A form's ways are embedded after its code, read where they stand.
  enum GridField : uint32_t {
    kNeed, kTake, kColumnLo, kColumnSpan, kRowLo, kRowSpan, kDc, kDr, kWidth,
    kIndexStep, kWordsColumnStep, kWordsRowStep, kGridFields
  };
  struct GridWays {
    int32_t at[5][kGridFields][4];
  };
  static_assert(sizeof(GridWays::at[0]) == kKvJitGridRowBytes, "a class's row is KvJitGrid::row apart");
  // A field of the way in `way`, at the direction in `dir` where that is not none (grid_way).
  static x86::Mem grid_field(const x86::Gp &way, GridField field, const x86::Gp &dir = x86::Gp()) {
    const int32_t at = int32_t(field * 16);
    return dir.isValid() ? x86::dword_ptr(way, dir.r64(), 2, at) : x86::dword_ptr(way, at);
  }
  static bool grid_ways(const KvGridStepForm &f, int32_t before, int32_t most, GridWays &ways);
  void grid_way(const x86::Gp &dir, const x86::Gp &way, Label table, const x86::Gp &grid, bool held = false);
  void grid_cell(const KvGridStepForm &f, const x86::Gp &way, const x86::Gp &dir, const x86::Gp &world,
                 const x86::Gp &row, const x86::Gp &row8, const x86::Gp &index, Label off, bool grid_in_row);
  void keep_cell(const x86::Gp &record, const x86::Gp &column, const x86::Gp &row, const x86::Gp &row8);
  static bool cell_kept(uint32_t column_byte, uint32_t row_byte);
  void grid_step(const KvKernelOp &o, const KvGridStepForm &f, uint8_t m);
  void grid_call(const KvKernelOp &o, Where &w, uint8_t m, uint32_t cycles, Label plain);
  bool call_stack(uint32_t first, uint32_t last, uint32_t &lo, uint32_t &hi) const;
  void stack_in(uint32_t lo, uint32_t hi, Label out);
  void performed_call(const KvKernelOp &o, Where &w, uint8_t m, uint32_t cycles, Label plain);

  x86::Assembler &a_;
  Emitter &e_;
  Translation &t_;
  // A compare just emitted left its host flags for the branch after it (fused_), which
  // finds them so (flags_from_compare_).
  bool fused_ = false, flags_from_compare_ = false;
  std::vector<std::function<void()>> later_;

 public:
  uint32_t next_ = 0;  // the record emitted after this one (0: none)
  size_t fell_at_ = SIZE_MAX;  // where a way into the next record fell straight on, last
};

}  // namespace kv_translate_detail

#endif
