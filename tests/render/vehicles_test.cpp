// The vehicle tracker on its eight hooks: the kept window (columns 32-71, rows -2..28) and
// full view, expiry at the 600th NMI, the data-bank reads, the move, scroll and drop hooks,
// the shown list and the drawing of the kept sprites.
#include <gtest/gtest.h>

#include <vector>

#include "machine_fixture.h"
#include "render/render_services.h"
#include "render_fixture.h"

namespace {

constexpr uint16_t kY = 0x0010;  // Y register: the vehicle record's index

struct Tracker {
  rtest::Machine m{std::vector<uint8_t>(0x8000, 0)};
  Tracker() {
    KvVehicles_Reset();
    KvVehicles_FullView(false);
  }
  ~Tracker() {
    KvVehicles_Reset();
    KvVehicles_FullView(false);
  }
  void Nmi(int n = 1) {
    for (int i = 0; i < n; i++) KvVehicles_OnPc(m.wram.data(), 0x00, 0x80C0, 0, 0, 0, 0);
  }
  // Places the vehicle of OAM offset `x` at (column, row) cells from the scroll with fine
  // position (fx, fy), through data bank $7E and direct page 0.
  void Place(uint16_t x, int column, int row, uint16_t fx = 3, uint16_t fy = 5, uint8_t db = 0x7E) {
    const uint32_t bank = db == 0x7F ? 0x10000 : 0;
    m.Word(bank + 0x0B33, x);
    m.Word(bank + 0x01BD, 100);
    m.Word(bank + 0x01BF, 50);
    m.Word(bank + kY + 0x0A6D, fx);
    m.Word(bank + kY + 0x0A6B, fy);
    m.Word(0x91, uint16_t(100 + column));
    m.Word(0x94, uint16_t(50 + row));
    KvVehicles_OnPc(m.wram.data(), 0x00, 0xC019, 0, kY, 0, db);
  }
  std::vector<KvShownSprite> Shown() {
    std::vector<KvShownSprite> list(19);
    list.resize(size_t(KvVehicles_Shown(list.data(), 19)));
    return list;
  }
};

TEST(VehicleTracker, KeptWindowAndFullView) {
  struct Case {
    int column, row;
    bool full, kept;
  };
  const Case cases[] = {
      {31, 0, false, false}, {32, 0, false, true},  {71, 0, false, true},  {72, 0, false, false},
      {40, -2, false, true}, {40, -3, false, false}, {40, 28, false, true}, {40, 29, false, false},
      {31, 0, true, true},   {-300, 500, true, true},
  };
  for (const Case &c : cases) {
    Tracker t;
    KvVehicles_FullView(c.full);
    t.Place(436, c.column, c.row);
    t.Nmi();
    const auto shown = t.Shown();
    ASSERT_EQ(shown.size(), c.kept ? 1u : 0u) << c.column << "," << c.row;
    if (!c.kept) continue;
    EXPECT_EQ(shown[0].slot, 109);
    EXPECT_EQ(shown[0].x, int16_t(c.column * 8 + 3));
    EXPECT_EQ(shown[0].y, int16_t(5 + c.row * 8 - 8));
    EXPECT_EQ(shown[0].large, 1);
    EXPECT_EQ(shown[0].self_contained, 0);
  }
}

TEST(VehicleTracker, SlotExpiresAtThe600thNmi) {
  Tracker t;
  t.Nmi(17);
  t.Place(472, 40, 3);  // slot 118 is small
  t.Nmi(599);
  auto shown = t.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].large, 0);
  t.Nmi();
  EXPECT_TRUE(t.Shown().empty());
  // A new kept placement confirms it again; one that is not kept drops it at once.
  t.Place(472, 40, 3);
  t.Nmi(599);
  t.Place(472, 40, 3);
  t.Nmi(599);
  EXPECT_EQ(t.Shown().size(), 1u);
  t.Place(472, 10, 3);
  t.Nmi();
  EXPECT_TRUE(t.Shown().empty());
}

