// The settings menu: the row table kKvSettingsMenu, the adjust and mouse-row rules, the
// layout, the drawing and the menu's actions.
#include "host/menus/settings_menu.h"
#include "host/menus/menu_state.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/files/state_slot.h"
#include "host/frame/save_state.h"
#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "host/menus/notices.h"
#include "host/menus/text.h"
#include "base/env_switch.h"

// Runs the settings menu from one table, in which a row names its kind, the variable or work RAM
// byte it edits in place, and its choices or action. Adjusting, stepping, the mouse test and the
// drawing all index this table, so its order is the order on screen. The mouse test and the
// drawing also share one layout function, which keeps a click on the row that is seen. Start-up
// gives the values in the menus' record their defaults; the overrides and the unlock flag are
// globals with their own initial values.
static_assert(sizeof(int) == sizeof(int32_t), "the overrides are the rows' 32-bit values");


// -1 means no override. It is the first choice of both override rows and is shown as OFF.
int g_kv_pop_override = -1;
int g_kv_class_override = -1;
uint8_t g_kv_unlock_all;

namespace {

const int32_t kDragTurbos[] = {1, 2, 3, 4, 6};
const int32_t kPanMaxTiles[] = {1, 2, 3, 4, 6, 8};
const int32_t kMouseSensitivities[] = {50, 75, 100, 150, 200};
const int32_t kFastCursorSteps[] = {2, 4, 8, 16};
// The last choice is the largest 32-bit value; its label shows a longer number that would not fit
// the type. Values and names are paired by position, so a new entry must go into both lists at the
// same place.
const int32_t kPopOverrides[] = {-1, 0, 2000, 10000, 50000, 100000, 500000, 600000, 1000000, 1000000000, 2147483647};
const char *const kPopOverrideNames[] = {"OFF",    "0",      "2000",    "10000",      "50000",        "100000",
                                         "500000", "600000", "1000000", "1000000000", "9999999999999"};
const int32_t kClassOverrides[] = {-1, 0, 1, 2, 3, 4, 5};
// Checks only that both lists are equally long, not that their entries match.
static_assert(sizeof kPopOverrides / sizeof kPopOverrides[0] == sizeof kPopOverrideNames / sizeof kPopOverrideNames[0]);

constexpr uint32_t N(const int32_t *, uint32_t n) { return n; }
// Fills two fields of a row, the list and its length, so the length follows the list. It needs a
// real array, as sizeof on a pointer would give a wrong count; N's unused first parameter makes
// the compiler reject a list of another type.
#define CHOICES(t) t, N(t, sizeof t / sizeof t[0])

}  // namespace

