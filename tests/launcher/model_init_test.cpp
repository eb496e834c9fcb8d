// Launcher model: initialisation rules, commit, helpers, profiles and themes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "support/scratch_dir.h"

namespace {

// Each call builds a new model and passes null as the last argument, so the settings block and the
// app info alone decide the outcome. Tests change one field and call this again to compare two
// starts from nearly the same input.
std::unique_ptr<LauncherModel> Init(const VantorLauncherCSettings *s, const VantorLauncherCAppInfo *app) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), s, app, nullptr);
  return m;
}

// With neither settings nor app info, init still has to fill every field checked here. -1 stands
// for nothing selected in disc_selected and np_selected_lobby, and for no progress in
// job_fraction. bios_ok is 1 because no app asks for a BIOS.
TEST(ModelInit, NullAppGivesDefaults) {
  auto m = Init(nullptr, nullptr);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->region, "");
  EXPECT_STREQ(m->media_noun, "ROM");
  EXPECT_EQ(m->player_count, 2);
  EXPECT_EQ(m->profile, &kSystemProfileSnes);
  EXPECT_STREQ(m->rom_file_name, "(none)");
  EXPECT_STREQ(m->rom_size_label, "--");
  EXPECT_EQ(m->disc_selected, -1);
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->job_fraction, -1.0f);
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_STREQ(m->np_port, "7777");
  EXPECT_EQ(m->np_selected_lobby, -1);
  EXPECT_STREQ(m->key_label[0][10], "Enter");
  EXPECT_STREQ(m->key_label[1][0], "(unbound)");
}

// A zeroed app info is not the same case as a null one: the struct exists but its text pointers
// are null, so the fallback has to work for each text.
TEST(ModelInit, AppWithNullTextsIsUnknownGameWithRom) {
  VantorLauncherCAppInfo app{};
  auto m = Init(nullptr, &app);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->media_noun, "ROM");
}

// Zero counts as not given and becomes 2, which is why PLAYSTATION with 0 yields 2 and not 8.
// Other counts are held between 1 and the limit of the console's profile: -3 becomes 1, 6 becomes
// 4 on NINTENDO 64, and 9 becomes 8 on PLAYSTATION. A null console name uses the SNES profile with
// its limit of 2, so 9 becomes 2 there.
TEST(ModelInit, PlayerCountRules) {
  struct Case {
    int in;
    const char *console;
    int want;
  } cases[] = {{0, nullptr, 2}, {9, nullptr, 2}, {-3, nullptr, 1}, {9, "PLAYSTATION", 8}, {0, "PLAYSTATION", 2},
               {3, "NINTENDO 64", 3}, {6, "NINTENDO 64", 4}, {5, "GAME BOY", 1}};
  for (const Case &c : cases) {
    VantorLauncherCAppInfo app{};
    app.player_count = c.in;
    app.console_name = c.console;
    // A null char pointer must not be streamed, so the failure text replaces it with an empty
    // string.
    EXPECT_EQ(Init(nullptr, &app)->player_count, c.want) << c.in << " " << (c.console ? c.console : "");
  }
}

// Names are compared without regard to case and as a whole: GAME BOY, GAME BOY COLOR and GAME BOY
// ADVANCE have different profiles, so matching by prefix would mix them up. A name that is not
// known, or empty, is decided by offer_renderer: 0 gives SNES, 1 gives PSX. The row with the
// trailing space would get SNES by a match or by the fallback, so it does not tell which of the
// two applied.
TEST(ModelInit, ProfileByConsoleName) {
  struct Case {
    const char *name;
    int offer_renderer;
    const LauncherSystemProfile *want;
  } cases[] = {
      {"super nintendo", 0, &kSystemProfileSnes}, {"ARCADE", 0, &kSystemProfileSnes},
      {"ARCADE", 1, &kSystemProfilePsx},         {"", 1, &kSystemProfilePsx},
      {"GENESIS", 0, &kSystemProfileGenesis},    {"Sega Genesis", 0, &kSystemProfileGenesis},
      {"NINTENDO", 0, &kSystemProfileNes},       {"game boy color", 0, &kSystemProfileGbc},
      {"GAME BOY", 0, &kSystemProfileGb},        {"GAME BOY ADVANCE", 0, &kSystemProfileGba},
      {"NINTENDO DS", 0, &kSystemProfileNds},    {"MASTER SYSTEM", 0, &kSystemProfileSmsgg},
      {"VIRTUAL BOY", 0, &kSystemProfileVb},     {"NINTENDO 64", 0, &kSystemProfileN64},
      {"SUPER NINTENDO ", 0, &kSystemProfileSnes},
  };
  for (const Case &c : cases) {
    VantorLauncherCAppInfo app{};
    app.console_name = c.name;
    app.offer_renderer = c.offer_renderer;
    EXPECT_EQ(launcher_profile_for(&app), c.want) << c.name;
  }
  EXPECT_EQ(launcher_profile_for(nullptr), &kSystemProfileSnes);
}

