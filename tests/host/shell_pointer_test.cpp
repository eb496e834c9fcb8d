// The shell's keyboard and pointer code in-process, on synthetic work RAM and a hidden window
// of SDL's dummy driver (KV_MOUSE_INPUT drives the pointer): the test city's developer chord,
// the keyboard pan of the wide city view, the numbered map's refresh marks as the frame
// executor's $03:D3E0 step takes them, the line-1 hooks' inputs and the pinch.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/diag/scripted_input.h"
#include "host/shell/scripted_events.h"
#include "host/menus/menu_state.h"
#include "host/frame/frame_host.h"
#include "host/widescreen/widescreen.h"
#include "host/hooks/hooks.h"
#include "host/files/host_state.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/settings_menu.h"
#include "host/shell/input.h"
#include "host/shell/keybinds.h"
#include "host/shell/mouse.h"
#include "launcher/virerura_keybinds.h"
#include "render/render_services.h"
#include "render/renderer_state.h"
#include "snes/cpu.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"
#include "temp_files.h"

namespace {

constexpr uint16_t kChord = SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT;

uint16_t Word(uint32_t a) { return kv_wram_word(g_ram, a); }
void Put(uint32_t a, uint16_t v) { kv_wram_put_word(g_ram, a, v); }

// Host state the shell's input reads, at its start values; the frame record over g_ram with a
// PPU whose main screen shows BG2 (a live city when the screen is 0 and a city is loaded).
class ShellPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof g_ram);
    kv_hooks_reset();
    g_kv_host.rom_is_us = true;
    g_kv_menus.mouse_enabled = 1;
    g_kv_menus.menu_open = 0;
    g_kv_menus.fast_cursor_enabled = 0;
    g_kv_menus.test_revealed = 0;
    g_kv_menus.mouse_dialog = 0;
    *kv_ws_game_inputs() = KvWsGameInputs{};
    ppu_ = ppu_init();
    ppu_->tm = 0x02;
    g_kv_frame.wram = g_ram;
    g_kv_frame.ppu = ppu_;
    g_kv_frame.rom_is_us = 1;
    g_kv_frame.city_presentation_pending = 0;
    previous_ = kv_frame_activate(&g_kv_frame);
    KvRendererInit(&g_kv_host.custom_renderer, nullptr, 0, true);
    g_kv_host.custom_video.enabled = 0;
    kv_scripted_input_reset();
    kv_mouse_state_reset();
  }
  void TearDown() override {
    kv_mouse_reset();
    KvRendererDestroy(&g_kv_host.custom_renderer);
    kv_frame_activate(previous_);
    g_kv_frame.wram = nullptr;
    g_kv_frame.ppu = nullptr;
    ppu_free(ppu_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (window_) SDL_Quit();
    kv_hooks_reset();
  }

  // A 256 x 224 window showing the PPU's picture one to one.
  void OpenWindow() {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window_ = SDL_CreateWindow("pointer", 256, 224, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, "software");
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    mv_ = KvMouseView{window_, renderer_, KvViewport{256, 224, 0, 0, 1.0, 1.0}, KvVideoRect{0, 0, 256, 224}};
  }

  // The wide view on the live city: the custom view with the renderer's camera at zoom 1.
  void LiveWideCity() {
    Put(0x0014, 0);
    Put(0x003E, 1);
    g_kv_host.custom_video.enabled = 1;
    ASSERT_TRUE(KvRendererResize(&g_kv_host.custom_renderer, KvViewport{256, 224, 0, 0, 1.0, 1.0}));
    g_kv_host.custom_renderer.zoom = 1.0;
  }

  // One pass of the shell's input as the main loop runs it; returns the word for the game.
  uint16_t Pass(const bool *keys, bool bindings = false) {
    kv_mouse_frame(&mv_, keys);
    uint16_t pad = kv_joypad_word(keys, bindings);
    pad = kv_keyboard_pan(keys, bindings, pad);
    pad = kv_mouse_pad(pad, kv_keyboard_pan_latched());
    kv_shell_game_inputs();
    return pad;
  }

  // The frame executor's numbered-map step ($03:D3E0) as the game reaches it.
  uint16_t MapStep() {
    auto cpu = std::make_unique<Interp816>();
    cpu->k = 0x03;
    cpu->pc = 0xD3E0;
    kv_hooks_per_address(nullptr, cpu.get());
    return cpu->pc;
  }

  bool keys_[SDL_SCANCODE_COUNT] = {};
  Ppu *ppu_ = nullptr;
  KvFrameHost *previous_ = nullptr;
  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  KvMouseView mv_{};
};

