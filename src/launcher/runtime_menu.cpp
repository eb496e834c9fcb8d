// The runtime menu: its items and sections, create and destroy, open and close, the
// navigation, and the current value's text, adjust and commit.
#include "launcher/runtime_menu.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kStatusFrames = 90;

bool Empty(const char *s) { return !s || !*s; }

// strncpy does not terminate text that fills the buffer, so the last byte is set by hand and
// longer messages are cut. The frame count goes back to its full value for each new message.
void SetStatus(VantorRuntimeUi *ui, const char *text) {
  std::strncpy(ui->status_text, text, sizeof(ui->status_text) - 1);
  ui->status_text[sizeof(ui->status_text) - 1] = 0;
  ui->status_frames = kStatusFrames;
}

void NotifyOpen(VantorRuntimeUi *ui, int open) {
  if (ui->desc.on_open_changed) ui->desc.on_open_changed(ui->desc.user_data, open);
}

// Returns null when the section or item index is out of range, so callers must check the result
// before using it.
const VantorRuntimeUiItem *SelectedItem(const VantorRuntimeUi *ui) {
  if (ui->section >= ui->section_count) return nullptr;
  return vantor_runtime_ui_section_item(ui, ui->section, ui->item);
}

// Every pointer may be null, since std::free ignores null. That lets the failure paths and menus
// that own no arrays share this helper.
void FreeOwned(VantorRuntimeUiItem *items, const char **labels, int *values) {
  std::free(items);
  std::free(labels);
  std::free(values);
}

