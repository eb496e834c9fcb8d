// The bind layer over the other consoles' stores: which store each profile reaches, the
// players and buttons each serves, and the labels it keeps.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_bindstore.h"
#include "launcher/launcher_nes_gen_gb_binds.h"
#include "launcher/launcher_psx_n64_binds.h"
#include "model_test_util.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// Drives the bind layer through a LauncherModel for the NES, Game Boy, PSX, N64 and SNES profiles,
// then checks both the labels in the model and the files behind them. The fixture's Load picks a
// profile here by id and binds it to a file in a temporary directory; edits then go through
// launcher_binds_* and are read back through the stores' own getters. Those calls count players
// from 1, while the label arrays and the store getters count from 0. The stores hold state that
// outlives a test, so the fixture drops it on both sides of each one.
const LauncherSystemProfile *ProfileById(const char *id) {
  for (const LauncherSystemProfile *p : kSystemProfiles)
    if (std::string(p->id) == id) return p;
  return nullptr;
}

struct BindLayerTest : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  std::string path;
  void SetUp() override { Forget(); }
  void TearDown() override { Forget(); }
  // Runs before and after each test, so binds cached by one test cannot answer for the file of the
  // next. The last call detaches the bind layer from the model while the fixture still owns it.
  static void Forget() {
    vui_nes_gen_gb_binds_unload();
    vui_psx_n64_binds_unload();
    vui_pad_binds_release_all();
    launcher_binds_load(nullptr, nullptr, nullptr);
  }
  // Starts from an empty model, so a label seen afterwards was filled by this load. The ASSERT
  // leaves only Load on an unknown id; the calling test would carry on.
  void Load(const char *id, const char *file) {
    *m = LauncherModel{};
    m->profile = ProfileById(id);
    ASSERT_NE(m->profile, nullptr) << id;
    path = dir / file;
    launcher_binds_load(m.get(), (dir / "config.ini").c_str(), path.c_str());
  }
};

TEST_F(BindLayerTest, NesKeysCameraAndZapperGoToTheNesFile) {
  Load("nes", "keybinds.ini");
  EXPECT_EQ(m->zapper_mouse_aim, 1);
  EXPECT_EQ(m->zapper_crosshair, 1);
  EXPECT_STREQ(m->key_label[0][0], "Up");
  EXPECT_STREQ(m->camera_label[0], "Keypad 8");
  // Kept to prove that the edit to player 2 below leaves player 1's key for the same button alone.
  const std::string p1_a = m->key_label[0][4];

  launcher_binds_set_button(m.get(), 2, 4, SDL_SCANCODE_SPACE);
  EXPECT_STREQ(m->key_label[1][4], "Space");
  EXPECT_EQ(std::string(m->key_label[0][4]), p1_a);
  // Drops the cached binds, so the next getter cannot be answered from memory.
  vui_nes_gen_gb_binds_unload();
  EXPECT_EQ(vui_nes_binds_get(path.c_str(), 1, 4), uint32_t(SDL_SCANCODE_SPACE));  // read back from the file
  EXPECT_EQ(std::string(scancode_label(int(vui_nes_binds_get(path.c_str(), 0, 4)))), p1_a);

  // Both calls are one past the end, player 3 of two and button 8 of 0 to 7, and are ignored.
  launcher_binds_set_button(m.get(), 3, 4, SDL_SCANCODE_Q);  // players 1 and 2 only
  launcher_binds_set_button(m.get(), 1, 8, SDL_SCANCODE_Q);  // eight buttons
  EXPECT_STREQ(m->key_label[2][4], "(unbound)");  // the store holds two players

  // The camera bind is in the file as soon as the call returns; nothing here saves or unloads
  // first.
  launcher_binds_set_camera(m.get(), 0, SDL_SCANCODE_I);
  EXPECT_STREQ(m->camera_label[0], "I");
  EXPECT_NE(lbtest::ReadText(path).find("look_up = I"), std::string::npos);
  launcher_binds_reset_camera(m.get());
  EXPECT_STREQ(m->camera_label[0], "Keypad 8");

  launcher_binds_reset_player(m.get(), 2);
  EXPECT_EQ(std::string(m->key_label[1][4]), std::string(scancode_label(14)));  // player 2's default a key

  // This setter takes no model. Turning off the crosshair must leave the separate mouse line at
  // true.
  launcher_binds_set_zapper(LAUNCHER_ZAPPER_CROSSHAIR, 0);
  const std::string text = lbtest::ReadText(path);
  EXPECT_NE(text.find("mouse = true"), std::string::npos) << text;
  EXPECT_NE(text.find("crosshair = false"), std::string::npos) << text;
}

