// The per-address hooks' part of a save-state load, on the running synthetic game: what is
// re-derived from the loaded work RAM (the Mars map, the journey menu, the journey's arming),
// what no load carries over (pans, clipboard, map-number marks), the restored music on a live
// host map, and the test city's battery-RAM swap, which a load takes out before it holds the
// battery RAM so that no later swap-out puts old cities back over newer ones.
#include <gtest/gtest.h>

#include <cstring>

#include "host/files/sram_file.h"
#include "host/frame/frame_host.h"
#include "host/frame/lanes.h"
#include "host/hooks/hooks.h"
#include "host/menus/menu_state.h"
#include "sim/scenarios/scenarios.h"
#include "snes/cart.h"
#include "snes/wram_word.h"
#include "state_support.h"
#include "temp_files.h"

using kvtest::StateGame;

namespace {

class StateHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_.RunTo(10);
    kv_hooks_install(&g_.host);  // the hooks' own set of save-state hooks among them
    wram_ = g_.wram->data();
  }
  void TearDown() override {
    for (int owner = 0; owner < KV_STATE_HOOK_OWNERS; ++owner) KvStateSetHostHooks(KvStateHookOwner(owner), nullptr);
    g_kv_hook_state = KvHookState{};
    KvMarsScenarioSetArmed(false);
    kv_menu_state_reset();
    KvWorldReset(g_kv_host.world);
  }
  void Put(uint16_t address, uint16_t value) { kv_wram_put_word(wram_, address, value); }

  kvtest::TempDir dir_;
  StateGame g_;
  uint8_t *wram_ = nullptr;
};

