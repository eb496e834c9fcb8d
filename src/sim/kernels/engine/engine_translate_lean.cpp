// The translator's parts that the runs and the bind reach whatever the build (asmjit or not):
// the lean entry's image of a kernel (kv_kernel_lean_refresh) and the code's window sites
// resolved for a world (kv_jit_windows_resolve). Declared in engine_translate.h.
#include <cstdint>

#include "sim/kernels/engine/engine_translate.h"
#include "sim/world/guest_window.h"

__attribute__((noinline)) void kv_kernel_lean_refresh(KvKernel *k) {
  const KvKernelDescriptor *d = k->descriptor;
  const bool ready = k->code && k->enabled && k->reference == 1 && k->rom && d && !d->entry && d->needs_active_world &&
                     !d->db_any && d->d_min <= d->d_max && d->s_min <= d->s_max;
  k->lean_rom = ready ? k->rom : nullptr;
  k->lean_rom_size = ready ? k->rom_size : 0;
  k->lean_bank = ready ? uint16_t(d->bank | d->bank << 8) : 0;
  k->lean_d_min = ready ? d->d_min : 0;
  k->lean_d_span = ready ? uint32_t(d->d_max - d->d_min) : 0;
  k->lean_s_min = ready ? d->s_min : 0;
  k->lean_s_span = ready ? uint32_t(d->s_max - d->s_min) : 0;
  k->lean_entries = ready ? k->code->entry : nullptr;
  // The lean way's kept run record: this kernel and the image its lean entry takes.
  if (k->code) {
    KvPredecodedRun &run = k->code->lean_run;
    run.k = k, run.rom = k->lean_rom, run.rom_size = k->lean_rom_size;
  }
}

bool kv_jit_windows_resolve(const KvKernelCode *code, const KvWorld *world, uint32_t sizes) {
  KvWorldGuestSitesResolve(code->window_sites, code->window_site_count, world);
  bool inside = true;
  for (uint32_t i = 0; i < code->window_site_count; ++i) {
    KvJitWindowReach &r = code->window_reach[i];
    r.add = code->window_sites[i].add;
    r.last = code->window_sites[i].limit - int64_t(r.length);
    if (r.length && r.last < 0) inside = false;
  }
  code->windows_world = inside ? world : nullptr;
  code->windows_sizes = sizes;
  code->windows_class = KvWorldClass(world);
  kv_jit_grid_begin(code, code->windows_class);
  // The lean way's kept record and state for this world (taken only where the sites are
  // resolved for it: windows_world is this world, which is active there).
  code->lean_run.world = const_cast<KvWorld *>(world);  // a run's world, which the run may write
  code->lean_run.world_class = code->windows_class;
  kv_jit_state_windows(code->lean_state, code, &code->lean_run, nullptr, 1);
  return inside;
}
