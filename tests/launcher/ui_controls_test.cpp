// The controller configuration view and the mods page: the pure helpers behind them (pad
// code texts, grid order, link checks, integer options) as tables; "Disable all" against an
// in-process provider; and, in a real window under Xvfb, the PSX- and N64-like controller
// pages, a virtual pad's profile written to config.ini, and the mods page's packages view,
// option editors, rollback and ROM patch driven by scripts through the controls host, whose
// recording provider lists every call it received.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "model_test_util.h"
#include "ui_test_support.h"

namespace {

using namespace launcher_ui;

// ---- Pure helpers ---------------------------------------------------------------------

TEST(ControlsHelpers, PadCodeTexts) {
  const int chord = 1000 + (1 << 4) + (1 << 6);  // back + start
  const struct {
    int code;
    const char *text;
  } kCases[] = {
      {0, "(unbound)"},         {-5, "(unbound)"},          {1000, "(unbound)"},  {1, "a"},
      {5, "select"},            {8, "l3"},                  {9, "r3"},            {10, "l1"},
      {11, "r1"},               {7, "start"},               {100, "leftx-"},      {101, "leftx+"},
      {111, "righttrigger+"},   {100 + 2 * 40, "axis-"},    {chord, "select + start"},
      {99, "button"},
  };
  for (const auto &c : kCases) {
    char out[64];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  // Every button of a full chord: cut to 47 characters.
  char out[64];
  settings_pad_label(1000 + 0x7FFF, out, sizeof out);
  EXPECT_EQ(std::strlen(out), 47u);
  char tiny[5];
  settings_pad_label(0, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "(unb");
}

TEST(ControlsHelpers, PadDisplayNames) {
  EXPECT_STREQ(pad_display_name(nullptr), "Controller");
  EXPECT_STREQ(pad_display_name(""), "Controller");
  EXPECT_STREQ(pad_display_name("Gamepad"), "Controller");
  EXPECT_STREQ(pad_display_name("gamepad"), "gamepad");
  EXPECT_STREQ(pad_display_name("Arcade Stick"), "Arcade Stick");
}

TEST(ControlsHelpers, SnesGridRunsDownOneGroupPerColumn) {
  const LauncherSystemProfile &p = kSystemProfileSnes;
  ASSERT_EQ(p.bind_grid_columns * p.bind_grid_rows, p.button_count);
  std::vector<std::string> cells;
  for (int k = 0; k < p.button_count; ++k) {
    const int b = bind_grid_button(k, p.button_count, p.gamepad_bind_order, p.bind_grid_columns, p.bind_grid_rows);
    ASSERT_GE(b, 0);
    cells.push_back(p.buttons[b].name);
  }
  // Row by row: Up A L / Down B R / Left X Start / Right Y Select.
  const std::vector<std::string> want = {"Up",   "A", "L",     "Down",  "B", "R",
                                         "Left", "X", "Start", "Right", "Y", "Select"};
  EXPECT_EQ(cells, want);
  // Without a grid that fits, index order; out of range gives -1.
  EXPECT_EQ(bind_grid_button(5, 12, p.gamepad_bind_order, 3, 5), 5);
  EXPECT_EQ(bind_grid_button(7, 24, nullptr, 0, 0), 7);
  EXPECT_EQ(bind_grid_button(12, 12, p.gamepad_bind_order, 3, 4), -1);
  EXPECT_EQ(bind_grid_button(-1, 12, p.gamepad_bind_order, 3, 4), -1);
}

TEST(ControlsHelpers, DeadzoneSliderRange) {
  EXPECT_EQ(deadzone_slider_max(0), 50);
  EXPECT_EQ(deadzone_slider_max(40), 50);
  EXPECT_EQ(deadzone_slider_max(50), 50);
  EXPECT_EQ(deadzone_slider_max(51), 100);
  EXPECT_EQ(deadzone_slider_max(70), 100);
}

TEST(ModsHelpers, OnlyWebLinksOpen) {
  const struct {
    const char *url;
    bool ok;
  } kCases[] = {
      {"https://example.org/ana", true},
      {"HTTP://example.org", true},
      {"http://example.org:8080/a?b=c#d", true},
      {nullptr, false},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"https://", false},
      {"https:///path", false},
      {"http://exa mple.org", false},
      {"https://example.org/\nx", false},
      {"https://example.org/\"; rm -rf /", false},
      {"  https://example.org", false},
      {"example.org", false},
  };
  for (const auto &c : kCases) EXPECT_EQ(mod_link_allowed(c.url), c.ok) << (c.url ? c.url : "(null)");
}

TEST(ModsHelpers, IntegerOptionParseAndCommit) {
  // Value text parsing: clamped; errors give min; empty gives 0 (then clamped).
  const struct {
    const char *text;
    int64_t min, max, want;
  } kParse[] = {
      {"42", 0, 100, 42},  {"-3", 0, 100, 0},  {"1000", 0, 100, 100}, {"abc", 10, 100, 10},
      {"12x", 10, 100, 10}, {"", 0, 100, 0},   {"", 5, 100, 5},       {"99999999999999999999", 7, 100, 7},
      {nullptr, 0, 9, 0},  {"3", 5, 1, 5},
  };
  for (const auto &c : kParse)
    EXPECT_EQ(mod_integer_parse(c.text, c.min, c.max), c.want) << (c.text ? c.text : "(null)");
  // Commit: clamp, then down onto the step grid from min.
  const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  const struct {
    int64_t value, min, max, step, want;
  } kCommit[] = {
      {52, 0, 100, 5, 50},  {-3, 0, 100, 5, 0},    {1000, 0, 100, 5, 100}, {7, 1, 100, 3, 7},
      {8, 1, 100, 3, 7},    {50, 0, 100, 0, 50},   {50, 0, 100, -4, 50},   {99, 0, 100, 7, 98},
      {hi, lo, hi, 3, hi},  {hi, lo, hi, 2, hi - 1}, {lo, lo, hi, 10, lo}, {0, lo, hi, 2, 0},
  };
  for (const auto &c : kCommit)
    EXPECT_EQ(mod_integer_commit(c.value, c.min, c.max, c.step), c.want) << c.value << " step " << c.step;
}

TEST(ModsHelpers, FeatureSearchIncludesTheMaturityWord) {
  VantorLauncherCModFeature f{};
  std::snprintf(f.title, sizeof f.title, "Voxel Camera");
  std::snprintf(f.group, sizeof f.group, "Presentation");
  std::snprintf(f.package_id, sizeof f.package_id, "kv-voxel");
  std::snprintf(f.state_text, sizeof f.state_text, "Enabled");
  EXPECT_TRUE(mod_feature_matches("", f));
  EXPECT_TRUE(mod_feature_matches(nullptr, f));
  EXPECT_TRUE(mod_feature_matches("PRESENT", f));
  EXPECT_TRUE(mod_feature_matches("kv-vox", f));
  std::snprintf(f.id, sizeof f.id, "cam");
  EXPECT_TRUE(mod_feature_matches("camera cam presentation", f));  // title, id, group joined by spaces
  EXPECT_FALSE(mod_feature_matches("exp", f));
  f.maturity = 1;
  EXPECT_TRUE(mod_feature_matches("exp", f));
  EXPECT_FALSE(mod_feature_matches("dev", f));
  f.maturity = 2;
  EXPECT_TRUE(mod_feature_matches("Developer", f));
}

TEST(ModsHelpers, PatternsAndPathTail) {
  EXPECT_EQ(mod_split_patterns(",*.bin,,*.rom,"), (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_TRUE(mod_split_patterns(",,,").empty());
  EXPECT_TRUE(mod_split_patterns(nullptr).empty());
  EXPECT_EQ(mod_split_patterns("*.fnt"), (std::vector<std::string>{"*.fnt"}));
  EXPECT_STREQ(path_tail("/a/b/font.bin"), "font.bin");
  EXPECT_STREQ(path_tail("C:\\games\\font.bin"), "font.bin");
  EXPECT_STREQ(path_tail("font.bin"), "font.bin");
  EXPECT_STREQ(path_tail("/a/dir/"), "");
  EXPECT_STREQ(path_tail(nullptr), "");
}

// ---- "Enable all" / "Disable all" against an in-process provider ----------------------------

struct FakeMods {
  int enabled[4] = {1, 0, 1, 1};
  int fail_index = -1;  // set_feature_enabled fails for this feature
  int fail_get = -1;    // feature_get fails for this index
  const char *error = "";
  std::vector<std::string> calls;
};
FakeMods *g_fake = nullptr;

int FakeCount(void *) { return 4; }
int FakeGet(void *, int i, VantorLauncherCModFeature *out) {
  if (i < 0 || i > 3 || i == g_fake->fail_get) return 0;
  std::snprintf(out->id, sizeof out->id, "f%d", i);
  std::snprintf(out->package_id, sizeof out->package_id, "pkg");
  out->enabled = g_fake->enabled[i];
  return 1;
}
int FakeSet(void *, const char *, const char *feat, int enabled) {
  const int i = feat[1] - '0';
  g_fake->calls.push_back(std::string(feat) + "=" + std::to_string(enabled));
  if (i == g_fake->fail_index) return 0;
  g_fake->enabled[i] = enabled;
  return 1;
}
const char *FakeError(void *) { return g_fake->error; }

class ModsAll : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    provider_.feature_count = FakeCount;
    provider_.feature_get = FakeGet;
    provider_.set_feature_enabled = FakeSet;
    provider_.last_error = FakeError;
    model_ = new LauncherModel();
    model_->mods_provider = &provider_;
  }
  void TearDown() override {
    delete model_;
    g_fake = nullptr;
  }
  FakeMods fake_;
  VantorLauncherCModsProvider provider_{};
  LauncherModel *model_ = nullptr;
};

TEST_F(ModsAll, DisableAllRollsBackWhenTheThirdChangeFails) {
  fake_.fail_index = 3;
  fake_.error = "f3 is locked";
  lui::set_all_mod_features(model_, false);
  // f0, f2 changed, f3 failed: f2 and f0 restored in reverse order.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"f0=0", "f2=0", "f3=0", "f2=1", "f0=1"}));
  EXPECT_EQ(std::vector<int>(fake_.enabled, fake_.enabled + 4), (std::vector<int>{1, 0, 1, 1}));
  EXPECT_STREQ(model_->mods_status, "f3 is locked");
}

TEST_F(ModsAll, EnableAllChangesOnlyWhatDiffers) {
  lui::set_all_mod_features(model_, true);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"f1=1"}));
  EXPECT_STREQ(model_->mods_status, "All mod features enabled. Changes apply on PLAY.");
  fake_.calls.clear();
  lui::set_all_mod_features(model_, true);  // nothing to change
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_STREQ(model_->mods_status, "All mod features enabled. Changes apply on PLAY.");
}

