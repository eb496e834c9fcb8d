// config.ini line editor, SNES gamepad lists and profiles, and the bind layer.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/virerura_keybinds.h"
#include "model_test_util.h"

namespace {

using launcher_test::ReadText;
using launcher_test::WriteText;

// Runs the INI line editor, the gamepad lists and the bind layer against real files in a temporary
// working directory and compares what they leave on disk. IniEdit tests call the low-level
// functions directly, while BindLayer tests go through a LauncherModel and check its labels as
// well. Keyboard keys live in keybinds.ini; gamepad lists, hotkeys and pad profiles live in
// config.ini. File names are relative, so the tests depend on the directory TempCwd sets up.
class IniEdit : public launcher_test::TempCwd {};

TEST_F(IniEdit, LineEditorCases) {
  struct Case {
    const char *before;
    const char *section, *key, *value;
    const char *after;
  } cases[] = {
      // Missing file: exactly two lines.
      {nullptr, "GamepadMap", "Controls", "A", "[GamepadMap]\nControls = A\n"},
      // Only ControlsP2 present: insert after the last non-blank line, P2 line unchanged.
      {"[GamepadMap]\nControlsP2 = x\n\n\n[Other]\nk = v\n", "GamepadMap", "Controls", "A",
       "[GamepadMap]\nControlsP2 = x\nControls = A\n\n\n[Other]\nk = v\n"},
      // Commented-out key is replaced (uncommented).
      {"[Controller.g]\n  # Deadzone = 5\nName = Pad\n", "Controller.g", "Deadzone", "20",
       "[Controller.g]\nDeadzone = 20\nName = Pad\n"},
      // Existing key replaced; "Name" never matches "NameCustom"; case-insensitive names.
      {"[controller.G]\nNameCustom = 1\nname=Old\n", "Controller.g", "Name", "New",
       "[controller.G]\nNameCustom = 1\nName = New\n"},
      // Missing section appended after an empty line when the last line is not empty.
      {"[A]\nx = 1", "B", "y", "2", "[A]\nx = 1\n\n[B]\ny = 2\n"},
      // CRLF rewritten as LF.
      {"[A]\r\nx = 1\r\n", "A", "z", "3", "[A]\nx = 1\nz = 3\n"},
      // Blank body: the key goes to the start of the body.
      {"[A]\n\n\n[B]\n", "A", "k", "v", "[A]\nk = v\n\n\n[B]\n"},
      // Null value is empty.
      {"", "S", "k", nullptr, "[S]\nk = \n"},
      // Only the first section of a name is looked at.
      {"[S]\na = 1\n[S]\nk = old\n", "S", "k", "new", "[S]\na = 1\nk = new\n[S]\nk = old\n"},
  };
  int n = 0;
  for (const Case &c : cases) {
    // A file of its own for each case, so the output of one is never the input of another.
    const std::string path = "case" + std::to_string(n++) + ".ini";
    // A null "before" leaves the file missing, which is a different case from the empty string,
    // where the file exists with no bytes.
    if (c.before) WriteText(path, c.before);
    launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(ReadText(path), c.after) << path;
  }
}

// Line breaks and other control bytes are dropped from all three parts. A section also loses both
// brackets, and a key loses "=" and "[" but keeps "]". A value keeps its brackets and "=", which
// are harmless once it cannot start a new line: "Pad\r\n[KeyMap]" becomes "Pad[KeyMap]".
TEST_F(IniEdit, ValuesKeysAndSectionsCannotForgeLines) {
  launcher_ini_kv_write("c.ini", "Controller.x]\n[KeyMap", "Na=me\r\n[Evil]", "Pad\r\n[KeyMap]\nReset = X\x01\x7F");
  EXPECT_EQ(ReadText("c.ini"), "[Controller.xKeyMap]\nNameEvil] = Pad[KeyMap]Reset = X\n");
  // A key that is nothing but forbidden bytes writes nothing.
  launcher_ini_kv_write("d.ini", "S", "==\n", "v");
  // Not even the section header is written when the key cleans down to nothing.
  EXPECT_EQ(ReadText("d.ini"), "");
}

TEST_F(IniEdit, OversizedFileIsNeitherReadNorRewritten) {
  // Ten bytes over the cap. Rewriting from a partial read would cut off the player's file, so the
  // editor has to leave it alone.
  std::string big(kLauncherIniReadCap + 10, 'x');
  WriteText("big.ini", big);
  // A non-zero start shows that a failed read sets the length to 0 rather than leaving it
  // untouched.
  size_t len = 99;
  EXPECT_EQ(read_whole("big.ini", &len), nullptr);
  EXPECT_EQ(len, 0u);
  launcher_ini_kv_write("big.ini", "S", "k", "v");
  EXPECT_EQ(ReadText("big.ini").size(), big.size());
  char *text = read_whole("missing.ini", &len);
  EXPECT_EQ(text, nullptr);
}

TEST_F(IniEdit, SymlinkedBindFilesStayLinks) {
  // A player who keeps config.ini and keybinds.ini elsewhere and links them in: the
  // launcher's edits reach the linked files and the links stay links.
  ASSERT_EQ(mkdir("kept", 0755), 0);
  WriteText("kept/config.ini", "[KeyMap]\nReset = Ctrl+R\n");
  WriteText("kept/keybinds.ini", "[player1]\na = X\n");
  ASSERT_EQ(symlink("kept/config.ini", "config.ini"), 0);
  // One link is relative and the other absolute, so both ways of resolving a target are covered.
  ASSERT_EQ(symlink((dir_ + "/kept/keybinds.ini").c_str(), "keybinds.ini"), 0);
  launcher_ini_kv_write("config.ini", "KeyMap", "Reset", "F5");
  // Resetting before init makes the store load the linked file instead of keeping keys from an
  // earlier test.
  virerura_keybinds_reset_store();
  virerura_keybinds_init(nullptr);
  // Index 0 is the "a" row in the store's own numbering; the bind layer uses 4 for the same
  // button.
  virerura_keybinds_set_button(1, 0, SDL_SCANCODE_K);
  virerura_keybinds_save();
  for (const char *link : {"config.ini", "keybinds.ini"}) {
    struct stat st {};
    // lstat reports on the link itself, where stat would follow it and miss a replaced link.
    ASSERT_EQ(lstat(link, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " was replaced by a plain file";
  }
  EXPECT_EQ(ReadText("kept/config.ini"), "[KeyMap]\nReset = F5\n");
  EXPECT_NE(ReadText("kept/keybinds.ini").find("a       = K\n"), std::string::npos) << ReadText("kept/keybinds.ini");
}

TEST_F(IniEdit, GamepadListsAndLabels) {
  char order[12][48];
  // With no config.ini, the order is the built-in list.
  snes_gamepad_read_config_order(0, order);
  EXPECT_STREQ(order[0], "DpadUp");
  EXPECT_STREQ(order[11], "Rb");
  WriteText("config.ini", "[gamepadmap]\nControls = Lb ,, Y # comment, Z\nControlsP2=X\n");
  snes_gamepad_read_config_order(0, order);
  EXPECT_STREQ(order[0], "Lb");
  EXPECT_STREQ(order[1], "");  // empty item unbinds
  EXPECT_STREQ(order[2], "Y");
  EXPECT_STREQ(order[3], "DpadRight");  // text after '#' ignored: position kept
  // Player 2's line names one button, so position 0 changes and the rest keep their defaults.
  snes_gamepad_read_config_order(1, order);
  EXPECT_STREQ(order[0], "X");
  EXPECT_STREQ(order[1], "DpadDown");
  // A reset writes the full default list out instead of deleting the line.
  snes_gamepad_reset_player(0);
  EXPECT_NE(ReadText("config.ini").find(
                "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"),
            std::string::npos);
  char controls[12][48];
  // Translates from the order of the config line to the launcher's button order. Launcher button 4
  // is A, which sits at list position 6, where the default is the pad's "B".
  snes_gamepad_read_controls(0, controls);
  EXPECT_STREQ(controls[4], "B");       // SNES A -> list position 6
  EXPECT_STREQ(controls[10], "Start");  // Start -> position 5
  EXPECT_STREQ(controls[11], "Back");
  char label[32];
  // Names match in any case, and an unknown name is shown as it stands rather than hidden.
  struct {
    const char *in, *out;
  } labels[] = {{"dpadup", "D-Pad Up"}, {"Lb", "L1"}, {"", "(unbound)"}, {nullptr, "(unbound)"},
                {"rb", "R1"},           {"Weird", "Weird"}};
  for (auto &l : labels) {
    snes_gamepad_label(l.in, label);
    EXPECT_STREQ(label, l.out);
  }
  EXPECT_STREQ(scancode_label(0), "(unbound)");
  EXPECT_STREQ(scancode_label(514), "Mouse2");
  EXPECT_STREQ(scancode_label(SDL_SCANCODE_SPACE), "Space");
  EXPECT_STREQ(scancode_label(100000), "(unbound)");
}

class BindLayer : public launcher_test::TempCwd {
 protected:
  // The temporary directory comes first, so the loads find no files and yield defaults. The key
  // store is reset because it outlives a test.
  void SetUp() override {
    TempCwd::SetUp();
    virerura_keybinds_reset_store();
    VantorLauncherCAppInfo app{};
    app.console_name = "SUPER NINTENDO";
    app.offer_input_sources = 1;  // a SNES host that reads gamepads (config.ini's lists)
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), nullptr, &app, nullptr);
    // Keeps the load's output out of the test log. TearDown has to end this capture, since
    // GoogleTest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    launcher_binds_load(m_.get(), nullptr, nullptr);
  }
  // Ends the capture, then clears the key store and detaches the model while m_ is still alive,
  // and leaves the directory last.
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    virerura_keybinds_reset_store();
    launcher_binds_load(nullptr, nullptr, nullptr);
    TempCwd::TearDown();
  }
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(BindLayer, LoadFillsLabelsFromStores) {
  EXPECT_STREQ(m_->key_label[0][4], "X");      // A -> row a
  EXPECT_STREQ(m_->key_label[0][10], "Return");
  EXPECT_STREQ(m_->pad_label[0][4], "B");      // A -> "B"
  EXPECT_STREQ(m_->pad_label[1][0], "D-Pad Up");
  EXPECT_STREQ(m_->hotkey_label[0], "Alt+Return");
  EXPECT_STREQ(m_->hotkey_label[5], "");
}

TEST_F(BindLayer, SetButtonWritesFileAtOnceForThatPlayerOnly) {
  launcher_binds_set_button(m_.get(), 2, 4, SDL_SCANCODE_SPACE);
  EXPECT_STREQ(m_->key_label[1][4], "Space");
  EXPECT_STREQ(m_->key_label[0][4], "X");
  // Read straight after the edit, with no save call between. Both player sections are written,
  // although only player 2 changed.
  const std::string text = ReadText("keybinds.ini");
  EXPECT_NE(text.find("[player2]\na       = Space\n"), std::string::npos);
  EXPECT_NE(text.find("[player1]\na       = X\n"), std::string::npos);
  // Player 3 and button 12 change nothing.
  launcher_binds_set_button(m_.get(), 3, 4, SDL_SCANCODE_Q);
  launcher_binds_set_button(m_.get(), 1, 12, SDL_SCANCODE_Q);
  // Player 3 has no keys in this store, so even an explicit reload leaves the label empty.
  reload_player_display(m_.get(), 3);
  EXPECT_STREQ(m_->key_label[2][0], "");
}

TEST_F(BindLayer, AKeybindsFileThatCouldNotBeReadIsNeverReplacedUnseen) {
  // Over the reader's limit: refused at load, kept as keybinds.ini.bak at the first bind,
  // and with that name taken the bind is not saved at all; the page says which.
  const std::string big = "[player1]\na = K\n" + std::string(2u << 20, '#');
  WriteText("keybinds.ini", big);
  testing::internal::CaptureStderr();
  virerura_keybinds_init(nullptr);
  // The refused file supplied no keys, so this save would have replaced it with defaults plus one
  // bind. Moving it aside first keeps the player's text.
  launcher_binds_set_button(m_.get(), 1, 4, SDL_SCANCODE_SPACE);
  EXPECT_EQ(ReadText("keybinds.ini.bak"), big);
  EXPECT_NE(ReadText("keybinds.ini").find("[player1]\na       = Space\n"), std::string::npos);
  EXPECT_NE(std::string(m_->bind_notice).find("kept as keybinds.ini.bak"), std::string::npos) << m_->bind_notice;
  // Puts the big file back while the .bak from the first bind still exists. Overwriting either
  // would lose data, so the second bind changes the label's store but not the disk.
  WriteText("keybinds.ini", big);
  launcher_binds_set_button(m_.get(), 1, 5, SDL_SCANCODE_Q);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadText("keybinds.ini"), big);
  EXPECT_NE(std::string(m_->bind_notice).find("not saved"), std::string::npos) << m_->bind_notice;
}