// clang-format off
const HostMenuItem kKvSettingsMenu[kKvSettingsRows] = {
    {"QOL", KV_MENU_HEADER, nullptr, 0, nullptr, nullptr, 0, nullptr},
    {"FIT TO SCREEN", KV_MENU_ACTION, nullptr, 0, menu_action_fit_screen, nullptr, 0, nullptr},
    {"GPU TERRAIN", KV_MENU_TOGGLE, &g_kv_menus.gpu_terrain_enabled, 0, nullptr, nullptr, 0, nullptr},
    {"MOUSE CURSOR", KV_MENU_TOGGLE, &g_kv_menus.mouse_enabled, 0, nullptr, nullptr, 0, nullptr},
    {"FAST TICKS", KV_MENU_TOGGLE, &g_kv_frame.fast_ticks, 0, nullptr, nullptr, 0, nullptr},
    {"DRAG TURBO", KV_MENU_CHOICE, &g_kv_menus.drag_turbo, 0, nullptr, CHOICES(kDragTurbos), nullptr},
    {"PAN SPEED", KV_MENU_CHOICE, &g_kv_menus.pan_max_tiles, 0, nullptr, CHOICES(kPanMaxTiles), nullptr},
    {"MOUSE SPEED", KV_MENU_CHOICE, &g_kv_menus.mouse_sensitivity, 0, nullptr, CHOICES(kMouseSensitivities), nullptr},
    {"FAST CURSOR", KV_MENU_TOGGLE, &g_kv_menus.fast_cursor_enabled, 0, nullptr, nullptr, 0, nullptr},
    {"CURSOR SPEED", KV_MENU_CHOICE, &g_kv_menus.fast_cursor_step, 0, nullptr, CHOICES(kFastCursorSteps), nullptr},
    {"REPLAY MENU", KV_MENU_TOGGLE, &g_kv_menus.replay_menu, 0, nullptr, nullptr, 0, nullptr},
    {"CHEATS", KV_MENU_HEADER, nullptr, 0, nullptr, nullptr, 0, nullptr},
    {"MUTE CITY WARNINGS", KV_MENU_TOGGLE, &g_kv_menus.mute_city_warnings, 0, nullptr, nullptr, 0, nullptr},
    {"ALL SCENARIO WON", KV_MENU_TOGGLE, &g_kv_unlock_all, 0, nullptr, nullptr, 0, nullptr},
    {"CHEAT NO DISASTER", KV_MENU_BIT, g_ram + 0x0425, 0x01, nullptr, nullptr, 0, nullptr},
    {"CHEAT MONEY", KV_MENU_BIT, g_ram + 0x0425, 0x02, nullptr, nullptr, 0, nullptr},
    {"CHEAT VALVE MAX", KV_MENU_BIT, g_ram + 0x0425, 0x04, nullptr, nullptr, 0, nullptr},
    {"CHEAT WATER", KV_MENU_BIT, g_ram + 0x0425, 0x08, nullptr, nullptr, 0, nullptr},
    {"SET POP", KV_MENU_CHOICE, &g_kv_pop_override, 0, nullptr, CHOICES(kPopOverrides), kPopOverrideNames},
    {"SET CLASS", KV_MENU_CHOICE, &g_kv_class_override, 0, nullptr, CHOICES(kClassOverrides), nullptr},
    {"CLR MILESTONE", KV_MENU_ACTION, nullptr, 0, menu_action_clear_milestones, nullptr, 0, nullptr},
    {"STATE", KV_MENU_HEADER, nullptr, 0, nullptr, nullptr, 0, nullptr},
    {"SAVE STATE 1", KV_MENU_ACTION, nullptr, 0, menu_action_save_slot1, nullptr, 0, nullptr},
    {"LOAD STATE 1", KV_MENU_ACTION, nullptr, 0, menu_action_load_slot1, nullptr, 0, nullptr},
};
// clang-format on

bool kv_settings_diag(void) {
  // The environment is read at the first call only, so a later change of the switch has no effect.
  static const bool on = KvSwitchOn(KvSw("KV_SETTINGS_DIAG"));
  return on;
}

void kv_settings_menu_mute_start(void) {
  // The switch is read once. A later call restores that first reading and so discards a change
  // made in the menu.
  static const bool on = KvSwitchOn(KvSw("KV_MUTE_CITY_WARNINGS"));
  g_kv_menus.mute_city_warnings = on ? 1 : 0;
}

void kv_settings_menu_startup(void) {
  g_kv_menus.gpu_terrain_enabled = KvSwitchOn(KvSw("KV_GPU_TERRAIN")) ? 1 : 0;
  g_kv_menus.replay_menu = KvSwitchOn(KvSw("KV_REPLAY_MENU")) ? 1 : 0;
  g_kv_menus.menu_preview = KvSwitchOn(KvSw("KV_MENU_PREVIEW")) ? 1 : 0;
  // With the preview switch on, the menu is open from the start.
  g_kv_menus.menu_open = g_kv_menus.menu_preview;
  // Row 0 is a header, so no row is highlighted and adjusting does nothing until the first step
  // moves off it.
  g_kv_menus.menu_selected = 0;
  g_kv_menus.menu_preview_countdown = 5;
  g_kv_menus.mouse_enabled = 1;
  // The defaults of the choice rows are all members of their lists, so the first adjustment moves
  // to a neighbouring value.
  g_kv_menus.drag_turbo = 1;
  g_kv_menus.pan_max_tiles = 1;
  g_kv_menus.mouse_sensitivity = 100;
  g_kv_menus.fast_cursor_enabled = 0;
  g_kv_menus.fast_cursor_step = 4;
  kv_settings_menu_mute_start();
  g_kv_menus.fit_screen_requested = 0;
}

