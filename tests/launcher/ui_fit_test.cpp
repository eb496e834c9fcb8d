// The host's launcher pages drawn in-process at the smallest first-fit window (820 x 600) and
// a wide one (1600 x 900), with the fonts and style of the real window: every region of the
// page lies inside the region that holds it, none needs scrolling to show what it holds (the
// read-only key list excepted), and no table column is cut. So every control the page offers
// and every line that answers the player (a ROM's refusal, a key refused or not saved) is in
// sight without scrolling.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "headless_imgui.h"
#include "host/files/settings.h"
#include "host/files/video_settings.h"
#include "host/shell/launcher_bridge.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/virerura_keybinds.h"
#include "model_test_util.h"
#include "ui_test_support.h"
#include "program/rom_image.h"

namespace {

// What the last frame hides: one line per region that is cut by its holder or needs
// scrolling, and per table column whose content runs past what is shown of it.
// `may_scroll` names regions allowed to scroll and `may_be_cut` those allowed to run past
// their holder (a part of each name is enough).
bool Named(const ImGuiWindow *w, const std::vector<std::string> &names) {
  for (const std::string &name : names)
    if (std::strstr(w->Name, name.c_str())) return true;
  return false;
}

std::vector<std::string> HiddenParts(const std::vector<std::string> &may_scroll,
                                     const std::vector<std::string> &may_be_cut) {
  std::vector<std::string> faults;
  ImGuiContext &g = *ImGui::GetCurrentContext();
  const ImRect screen(ImVec2(0, 0), g.IO.DisplaySize);
  char line[256];
  for (ImGuiWindow *w : g.Windows) {
    if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_Tooltip)) continue;
    const ImRect shown = (w->Flags & ImGuiWindowFlags_ChildWindow) && w->ParentWindow ? w->ParentWindow->InnerClipRect
                                                                                    : screen;
    const ImRect r = w->Rect();
    if (!Named(w, may_be_cut) && (r.Min.x < shown.Min.x - 1 || r.Min.y < shown.Min.y - 1 ||
                                  r.Max.x > shown.Max.x + 1 || r.Max.y > shown.Max.y + 1)) {
      std::snprintf(line, sizeof line, "%s (%.0f,%.0f-%.0f,%.0f) is cut by its holder (%.0f,%.0f-%.0f,%.0f)", w->Name,
                    r.Min.x, r.Min.y, r.Max.x, r.Max.y, shown.Min.x, shown.Min.y, shown.Max.x, shown.Max.y);
      faults.push_back(line);
    }
    if (!Named(w, may_scroll) && (w->ScrollMax.x >= 1 || w->ScrollMax.y >= 1)) {
      std::snprintf(line, sizeof line, "%s hides %.0f x %.0f pixels behind scrolling", w->Name, w->ScrollMax.x,
                    w->ScrollMax.y);
      faults.push_back(line);
    }
  }
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    ImGuiTable *t = g.Tables.TryGetMapData(i);
    if (!t || t->LastFrameActive != g.FrameCount || !t->OuterWindow) continue;
    for (int c = 0; c < t->ColumnsCount; ++c) {
      const ImGuiTableColumn &col = t->Columns[c];
      if (!col.IsEnabled) continue;
      const float right = std::min(col.ClipRect.Max.x, t->OuterWindow->InnerClipRect.Max.x);
      if (col.ContentMaxXUnfrozen > right + 1) {
        std::snprintf(line, sizeof line, "table in %s: column %d runs to x %.0f, shown to %.0f", t->OuterWindow->Name,
                      c, col.ContentMaxXUnfrozen, right);
        faults.push_back(line);
      }
    }
  }
  return faults;
}

std::string Join(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += "\n  " + l;
  return s;
}

// The active window whose name holds `part`; null when none.
ImGuiWindow *WindowNamed(const char *part) {
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, part)) return w;
  return nullptr;
}

// Vertices of `w`'s draw list in the colour `c`.
int VerticesOf(const ImGuiWindow *w, ImU32 c) {
  int n = 0;
  for (const ImDrawVert &v : w->DrawList->VtxBuffer) n += v.col == c;
  return n;
}

// The identity of `bytes` as the image of `profile`, its SHA-1's hex digits kept in `hex`.
KvRomIdentity IdentityOf(int profile, const char *name, const std::string &bytes, char (&hex)[41]) {
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  uint8_t sha1[20];
  KvRomSha1(data, bytes.size(), sha1);
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sha1[i]);
  return KvRomIdentity{profile, name, static_cast<uint32_t>(bytes.size()), KvRomCrc32(data, bytes.size()), hex};
}

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{820, 600}, {1600, 900}};

