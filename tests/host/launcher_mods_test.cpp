// The host's mods providers for the launcher: the combined table (widescreen first, then
// the Duzu scenario) and the widescreen provider over the video settings record.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/shell/launcher_bridge.h"
#include "host/shell/mods_widescreen.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui.h"
#include "support/scratch_dir.h"
#include "temp_files.h"

namespace {

// Drives the mods provider through its C function table, with the launch settings and video
// settings held as plain records in the fixture. KvLauncherModsProvider binds both records and the
// video file path. The callbacks then take a null user_data, so what they act on is whatever the
// latest bind gave them. A test changes a value through p_ and checks it in settings_ or video_,
// or goes the other way and reads a record back as text. Nothing reaches the video file until
// commit.
class LauncherMods : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here also makes gtest skip the test body, so no test runs with p_ still
    // null.
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    KvSettingsDefaults(&settings_);
    // The fields the tests read are set to zero on top of the defaults, so that "Disabled", "Fit"
    // and "TopLeft" are the known start values even if the defaults change.
    settings_.duzu = 0;
    KvVideoDefaults(&video_);
    video_.enabled = 0;
    video_.aspect = 0;
    video_.centered = 0;
    path_ = dir_ + "/kv-video.ini";
    p_ = KvLauncherModsProvider(&settings_, &video_, path_.c_str());
  }
  kvtest::TempDir scratch_{"kv_mods_"};
  std::string dir_, path_;
  KvSettings settings_{};
  KvVideoSettings video_{};
  const VantorLauncherCModsProvider *p_ = nullptr;
};

TEST_F(LauncherMods, CombinedTableSlotsAndRecords) {
  ASSERT_NE(p_, nullptr);
  EXPECT_EQ(p_->user_data, nullptr);
  EXPECT_EQ(p_->package_count(nullptr), 2);
  EXPECT_EQ(p_->feature_count(nullptr), 2);
  // Slots this game does not offer stay null, so the mods page hides their controls.
  EXPECT_EQ(p_->install, nullptr);
  EXPECT_EQ(p_->remove, nullptr);
  EXPECT_EQ(p_->version_count, nullptr);
  EXPECT_EQ(p_->set_package_enabled, nullptr);
  EXPECT_EQ(p_->diagnostic_count, nullptr);
  EXPECT_EQ(p_->owner_file_count, nullptr);
  EXPECT_EQ(p_->load_failure_count, nullptr);
  EXPECT_EQ(p_->apply_lobby_mods, nullptr);
  EXPECT_STREQ(p_->package_extension, ".snesmod");
  EXPECT_STREQ(p_->package_description, "VIZAZudide mod package");

  VantorLauncherCModPackage pkg;
  ASSERT_EQ(p_->package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.id, "kv-widescreen");
  EXPECT_STREQ(pkg.name, "Rerurudi Rovodirero");
  ASSERT_EQ(p_->package_get(nullptr, 1, &pkg), 1);
  EXPECT_STREQ(pkg.id, "kv-duzu");
  EXPECT_STREQ(pkg.description, "The island of Duzu as a ninth scenario after Las Vegas.");
  EXPECT_EQ(pkg.enabled, 0);
  // Two packages make index 2 the first one past the end. It returns 0, as does a null output
  // record for a valid index.
  EXPECT_EQ(p_->package_get(nullptr, 2, &pkg), 0);
  EXPECT_EQ(p_->package_get(nullptr, 1, nullptr), 0);

  VantorLauncherCModFeature f;
  ASSERT_EQ(p_->feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.id, "duzu");
  EXPECT_STREQ(f.title, "Duzu scenario");
  EXPECT_STREQ(f.group, "Scenarios");
  EXPECT_STREQ(f.state_text, "Disabled");
  EXPECT_EQ(f.option_count, 0);
  ASSERT_EQ(p_->feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.id, "widescreen");
  EXPECT_STREQ(f.group, "Presentation");
  EXPECT_EQ(f.option_count, 2);
  EXPECT_EQ(p_->feature_get(nullptr, -1, &f), 0);

  // Enabling: Duzu flips the launch settings' flag; the widescreen pair goes to the video record.
  EXPECT_EQ(p_->set_feature_enabled(nullptr, "kv-duzu", "duzu", 7), 1);
  EXPECT_EQ(settings_.duzu, 1);
  // f was last filled for feature 0, so the Duzu feature has to be fetched again to see its new
  // state text.
  ASSERT_EQ(p_->feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.state_text, "Enabled");
  EXPECT_EQ(p_->set_feature_enabled(nullptr, "kv-widescreen", "widescreen", 1), 1);
  EXPECT_EQ(video_.enabled, 1);
  // The feature id must belong to the named package, and a null package id is refused with 0 as
  // well.
  EXPECT_EQ(p_->set_feature_enabled(nullptr, "kv-duzu", "other", 1), 0);
  EXPECT_EQ(p_->set_feature_enabled(nullptr, nullptr, "duzu", 1), 0);
}

