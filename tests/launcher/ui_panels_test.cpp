// The dashboard and settings panels of other consoles' ports: the pure helpers behind
// them (shader preset scan and names, path leaves, right elision, hotkey mask and table
// columns, the offer tests that size the settings columns), and, in a real window under
// Xvfb, the panels host with every panel offered: screenshots of the home and settings
// pages per console profile, and scripted clicks whose effect comes back in the settings
// block after PLAY.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher_netplay.h"
#include "launcher/ui/launcher_ui.h"
#include "model_test_util.h"
#include "ui_test_support.h"

namespace {

using namespace launcher_test;  // the window fixture, screenshots and child processes

std::unique_ptr<LauncherModel> ZeroModel() {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  return m;
}

TEST(UiPanelHelpers, ShaderPresetDisplayNames) {
  const struct {
    const char *relative, *name;
  } kCases[] = {
      {"crt/crt-royale_fast.glslp", "Crt Crt Royale Fast"},
      {"sharp-bilinear.GLSL", "Sharp Bilinear"},
      {"xbr.glsl", "Xbr"},
      {"v2.1/scan lines.glslp", "V2.1 Scan Lines"},  // only the last extension goes
      {"a--b.glsl", "A  B"},
      {"already Upper.glsl", "Already Upper"},
  };
  for (const auto &c : kCases) EXPECT_EQ(launcher_ui::shader_preset_display_name(c.relative), c.name) << c.relative;
}

class UiShaderScan : public launcher_test::TempCwd {};

TEST_F(UiShaderScan, ListsVisiblePresetsSortedByName) {
  EXPECT_TRUE(launcher_ui::scan_shader_presets("assets/shaders").empty()) << "missing folder";
  for (const char *d : {"assets", "assets/shaders", "assets/shaders/crt", "assets/shaders/_private",
                        "assets/shaders/.cache", "assets/shaders/folder.glsl"})
    ASSERT_EQ(mkdir(d, 0755), 0) << d;
  for (const char *f : {"assets/shaders/crt/crt-royale_fast.glslp", "assets/shaders/sharp-bilinear.GLSL",
                        "assets/shaders/_private/secret.glsl", "assets/shaders/.cache/old.glsl",
                        "assets/shaders/_draft.glsl", "assets/shaders/.hidden.glslp", "assets/shaders/readme.txt",
                        "assets/shaders/aa.glsl.bak", "assets/shaders/zeta.glslp"})
    launcher_test::WriteText(f, "void main() {}\n");
  const auto list = launcher_ui::scan_shader_presets("assets/shaders");
  std::vector<std::string> names, paths;
  for (const auto &e : list) {
    names.push_back(e.name);
    paths.push_back(e.path);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Crt Crt Royale Fast", "Sharp Bilinear", "Zeta"}));
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/shaders/crt/crt-royale_fast.glslp",
                                             "assets/shaders/sharp-bilinear.GLSL", "assets/shaders/zeta.glslp"}));
}

