// Guest kernel runtime, guest window and per-instruction world hook: the worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/lorom.h"

namespace {

// Sets up a world, a CPU state and a 128 KiB work RAM image by hand, makes one call into the
// runtime, window or hook code, and compares registers, RAM and world with worked numbers. Cpu
// supplies the common start: data bank equal to program bank, 8-bit accumulator, 16-bit index
// registers, interrupts masked; tests change just what their case needs. The window tests treat
// BeginPrepared as the reference for the planned and resolved paths. The ROM binding and the
// stencil backend outlive a call, so tests that install one put null back.
Interp816 Cpu(uint8_t k, uint16_t pc) {
  Interp816 c{};
  c.k = k;
  c.db = k;
  c.pc = pc;
  c.mf = 1;
  c.i = 1;
  c.sp = 0x1F00;
  return c;
}

// Reads a little-endian word without a bounds check, so at + 1 must lie inside the buffer.
uint16_t W16(const uint8_t *w, uint32_t at) { return uint16_t(w[at] | w[at + 1] << 8); }
void P16(uint8_t *w, uint32_t at, uint16_t v) {
  w[at] = uint8_t(v);
  w[at + 1] = uint8_t(v >> 8);
}

// ---- runtime -------------------------------------------------------------------------

TEST(GuestRuntime, RomBindingNeedsTheWholePropertyTable) {
  std::vector<uint8_t> rom(100587, 0);
  // The table is 1024 bytes from 0x184EB (99,563), so it ends at 100,587; one byte less leaves
  // nothing bound.
  KvWorldGuestBindRom(rom.data(), 100586);
  EXPECT_EQ(KvWorldGuestTileProperties(), nullptr);
  KvWorldGuestBindRom(rom.data(), 100587);
  // The result points into the caller's buffer, so the ROM must outlive its binding.
  EXPECT_EQ(KvWorldGuestTileProperties(), rom.data() + 0x184EB);
  KvWorldGuestBindRom(nullptr, 0);
  EXPECT_EQ(KvWorldGuestTileProperties(), nullptr);
}

TEST(GuestRuntime, BackendInstallClearsTheCounters) {
  KvWorldGuestSetStencilBackend(KvStencilCpuTwin());
  // Five different amounts, so the 5 read back shows that the last argument feeds the land GPU
  // counter.
  KvWorldGuestAddCells(1, 2, 3, 4, 5);
  EXPECT_EQ(KvWorldGuestLandGpuCells(), 5u);
  KvWorldGuestSetStencilBackend(nullptr);
  EXPECT_EQ(KvWorldGuestStencilCells() + KvWorldGuestServiceCells() + KvWorldGuestServiceGpuCells() +
                KvWorldGuestCrimeGpuCells() + KvWorldGuestLandGpuCells(),
            0u);
  // With no backend installed the getter still returns a record, whose callbacks are null, so
  // callers test begin.
  EXPECT_EQ(KvWorldGuestStencilBackend()->begin, nullptr);
}

TEST(GuestRuntime, ClockScaleBySiteAndClass) {
  KvWorld *w = simtest::FreshWorld(1);
  EXPECT_EQ(KvWorldGuestClockScale(w, 0x0388B3), 1u);  // inactive
  w->active = 1;
  EXPECT_EQ(KvWorldGuestClockScale(w, 0x0388B3), 4u);
  // The scaled range stops at $88B3: the very next address already runs at normal speed, as does
  // bank 2 below.
  EXPECT_EQ(KvWorldGuestClockScale(w, 0x0388B4), 1u);
  EXPECT_EQ(KvWorldGuestClockScale(w, 0x029000), 1u);
  // The scale is 4 to the power of the class, so each class step, which doubles both sides of the
  // map, costs four times as many cells.
  const uint32_t expected[] = {4, 16, 64, 256, 1024};
  for (int c = 1; c <= 5; ++c) {
    KvWorldSetClass(w, uint32_t(c));
    EXPECT_EQ(KvWorldGuestClockScale(w, 0x039000), expected[c - 1]) << c;
  }
}

TEST(GuestRuntime, ScaledCyclesCarryTheRemainder) {
  uint32_t carry = 0;
  // Cycles are handed out in pairs: the sum of cycles and carry is divided by twice the scale, the
  // quotient doubled, and the remainder carried. Here 24 / 8 = 3 gives 6; next, 20 / 8 gives 4 and
  // carries 4, which lifts the following 20 to 24 and so to 6.
  EXPECT_EQ(KvWorldGuestScaledCycles(24, 4, &carry), 6u);
  EXPECT_EQ(carry, 0u);
  EXPECT_EQ(KvWorldGuestScaledCycles(20, 4, &carry), 4u);
  EXPECT_EQ(carry, 4u);
  EXPECT_EQ(KvWorldGuestScaledCycles(20, 4, &carry), 6u);
  EXPECT_EQ(carry, 0u);
  carry = 3;
  // Scale 1 passes the count through, odd values included, and leaves the carry alone.
  EXPECT_EQ(KvWorldGuestScaledCycles(17, 1, &carry), 17u);
  EXPECT_EQ(carry, 3u);
  // A large carry and cycle count stay exact (the sum is formed in 64 bits).
  carry = 2047;
  // The sum is 2^32 + 2031, which gives 2 * 2,097,152 = 4,194,304; in 32 bits it would wrap to
  // 2031 and give 0.
  EXPECT_EQ(KvWorldGuestScaledCycles(0xFFFFFFF0u, 1024, &carry), 2u * ((0xFFFFFFF0ull + 2047) / 2048));
  EXPECT_LT(carry, 2048u);
}

TEST(GuestRuntime, ArithmeticSubroutinesTakeTheCallersScale) {
  KvWorld *w = simtest::FreshWorld(3);
  w->active = 1;
  std::vector<uint8_t> wram(0x20000, 0);
  // The subroutine's own address doesn't decide the scale here: at this PC, A holds the return
  // address less one, the form in which the 65816 stacks it.
  Interp816 c = Cpu(3, 0xA2F5 + 3);
  c.mf = 0;
  c.xf = 0;
  c.a = 0x9000 - 1;  // A + 1 inside the simulation ranges
  EXPECT_EQ(KvWorldGuestCpuClockScale(w, &c, wram.data()), 64u);
  // The same PC, called from $C000, outside the simulation ranges, runs unscaled.
  c.a = 0xC000 - 1;
  EXPECT_EQ(KvWorldGuestCpuClockScale(w, &c, wram.data()), 1u);
  c.pc = 0xA34F;  // the return: the stack word at S + 1
  // S points at the next free byte, so the stacked return address starts at S + 1.
  P16(wram.data(), c.sp + 1u, 0x9000 - 1);
  EXPECT_EQ(KvWorldGuestCpuClockScale(w, &c, wram.data()), 64u);
  c.sp = 8190;  // S + 1 beyond 8190 and no direct address
  EXPECT_EQ(KvWorldGuestCpuClockScale(w, &c, wram.data()), 1u);
  // An ordinary simulation address needs neither A nor the stack; the scale follows from the PC
  // and, as the next case shows, its bank.
  c = Cpu(3, 0x9000);
  EXPECT_EQ(KvWorldGuestCpuClockScale(w, &c, wram.data()), 64u);
  c.k = 2;
  EXPECT_EQ(KvWorldGuestCpuClockScale(w, &c, wram.data()), 1u);
}

// ---- window ----------------------------------------------------------------------------

struct GuestWindow : ::testing::Test {
  // The fill byte $EA is NOP, so an address without a Put holds an instruction that opens no
  // window.
  std::vector<uint8_t> rom = kvtest::LoRomBuilder(512 * 1024, 0xEA)
                                 .Put(3, 0x8349, {0xA9, 0xF0, 0x00})        // LDA #240
                                 .Put(3, 0x900A, {0xE0, 0xEF, 0x00})        // CPX #239
                                 .Put(3, 0xB0C1, {0xC9, 0x20, 0x4E})        // CMP #20000
                                 .Put(3, 0xA8C6, {0xE9, 0xC4, 0x03})        // SBC #964
                                 .Put(3, 0x96B4, {0xB9, 0x00, 0xC0})        // LDA $C000,Y
                                 .Put(3, 0xC000, {0xFF, 0xFF, 0xF1, 0x00})  // footprints $FFFF, 241
                                 .Put(3, 0x9100, {0xBF, 0x00, 0x02, 0x7F})  // LDA $7F0200,X
                                 .Build();
  uint32_t size() const { return uint32_t(rom.size()); }
  // `got` opens the window `prepared` opened: the same place, size and state; a rewritten
  // constant lives in the record itself.
  static void ExpectSameWindow(const KvWorldGuest &got, const KvWorldGuest &prepared) {
    EXPECT_EQ(got.base, prepared.base);
    // Each record has its own value array, so two rewritten constants have different data pointers
    // even when equal. Just the fact that data points into its own record is compared; callers
    // compare the bytes through Value.
    const bool own = prepared.data == prepared.value;
    EXPECT_EQ(got.data == got.value, own);
    if (!own) {
      EXPECT_EQ(got.data, prepared.data);
    }
    EXPECT_EQ(got.length, prepared.length);
    EXPECT_EQ(got.active, prepared.active);
    EXPECT_EQ(got.world, prepared.world);
    EXPECT_EQ(got.tile_offset, prepared.tile_offset);
  }
  // Needs an active window. A one-byte window leaves the high byte 0.
  uint16_t Value(const KvWorldGuest &g) {
    uint8_t lo = 0, hi = 0;
    EXPECT_TRUE(KvWorldGuestRead(&g, g.base, &lo));
    if (g.length == 2) {
      EXPECT_TRUE(KvWorldGuestRead(&g, g.base + 1, &hi));
    }
    return uint16_t(lo | hi << 8);
  }
};

TEST_F(GuestWindow, DimensionsAndFootprintsScaleWithTheClass) {
  struct Case {
    int cls;
    uint16_t pc;
    uint8_t mf, xf;
    uint16_t y;
    uint16_t value;  // 0: no window
  };
  // Width constants double with each class: 240 becomes 960 at class 3, and 239 becomes 960 - 1.
  // 964 is 4 + 4 * 240, so class 5 gives 4 + 4 * 3840 = 15364. Footprint 241 is one past a row of
  // 240 and becomes one past a class 2 row of 960 bytes, 961, while $FFFF is kept. 20000 stays the
  // same even at class 5, and an 8-bit accumulator at the SBC opens no window.
  const Case cases[] = {
      {1, 0x8349, 0, 0, 0, 240},  {3, 0x8349, 0, 0, 0, 960},     {3, 0x900A, 0, 0, 0, 959},
      {5, 0xB0C1, 0, 0, 0, 20000}, {1, 0xA8C6, 0, 0, 0, 964},    {5, 0xA8C6, 0, 0, 0, 15364},
      {5, 0xA8C6, 1, 0, 0, 0},     {2, 0x96B4, 0, 0, 0, 0xFFFF}, {2, 0x96B4, 0, 0, 2, 1 + 480 * 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " pc " << std::hex << c.pc);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    Interp816 cpu = Cpu(3, c.pc);
    cpu.mf = c.mf;
    cpu.xf = c.xf;
    cpu.y = c.y;
    // Both entry points must give the same answer for each case.
    for (int prepared = 0; prepared < 2; ++prepared) {
      KvWorldGuest g;
      if (prepared) KvWorldGuestBeginPrepared(&g, w, &cpu, rom.data(), size());
      else KvWorldGuestBegin(&g, w, &cpu, rom.data(), size());
      if (!c.value) {
        EXPECT_FALSE(g.active);
        continue;
      }
      ASSERT_TRUE(g.active);
      EXPECT_EQ(Value(g), c.value);
    }
  }
}

TEST_F(GuestWindow, MapAccessRebuildsTheIndexAroundTheCursor) {
  KvWorld *w = simtest::FreshWorld(5);
  w->active = 1;
  w->tile_cursor[0] = 100000;
  // X = 6 fits map offsets 6, 65542, 131078 and so on, 65536 apart. From the cursor at 100000 the
  // distances are 34458 to 65542 and 31078 to 131078, so the latter is chosen.
  w->tiles[131078 / 2] = 0xBEEF;
  Interp816 cpu = Cpu(3, 0x9100);
  cpu.mf = 0;
  cpu.xf = 0;
  cpu.x = 6;
  KvWorldGuest g;
  KvWorldGuestBeginPrepared(&g, w, &cpu, rom.data(), size());
  ASSERT_TRUE(g.active);
  EXPECT_EQ(g.base, 0x7F0206u);
  EXPECT_EQ(g.length, 2u);
  EXPECT_EQ(g.tile_offset, 131078u);
  EXPECT_EQ(Value(g), 0xBEEF);
  // A write of the same byte marks nothing; a changed byte marks its chunk.
  const uint64_t *rev = KvWorldTileRevisions(w);
  // Revisions are counted per 512 bytes of tile data, so offset 131078 belongs to chunk 256.
  const uint64_t before = rev[131078 / 512];
  EXPECT_TRUE(KvWorldGuestWrite(&g, 0x7F0206, 0xEF));
  EXPECT_EQ(rev[131078 / 512], before);
  EXPECT_TRUE(KvWorldGuestWrite(&g, 0x7F0206, 0x00));
  EXPECT_GT(rev[131078 / 512], before);
  EXPECT_EQ(w->tiles[131078 / 2], 0xBE00);
  // The two-byte window covers $7F0206 and $7F0207 only.
  EXPECT_FALSE(KvWorldGuestWrite(&g, 0x7F0208, 0x00));  // outside the window
  // Outside the map: active without data, reads 0 and swallows writes.
  w->tile_cursor[0] = 2 * 3840 * 3200 - 2;
  // The map takes 24,576,000 bytes, exactly 375 * 65536, so X = 0 rebuilds to its end, 2 bytes
  // from the cursor, rather than to the start.
  cpu.x = 0x0000;  // nearest: 2 x 3840 x 3200, one past the map
  KvWorldGuestBeginPrepared(&g, w, &cpu, rom.data(), size());
  ASSERT_TRUE(g.active);
  EXPECT_EQ(g.data, nullptr);
  EXPECT_EQ(Value(g), 0);
}

TEST_F(GuestWindow, PlansFollowTheRomImage) {
  KvWorld *w = simtest::FreshWorld(3);
  w->active = 1;
  Interp816 cpu = Cpu(3, 0x8349);
  cpu.mf = 0;
  KvWorldGuest g;
  KvWorldGuestBeginPrepared(&g, w, &cpu, rom.data(), size());
  EXPECT_EQ(Value(g), 960);
  // Another image with another instruction at the same place: the plan is rebuilt.
  std::vector<uint8_t> other = rom;
  // NOP replaces the LDA opcode; a plan remembered by PC alone would still open the 960 window.
  other[kvtest::LoRomBuilder::Offset(3, 0x8349)] = 0xEA;
  KvWorldGuestBeginPrepared(&g, w, &cpu, other.data(), uint32_t(other.size()));
  EXPECT_FALSE(g.active);
  // Going back to the first image must bring its window back too.
  KvWorldGuestBeginPrepared(&g, w, &cpu, rom.data(), size());
  EXPECT_EQ(Value(g), 960);
}

// A site decoded once opens the window BeginPrepared opens there, for every state: map and
// field accesses around the cursors and block indices, table reads in both data banks,
// dimension compares, footprints, an instruction with no window, an inactive world.
TEST_F(GuestWindow, PlannedSitesOpenThePreparedWindow) {
  std::vector<uint8_t> image = rom;
  auto put = [&](uint16_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + std::ptrdiff_t(kvtest::LoRomBuilder::Offset(3, at)));
  };
  put(0x9200, {0x9F, 0xE0, 0x99, 0x7F});  // STA $7F99E0,X
  put(0x9204, {0xB9, 0xEB, 0x84});        // LDA $84EB,Y
  put(0x9207, {0xD9, 0xE0, 0x99});        // CMP $99E0,Y
  put(0x920A, {0x8F, 0x10, 0x02, 0x7F});  // STA $7F0210
  const uint16_t sites[] = {0x8349, 0x900A, 0xB0C1, 0xA8C6, 0x96B4, 0x9100,
                            0x9200, 0x9204, 0x9207, 0x920A, 0x9300};
  // The fixed seed makes a failing case repeatable.
  std::mt19937 rng(3);
  for (int cls = 1; cls <= 5; ++cls) {
    KvWorld *w = simtest::FreshWorld(cls);
    for (uint16_t pc : sites) {
      KvWorldGuestPlan plan;
      // A plan is made from the address and the image alone, before cursors and registers are set,
      // so one plan must serve all 64 states.
      ASSERT_TRUE(KvWorldGuestPlanSite(&plan, 3u << 16 | pc, image.data(), uint32_t(image.size())));
      for (int n = 0; n < 64; ++n) {
        SCOPED_TRACE(testing::Message() << "class " << cls << " pc " << std::hex << pc << " case " << std::dec << n);
        w->active = n % 16 ? 1 : 0;
        // Offsets run up to 3 bytes past the map and include odd ones; every seventh case has no
        // cursor.
        w->tile_cursor[0] = n % 7 ? uint32_t(rng() % (2 * KvWorldWidth(w) * KvWorldHeight(w) + 4)) : kKvWorldNoCursor;
        w->block_index[0] = uint32_t(rng() % (KvWorldFieldSizeWorld(w, 4) + 3));
        Interp816 cpu = Cpu(3, pc);
        // Absolute accesses such as $99E0,Y take their bank from DB, so bank $7F turns the same
        // instruction from a ROM table read into a RAM access.
        cpu.db = n % 5 ? 3 : 0x7F;
        cpu.mf = uint8_t(rng() & 1);
        cpu.x = uint16_t(rng());
        cpu.y = uint16_t(rng());
        KvWorldGuest prepared, planned;
        // The pattern exposes a compared field that BeginPlanned fails to set.
        std::memset(&planned, 0x5A, sizeof planned);
        KvWorldGuestBeginPrepared(&prepared, w, &cpu, image.data(), uint32_t(image.size()));
        KvWorldGuestBeginPlanned(&planned, w, &cpu, image.data(), uint32_t(image.size()), plan);
        ExpectSameWindow(planned, prepared);
        // Without data there are no bytes to compare.
        if (prepared.active && prepared.data) {
          EXPECT_EQ(Value(planned), Value(prepared));
        }
      }
    }
  }
}

