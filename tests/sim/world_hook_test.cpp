// The per-instruction world hook's tables: map-size compares at every class, the centre
// distance, the grid walks of the larger classes, the bank-1 rows, the vehicle hooks and the
// land tile step of tiles 40 and up; and the hook leaving everything alone where its rows
// do not apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

Interp816 Cpu(uint8_t k, uint16_t pc, uint8_t m = 1) {
  Interp816 c{};
  c.k = k;
  c.db = k;
  c.pc = pc;
  c.mf = m;
  c.i = 1;
  c.sp = 0x1F00;
  return c;
}

uint16_t W16(const uint8_t *w, uint32_t at) { return uint16_t(w[at] | w[at + 1] << 8); }
void P16(uint8_t *w, uint32_t at, uint16_t v) {
  w[at] = uint8_t(v);
  w[at + 1] = uint8_t(v >> 8);
}

KvWorld *Active(int cls) {
  KvWorld *w = simtest::FreshWorld(cls);
  w->active = 1;
  return w;
}

// ---- byte reconstruction -------------------------------------------------------------

TEST(WorldHookRebuild, CellSitesRebuildLikeTheReferenceRule) {
  // The cell read reports the rebuilt column in $0B3F (x 2): it must follow KvWorldRebuild
  // for every byte, including the ties 128 away from the reference.
  std::vector<uint8_t> wram(0x20000, 0);
  KvWorld *w = Active(5);
  for (int32_t ref : {0, 1, 127, 128, 129, 300, 3839}) {
    w->cells[4] = uint16_t(ref);
    for (int32_t byte = 0; byte < 256; ++byte) {
      Interp816 c = Cpu(3, 0x849E);
      c.a = uint16_t(byte);
      KvWorldGuestStepPrepared(w, &c, wram.data());
      ASSERT_EQ(W16(wram.data(), 0x0B3F), uint16_t(2 * KvWorldRebuild(byte, ref))) << ref << " " << byte;
    }
  }
  EXPECT_EQ(KvWorldRebuild(128, 0), 128);
  EXPECT_EQ(KvWorldRebuild(0, 128), 0);
  EXPECT_EQ(KvWorldRebuild(0, 384), 256);
}

// ---- map-size compares ----------------------------------------------------------------

// The step-site map marks, from the table's own rows, exactly the PCs where some bank 0-3
// has a dimension site.
TEST(WorldHookCompare, DimensionSiteMapIsEveryPcWithASite) {
  uint8_t bits[4096] = {};
  KvWorldBigDimensionMark(bits);
  int marked = 0;
  for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc) {
    bool site = false;
    for (uint32_t bank = 0; bank <= 3; ++bank) site = site || KvWorldBigDimension(bank << 16 | pc) != 0;
    const bool bit = (bits[(pc - 0x8000) >> 3] >> (pc & 7)) & 1;
    EXPECT_EQ(bit, site) << std::hex << pc;
    marked += bit;
  }
  EXPECT_GT(marked, 100);
}

TEST(WorldHookCompare, EveryCompareSiteAtEveryLargerClass) {
  // Each dimension site of value 199, 200, 239 or 240 but the listed exceptions becomes a
  // hook compare from class 2 up; nothing happens at class 1 or with a 16-bit accumulator.
  const uint32_t exceptions[] = {0x00B05F, 0x00B2F6, 0x00B4C2, 0x00B706, 0x00B9F8, 0x01BE51,
                                 0x01C794, 0x03ACCF, 0x03ACFE, 0x03BC9F, 0x03BCA7};
  std::vector<uint8_t> wram(0x20000, 0);
  int compares = 0;
  for (uint32_t bank = 0; bank <= 3; ++bank)
    for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc) {
      const uint32_t pc24 = bank << 16 | pc;
      const uint16_t v = KvWorldBigDimension(pc24);
      if (v != 199 && v != 200 && v != 239 && v != 240) continue;
      const bool excepted = std::find(std::begin(exceptions), std::end(exceptions), pc24) != std::end(exceptions);
      SCOPED_TRACE(testing::Message() << std::hex << pc24);
      for (int cls : {1, 3}) {
        KvWorld *w = Active(cls);
        for (uint8_t m : {0, 1}) {
          Interp816 c = Cpu(uint8_t(bank), uint16_t(pc), m);
          c.z = c.c = 1;
          c.n = 1;
          KvWorldGuestStepPrepared(w, &c, wram.data());
          // The bank-1 rows of every class compare whatever the accumulator width.
          const bool every_class = bank == 1 && (pc == 0xB6DD || pc == 0xB716 || pc == 0xB8B1 || pc == 0xC77B ||
                                                 pc == 0xB6EB || pc == 0xB724 || pc == 0xB8C1 || pc == 0xC784);
          const bool acts = every_class || (cls >= 2 && m == 1 && !excepted);
          EXPECT_EQ(c.pc, acts ? pc + 2 : pc) << cls << " m=" << int(m);
          if (cls == 3 && m == 1 && !every_class) compares += acts;
        }
      }
    }
  EXPECT_EQ(compares, 58 - 11 - 8);
}

