// The translator's side of a run, built whatever the build (asmjit or not): the lean entry's
// image of a kernel and the translated code's entry from the whole way of a run. Declared in
// engine_translate.h.
//
// Index:
//   1. the lean entry's image (kv_kernel_lean_refresh)
//   2. the translated code's entry: kv_kernel_enter_translated, kv_kernel_enter_stretch
#include <cstdint>

#include "sim/kernels/engine/engine_translate.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"
#include "snes/le_bytes.h"

// ---- 1. the lean entry's image --------------------------------------------------------------

__attribute__((noinline)) void kv_kernel_lean_refresh(KvKernel *k) {
  const KvKernelDescriptor *d = k->descriptor;
  const bool ready = k->code && k->enabled && k->reference == 1 && k->rom && d && !d->entry && d->needs_active_world &&
                     !d->db_any && d->d_min <= d->d_max && d->sp_min <= d->sp_max;
  k->lean_rom = ready ? k->rom : nullptr;
  k->lean_rom_size = ready ? k->rom_size : 0;
  k->lean_bank = ready ? uint16_t(d->bank | d->bank << 8) : 0;
  k->lean_d_min = ready ? d->d_min : 0;
  k->lean_d_span = ready ? uint32_t(d->d_max - d->d_min) : 0;
  k->lean_s_min = ready ? d->sp_min : 0;
  k->lean_s_span = ready ? uint32_t(d->sp_max - d->sp_min) : 0;
  k->lean_entries = ready ? k->code->entry : nullptr;
  // The lean way's kept run record: this kernel and the image its lean entry takes.
  if (k->code) {
    KvPredecodedRun &run = k->code->lean_run;
    run.k = k, run.rom = k->lean_rom, run.rom_size = k->lean_rom_size;
  }
}

// ---- 2. the translated code's entry ---------------------------------------------------------

// The common entry (engine_translate.h). The record's guards are tested once for the site
// the code is entered at: where no hook ran before it, that is the site the run began at.
KvLeanEntry kv_kernel_enter_translated(const KvKernel *k, Interp816 *cpu, uint8_t *wram, KvPredecodedRun &run,
                                       uint32_t *spent) {
  const KvKernelCode *const code = k->code;
  if (g_kv_kernel_translate <= 0 || !code) return KvLeanEntry::Declined;
  const KvKernelDescriptor *d = k->descriptor;
  const uint32_t budget = run.budget;
  uint32_t pc = cpu->pc, at = k->site[pc];
  if (!at) return KvLeanEntry::Declined;
  const KvKernelOp *first = &k->ops[at];
  // 16-bit index registers, S inside the stack window, the site's width: the run's top
  // declines otherwise, and so does the code. Binary mode and D within its bounds are the
  // run's own guards, which the caller has tested on this record (only a hook below can
  // change them).
  auto fits = [d](const Interp816 *c, const KvKernelOp *op) {
    return !c->xf && c->sp >= d->sp_min && c->sp <= d->sp_max && (op->need_m == 2 || c->mf == op->need_m);
  };
  if (!fits(cpu, first)) return KvLeanEntry::Declined;
  // A subroutine whose body a world hook does, at the head of the run: the hook, then its
  // return, as the threaded run's top does them; then the stretch at the return.
  uint32_t used = 0;
  KvLeanEntry none = KvLeanEntry::Declined;  // where the code does not take the site
  if (first->policy) {
    const KvKernelPolicy &p = d->policies[k->policy[pc]];
    if (p.kind == KV_POLICY_HOOK_SUBROUTINE && run.world->active == 1 && run.world_class >= p.min_class) {
      if (budget < 6) return KvLeanEntry::Declined;
      KvWorldGuestStepPrepared(run.world, cpu, wram);
      *spent = 0;
      if (cpu->k != d->bank) return KvLeanEntry::Ends;
      if (cpu->pc == pc || cpu->sp + 2 > 0x1FFF) {
        run.hook_site = uint16_t(pc);
        return KvLeanEntry::Hook;
      }
      cpu->pc = uint16_t(kvle::get16(wram + cpu->sp + 1) + 1);
      cpu->sp = uint16_t(cpu->sp + 2);
      cpu->cyclesUsed = 6;
      used = *spent = 6;
      pc = cpu->pc;
      at = k->site[pc];
      if (used >= budget || !at) return KvLeanEntry::Ends;
      first = &k->ops[at];
      // From here on a site the code does not take goes back to the threaded run's top.
      none = KvLeanEntry::Goes;
      if (cpu->d || cpu->dp > d->d_max || !fits(cpu, first)) return none;
    }
  }
  const KvKernelEntry &je = code->entry[at];
  const uint32_t mf = cpu->mf, room = budget - used;
  if (je.lean != kv_lean_key(uint8_t(mf)) || room < je.most) return none;
  if (d->db_any && cpu->db != 0x7E && (cpu->db & 0x40)) return none;
  KvJitState st;
  kv_jit_state_record(st, code, &run, je.body);
  return kv_kernel_enter_stretch(k, code, je, cpu, wram, run, used, none, spent, st);
}

KvLeanEntry kv_kernel_enter_stretch(const KvKernel *k, const KvKernelCode *code, const KvKernelEntry &je,
                                    Interp816 *cpu, uint8_t *wram, KvPredecodedRun &run, uint32_t used,
                                    KvLeanEntry none, uint32_t *spent, KvJitState &st) {
#ifdef KV_XLATE_EXIT_STATS
  const uint32_t from = cpu->pc;
#endif
  const uint32_t left = kv_jit_enter_record(code, je, st, cpu, run.budget - used, wram, k->descriptor);
  // The code has written the registers back to the record. Code that performed nothing (the
  // record as it was) leaves the site to the threaded run, which enters it again. What was
  // left on the way in and the run's kernel are read again rather than kept across the call.
  const uint32_t room = run.budget - used;
  if (left == room && !st.end) return none;
  ++g_kv_translated_entries;
#ifdef KV_XLATE_EXIT_STATS
  kv_xlate_exit_note(from, st.pc, room - left, k->ops[k->site[st.pc & 0xFFFF]].kind);
#endif
  *spent = used + room - left;
  // One test on the common way out, where the code ended nothing itself.
  if (const uint32_t end = st.end) {
    // Cleared where it was set, so that a state kept from run to run (the lean way's,
    // KvKernelCode::lean_state) is not written at every run.
    st.end = 0;
    if (end == 1) return KvLeanEntry::Ends;
    if (end & 2) {
      run.hook_site = uint16_t(end >> 8);
      return KvLeanEntry::Hook;
    }
  }
  // The top of the threaded run would stop at once where the budget is spent or no site is
  // at the PC (where the code leaves a routine's last stretch).
  if (left == 0 || !run.k->site[st.pc & 0xFFFF]) return KvLeanEntry::Ends;
  return KvLeanEntry::Goes;
}
