// The hook game run by the real frame engine with the host's per-address hooks installed: its
// program reaches the classifier cache, a muted city warning and the start of a city load,
// and each hook's effect shows in what the program recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_game.h"
#include "host/files/side_files.h"
#include "host/files/host_state.h"
#include "host/menus/menu_state.h"
#include "host/hooks/hooks.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/settings_menu.h"
#include "host/files/startup_switches.h"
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
  g_kv_menus.city_loading = 0;
  g_kv_city_loading_slot = -1;
  kvtest::FrameGame g(kvtest::Fixture("hooks_game"));
  kv_hooks_install(&g.host);
  g_kv_menus.mute_city_warnings = mute ? 1 : 0;
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(g.Frame());
  GameRun r{Word(g, 0x0F10), Word(g, 0x0F12), Word(g, 0x0F14), Word(g, 0x0F16), Word(g, 0x0F18), Word(g, 0x0421),
        g_kv_city_loading_slot};
  kv_hooks_reset();
  g_kv_menus.mute_city_warnings = 0;
  g_kv_menus.city_loading = 0;
  g_kv_city_loading_slot = -1;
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

TEST(HookGame, ConstructionStartedAtTheCityLoopLeavesTheFrameUntilTheJobIsDone) {
  kv_hooks_reset();
  kvtest::FrameGame g(kvtest::Fixture("hooks_game"));
  kv_hooks_install(&g.host);
  // A one-cell plan made at the game's tool 0 and scroll 0, 0.
  g_kv_menus.build_plan->tool = 0;
  g_kv_menus.build_plan->count = 1;
  g_kv_menus.build_plan->cells[0] = {5, 5};
  g_kv_menus.build_scroll_x = g_kv_menus.build_scroll_y = 0;
  g_kv_menus.build_pending = 1;
  EXPECT_TRUE(g.Frame()) << "left with budget to spare";
  EXPECT_EQ(*g.host.frames, 0u) << "a partial frame";
  ASSERT_NE(g_kv_menus.build_work, nullptr);
  EXPECT_EQ(g.cpu->k, 0x01);
  EXPECT_EQ(g.cpu->pc, 0x897F);
  EXPECT_EQ(Word(g, 0x0F18), 0) << "the program waits at the city loop";
  // While the job runs, every frame is left at its first step.
  EXPECT_TRUE(g.Frame());
  EXPECT_EQ(*g.host.frames, 0u);
  EXPECT_EQ(g.cpu->pc, 0x897F);
  // The job gone (here dropped), the frame goes on from where it stopped.
  kv_mouse_construction_reset();
  EXPECT_TRUE(g.Frame());
  EXPECT_EQ(*g.host.frames, 1u);
  EXPECT_EQ(Word(g, 0x0F18), 0x5A);
  kv_hooks_reset();
}

// The trace switches as the start-up would set them, put back afterwards.
struct TraceSwitches {
  KvStartupSwitches saved = g_kv_host.switches;
  TraceSwitches(bool decomp, KvAddressTraceList list) {
    g_kv_host.switches.decomp_trace = decomp;
    g_kv_host.switches.address_trace = list;
    kv_bridge_configure_from_env();
    kv_trace_hooks_reset();
  }
  ~TraceSwitches() {
    g_kv_host.switches = saved;
    kv_bridge_configure_from_env();
    kv_trace_hooks_reset();
    kv_hooks_reset();
  }
};

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Standard error of `frames` frames of a game (the trace lines).
std::string Frames(kvtest::FrameGame &g, int frames) {
  testing::internal::CaptureStderr();
  for (int f = 0; f < frames; ++f) EXPECT_TRUE(g.Frame());
  return testing::internal::GetCapturedStderr();
}

TEST(HookGame, UnpackTraceReportsTheBlockAndItsWrites) {
  TraceSwitches on(true, {});
  kvtest::FrameGame g(kvtest::Fixture("hooks_game"));
  kv_hooks_install(&g.host);
  const std::string err = Frames(g, 2);
  // Four writes to banks $7E/$7F; those through bank $0B's low-RAM mirror are not the block's.
  EXPECT_EQ(Count(err, "[decomp #"), 1u) << err;
  EXPECT_NE(err.find("[decomp #1 f=0] src=0b:9000..0b:9020 (file 059000, 32 in) dst=7e8100 wrote=4 "
                     "range=7e8010..7f0401\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(g.Ram(0x10400), 0x34) << "the writes went through";
}

TEST(HookGame, AddressTraceLinesAndHistoryStopAtTheirLimits) {
  struct Case {
    uint64_t start;
    size_t lines, histories;
  } cases[] = {{0, 200, 40}, {1, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start);
    KvAddressTraceList list{};
    list.count = 1;
    list.address[0] = 0x00A000;  // called 250 times in frame 0
    list.start_frame = c.start;
    TraceSwitches on(false, list);
    kvtest::FrameGame g(kvtest::Fixture("hooks_game"));
    kv_hooks_install(&g.host);
    g.host.address_trace = 1;
    const std::string err = Frames(g, 2);
    EXPECT_EQ(Count(err, "[addrtrace "), c.lines);
    EXPECT_EQ(Count(err, "  pc history (oldest..newest, this pc last):\n"), c.histories);
    if (!c.lines) continue;
    EXPECT_NE(err.find(" hit#0\n"), std::string::npos);
    EXPECT_NE(err.find(" hit#199\n"), std::string::npos);
    EXPECT_EQ(err.find(" hit#200\n"), std::string::npos);
    // The first hit: the registers, then the steps that led there, this one last.
    const size_t first = err.find("[addrtrace f=0] pc=00:a000 ");
    ASSERT_NE(first, std::string::npos) << err.substr(0, 400);
    EXPECT_NE(err.find(" m16 x16 ", first), std::string::npos);
    const size_t history = err.find("  pc history", first);
    const size_t next = err.find("[addrtrace", history);
    const std::string ring = err.substr(history, next - history);
    EXPECT_EQ(ring.find("  pc history (oldest..newest, this pc last):\n    00:8000\n"), 0u) << "from the reset on";
    EXPECT_LT(Count(ring, "\n    "), 128u);
    EXPECT_EQ(ring.substr(ring.size() - 12), "    00:a000\n");
  }
}

TEST(HookGame, AddressTraceHeldUntil01EDChanges) {
  for (bool hold : {true, false}) {
    SCOPED_TRACE(hold);
    KvAddressTraceList list{};
    list.count = 1;
    list.address[0] = 0x00A100;  // the idle loop
    list.start_frame = 1;
    TraceSwitches on(false, list);
    kvtest::FrameGame g(kvtest::Fixture("hooks_game"));
    kv_hooks_install(&g.host);
    g.host.address_trace = 1;
    g.host.address_trace_arm_on_01ed = hold ? 1 : 0;
    const std::string before = Frames(g, 2);  // frame 0 before the start, frame 1 held
    (*g.wram)[0x01ED] ^= 0x40;                 // the hold is released after the next frame
    const std::string changed = Frames(g, 1);
    const std::string after = Frames(g, 1);
    if (hold) {
      EXPECT_EQ(Count(before + changed, "[addrtrace "), 0u);
      EXPECT_EQ(Count(after, "[addrtrace f=3] pc=00:a100 "), 200u);
    } else {
      EXPECT_EQ(Count(before, "[addrtrace f=1] pc=00:a100 "), 200u);
    }
  }
}

}  // namespace