TEST(WorldHookCompare, RebuiltCoordinateAgainstTheScaledSize) {
  struct Case {
    uint32_t pc24;
    int cls;
    uint16_t ref_col, ref_row;  // the bank's reference cell
    uint16_t reg;               // the compared register's value
    uint8_t z, c;
  };
  // Columns compare against W (240) or W - 1 (239) at the class, rows against H or H - 1.
  const Case cases[] = {
      {0x038349, 2, 470, 0, 480 & 0xFF, 1, 1},    // column 480 = W: equal
      {0x038349, 2, 470, 0, 479 & 0xFF, 0, 0},    // 479 < 480
      {0x038349, 5, 3800, 0, 3839 & 0xFF, 0, 0},  // last column of 3840
      {0x038349, 5, 3800, 0, 3840 & 0xFF, 1, 1},
      {0x038349, 3, 5, 0, 0xFE, 0, 1},            // rebuilt to -2: negative sets c
      {0x03900A, 3, 950, 0, 959 & 0xFF, 1, 1},    // 239 scales to 959
      {0x038356, 4, 0, 1590, 1600 & 0xFF, 1, 1},  // row against 1600
      {0x038356, 4, 0, 1590, 1599 & 0xFF, 0, 0},
      {0x039014, 2, 0, 390, 399 & 0xFF, 1, 1},    // 199 scales to 399
      {0x03B385, 3, 958, 0, 959 & 0xFF, 1, 1},    // X compared (CPX)
      {0x03B38F, 3, 0, 798, 799 & 0xFF, 1, 1},    // Y compared (CPY)
  };
  std::vector<uint8_t> wram(0x20000, 0);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.pc24 << std::dec << " class " << k.cls << " reg " << k.reg);
    KvWorld *w = Active(k.cls);
    w->cells[4] = k.ref_col;
    w->cells[5] = k.ref_row;
    Interp816 c = Cpu(uint8_t(k.pc24 >> 16), uint16_t(k.pc24));
    c.a = 0x5500;
    if (k.pc24 == 0x03B385) c.x = k.reg, c.a = 0x00AA;
    else if (k.pc24 == 0x03B38F) c.y = k.reg, c.a = 0x00AA;
    else c.a = uint16_t(0x5500 | k.reg);
    c.n = 1;
    const Interp816 before = c;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.z, k.z);
    EXPECT_EQ(c.c, k.c);
    EXPECT_EQ(c.n, 0);
    EXPECT_EQ(c.pc, uint16_t(before.pc + 2));
    EXPECT_EQ(c.a, before.a);
    EXPECT_EQ(c.x, before.x);
  }
  // Bank 0 rebuilds around the scroll words plus 16, bank 1 around the second cell pair.
  KvWorld *w = Active(3);
  P16(wram.data(), 0x01BD, uint16_t(940 - 16));
  Interp816 c = Cpu(0, 0xAC85);  // 240
  c.a = 960 & 0xFF;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.z, 1);
  P16(wram.data(), 0x01BD, 0xFFF0);  // scroll -16: reference 0, the byte 250 is -6
  c = Cpu(0, 0xAC85);
  c.a = 250;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.c, 1);
  EXPECT_EQ(c.z, 0);
  w->cells[3] = 700;
  c = Cpu(1, 0xC200);  // 200: rows of bank 1
  c.a = 800 & 0xFF;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.z, 1);
  EXPECT_EQ(c.pc, 0xC202);
}

// ---- centre distance ----------------------------------------------------------------

TEST(WorldHookCentre, DistanceAtEveryClass) {
  std::vector<uint8_t> wram(0x20000, 0);
  // Class 1: the bytes as they are against the game's centre bytes; divisor 2.
  KvWorld *w = Active(1);
  wram[0x0BAB] = 30;
  wram[0x0BAC] = 25;
  Interp816 c = Cpu(3, 0x9E61, 0);
  c.a = uint16_t(20 << 8 | 40);  // column 40, row 20
  c.x = 0x1234;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.a, uint16_t(10 << 8 | 7));  // |40-30| = 10, d = 15, q = 7
  EXPECT_EQ(c.pc, 0x9E8D);
  EXPECT_EQ(c.mf, 1);
  EXPECT_EQ(c.c, 0);
  EXPECT_EQ(c.z, 0);
  EXPECT_EQ(c.x, 0x1234);
  c = Cpu(3, 0x9E61);
  c.a = uint16_t(25 << 8 | 31);  // d = 1 < 2
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.a, 0x0100);
  EXPECT_EQ(c.z, 1);
  struct Case {
    int cls;
    bool centre;
    uint16_t centre_col, centre_row, third_col, third_row;
    int32_t col, row;  // the block position (half cells)
    uint16_t a;
    uint8_t c, z;
  };
  const Case cases[] = {
      // No centre: W / 4, H / 4 = (120, 100) at class 2; divisor 4.
      {2, false, 0, 0, 0, 0, 100, 90, uint16_t(20 << 8 | 7), 0, 0},
      {2, false, 0, 0, 0, 0, 121, 100, uint16_t(1 << 8 | 0), 0, 1},
      // Class 3 centre (600, 400) halved (300, 200); blocks beyond a byte rebuilt around
      // the third pair halved; divisor 8; the quotient caps at 32.
      {3, true, 600, 400, 700, 500, 340, 250, uint16_t(40 << 8 | 11), 0, 0},
      {3, true, 600, 400, 0, 0, 0, 0, uint16_t(300 & 0xFF) << 8 | 32, 1, 0},
      // Class 5, divisor 32.
      {5, true, 1920, 1600, 3000, 2000, 1500, 1000, uint16_t((540 & 0xFF) << 8 | 23), 0, 0},
      {5, true, 1920, 1600, 1920, 1600, 960, 800, 0, 0, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "class " << k.cls << " block " << k.col << "," << k.row);
    w = Active(k.cls);
    w->centre_valid = k.centre;
    w->centre_column = k.centre_col;
    w->centre_row = k.centre_row;
    w->cells[4] = k.third_col;
    w->cells[5] = k.third_row;
    c = Cpu(3, 0x9E61, 0);
    c.a = uint16_t((k.row & 0xFF) << 8 | (k.col & 0xFF));
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.a, k.a);
    EXPECT_EQ(c.c, k.c);
    EXPECT_EQ(c.z, k.z);
    EXPECT_EQ(c.n, 0);
    EXPECT_EQ(c.pc, 0x9E8D);
  }
}

// ---- grid walks and other rows of the larger classes ------------------------------------

