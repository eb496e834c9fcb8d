// NES, Genesis and Game Boy keyboard bind files.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_nes_gen_gb_binds.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// Calls the NES, Genesis and Game Boy bind stores directly, with no launcher model, and checks the
// values they return and the text they write. A test seeds a file or leaves it missing, runs that
// store's init, then works through getters and setters that take the path. Players and buttons
// count from 0, with Up at 0 and A at 4. Loaded binds stay in memory between calls, so the fixture
// unloads before and after each test, and a test that swaps a file must unload before the next
// init.
struct SmallStoresTest : ::testing::Test {
  TempDir dir;
  std::string nes, gen, gb;
  void SetUp() override {
    vui_nes_gen_gb_binds_unload();
    nes = dir / "keybinds.ini";
    gen = dir / "settings.ini";
    gb = dir / "runtime_prefs.ini";
  }
  void TearDown() override { vui_nes_gen_gb_binds_unload(); }
};

// The camera section of a new file, including its closing blank line. The camera tests use 0 for
// look_up and 11 for toggle, the first and last keys here.
const char kNesCamera[] =
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\n"
    "look_down = Keypad 2\n"
    "look_left = Keypad 4\n"
    "look_right = Keypad 6\n"
    "roll_left = Keypad 7\n"
    "roll_right = Keypad 9\n"
    "zoom_in = Keypad +\n"
    "zoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\n"
    "sprite_larger = Keypad 3\n"
    "reset = Keypad 5\n"
    "toggle = Keypad 0\n"
    "\n";

TEST_F(SmallStoresTest, NesNewFileIsExact) {
  // The file does not exist yet, so init itself writes it. The whole text is compared, so a change
  // to any comment, blank line or key order fails.
  vui_nes_binds_init(nes.c_str());
  std::string want =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n"
      "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n\n"
      "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\nright = D\n\n"
      "[zapper]\n"
      "# Mouse as the Zapper light gun (default on for Zapper games):\n"
      "# left click = trigger, mouse position = aim.  Set false to disable.\n"
      "mouse = true\n"
      "# Show a crosshair at the aim point (and hide the OS cursor).\n"
      "crosshair = true\n"
      "\n";
  // The camera section sits between the zapper and the gamepad text.
  want += kNesCamera;
  want +=
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n";
  for (int n = 1; n <= 2; ++n)
    want += "[gamepad" + std::to_string(n) +
            "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
            "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  EXPECT_EQ(lbtest::ReadText(nes), want);
}