// A site resolved for the world's size opens the window BeginPrepared opens there, as the
// world changes size under it: long and long,X accesses onto the map's row bases and onto
// every field (a row before and after it too), at the PCs whose index is rebuilt around the
// field position or is its own cursor, around every cursor and block index (inside, at the
// edges, missing), and accesses the general path keeps (outside bank $7F, a constant).
TEST_F(GuestWindow, ResolvedSitesOpenThePreparedWindow) {
  std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Build();
  std::vector<uint16_t> sites;
  uint16_t at = 0xA300;
  auto put = [&](uint16_t pc, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + std::ptrdiff_t(kvtest::LoRomBuilder::Offset(3, pc)));
    sites.push_back(pc);
  };
  // Steps 4 bytes before returning, enough for the longest instruction, so the first generated
  // site is $A304 and sites don't overlap.
  auto next = [&]() { return at = uint16_t(at + 4); };
  for (uint16_t base : {0x001A, 0x010C, 0x0200, 0x02F2, 0x04D6, 0x07A0}) {
    put(next(), {0xBF, uint8_t(base), uint8_t(base >> 8), 0x7F});  // LDA $7Fbase,X
    put(next(), {0x8F, uint8_t(base), uint8_t(base >> 8), 0x7F});  // STA $7Fbase
  }
  for (uint32_t k = 0; k < kKvWorldFieldCount; ++k) {
    const KvWorldField &f = KvWorldFields[k];
    // A guest row in bytes; adding or taking it away gives the bases used to reach the
    // neighbouring rows.
    const uint16_t row = uint16_t(f.element_size * f.guest_width);
    for (uint16_t o : {f.guest_offset, uint16_t(f.guest_offset + row), uint16_t(f.guest_offset - row)})
      put(next(), {0x9F, uint8_t(o), uint8_t(o >> 8), 0x7F});  // STA $7Fo,X
    put(next(), {0xAF, uint8_t(f.guest_offset), uint8_t(f.guest_offset >> 8), 0x7F});  // LDA $7Fo
  }
  const uint16_t f4 = KvWorldFields[4].guest_offset;
  for (uint16_t pc : {0x9B7A, 0x9C22, 0x8287, 0x8924, 0xA1BB, 0xA23A, 0xB676})  // field-position sites
    put(pc, {0xBF, uint8_t(f4), uint8_t(f4 >> 8), 0x7F});
  put(next(), {0xBF, 0x00, 0x02, 0x7E});  // LDA $7E0200,X: outside bank $7F
  // The same bytes are a dimension at $8349, so the PC matters as well as the instruction.
  put(next(), {0xA9, 0xF0, 0x00});        // LDA #240: no dimension site here
  std::vector<KvWorldGuestSite> resolved(sites.size());
  for (size_t i = 0; i < sites.size(); ++i) {
    KvWorldGuestPlan plan;
    ASSERT_TRUE(KvWorldGuestPlanSite(&plan, 3u << 16 | sites[i], image.data(), uint32_t(image.size())));
    // Sites are set up once, before a world exists, and then reused for all classes below, so they
    // must notice a change of size by themselves.
    KvWorldGuestSiteInit(&resolved[i], plan);
  }
  std::mt19937 rng(5);
  uint32_t opened = 0;  // windows opened without the record
  // Sizes go both up and down, and class 5 returns after smaller ones, so an answer kept from an
  // earlier size would show.
  for (int cls : {1, 3, 5, 2, 4, 5}) {
    KvWorld *w = simtest::FreshWorld(cls);
    const uint32_t tiles = 2 * KvWorldWidth(w) * KvWorldHeight(w);
    for (size_t i = 0; i < sites.size(); ++i) {
      for (int n = 0; n < 24; ++n) {
        SCOPED_TRACE(testing::Message() << "class " << cls << " pc " << std::hex << sites[i] << " case " << std::dec << n);
        w->active = n % 12 ? 1 : 0;
        const uint32_t edge[] = {0, 1, tiles - 2, tiles, kKvWorldNoCursor};
        // Every third case takes an edge value: n = 6 gives the last tile, n = 9 the offset just
        // past the map.
        w->tile_cursor[0] = n % 3 ? uint32_t(rng() % (tiles + 4)) : edge[n / 3 % 5];
        for (uint32_t &b : w->block_index) b = uint32_t(rng() % (KvWorldFieldSizeWorld(w, 4) + 3));
        w->field_index = uint32_t(rng() % (KvWorldFieldSizeWorld(w, 4) + 3));
        w->cells[4] = uint16_t(rng() % KvWorldWidth(w));
        w->cells[5] = uint16_t(rng() % KvWorldHeight(w));
        Interp816 cpu = Cpu(3, sites[i]);
        cpu.db = n % 5 ? 3 : 0x7F;
        cpu.mf = uint8_t(rng() & 1);
        // Two cases in three quarters aside, X is forced to the ends of its range: n = 4 gives 0
        // and n = 8 gives $FFFF.
        cpu.x = uint16_t(n % 4 ? rng() : n % 8 ? 0 : 0xFFFF);
        KvWorldGuest prepared, site;
        std::memset(&site, 0x5A, sizeof site);
        KvWorldGuestBeginPrepared(&prepared, w, &cpu, image.data(), uint32_t(image.size()));
        KvWorldGuestBeginSite(&site, w, &cpu, image.data(), uint32_t(image.size()), &resolved[i]);
        ExpectSameWindow(site, prepared);
        // The same window as a kernel's long access opens it without the record.
        KvWorldGuestSiteAccess bytes;
        // A false return is allowed and means the access stays on the general path, so just the
        // opened windows are compared.
        if (KvWorldGuestSiteOpen(w, &cpu, image.data(), uint32_t(image.size()), &resolved[i], &bytes)) {
          ++opened;
          EXPECT_EQ(bytes.active, prepared.active);
          EXPECT_EQ(bytes.data, prepared.data);
          // The record marks a tile window by a non-null world, the short form by its tiles flag.
          EXPECT_EQ(bytes.tiles != 0, prepared.world != nullptr);
          if (bytes.tiles) {
            EXPECT_EQ(bytes.tile_offset, prepared.tile_offset);
          }
        }
        // Stops at the first bad case, since thousands of similar ones could follow.
        if (HasFailure()) return;
      }
    }
  }
  // Guards against a SiteOpen that declines nearly everything, which would pass the comparisons
  // above unseen.
  EXPECT_GT(opened, 1000u);
}