TEST(WorldHookLarge, NeighbourStepPowerRowAndSignTests) {
  std::vector<uint8_t> wram(0x20000, 0);
  KvWorld *w = Active(3);
  w->cells[4] = 600;
  w->cells[5] = 300;
  wram[0x0B85] = uint8_t(601);
  wram[0x0B86] = uint8_t(299);
  struct Step {
    uint8_t dir;
    int32_t col, row;
    uint8_t inside;
  };
  // From (601, 299): right, down, left, up.
  for (const Step &s : {Step{1, 602, 299, 1}, Step{2, 602, 300, 1}, Step{3, 601, 300, 1}, Step{0, 601, 299, 1}}) {
    Interp816 c = Cpu(3, 0x8FF4);
    c.xf = 1;
    c.a = s.dir;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(w->cells[4], s.col);
    EXPECT_EQ(w->cells[5], s.row);
    EXPECT_EQ(wram[0x0B85], uint8_t(s.col));
    EXPECT_EQ(c.x, uint8_t(s.col));
    EXPECT_EQ(c.y, uint8_t(s.row));
    EXPECT_EQ(c.a, 1);
    EXPECT_EQ(c.z, 0);
    EXPECT_EQ(c.xf, 0);
    EXPECT_EQ(c.mf, 0);
    EXPECT_EQ(c.pc, 0x9034);
  }
  // Off the map's edge, or a direction above 3: A = 0, z set, the cell stays.
  w->cells[4] = 959;
  wram[0x0B85] = uint8_t(959);
  for (uint8_t dir : {1, 4}) {
    Interp816 c = Cpu(3, 0x8FF4);
    c.a = dir;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.a, 0);
    EXPECT_EQ(c.z, 1);
    EXPECT_EQ(w->cells[4], 959);
    EXPECT_EQ(c.pc, 0x9034);
  }
  // Power row: the cell rebuilt around the third pair and stored back; 120 bytes a row.
  w->cells[4] = 500;
  w->cells[5] = 700;
  wram[0x0B85] = uint8_t(507);
  wram[0x0B86] = uint8_t(702);
  Interp816 c = Cpu(3, 0xB120);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->cells[4], 507);
  EXPECT_EQ(w->cells[5], 702);
  EXPECT_EQ(W16(wram.data(), 0x0C5B), uint16_t(702 * 120));
  EXPECT_EQ(c.x, uint16_t(702 * 120 + 507 / 8));
  EXPECT_EQ(c.a, 3);
  EXPECT_EQ(c.y, 3);
  EXPECT_EQ(c.z, 0);
  EXPECT_EQ(c.mf, 0);
  EXPECT_EQ(c.pc, 0xB151);
  // Class 1 takes the bytes as they are: 30 bytes a row.
  KvWorld *small = simtest::FreshSecondWorld(1);
  small->active = 1;
  wram[0x0B85] = 16;
  wram[0x0B86] = 3;
  c = Cpu(3, 0xB120);
  KvWorldGuestStepPrepared(small, &c, wram.data());
  EXPECT_EQ(c.x, 3 * 30 + 2);
  EXPECT_EQ(c.a, 0);
  EXPECT_EQ(c.z, 1);
  // $B37E / $B39A: a negative coordinate at the larger classes, 255 at class 1.
  w->cells[5] = 2;
  c = Cpu(3, 0xB37E);
  c.y = 0xFF;  // rebuilt around row 2: -1
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.n, 1);
  EXPECT_EQ(c.pc, 0xB380);
  w->cells[4] = 300;
  c = Cpu(3, 0xB39A);
  c.x = 0xFF;  // rebuilt around column 300: 255
  c.n = 1;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.n, 0);
  EXPECT_EQ(c.pc, 0xB39C);
  c = Cpu(3, 0xB39A);
  c.x = 0xFF;
  KvWorldGuestStepPrepared(small, &c, wram.data());
  EXPECT_EQ(c.n, 1);
  EXPECT_EQ(c.pc, 0xB39A);
}

TEST(WorldHookLarge, FullMapWalkCountsKeyTilesAndFindsTheCentre) {
  auto rom = simtest::PropertyRom({{5, 5}});
  KvWorldGuestBindRom(rom.data(), uint32_t(rom.size()));
  std::vector<uint8_t> wram(0x20000, 0);
  KvWorld *w = Active(3);
  const uint32_t D = 0x0400;
  KvWorldPutCell(w, 959, 10, 5);
  // Last column of row 10: the walk wraps to (0, 11); the low count word wrapped to 0 on a
  // key tile, so the high word takes the carry.
  P16(wram.data(), D + 16, 959);
  P16(wram.data(), D + 18, 10);
  P16(wram.data(), D + 8, 0);
  P16(wram.data(), D + 10, 1);
  Interp816 c = Cpu(3, 0x9B5C);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D + 10), 2);
  EXPECT_EQ(W16(wram.data(), D + 16), 0);
  EXPECT_EQ(W16(wram.data(), D + 18), 11);
  EXPECT_EQ(w->cells[4], 0);
  EXPECT_EQ(w->cells[5], 11);
  EXPECT_EQ(wram[0x0B86], 11);
  EXPECT_EQ(c.pc, 0x9AF7);
  // The last cell ends the walk; a tile without bit 0 counts nothing.
  P16(wram.data(), D + 16, 959);
  P16(wram.data(), D + 18, 799);
  c = Cpu(3, 0x9B5C);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D + 10), 2);
  EXPECT_EQ(W16(wram.data(), D + 18), 800);
  EXPECT_EQ(c.pc, 0x9B6C);
  // Centre = 32-bit sums / 32-bit count.
  const uint32_t n = 70000, sc = 70000u * 612, sr = 70000u * 411;
  P16(wram.data(), D + 0, uint16_t(sc));
  P16(wram.data(), D + 2, uint16_t(sc >> 16));
  P16(wram.data(), D + 4, uint16_t(sr));
  P16(wram.data(), D + 6, uint16_t(sr >> 16));
  P16(wram.data(), D + 8, uint16_t(n));
  P16(wram.data(), D + 10, uint16_t(n >> 16));
  c = Cpu(3, 0x9B6F);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->centre_column, 612);
  EXPECT_EQ(w->centre_row, 411);
  EXPECT_EQ(w->centre_valid, 1);
  EXPECT_EQ(c.pc, 0x9B6F);
  c = Cpu(3, 0x9BA0);
  c.a = 0x7700;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.a, 0x7700 | (612 & 0xFF));
  c = Cpu(3, 0x9BAF);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.a & 0xFF, 411 & 0xFF);
  // A zero count leaves the centre.
  P16(wram.data(), D + 8, 0);
  P16(wram.data(), D + 10, 0);
  w->centre_valid = 0;
  c = Cpu(3, 0x9B6F);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->centre_valid, 0);
  KvWorldGuestBindRom(nullptr, 0);
}

TEST(WorldHookLarge, HalfGridWalkOfTheLandPass) {
  std::vector<uint8_t> wram(0x20000, 0);
  KvWorld *w = Active(2);  // half grid 240 x 200
  const uint32_t D = 0x0500;
  wram[D + 9] = wram[D + 11] = 0x77;
  Interp816 c = Cpu(3, 0x9C37);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(wram[D + 11], 0);
  c = Cpu(3, 0x9C39);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(wram[D + 9], 0);
  // $9C3B folds a word beyond the half grid back to its low byte, or 0.
  struct Fold {
    uint16_t in, out;
  };
  for (const Fold &f : {Fold{239, 239}, Fold{240, 0}, Fold{0x0132, 0x32}, Fold{0x01F5, 0}}) {
    P16(wram.data(), D + 8, f.in);
    P16(wram.data(), D + 10, 5);
    c = Cpu(3, 0x9C3B);
    c.dp = D;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(W16(wram.data(), D + 8), f.out) << f.in;
    EXPECT_EQ(W16(wram.data(), D + 10), 5);
  }
  // $9C40 advances over 240 x 200.
  P16(wram.data(), D + 8, 239);
  P16(wram.data(), D + 10, 198);
  c = Cpu(3, 0x9C40);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D + 8), 0);
  EXPECT_EQ(W16(wram.data(), D + 10), 199);
  EXPECT_EQ(c.pc, 0x9C3B);
  P16(wram.data(), D + 8, 239);
  c = Cpu(3, 0x9C40);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D + 10), 200);
  EXPECT_EQ(c.pc, 0x9C50);
}

