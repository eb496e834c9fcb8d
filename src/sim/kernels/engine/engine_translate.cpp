// The stage kernels' straight stretches translated to host code at bind (see
// engine_translate.h).
//
// The translator's files, one job each (sim/kernels/engine/):
//   engine_translate.cpp            the switch's and counters' calls, which records a stretch
//                                   takes and their most cycles, the emitter's set-up and the
//                                   checks at a stretch's top, the kernel's code assembled, and
//                                   the bind
//   engine_translate_entry.cpp      the code's two ways in from C++ and its one way out
//   engine_translate_run.cpp        a run's side, built with or without asmjit: the lean entry's
//                                   image, the entry from a run
//   engine_translate_record.cpp     the bodies record by record, S's window and the way on
//   engine_translate_calls.cpp      the calls out of the code (natives, register forms, world
//                                   hooks), the registers handed over, the returns after them
//   engine_translate_performed.cpp  the performed subroutines, their calls as one
//   engine_translate_grid.cpp       the grid step, the cell it keeps, its call as one
//   engine_translate_window.cpp     the long accesses through the guest window
//   engine_translate_internal.h     the host registers, the code's states, the emitter, the
//                                   translation and the bodies' class these files share
// The record the code is entered by (its state, entries and what it keeps for a world), the
// switch and the counters lie below the translator, in engine_code.h and engine_code.cpp.
//
// This file:
//   1. the switch's and counters' calls, the code's bound
//   2. which records a stretch takes, their most cycles
//   3. the emitter's set-up, the checks at a stretch's top
//   4. the kernel's code: every stretch (the ways in and out: engine_translate_entry.cpp),
//      the dump
//   5. the bind, step by step (open_translation, take_records, plan_windows, place_windows,
//      take_own_instructions, find_stretch_tops, stretch_most_cycles, chain_most_cycles,
//      find_returns, assemble_code (find_carry_writes, find_overflow_writes between its passes),
//      code_fits, place_code, link_entries), which kv_kernel_translate runs in order
//
// Every effect and cycle is the threaded run's (engine_predecoded.cpp), which is the
// executor's in the engine's state: native mode, binary arithmetic, 16-bit index registers,
// K and DB fixed while the code runs (no body here changes them; TCD and PLD set D in the CPU
// record as well as in the code's registers, PLP the I flag there, and a P it pulls with
// another width, X or D set is left to the engine).
#include "sim/kernels/engine/engine_translate.h"

#include <cassert>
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
#include "base/own_output.h"
#include "snes/le_bytes.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"

using namespace kv_engine;

// ---- 1. the switch and the counters ---------------------------------------------------------

static bool s_translate_without_bmi2 = false;

namespace {

// The bound of a kernel's code: a kernel whose code would exceed it stays on the engine.
#ifdef NDEBUG
constexpr size_t kCodeBytesPerSite = 160;
#else
constexpr size_t kCodeBytesPerSite = 160 + 96;  // with the checks at each stretch's top
#endif
constexpr size_t kCodeBytesBase = 4096;
// The returns an RTS tests before it looks its PC up (find_returns).
constexpr size_t kReturnsGuessed = 3;
// The most cycles a stretch's top asks for beyond its own, so that the stretches its code
// goes on into need no budget test of their own (chain_most_cycles): a run's last few dozen
// cycles at most are the threaded run's instead.
constexpr uint32_t kChainCycles = 64;

}  // namespace

void KvKernelSetTranslated(bool on) { g_kv_kernel_translate = on ? 1 : 0; }
void KvKernelSetTranslatedWithoutBmi2(bool on) { s_translate_without_bmi2 = on; }
uint64_t KvKernelTranslatedEntries(void) { return g_kv_translated_entries; }
#ifdef KV_XLATE_GUEST_COUNT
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
  a.sub(x86::eax, t.sp_min);
  a.cmp(x86::eax, t.sp_max - t.sp_min);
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

}  // namespace kv_translate_detail

using namespace kv_translate_detail;

// ---- 4. the kernel's code -------------------------------------------------------------------

