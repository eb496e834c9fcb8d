// The host settings menu: a panel over the game picture with the host's run-time options, a
// few cheats that write guest memory and four actions. One constant table of 24 rows
// (`kKvSettingsMenu`) describes it; `setting_adjust` changes a row, `settings_mouse_row` finds the
// row under the pointer and `render_settings_menu` draws the panel. The main loop owns the
// events and calls these; while the menu is open the game is paused. Changes last until the
// program ends (only FIT TO SCREEN reaches a file, through the video settings).
#pragma once

#include <cstdint>

#include "host/menus/canvas.h"

enum : uint32_t {
  KV_MENU_TOGGLE = 0,  // byte: 1 on, anything else off
  KV_MENU_BIT = 1,     // mask bits of a byte
  KV_MENU_ACTION = 2,
  KV_MENU_CHOICE = 3,  // signed 32-bit value from a table
  KV_MENU_HEADER = 4,
};
inline constexpr int kKvSettingsRows = 24;

struct HostMenuItem {
  const char *label;
  uint32_t kind;
  void *value;       // uint8_t (toggle, bit) or int32_t (choice); null for actions and headers
  uint32_t mask;     // bit rows only
  void (*action)(int32_t row, int32_t direction);
  const int32_t *choices;
  uint32_t choice_count;
  const char *const *choice_names;  // null: values shown as numbers
};
extern const HostMenuItem kKvSettingsMenu[kKvSettingsRows];

// The menu's state and the host options its rows change are in the menus' record
// (host/menus/menu_state.h).
// The debug rows that the scripted input's per-frame pokes apply (its start-up sets them from
// KV_UNLOCK_ALL and KV_POPULATION_TEST): population and class overrides (-1 = off).
extern int g_kv_pop_override;
extern int g_kv_class_override;
extern uint8_t g_kv_unlock_all;  // 0 or 1 (the ALL SCENARIO WON row)

// KV_SETTINGS_DIAG: the menu's change lines and the city set-up's lines.
bool kv_settings_diag(void);
// The MUTE CITY WARNINGS row's start value: on when KV_MUTE_CITY_WARNINGS begins with "1".
// (The start-up sets it for every run; the warning-mute hooks read the row's flag.)
void kv_settings_menu_mute_start(void);

// Start values from the environment (KV_GPU_TERRAIN, KV_REPLAY_MENU, KV_MENU_PREVIEW) and
// the defaults of every row; closes the menu.
void kv_settings_menu_startup(void);

// Changes row `row` (0..23): direction 0 activates (Return, a click), +1 is Right, -1 Left.
void setting_adjust(int32_t row, int32_t direction);
// The next (+1) or previous (-1) row that is not a header from `selected`, wrapping.
uint32_t kv_settings_menu_step(uint32_t selected, int direction);

// Panel geometry for an output of width x height pixels; p = preview mode.
struct KvSettingsLayout {
  int s;           // scale 1..4
  int w, h;        // panel size
  int x0, y0;      // panel's top-left corner
};
KvSettingsLayout kv_settings_layout(int width, int height, bool preview);

// The row under a window point (window and output sizes in pixels), or -1 outside the rows,
// on a header, for a size of 0 or less, or for a point that is not finite.
int settings_mouse_row(int window_w, int window_h, int output_w, int output_h, double x, double y);

// Draws the panel on the canvas (output size = the canvas's).
void render_settings_menu(const KvMenuCanvas *canvas);

// The four actions (they ignore their arguments).
void menu_action_fit_screen(int32_t row, int32_t direction);
void menu_action_clear_milestones(int32_t row, int32_t direction);
void menu_action_save_slot1(int32_t row, int32_t direction);
void menu_action_load_slot1(int32_t row, int32_t direction);