TEST_F(StateHooks, LoadReDerivesTheMarsMapAndTheJourneyAndCarriesNoToolOrMarkOver) {
  struct Case {
    const char *what;
    uint16_t screen, city, scenario, column, row;  // words $0014, $003E, $0040, $0052, $0054
    uint8_t scenario_state, journey_mode;          // the world's
    bool mars, journey;
    bool preview = false;  // the map preview shown expanded, a click held on it, Escape's "back" due
  } cases[] = {
      {"Mars briefing", 0x0C, 3, 8, 4, 1, 0, 0, true, false},
      {"Mars briefing, second screen", 0x0F, 3, 8, 4, 1, 0, 0, true, false},
      {"Mars briefing of a running scenario", 0x0C, 3, 8, 4, 1, 1, 0, false, false},
      {"another scenario card", 0x0C, 3, 7, 4, 1, 0, 0, false, false},
      {"journey on its screen", 5, 2, 0, 0, 0, 0, 1, false, true},
      {"journey on screen 22", 22, 2, 0, 0, 0, 0, 1, false, true},
      {"journey mode on the city", 0, 2, 0, 0, 0, 0, 1, false, false},
      {"no journey", 5, 2, 0, 0, 0, 0, 0, false, false},
      {"map selection with the preview expanded", 3, 0, 0, 0, 0, 0, 0, false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / "s.bin";
    Put(0x0014, c.screen), Put(0x003E, c.city), Put(0x0040, c.scenario), Put(0x0052, c.column), Put(0x0054, c.row);
    g_kv_host.world->scenario_state = c.scenario_state;
    g_kv_host.world->journey_mode = c.journey_mode;
    ASSERT_TRUE(save_state(path.c_str()));
    // What the running host holds before the load.
    g_kv_menus.keyboard_pan_latched = 1;
    g_kv_menus.middle_pan.active = 1;
    g_kv_menus.clip.tool = 2, g_kv_menus.clip.pending = 1, g_kv_menus.clip.hover = 1, g_kv_menus.clip.drag = 1;
    g_kv_menus.build_pending = 1;
    g_kv_hook_state.map_mouse_accept_pending = g_kv_hook_state.map_mouse_refresh_pending = 1;
    g_kv_hook_state.journey_menu_selection = 99;
    KvMarsScenarioSetArmed(!c.mars);
    if (c.preview) {
      kv_menu_preview_shown(5, 100, 100);
      kv_menu_preview_toggle();
      kv_menu_preview_latch(true, true);
      kv_menu_escape_back(2, 0x0080);
    }
    ASSERT_TRUE(load_state(path.c_str()));
    EXPECT_EQ(KvMarsScenarioArmed(), c.mars);
    EXPECT_EQ(g_kv_hook_state.journey_menu_selection, c.city);
    EXPECT_EQ(g_kv_hook_state.journey_arming, c.journey ? 1 : 0);
    EXPECT_EQ(g_kv_menus.keyboard_pan_latched, 0);
    EXPECT_EQ(g_kv_menus.middle_pan.active, 0);
    EXPECT_EQ(g_kv_menus.clip.tool | g_kv_menus.clip.pending | g_kv_menus.clip.hover | g_kv_menus.clip.drag, 0);
    EXPECT_EQ(g_kv_menus.build_pending, 0);
    EXPECT_EQ(g_kv_hook_state.map_mouse_accept_pending | g_kv_hook_state.map_mouse_refresh_pending, 0);
    EXPECT_EQ(g_kv_menus.preview_started, -1);
    EXPECT_EQ(g_kv_menus.preview_expanded | g_kv_menus.preview_complete, 0);
    EXPECT_EQ(g_kv_menus.preview_left_down | g_kv_menus.preview_click_owned, 0);
    EXPECT_EQ(g_kv_menus.escape_back_frames, 0);
  }
}

// While the host map is live the restored track starts with the guest's music bit (bit 3 of
// $0195); elsewhere it plays.
bool g_music_on;
TEST_F(StateHooks, RestoredMusicFollowsTheGuestsBitOnlyOnTheLiveHostMap) {
  KvStateHostHooks frame{};
  frame.user = &g_.host;
  frame.host_map_live = kv_host_map_live_hook;
  KvStateSetHostHooks(KV_STATE_HOOKS_FRAME, &frame);
  const KvMusicControl saved = g_kv_frame.music;
  g_kv_frame.music.restore_locked = [](uint32_t, bool on) { g_music_on = on; };
  g_.snes->ppu->tm = 0x02;  // the city's layer shown
  struct Case {
    const char *what;
    uint8_t screen;
    uint16_t city;
    uint8_t music;  // byte $0195
    bool on;
  } cases[] = {
      {"live map, music bit clear", 0, 1, 0x00, false},
      {"live map, music bit set", 0, 1, 0x08, true},
      {"no city loaded", 0, 0, 0x00, true},
      {"another screen", 5, 1, 0x00, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / "m.bin";
    Put(0x0014, c.screen);
    Put(0x003E, c.city);
    wram_[0x0195] = c.music;
    ASSERT_TRUE(save_state(path.c_str()));
    g_music_on = !c.on;
    ASSERT_TRUE(load_state(path.c_str()));
    EXPECT_EQ(g_music_on, c.on);
  }
  g_kv_frame.music = saved;
}

// The test city's battery RAM is in when a state is loaded; a city the player saves after the
// load reaches the battery save, and the swap-out at the end of the run takes nothing back.
TEST_F(StateHooks, CitySavedAfterALoadDuringTheTestCitySurvivesTheSwapOut) {
  Cart *cart = g_.snes->cart;
  ASSERT_EQ(cart->sramSize, kKvTestCitySramSize) << "the synthetic game has 32 KiB of battery RAM";
  const std::string srm = dir_ / "game.srm";
  std::memset(cart->sram, 0x11, cart->sramSize);  // the player's cities
  ASSERT_TRUE(KvSram_Open(cart->sram, cart->sramSize, srm.c_str()));
  const std::string path = dir_ / "t.bin";
  ASSERT_TRUE(save_state(path.c_str()));
  ASSERT_TRUE(KvTestCitySwapIn(&g_kv_hook_state.swap, cart->sram, cart->sramSize, wram_));
  std::memset(cart->sram, 0x33, cart->sramSize);  // the test city's own battery RAM

  ASSERT_TRUE(load_state(path.c_str()));
  EXPECT_EQ(g_kv_hook_state.swap.swapped, 0) << "the load swaps the test city out";
  EXPECT_EQ(cart->sram[0], 0x11);
  std::memset(cart->sram + 0x100, 0x44, 0x400);  // the game saves a city
  for (int i = 0; i < 40; i++) KvSram_Tick();
  kv_hooks_restore_test_city_sram(nullptr);  // the end of the run
  EXPECT_EQ(cart->sram[0x100], 0x44) << "the city saved after the load is still in the battery RAM";
  const std::vector<uint8_t> file = kvtest::ReadAll(srm);
  ASSERT_EQ(file.size(), cart->sramSize);
  EXPECT_EQ(file[0x100], 0x44) << "and in the battery save";
  EXPECT_EQ(file[0], 0x11);
  KvSram_Close();
}

// With the battery save refused (a 0-byte file there, or a name too long to use) the battery
// RAM is still the game's own: a state load gives back what it held before the load, never the
// state's copy.
TEST_F(StateHooks, AStateLoadWithTheBatterySaveRefusedLeavesTheBatteryRamAlone) {
  Cart *cart = g_.snes->cart;
  const std::string empty_srm = dir_ / "empty.srm";
  kvtest::WriteBytes(empty_srm, {});
  const std::string too_long = dir_ / std::string(1050, 'n');
  for (const std::string &srm : {empty_srm, too_long}) {
    SCOPED_TRACE(srm.size() > 1000 ? "a name too long" : "a 0-byte file");
    std::memset(cart->sram, 0x11, cart->sramSize);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KvSram_Open(cart->sram, cart->sramSize, srm.c_str()));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(KvSram_Refused());
    const std::string path = dir_ / "refused.bin";
    ASSERT_TRUE(save_state(path.c_str()));
    std::memset(cart->sram, 0x22, cart->sramSize);  // the game stores a city after the save
    ASSERT_TRUE(load_state(path.c_str()));
    EXPECT_EQ(cart->sram[0], 0x22) << "the load put the state's battery RAM back";
    EXPECT_EQ(cart->sram[cart->sramSize - 1], 0x22);
    KvSram_Close();
  }
}

}  // namespace
