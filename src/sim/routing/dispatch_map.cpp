// The map of the PCs some callee may take: one byte per bank-3 PC, made a PC at a time by
// probing the choice, and forgotten with the owner table whenever a kernel is bound or released.
#include "sim/routing/dispatch_internal.h"

#include <cassert>
#include <cstring>

#include "sim/kernels/engine/engine_run.h"

namespace kv_dispatch_detail {

// ---- The map of the PCs some callee may take ----------------------------------------------
//
// One byte per bank-3 PC, so that a step's answer is one load: kMapMayTake where the choice
// above (either budget path, a stretch) would call any callee at all, kMapDeclines where none
// would, and the PC is declined at once without walking the choice; 0 where it is not made
// yet. A PC's entry is made by walking the choice at that PC with the callees answering
// "reached" (g_kv_dispatch.probing), the first time a step asks about it, for the default
// table only (a table a test installs may own PCs by state of its own, unless it is installed
// by PC); every entry is forgotten whenever a kernel is bound or released, since the kernels'
// ownership follows their binding. (The answer depends on the table and the kernels' binding
// alone, not on the world or the record.) The entries of the PCs some callee may take also
// say which of the kernel step's tries can take them (KvMapEntry).
uint8_t g_kv_dispatch_map[65536];

__attribute__((noinline)) void make_map_entry(KvWorld *world, uint32_t pc) {
  know_owners(pc);
  Interp816 probe{};
  probe.k = probe.db = 3;
  probe.pc = uint16_t(pc);
  g_kv_dispatch.probing = true;
  g_kv_dispatch.probe_reached = false;
  native_kernel(world, &probe, nullptr, nullptr, 4096);
  tight_kernel(world, &probe, nullptr, nullptr, 31);
  g_kv_dispatch.probing = false;
  bool take = g_kv_dispatch.probe_reached, stretch = false;
  for (const Stretch &st : kStretches) stretch = stretch || st.start == pc;
  const bool choice = !stretch && !postpass_range(pc) && !owned(KV_KERNEL_SWEEP, pc);
  g_kv_dispatch_map[pc] = !(take || stretch)                ? kMapDeclines
                          : !choice                         ? kMapMayTake
                          : lone_row(pc) && !chain_stop(pc) ? kMapLoneStage
                          : lone_kernel_at(pc)              ? kMapLoneKernel
                          : pair_at(pc)                     ? kMapPair
                                                            : kMapChoice;
}

// Forgets the map and the owner table (both are made again a PC at a time).
__attribute__((noinline)) void forget_maps() {
  std::memset(g_kv_dispatch_map, 0, sizeof g_kv_dispatch_map);
  std::memset(g_kv_dispatch.owners_known, 0, sizeof g_kv_dispatch.owners_known);
  g_kv_dispatch.owners_current = true;
  g_kv_dispatch.map_made_for = KvKernelBindGeneration();
}

// Brings the map and the owner table up to date with the kernels' binding; false while a
// table of a test's own is installed (neither is kept for it) other than by PC.
bool default_maps() {
  if (maps_fresh()) return true;
  if (!g_kv_dispatch.maps_kept) return false;
  forget_maps();
  return true;
}

uint8_t made_entry(uint16_t pc) {
  if (!g_kv_dispatch.maps_kept) return kMapMayTake;
  assert(maps_fresh() && g_kv_dispatch_map[pc] && "a PC's map entry is read before it is made");
  return g_kv_dispatch_map[pc];
}

uint8_t map_entry(KvWorld *world, uint16_t pc) {
  if (!default_maps()) return kMapMayTake;
  if (__builtin_expect(!g_kv_dispatch_map[pc], 0)) make_map_entry(world, pc);
  return g_kv_dispatch_map[pc];
}

}  // namespace kv_dispatch_detail
