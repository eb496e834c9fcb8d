// The keyboard as the joypad: the key bindings file (first-run keys written once, an existing
// file left alone, unbound and extra rows), the pad word with and without bindings, the
// U/J/H/K directions, the fast D-pad cursor and the function keys.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/hooks/hooks.h"
#include "host/files/host_state.h"
#include "host/menus/menu_state.h"
#include "host/menus/settings_menu.h"
#include "host/shell/input.h"
#include "host/shell/keybinds.h"
#include "launcher/virerura_keybinds.h"
#include "render/render_services.h"
#include "temp_files.h"

namespace {

class ShellInput : public ::testing::Test {
 protected:
  void SetUp() override {
    chdir_ = std::make_unique<kvtest::ScopedChdir>(tmp_.path());
    KvKeybindsForgetForTests();
    virerura_keybinds_reset_store();
  }
  void TearDown() override {
    KvKeybindsForgetForTests();
    virerura_keybinds_reset_store();
    chdir_.reset();
  }
  static std::string ReadFile(const char *name) {
    std::ifstream f(name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool keys_[SDL_SCANCODE_COUNT] = {};
  kvtest::TempDir tmp_;
  std::unique_ptr<kvtest::ScopedChdir> chdir_;
};

}  // namespace

TEST_F(ShellInput, FirstRunWritesTheGameKeysForBothPlayersAndASecondRunKeepsTheFile) {
  ASSERT_TRUE(KvKeybindsInit());
  const std::string first = ReadFile("keybinds.ini");
  ASSERT_FALSE(first.empty());
  // Row order A B X Y L R Start Select Up Down Left Right; both players alike.
  const int want[12] = {SDL_SCANCODE_S, SDL_SCANCODE_X,      SDL_SCANCODE_A,    SDL_SCANCODE_Y,
                        SDL_SCANCODE_Q, SDL_SCANCODE_W,      SDL_SCANCODE_RETURN, SDL_SCANCODE_B,
                        SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
  for (unsigned row = 0; row < 12; ++row) {
    EXPECT_EQ(virerura_keybinds_get_button(1, row), uint32_t(want[row])) << row;
    EXPECT_EQ(virerura_keybinds_get_button(2, row), uint32_t(want[row])) << row;
  }
  for (unsigned row = 12; row < 16; ++row) EXPECT_EQ(virerura_keybinds_get_button(1, row), 0u) << row;

  // Each key gives its own bit, from B (bit 0) to R (bit 11).
  for (unsigned row = 0; row < 12; ++row) {
    keys_[want[row]] = true;
    EXPECT_EQ(KvKeybindsRead(keys_), kPadBit[row]) << row;
    keys_[want[row]] = false;
  }
  EXPECT_EQ(KvKeybindsRead(nullptr), 0);

  // A second start reads the file as it is, even when the player changed it.
  { std::ofstream("keybinds.ini") << "# edited\n"; }
  KvKeybindsForgetForTests();
  virerura_keybinds_reset_store();
  ASSERT_TRUE(KvKeybindsInit());
  EXPECT_EQ(ReadFile("keybinds.ini"), "# edited\n");
}

// A key name that is no key leaves the game's key on that button and says which line it was;
// "None" still unbinds on purpose, and a row the file leaves out keeps the game's key too.
TEST_F(ShellInput, UnknownKeyNameKeepsTheGameKeyWithOneWarningLine) {
  { std::ofstream("keybinds.ini") << "[player1]\na = Foo Bar\nb = None\n"; }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(KvKeybindsInit());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[Keybinds] keybinds.ini line 2: unknown key name \"Foo Bar\" for a of player 1; it keeps S\n");
  EXPECT_EQ(out, "[Keybinds] Loaded keybinds.ini\n");
  EXPECT_EQ(virerura_keybinds_get_button(1, 0), uint32_t(SDL_SCANCODE_S));  // a: the game's key
  EXPECT_EQ(virerura_keybinds_get_button(1, 1), 0u);                         // b: None
  EXPECT_EQ(virerura_keybinds_get_button(1, 2), uint32_t(SDL_SCANCODE_A));  // x: not in the file
  keys_[SDL_SCANCODE_S] = true;
  EXPECT_EQ(KvKeybindsRead(keys_), kPadBit[0]);
  EXPECT_EQ(ReadFile("keybinds.ini"), "[player1]\na = Foo Bar\nb = None\n");  // the file is left as it is
}

TEST_F(ShellInput, UnboundAndExtraRowsNeverReachThePadAndFreeLetterKeysAddDirections) {
  ASSERT_TRUE(KvKeybindsInit());
  virerura_keybinds_set_button(1, 0, 0);                   // A unbound ("None")
  virerura_keybinds_set_button(1, 12, SDL_SCANCODE_Z);     // l2: no joypad bit
  virerura_keybinds_set_button(1, 8, SDL_SCANCODE_U);      // Up moved onto U
  keys_[SDL_SCANCODE_Z] = true;
  EXPECT_EQ(kv_joypad_word(keys_, true), 0);
  keys_[SDL_SCANCODE_Z] = false;
  EXPECT_FALSE(KvKeybindsUses(0));
  EXPECT_FALSE(KvKeybindsUses(SDL_SCANCODE_Z));
  EXPECT_TRUE(KvKeybindsUses(SDL_SCANCODE_U));
  // U is a game key now (Up); J, H and K still add their directions.
  keys_[SDL_SCANCODE_U] = keys_[SDL_SCANCODE_J] = keys_[SDL_SCANCODE_H] = keys_[SDL_SCANCODE_K] = true;
  EXPECT_EQ(kv_joypad_word(keys_, true), kKvPadUp | kKvPadDown | kKvPadLeft | kKvPadRight);
  keys_[SDL_SCANCODE_U] = false;
  EXPECT_EQ(kv_joypad_word(keys_, true), kKvPadDown | kKvPadLeft | kKvPadRight);
  // Binding Down to J too: J gives Down only once.
  keys_[SDL_SCANCODE_H] = keys_[SDL_SCANCODE_K] = false;
  virerura_keybinds_set_button(1, 9, SDL_SCANCODE_J);
  EXPECT_EQ(kv_joypad_word(keys_, true), kKvPadDown);
}

TEST_F(ShellInput, WithoutBindingsTheBuiltInKeysGiveTheWord) {
  const struct {
    int sc;
    uint16_t bit;
  } cases[] = {{SDL_SCANCODE_UP, kKvPadUp},     {SDL_SCANCODE_U, kKvPadUp},       {SDL_SCANCODE_J, kKvPadDown},
               {SDL_SCANCODE_LEFT, kKvPadLeft}, {SDL_SCANCODE_K, kKvPadRight},    {SDL_SCANCODE_Q, kKvPadL},
               {SDL_SCANCODE_W, kKvPadR},       {SDL_SCANCODE_A, kKvPadX},        {SDL_SCANCODE_S, kKvPadA},
               {SDL_SCANCODE_Y, kKvPadY},       {SDL_SCANCODE_X, kKvPadB},        {SDL_SCANCODE_B, kKvPadSelect},
               {SDL_SCANCODE_RETURN, kKvPadStart}};
  for (const auto &c : cases) {
    keys_[c.sc] = true;
    EXPECT_EQ(kv_joypad_word(keys_, false), c.bit) << c.sc;
    keys_[c.sc] = false;
  }
}

TEST_F(ShellInput, FastCursorMovesWithinThePicture) {
  uint8_t wram[0x400] = {};
  wram[0x01EB] = 2;
  wram[0x01ED] = 220;
  keys_[SDL_SCANCODE_LEFT] = keys_[SDL_SCANCODE_J] = true;
  kv_fast_cursor_step(keys_, 4, wram);
  EXPECT_EQ(wram[0x01EB], 0);
  EXPECT_EQ(wram[0x01ED], 223);
  keys_[SDL_SCANCODE_LEFT] = keys_[SDL_SCANCODE_J] = false;
  keys_[SDL_SCANCODE_K] = true;
  kv_fast_cursor_step(keys_, 200, wram);  // a step is at most 127
  EXPECT_EQ(wram[0x01EB], 127);
}

TEST_F(ShellInput, FunctionKeysTogglesCheatsAndSaveStateSlots) {
  KvShellToggles t{};
  uint8_t wram[0x20000] = {};
  KvKeyAction a = kv_key_down(&t, SDL_SCANCODE_F11, false, 0, true, 10, wram);
  EXPECT_TRUE(a.toggle_fullscreen);
  EXPECT_TRUE(t.fullscreen);
  EXPECT_FALSE(kv_key_down(&t, SDL_SCANCODE_F11, true, 0, true, 10, wram).toggle_fullscreen);  // repeat
  kv_key_down(&t, SDL_SCANCODE_F6, false, 0, true, 10, wram);
  EXPECT_EQ(wram[0x0425], 0x02);
  kv_key_down(&t, SDL_SCANCODE_F6, true, 0, true, 10, wram);  // no repeat
  EXPECT_EQ(wram[0x0425], 0x02);
  kv_key_down(&t, SDL_SCANCODE_F8, false, 0, true, 10, wram);
  kv_key_down(&t, SDL_SCANCODE_F6, false, 0, true, 10, wram);
  EXPECT_EQ(wram[0x0425], 0x08);
  kv_key_down(&t, SDL_SCANCODE_F9, false, 0, true, 10, wram);
  EXPECT_EQ(g_kv_menus.fast_cursor_enabled, 1);
  kv_key_down(&t, SDL_SCANCODE_F9, false, 0, true, 10, wram);
  EXPECT_EQ(g_kv_menus.fast_cursor_enabled, 0);

  a = kv_key_down(&t, SDL_SCANCODE_5, false, SDL_KMOD_LSHIFT, true, 10, wram);
  EXPECT_EQ(a.save_slot, '5');
  EXPECT_TRUE(a.save);
  a = kv_key_down(&t, SDL_SCANCODE_0, false, 0, true, 10, wram);
  EXPECT_EQ(a.save_slot, '0');
  EXPECT_FALSE(a.save);
  EXPECT_EQ(kv_key_down(&t, SDL_SCANCODE_1, true, 0, true, 10, wram).save_slot, -1);
  char name[32];
  kv_save_state_name(name, sizeof name, '5');
  EXPECT_STREQ(name, "savestate_5.bin");

  // Escape with no menu or dialog open: the game's "back" (A) for the next two frames.
  kv_key_down(&t, SDL_SCANCODE_ESCAPE, false, 0, true, 10, wram);
  EXPECT_EQ(g_kv_menus.escape_back_frames, 2);
  EXPECT_EQ(g_kv_menus.escape_back_input, kKvPadA);

  // On the live city with nothing open it asks for the game's save dialog instead.
  g_kv_menus.escape_back_frames = 0;
  kv_hooks_reset();
  wram[0x003E] = 1;
  kv_key_down(&t, SDL_SCANCODE_ESCAPE, false, 0, true, 10, wram);
  EXPECT_EQ(g_kv_hook_state.save_dialog.pending, 1);
  EXPECT_EQ(g_kv_menus.escape_back_frames, 0);
  wram[0x003E] = 0;
  kv_hooks_reset();
}

namespace {

// The host city map's zoom keys step through 2, 4, 8, 16 and 32 pixels per map cell, held at
// both ends; a size that is none of them counts as 8. Without the host map they do nothing.
TEST_F(ShellInput, HostMapZoomKeysStepTheCellSize) {
  struct Case {
    int from, scancode;
    bool repeat;
    int to;
    const char *line;  // empty: no line
  };
  const Case cases[] = {
      {8, SDL_SCANCODE_MINUS, false, 4, "[zoom] 4 px per map cell (zoomed out)\n"},
      {4, SDL_SCANCODE_KP_MINUS, false, 2, "[zoom] 2 px per map cell (zoomed out)\n"},
      {2, SDL_SCANCODE_MINUS, false, 2, "[zoom] 2 px per map cell (zoomed out)\n"},  // held at the bottom
      {4, SDL_SCANCODE_EQUALS, false, 8, "[zoom] 8 px per map cell (native)\n"},
      {8, SDL_SCANCODE_KP_PLUS, false, 16, "[zoom] 16 px per map cell (zoomed in)\n"},
      {32, SDL_SCANCODE_EQUALS, false, 32, "[zoom] 32 px per map cell (zoomed in)\n"},  // held at the top
      {5, SDL_SCANCODE_EQUALS, false, 16, "[zoom] 16 px per map cell (zoomed in)\n"},   // 5 counts as 8
      {16, SDL_SCANCODE_MINUS, false, 8, "[zoom] 8 px per map cell (native)\n"},
      {8, SDL_SCANCODE_MINUS, true, 8, ""},  // no repeat
  };
  KvShellToggles t{};
  uint8_t wram[0x20000] = {};
  const bool host_map = g_kv_host.host_map;
  const int cell_px = KvMapView_GetCellPx();
  g_kv_host.host_map = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    KvMapView_SetCellPx(c.from);
    testing::internal::CaptureStderr();
    kv_key_down(&t, c.scancode, c.repeat, 0, true, 10, wram);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(KvMapView_GetCellPx(), c.to);
  }
  g_kv_host.host_map = false;
  KvMapView_SetCellPx(8);
  testing::internal::CaptureStderr();
  kv_key_down(&t, SDL_SCANCODE_MINUS, false, 0, true, 10, wram);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(KvMapView_GetCellPx(), 8);
  g_kv_host.host_map = host_map;
  KvMapView_SetCellPx(cell_px);
}

// KV_SAVE_DIALOG_DIAG: Escape prints what it found before it acts, read when the key is
// pressed; without the switch it says nothing.
TEST_F(ShellInput, EscapeSaveDiagnosticLine) {
  KvShellToggles t{};
  uint8_t wram[0x20000] = {};
  wram[0x0014] = 2, wram[0x003E] = 1, wram[0x00D7] = 3, wram[0x0379] = 4, wram[0x0391] = 5, wram[0x00E3] = 6;
  {
    kvtest::ScopedEnv diag{"KV_SAVE_DIALOG_DIAG", "1"};
    testing::internal::CaptureStderr();
    kv_key_down(&t, SDL_SCANCODE_ESCAPE, false, 0, true, 77, wram);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[escape save] key frame 77 mode=2 city=1 modal=3/4/5/6 dialog=0\n");
  }
  testing::internal::CaptureStderr();
  kv_key_down(&t, SDL_SCANCODE_ESCAPE, false, 0, true, 78, wram);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  g_kv_menus.escape_back_frames = 0;
}

// F4's work RAM dump: a dump that cannot be written says why in its one line.
TEST_F(ShellInput, WramDumpFailureSaysWhy) {
  KvShellToggles t{};
  uint8_t wram[0x20000] = {};
  std::filesystem::create_directory("wram_snapshot.bin");  // a folder where the file would go
  testing::internal::CaptureStderr();
  kv_key_down(&t, SDL_SCANCODE_F4, false, 0, true, 10, wram);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[F4] failed to write WRAM dump to wram_snapshot.bin (it is a folder, not a regular file; it is left as "
            "it is)\n");
}

}  // namespace