TEST(WorldHookLarge, FieldSweepsOfTheLargestClasses) {
  std::vector<uint8_t> wram(0x20000, 0);
  const uint32_t D = 0x0600;
  // Class 4: the 8 x 8 sweeps keep the index; $9AB2 resynchronises it with Y.
  KvWorld *w = Active(4);
  w->field_index = 40005;
  Interp816 c = Cpu(3, 0x9AB2);
  c.y = 40005;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->field_index, 40005u);  // agrees with Y, inside field 9 (240 x 200)
  EXPECT_EQ(w->block_index[2], 40005u);
  w->field_index = 48001;  // beyond the field the index restarts at Y
  c.y = 5;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->field_index, 5u);
  EXPECT_EQ(w->block_index[2], 5u);
  c = Cpu(3, 0x9F7D);
  c.y = 9;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->field_index, 9u);
  w->field_index = 47999;
  c = Cpu(3, 0x9ACC);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->field_index, 48000u);
  EXPECT_EQ(c.c, 1);
  EXPECT_EQ(c.z, 1);
  EXPECT_EQ(c.pc, 0x9ACF);
  // $A01D: the 4 x 4 walk over 480 x 400.
  P16(wram.data(), D, 479);
  P16(wram.data(), D + 2, 398);
  c = Cpu(3, 0xA01D);
  c.dp = D;
  c.a = 0xAB00;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D), 0);
  EXPECT_EQ(W16(wram.data(), D + 2), 399);
  EXPECT_EQ(w->cells[4], 0);
  EXPECT_EQ(w->cells[5], 4 * 399);
  EXPECT_EQ(c.a, 0xAB00 | (399 & 0xFF));
  EXPECT_EQ(c.c, 0);
  EXPECT_EQ(c.n, 1);  // (399 - 400) & $FF = $FF
  EXPECT_EQ(c.pc, 0x9FB7);
  P16(wram.data(), D, 479);
  c = Cpu(3, 0xA01D);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.c, 1);
  EXPECT_EQ(c.z, 1);
  EXPECT_EQ(c.pc, 0xA02D);
  // Class 5: the 8 x 8 walks of the service pass over 480 x 400 blocks.
  w = Active(5);
  P16(wram.data(), D, 300);
  P16(wram.data(), D + 2, 260);
  c = Cpu(3, 0xA164);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->cells[4], 2400);
  EXPECT_EQ(w->cells[5], 2080);
  c = Cpu(3, 0xA225);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D), 301);
  EXPECT_EQ(c.a & 0xFF, 301 & 0xFF);
  EXPECT_EQ(c.pc, 0xA1E3);
  P16(wram.data(), D, 479);
  P16(wram.data(), D + 2, 399);
  c = Cpu(3, 0xA288);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D + 2), 400);
  EXPECT_EQ(c.a & 0xFF, 400 & 0xFF);
  EXPECT_EQ(c.c, 1);
  EXPECT_EQ(c.z, 1);
  EXPECT_EQ(c.pc, 0xA298);
  P16(wram.data(), D, 0x1234);
  P16(wram.data(), D + 2, 0x5678);
  c = Cpu(3, 0xA258);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(W16(wram.data(), D), 0x34);
  EXPECT_EQ(W16(wram.data(), D + 2), 0x78);
  // Below class 5 the walk takes the low bytes.
  w = Active(3);
  P16(wram.data(), D, 0x0105);
  P16(wram.data(), D + 2, 0x0203);
  c = Cpu(3, 0xA1E3);
  c.dp = D;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->cells[4], 40);
  EXPECT_EQ(w->cells[5], 24);
  // Clearing fields 13 and 5 from class 3 up.
  std::memset(w->fields[13], 9, KvWorldFieldSizeWorld(w, 13) + 1);
  c = Cpu(3, 0xA141);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->fields[13][KvWorldFieldSizeWorld(w, 13) - 1], 0);
  EXPECT_EQ(w->fields[13][KvWorldFieldSizeWorld(w, 13)], 9);
  EXPECT_EQ(c.x, uint16_t(KvWorldFieldSizeWorld(w, 13)));
  EXPECT_EQ(c.pc, 0xA14C);
  w->fields[5][0] = 0xFF;
  c = Cpu(3, 0xAFC1);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->fields[5][0], 0);
  EXPECT_EQ(c.x, uint16_t(KvWorldFieldSizeWorld(w, 5)));
  EXPECT_EQ(c.pc, 0xAFCC);
}

// ---- bank 1 ---------------------------------------------------------------------------

