// The host city map over a fake map view (a 64 x 64 city whose cells have colours of their
// own): the composed frame, a failed render, forced blank, the colour math, the cell
// adjustment for a lagging scroll and the swap hold around a city change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/fixtures.h"
#include "ws_machine.h"

using kvtest::Bgr;
using kvtest::Out;
using kvtest::WsMachine;

namespace {

constexpr int kCells = 64;

uint32_t CellColour(int column, int row, uint16_t value) {
  return 0xFF000000u | uint32_t(0x80 + 2 * (column & 31)) << 16 | uint32_t(0x80 + 2 * (row & 31)) << 8 |
         uint32_t(0x40 + (value & 0x3F));
}

// The fake: a live city of 64 x 64 cells (1 each to start), the game's scroll in cells, and
// whether the render succeeds. Snapshots hold the first 64 x 64 cells.
struct FakeMap {
  static FakeMap *cur;
  std::vector<uint16_t> live = std::vector<uint16_t>(kCells * kCells, 1);
  const uint16_t *source = nullptr;
  int sx = 10, sy = 5;
  bool ok = true;
  int renders = 0;
  bool drew_base = false;
  int first_column = 0, first_row = 0;

  FakeMap() {
    cur = this;
    const KvWsMapView view{SetSource, Snapshot, Changed, Scroll, SetPx, GetPx, Render};
    kv_ws_set_map_view(&view);
  }
  ~FakeMap() {
    kv_ws_set_map_view(nullptr);
    cur = nullptr;
  }
  static void SetSource(const uint16_t *cells, const uint16_t *) { cur->source = cells; }
  static void Snapshot(const uint8_t *, uint16_t *cells, uint16_t *palette) {
    std::copy(cur->live.begin(), cur->live.end(), cells);
    std::fill(palette, palette + kKvMapPaletteWords, 0);
  }
  static uint32_t Changed(const uint8_t *, const uint16_t *cells) {
    uint32_t n = 0;
    for (int i = 0; i < kCells * kCells; i++) n += cells[i] != cur->live[size_t(i)];
    return n;
  }
  static void Scroll(const uint8_t *, int *c, int *r) {
    *c = cur->sx;
    *r = cur->sy;
  }
  static void SetPx(int) {}
  static int GetPx() { return 8; }
  static bool Render(const Ppu *, const uint8_t *, const uint8_t *, size_t, uint32_t *pixels, int pitch, int columns,
                     int rows, int first_column, int first_row) {
    FakeMap &f = *cur;
    f.renders++;
    f.drew_base = f.source != nullptr;
    f.first_column = first_column;
    f.first_row = first_row;
    if (!f.ok) return false;
    const uint16_t *cells = f.source ? f.source : f.live.data();
    for (int r = 0; r < rows * 8; r++) {
      uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(r) * size_t(pitch));
      for (int c = 0; c < columns * 8; c++) {
        const int cc = first_column + c / 8, cr = first_row + r / 8;
        const uint16_t v = cc >= 0 && cr >= 0 && cc < kCells && cr < kCells ? cells[cr * kCells + cc] : 0;
        row[c] = CellColour(cc, cr, v);
      }
    }
    return true;
  }
};
FakeMap *FakeMap::cur = nullptr;

// A live city view on a machine with the host map on; the frame buffer holds a guest
// picture of its own (grey levels by column).
struct City {
  WsMachine m;
  FakeMap map;
  explicit City(int extra, const std::function<void(KvWsSwitches &)> &tweak = {})
      : m(extra, [&](KvWsSwitches &sw) {
          sw.host_map = 1;
          sw.fill = 0;
          if (tweak) tweak(sw);
        }) {
    m.LiveCity();
    Guest();
  }
  uint32_t GuestPx(int x, int y) const { return 0xFF000000u | uint32_t((x * 3 + y) & 0xFF) * 0x010101u; }
  void Guest() {
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < m.W(); x++) m.Px(x, y) = GuestPx(x, y);
  }
  // One composition at V-blank of the next frame.
  void Compose() {
    (*m.host.frames)++;
    kv_host_map_compose(&m.host);
  }
  // The map's colour at output (x, y) with the map scroll (sx, sy) and no fine scroll.
  uint32_t MapAt(int x, int y, int sx, int sy, uint16_t v = 1) const {
    const int column = sx + x / 8, row = sy + (y + 1) / 8;
    return CellColour(column, row, column < kCells && row < kCells ? v : 0);
  }
};

