// The host menus' state record, its reset, and the functions through which the other layers
// change it.
#include "host/menus/menu_state.h"

#include "sim/storage/run_storage.h"

namespace {

// Holds the one global record of menu state and the small functions through which other layers
// write it. Most of them store a value or flip a flag; the "take" functions read a request and
// clear it in the same step, so it is acted on once. The record owns a construction job and a
// clipboard copy, which must be released before their fields are overwritten. The construction
// plan lives in run storage instead: its pointer is fetched once at start-up and survives a reset.
KvMenuState MadeMenuState(void) {
  KvMenuState state;
  state.build_plan = &KvRunRecord<KvConstructionRequest>();
  return state;
}

}  // namespace

// Filled by a call during static initialisation, so initialisers of globals in other source files
// cannot count on build_plan being set yet.
KvMenuState g_kv_menus = MadeMenuState();

void kv_menu_state_reset(void) {
  // The job and the clipboard's copy are released first, because the assignment below overwrites
  // the fields that lead to them.
  kv_menu_build_end();
  KvClipboardClear(&g_kv_menus.clipboard);
  // A fresh KvMenuState has a null build_plan, and kv_menu_build_plan_clear dereferences it
  // unchecked, so the pointer is carried across.
  KvConstructionRequest *const plan = g_kv_menus.build_plan;
  g_kv_menus = KvMenuState{};
  g_kv_menus.build_plan = plan;
  plan->count = 0;
}

// ---- Writes from the other layers ----

void kv_menu_set_open(bool open) { g_kv_menus.menu_open = open ? 1 : 0; }

void kv_menu_close(void) {
  g_kv_menus.menu_open = 0;
  g_kv_menus.debug_gift_open = 0;
}

void kv_menu_toggle(void) {
  // The picker also sets menu_open, so a toggle while it shows closes both; from closed, the
  // settings menu opens and never the picker.
  g_kv_menus.menu_open = g_kv_menus.menu_open ? 0 : 1;
  g_kv_menus.debug_gift_open = 0;
}

void kv_menu_select(uint32_t row) { g_kv_menus.menu_selected = row; }

bool kv_menu_toggle_mouse(void) {
  g_kv_menus.mouse_enabled = g_kv_menus.mouse_enabled ? 0 : 1;
  return g_kv_menus.mouse_enabled != 0;
}

bool kv_menu_toggle_fast_cursor(void) {
  g_kv_menus.fast_cursor_enabled = g_kv_menus.fast_cursor_enabled ? 0 : 1;
  return g_kv_menus.fast_cursor_enabled != 0;
}

bool kv_menu_take_fit_screen(void) {
  const bool requested = g_kv_menus.fit_screen_requested != 0;
  g_kv_menus.fit_screen_requested = 0;
  return requested;
}

// Nothing stops the count at 0: from 5 the calls return 5, 4, 3, 2, 1, 0, -1 and so on, so 0 comes
// back once on the way down.
int32_t kv_menu_preview_countdown_step(void) { return g_kv_menus.menu_preview_countdown--; }

void kv_menu_preview_hide(void) {
  g_kv_menus.preview_expanded = 0;
  g_kv_menus.preview_started = -1;
}

void kv_menu_preview_shown(int64_t frame, double cursor_x, double cursor_y) {
  // Only the first frame after a hide is stored. Shown at frames 100 and 101, the start stays 100,
  // while the cursor follows every call.
  if (g_kv_menus.preview_started < 0) g_kv_menus.preview_started = frame;
  g_kv_menus.preview_cursor_x = cursor_x;
  g_kv_menus.preview_cursor_y = cursor_y;
}

bool kv_menu_preview_toggle(void) {
  g_kv_menus.preview_expanded = g_kv_menus.preview_expanded ? 0 : 1;
  // Collapsing again leaves preview_complete set, so the reveal does not resume;
  // kv_menu_preview_forget clears it.
  if (g_kv_menus.preview_expanded) g_kv_menus.preview_complete = 1;
  return g_kv_menus.preview_expanded != 0;
}

void kv_menu_preview_collapse(void) { g_kv_menus.preview_expanded = 0; }