TEST_F(BindLayer, PadButtonsOnlyTriggersAsAxes) {
  // The arguments after the button are kind, index and direction. A stick axis is refused and the
  // default "B" stays.
  launcher_binds_set_pad_button(m_.get(), 1, 4, 2, SDL_GAMEPAD_AXIS_LEFTX, 1);
  EXPECT_STREQ(m_->pad_label[0][4], "B");
  launcher_binds_set_pad_button(m_.get(), 1, 4, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1);
  EXPECT_STREQ(m_->pad_label[0][4], "L2");
  // A trigger is accepted in the positive direction only, so "A" survives here.
  launcher_binds_set_pad_button(m_.get(), 1, 5, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -1);
  EXPECT_STREQ(m_->pad_label[0][5], "A");
  launcher_binds_set_pad_button(m_.get(), 1, 5, 1, 15, 0);  // beyond the named buttons
  EXPECT_STREQ(m_->pad_label[0][5], "A");
  launcher_binds_set_pad_button(m_.get(), 2, 11, 1, SDL_GAMEPAD_BUTTON_GUIDE, 0);
  EXPECT_STREQ(m_->pad_label[1][11], "Guide");
  // Kind 0 clears the bind, which the file keeps as an empty list item so that later positions do
  // not shift.
  launcher_binds_set_pad_button(m_.get(), 1, 6, 0, 0, 0);
  EXPECT_STREQ(m_->pad_label[0][6], "(unbound)");
  char order[12][48];
  snes_gamepad_read_config_order(0, order);
  // Launcher buttons 4 and 6 land at list positions 6 and 8, and player 2's button 11 lands at
  // position 4.
  EXPECT_STREQ(order[6], "L2");
  EXPECT_STREQ(order[8], "");
  snes_gamepad_read_config_order(1, order);
  EXPECT_STREQ(order[4], "Guide");
}