// The refused player 2 edit must neither show a label nor fall through to player 1. The reset at
// the end is compared with the label taken before any edit, which is the default because the file
// did not exist.
TEST_F(BindLayerTest, GameBoyServesPlayerOneOnly) {
  Load("gbc", "runtime_prefs.ini");
  const std::string before = m->key_label[0][0];
  launcher_binds_set_button(m.get(), 2, 0, SDL_SCANCODE_Q);
  EXPECT_STREQ(m->key_label[1][0], "");
  EXPECT_EQ(std::string(m->key_label[0][0]), before);
  launcher_binds_set_button(m.get(), 1, 0, SDL_SCANCODE_Q);
  EXPECT_STREQ(m->key_label[0][0], "Q");
  EXPECT_EQ(vui_gb_binds_get(path.c_str(), 0), SDL_SCANCODE_Q);
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_EQ(std::string(m->key_label[0][0]), before);
}

// A button has two key slots: the plain setter fills slot 0, and the slot setter with 1 fills the
// alternate, so W and K are held together.
TEST_F(BindLayerTest, PsxFirstAndSecondKeys) {
  Load("psx", "keybinds.ini");
  launcher_binds_set_button(m.get(), 1, 0, SDL_SCANCODE_W);
  launcher_binds_set_button_slot(m.get(), 1, 0, 1, SDL_SCANCODE_K);
  EXPECT_STREQ(m->key_label[0][0], "W");
  EXPECT_STREQ(m->key_label_alt[0][0], "K");
  EXPECT_EQ(vui_psx_binds_get_slot(path.c_str(), 0, 0, 1), uint32_t(SDL_SCANCODE_K));
  launcher_binds_set_button_slot(m.get(), 1, 24, 0, SDL_SCANCODE_K);  // out of range
  launcher_binds_set_button_slot(m.get(), 9, 0, 0, SDL_SCANCODE_K);
  // Load left the input source at zero, so the reset takes the keyboard path. It restores the
  // first slot and empties the second.
  launcher_binds_reset_player(m.get(), 1);  // no pad: the keyboard defaults
  EXPECT_STRNE(m->key_label[0][0], "W");
  EXPECT_STREQ(m->key_label_alt[0][0], "(unbound)");
}

TEST_F(BindLayerTest, N64KeyGoesToTheKeyboardDevice) {
  Load("n64", "input.cfg");
  launcher_binds_set_button(m.get(), 1, 0, SDL_SCANCODE_T);
  int type = 0, value = 0;
  // The store reports a bind as a type and a value; a key comes back as type 1 with the scancode
  // as its value.
  vui_n64_binds_get(path.c_str(), 0, 0, 0, &type, &value);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(value, SDL_SCANCODE_T);
  char want[32];
  vui_n64_binds_label(type, value, want, sizeof want);
  // Binding player 1 relabels all eight rows, because they share the one device.
  for (int p = 0; p < 8; ++p) EXPECT_STREQ(m->key_label[p][0], want) << p;  // one keyboard device
}

TEST_F(BindLayerTest, SnesProfileKeepsTheSnesStore) {
  TempDir cwd_dir;
  char old[4096];
  // The SNES store ignores the path given to Load, so the test moves to a scratch directory to
  // keep keybinds.ini out of the real one. The old directory is restored at the end for the tests
  // that follow.
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(cwd_dir.path().c_str()), 0);
  Load("snes", "custom.ini");
  launcher_binds_set_button(m.get(), 2, 4, SDL_SCANCODE_SPACE);
  EXPECT_STREQ(m->key_label[1][4], "Space");
  EXPECT_FALSE(lbtest::Exists(path));  // the SNES store lives in the working directory
  EXPECT_TRUE(lbtest::Exists(cwd_dir / "keybinds.ini"));
  ASSERT_EQ(::chdir(old), 0);
}