// Widths whose map row is not a whole number of cells (extra 1: 35 cells of 8 pixels for a
// 258-pixel frame) get a map surface wide enough for the cells the map view draws.
TEST(WsHostMap, ComposedFrameIsTheCoreFromTheLeftEdgeWithTheMapAroundIt) {
  for (int extra : {0, 1, 96, 272}) {
    City c(extra);
    c.Compose();
    ASSERT_EQ(c.map.renders, 1);
    EXPECT_FALSE(c.map.drew_base) << "the first composition draws the live map";
    EXPECT_EQ(c.map.first_column, 9);
    EXPECT_EQ(c.map.first_row, 5);
    for (int y : {0, 7, 100, 223}) {
      for (int x : {0, 7}) EXPECT_EQ(c.m.Full(x, y), c.MapAt(x, y, 10, 5)) << "passe-partout, extra " << extra;
      for (int x : {8, 130, 247}) EXPECT_EQ(c.m.Full(x, y), c.GuestPx(extra + x, y)) << "core, extra " << extra;
      for (int x : {248, 255, c.m.W() - 1}) EXPECT_EQ(c.m.Full(x, y), c.MapAt(x, y, 10, 5)) << "map, extra " << extra;
    }
    if (extra == 96)
      kvtest::WritePng(kvtest::OutputDir() + "/ws_host_map_96.png", c.m.pixels.data(), c.m.W(), 224, c.m.W());
  }
}

TEST(WsHostMap, FailedRenderLeavesTheGamesPicture) {
  City c(96);
  c.map.ok = false;
  const std::vector<uint32_t> before = c.m.pixels;
  c.Compose();
  EXPECT_EQ(c.m.pixels, before);
}

TEST(WsHostMap, ForcedBlankBlacksTheDrawnPartsAndHalvingFollowsTheGame) {
  City c(96);
  c.m.ppu->inidisp = 0x80;
  c.Compose();
  EXPECT_EQ(c.m.Full(300, 50), 0xFF000000u);
  EXPECT_EQ(c.m.Full(3, 50), 0xFF000000u);
  EXPECT_EQ(c.m.Full(100, 50), c.GuestPx(96 + 100, 50));

  City h(96);
  h.m.ppu->cgadsub = 0x61;  // BG1, backdrop, half
  h.m.ppu->cgwsel = 0x02;
  h.Compose();
  const uint32_t full = h.MapAt(300, 50, 10, 5);
  EXPECT_EQ(h.m.Full(300, 50), (full & 0xFF000000u) | ((full >> 1) & 0x7F7F7Fu));
}

TEST(WsHostMap, SubtractionIsEstimatedFromTheLastMapAndThisPicture) {
  City c(96);
  c.m.ppu->cgadsub = 0x81;  // subtract, BG1
  c.m.ppu->cgwsel = 0x02;
  c.Compose();  // draws the map; the estimate needs a second frame at the same brightness
  const int amount[3] = {8, 16, 24};
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) {
      const uint32_t h = c.MapAt(x, y, 10, 5);
      const uint32_t g = 0xFF000000u | (((h >> 16) & 0xFF) - amount[0]) << 16 | (((h >> 8) & 0xFF) - amount[1]) << 8 |
                         ((h & 0xFF) - amount[2]);
      c.m.Px(96 + x, y) = g;
    }
  c.Compose();
  const uint32_t h = c.MapAt(300, 40, 10, 5);
  EXPECT_EQ(c.m.Full(300, 40),
            0xFF000000u | (((h >> 16) & 0xFF) - 8) << 16 | (((h >> 8) & 0xFF) - 16) << 8 | ((h & 0xFF) - 24));
}

TEST(WsHostMap, CellScrollLaggingTheFineScrollIsMadeUpForOneCell) {
  City c(96);
  Ppu *p = c.m.ppu;
  struct Step {
    int hofs, game_sx, drawn_first;
  } steps[] = {
      {0, 10, 9},    // start
      {8, 10, 10},   // moved 8 pixels, the game's cell scroll still at 10: one cell ahead
      {16, 11, 11},  // the game catches up a frame late, still moving
      {16, 12, 11},  // stopped; the game's cell scroll arrives
      {16, 12, 11},
  };
  for (const Step &s : steps) {
    p->hofs[1] = uint16_t(s.hofs);
    c.map.sx = s.game_sx;
    c.Compose();
    EXPECT_EQ(c.map.first_column, s.drawn_first) << "hofs " << s.hofs;
  }
  // A gap (a frame without a composition) starts the tracking afresh.
  (*c.m.host.frames)++;
  p->hofs[1] = 24;
  c.map.sx = 12;
  c.Compose();
  EXPECT_EQ(c.map.first_column, 11);
}