void kv_menu_preview_latch(bool left_down, bool click_owned) {
  g_kv_menus.preview_left_down = left_down ? 1 : 0;
  g_kv_menus.preview_click_owned = click_owned ? 1 : 0;
}

void kv_menu_preview_forget(void) {
  kv_menu_preview_hide();
  g_kv_menus.preview_complete = 0;
  kv_menu_preview_latch(false, false);
}

void kv_menu_escape_back(int32_t frames, uint16_t input) {
  g_kv_menus.escape_back_frames = frames;
  g_kv_menus.escape_back_input = input;
}

void kv_menu_escape_back_step(void) {
  // Stops at 0 and leaves escape_back_input as it was, so the frame count alone tells whether the
  // press is still active.
  if (g_kv_menus.escape_back_frames > 0) --g_kv_menus.escape_back_frames;
}

void kv_menu_forget_pointer(void) {
  g_kv_menus.ui_mouse_pointer = KvMousePointer{};
  g_kv_menus.mouse_dialog = 0;
}

void kv_menu_set_city_loading(bool loading) { g_kv_menus.city_loading = loading ? 1 : 0; }
void kv_menu_set_size_selecting(bool shown) { g_kv_menus.size_selecting = shown ? 1 : 0; }
void kv_menu_set_speed_selecting(bool shown) { g_kv_menus.speed_selecting = shown ? 1 : 0; }

bool kv_menu_toggle_test_reveal(void) {
  g_kv_menus.test_revealed = g_kv_menus.test_revealed ? 0 : 1;
  return g_kv_menus.test_revealed != 0;
}

void kv_menu_set_keyboard_pan_latched(bool latched) { g_kv_menus.keyboard_pan_latched = latched ? 1 : 0; }

void kv_menu_stop_pans(void) {
  g_kv_menus.keyboard_pan_latched = 0;
  g_kv_menus.middle_pan = KvMousePan{};
}

void kv_menu_stop_middle_pan(void) { g_kv_menus.middle_pan = KvMousePan{}; }
// This and the next function hand out the live record, so writes take effect at once and a reset
// changes what the pointer shows.
KvMousePointer *kv_menu_pointer(void) { return &g_kv_menus.ui_mouse_pointer; }
KvMousePan *kv_menu_middle_pan(void) { return &g_kv_menus.middle_pan; }

void kv_menu_build_request(uint16_t scroll_x, uint16_t scroll_y) {
  g_kv_menus.build_pending = 1;
  g_kv_menus.build_scroll_x = scroll_x;
  g_kv_menus.build_scroll_y = scroll_y;
}

void kv_menu_build_drop(void) { g_kv_menus.build_pending = 0; }

// Any earlier job must have been ended before this, since its pointer is replaced without being
// freed. build_pending is left alone too.
void kv_menu_build_begin(KvConstruction *work, uint64_t started) {
  g_kv_menus.build_started = started;
  g_kv_menus.build_work = work;
}

void kv_menu_build_end(void) {
  if (g_kv_menus.build_work) KvConstructionFree(g_kv_menus.build_work);
  // Cleared after the free, so a second call, or the one in kv_menu_state_reset, finds no job to
  // free again.
  g_kv_menus.build_work = nullptr;
  g_kv_menus.build_pending = 0;
}

void kv_menu_build_plan_clear(void) { g_kv_menus.build_plan->count = 0; }

int kv_menu_clip_take_action(void) {
  const int action = g_kv_menus.clip.pending;
  g_kv_menus.clip.pending = 0;
  return action;
}

// The chosen tool and the copied content stay, so the user can start a new drag straight away.
void kv_menu_clip_stop(void) {
  g_kv_menus.clip.drag = 0;
  g_kv_menus.clip.pending = 0;
}

void kv_menu_clip_to_paste(void) { g_kv_menus.clip.tool = 2; }

void kv_menu_clip_clear(void) {
  g_kv_menus.clip.pending = g_kv_menus.clip.tool = g_kv_menus.clip.hover = g_kv_menus.clip.drag = 0;
  KvClipboardClear(&g_kv_menus.clipboard);
}

KvClipTool *kv_menu_clip(void) { return &g_kv_menus.clip; }
KvClipboard *kv_menu_clipboard(void) { return &g_kv_menus.clipboard; }
