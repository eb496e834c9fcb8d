// The host menus' state: one record for the whole run, made here with its start values and
// put back to them by kv_menu_state_reset. The menus, the mouse layer, the hooks, the main
// loop and the diagnostics read its fields (main thread only); outside menus/ they change
// them only through the kv_menu_* functions below (the gift picker's in gift_picker.h).
#pragma once

#include <cstdint>

#include "host/menus/pointer.h"
#include "sim/tools/clipboard.h"
#include "sim/tools/construction.h"

// The records some of its fields are made of. The gift picker's borrow record: active flag,
// borrowed slot (0-3), that slot's saved byte, granted id (gift_picker.h).
struct KvDebugGift {
  uint8_t active, slot, saved, id;
};
// The pointer and the drag pan of the mouse layer (mouse_ui.h).
struct KvMousePointer {
  uint8_t shown;
  int32_t x, y;  // guest picture
};
struct KvMousePan {
  uint8_t active;
  double x, y;  // previous pointer position
};

struct KvMenuState {
  // ---- Settings menu ----
  uint8_t menu_open = 0;                 // 1 while the menu or the gift picker is shown
  uint32_t menu_selected = 0;            // selected row; 0 (a header) at start
  uint8_t menu_preview = 0;              // font preview mode (KV_MENU_PREVIEW)
  int32_t menu_preview_countdown = 5;    // displayed frames until the preview dump

  // The host options the settings rows change (their readers are the main loop, the frame
  // executor and the mouse layer). Values as the rows' tables allow.
  uint8_t gpu_terrain_enabled = 1;    // on unless KV_GPU_TERRAIN begins with "0"
  uint8_t mouse_enabled = 1;          // pointer control of the game (F3), on
  int32_t drag_turbo = 1;             // guest frames per pass while a mouse button is held
  int32_t pan_max_tiles = 1;          // drag-pan factor
  int32_t mouse_sensitivity = 100;    // drag-pan percent
  uint8_t fast_cursor_enabled = 0;    // fast D-pad cursor (F9), off
  int32_t fast_cursor_step = 4;       // its pixels per frame
  uint8_t replay_menu = 1;            // on unless KV_REPLAY_MENU begins with "0"
  uint8_t mute_city_warnings = 0;     // off
  uint8_t fit_screen_requested = 0;   // FIT TO SCREEN waits for the main loop

  // ---- Gift picker ----
  uint8_t debug_gift_open = 0;
  int32_t debug_gift_selected = 0;           // 0..14
  uint32_t debug_gift_pending = 0;           // 0 or the chosen gift id 1..15
  uint8_t debug_gift_pointer = 0;            // the hand cursor is drawn
  double debug_gift_mouse_x = 0, debug_gift_mouse_y = 0;  // canvas coordinates
  uint8_t debug_gift_click_owned = 0;
  uint16_t debug_gift_pad_owned = 0;
  uint16_t debug_gift_pad_previous = 0;
  uint8_t debug_gift_skip_dialog = 0;
  KvDebugGift debug_gift{};

  // ---- Replay menu ----
  uint8_t replay_open = 0;  // the panel is shown
  uint8_t replay_sel = 0;   // 0 STANDARD, 1 FREE
  int32_t replay_free = 0;  // 0 none, 1 requested for the next scenario, 2 engaged
  uint8_t replay_seen = 0;  // the selector has been reached (one report)

  // ---- Map-selection preview ----
  // Expanded to the output, the reveal shown whole at once, the frame its reveal began (-1:
  // it begins at the next frame it is shown), and the pointer in output pixels. The pointer
  // layer toggles the expansion and runs the reveal; the map generator starts a new preview
  // with kv_map_preview_restart.
  uint8_t preview_expanded = 0, preview_complete = 0;
  int64_t preview_started = -1;
  double preview_cursor_x = 0, preview_cursor_y = 0;
  // The left button as the preview last saw it (down), and the click that toggled it while
  // still held (owned: the game does not get that button).
  uint8_t preview_left_down = 0, preview_click_owned = 0;

  // ---- Escape key ----
  // The controller's "back" that Escape gives the open screen: guest frames left (0 to 2) and
  // the pad buttons held for them.
  int32_t escape_back_frames = 0;
  uint16_t escape_back_input = 0;

  // ---- Mouse layer: what the routing reads (kept by the frame executor and the main loop) ----
  uint32_t mouse_dialog = 0;     // 0 none, 1 and 2 three-button dialogs, 3 gift choice
  uint8_t city_loading = 0;      // a city load is in progress
  uint8_t test_revealed = 0;     // the hidden test-city entry is shown
  uint8_t size_selecting = 0;    // the journey menu's size choice is shown
  uint8_t speed_selecting = 0;   // ... or its speed choice
  KvMousePointer ui_mouse_pointer{};
  KvMousePan middle_pan{};
  // The keyboard pan of the wide city view holds the arrows (X held with an arrow latches
  // it; the main loop's input keeps it). A map load and a save-state load drop it.
  uint8_t keyboard_pan_latched = 0;