TEST_F(BindLayer, ResetPlayerRestoresStoreDefaultsAndGamepadList) {
  launcher_binds_set_button(m_.get(), 1, 4, SDL_SCANCODE_SPACE);
  launcher_binds_set_button(m_.get(), 2, 4, SDL_SCANCODE_SPACE);
  launcher_binds_set_pad_button(m_.get(), 1, 4, 1, 3, 0);
  // Restores player 1's keys and pad list together; player 2's Space has to survive.
  launcher_binds_reset_player(m_.get(), 1);
  EXPECT_STREQ(m_->key_label[0][4], "X");
  EXPECT_STREQ(m_->pad_label[0][4], "B");
  EXPECT_STREQ(m_->key_label[1][4], "Space");
  // 229 is SDL's right Shift scancode, again under the store's own button index.
  EXPECT_EQ(virerura_keybinds_get_button(1, 7), 229u);
}

TEST_F(BindLayer, Hotkeys) {
  launcher_binds_set_hotkey(m_.get(), 1, SDLK_R, SDL_KMOD_LSHIFT);
  EXPECT_STREQ(m_->hotkey_label[1], "Shift+R");
  // Left and right modifiers merge into one name, and the GUI modifier is dropped.
  launcher_binds_set_hotkey(m_.get(), 2, SDLK_P, SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT | SDL_KMOD_GUI);
  EXPECT_STREQ(m_->hotkey_label[2], "Ctrl+Shift+P");
  // A modifier with no key counts as no hotkey, so the line is written with an empty value.
  launcher_binds_set_hotkey(m_.get(), 3, 0, SDL_KMOD_LCTRL);
  EXPECT_STREQ(m_->hotkey_label[3], "(unbound)");
  // Index 16 is out of range. The exact text below shows that it added no line.
  launcher_binds_set_hotkey(m_.get(), 16, SDLK_R, 0);
  const std::string text = ReadText("config.ini");
  EXPECT_EQ(text, "[KeyMap]\nReset = Shift+R\nPause = Ctrl+Shift+P\nPauseDimmed = \n");
  // After a reload, the empty value gives an empty label (not "(unbound)").
  WriteText("config.ini", text + "Turbo = Tab # fast\n[Other]\nFullscreen = F11\n");
  // Turbo loses its trailing comment. Fullscreen stands under [Other], so it is not read and index
  // 0 keeps Alt+Return.
  launcher_binds_load(m_.get(), nullptr, nullptr);
  EXPECT_STREQ(m_->hotkey_label[3], "");
  EXPECT_STREQ(m_->hotkey_label[4], "Tab");
  EXPECT_STREQ(m_->hotkey_label[0], "Alt+Return");
}

