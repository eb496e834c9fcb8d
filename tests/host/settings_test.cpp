/*
 * Checks how the launcher's settings pass through their ini file and out to environment variables,
 * and how a ROM is searched for by identity. Tests write a small settings file into their own
 * temporary directory, load, save or store it, and compare the struct, the file text and the lines
 * on stderr. Two fixtures build on that directory: one clears the variables that KvSettingsApply
 * fills, the other installs a one-entry identity table for a synthetic image. Working directory,
 * environment and table belong to the whole process, so the fixtures have to undo their changes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/files/rom_identity.h"
#include "host/files/settings.h"
#include "temp_files.h"

namespace {

using kvtest::ReadText;
using kvtest::WriteText;

// Every test runs in its own empty working directory.
class SettingsTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir_ must stay declared before cwd_: the
  // directory has to exist before it is entered, and cwd_ is destroyed first, while it is still
  // there.
  SettingsTest() : cwd_(dir_.path()) {}
  kvtest::TempDir dir_;
  kvtest::ScopedChdir cwd_;
};

// The result depends on the working directory, because the default language looks for the German
// files there. Tests that need those files write them before calling this.
KvSettings Defaults() {
  KvSettings s;
  KvSettingsDefaults(&s);
  return s;
}

// Writes the text as the settings file and loads it. Loading must return true even for bad values,
// since each key falls back on its own and does not fail the file.
KvSettings LoadText(const std::string &text) {
  WriteText("kv-settings.ini", text);
  KvSettings s;
  // The fill makes a field that the load forgets stand out, where a zeroed struct could pass by
  // chance.
  std::memset(&s, 0x5A, sizeof s);
  EXPECT_TRUE(KvSettingsLoad(&s, "kv-settings.ini"));
  return s;
}

TEST_F(SettingsTest, DefaultsAndMissingFile) {
  KvSettings s;
  std::memset(&s, 0x5A, sizeof s);
  // A missing file is not a failure: the load returns true with the defaults and, as checked at
  // the end, does not create the file.
  EXPECT_TRUE(KvSettingsLoad(&s, "kv-settings.ini"));
  EXPECT_STREQ(s.rom, "");
  EXPECT_EQ(s.skip_launcher, 0);
  EXPECT_EQ(s.window_scale, 3);
  EXPECT_EQ(s.fullscreen, 0);
  EXPECT_EQ(s.linear_filter, 0);
  EXPECT_EQ(s.enable_audio, 1);
  EXPECT_EQ(s.widescreen, 1);
  EXPECT_EQ(s.language, 0);
  EXPECT_EQ(s.duzu, 1);
  EXPECT_EQ(s.large_maps, 0);
  EXPECT_EQ(s.terrain_style, 0);
  EXPECT_EQ(s.land_type, 0);
  EXPECT_FALSE(kvtest::Exists("kv-settings.ini"));
}

TEST_F(SettingsTest, DefaultLanguageIsGermanOnlyWithBothGermanFiles) {
  WriteText("translation_de.bin", "x");
  // One file is not enough. KvSettingsApply needs the same pair, so the default never picks a
  // German that could not start.
  EXPECT_EQ(Defaults().language, 0);
  WriteText("translation_de_selector.kvpk", "x");
  EXPECT_EQ(Defaults().language, 1);
}

TEST_F(SettingsTest, SaveWritesTheExactTextAndLoadsItBack) {
  KvSettings s = Defaults();
  // The choices differ from the defaults, for example scale 5 against 3 and French against
  // English, so a key that is dropped on the way out or back shows up.
  std::strcpy(s.rom, "/games/Civora (E).sfc");
  s.skip_launcher = 1;
  s.window_scale = 5;
  s.fullscreen = 2;
  s.linear_filter = 1;
  s.enable_audio = 0;
  s.output_rate = 48000;
  s.volume = 35;
  s.widescreen = 0;
  s.language = 2;
  s.duzu = 0;
  s.large_maps = 4;
  s.terrain_style = 7;
  s.land_type = 3;
  ASSERT_TRUE(KvSettingsSave(&s, "kv-settings.ini"));
  EXPECT_EQ(ReadText("kv-settings.ini"),
            "; Plexa Vantor settings, written by the launcher.\n"
            "; Environment variables set by hand take precedence.\n"
            "[Launcher]\nrom=/games/Civora (E).sfc\nskip_launcher=1\n"
            "[Display]\nwindow_scale=5\nfullscreen=2\nlinear_filter=1\nwidescreen=0\n"
            "[Audio]\nenable_audio=0\noutput_rate=48000\nvolume=35\n"
            "[Game]\nlanguage=fr\nduzu=0\nlarge_maps=4\nterrain_style=7\nland_type=3\n");
  // The save goes through this temporary name, which must be gone once the rename has succeeded.
  EXPECT_FALSE(kvtest::Exists("kv-settings.ini.tmp"));

  KvSettings back;
  // The byte comparison below covers the unused tail of rom too, so the load must leave the same
  // bytes there as the defaults followed by strcpy.
  ASSERT_TRUE(KvSettingsLoad(&back, "kv-settings.ini"));
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0) << "every field, the extra-scenario choice included";
}

// Keys must match exactly up to the equals sign, so another case, a blank before the sign or a
// leading #, ; or [ leaves the default in place. Section names play no part: skip_launcher counts
// under [Display] as well. When a key comes twice, the last line wins.
TEST_F(SettingsTest, LoadRules) {
  using Field = std::function<int(const KvSettings &)>;
  Field scale = [](const KvSettings &s) { return s.window_scale; };
  Field full = [](const KvSettings &s) { return s.fullscreen; };
  Field land = [](const KvSettings &s) { return s.land_type; };
  Field style = [](const KvSettings &s) { return s.terrain_style; };
  Field maps = [](const KvSettings &s) { return s.large_maps; };
  Field lang = [](const KvSettings &s) { return s.language; };
  Field duzu = [](const KvSettings &s) { return s.duzu; };
  Field skip = [](const KvSettings &s) { return s.skip_launcher; };
  Field rate = [](const KvSettings &s) { return s.output_rate; };
  Field volume = [](const KvSettings &s) { return s.volume; };
  // Numbers are read up to the first bad character and then clamped: "six" reads as 0 and becomes
  // scale 1, 12 becomes 8. Switches turn a nonzero number into 1, so duzu=7 gives 1 and abc gives
  // 0. The rate is stricter: 22050 and "48000Hz" both end at 32040 instead of a nearby value.
  struct Case {
    const char *text;
    Field field;
    int want;
  } cases[] = {
      {"window_scale=0\n", scale, 1},       {"window_scale=12\n", scale, 8},
      {"output_rate=44100\n", rate, 44100}, {"output_rate=22050\n", rate, 32040},
      {"output_rate=48000Hz\n", rate, 32040}, {"volume=55\n", volume, 55},
      {"volume=140\n", volume, 100},        {"volume=-1\n", volume, 0},
      {"window_scale=1\n", scale, 1},       {"window_scale=2\n", scale, 2},
      {"window_scale=-5\n", scale, 1},      {"window_scale=six\n", scale, 1},
      {"window_scale= 4\n", scale, 4},      {"fullscreen=-3\n", full, 0},
      {"fullscreen=3\n", full, 2},          {"land_type=9\n", land, 8},
      {"terrain_style=-1\n", style, 0},     {"large_maps=6\n", maps, 5},
      {"language=de\n", lang, 1},           {"language=DE\n", lang, 0},
      {"language=fr \n", lang, 0},          {"language=xx\n", lang, 0},
      {"duzu=0\n", duzu, 0},                {"duzu=abc\n", duzu, 0},
      {"duzu=7\n", duzu, 1},                {"sylt=0\n", duzu, 1},
      {"skip_launcher=1\r\n", skip, 1},     {"Skip_Launcher=1\n", skip, 0},
      {"skip_launcher =1\n", skip, 0},      {"#skip_launcher=1\n", skip, 0},
      {";skip_launcher=1\n", skip, 0},      {"[skip_launcher=1]\n", skip, 0},
      {"[Display]\nskip_launcher=1\n", skip, 1},
      {"skip_launcher\n", skip, 0},         {"skip_launcher=1\nskip_launcher=0\n", skip, 0},
  };
  // LoadText replaces the file and refills the struct for each row, so no row depends on an
  // earlier one.
  for (const Case &c : cases) EXPECT_EQ(c.field(LoadText(c.text)), c.want) << c.text;
}

// A value its key does not accept keeps the rule's outcome and gets one line naming the
// file, the key, the value and what is accepted; accepted values are read in silence.
TEST_F(SettingsTest, UnacceptedValuesAreToldWithTheirOutcome) {
  const std::string rom_too_long = "settings: the rom path in kv-settings.ini is longer than 1023 characters; ignored\n";
  // Builds the expected stderr line; rest carries both the accepted values and the outcome in
  // brackets.
  auto line = [](const std::string &kv, const std::string &rest) {
    return "settings: kv-settings.ini: " + kv + " is not accepted; expected " + rest + "\n";
  };
  using Field = int KvSettings::*;
  // A complaint does not mean the value is dropped: "1x" is reported and still taken as 1, while
  // language=DE is ignored. The row of 100 nines goes beyond an int, must still clamp to 8, and is
  // shown cut to 63 characters and three dots.
  const struct Case {
    // A std::string, because one row holds a NUL that would end a C string early. Its explicit
    // length 14 counts 12 visible characters, the NUL and the newline.
    std::string text;
    Field field;  // nullptr: the rom path stays empty
    int want;
    std::string err;
  } cases[] = {
      {"enable_audio=banana\n", &KvSettings::enable_audio, 0, line("enable_audio=banana", "0 or 1 (taken as 0)")},
      {"widescreen=banana\n", &KvSettings::widescreen, 0, line("widescreen=banana", "0 or 1 (taken as 0)")},
      {"duzu=7\n", &KvSettings::duzu, 1, line("duzu=7", "0 or 1 (taken as 1)")},
      {"skip_launcher=1x\n", &KvSettings::skip_launcher, 1, line("skip_launcher=1x", "0 or 1 (taken as 1)")},
      {"linear_filter=1\n", &KvSettings::linear_filter, 1, ""},
      {"enable_audio=0\n", &KvSettings::enable_audio, 0, ""},
      {"window_scale=999\n", &KvSettings::window_scale, 8, line("window_scale=999", "1 to 8 (taken as 8)")},
      {"window_scale=0\n", &KvSettings::window_scale, 1, line("window_scale=0", "1 to 8 (taken as 1)")},
      {"window_scale=six\n", &KvSettings::window_scale, 1, line("window_scale=six", "1 to 8 (taken as 1)")},
      {"window_scale= 4\n", &KvSettings::window_scale, 4, ""},
      {"window_scale=" + std::string(100, '9') + "\n", &KvSettings::window_scale, 8,
       line("window_scale=" + std::string(63, '9') + "...", "1 to 8 (taken as 8)")},
      {"fullscreen=3\n", &KvSettings::fullscreen, 2, line("fullscreen=3", "0 to 2 (taken as 2)")},
      // Bytes that are not printable are shown as \xNN; a NUL makes the whole line a bad one.
      {"fullscreen=\x1b[2J\n", &KvSettings::fullscreen, 0, line("fullscreen=\\x1B[2J", "0 to 2 (taken as 0)")},
      {std::string("fullscreen=1\0\n", 14), &KvSettings::fullscreen, 0,
       "settings: kv-settings.ini: the line fullscreen=1\\x00 holds a NUL byte; ignored\n"},
      {"fullscreen=2\n", &KvSettings::fullscreen, 2, ""},
      {"large_maps=2x\n", &KvSettings::large_maps, 2, line("large_maps=2x", "0 to 5 (taken as 2)")},
      {"terrain_style=-1\n", &KvSettings::terrain_style, 0, line("terrain_style=-1", "0 to 8 (taken as 0)")},
      {"land_type=9\n", &KvSettings::land_type, 8, line("land_type=9", "0 to 8 (taken as 8)")},
      {"language=DE\n", &KvSettings::language, 0, line("language=DE", "en, de or fr (ignored)")},
      {"language=fr\n", &KvSettings::language, 2, ""},
      {"banana=1\n", &KvSettings::duzu, 1, ""},  // keys it does not know are passed over
      {"rom=" + std::string(1100, 'p') + "\n", nullptr, 0, rom_too_long},
      {"rom=" + std::string(1300, 'q') + "\n", nullptr, 0, rom_too_long},  // longer than a line may be
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    KvSettings s = LoadText(c.text);
    // Compared whole, not searched, so an accepted value must print nothing and a bad one exactly
    // its one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text.substr(0, 40);
    if (c.field)
      EXPECT_EQ(s.*c.field, c.want) << c.text.substr(0, 40);
    else
      EXPECT_STREQ(s.rom, "");
  }
  // The game's own rewrites of the file (map size, terrain) read it again in silence.
  WriteText("kv-settings.ini", "enable_audio=banana\n");
  testing::internal::CaptureStderr();
  // Success is silent here; the line naming the new map size belongs to save_large_map_setting,
  // tested further down.
  EXPECT_TRUE(KvSettingsStoreLargeMaps("kv-settings.ini", 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SettingsTest, RomLine) {
  // The first equals sign alone splits key from value, so "a=b.sfc" keeps its own. 1023 characters
  // is the longest path that is kept, and one more empties it.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"rom=/a b/c.sfc\n", "/a b/c.sfc"},
      {"rom = /x.sfc\n", ""},  // the key is "rom " and matches nothing
      {"rom=a=b.sfc\n", "a=b.sfc"},
      {"rom=" + std::string(1023, 'p') + "\n", std::string(1023, 'p')},
      {"rom=" + std::string(1024, 'p') + "\n", ""},  // never cut short into another name
      {"rom=" + std::string(1300, 'q') + "\n", ""},  // over-long line: passed over whole
      {"rom=first.sfc\rskip_launcher=1\n", "first.sfc"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    KvSettings s = LoadText(c.text);
    // Ends the capture and drops the text; the messages for long paths are compared in the test
    // above.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(s.rom), c.want) << c.text.substr(0, 40);
    // What follows the carriage return in the last row is dropped. Read as a line of its own, it
    // would turn this into 1.
    EXPECT_EQ(s.skip_launcher, 0);
  }
}

TEST_F(SettingsTest, LineBreakInRomPathIsRefusedAndTheOldFileKept) {
  KvSettings s = Defaults();
  ASSERT_TRUE(KvSettingsSave(&s, "kv-settings.ini"));
  const std::string before = ReadText("kv-settings.ini");
  // Written out as it stands, this path would become two lines, and the second would be read back
  // as a key.
  std::strcpy(s.rom, "evil.sfc\nskip_launcher=1");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvSettingsSave(&s, "kv-settings.ini"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("settings: "), std::string::npos);
  // The refusal has to come before the file is touched, so its text is unchanged to the byte.
  EXPECT_EQ(ReadText("kv-settings.ini"), before);
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFile) {
  // The target is a directory: the rename fails after the temporary file was written.
  std::filesystem::create_directories("kv-settings.ini/keep");
  KvSettings s = Defaults();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvSettingsSave(&s, "kv-settings.ini"));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_directory("kv-settings.ini/keep"));
  // A failed rename must also clear away the temporary file it leaves behind.
  EXPECT_FALSE(kvtest::Exists("kv-settings.ini.tmp"));
}

TEST_F(SettingsTest, RefusedFileIsNeitherReadNorOverwritten) {
  // A plain open of a FIFO for reading waits for a writer, so the file type has to be noticed
  // first. If that check were lost, this test would hang instead of failing.
  ASSERT_EQ(mkfifo("kv-settings.ini", 0600), 0);
  KvSettings s;
  testing::internal::CaptureStderr();
  // The load still returns true and gives the defaults, hence scale 3 below. The store must fail,
  // because it has no earlier choices to keep and would replace what is there.
  EXPECT_TRUE(KvSettingsLoad(&s, "kv-settings.ini"));
  EXPECT_FALSE(KvSettingsStoreLargeMaps("kv-settings.ini", 3));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("settings: kv-settings.ini is not a regular file"), std::string::npos) << err;
  EXPECT_EQ(s.window_scale, 3);
  struct stat st;
  ASSERT_EQ(stat("kv-settings.ini", &st), 0);
  // A store that wrote a temporary file and renamed it over this name would have left a regular
  // file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A huge file: refused unread and left as it is.
  std::string big(2u << 20, '#');
  // 2u << 20 is 2 MiB, above what the load accepts. Storing a single choice means reading the
  // other keys first, so a file that cannot be read cannot be rewritten either.
  WriteText("big.ini", big);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvSettingsStoreTerrain("big.ini", 1, 2));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("settings: big.ini is too large"), std::string::npos) << err;
  EXPECT_NE(err.find("settings: could not save terrain style"), std::string::npos) << err;
  EXPECT_EQ(std::filesystem::file_size("big.ini"), big.size());
}

TEST_F(SettingsTest, PlayNeverReplacesAFileThatCouldNotBeRead) {
  // A settings file over the limit gives the defaults; the save after PLAY keeps it as
  // kv-settings.ini.bak and writes the new one; with that name taken, nothing is replaced.
  const std::string big = "rom=kept.sfc\n" + std::string(2u << 20, '#');
  // The rom line at the front is what would be lost if a struct full of defaults were saved over
  // this file.
  WriteText("kv-settings.ini", big);
  KvSettings s;
  testing::internal::CaptureStderr();
  KvSettingsLoad(&s, "kv-settings.ini");
  s.window_scale = 5;
  // Unlike the store functions, which give up on an unreadable file, a full save moves it aside
  // and goes on. The backup's size shows that it was kept whole.
  EXPECT_TRUE(KvSettingsSave(&s, "kv-settings.ini"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kept as kv-settings.ini.bak"), std::string::npos) << err;
  EXPECT_EQ(std::filesystem::file_size("kv-settings.ini.bak"), big.size());
  EXPECT_NE(ReadText("kv-settings.ini").find("window_scale=5\n"), std::string::npos);
  // The backup from the first save still exists. Moving the big file aside again would destroy it,
  // so this save must refuse and leave both files alone.
  WriteText("kv-settings.ini", big);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvSettingsSave(&s, "kv-settings.ini"));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("already exists; neither is replaced"), std::string::npos) << err;
  EXPECT_EQ(std::filesystem::file_size("kv-settings.ini"), big.size());
}

TEST_F(SettingsTest, StoringMapSizeAndTerrainKeepsTheOtherChoices) {
  KvSettings s = Defaults();
  std::strcpy(s.rom, "game.sfc");
  s.duzu = 0;
  s.window_scale = 6;
  ASSERT_TRUE(KvSettingsSave(&s, "kv-settings.ini"));
  testing::internal::CaptureStderr();
  // Takes no path: it works on kv-settings.ini in the working directory, which the load below
  // confirms. It also prints the size, where 3840x3200 is 16 times 240x200 in each direction.
  save_large_map_setting(5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "new city map size: 3840x3200\n");
  // 9 is one above the range for land type and comes back as 8, while style 4 passes unchanged.
  ASSERT_TRUE(KvSettingsStoreTerrain("kv-settings.ini", 4, 9));
  KvSettings back;
  KvSettingsLoad(&back, "kv-settings.ini");
  EXPECT_EQ(back.large_maps, 5);
  EXPECT_EQ(back.terrain_style, 4);
  EXPECT_EQ(back.land_type, 8);
  // These three were set before the stores and survive because each store reads the file again and
  // changes just its own keys.
  EXPECT_EQ(back.duzu, 0);
  EXPECT_EQ(back.window_scale, 6);
  EXPECT_STREQ(back.rom, "game.sfc");
}

TEST(SettingsLanguage, Labels) {
  EXPECT_STREQ(KvLanguageLabel(0), "English");
  EXPECT_STREQ(KvLanguageLabel(1), "Deutsch");
  // The two escapes are the UTF-8 bytes of the c with cedilla. The literal is split after them
  // because the following a would otherwise be read as another hex digit of the escape.
  EXPECT_STREQ(KvLanguageLabel(2), "Fran\xc3\xa7" "ais");
  EXPECT_STREQ(KvLanguageLabel(3), "?");
  EXPECT_STREQ(KvLanguageLabel(-1), "?");
}

// Starts with the exported variables unset, so a test sees what KvSettingsApply itself put there.
// Tests change them with plain setenv and leave the clean-up to these guards.
class SettingsApplyTest : public SettingsTest {
 protected:
  kvtest::ScopedEnv ws_{"KV_WIDESCREEN", std::nullopt};
  kvtest::ScopedEnv ninth_{"KV_NINTH", std::nullopt};
  kvtest::ScopedEnv maps_{"KV_LARGE_MAPS", std::nullopt};
  kvtest::ScopedEnv tr_{"KV_TRANSLATION", std::nullopt};
  kvtest::ScopedEnv pk_{"KV_PACKET_PATCH", std::nullopt};

  std::string Apply(const KvSettings &s) {
    testing::internal::CaptureStderr();
    KvSettingsApply(&s);
    return testing::internal::GetCapturedStderr();
  }
  static std::string Env(const char *name) {
    // Unset and empty need different results, since KvSettingsApply treats both as free to fill
    // and the tests must tell which one is left.
    const char *v = std::getenv(name);
    return v ? v : "<unset>";
  }
};

TEST_F(SettingsApplyTest, ExportsOnlyIntoUnsetOrEmptyVariables) {
  setenv("KV_WIDESCREEN", "0", 1);
  setenv("KV_NINTH", "", 1);
  KvSettings s = Defaults();
  s.large_maps = 3;
  std::string err = Apply(s);
  EXPECT_EQ(Env("KV_WIDESCREEN"), "0") << "a value set by the user wins";
  EXPECT_EQ(Env("KV_NINTH"), "1") << "an empty value is replaced";
  EXPECT_EQ(Env("KV_LARGE_MAPS"), "3");
  EXPECT_EQ(Env("KV_TRANSLATION"), "<unset>");
  // The line reports the settings, not the environment: it says widescreen=1 although the user's
  // KV_WIDESCREEN=0 stays in force.
  EXPECT_EQ(err, "settings: widescreen=1 language=en duzu=1 scale=3 fullscreen=0 audio=1\n");

  setenv("KV_WIDESCREEN", "", 1);
  Apply(s);
  // The setting is a switch, but switching it on exports 96 rather than 1.
  EXPECT_EQ(Env("KV_WIDESCREEN"), "96");
}

TEST_F(SettingsApplyTest, TranslationNeedsBothFiles) {
  KvSettings s = Defaults();
  s.language = 1;
  WriteText("translation_de.bin", "x");
  // With one file missing, neither variable may be exported, since the translation works as a
  // pair. The summary still says language=de, because the saved choice is not changed by starting
  // in English.
  std::string err = Apply(s);
  EXPECT_EQ(Env("KV_TRANSLATION"), "<unset>");
  EXPECT_EQ(Env("KV_PACKET_PATCH"), "<unset>");
  EXPECT_EQ(err,
            "settings: Deutsch needs translation_de.bin and translation_de_selector.kvpk next to the game; "
            "starting in English\n"
            "settings: widescreen=1 language=de duzu=1 scale=3 fullscreen=0 audio=1\n");

  WriteText("translation_de_selector.kvpk", "x");
  // The same settings now succeed, so the files are looked up on each call and not remembered from
  // the first.
  err = Apply(s);
  EXPECT_EQ(Env("KV_TRANSLATION"), "translation_de.bin");
  EXPECT_EQ(Env("KV_PACKET_PATCH"), "translation_de_selector.kvpk");
  EXPECT_EQ(err.find("starting in English"), std::string::npos);
}

// KvFindRom over synthetic files, with a test identity table for a small image.
class FindRomTest : public SettingsTest {
 protected:
  void SetUp() override {
    image_.resize(kSize);
    // Mixing in the higher bits of i makes the 256-byte pages differ from one another, so the
    // contents are not one short repeated pattern.
    for (size_t i = 0; i < kSize; i++) image_[i] = static_cast<uint8_t>(i ^ (i >> 7));
    uint8_t sha[20];
    KvRomSha1(image_.data(), kSize, sha);
    static const char *d = "0123456789abcdef";
    sha_hex_.clear();
    for (uint8_t b : sha) {
      sha_hex_ += d[b >> 4];
      sha_hex_ += d[b & 15];
    }
    // The entry is given a pointer into sha_hex_, so the string must be complete by now and stay
    // unchanged while the table is installed; appending later could move its characters.
    entry_ = KvRomIdentity{KV_ROM_PROFILE_DE, "test", kSize, KvRomCrc32(image_.data(), kSize), sha_hex_.c_str()};
    KvRomSetIdentityTable(&entry_, 1);
  }
  // Runs before the fixture's members are destroyed, so the table stops referring to entry_ and
  // sha_hex_ while they still exist.
  void TearDown() override { KvRomSetIdentityTable(nullptr, 0); }
  // Works on its own copy, so the caller's image stays plain. The result has 512 + 8192 = 8704
  // bytes.
  std::vector<uint8_t> Headered(std::vector<uint8_t> image) {
    image.insert(image.begin(), 512, 0);
    return image;
  }
  std::string Find(int profile = KV_ROM_PROFILE_DE, size_t capacity = 256) {
    // The preset text would show up if the search reported success without writing a name.
    // capacity is just what the search is told; the array itself always has 256 bytes.
    char name[256] = "unchanged";
    return KvFindRom(profile, name, capacity) ? std::string(name) : std::string("<none>");
  }
  // A multiple of 1024, so the plain image has no 512 bytes left over and is not mistaken for one
  // with a copier header.
  static constexpr size_t kSize = 8192;
  std::vector<uint8_t> image_;
  std::string sha_hex_;
  KvRomIdentity entry_;
};

TEST_F(FindRomTest, FindsTheImageByIdentityAndPassesOverEverythingElse) {
  std::vector<uint8_t> other = image_;
  // One flipped bit keeps the size right, so the contents have to be checked to reject this image.
  other[4000] ^= 1;
  kvtest::WriteBytes("other.SMC", Headered(other));  // headered copy of another image
  kvtest::WriteBytes("wrong.sfc", other);            // right size, wrong contents
  kvtest::WriteBytes("short.sfc", std::vector<uint8_t>(image_.begin(), image_.end() - 1024));
  kvtest::WriteBytes("right.txt", image_);           // right contents, wrong extension
  kvtest::WriteBytes("noext", image_);
  std::filesystem::create_directories("dir.sfc");
  ASSERT_EQ(mkfifo("pipe.smc", 0600), 0);  // must not block the search
  // resize_file needs a file that exists, so an empty one is created first and then grown to 4
  // GiB.
  kvtest::WriteBytes("huge.sfc", {});
  std::filesystem::resize_file("huge.sfc", 4ull << 30);  // sparse: must not be read
  // right.txt and noext hold the true image, so this also shows that the extension decides before
  // the contents do.
  EXPECT_EQ(Find(), "<none>");

  // The capital extension checks that .sfc is compared without regard to case.
  kvtest::WriteBytes("Game.SFC", image_);
  EXPECT_EQ(Find(), "Game.SFC");
  EXPECT_EQ(Find(KV_ROM_PROFILE_US), "<none>") << "another region's image is not in the table";
  EXPECT_EQ(Find(KV_ROM_PROFILE_DE, 8), "<none>") << "a name that does not fit is not cut short";
  // "Game.SFC" has 8 characters and needs a ninth byte for the terminator, so 9 is the smallest
  // capacity that works.
  EXPECT_EQ(Find(KV_ROM_PROFILE_DE, 9), "Game.SFC");
}

// The search takes plain images only: a copy with a copier header is passed over, though
// the same file given by path still identifies (the header is dropped when loading).
TEST_F(FindRomTest, HeaderedCopyIsPassedOverButLoadsByPath) {
  kvtest::WriteBytes("copy.SMC", Headered(image_));
  // The table entry lists 8192 bytes and the copy has 8704, and the search does not take the
  // header off to compare.
  EXPECT_EQ(Find(), "<none>");
  std::vector<uint8_t> headered = Headered(image_);
  EXPECT_EQ(KvRomIdentifyFile(headered.data(), headered.size()), KV_ROM_PROFILE_DE);
  uint32_t fnv = 0;
  EXPECT_EQ(KvProgramIdentifyImage(headered.data(), headered.size(), &fnv), KV_ROM_PROFILE_DE);
  // The reported hash covers the 8192 bytes behind the header, so a headered file and a plain one
  // give the same fingerprint.
  EXPECT_EQ(fnv, KvRomFnv1a(image_.data(), kSize));
  // Goes with KvProgramIdentifyImage above, so that what it remembered does not reach a later
  // test.
  KvProgramForgetImage();
  kvtest::WriteBytes("plain.SFC", image_);
  // The headered copy is still in the directory and must not keep the plain one from being found.
  EXPECT_EQ(Find(), "plain.SFC");
}

}  // namespace
