// The dashboard's controller panel in a headless ImGui frame: its input-source combo lists
// the same items as the controller page ("None", "Keyboard", then the pads) and each item
// sets the source it names.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "model_test_util.h"
#include "support/deadline_child.h"
#include "support/scratch_dir.h"

namespace {

TEST(SaveRow, OnlyARegularFileIsASaveAndNothingIsOpened) {
  // A FIFO would stop the window in an open; the check runs in a child with a deadline.
  kvtest::TempDir dir("kv_save_row_");
  const std::string fifo = dir / "fifo.srm", folder = dir / "folder.srm", zero = dir / "zero.srm";
  const std::string save = dir / "game.srm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  kvtest::TempDir::Write(save, std::vector<uint8_t>{1, 2, 3});
  const kvtest::ChildRun run = kvtest::RunInChildWithDeadline(
      [&] {
        return (lui::SaveFileExists(save.c_str()) ? 1 : 0) | (lui::SaveFileExists(fifo.c_str()) ? 2 : 0) |
               (lui::SaveFileExists(folder.c_str()) ? 4 : 0) | (lui::SaveFileExists(zero.c_str()) ? 8 : 0) |
               (lui::SaveFileExists((dir / "none.srm").c_str()) ? 16 : 0);
      },
      5.0);
  ASSERT_FALSE(run.timed_out) << "the check opened the FIFO";
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1) << "only the regular file counts as a save";
}

class DashboardSource : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    ctx_ = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(900, 700);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    launcher_theme_build("default", &theme_);
    lui::g_th = &theme_;
    app_ = VantorLauncherCAppInfo{};
    app_.title = "Test Game";
    app_.console_name = "SUPER NINTENDO";
    app_.media_noun = "ROM";
    app_.offer_input_sources = 1;
    VantorLauncherCSettings s{};
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), &s, &app_, "");
    m_->setup_wizard_open = 0;
    m_->offer_mouse_source = 0;
    panel_ = launcher_panel_find("controller");
  }
  void TearDown() override {
    ImGui::DestroyContext(ctx_);
    TempCwd::TearDown();
  }
  void Frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBringToFrontOnFocus);
    panel_->draw(m_.get(), &theme_);
    ImGui::End();
    ImGui::Render();
  }
  void Click(float x, float y) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(x, y);
    Frame();
    io.AddMouseButtonEvent(0, true);
    Frame();
    io.AddMouseButtonEvent(0, false);
    Frame();
    Frame();
  }
  // The y of each hoverable item met going down the middle of `w`, in order.
  std::vector<float> ItemsDown(ImGuiWindow *w) {
    std::vector<float> ys;
    ImGuiID last = 0;
    const float x = w->Pos.x + w->Size.x / 2;
    for (float y = w->Pos.y + 1; y < w->Pos.y + w->Size.y - 1; y += 2) {
      ImGui::GetIO().AddMousePosEvent(x, y);
      Frame();
      const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
      if (id != 0 && id != last) ys.push_back(y);
      last = id;
    }
    return ys;
  }
  ImGuiWindow *WindowNamed(const char *part) {
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::strstr(w->Name, part)) return w;
    return nullptr;
  }
  // Opens player 1's source combo and returns the list of its items' y positions.
  std::vector<float> OpenCombo() {
    Frame();
    Frame();
    ImGuiWindow *tile = WindowNamed("player0");
    if (!tile) return {};
    const std::vector<float> items = ItemsDown(tile);
    if (items.empty()) return {};
    Click(tile->Pos.x + tile->Size.x / 2, items[0] + 4);  // the combo is the tile's first item
    ImGuiContext &g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return {};
    popup_ = g.OpenPopupStack.back().Window;
    return ItemsDown(popup_);
  }
  ImGuiContext *ctx_ = nullptr;
  LauncherTheme theme_{};
  VantorLauncherCAppInfo app_{};
  std::unique_ptr<LauncherModel> m_;
  const LauncherPanelEntry *panel_ = nullptr;
  ImGuiWindow *popup_ = nullptr;
};