TEST_F(BindLayer, PadProfilesSaveApplyRenameDelete) {
  // This call counts players from 0, unlike launcher_binds_*, which take 1 for the same player.
  // The guid becomes the name of the profile's section.
  launcher_model_set_source(m_.get(), 0, 2, 7, "My Pad", "03000000aabb");
  // Above the range on purpose: the saved value is limited to 100.
  m_->settings.deadzone[0] = 250;
  launcher_binds_set_pad_button(m_.get(), 1, 4, 1, 3, 0);  // A -> "Y"
  launcher_binds_save_snes_gamepad(m_.get(), 1);
  std::string text = ReadText("config.ini");
  EXPECT_NE(text.find("[Controller.03000000aabb]\nControls = DpadUp"), std::string::npos);
  EXPECT_NE(text.find("Deadzone = 100\nName = My Pad\n"), std::string::npos);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 1), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 2), 0);

  // The line break is removed from the name, and NameCustom marks it as chosen by the player.
  launcher_binds_rename_snes_gamepad(m_.get(), 1, "Couch\nPad");
  text = ReadText("config.ini");
  EXPECT_NE(text.find("Name = CouchPad\nNameCustom = 1\n"), std::string::npos);

  // Resets the live list but not the saved profile, so the apply below has something to bring
  // back.
  launcher_binds_reset_player(m_.get(), 1);
  EXPECT_STREQ(m_->pad_label[0][4], "B");
  m_->settings.deadzone[0] = 3;
  launcher_binds_apply_snes_pad_profile(m_.get(), 1);
  EXPECT_EQ(m_->settings.deadzone[0], 100);
  EXPECT_STREQ(m_->pad_label[0][4], "Y");

  launcher_binds_delete_snes_gamepad(m_.get(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 1), 0);
  // With the profile gone, applying sets the deadzone to 10 instead of leaving 33.
  m_->settings.deadzone[0] = 33;
  launcher_binds_apply_snes_pad_profile(m_.get(), 1);
  EXPECT_EQ(m_->settings.deadzone[0], 10);
}

// Both players start without a guid. The first takes g1, and the second must skip it as claimed
// and take g2.
TEST_F(BindLayer, HydrateGivesEachPadPlayerADistinctPad) {
  m_->settings.input_source[0] = 2;
  m_->settings.input_source[1] = 2;
  LauncherGamepadInfo pads[2] = {launcher_test::PadInfo(11, "First", "g1"), launcher_test::PadInfo(12, "Second", "g2")};
  launcher_binds_hydrate_snes_pad_names(m_.get(), pads, 2);
  EXPECT_STREQ(m_->settings.pad_guid[0], "g1");
  EXPECT_STREQ(m_->settings.pad_guid[1], "g2");
  EXPECT_EQ(m_->pad_instance_id[1], 12);
  EXPECT_STREQ(m_->pad_name[1], "Second");
}

}  // namespace
