// The per-address hooks as tables: a CPU record put at a hook's bank:address over synthetic
// work RAM, the executor's member called, and the registers, PC and work RAM compared. Menus
// and set-up pages, the warning mute and its settings row, the numbered-map input, the scroll
// repeat and escape save; the classifier cache, the unpacker, the map generator and the
// briefing pages; the extra scenarios, the city lifecycle and new-city funds; and the gates:
// which hooks act on another image than the one they were written for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_game.h"
#include "frame_machine.h"
#include "host/files/content_patch.h"
#include "host/menus/menu_state.h"
#include "host/files/settings.h"
#include "host/files/side_files.h"
#include "host/hooks/hooks.h"
#include "host/files/host_state.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/previews.h"
#include "host/menus/settings_menu.h"
#include "mapgen/mapgen.h"
#include "sim/tools/clipboard.h"
#include "sim/city/journey.h"
#include "sim/scenarios/scenarios.h"
#include "sim/world/world.h"
#include "sim/world/world_gen.h"
#include "support/fixtures.h"

namespace {

// Every piece of host state the hooks read, put back to its start value.
void ResetHostState() {
  kv_hooks_reset();
  g_kv_host.large_maps = g_kv_host.terrain_style = g_kv_host.land_type = 0;
  g_kv_host.land_type_pinned = false;
  g_kv_menus.size_selecting = g_kv_menus.speed_selecting = 0;
  KvMapSizeMenuSet(false);
  KvDevelopmentMenuSet(false);
  KvMarsScenarioSetArmed(false);
  g_kv_menus.mute_city_warnings = 0;
  g_kv_menus.test_revealed = 0;
  g_kv_host.ninth = false;
  g_kv_menus.city_loading = 0;
  g_kv_city_loading_slot = -1;
  g_kv_settings_game_writes = false;  // tests never write the player's settings file
}

struct Hooks : ::testing::Test {
  kvtest::FrameMachine m;
  uint8_t *w = nullptr;

  void SetUp() override {
    ResetHostState();
    m.host.rom_is_us = 1;
    m.Activate();
    w = m.wram->data();
    m.cpu->sp = 0x1F00;
    m.cpu->i = 1;
  }
  void TearDown() override { ResetHostState(); }