TEST(WorldHookBank1, CursorCompareReadAndWrite) {
  std::vector<uint8_t> wram(0x20000, 0);
  for (int cls : {1, 3}) {
    SCOPED_TRACE(cls);
    KvWorld *w = Active(cls);
    const int32_t W = int32_t(KvWorldWidth(w)), H = int32_t(KvWorldHeight(w));
    // Compares of the cursor column (around $0205, or the signed $01D3 at $C77B).
    P16(wram.data(), 0x0205, uint16_t(W - 3));
    P16(wram.data(), 0x01D3, 0xFFFE);  // -2
    P16(wram.data(), 0x0207, uint16_t(H - 1));
    struct Cmp {
      uint16_t pc;
      uint8_t byte, z, c;
    };
    for (const Cmp &k : {Cmp{0xB6DD, uint8_t(W), 1, 1}, Cmp{0xB716, uint8_t(W - 1), 0, 0},
                         Cmp{0xC77B, 0xFF, 0, 1}, Cmp{0xC77B, 3, 0, 0}, Cmp{0xB8C1, uint8_t(H), 1, 1},
                         Cmp{0xB724, uint8_t(H - 2), 0, 0}}) {
      Interp816 c = Cpu(1, k.pc, 0);
      c.a = uint16_t(0x4400 | k.byte);
      c.n = 1;
      KvWorldGuestStepPrepared(w, &c, wram.data());
      EXPECT_EQ(c.z, k.z) << std::hex << k.pc << " " << int(k.byte);
      EXPECT_EQ(c.c, k.c) << std::hex << k.pc << " " << int(k.byte);
      EXPECT_EQ(c.n, 0);
      EXPECT_EQ(c.pc, k.pc + 2);
    }
    Interp816 c = Cpu(1, 0xB6E9);
    c.n = 1;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.n, 0);
    EXPECT_EQ(c.pc, 0xB6E9);
    // Cell read at $BA3F: column in the high byte, row in the low byte.
    const int32_t col = W - 3, row = H - 1;
    KvWorldPutCell(w, col, row, 0x83FF);
    c = Cpu(1, 0xBA3F);
    c.a = uint16_t((col & 0xFF) << 8 | (row & 0xFF));
    KvWorldGuestStepPrepared(w, &c, wram.data());
    const uint32_t off = uint32_t(row * W + col) * 2;
    EXPECT_EQ(w->tile_cursor[2], off);
    EXPECT_EQ(c.x, uint16_t(off));
    EXPECT_EQ(c.a, 0x3FF);
    EXPECT_EQ(c.mf, 0);
    EXPECT_EQ(c.z, 0);
    EXPECT_EQ(c.c, off > 0xFFFF);
    EXPECT_EQ(W16(wram.data(), 0x0079), uint16_t(row * W));
    EXPECT_EQ(c.pc, 0xBA7F);
    // Cell write at $BDCE from the words $0219/$021B, the value $0215.
    P16(wram.data(), 0x0219, uint16_t(col - 1));
    P16(wram.data(), 0x021B, uint16_t(row));
    P16(wram.data(), 0x0215, 0x0123);
    c = Cpu(1, 0xBDCE);
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(KvWorldCell(w, col - 1, row), 0x0123);
    EXPECT_EQ(c.a, 0x0123);
    EXPECT_EQ(w->tile_cursor[2], off - 2);
    EXPECT_EQ(c.pc, 0xBE06);
    // $BE07 one row below the map: nothing stored, cursor none.
    P16(wram.data(), 0x021B, uint16_t(row + 1));
    c = Cpu(1, 0xBE07);
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(w->tile_cursor[2], kKvWorldNoCursor);
    EXPECT_EQ(c.x, 0xFFFF);
    EXPECT_EQ(c.pc, 0xBE3F);
    // Cursor cells at $BE71 and at $C7B4 (not rebuilt).
    P16(wram.data(), 0x0233, uint16_t(col));
    P16(wram.data(), 0x0235, uint16_t(row - 1));
    c = Cpu(1, 0xBE71);
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(w->tile_cursor[2], off - uint32_t(2 * W));
    EXPECT_EQ(c.pc, 0xBE71);
    P16(wram.data(), 0x01D3, 7);
    P16(wram.data(), 0x01D5, 9);
    c = Cpu(1, 0xC7B4);
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(w->tile_cursor[2], uint32_t(9 * W + 7) * 2);
    // Map-view marker rows.
    P16(wram.data(), 0x01BD, 80);
    P16(wram.data(), 0x01BF, 0x8000);  // negative counts as 0
    c = Cpu(1, 0x8ABF);
    c.z = c.n = 1;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.a, 80 / 8 + 144);
    EXPECT_EQ(c.z, 0);
    c = Cpu(1, 0x8ACB);
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.a, 56);
  }
}

// ---- vehicles -----------------------------------------------------------------------

TEST(WorldHookVehicles, CursorsAndRowOffsets) {
  std::vector<uint8_t> wram(0x20000, 0);
  KvWorld *w = Active(3);  // 960 x 800, 1920 bytes a row
  P16(wram.data(), 0x0A5D, 900);
  P16(wram.data(), 0x0A5B, 700);
  Interp816 c = Cpu(0, 0xB077);
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 0);
  EXPECT_EQ(w->tile_cursor[1], (700u * 960 + 900) * 2);
  EXPECT_EQ(c.x, uint16_t((700u * 960 + 900) * 2));
  P16(wram.data(), 0x0A61, 960);  // one past the last column
  c = Cpu(0, 0xB719);
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 0);
  EXPECT_EQ(w->tile_cursor[1], kKvWorldNoCursor);
  EXPECT_EQ(c.x, 0xFFFF);
  P16(wram.data(), 0x0AE1, 8 * 10 + 7);  // pixels
  P16(wram.data(), 0x0AE3, 8 * 20);
  c = Cpu(0, 0xB4DD);
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 0);
  EXPECT_EQ(w->tile_cursor[1], (20u * 960 + 10) * 2);
  // $B314 and $B8F6: the offset nearest to row m x 2W with the register's low 16 bits.
  const uint32_t near = 200u * 1920 + 100;
  c = Cpu(0, 0xB314);
  c.x = uint16_t(near);
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 200);
  EXPECT_EQ(w->tile_cursor[1], near);
  c = Cpu(0, 0xB8F6);
  c.a = uint16_t(near - 30000);
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 200);
  EXPECT_EQ(w->tile_cursor[1], near - 30000);
  EXPECT_EQ(c.c, 0);
  EXPECT_EQ(c.n, 0);
  EXPECT_EQ(c.z, 0);
  EXPECT_EQ(c.pc, 0xB8F9);
  c = Cpu(0, 0xB96B);
  c.a = uint16_t(0 - 2);  // nearest to row 0 is -2: outside
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 0);
  EXPECT_EQ(w->tile_cursor[1], kKvWorldNoCursor);
  EXPECT_EQ(c.c, 1);
  EXPECT_EQ(c.n, 1);
  EXPECT_EQ(c.pc, 0xB96E);
  // $B8F3: a guest offset of whole 240-byte rows, rounded, becomes world rows.
  struct Row {
    int16_t in, out;
  };
  for (const Row &r : {Row{2 * 240 + 6, int16_t(2 * 1920 + 6)}, Row{-240 - 2, int16_t(-1920 - 2)}, Row{119, 119},
                       Row{120, int16_t(120 + 1680)}, Row{-119, -119}}) {
    c = Cpu(0, 0xB9AB);
    c.a = uint16_t(r.in);
    KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 0);
    EXPECT_EQ(int16_t(c.a), r.out) << r.in;
  }
  // The vehicle hooks act only in bank 0 on an active world.
  c = Cpu(3, 0xB077);
  w->tile_cursor[1] = 5;
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 0);
  EXPECT_EQ(w->tile_cursor[1], 5u);
  w->active = 0;
  c = Cpu(0, 0xB077);
  KvWorldGuestVehiclesPrepared(w, &c, wram.data(), 0);
  KvWorldGuestVehicles(w, &c, wram.data(), 0);
  EXPECT_EQ(w->tile_cursor[1], 5u);
}

// ---- land tile step, tiles 40 and up --------------------------------------------------