// ---- hook ------------------------------------------------------------------------------

TEST(WorldHook, CellReadAndWriteOnEveryClass) {
  for (int cls : {1, 2, 5}) {
    SCOPED_TRACE(cls);
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    std::vector<uint8_t> wram(0x20000, 0);
    // A class 1 map is 240 x 200, so its coordinates fit a byte. On the others, 307 and 269 don't,
    // and A carries just their low bytes, 51 and 13.
    const int32_t col = cls == 1 ? 7 : 300 + 7, row = cls == 1 ? 9 : 260 + 9;
    if (cls == 1) {
      w->cells[4] = 0, w->cells[5] = 0;
    } else {
      // The reference cell is (287, 299). The nearest column with low byte 51 is 307, 20 away, and
      // the nearest row with low byte 13 is 269, 30 away.
      w->cells[4] = uint16_t(col - 20), w->cells[5] = uint16_t(row + 30);
    }
    KvWorldPutCell(w, col, row, 0x8123);
    Interp816 c = Cpu(3, 0x849E);
    c.a = uint16_t((row & 0xFF) << 8 | (col & 0xFF));
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.pc, 0x84C3);
    EXPECT_EQ(c.a, 0x8123);
    // Bit 15 of $8123 is set, and the routine leaves the accumulator 16 bits wide.
    EXPECT_EQ(c.n, 1);
    EXPECT_EQ(c.mf, 0);
    const uint32_t off = (uint32_t(row) * KvWorldWidth(w) + uint32_t(col)) * 2;
    EXPECT_EQ(w->tile_cursor[0], off);
    // X keeps the low 16 bits of the offset: at class 2 it is (269 * 480 + 307) * 2 = 258854,
    // which leaves 62246. The full offset survives only in tile_cursor.
    EXPECT_EQ(c.x, uint16_t(off));
    EXPECT_EQ(W16(wram.data(), 0x0B3F), uint16_t(col * 2));
    c = Cpu(3, 0x84C4);
    c.a = uint16_t((row & 0xFF) << 8 | (col & 0xFF));
    c.y = 0x0042;
    KvWorldGuestStepPrepared(w, &c, wram.data());
    EXPECT_EQ(c.pc, 0x84EA);
    EXPECT_EQ(KvWorldCell(w, col, row), 0x0042);
  }
}