  void At(uint32_t at) {
    m.cpu->k = uint8_t(at >> 16);
    m.cpu->pc = uint16_t(at);
  }
  uint16_t Word(uint32_t a) const { return uint16_t(w[a] | w[a + 1] << 8); }
  void Put(uint32_t a, uint16_t v) {
    w[a] = uint8_t(v);
    w[a + 1] = uint8_t(v >> 8);
  }
  int PerAddress(uint32_t at) {
    At(at);
    return kv_hooks_per_address(nullptr, m.cpu);
  }
  int Lifecycle(uint32_t at) {
    At(at);
    return kv_hooks_city_lifecycle(nullptr, m.cpu);
  }
  int PreLane(uint32_t at) {
    At(at);
    return kv_hooks_pre_lane(nullptr, m.cpu);
  }
};

// ---- Warning mute -------------------------------------------------------------------------

TEST_F(Hooks, WarningMuteSkipsOnlyTheListedWarnings) {
  struct Case {
    uint32_t at;
    bool wide;      // 16-bit accumulator
    uint16_t a;
    bool mute;
    uint16_t pc;    // PC after the hook
  };
  const Case cases[] = {
      {0x03BE0B, true, 6, true, 0xBE11},  {0x03BE0B, true, 40, true, 0xBE11}, {0x03BE0B, true, 9, true, 0xBE0B},
      {0x03C08B, true, 21, true, 0xC094}, {0x03C08B, false, 21, true, 0xC08B}, {0x03C030, true, 27, true, 0xC085},
      {0x03C030, true, 6, true, 0xC030},  {0x03BE0B, true, 6, false, 0xBE0B},
  };
  for (const Case &c : cases) {
    g_kv_menus.mute_city_warnings = c.mute;
    m.cpu->mf = c.wide ? 0 : 1;
    m.cpu->a = c.a;
    PerAddress(c.at);
    EXPECT_EQ(m.cpu->pc, c.pc) << std::hex << c.at << " A=" << std::dec << c.a << " mute " << c.mute;
  }
}

TEST_F(Hooks, WarningMuteClearsTheQueuedMessagesAtTheCityStep) {
  g_kv_menus.mute_city_warnings = 1;
  m.cpu->dp = 0, m.cpu->db = 0;
  Put(0x0397, 30), Put(0x0395, 7), Put(0x0389, 28), Put(0x0387, 1), Put(0x0381, 10), Put(0x038B, 5);
  PerAddress(0x018976);
  EXPECT_EQ(Word(0x0397), 0);
  EXPECT_EQ(Word(0x0395), 0);
  EXPECT_EQ(Word(0x0389), 0);
  EXPECT_EQ(Word(0x038B), 0);
  // A message window already open ($0391) keeps its message.
  Put(0x0391, 1), Put(0x0397, 30);
  PerAddress(0x018976);
  EXPECT_EQ(Word(0x0397), 30);
}

TEST_F(Hooks, TheSettingsRowIsWhatTheMuteReads) {
  int row = -1;
  for (int i = 0; i < kKvSettingsRows; ++i)
    if (kKvSettingsMenu[i].label && std::string(kKvSettingsMenu[i].label) == "MUTE CITY WARNINGS") row = i;
  ASSERT_GE(row, 0);
  m.cpu->mf = 0;
  m.cpu->a = 9;
  PerAddress(0x03C030);
  EXPECT_EQ(m.cpu->pc, 0xC030) << "muted before the row was switched on";
  setting_adjust(row, 0);
  ASSERT_EQ(g_kv_menus.mute_city_warnings, 1);
  PerAddress(0x03C030);
  EXPECT_EQ(m.cpu->pc, 0xC085);
}

// ---- New-city set-up pages ----------------------------------------------------------------------

TEST_F(Hooks, SizeThenSpeedPagesAndTheirCancels) {
  g_kv_host.large_maps = 2;
  // Game 1 confirmed: the size page opens on the saved size.
  Put(0x003E, 1);
  PerAddress(0x03D366);
  EXPECT_EQ(m.cpu->pc, 0xD370);
  EXPECT_TRUE(KvMapSizeMenuActive());
  EXPECT_EQ(Word(0x003E), 3);
  // A size choice of 7 is no size: the smallest map.
  Put(0x003E, 7);
  PerAddress(0x03D366);
  EXPECT_EQ(g_kv_host.large_maps, 0);
  EXPECT_TRUE(KvDevelopmentMenuActive());
  EXPECT_EQ(Word(0x003E), 1);
  // Cancel on the speed page: back to the size page.
  w[0x00C9] = 0x40;
  PerAddress(0x03D333);
  EXPECT_EQ(m.cpu->pc, 0xD370);
  EXPECT_FALSE(KvDevelopmentMenuActive());
  EXPECT_TRUE(KvMapSizeMenuActive());
  EXPECT_EQ(Word(0x003E), 1);

  // Game 3 goes straight to the speed page; its cancel returns to the main menu.
  ResetHostState();
  Put(0x003E, 3);
  w[0x00C9] = 0;
  PerAddress(0x03D366);
  EXPECT_TRUE(KvDevelopmentMenuActive());
  w[0x00C9] = 0x40;
  PerAddress(0x03D333);
  EXPECT_FALSE(KvDevelopmentMenuActive());
  EXPECT_FALSE(KvMapSizeMenuActive());
  EXPECT_EQ(Word(0x003E), 3);
  EXPECT_EQ(m.cpu->pc, 0xD370);
}

TEST_F(Hooks, SpeedChoiceSetsTheNewCitySpeed) {
  Put(0x003E, 1);
  PerAddress(0x03D366);  // game 1: size page
  PerAddress(0x03D366);  // size 1: speed page
  Put(0x003E, 5);
  PerAddress(0x03D369);
  EXPECT_EQ(g_kv_hook_state.new_city_speed, 20);
  EXPECT_EQ(g_kv_hook_state.practice_size_pending, 1);
  EXPECT_FALSE(KvDevelopmentMenuActive());
  EXPECT_EQ(Word(0x003E), 1) << "back to the game choice";
  EXPECT_EQ(g_kv_hook_state.journey_menu_selection, 1);
}

// ---- Numbered-map input --------------------------------------------------------------------------

TEST_F(Hooks, MapNumberWrapsAndStyleAndLandTypeWrap) {
  w[0x0B27] = w[0x0B28] = w[0x0B29] = 9;
  g_kv_hook_state.map_number_high = 99;
  PerAddress(0x03D4F7);
  EXPECT_EQ(kv_hooks_map_number(w), 0u);
  EXPECT_EQ(m.cpu->pc, 0xD51C);

  struct Case {
    uint16_t cursor;
    uint8_t pressed;
    int style, land;          // before
    int style_after, land_after;
    uint16_t cursor_after;
  };
  const Case cases[] = {
      {12, 0x01, 8, 0, 0, 0, 13},  // style 8 + 1 = 0, the cursor on the up arrow
      {13, 0x02, 0, 0, 8, 0, 12},  // style 0 - 1 = 8
      {14, 0x02, 0, 0, 0, 8, 14},  // land 0 - 1 = 8
      {15, 0x80, 0, 8, 0, 0, 15},  // A on the up arrow: land 8 + 1 = 0
  };
  for (const Case &c : cases) {
    g_kv_host.terrain_style = c.style, g_kv_host.land_type = c.land;
    Put(0x0B2D, c.cursor);
    w[0x00CA] = c.pressed;
    PerAddress(0x03D3E0);
    EXPECT_EQ(g_kv_host.terrain_style, c.style_after) << c.cursor;
    EXPECT_EQ(g_kv_host.land_type, c.land_after) << c.cursor;
    EXPECT_EQ(Word(0x0B2D), c.cursor_after);
    EXPECT_EQ(m.cpu->pc, 0xD459);
  }
}

// The mouse's marks at the numbered-map input step: a waiting number is refreshed first (an
// accept waits for the next pass), a fresh one takes the accept on the accept button; what the
// step cannot use is dropped there, so no mark carries over to a later cursor or number.
TEST_F(Hooks, MapNumberStepTakesOrDropsTheMouseMarks) {
  struct Case {
    const char *what;
    uint16_t cursor;
    uint8_t waiting;  // byte $0B31
    uint8_t refresh, accept;
    uint16_t pc;
    bool pressed;  // $00CA bit 7 set for the game
    uint8_t refresh_after, accept_after;
  };
  const Case cases[] = {
      {"waiting number, click on accept", 1, 0x80, 1, 1, 0xD695, false, 0, 1},
      {"fresh number, click on accept", 1, 0x00, 1, 1, 0xD3E0, true, 0, 0},
      {"fresh number, click on item 0", 0, 0x00, 1, 1, 0xD3E0, false, 0, 0},
      {"fresh number, hover", 1, 0x00, 1, 0, 0xD3E0, false, 0, 0},
      {"waiting number, hover", 4, 0x80, 1, 0, 0xD695, false, 0, 0},
      {"style row, waiting number, click", 12, 0x80, 1, 1, 0xD695, false, 0, 0},
      {"style row, fresh number, click", 13, 0x00, 1, 1, 0xD459, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Put(0x0B2D, c.cursor);
    w[0x0B31] = c.waiting;
    w[0x00CA] = 0;
    g_kv_hook_state.map_mouse_refresh_pending = c.refresh;
    g_kv_hook_state.map_mouse_accept_pending = c.accept;
    PerAddress(0x03D3E0);
    EXPECT_EQ(m.cpu->pc, c.pc);
    EXPECT_EQ((w[0x00CA] & 0x80) != 0, c.pressed);
    EXPECT_EQ(g_kv_hook_state.map_mouse_refresh_pending, c.refresh_after);
    EXPECT_EQ(g_kv_hook_state.map_mouse_accept_pending, c.accept_after);
  }
}

TEST_F(Hooks, MapNumberCursorSprite) {
  const std::pair<uint16_t, uint16_t> cases[] = {{2, 0xB2E4}, {3, 0xBAE4}, {12, 0x2884}, {15, 0x3CE4}};
  for (auto [cursor, sprite] : cases) {
    Put(0x0B2D, cursor);
    PerAddress(0x03D7DD);
    EXPECT_EQ(Word(0x2000), sprite) << cursor;
    EXPECT_EQ(Word(0x2002), 0x3F9E);
    EXPECT_EQ(m.cpu->pc, 0xD7FC);
  }
  Put(0x0B2D, 1);
  PerAddress(0x03D7DD);
  EXPECT_EQ(m.cpu->pc, 0xD7DD) << "no sprite for the accept button";
}

// ---- Scroll repeat ---------------------------------------------------------------------------------

TEST_F(Hooks, ScrollRepeatRunsTheRoutineAgain) {
  m.host.scroll_multiplier = 1;
  At(0x018D26);
  kv_hooks_after_lanes(nullptr, m.cpu);
  At(0x018D2D);
  kv_hooks_after_lanes(nullptr, m.cpu);
  EXPECT_EQ(m.cpu->pc, 0x8D2D) << "at a multiplier of 1 nothing repeats";

  m.host.scroll_multiplier = 3;
  const uint16_t sp = m.cpu->sp;
  auto step = [&](uint16_t pc) {
    At(0x010000 | pc);
    kv_hooks_after_lanes(nullptr, m.cpu);
    return m.cpu->pc;
  };
  step(0x8D26);
  EXPECT_EQ(step(0x8D2D), 0x8D26);
  EXPECT_TRUE(m.host.scroll_repeat);
  m.cpu->sp = uint16_t(sp - 2);  // inside a subroutine: not the routine's own end
  EXPECT_EQ(step(0x8D92), 0x8D92);
  m.cpu->sp = sp;
  step(0x8D26);  // running: the count stays
  EXPECT_EQ(step(0x8D92), 0x8D26);
  EXPECT_EQ(step(0x8DCD), 0x8DCD) << "two repeats at a multiplier of 3";
  EXPECT_FALSE(m.host.scroll_repeat);
}

// ---- Escape save ------------------------------------------------------------------------------------

TEST_F(Hooks, EscapeSaveOpensTheFileMenuAndReturnsToTheCity) {
  g_kv_hook_state.save_dialog.pending = 1;
  m.cpu->db = 1;
  EXPECT_EQ(PreLane(0x018976), 0) << "only with DP and DB 0";
  m.cpu->db = 0;
  m.cpu->a = 0x1234;
  Put(0x01DF, 2);
  const uint64_t cycles = *m.host.master_cycles;
  EXPECT_EQ(PreLane(0x018976), 1);
  EXPECT_EQ(m.cpu->pc, 0x9D6B);
  EXPECT_EQ(m.cpu->sp, 0x1EFE);
  EXPECT_EQ(w[0x1F00], 0x89);
  EXPECT_EQ(w[0x1EFF], 0x75);
  EXPECT_EQ(Word(0x01DF), 4);
  EXPECT_EQ(*m.host.master_cycles - cycles, 48u);
  EXPECT_TRUE(m.host.escape_save_active);

  EXPECT_EQ(PreLane(0x01AD54), 1);
  EXPECT_EQ(m.cpu->pc, 0xAD8F);
  EXPECT_EQ(m.cpu->a, 1);
  EXPECT_EQ(PreLane(0x01AD54), 1);
  EXPECT_EQ(m.cpu->pc, 0xAE22);

  m.cpu->sp = 0x1F00;
  m.cpu->a = 0x7777;
  Put(0x01DF, 9);
  PreLane(0x018976);
  EXPECT_EQ(m.cpu->a, 0x1234);
  EXPECT_EQ(Word(0x01DF), 2);
  EXPECT_FALSE(m.host.escape_save_active);
}

// ---- Test city ---------------------------------------------------------------------------------------

TEST_F(Hooks, TestCityRedirectsAndSlot) {
  std::unique_ptr<KvWorld> world(new KvWorld());
  m.host.world = world.get();
  EXPECT_EQ(PreLane(0x00C8E0), 0);
  EXPECT_EQ(m.cpu->pc, 0xC8E0) << "no test city: no redirect";
  world->test_city = 1;
  EXPECT_EQ(PreLane(0x00C8E0), 1);
  EXPECT_EQ(m.cpu->pc, 0xC947);
  PreLane(0x00CA35);
  EXPECT_EQ(m.cpu->pc, 0xCA6A);
  EXPECT_EQ(Word(0x0423), 1);

  // Saving City 3 without a 32 KiB battery RAM: the normal path, slots untouched.
  testing::internal::CaptureStderr();
  PerAddress(0x03CAFD);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[test city] save unavailable"), std::string::npos);
  EXPECT_EQ(m.cpu->pc, 0xCC16);
  EXPECT_EQ(Word(0x0048), 1);
  EXPECT_FALSE(g_kv_hook_state.test_saving);

  // The hidden slot: the cursor moves over three entries; loading an empty City 3 sets up
  // a new test city.
  PerAddress(0x02BEC6);
  EXPECT_EQ(m.cpu->pc, 0xBEC6) << "not revealed";
  g_kv_menus.test_revealed = 1;
  w[0x00CA] = 0x08;
  PerAddress(0x02BEC6);
  EXPECT_EQ(Word(0x0421), 2);
  EXPECT_EQ(m.cpu->pc, 0xBEDE);
  w[0x00CA] = 0x04;
  PerAddress(0x02BEC6);
  EXPECT_EQ(Word(0x0421), 0);
  Put(0x0421, 2);
  PerAddress(0x03E2B8);
  EXPECT_EQ(m.cpu->pc, 0xE2C3);
  EXPECT_EQ(Word(0x0014), 2);
  EXPECT_TRUE(g_kv_hook_state.test_setup);
}

// ---- Content paths ------------------------------------------------------------------------------------

TEST_F(Hooks, ClassifierCacheFillsThenSkipsTheGuest) {
  const KvContentHookCounters before = g_kv_content_counters;
  Put(0x0D63, 4);
  Put(0x10204, 5);  // tile 5 at cell 2 of the game's map ($7F:0200)
  PerAddress(0x028B36);
  EXPECT_EQ(m.cpu->pc, 0x8B36) << "first time: the guest classifies";
  m.cpu->a = 0x0077;
  PerAddress(0x0289B4);
  EXPECT_EQ(g_kv_content_counters.classifier_fills, before.classifier_fills + 1);
  m.cpu->a = 0;
  PerAddress(0x028B36);
  EXPECT_EQ(m.cpu->pc, 0x8B96);
  EXPECT_EQ(m.cpu->a, 0x0077);
  // Forest tiles (20-37) always go to the guest.
  Put(0x10204, 24);
  for (int i = 0; i < 2; ++i) {
    PerAddress(0x028B36);
    EXPECT_EQ(m.cpu->pc, 0x8B36);
    PerAddress(0x0289B4);
  }
}

TEST_F(Hooks, MapGeneratorReplacesTheGameGeneratorAndReturnsByRtl) {
  for (uint32_t n : {999u, 1000u}) {
    Put(0x0059, 0x1357), Put(0x005B, 0x2468), Put(0x005D, 0x0F0F);
    w[0x0B27] = uint8_t(n % 10), w[0x0B28] = uint8_t(n / 10 % 10), w[0x0B29] = uint8_t(n / 100 % 10);
    g_kv_hook_state.map_number_high = int(n / 1000);
    w[0x1F01] = 0x33, w[0x1F02] = 0x12, w[0x1F03] = 0x05;  // RTL to $05:1234
    m.cpu->sp = 0x1F00;
    PerAddress(0x01F1ED);
    EXPECT_EQ(m.cpu->k, 0x05);
    EXPECT_EQ(m.cpu->pc, 0x1234);
    EXPECT_EQ(m.cpu->sp, 0x1F03);

    KvMapgenPrng state{0x1357, 0x2468, 0x0F0F};
    if (n > 999) {
      const uint32_t key = kv_mapgen_number_key(n / 1000);
      state.a ^= uint16_t(key), state.b ^= uint16_t(key >> 16);
    }
    std::unique_ptr<KvMapgenMap> map(new KvMapgenMap());
    kv_mapgen_generate(&state, map.get());
    kv_mapgen_land_features(&state, map.get(), 0);
    kv_mapgen_apply_number(map.get(), n);
    int differing = 0;
    for (int i = 0; i < 12000; ++i) differing += Word(0x10200 + 2 * i) != map->cells[i];
    EXPECT_EQ(differing, 0) << n;
    EXPECT_EQ(Word(0x0059), state.a) << n;
    EXPECT_EQ(Word(0x005B), state.b) << n;
  }
}

// KV_MAPGEN_FAST_DIAG's line carries the whole map's non-empty cells (a 240 x 200 world here,
// past the game's 12,000) and the random steps this generation took; the same generation run
// outside the hook gives the figures. The switch is read once per process, so the hook runs
// in a child that starts with it set.
TEST_F(Hooks, MapGeneratorDiagnosticCountsTheWholeMapAndItsDraws) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KvWorld *ref = KvWorldCreate();
  ASSERT_NE(ref, nullptr);
  KvMapgenPrng state{0x1357, 0x2468, 0x0F0F};
  const uint64_t before = g_kv_mapgen_prng_steps;
  KvWorldGenerateLand(ref, 1, &state, 0, 0);
  KvWorldApplyMapNumber(ref, 0);
  const uint64_t draws = g_kv_mapgen_prng_steps - before;
  const size_t n = size_t(KvWorldWidth(ref)) * KvWorldHeight(ref);
  ASSERT_GT(n, 12000u);
  unsigned cells = 0;
  for (size_t i = 0; i < n; ++i) cells += ref->tiles[i] != 0;
  KvWorldDestroy(ref);
  ASSERT_GT(draws, 0u);
  const std::string line =
      "\\[mapgen_fast\\] " + std::to_string(cells) + " cells, " + std::to_string(draws) + " draws, ";
  setenv("KV_MAPGEN_FAST_DIAG", "1", 1);
  auto generate = [&] {
    KvWorld *world = KvWorldCreate();
    m.host.world = world;
    g_kv_host.large_maps = 1;
    Put(0x0059, 0x1357), Put(0x005B, 0x2468), Put(0x005D, 0x0F0F);
    w[0x1F01] = 0x33, w[0x1F02] = 0x12, w[0x1F03] = 0x05;
    m.cpu->sp = 0x1F00;
    PerAddress(0x01F1ED);
    std::exit(world->active == 1 ? 0 : 1);
  };
  EXPECT_EXIT(generate(), ::testing::ExitedWithCode(0), line);
  unsetenv("KV_MAPGEN_FAST_DIAG");
}

// A new preview collapses, starts its reveal afresh, and is shown whole at once when only its
// look changed (the type refresh of a style or land type step).
TEST_F(Hooks, MapGeneratorRestartsThePreview) {
  for (bool type_refresh : {true, false}) {
    g_kv_menus.preview_expanded = 1;
    g_kv_menus.preview_complete = type_refresh ? 0 : 1;
    g_kv_menus.preview_started = 5;
    g_kv_hook_state.preview_type_refresh = type_refresh ? 1 : 0;
    w[0x1F01] = 0x33, w[0x1F02] = 0x12, w[0x1F03] = 0x05;
    m.cpu->sp = 0x1F00;
    PerAddress(0x01F1ED);
    EXPECT_EQ(g_kv_menus.preview_expanded, 0) << type_refresh;
    EXPECT_EQ(g_kv_menus.preview_complete, type_refresh ? 1 : 0);
    EXPECT_EQ(g_kv_menus.preview_started, -1) << type_refresh;
    EXPECT_EQ(g_kv_hook_state.preview_type_refresh, 0) << type_refresh;
  }
  kv_map_preview_restart(false);
}

TEST_F(Hooks, BriefingPageIsFilledBeforeItsStrings) {
  g_kv_content_patch.bp_count = 1;
  g_kv_content_patch.bp_src[0] = 0x0BAAAA;
  g_kv_content_patch.bp_title[0][0] = '\0';
  g_kv_content_patch.bp_nlines[0] = 0;
  m.cpu->db = 0x0B;
  Put(0x0009, 0xAAAA);
  Put(0x000E, 0x0100);
  std::memset(w + 0x8000, 0x11, 0x2000);
  PerAddress(0x0090EB);
  testing::internal::CaptureStderr();
  PerAddress(0x009106);
  testing::internal::GetCapturedStderr();
  int wrong = 0;
  for (int i = 0; i < 4096; ++i) wrong += w[0x8100 + i] != (i % 2 ? 0x03 : 0xFF);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(w[0x8100 + 4096], 0x11) << "exactly 4,096 bytes";
  KvContentPatchFree();
}

// ---- Gates: the image a hook was written for ------------------------------------------------------

// On another image these addresses hold unrelated code: the hooks leave it alone. Only the
// NMI count and the test-city redirects (which need a test city) act on every image.
TEST_F(Hooks, HooksWrittenForTheUsImageLeaveOtherImagesAlone) {
  m.host.rom_is_us = 0;
  g_kv_menus.mute_city_warnings = 1;
  g_kv_menus.replay_menu = 1;
  const uint32_t addresses[] = {0x028B36, 0x0090EB, 0x009106, 0x0090EE, 0x01F1ED, 0x03DDB6, 0x03CE61,
                                0x03C8DD, 0x03C030, 0x03D366, 0x03D4F7, 0x03C8A1, 0x018976, 0x03C633};
  std::vector<uint8_t> before(w, w + 0x20000);
  for (uint32_t at : addresses) {
    m.cpu->mf = 0;
    m.cpu->a = 9;
    Put(0x003E, 1);
    before.assign(w, w + 0x20000);
    PreLane(at);
    EXPECT_EQ(m.cpu->pc, uint16_t(at)) << std::hex << at;
    PerAddress(at);
    EXPECT_EQ(m.cpu->pc, uint16_t(at)) << std::hex << at;
    Lifecycle(at);
    EXPECT_EQ(m.cpu->pc, uint16_t(at)) << std::hex << at;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), w)) << std::hex << at;
  }
  const uint64_t nmi = g_kv_hook_state.nmi_serviced;
  PreLane(0x0080B2);
  EXPECT_EQ(g_kv_hook_state.nmi_serviced, nmi + 1);
}

