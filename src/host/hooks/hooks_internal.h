// What the per-address hook files share: their switches, the conditions the tables name and
// the simulated subroutine call.
#pragma once

#include <cstdint>

#include "host/frame/frame_host.h"
#include "host/hooks/hooks.h"
#include "snes/cpu.h"
#include "snes/wram_word.h"

// The hooks' switches, read once on first use.
struct KvHookSwitches {
  bool save_dialog_diag;   // KV_SAVE_DIALOG_DIAG: escape-save lines
  bool size_menu_diag;     // KV_SIZE_MENU_DIAG: map-size pointer lines
  int decomp_mode;         // 0 guest only (KV_DECOMP_FAST=0), 1 verify (KV_DECOMP_VERIFY), 2 native
  bool mapgen_fast;        // KV_MAPGEN_FAST, default on
  bool mapgen_fast_diag;   // KV_MAPGEN_FAST_DIAG
  bool map_preview_diag;   // KV_MAP_PREVIEW_DIAG
  int classifier_mode;     // 0 off (KV_MAPCLS=0), 1 verify (KV_MAPCLS_VERIFY), 2 on
  bool brief_diag;         // KV_BRIEF_DIAG
  bool scen_diag;          // KV_SCEN_DIAG
  uint16_t ninth_scroll;   // KV_NINTH_SCROLL, 160
};
const KvHookSwitches &kv_hook_switches(void);

// ---- Conditions of the tables ----

inline bool kv_hook_dpdb0(const Interp816 *cpu) { return cpu->dp == 0 && cpu->db == 0; }
inline bool kv_hook_gate(const Interp816 *cpu) { return !cpu->nmiWanted && (!cpu->irqWanted || cpu->i); }
inline uint32_t kv_hook_at(const Interp816 *cpu) { return uint32_t(cpu->k) << 16 | cpu->pc; }
inline uint16_t kv_hook_word(const uint8_t *wram, uint16_t address) { return kv_wram_word(wram, address); }
inline void kv_hook_put(uint8_t *wram, uint16_t address, uint16_t value) { kv_wram_put_word(wram, address, value); }
inline void kv_hook_put32(uint8_t *wram, uint16_t address, uint32_t value) {
  kv_hook_put(wram, address, uint16_t(value));
  kv_hook_put(wram, uint16_t(address + 2), uint16_t(value >> 16));
}

// ---- The three groups (menus.cpp, content.cpp, simulation.cpp) ----
//
// Each file lists the addresses its hooks act at beside them; hooks.cpp hands the lists to
// the frame record, whose program lane stops at them.
extern const KvHookSites kKvMenuHookSites, kKvContentHookSites, kKvSimHookSites, kKvTraceHookSites;

// The first pre-lane hooks: the escape-save return and its dialog's step at $01:AD54.
int kv_menu_hooks_pre_lane(KvFrameHost *host, Interp816 *cpu);
// The pre-lane hooks after the menus' own: escape-save entry, NMI count, test-city redirects.
int kv_menu_hooks_pre_lane_late(KvFrameHost *host, Interp816 *cpu);
// City entry, the test-city slot, the warning mute and the new-city set-up (US image).
void kv_menu_hooks_setup(KvFrameHost *host, Interp816 *cpu);
// The numbered-map input (bank 03, US image).
void kv_menu_hooks_map_number(KvFrameHost *host, Interp816 *cpu);
// The scroll repeat (bank 01, US image, after the lanes).
void kv_menu_hooks_scroll(KvFrameHost *host, Interp816 *cpu);
// The test city's battery-RAM swap: false when unavailable (already swapped, or the
// battery RAM is not 32 KiB).
bool kv_test_city_swap_in(KvFrameHost *host);
void kv_test_city_swap_out(KvFrameHost *host);

// The map generator's trigger, the classifier, the observers, the unpacker and the map
// generator (before the scenario hooks).
int kv_content_hooks_early(KvFrameHost *host, Interp816 *cpu);
// The scenario trace (after the numbered-map input).
void kv_content_hooks_scenario_trace(KvFrameHost *host, Interp816 *cpu);
// The packet patch at $00:90EB and $00:9106.
void kv_content_hooks_packet_patch(KvFrameHost *host, Interp816 *cpu);
// The translation overlay on unpacked data at $00:90EB and $00:9106.
void kv_content_hooks_translation(KvFrameHost *host, Interp816 *cpu);
// The generator's map record (120 x 100 up to the largest world), made on first use; null
// when it cannot be had.
struct KvMapgenMap;
KvMapgenMap *kv_hooks_generator_map(void);
// The packed block captured at $00:90EB for the packet patch (DB << 16 | word $0009).
uint32_t kv_content_packet_source(void);
// The frame hooks of the translation overlay's beam work: surface record `index` (null when
// it is not whole; false past the last) and the translated scenario cards.
bool kv_content_translation_surface(void *user, int index, const uint8_t **record);
void kv_content_place_translated_cards(void *user);

// The unpack trace and the address trace (every image; after the power fix).
void kv_trace_hooks_step(KvFrameHost *host, Interp816 *cpu);

// The extra scenarios' selector hooks (after the map generator).
void kv_sim_hooks_scenarios(KvFrameHost *host, Interp816 *cpu);
// Journey, milestones, power and the population mirror (after the set-up table).
int kv_sim_hooks_city(KvFrameHost *host, Interp816 *cpu);
// The Duzu map swap (before the packet patch) and the extra scenarios' briefing tilemap
// (after it).
void kv_sim_hooks_duzu_swap(KvFrameHost *host, Interp816 *cpu);
void kv_sim_hooks_briefing(KvFrameHost *host, Interp816 *cpu);
// The power fix after a load (after the replay menu).
void kv_sim_hooks_power_fix(KvFrameHost *host, Interp816 *cpu);
// The every-step section up to the large world's step preparation.
void kv_sim_hooks_every_step(KvFrameHost *host, Interp816 *cpu);
