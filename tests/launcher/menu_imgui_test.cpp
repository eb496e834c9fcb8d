// ImGui renderer of the runtime menu: pure layout and value texts, and a headless frame.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "headless_imgui.h"
#include "launcher/runtime_menu.h"

namespace {

// Drives the ImGui menu renderer without a real display: menus built from six fixed items are
// checked for their value texts, their computed layout and the window they submit in headless
// frames. Make creates and opens each menu, while GetValue and GetText answer as the host would
// from fixed data. The headless test depends on order: the context must exist before a frame
// starts, each drawing call sits between NewFrame and Render, and the menu is destroyed before its
// context.
int GetValue(void *, const VantorRuntimeUiItem *it, int *out) {
  // Returning 0 means the host has no value; the row then reads "Unavailable" and out stays
  // unwritten.
  if (std::strcmp(it->key, "missing") == 0) return 0;
  *out = std::strcmp(it->key, "input.gyro_sensitivity") == 0 ? 125 : 1;
  return 1;
}
int GetText(void *, const VantorRuntimeUiItem *, char *buf, size_t) {
  // Success with an empty string is what the menu shows as "(not set)".
  buf[0] = 0;
  return 1;
}

const char *const kLabels[] = {"Off", "On"};
const VantorRuntimeUiItem kItems[] = {
    {"input.gyro_sensitivity", "Input", "Gyro", "", VANTOR_RUNTIME_UI_RANGE, 0, 300, 5, nullptr, 0, nullptr},
    {"missing", "Input", "Missing", "", VANTOR_RUNTIME_UI_RANGE, 0, 3, 1, nullptr, 0, nullptr},
    {"name", "Input", "Name", "", VANTOR_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"go", "System", "Go", "Run it.", VANTOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"pick", "System", "Pick", "", VANTOR_RUNTIME_UI_CHOICE, 0, 1, 1, kLabels, 2, nullptr},
    {"flag", "System", "Flag", "", VANTOR_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

VantorRuntimeUi *Make(uint32_t flags) {
  VantorRuntimeUiDesc d{};
  d.items = kItems;
  d.item_count = 6;
  d.get_value = GetValue;
  d.get_text = GetText;
  d.flags = flags;
  VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
  vantor_runtime_ui_open(ui);
  return ui;
}

TEST(MenuImgui, ValueTexts) {
  VantorRuntimeUi *ui = Make(0);
  // Entries follow kItems by index. The stored 125 is shown divided by 100 as 1.25x, and for
  // "pick" the value 1 selects kLabels[1].
  const char *expect[] = {"1.25x", "Unavailable", "(not set)", "OPEN", "On", "On"};
  for (int i = 0; i < 6; ++i) {
    char buf[128];
    vantor_runtime_ui_value_text(ui, &kItems[i], buf, sizeof buf);
    EXPECT_STREQ(buf, expect[i]) << i;
  }
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuImgui, LayoutControllerAndTouch) {
  VantorRuntimeUi *ui = Make(0);
  VantorRuntimeUiImguiLayout L;
  vantor_runtime_ui_imgui_layout(ui, 1280, 720, &L);
  EXPECT_FLOAT_EQ(L.window_w, 780);
  EXPECT_FLOAT_EQ(L.window_h, 672);
  EXPECT_TRUE(L.two_panes);
  vantor_runtime_ui_destroy(ui);
  ui = Make(VANTOR_RUNTIME_UI_FLAG_TOUCH);
  vantor_runtime_ui_imgui_layout(ui, 800, 600, &L);
  EXPECT_TRUE(L.touch);
  EXPECT_FLOAT_EQ(L.margin, 20);
  // The margin is taken from both sides: 800 - 2 * 20 = 760.
  EXPECT_FLOAT_EQ(L.window_w, 760);
  EXPECT_FALSE(L.two_panes);
  EXPECT_FLOAT_EQ(L.theme.row_height, 92);  // clamp(0.085 * 600, 92, 124)
  vantor_runtime_ui_imgui_layout(ui, 1920, 1080, &L);
  EXPECT_TRUE(L.two_panes);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuImgui, HeadlessFrameDrawsWindowAndCountsStatus) {
  ImGuiContext *ctx = launcher_test::NewHeadlessContext(1280, 720);
  ImGuiIO &io = ImGui::GetIO();
  VantorRuntimeUi *ui = Make(0);
  ui->status_frames = 3;
  std::strcpy(ui->status_text, "Saved");
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    vantor_runtime_ui_render_imgui(ui);
    ImGui::Render();
  }
  ImGuiWindow *w = ImGui::FindWindowByName("##vantor-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 780);
  EXPECT_FLOAT_EQ(w->Size.y, 672);
  EXPECT_FLOAT_EQ(w->Pos.x, (1280 - 780) / 2.0f);
  // Each drawn frame takes one off the count, so two frames bring 3 down to 1.
  EXPECT_EQ(ui->status_frames, 1);
  // A closed menu draws nothing and leaves the status alone.
  vantor_runtime_ui_close(ui);
  ImGui::NewFrame();
  vantor_runtime_ui_render_imgui(ui);
  ImGui::Render();
  EXPECT_EQ(ui->status_frames, 1);
  vantor_runtime_ui_destroy(ui);
  // Touch layout, one pane, a text item being edited.
  io.DisplaySize = ImVec2(800, 600);
  ui = Make(VANTOR_RUNTIME_UI_FLAG_TOUCH);
  vantor_runtime_ui_enter_section(ui, 0);
  // Item 2 of the first section is "name"; accepting a text item starts editing instead of
  // changing a number.
  ui->item = 2;
  vantor_runtime_ui_adjust_current(ui, +1, 1, 0);
  ASSERT_EQ(ui->text_entry, 1);
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    vantor_runtime_ui_render_imgui(ui);
    ImGui::Render();
  }
  w = ImGui::FindWindowByName("##vantor-runtime-ui");
  EXPECT_FLOAT_EQ(w->Size.x, 760);
  EXPECT_EQ(ui->text_entry, 1);
  vantor_runtime_ui_destroy(ui);
  ImGui::DestroyContext(ctx);
  // The context is already gone here, so a null menu has to return before any ImGui call.
  vantor_runtime_ui_render_imgui(nullptr);
}

}  // namespace