// ---- Extra scenarios and the city lifecycle ---------------------------------------------------------

TEST_F(Hooks, DuzuRowsOnlyWithTheNinthScenario) {
  struct Case {
    std::function<void(Hooks &)> setup;
    uint32_t at;
    std::function<void(Hooks &)> check;
  };
  const Case cases[] = {
      {[](Hooks &t) { t.w[0x003E] = 3, t.Put(0x0040, 8), t.Put(0x0DEB, 1); }, 0x03C548,
       [](Hooks &t) { EXPECT_EQ(t.m.cpu->pc, 0xC5AC); }},
      {[](Hooks &t) { t.w[0x003E] = 3, t.Put(0x0040, 8), t.Put(0x0DEB, 2), t.Put(0x0DED, 500); }, 0x03C548,
       [](Hooks &t) { EXPECT_EQ(t.m.cpu->pc, 0xC5A7); }},
      {[](Hooks &t) { t.Put(0x0040, 8), g_kv_hook_state.duzu_map_armed = 1; }, 0x03CF31,
       [](Hooks &t) {
         const uint8_t name[] = {0x04, 0x1C, 0x22, 0x15, 0x1D, 0, 0, 0, 0};  // D U Z U, 29
         EXPECT_EQ(std::memcmp(t.w + 0x0B5B, name, sizeof name), 0);
       }},
      {[](Hooks &t) { t.m.cpu->y = 16, t.w[0x003E] = 3, t.m.cpu->a = 0x0040; }, 0x03E30A,
       [](Hooks &t) {
         EXPECT_EQ(t.m.cpu->a, 0x0140);
         EXPECT_EQ(t.m.cpu->pc, 0xE30D);
       }},
      {[](Hooks &t) { t.Put(0x0040, 8), t.Put(0x0016, 16); }, 0x03DEBB,
       [](Hooks &t) {
         EXPECT_EQ(t.Word(0x025D), 320);
         EXPECT_EQ(t.w[0x025F], 39);
       }},
  };
  for (bool ninth : {false, true}) {
    for (const Case &c : cases) {
      ResetHostState();
      std::memset(w, 0, 0x2000);
      g_kv_host.ninth = ninth;
      m.cpu->a = m.cpu->y = 0;
      c.setup(*this);
      std::vector<uint8_t> before(w, w + 0x2000);
      PerAddress(c.at);
      if (ninth) {
        c.check(*this);
      } else {
        EXPECT_EQ(m.cpu->pc, uint16_t(c.at)) << std::hex << c.at;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), w)) << std::hex << c.at;
      }
    }
  }
}