TEST(VehicleTracker, PlacementGuards) {
  {  // a modal screen: the slot is dropped and nothing kept
    Tracker t;
    t.Place(440, 40, 3);
    t.m.wram[0xD8] = 1;
    t.Place(440, 40, 3);
    t.Nmi();
    EXPECT_TRUE(t.Shown().empty());
  }
  {  // OAM offsets outside the vehicle slots, and banks that do not map work RAM
    Tracker t;
    t.Place(432, 40, 3);
    t.Place(512, 40, 3);
    t.Place(440, 40, 3, 3, 5, 0x40);
    t.Nmi();
    EXPECT_TRUE(t.Shown().empty());
  }
  {  // data bank $7F reads the offset, the scroll and the fine position from bank $7F
    Tracker t;
    t.Place(444, 33, 0, 6, 2, 0x7F);
    t.Nmi();
    const auto shown = t.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].slot, 111);
    EXPECT_EQ(shown[0].x, 33 * 8 + 6);
    EXPECT_EQ(shown[0].y, 2 - 8);
  }
}

TEST(VehicleTracker, DataBankReads) {
  Tracker t;
  t.m.Word(0x1FFE, 0x1234);
  t.m.Word(0x9000, 0x5678);
  t.m.Word(0x19000, 0x9ABC);
  const uint8_t *wram = t.m.wram.data();
  struct Case {
    uint8_t db;
    uint16_t address;
    bool ok;
    uint16_t value;
  };
  const Case cases[] = {
      {0x7E, 0x9000, true, 0x5678}, {0x7F, 0x9000, true, 0x9ABC}, {0x00, 0x1FFE, true, 0x1234},
      {0x80, 0x1FFE, true, 0x1234}, {0x00, 0x1FFF, false, 0},     {0x00, 0x9000, false, 0},
      {0x40, 0x0010, false, 0},     {0xC0, 0x0010, false, 0},
  };
  for (const Case &c : cases) {
    uint16_t v = 0;
    EXPECT_EQ(rd16_abs(wram, c.db, c.address, &v), c.ok) << std::hex << int(c.db) << ":" << c.address;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  uint16_t v = 0;
  EXPECT_FALSE(rd16_abs(nullptr, 0x7E, 0x9000, &v));  // no work RAM
}

TEST(VehicleTracker, MoveScrollAndDropHooks) {
  Tracker t;
  const uint8_t *w = t.m.wram.data();
  for (uint16_t x = 436; x < 512; x += 4) t.Place(x, 40, 3);
  KvVehicles_OnPc(w, 0x01, 0xEF29, 440, 0, 0, 0);  // slot 110: x + 2
  KvVehicles_OnPc(w, 0x01, 0xEF86, 445, 0, 0, 0);  // slot 111: y - 2
  KvVehicles_OnPc(w, 0x01, 0xEF29, 446, 0, 0, 0);  // X & 3 = 2: nothing
  t.m.wram[0x7C] = 0xF8;                           // the map scrolls by -8
  KvVehicles_OnPc(w, 0x01, 0xF11A, 1, 0, 0, 0);    // odd X: every y
  t.m.wram[0x91] = 5;
  KvVehicles_OnPc(w, 0x00, 0xBD41, 0, 0, 0, 0);    // slot 123: x - $91, y + 6
  t.Nmi();
  auto find = [](const std::vector<KvShownSprite> &l, int slot) {
    for (const auto &e : l)
      if (e.slot == slot) return e;
    return KvShownSprite{-2, 0, 0, 0, 0, 0, 0};
  };
  auto shown = t.Shown();
  ASSERT_EQ(shown.size(), 19u);
  EXPECT_EQ(shown[0].slot, 127);
  EXPECT_EQ(shown[18].slot, 109);
  const int x0 = 40 * 8 + 3, y0 = 5 + 3 * 8 - 8;
  EXPECT_EQ(find(shown, 110).x, x0 + 2);
  EXPECT_EQ(find(shown, 111).y, y0 - 2 - 8);
  EXPECT_EQ(find(shown, 112).x, x0);
  EXPECT_EQ(find(shown, 112).y, y0 - 8);
  EXPECT_EQ(find(shown, 123).x, x0 - 5);
  EXPECT_EQ(find(shown, 123).y, y0 - 8 + 6);
  // The shown table is the copy of the last NMI; the drop hooks act on the live one.
  KvVehicles_OnPc(w, 0x00, 0xC0F5, 0, 0, 0, 0);
  EXPECT_EQ(t.Shown().size(), 19u);
  t.Nmi();
  shown = t.Shown();
  ASSERT_EQ(shown.size(), 8u);  // 113-116 and 124-127 remain
  KvVehicles_OnPc(w, 0x00, 0xC154, 0, 0, 0, 0);
  t.Nmi();
  EXPECT_TRUE(t.Shown().empty());
  // The list never exceeds its capacity.
  for (uint16_t x = 436; x < 512; x += 4) t.Place(x, 40, 3);
  t.Nmi();
  KvShownSprite few[5];
  ASSERT_EQ(KvVehicles_Shown(few, 5), 5);
  EXPECT_EQ(few[4].slot, 123);
}

uint32_t Halve(void *, uint32_t c) { return 0xFF000000u | ((c >> 1) & 0x7F7F7F); }

TEST(VehicleTracker, DrawsKeptSpritesInsideTheColumns) {
  Tracker t;
  Ppu *p = t.m.ppu;
  p->obsel = 0x00 | 1 << 3;  // sizes 8 and 16; name base 0, second table at +0x2000 words
  // Slot 110 (16 x 16, large): tile 0x22, palette 2, name table 1, flipped horizontally.
  p->oam[110 * 4 + 2] = 0x22;
  p->oam[110 * 4 + 3] = uint8_t(0x01 | 2 << 1 | 0x40);
  for (uint32_t k : {0x22u, 0x23u, 0x32u, 0x33u})
    rtest::Put4bpp(p, 0x2000, k, [k](int x, int) { return x < 4 ? int(k & 15) : 0; });
  for (int i = 0; i < 256; i++) p->cgram[i] = rtest::Bgr(i & 31, 31 - (i & 31), 9);
  t.Place(440, 40, 3, 0, 8);  // x = 320, y = 24
  t.Nmi();
  std::vector<uint32_t> px(400 * 60, 0);
  // Flipped, the opaque halves land at columns 324-327 (characters 0x23, 0x33) and 332-335
  // (0x22, 0x32): columns 300-327 hold 4 x 16 of them.
  EXPECT_EQ(KvVehicles_Draw(p, px.data(), 400 * 4, 300, 328, 60, nullptr, nullptr), 64);
  std::fill(px.begin(), px.end(), 0);
  const int all = KvVehicles_Draw(p, px.data(), 400 * 4, 0, 400, 60, Halve, nullptr);
  EXPECT_EQ(all, 4 * 4 * 8);  // four characters, a 4 x 8 half of each
  // Flipped: character 0x23's opaque half (its columns 0-3) shows at sprite columns 4-7.
  const uint32_t c23 = rtest::Argb((128 + 32 + 3) & 31, 31 - ((128 + 32 + 3) & 31), 9);
  EXPECT_EQ(px[24 * 400 + 324], Halve(nullptr, c23));
  EXPECT_EQ(px[24 * 400 + 320], 0u);
  EXPECT_EQ(px[40 * 400 + 324], 0u);  // below the sprite
  // Clipped to [x min, x max): nothing at 324 when x max is 324.
  std::fill(px.begin(), px.end(), 0);
  KvVehicles_Draw(p, px.data(), 400 * 4, 0, 324, 60, nullptr, nullptr);
  EXPECT_EQ(px[24 * 400 + 324], 0u);
}

}  // namespace
