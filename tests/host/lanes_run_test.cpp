// The lanes on real guest code of bank 03: the city lane runs the simulation sites back to
// back with the same results as the executor's own chain, and the development lane's steps
// cost no beam time (only the step budget ends them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frame_game.h"
#include "host/frame/refresh_clocks.h"
#include "sim/stages/development.h"
#include "sim/city/population.h"
#include "sim/city/power_refresh.h"
#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "support/lorom.h"

using kvtest::FrameGame;

namespace {

// Native mode, 8-bit registers, DB = $03, then a counting loop in bank 03 at `site`.
std::vector<uint8_t> Bank3LoopImage(uint16_t site) {
  kvtest::LoRomBuilder b;
  b.Put(0x00, 0x8000, {0x78, 0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x03, 0x48, 0xAB,  // sei clc xce sep lda pha plb
                       0x5C, uint8_t(site), uint8_t(site >> 8), 0x03});       // jml $03:site
  b.Put(0x03, site, {0xEE, 0x10, 0x00, 0x80, 0xFB});                          // inc $0010 / bra site
  b.Reset(0x8000);
  return b.Build();
}

struct WorldRecords {
  KvWorld *world = static_cast<KvWorld *>(std::calloc(1, sizeof(KvWorld)));
  KvWorldGuest window{};
  KvDevelopment development{};
  ~WorldRecords() { std::free(world); }
  void Bind(KvFrameHost &h) {
    h.world = world;
    h.world_guest = &window;
    h.development = &development;
  }
};

TEST(NativeLanes, CityLaneMatchesTheExecutorChain) {
  uint8_t counts[2];
  uint64_t cycles[2];
  for (int withLane = 0; withLane < 2; withLane++) {
    FrameGame g(Bank3LoopImage(0x8300));
    WorldRecords rec;
    rec.Bind(g.host);
    rec.world->size_960 = uint8_t(withLane);
    for (int f = 0; f < 3; f++) ASSERT_TRUE(g.Frame());
    counts[withLane] = g.Ram(0x10);
    cycles[withLane] = *g.host.master_cycles;
    if (withLane) {
      EXPECT_GT(g.host.counters.city_lane_spans, 1000u);
      EXPECT_LT(g.host.counters.city_lane_entries, g.host.counters.city_lane_spans / 100);
    } else {
      EXPECT_EQ(g.host.counters.city_lane_entries, 0u) << "a 480 x 400 world never enters the lane";
    }
  }
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_EQ(cycles[0], cycles[1]);
}

// A PC capture armed for a later frame, or one that has printed its lines, leaves the lanes
// on: the traced run is the run it explains. While it prints, and under an address trace,
// the lanes step aside so that every step reaches the executor's chain.
TEST(NativeLanes, DiagnosticsStepAsideOnlyWhileTheyWatchEveryStep) {
  struct Run {
    uint8_t count;
    uint64_t cycles, spans;
    size_t pctrace_lines;
  };
  auto run = [](int capture, bool address_trace) {
    FrameGame g(Bank3LoopImage(0x8300));
    WorldRecords rec;
    rec.Bind(g.host);
    rec.world->size_960 = 1;
    g.host.pc_capture_after = capture;
    g.host.address_trace = address_trace ? 1 : 0;
    testing::internal::CaptureStderr();
    for (int f = 0; f < 3; f++) EXPECT_TRUE(g.Frame());
    const std::string said = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = said.find("[pctrace]"); at != std::string::npos; at = said.find("[pctrace]", at + 1)) ++lines;
    return Run{g.Ram(0x10), *g.host.master_cycles, g.host.counters.city_lane_spans, lines};
  };
  const Run plain = run(-1, false);
  ASSERT_GT(plain.spans, 1000u);
  for (int capture : {-2, 0, 5}) {
    SCOPED_TRACE(capture);
    const Run traced = run(capture, false);
    EXPECT_EQ(traced.count, plain.count);
    EXPECT_EQ(traced.cycles, plain.cycles);
    // A running capture prints its five steps through the chain; then the lanes go on.
    EXPECT_EQ(traced.pctrace_lines, capture > 0 ? 5u : 0u);
    EXPECT_GE(traced.spans + 5, plain.spans);
  }
  const Run watched = run(-1, true);
  EXPECT_EQ(watched.spans, 0u);
  EXPECT_EQ(watched.cycles, plain.cycles);
}