TEST_F(Hooks, MarsArmedFromTheSelectorsNinthPosition) {
  Put(0x0052, 4), Put(0x0054, 1);
  PerAddress(0x03DE4D);
  EXPECT_TRUE(KvMarsScenarioArmed());
  EXPECT_EQ(w[0x0040], 8);
  Put(0x0054, 0);
  PerAddress(0x03DE4D);
  EXPECT_FALSE(KvMarsScenarioArmed());
}

TEST_F(Hooks, PracticeCityFundsAndTestGenerationFirst) {
  g_kv_host.large_maps = 5;
  g_kv_hook_state.practice_size_pending = 1;
  Lifecycle(0x03C633);
  EXPECT_EQ(w[0x0B9D], 0x00);
  EXPECT_EQ(w[0x0B9E], 0xC4);
  EXPECT_EQ(w[0x0B9F], 0x09);
  EXPECT_EQ(w[0x0BA0], 0x00) << "640,000 for the largest map";
  EXPECT_FALSE(g_kv_hook_state.practice_size_pending);

  // With a test city to generate as well, only the generation runs (here it fails: no world).
  Put(0x0B9D, 0), Put(0x0B9F, 0);
  g_kv_hook_state.practice_size_pending = 1;
  g_kv_hook_state.test_generate_pending = 1;
  m.host.city_presentation_pending = 1;
  testing::internal::CaptureStderr();
  Lifecycle(0x03C633);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[test city] generation failed"), std::string::npos);
  EXPECT_FALSE(g_kv_hook_state.practice_size_pending);
  EXPECT_FALSE(g_kv_hook_state.test_generate_pending);
  EXPECT_EQ(Word(0x0B9D) | Word(0x0B9F), 0) << "no practice funds";
  EXPECT_FALSE(m.host.city_presentation_pending);
}

