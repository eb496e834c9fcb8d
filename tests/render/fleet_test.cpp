// The fleet of enlarged maps on a synthetic world: a rail loop, open sea with a seaport, an
// airport at the map's left edge and one inland. Blocks of 120 x 100 cells, spawning,
// validation, the 64-step catch-up, determinism, a new world state epoch, the list capacity
// and the sprite tables read within the image; and a picture of the units' trails.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/render_services.h"
#include "sim/world/world.h"
#include "support/golden.h"

namespace {

using WorldPtr = std::unique_ptr<KvWorld, void (*)(KvWorld *)>;
using FleetPtr = std::unique_ptr<KvFleet, void (*)(KvFleet *)>;

constexpr uint16_t kRail = 110, kWater = 2, kSeaport = 620 | 0x8000, kAirport = 677 | 0x8000;

FleetPtr NewFleet() { return FleetPtr(KvFleetCreate(), KvFleetFree); }

// 240 x 200: rail loop (20,20)-(60,40) in block 0, sea in block 3 (columns 120+, rows 100+)
// with a seaport at (110,150) in block 2, airports at (180,40) (block 1) and (0,150)
// (block 2, the left edge), and a seaport with no sea within 48 cells at (60,80).
WorldPtr NewWorld() {
  WorldPtr w(KvWorldCreate(), KvWorldDestroy);
  w->active = 1;
  KvWorldSetClass(w.get(), 1);
  for (int c = 20; c <= 60; c++) {
    KvWorldPutCell(w.get(), c, 20, kRail);
    KvWorldPutCell(w.get(), c, 40, kRail);
  }
  for (int r = 20; r <= 40; r++) {
    KvWorldPutCell(w.get(), 20, r, kRail);
    KvWorldPutCell(w.get(), 60, r, kRail);
  }
  for (int r = 100; r < 200; r++)
    for (int c = 120; c < 240; c++) KvWorldPutCell(w.get(), c, r, kWater);
  KvWorldPutCell(w.get(), 110, 150, kSeaport);
  KvWorldPutCell(w.get(), 180, 40, kAirport);
  KvWorldPutCell(w.get(), 0, 150, kAirport);
  KvWorldPutCell(w.get(), 60, 80, kSeaport);
  return w;
}

const std::vector<uint8_t> kRom(0x4000, 0);

std::vector<KvShownSprite> Shown(KvFleet *f, const KvWorld *w, size_t rom_size = 0x4000, int capacity = 64) {
  std::vector<KvShownSprite> list = std::vector<KvShownSprite>(size_t(capacity));
  list.resize(size_t(KvFleetShown(f, w, kRom.data(), rom_size, 0, 0, -1000, -1000, 4000, 4000, list.data(), capacity)));
  return list;
}

bool Same(const std::vector<KvShownSprite> &a, const std::vector<KvShownSprite> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].tile != b[i].tile || a[i].attributes != b[i].attributes ||
        a[i].large != b[i].large || a[i].slot != b[i].slot)
      return false;
  return true;
}

TEST(Fleet, SpawnsOneUnitOfEachKindPerBlock) {
  WorldPtr w = NewWorld();
  FleetPtr f = NewFleet();
  KvFleetStep(f.get(), w.get(), 0, true);
  EXPECT_EQ(KvFleetCount(f.get(), 0), 1);  // trains: block 0 only
  EXPECT_EQ(KvFleetCount(f.get(), 1), 2);  // planes: blocks 1 and 2
  EXPECT_EQ(KvFleetCount(f.get(), 2), 1);  // ships: block 2; (60,80) has no sea within 48 cells
  EXPECT_EQ(KvFleetCount(f.get(), 3), 2);
  EXPECT_EQ(KvFleetCount(f.get(), 4), 0);
  EXPECT_EQ(KvFleetCount(nullptr, 0), 0);
  // The train starts at the loop's first cell in scan order, heading east (block 0 & 3).
  const auto list = Shown(f.get(), w.get());
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].slot, -1);
  EXPECT_EQ(list[0].self_contained, 1);
  EXPECT_EQ(list[0].x, 20 * 8 + 4 - 8);
  EXPECT_EQ(list[0].y, 20 * 8 + 4 - 8 - 1);
  EXPECT_EQ(list[0].tile, 0x284E);
  EXPECT_EQ(list[0].attributes, 0x80000F00u);
  // A world that is not active has no fleet work.
  w->active = 0;
  EXPECT_TRUE(Shown(f.get(), w.get()).empty());
}