TEST_F(LauncherMods, WidescreenOptionsAndChoices) {
  VantorLauncherCModOption o;
  ASSERT_EQ(p_->option_get(nullptr, "kv-widescreen", "widescreen", 0, &o), 1);
  EXPECT_STREQ(o.id, "aspect");
  EXPECT_EQ(o.kind, 1);
  EXPECT_EQ(o.choice_count, 9);
  EXPECT_STREQ(o.value, "Fit");
  EXPECT_STREQ(o.default_value, "Fit");
  ASSERT_EQ(p_->option_get(nullptr, "kv-widescreen", "widescreen", 1, &o), 1);
  EXPECT_STREQ(o.id, "position");
  EXPECT_STREQ(o.value, "TopLeft");
  EXPECT_EQ(p_->option_get(nullptr, "kv-widescreen", "widescreen", 2, &o), 0);
  EXPECT_EQ(p_->option_get(nullptr, "kv-duzu", "duzu", 0, &o), 0);

  VantorLauncherCModChoice c;
  // The list index is also the number kept in video_.aspect: choice i must carry the name and
  // label that KvAspectName and KvAspectLabel give for i. Reordering one side alone would make
  // saved choices point at the wrong aspect.
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(p_->choice_get(nullptr, "kv-widescreen", "widescreen", "aspect", i, &c), 1);
    EXPECT_STREQ(c.value, KvAspectName(i));
    EXPECT_STREQ(c.label, KvAspectLabel(i));
  }
  EXPECT_EQ(p_->choice_get(nullptr, "kv-widescreen", "widescreen", "aspect", 9, &c), 0);
  EXPECT_EQ(p_->choice_get(nullptr, "kv-widescreen", "widescreen", "aspect", -1, &c), 0);
  // The list order is not the stored number here: TopLeft is choice 1, yet it stands for centered
  // == 0.
  ASSERT_EQ(p_->choice_get(nullptr, "kv-widescreen", "widescreen", "position", 1, &c), 1);
  EXPECT_STREQ(c.value, "TopLeft");
  EXPECT_STREQ(c.label, "Top left");
  EXPECT_EQ(p_->choice_get(nullptr, "kv-widescreen", "widescreen", "zoom", 0, &c), 0);

  EXPECT_EQ(p_->set_option(nullptr, "kv-widescreen", "widescreen", "aspect", "16:9"), 1);
  EXPECT_STREQ(KvAspectName(video_.aspect), "16:9");
  // A name outside the list returns 0 and leaves the earlier choice in place, so the aspect is
  // still 16:9.
  EXPECT_EQ(p_->set_option(nullptr, "kv-widescreen", "widescreen", "aspect", "wide"), 0);
  EXPECT_STREQ(KvAspectName(video_.aspect), "16:9");
  // Values match by exact case: "center" is refused and centered stays 0, while "Center" sets it
  // to 1.
  EXPECT_EQ(p_->set_option(nullptr, "kv-widescreen", "widescreen", "position", "center"), 0);
  EXPECT_EQ(video_.centered, 0);
  EXPECT_EQ(p_->set_option(nullptr, "kv-widescreen", "widescreen", "position", "Center"), 1);
  EXPECT_EQ(video_.centered, 1);
  EXPECT_EQ(p_->set_option(nullptr, "kv-widescreen", "widescreen", "position", nullptr), 0);
}