// The start of each map load drops the pans: the keyboard's latch and the middle button's.
TEST_F(Hooks, MapLoadStartDropsTheKeyboardAndMiddleButtonPans) {
  for (const uint32_t at : {0x03C633u, 0x03C8C8u, 0x03CE2Eu}) {
    SCOPED_TRACE(at);
    g_kv_menus.keyboard_pan_latched = 1;
    g_kv_menus.middle_pan.active = 1;
    PerAddress(at);
    EXPECT_EQ(g_kv_menus.keyboard_pan_latched, 0);
    EXPECT_EQ(g_kv_menus.middle_pan.active, 0);
  }
}

TEST_F(Hooks, CityLoadRemembersTheSlot) {
  struct Case {
    uint16_t cursor;    // $0421 when the load begins
    int slot;
    uint16_t written;   // $0421 at $03:C8B3
  };
  for (const Case c : {Case{1, 0, 1}, Case{0, 1, 2}, Case{2, 1, 2}}) {
    Put(0x0421, c.cursor);
    PerAddress(0x03C8A1);
    EXPECT_EQ(g_kv_city_loading_slot, c.slot);
    EXPECT_TRUE(g_kv_menus.city_loading);
    EXPECT_TRUE(m.host.city_presentation_pending) << "the city entry starts with the load";
    Put(0x0421, 0x7777);
    PerAddress(0x03C8B3);
    EXPECT_EQ(Word(0x0421), c.written);
    Lifecycle(0x03C8DD);
    EXPECT_FALSE(g_kv_menus.city_loading);
  }
}

