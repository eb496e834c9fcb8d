// The per-GUID gamepad bind store ("input.ini") and its console facades.
#include <gtest/gtest.h>

#include <SDL3/SDL_gamepad.h>

#include <cstring>
#include <string>

#include "launcher/launcher_bindstore.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// Pins down what the gamepad bind store writes and what it reads back. Each test creates or seeds
// an ini file in a temporary directory, drives it through the psx, snes or n64 facade or the calls
// that take a spec, then checks labels, names and deadzones or the file text. Stores stay loaded
// between calls, so the fixture releases them before and after each test; otherwise one test's
// binds would reach the next. A test that edits the file by hand has to call init again to load
// the new text.
struct PadStoreTest : ::testing::Test {
  TempDir dir;
  std::string ini;
  void SetUp() override {
    vui_pad_binds_release_all();
    ini = dir / "input.ini";
  }
  void TearDown() override { vui_pad_binds_release_all(); }
  // An empty guid reads the shared [mapping] section, and a non-empty one reads that pad's
  // profile. The button argument is a row index in the spec's order, not an SDL button number.
  std::string Label(const PadBindSpec *spec, const char *guid, int button) {
    char out[64];
    vui_pad_binds_label(spec, ini.c_str(), guid, button, out, sizeof out);
    return out;
  }
};

// Compared byte for byte with a newly created file, so a changed word or blank line in the store's
// output has to be changed here too.
const char kPsxHeader[] =
    "; DIREridiz input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// Row order is also the index order the tests use: up is 0, cross 6, l2 9, ls_up 16 and rs_right
// 23, which makes 24 the first index out of range. Keys are padded to 10 columns.
const char kPsxMapping[] =
    "[mapping]\n"
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n"
    "\n";

TEST_F(PadStoreTest, NewFilesAreExact) {
  ASSERT_NE(vui_psx_pad_binds_init(ini.c_str()), nullptr);
  EXPECT_EQ(lbtest::ReadText(ini), std::string(kPsxHeader) + kPsxMapping);

  const std::string snes = dir / "snes.ini";
  vui_snes_pad_binds_init(snes.c_str());
  // Keys are padded to 12 columns here. The face buttons look crossed because SDL names them by
  // position: its "a" is the south button, where a SNES pad has B.
  EXPECT_EQ(lbtest::ReadText(snes),
            "; snesvantor input mapping. A SNES button is active when any listed\n"
            "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
            "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
            "; [gamepads] lists previously used pads (guid = display name).\n"
            "\n"
            "[mapping]\n"
            "up          = dpup\n"
            "down        = dpdown\n"
            "left        = dpleft\n"
            "right       = dpright\n"
            "select      = back\n"
            "start       = start\n"
            "a           = b\n"
            "b           = a\n"
            "x           = y\n"
            "y           = x\n"
            "l           = leftshoulder\n"
            "r           = rightshoulder\n"
            "\n");

  const std::string n64 = dir / "n64.ini";
  vui_n64_pad_binds_init(n64.c_str());
  const std::string text = lbtest::ReadText(n64);
  // 75 characters cover the 72 of the first line, its newline and the "; " that opens the second.
  EXPECT_EQ(text.substr(0, 75), "; Orvane input mapping. An N64 input is active when its listed source is\n; ");
  EXPECT_NE(text.find("; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n\n[mapping]\n"
                      "a           = a\n"),
            std::string::npos);
  EXPECT_NE(text.find("stick_right = leftx+\n\n"), std::string::npos);
  // A guid with no profile gets the N64 default deadzone.
  EXPECT_EQ(vui_n64_pad_binds_deadzone(n64.c_str(), "nopad"), 15);
}