TEST(UiPanelHelpers, DisabledPlayTooltipGivesTheFirstReason) {
  VantorLauncherCAppInfo snes{}, disc{};
  snes.console_name = "SUPER NINTENDO";
  disc.console_name = "PLAYSTATION";
  disc.media_noun = "disc";
  struct Case {
    const VantorLauncherCAppInfo *app;
    bool bios_missing, loaded;
    int verify_state;
    bool job;
    const char *tip;
  } cases[] = {
      {&snes, true, true, 1, false, "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
      {&snes, false, false, 0, false, "Select a valid ROM first"},
      {&disc, false, true, 0, false, "Select a verified disc first"},
      {&disc, false, true, 3, true, "Select a verified disc first"},
      {&disc, false, true, 2, true, "Wait for the current setup job to finish"},
      {&snes, false, true, 0, true, "Wait for the current setup job to finish"},
      {&snes, false, true, 0, false, "Select a valid ROM first"},
  };
  for (const Case &c : cases) {
    auto m = launcher_test::FreshModel(c.app);
    m->bios_required = c.bios_missing ? 1 : 0;
    m->bios_ok = 0;
    m->rom_loaded = c.loaded ? 1 : 0;
    copy_str(m->rom_size_label, sizeof m->rom_size_label, c.loaded ? "1.00 MB (8 Mbit)" : "--");
    m->disc_info.verify_state = c.verify_state;
    m->setup_job_running = c.job ? 1 : 0;
    EXPECT_EQ(launcher_ui::play_disabled_tip(m.get()), c.tip) << c.app->console_name << " " << c.verify_state;
  }
}

TEST(UiPanelHelpers, PathLeavesAndRightElision) {
  EXPECT_STREQ(launcher_ui::path_leaf("/saves/game.srm"), "game.srm");
  EXPECT_STREQ(launcher_ui::path_leaf("C:\\saves\\game.srm"), "game.srm");
  EXPECT_STREQ(launcher_ui::path_leaf("game.srm"), "game.srm");
  EXPECT_STREQ(launcher_ui::path_leaf("/saves/"), "");
  EXPECT_STREQ(launcher_ui::path_leaf(nullptr), "");
  EXPECT_EQ(launcher_ui::path_last_component("/packs/hd/"), "hd");
  EXPECT_EQ(launcher_ui::path_last_component("D:\\packs\\hd\\\\"), "hd");
  EXPECT_EQ(launcher_ui::path_last_component("hd"), "hd");
  EXPECT_EQ(launcher_ui::path_last_component("///"), "");
  // One pixel per byte, so "…" (three bytes) is three wide.
  auto bytes = [](const char *t) { return static_cast<float>(std::strlen(t)); };
  char out[64];
  EXPECT_STREQ(launcher_ui::elide_right_with("abcdef", 6, bytes, out, sizeof out), "abcdef");
  EXPECT_STREQ(launcher_ui::elide_right_with("abcdef", 5, bytes, out, sizeof out), "ab\xE2\x80\xA6");
  EXPECT_STREQ(launcher_ui::elide_right_with("abcdef", 4, bytes, out, sizeof out), "a\xE2\x80\xA6");
  EXPECT_STREQ(launcher_ui::elide_right_with("abcdef", 2, bytes, out, sizeof out), "\xE2\x80\xA6");
  EXPECT_STREQ(launcher_ui::elide_right_with(nullptr, 2, bytes, out, sizeof out), "");
  char small[4];
  EXPECT_STREQ(launcher_ui::elide_right_with("abcdef", 5, bytes, small, sizeof small), "ab\xE2");  // cut, terminated
}

TEST(UiPanelHelpers, HotkeyMaskAndColumns) {
  auto m = ZeroModel();
  EXPECT_EQ(launcher_ui::hotkey_shown_mask(m.get()), 0x07FFu);  // no profile: 0..10
  EXPECT_EQ(launcher_ui::hotkey_shown_mask(nullptr), 0x07FFu);
  m->profile = &kSystemProfileSnes;  // 0..10, Rewind and Save states menu: thirteen
  EXPECT_EQ(launcher_ui::hotkey_shown_mask(m.get()), 0xC7FFu);
  EXPECT_EQ(__builtin_popcount(launcher_ui::hotkey_shown_mask(m.get())), 13);
  m->offer_solar = 1;  // the three solar hotkeys join
  EXPECT_EQ(launcher_ui::hotkey_shown_mask(m.get()), 0xFFFFu);
  m->profile = &kSystemProfileGba;
  EXPECT_EQ(launcher_ui::hotkey_shown_mask(m.get()), 0x03F5u | 0x3800u);
  const struct {
    float width;
    int columns;
  } kCols[] = {{0, 1}, {559, 1}, {560, 2}, {839, 2}, {840, 3}, {5000, 3}, {-10, 1}};
  for (const auto &c : kCols) EXPECT_EQ(launcher_ui::hotkey_columns(c.width), c.columns) << c.width;
}

TEST(UiPanelHelpers, OfferTestsSizeTheSettingsColumns) {
  auto m = ZeroModel();
  EXPECT_FALSE(launcher_ui::video_offers_any(m.get()));
  EXPECT_FALSE(launcher_ui::audio_offers_any(m.get()));
  EXPECT_FALSE(launcher_ui::video_offers_any(nullptr));
  uint8_t LauncherModel::*const kVideo[] = {
      &LauncherModel::offer_window_size,   &LauncherModel::offer_renderer,       &LauncherModel::offer_supersampling,
      &LauncherModel::offer_antialiasing,  &LauncherModel::offer_texture_filter, &LauncherModel::offer_screen_model,
      &LauncherModel::offer_fmv_filter,    &LauncherModel::offer_frame_interpolation, &LauncherModel::offer_skip_fmv,
      &LauncherModel::offer_perspective_textures, &LauncherModel::offer_rewind, &LauncherModel::offer_shader,
      &LauncherModel::offer_scaling_filter, &LauncherModel::offer_affine_filter, &LauncherModel::offer_frame_blend,
      &LauncherModel::offer_vsync,         &LauncherModel::offer_run_ahead,      &LauncherModel::offer_integer_scale,
      &LauncherModel::offer_hd_pack};
  for (auto field : kVideo) {
    auto v = ZeroModel();
    v.get()->*field = 1;
    EXPECT_TRUE(launcher_ui::video_offers_any(v.get()));
    EXPECT_FALSE(launcher_ui::audio_offers_any(v.get()));
  }
  static const char *const kNames[] = {"a", "b"};
  auto v = ZeroModel();
  v->aspect_mask = 4;
  EXPECT_TRUE(launcher_ui::video_offers_any(v.get()));
  v = ZeroModel();
  v->aspect_names = kNames;
  EXPECT_FALSE(launcher_ui::video_offers_any(v.get())) << "a list without entries offers nothing";
  v->aspect_count = 2;
  EXPECT_TRUE(launcher_ui::video_offers_any(v.get()));
  v = ZeroModel();
  v->display_layout_names = kNames;
  v->display_layout_count = 2;
  EXPECT_TRUE(launcher_ui::video_offers_any(v.get()));
  // Audio: high-quality SPU, languages or devices; the MSU-1 row alone keeps the fixed size.
  auto a = ZeroModel();
  a->msu1_patch_supported = 1;
  EXPECT_FALSE(launcher_ui::audio_offers_any(a.get()));
  a->offer_spu_hq = 1;
  EXPECT_TRUE(launcher_ui::audio_offers_any(a.get()));
  a = ZeroModel();
  a->language_labels = kNames;
  a->language_count = 2;
  EXPECT_TRUE(launcher_ui::audio_offers_any(a.get()));
  a = ZeroModel();
  a->audio_devices = kNames;
  a->audio_device_count = 1;
  EXPECT_TRUE(launcher_ui::audio_offers_any(a.get()));
}

TEST(UiPanelHelpers, OtherConsolesPanelsAvailability) {
  auto m = ZeroModel();
  const LauncherPanelEntry *save = launcher_panel_find("save"), *input = launcher_panel_find("input"),
                           *system = launcher_panel_find("system"), *solar = launcher_panel_find("solar");
  m->profile = &kSystemProfileSnes;  // battery save: only with a save path
  EXPECT_FALSE(launcher_panel_available(save, m.get()));
  m->save_path_set = 1;
  EXPECT_TRUE(launcher_panel_available(save, m.get()));
  m->save_path_set = 0;
  m->profile = &kSystemProfilePsx;  // memory cards: always
  EXPECT_TRUE(launcher_panel_available(save, m.get()));
  m->profile = &kSystemProfileNds;  // save kind 0
  m->save_path_set = 1;
  EXPECT_FALSE(launcher_panel_available(save, m.get()));
  m->profile = &kSystemProfilePsx;
  m->player_count = 2;
  EXPECT_FALSE(launcher_panel_available(input, m.get()));
  m->player_count = 3;  // multitap
  EXPECT_TRUE(launcher_panel_available(input, m.get()));
  m->player_count = 1;
  m->offer_virtual_stylus = 1;
  EXPECT_TRUE(launcher_panel_available(input, m.get()));
  EXPECT_FALSE(launcher_panel_available(system, m.get()));
  m->bios_required = 1;
  EXPECT_TRUE(launcher_panel_available(system, m.get()));
  EXPECT_FALSE(launcher_panel_available(solar, m.get()));
  m->offer_solar = 1;
  EXPECT_TRUE(launcher_panel_available(solar, m.get()));
}

// An in-process fake netplay table: a fixed member list, every call recorded.
struct FakeLobby {
  std::vector<NetplayMemberInfo> members;
  std::string default_name;
  int calls = 0;
};
FakeLobby g_lobby;
int FakeMemberCount(void *) {
  ++g_lobby.calls;
  return static_cast<int>(g_lobby.members.size());
}
int FakeMemberGet(void *, int index, NetplayMemberInfo *out) {
  ++g_lobby.calls;
  if (index < 0 || index >= static_cast<int>(g_lobby.members.size())) return 0;
  *out = g_lobby.members[index];
  return 1;
}
const char *FakeDefaultName(void *) { return g_lobby.default_name.c_str(); }

NetplayMemberInfo Member(int seat, const char *name, int is_self, int spectator = 0) {
  NetplayMemberInfo info = launcher_test::MemberInfo(seat, name);
  info.is_self = is_self;
  info.is_spectator = spectator;
  return info;
}

TEST(UiPanelHelpers, NetplayLocalSeatOfPlayerOnesCaption) {
  auto m = ZeroModel();
  EXPECT_EQ(launcher_ui::netplay_local_seat(nullptr), 1);
  EXPECT_EQ(launcher_ui::netplay_local_seat(m.get()), 1);  // no table
  static VantorLauncherCNetplayCallbacks table;
  std::memset(&table, 0, sizeof table);
  m->netplay = &table;
  EXPECT_EQ(launcher_ui::netplay_local_seat(m.get()), 1);  // no member slots
  table.member_count = FakeMemberCount;
  table.member_get = FakeMemberGet;
  table.default_player_name = FakeDefaultName;
  const struct {
    std::vector<NetplayMemberInfo> members;
    const char *settings_name, *default_name;
    int seat;
  } kCases[] = {
      {{Member(0, "Ann", 0), Member(2, "Bob", 1)}, "", "", 3},           // the layer marks the local player
      {{Member(0, "Ann", 0), Member(5, "Bob", 0)}, "Bob", "", 2},        // by name: its position in the list
      {{Member(0, "Ann", 0), Member(5, "Bob", 0)}, "", "Bob", 2},        // the layer's default name stands in
      {{Member(0, "Ann", 0), Member(3, "Bob", 1, 1)}, "Bob", "", 2},     // a spectator has no seat
      {{Member(0, "Ann", 0), Member(9, "Bob", 1)}, "", "", 1},           // out-of-range seat, no name
      {{}, "Bob", "", 1},
  };
  for (const auto &c : kCases) {
    g_lobby.members = c.members;
    g_lobby.default_name = c.default_name;
    std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "%s", c.settings_name);
    EXPECT_EQ(launcher_ui::netplay_local_seat(m.get()), c.seat) << c.settings_name << "/" << c.default_name;
  }
  EXPECT_GT(g_lobby.calls, 0);
}