// ---- Construction and clipboard jobs at the city loop -------------------------------------------------

struct CityLoop : Hooks {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x80000, 0);  // the size the simulation accepts
  void SetUp() override {
    Hooks::SetUp();
    m.host.rom = rom.data();
    m.host.rom_size = uint32_t(rom.size());
    m.snes->ppu->tm = 2;  // the city view is live
    Put(0x003E, 1);
    m.cpu->dp = 0;
    m.cpu->db = 0;
    g_kv_menus.build_plan->tool = 3;
    g_kv_menus.build_plan->count = 1;
    g_kv_menus.build_plan->cells[0] = {5, 5};
    g_kv_menus.build_scroll_x = 0x10, g_kv_menus.build_scroll_y = 0x20;
  }
  void TearDown() override {
    kv_mouse_construction_reset();
    g_kv_menus.clip = KvClipTool{};
    KvClipboardClear(&g_kv_menus.clipboard);
    Hooks::TearDown();
  }
  // The game as the plan left it: its tool and scroll.
  void Game(uint16_t tool, uint16_t scroll_x, uint16_t scroll_y) {
    Put(0x020D, tool);
    Put(0x01BD, scroll_x);
    Put(0x01BF, scroll_y);
  }
};

TEST_F(CityLoop, ConstructionStartsOrIsDropped) {
  struct Case {
    const char *what;
    uint16_t tool, scroll_x, d7, dp;
    uint8_t screen;
    bool rom;
    int result;          // of the hook chain
    bool job, pending;   // afterwards
    uint8_t sound;       // $0005
  } cases[] = {
      {"starts", 3, 0x10, 0, 0, 0, true, 2, true, true, 0},
      {"a dialog opened", 3, 0x10, 1, 0, 0, true, 0, false, false, 0},
      {"another tool", 4, 0x10, 0, 0, 0, true, 0, false, false, 0},
      {"the map scrolled", 3, 0x11, 0, 0, 0, true, 0, false, false, 0},
      {"direct page not 0: waits", 3, 0x10, 0, 0x100, 0, true, 0, false, true, 0},
      {"not the city view: waits", 3, 0x10, 0, 0, 1, true, 0, false, true, 0},
      {"the simulation refuses", 3, 0x10, 0, 0, 0, false, 0, false, false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kv_mouse_construction_reset();  // (it drops the plan's cells too)
    g_kv_menus.build_plan->count = 1;
    g_kv_menus.build_pending = 1;
    w[0x0005] = 0;
    Game(c.tool, c.scroll_x, 0x20);
    Put(0x00D7, c.d7);
    w[0x0014] = c.screen;
    m.cpu->dp = c.dp;
    m.host.rom = c.rom ? rom.data() : nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PerAddress(0x01897F), c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_kv_menus.build_work != nullptr, c.job);
    EXPECT_EQ(g_kv_menus.build_pending != 0, c.pending);
    EXPECT_EQ(w[0x0005], c.sound);
    EXPECT_EQ(m.cpu->pc, 0x897F);
    if (!c.rom) {
      EXPECT_NE(err.find("rejected"), std::string::npos) << err;
    }
  }
  // A running job leaves every step at once, wherever it is; without one the chain goes on.
  kv_mouse_construction_reset();
  g_kv_menus.build_plan->count = 1;
  g_kv_menus.build_pending = 1;
  m.host.rom = rom.data();
  m.cpu->dp = 0;
  w[0x0014] = 0;
  Put(0x00D7, 0);
  Game(3, 0x10, 0x20);
  ASSERT_EQ(PerAddress(0x01897F), 2);
  EXPECT_EQ(PerAddress(0x028000), 2);
  EXPECT_TRUE(m.host.build_active);
  kv_mouse_construction_reset();
  EXPECT_EQ(PerAddress(0x028000), 0);
  EXPECT_FALSE(m.host.build_active);
}

