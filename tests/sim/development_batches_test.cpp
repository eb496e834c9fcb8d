// The whole-map development batches: the private machine's bus, the zone list and its
// visiting order, the attempt schedule, the time allowance on an injected clock, an
// unsupported call, and whole runs of a synthetic zone routine (tests/fixtures/
// development_routine.s) over the game's own map and over a large world.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/stages/development.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/lorom.h"

namespace {

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("development_routine")).Build();
  for (int n = 500; n <= 584; ++n) image[0x184EB + n] |= 1;
  image[0x184EB + 400] |= 1;  // a zone of the second kind, whose routine is not in the image
  return image;
}

void PutWord(uint8_t *wram, uint32_t at, uint16_t v) {
  wram[at] = uint8_t(v);
  wram[at + 1] = uint8_t(v >> 8);
}
uint16_t Word(const uint8_t *wram, uint32_t at) { return uint16_t(wram[at] | wram[at + 1] << 8); }

uint64_t s_ticks;
uint64_t Tick() { return s_ticks++; }

struct Batches : ::testing::Test {
  std::vector<uint8_t> image = Image();
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  KvDevelopmentBatches *b = nullptr;
  KvWorld *world = nullptr;
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    b = KvDevelopmentBatchesCreate();
    ASSERT_NE(nullptr, b);
    world = simtest::FreshWorld(1);
    world->active = 0;
    simtest::FillRandom(wram.data(), 0x2000, 11);
    wram[0x0193] = 2;  // divisor 200
  }
  void TearDown() override {
    KvDevelopmentBatchesDestroy(b);
    simtest::ForgetGuestState();
  }
  // A zone cell on the game's own map.
  void GameCell(uint32_t cell, uint16_t tile) { PutWord(wram.data(), 0x10200 + 2 * cell, tile); }
  uint32_t Run(uint64_t frame, int factor, int limit = -1, KvCounterFn clock = nullptr, uint64_t frequency = 0) {
    return KvDevelopmentBatchesRun(b, world, wram.data(), image.data(), uint32_t(image.size()), frame, 4.0, factor,
                                   limit, clock, frequency, KvProgramStep);
  }
  // Brings the zone list up to date without any attempt (the allowance is spent at once).
  void Scan(uint64_t frame) { EXPECT_EQ(0u, Run(frame, 1, -1, Tick, 0)); }
};

TEST_F(Batches, PrivateBus) {
  Run(1, 1);  // binds the image
  struct Case {
    const char *what;
    uint32_t address;
    uint8_t expected;
  };
  std::vector<uint8_t> *rom = &image;
  (*rom)[3 * 0x8000 + 0x1234] = 0x5A;
  write_bus(b, 0x7E0100, 0x11);
  write_bus(b, 0x7F0100, 0x22);
  write_bus(b, 0x000102, 0x33);   // low 8 KiB of any bank: work RAM
  write_bus(b, 0x7E2000, 0x44);
  write_bus(b, 0x002100, 0x55);   // dropped
  write_bus(b, 0x004202, 12);
  write_bus(b, 0x004203, 13);     // product at once
  const Case first[] = {
      {"bank 7E", 0x7E0100, 0x11}, {"bank 7F", 0x7F0100, 0x22},        {"mirror", 0x830102, 0x33},
      {"mirror of 7E", 0x7E0102, 0x33}, {"7E above 8 KiB", 0x7E2000, 0x44}, {"dropped write", 0x002100, 0},
      {"product low", 0x004216, 156},   {"product high", 0x004217, 0},       {"ROM", 0x839234, 0x5A},
      {"unmapped", 0x405000, 0},
  };
  for (const Case &k : first) EXPECT_EQ(k.expected, read_bus(b, k.address)) << k.what;
  // Division, and division by 0: quotient $FFFF, the dividend as remainder.
  write_bus(b, 0x004204, 0x34);
  write_bus(b, 0x004205, 0x12);
  write_bus(b, 0x004206, 0x10);
  EXPECT_EQ(0x23, read_bus(b, 0x004214));
  EXPECT_EQ(0x01, read_bus(b, 0x004215));
  EXPECT_EQ(0x04, read_bus(b, 0x004216));
  write_bus(b, 0x004206, 0);
  EXPECT_EQ(0xFF, read_bus(b, 0x004214));
  EXPECT_EQ(0xFF, read_bus(b, 0x004215));
  EXPECT_EQ(0x34, read_bus(b, 0x004216));
  EXPECT_EQ(0x12, read_bus(b, 0x004217));
}

