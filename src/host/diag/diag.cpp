#include "host/diag/diag.h"

#include <SDL3/SDL.h>

#include "host/diag/dumps.h"
#include "host/diag/run_reports.h"
#include "host/diag/scripted_input.h"
#include "host/diag/shutdown.h"
#include "host/diag/watches.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/program_hooks.h"
#include "host/host_globals.h"
#include "host/startup_switches.h"

namespace {

void FrameStart(void *) { kv_watch_frame_start(); }
void Vblank(void *) { kv_watch_vblank(); }
void LineAfter(void *, int line) {
  if (line == 100) kv_watch_line100();
}

}  // namespace

void kv_diag_startup(void) {
  g_kv_dump_failures = 0;
  kv_watches_reset();
  kv_watches_install();
  kv_scripted_input_startup(g_kv_host.ninth);
  // Executed-code bitmaps: one bank, all banks $00-$3F (256), the M/X bitmap and the
  // hottest-page profile.
  const int bank = g_kv_host.switches.pc_bitmap_bank;
  const bool interp_profile = KvSwitchOn(KvSw("KV_INTERP_PROFILE"));
  if (bank != -1 || g_kv_host.switches.mx_bitmap || interp_profile)
    kv_coverage_configure(bank == 256 ? -2 : bank, g_kv_host.switches.pc_bitmap_start,
                          g_kv_host.switches.mx_bitmap != nullptr, interp_profile);
  // The frame engine's clock and counters: the bank profile (the main loop's bank CSV turns
  // it on too) and the kernel clock.
  KvFrameProfile &profile = g_kv_frame_profile;
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  profile.clock = frequency ? SDL_GetPerformanceCounter : nullptr;
  profile.ms_per_tick = frequency ? 1000.0 / double(frequency) : 0.0;
  profile.bank = g_kv_host.switches.bank_profile;
  profile.page_bank = g_kv_host.switches.bank_profile_page;
  profile.pc_page = g_kv_host.switches.pc_profile_page;
  kv_kernel_clock_startup();
  kv_frame_profile_clear();
  // The beam-time watches, unless another module attached its own work there (which then
  // calls them itself).
  KvFrameHooks &h = g_kv_frame.hooks;
  if (!h.frame_start) h.frame_start = FrameStart;
  if (!h.vblank) h.vblank = Vblank;
  if (!h.line_after) h.line_after = LineAfter;
}