// The wait lane looks at the address trace only.
TEST(NativeLanes, WaitLaneRunsUnderAPcCapture) {
  kvtest::LoRomBuilder b;
  b.Put(0x00, 0x8000, {0x78, 0x18, 0xFB, 0x4C, 0x0D, 0x93});                         // sei clc xce jmp $930D
  b.Put(0x00, 0x930D, {0xE2, 0x20, 0x64, 0xB9, 0xE6, 0xC7, 0xA5, 0xB9, 0xF0, 0xFA});  // sep stz; inc lda beq
  b.Reset(0x8000);
  for (const bool address_trace : {false, true}) {
    SCOPED_TRACE(address_trace);
    FrameGame g(b.Build());
    WorldRecords rec;
    rec.Bind(g.host);
    g.host.pc_capture_after = 1000000;
    g.host.address_trace = address_trace ? 1 : 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(g.Frame());
    testing::internal::GetCapturedStderr();
    if (address_trace) {
      EXPECT_EQ(g.host.counters.wait_lane_entries, 0u);
    } else {
      EXPECT_GT(g.host.counters.wait_lane_entries, 0u);
    }
  }
}

TEST(NativeLanes, DevelopmentStepsAreFreeOfBeamTime) {
  FrameGame g(Bank3LoopImage(0x8430));
  WorldRecords rec;
  rec.Bind(g.host);
  ASSERT_TRUE(g.Frame());  // reaches the loop
  rec.development.repeating = 1;
  const uint64_t cycles = *g.host.master_cycles;
  const uint8_t count = g.Ram(0x10);
  // The frame cannot end: only the budget stops it, and no clock moved.
  EXPECT_FALSE(kv_run_one_frame_budget(&g.host, 5000));
  EXPECT_EQ(*g.host.master_cycles, cycles);
  EXPECT_EQ(uint8_t(g.Ram(0x10) - count), uint8_t(5000 / 2));
  EXPECT_GE(g.host.counters.development_lane_spans, 4990u);
  // Inactive again: the loop is charged and the frame ends.
  rec.development.repeating = 0;
  EXPECT_TRUE(g.Frame());
  EXPECT_GT(*g.host.master_cycles, cycles);
}

TEST(RefreshClocks, PopulationClockFollowsTheGameSpeed) {
  FrameGame g(Bank3LoopImage(0x8300));
  WorldRecords rec;
  rec.Bind(g.host);
  KvPopulation population{};
  KvRefreshClock clock{};
  g.host.population = &population;
  g.host.population_clock = &clock;
  reset_refresh_clocks();
  EXPECT_EQ(g.host.population_game_speed, -1);
  (*g.wram)[0x0193] = 0;
  kv_preframe_population_step(&g.host);
  EXPECT_EQ(clock.period, 1600u) << "800 frames at speed 0, stored doubled";
  (*g.wram)[0x0193] = 1;
  kv_preframe_population_step(&g.host);
  EXPECT_EQ(clock.period, 800u);
  (*g.wram)[0x0193] = 3;
  kv_preframe_population_step(&g.host);
  EXPECT_EQ(clock.period, 400u);
  // Speed factor 1 and no batch record: no native census.
  population.census = 1;
  kv_preframe_population_step(&g.host);
  EXPECT_EQ(population.census, 0);
  EXPECT_EQ(kv_population_period(0), 800u);
  EXPECT_EQ(kv_population_period(1), 400u);
  EXPECT_EQ(kv_population_period(2), 200u);
  rec.world->active = 1;
  rec.world->size_480 = rec.world->size_960 = 1;
  EXPECT_EQ(kv_population_cells(&g.host), 960u * 800u);
}

}  // namespace