TEST_F(SmallStoresTest, NesOlderFilesGainCameraKeys) {
  // An empty file is not a missing one: it gains the camera keys, without the comment lines, and
  // no other section.
  lbtest::WriteText(nes, "");
  vui_nes_binds_init(nes.c_str());
  EXPECT_EQ(lbtest::ReadText(nes), "[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\n"
                                   "look_right = Keypad 6\nroll_left = Keypad 7\nroll_right = Keypad 9\n"
                                   "zoom_in = Keypad +\nzoom_out = Keypad -\nsprite_smaller = Keypad 1\n"
                                   "sprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n");
  // Mixes cases an older or hand-edited file may hold: an upper-case key, a list of keys, two
  // spellings of true and a camera section with one key.
  lbtest::WriteText(nes,
                    "[player1]\nA = Space\nB = Z, X\n[zapper]\nmouse = Yes\ncrosshair = On\n"
                    "[camera]\nlook_up = Q\n\n[gamepad1]\na = a\n");
  // Without this the store could answer from the empty file it loaded above.
  vui_nes_gen_gb_binds_unload();
  vui_nes_binds_init(nes.c_str());
  EXPECT_EQ(vui_nes_binds_get(nes.c_str(), 0, 4), 44u);
  EXPECT_EQ(vui_nes_binds_get(nes.c_str(), 0, 5), 0u);  // a list is not split
  // Values the getter cannot return, so the checks prove that both were set. "Yes" counts as true,
  // but "On" does not, and it gives 0 rather than the default of true.
  int mouse = -1, cross = -1;
  vui_nes_zapper_get(nes.c_str(), &mouse, &cross);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(cross, 0);
  EXPECT_EQ(vui_nes_camera_bind_get(nes.c_str(), 0), 20u);
  const std::string text = lbtest::ReadText(nes);
  // The player's look_up stays, and the missing keys follow it directly, ahead of the blank line
  // that separates the next section.
  EXPECT_NE(text.find("[camera]\nlook_up = Q\nlook_down = Keypad 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("toggle = Keypad 0\n\n[gamepad1]\na = a\n"), std::string::npos) << text;
}

TEST_F(SmallStoresTest, NesSettersChangeTheirLines) {
  vui_nes_binds_init(nes.c_str());
  // Button 0 is Up and 26 is SDL's W, so the "up" line changes although it is the fifth in the
  // section.
  vui_nes_binds_set(nes.c_str(), 0, 0, 26);
  // There is no player 5, so nothing is written.
  vui_nes_binds_set(nes.c_str(), 5, 0, 26);
  std::string text = lbtest::ReadText(nes);
  EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = W\n"), std::string::npos);
  vui_nes_binds_reset(nes.c_str(), 0);  // in place, in the file's order
  text = lbtest::ReadText(nes);
  EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\n"),
            std::string::npos);
  // The arguments are mouse, then crosshair. The comment between the two lines has to survive the
  // edit.
  vui_nes_zapper_set(nes.c_str(), 0, 1);
  text = lbtest::ReadText(nes);
  EXPECT_NE(text.find("mouse = false\n# Show a crosshair at the aim point (and hide the OS cursor).\ncrosshair = true\n"),
            std::string::npos);
  // Code 0 unbinds and is written as the word "None".
  vui_nes_camera_bind_set(nes.c_str(), 11, 0);
  EXPECT_NE(lbtest::ReadText(nes).find("toggle = None\n"), std::string::npos);
  vui_nes_camera_bind_reset(nes.c_str());
  EXPECT_NE(lbtest::ReadText(nes).find("toggle = Keypad 0\n"), std::string::npos);
  // One past the last camera key gives 0, the same answer as an unbound key.
  EXPECT_EQ(vui_nes_camera_bind_get(nes.c_str(), 12), 0u);
}

// Names match in any case, and some short forms such as "rshift" are known. An unknown, empty or
// null name gives 0, so a typing error in the file reads as unbound.
TEST_F(SmallStoresTest, NesKeyNames) {
  struct {
    const char *name;
    uint32_t code;
  } cases[] = {{"Z", 29}, {"Keypad 8", 96}, {"rshift", 229}, {"ESC", 41}, {"lalt", 0}, {"", 0}, {nullptr, 0}};
  for (const auto &c : cases) EXPECT_EQ(nes_kb_name_to_scancode(c.name), c.code) << (c.name ? c.name : "null");
}

TEST_F(SmallStoresTest, GenesisLoadRules) {
  // The key under [video] must not count, and the first real line has tabs, spaces and a carriage
  // return to trim. The lower-case key.up after it does not replace 26.
  lbtest::WriteText(gen,
                    "[video]\nkey.Up = 5\n"
                    "[input.p1]\n"
                    "\tkey.Up\t=  26 \r\n"
                    "key.up = 9\n"
                    "pad.A = axis:3:-\n"
                    "pad.B = axis:3-\n"
                    "pad.C = button:7\n"
                    "pad.X = bogus\n"
                    "[input.p2\n"
                    "key.Down = 7\n");
  vui_genesis_binds_init(gen.c_str());
  EXPECT_EQ(vui_genesis_binds_get_key(gen.c_str(), 0, 0), 26u);
  EXPECT_EQ(vui_genesis_binds_get_key(gen.c_str(), 0, 1), 7u);  // "[input.p2" without "]" keeps p1
  int t, v, d;
  // The three outputs are type, index and direction: "axis:3:-" gives 2, 3 and -1.
  vui_genesis_binds_get_pad(gen.c_str(), 0, 4, &t, &v, &d);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(d, -1);
  // Without the second colon the minus sign is not taken as a direction, so "axis:3-" falls back
  // to +1.
  vui_genesis_binds_get_pad(gen.c_str(), 0, 5, &t, &v, &d);
  EXPECT_EQ(d, 1);
  vui_genesis_binds_get_pad(gen.c_str(), 0, 6, &t, &v, &d);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(v, 7);
  // A value that cannot be parsed leaves the button unbound instead of restoring its default.
  vui_genesis_binds_get_pad(gen.c_str(), 0, 8, &t, &v, &d);
  EXPECT_EQ(t, 0);
  vui_genesis_binds_get_pad(gen.c_str(), 1, 4, &t, &v, &d);  // defaults
  EXPECT_EQ(t, 1);
  EXPECT_EQ(v, 1);
  // Player index 2 is out of range and reads as unbound.
  vui_genesis_binds_get_pad(gen.c_str(), 2, 0, &t, &v, &d);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(vui_genesis_binds_get_key(gen.c_str(), 1, 0), 12u);
}

TEST_F(SmallStoresTest, GenesisWritesPlayerSection) {
  // Ends without a line break; the rewritten file gains one.
  lbtest::WriteText(gen, "[general]\nx = 1\n[input.p2]\n# only a comment\n\n[after]\ny = 2");
  vui_genesis_binds_init(gen.c_str());
  // Any negative direction is stored as "-", so -9 becomes "axis:4:-".
  vui_genesis_binds_set_pad(gen.c_str(), 1, 11, 2, 4, -9);
  // Setting one button writes the player's full set of keys and pads. It goes after the comment,
  // the section's last non-blank line, so the blank line before [after] stays where it was.
  std::string want = "[general]\nx = 1\n[input.p2]\n# only a comment\n";
  const char *names[] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
  const int keys[] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
  // Eleven defaults for twelve buttons, because Mode is the one the test sets and is added
  // separately.
  const int pads[] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10};
  for (int b = 0; b < 12; ++b) want += std::string("key.") + names[b] + " = " + std::to_string(keys[b]) + "\n";
  for (int b = 0; b < 11; ++b) want += std::string("pad.") + names[b] + " = button:" + std::to_string(pads[b]) + "\n";
  want += "pad.Mode = axis:4:-\n\n[after]\ny = 2\n";
  EXPECT_EQ(lbtest::ReadText(gen), want);

  // Existing lines are replaced in place; a missing section is appended after a blank.
  vui_genesis_binds_set_key(gen.c_str(), 1, 0, 82);
  EXPECT_NE(lbtest::ReadText(gen).find("# only a comment\nkey.Up = 82\nkey.Down = 14\n"), std::string::npos);
  // Type 0 is written as "none". The first player had no section, so the rest of it is filled with
  // that player's defaults, such as 82 for Up.
  vui_genesis_binds_set_pad(gen.c_str(), 0, 0, 0, 0, 0);
  const std::string text = lbtest::ReadText(gen);
  EXPECT_NE(text.find("y = 2\n\n[input.p1]\nkey.Up = 82\n"), std::string::npos);
  EXPECT_NE(text.find("pad.Up = none\n"), std::string::npos);
  vui_genesis_binds_reset(gen.c_str(), 1);
  EXPECT_NE(lbtest::ReadText(gen).find("# only a comment\nkey.Up = 12\n"), std::string::npos);
}

