// The in-game runtime menu: sections of setting items driven by controller-style actions.
// The menu owns no values: every value is read, changed, run and stored through the
// host's callbacks. Drawn by vantor_runtime_ui_render_argb8888 (software, into the
// game's frame) or by an ImGui renderer of the front end. Single-threaded.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum {
  VANTOR_RUNTIME_UI_TOGGLE = 0,
  VANTOR_RUNTIME_UI_RANGE = 1,
  VANTOR_RUNTIME_UI_CHOICE = 2,
  VANTOR_RUNTIME_UI_ACTION = 3,
  VANTOR_RUNTIME_UI_TEXT = 4
};

enum {
  VANTOR_RUNTIME_UI_ACTION_MENU = 0,
  VANTOR_RUNTIME_UI_ACTION_BACK = 1,
  VANTOR_RUNTIME_UI_ACTION_UP = 2,
  VANTOR_RUNTIME_UI_ACTION_DOWN = 3,
  VANTOR_RUNTIME_UI_ACTION_LEFT = 4,
  VANTOR_RUNTIME_UI_ACTION_RIGHT = 5,
  VANTOR_RUNTIME_UI_ACTION_ACCEPT = 6
};

enum { VANTOR_RUNTIME_UI_FLAG_TOUCH = 1u };

typedef struct VantorRuntimeUiItem {
  const char *key;
  const char *section;  // null or empty: "Settings"
  const char *label;
  const char *description;
  int32_t kind;
  int32_t min, max, step;
  const char *const *choice_labels;
  size_t choice_count;
  const int *choice_values;
} VantorRuntimeUiItem;

typedef struct VantorRuntimeUiDesc {
  const char *title;
  const char *subtitle;
  const VantorRuntimeUiItem *items;
  size_t item_count;
  void *user_data;
  int (*get_value)(void *user, const VantorRuntimeUiItem *item, int *out);
  int (*set_value)(void *user, const VantorRuntimeUiItem *item, int new_value, int old_value);
  int (*activate)(void *user, const VantorRuntimeUiItem *item);
  int (*is_enabled)(void *user, const VantorRuntimeUiItem *item);
  void (*on_saved)(void *user);
  void (*on_open_changed)(void *user, int open);
  int (*get_text)(void *user, const VantorRuntimeUiItem *item, char *buf, size_t size);
  int (*commit_text)(void *user, const VantorRuntimeUiItem *item, const char *text);
  const char *theme_id;
  const char *select_label;
  const char *back_label;
  uint32_t flags;
} VantorRuntimeUiDesc;

typedef struct VantorRuntimeUi {
  VantorRuntimeUiDesc desc;
  const char **section_names;
  size_t section_count;
  size_t section;
  size_t item;
  int32_t open;
  int32_t in_items;
  int32_t status_frames;
  char status_text[52];
  VantorRuntimeUiItem *owned_items;
  const char **owned_choice_labels;
  int *owned_choice_values;
  int32_t text_entry;
  char text[128];
} VantorRuntimeUi;

typedef struct VantorRuntimeUiStandardDesc {
  VantorRuntimeUiDesc base;
  uint64_t features;
  uint32_t view_modes;
  const char *native_label;
  const char *fixed_label;
  const char *adaptive_label;
  int32_t max_window_scale;
  int32_t max_resolution_scale;
  const VantorRuntimeUiItem *extra_items;
  size_t extra_count;
} VantorRuntimeUiStandardDesc;

VantorRuntimeUi *vantor_runtime_ui_create(const VantorRuntimeUiDesc *desc);
VantorRuntimeUi *vantor_runtime_ui_create_standard(const VantorRuntimeUiStandardDesc *desc);
void vantor_runtime_ui_destroy(VantorRuntimeUi *ui);
int vantor_runtime_ui_is_open(const VantorRuntimeUi *ui);
void vantor_runtime_ui_open(VantorRuntimeUi *ui);
void vantor_runtime_ui_close(VantorRuntimeUi *ui);
void vantor_runtime_ui_enter_section(VantorRuntimeUi *ui, size_t section);
void vantor_runtime_ui_leave_section(VantorRuntimeUi *ui);
size_t vantor_runtime_ui_section_item_count(const VantorRuntimeUi *ui, size_t section);
const VantorRuntimeUiItem *vantor_runtime_ui_section_item(const VantorRuntimeUi *ui, size_t section, size_t n);
int vantor_runtime_ui_item_enabled(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item);
int vantor_runtime_ui_current_value(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, int *out);
void vantor_runtime_ui_current_text(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, char *buf,
                                    size_t size);
int vantor_runtime_ui_commit_text(VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, const char *text);
int vantor_runtime_ui_wants_text_input(const VantorRuntimeUi *ui);
void vantor_runtime_ui_adjust_current(VantorRuntimeUi *ui, int direction, int accept, int repeat);
int vantor_runtime_ui_handle_input(VantorRuntimeUi *ui, int action, int pressed, int repeat);

// Section name of an item ("Settings" for a null or empty section).
const char *vantor_runtime_ui_item_section(const VantorRuntimeUiItem *item);

// Software renderer: paints the open menu into a finished ARGB8888 frame.
void vantor_runtime_ui_render_argb8888(VantorRuntimeUi *ui, uint32_t *pixels, int width, int height, int pitch);

// ImGui renderer: draws the open menu as a window in the host's current ImGui frame.
void vantor_runtime_ui_render_imgui(VantorRuntimeUi *ui);

}  // extern "C"

// Paints text in the menu's 5 x 7 font at `scale`, colour 0xRRGGBB at full alpha, clipped
// to the frame; stops before a glyph that would pass right_limit.
void draw_text(uint32_t *pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t colour,
               const char *text, int right_limit);

#include "launcher/launcher_theme.h"

// Value text of an item as the ImGui renderer shows it (up to 127 characters).
void vantor_runtime_ui_value_text(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, char *buf,
                                  size_t size);

// Window layout of the ImGui renderer for a display size: theme copy scaled for the touch
// layout, margins, window size and pane choice.
struct VantorRuntimeUiImguiLayout {
  LauncherTheme theme;
  bool touch;
  float margin;
  float max_w, max_h;
  float two_pane_threshold;
  float window_w, window_h;
  bool two_panes;
  float touch_scale;  // s of the touch layout (1 in the controller layout)
};
void vantor_runtime_ui_imgui_layout(const VantorRuntimeUi *ui, float display_w, float display_h,
                                    VantorRuntimeUiImguiLayout *out);
