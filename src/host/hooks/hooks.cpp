// The hooks' entry points into the frame executor, their shared state and switches, and the
// simulated subroutine call. The chain below is the executor's order of the per-address
// hooks; each group lives in its own file.
#include "host/hooks/hooks.h"
#include "host/menus/menu_state.h"

#include <cstring>
#include <iterator>

#include "host/frame/charging.h"
#include "host/frame/executor.h"
#include "host/frame/program_hooks.h"
#include "host/frame/save_state.h"
#include "host/widescreen/widescreen.h"
#include "host/hooks/hooks_internal.h"
#include "host/menus/frame_hooks.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/settings_menu.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/scenarios/scenarios.h"
#include "sim/tools/clipboard.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/snes.h"

KvHookState g_kv_hook_state;

namespace {

// The site lists of every hook the members below call, gathered once: each file's own, the
// menus' pre-lane step and the scenario steps the simulation's hooks call; and the vehicle
// tracker's, whose step the widescreen composition attaches to the executor.
const KvHookSites *const kSiteLists[] = {&kKvMenuHookSites,      &kKvMenuFrameHookSites, &kKvContentHookSites,
                                         &kKvSimHookSites,       &kKvScenarioEventSites, &kKvMarsScenarioSites,
                                         &kKvTraceHookSites,     &kKvVehicleHookSites};

KvHookSwitches ReadSwitches(void) {
  KvHookSwitches s{};
  s.save_dialog_diag = kv_save_dialog_diag();
  s.size_menu_diag = KvSwitchOn(KvSw("KV_SIZE_MENU_DIAG"));
  s.decomp_mode = KvSwitchOn(KvSw("KV_DECOMP_VERIFY")) ? 1 : KvSwitchOn(KvSw("KV_DECOMP_FAST")) ? 2 : 0;
  s.mapgen_fast = KvSwitchOn(KvSw("KV_MAPGEN_FAST"));
  s.mapgen_fast_diag = KvSwitchOn(KvSw("KV_MAPGEN_FAST_DIAG"));
  s.map_preview_diag = kv_map_preview_diag();
  s.classifier_mode = KvSwitchOn(KvSw("KV_MAPCLS_VERIFY")) ? 1 : KvSwitchOn(KvSw("KV_MAPCLS")) ? 2 : 0;
  s.brief_diag = KvSwitchOn(KvSw("KV_BRIEF_DIAG"));
  s.scen_diag = KvSwitchOn(KvSw("KV_SCEN_DIAG"));
  int64_t scroll = 160;
  KvSwitchNumber(KvSw("KV_NINTH_SCROLL"), &scroll);
  s.ninth_scroll = uint16_t(scroll);
  return s;
}

// ---- Save-state loads -----------------------------------------------------------------------

// Before the loaded state is applied (and before the battery RAM is held): the test city's
// battery RAM goes back, so the RAM held and given back is the player's own and nothing
// swaps it out again later over cities saved after the load; then the hooks start afresh, and
// the map preview and Escape's "back" are forgotten (the loaded screen may have neither).
void StateLoadReset(void *) {
  kv_test_city_swap_out(kv_frame_active());
  kv_hooks_reset();
  kv_menu_preview_forget();
  kv_menu_escape_back(0, 0);
  KvMarsScenarioSetArmed(false);
}

// From the loaded guest memory: the Mars map armed on its briefing (scenario selector at
// the ninth card), the journey menu's selection, and no pan left latched.
void StateLoadRederive(void *) {
  const KvFrameHost *host = kv_frame_active();
  const uint8_t *w = host ? host->wram : nullptr;
  kv_menu_stop_pans();
  if (!w) return;
  if (host->world && host->world->scenario_state == 0 && kv_hook_word(w, 0x003E) == 3 &&
      kv_hook_word(w, 0x0040) == 8 && kv_hook_word(w, 0x0052) == 4 && kv_hook_word(w, 0x0054) == 1 &&
      (w[0x0014] & ~3) == 0x0C)
    KvMarsScenarioSetArmed(true);
  g_kv_hook_state.journey_menu_selection = kv_hook_word(w, 0x003E);
}

// A load that succeeded: the journey armed again on its screens, no construction or
// clipboard work carried over, no map-number request from the mouse left for the game.
void StateLoadFinish(void *) {
  const KvFrameHost *host = kv_frame_active();
  if (host && host->wram && host->world && host->world->journey_mode == 1) {
    const uint16_t screen = kv_hook_word(host->wram, 0x0014);
    if ((screen >= 4 && screen <= 9) || screen == 21 || screen == 22) g_kv_hook_state.journey_arming = 1;
  }
  kv_menu_build_drop();
  kv_menu_clip_clear();
  g_kv_hook_state.map_mouse_accept_pending = g_kv_hook_state.map_mouse_refresh_pending = 0;
}

}  // namespace

bool kv_save_dialog_diag(void) { return KvSwitchOn(KvSw("KV_SAVE_DIALOG_DIAG")); }

bool kv_map_preview_diag(void) {
  static const bool on = KvSwitchOn(KvSw("KV_MAP_PREVIEW_DIAG"));
  return on;
}

const KvHookSwitches &kv_hook_switches(void) {
  static const KvHookSwitches s = ReadSwitches();
  return s;
}

