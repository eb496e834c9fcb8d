// The translated code's record as the runs enter it (engine_code.h): the switch and the
// counters the runs read, the code's window sites resolved for a world, and a profiling
// build's note of where the code was entered and left. Built whatever the build (asmjit or
// not): a kernel without code reads only the switch.
//
// Index:
//   1. the switch and the counters
//   2. the code's window sites resolved for a world (kv_jit_windows_resolve)
//   3. the exit statistics (KV_XLATE_EXIT_STATS)
#include "sim/kernels/engine/engine_code.h"

#include <cstdint>

#include "sim/world/guest_window.h"

// ---- 1. the switch and the counters ---------------------------------------------------------

constinit thread_local uint64_t g_kv_translated_entries = 0;

int g_kv_kernel_translate = -1;
#ifdef KV_XLATE_GUEST_COUNT
thread_local uint64_t g_kv_translated_guest = 0;
#endif

// ---- 2. the code's window sites resolved for a world ----------------------------------------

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

// ---- 3. the exit statistics -----------------------------------------------------------------

// Built with KV_XLATE_EXIT_STATS defined, the run counts where translated code was entered
// and where it left (PC and record kind) and prints the most frequent at exit: where a
// stretch ends is where the translated runs lose time.
#ifdef KV_XLATE_EXIT_STATS
#include <cstdio>
#include <map>
namespace {
struct XStats {
  std::map<uint32_t, uint64_t> exits, kinds, entries;
  uint64_t n = 0, cyc = 0, empty = 0;
  ~XStats() {
    fprintf(stderr, "xlate: %llu entries, %llu empty, %.1f cycles each\n", (unsigned long long)n, (unsigned long long)empty, n ? double(cyc) / n : 0.0);
    std::multimap<uint64_t, uint32_t> top;
    for (auto &e : exits) top.insert({e.second, e.first});
    int i = 0;
    for (auto it = top.rbegin(); it != top.rend() && i < 40; ++it, ++i) fprintf(stderr, "  exit %04X kind %u: %llu\n", it->second & 0xFFFF, it->second >> 16, (unsigned long long)it->first);
    top.clear();
    for (auto &e : entries) top.insert({e.second, e.first});
    i = 0;
    for (auto it = top.rbegin(); it != top.rend() && i < 20; ++it, ++i) fprintf(stderr, "  entry %04X: %llu\n", it->second, (unsigned long long)it->first);
  }
} g_xstats;
}  // namespace
void kv_xlate_exit_note(uint32_t from, uint32_t pc, uint32_t cyc, uint32_t kind) {
  g_xstats.n++; g_xstats.cyc += cyc; if (!cyc) g_xstats.empty++;
  g_xstats.exits[(pc & 0xFFFF) | (kind << 16)]++;
  g_xstats.entries[from]++;
}
#endif
