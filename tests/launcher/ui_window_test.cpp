// The front end in a real window (Xvfb, mesa's OpenGL), driven by scripts through the test
// host: the built-in browser picks a fixture ROM, the home page verifies it and PLAY hands
// it back with the settings; a key captured on the controller page rewrites keybinds.ini;
// the mods page toggles a feature whose commit runs on PLAY. Screenshots of the home,
// settings, controller and mods pages go to the test output folder and are checked for
// size, variety and the verdict's colour.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"
#include "model_test_util.h"
#include "xvfb_support.h"
#include "support/fixtures.h"
#include "support/synthetic_game.h"

extern char **environ;

namespace {

using launcher_test::ChildResult;
using launcher_test::RunChild;

class UiXvfb : public launcher_test::TempCwd {
 protected:
  static void SetUpTestSuite() { launcher_test::StartXvfb("1920x1080x24", &s_pid, &s_display); }
  static void TearDownTestSuite() { launcher_test::StopXvfb(&s_pid); }
  void SetUp() override {
    TempCwd::SetUp();
    if (s_display.empty()) GTEST_SKIP() << "Xvfb is not available: front-end window tests skipped";
    // A 1 MiB fixture ROM with a fixed pattern; the host puts its digests into the app info.
    FILE *f = std::fopen(Path("fixture.sfc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < (1 << 20); ++i) std::fputc((i * 31 + (i >> 9)) & 0xFF, f);
    std::fclose(f);
  }
  // The window is 1100 x 880 (usable bounds forced); the native picker is unavailable
  // (no session bus, no zenity), so "Browse For ROM" opens the built-in browser, which
  // starts on the fixture (VANTOR_DISC_HINT).
  std::vector<std::string> Env(const std::string &script) const {
    return {"DISPLAY=" + s_display,
            "SDL_VIDEO_DRIVER=x11",
            "SDL_AUDIO_DRIVER=dummy",
            "ASAN_OPTIONS=detect_leaks=0",
            "LIBGL_ALWAYS_SOFTWARE=1",
            "LNG_FORCE_USABLE_BOUNDS=1920x1080",
            "DBUS_SESSION_BUS_ADDRESS=",
            "PATH=/nonexistent",
            "KV_FIXTURE_ROM=" + Path("fixture.sfc"),
            "VANTOR_DISC_HINT=" + Path("fixture.sfc"),
            "KV_MODS_FILE=" + Path("mods.txt"),
            "LNG_SCRIPT=" + script};
  }
  static std::string Shot(const std::string &name) { return kvtest::OutputDir() + "/" + name; }
  static pid_t s_pid;
  static std::string s_display;
};
pid_t UiXvfb::s_pid = 0;
std::string UiXvfb::s_display;

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  const unsigned char *At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

Picture Load(const std::string &path) {
  Picture p;
  unsigned char *px = launcher_image_load_rgba(path.c_str(), &p.w, &p.h);
  if (px) p.rgba.assign(px, px + static_cast<size_t>(p.w) * p.h * 4);
  launcher_image_free(px);
  return p;
}

// Size 1100 x 880 and more than a handful of distinct colours.
void ExpectPage(const Picture &p, const std::string &name) {
  ASSERT_EQ(p.w, 1100) << name;
  ASSERT_EQ(p.h, 880) << name;
  std::vector<unsigned> seen;
  for (int y = 1; y < p.h; y += 7)
    for (int x = 0; x < p.w; x += 5) {
      const unsigned char *c = p.At(x, y);
      const unsigned key = (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3);
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
    }
  EXPECT_GT(seen.size(), 20u) << name << " looks uniform";
}

// Green and amber pixels in the verdict line under the art (x 100..330, y 535..565).
void VerdictColours(const Picture &p, int *green, int *amber) {
  *green = *amber = 0;
  for (int y = 535; y < 565; ++y)
    for (int x = 100; x < 330; ++x) {
      const unsigned char *c = p.At(x, y);
      if (c[1] > 150 && c[1] > c[0] + 60 && c[1] > c[2] + 20) ++*green;
      if (c[0] > 180 && c[1] > 120 && c[2] < 110 && c[0] > c[2] + 90) ++*amber;
    }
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
  // The mods file cannot be written (its folder does not exist): PLAY leaves the launcher
  // open and the provider's message is shown; the script then ends without Play.
  auto env = Env("wait:2;click:224,673;wait:2;click:303,725;wait:2;click:970,818;wait:2;quit");
  for (std::string &e : env)
    if (e.rfind("KV_MODS_FILE=", 0) == 0) e = "KV_MODS_FILE=" + Path("missing/mods.txt");
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {}, env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 identical=1"), std::string::npos) << r.out;
}

#ifdef KV_LAUNCHER_BRIDGE_HOST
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
#endif

#ifdef KV_SYNTHETIC_PROGRAM
TEST_F(UiXvfb, ProgramWithoutRomStartsTheGameChosenInTheLauncher) {
  // The test build of the program (the synthetic game installed as the US image), started
  // without a ROM: the launcher opens, the built-in browser picks the game, PLAY hands it
  // over and start-up goes on with it and the settings the launcher saved.
  ASSERT_TRUE(kvtest::WriteSyntheticGame(Path("game.sfc")));
  auto env = Env("wait:2;click:224,673;wait:2;click:303,725;wait:2;click:970,818;wait:2;quit");
  for (std::string &e : env)
    if (e.rfind("VANTOR_DISC_HINT=", 0) == 0) e = "VANTOR_DISC_HINT=" + Path("game.sfc");
  // The game then runs in its own window: a few frames, then the loop ends by itself.
  env.push_back("KV_PERF_EXIT_AT=10");
  const ChildResult r = RunChild(KV_SYNTHETIC_PROGRAM, {}, env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  EXPECT_NE(r.out.find("region=USA"), std::string::npos) << r.out;
  const std::string saved = launcher_test::ReadText(Path("kv-settings.ini"));
  EXPECT_NE(saved.find("rom=" + Path("game.sfc")), std::string::npos) << saved;
}
#endif

}  // namespace
