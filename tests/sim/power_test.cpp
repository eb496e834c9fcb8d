// The power network flood fill, its publication, the refresh clocks and the power refresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sim/storage/fnv.h"
#include "sim/city/power.h"
#include "sim/city/power_refresh.h"
#include "sim_test_util.h"

using namespace simtest;

namespace {

constexpr uint16_t kWire = 200;   // conducts
constexpr uint16_t kRoad = 300;   // does not conduct
constexpr uint16_t kHouse = 400;  // conducts

std::vector<uint8_t> PowerRom() {
  std::vector<uint8_t> rom(524288, 0);
  rom[0x184EB + kWire] = 0x80;
  rom[0x184EB + kHouse] = 0x81;
  return rom;
}

bool Bit(const std::vector<uint8_t> &bitmap, uint32_t cell) { return (bitmap[cell / 8] >> (7 - cell % 8)) & 1; }

uint32_t Count(const std::vector<uint8_t> &bitmap) {
  uint32_t n = 0;
  for (uint8_t b : bitmap) n += uint32_t(__builtin_popcount(b));
  return n;
}

struct PowerWorld {
  KvWorld *w;
  std::vector<uint8_t> rom = PowerRom();
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  std::vector<uint8_t> bitmap;
  explicit PowerWorld(int size_class = 1) : w(FreshWorld(size_class)) {
    w->active = 1;
    bitmap.assign(KvWorldCells(w) / 8, 0xEE);
  }
  bool Fill() { return KvConstructionPowerBitmap(wram.data(), w, rom.data(), 524288, bitmap.data(), bitmap.size()); }
  uint32_t Cell(int c, int r) const { return uint32_t(c) + uint32_t(r) * KvWorldWidth(w); }
};

TEST(PowerNetwork, NoPlantsNoPower) {
  PowerWorld p;
  KvWorldPutCell(p.w, 3, 3, kWire);
  ASSERT_TRUE(p.Fill());
  EXPECT_EQ(Count(p.bitmap), 0u);
}

TEST(PowerNetwork, CapacityBoundsALongLine) {
  PowerWorld p(2);  // 480 columns: the line turns down at the last column and comes back on row 2
  KvWorldPutCell(p.w, 0, 0, kKvCoalPlant);
  std::vector<uint32_t> line;
  auto wire = [&](int c, int r) {
    KvWorldPutCell(p.w, c, r, kWire);
    line.push_back(p.Cell(c, r));
  };
  for (int c = 1; c < 480; ++c) wire(c, 0);
  wire(479, 1);
  for (int c = 479; line.size() < 800; --c) wire(c, 2);
  ASSERT_TRUE(p.Fill());
  EXPECT_EQ(Count(p.bitmap), 700u);  // the plant and 699 conductors
  EXPECT_TRUE(Bit(p.bitmap, 0));
  EXPECT_TRUE(Bit(p.bitmap, line[698]));
  EXPECT_FALSE(Bit(p.bitmap, line[699]));
  // A nuclear plant's capacity reaches all of it.
  KvWorldPutCell(p.w, 0, 0, kKvNuclearPlant);
  ASSERT_TRUE(p.Fill());
  EXPECT_EQ(Count(p.bitmap), 801u);
}

TEST(PowerNetwork, ForksAreWalkedBranchByBranch) {
  PowerWorld p;
  // A plant feeding a cross: every arm ends in a small comb of houses.
  KvWorldPutCell(p.w, 50, 50, kKvCoalPlant);
  for (int d = 1; d <= 10; ++d) {
    KvWorldPutCell(p.w, 50 + d, 50, kWire);
    KvWorldPutCell(p.w, 50 - d, 50, kWire);
    KvWorldPutCell(p.w, 50, 50 + d, kWire);
    KvWorldPutCell(p.w, 50, 50 - d, kWire);
  }
  for (int d = 1; d <= 3; ++d) {
    KvWorldPutCell(p.w, 60, 50 + d, kHouse);
    KvWorldPutCell(p.w, 60, 50 - d, kHouse);
  }
  KvWorldPutCell(p.w, 70, 70, kWire);  // not connected
  ASSERT_TRUE(p.Fill());
  EXPECT_EQ(Count(p.bitmap), 1u + 40 + 6);
  EXPECT_FALSE(Bit(p.bitmap, p.Cell(70, 70)));
  EXPECT_TRUE(Bit(p.bitmap, p.Cell(60, 53)));
  EXPECT_TRUE(Bit(p.bitmap, p.Cell(60, 47)));

  // With the game's word at $0B89 naming a plant only the plant cells are marked.
  KvPut16(&p.wram[0x0B89], kKvNuclearPlant);
  ASSERT_TRUE(p.Fill());
  EXPECT_EQ(Count(p.bitmap), 1u);
  EXPECT_TRUE(Bit(p.bitmap, p.Cell(50, 50)));  // the plant itself does not conduct
}

TEST(PowerNetwork, Refusals) {
  PowerWorld p;
  std::vector<uint8_t> small(5999);
  EXPECT_FALSE(KvConstructionPowerBitmap(p.wram.data(), p.w, p.rom.data(), 524287, p.bitmap.data(), p.bitmap.size()));
  EXPECT_FALSE(KvConstructionPowerBitmap(p.wram.data(), p.w, nullptr, 524288, p.bitmap.data(), p.bitmap.size()));
  EXPECT_FALSE(KvConstructionPowerBitmap(nullptr, p.w, p.rom.data(), 524288, p.bitmap.data(), p.bitmap.size()));
  EXPECT_FALSE(KvConstructionPowerBitmap(p.wram.data(), p.w, p.rom.data(), 524288, small.data(), small.size()));
  // More than 5,000 plants on the guest map overflow its plant stack.
  std::vector<uint8_t> wram(0x20000, 0);
  for (int i = 0; i < 5001; ++i) KvPut16(&wram[0x10200 + 2 * i], kKvCoalPlant);
  std::vector<uint8_t> guest(1500);
  EXPECT_FALSE(KvConstructionPowerBitmap(wram.data(), nullptr, p.rom.data(), 524288, guest.data(), guest.size()));
  KvPut16(&wram[0x10200 + 2 * 5000], 0);
  EXPECT_TRUE(KvConstructionPowerBitmap(wram.data(), nullptr, p.rom.data(), 524288, guest.data(), guest.size()));
}

TEST(PowerNetwork, RefreshPublishesIntoTheGuestMapAndField) {
  std::vector<uint8_t> wram(0x20000, 0);
  const std::vector<uint8_t> rom = PowerRom();
  auto put = [&](int c, int r, uint16_t v) { KvPut16(&wram[0x10200 + 2 * (c + r * 120)], v); };
  put(0, 0, kKvCoalPlant);
  put(1, 0, kWire);
  put(2, 0, uint16_t(kRoad | 0x8000));  // powered before, not now
  put(119, 99, kWire);
  ASSERT_TRUE(KvConstructionRefreshPower(wram.data(), nullptr, rom.data(), 524288));
  EXPECT_EQ(KvGet16(&wram[0x10200]), kKvCoalPlant | 0x8000);
  EXPECT_EQ(KvGet16(&wram[0x10202]), kWire | 0x8000);
  EXPECT_EQ(KvGet16(&wram[0x10204]), kRoad);
  EXPECT_EQ(wram[0x1A598], 0xC0);  // field 5 of the guest
}

TEST(RefreshClock, ObservedPeriodAndRate) {
  KvRefreshClock clock{};
  KvRefreshClockReset(&clock, 0);
  EXPECT_EQ(clock.period, 2u);
  KvRefreshClockReset(&clock, 200);
  KvRefreshClockObserve(&clock, 100);
  KvRefreshClockObserve(&clock, 300);
  KvRefreshClockObserve(&clock, 500);
  EXPECT_EQ(clock.period, 400u);
  EXPECT_FALSE(KvRefreshClockDue(&clock, 1000, 1));
  EXPECT_TRUE(KvRefreshClockDue(&clock, 1000, 5));  // first use fires at once
  std::vector<uint64_t> fired;
  for (uint64_t f = 1001; f <= 1120; ++f)
    if (KvRefreshClockDue(&clock, f, 5)) fired.push_back(f);
  EXPECT_EQ(fired, (std::vector<uint64_t>{1040, 1080, 1120}));
  EXPECT_TRUE(KvRefreshClockDue(&clock, 1121, 3));  // a new rate fires at once
  EXPECT_TRUE(KvRefreshClockDue(&clock, 50, 3));    // so does an earlier stamp
}

struct RefreshDeleter {
  void operator()(KvPowerRefresh *r) const { std::free(r); }
};
KvPowerRefresh *Refresh() {
  static std::unique_ptr<KvPowerRefresh, RefreshDeleter> r(
      static_cast<KvPowerRefresh *>(std::calloc(1, sizeof(KvPowerRefresh))));
  KvPowerRefreshReset(r.get());
  return r.get();
}

// The powered bits of the tiles equal those of a fresh computation on the same map.
void ExpectFreshPower(const PowerWorld &p) {
  std::vector<uint8_t> fresh(KvWorldCells(p.w) / 8);
  ASSERT_TRUE(KvConstructionPowerBitmap(p.wram.data(), p.w, p.rom.data(), 524288, fresh.data(), fresh.size()));
  for (uint32_t i = 0; i < KvWorldCells(p.w); ++i)
    ASSERT_EQ((p.w->tiles[i] >> 15) & 1, Bit(fresh, i)) << "cell " << i;
}

TEST(PowerRefresh, RateOneNeverComputes) {
  PowerWorld p;
  KvPowerRefresh *r = Refresh();
  KvWorldPutCell(p.w, 0, 0, kKvCoalPlant);
  KvWorldPutCell(p.w, 1, 0, kWire);
  ASSERT_TRUE(KvPowerRefreshRestore(r, p.wram.data(), p.w, p.rom.data(), 524288, 10));
  EXPECT_EQ(p.w->tiles[1], kWire | 0x8000);
  EXPECT_EQ(p.w->fields[5][0], 0xC0);
  // Unchanged map at rate 1: the stored bitmap is published again, result false.
  p.w->tiles[1] = kWire;  // an unmarked writer cleared the bit; publication repairs only marked chunks
  KvWorldTilesTouch(p.w, 2, 2);
  EXPECT_FALSE(KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, 11, 1, 0));
  EXPECT_EQ(p.w->tiles[1], kWire | 0x8000);
  EXPECT_EQ(r->rebuilds, 1u);
  // A change at rate 1 clears valid and publishes nothing.
  KvWorldPutCell(p.w, 2, 0, kWire);
  EXPECT_FALSE(KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, 12, 1, 0));
  EXPECT_EQ(r->valid, 0);
  EXPECT_EQ(p.w->tiles[2], kWire);
  // At rate 3 the first due test fires at once and rebuilds.
  EXPECT_TRUE(KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, 13, 3, 0));
  EXPECT_EQ(r->rebuilds, 2u);
  EXPECT_EQ(p.w->tiles[2], kWire | 0x8000);
}

