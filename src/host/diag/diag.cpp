// The diagnostics' start-up (kv_diag_startup): the watches' beam hooks (frame start, V-blank,
// line 100) and the scripted-input switches, read once the machine and the CPU record exist.
#include "host/diag/diag.h"

#include "host/diag/dumps.h"
#include "host/diag/run_reports.h"
#include "host/diag/scripted_input.h"
#include "host/diag/watches.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/program_hooks.h"
#include "host/files/host_state.h"
#include "host/files/platform.h"
#include "host/files/startup_switches.h"
#include "sim/world/guest_world.h"

namespace {

void WatchFrameStart(void *) { kv_watch_frame_start(); }
void WatchVblank(void *) { kv_watch_vblank(); }
void WatchLine100(void *) { kv_watch_line100(); }
void LineAfter(void *user, int line) {
  if (line == 100) WatchLine100(user);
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
  const uint64_t frequency = kv_platform_frequency();
  profile.clock = frequency ? kv_platform_counter : nullptr;
  profile.ms_per_tick = frequency ? 1000.0 / double(frequency) : 0.0;
  profile.bank = g_kv_host.switches.bank_profile;
  profile.page_bank = g_kv_host.switches.bank_profile_page;
  profile.pc_page = g_kv_host.switches.pc_profile_page;
  // The kernel dispatcher's translated-program steps in bank 03, reported with the bank profile.
  KvWorldGuestInterpreterProfile(g_kv_host.switches.bank_profile);
  kv_kernel_clock_startup();
  kv_frame_profile_clear();
  // The beam-time watches: the widescreen work calls them from its own beam hooks; where no
  // other module attached work, they take the beam hooks themselves.
  KvFrameHooks &h = g_kv_frame.hooks;
  h.watch_frame_start = WatchFrameStart;
  h.watch_vblank = WatchVblank;
  h.watch_line100 = WatchLine100;
  if (!h.frame_start) h.frame_start = WatchFrameStart;
  if (!h.vblank) h.vblank = WatchVblank;
  if (!h.line_after) h.line_after = LineAfter;
}