namespace {

class Errors : public ErrorHandler {
 public:
  Error last = kErrorOk;
  void handleError(Error err, const char *, BaseEmitter *) override { last = err; }
};

// The kernel's code into `a`: every stretch, then the ways in and out (Bodies::ways_in);
// `reads_last` and `reads_nz` get, per stretch, whether its code reads the cycles of the
// instruction before it (rLast) and N and Z (rNZ) as it arrives (a way into it from the code
// sets them only where it does).
void assemble(x86::Assembler &a, Translation &t, Label &enter, uint32_t &stretches, std::vector<uint8_t> &reads_last,
              std::vector<uint8_t> &reads_nz) {
  const uint32_t n = t.n;
  stretches = 0;
  Label epilogue = a.newLabel();
  enter = a.newLabel();
  t.label.resize(n + 1);
  t.top.resize(n + 1);
  t.past.resize(n + 1);
  t.stub.resize(n + 1);
  for (uint32_t j = 1; j <= n; ++j) {
    if (t.taken[j]) t.label[j] = a.newLabel();
    if (t.taken[j] && t.head[j] && !t.call[j]) t.top[j] = a.newLabel(), t.past[j] = a.newLabel();
    if (t.call[j]) t.stub[j] = a.newLabel();
  }
  t.own.resize(n + 1);
  for (uint32_t j = 1; j <= n; ++j)
    if (t.own_most[j]) t.own[j] = a.newLabel();

  Emitter e(a, epilogue);
  Bodies bodies(a, e, t);
  t.grid_tables.clear();
  t.grid_held.clear();
  // The tests of the index bounds the stretch at record j begins with (what every way into it
  // from the code has proved) at its entry from outside: out there untouched where one fails.
  // That way out reads N and Z and the last cycles as they came, which the code's own ways in
  // (past the tests) need not set.
  auto top_tests = [&](uint32_t j) {
    const bool whole = e.whole_read, nz = e.nz_read;
    Where at;
    at.m = t.m[j];
    at.cycles = -int32_t(t.most[j]);
    at.dp_proved = t.dp_entry;
    for (int i = 0; i < 2; ++i) {
      const Known &k = i ? t.in_y[j] : t.in_x[j];
      const x86::Gp r = i ? rY : rX;
      if (k.lo > 0) {
        a.cmp(r, k.lo);
        a.jb(e.leave(t.k->ops[j].pc, at));
      }
      if (k.hi < 0xFFFF) {
        a.cmp(r, k.hi);
        a.ja(e.leave(t.k->ops[j].pc, at));
      }
      if (k.clear & 0xFFFF) {
        a.test(r, k.clear & 0xFFFF);
        a.jnz(e.leave(t.k->ops[j].pc, at));
      }
    }
    e.whole_read = whole, e.nz_read = nz;
  };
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
      if (!t.call[j]) w.x = t.in_x[j], w.y = t.in_y[j];
      ++stretches;
      // The entry from outside the code's own jumps (the run's top, a return, a native's next
      // site): the stretch's most taken in advance, then the index bounds the code's own ways
      // in bring tested. Here where nothing falls into it, else after the stretches.
      if (!t.call[j] && bodies.fell_at_ != a.offset()) {
        a.bind(t.top[j]);
        if (t.most[j]) a.sub(rLeft, t.most[j]);
        a.bind(t.past[j]);
        top_tests(j);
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
    a.bind(t.past[j]);
    top_tests(j);
    a.jmp(t.label[j]);
  }
  bodies.flush_later();
  e.emit_leaves();
  e.emit_stopped();
  // The ways in from C++ and the one return every way out of the code ends at, last: they
  // hold the grid calls' ways (Bodies::ways_in), which are known once the stretches are.
  bodies.ways_in(enter, epilogue);
}


// A kernel's code into the folder `dir`: NAME.bin, the bytes as placed, and NAME.txt, the
// address they run at and the listing (a tool's aid: objdump -b binary -m i386:x86-64
// --adjust-vma=ADDRESS NAME.bin; a profile's addresses fall on those).
void dump_code(const char *dir, const char *name, const void *pages, size_t bytes, const StringLogger &listing) {
  // Both are the program's own files: a link, FIFO or device at either name is left alone.
  const std::string base = std::string(dir) + "/" + (name ? name : "kernel");
  std::string why;
  if (FILE *f = KvOpenOwnOutput((base + ".bin").c_str(), KvOwnOutputMode::Truncate, &why)) {
    std::fwrite(pages, 1, bytes, f);
    std::fclose(f);
  } else {
    std::fprintf(stderr, "KV_KERNEL_TRANSLATE_DUMP: cannot write %s.bin: %s\n", base.c_str(), why.c_str());
  }
  if (FILE *f = KvOpenOwnOutput((base + ".txt").c_str(), KvOwnOutputMode::Truncate, &why)) {
    std::fprintf(f, "address %p bytes %zu\n", pages, bytes);
    std::fwrite(listing.data(), 1, listing.dataSize(), f);
    std::fclose(f);
  } else {
    std::fprintf(stderr, "KV_KERNEL_TRANSLATE_DUMP: cannot write %s.txt: %s\n", base.c_str(), why.c_str());
  }
}

}  // namespace

