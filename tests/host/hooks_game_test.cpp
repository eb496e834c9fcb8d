// The hook game run by the real frame engine with the host's per-address hooks installed: its
// program reaches the classifier cache, a muted city warning and the start of a city load,
// and each hook's effect shows in what the program recorded.
#include <gtest/gtest.h>

#include <vector>

#include "frame_game.h"
#include "host/files/side_files.h"
#include "host/hooks/hooks.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/settings_menu.h"
#include "support/fixtures.h"

namespace {

uint16_t Word(const kvtest::FrameGame &g, uint32_t a) { return uint16_t(g.Ram(a) | g.Ram(a + 1) << 8); }

// Runs the hook game for a few frames; the warnings muted or not.
struct GameRun {
  uint16_t seen, guest_runs, cached, warning, done, cursor;
  int slot;
};
GameRun RunHookGame(bool mute) {
  kv_hooks_reset();
  s_city_loading = 0;
  s_city_loading_slot = -1;
  kvtest::FrameGame g(kvtest::Fixture("hooks_game"));
  kv_hooks_install(&g.host);
  s_mute_city_warnings = mute ? 1 : 0;
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(g.Frame());
  GameRun r{Word(g, 0x0F10), Word(g, 0x0F12), Word(g, 0x0F14), Word(g, 0x0F16), Word(g, 0x0F18), Word(g, 0x0421),
        s_city_loading_slot};
  kv_hooks_reset();
  s_mute_city_warnings = 0;
  s_city_loading = 0;
  s_city_loading_slot = -1;
  return r;
}

TEST(HookGame, HooksOfEachGroupActInARealRun) {
  const GameRun r = RunHookGame(true);
  ASSERT_EQ(r.done, 0x5A) << "the program came back from every routine";
  // Content paths: the second classification came from the cache.
  EXPECT_EQ(r.seen, 0x55);
  EXPECT_EQ(r.guest_runs, 1);
  EXPECT_EQ(r.cached, 0x55);
  // Menus and set-up: the muted warning was never shown.
  EXPECT_EQ(r.warning, 0);
  // Simulation and saved cities: the load's slot went back into the cursor word.
  EXPECT_EQ(r.slot, 1);
  EXPECT_EQ(r.cursor, 2);

  const GameRun unmuted = RunHookGame(false);
  EXPECT_EQ(unmuted.warning, 9) << "without the mute the game shows it";
}

}  // namespace