// ---- Real window ----------------------------------------------------------------------

bool IsAccent(const unsigned char *c) { return c[2] > 180 && c[0] > 90 && c[2] > c[1] + 80 && c[0] > c[1] + 20; }

int Count(const Picture &p, int x0, int y0, int x1, int y1, bool (*pred)(const unsigned char *)) {
  return launcher_test::CountIf(p, x0, y0, x1, y1, pred);
}

class UiPanelsXvfb : public launcher_test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    ASSERT_TRUE(launcher_test::WriteFixtureRom(Path("fixture.sfc")));
    launcher_test::WriteText(Path("game.srm"), std::string(8192, '\0'));
    launcher_test::WriteText(Path("bios.bin"), "bios");
    // Shader presets beside the program's working folder (one hidden in a private folder).
    for (const char *d : {"assets", "assets/shaders", "assets/shaders/crt", "assets/shaders/_private"})
      ASSERT_EQ(mkdir(Path(d).c_str(), 0755), 0);
    for (const char *s : {"assets/shaders/crt/crt-royale_fast.glslp", "assets/shaders/sharp-bilinear.GLSL",
                          "assets/shaders/_private/draft.glsl"})
      launcher_test::WriteText(Path(s), "void main() {}\n");
  }
  // The window starts at 1100 x 880; the game file is given on the command line.
  std::vector<std::string> Env(const std::string &console, const std::string &script) const {
    return WindowEnv(script, {"KV_FIXTURE_ROM=" + Path("fixture.sfc"), "KV_SAVE_FILE=" + Path("game.srm"),
                              "KV_BIOS=" + Path("bios.bin"), "KV_PANELS_CONSOLE=" + console});
  }
  ChildResult Run(const std::vector<std::string> &env) const {
    return RunChild(KV_LAUNCHER_PANELS_HOST, {Path("fixture.sfc")}, env);
  }
};