// ---- 5. the bind --------------------------------------------------------------------------

namespace {

// The translation's view of kernel k and its image: the routine's bank, the bounds of S and
// D the descriptor proves, every per-record table empty.
void open_translation(Translation &t, KvKernel *k, const uint8_t *rom, uint32_t rom_size) {
  const KvKernelDescriptor *d = k->descriptor;
  t.k = k;
  t.rom = rom;
  t.rom_size = rom_size;
  t.rom_bank = !d->db_any && !(d->bank & 0x40) && (d->bank & 0x3F) * 0x8000u + 0x8000 <= rom_size;
  t.bank_off = (d->bank & 0x3F) * 0x8000u;
  t.n = k->sites;
  t.sp_min = d->sp_min;
  t.sp_max = d->sp_max;
  t.stack_inside = t.sp_min >= 1 && t.sp_min <= t.sp_max && t.sp_max + 2 <= 0x1FFF;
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
}

// The records the code takes, their forms and widths, the calls and the guards; the plans of
// the redirected long accesses into `window_plans`. Returns how many are taken.
uint32_t take_records(Translation &t, std::vector<KvWorldGuestPlan> &window_plans) {
  const KvKernel *k = t.k;
  const KvKernelDescriptor *d = k->descriptor;
  const uint8_t *rom = t.rom;
  const uint32_t rom_size = t.rom_size, n = t.n;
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
  return count;
}

// The long accesses whose window the code opens itself: the site's plan from the image (the
// redirected ones are planned already). Returns how many sites they take.
uint32_t plan_windows(Translation &t, std::vector<KvWorldGuestPlan> &window_plans) {
  const KvKernel *k = t.k;
  const KvKernelDescriptor *d = k->descriptor;
  const uint8_t *rom = t.rom;
  const uint32_t rom_size = t.rom_size, n = t.n;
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
  return window_count;
}

// Each planned long access its window site, in the order of the records.
void place_windows(Translation &t, const std::vector<KvWorldGuestPlan> &window_plans, KvWorldGuestSite *window_sites) {
  const uint32_t n = t.n;
  for (uint32_t j = 1, i = 0; j <= n; ++j) {
    if (!window_plans[j].key) continue;
    KvWorldGuestSiteInit(&window_sites[i], window_plans[j]);
    t.window[j] = &window_sites[i++];
  }
}

// A native's site whose own instruction the code can perform (the record after a call is
// a stretch's top, so its own cycles are all the test needs).
void take_own_instructions(Translation &t) {
  const KvKernel *k = t.k;
  const KvKernelDescriptor *d = k->descriptor;
  const uint32_t rom_size = t.rom_size, n = t.n;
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
}

// The stretches' tops: a record some branch or jump of the code goes to, an entry of the
// routine, and a record that the one before it (by PC) does not fall straight into.
void find_stretch_tops(Translation &t) {
  const KvKernel *k = t.k;
  const KvKernelDescriptor *d = k->descriptor;
  const uint32_t n = t.n;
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
}

// The most cycles of each record's rest of its stretch, from the end.
void stretch_most_cycles(Translation &t) {
  const KvKernel *k = t.k;
  const uint32_t n = t.n;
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
}

// Walks stretch s from its top along records that go straight on and can leave nowhere (none
// of the tests record() would emit on what the top proves of D, X and Y, an index changed
// since proving nothing), each handed to `on`, which says whether to walk on.
template <class On>
void walk_quiet(const Translation &t, uint32_t s, On on) {
  const KvKernel *k = t.k;
  Known x = t.in_x[s], y = t.in_y[s];
  for (uint32_t j = s; j;) {
    const KvKernelOp &o = k->ops[j];
    if (t.call[j] || t.plain_y[j] || t.redirect[j] || t.window[j]) return;
    if (const KvKernelPolicy *g = t.guard[j]) {
      if (g->reg != KV_REG_X && g->reg != KV_REG_Y) return;
      Known &kg = g->reg == KV_REG_X ? x : y;
      if (g->lo > kg.lo || g->hi < kg.hi || (g->clear_bits & ~kg.clear)) return;
    }
    const bool index_op = o.kind == K_LDX || o.kind == K_LDY || o.kind == K_CPX || o.kind == K_CPY ||
                          o.kind == K_STX || o.kind == K_STY;
    const uint32_t width = index_op || !t.m[j] ? 2 : 1;
    const uint8_t form = t.form[j];
    bool fits = form == FORM_IMM || form == FORM_AW || form == FORM_AR || form == FORM_LW || form == FORM_LR ||
                form == FORM_NONE;
    if (form == FORM_DP) fits = o.operand + width <= t.dp_entry;
    if (form == FORM_AX || form == FORM_AY) {
      const uint32_t most_index = (o.operand >= 0x8000 ? 0x10000 : 0x2000) - width - o.operand;
      fits = (form == FORM_AX ? x : y).hi <= most_index;
    }
    if (!fits || !on(j)) return;
    switch (o.kind) {
      case K_LDX: case K_TAX: case K_TYX: case K_INX: case K_DEX: x = Known{}; break;  // (proved no more)
      case K_LDY: case K_TAY: case K_TXY: case K_INY: case K_DEY: y = Known{}; break;
      default: break;
    }
    const uint32_t next = t.follows(j, o.succ);
    j = next && !t.head[next] ? next : 0;
  }
}

// What a record does with C and V, for a walk on past it: keeps both (Cv::Keeps), writes C
// without reading it and keeps V (Cv::WritesC), anything else (Cv::Other).
enum class Cv { Keeps, WritesC, Other };
Cv c_and_v(uint8_t kind) {
  switch (kind) {
    case K_LDA: case K_ORA: case K_AND: case K_EOR: case K_STA: case K_STZ: case K_STX: case K_STY: case K_INC:
    case K_DEC: case K_NOP: case K_TXA: case K_TYA: case K_XBA: case K_TDC: case K_INC_A: case K_DEC_A:
    case K_REP: case K_SEP: case K_LDX: case K_TAX: case K_TYX: case K_INX: case K_DEX: case K_LDY: case K_TAY:
    case K_TXY: case K_INY: case K_DEY:
      return Cv::Keeps;
    case K_CMP: case K_CPX: case K_CPY: case K_CLC: case K_SEC: case K_ASL_A: case K_LSR_A: return Cv::WritesC;
    default: return Cv::Other;
  }
}

// Per stretch top, whether its code writes C before anything reads it or can leave the code
// (c_written): the records from the top up to a compare, CLC, SEC or shift of A, each of them
// reading no C and walked by walk_quiet. Any record it does not know ends the look with no.
void find_carry_writes(Translation &t) {
  const uint32_t n = t.n;
  t.c_written.assign(n + 1, 0);
  for (uint32_t s = 1; s <= n; ++s) {
    if (!t.taken[s] || !t.head[s] || t.call[s]) continue;
    bool written = false;
    walk_quiet(t, s, [&](uint32_t j) {
      const Cv cv = c_and_v(t.k->ops[j].kind);
      written = cv == Cv::WritesC;
      return cv == Cv::Keeps;
    });
    t.c_written[s] = written;
  }
}

// Per ADC or SBC, whether the V it works out is overwritten before anything can read it
// (v_dead): the next record of its stretch, walked by walk_quiet, that touches V is another
// ADC or SBC, and nothing between reads V or can leave the code (every way out hands V on).
void find_overflow_writes(Translation &t) {
  const uint32_t n = t.n;
  t.v_dead.assign(n + 1, 0);
  for (uint32_t s = 1; s <= n; ++s) {
    if (!t.taken[s] || !t.head[s] || t.call[s]) continue;
    uint32_t pending = 0;  // the stretch's last ADC or SBC so far, its V not yet overwritten
    walk_quiet(t, s, [&](uint32_t j) {
      const uint8_t kind = t.k->ops[j].kind;
      if (kind == K_ADC || kind == K_SBC) {
        if (pending) t.v_dead[pending] = 1;
        pending = j;
        return true;
      }
      return c_and_v(kind) != Cv::Other;
    });
  }
}

// Each stretch top's most cycles widened by the most of the stretches its code goes on into
// straight (a branch's two ways, a jump's, the next top it falls into; less a branch's taken
// cycle on its way on untaken), where those are at most kChainCycles: a way into a stretch whose most the top before has taken in advance
// tests nothing (Bodies::into), and a top whose most the budget does not cover is left to the
// threaded run, whose own splits are the same. A few rounds over the tops (loops stop the
// widening at the bound); any outcome is right, the ways in test wherever it falls short.
void chain_most_cycles(Translation &t) {
  const KvKernel *k = t.k;
  const uint32_t n = t.n;
  const std::vector<uint32_t> own = t.most;
  // Per top, the tops its code goes on into, each with the cycles its own most counts that
  // the way there does not take (a branch's way on untaken: the taken way's cycle).
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> next(n + 1);
  for (uint32_t s = 1; s <= n; ++s) {
    if (!t.taken[s] || !t.head[s] || t.call[s]) continue;
    for (uint32_t j = s; j;) {
      const KvKernelOp &o = k->ops[j];
      if (t.call[j]) break;
      if (is_branch(o.kind) || is_jump(o.kind)) {
        if (const uint32_t u = t.follows(j, o.target)) next[s].push_back({u, 0});
        if (const uint32_t u = is_branch(o.kind) ? t.follows(j, o.succ) : 0) next[s].push_back({u, 1});
        break;
      }
      const uint32_t u = t.follows(j, o.succ);
      if (u && t.head[u]) next[s].push_back({u, 0});
      j = u && !t.head[u] ? u : 0;
    }
  }
  for (int round = 0; round < 4; ++round)
    for (uint32_t s = 1; s <= n; ++s) {
      uint32_t more = 0;
      for (const auto &[u, spared] : next[s])
        if (t.most[u] <= kChainCycles && t.most[u] > spared) more = std::max(more, t.most[u] - spared);
      if (!next[s].empty()) t.most[s] = own[s] + more;
    }
}

// The returns each RTS is likely to take: the record after every call whose subroutine, walked
// from its target along the records' ways on (a call inside it taken to return), reaches that
// RTS. Only a guess, which the RTS's code tests against the PC it pulls before it looks the PC
// up; kept to the first few a return.
void find_returns(Translation &t) {
  const KvKernel *k = t.k;
  const uint32_t n = t.n;
  t.returns.assign(n + 1, {});
  std::vector<uint32_t> seen(n + 1, 0), todo;
  for (uint32_t c = 1; c <= n; ++c) {
    const KvKernelOp &call = k->ops[c];
    if (call.kind != K_JSR) continue;
    // (A call's record has no way on of its own: its return is the record at its next PC.)
    const uint32_t back = k->site[call.next], from = t.index(call.target);
    if (!back || !from) continue;
    todo.assign(1, from);
    seen[from] = c;
    while (!todo.empty()) {
      const uint32_t j = todo.back();
      todo.pop_back();
      const KvKernelOp &o = k->ops[j];
      auto at = [&](uint32_t s) {
        if (s && s <= n && seen[s] != c) seen[s] = c, todo.push_back(s);
      };
      auto on = [&](const KvKernelOp *to) { at(t.index(to)); };
      if (o.kind == K_RTS) {
        std::vector<uint32_t> &r = t.returns[j];
        if (r.size() < kReturnsGuessed && std::find(r.begin(), r.end(), back) == r.end()) r.push_back(back);
      } else if (is_branch(o.kind)) {
        on(o.succ), on(o.target);
      } else if (o.kind == K_BRA || o.kind == K_BRL || o.kind == K_JMP) {
        on(o.target);
      } else if (o.kind == K_JSR) {
        at(k->site[o.next]);
      } else {
        on(o.succ);
      }
    }
  }
}

// The code assembled into `code` for translation t, its entry into `enter` and the count of
// its stretches into `stretches`, its listing into `listing` where one is asked for. A first
// pass, which assumes nothing of X and Y at a stretch's top, finds what every way into each
// stretch from the code has proved of them (and, on that, the stretches that write C first);
// a second, which sets rLast and rNZ everywhere and assumes those, finds the stretches whose
// code reads rLast or rNZ as it arrives; the third assembles the code on both.
void assemble_code(Translation &t, CodeHolder &code, Errors &errors, StringLogger *listing, Label &enter,
                   uint32_t &stretches) {
  const uint32_t n = t.n;
  t.reads_last.assign(n + 1, 1);
  t.reads_nz.assign(n + 1, 1);
  t.in_x.assign(n + 1, Known{});
  t.in_y.assign(n + 1, Known{});
  t.met.assign(n + 1, 0);
  t.meet_x.assign(n + 1, Known{});
  t.meet_y.assign(n + 1, Known{});
  t.c_written.clear();
  t.v_dead.clear();
  // A pass whose code is thrown away, its reads of rLast and rNZ kept where `reads` says.
  auto pass = [&](bool reads) {
    CodeHolder first;
    Errors first_errors;
    first.init(Environment::host());
    first.setErrorHandler(&first_errors);
    x86::Assembler a(&first);
    std::vector<uint8_t> last(n + 1, 1), nz(n + 1, 1);
    assemble(a, t, enter, stretches, last, nz);
    if (reads) t.reads_last = last, t.reads_nz = nz;
  };
  pass(false);
  for (uint32_t j = 1; j <= n; ++j)
    if (t.met[j] && t.head[j] && !t.call[j]) t.in_x[j] = t.meet_x[j], t.in_y[j] = t.meet_y[j];
  t.met.assign(n + 1, 2);  // the later passes prove no more
  find_carry_writes(t);  // on what the ways in proved (the first pass wrote every C)
  find_overflow_writes(t);  // likewise (the first pass wrote every V)
  pass(true);  // the reads of the code that assumes those (fewer tests, fewer reads)
  code.init(Environment::host());
  code.setErrorHandler(&errors);
  if (listing) {
    listing->addFlags(FormatFlags::kMachineCode | FormatFlags::kHexOffsets | FormatFlags::kHexImms);
    code.setLogger(listing);
  }
  x86::Assembler a(&code);
  std::vector<uint8_t> last(n + 1, 1), nz(n + 1, 1);
  assemble(a, t, enter, stretches, last, nz);
}

// The assembled code flattened and its links resolved; false, said on standard error, where
// asmjit refused it or it exceeds the kernel's bound. Its size into `bytes`.
bool code_fits(CodeHolder &code, const Errors &errors, const KvKernel *k, const char *name, size_t &bytes) {
  if (errors.last != kErrorOk) {
    std::fprintf(stderr, "[kernel translate] %s: %s; the kernel stays on the engine\n", name,
                 DebugUtils::errorAsString(errors.last));
    return false;
  }
  code.flatten();
  code.resolveUnresolvedLinks();
  bytes = code.codeSize();
  const size_t bound = kCodeBytesBase + kCodeBytesPerSite * k->sites;
  if (bytes > bound) {
    std::fprintf(stderr, "[kernel translate] %s: code of %zu bytes exceeds its bound of %zu; the kernel stays on the engine\n",
                 name, bytes, bound);
    return false;
  }
  return true;
}

// Assembled for its final place: pages mapped writable, the code relocated to them and
// copied in, then the pages made read-and-execute before anything runs there. The pages (their
// size into `mapped`), else null, said on standard error.
void *place_code(CodeHolder &code, size_t bytes, const char *name, size_t &mapped) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  mapped = (bytes + page - 1) / page * page;
  void *pages = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    std::fprintf(stderr, "[kernel translate] %s: no pages for the code; the kernel stays on the engine\n", name);
    return nullptr;
  }
  if (code.relocateToBase(uint64_t(uintptr_t(pages))) != kErrorOk ||
      code.copyFlattenedData(pages, mapped, CopySectionFlags::kPadSectionBuffer) != kErrorOk ||
      mprotect(pages, mapped, PROT_READ | PROT_EXEC) != 0) {
    munmap(pages, mapped);
    std::fprintf(stderr, "[kernel translate] %s: the code could not be placed; the kernel stays on the engine\n", name);
    return nullptr;
  }
  return pages;
}