// The rewind values are corrected even though the app info sets no flag for them: 30 becomes 15
// and 75 becomes 50. The window width is left as given until the app offers window sizes.
TEST(ModelInit, SettingsChecks) {
  VantorLauncherCSettings s{};
  s.rewind_interval = 30;
  s.rewind_depth = 75;
  s.window_width = 1024;
  VantorLauncherCAppInfo app{};
  auto m = Init(&s, &app);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.window_width, 1024);  // window size not offered
  // Init takes the settings block as const and corrects the model's own copy, so s still holds
  // 1024 here and the second start turns that into 960.
  app.offer_window_size = 1;
  EXPECT_EQ(Init(&s, &app)->settings.window_width, 960);
}

// disc_number counts from 1 while disc_selected counts from 0. Disc 4 has an empty path, so three
// discs remain; number 5 is then limited to 3 and selects index 2. Number 0 lies below the range
// and selects index 0.
TEST(ModelInit, DiscNumberSelectsClampedSlot) {
  VantorLauncherCDisc discs[4] = {{1, "Disc 1", "a.cue"}, {2, "Disc 2", "b.cue"}, {3, "Disc 3", "c.cue"},
                                  {4, "Disc 4", ""}};
  VantorLauncherCAppInfo app{};
  app.disc_set = discs;
  app.disc_count = 4;
  VantorLauncherCSettings s{};
  s.disc_number = 5;
  auto m = Init(&s, &app);
  EXPECT_EQ(m->disc_count, 3);
  EXPECT_EQ(m->disc_selected, 2);
  s.disc_number = 0;
  EXPECT_EQ(Init(&s, &app)->disc_selected, 0);
  // Counting ends at the first disc without a path. With disc 1 empty the whole set is dropped,
  // although discs 2 and 3 still have paths.
  discs[0].default_path = "";
  EXPECT_EQ(Init(&s, &app)->disc_set, nullptr);
}