// Fills the model by hand instead of calling Load, which would clear it, because the names are
// settled during launcher_binds_load. Source 2 marks a player who uses a gamepad.
TEST_F(BindLayerTest, PsxPadNamesAreMadeUpFromTheGuid) {
  *m = LauncherModel{};
  m->profile = ProfileById("psx");
  m->settings.input_source[0] = 2;
  copy_str(m->settings.pad_guid[0], sizeof m->settings.pad_guid[0], "03000000aabbccdd11223344");
  copy_str(m->pad_name[0], sizeof m->pad_name[0], "Gamepad");
  m->settings.input_source[1] = 2;
  copy_str(m->settings.pad_guid[1], sizeof m->settings.pad_guid[1], "abc");
  m->settings.input_source[2] = 2;
  copy_str(m->settings.pad_guid[2], sizeof m->settings.pad_guid[2], "0300ffff");
  copy_str(m->pad_name[2], sizeof m->pad_name[2], "Arcade Stick");
  path = dir / "keybinds.ini";
  launcher_binds_load(m.get(), nullptr, path.c_str());
  // "Gamepad" counts as no name, so the label is an ellipsis and the last eight characters of the
  // guid. The shorter "abc" is shown whole, and a real name is kept. The literal is split because
  // the hex escape would otherwise swallow the digits that follow.
  EXPECT_STREQ(m->pad_name[0], "Controller \xE2\x80\xA6" "11223344");
  EXPECT_STREQ(m->pad_name[1], "Controller abc");
  EXPECT_STREQ(m->pad_name[2], "Arcade Stick");
  // Index 2 holds this guid, so it is taken for player index 1 but not for its own holder. An
  // empty guid is never claimed, even though other players may have none.
  EXPECT_EQ(psx_guid_claimed_by_other(m.get(), 1, "0300ffff"), 1);
  EXPECT_EQ(psx_guid_claimed_by_other(m.get(), 2, "0300ffff"), 0);
  EXPECT_EQ(psx_guid_claimed_by_other(m.get(), 0, ""), 0);
}

TEST_F(BindLayerTest, PsxPadsFollowTheConnectedPadsAndAreSavedBeforePlay) {
  Load("psx", "keybinds.ini");
  m->player_count = 2;
  m->settings.input_source[0] = m->settings.input_source[1] = 2;
  LauncherGamepadInfo pads[2] = {launcher_test::PadInfo(11, "Pad A", "0300000011112222aaaa"),
                                 launcher_test::PadInfo(12, "Gamepad", "0300000033334444bbbb")};

  launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
  EXPECT_STREQ(m->settings.pad_guid[0], pads[0].guid);  // each player a pad no other claims
  EXPECT_STREQ(m->settings.pad_guid[1], pads[1].guid);
  EXPECT_EQ(m->pad_instance_id[0], 11);
  EXPECT_EQ(m->pad_instance_id[1], 12);
  EXPECT_STREQ(m->pad_name[0], "Pad A");
  EXPECT_STREQ(m->pad_name[1], "");  // "Gamepad" is no name

  // Preparing the launch records both pads in input.ini, beside keybinds.ini. The nameless one is
  // stored under a name made from its guid, while its name in the model stays empty until the next
  // sync.
  launcher_binds_prepare_psx_launch(m.get(), pads, 2);
  EXPECT_STREQ(m->pad_name[1], "");
  const std::string pad_path = dir / "input.ini";
  EXPECT_EQ(vui_psx_pad_binds_known_count(pad_path.c_str()), 2);
  char name[64];
  vui_psx_pad_binds_name(pad_path.c_str(), pads[1].guid, name, sizeof name);
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "4444bbbb");

  // Unplugged: the instance id goes, the stored name stays.
  launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
  EXPECT_EQ(m->pad_instance_id[0], 0);
  EXPECT_STREQ(m->pad_name[0], "Pad A");
  EXPECT_STREQ(m->pad_name[1], "Controller \xE2\x80\xA6" "4444bbbb");

  // A player without a pad and none connected takes a known pad no one else has.
  m->settings.pad_guid[1][0] = '\0';
  // Player 1 still holds the first known guid, so the second is the one left for player 2.
  launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
  EXPECT_STREQ(m->settings.pad_guid[1], pads[1].guid);
}

// Kind 2 is an axis, labelled with its sign, and direction 0 reads as plus. Kind 1 is a button,
// and kind 0 or an index beyond the known buttons gives "(unbound)".
TEST(GenesisPadLabel, Kinds) {
  struct {
    int kind, index, direction;
    const char *want;
  } cases[] = {
      {2, SDL_GAMEPAD_AXIS_LEFTX, -1, "leftx-"},
      {2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0, "righttrigger+"},
      {1, SDL_GAMEPAD_BUTTON_SOUTH, 0, "a"},
      {1, 999, 0, "(unbound)"},
      {0, 3, 0, "(unbound)"},
  };
  for (const auto &c : cases) {
    char out[32];
    genesis_pad_label(c.kind, c.index, c.direction, out);
    EXPECT_STREQ(out, c.want) << c.kind << " " << c.index;
  }
}

}  // namespace