TEST(Fleet, BlocksFrom4To1024) {
  for (uint32_t size_class : {1u, 5u}) {
    WorldPtr w(KvWorldCreate(), KvWorldDestroy);
    w->active = 1;
    KvWorldSetClass(w.get(), size_class);
    const int bw = int(KvWorldWidth(w.get()) / 120), bh = int(KvWorldHeight(w.get()) / 100);
    for (int by = 0; by < bh; by++)
      for (int bx = 0; bx < bw; bx++) KvWorldPutCell(w.get(), bx * 120 + 119, by * 100 + 99, 845);
    FleetPtr f = NewFleet();
    // At most 65,536 cells are rescanned a step: the largest map takes 188 steps.
    int steps = 0;
    while (KvFleetCount(f.get(), 0) < bw * bh && steps < 400) KvFleetStep(f.get(), w.get(), uint64_t(steps++), false);
    EXPECT_EQ(KvFleetCount(f.get(), 0), size_class == 1 ? 4 : 1024);
    EXPECT_EQ(steps, size_class == 1 ? 1 : 188);
  }
}

TEST(Fleet, PlaneAtTheLeftEdgeIsHeldAt16) {
  WorldPtr w = NewWorld();
  FleetPtr f = NewFleet();
  int lowest = 1 << 30, at16 = 0;
  for (uint64_t frame = 0; frame < 1000; frame++) {
    KvFleetStep(f.get(), w.get(), frame, true);
    // Only the airport at (0,150) lies in this rectangle; its plane's records come first.
    std::vector<KvShownSprite> list(16);
    ASSERT_GE(KvFleetShown(f.get(), w.get(), kRom.data(), kRom.size(), 0, 0, -100, 1000, 300, 1400, list.data(), 16), 4);
    const int x = list[0].x + 16;  // the plane's box is 32 wide around its x
    if (frame == 0) {
      EXPECT_EQ(x, 4);  // spawned at its airport's centre, not yet moved
      continue;
    }
    lowest = std::min(lowest, x);
    at16 += x == 16;
  }
  EXPECT_EQ(lowest, 16);
  EXPECT_GT(at16, 100);
}

TEST(Fleet, MovementIsDeterministicAndCatchesUpAtMost64Steps) {
  WorldPtr w = NewWorld();
  FleetPtr a = NewFleet(), b = NewFleet(), c = NewFleet();
  for (KvFleet *f : {a.get(), b.get(), c.get()}) KvFleetStep(f, w.get(), 0, true);
  for (uint64_t frame = 1; frame <= 64; frame++) {
    KvFleetStep(a.get(), w.get(), frame, true);
    KvFleetStep(c.get(), w.get(), frame, true);
  }
  KvFleetStep(b.get(), w.get(), 100, true);  // 100 frames late: 64 steps
  const auto la = Shown(a.get(), w.get()), lb = Shown(b.get(), w.get()), lc = Shown(c.get(), w.get());
  EXPECT_TRUE(Same(la, lc));
  EXPECT_TRUE(Same(la, lb));
  // 64 steps of half a pixel east along the loop's top.
  EXPECT_EQ(la[0].x, 20 * 8 + 4 + 32 - 8);
  // Paused: the step counter moves on, the units do not.
  KvFleetStep(a.get(), w.get(), 200, false);
  KvFleetStep(a.get(), w.get(), 201, true);
  EXPECT_EQ(Shown(a.get(), w.get())[0].x, 20 * 8 + 4 + 32 - 8 + 0);  // 0.5 px: the same whole pixel
  KvFleetStep(a.get(), w.get(), 202, true);
  EXPECT_EQ(Shown(a.get(), w.get())[0].x, 20 * 8 + 4 + 33 - 8);
}