TEST_F(ModsAll, FailedFetchChangesNothingAndEmptyErrorFallsBack) {
  fake_.fail_get = 2;
  lui::set_all_mod_features(model_, false);
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_STREQ(model_->mods_status, "The mod operation failed.");
  provider_.last_error = nullptr;
  model_->mods_status[0] = '\0';
  lui::mod_note_error(model_);
  EXPECT_STREQ(model_->mods_status, "The mod operation failed.");
}

// ---- Real window -----------------------------------------------------------------------

using namespace launcher_test;  // the window fixture, screenshots and child processes

// Amber (the warning colour) pixels in a rectangle.
int AmberPixels(const Picture &p, int x0, int y0, int x1, int y1) {
  return launcher_test::CountIf(p, x0, y0, x1, y1, launcher_test::IsAmber);
}

// Violet accent (captions, links) pixels in a rectangle.
int AccentPixels(const Picture &p, int x0, int y0, int x1, int y1) {
  return launcher_test::CountIf(p, x0, y0, x1, y1, [](const unsigned char *c) {
    return c[2] > 170 && c[0] > 110 && c[1] < c[0] - 30 && c[2] > c[1] + 80;
  });
}

class UiControlsXvfb : public launcher_test::XvfbTest {
 protected:
  // The window is 1100 x 880 unless a script resizes it.
  ChildResult Run(const std::string &script, std::vector<std::string> extra = {},
                  std::vector<std::string> args = {}) const {
    extra.insert(extra.begin(), "KV_CALLS=" + Path("calls.txt"));
    return RunChild(KV_LAUNCHER_CONTROLS_HOST, args, WindowEnv(script, extra));
  }
  std::vector<std::string> Calls() const { return launcher_test::SplitLines(launcher_test::ReadText(Path("calls.txt"))); }
};