TEST_F(CityLoop, ClipboardActionRunsOnceWithTheToolItWasChosenWith) {
  struct Case {
    const char *what;
    uint8_t action;
    uint16_t tool;      // the game's tool now ($020D); the clipboard's is 7
    const char *line;   // null: nothing printed
    uint8_t sound;
  } cases[] = {
      {"another tool: dropped", 2, 8, nullptr, 0},
      {"paste with nothing copied", 2, 7, "[paste] at 3,4: occupied or outside city\n", 2},
      {"copy", 1, 7, "[copy] 9 cells, 3x3, price 0, 0 reward buildings excluded\n", 0},
      {"paste of the copy", 2, 7, "[paste] at 3,4: committed\n", 0},
      {"copy with a corner off the map", 1, 7, "[copy] no eligible objects or invalid selection\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_kv_menus.clip = KvClipTool{};
    g_kv_menus.clip.tool = c.action;
    g_kv_menus.clip.game_tool = 7;
    g_kv_menus.clip.pending = c.action;
    g_kv_menus.clip.x0 = 1, g_kv_menus.clip.y0 = 2, g_kv_menus.clip.x1 = 3, g_kv_menus.clip.y1 = 4;
    if (c.sound && c.action == 1) g_kv_menus.clip.x1 = 500;
    Game(c.tool, 0, 0);
    w[0x0005] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PerAddress(0x01897F), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_kv_menus.clip.pending, 0) << "taken once";
    if (c.action == 1) {
      EXPECT_EQ(g_kv_menus.clip.tool, c.sound ? 1 : 2) << "a copy chooses the paste tool";
    }
    EXPECT_EQ(w[0x0005], c.sound);
    const bool printed = err.find(c.line ? c.line : "[paste]") != std::string::npos;
    EXPECT_EQ(printed, c.line != nullptr) << err;
  }
  // Elsewhere in the city's code the action waits.
  g_kv_menus.clip.pending = 1;
  Game(7, 0, 0);
  EXPECT_EQ(PerAddress(0x018976), 0);
  EXPECT_EQ(g_kv_menus.clip.pending, 1);
}

