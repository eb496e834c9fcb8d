// Runtime menu model: sections, navigation, value changes through host callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/runtime_menu.h"

namespace {

// A host that keeps values by key and records the callbacks it sees.
struct Host {
  // A key absent from this map makes Get report "no value", so an item cannot be adjusted until a
  // test stores one.
  std::map<std::string, int> values;
  std::map<std::string, std::string> texts;
  std::vector<int> open_events;
  // set_calls holds "key:old->new" strings, in call order, and includes attempts the host refused.
  std::vector<std::string> set_calls, activated;
  int saved = 0;
  std::string disabled;
  bool refuse_set = false;

  // Desc passes this host as user_data, so the Host must stay alive and in place until the menu is
  // destroyed; even destruction can call back into it.
  static Host *Of(void *u) { return static_cast<Host *>(u); }
  static int Get(void *u, const VantorRuntimeUiItem *it, int *out) {
    auto &v = Of(u)->values;
    // find is used because operator[] would insert a zero and turn a missing value into a real
    // one.
    auto f = v.find(it->key);
    if (f == v.end()) return 0;
    *out = f->second;
    return 1;
  }
  static int Set(void *u, const VantorRuntimeUiItem *it, int n, int old) {
    Host *h = Of(u);
    // Recorded before the refusal check, so a test can tell "asked and refused" from "never
    // asked".
    h->set_calls.push_back(std::string(it->key) + ":" + std::to_string(old) + "->" + std::to_string(n));
    if (h->refuse_set) return 0;
    h->values[it->key] = n;
    return 1;
  }
  static int Activate(void *u, const VantorRuntimeUiItem *it) {
    Of(u)->activated.push_back(it->key);
    return 1;
  }
  // std::string compares the characters with the key, not the pointers. One key at a time can be
  // disabled.
  static int Enabled(void *u, const VantorRuntimeUiItem *it) { return Of(u)->disabled != it->key; }
  static void Saved(void *u) { Of(u)->saved++; }
  static void OpenChanged(void *u, int open) { Of(u)->open_events.push_back(open); }
  static int GetText(void *u, const VantorRuntimeUiItem *it, char *buf, size_t size) {
    auto &t = Of(u)->texts;
    auto f = t.find(it->key);
    if (f == t.end()) return 0;
    // snprintf cuts the text to the buffer and terminates it, so a small buffer gives a shortened
    // string, not an overrun.
    std::snprintf(buf, size, "%s", f->second.c_str());
    return 1;
  }
  static int CommitText(void *u, const VantorRuntimeUiItem *it, const char *text) {
    Of(u)->texts[it->key] = text;
    return 1;
  }
  VantorRuntimeUiDesc Desc(const VantorRuntimeUiItem *items, size_t n) {
    VantorRuntimeUiDesc d{};
    d.items = items;
    d.item_count = n;
    d.user_data = this;
    d.get_value = Get;
    d.set_value = Set;
    d.activate = Activate;
    d.is_enabled = Enabled;
    d.on_saved = Saved;
    d.on_open_changed = OpenChanged;
    d.get_text = GetText;
    d.commit_text = CommitText;
    return d;
  }
};

const char *const kThree[] = {"Low", "Mid", "High"};
// Pairs with kThree by index: the host stores 20 while the menu shows "Mid". A choice without such
// a list stores the index itself.
const int kTens[] = {10, 20, 30};

// Alpha's items lie at positions 0, 2 and 4, so an index within a section is not an index into
// this array: item 2 of Alpha is "a.values" at position 4. The null and the empty section at
// positions 3 and 5 end up together.
const VantorRuntimeUiItem kItems[] = {
    {"a.toggle", "Alpha", "Toggle", "", VANTOR_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"b.range", "Beta", "Range", nullptr, VANTOR_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
    {"a.choice", "Alpha", "Choice", "", VANTOR_RUNTIME_UI_CHOICE, 0, 2, 1, kThree, 3, nullptr},
    {"n.none", nullptr, "No section", "", VANTOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"a.values", "Alpha", "Values", "", VANTOR_RUNTIME_UI_CHOICE, 0, 0, 1, kThree, 3, kTens},
    {"e.empty", "", "Empty section", "", VANTOR_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
};

TEST(MenuModel, SectionsInOrderOfFirstItemAndNullOrEmptyIsSettings) {
  Host h;
  auto d = h.Desc(kItems, 6);
  VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->section_count, 3u);
  EXPECT_STREQ(ui->section_names[0], "Alpha");
  EXPECT_STREQ(ui->section_names[1], "Beta");
  EXPECT_STREQ(ui->section_names[2], "Settings");
  EXPECT_EQ(vantor_runtime_ui_section_item_count(ui, 0), 3u);
  EXPECT_EQ(vantor_runtime_ui_section_item_count(ui, 2), 2u);
  // Section 3 is one past the end: the count is 0, and an item index past the end likewise gives
  // null, so callers can probe without checking first.
  EXPECT_EQ(vantor_runtime_ui_section_item_count(ui, 3), 0u);
  EXPECT_STREQ(vantor_runtime_ui_section_item(ui, 0, 2)->key, "a.values");
  EXPECT_STREQ(vantor_runtime_ui_section_item(ui, 2, 1)->key, "e.empty");
  EXPECT_EQ(vantor_runtime_ui_section_item(ui, 0, 3), nullptr);
  EXPECT_EQ(ui->open, 0);
  vantor_runtime_ui_destroy(ui);

  // The copy keeps every callback valid, so the item list alone decides the outcome: a pointer
  // without a count fails, and so does a count without a pointer.
  VantorRuntimeUiDesc none = d;
  none.item_count = 0;
  EXPECT_EQ(vantor_runtime_ui_create(&none), nullptr);
  none.items = nullptr;
  none.item_count = 3;
  EXPECT_EQ(vantor_runtime_ui_create(&none), nullptr);
  EXPECT_EQ(vantor_runtime_ui_create(nullptr), nullptr);
}

// Selects section s, item i on an open menu.
void Select(VantorRuntimeUi *ui, size_t s, size_t i) {
  // Both indices are positions within the menu, so (2, 1) is "e.empty". The item is written
  // straight into the state with no range check, so callers must pass a pair that exists.
  vantor_runtime_ui_open(ui);
  vantor_runtime_ui_enter_section(ui, s);
  ui->item = i;
}

TEST(MenuModel, AdjustTable) {
  struct Case {
    const char *name;
    size_t section, item;
    int start;
    int direction, accept, repeat;
    int expect;  // value after; equal to start means no set_value call
  };
  // Ranges clamp and choices wrap. From 3, a step of 5 to the left gives -2, clamped to 0; from
  // choice 0, left goes to 2. With kTens, 30 is index 2 and wraps to index 0, which is 10. The
  // unlisted 99 counts as index 0, so right lands on index 1, which is 20.
  const Case cases[] = {
      {"toggle on", 0, 0, 0, +1, 0, 0, 1},
      {"toggle ignores repeat", 0, 0, 0, +1, 0, 1, 0},
      {"range steps", 1, 0, 50, +1, 0, 1, 55},
      {"range clamps at max", 1, 0, 100, +1, 0, 0, 100},
      {"range clamps at min", 1, 0, 3, -1, 0, 0, 0},
      {"choice wraps left", 0, 1, 0, -1, 0, 0, 2},
      {"choice wraps right", 0, 1, 2, +1, 0, 0, 0},
      {"values right", 0, 2, 20, +1, 0, 0, 30},
      {"values wrap", 0, 2, 30, +1, 0, 0, 10},
      {"value not in list is index 0", 0, 2, 99, +1, 0, 0, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts the call and save counters at zero, which the exact counts
    // below rely on.
    Host h;
    auto d = h.Desc(kItems, 6);
    VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
    Select(ui, c.section, c.item);
    const VantorRuntimeUiItem *it = vantor_runtime_ui_section_item(ui, c.section, c.item);
    h.values[it->key] = c.start;
    vantor_runtime_ui_adjust_current(ui, c.direction, c.accept, c.repeat);
    EXPECT_EQ(h.values[it->key], c.expect);
    const bool changed = c.expect != c.start;
    // A step that ends on the old value must not reach the host: at 100 the range computes 105,
    // clamps back to 100, and neither sets, saves nor shows a status.
    EXPECT_EQ(h.set_calls.size(), changed ? 1u : 0u);
    EXPECT_EQ(h.saved, changed ? 1 : 0);
    EXPECT_EQ(ui->status_frames, changed ? 90 : 0);
    if (changed) { EXPECT_STREQ(ui->status_text, "Saved"); }
    vantor_runtime_ui_destroy(ui);
  }
}

TEST(MenuModel, NoValueRefusedSetDisabledItemAndActions) {
  Host h;
  auto d = h.Desc(kItems, 6);
  VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
  Select(ui, 0, 0);
  vantor_runtime_ui_adjust_current(ui, +1, 0, 0);  // no value given: nothing
  EXPECT_TRUE(h.set_calls.empty());
  h.values["a.toggle"] = 0;
  // The host is asked once and says no; the attempt is recorded but no "Saved" status may appear.
  h.refuse_set = true;
  vantor_runtime_ui_adjust_current(ui, +1, 0, 0);
  EXPECT_EQ(h.set_calls.size(), 1u);
  EXPECT_EQ(ui->status_frames, 0);
  h.refuse_set = false;
  // The call count stays at 1, which shows that the enabled check comes before set_value.
  h.disabled = "a.toggle";
  vantor_runtime_ui_adjust_current(ui, +1, 0, 0);
  EXPECT_EQ(h.set_calls.size(), 1u);
  // Action: only on accept without repeat; "Done".
  Select(ui, 2, 0);
  vantor_runtime_ui_adjust_current(ui, +1, 0, 0);
  vantor_runtime_ui_adjust_current(ui, +1, 1, 1);
  EXPECT_TRUE(h.activated.empty());
  // The same action through the input path: Select has already entered the item list, so a fresh
  // accept press reaches the item and is reported as taken.
  EXPECT_EQ(vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_ACCEPT, 1, 0), 1);
  ASSERT_EQ(h.activated.size(), 1u);
  EXPECT_STREQ(ui->status_text, "Done");
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuModel, TextEntryStartsFromHostTextAndCommits) {
  Host h;
  auto d = h.Desc(kItems, 6);
  VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
  Select(ui, 2, 1);
  // The host text has to be in place before the accept, because editing begins with a copy of it
  // in ui->text.
  h.texts["e.empty"] = "hello";
  vantor_runtime_ui_adjust_current(ui, +1, 1, 0);
  EXPECT_EQ(ui->text_entry, 1);
  EXPECT_STREQ(ui->text, "hello");
  EXPECT_EQ(vantor_runtime_ui_wants_text_input(ui), 1);
  const VantorRuntimeUiItem *it = vantor_runtime_ui_section_item(ui, 2, 1);
  // A commit hands the text to the host and, once accepted, sets the status and reports the save,
  // just as a changed value does.
  EXPECT_EQ(vantor_runtime_ui_commit_text(ui, it, "world"), 1);
  EXPECT_EQ(h.texts["e.empty"], "world");
  EXPECT_STREQ(ui->status_text, "Saved");
  EXPECT_EQ(h.saved, 1);
  // Four bytes hold three characters and the terminator, so "world" is cut to "wor".
  char buf[4];
  vantor_runtime_ui_current_text(ui, it, buf, sizeof buf);
  EXPECT_STREQ(buf, "wor");
  // Closing also ends text entry; otherwise the menu would go on asking for text input while
  // hidden.
  vantor_runtime_ui_close(ui);
  EXPECT_EQ(ui->text_entry, 0);
  EXPECT_EQ(vantor_runtime_ui_wants_text_input(ui), 0);
  // Null must be turned away before the callback, since CommitText assigns it to a std::string,
  // which cannot take a null pointer.
  EXPECT_EQ(vantor_runtime_ui_commit_text(ui, it, nullptr), 0);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuModel, InputNavigationOpenCloseAndWrap) {
  Host h;
  auto d = h.Desc(kItems, 6);
  VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
  // Closed: only a press of the menu button (not a repeat) opens.
  EXPECT_EQ(vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_ACCEPT, 1, 0), 0);
  EXPECT_EQ(vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_MENU, 1, 1), 0);
  EXPECT_EQ(ui->open, 0);
  // Written while the menu is closed, to show that opening does not reset the selection.
  ui->section = 1;
  EXPECT_EQ(vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_MENU, 1, 0), 1);
  EXPECT_EQ(ui->open, 1);
  EXPECT_EQ(ui->section, 1u);  // previous section still selected
  EXPECT_EQ(h.open_events, std::vector<int>({1}));
  EXPECT_EQ(vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_UP, 0, 0), 1);  // release: taken
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_UP, 1, 0);
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_UP, 1, 1);  // repeats move too
  EXPECT_EQ(ui->section, 2u);  // 1 -> 0 -> wraps to last
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_DOWN, 1, 0);
  EXPECT_EQ(ui->section, 0u);
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_ACCEPT, 1, 0);
  EXPECT_EQ(ui->in_items, 1);
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_UP, 1, 0);
  EXPECT_EQ(ui->item, 2u);  // first item -> last
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_DOWN, 1, 0);
  EXPECT_EQ(ui->item, 0u);  // last -> first
  // Without a stored value the right press would change nothing, as the host would report none.
  h.values["a.toggle"] = 0;
  // On an item, right acts as an adjustment of +1, taking the toggle from 0 to 1.
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_RIGHT, 1, 0);
  EXPECT_EQ(h.values["a.toggle"], 1);
  // Back on the item list returns to sections; back there closes once.
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_BACK, 1, 0);
  EXPECT_EQ(ui->in_items, 0);
  EXPECT_EQ(ui->open, 1);
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_BACK, 1, 1);  // repeat ignored
  EXPECT_EQ(ui->open, 1);
  vantor_runtime_ui_handle_input(ui, VANTOR_RUNTIME_UI_ACTION_BACK, 1, 0);
  EXPECT_EQ(ui->open, 0);
  EXPECT_EQ(h.open_events, std::vector<int>({1, 0}));
  // Destroying an open menu reports the close.
  vantor_runtime_ui_open(ui);
  vantor_runtime_ui_destroy(ui);
  // The first pair comes from the earlier open and close, the second from the reopening and the
  // destruction. A host can therefore count on one close for each open.
  EXPECT_EQ(h.open_events, std::vector<int>({1, 0, 1, 0}));
  EXPECT_EQ(vantor_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  vantor_runtime_ui_destroy(nullptr);
}