// Header buttons and page positions of the 1100 x 880 window.
constexpr const char *kPsxMods = "click:904,47";  // PSX-like: Settings, Mods, Assist Tools
constexpr const char *kN64Mods = "click:1020,47";  // N64-like: Settings, Mods

TEST_F(UiControlsXvfb, PsxControllerPageShowsEverySection) {
  const std::string full = Shot("ui_controller_full.png"), p2 = Shot("ui_controller_psx_p2.png");
  const ChildResult r = Run("wait:2;size:1900x1060;view:controller;wait:3;shot:" + full + ";player:1;wait:3;shot:" +
                            p2 + ";quit");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 "), std::string::npos) << r.out;
  const Picture a = Load(full), b = Load(p2);
  ExpectPage(a, 1900, 1060, "PSX player 1");
  ExpectPage(b, 1900, 1060, "PSX player 2");
  // Player 1 (keyboard + mouse offer, motion offer): the gyro meter's needle is amber
  // without a gyro pad, in the motion section's meter (left part of the page).
  EXPECT_GT(AmberPixels(a, 40, 650, 560, 760), 10);
  // Player 2 gets neither mouse, motion nor camera; its key grid starts under the source
  // section with the "KEYBOARD BINDINGS - PLAYER 2" caption in the accent colour.
  EXPECT_GT(AccentPixels(b, 40, 310, 300, 335), 20);
  EXPECT_EQ(AmberPixels(b, 40, 650, 560, 760), 0);
}