constexpr const char *kBig = "wait:3;size:1900x1060;wait:10;";

TEST_F(UiPanelsXvfb, PlayStationHomeAndSettingsShowEveryPanel) {
  // Disc verdict with its checklist, battery save row, two players with their pad-mode
  // buttons, two memory cards;
  // the full DISPLAY layout, AUDIO with devices / HQ SPU / MSU-1 / LOCALIZATION, INPUT
  // (multitap), SYSTEM (BIOS) and HOTKEYS in the right column.
  const std::string home = Shot("ui_home_full.png"), settings = Shot("ui_settings_full.png");
  const ChildResult r = Run(Env("psx", std::string(kBig) + "shot:" + home + ";view:settings;wait:10;shot:" + settings +
                                           ";quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 "), std::string::npos) << r.out;
  const Picture h = Load(home), s = Load(settings);
  ExpectPage(h, 1900, 1060, "home");
  ExpectPage(s, 1900, 1060, "settings");
  EXPECT_GT(Count(h, 150, 415, 300, 445, IsGreen), 30) << "Disc verified";
  EXPECT_GT(Count(h, 440, 610, 1050, 640, IsAccent), 40) << "used memory-card blocks";
  EXPECT_GT(Count(h, 800, 285, 1120, 305, IsAccent), 500) << "player 1's current pad mode (D-Pad)";
  EXPECT_LT(Count(h, 470, 285, 780, 305, IsAccent), 50) << "the other pad mode (Analog)";
  EXPECT_GT(Count(s, 790, 310, 920, 335, IsAmber), 30) << "EXPERIMENTAL beside the aspect row";
  EXPECT_GT(Count(s, 975, 120, 1250, 170, IsAccent), 20) << "AUDIO caption in the right column";
}