namespace {

// The value a row reports: the byte, 1 when any mask bit is set, or the integer.
int32_t RowValue(const HostMenuItem &item) {
  switch (item.kind) {
    case KV_MENU_TOGGLE: return *static_cast<uint8_t *>(item.value);
    case KV_MENU_BIT: return (*static_cast<uint8_t *>(item.value) & item.mask) ? 1 : 0;
    // Headers and actions have a null value, so the caller must rule them out first, as
    // setting_adjust does.
    default: return *static_cast<int32_t *>(item.value);
  }
}

void AdjustChoice(const HostMenuItem &item, int32_t direction) {
  const uint32_t n = item.choice_count;
  if (n < 1 || !item.choices) return;
  auto *value = static_cast<int32_t *>(item.value);
  int k = -1;
  for (uint32_t i = 0; i < n; ++i)
    if (item.choices[i] == *value) {
      k = int(i);
      break;
    }
  uint32_t next;
  // Both ends wrap. MOUSE SPEED at 200 is k = 4 of 5, so up gives (4 + 1) % 5 = 0, which is 50;
  // from 50, down gives (0 + 5 - 1) % 5 = 4, which is 200. Adding n before subtracting keeps the
  // unsigned sum from going below zero. A value that is not in the list, k = -1, enters at the
  // first choice going up and at the last going down.
  if (k >= 0)
    next = direction >= 0 ? (uint32_t(k) + 1) % n : (uint32_t(k) + n - 1) % n;
  else
    next = direction >= 0 ? 0 : n - 1;
  *value = item.choices[next];
}

}  // namespace

// Direction 0 is a plain press: it flips a toggle or bit, runs an action and moves a choice
// forward. For toggles and bits a positive direction sets and a negative one clears, so repeating
// it changes nothing. A row out of range is ignored.
void setting_adjust(int32_t row, int32_t direction) {
  if (row < 0 || row >= kKvSettingsRows) return;
  const HostMenuItem &item = kKvSettingsMenu[row];
  switch (item.kind) {
    case KV_MENU_TOGGLE: {
      auto *b = static_cast<uint8_t *>(item.value);
      *b = direction == 0 ? (*b == 0 ? 1 : 0) : direction > 0 ? 1 : 0;
      break;
    }
    case KV_MENU_BIT: {
      auto *b = static_cast<uint8_t *>(item.value);
      // Only the row's own bit may change, because four cheats share the byte at $0425. With 0x05
      // stored, switching on mask 0x02 gives 0x07, and switching off 0x04 gives 0x01.
      const uint8_t m = uint8_t(item.mask);
      *b = direction == 0 ? uint8_t(*b ^ m) : direction > 0 ? uint8_t(*b | m) : uint8_t(*b & ~m);
      break;
    }
    case KV_MENU_ACTION:
      // A negative direction does not run an action, so stepping a value down on such a row cannot
      // save or load by accident.
      if (direction >= 0 && item.action) item.action(row, direction);
      break;
    case KV_MENU_CHOICE: AdjustChoice(item, direction); break;
    default: break;
  }
  // The null test is needed before RowValue, which reads through the pointer.
  if (item.value && kv_settings_diag())
    std::fprintf(stderr, "[settings] %s value %d direction %d\n", item.label, RowValue(item), direction);
}

uint32_t kv_settings_menu_step(uint32_t selected, int direction) {
  // The modulo brings any starting row into the table before it is used as an index.
  uint32_t row = selected % kKvSettingsRows;
  // Headers are passed over and the ends wrap: down from REPLAY MENU skips CHEATS, and up from FIT
  // TO SCREEN skips QOL and lands on LOAD STATE 1. The count limits the search to one round of the
  // table.
  for (int i = 0; i < kKvSettingsRows; ++i) {
    row = direction >= 0 ? (row + 1) % kKvSettingsRows : (row + kKvSettingsRows - 1) % kKvSettingsRows;
    if (kKvSettingsMenu[row].kind != KV_MENU_HEADER) break;
  }
  return row;
}