// The model's start-up reads both memory cards, the password and the BIOS status through
// their modules.
TEST(ModelInit, ReadsMemoryCardsPasswordAndBiosStatus) {
  kvtest::TempDir dir("kv_launcher_init_");
  ASSERT_FALSE(dir.path().empty());
  const std::string password = dir / "password.txt";
  {
    std::FILE *f = std::fopen(password.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The file ends in CR and LF so that the check on password_text proves that both are removed.
    std::fputs("CITY-1234\r\n", f);
    std::fclose(f);
  }
  VantorLauncherCAppInfo app{};
  app.password_text_path = password.c_str();
  // Lambdas without captures convert to plain C function pointers, so this callback can't use
  // locals of the test and compares the path with a literal. Returning 0 refuses a card, which
  // leaves memcard_inspected at 0 for that slot.
  app.memcard_inspect = [](const char *path, VantorLauncherCMemcardInfo *r) {
    if (std::strcmp(path, "slot0.mcr") != 0) return 0;
    r->formatted = 1;
    // Each used block becomes one bit of the mask: blocks 0 and 3 give 1 + 8 = 0x0009.
    r->blocks_used[0] = r->blocks_used[3] = 1;
    return 1;
  };
  app.bios_required = 1;
  // The return value and the verdict are separate. This callback returns 1 for both files and puts
  // the verdict in r->ok, so a rejected BIOS still delivers its status text to the model.
  app.bios_verify = [](const char *path, VantorLauncherCBiosVerify *r) {
    r->ok = std::strcmp(path, "good.bin") == 0;
    std::snprintf(r->status, sizeof r->status, "%s", r->ok ? "Retail BIOS" : "Unknown BIOS");
    return 1;
  };
  VantorLauncherCSettings s{};
  std::snprintf(s.memcard_path[0], sizeof s.memcard_path[0], "slot0.mcr");
  std::snprintf(s.memcard_path[1], sizeof s.memcard_path[1], "slot1.mcr");
  std::snprintf(s.bios_path, sizeof s.bios_path, "good.bin");
  auto m = Init(&s, &app);
  EXPECT_STREQ(m->password_text, "CITY-1234");
  EXPECT_EQ(m->memcard_inspected[0], 1);
  EXPECT_EQ(m->memcard_valid[0], 1);
  EXPECT_EQ(m->memcard_used_mask[0], 0x0009);
  EXPECT_EQ(m->memcard_inspected[1], 0);  // the callback refused it
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_STREQ(m->bios_status, "Retail BIOS");
  std::snprintf(s.bios_path, sizeof s.bios_path, "other.bin");
  m = Init(&s, &app);
  EXPECT_EQ(m->bios_ok, 0);
  EXPECT_STREQ(m->bios_status, "Unknown BIOS");
}

// The minimum is raised from 0 to 2, and the maximum of 1 ends at 2 as well, so the range never
// turns upside down; the unset speed of 0 moves into it. For the assist bindings 0 means unset and
// takes the app's default, while the user's 99 stays.
TEST(ModelInit, FastForwardAndAssistDefaults) {
  VantorLauncherCAppInfo app{};
  app.fast_forward_min = 0;
  app.fast_forward_max = 1;
  const int keys[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  const int pads[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  app.default_assist_keys = keys;
  app.default_assist_pad_binds = pads;
  // Defaults are copied for slots 0 to 2 alone. Slot 3 therefore stays 0 although keys[3] holds
  // 13.
  app.assist_action_count = 3;
  VantorLauncherCSettings s{};
  s.assist_keys[1] = 99;
  auto m = Init(&s, &app);
  EXPECT_EQ(m->fast_forward_min, 2);
  EXPECT_EQ(m->fast_forward_max, 2);
  EXPECT_EQ(m->settings.fast_forward_speed, 2);
  EXPECT_EQ(m->settings.assist_keys[0], 10);
  EXPECT_EQ(m->settings.assist_keys[1], 99);
  EXPECT_EQ(m->settings.assist_keys[3], 0);  // beyond the action count
  EXPECT_EQ(m->settings.assist_pad_binds[2], 3);
}

// Each setting here starts outside what the app offers. Some are pulled to the nearest limit, such
// as run_ahead from 9 to 4 or language from 5 to 2, the last of three labels. Others go to a fixed
// value, such as interp_fps from 100 to 0. Both deadzone entries end at 45 although only the first
// was set, to 47.
TEST(ModelInit, OfferedNormalisations) {
  VantorLauncherCAppInfo app{};
  app.offer_scaling_filter = 1;
  app.offer_run_ahead = 1;
  app.offer_deadzone = 1;
  app.offer_vsync = 1;
  app.offer_fmv_filter = 1;
  app.offer_supersampling = 1;
  app.offer_frame_interpolation = 1;
  // Bit n of the mask permits aspect index n. The value 2 is bit 1, so the requested index 2 is
  // not permitted and becomes 1.
  app.aspect_mask = 2;  // 16:9 only
  const char *langs[3] = {"English", "Deutsch", "Francais"};
  app.language_labels = langs;
  app.language_count = 3;
  VantorLauncherCSettings s{};
  s.linear_filter = 7;
  s.sharp_fractional = 1;
  s.run_ahead = 9;
  s.deadzone[0] = 47;
  s.vsync_mode = 9;
  s.fmv_filter = 0;
  s.supersampling = 0;
  s.interp_fps = 100;
  s.aspect_index = 2;
  s.language = 5;
  auto m = Init(&s, &app);
  EXPECT_EQ(m->settings.linear_filter, 1);
  EXPECT_EQ(m->settings.sharp_fractional, 0);
  EXPECT_EQ(m->settings.run_ahead, 4);
  EXPECT_EQ(m->settings.deadzone[0], 45);
  EXPECT_EQ(m->settings.deadzone[1], 45);
  EXPECT_EQ(m->settings.vsync_mode, 1);
  EXPECT_EQ(m->settings.fmv_filter, 4);
  EXPECT_EQ(m->settings.supersampling, 1);
  EXPECT_EQ(m->settings.interp_fps, 0);
  EXPECT_EQ(m->settings.aspect_index, 1);
  EXPECT_EQ(m->settings.language, 2);
}

// A zeroed settings block must not leave the mouse at sensitivity 0, so init fills in usable
// values. With pad modes offered, the mode depends on the input source: slot 2 has source 1, the
// keyboard, and gets mode 2, while slot 1 has source 2 and gets mode 1.
TEST(ModelInit, MouseDefaultsAndPadModes) {
  VantorLauncherCAppInfo app{};
  app.offer_mouse_source = 1;
  app.offer_input_sources = 1;
  app.offer_pad_modes = 1;
  app.console_name = "SUPER NINTENDO";
  VantorLauncherCSettings s{};
  s.input_source[1] = 2;
  s.input_source[2] = 1;
  auto m = Init(&s, &app);
  EXPECT_EQ(m->settings.input_source[0], 1);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.06f);
  EXPECT_EQ(m->settings.mouse_invert_y, 1);
  EXPECT_EQ(m->settings.mouse_binds[2], -1);
  EXPECT_EQ(m->settings.pad_mode[2], 2);  // keyboard player
  EXPECT_EQ(m->settings.pad_mode[1], 1);  // 0 becomes 1
  // When the app does not offer pad modes, its own default replaces the stored ones. The default
  // of 7 is limited to 2, and it reaches slot 5 too, beyond the two players of this console.
  app.offer_pad_modes = 0;
  app.default_pad_mode = 7;
  EXPECT_EQ(Init(&s, &app)->settings.pad_mode[5], 2);
}

// Init copies the block behind app.defaults instead of keeping the pointer. The change to 90 after
// init therefore has no effect, and restoring brings back 40.
TEST(ModelInit, DefaultsSnapshotIsCopied) {
  VantorLauncherCSettings defaults{};
  defaults.volume = 40;
  VantorLauncherCAppInfo app{};
  app.defaults = &defaults;
  auto m = Init(nullptr, &app);
  defaults.volume = 90;
  EXPECT_TRUE(m->defaults_available);
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.volume, 40);
}

// The volume is changed after init to show that commit hands out the model's current settings and
// not the block it started from. A null target has to be ignored without a crash.
TEST(ModelCommit, CopiesWholeBlockAndIgnoresNull) {
  VantorLauncherCSettings s{};
  s.window_scale = 3;
  s.rewind_depth = 100;
  s.rewind_interval = 4;
  auto m = Init(&s, nullptr);
  m->settings.volume = 55;
  launcher_model_commit(m.get(), nullptr);
  VantorLauncherCSettings out;
  // Filling the target with 0xAB makes each byte that commit leaves untouched show up in the
  // memcmp. That comparison includes padding, so the block has to be copied as a whole, not field
  // by field.
  std::memset(&out, 0xAB, sizeof out);
  launcher_model_commit(m.get(), &out);
  EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0);
  EXPECT_EQ(out.volume, 55);
}