class HostLauncherFit : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    virerura_keybinds_reset_store();
    ctx_ = launcher_test::NewHeadlessContext();
    launcher_theme_build("default", &theme_);
    lui::g_th = &theme_;
    lui::ApplyStyle(&theme_);
    const std::string fonts[4] = {launcher_ui::asset("assets/fonts/LatoLatin-Regular.ttf"), "",
                                  launcher_ui::asset("assets/fonts/NotoSansSymbols2-Regular.ttf"), ""};
    lui::BuildFonts(&theme_, 1.0f, fonts);
    KvSettingsDefaults(&settings_);
    KvVideoDefaults(&video_);
  }
  void TearDown() override {
    lui::g_th = nullptr;
    ImGui::DestroyContext(ctx_);
    KvRomSetIdentityTable(nullptr, 0);
    virerura_keybinds_reset_store();
    TempCwd::TearDown();
  }
  // The model the host's hand-over builds, with `rom` chosen (empty: none).
  void Open(const std::string &rom) {
    KvLauncherDescribeGame(&app_, &settings_, &video_, Path("kv-video.ini").c_str());
    block_ = VantorLauncherCSettings{};
    block_.window_scale = 3;
    block_.enable_audio = 1;
    block_.output_rate = 32040;
    block_.volume = 100;
    block_.input_source[0] = 1;
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), &block_, &app_, rom.c_str());
    launcher_binds_load(m_.get(), nullptr, nullptr);
  }
  std::vector<std::string> Draw(const Size &z, const std::vector<std::string> &may_scroll = {},
                                const std::vector<std::string> &may_be_cut = {}) {
    ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(z.w), static_cast<float>(z.h));
    for (int i = 0; i < 6; ++i) {
      ImGui::NewFrame();
      lui::draw_ui(m_.get(), &theme_, z.w, z.h);
      ImGui::Render();
    }
    return HiddenParts(may_scroll, may_be_cut);
  }
  ImGuiContext *ctx_ = nullptr;
  LauncherTheme theme_{};
  KvSettings settings_{};
  KvVideoSettings video_{};
  VantorLauncherCAppInfo app_{};
  VantorLauncherCSettings block_{};
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(HostLauncherFit, HomePageShowsEveryControlAndTheRomsVerdict) {
  // No ROM (the first run: "Browse For ROM" is the only way on), a ROM the game refuses (the
  // panel gives its size and digests) and the game's own image (verified).
  ASSERT_TRUE(launcher_test::WriteFixtureRom(Path("good.sfc")));
  launcher_test::WriteText(Path("other.sfc"), std::string(1 << 20, '\x5A'));
  static char sha1_hex[41];
  static KvRomIdentity fixture;
  fixture = IdentityOf(0, "United States", launcher_test::ReadText(Path("good.sfc")), sha1_hex);
  KvRomSetIdentityTable(&fixture, 1);
  for (const std::string &rom : {std::string(), Path("other.sfc"), Path("good.sfc")}) {
    Open(rom);
    for (const Size &z : kSizes) {
      SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " " + (rom.empty() ? "no ROM" : rom));
      const std::vector<std::string> hidden = Draw(z);
      EXPECT_TRUE(hidden.empty()) << Join(hidden);
      // The refusal's reason is drawn in amber under the verdict (some 330 characters; the
      // verdict line alone is under 100 vertices).
      ImGuiWindow *game = WindowNamed("/game_");
      ASSERT_NE(game, nullptr);
      const int amber = VerticesOf(game, lui::Col(theme_.amber));
      if (rom == Path("other.sfc")) EXPECT_GT(amber, 800);
      else EXPECT_LT(amber, 200);
    }
    if (rom == Path("other.sfc")) {
      EXPECT_NE(std::strstr(m_->rom_refusal, "This image: 1048576 bytes, CRC-32 "), nullptr) << m_->rom_refusal;
    } else {
      EXPECT_STREQ(m_->rom_refusal, "");
    }
  }
}

// Another release the program plays (the launcher verifies the United States image alone) is
// not told that it has no profile: the panel says where it does play.
TEST_F(HostLauncherFit, AnotherSupportedReleaseIsToldWhereItPlays) {
  const std::string other(1 << 20, '\x5A');
  launcher_test::WriteText(Path("other.sfc"), other);
  static char sha1_hex[41];
  static KvRomIdentity table[2] = {{0, "United States", 1, 1, "00"}, {}};
  table[1] = IdentityOf(1, "German", other, sha1_hex);
  KvRomSetIdentityTable(table, 2);
  Open(Path("other.sfc"));
  EXPECT_FALSE(launcher_model_rom_verified(m_.get()));
  EXPECT_NE(std::strstr(m_->rom_refusal, "This is the German release"), nullptr) << m_->rom_refusal;
  EXPECT_EQ(std::strstr(m_->rom_refusal, "No compiled native profile"), nullptr) << m_->rom_refusal;
}