KvSettingsLayout kv_settings_layout(int width, int height, bool preview) {
  const int p = preview ? 1 : 0;
  KvSettingsLayout l{};
  // The divisor is the panel's height at scale 1: 31 lines of 6 are 186, and the preview's 4 extra
  // lines make 210. At 1080 lines the quotient 5 is limited to 4, which gives a panel 744 high at
  // y 168; at 720 lines the scale is 3 and the height 558.
  l.s = height / (186 + 24 * p);
  if (l.s < 1) l.s = 1;
  if (l.s > 4) l.s = 4;
  // The width follows the output and not the scale.
  l.w = 3 * width / 4;
  l.h = (31 + 4 * p) * 6 * l.s;
  l.x0 = (width - l.w) / 2;
  l.y0 = (height - l.h) / 2;
  return l;
}

int settings_mouse_row(int window_w, int window_h, int output_w, int output_h, double x, double y) {
  if (window_w <= 0 || window_h <= 0 || output_w <= 0 || output_h <= 0) return -1;
  if (!std::isfinite(x) || !std::isfinite(y)) return -1;
  const KvSettingsLayout l = kv_settings_layout(output_w, output_h, g_kv_menus.menu_preview != 0);
  // The mouse is in window units and the layout in output pixels, which differ when the window is
  // scaled. In a window 960 wide with an output of 1920, x 300 becomes 600.
  const double X = double(output_w) * x / window_w, Y = double(output_h) * y / window_h;
  const int s = l.s;
  if (!(X >= l.x0 + 3 * s && X < l.x0 + l.w - 3 * s)) return -1;
  // The rows begin 15 units below the panel's top, and 144 is 24 rows of 6. This number has to
  // grow with the table, and the hint lines, drawn from 162 on, have to move down with it.
  if (!(Y >= l.y0 + 15 * s && Y < l.y0 + 15 * s + 144 * s)) return -1;
  // At 1080 lines the scale is 4 and the rows begin at 168 + 60 = 228, each 24 high. A Y of 300
  // gives 72 / 24 = 3, the MOUSE CURSOR row.
  const int row = int((Y - (l.y0 + 15 * s)) / (6 * s));
  // A click on a header counts as a click on no row.
  if (row < 0 || row >= kKvSettingsRows || kKvSettingsMenu[row].kind == KV_MENU_HEADER) return -1;
  return row;
}

namespace {

// The text of a row's value, or null for actions and headers.
const char *ValueText(const HostMenuItem &item, char *buffer, size_t size) {
  switch (item.kind) {
    case KV_MENU_TOGGLE: return *static_cast<uint8_t *>(item.value) == 1 ? "ON" : "OFF";
    case KV_MENU_BIT: return (*static_cast<uint8_t *>(item.value) & item.mask) ? "ON" : "OFF";
    case KV_MENU_CHOICE: {
      const int32_t v = *static_cast<int32_t *>(item.value);
      const char *name = nullptr;
      if (item.choice_names)
        for (uint32_t i = 0; i < item.choice_count; ++i)
          if (item.choices[i] == v) name = item.choice_names[i];
      // A name from the table goes before the number, which is how SET POP shows its labels. SET
      // CLASS has no names, so its -1 reaches the next line and reads OFF.
      if (name) return name;
      if (v < 0) return "OFF";
      // The text lives in the caller's buffer and is valid only as long as that is.
      std::snprintf(buffer, size, "%d", v);
      return buffer;
    }
    default: return nullptr;
  }
}

}  // namespace