// The size given to copy_str includes the terminator: 4 bytes hold "abc" and 1 byte holds the
// empty string. A null source also gives an empty string. For a null target there is nothing to
// compare; the call just has to return.
TEST(ModelHelpers, CopyStrAndStreqCi) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  copy_str(buf, 1, "abc");
  EXPECT_STREQ(buf, "");
  copy_str(buf, sizeof buf, "abcdef");
  EXPECT_STREQ(buf, "abc");
  copy_str(buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "");
  copy_str(nullptr, 4, "a");
  EXPECT_TRUE(lps_streq_ci("Game Boy", "GAME BOY"));
  EXPECT_FALSE(lps_streq_ci("GAME BOY ", "GAME BOY"));
  EXPECT_FALSE(lps_streq_ci(nullptr, "x"));
}

TEST(Profiles, SnesAndBrandImages) {
  const LauncherSystemProfile &p = kSystemProfileSnes;
  // 0xC7FF has bits 0 to 10, 14 and 15 set, leaving out bits 11 to 13.
  EXPECT_EQ(p.hotkey_mask, 0xC7FFu);
  EXPECT_EQ(p.button_count, 12);
  EXPECT_EQ(p.max_players, 2);
  EXPECT_STREQ(p.dashboard_panels[0], "game");
  EXPECT_STREQ(p.dashboard_panels[1], "controller");
  // Panel lists end with a null pointer, so code that walks them needs no count. A new panel has
  // to go in before it.
  EXPECT_EQ(p.dashboard_panels[2], nullptr);
  EXPECT_STREQ(p.settings_panels[2], "hotkeys");
  EXPECT_EQ(p.settings_panels[3], nullptr);
  EXPECT_STREQ(p.rom_pattern_desc, "SNES ROM (.sfc .smc .fig .swc)");
  EXPECT_STREQ(launcher_profile_brand_image(&p), "brand_mark.tga");
  EXPECT_EQ(launcher_profile_brand_image(&kSystemProfileN64), nullptr);
  EXPECT_STREQ(launcher_profile_brand_image(&kSystemProfilePsx), "brand_psx.tga");
  // Each button's id must equal its position in the table, so that an id can serve directly as an
  // index. Inserting or moving a button without renumbering breaks this for its profile.
  for (const LauncherSystemProfile *q : kSystemProfiles)
    for (int i = 0; i < q->button_count; ++i) EXPECT_EQ(q->buttons[i].id, i) << q->id;
}