// The entries of the code placed at `base`: each call record's stub and each stretch's top,
// whose record a threaded run then leaves for the code.
void link_entries(Translation &t, CodeHolder &code, const uint8_t *base) {
  KvKernel *k = t.k;
  KvKernelEntry *entries = t.entries;
  const uint32_t n = t.n;
  const void *const *handlers = kv_kernel_predecoded_handlers();
  for (uint32_t j = 0; j <= n; ++j) entries[j].lean = kKvLeanNone;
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
    KvKernelOp &o = k->ops[j];
    // Only a call record takes a site the threaded run leaves to the general path or a
    // subroutine's world hook, and a site's width requirement is the width decoded there.
    assert(o.kind && (o.need_m == 2 || o.need_m == t.m[j]) && "a stretch's top the run cannot enter straight");
    // The lean entry leaves a budget of nothing to its test of the most cycles.
    assert(t.most[j] > 0 && "a stretch's top with no cycles");
    entries[j].lean = kv_lean_key(t.m[j]);
    // A threaded run arriving here goes back to its top, which enters the stretch.
    o.chain[t.m[j]] = FAST_LEAVE;
    o.go[t.m[j]] = handlers[2 * FAST_LEAVE + t.m[j]];
  }
}

}  // namespace

// A kernel's translation, step by step: the records the code takes, the long accesses it opens
// itself, the native sites it performs itself, the stretches and their most cycles; then the
// code assembled, placed in its pages and linked to the kernel's records.
bool kv_kernel_translate(KvKernel *k, const uint8_t *rom, uint32_t rom_size) {
  kv_kernel_translate_free(k);
  if (g_kv_kernel_translate < 0) g_kv_kernel_translate = KvSwitchOn(KvSw("KV_KERNEL_TRANSLATE")) ? 1 : 0;  // on unless "0"
  if (g_kv_kernel_translate <= 0 || !k || !k->ops || !k->site || !k->sites) return false;
  const KvKernelDescriptor *d = k->descriptor;
  const char *name = d->name ? d->name : "?";
  Translation t;
  open_translation(t, k, rom, rom_size);
  const uint32_t n = t.n;

  std::vector<KvWorldGuestPlan> window_plans(n + 1);
  const uint32_t count = take_records(t, window_plans);
  if (!count) return false;
  const uint32_t window_count = plan_windows(t, window_plans);
  auto *window_sites =
      window_count ? static_cast<KvWorldGuestSite *>(std::calloc(window_count, sizeof(KvWorldGuestSite))) : nullptr;
  if (window_count && !window_sites) return false;
  auto *window_reach =
      window_count ? static_cast<KvJitWindowReach *>(std::calloc(window_count, sizeof(KvJitWindowReach))) : nullptr;
  struct FreeSites {
    KvWorldGuestSite *&p;
    KvJitWindowReach *&r;
    ~FreeSites() { std::free(p), std::free(r); }
  } free_sites{window_sites, window_reach};
  if (window_count && !window_reach) return false;
  t.window_sites = window_sites, t.window_reach = window_reach;
  place_windows(t, window_plans, window_sites);
  take_own_instructions(t);
  find_stretch_tops(t);
  stretch_most_cycles(t);
  chain_most_cycles(t);
  find_returns(t);

  auto *entries = static_cast<KvKernelEntry *>(std::calloc(n + 1, sizeof(KvKernelEntry)));
  if (!entries) return false;
  t.entries = entries;
  struct FreeEntries {
    KvKernelEntry *&p;
    ~FreeEntries() { std::free(p); }
  } free_entries{entries};

  // The code's record first: the code reads the grid-step tables' row there.
  auto *kc = static_cast<KvKernelCode *>(std::calloc(1, sizeof(KvKernelCode)));
  if (!kc) return false;
  struct FreeCode {
    KvKernelCode *&p;
    ~FreeCode() { std::free(p); }
  } free_code{kc};
  t.code = kc;

  CodeHolder code;
  Errors errors;
  Label enter;
  uint32_t stretches = 0;
  // The dump (KV_KERNEL_TRANSLATE_DUMP): the listing of the code as it is assembled.
  const char *dump = KvSwitchText(KvSw("KV_KERNEL_TRANSLATE_DUMP"));
  StringLogger listing;
  assemble_code(t, code, errors, dump && *dump ? &listing : nullptr, enter, stretches);
  size_t bytes = 0, mapped = 0;
  if (!code_fits(code, errors, k, name, bytes)) return false;
  void *pages = place_code(code, bytes, name, mapped);
  if (!pages) return false;
  if (dump && *dump) dump_code(dump, d->name, pages, bytes, listing);

  const uint8_t *base = static_cast<const uint8_t *>(pages);
  kc->enter =
      reinterpret_cast<uint32_t (*)(KvJitState *)>(const_cast<uint8_t *>(base + code.labelOffsetFromBase(enter)));
  kc->enter_record = reinterpret_cast<decltype(kc->enter_record)>(
      const_cast<uint8_t *>(base + code.labelOffsetFromBase(t.enter_record)));
  kc->entry = entries;
  kc->pages = pages;
  kc->page_bytes = mapped;
  kc->stretches = stretches;
  kc->records = count;
  kc->window_sites = window_sites;
  kc->window_reach = window_reach;
  kc->window_site_count = window_count;
  link_entries(t, code, base);
  kc->grid_tables = uint32_t(t.grid_tables.size());
  for (uint32_t i = 0; i < kc->grid_tables; ++i) kc->grid_table[i] = base + code.labelOffsetFromBase(t.grid_tables[i]);
  k->code = kc;
  kv_kernel_lean_refresh(k);
  kc = nullptr;
  entries = nullptr;  // the code's now
  window_sites = nullptr;
  window_reach = nullptr;
  return true;
}

void kv_kernel_translate_free(KvKernel *k) {
  if (!k || !k->code) return;
  munmap(k->code->pages, k->code->page_bytes);
  std::free(k->code->entry);
  std::free(k->code->window_sites);
  std::free(k->code->window_reach);
  std::free(k->code);
  k->code = nullptr;
  kv_kernel_lean_refresh(k);
}

#else  // no translator in this build: every kernel runs on the threaded engine

bool KvKernelTranslatorBuilt(void) { return false; }
bool kv_kernel_translate(KvKernel *, const uint8_t *, uint32_t) { return false; }
void kv_kernel_translate_free(KvKernel *) {}

#endif