TEST_F(PadStoreTest, ParseRulesAndRewrite) {
  // Each odd line feeds a check below: mixed-case keys and guids, a source list, two spellings of
  // unbound, deadzones outside 0 to 100, and a [gamepads] section placed between two profiles.
  lbtest::WriteText(ini,
                    "; my comment\n"
                    "[controller]\n"
                    "enabled = true\n"
                    "\n"
                    "[mapping]\n"
                    "Cross = A , B\n"
                    "circle = NONE\n"
                    "square = Disabled\n"
                    "ls_up = lefty-\n"
                    "[other]\n"
                    "keep = me\n"
                    "[mapping.ABCDEF0123]\n"
                    "deadzone = 250\n"
                    "name_custom = 7\n"
                    "name = Own Name\n"
                    "cross = x\n"
                    "[gamepads]\n"
                    "ABCDEF0123 = Listed Name\n"
                    "fedcba = Second\n"
                    "[mapping.fedcba]\n"
                    "deadzone = -4\n");
  vui_psx_pad_binds_init(ini.c_str());
  // "Cross = A , B" matches row 6 despite its capital, and the first source of the list is the one
  // shown, in lower case.
  EXPECT_EQ(Label(&kPsxPadSpec, "", 6), "a");
  EXPECT_EQ(Label(&kPsxPadSpec, "", 5), "b");  // unbound default falls back to the built-in one
  // The section was written as ABCDEF0123, so guids match without regard to case.
  EXPECT_EQ(Label(&kPsxPadSpec, "abcdef0123", 6), "x");
  // Deadzones are clamped at load: 250 becomes 100 here, and -4 becomes 0 for the second pad.
  EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), "abcdef0123"), 100);
  EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), "fedcba"), 0);
  EXPECT_EQ(vui_psx_pad_binds_name_is_custom(ini.c_str(), "abcdef0123"), 1);
  char name[64];
  vui_psx_pad_binds_name(ini.c_str(), "abcdef0123", name, sizeof name);
  // The profile's "Own Name" was read first and the [gamepads] entry still replaced it. The block
  // below turns the order round, and the list wins again.
  EXPECT_STREQ(name, "Listed Name");
  {
    // [gamepads] first: the pad's own name line does not replace it.
    const std::string other = dir / "order.ini";
    lbtest::WriteText(other, "[gamepads]\naa11 = Listed\n[mapping.aa11]\nname = Own\nls_up = lefty-\n");
    vui_psx_pad_binds_init(other.c_str());
    vui_psx_pad_binds_name(other.c_str(), "aa11", name, sizeof name);
    EXPECT_STREQ(name, "Listed");
    vui_psx_pad_binds_init(ini.c_str());
  }

  // A change rewrites the managed sections; other sections and comments keep
  // their order, blank lines between them go.
  vui_psx_pad_binds_set(ini.c_str(), "fedcba", 0, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  const std::string text = lbtest::ReadText(ini);
  // Sections the store does not manage move to the front, so [other] now precedes [gamepads]
  // although it stood after [mapping] in the input.
  EXPECT_EQ(text.substr(0, 64), "; my comment\n[controller]\nenabled = true\n[other]\nkeep = me\n[game");
  EXPECT_NE(text.find("[gamepads]\nabcdef0123 = Listed Name\nfedcba = Second\n\n[mapping]\n"), std::string::npos);
  // An unbound row stays "none" in the file, even though its label shows the built-in default.
  // "Disabled" is normalised to the same word, and only the first source of cross is kept.
  EXPECT_NE(text.find("circle    = none\ncross     = a\nsquare    = none\n"), std::string::npos);
  // The profile had no "up" line, so the rewrite fills in the default. The clamped deadzone is
  // what gets stored, and the flag 7 becomes 1.
  EXPECT_NE(text.find("[mapping.abcdef0123]\ndeadzone  = 100\nname_custom = 1\nup        = dpup\n"),
            std::string::npos);
  EXPECT_NE(text.find("[mapping.fedcba]\ndeadzone  = 0\nname_custom = 0\nup        = a\n"), std::string::npos);
  // Display names are written only under [gamepads]. The "name_custom =" lines do not match this
  // search, because an underscore follows "name".
  EXPECT_EQ(text.find("name ="), std::string::npos);
}