// The schedule on the game's map: all zones due after a change of factor, then zones x
// factor x frames / divisor carried in the fraction, nine frames or more counting as one.
TEST_F(Batches, ScheduleOnTheGamesMap) {
  EXPECT_EQ(0u, Run(5, 1));  // no zones
  EXPECT_EQ(0u, KvDevelopmentBatchesRemaining(b));
  for (uint32_t i = 0; i < 100; ++i) GameCell(i * 113 % 12000, uint16_t(513 + i % 60));
  const std::vector<uint8_t> before = wram;
  // The empty run above set the factor: zones that appear later are due at the pace of
  // frames (5 frames x 100 zones / 200).
  EXPECT_EQ(2u, Run(10, 1));
  EXPECT_EQ(100u, KvDevelopmentBatchesZones(b));
  EXPECT_EQ(63u, KvDevelopmentBatchesOrderStride(b));
  EXPECT_EQ(100u, Run(11, 2));
  EXPECT_EQ(1u, KvDevelopmentBatchesPasses(b));
  EXPECT_EQ(15u, KvDevelopmentBatchesLastQuadrants(b));
  struct Step {
    uint64_t frame;
    int factor;
    uint32_t attempts;
  };
  const Step steps[] = {{12, 2, 1},  {13, 1, 100}, {14, 1, 0},    {15, 1, 1},
                        {30, 1, 0},  {31, 1, 1},   {31, 3, 100},  {30, 3, 100}};
  for (const Step &s : steps) EXPECT_EQ(s.attempts, Run(s.frame, s.factor)) << s.frame << " " << s.factor;
  // What came back: developed tiles of the map, the random state; nothing else.
  int developed = 0;
  for (uint32_t i = 0; i < 100; ++i) developed += Word(wram.data(), 0x10200 + 2 * (i * 113 % 12000)) != 513 + i % 60;
  EXPECT_GT(developed, 0);
  EXPECT_NE(0, std::memcmp(before.data() + 0x0CCF, wram.data() + 0x0CCF, 14));
  EXPECT_EQ(0, std::memcmp(before.data(), wram.data(), 0x0CCF));
  EXPECT_EQ(0, std::memcmp(before.data() + 0x0CDD, wram.data() + 0x0CDD, 0x10200 - 0x0CDD));
  // The game's speed setting 3 and up, or a factor below 1: nothing, nothing due.
  wram[0x0193] = 3;
  EXPECT_EQ(0u, Run(40, 1));
  wram[0x0193] = 2;
  EXPECT_EQ(0u, Run(41, 0));
  EXPECT_EQ(0u, KvDevelopmentBatchesRemaining(b));
}

