// The map of the PCs some callee may take: one bit per bank-3 PC, made a PC at a time by
// probing the choice, and forgotten with the owner table whenever a kernel is bound or released.
#include "sim/routing/dispatch_internal.h"

#include <cstring>

#include "sim/kernels/engine/engine.h"

namespace kv_dispatch_detail {

// ---- The map of the PCs some callee may take ----------------------------------------------
//
// One bit per bank-3 PC: set where the choice above (either budget path, a stretch) would
// call any callee at all. A PC without it is declined at once, without walking the
// choice. A PC's bit is made by walking the choice at that PC with the callees answering
// "reached" (g_kv_dispatch.probing), the first time a step asks about it (s_map_known), for
// the default table only (a table a test installs may own PCs by state of its own, unless it is
// installed by PC); every bit is forgotten whenever a kernel is bound or released, since the
// kernels' ownership follows their binding. (The answer depends on the table and the
// kernels' binding alone, not on the world or the record.)
uint8_t s_map[65536 / 8];
uint8_t s_map_known[65536 / 8];
uint32_t s_map_generation = 0;

__attribute__((noinline)) void make_map_bit(KvWorld *world, uint32_t pc) {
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
  if (take) s_map[pc >> 3] |= uint8_t(1u << (pc & 7));
  s_map_known[pc >> 3] |= uint8_t(1u << (pc & 7));
}

// Forgets the map and the owner table (both are made again a PC at a time).
__attribute__((noinline)) void forget_maps() {
  std::memset(s_map, 0, sizeof s_map);
  std::memset(s_map_known, 0, sizeof s_map_known);
  std::memset(g_kv_dispatch.owners_known, 0, sizeof g_kv_dispatch.owners_known);
  g_kv_dispatch.owners_current = true;
  s_map_generation = KvKernelBindGeneration();
  g_kv_dispatch.map_current = true;
}

// Brings the map and the owner table up to date with the kernels' binding; false while a
// table of a test's own is installed (neither is kept for it) other than by PC.
bool default_maps() {
  if (!g_kv_dispatch.maps_kept) return false;
  if (!g_kv_dispatch.map_current || s_map_generation != KvKernelBindGeneration()) forget_maps();
  return true;
}

// False only where no callee can take K:PC (bank 3). Where it may, the PC's owners are made.
bool may_take(KvWorld *world, uint16_t pc) {
  if (!default_maps()) return true;
  if (!(s_map_known[pc >> 3] >> (pc & 7) & 1)) make_map_bit(world, pc);
  return s_map[pc >> 3] >> (pc & 7) & 1;
}

}  // namespace kv_dispatch_detail