TEST_F(UiControlsXvfb, N64ControllerPage) {
  // Player 1: source, transfer pak, motion and camera sections; player 2: the 3 x 6
  // bindings grid right under the source section, then the light gun section.
  const std::string shot = Shot("ui_controller_n64.png"), p2 = Shot("ui_controller_n64_p2.png");
  const ChildResult r =
      Run("wait:2;view:controller;wait:3;shot:" + shot + ";player:1;wait:3;shot:" + p2 + ";quit", {"KV_CONSOLE=n64"});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 "), std::string::npos) << r.out;
  const Picture a = Load(shot), b = Load(p2);
  ExpectPage(a, 1100, 880, "N64 controller");
  ExpectPage(b, 1100, 880, "N64 controller, player 2");
  EXPECT_GT(AmberPixels(a, 40, 560, 420, 595), 10) << "gyro needle";
  EXPECT_GT(AccentPixels(b, 44, 312, 250, 332), 20) << "bindings caption";
  EXPECT_GT(AccentPixels(b, 44, 664, 200, 684), 20) << "light gun caption";
}

TEST_F(UiControlsXvfb, VirtualPadProfileSavedAndRenamedInConfigIni) {
  // SNES page: the virtual pad is player 1's source, so the profile buttons are enabled.
  const std::string shot = Shot("ui_controller_vpad.png");
  const ChildResult r = Run("wait:2;view:controller;wait:3;shot:" + shot +
                                ";click:550,197;wait:2;click:710,197;wait:3;text:Arcade Stick;wait:2;key:return;"
                                "wait:3;quit",
                            {"KV_CONSOLE=snes", "KV_VPAD=1", "KV_PROVIDER=none"});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const size_t at = r.out.find("vpad=");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string guid = r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
  if (guid.rfind("none", 0) == 0) GTEST_SKIP() << "SDL virtual joysticks unavailable: " << guid;
  EXPECT_NE(r.out.find("result=1 patch=0 source0=2"), std::string::npos) << r.out;
  const std::string config = launcher_test::ReadText(Path("config.ini"));
  const size_t sec = config.find("[Controller." + guid + "]");
  ASSERT_NE(sec, std::string::npos) << config;
  const std::string body = config.substr(sec);
  EXPECT_NE(body.find("Deadzone = 20"), std::string::npos) << config;
  EXPECT_NE(body.find("Controls = "), std::string::npos) << config;
  EXPECT_NE(body.find("Name = Arcade Stick"), std::string::npos) << config;
  EXPECT_EQ(body.find("Name = KV Virtual Pad"), std::string::npos) << config;
  ExpectPage(Load(shot), 1100, 880, "SNES controller with a virtual pad");
}