TEST_F(LauncherMods, CommitWritesTheVideoFileAndReportsFailure) {
  ASSERT_EQ(p_->set_option(nullptr, "kv-widescreen", "widescreen", "aspect", "16:9"), 1);
  ASSERT_EQ(p_->set_feature_enabled(nullptr, "kv-widescreen", "widescreen", 1), 1);
  ASSERT_EQ(p_->commit(nullptr, "/any/rom.sfc"), 1);
  EXPECT_STREQ(p_->last_error(nullptr), "");
  // If the commit wrote no file, the stream stays empty and both searches below fail.
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("Aspect=16:9"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("Enabled=1"), std::string::npos) << ss.str();

  // The "missing" folder is never created, so the save fails at its first step, creating the
  // temporary file. The expected message holds the general advice, the full path and the system's
  // reason.
  const std::string bad = dir_ + "/missing/kv-video.ini";
  const VantorLauncherCModsProvider *p = KvLauncherModsProvider(&settings_, &video_, bad.c_str());
  EXPECT_EQ(p->commit(nullptr, nullptr), 0);
  EXPECT_EQ(std::string(p->last_error(nullptr)), "Cannot save widescreen settings. Check the settings directory. (" + bad +
                                                    ": cannot create the temporary file: No such file or directory)");
  // Binding the good path again lets the commit succeed, and that success must clear the error
  // text left by the failed one.
  p = KvLauncherModsProvider(&settings_, &video_, path_.c_str());
  EXPECT_EQ(p->commit(nullptr, nullptr), 1);
  EXPECT_STREQ(p->last_error(nullptr), "");
}

TEST(LauncherBridge, OpenGlVersionTest) {
  const struct {
    const char *version;
    bool ok;
  } cases[] = {{"2.1 Mesa 22.3.6", false}, {"3.2", false}, {"3.3 (Core Profile) Mesa", true},
               {"4.1", true},             {"4.0", true},  {"OpenGL ES 3.2", false},
               {"3", false},              {"", false},    {nullptr, false}};
  for (const auto &c : cases) EXPECT_EQ(KvLauncherGlVersionOk(c.version), c.ok) << (c.version ? c.version : "(null)");
}

// A launcher whose video cannot start gives SDL back as it found it: no subsystem left and no
// copy of the environment kept, so the game's own start reads the environment afresh.
TEST(LauncherBridge, FailedVideoStartLeavesNothingOfSdlRunning) {
  // Shuts down whatever earlier tests in this process left running, so the checks below see only
  // what the launcher leaves. It comes before the driver variable is set because SDL works from
  // its own copy of the environment, and an older copy would lack the bogus driver name.
  SDL_Quit();
  kvtest::ScopedEnv driver("SDL_VIDEO_DRIVER", "no-such-video-driver");
  KvSettings settings{};
  KvSettingsDefaults(&settings);
  KvVideoSettings video{};
  KvVideoDefaults(&video);
  testing::internal::CaptureStderr();
  EXPECT_LT(KvLauncherRun(&settings, "kv-settings.ini", &video, "kv-video.ini"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("launcher: no video ("), std::string::npos) << err;
  // A zero argument asks for the mask of all running subsystems, so 0 means none is left.
  EXPECT_EQ(SDL_WasInit(0), 0u);
  // Set only after the launcher has returned: a copy kept from its run could not hold this
  // variable, and the lookup would give "(none)".
  kvtest::ScopedEnv probe("KV_TEST_LAUNCHER_PROBE", "after");
  const char *seen = SDL_GetEnvironmentVariable(SDL_GetEnvironment(), "KV_TEST_LAUNCHER_PROBE");
  EXPECT_STREQ(seen ? seen : "(none)", "after") << "SDL kept the environment it copied before the launcher";
  // The lookup above made SDL copy the environment again, with the probe and the bogus driver in
  // it. This drops that copy before later tests run.
  SDL_Quit();
}

}  // namespace