// ---- The test city's developer chord ----------------------------------------------------------

TEST_F(ShellPointer, TestCityChordShowsAndHidesTheLoadCityEntry) {
  KvShellToggles t{};
  auto chord = [&](uint16_t mods = kChord, bool repeat = false, bool us = true) {
    testing::internal::CaptureStderr();
    kv_key_down(&t, SDL_SCANCODE_T, repeat, mods, us, 10, g_ram);
    return testing::internal::GetCapturedStderr();
  };
  // Screen 3 (the main menu): revealing also opens the Load City menu.
  Put(0x0014, 3);
  EXPECT_EQ(chord(), "[test city] hidden Load City entry revealed\n");
  EXPECT_EQ(g_kv_menus.test_revealed, 1);
  EXPECT_EQ(g_kv_hook_state.test_menu_pending, 1);
  EXPECT_EQ(kv_ws_game_inputs()->test_revealed, 1) << "the renderer's copy follows";
  // Screen 17 (the Load City menu): hiding moves a cursor off the hidden entry.
  g_kv_hook_state.test_menu_pending = 0;
  Put(0x0014, 17);
  Put(0x0421, 2);
  EXPECT_EQ(chord(), "[test city] hidden Load City entry hidden\n");
  EXPECT_EQ(g_kv_menus.test_revealed, 0);
  EXPECT_EQ(Word(0x0421), 0);
  EXPECT_EQ(kv_ws_game_inputs()->test_revealed, 0);
  EXPECT_EQ(chord(), "[test city] hidden Load City entry revealed\n");
  EXPECT_EQ(g_kv_hook_state.test_menu_pending, 0) << "screen 17 only toggles";
  Put(0x0421, 1);
  chord();
  EXPECT_EQ(Word(0x0421), 1) << "a cursor on another row stays";

  // Nothing on other screens, on a repeat, without the whole chord or on another image.
  Put(0x0014, 3);
  EXPECT_EQ(chord(kChord, true), "");
  EXPECT_EQ(chord(SDL_KMOD_LCTRL), "");
  EXPECT_EQ(chord(SDL_KMOD_LSHIFT), "");
  EXPECT_EQ(chord(kChord, false, false), "");
  Put(0x0014, 5);
  EXPECT_EQ(chord(), "");
  EXPECT_EQ(g_kv_menus.test_revealed, 0);

  // Revealed, the hidden entry is a pointer target on the Load City menu, and the game's
  // cursor steps onto it.
  Put(0x0014, 3);
  chord();
  Put(0x0014, 17);
  Put(0x0421, 0);
  EXPECT_EQ(mouse_ui_point(100, 200, true, false), kKvUiTarget);
  EXPECT_EQ(Word(0x0421), 2);
}

// ---- The keyboard pan --------------------------------------------------------------------------

