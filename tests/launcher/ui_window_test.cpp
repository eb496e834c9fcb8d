// The front end in a real window (Xvfb, mesa's OpenGL), driven by scripts through the test
// host: the built-in browser picks a fixture ROM, the home page verifies it and PLAY hands
// it back with the settings; a key captured on the controller page rewrites keybinds.ini;
// the mods page toggles a feature whose commit runs on PLAY. Screenshots of the home,
// settings, controller and mods pages go to the test output folder and are checked for
// size, variety and the verdict's colour.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model_test_util.h"
#include "support/synthetic_game.h"
#include "ui_test_support.h"

namespace {

using namespace launcher_test;  // the window fixture, screenshots and child processes

class UiXvfb : public launcher_test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    // A 1 MiB fixture ROM with a fixed pattern; the host puts its digests into the app info.
    ASSERT_TRUE(launcher_test::WriteFixtureRom(Path("fixture.sfc")));
  }
  // The window is 1100 x 880; the native picker is unavailable, so "Browse For ROM" opens
  // the built-in browser, which starts on the fixture (VANTOR_DISC_HINT).
  std::vector<std::string> Env(const std::string &script) const {
    return WindowEnv(script, {"KV_FIXTURE_ROM=" + Path("fixture.sfc"), "VANTOR_DISC_HINT=" + Path("fixture.sfc"),
                              "KV_MODS_FILE=" + Path("mods.txt")});
  }
};

// Green and amber pixels in the verdict line under the art (x 100..330, y 535..565).
void VerdictColours(const Picture &p, int *green, int *amber) {
  *green = launcher_test::CountIf(p, 100, 535, 330, 565, launcher_test::IsGreen);
  *amber = launcher_test::CountIf(p, 100, 535, 330, 565, launcher_test::IsAmber);
}

