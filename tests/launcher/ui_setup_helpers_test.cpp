// Pure helpers of the setup wizard, the BIOS dialogs and the assist tools page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_setup.h"

namespace {

using namespace launcher_ui;

// Calls the helpers directly, mostly with tables of inputs and expected results, so no window or
// ImGui frame is needed. Helpers that read a model get one that is zeroed first and then given
// just the fields the case depends on. The text cutter takes its measuring function as a
// parameter, and a byte counter in that place makes the expected cuts computable by hand. The
// models are static and keep their contents, so each test wipes or overwrites them before use.
TEST(UiSetupHelpers, ConsoleKindFromName) {
  const struct {
    const char *name;
    int kind;
  } cases[] = {
      {"PLAYSTATION", kSetupPlayStation},
      {"Sony PlayStation", kSetupPlayStation},  // maker's name first
      {"psx", kSetupPlayStation},                // lower case
      {"PS1 (NTSC)", kSetupPlayStation},
      {"GAME BOY ADVANCE SP", kSetupGba},        // model suffix
      {"gba", kSetupGba},
      {"Super Nintendo Entertainment System", kSetupSnes},
      {"SNES", kSetupSnes},
      {"GAME BOY", kSetupGeneric},
      {"", kSetupGeneric},
      {nullptr, kSetupGeneric},
  };
  for (const auto &c : cases) EXPECT_EQ(setup_console_kind(c.name), c.kind) << (c.name ? c.name : "(null)");
}

TEST(UiSetupHelpers, TrackImageExtension) {
  // The result keeps the spelling found in the path, as in ".IMG". The last extension of the file
  // name decides: "game.bin.cue" gives no warning, nor does a folder called "games.bin".
  const struct {
    const char *path;
    const char *ext;  // null: no warning
  } cases[] = {
      {"/games/Game (Track 1).bin", ".bin"}, {"C:\\games\\GAME.IMG", ".IMG"}, {"/games/game.cue", nullptr},
      {"/games/game.bin.cue", nullptr},      {"/games.bin/game", nullptr},    {"/games/game.binx", nullptr},
      {"game.Bin", ".Bin"},                  {"", nullptr},                   {nullptr, nullptr},
  };
  for (const auto &c : cases) {
    const char *got = setup_track_image_extension(c.path);
    if (!c.ext) {
      EXPECT_EQ(got, nullptr) << c.path;
    } else {
      ASSERT_NE(got, nullptr) << c.path;
      EXPECT_STREQ(got, c.ext);
    }
  }
}

TEST(UiSetupHelpers, WarningMessages) {
  EXPECT_TRUE(setup_message_is_warning("WARNING: low disk space"));
  EXPECT_TRUE(setup_message_is_warning("Building. Do not close the launcher."));
  EXPECT_TRUE(setup_message_is_warning("DO NOT unplug"));
  EXPECT_FALSE(setup_message_is_warning("warning in lower case"));
  // "Do not" in mixed case isn't enough by itself: the line about closing the launcher counts as a
  // warning, this one doesn't.
  EXPECT_FALSE(setup_message_is_warning("Do not worry"));
  EXPECT_FALSE(setup_message_is_warning(""));
  EXPECT_FALSE(setup_message_is_warning(nullptr));
}

// Ten bytes per line, two lines allowed: height is the line count.
float TenPerLine(const char *text, void *) { return static_cast<float>((std::strlen(text) + 9) / 10); }

// Checks the structure alone: a known lead byte followed by the right number of continuation
// bytes. Overlong forms and surrogates would pass.
bool ValidUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A stray
    // continuation byte such as 0xA9 matches no pattern and gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The second condition catches a character cut off by the end of the string, and keeps the
    // loop below inside it.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(UiSetupHelpers, FitTextHeight) {
  const std::string ell = "\xE2\x80\xA6";
  EXPECT_EQ(fit_text_height("short", 2, TenPerLine, nullptr), "short");
  // Twenty bytes measure (20 + 9) / 10 = 2 lines and are returned whole, without an ellipsis; one
  // more byte measures 3.
  EXPECT_EQ(fit_text_height("exactly twenty bytes", 2, TenPerLine, nullptr), "exactly twenty bytes");
  // 21 bytes: the longest prefix that fits with the 3-byte ellipsis is 17 bytes.
  EXPECT_EQ(fit_text_height("twenty-one bytes here", 2, TenPerLine, nullptr), std::string("twenty-one bytes ") + ell);
  EXPECT_EQ(fit_text_height("", 2, TenPerLine, nullptr), "");
  EXPECT_EQ(fit_text_height(nullptr, 2, TenPerLine, nullptr), "");
  // A 300-byte message of 3-byte characters: the cut falls on a character boundary.
  std::string dashes;
  for (int i = 0; i < 100; ++i) dashes += "\xE2\x80\x94";
  const std::string cut = fit_text_height(dashes.c_str(), 2, TenPerLine, nullptr);
  // 17 bytes are left beside the ellipsis, and five whole dashes take 15 of them; a sixth would
  // need 18.
  EXPECT_EQ(cut, dashes.substr(0, 15) + ell);
  EXPECT_TRUE(ValidUtf8(cut));
  // Mixed widths: every cut is valid UTF-8, a prefix of the text, and fits.
  std::string mixed;
  // Twenty rounds of 1 + 2 + 4 bytes make 140 bytes, or 14 lines, so the text has to be cut at
  // each limit from 1 to 6.
  for (int i = 0; i < 60; ++i) mixed += (i % 3 == 0) ? "a" : (i % 3 == 1) ? "\xC3\xA9" : "\xF0\x9F\x98\x80";
  for (float lines = 1; lines <= 6; ++lines) {
    const std::string got = fit_text_height(mixed.c_str(), lines, TenPerLine, nullptr);
    // Guards the unsigned subtraction below, which would wrap for a shorter result.
    ASSERT_GE(got.size(), ell.size());
    EXPECT_TRUE(ValidUtf8(got)) << lines;
    EXPECT_EQ(mixed.compare(0, got.size() - ell.size(), got, 0, got.size() - ell.size()), 0) << lines;
    EXPECT_LE(TenPerLine(got.c_str(), nullptr), lines) << got;
  }
}