TEST(KeyboardPan, LatchRules) {
  struct Case {
    bool latched, applies, free_camera, pan_key, arrow;
    bool out;
  } cases[] = {
      {false, true, false, true, true, true},    // pan key with an arrow
      {false, true, false, true, false, false},  // the pan key alone does not latch
      {true, true, false, true, false, true},    // ... but keeps a latched pan
      {true, true, false, false, true, false},   // an arrow without the pan key is the game's
      {false, true, false, false, true, false},
      {false, true, true, false, true, true},    // a free camera: any arrow
      {true, true, true, true, false, false},
      {true, false, false, true, true, false},   // outside its conditions the latch goes
      {false, false, true, false, true, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kv_keyboard_pan_latch(c.latched, c.applies, c.free_camera, c.pan_key, c.arrow), c.out)
        << c.latched << c.applies << c.free_camera << c.pan_key << c.arrow;
}

TEST_F(ShellPointer, KeyboardPanTakesItsButtonsClearsTheScrollOnceAndMovesTheCamera) {
  LiveWideCity();
  const int pan_key = int(SDL_GetScancodeFromKey(SDLK_X, nullptr));
  keys_[pan_key] = true;
  keys_[SDL_SCANCODE_RIGHT] = true;
  keys_[SDL_SCANCODE_DOWN] = true;
  keys_[SDL_SCANCODE_S] = true;  // A stays the game's
  const uint16_t pad = kv_joypad_word(keys_, false);
  ASSERT_EQ(pad, kKvPadB | kKvPadRight | kKvPadDown | kKvPadA);
  const uint32_t scroll[] = {0x01FF, 0x0200, 0x01C1, 0x01C2, 0x01F5, 0x01F6, 0x01F7, 0x01F8};
  for (uint32_t a : scroll) g_ram[a] = 0x5A;
  EXPECT_EQ(kv_keyboard_pan(keys_, false, pad), kKvPadA);
  EXPECT_TRUE(kv_keyboard_pan_latched());
  for (uint32_t a : scroll) EXPECT_EQ(g_ram[a], 0) << std::hex << a;
  {
    kvtest::ScopedEnv diag{"KV_MOUSE_PAN_DIAG", "1"};
    testing::internal::CaptureStderr();
    kv_keyboard_pan_move(keys_, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[keyboard pan] frame 0 camera 6,6 zoom 1.000000 native 0,0 directions 160\n");
  }
  EXPECT_DOUBLE_EQ(g_kv_host.custom_renderer.pan_x, 6);
  EXPECT_DOUBLE_EQ(g_kv_host.custom_renderer.pan_y, 6);
  // Later latched frames leave the game's memory alone; the zoom divides the step.
  for (uint32_t a : scroll) g_ram[a] = 0x5A;
  keys_[SDL_SCANCODE_DOWN] = false;
  keys_[SDL_SCANCODE_LEFT] = true;
  keys_[SDL_SCANCODE_RIGHT] = false;
  g_kv_host.custom_renderer.zoom = 2.0;
  EXPECT_EQ(kv_keyboard_pan(keys_, false, kv_joypad_word(keys_, false)), kKvPadA);
  for (uint32_t a : scroll) EXPECT_EQ(g_ram[a], 0x5A) << std::hex << a;
  kv_keyboard_pan_move(keys_, 1);
  EXPECT_DOUBLE_EQ(g_kv_host.custom_renderer.pan_x, 5);
  // The pan key alone keeps the latch (and its B); released, the keys are the game's again.
  keys_[SDL_SCANCODE_LEFT] = false;
  EXPECT_EQ(kv_keyboard_pan(keys_, false, kv_joypad_word(keys_, false)), kKvPadA);
  EXPECT_TRUE(kv_keyboard_pan_latched());
  keys_[pan_key] = false;
  keys_[SDL_SCANCODE_UP] = true;
  EXPECT_EQ(kv_keyboard_pan(keys_, false, kv_joypad_word(keys_, false)), kKvPadA | kKvPadUp);
  EXPECT_FALSE(kv_keyboard_pan_latched());
  kv_keyboard_pan_move(keys_, 1);
  EXPECT_DOUBLE_EQ(g_kv_host.custom_renderer.pan_y, 6) << "no move without the latch";

  // Nothing latches with a game modal, a map-load hold, the menu, without the custom view or
  // off the live city.
  keys_[pan_key] = true;
  struct Block {
    const char *what;
    void (*set)(bool on);
  } blocks[] = {
      {"modal", [](bool on) { g_ram[0x00E3] = on ? 1 : 0; }},
      {"hold", [](bool on) { g_kv_host.custom_renderer.hold = on ? 1 : 0; }},
      {"presentation", [](bool on) { g_kv_frame.city_presentation_pending = on ? 1 : 0; }},
      {"menu", [](bool on) { g_kv_menus.menu_open = on ? 1 : 0; }},
      {"ppu view", [](bool on) { g_kv_host.custom_video.enabled = on ? 0 : 1; }},
      {"screen", [](bool on) { g_ram[0x0014] = on ? 5 : 0; }},
      {"image", [](bool on) { g_kv_host.rom_is_us = !on; }},
  };
  for (const Block &b : blocks) {
    b.set(true);
    EXPECT_EQ(kv_keyboard_pan(keys_, false, kKvPadB | kKvPadUp), kKvPadB | kKvPadUp) << b.what;
    EXPECT_FALSE(kv_keyboard_pan_latched()) << b.what;
    b.set(false);
  }
  EXPECT_EQ(kv_keyboard_pan(keys_, false, kKvPadB | kKvPadUp), 0);
}

TEST_F(ShellPointer, KeyboardPanTakesWhatTheBindingsGiveItsKeys) {
  kvtest::TempDir dir;
  kvtest::ScopedChdir cd{dir.path()};
  KvKeybindsForgetForTests();
  virerura_keybinds_reset_store();
  ASSERT_TRUE(KvKeybindsInit());
  EXPECT_EQ(kv_keyboard_pan_buttons(true), kKvPadB | kKvPadUp | kKvPadDown | kKvPadLeft | kKvPadRight);
  // Up on another key, X on the Left arrow: the pan takes X and not Up.
  virerura_keybinds_set_button(1, 8, SDL_SCANCODE_I);
  virerura_keybinds_set_button(1, 2, SDL_SCANCODE_LEFT);
  EXPECT_EQ(kv_keyboard_pan_buttons(true), kKvPadB | kKvPadX | kKvPadDown | kKvPadLeft | kKvPadRight);
  KvKeybindsForgetForTests();
  virerura_keybinds_reset_store();
}

// A latched pan keeps the game's cursor where it was, hides the HUD pointer and drops the
// pointer's direction hint, like keys that move.
TEST_F(ShellPointer, KeyboardPanKeepsTheGameCursor) {
  OpenWindow();
  Put(0x0014, 5);
  Put(0x01EB, 40);
  Put(0x01ED, 30);
  kvtest::ScopedEnv mouse{"KV_MOUSE_INPUT", "0:100:150:0"};
  kv_mouse_frame(&mv_, keys_);
  ASSERT_EQ(Word(0x01EB), 100) << "the cursor follows the pointer";
  kv_mouse_pad(0, true);
  EXPECT_EQ(Word(0x01EB), 40);
  EXPECT_EQ(Word(0x01ED), 30);
  kv_mouse_guest_cursor();
  EXPECT_EQ(Word(0x01EB), 40) << "not before the guest frames either";
}

// ---- The numbered map ----------------------------------------------------------------------------

// A pointer over the numbered map's controls marks the refresh the frame executor's step takes:
// the game goes on to its refresh at $D695. An arrow edit marks it when the pointer leaves.
TEST_F(ShellPointer, MouseEditOfTheMapNumberSendsTheGameOnToItsRefresh) {
  OpenWindow();
  Put(0x0014, 5);
  Put(0x0B2D, 13);
  // Pass 0: over the style row with the number waiting; passes 1-3: a click on an arrow and
  // rest; pass 4: off the arrows.
  kvtest::ScopedEnv mouse{"KV_MOUSE_INPUT", "0:150:40:0,1:200:180:1,2:200:180:0,4:100:150:0"};
  g_ram[0x0B31] = 0x80;
  EXPECT_EQ(Pass(keys_), 0);
  EXPECT_EQ(g_kv_hook_state.map_mouse_refresh_pending, 1);
  EXPECT_EQ(MapStep(), 0xD695);
  EXPECT_EQ(g_kv_hook_state.map_mouse_refresh_pending, 0);
  g_ram[0x0B31] = 0;

  EXPECT_EQ(Pass(keys_) & kKvPadB, kKvPadB) << "the click on the arrow is the game's B";
  EXPECT_EQ(Word(0x0B2D), 8);
  g_ram[0x0B31] = 0x80;  // the game's step edits the digit
  EXPECT_EQ(Pass(keys_), 0);
  EXPECT_EQ(Pass(keys_), 0);
  EXPECT_EQ(g_kv_hook_state.map_mouse_refresh_pending, 0) << "no refresh while the edit runs";
  EXPECT_EQ(MapStep(), 0xD3E0);
  Pass(keys_);
  EXPECT_EQ(g_kv_hook_state.map_mouse_refresh_pending, 1);
  EXPECT_EQ(MapStep(), 0xD695);
}

// A click on the accept button while the number is already fresh accepts it: the game's step
// sees A, and no mark is left behind for a later pass.
TEST_F(ShellPointer, ClickOnAcceptWithAFreshMapNumberAccepts) {
  OpenWindow();
  Put(0x0014, 5);
  Put(0x0B2D, 0);
  g_ram[0x0B31] = 0;
  g_ram[0x00CA] = 0;
  kvtest::ScopedEnv mouse{"KV_MOUSE_INPUT", "0:200:115:1,1:200:115:0"};
  Pass(keys_);
  EXPECT_EQ(Word(0x0B2D), 1);
  EXPECT_EQ(g_kv_hook_state.map_mouse_accept_pending, 1);
  EXPECT_EQ(MapStep(), 0xD3E0);
  EXPECT_EQ(g_ram[0x00CA] & 0x80, 0x80) << "the accept reaches the game";
  EXPECT_EQ(g_kv_hook_state.map_mouse_accept_pending + g_kv_hook_state.map_mouse_refresh_pending, 0);
}

// ---- The line-1 hooks' inputs and the pinch ---------------------------------------------------

TEST_F(ShellPointer, TheGamePointersShownFlagReachesTheLineOneHooks) {
  OpenWindow();
  Put(0x0014, 9);
  kvtest::ScopedEnv mouse{"KV_MOUSE_INPUT", "0:100:100:0,1:110:100:0"};
  Pass(keys_);
  Pass(keys_);
  ASSERT_EQ(g_kv_menus.ui_mouse_pointer.shown, 1);
  EXPECT_EQ(kv_ws_game_inputs()->pointer_shown, 1);
  keys_[SDL_SCANCODE_DOWN] = true;  // any key hides it
  Pass(keys_);
  EXPECT_EQ(kv_ws_game_inputs()->pointer_shown, 0);
}

TEST_F(ShellPointer, APinchIsTheCityZoomsOnlyWhereTheCityMayZoom) {
  OpenWindow();
  LiveWideCity();
  SDL_Event ev{};
  ev.type = kv_pinch_event_type();
  const float scale = 1.0f;  // no change: the event is only routed
  std::memcpy(&ev.user.data1, &scale, sizeof scale);
  EXPECT_TRUE(kv_mouse_event(&mv_, &ev));
  g_ram[0x0391] = 1;  // a game modal
  EXPECT_FALSE(kv_mouse_event(&mv_, &ev));
  g_ram[0x0391] = 0;
  Put(0x0014, 5);
  EXPECT_FALSE(kv_mouse_event(&mv_, &ev));
}

}  // namespace

namespace {

// The PPU view's rows on the live city with the game's HUD shown carry the population once it
// is past six digits (the renderer's row fills its place); elsewhere, and in the custom view,
// the game's picture is left alone.
TEST_F(ShellPointer, PpuViewRowsCarryThePopulationPastSixDigits) {
  KvPopulation pop{};
  pop.population = 1234567;
  pop.active = 1;
  g_kv_host.custom_renderer.population = &pop;
  Ppu *const saved_ppu = g_ppu;
  g_ppu = ppu_;
  static constexpr uint32_t kGame = 0x12345678;
  auto touched = [](int line) {
    std::vector<uint32_t> row(256, kGame);
    kv_ppu_view_hud_row(row.data(), line, 256, 0);
    return std::count(row.begin(), row.end(), kGame) != 256;
  };
  Put(0x0014, 0);
  Put(0x003E, 1);
  Put(0x01D7, 1);
  EXPECT_TRUE(touched(10));
  EXPECT_FALSE(touched(100));
  pop.population = 999999;
  EXPECT_FALSE(touched(10)) << "six digits are the game's own";
  pop.population = 1234567;
  Put(0x01D7, 0);
  EXPECT_FALSE(touched(10)) << "HUD hidden";
  Put(0x01D7, 1);
  g_kv_host.custom_video.enabled = 1;
  EXPECT_FALSE(touched(10)) << "the custom view draws its own";
  g_kv_host.custom_video.enabled = 0;
  Put(0x0014, 3);
  EXPECT_FALSE(touched(10)) << "not the city";
  g_kv_host.custom_renderer.population = nullptr;
  g_ppu = saved_ppu;
}

}  // namespace