TEST(PowerRefresh, IrrelevantChangesRepublishOnlyTheirChunk) {
  PowerWorld p;
  KvPowerRefresh *r = Refresh();
  p.wram[0x0193] = 2;  // fast game speed: a 200-frame cycle, due every 40 frames at rate 5
  KvWorldPutCell(p.w, 0, 0, kKvCoalPlant);
  for (int c = 1; c < 10; ++c) KvWorldPutCell(p.w, c, 0, kWire);
  ASSERT_TRUE(KvPowerRefreshRestore(r, p.wram.data(), p.w, p.rom.data(), 524288, 0));
  uint64_t frame = 1;
  // The first due test fires at once, but nothing changed: publication only, result false.
  EXPECT_FALSE(KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, frame++, 5, 0));

  // A road conducts nothing: the bitmap stays, the chunk is copied and republished.
  const uint64_t *rev = KvWorldTileRevisions(p.w);
  KvWorldPutCell(p.w, 100, 100, uint16_t(kRoad | 0x8000));  // chunk (100 + 24,000) / 256 = 94
  const uint64_t other = rev[10];
  bool ran = false;
  for (int i = 0; i < 100 && !ran; ++i) ran = KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, frame++, 5, 0);
  ASSERT_TRUE(ran);
  EXPECT_EQ(r->rebuilds, 1u);
  EXPECT_EQ(KvWorldCell(p.w, 100, 100), kRoad);  // its stale powered bit was republished
  EXPECT_EQ(rev[10], other);                     // no other chunk touched
  EXPECT_EQ(r->tile_copy[100 + 100 * 240], kRoad | 0x8000);

  // A power line tile rebuilds the network.
  KvWorldPutCell(p.w, 10, 0, kWire);
  ran = false;
  for (int i = 0; i < 100 && !ran; ++i) ran = KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, frame++, 5, 1);
  ASSERT_TRUE(ran);
  EXPECT_EQ(r->rebuilds, 2u);
  EXPECT_EQ(KvWorldCell(p.w, 10, 0), kWire | 0x8000);
  EXPECT_EQ(p.w->fields[5][1], 0xE0);  // publish field on: cells 8, 9 and 10 powered
  ExpectFreshPower(p);

  // Switching the policy back and forth uses the caches.
  KvPut16(&p.wram[0x0B89], kKvCoalPlant);
  KvWorldPutCell(p.w, 200, 150, kRoad);  // any change lets a due pass run
  ran = false;
  for (int i = 0; i < 100 && !ran; ++i) ran = KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, frame++, 5, 0);
  ASSERT_TRUE(ran);
  EXPECT_EQ(r->rebuilds, 3u);
  EXPECT_EQ(KvWorldCell(p.w, 1, 0), kWire);
  KvPut16(&p.wram[0x0B89], 0);
  KvWorldPutCell(p.w, 201, 150, kRoad);
  ran = false;
  for (int i = 0; i < 100 && !ran; ++i) ran = KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, frame++, 5, 0);
  ASSERT_TRUE(ran);
  EXPECT_EQ(r->rebuilds, 3u);
  EXPECT_EQ(r->cache_hits, 1u);
  ExpectFreshPower(p);
}