TEST_F(PadStoreTest, LegacyProbeAndHealing) {
  // A PSX file without stick keys is rewritten with all 24 at load.
  lbtest::WriteText(ini, "[mapping]\nup = dpup\n");
  vui_psx_pad_binds_init(ini.c_str());
  EXPECT_NE(lbtest::ReadText(ini).find("rs_right  = rightx+"), std::string::npos);
  // One with such a line is left as it is.
  const std::string current = "[mapping]\nup = dpup\n  ls_up = lefty-\n";
  // The indented ls_up key still counts as a stick key. The other missing rows are not filled in,
  // which is why the text must come back unchanged.
  lbtest::WriteText(ini, current);
  vui_psx_pad_binds_init(ini.c_str());
  EXPECT_EQ(lbtest::ReadText(ini), current);
  // Up bound to dpdown while down still holds it: healed and rewritten.
  lbtest::WriteText(ini, "[mapping]\nup = dpdown\nls_up = lefty-\n[mapping.g1]\nleft = dpright\n");
  vui_psx_pad_binds_init(ini.c_str());
  // The file has no "down" line, so down holds its default dpdown and collides with up. Up goes
  // back to its own default.
  EXPECT_EQ(Label(&kPsxPadSpec, "", 0), "dpup");
  // Profiles are healed as well: left had taken dpright, which right still holds by default.
  EXPECT_EQ(Label(&kPsxPadSpec, "g1", 2), "dpleft");
  EXPECT_NE(lbtest::ReadText(ini).find("up        = dpup"), std::string::npos);
  // N64 heals its D-pad (buttons 4..7), not the first four.
  const std::string n64 = dir / "n64.ini";
  lbtest::WriteText(n64, "[mapping]\na = b\ndpad_up = dpdown\n");
  vui_n64_pad_binds_init(n64.c_str());
  char out[32];
  vui_n64_pad_binds_source(n64.c_str(), "", 0, out, sizeof out);
  // Row 0 keeps its unusual bind, which shows that healing leaves the face buttons alone.
  EXPECT_STREQ(out, "b");
  vui_n64_pad_binds_source(n64.c_str(), "", 4, out, sizeof out);
  EXPECT_STREQ(out, "dpup");
}

TEST_F(PadStoreTest, ProfilesNamesAndDeadzones) {
  vui_snes_pad_binds_init(ini.c_str());
  const char *guid = "03000000de280000ff11000001000000";
  // "Gamepad" is too generic to tell pads apart, so the store makes up a name from the last eight
  // characters of the guid.
  vui_snes_pad_binds_remember(ini.c_str(), guid, "Gamepad", 250);
  char g[40], n[64];
  ASSERT_EQ(vui_snes_pad_binds_known_count(ini.c_str()), 1);
  ASSERT_EQ(vui_snes_pad_binds_known_at(ini.c_str(), 0, g, sizeof g, n, sizeof n), 1);
  EXPECT_STREQ(g, guid);
  // The literal is split because a hex escape takes every hex digit that follows, so the digits
  // after \xA6 would become part of it.
  EXPECT_STREQ(n, "Controller \xE2\x80\xA6" "01000000");
  EXPECT_EQ(vui_snes_pad_binds_deadzone(ini.c_str(), guid), 100);
  vui_snes_pad_binds_remember(ini.c_str(), guid, "Pad A", -1);
  vui_snes_pad_binds_name(ini.c_str(), guid, n, sizeof n);
  EXPECT_STREQ(n, "Pad A");
  // A name that came from the device follows the device: Pad B replaces Pad A. After the rename
  // below, the user's name is custom and later reports no longer replace it.
  vui_snes_pad_binds_remember(ini.c_str(), guid, "Pad B", -1);
  vui_snes_pad_binds_name(ini.c_str(), guid, n, sizeof n);
  EXPECT_STREQ(n, "Pad B");
  vui_snes_pad_binds_rename(ini.c_str(), guid, "Mine");
  vui_snes_pad_binds_remember(ini.c_str(), guid, "Pad C", -1);
  vui_snes_pad_binds_name(ini.c_str(), guid, n, sizeof n);
  EXPECT_STREQ(n, "Mine");
  // The name is ignored here but the deadzone is not; the value 20 is checked after the reload.
  vui_snes_pad_binds_remember(ini.c_str(), guid, "Gamepad", 20);
  vui_snes_pad_binds_name(ini.c_str(), guid, n, sizeof n);
  EXPECT_STREQ(n, "Mine");

  vui_snes_pad_binds_save_profile(ini.c_str(), "abcde", "", 0, -1);
  // A deadzone of -1 leaves this new profile at 10. Its guid has only five characters, and the
  // made-up name is plain "Controller" with no suffix.
  EXPECT_EQ(vui_snes_pad_binds_deadzone(ini.c_str(), "abcde"), 10);
  EXPECT_EQ(vui_snes_pad_binds_known_at(ini.c_str(), 1, g, sizeof g, n, sizeof n), 1);
  EXPECT_STREQ(n, "Controller");
  EXPECT_EQ(vui_snes_pad_binds_known_at(ini.c_str(), 2, g, sizeof g, n, sizeof n), 0);
  // An index past the end also clears the output, which still held "abcde" from the call before.
  EXPECT_STREQ(g, "");

  // Everything survives a reload from the file.
  vui_snes_pad_binds_init(ini.c_str());
  EXPECT_EQ(vui_snes_pad_binds_known_count(ini.c_str()), 2);
  EXPECT_EQ(vui_snes_pad_binds_name_is_custom(ini.c_str(), guid), 1);
  EXPECT_EQ(vui_snes_pad_binds_deadzone(ini.c_str(), guid), 20);

  vui_snes_pad_binds_delete(ini.c_str(), guid);
  EXPECT_EQ(vui_snes_pad_binds_known_count(ini.c_str()), 1);
  const std::string before = lbtest::ReadText(ini);
  ::chmod(ini.c_str(), 0644);
  vui_snes_pad_binds_delete(ini.c_str(), "unknown");
  // Deleting a guid that is not in the list leaves the file text as it was.
  EXPECT_EQ(lbtest::ReadText(ini), before);
}