  // The mouse construction: the plan (in run storage, about 98 MB), whether it waits for the
  // frame executor, the running job and the counter value when it began. The pointer layer
  // plans and sets build_pending with the map scroll words ($01BD, $01BF) of the plan; the
  // frame executor starts the job at the city loop's $01:897F (or drops the plan when the
  // game moved on).
  KvConstructionRequest *build_plan = nullptr;
  uint8_t build_pending = 0;
  uint16_t build_scroll_x = 0, build_scroll_y = 0;
  KvConstruction *build_work = nullptr;
  uint64_t build_started = 0;
  // The clipboard tool and what it copied. The pointer layer chooses the tool and sets its
  // pending action (1 copy the rectangle x0,y0-x1,y1, 2 paste at x1,y1); the frame executor
  // carries the action out at $01:897F.
  KvClipTool clip{};
  KvClipboard clipboard{};
};

extern KvMenuState g_kv_menus;

// Frees the running construction job and the clipboard's copy, and puts every field back to
// its start value (the construction plan is emptied).
void kv_menu_state_reset(void);

// ---- Writes from the other layers ----
// Each names what it changes; the record's fields say what they mean.

// Settings menu: open or closed (closing also closes the gift picker; the toggle does too),
// its selected row, the two pointer switches (the new value is returned), the fit-to-screen
// request taken by the main loop (true when one waited), and the font preview's countdown
// (the value before this step is returned).
void kv_menu_set_open(bool open);
void kv_menu_close(void);
void kv_menu_toggle(void);
void kv_menu_select(uint32_t row);
bool kv_menu_toggle_mouse(void);
bool kv_menu_toggle_fast_cursor(void);
bool kv_menu_take_fit_screen(void);
int32_t kv_menu_preview_countdown_step(void);

// Map-selection preview: hidden (collapsed, its reveal begins again), shown at this frame with
// the pointer at output pixels (the reveal's frame kept once set), expansion toggled (the
// reveal whole once expanded; the new state is returned) or collapsed.
void kv_menu_preview_hide(void);
void kv_menu_preview_shown(int64_t frame, double cursor_x, double cursor_y);
bool kv_menu_preview_toggle(void);
void kv_menu_preview_collapse(void);
// The left button's latches over the preview: as seen this pass, and the toggling click owned.
void kv_menu_preview_latch(bool left_down, bool click_owned);
// A state load: the preview's reveal, expansion and button latches forgotten, as if it had
// never been shown.
void kv_menu_preview_forget(void);

// Escape's "back": `input` held for the next `frames` guest frames (a state load sets 0); one
// frame of it used.
void kv_menu_escape_back(int32_t frames, uint16_t input);
void kv_menu_escape_back_step(void);

// Mouse layer: the pointer and the dialog kind forgotten (a state load), the game's screens
// the routing reads, the hidden test-city entry (the new value is returned), the keyboard
// pan's latch, both pans stopped or the middle-button pan alone, and the records the pointer
// code updates in place.
void kv_menu_forget_pointer(void);
void kv_menu_set_city_loading(bool loading);
void kv_menu_set_size_selecting(bool shown);
void kv_menu_set_speed_selecting(bool shown);
bool kv_menu_toggle_test_reveal(void);
void kv_menu_set_keyboard_pan_latched(bool latched);
void kv_menu_stop_pans(void);
void kv_menu_stop_middle_pan(void);
KvMousePointer *kv_menu_pointer(void);
KvMousePan *kv_menu_middle_pan(void);

// Mouse construction: a plan handed on with the map scroll words it was made at, dropped, or
// begun as a job (null: it did not begin) at the counter value given; the job ended (freed,
// and nothing pending; the record owns the job from its begin and is the one that frees it,
// here or in kv_menu_state_reset); the plan emptied.
void kv_menu_build_request(uint16_t scroll_x, uint16_t scroll_y);
void kv_menu_build_drop(void);
void kv_menu_build_begin(KvConstruction *work, uint64_t started);
void kv_menu_build_end(void);
void kv_menu_build_plan_clear(void);

// Clipboard: the pending action taken (0 none, 1 copy, 2 paste; it is cleared), a drag and its
// action stopped, the tool moved on to pasting after a copy, everything cleared (the tool's
// state and the copy), and the tool and the copy for the code that works them.
int kv_menu_clip_take_action(void);
void kv_menu_clip_stop(void);
void kv_menu_clip_to_paste(void);
void kv_menu_clip_clear(void);
KvClipTool *kv_menu_clip(void);
KvClipboard *kv_menu_clipboard(void);