// ---- The unpacker's fast path on a machine with a cartridge -------------------------------------------

std::vector<uint8_t> ImageWithStreams() {
  std::vector<uint8_t> rom = kvtest::Fixture("hooks_game");
  const uint8_t literal[] = {0x02, 'A', 'B', 'C', 0xFF};  // three bytes, then the end
  std::memcpy(&rom[4 * 0x8000], literal, sizeof literal);
  rom[4 * 0x8000 + 0x100] = 0xFF;  // an empty stream
  return rom;
}

TEST(HookUnpacker, NativeFastPathCopiesTheOutputAndReturns) {
  ResetHostState();
  kvtest::FrameGame g(ImageWithStreams());
  uint8_t *w = g.wram->data();
  auto at = [&](uint16_t pc) {
    g.cpu->k = 0;
    g.cpu->pc = pc;
    kv_hooks_per_address(nullptr, g.cpu);
  };
  auto stream = [&](uint16_t source) {
    w[0x000B] = 0x04;
    w[0x0009] = uint8_t(source), w[0x000A] = uint8_t(source >> 8);
    w[0x000E] = 0x10, w[0x000F] = 0;
  };
  stream(0x8000);
  at(0x90EE);
  EXPECT_EQ(g.cpu->pc, 0x90EE) << "not entered at the routine's start: the guest unpacks";
  at(0x90DD);
  at(0x90EE);
  EXPECT_EQ(g.cpu->pc, 0x9106);
  EXPECT_EQ(g.cpu->x, 0x0013);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(w + 0x8010), 3), "ABC");
  EXPECT_EQ(w[0x0009] | w[0x000A] << 8, 0x8005);
  // An empty stream still returns, with X at the start.
  stream(0x8100);
  at(0x90DD);
  at(0x90EE);
  EXPECT_EQ(g.cpu->pc, 0x9106);
  EXPECT_EQ(g.cpu->x, 0x0010);
  ResetHostState();
}

}  // namespace