// v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 11 becomes 10, then 8,
// then 0, giving 3.
int PopCount64(uint64_t v) {
  int n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

// Items keep pointers to these label arrays rather than copies, so the arrays need static
// lifetime.
const char *const kFullscreenLabels[] = {"Windowed", "Borderless", "Exclusive"};
const char *const kTextureLabels[] = {"Nearest", "Linear"};
const char *const kFmvLabels[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

VantorRuntimeUiItem Toggle(const char *key, const char *section, const char *label, const char *description) {
  return {key, section, label, description, VANTOR_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
}
VantorRuntimeUiItem Action(const char *key, const char *label, const char *description) {
  return {key, "System", label, description, VANTOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
}
VantorRuntimeUiItem Range(const char *key, const char *section, const char *label, const char *description,
                          int min, int max, int step) {
  return {key, section, label, description, VANTOR_RUNTIME_UI_RANGE, min, max, step, nullptr, 0, nullptr};
}
// With a values table the item steps through its entries, which may have gaps. With null the value
// itself runs from 0 to max, so max should be count - 1.
VantorRuntimeUiItem Choice(const char *key, const char *section, const char *label, const char *description,
                           int max, const char *const *labels, size_t count, const int *values) {
  return {key, section, label, description, VANTOR_RUNTIME_UI_CHOICE, 0, max, 1, labels, count, values};
}

}  // namespace

extern "C" {

// Items with no section are grouped under "Settings". Grouping and lookup both go through this
// function, so they agree on where such an item belongs.
const char *vantor_runtime_ui_item_section(const VantorRuntimeUiItem *item) {
  return (!item || Empty(item->section)) ? "Settings" : item->section;
}

// The description is copied shallowly: the item array and its strings stay with the caller and
// must outlive the menu. Returns null for an empty item list or a failed allocation.
VantorRuntimeUi *vantor_runtime_ui_create(const VantorRuntimeUiDesc *desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  // calloc leaves the owned_ pointers null, which is how destroy handles a menu whose items belong
  // to the caller.
  auto *ui = static_cast<VantorRuntimeUi *>(std::calloc(1, sizeof(VantorRuntimeUi)));
  if (!ui) return nullptr;
  ui->desc = *desc;
  // There can be no more sections than items, so one slot per item is enough.
  ui->section_names = static_cast<const char **>(std::calloc(desc->item_count, sizeof(const char *)));
  if (!ui->section_names) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < desc->item_count; ++i) {
    const char *name = vantor_runtime_ui_item_section(&desc->items[i]);
    bool known = false;
    // Adds a name only the first time it appears, so sections are listed in order of first use
    // even when their items are not next to each other.
    for (size_t s = 0; s < ui->section_count && !known; ++s) known = std::strcmp(ui->section_names[s], name) == 0;
    if (!known) ui->section_names[ui->section_count++] = name;
  }
  return ui;
}

// Builds the item array from the feature bits, adds the caller's extra items and passes it to
// vantor_runtime_ui_create. The menu then owns the generated arrays, while the strings inside the
// items are still borrowed.
VantorRuntimeUi *vantor_runtime_ui_create_standard(const VantorRuntimeUiStandardDesc *sd) {
  if (!sd) return nullptr;
  // An upper bound: each set bit yields at most one item, so the array cannot overflow while it is
  // filled below.
  const size_t count = static_cast<size_t>(PopCount64(sd->features)) + sd->extra_count;
  if (count == 0) return nullptr;
  auto *items = static_cast<VantorRuntimeUiItem *>(std::calloc(count, sizeof(VantorRuntimeUiItem)));
  if (!items) return nullptr;
  const char **labels = nullptr;
  int *values = nullptr;
  size_t mode_count = 0;
  const auto bit = [&](int b) { return (sd->features >> b) & 1u; };
  if (bit(2)) {
    // The native mode is always offered, and bits 1 and 2 add the fixed and adaptive modes.
    // view_modes 4 gives 1 + 0 + 1 = 2 entries.
    mode_count = 1 + ((sd->view_modes >> 1) & 1u) + ((sd->view_modes >> 2) & 1u);
    labels = static_cast<const char **>(std::calloc(mode_count, sizeof(const char *)));
    values = static_cast<int *>(std::calloc(mode_count, sizeof(int)));
    if (!labels || !values) {
      FreeOwned(items, labels, values);
      return nullptr;
    }
    size_t n = 0;
    // Labels and values are filled in step, so the same index names a mode and gives its value.
    // With view_modes 4 the values are 0 and 2, and the gap is why the item needs a values table.
    labels[n] = sd->native_label ? sd->native_label : "Native";
    values[n++] = 0;
    if (sd->view_modes & 2u) {
      labels[n] = sd->fixed_label ? sd->fixed_label : "16:9 fixed";
      values[n++] = 1;
    }
    if (sd->view_modes & 4u) {
      labels[n] = sd->adaptive_label ? sd->adaptive_label : "Adaptive";
      values[n++] = 2;
    }
  }
  // Zero or a negative limit means the caller gave none, and 8 is used.
  const int max_window = sd->max_window_scale <= 0 ? 8 : sd->max_window_scale;
  const int max_res = sd->max_resolution_scale <= 0 ? 8 : sd->max_resolution_scale;
  size_t n = 0;
  // The order of these tests is the order of the items on screen, not the order of the bits: bit
  // 16 sits beside bit 6 to keep the two filter choices together.
  if (bit(0))
    items[n++] = Choice("display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", 2,
                        kFullscreenLabels, 3, nullptr);
  if (bit(1))
    items[n++] = Range("display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
                       1, max_window, 1);
  if (bit(2))
    items[n++] = Choice("display.view_mode", "Display", "View mode",
                        "Native, fixed widescreen, or live window aspect.", 2, labels, mode_count, values);
  if (bit(3))
    items[n++] = Toggle("display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.");
  if (bit(4))
    items[n++] = Toggle("graphics.integer_scale", "Graphics", "Integer scaling",
                        "Snap output to whole native-pixel multiples.");
  if (bit(5))
    items[n++] = Toggle("graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.");
  if (bit(6))
    items[n++] = Choice("graphics.texture_filter", "Graphics", "Texture filtering",
                        "Choose nearest or linear sampling.", 1, kTextureLabels, 2, nullptr);
  if (bit(16))
    items[n++] = Choice("graphics.fmv_filter", "Graphics", "FMV filtering",
                        "Choose how full-motion video is scaled up.", 3, kFmvLabels, 4, nullptr);
  if (bit(7))
    items[n++] = Range("graphics.resolution_scale", "Graphics", "Resolution scale",
                       "Set the internal rendering resolution.", 1, max_res, 1);
  if (bit(8))
    items[n++] = Toggle("graphics.color_correction", "Graphics", "Color correction",
                        "Use display-aware handheld color correction.");
  if (bit(9))
    items[n++] = Toggle("graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.");
  if (bit(10)) items[n++] = Toggle("audio.enabled", "Audio", "Audio", "Enable or mute game audio output.");
  if (bit(11)) items[n++] = Range("audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 0, 100, 5);
  if (bit(12)) items[n++] = Action("system.resume", "Resume game", "Close settings and return to the game.");
  if (bit(13)) items[n++] = Action("system.save_state", "Save state", "Save the current state.");
  if (bit(14)) items[n++] = Action("system.load_state", "Load state", "Load the current state slot.");
  if (bit(15)) items[n++] = Action("system.reset", "Reset game", "Reset the emulated machine.");
  // Extra items come last. If they name an existing section they join it; a new name adds a
  // section after the standard ones.
  for (size_t i = 0; i < sd->extra_count && sd->extra_items; ++i) items[n++] = sd->extra_items[i];
  // Bits without an item leave their slots unused at the end.
  VantorRuntimeUiDesc desc = sd->base;
  // Replaces whatever items the caller's base description held; its callbacks and user data are
  // kept.
  desc.items = items;
  desc.item_count = n;
  // n is 0 when only unknown bits were set, and then no menu is made.
  VantorRuntimeUi *ui = n ? vantor_runtime_ui_create(&desc) : nullptr;
  if (!ui) {
    FreeOwned(items, labels, values);
    return nullptr;
  }
  // Ownership passes to the menu only here, after creation has succeeded. Before this point the
  // arrays are freed by this function, so they are never freed twice.
  ui->owned_items = items;
  ui->owned_choice_labels = labels;
  ui->owned_choice_values = values;
  return ui;
}

void vantor_runtime_ui_destroy(VantorRuntimeUi *ui) {
  if (!ui) return;
  // An open menu reports that it has closed before anything is freed, so the callback still sees
  // valid items.
  if (ui->open) NotifyOpen(ui, 0);
  std::free(ui->section_names);
  FreeOwned(ui->owned_items, ui->owned_choice_labels, ui->owned_choice_values);
  std::free(ui);
}

int vantor_runtime_ui_is_open(const VantorRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

// Puts the cursor back in the section list but keeps the last section selected. On a menu that is
// already open this only resets the cursor and sends no second notice.
void vantor_runtime_ui_open(VantorRuntimeUi *ui) {
  if (!ui) return;
  ui->in_items = 0;
  ui->item = 0;
  if (!ui->open) {
    ui->open = 1;
    NotifyOpen(ui, 1);
  }
}

// Also ends text entry. The callback runs only on a real change from open to closed, so repeated
// calls are harmless.
void vantor_runtime_ui_close(VantorRuntimeUi *ui) {
  if (!ui) return;
  ui->text_entry = 0;
  if (ui->open) {
    ui->open = 0;
    NotifyOpen(ui, 0);
  }
}

// An index out of range is ignored and the current selection stays as it was.
void vantor_runtime_ui_enter_section(VantorRuntimeUi *ui, size_t section) {
  if (!ui || section >= ui->section_count) return;
  ui->section = section;
  ui->item = 0;
  ui->in_items = 1;
}

void vantor_runtime_ui_leave_section(VantorRuntimeUi *ui) {
  if (!ui) return;
  ui->in_items = 0;
  ui->item = 0;
}

size_t vantor_runtime_ui_section_item_count(const VantorRuntimeUi *ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  const char *name = ui->section_names[section];
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    if (std::strcmp(vantor_runtime_ui_item_section(&ui->desc.items[i]), name) == 0) ++n;
  return n;
}

// n counts only the items of this section, in list order. If the section's items sit at list
// positions 0 and 3, n = 1 returns the one at 3. Returns null when n is past the last.
const VantorRuntimeUiItem *vantor_runtime_ui_section_item(const VantorRuntimeUi *ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  const char *name = ui->section_names[section];
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    if (std::strcmp(vantor_runtime_ui_item_section(&ui->desc.items[i]), name) != 0) continue;
    if (n == 0) return &ui->desc.items[i];
    --n;
  }
  return nullptr;
}

// Items count as enabled when the host supplies no callback.
int vantor_runtime_ui_item_enabled(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item) {
  if (!ui->desc.is_enabled) return 1;
  return ui->desc.is_enabled(ui->desc.user_data, item) != 0 ? 1 : 0;
}

// Values are not cached in the menu; each call asks the host. On a return of 0, out may not have
// been set.
int vantor_runtime_ui_current_value(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, int *out) {
  if (!ui->desc.get_value || !out) return 0;
  return ui->desc.get_value(ui->desc.user_data, item, out) != 0 ? 1 : 0;
}

void vantor_runtime_ui_current_text(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, char *buf,
                                    size_t size) {
  if (!buf || size == 0) return;
  // The buffer is emptied first, and again if the callback fails, so the caller never sees
  // leftover or partial text. The last byte is then forced to zero in case the callback filled the
  // buffer.
  buf[0] = 0;
  if (!ui || !ui->desc.get_text) return;
  if (!ui->desc.get_text(ui->desc.user_data, item, buf, size)) buf[0] = 0;
  buf[size - 1] = 0;
}

// The "Saved" status and the on_saved callback follow only if the host accepts the text. A
// rejected text returns 0 and leaves the status alone.
int vantor_runtime_ui_commit_text(VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, const char *text) {
  if (!ui || !item || !text || !ui->desc.commit_text) return 0;
  if (!ui->desc.commit_text(ui->desc.user_data, item, text)) return 0;
  SetStatus(ui, "Saved");
  if (ui->desc.on_saved) ui->desc.on_saved(ui->desc.user_data);
  return 1;
}

int vantor_runtime_ui_wants_text_input(const VantorRuntimeUi *ui) {
  return ui && ui->open && ui->text_entry ? 1 : 0;
}

// Applies one step to the selected item. Accept arrives with direction +1, so it also advances
// choices and ranges, while text and action items react to accept alone. Any direction that is not
// negative counts as +1.
void vantor_runtime_ui_adjust_current(VantorRuntimeUi *ui, int direction, int accept, int repeat) {
  const int dir = direction < 0 ? -1 : 1;
  if (ui->section >= ui->section_count) return;
  const VantorRuntimeUiItem *item = SelectedItem(ui);
  if (!item || !vantor_runtime_ui_item_enabled(ui, item)) return;
  const VantorRuntimeUiDesc &d = ui->desc;
  if (item->kind == VANTOR_RUNTIME_UI_TEXT) {
    if (!accept || repeat) return;
    // Seeds the edit buffer with the current text, or with an empty string if the host cannot
    // supply it, before text entry is switched on.
    ui->text[0] = 0;
    if (d.get_text) {
      if (!d.get_text(d.user_data, item, ui->text, sizeof(ui->text))) ui->text[0] = 0;
      ui->text[sizeof(ui->text) - 1] = 0;
    }
    ui->text_entry = 1;
    return;
  }
  if (item->kind == VANTOR_RUNTIME_UI_ACTION) {
    // Needs a fresh accept press, so left, right or a held button cannot trigger something like a
    // reset over and over.
    if (!accept || repeat) return;
    if (d.activate && d.activate(d.user_data, item)) SetStatus(ui, "Done");
    return;
  }
  if (!d.set_value || !d.get_value) return;
  int c = 0;
  if (!d.get_value(d.user_data, item, &c)) return;
  int n = c;
  if (item->kind == VANTOR_RUNTIME_UI_TOGGLE) {
    // Ignoring repeats stops a held button from flipping the setting back and forth.
    if (repeat) return;
    n = c == 0 ? 1 : 0;
  } else if (item->kind == VANTOR_RUNTIME_UI_CHOICE) {
    // An explicit count wins; otherwise the count comes from the range, so min 0 and max 2 give 3.
    // The 64-bit arithmetic keeps extreme limits from overflowing.
    const int64_t count = item->choice_count ? static_cast<int64_t>(item->choice_count)
                                             : static_cast<int64_t>(item->max) - item->min + 1;
    if (count < 1) return;
    if (item->choice_values) {
      // A current value that is not in the table is treated as the first entry.
      int64_t f = 0;
      for (int64_t i = 0; i < count; ++i)
        if (item->choice_values[i] == c) {
          f = i;
          break;
        }
      // Adding count keeps the sum from going negative, so stepping left wraps: with 3 entries and
      // f = 0, (3 + 0 - 1) % 3 = 2, the last one.
      n = item->choice_values[(count + f + dir) % count];
    } else {
      // The same wrap, counted from min: with min 0, count 3 and c = 2, a step right gives (1 + 2
      // + 3 - 0) % 3 = 0.
      const int64_t r = (static_cast<int64_t>(dir) + c + count - item->min) % count;
      n = static_cast<int>(item->min + r);
    }
  } else {
    // Ranges stop at their limits instead of wrapping: 98 with step 5 and max 100 becomes 103,
    // then 100. A step below 1 counts as 1.
    const int64_t s = item->step < 2 ? 1 : item->step;
    int64_t v = static_cast<int64_t>(c) + dir * s;
    if (v > item->max) v = item->max;
    if (v < item->min) v = item->min;
    n = static_cast<int>(v);
  }
  // A range already at its limit, or a choice with a single entry, ends here without a write or a
  // "Saved" message.
  if (n == c) return;
  // The host receives both the new and the old value, and may refuse the change by returning 0.
  if (d.set_value(d.user_data, item, n, c)) {
    SetStatus(ui, "Saved");
    if (d.on_saved) d.on_saved(d.user_data);
  }
}

// Returns 1 when the menu has used the input. While closed it takes only a fresh press of the menu
// button; while open it takes everything, releases and unknown actions included, so nothing
// reaches the game.
int vantor_runtime_ui_handle_input(VantorRuntimeUi *ui, int action, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (action != VANTOR_RUNTIME_UI_ACTION_MENU || !pressed || repeat) return 0;
    ui->item = 0;
    ui->open = 1;
    ui->in_items = 0;
    NotifyOpen(ui, 1);
    return 1;
  }
  if (!pressed) return 1;
  switch (action) {
    case VANTOR_RUNTIME_UI_ACTION_MENU:
      if (repeat) break;
      ui->text_entry = 0;
      ui->open = 0;
      ui->in_items = 0;
      NotifyOpen(ui, 0);
      break;
    case VANTOR_RUNTIME_UI_ACTION_BACK:
      if (repeat) break;
      // Back goes up one level at a time: from the items to the section list, and from there it
      // closes the menu.
      if (ui->in_items) {
        ui->in_items = 0;
        ui->item = 0;
      } else {
        ui->text_entry = 0;
        ui->open = 0;
        NotifyOpen(ui, 0);
      }
      break;
    case VANTOR_RUNTIME_UI_ACTION_UP:
    case VANTOR_RUNTIME_UI_ACTION_DOWN: {
      size_t *index;
      size_t count;
      // One piece of code moves both cursors by pointing index at the active one. Repeats are
      // allowed here, so holding the button scrolls.
      if (ui->in_items) {
        index = &ui->item;
        count = vantor_runtime_ui_section_item_count(ui, ui->section);
      } else {
        index = &ui->section;
        count = ui->section_count;
      }
      if (count == 0) {
        *index = 0;
        break;
      }
      // Pulls an index that is past the end back to the last entry before moving. The steps below
      // test for the ends first, because the index is unsigned and 0 - 1 would become a huge
      // number.
      if (*index >= count) *index = count - 1;
      if (action == VANTOR_RUNTIME_UI_ACTION_UP)
        *index = *index == 0 ? count - 1 : *index - 1;
      else
        *index = *index + 1 >= count ? 0 : *index + 1;
      break;
    }
    case VANTOR_RUNTIME_UI_ACTION_ACCEPT:
      if (ui->in_items) {
        vantor_runtime_ui_adjust_current(ui, +1, 1, repeat);
      } else if (!repeat && ui->section < ui->section_count) {
        ui->in_items = 1;
        ui->item = 0;
      }
      break;
    case VANTOR_RUNTIME_UI_ACTION_LEFT:
    case VANTOR_RUNTIME_UI_ACTION_RIGHT:
      if (ui->in_items)
        vantor_runtime_ui_adjust_current(ui, action == VANTOR_RUNTIME_UI_ACTION_LEFT ? -1 : +1, 0, repeat);
      break;
    default:
      break;
  }
  return 1;
}

}  // extern "C"
