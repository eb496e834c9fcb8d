// Parts of the running game that the main loop calls but that are not in this build yet:
// the settings menu and the gift picker (always closed), the mouse UI (no dialog, no drag
// build, the game's own modal "back" button), the map-selection preview (never expanded) and
// the host map (off). Each is one small function so that the real module replaces it here.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/diag/run_reports.h"
#include "host/frame/coverage.h"

inline bool kv_unbuilt_settings_menu_open(void) { return false; }
inline void kv_unbuilt_close_settings_menu(void) {}
inline void kv_unbuilt_toggle_settings_menu(void) {
  std::fprintf(stderr, "[F10/F12] settings menu is not available in this build\n");
}
inline bool kv_unbuilt_gift_picker_open(void) { return false; }
inline bool kv_unbuilt_drag_build_active(void) { return false; }
// The button that backs out of the game's current modal: A, as for any screen without the
// mouse UI's own dialogs.
inline uint16_t kv_unbuilt_modal_back_input(const uint8_t *) { return 0x100; }
// The mouse UI's modal filter of the pad word: passes it through.
inline uint16_t kv_unbuilt_modal_input(const uint8_t *, uint16_t word) { return word; }
// F1: the executed-PC bitmap and the trace counters start again.
inline void kv_unbuilt_f1_reset(uint64_t frame) {
  kv_coverage_clear_pc_bitmaps();
  kv_debug_live_reset();
  std::fprintf(stderr, "[F1] PC bitmap capture / gfx trace reset at frame %llu\n",
               static_cast<unsigned long long>(frame));
}
