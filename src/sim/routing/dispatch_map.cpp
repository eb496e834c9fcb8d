// The map of the PCs some callee may take: one byte per bank-3 PC, made a PC at a time by
// probing the choice, and forgotten with the owner table whenever a kernel is bound or released.
#include "sim/routing/dispatch_internal.h"

#include <cstring>

#include "sim/kernels/engine/engine.h"

namespace kv_dispatch_detail {

// ---- The map of the PCs some callee may take ----------------------------------------------
//
// One byte per bank-3 PC, so that a step's answer is one load: kMayTake where the choice
// above (either budget path, a stretch) would call any callee at all, kDeclines where none
// would, and the PC is declined at once without walking the choice; 0 where it is not made
// yet. A PC's entry is made by walking the choice at that PC with the callees answering
// "reached" (g_kv_dispatch.probing), the first time a step asks about it, for the default
// table only (a table a test installs may own PCs by state of its own, unless it is installed
// by PC); every entry is forgotten whenever a kernel is bound or released, since the kernels'
// ownership follows their binding. (The answer depends on the table and the kernels' binding
// alone, not on the world or the record.)
constexpr uint8_t kDeclines = 1, kMayTake = 2;
uint8_t s_map[65536];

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
  bool take = g_kv_dispatch.probe_reached;
  for (const Stretch &st : kStretches) take = take || st.start == pc;
  s_map[pc] = take ? kMayTake : kDeclines;
}

// Forgets the map and the owner table (both are made again a PC at a time).
__attribute__((noinline)) void forget_maps() {
  std::memset(s_map, 0, sizeof s_map);
  std::memset(g_kv_dispatch.owners_known, 0, sizeof g_kv_dispatch.owners_known);
  g_kv_dispatch.owners_current = true;
  g_kv_dispatch.map_generation = KvKernelBindGeneration();
  g_kv_dispatch.map_current = true;
}

// Brings the map and the owner table up to date with the kernels' binding; false while a
// table of a test's own is installed (neither is kept for it) other than by PC.
bool default_maps() {
  if (!g_kv_dispatch.maps_kept) return false;
  if (!maps_fresh()) forget_maps();
  return true;
}

// False only where no callee can take K:PC (bank 3). Where it may, the PC's owners are made.
bool may_take(KvWorld *world, uint16_t pc) {
  if (!default_maps()) return true;
  if (__builtin_expect(!s_map[pc], 0)) make_map_entry(world, pc);
  return s_map[pc] == kMayTake;
}

}  // namespace kv_dispatch_detail