TEST(PowerRefresh, SpeedChangeAndNewMapSize) {
  PowerWorld p;
  KvPowerRefresh *r = Refresh();
  KvWorldPutCell(p.w, 0, 0, kKvCoalPlant);
  ASSERT_TRUE(KvPowerRefreshRestore(r, p.wram.data(), p.w, p.rom.data(), 524288, 0));
  EXPECT_FALSE(KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, 1, 5, 0));  // due, unchanged
  KvWorldPutCell(p.w, 1, 0, kWire);
  EXPECT_FALSE(KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, 2, 5, 0));  // not due yet
  p.wram[0x0193] = 2;  // a new game speed resets the clock: due at once
  EXPECT_TRUE(KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, 3, 5, 0));
  EXPECT_EQ(r->clock.period, 400u);
  EXPECT_EQ(KvWorldCell(p.w, 1, 0), kWire | 0x8000);

  // A new city of another size clears valid; the next due pass rebuilds.
  PowerWorld q(2);
  KvWorldPutCell(q.w, 5, 5, kKvNuclearPlant);
  const uint64_t rebuilds = r->rebuilds;
  q.wram[0x0193] = 2;
  EXPECT_TRUE(KvPowerRefreshStep(r, q.wram.data(), q.w, q.rom.data(), 524288, 4, 5, 0));
  EXPECT_EQ(r->rebuilds, rebuilds + 1);
  EXPECT_EQ(r->cells, 192000u);
  ExpectFreshPower(q);
}