TEST_F(PadStoreTest, SetResetAndFullTable) {
  vui_psx_pad_binds_init(ini.c_str());
  // The fourth argument selects the kind of source, 1 for a button and 2 for an axis. Of the last
  // one only the sign shows up, so -300 gives "lefty-".
  vui_psx_pad_binds_set(ini.c_str(), "p1", 16, 2, SDL_GAMEPAD_AXIS_LEFTY, -300);
  EXPECT_EQ(Label(&kPsxPadSpec, "p1", 16), "lefty-");
  vui_psx_pad_binds_set(ini.c_str(), "p1", 9, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 5);
  // An axis bound through set carries its direction, unlike the default "lefttrigger".
  EXPECT_EQ(Label(&kPsxPadSpec, "p1", 9), "lefttrigger+");
  vui_psx_pad_binds_set(ini.c_str(), "p1", 0, 2, 99, -1);
  // SDL has no axis 99, so the label falls back to the word "axis" plus the sign.
  EXPECT_EQ(Label(&kPsxPadSpec, "p1", 0), "axis-");
  vui_psx_pad_binds_set(ini.c_str(), "p1", 1, 1, 999, 0);  // no SDL name: unbound in the profile
  EXPECT_EQ(Label(&kPsxPadSpec, "p1", 1), "dpdown");       // so the default shows
  // One past the last row: nothing is bound, and the label below stays "(unbound)".
  vui_psx_pad_binds_set(ini.c_str(), "p1", 24, 1, 0, 0);
  vui_psx_pad_binds_reset(ini.c_str(), "p1");
  EXPECT_EQ(Label(&kPsxPadSpec, "p1", 16), "lefty-");
  // This row proves the reset, since "axis-" is gone. Row 16 had been set to its own default and
  // would read the same either way.
  EXPECT_EQ(Label(&kPsxPadSpec, "p1", 0), "dpup");
  EXPECT_EQ(Label(&kPsxPadSpec, "p1", 24), "(unbound)");

  // p1 is already listed, so these 15 pads fill the table to its 16 entries. The seventeenth is
  // dropped: no older pad is evicted and the file does not change.
  for (int i = 0; i < 15; ++i) vui_psx_pad_binds_remember(ini.c_str(), ("g" + std::to_string(i)).c_str(), "P", 5);
  EXPECT_EQ(vui_psx_pad_binds_known_count(ini.c_str()), 16);
  const std::string before = lbtest::ReadText(ini);
  vui_psx_pad_binds_remember(ini.c_str(), "seventeenth", "P", 5);
  EXPECT_EQ(vui_psx_pad_binds_known_count(ini.c_str()), 16);
  EXPECT_EQ(lbtest::ReadText(ini), before);
}