void render_settings_menu(const KvMenuCanvas *c) {
  if (!c || c->width <= 0 || c->height <= 0) return;
  const bool preview = g_kv_menus.menu_preview != 0;
  const KvSettingsLayout l = kv_settings_layout(c->width, c->height, preview);
  const int s = l.s;
  c->blend(c->user, true);
  c->color(c->user, 0, 0, 0, 200);
  c->fill(c->user, float(l.x0), float(l.y0), float(l.w), float(l.h));
  c->color(c->user, 255, 255, 255, 255);
  c->outline(c->user, float(l.x0), float(l.y0), float(l.w), float(l.h));
  draw_text(c, l.x0 + 3 * s, l.y0 + 3 * s, s, "SETTINGS");
  for (int i = 0; i < kKvSettingsRows; ++i) {
    const HostMenuItem &item = kKvSettingsMenu[i];
    // The same 15 and 6 units as in settings_mouse_row; a change here must be made there too, or
    // clicks hit the wrong row.
    const int y = l.y0 + 15 * s + 6 * s * i;
    if (item.kind == KV_MENU_HEADER) {
      c->color(c->user, 150, 150, 255, 255);
      draw_text(c, l.x0 + 3 * s, y, s, item.label);
      continue;
    }
    if (uint32_t(i) == g_kv_menus.menu_selected)
      c->color(c->user, 255, 255, 0, 255);
    else
      c->color(c->user, 255, 255, 255, 255);
    draw_text(c, l.x0 + 7 * s, y, s, item.label);
    // Large enough for any 32-bit number, at most 11 characters and the closing zero.
    char buffer[16];
    if (const char *v = ValueText(item, buffer, sizeof buffer)) {
      const int n = int(std::strlen(item.label));
      // The value's place depends on its own label's length, so values do not line up in a column.
      // SET POP has 7 letters, which puts its value 15 + 41 = 56 units from the panel's left edge.
      draw_text(c, l.x0 + 15 * s + (6 * n - 1) * s, y, s, v);
    }
  }
  // The hint lines at scale s - 1; at scale 1 all three stay at scale 1 so they remain legible.
  const int hint = s > 1 ? s - 1 : 1;
  c->color(c->user, 180, 180, 180, 255);
  draw_text(c, l.x0 + 3 * s, l.y0 + 162 * s, hint, "UP DOWN SELECT");
  draw_text(c, l.x0 + 3 * s, l.y0 + 167 * s, hint, "ENTER OR CLICK TOGGLE");
  draw_text(c, l.x0 + 3 * s, l.y0 + 172 * s, hint, "F12 OR ESC CLOSE");
  // Sample lines with the letters and digits, in the room the layout adds for the preview.
  if (preview) {
    draw_text(c, l.x0 + 3 * s, l.y0 + 178 * s, hint, "ABCDEFGHIJKLM");
    draw_text(c, l.x0 + 3 * s, l.y0 + 183 * s, hint, "NOPQRSTUVWXYZ");
    draw_text(c, l.x0 + 3 * s, l.y0 + 188 * s, hint, "0123456789");
  }
  c->blend(c->user, false);
}

// Only leaves a request in the menus' record; nothing is resized here.
void menu_action_fit_screen(int32_t, int32_t) { g_kv_menus.fit_screen_requested = 1; }

void menu_action_clear_milestones(int32_t, int32_t) {
  // These four are cleared in every case, whatever the test below decides about the host's own
  // latches.
  for (uint32_t a : {0x0CBDu, 0x0CBFu, 0x0CC1u, 0x0CC3u}) g_ram[a] = 0;
  // A milestone's message has been shown once it is reached and no longer pending; once a
  // message was shown the latches stay.
  const bool shown10 = g_kv_host.population.ten_million_reached && !g_kv_host.population.ten_million_pending;
  const bool shown100 = g_kv_host.population.hundred_million_reached && !g_kv_host.population.hundred_million_pending;
  // Both levels are reset together or not at all. If the ten million message has been shown while
  // the hundred million one is still pending, both keep their latches.
  if (!shown10 && !shown100) {
    g_kv_host.population.ten_million_reached = 0;
    g_kv_host.population.hundred_million_reached = 0;
    kv_music_city_milestone(0);
  }
  std::fprintf(stderr, "[menu] cleared milestone latches $0cbd/$0cbf/$0cc1/$0cc3\n");
}

void menu_action_save_slot1(int32_t, int32_t) {
  char path[kKvStateSlotNameBytes];
  // The slot is given as the character '1', not as a number.
  kv_save_state_name(path, sizeof path, '1');
  // A failure has already said why in its one "state: ..." line; the bar tells the player,
  // as for the slot keys.
  if (save_state(path))
    std::fprintf(stderr, "[menu] saved slot 1 -> %s at frame %llu\n", path,
                 static_cast<unsigned long long>(g_kv_host.frames));
  else
    kv_host_notice(kKvNoticeStateNotSaved);
}

void menu_action_load_slot1(int32_t, int32_t) {
  char path[kKvStateSlotNameBytes];
  kv_save_state_name(path, sizeof path, '1');
  // The frame count in the message is read after the load.
  if (load_state(path))
    std::fprintf(stderr, "[menu] loaded slot 1 <- %s, now at frame %llu\n", path,
                 static_cast<unsigned long long>(g_kv_host.frames));
  else
    kv_host_notice(kKvNoticeStateNotLoaded);
}