TEST(WorldHookLandTile, TilesFortyAndUp) {
  // Cycles as the land pass reckons them: 30 + lookup + route + 2d + (t < 48 ? 1 : d + 7).
  auto expected_cycles = [](uint32_t t, uint32_t d) {
    uint32_t lookup;
    KvLandTilePollution(t, &lookup);
    const uint32_t route = t < 703 ? 20 : t == 775 ? 30 : t == 784 ? 35 : t <= 851 ? 50 + d : 25;
    return 30 + lookup + route + 2 * d + (t < 48 ? 1 : d + 7);
  };
  KvWorld *w = Active(2);
  std::vector<uint8_t> wram(0x20000, 0);
  for (uint32_t d : {0u, 1u})
    for (uint16_t t : {40, 47, 48, 63, 64, 80, 127, 509, 615, 698, 703, 775, 784, 800, 851, 852, 868, 1023}) {
      SCOPED_TRACE(testing::Message() << "tile " << t << " d " << d);
      const uint32_t D = d ? 0x0210 : 0x0200;
      P16(wram.data(), D + 14, 0x7FF0);
      P16(wram.data(), D + 16, 0xFFFF);
      P16(wram.data(), D + 34, 60);
      Interp816 c = Cpu(3, 0x9DCA);
      c.xf = 0;
      c.dp = uint16_t(D);
      c.a = uint16_t(0xFC00 | t);
      c.x = 0x2222;
      const uint32_t r = KvWorldGuestFastStep(w, &c, wram.data(), nullptr, 0);
      EXPECT_EQ(r, expected_cycles(t, d));
      uint32_t lookup;
      const uint16_t value = KvLandTilePollution(t, &lookup);
      EXPECT_EQ(c.y, value);
      EXPECT_EQ(W16(wram.data(), D + 14), uint16_t(0x7FF0 + value));
      EXPECT_EQ(c.v, value > 15 && value < 0x8000);  // 0x7FF0 + value crosses into the sign bit
      const bool reward = t >= 703 && t <= 851 && t != 775 && t != 784;
      EXPECT_EQ(W16(wram.data(), D + 34), reward ? 255 : 60);
      EXPECT_EQ(c.a, t);
      EXPECT_EQ(c.mf, 0);
      EXPECT_EQ(c.x, 0x2222);
      EXPECT_EQ(W16(wram.data(), 0x1F00 - 1), uint16_t(t));
      EXPECT_EQ(W16(wram.data(), 0x1F00 - 3), 0x9DFD);
      EXPECT_EQ(c.pc, 0x9E0B);
      if (t < 48) {
        EXPECT_EQ(W16(wram.data(), D + 16), 0xFFFF);
        EXPECT_EQ(c.c, 0);
        EXPECT_EQ(c.n, 1);
        EXPECT_EQ(c.z, 0);
        EXPECT_EQ(c.cyclesUsed, 3);
      } else {
        EXPECT_EQ(W16(wram.data(), D + 16), 0);  // wrapped
        EXPECT_EQ(c.c, 1);
        EXPECT_EQ(c.z, 1);
        EXPECT_EQ(c.n, 0);
        EXPECT_EQ(c.cyclesUsed, d ? 8 : 7);
      }
    }
  // Tiles 1 to 39 as before; a stack at the bottom of the page declines the pushing tiles.
  Interp816 c = Cpu(3, 0x9DCA);
  c.xf = 0;
  c.dp = 0x0200;
  c.a = 39;
  EXPECT_EQ(KvWorldGuestFastStep(w, &c, wram.data(), nullptr, 0), 27u);
  for (uint16_t s : {uint16_t(2), uint16_t(0x2000)}) {
    c = Cpu(3, 0x9DCA);
    c.xf = 0;
    c.sp = s;
    c.a = 40;
    const Interp816 before = c;
    EXPECT_EQ(KvWorldGuestFastStep(w, &c, wram.data(), nullptr, 0), 0u);
    EXPECT_EQ(0, std::memcmp(&before, &c, sizeof c));
  }
}

// The fast tile step against the executor running the tile step's guest code on the same
// start state: whole CPU record, work RAM and cycles, for every tile class, both direct-page
// alignments and a 120 x 100-sized world of class 1 (the step never touches the map).
struct LandTileDifferential : ::testing::Test {
  std::vector<uint8_t> image;
  void SetUp() override {
    const std::vector<uint8_t> code = kvtest::Fixture("land_tile_step");
    ASSERT_GT(code.size(), 0x1E00u);
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0x8000, code).Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
};

TEST_F(LandTileDifferential, FastStepMatchesTheGuestCode) {
  KvWorld *w = Active(1);
  int checked = 0;
  kvtest::GuestBus bus(image);
  bus.log = false;
  for (uint16_t d : {uint16_t(0x0200), uint16_t(0x0311)})
    for (uint32_t t = 0; t < 1024; t += (t < 60 || (t > 690 && t < 870)) ? 1 : 7) {
      SCOPED_TRACE(testing::Message() << "tile " << t << " D " << std::hex << d);
      simtest::FillRandom(bus.wram.data(), 0x2000, t * 31 + d);
      kvtest::CpuPtr guest = kvtest::MakeCpu(bus, 3, 0x9DCA);
      Interp816 *g = guest.get();
      g->k = g->db = 3;
      g->mf = t & 1;  // the step sets its own widths
      g->xf = 0;
      g->dp = d;
      g->sp = 0x1E80;
      g->a = uint16_t((t * 0x2C00 & 0xFC00) | t);
      g->x = 0x1357;
      g->y = 0x2468;
      g->c = t & 1;
      g->v = (t >> 1) & 1;
      Interp816 native = *g;
      std::vector<uint8_t> wram(bus.wram.begin(), bus.wram.end());
      uint32_t cycles = 0;
      for (int n = 0; n < 100 && !(g->pc == 0x9E0B && g->sp == 0x1E80); ++n) {
        const uint32_t c = KvProgramStep(g);
        ASSERT_GT(c, 0u) << std::hex << g->pc;
        cycles += c;
      }
      ASSERT_EQ(g->pc, 0x9E0B);
      const uint32_t fast = KvWorldGuestFastStep(w, &native, wram.data(), image.data(), uint32_t(image.size()));
      EXPECT_EQ(fast, cycles);
      kvtest::ExpectSameRecord(*g, native);
      EXPECT_TRUE(std::equal(wram.begin(), wram.end(), bus.wram.begin()));
      ++checked;
    }
  EXPECT_GT(checked, 400);
}