TEST(WorldHook, CalendarFollowsTheYearBeyond65535) {
  KvWorld *w = simtest::FreshWorld(1);
  std::vector<uint8_t> wram(0x20000, 0);
  Interp816 c = Cpu(3, 0x804F);
  w->year = 70000;
  P16(wram.data(), 0x0B53, 0);  // 65,535 + 1 wrapped
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->year, 70001u);
  // The guest's word is put back to 65535 so that its next increment wraps to 0 again and signals
  // another year.
  EXPECT_EQ(W16(wram.data(), 0x0B53), 65535);
  // 999999 is the last year; a further increment leaves it there.
  w->year = 999999;
  P16(wram.data(), 0x0B53, 0);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->year, 999999u);
  // The year drawn at $02:B56E.
  c = Cpu(2, 0xB56E);
  w->year = 42;
  P16(wram.data(), 0x01FB, 3);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  // Year 42 is right-aligned in six places, so the first four get the blank value 1023.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(W16(wram.data(), 0x2888 + 2 * k), 1023) << k;
  EXPECT_EQ(W16(wram.data(), 0x2888 + 8), 48 + 4 + 0x0C20);
  // Each digit is two entries high; the lower one lies $40 bytes further on and its value is 16
  // greater.
  EXPECT_EQ(W16(wram.data(), 0x28C8 + 10), 48 + 2 + 0x0C20 + 16);
  w->year = 999999;
  P16(wram.data(), 0x01FB, 0);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  for (int k = 0; k < 6; ++k) EXPECT_EQ(W16(wram.data(), 0x2888 + 2 * k), 48 + 9 + 0x0C20) << k;
  // An unmasked pending IRQ turns the calendar off for the instruction.
  c = Cpu(3, 0x804F);
  c.irqWanted = 1;
  // Cpu masks interrupts, so the flag must be cleared for the pending IRQ to count.
  c.i = 0;
  w->year = 5;
  P16(wram.data(), 0x0B53, 6);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(w->year, 5u);
}