TEST(Fleet, ValidationAndNewEpoch) {
  WorldPtr w = NewWorld();
  FleetPtr f = NewFleet();
  KvFleetStep(f.get(), w.get(), 0, true);
  KvFleetStep(f.get(), w.get(), 64, true);
  EXPECT_EQ(Shown(f.get(), w.get())[0].x, 20 * 8 + 4 + 32 - 8);
  // Another city is loaded: the fleet starts again and the units reappear at their tiles.
  KvWorldReset(nullptr);
  KvFleetStep(f.get(), w.get(), 65, true);
  EXPECT_EQ(Shown(f.get(), w.get())[0].x, 20 * 8 + 4 - 8);
  EXPECT_EQ(KvFleetCount(f.get(), 0), 1);
  // The airport loses power: its plane and helicopter go.
  KvWorldPutCell(w.get(), 180, 40, 677);
  KvFleetStep(f.get(), w.get(), 66, true);
  EXPECT_EQ(KvFleetCount(f.get(), 1), 1);
  EXPECT_EQ(KvFleetCount(f.get(), 3), 1);
  // The rails go: the train is dropped.
  for (int c = 20; c <= 60; c++) {
    KvWorldPutCell(w.get(), c, 20, 0);
    KvWorldPutCell(w.get(), c, 40, 0);
  }
  for (int r = 20; r <= 40; r++) {
    KvWorldPutCell(w.get(), 20, r, 0);
    KvWorldPutCell(w.get(), 60, r, 0);
  }
  KvFleetStep(f.get(), w.get(), 67, true);
  EXPECT_EQ(KvFleetCount(f.get(), 0), 0);
}

TEST(Fleet, ListCapacityAndTablesWithinTheImage) {
  WorldPtr w = NewWorld();
  FleetPtr f = NewFleet();
  KvFleetStep(f.get(), w.get(), 0, true);
  const size_t all = Shown(f.get(), w.get()).size();
  EXPECT_GE(all, 15u);  // train 1, planes 8, ship 4, helicopters 2 (+ rotors)
  // 12,300 records already in the host's list of 12,307: at most 7 more.
  std::vector<KvShownSprite> list(KV_SHOWN_SPRITES_MAX);
  EXPECT_EQ(KvFleetShown(f.get(), w.get(), kRom.data(), kRom.size(), 0, 0, -1000, -1000, 4000, 4000,
                         list.data() + 12300, int(KV_SHOWN_SPRITES_MAX) - 12300),
            7);
  // An image too short for the sprite tables: only the train (which needs none) is shown.
  struct Case {
    size_t rom_size;
    size_t records;
  };
  const Case cases[] = {{0x3A00, 1}, {0x3BD4, 1}, {0x4000, all}};
  for (const Case &c : cases) {
    std::vector<uint8_t> rom(c.rom_size, 0);
    std::vector<KvShownSprite> out(64);
    EXPECT_EQ(size_t(KvFleetShown(f.get(), w.get(), rom.data(), rom.size(), 0, 0, -1000, -1000, 4000, 4000,
                                  out.data(), 64)),
              c.records)
        << std::hex << c.rom_size;
  }
  // Outside the rectangle nothing is shown.
  EXPECT_EQ(KvFleetShown(f.get(), w.get(), kRom.data(), kRom.size(), 0, 0, 5000, 5000, 6000, 6000, list.data(), 64), 0);
}

// Trails of every unit over 600 frames on the synthetic map, 2 pixels a cell: trains red,
// ships white, aircraft yellow.
TEST(Fleet, GoldenTrailsOnARailAndSeaMap) {
  WorldPtr w = NewWorld();
  FleetPtr f = NewFleet();
  constexpr int kW = 480, kH = 400;
  std::vector<uint32_t> pic(size_t(kW) * kH);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const uint16_t t = KvWorldCell(w.get(), x / 2, y / 2) & 0x3FF;
      pic[size_t(y) * kW + size_t(x)] = t == kWater ? 0xFF1E3C8Cu : t == kRail ? 0xFF707070u
                                        : t == 620 ? 0xFF00C0C0u : t == 677 ? 0xFFC000C0u : 0xFF2E5A1Eu;
    }
  for (uint64_t frame = 0; frame < 600; frame++) {
    KvFleetStep(f.get(), w.get(), frame, true);
    for (const auto &e : Shown(f.get(), w.get())) {
      if (!e.large) continue;  // rotors
      const uint32_t colour = (e.attributes >> 31) == 0 ? 0xFFFFE000u : (e.attributes >> 30) == 3 ? 0xFFFFFFFFu : 0xFFFF2020u;
      const int mx = e.x + 8, my = e.y + 8 + 1;  // the record's centre in map pixels
      const int px = mx / 4, py = my / 4;
      if (px >= 0 && py >= 0 && px < kW && py < kH) pic[size_t(py) * kW + size_t(px)] = colour;
    }
  }
  KV_EXPECT_GOLDEN("render/fleet_rail_and_sea", pic.data(), kW, kH, kW);
}

}  // namespace