TEST_F(DashboardSource, ComboItemsSetTheSourcesTheyName) {
  ASSERT_NE(panel_, nullptr);
  ASSERT_NE(m_->profile, nullptr);
  m_->settings.input_source[0] = 0;
  std::vector<float> items = OpenCombo();
  // No pads are connected: "None", "Keyboard" and the disabled "(no gamepad connected)".
  ASSERT_EQ(items.size(), 3u);
  Click(popup_->Pos.x + popup_->Size.x / 2, items[1] + 3);
  EXPECT_EQ(m_->settings.input_source[0], 1) << "the \"Keyboard\" item selects the keyboard";
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup));
  items = OpenCombo();
  ASSERT_EQ(items.size(), 3u);
  Click(popup_->Pos.x + popup_->Size.x / 2, items[0] + 3);
  EXPECT_EQ(m_->settings.input_source[0], 0) << "the \"None\" item clears the source";
  items = OpenCombo();
  ASSERT_EQ(items.size(), 3u);
  Click(popup_->Pos.x + popup_->Size.x / 2, items[2] + 3);
  EXPECT_EQ(m_->settings.input_source[0], 0) << "the placeholder item is disabled";
}

TEST_F(DashboardSource, AKeyboardOnlyGameOffersTheKeyboardAlone) {
  // A host that offers no input sources reads the keyboard: "None" (which would show "not
  // assigned" while the game still plays from the keyboard) and the pads are not offered.
  ASSERT_NE(panel_, nullptr);
  m_->offer_input_sources = 0;
  m_->settings.input_source[0] = 1;
  std::vector<float> items = OpenCombo();
  ASSERT_EQ(items.size(), 1u) << "only \"Keyboard\"";
  Click(popup_->Pos.x + popup_->Size.x / 2, items[0] + 3);
  EXPECT_EQ(m_->settings.input_source[0], 1);
}

}  // namespace

namespace {

// Every page of an N64-like profile drawn in-process at several window sizes: no ImGui
// assertion fires (a layout that moves the cursor past the window's end with SetCursorPos
// and closes the window without an item aborts here).
class WholeWindow : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    ctx_ = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    launcher_theme_build("default", &theme_);
    lui::g_th = &theme_;
  }
  void TearDown() override {
    lui::g_th = nullptr;
    ImGui::DestroyContext(ctx_);
    TempCwd::TearDown();
  }
  void Frames(LauncherModel *m, int w, int h, int count) {
    ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    for (int i = 0; i < count; ++i) {
      ImGui::NewFrame();
      lui::draw_ui(m, &theme_, w, h);
      ImGui::Render();
    }
  }
  ImGuiContext *ctx_ = nullptr;
  LauncherTheme theme_{};
};

TEST_F(WholeWindow, Nintendo64PagesDrawAtEverySize) {
  launcher_test::WriteText(Path("game.z64"), std::string(4096, '\x37'));
  VantorLauncherCAppInfo app{};
  app.title = "Panel Test";
  app.region = "USA";
  app.console_name = "NINTENDO 64";
  app.media_noun = "ROM";
  app.player_count = 4;
  app.tpak_port_count = 2;
  app.assist_tools_offered = 1;
  app.credits_text = "Made by the test.";
  // Every row an app may offer, as an N64 port with all its renderer options would.
  app.offer_input_sources = 1;
  app.offer_pad_modes = 1;
  app.offer_window_size = 1;
  app.offer_renderer = 1;
  app.offer_supersampling = 1;
  app.offer_antialiasing = 1;
  app.offer_texture_filter = 1;
  app.offer_screen_model = 1;
  app.offer_frame_interpolation = 1;
  app.offer_spu_hq = 1;
  app.offer_skip_fmv = 1;
  app.offer_deadzone = 1;
  app.offer_mouse_source = 1;
  app.offer_integer_scale = 1;
  app.offer_hd_pack = 1;
  app.offer_zapper = 1;
  app.offer_solar = 1;
  app.offer_adaptive_view = 1;
  app.offer_gyro = 1;
  app.offer_scaling_filter = 1;
  app.offer_affine_filter = 1;
  app.offer_perspective_textures = 1;
  app.offer_rewind = 1;
  app.offer_vsync = 1;
  app.offer_identity = 1;
  app.offer_shader = 1;
  app.offer_fmv_filter = 1;
  app.offer_virtual_stylus = 1;
  app.offer_frame_blend = 1;
  app.offer_run_ahead = 1;
  VantorLauncherCSettings s{};
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &s, &app, Path("game.z64").c_str());
  m->setup_wizard_open = 0;
  ASSERT_NE(m->profile, nullptr);
  const struct {
    int w, h;
  } kSizes[] = {{1100, 880}, {1900, 1060}, {800, 600}, {640, 480}, {480, 360}};
  for (const auto &size : kSizes)
    for (int view : {0, 1, 2, 5, 6}) {  // home, settings, controller, assist tools, credits
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " view " << view);
      launcher_model_set_view(m.get(), view);
      Frames(m.get(), size.w, size.h, 4);
      EXPECT_EQ(m->view, view);
    }
}

}  // namespace