TEST(PowerRefresh, EqualsFreshComputationAfterRandomEdits) {
  PowerWorld p;
  KvPowerRefresh *r = Refresh();
  std::mt19937 rng(3);
  const uint16_t kinds[] = {0, kWire, kWire, kHouse, kRoad, kKvCoalPlant};
  for (int i = 0; i < 3000; ++i)
    KvWorldPutCell(p.w, int32_t(rng() % 80), int32_t(rng() % 80), kinds[rng() % 5]);
  KvWorldPutCell(p.w, 40, 40, kKvCoalPlant);
  ASSERT_TRUE(KvPowerRefreshRestore(r, p.wram.data(), p.w, p.rom.data(), 524288, 0));
  ExpectFreshPower(p);
  uint64_t frame = 1;
  for (int round = 0; round < 25; ++round) {
    const int edits = 1 + int(rng() % 20);
    for (int e = 0; e < edits; ++e)
      KvWorldPutCell(p.w, int32_t(rng() % 80), int32_t(rng() % 80), uint16_t(kinds[rng() % 6] | (rng() & 0x8000)));
    KvWorldPutCell(p.w, 200 + round, 190, kRoad);  // at least one real change per round
    if (round % 5 == 4) KvPut16(&p.wram[0x0B89], (round / 5) % 2 ? 0 : kKvCoalPlant);
    // 100 frames hold at least one due pass (every 80 frames at rate 10, game speed 0).
    for (int i = 0; i < 100; ++i) KvPowerRefreshStep(r, p.wram.data(), p.w, p.rom.data(), 524288, frame++, 10, 0);
    ExpectFreshPower(p);
  }
}

}  // namespace

namespace {

// The diagnostic switch is read once per process, so the line is checked in a fresh one.
TEST(PowerNetworkDeathTest, DiagnosticLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_POWER_DIAG", "1", 1);
        PowerWorld p(2);
        p.Fill();  // no plants
        KvWorldPutCell(p.w, 0, 0, kKvCoalPlant);
        for (int c = 1; c <= 800; ++c) KvWorldPutCell(p.w, c % 480, c / 480 * 2, kWire);
        KvWorldPutCell(p.w, 0, 1, kWire);
        p.Fill();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[power network\\] coal 0 nuclear 0 capacity 0 visited 0\n"
      "\\[power network\\] coal 1 nuclear 0 capacity 700 visited 700 exhausted\n");
}

}  // namespace