TEST(WsHostMap, SwapHoldFollowsSmallChangesAndHoldsACityChangeUntilTheFade) {
  City c(96);
  c.Compose();
  // A bulldozer: 20 cells a frame. The base follows: the live map is drawn.
  for (int f = 0; f < 5; f++) {
    for (int i = 0; i < 20; i++) c.map.live[size_t(f * 20 + i)] = uint16_t(2 + f);
    c.Compose();
    EXPECT_FALSE(c.map.drew_base) << "frame " << f;
  }
  // Another city: 4,096 cells changed over two frames. The old map stays.
  for (int i = 0; i < 2048; i++) c.map.live[size_t(i)] = 30;
  c.Compose();
  EXPECT_TRUE(c.map.drew_base);
  for (int i = 2048; i < 4096; i++) c.map.live[size_t(i)] = 30;
  c.Compose();
  EXPECT_TRUE(c.map.drew_base);
  EXPECT_EQ(c.m.Full(300, 50), c.MapAt(300, 50, 10, 5, 1)) << "the old city's cell";
  // Held while lit, then through the fade to black, released when lit again.
  for (int f = 0; f < 20; f++) {
    c.Compose();
    EXPECT_TRUE(c.map.drew_base);
  }
  c.m.ppu->inidisp = 0x80;
  c.Compose();
  EXPECT_TRUE(c.map.drew_base);
  c.m.ppu->inidisp = 0x0F;
  c.Compose();
  EXPECT_FALSE(c.map.drew_base) << "lit again: the new city";
  EXPECT_EQ(c.m.Full(300, 50), c.MapAt(300, 50, 10, 5, 30));
}

TEST(WsHostMap, SwapHoldReleasesAfter900FramesWithoutAFade) {
  City c(96);
  c.Compose();
  for (int i = 0; i < kCells * kCells; i++) c.map.live[size_t(i)] = 40;
  c.Compose();
  ASSERT_TRUE(c.map.drew_base);
  int held = 1;
  while (c.map.drew_base && held < 2000) {
    c.Compose();
    held++;
  }
  EXPECT_EQ(held, 901);
}

TEST(WsHostMap, WithoutTheSwapHoldTheLiveMapIsAlwaysDrawn) {
  City c(96, [](KvWsSwitches &sw) { sw.swap_hold = 0; });
  c.Compose();
  for (int i = 0; i < kCells * kCells; i++) c.map.live[size_t(i)] = 40;
  c.Compose();
  EXPECT_FALSE(c.map.drew_base);
}

TEST(WsHostMap, WholeFrameThroughTheBeamPutsTheGamesObjectsOverTheMap) {
  City c(96);
  WsMachine &m = c.m;
  Ppu *p = m.ppu;
  // BG2: solid grey tiles; one white object straddling the core's right edge.
  p->bgmode = 1;
  p->bgsc[1] = 0x08;
  p->bg12nba = 0x20;
  m.SolidTile(4, 0x2000, 1, 1);
  m.FillMap(0x0800, 1);
  p->cgram[1] = Bgr(12, 12, 12);
  p->obsel = 0x03;
  m.SolidTile(4, 0x6000, 0, 1);
  p->cgram[129] = Bgr(31, 31, 31);
  m.Object(0, 250, 100, 0, 0x30);
  p->inidisp = 0x0F;
  m.Frame();
  m.Frame();
  ASSERT_GE(c.map.renders, 2);
  EXPECT_EQ(m.At(252, 102), Out(31, 31, 31)) << "the object over the map band";
  EXPECT_EQ(m.Full(300, 102), c.MapAt(300, 102, 10, 5)) << "the map beyond the core";
  EXPECT_EQ(m.At(100, 102), Out(12, 12, 12)) << "the game's BG2 in the core";
  kvtest::WritePng(kvtest::OutputDir() + "/ws_host_map_frame_96.png", m.pixels.data(), m.W(), 224, m.W());
}

TEST(WsHostMap, NoCompositionOutsideTheLiveCity) {
  City c(96);
  c.m.ppu->tm = 0x01;  // BG1 alone: a menu over the city
  const std::vector<uint32_t> before = c.m.pixels;
  c.Compose();
  EXPECT_EQ(c.map.renders, 0);
  EXPECT_EQ(c.m.pixels, before);
}

TEST(WsHostMap, VehicleShadeHalvesOrSubtracts) {
  KvVehicleShade half{1, 0, 0, 0}, sub{0, 0x10, 0x80, 0x01}, none{0, 0, 0, 0};
  EXPECT_EQ(kv_vehicle_shade(&half, 0x80FF8001u), 0x807F4000u);
  EXPECT_EQ(kv_vehicle_shade(&sub, 0x80FF4001u), 0x80EF0000u);
  EXPECT_EQ(kv_vehicle_shade(&none, 0x12345678u), 0x12345678u);
}

}  // namespace