// The list follows the map: a zone that became a road leaves it (the last entry takes its
// place), the stride stays coprime with the count.
TEST_F(Batches, ZoneListAndStride) {
  world->active = 1;
  KvWorldTileRevisions(world);
  const uint32_t cells[8] = {5, 300, 700, 1000, 4000, 9000, 20000, 47000};
  for (uint32_t c : cells) KvWorldPutCell(world, int32_t(c % 240), int32_t(c / 240), 520);
  Scan(1);
  EXPECT_EQ(8u, KvDevelopmentBatchesZones(b));
  EXPECT_EQ(7u, KvDevelopmentBatchesOrderStride(b));
  KvWorldPutCell(world, 300 % 240, 300 / 240, 0x0040);  // a road
  Scan(2);
  EXPECT_EQ(7u, KvDevelopmentBatchesZones(b));
  EXPECT_EQ(47000u, KvDevelopmentBatchesZoneAt(b, 1));
  EXPECT_EQ(5u, KvDevelopmentBatchesZoneAt(b, 0));
  EXPECT_EQ(5u, KvDevelopmentBatchesOrderStride(b));
  for (uint32_t c : cells) KvWorldPutCell(world, int32_t(c % 240), int32_t(c / 240), 0);
  KvWorldPutCell(world, 17, 3, 560);
  Scan(3);
  EXPECT_EQ(1u, KvDevelopmentBatchesZones(b));
  EXPECT_EQ(1u, KvDevelopmentBatchesOrderStride(b));
  EXPECT_EQ(17u + 3 * 240, KvDevelopmentBatchesZoneAt(b, 0));
}

// The allowance: the clock is read at the start, before the attempts and after every 8th;
// with one tick per read and 4 ticks allowed, 24 attempts run.
TEST_F(Batches, DeadlineOnAnInjectedClock) {
  for (uint32_t i = 0; i < 100; ++i) GameCell(i * 97 % 12000, 530);
  s_ticks = 0;
  EXPECT_EQ(24u, Run(1, 1, -1, Tick, 1000));
  EXPECT_EQ(76u, KvDevelopmentBatchesRemaining(b));
  EXPECT_EQ(3u, Run(2, 1, 3));  // an attempt limit
  EXPECT_EQ(0u, Run(3, 1, -1, Tick, 0));  // the allowance is spent before the first attempt
}

// A frame's attempts split over several runs (an attempt limit of 1 to 8 per run) leave the
// same map, random state and counters as one run that makes them all.
TEST_F(Batches, SplitRunsMatchOneRun) {
  for (uint32_t i = 0; i < 40; ++i) GameCell(i * 293 % 12000, uint16_t(513 + i % 64));
  const std::vector<uint8_t> start = wram;
  EXPECT_EQ(40u, Run(1, 3));
  EXPECT_EQ(0u, KvDevelopmentBatchesRemaining(b));
  const std::vector<uint8_t> whole = wram;
  for (int limit = 1; limit <= 8; ++limit) {
    SCOPED_TRACE(limit);
    KvDevelopmentBatchesDestroy(b);
    b = KvDevelopmentBatchesCreate();
    wram = start;
    uint32_t made = 0;
    for (int run = 0; run < 100 && made < 40; ++run) made += Run(1, 3, limit);
    EXPECT_EQ(40u, made);
    EXPECT_EQ(whole, wram);
    EXPECT_EQ(40u, KvDevelopmentBatchesAttempts(b));
    EXPECT_EQ(1u, KvDevelopmentBatchesPasses(b));
  }
}

// The route the real game's run found ($926F, the word at D + 4) is kept for the cell it ran
// on: the next attempt there starts at the re-entry PC and the native batch takes it from
// the level call on. Without it the first attempt runs the routine from its entry.
TEST_F(Batches, ObservedRouteStartsTheAttemptAtTheReentry) {
  for (bool observe : {false, true}) {
    SCOPED_TRACE(observe);
    KvDevelopmentBatchesReset(b);
    GameCell(5 * 120 + 9, 530);
    Scan(1);
    Interp816 cpu{};
    cpu.k = 3;
    cpu.pc = 0x926F;
    cpu.dp = 0x1DF8;
    PutWord(wram.data(), 0x1DFC, 2);
    wram[0x0B85] = 9;
    wram[0x0B86] = 5;
    if (observe) KvDevelopmentBatchesObserve(b, world, &cpu, wram.data());
    KvDevelopmentSetProfileClock(Tick, 1000);
    EXPECT_EQ(1u, Run(9, 3));
    testing::internal::CaptureStderr();
    KvDevelopmentReportProfile(stderr);
    const std::string profile = testing::internal::GetCapturedStderr();
    KvDevelopmentSetProfileClock(nullptr, 0);
    EXPECT_EQ(observe, profile.find("pc=923d") != std::string::npos) << profile;
  }
}