TEST_F(UiPanelsXvfb, FourPlayersKeepTheMemoryCardsInView) {
  // Multitap on: four visible players. The controller tiles scroll in their own box and
  // the memory cards fill the rest of the right column, buttons included.
  const std::string home = Shot("ui_home_multitap.png");
  const ChildResult r = Run(Env("psx", "wait:3;view:settings;wait:3;click:592,587;wait:2;view:dashboard;wait:10;shot:" +
                                           home + ";quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const Picture h = Load(home);
  ExpectPage(h, 1100, 880, "home (four players)");
  EXPECT_GT(Count(h, 460, 640, 1030, 660, IsAccent), 40) << "used memory-card blocks";
  EXPECT_GT(Count(h, 590, 505, 660, 540, IsAccent), 30) << "the Enabled tick of card 1";
}

TEST_F(UiPanelsXvfb, GameBoyAdvanceShowsMsu1OfferSystemAndSolarPanels) {
  const std::string home = Shot("ui_home_msu1.png"), settings = Shot("ui_settings_solar.png");
  const ChildResult r = Run(Env("gba", std::string(kBig) + "shot:" + home + ";view:settings;wait:10;shot:" + settings +
                                           ";quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const Picture h = Load(home), s = Load(settings);
  ExpectPage(h, 1900, 1060, "home (gba)");
  ExpectPage(s, 1900, 1060, "settings (gba)");
  EXPECT_GT(Count(h, 48, 590, 402, 805, IsAmber), 300) << "MSU-1 patch block framed in amber";
  EXPECT_GT(Count(s, 975, 700, 1250, 740, IsAccent), 20) << "SOLAR SENSOR caption";
}

TEST_F(UiPanelsXvfb, Nintendo64TransferPaksAndDsIdentity) {
  const std::string tpak = Shot("ui_home_tpak.png"), ident = Shot("ui_home_identity.png");
  auto env = Env("n64", std::string(kBig) + "shot:" + tpak + ";quit");
  // No MSU-1 offer and no save row: the paks fit under the columns.
  launcher_test::SetEnv(&env, "KV_FIXTURE_ROM=");
  launcher_test::SetEnv(&env, "KV_SAVE_FILE=");
  ChildResult r = Run(env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  r = Run(Env("nds", std::string(kBig) + "shot:" + ident + ";quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const Picture t = Load(tpak), i = Load(ident);
  ExpectPage(t, 1900, 1060, "home (n64)");
  ExpectPage(i, 1900, 1060, "home (nds)");
  EXPECT_GT(Count(t, 40, 760, 260, 790, IsAccent), 20) << "TRANSFER PAK 1 caption";
  EXPECT_GT(Count(t, 960, 760, 1180, 790, IsAccent), 20) << "TRANSFER PAK 2 caption";
  EXPECT_GT(Count(i, 455, 440, 560, 470, IsAccent), 15) << "ONLINE caption";
}

TEST_F(UiPanelsXvfb, SettingsClicksComeBackInTheBlock) {
  // Shader preset "Crt Crt Royale Fast" from the combo, device "Headphones", volume
  // 100 -> 90 -> 95, language Deutsch, MSU-1 music, high-quality SPU, multitap, rewind off;
  // then PLAY hands the block back.
  const std::string shot = Shot("ui_settings_clicked.png");
  const std::string script =
      "wait:3;view:settings;wait:3;click:190,491;wait:3;click:188,567;wait:3;click:860,281;wait:3;click:743,383;"
      "wait:3;click:904,239;wait:2;click:904,239;wait:2;click:1026,239;wait:2;click:962,455;wait:2;click:592,365;"
      "wait:2;click:1020,323;wait:2;click:592,587;wait:2;click:493,575;wait:3;shot:" + shot +
      ";click:970,818;wait:3;quit";
  const ChildResult r = Run(Env("psx", script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 volume=95 language=1 shader=assets/shaders/crt/crt-royale_fast.glslp msu1=1 "
                       "device=Headphones spu_hq=1 solar_source=0 multitap=1 rewind=0 "),
            std::string::npos)
      << r.out;
  ExpectPage(Load(shot), 1100, 880, "settings after clicks");
}

TEST_F(UiPanelsXvfb, VolumeStaysWithinItsRangeAndSolarSourceSwitches) {
  // "+" at 100 stays 100; on the solar panel "Fixed" switches the source.
  const std::string script = "wait:3;size:1900x1060;wait:10;view:settings;wait:5;click:1825,239;wait:2;"
                             "click:1790,760;wait:3;click:1771,998;wait:3;quit";
  const ChildResult r = Run(Env("gba", script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 volume=100 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" solar_source=1 "), std::string::npos) << r.out;
}

TEST_F(UiPanelsXvfb, ShowingDisplayKeepsStoredValues) {
  // A window scale of 8 (or 0) and a fullscreen mode of 7, beyond the DISPLAY combos' lists:
  // the combos change a setting only when the player picks a value, so a run that shows the
  // settings page hands them back as stored, like one that never shows it (the host limits
  // what it reads back itself).
  const struct {
    const char *seed_scale, *script, *expect;
  } kCases[] = {
      {"8", "wait:3;view:settings;wait:3;click:970,818;wait:3;quit", " scale=8 fullscreen=7"},
      {"0", "wait:3;view:settings;wait:3;click:970,818;wait:3;quit", " scale=0 fullscreen=7"},
      {"8", "wait:3;click:970,818;wait:3;quit", " scale=8 fullscreen=7"},
  };
  for (const auto &c : kCases) {
    auto env = Env("snes", c.script);
    env.push_back(std::string("KV_SEED_SCALE=") + c.seed_scale);
    env.push_back("KV_SEED_FULLSCREEN=7");
    const ChildResult r = Run(env);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_NE(r.out.find("result=0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.seed_scale << " " << c.script << "\n" << r.out;
  }
}

TEST_F(UiPanelsXvfb, FolderButtonCreatesTheMissingPresetFolder) {
  RemoveTree(Path("assets"));
  const std::string shot = Shot("ui_settings_no_presets.png");
  const ChildResult r =
      Run(Env("psx", "wait:3;view:settings;wait:3;click:190,491;wait:3;shot:" + shot +
                         ";key:escape;wait:2;click:404,491;wait:3;quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  struct stat st {};
  EXPECT_EQ(stat(Path("assets/shaders").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ExpectPage(Load(shot), 1100, 880, "settings without presets");
}

TEST_F(UiPanelsXvfb, PasswordAndPostalCodeEditsCommit) {
  // The save row's password: Edit, type, Save writes the password file; the solar panel's
  // postal code: Edit, type, Enter stores it in the block.
  const std::string script =
      "wait:3;size:1900x1060;wait:10;click:356,848;wait:3;click:175,848;wait:2;text:1234-5678;wait:2;"
      "click:265,848;wait:3;view:settings;wait:5;click:1797,810;wait:3;click:1100,810;wait:2;text:80302;wait:2;"
      "key:return;wait:3;click:1771,998;wait:3;quit";
  const ChildResult r = Run(Env("gba", script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" zip=80302\n"), std::string::npos) << r.out;
  EXPECT_EQ(launcher_test::ReadText(Path("game.srm.pw")), "1234-5678\n");
}

TEST_F(UiPanelsXvfb, CapturedHotkeysStoreTheKeysPressed) {
  // The key's name as the layout gives it (its keycode), not the name of the code of its
  // place on the keyboard: F stays "F", Space stays "Space".
  const ChildResult r = RunChild(
      KV_LAUNCHER_HOST, {},
      WindowEnv("wait:2;view:settings;wait:2;caphk:0;wait:1;key:F;wait:2;caphk:1;wait:1;key:Space;wait:2;quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::string config = launcher_test::ReadText(Path("config.ini"));
  EXPECT_NE(config.find("= F\n"), std::string::npos) << config;
  EXPECT_NE(config.find("= Space\n"), std::string::npos) << config;
  EXPECT_EQ(config.find("Tab"), std::string::npos) << config;
}

TEST_F(UiPanelsXvfb, UnboundHotkeyReadsPressWhileCapturing) {
  // This game's settings page: "Window bigger" is unbound; its button turns accent and
  // reads "[ press... ]" once clicked.
  const std::string before = Shot("ui_hotkey_idle.png"), during = Shot("ui_hotkey_capture.png");
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {},
                                 WindowEnv("wait:2;view:settings;wait:3;shot:" + before + ";click:784,493;wait:3;shot:" +
                                           during + ";key:escape;wait:2;quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const Picture a = Load(before), b = Load(during);
  ExpectPage(a, 1100, 880, "hotkeys idle");
  ExpectPage(b, 1100, 880, "hotkeys capturing");
  EXPECT_LT(Count(a, 722, 480, 848, 506, IsAccent), 50);
  EXPECT_GT(Count(b, 722, 480, 848, 506, IsAccent), 1500) << "the capturing button is filled with the accent";
}

}  // namespace