// Ids are matched without regard to case, and "gbz" reaches the gb theme by its first letters. The
// more specific gba and gbc must win over that rule. "n6" is too short for n64 and gets the
// default, as does null.
TEST(Theme, ChoiceById) {
  struct Case {
    const char *id;
    const char *want;
  } cases[] = {{"GBA", "gba"}, {"gbz", "gb"},     {"Genesis", "gen"}, {"N64", "n64"}, {"n6", "default"},
               {"PSX", "ps"},  {"snes", "default"}, {nullptr, "default"}, {"gbc", "gbc"}, {"NES", "nes"},
               {"nds", "nds"}};
  for (const Case &c : cases) EXPECT_STREQ(launcher_theme_name_for(c.id), c.want) << (c.id ? c.id : "(null)");
  LauncherTheme t{};
  launcher_theme_build(nullptr, &t);
  EXPECT_FLOAT_EQ(t.background.r, 0.039f);
  EXPECT_EQ(t.scanlines, 1);
  EXPECT_FLOAT_EQ(t.scanline.a, 0.18f);
  EXPECT_FLOAT_EQ(t.row_height, 44.0f);
  // The same struct is filled a second time, so build has to overwrite what the default theme left
  // behind: scanlines goes from 1 back to 0.
  launcher_theme_build("gb", &t);
  EXPECT_FLOAT_EQ(t.on_accent.r, 0.043f);
  EXPECT_EQ(t.scanlines, 0);
}

// The host finds fields by their position in this block. Adding, resizing or moving a field shifts
// these numbers, and a host built for the old layout would then read the wrong bytes.
TEST(SettingsBlock, LayoutTheHostReadsBack) {
  EXPECT_EQ(sizeof(VantorLauncherCSettings), 11028u);
  EXPECT_EQ(offsetof(VantorLauncherCSettings, language), 696u);
  EXPECT_EQ(offsetof(VantorLauncherCSettings, skip_launcher), 96u);
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  EXPECT_STREQ(launcher_i18n_language(), "en");
  char buf[8] = "x";
  EXPECT_EQ(vantor_launcher_relaunch_exe(buf, sizeof buf), 0);
}

}  // namespace

namespace {

// A patch switch without a patch path is turned off at init, and the leftover source path is
// cleared with it. The second init runs on the same model, so it must replace the results of the
// first.
TEST(ModelInit, RomPatchSwitchNeedsAPatchPath) {
  VantorLauncherCAppInfo app{};
  app.rom_patch_supported = 1;
  VantorLauncherCSettings s{};
  s.rom_patch_enabled = 1;
  copy_str(s.rom_patch_source_path, sizeof s.rom_patch_source_path, "old.sfc");
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &s, &app, nullptr);
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m->settings.rom_patch_source_path, "");
  copy_str(s.rom_patch_path, sizeof s.rom_patch_path, "fix.ips");
  launcher_model_init(m.get(), &s, &app, nullptr);
  EXPECT_EQ(m->settings.rom_patch_enabled, 1);
  EXPECT_STREQ(m->settings.rom_patch_path, "fix.ips");
  // Patch switch on without a path blocks Play.
  m->settings.rom_patch_path[0] = '\0';
  // The loaded flag and the size label are set by hand, so no ROM file is needed and the empty
  // patch path is the one thing that blocks the launch.
  m->rom_loaded = 1;
  copy_str(m->rom_size_label, sizeof m->rom_size_label, "1.00 MB (8 Mbit)");
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  m->settings.rom_patch_enabled = 0;
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
  // A running job blocks the launch even when all else is in order. No worker thread exists here;
  // the flag alone decides.
  m->setup_job_running = 1;
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
}

}  // namespace