// The centre distance at class 1 against the executor running an assembled distance
// routine on the same state: registers, flags and work RAM (but the routine's stack scratch
// below S) must agree.
TEST(CentreDistanceDifferential, HookMatchesTheGuestCodeAtClassOne) {
  const std::vector<uint8_t> code = kvtest::Fixture("centre_distance");
  ASSERT_GT(code.size(), 0x2800u);
  const std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0x8000, code).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  KvProgramEnable(true);
  KvWorld *w = Active(1);
  kvtest::GuestBus bus(image);
  bus.log = false;
  std::mt19937 rng(61);
  for (int n = 0; n < 600; ++n) {
    simtest::FillRandom(bus.wram.data(), 0x2000, uint64_t(n) + 1);
    if (n < 4) {  // the far corners
      bus.wram[0x0BAB] = n & 1 ? 255 : 0;
      bus.wram[0x0BAC] = n & 2 ? 255 : 0;
    }
    kvtest::CpuPtr guest = kvtest::MakeCpu(bus, 3, 0x9E61);
    Interp816 *g = guest.get();
    g->db = 3;
    interp816_setFlags(g, uint8_t(rng()) & ~0x08);  // binary mode
    g->a = n < 4 ? uint16_t(n & 1 ? 0 : 0xFFFF) : uint16_t(rng());
    if (n >= 4 && n < 300) {  // near the centre: distances 0 to 8, and 64 to 66 (q around 32)
      const int far = n % 3 == 0 ? 32 : 0;
      const int dc = int(rng() % 9) - 4 + far, dr = int(rng() % 9) - 4 + far;
      g->a = uint16_t(uint8_t(bus.wram[0x0BAC] + dr) << 8 | uint8_t(bus.wram[0x0BAB] + dc));
    }
    g->x = g->xf ? uint16_t(rng() & 0xFF) : uint16_t(rng());
    g->y = g->xf ? uint16_t(rng() & 0xFF) : uint16_t(rng());
    g->sp = 0x1E00;
    g->dp = 0x0100;
    Interp816 native = *g;
    std::vector<uint8_t> wram(bus.wram.begin(), bus.wram.end());
    for (int k = 0; k < 200 && g->pc != 0x9E8D; ++k) ASSERT_GT(KvProgramStep(g), 0u) << std::hex << g->pc;
    ASSERT_EQ(g->pc, 0x9E8D);
    KvWorldGuestStepPrepared(w, &native, wram.data());
    SCOPED_TRACE(testing::Message() << "A " << std::hex << g->a << " centre " << int(wram[0x0BAB]) << ","
                                    << int(wram[0x0BAC]));
    native.cyclesUsed = g->cyclesUsed;  // the hook charges nothing
    kvtest::ExpectSameRecord(*g, native);
    for (uint32_t at = 0x1E00 - 8; at <= 0x1E00; ++at) wram[at] = bus.wram[at];
    ASSERT_TRUE(std::equal(wram.begin(), wram.end(), bus.wram.begin()));
  }
  simtest::ForgetGuestState();
}

// ---- declines ---------------------------------------------------------------------------

TEST(WorldHookDeclines, RowsOutsideTheirConditionsChangeNothing) {
  struct Case {
    int cls;
    uint8_t k;
    uint16_t pc;
    uint8_t m;
    const char *why;
  };
  const Case cases[] = {
      {1, 3, 0x8FF4, 1, "neighbour step at class 1"},
      {1, 3, 0x9B5C, 1, "full-map walk at class 1"},
      {1, 3, 0x9C40, 1, "half-grid walk at class 1"},
      {3, 3, 0xA01D, 1, "4 x 4 walk below class 4"},
      {3, 3, 0x9ACC, 1, "8 x 8 index below class 4"},
      {4, 3, 0xA1A6, 1, "service walk below class 5"},
      {4, 3, 0xA258, 1, "service bytes below class 5"},
      {2, 3, 0xA141, 1, "field 13 cleared below class 3"},
      {2, 3, 0xAFC1, 1, "field 5 cleared below class 3"},
      {3, 3, 0x8349, 0, "compare with a 16-bit accumulator"},
      {3, 0, 0xB05F, 1, "excepted dimension site"},
      {3, 3, 0xACFE, 1, "excepted dimension site"},
      {3, 2, 0x8FF4, 1, "a bank-3 row in bank 2"},
      {3, 0, 0xBA3F, 1, "a bank-1 row in bank 0"},
      {3, 1, 0x9E61, 1, "a bank-3 row in bank 1"},
      {3, 4, 0x8349, 1, "bank 4"},
  };
  std::vector<uint8_t> wram(0x20000, 0);
  simtest::FillRandom(wram.data(), 0x2000, 7);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.why);
    KvWorld *w = simtest::FreshWorld(k.cls);
    simtest::RandomiseWorld(w, 11);
    KvWorld *ref = simtest::FreshSecondWorld(k.cls);
    simtest::RandomiseWorld(ref, 11);
    Interp816 c = Cpu(k.k, k.pc, k.m);
    c.dp = 0x0300;
    c.a = 0x1234;
    const Interp816 before = c;
    const std::vector<uint8_t> wram_before = wram;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(0, std::memcmp(&before, &c, sizeof c));
    EXPECT_TRUE(wram == wram_before);
    EXPECT_TRUE(simtest::SameWorld(w, ref));
  }
  // An inactive world: no row acts, whatever the PC.
  KvWorld *w = simtest::FreshWorld(3);
  for (uint32_t pc24 : {0x038FF4u, 0x039E61u, 0x01BA3Fu, 0x038349u, 0x03B120u}) {
    Interp816 c = Cpu(uint8_t(pc24 >> 16), uint16_t(pc24));
    const Interp816 before = c;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(0, std::memcmp(&before, &c, sizeof c)) << std::hex << pc24;
  }
}