TEST_F(UiControlsXvfb, SnesAutoMapGoesDownTheGroupsAndEscapeStopsIt) {
  // Keyboard player 1: Auto Map captures Up, then Down (the first group runs down its
  // column); Escape cancels the third capture and ends the sequence, so H binds nothing.
  const std::string shot = Shot("ui_controller_automap.png");
  const ChildResult r = Run("wait:2;view:controller;wait:3;click:107,515;wait:2;shot:" + shot +
                                ";key:F;wait:2;key:G;wait:2;key:escape;wait:2;key:H;wait:2;quit",
                            {"KV_CONSOLE=snes", "KV_PROVIDER=none"});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::string binds = launcher_test::ReadText(Path("keybinds.ini"));
  const size_t p1 = binds.find("[player1]"), p2 = binds.find("[player2]");
  ASSERT_NE(p1, std::string::npos) << binds;
  const std::string player1 = binds.substr(p1, p2 - p1);
  EXPECT_NE(player1.find("up      = F\n"), std::string::npos) << player1;
  EXPECT_NE(player1.find("down    = G\n"), std::string::npos) << player1;
  EXPECT_NE(player1.find("left    = Left\n"), std::string::npos) << player1;
  EXPECT_EQ(player1.find("= H\n"), std::string::npos) << player1;
  // "Auto Map 1/12 - press Up" under the grid, in the accent colour.
  const Picture p = Load(shot);
  ExpectPage(p, 1100, 880, "auto map");
  EXPECT_GT(AccentPixels(p, 44, 540, 230, 560), 20);
}

TEST_F(UiControlsXvfb, PsxKeyboardCellBindsTheFirstSlot) {
  // Player 2 of the PSX-like console has no pad: the key grid's "Up" cell takes F.
  const ChildResult r = Run("wait:2;size:1900x1060;view:controller;player:1;wait:3;click:228,356;wait:2;key:F;wait:2;quit");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::string binds = launcher_test::ReadText(Path("keybinds.ini"));
  const size_t p2 = binds.find("[player2]");
  ASSERT_NE(p2, std::string::npos) << binds;
  EXPECT_NE(binds.find("up        = F\n", p2), std::string::npos) << binds.substr(p2);
  EXPECT_EQ(binds.substr(0, p2).find("= F\n"), std::string::npos) << "player 1 untouched";
}

TEST_F(UiControlsXvfb, FeatureDetailShowsValidationResults) {
  // The developer feature (DEV badge, warning marker) with two validation results, one of
  // severity 2 in amber.
  const std::string shot = Shot("ui_mods_diagnostics.png");
  const ChildResult r =
      Run(std::string("wait:2;") + kPsxMods + ";wait:3;click:200,139;wait:3;click:220,313;wait:3;shot:" + shot + ";quit");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_TRUE(Calls().empty());
  const Picture p = Load(shot);
  ExpectPage(p, 1100, 880, "mods diagnostics");
  EXPECT_GT(AmberPixels(p, 380, 240, 1070, 760), 100);
}

TEST_F(UiControlsXvfb, VirtualPadChosenInTheComboBindsAButtonAndSavesItsProfile) {
  // The pad is connected but not chosen: the source combo lists it, choosing it applies its
  // profile; the "Up" cell's pad capture takes the Guide button the host keeps tapping, and
  // "Save Profile" stores that mapping under the pad's GUID.
  const std::string shot = Shot("ui_controller_vpad_bind.png");
  const ChildResult r = Run("wait:2;view:controller;wait:3;click:246,197;wait:3;click:211,299;wait:3;click:197,357;"
                            "wait:120;shot:" + shot + ";click:564,197;wait:2;quit",
                            {"KV_CONSOLE=snes", "KV_VPAD=attach", "KV_VPAD_PRESS=1", "KV_PROVIDER=none"});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const size_t at = r.out.find("vpad=");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string guid = r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
  if (guid.rfind("none", 0) == 0) GTEST_SKIP() << "SDL virtual joysticks unavailable: " << guid;
  const std::string config = launcher_test::ReadText(Path("config.ini"));
  const size_t sec = config.find("[Controller." + guid + "]");
  ASSERT_NE(sec, std::string::npos) << config;
  EXPECT_NE(config.find("Controls = Guide, DpadDown, DpadLeft, DpadRight,", sec), std::string::npos) << config;
  EXPECT_NE(config.find("Name = KV Virtual Pad", sec), std::string::npos) << config;
  ExpectPage(Load(shot), 1100, 880, "virtual pad bound");
}