TEST(MenuModel, StandardMenuItemsAndOwnership) {
  Host h;
  VantorRuntimeUiStandardDesc sd{};
  sd.base = h.Desc(nullptr, 0);
  EXPECT_EQ(vantor_runtime_ui_create_standard(&sd), nullptr);  // no features, no extras
  EXPECT_EQ(vantor_runtime_ui_create_standard(nullptr), nullptr);

  // Bit 2 alone selects one item, the same one that stands at index 2 in the full key list below.
  sd.features = 1u << 2;
  VantorRuntimeUi *ui = vantor_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  const VantorRuntimeUiItem *vm = vantor_runtime_ui_section_item(ui, 0, 0);
  EXPECT_STREQ(vm->key, "display.view_mode");
  // view_modes is still 0 here, and the item keeps one choice, "Native", so it is never an empty
  // list.
  ASSERT_EQ(vm->choice_count, 1u);
  EXPECT_STREQ(vm->choice_labels[0], "Native");
  EXPECT_EQ(vm->choice_values[0], 0);
  vantor_runtime_ui_destroy(ui);

  const VantorRuntimeUiItem extra = {"x.extra", "Extra", "Extra", "", 0, 0, 1, 1, nullptr, 0, nullptr};
  sd.features = (1ull << 17) - 1;  // bits 0..16
  // In binary 6 is 110. The item then has three choices, and fixed_label supplies the text of
  // choice 1.
  sd.view_modes = 6;
  sd.fixed_label = "Wide";
  sd.extra_items = &extra;
  sd.extra_count = 1;
  ui = vantor_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  // 17 feature bits give 17 standard items, and the extra one follows them at index 17.
  ASSERT_EQ(ui->desc.item_count, 18u);
  const char *keys[] = {"display.fullscreen", "display.window_scale", "display.view_mode", "display.widescreen_hud",
                        "graphics.integer_scale", "graphics.linear_filter", "graphics.texture_filter",
                        "graphics.fmv_filter", "graphics.resolution_scale", "graphics.color_correction",
                        "graphics.lcd_ghosting", "audio.enabled", "audio.volume", "system.resume",
                        "system.save_state", "system.load_state", "system.reset", "x.extra"};
  for (size_t i = 0; i < 18; ++i) EXPECT_STREQ(ui->desc.items[i].key, keys[i]) << i;
  EXPECT_EQ(ui->section_count, 5u);
  EXPECT_EQ(ui->desc.items[1].max, 8);  // max_window_scale 0 -> 8
  EXPECT_EQ(ui->desc.items[12].step, 5);
  EXPECT_EQ(ui->desc.items[2].choice_count, 3u);
  EXPECT_STREQ(ui->desc.items[2].choice_labels[1], "Wide");
  EXPECT_STREQ(ui->desc.items[2].choice_labels[2], "Adaptive");
  EXPECT_EQ(ui->desc.items[13].kind, VANTOR_RUNTIME_UI_ACTION);
  // Volume: at 100 right stays (no status); at 3 left gives 0.
  size_t audio = 0;
  while (std::strcmp(ui->section_names[audio], "Audio") != 0) ++audio;
  Select(ui, audio, 1);
  h.values["audio.volume"] = 100;
  vantor_runtime_ui_adjust_current(ui, +1, 0, 0);
  EXPECT_EQ(ui->status_frames, 0);
  // The step is 5, so 3 - 5 = -2 is clamped to 0. The 100 above would become 105 and stays put,
  // which counts as no change.
  h.values["audio.volume"] = 3;
  vantor_runtime_ui_adjust_current(ui, -1, 0, 0);
  EXPECT_EQ(h.values["audio.volume"], 0);
  vantor_runtime_ui_destroy(ui);
}

}  // namespace
