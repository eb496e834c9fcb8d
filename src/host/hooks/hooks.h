// The host's per-address hooks: what the frame executor does when the guest reaches a fixed
// address of the game's program. They open host dialogs inside the game's menus and extend
// its new-city set-up (menus.cpp), replace or amend its data paths (content.cpp), and tie its
// simulation and city lifecycle to the native simulation (simulation.cpp).
//
// Every hook acts only when the CPU is at its bank:address at the start of a step; most then
// rewrite registers, work RAM or the PC, which is how a hook skips or redirects guest code.
// The executor reaches them through four members of KvFrameHooks, which kv_hooks_install
// fills:
//   pre_lane     before the wait and program lanes (escape save, gifts, pointer dialogs,
//                the test-city redirects of bank 00);
//   per_address  after the program lane: the long chain, in the executor's order;
//   saved_city   after the large-world step preparation: the bank-03 city lifecycle
//                (saved cities, the test city, map loads, the population step);
//   after_lanes  after the development and city lanes: the scroll repeat.
// Results as KvFrameHooks gives them: 1 the turn is taken, 2 leave the frame, 0 go on.
// Each hook file lists the addresses its hooks act at beside them (base/hook_sites.h);
// kv_hooks_install hands the lists to the record, whose program lane stops at them.
//
// Hooks written for the United States image act on it only, including those whose address
// alone would match code of another image (the replay menu, the title sign, the packet
// patch, the power fix): on another image those addresses hold unrelated code. The
// diagnostic traces (traces.cpp: the unpack trace and the address trace) only watch, and
// run on every image.
#pragma once

#include <cstdint>

#include "host/files/sram_file.h"

struct Interp816;
struct KvFrameHost;

// ---- Host state the hooks keep (main thread; cleared at start and by kv_hooks_reset) ----

// The escape-save dialog: the game's own file menu opened from a live city.
struct KvSaveDialog {
  uint8_t pending;   // Escape asked for it; opens at the next $01:8976
  uint8_t active;    // open; the saved record is waited for
  int phase;         // 1 entering, 2 returning
  uint16_t k, pc, sp;  // where the city's code resumes
  uint16_t a, x, y, dp;
  uint8_t db, flags;
  uint16_t page, cursor_x, cursor_y;  // words $01DF, $01EB, $01ED
};

struct KvHookState {
  KvSaveDialog save_dialog;
  uint64_t nmi_serviced;  // $00:80B2 reached

  // Test city (City 3 of the saved-city menu).
  uint8_t test_setup, test_generate_pending, test_load_pending, test_saving, test_menu_pending;
  KvTestCitySwap swap;  // the normal slots put aside while City 3 is in the battery RAM

  // New-city set-up: map size and development speed pages.
  int size_game_choice;     // 1-3
  int speed_selection;      // 1-6
  int new_city_speed;       // 1, 3, 5, 10, 20 or 50
  uint8_t practice_size_pending;
  int journey_menu_selection;
  uint8_t journey_arming;

  // Numbered-map input.
  int map_number_high;      // the digits above the hundreds
  uint8_t map_number_dirty, map_mouse_refresh_pending, map_mouse_accept_pending, preview_type_refresh;

  // Scroll repeat: the two scroll routines run again within one step.
  struct {
    int count;
    uint16_t sp;
    uint8_t active;
  } scroll[2];

  // Extra scenarios.
  uint8_t duzu_map_armed;
  uint8_t duzu_city;       // the Duzu map was swapped in for the city being played
  uint16_t ninth_scroll;   // the ninth card's scroll value (KV_NINTH_SCROLL, 160)

  // City lifecycle.
  int power_fix_hits;
};
extern KvHookState g_kv_hook_state;

// What the content hooks did (the qualification run reports them).
struct KvContentHookCounters {
  uint64_t unpacker_fast, unpacker_declined, unpacker_ok, unpacker_mismatches;
  uint64_t classifier_hits, classifier_fills, classifier_mismatches;
};
extern KvContentHookCounters g_kv_content_counters;

// The development speeds of the speed page's six entries.
inline constexpr int kCityDevelopmentSpeeds[6] = {1, 3, 5, 10, 20, 50};

// Fills the executor's hook members of `host` (the start-up does it for the program's
// record; the shell and the headless run then both have them).
void kv_hooks_install(KvFrameHost *host);
// The addresses the installed members act at (KvFrameHooks::sites): `*count` lists.
struct KvHookSites;
const KvHookSites *const *kv_hooks_site_lists(uint32_t *count);
// Clears the set-up pages (map size, speed), the dialogs and the content hooks' caches
// (start-up, save-state loads); a test-city swap in progress is kept so it can go back (a
// save-state load swaps it out first, before it holds the battery RAM).
void kv_hooks_reset(void);
// Forgets the classifier cache, the unpacker's state and the packet capture.
void kv_content_hooks_reset(void);
// Forgets the traces' state: the unpack trace's call count and open window, the address
// trace's hit counts and history (start-up and tests; a save-state load keeps them).
void kv_trace_hooks_reset(void);
// Puts the battery RAM swapped out for the test city back (exit paths).
void kv_hooks_restore_test_city_sram(void *user);

int kv_hooks_pre_lane(void *user, Interp816 *cpu);
int kv_hooks_per_address(void *user, Interp816 *cpu);
int kv_hooks_city_lifecycle(void *user, Interp816 *cpu);
void kv_hooks_after_lanes(void *user, Interp816 *cpu);

// KV_MAP_PREVIEW_DIAG (the preview lines of the hooks and the pointer layer).
bool kv_map_preview_diag(void);
// KV_SAVE_DIALOG_DIAG, read now (the Escape key reads it when pressed; the hooks keep their
// first reading).
bool kv_save_dialog_diag(void);

// A JSR to `target` made by the host: the return address (PC - 1) is pushed high byte first
// through the CPU's write callback, PC = target, and the call's 6 CPU cycles are charged to
// the master clock and the beam, their APU share added without running the APU.
void kv_hook_simulated_call(KvFrameHost *host, Interp816 *cpu, uint16_t target);

// The numbered map the player typed: digits $0B27-$0B29 and the host's high digits.
uint32_t kv_hooks_map_number(const uint8_t *wram);