TEST(WorldHook, CellListPushAtCapacityChangesNothing) {
  KvWorld *w = simtest::FreshWorld(3);
  w->active = 1;
  std::vector<uint8_t> wram(0x20000, 0);
  const uint32_t capacity = KvWorldFieldWidth(w, 17);
  // Entries are numbered from 1, as the push into word 1 below shows, so capacity - 1 is already a
  // full list.
  P16(wram.data(), 0x0C57, uint16_t(capacity - 1));
  std::vector<uint8_t> before(w->fields[17], w->fields[17] + 64);
  Interp816 c = Cpu(3, 0xB0BE);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.c, 1);
  EXPECT_EQ(c.pc, 0xB0DC);
  EXPECT_EQ(W16(wram.data(), 0x0C57), capacity - 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), w->fields[17]));
  // Below capacity the cell is pushed, rebuilt around the third pair.
  P16(wram.data(), 0x0C57, 0);
  w->cells[4] = 700;
  w->cells[5] = 500;
  // Only low bytes are stored: 702 leaves 190 and 499 leaves 243. Around (700, 500) they are
  // rebuilt to 702 and 499.
  wram[0x0B85] = uint8_t(702);
  wram[0x0B86] = uint8_t(499);
  c = Cpu(3, 0xB0BE);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.c, 0);
  EXPECT_EQ(W16(w->fields[17], 2), 702);
  EXPECT_EQ(W16(w->fields[18], 2), 499);
}