// A zone routine that leaves bank 3: one line, the attempts end, the copy-back still runs.
TEST_F(Batches, UnsupportedCall) {
  GameCell(42, 400);
  const std::vector<uint8_t> before = wram;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, Run(1, 1));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("[development batches] unsupported zone call 00:"));
  EXPECT_NE(std::string::npos, err.find("; resetting route cache\n"));
  EXPECT_EQ(before, wram);
  EXPECT_EQ(1u, KvDevelopmentBatchesRemaining(b));
}

// Whole runs on a 240 x 200 world with the zone decision left to the routine's own code
// (powered zones always have a route: the game's decline routine at $9794 is not in the image):
// tiles develop through the world's window, field 4 and the header's cursors come back as
// they were, the attempts reach every quarter, and later runs use the route cache.
TEST_F(Batches, WholeMapRunsOnAWorld) {
  KvDispatchTable table = *KvDispatchDefaultTable();
  KvDispatchSetStage(&table, "zone_score", nullptr);
  KvDispatchInstall(&table);
  world->active = 1;
  KvWorldTileRevisions(world);
  std::vector<uint32_t> zones;
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t cell = (i * 7919u) % 48000u;
    zones.push_back(cell);
    KvWorldPutCell(world, int32_t(cell % 240), int32_t(cell / 240), uint16_t(0x8000 | (513 + i % 64)));
  }
  simtest::FillRandom(world->fields[4], KvWorldFieldSizeWorld(world, 4), 5);
  const std::vector<uint8_t> field4(world->fields[4], world->fields[4] + KvWorldFieldSizeWorld(world, 4));
  world->cells[4] = 7;
  world->tile_cursor[0] = 1234;
  world->block_index[1] = 99;
  world->field_index = 77;
  KvDevelopmentSetProfileClock(Tick, 1000);  // the profile shows which stretches ran natively
  testing::internal::CaptureStderr();
  uint64_t made = Run(1, 5);
  EXPECT_EQ(300u, made);
  EXPECT_EQ(15u, KvDevelopmentBatchesLastQuadrants(b));
  for (uint64_t frame = 2; frame <= 12; ++frame) made += Run(frame, 5);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  KvDispatchInstall(nullptr);
  // A revisited zone starts at the re-entry PC from its cached route: the native batch takes
  // the level call there, the result test and the draw.
  testing::internal::CaptureStderr();
  KvDevelopmentReportProfile(stderr);
  const std::string profile = testing::internal::GetCapturedStderr();
  KvDevelopmentSetProfileClock(nullptr, 0);
  EXPECT_NE(std::string::npos, profile.find("pc=923d")) << profile;
  EXPECT_NE(std::string::npos, profile.find("pc=926f")) << profile;
  EXPECT_EQ(made, KvDevelopmentBatchesAttempts(b));
  EXPECT_GE(made, 350u);
  int developed = 0;
  for (uint32_t i = 0; i < zones.size(); ++i) {
    const uint16_t now = world->tiles[zones[i]];
    EXPECT_EQ(0x8000, now & 0x8000);
    developed += (now & 0x3FF) != 513 + i % 64;
  }
  EXPECT_GT(developed, 10);
  // Development touched the zone cells only.
  uint32_t occupied = 0;
  for (uint32_t cell = 0; cell < KvWorldCells(world); ++cell) occupied += world->tiles[cell] != 0;
  EXPECT_EQ(zones.size(), occupied);
  EXPECT_LE(KvDevelopmentBatchesZones(b), zones.size());
  EXPECT_EQ(0, std::memcmp(field4.data(), world->fields[4], field4.size()));
  EXPECT_EQ(7, world->cells[4]);
  EXPECT_EQ(1234u, world->tile_cursor[0]);
  EXPECT_EQ(99u, world->block_index[1]);
  EXPECT_EQ(77u, world->field_index);
}

}  // namespace