TEST_F(PadStoreTest, DeviceTextCannotForgeLines) {
  vui_snes_pad_binds_init(ini.c_str());
  vui_snes_pad_binds_remember(ini.c_str(), "ab]\n[mapping]=x", "Evil\r\n[mapping]\na = leftstick", 10);
  const std::string text = lbtest::ReadText(ini);
  // The guid loses its brackets, newline and equals sign. The name loses only its line breaks, so
  // the text after them stays on the same line as part of the name.
  EXPECT_NE(text.find("[gamepads]\nabmappingx = Evil[mapping]a = leftstick\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\na = leftstick"), std::string::npos);
  vui_snes_pad_binds_init(ini.c_str());
  // Row 6 is the SNES "a" button; after a reload it still has its default rather than leftstick.
  EXPECT_EQ(Label(&kSnesPadSpec, "", 6), "b");
}

TEST_F(PadStoreTest, FifthSpecHasNoStore) {
  static const char *const keys[] = {"k"};
  static const char *const defs[] = {"a"};
  // The two specs differ only in their default deadzone, 33 against 44, so a result shows which
  // one it came from.
  static const PadBindSpec extra[2] = {{keys, defs, 1, 0, 33, 0, "", nullptr, 0},
                                       {keys, defs, 1, 0, 44, 0, "", nullptr, 0}};
  vui_psx_pad_binds_init((dir / "a.ini").c_str());
  vui_snes_pad_binds_init((dir / "b.ini").c_str());
  vui_n64_pad_binds_init((dir / "c.ini").c_str());
  // The three facades above hold a store each, so this one takes the fourth and last.
  EXPECT_NE(vui_pad_binds_init(&extra[0], (dir / "d.ini").c_str()), nullptr);
  EXPECT_EQ(vui_pad_binds_init(&extra[1], (dir / "e.ini").c_str()), nullptr);
  char out[16];
  vui_pad_binds_label(&extra[1], ini.c_str(), "g", 0, out, sizeof out);
  // Without a store there is no fallback to the spec's default bind "a", but the default deadzone
  // below still comes from the spec.
  EXPECT_STREQ(out, "(unbound)");
  EXPECT_EQ(vui_pad_binds_deadzone(&extra[1], ini.c_str(), "g"), 44);
  EXPECT_EQ(vui_pad_binds_known_count(&extra[1], ini.c_str()), 0);
  EXPECT_FALSE(lbtest::Exists(dir / "e.ini"));
}

TEST(PadStoreHelpers, SiblingPathIndexAndLegacyTokens) {
  char out[64];
  struct {
    const char *base, *file, *want;
  } cases[] = {{"/cfg/input.cfg", "input.ini", "/cfg/input.ini"},
               {"input.cfg", "input.ini", "input.ini"},
               {nullptr, "input.ini", "input.ini"},
               {"/cfg/x", "", ""},
               {"/cfg/x", nullptr, ""}};
  for (const auto &c : cases) {
    vui_pad_binds_sibling_path(c.base, c.file, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  vui_n64_pad_binds_path("/a/b/input.cfg", out, 8);
  // A size of 8 leaves room for seven characters and the terminator, so the path is cut short but
  // still ended.
  EXPECT_STREQ(out, "/a/b/in");

  // The screen lists the D-pad, then a, b, x, y, l, r, start and select, while the store puts
  // select and start at 4 and 5. Entry 4 on screen, a, is therefore row 6.
  const int want[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(vui_snes_pad_binds_index_from_ui(i), want[i]);
  EXPECT_EQ(vui_snes_pad_binds_index_from_ui(12), -1);
  EXPECT_EQ(vui_snes_pad_binds_index_from_ui(-1), -1);

  // Old names match without regard to case. Unknown, empty, null and overlong names give null
  // instead of a guess.
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("DpadUp"), "dpup");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("Lb"), "leftshoulder");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("r2"), "righttrigger");
  EXPECT_EQ(vui_snes_pad_binds_legacy_token("l4"), nullptr);
  EXPECT_EQ(vui_snes_pad_binds_legacy_token(""), nullptr);
  EXPECT_EQ(vui_snes_pad_binds_legacy_token(nullptr), nullptr);
  EXPECT_EQ(vui_snes_pad_binds_legacy_token("aaaaaaaaaaaaaaaaaaaaaaaa"), nullptr);
}

}  // namespace