TEST(WorldHook, MoonLandSkipsTheGamesCode) {
  KvWorld *w = simtest::FreshWorld(1);
  std::vector<uint8_t> wram(0x20000, 0);
  Interp816 c = Cpu(3, 0xBC0B);
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.pc, 0xBC0B);  // NATIVE land
  // Land type 8 jumps straight to $BC83; for other land the unchanged PC above lets the guest's
  // own code run.
  w->land_type = 8;
  KvWorldGuestStepPrepared(w, &c, wram.data());
  EXPECT_EQ(c.pc, 0xBC83);
}

TEST(WorldHook, FastStepsAndTheirDeclines) {
  auto rom = simtest::PropertyRom({{1, 1}});
  KvWorldGuestBindRom(rom.data(), uint32_t(rom.size()));
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  std::vector<uint8_t> wram(0x20000, 0);
  // Runs the fetch step for cell (3, 4) and returns its cycle count with the registers afterwards;
  // a count of 0 means the step declined.
  auto fetch = [&](uint16_t tile, uint16_t d_word) {
    Interp816 c = Cpu(3, 0x82AE);
    c.mf = 0;
    c.xf = 0;
    c.dp = 0x0100;
    w->scan_column = 3;
    w->scan_row = 4;
    KvWorldPutCell(w, 3, 4, tile);
    P16(wram.data(), 0x0100, d_word);
    const uint32_t r = KvWorldGuestFastStep(w, &c, wram.data(), rom.data(), uint32_t(rom.size()));
    return std::make_pair(r, c);
  };
  // The direct-page word must name the scanned cell: (4 * 480 + 3) * 2 = 3846. The last fetch
  // below passes 3848 and is declined.
  const uint16_t offset = uint16_t((4 * 480 + 3) * 2);
  P16(wram.data(), 0x0E27, 0xFFFF);
  auto [r, c] = fetch(0, offset);
  EXPECT_EQ(r, 173u);
  EXPECT_EQ(W16(wram.data(), 0x0E27), 0);  // wrapped
  EXPECT_EQ(c.z, 1);
  EXPECT_EQ(c.pc, 0x8341);
  // Tile 869 is declined even though the offset matches.
  EXPECT_EQ(fetch(869, offset).first, 0u);
  EXPECT_EQ(fetch(0, uint16_t(offset + 2)).first, 0u);
  // The land tile step: tile 0 costs 9 and leaves the sums alone.
  Interp816 l = Cpu(3, 0x9DCA);
  l.xf = 0;
  l.dp = 0x0200;
  P16(wram.data(), 0x0200 + 14, 77);
  EXPECT_EQ(KvWorldGuestFastStep(w, &l, wram.data(), rom.data(), uint32_t(rom.size())), 9u);
  EXPECT_EQ(W16(wram.data(), 0x0200 + 14), 77);
  // Decimal mode, 8-bit index registers or an NMI make every fast step decline.
  for (int k = 0; k < 3; ++k) {
    Interp816 d = Cpu(3, 0x9DCA);
    d.xf = k == 1;
    d.d = k == 0;
    d.nmiWanted = k == 2;
    const Interp816 before = d;
    EXPECT_EQ(KvWorldGuestFastStep(w, &d, wram.data(), rom.data(), uint32_t(rom.size())), 0u);
    // A declined step must leave the registers untouched, because the instruction still has to be
    // run the ordinary way.
    EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
  }
  // The binding points into the local ROM vector, which is about to be destroyed.
  KvWorldGuestBindRom(nullptr, 0);
}