void kv_hook_simulated_call(KvFrameHost *host, Interp816 *cpu, uint16_t target) {
  const uint16_t ret = uint16_t(cpu->pc - 1);
  // (A record without a bus, in tests of the menus alone, pushes straight into work RAM.)
  auto push = [&](uint8_t v) {
    if (cpu->write) cpu->write(cpu->user, cpu->sp, v);
    else if (host->wram) host->wram[cpu->sp] = v;
    cpu->sp = uint16_t(cpu->sp - 1);
  };
  push(uint8_t(ret >> 8));
  push(uint8_t(ret));
  cpu->pc = target;
  if (!host->snes || !host->master_cycles) return;
  constexpr uint64_t kCall = 6 * kKvMasterPerCpuCycle;
  *host->master_cycles += kCall;
  kv_advance_beam_on(host, kCall);
  host->snes->apuCatchup += double(kCall) * kKvApuCyclesPerMaster;
}

uint32_t kv_hooks_map_number(const uint8_t *wram) {
  return wram[0x0B27] + wram[0x0B28] * 10u + wram[0x0B29] * 100u + uint32_t(g_kv_hook_state.map_number_high) * 1000u;
}

void kv_hooks_reset(void) {
  const uint8_t swapped = g_kv_hook_state.swap.swapped;
  if (swapped) {
    // A swap in progress keeps its backups: the battery RAM still has to go back.
    KvTestCitySwap keep;
    std::memcpy(&keep, &g_kv_hook_state.swap, sizeof keep);
    g_kv_hook_state = KvHookState{};
    std::memcpy(&g_kv_hook_state.swap, &keep, sizeof keep);
  } else {
    g_kv_hook_state = KvHookState{};
  }
  kv_menu_set_size_selecting(false);
  kv_menu_set_speed_selecting(false);
  KvMapSizeMenuSet(false);
  KvDevelopmentMenuSet(false);
  g_kv_hook_state.speed_selection = 1;
  g_kv_hook_state.new_city_speed = 1;
  g_kv_hook_state.ninth_scroll = kv_hook_switches().ninth_scroll;
  kv_content_hooks_reset();
}

void kv_hooks_restore_test_city_sram(void *) { kv_test_city_swap_out(kv_frame_active()); }

// ---- The executor's members --------------------------------------------------------------

int kv_hooks_pre_lane(void *user, Interp816 *cpu) {
  KvFrameHost *host = kv_frame_active();
  if (!host || !host->wram) return 0;
  if (kv_menu_hooks_pre_lane(host, cpu)) return 1;
  if (kv_menus_pre_lane(user, cpu)) return 1;
  return kv_menu_hooks_pre_lane_late(host, cpu);
}

int kv_hooks_per_address(void *, Interp816 *cpu) {
  KvFrameHost *host = kv_frame_active();
  if (!host || !host->wram) return 0;
  if (kv_content_hooks_early(host, cpu)) return 1;
  if (host->rom_is_us) {
    kv_sim_hooks_scenarios(host, cpu);
    kv_menu_hooks_setup(host, cpu);
    if (const int r = kv_sim_hooks_city(host, cpu)) return r;
    kv_menu_hooks_map_number(host, cpu);
  }
  kv_content_hooks_scenario_trace(host, cpu);
  if (host->rom_is_us) kv_sim_hooks_duzu_swap(host, cpu);
  kv_content_hooks_packet_patch(host, cpu);
  if (host->rom_is_us) kv_sim_hooks_briefing(host, cpu);
  kv_content_hooks_translation(host, cpu);
  kv_sim_hooks_power_fix(host, cpu);
  kv_trace_hooks_step(host, cpu);
  if (host->rom_is_us) kv_sim_hooks_every_step(host, cpu);
  return 0;
}

void kv_hooks_after_lanes(void *, Interp816 *cpu) {
  KvFrameHost *host = kv_frame_active();
  if (host && host->wram && host->rom_is_us) kv_menu_hooks_scroll(host, cpu);
}

void kv_hooks_install(KvFrameHost *host) {
  if (!host) return;
  kv_hooks_reset();
  kv_trace_hooks_reset();
  kv_settings_menu_mute_start();
  host->hooks.pre_lane = kv_hooks_pre_lane;
  host->hooks.per_address = kv_hooks_per_address;
  host->hooks.saved_city = kv_hooks_city_lifecycle;
  host->hooks.after_lanes = kv_hooks_after_lanes;
  host->hooks.restore_test_city_sram = kv_hooks_restore_test_city_sram;
  host->hooks.translation_surface = kv_content_translation_surface;
  host->hooks.place_translated_cards = kv_content_place_translated_cards;
  KvStateHostHooks state{};
  state.load_reset = StateLoadReset;
  state.load_rederive = StateLoadRederive;
  state.load_finish = StateLoadFinish;
  KvStateSetHostHooks(KV_STATE_HOOKS_HOOKS, &state);
  kv_program_install_sites(host, kSiteLists, uint32_t(std::size(kSiteLists)));
}

const KvHookSites *const *kv_hooks_site_lists(uint32_t *count) {
  *count = uint32_t(std::size(kSiteLists));
  return kSiteLists;
}