// The move-one-step site through the prepared hook (which goes straight to its step from
// 480 x 400 up) and the move step alone against the general hook, at every class, in every
// direction and past the map's edges: the same record, cell and work RAM.
TEST(WorldHookLarge, MoveStepPreparedMatchesTheGeneralHook) {
  std::mt19937 rng(3);
  for (int cls = 1; cls <= 5; ++cls) {
    KvWorld *a = Active(cls);
    KvWorld *b = simtest::FreshSecondWorld(cls);
    b->active = 1;
    const int32_t W = 240 << (cls - 1), H = 200 << (cls - 1);
    const int32_t cols[] = {0, 1, W / 2, W - 1}, rows[] = {0, H / 3, H - 1};
    for (int32_t col : cols)
      for (int32_t row : rows)
        for (uint8_t dir = 0; dir < 6; ++dir) {
          SCOPED_TRACE(testing::Message() << "class " << cls << " cell " << col << "," << row << " dir " << int(dir));
          a->cells[4] = b->cells[4] = uint16_t(col);
          a->cells[5] = b->cells[5] = uint16_t(row);
          std::vector<uint8_t> wram_a(0x20000);
          simtest::FillRandom(wram_a.data(), 0x2000, rng());
          wram_a[0x0B85] = uint8_t(col + (dir & 1));  // a byte near the cell's, rebuilt around it
          wram_a[0x0B86] = uint8_t(row);
          Interp816 ca = Cpu(3, 0x8FF4, rng() & 1);
          ca.xf = rng() & 1;
          ca.a = uint16_t(rng() << 8 | dir);
          ca.x = uint16_t(rng());
          ca.y = uint16_t(rng());
          std::vector<uint8_t> wram_b = wram_a, wram_m = wram_a;
          Interp816 cb = ca, cm = ca;
          KvWorldGuestStepPrepared(a, &ca, wram_a.data());
          KvWorldGuestStep(b, &cb, wram_b.data());
          kvtest::ExpectSameRecord(cb, ca);
          EXPECT_EQ(a->cells[4], b->cells[4]);
          EXPECT_EQ(a->cells[5], b->cells[5]);
          EXPECT_TRUE(wram_a == wram_b);
          // The move step alone, where its caller may take it (480 x 400 and up).
          if (cls >= 2) {
            a->cells[4] = uint16_t(col);
            a->cells[5] = uint16_t(row);
            KvWorldGuestMoveStep(a, &cm, wram_m.data());
            kvtest::ExpectSameRecord(cb, cm);
            EXPECT_EQ(a->cells[4], b->cells[4]);
            EXPECT_EQ(a->cells[5], b->cells[5]);
            EXPECT_TRUE(wram_m == wram_b);
          }
          if (HasFailure()) return;
        }
  }
}

// The bank-3 cell read and write, block and move-one-step sites through the prepared hook
// (which goes straight to their steps) against the general hook, at every class, world
// active or not, bank 3 or another, interrupts pending or not, cells around the world's
// current cell and its edges: the same record, cells, cursor, block indexes, tiles and work
// RAM.
TEST(WorldHookLarge, CellBlockAndMoveSitesPreparedMatchTheGeneralHook) {
  std::mt19937 rng(5);
  static constexpr uint16_t kSites[] = {0x849E, 0x84C4, 0xA29A, 0xA2B9, 0xA2D7, 0x8FF4};
  for (int cls = 1; cls <= 5; ++cls) {
    KvWorld *a = Active(cls);
    KvWorld *b = simtest::FreshSecondWorld(cls);
    b->active = 1;
    const int32_t W = 240 << (cls - 1), H = 200 << (cls - 1);
    for (int n = 0; n < 240; ++n) {
      const uint16_t pc = kSites[n % std::size(kSites)];
      SCOPED_TRACE(testing::Message() << "class " << cls << " pc " << std::hex << pc << std::dec << " state " << n);
      a->active = b->active = n % 9 == 4 ? 0 : 1;
      const int32_t col = int32_t(rng() % 3 == 0 ? rng() % 4 : rng() % uint32_t(W));
      const int32_t row = int32_t(rng() % 3 == 0 ? uint32_t(H) - 1 - rng() % 4 : rng() % uint32_t(H));
      a->cells[4] = b->cells[4] = uint16_t(col);
      a->cells[5] = b->cells[5] = uint16_t(row);
      // Tiles about the cell, the same in both worlds.
      for (int32_t dr = -3; dr <= 3; ++dr)
        for (int32_t dc = -3; dc <= 3; ++dc)
          if (col + dc >= 0 && col + dc < W && row + dr >= 0 && row + dr < H)
            a->tiles[(row + dr) * W + col + dc] = b->tiles[(row + dr) * W + col + dc] = uint16_t(rng());
      std::vector<uint8_t> wram_a(0x20000);
      simtest::FillRandom(wram_a.data(), 0x2000, rng());
      wram_a[0x0B85] = uint8_t(col + int32_t(rng() % 5) - 2);
      wram_a[0x0B86] = uint8_t(row + int32_t(rng() % 5) - 2);
      Interp816 ca = Cpu(n % 11 == 7 ? 1 : 3, pc, rng() & 1);
      ca.xf = rng() & 1;
      ca.irqWanted = rng() % 4 == 0;
      ca.i = rng() & 1;
      ca.a = pc == 0x8FF4 ? uint16_t(rng() << 8 | rng() % 6)
                          : uint16_t(uint8_t(row + int32_t(rng() % 5) - 2) << 8 | uint8_t(col + int32_t(rng() % 5) - 2));
      ca.x = uint16_t(rng());
      ca.y = uint16_t(rng());
      std::vector<uint8_t> wram_b = wram_a;
      Interp816 cb = ca;
      const Interp816 before = ca;
      KvWorldGuestStepPrepared(a, &ca, wram_a.data());
      KvWorldGuestStep(b, &cb, wram_b.data());
      kvtest::ExpectSameRecord(cb, ca);
      // A block site's index as the out-of-line rebuild gives it.
      const int which = pc == 0xA29A ? 0 : pc == 0xA2B9 ? 1 : pc == 0xA2D7 ? 2 : -1;
      if (which >= 0 && a->active == 1 && before.k == 3) {
        const int32_t l = 2 << which;
        int32_t bc = before.a & 0xFF, br = before.a >> 8;
        if (cls >= 2) {
          bc = KvWorldRebuild(bc, col / l, 256 / l);
          br = KvWorldRebuild(br, row / l, 256 / l);
        }
        EXPECT_EQ(uint32_t(bc + br * (W / l)), a->block_index[which]);
      }
      EXPECT_EQ(0, std::memcmp(a->cells, b->cells, sizeof a->cells));
      EXPECT_EQ(0, std::memcmp(a->tile_cursor, b->tile_cursor, sizeof a->tile_cursor));
      EXPECT_EQ(0, std::memcmp(a->block_index, b->block_index, sizeof a->block_index));
      for (int32_t dr = -3; dr <= 3; ++dr)
        for (int32_t dc = -3; dc <= 3; ++dc)
          if (col + dc >= 0 && col + dc < W && row + dr >= 0 && row + dr < H) {
            EXPECT_EQ(a->tiles[(row + dr) * W + col + dc], b->tiles[(row + dr) * W + col + dc]);
          }
      EXPECT_TRUE(wram_a == wram_b);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