TEST_F(HostLauncherFit, ControllerPageShowsTheGridAndEveryAnswer) {
  // The grid alone, a key the game keeps for itself refused, and a key keybinds.ini could
  // not take.
  Open("");
  launcher_model_set_view(m_.get(), 2);
  for (const Size &z : kSizes) {
    SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
    m_->bind_notice[0] = '\0';
    std::vector<std::string> hidden = Draw(z);
    EXPECT_TRUE(hidden.empty()) << "grid" << Join(hidden);
    launcher_binds_set_button(m_.get(), 1, 4, SDL_SCANCODE_1);
    ASSERT_NE(m_->bind_notice[0], '\0');
    hidden = Draw(z);
    EXPECT_TRUE(hidden.empty()) << "refused key" << Join(hidden);
    std::snprintf(m_->bind_notice, sizeof m_->bind_notice,
                  "%s was not saved: cannot create the temporary file beside it: No such file or directory. The "
                  "binding is unchanged.",
                  Path("keybinds.ini").c_str());
    hidden = Draw(z);
    EXPECT_TRUE(hidden.empty()) << "not saved" << Join(hidden);
  }
}

TEST_F(HostLauncherFit, SettingsPageShowsEveryControlAndTheRateNote) {
  // The console's own 32,040 Hz (the note under the rate says what the device plays) and
  // 48,000 Hz. The read-only list of the game's own keys scrolls within its panel, and where
  // the window leaves it too little room the page scrolls to it: the panels of settings
  // above it stay whole and in sight.
  for (const int rate : {32040, 48000}) {
    Open("");
    m_->settings.output_rate = rate;
    launcher_model_set_view(m_.get(), 1);
    EXPECT_EQ(launcher_model_freq_note(m_.get()) != nullptr, rate < 44100);
    for (const Size &z : kSizes) {
      SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " " + std::to_string(rate));
      const std::vector<std::string> hidden = Draw(z, {"fixed_keys_list", "body"}, {"hotkeys"});
      EXPECT_TRUE(hidden.empty()) << Join(hidden);
      // The note is drawn in the audio panel, in the secondary text colour.
      ImGuiWindow *audio = WindowNamed("/audio_");
      ASSERT_NE(audio, nullptr);
      const int notes = VerticesOf(audio, lui::Col(theme_.secondary_text));
      if (rate < 44100) EXPECT_GT(notes, 300);
      else EXPECT_LT(notes, 300);
    }
  }
}

TEST_F(HostLauncherFit, ModsPageOffersNoInstallTheHostCannotDo) {
  // The host's mods provider has no install slot: neither view submits "Install .snesmod"
  // (ImGui's ID hook reports every computation of that item's ID in the page's body).
  Open("");
  launcher_model_set_view(m_.get(), 4);
  for (const int view : {0, 1}) {
    SCOPED_TRACE(view == 0 ? "features" : "packages");
    m_->mods_view = view;
    Draw(kSizes[1]);
    ImGuiWindow *body = WindowNamed("/body_");
    ASSERT_NE(body, nullptr);
    ImGuiContext &g = *ImGui::GetCurrentContext();
    const ImGuiID install = ImHashStr("Install .snesmod", 0, body->ID);
    ImGui::NewFrame();
    g.DebugHookIdInfo = install;
    g.DebugIDStackTool.StackLevel = -1;
    g.DebugIDStackTool.Results.resize(0);
    lui::draw_ui(m_.get(), &theme_, kSizes[1].w, kSizes[1].h);
    const bool submitted = g.DebugIDStackTool.Results.Size > 0;
    g.DebugHookIdInfo = 0;
    ImGui::Render();
    EXPECT_FALSE(submitted) << "an install button without an install slot";
  }
}

TEST_F(HostLauncherFit, GamePanelShowsTheSelectionsMessage) {
  // A verified ROM (green verdict) with a message of the selection: the message is the
  // panel's one amber text, under Browse For ROM.
  ASSERT_TRUE(launcher_test::WriteFixtureRom(Path("good.sfc")));
  static char sha1_hex[41];
  static KvRomIdentity fixture;
  fixture = IdentityOf(0, "United States", launcher_test::ReadText(Path("good.sfc")), sha1_hex);
  KvRomSetIdentityTable(&fixture, 1);
  Open(Path("good.sfc"));
  ASSERT_TRUE(launcher_model_rom_verified(m_.get()));
  const ImU32 amber = lui::Col(theme_.amber);
  for (const char *message : {"", "The patched copy could not be written: disk full."}) {
    SCOPED_TRACE(message);
    copy_str(m_->prepare_status, sizeof m_->prepare_status, message);
    for (const Size &z : kSizes) {
      const std::vector<std::string> hidden = Draw(z);
      EXPECT_TRUE(hidden.empty()) << Join(hidden);
      ImGuiWindow *game = WindowNamed("/game_");
      ASSERT_NE(game, nullptr);
      if (*message) EXPECT_GT(VerticesOf(game, amber), 100) << "the message is drawn in amber";
      else EXPECT_EQ(VerticesOf(game, amber), 0);
    }
  }
}

}  // namespace