TEST_F(UiXvfb, BrowserPicksTheFixtureAndPlayReturnsIt) {
  const std::string before = Shot("ui_home_none.png"), home = Shot("ui_home.png");
  const std::string script = "wait:2;shot:" + before + ";click:224,673;wait:2;click:303,725;wait:2;shot:" + home +
                             ";click:970,818;wait:2;quit";
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {}, Env(script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  // Play: result 0, the fixture as the path to load, the block committed from the model.
  EXPECT_NE(r.out.find("result=0 identical=0 volume=100 out=" + Path("fixture.sfc") + " "), std::string::npos)
      << r.out;
  EXPECT_EQ(launcher_test::ReadText(Path("mods.txt")), "widescreen=0\n");  // the provider committed
  const Picture none = Load(before), verified = Load(home);
  ExpectPage(none, "home (no ROM)");
  ExpectPage(verified, "home (verified)");
  int green = 0, amber = 0;
  VerdictColours(none, &green, &amber);
  EXPECT_GT(amber, 30) << "No ROM loaded is amber";
  EXPECT_EQ(green, 0);
  VerdictColours(verified, &green, &amber);
  EXPECT_GT(green, 30) << "ROM verified is green";
  EXPECT_EQ(amber, 0);
}

TEST_F(UiXvfb, SettingsPageAndKeyCaptureRewritesKeybinds) {
  const std::string settings = Shot("ui_settings.png"), controller = Shot("ui_controller.png");
  const std::string script = "wait:2;view:settings;wait:2;shot:" + settings +
                             ";view:controller;wait:2;capbtn:0;wait:1;key:F;wait:2;shot:" + controller + ";quit";
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {}, Env(script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 "), std::string::npos) << r.out;  // list ended: left without playing
  const std::string binds = launcher_test::ReadText(Path("keybinds.ini"));
  const size_t p1 = binds.find("[player1]"), p2 = binds.find("[player2]");
  ASSERT_NE(p1, std::string::npos) << binds;
  const std::string player1 = binds.substr(p1, p2 - p1);
  EXPECT_NE(player1.find("up      = F\n"), std::string::npos) << player1;
  ExpectPage(Load(settings), "settings");
  ExpectPage(Load(controller), "controller");
}

TEST_F(UiXvfb, ModsToggleCommitsOnPlay) {
  const std::string mods = Shot("ui_mods.png");
  const std::string script = "wait:2;click:224,673;wait:2;click:303,725;wait:2;click:1020,47;wait:2;click:65,247;"
                             "wait:2;shot:" + mods + ";click:970,818;wait:2;quit";
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {}, Env(script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 "), std::string::npos) << r.out;
  EXPECT_EQ(launcher_test::ReadText(Path("mods.txt")), "widescreen=1\n");
  ExpectPage(Load(mods), "mods");
}

TEST_F(UiXvfb, BackspaceFocusesPlayAndSpacePressesIt) {
  // After a pick with the mouse, Backspace moves the keyboard focus to PLAY (away from the
  // page's panels) and Space presses it.
  const ChildResult r = RunChild(
      KV_LAUNCHER_HOST, {}, Env("wait:2;click:224,673;wait:2;click:303,725;wait:2;key:backspace;wait:2;key:space;wait:2;quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 identical=0 volume=100 out=" + Path("fixture.sfc") + " "), std::string::npos) << r.out;
}

TEST_F(UiXvfb, FailedCommitKeepsTheLauncherOpen) {
  // The mods file cannot be written (its folder does not exist): PLAY on the home page
  // leaves the launcher open and shows the provider's message there, in a dialog over the
  // page (amber text in the middle of the window); the script then ends without Play.
  const std::string before = Shot("ui_play_failed_before.png"), after = Shot("ui_play_failed.png");
  auto env = Env("wait:2;click:224,673;wait:2;click:303,725;wait:2;shot:" + before + ";click:970,818;wait:2;shot:" +
                 after + ";quit");
  launcher_test::SetEnv(&env, "KV_MODS_FILE=" + Path("missing/mods.txt"));
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {}, env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 identical=1"), std::string::npos) << r.out;
  const Picture shown = Load(after), page = Load(before);
  ExpectPage(shown, "home (PLAY failed)");
  EXPECT_EQ(launcher_test::CountIf(page, 300, 300, 800, 580, launcher_test::IsAmber), 0);
  EXPECT_GT(launcher_test::CountIf(shown, 300, 300, 800, 580, launcher_test::IsAmber), 30)
      << "the failure is shown on the page PLAY was pressed on";
}

#ifdef KV_LAUNCHER_BRIDGE_HOST
#define RESET_AT "257,375"
#define CONFIRM_AT "527,470"
#define NOTICE_TOP 395
#define NOTICE_BOTTOM 440
TEST_F(UiXvfb, HostBridgeWidescreenToggleWritesVideoSettingsOnPlay) {
  // The host's real hand-over: the widescreen view starts on (the video defaults), the
  // player turns it off on the mods page and presses PLAY; the widescreen provider's commit
  // writes kv-video.ini and the bridge saves kv-settings.ini with the chosen ROM.
  const std::string script = "wait:2;click:224,673;wait:2;click:303,725;wait:2;click:1020,47;wait:2;click:65,247;"
                             "wait:2;click:970,818;wait:2;quit";
  const ChildResult r =
      RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")}, Env(script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("bridge=1 rom=" + Path("fixture.sfc") + " duzu=1 widescreen=0"), std::string::npos) << r.out;
  const std::string video = launcher_test::ReadText(Path("kv-video.ini"));
  EXPECT_NE(video.find("Enabled=0"), std::string::npos) << video;
  const std::string settings = launcher_test::ReadText(Path("kv-settings.ini"));
  EXPECT_NE(settings.find("rom=" + Path("fixture.sfc")), std::string::npos) << settings;
}

TEST_F(UiXvfb, HostBridgeSettingsListTheGamesOwnKeysReadOnly) {
  // The settings page lists the game's fixed keys; no hotkey capture starts, so a key
  // pressed on the page writes no config.ini hotkey the game would never read.
  const std::string settings = Shot("ui_settings_game_keys.png");
  const std::string script = "wait:2;view:settings;wait:2;shot:" + settings + ";caphk:0;wait:1;key:F;wait:2;quit";
  const ChildResult r =
      RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")}, Env(script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("bridge=0 "), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(Path("config.ini"))) << launcher_test::ReadText(Path("config.ini"));
  ExpectPage(Load(settings), "settings (the game's keys)");
}

// The `a` and `select` rows of player 1 in keybinds.ini ("" when the file has no such row).
std::string PlayerOneRow(const std::string &binds, const std::string &row) {
  const size_t p1 = binds.find("[player1]"), p2 = binds.find("[player2]");
  if (p1 == std::string::npos) return "";
  const std::string player1 = binds.substr(p1, p2 - p1);
  const size_t at = player1.find("\n" + row + " ");
  if (at == std::string::npos) return "";
  const size_t end = player1.find('\n', at + 1);
  return player1.substr(at + 1, end - at - 1);
}

TEST_F(UiXvfb, HostBridgeResetAsksFirstAndRestoresTheGamesKeys) {
  // A is bound to K; "Reset to Defaults" opens a confirmation: leaving it unanswered keeps
  // K, confirming it brings back the game's own keys (a = S, select = B), not the store's.
  const std::string asked = Shot("ui_controller_reset_confirm.png");
  const std::string bind = "wait:2;view:controller;wait:2;capbtn:4;wait:1;key:K;wait:2;click:" RESET_AT ";wait:2;";
  ChildResult r = RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")},
                           Env(bind + "shot:" + asked + ";quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  std::string binds = launcher_test::ReadText(Path("keybinds.ini"));
  EXPECT_EQ(PlayerOneRow(binds, "a"), "a       = K") << binds;
  ExpectPage(Load(asked), "controller (reset asked)");
  r = RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")},
               Env(bind + "click:" CONFIRM_AT ";wait:2;quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  binds = launcher_test::ReadText(Path("keybinds.ini"));
  EXPECT_EQ(PlayerOneRow(binds, "a"), "a       = S") << binds;
  EXPECT_EQ(PlayerOneRow(binds, "select"), "select  = B") << binds;
}

TEST_F(UiXvfb, HostBridgeRefusesToBindAButtonToOneOfTheGamesKeys) {
  // Key 1 loads save-state slot 1 in the game: A stays on S, and the page says why.
  const std::string refused = Shot("ui_controller_fixed_key.png");
  const ChildResult r =
      RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")},
               Env("wait:2;view:controller;wait:2;capbtn:4;wait:1;key:1;wait:2;shot:" + refused + ";quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::string binds = launcher_test::ReadText(Path("keybinds.ini"));
  EXPECT_EQ(PlayerOneRow(binds, "a"), "a       = S") << binds;
  const Picture shot = Load(refused);
  ExpectPage(shot, "controller (fixed key refused)");
  EXPECT_GT(launcher_test::CountIf(shot, 0, NOTICE_TOP, 1100, NOTICE_BOTTOM, launcher_test::IsAmber), 30)
      << "the refusal is a line on the page";
}

TEST_F(UiXvfb, HostBridgePagesFitTheSmallestAndAWideWindow) {
  // The smallest first-fit window and a wide one: home, the skip dialog, the mods page and
  // the controller page (the pictures are kept to be looked at; the controller grid's third
  // column and the mods page's search field and option combos end inside their panels, and
  // the mods page offers no install this host cannot do).
  struct Size {
    const char *size;
    const char *skip, *mods;  // where the skip box and the Mods button are
  } sizes[] = {{"820x600", "40,538", "740,47"}, {"1600x900", "40,838", "1520,47"}};
  for (const Size &z : sizes) {
    SCOPED_TRACE(z.size);
    const std::string tag = z.size;
    const std::string home = Shot("ui_fit_home_" + tag + ".png"), skip = Shot("ui_fit_skip_" + tag + ".png");
    const std::string mods = Shot("ui_fit_mods_" + tag + ".png");
    const std::string controller = Shot("ui_fit_controller_" + tag + ".png");
    const std::string settings = Shot("ui_fit_settings_" + tag + ".png");
    ChildResult r = RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")},
                             Env("size:" + tag + ";wait:3;shot:" + home + ";click:" + z.skip + ";wait:5;shot:" + skip +
                                 ";quit"));
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    r = RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")},
                 Env("size:" + tag + ";wait:3;click:" + z.mods + ";wait:2;shot:" + mods +
                     ";view:controller;wait:2;shot:" + controller + ";view:settings;wait:3;shot:" + settings +
                     ";quit"));
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(z.size, "%dx%d", &w, &h), 2);
    for (const std::string &shot : {home, skip, mods, controller, settings}) ExpectPage(Load(shot), w, h, shot);
    // No ROM: PLAY (the footer's right end) is drawn as a plain, disabled control, without the
    // accent that marks it pressable.
    auto accent = [](const unsigned char *c) { return c[2] > 170 && c[0] > 90 && c[1] < 110 && c[0] < c[2]; };
    EXPECT_LT(launcher_test::CountIf(Load(home), w - 240, h - 90, w, h, accent), 20) << "disabled PLAY looks enabled";
    // The skip dialog's title bar stays clear of the window's left and right edges: its text
    // is wrapped.
    auto title = [](const unsigned char *c) {
      return c[2] > 100 && c[2] < 190 && c[0] < 80 && c[1] > 50 && c[1] < 120;
    };
    // Its title bar: the rows with a long run of the title colour, and where that run lies.
    const Picture dialog = Load(skip);
    int bar_rows = 0, left = w, right = 0;
    for (int y = 0; y < dialog.h; ++y) {
      if (launcher_test::CountIf(dialog, 0, y, w, y + 1, title) < 150) continue;
      ++bar_rows;
      for (int x = 0; x < dialog.w; ++x)
        if (title(dialog.At(x, y))) left = std::min(left, x), right = std::max(right, x);
    }
    EXPECT_GT(bar_rows, 10) << "the skip dialog is open";
    EXPECT_GE(left, 24) << "the skip dialog reaches the window's left edge";
    EXPECT_LT(right, w - 24) << "the skip dialog reaches the window's right edge";
  }
}

TEST_F(UiXvfb, HostBridgeKeepsAWindowScaleTheSettingsPageOffersNot) {
  // The game takes window scales up to 8, the settings page lists 1x to 6x: opening the page
  // and pressing PLAY keeps the saved 7 or 8 (a value is written only when the player picks one).
  for (const int scale : {7, 8}) {
    const std::string settings = Shot("ui_settings_scale" + std::to_string(scale) + ".png");
    launcher_test::WriteText(Path("kv-settings.ini"),
                             "rom=" + Path("fixture.sfc") + "\nwindow_scale=" + std::to_string(scale) + "\n");
    const std::string script = "wait:2;view:settings;wait:2;shot:" + settings +
                               ";view:dashboard;wait:2;key:backspace;wait:2;key:space;wait:2;quit";
    const ChildResult r =
        RunChild(KV_LAUNCHER_BRIDGE_HOST, {Path("kv-settings.ini"), Path("kv-video.ini")}, Env(script));
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_NE(r.out.find("bridge=1 "), std::string::npos) << r.out;
    const std::string saved = launcher_test::ReadText(Path("kv-settings.ini"));
    EXPECT_NE(saved.find("window_scale=" + std::to_string(scale) + "\n"), std::string::npos) << saved;
    ExpectPage(Load(settings), "settings (scale " + std::to_string(scale) + ")");
  }
}
#endif

#ifdef KV_SYNTHETIC_PROGRAM
TEST_F(UiXvfb, ProgramPlaysAtTheSampleRateAndVolumeChosenInTheLauncher) {
  // The settings page's Sample rate (three clicks: 48000 Hz) and Volume (three "-": 85%) reach
  // kv-settings.ini on PLAY and the game opens its sound with them; at the next start the
  // rows show them again and PLAY keeps them.
  ASSERT_TRUE(kvtest::WriteSyntheticGame(Path("game.sfc")));
  const std::string rows = Shot("ui_settings_audio_kept.png");
  const char *const scripts[2] = {
      "wait:2;click:224,673;wait:2;click:303,725;wait:2;view:settings;wait:2;click:976,197;wait:1;click:976,197;"
      "wait:1;click:976,197;wait:1;click:918,239;wait:1;click:918,239;wait:1;click:918,239;wait:2;click:970,818;"
      "wait:2;quit",
      nullptr};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start: chosen" : "second start: kept");
    auto env = Env(run == 0 ? scripts[0]
                            : "wait:2;view:settings;wait:2;shot:" + rows + ";click:970,818;wait:2;quit");
    launcher_test::SetEnv(&env, "VANTOR_DISC_HINT=" + Path("game.sfc"));
    env.push_back("KV_PERF_EXIT_AT=4");
    const ChildResult r = RunChild(KV_SYNTHETIC_PROGRAM, {}, env);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_NE(r.out.find("audio: opened driver=dummy freq=32040 output=48000 volume=85 "), std::string::npos)
        << r.out;
    const std::string saved = launcher_test::ReadText(Path("kv-settings.ini"));
    EXPECT_NE(saved.find("output_rate=48000\nvolume=85\n"), std::string::npos) << saved;
  }
  ExpectPage(Load(rows), "settings (audio kept)");
}

TEST_F(UiXvfb, ProgramWithoutRomStartsTheGameChosenInTheLauncher) {
  // The test build of the program (the synthetic game installed as the US image), started
  // without a ROM: the launcher opens, the built-in browser picks the game, PLAY hands it
  // over and start-up goes on with it and the settings the launcher saved.
  ASSERT_TRUE(kvtest::WriteSyntheticGame(Path("game.sfc")));
  auto env = Env("wait:2;click:224,673;wait:2;click:303,725;wait:2;click:970,818;wait:2;quit");
  launcher_test::SetEnv(&env, "VANTOR_DISC_HINT=" + Path("game.sfc"));
  // The game then runs in its own window: a few frames, then the loop ends by itself; the
  // window's picture of frame 8 is kept for the test output.
  env.push_back("KV_PERF_EXIT_AT=10");
  ASSERT_TRUE(std::filesystem::create_directory(Path("frames")));
  env.push_back("KV_DUMP_DIR=" + Path("frames"));
  env.push_back("KV_DUMP_INTERVAL=8");
  const ChildResult r = RunChild(KV_SYNTHETIC_PROGRAM, {}, env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  EXPECT_NE(r.out.find("region=USA"), std::string::npos) << r.out;
  const std::string saved = launcher_test::ReadText(Path("kv-settings.ini"));
  EXPECT_NE(saved.find("rom=" + Path("game.sfc")), std::string::npos) << saved;
  // The first run through the launcher leaves the game's own keys in keybinds.ini (the
  // store's defaults never reach the file), for both players.
  const std::string binds = launcher_test::ReadText(Path("keybinds.ini"));
  const size_t p2 = binds.find("[player2]");
  ASSERT_NE(p2, std::string::npos) << binds;
  static const char *const kGameKeys[][2] = {{"a", "S"},      {"b", "X"},     {"x", "A"},      {"y", "Y"},
                                             {"l", "Q"},      {"r", "W"},     {"start", "Return"},
                                             {"select", "B"}, {"up", "Up"},   {"down", "Down"},
                                             {"left", "Left"}, {"right", "Right"}, {"l2", "None"}};
  for (const auto &row : kGameKeys) {
    char line[32];
    std::snprintf(line, sizeof line, "%-7s = %s\n", row[0], row[1]);
    EXPECT_LT(binds.find(line), p2) << "player 1: " << line << binds;
    EXPECT_NE(binds.find(line, p2), std::string::npos) << "player 2: " << line << binds;
  }
  std::string last;
  for (const auto &e : std::filesystem::directory_iterator(Path("frames")))
    if (e.path().string() > last) last = e.path().string();
  EXPECT_TRUE(launcher_test::PpmToPng(last, Shot("game_first_run.png"))) << "frame dump: " << last;
}
#endif

}  // namespace