TEST_F(UiControlsXvfb, PackagesViewSelectsVersionAndRemovesPackage) {
  const std::string shot = Shot("ui_mods_packages.png");
  const std::string script = std::string("wait:2;") + kPsxMods + ";wait:3;click:152,283;wait:3;shot:" + shot +
                             ";click:448,487;wait:3;click:396,537;wait:3;click:592,487;wait:3;click:572,470;wait:3;quit";
  const ChildResult r = Run(script);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"select_version kv-voxel 1.0.0", "remove kv-voxel 1.0.0"}));
  const Picture p = Load(shot);
  ExpectPage(p, 1100, 880, "mods packages");
  // The load failure's message and the package warning are amber; the author link and the
  // source link are in the accent colour.
  EXPECT_GT(AmberPixels(p, 24, 190, 240, 210), 20) << "load failure";
  EXPECT_GT(AmberPixels(p, 44, 452, 220, 472), 20) << "package warning";
  EXPECT_GT(AccentPixels(p, 386, 358, 452, 378), 10) << "author link";
  EXPECT_GT(AccentPixels(p, 416, 410, 502, 430), 10) << "source link";
}

TEST_F(UiControlsXvfb, OptionEditorsSendWhenLeavingTheField) {
  // Features view, the load-failure header folded, in a 1100 x 1060 window so every option
  // of the camera feature shows: Height (integer 0..100 step 5), Caption (text), Smooth
  // motion (boolean), Lens (choice).
  const std::string typing = Shot("ui_mods_options.png");
  const std::string script = std::string("wait:2;size:1100x1060;") + kPsxMods +
                             ";wait:3;click:200,139;wait:3;"
                             "click:706,739;wait:2;text:52;wait:2;click:700,880;wait:2;"  // typed 52, left
                             "click:845,739;wait:2;"                                       // + step
                             "click:745,781;wait:2;text: Park;wait:3;shot:" + typing +
                             ";click:700,880;wait:2;"                                      // left the caption
                             "click:410,613;wait:2;"                                       // boolean
                             "click:745,655;wait:2;click:670,731;wait:2;quit";             // choice
  const ChildResult r = Run(script);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"option kv-voxel/camera height 50", "option kv-voxel/camera height 55",
                                               "option kv-voxel/camera label City Park",
                                               "option kv-voxel/camera smooth false",
                                               "option kv-voxel/camera lens narrow"}));
  ExpectPage(Load(typing), 1100, 1060, "mods options");
}

TEST_F(UiControlsXvfb, DisableAllRollsBackAndShowsTheProvidersError) {
  const std::string shot = Shot("ui_mods_rollback.png");
  const ChildResult r =
      Run(std::string("wait:2;") + kPsxMods + ";wait:3;click:200,139;wait:3;click:614,197;wait:3;shot:" + shot + ";quit");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"feature_enabled kv-voxel/camera 0", "feature_enabled kv-base/hud 0",
                                               "feature_enabled kv-voxel/camera 1"}));
  // The provider's text under the toolbar, in amber.
  EXPECT_GT(AmberPixels(Load(shot), 24, 215, 400, 240), 20);
}

TEST_F(UiControlsXvfb, RomPatchToggleCommitsThePatchedCopy) {
  // N64-like page with a verified fixture ROM and a one-byte IPS patch chosen: ticking
  // "Enable ROM patch" and pressing PLAY prepares the patched copy in the cache folder and
  // hands that copy to the provider's commit.
  ASSERT_TRUE(launcher_test::WriteFixtureRom(Path("fixture.sfc")));
  launcher_test::WriteText(Path("fix.ips"), std::string("PATCH\x00\x00\x10\x00\x01\xAA", 11) + "EOF");
  const std::string shot = Shot("ui_mods_rom_patch.png");
  const ChildResult r = Run(std::string("wait:2;") + kN64Mods + ";wait:3;click:65,197;wait:2;shot:" + shot +
                                ";click:970,818;wait:3;quit",
                            {"KV_CONSOLE=n64", "KV_FIXTURE_ROM=" + Path("fixture.sfc"), "KV_PATCH=" + Path("fix.ips"),
                             "KV_PATCH_CACHE=" + dir_},
                            {Path("fixture.sfc")});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 patch=1 "), std::string::npos) << r.out;
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 1u) << launcher_test::ReadText(Path("calls.txt"));
  EXPECT_EQ(calls[0].rfind("commit " + dir_ + "/", 0), 0u) << calls[0];
  const std::string patched = launcher_test::ReadText(calls[0].substr(7));
  ASSERT_EQ(patched.size(), 1u << 20);
  EXPECT_EQ(static_cast<unsigned char>(patched[0x10]), 0xAA);
  ExpectPage(Load(shot), 1100, 880, "mods with a ROM patch");
}

}  // namespace