TEST(WorldHook, SmoothingStepWritesTheAverageOrTheCap) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  std::vector<uint8_t> wram(0x20000, 0);
  // One field row, so index fw is the cell below index 0.
  const uint32_t fw = KvWorldFieldWidth(w, 13);
  w->fields[13][0] = 200;
  w->fields[13][1] = 250;
  w->fields[13][fw] = 255;
  Interp816 c = Cpu(3, 0xA04A);
  c.xf = 0;
  c.dp = 0x0300;
  c.x = 0;
  const uint32_t cycles = KvWorldGuestFastStep(w, &c, wram.data(), nullptr, 0);
  EXPECT_GT(cycles, 0u);
  EXPECT_EQ(W16(wram.data(), 0x0304), 705);  // corner: right, lower and itself
  // The corner has two neighbours, 250 and 255, and 200 + 250 + 255 = 705. The divisor stays 4,
  // giving 176 in field 14, while field 13 keeps the source values.
  EXPECT_EQ(w->fields[14][0], 705 / 4);
  w->fields[13][fw + 1] = 255;
  w->fields[13][2] = 255;
  c = Cpu(3, 0xA04A);
  c.xf = 0;
  c.dp = 0x0300;
  // The direct page holds the column at offset 0 and the row at offset 2, and must agree with the
  // cell index in X.
  P16(wram.data(), 0x0300, 1);
  c.x = 1;
  KvWorldGuestFastStep(w, &c, wram.data(), nullptr, 0);
  EXPECT_EQ(W16(wram.data(), 0x0304), 200 + 255 + 255 + 250);
  // On the top edge three neighbours count: 200 + 255 + 255 + 250 = 960, and 960 / 4 = 240.
  EXPECT_EQ(w->fields[14][1], 240);
  EXPECT_EQ(c.c, 0);
  EXPECT_EQ(c.pc, 0xA09F);
  // A sum of 1000 or more writes 250.
  w->fields[13][fw] = 255;
  w->fields[13][fw + 2] = 255;
  w->fields[13][2 * fw + 1] = 255;
  c = Cpu(3, 0xA04A);
  c.xf = 0;
  c.dp = 0x0300;
  P16(wram.data(), 0x0300, 1);
  P16(wram.data(), 0x0302, 1);
  c.x = uint16_t(fw + 1);
  EXPECT_GT(KvWorldGuestFastStep(w, &c, wram.data(), nullptr, 0), 0u);
  EXPECT_EQ(W16(wram.data(), 0x0304), 250 + 4 * 255);
  // 1270 / 4 = 317 wouldn't fit a byte, so the cap of 250 is written and the carry is set.
  EXPECT_EQ(w->fields[14][fw + 1], 250);
  EXPECT_EQ(c.c, 1);
  // The CPU twin hands out the same sums for the same world and epoch.
  KvStencilCpuTwin()->begin(nullptr, w, 13);
  const uint32_t *words = KvStencilCpuTwin()->data(nullptr, w, 13);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words[fw + 1] & 0x7FF, 1270u);
  EXPECT_EQ(words[0] & 0x7FF, 705u);
  // Each word holds the sum in bits 0 to 10 and the step's cycle count in the 9 bits above, so the
  // corner's count must match the fast step's.
  EXPECT_EQ(words[0] >> 11 & 0x1FF, cycles);
  KvWorldReset(w);
  // A reset starts another epoch, so sums prepared before it are no longer handed out.
  EXPECT_EQ(KvStencilCpuTwin()->data(nullptr, w, 13), nullptr);
}

}  // namespace