TEST(UiSetupHelpers, UrlSchemes) {
  EXPECT_TRUE(url_scheme_allowed("https://example.org/x"));
  // The scheme is compared without regard to case, but as a whole: "httpsx" below is refused
  // although it begins with "https".
  EXPECT_TRUE(url_scheme_allowed("HTTP://example.org"));
  EXPECT_FALSE(url_scheme_allowed("file:///etc/passwd"));
  EXPECT_FALSE(url_scheme_allowed("javascript:alert(1)"));
  EXPECT_FALSE(url_scheme_allowed("httpsx://a"));
  EXPECT_FALSE(url_scheme_allowed(""));
  EXPECT_FALSE(url_scheme_allowed(nullptr));
}

TEST(UiSetupHelpers, FinishBlockerFirstMatchingReason) {
  static LauncherModel base;
  // The base is a model that may finish while netplay is off; each case changes a copy of it.
  std::memset(&base, 0, sizeof base);
  base.media_noun = "disc";
  base.profile = &kSystemProfilePsx;
  base.rom_loaded = 1;
  std::strcpy(base.rom_path, "/g/game.cue");
  base.bios_required = 1;
  base.bios_ok = 1;
  base.disc_info.tracks_ok = 1;
  struct Case {
    const char *what;
    void (*edit)(LauncherModel *);
    const char *tip;  // null: no tooltip
  };
  // The "job" case also fails the BIOS check, which shows that the running job is reported first.
  // Bad tracks block when netplay is enabled and are ignored offline.
  const Case cases[] = {
      {"ready", [](LauncherModel *) {}, nullptr},
      {"no rom", [](LauncherModel *m) { m->rom_loaded = 0; }, "Select a disc first"},
      {"empty path", [](LauncherModel *m) { m->rom_path[0] = 0; }, "Select a disc first"},
      {"job", [](LauncherModel *m) { m->setup_job_running = 1, m->bios_ok = 0; }, "Wait for the current job to finish"},
      {"rebuild", [](LauncherModel *m) { m->bios_needs_rebuild = 1; },
       "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
      {"bios", [](LauncherModel *m) { m->bios_ok = 0; }, "BIOS check required"},
      {"tracks, bios ok", [](LauncherModel *m) { m->netplay_enabled = 1, m->disc_info.tracks_ok = 0; },
       "Disc mount / track layout not accepted"},
      {"tracks offline", [](LauncherModel *m) { m->disc_info.tracks_ok = 0; }, nullptr},
      {"no bios, tracks", [](LauncherModel *m) { m->bios_required = 0, m->bios_ok = 0, m->netplay_enabled = 1; },
       nullptr},
      {"no bios, bad tracks",
       [](LauncherModel *m) { m->bios_required = 0, m->netplay_enabled = 1, m->disc_info.tracks_ok = 0; },
       "Disc mount / track layout not accepted"},
      {"no bios, cartridge",
       [](LauncherModel *m) {
         // The same state as the case before except for the profile: with this one, bad tracks are
         // no reason to block.
         m->bios_required = 0, m->netplay_enabled = 1, m->disc_info.tracks_ok = 0, m->profile = &kSystemProfileSnes;
       },
       nullptr},
  };
  for (const Case &c : cases) {
    static LauncherModel m;
    // Copying the base again undoes the edits of the previous case.
    std::memcpy(&m, &base, sizeof m);
    c.edit(&m);
    char buf[160];
    const char *got = setup_finish_blocker_text(&m, buf, sizeof buf);
    if (!c.tip) {
      EXPECT_EQ(got, nullptr) << c.what << ": " << got;
    } else {
      ASSERT_NE(got, nullptr) << c.what;
      EXPECT_STREQ(got, c.tip) << c.what;
    }
  }
}

TEST(UiSetupHelpers, MediaOkAndGenerateBlocker) {
  static LauncherModel m;
  std::memset(&m, 0, sizeof m);
  EXPECT_FALSE(setup_media_ok(&m));
  m.rom_loaded = 1;
  std::strcpy(m.rom_path, "/g/game.cue");
  std::strcpy(m.rom_size_label, "--");
  EXPECT_FALSE(setup_media_ok(&m)) << "size unknown";
  std::strcpy(m.rom_size_label, "0.01 MB");
  // The profile pointer is still null here, and that is treated like a system without a disc
  // check.
  EXPECT_TRUE(setup_media_ok(&m)) << "cartridge profile: no disc verdict needed";
  m.profile = &kSystemProfilePsx;
  for (int state : {0, 3}) {
    m.disc_info.verify_state = state;
    EXPECT_FALSE(setup_media_ok(&m)) << state;
  }
  // Of the states tried, 0 and 3 are refused; 7 passes like 1 and 2.
  for (int state : {1, 2, 7}) {
    m.disc_info.verify_state = state;
    EXPECT_TRUE(setup_media_ok(&m)) << state;
  }
  EXPECT_NE(std::strstr(bios_generate_blocker(&m), "project/SDK not found"), nullptr);
  // The callback is not run here; its presence is enough to lift the blocker.
  m.prepare_progress_callback = [](const char *, char *, size_t, char *, size_t, VantorLauncherCProgressFn,
                                   void *) { return 0; };
  EXPECT_EQ(bios_generate_blocker(&m), nullptr);
  // The path and the loaded flag are taken away in turn, since either one missing has to block.
  m.rom_path[0] = '\0';
  EXPECT_STREQ(bios_generate_blocker(&m), "Select a disc image first");
  m.rom_loaded = 0;
  std::strcpy(m.rom_path, "/g/game.cue");
  EXPECT_STREQ(bios_generate_blocker(&m), "Select a disc image first");
}

TEST(UiSetupHelpers, AssistPadLabels) {
  // The codes fall into ranges. From 1 the button index is code - 1, so 10 is index 9, "l1". From
  // 100 each axis has two codes, minus then plus: 109 is axis 4, plus. From 1000 the rest is a bit
  // mask: 3 sets bits 0 and 1, "a + b", and an empty mask is unbound.
  const struct {
    int code;
    const char *text;
  } cases[] = {
      {0, "(unbound)"},       {-5, "(unbound)"},      {1, "a"},           {5, "select"},  // button 4 = back
      {10, "l1"},             {11, "r1"},             {8, "l3"},          {99, "button"},
      {100, "leftx-"},        {101, "leftx+"},        {109, "lefttrigger+"}, {110, "righttrigger-"},
      {999, "axis+"},         {1000, "(unbound)"},    {1000 + 3, "a + b"},
      {1000 + (1 << 9) + (1 << 10), "l1 + r1"},
  };
  for (const auto &c : cases) {
    char out[48];
    assist_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  // Every button of a 32-bit chord: cut to 47 characters.
  char out[48];
  assist_pad_label(0x7FFFFFFF, out, sizeof out);
  // 47 characters and the terminating zero fill the 48-byte buffer exactly.
  EXPECT_EQ(std::strlen(out), 47u);
  char tiny[4];
  assist_pad_label(1, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "a");
}

}  // namespace