namespace {

TEST_F(LauncherMods, GameDescriptionOffersOnlyTheGamesOwnKeys) {
  // The launcher's settings page lists the game's fixed keys in place of the rebindable
  // hotkeys (pause, reset, volume, F7 save-state menu, F8 rewind...) the game never reads;
  // F5 to F8 are the game's cheat toggles. The skip dialog names the game's settings file.
  VantorLauncherCAppInfo app;
  KvLauncherDescribeGame(&app, &settings_, &video_, path_.c_str());
  ASSERT_GT(app.fixed_key_count, 0);
  ASSERT_NE(app.fixed_keys, nullptr);
  static const char *const kNotInThisGame[] = {"Alt+Return", "Ctrl+R",   "Pause",  "Reset",           "Volume",
                                               "FPS",        "renderer", "Rewind", "save states menu"};
  bool cheats = false;
  std::string settings_menu;
  for (int i = 0; i < app.fixed_key_count; ++i) {
    const std::string keys = app.fixed_keys[i].keys, action = app.fixed_keys[i].action;
    // Keys and action are joined so that one search covers both; the match is case-sensitive.
    for (const char *word : kNotInThisGame)
      EXPECT_EQ((keys + " " + action).find(word), std::string::npos) << keys << ": " << action;
    EXPECT_EQ(action.find("not in this build"), std::string::npos) << keys << ": " << action;
    // The key text must match exactly. Without such a row settings_menu stays empty and both
    // searches for it below fail.
    if (keys == "F10, F12") settings_menu = action;
    if (keys.find("F5") != std::string::npos && keys.find("F8") != std::string::npos)
      cheats = action.find("Cheats") != std::string::npos;
  }
  EXPECT_TRUE(cheats) << "F5 ... F8 are listed as the cheat toggles";
  // The keys the README's key list gives, each with a word of what it does.
  static const struct {
    const char *keys, *action_word;
  } kListed[] = {{"Escape", "save dialog"},
                 {"Ctrl + Shift + T", "test city"},
                 {"X (held) + arrows", "pan"},
                 {"U, J, H, K", "Up, Down, Left, Right"}};
  // Each row needs an entry with exactly these keys. If several entries share them, the last one
  // decides, since found is overwritten on each match.
  for (const auto &row : kListed) {
    bool found = false;
    for (int i = 0; i < app.fixed_key_count; ++i)
      if (std::string(app.fixed_keys[i].keys) == row.keys)
        found = std::string(app.fixed_keys[i].action).find(row.action_word) != std::string::npos;
    EXPECT_TRUE(found) << row.keys << " is listed with \"" << row.action_word << "\"";
  }
  // The settings menu is built; Escape closes it as well as its own keys.
  EXPECT_NE(settings_menu.find("Settings menu"), std::string::npos) << settings_menu;
  EXPECT_NE(settings_menu.find("Escape"), std::string::npos) << settings_menu;

  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &app, nullptr);
  // An empty mask means the page shows none of the rebindable hotkeys.
  EXPECT_EQ(launcher_ui::hotkey_shown_mask(model.get()), 0u);
  launcher_model_begin_hk_capture(model.get(), 0);
  EXPECT_EQ(model->hotkey_capture_active, 0) << "no hotkey capture for a game with fixed keys";
  const std::string skip = launcher_ui::skip_launcher_text(model.get());
  EXPECT_NE(skip.find("\"skip_launcher=0\" in kv-settings.ini"), std::string::npos) << skip;
  EXPECT_EQ(skip.find("config.ini"), std::string::npos) << skip;
}

}  // namespace