TEST_F(SmallStoresTest, GameBoyPrefs) {
  // The header is no barrier here: keys below [section] are still read. Spaces and carriage
  // returns around a key or value are trimmed.
  lbtest::WriteText(gb,
                    "# prefs\r\n"
                    "[section]\r\n"
                    "  keyboard.start.0  =  key:44 \r\n"
                    "\r\n"
                    "keyboard.a.0=none\n"
                    "keyboard.b.0=bogus\n"
                    "other=1\n");
  vui_gb_binds_init(gb.c_str());
  EXPECT_EQ(vui_gb_binds_get(gb.c_str(), 6), 44);
  EXPECT_EQ(vui_gb_binds_get(gb.c_str(), 4), 0);
  // Unlike "none", which unbinds, a value that cannot be parsed keeps the default, 27 for this
  // button.
  EXPECT_EQ(vui_gb_binds_get(gb.c_str(), 5), 27);
  EXPECT_EQ(vui_gb_binds_get(gb.c_str(), 8), 0);
  // Saving rewrites known keys where they stand, in tidy form, and adds the missing ones at the
  // end. Unknown lines and comments stay, line ends become plain line feeds, and "bogus" is
  // replaced by the default it was read as.
  vui_gb_binds_set(gb.c_str(), 0, 26);
  EXPECT_EQ(lbtest::ReadText(gb),
            "# prefs\n[section]\nkeyboard.start.0=key:44\n\nkeyboard.a.0=none\nkeyboard.b.0=key:27\nother=1\n"
            "keyboard.up.0=key:26\nkeyboard.down.0=key:81\nkeyboard.left.0=key:80\nkeyboard.right.0=key:79\n"
            "keyboard.select.0=key:42\n");
  const std::string before = lbtest::ReadText(gb);
  vui_gb_binds_set(nullptr, 1, 5);  // memory only
  EXPECT_EQ(vui_gb_binds_get(nullptr, 1), 5);
  // With a null path the default, 81, returns in memory, and the file still matches the text taken
  // before.
  vui_gb_binds_reset(nullptr);
  EXPECT_EQ(vui_gb_binds_get(nullptr, 1), 81);
  EXPECT_EQ(lbtest::ReadText(gb), before);
}

}  // namespace
