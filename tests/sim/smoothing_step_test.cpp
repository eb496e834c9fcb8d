// The smoothing fast step ($03:A04A/$A0D0) against the five-point sum written out from its
// cost rule: every element of the half grid (corners, edges and the inner ones the step
// takes inline), both passes, both D forms, and the cases it must decline.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/world/world.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"

namespace {

// Computes the expected result of one smoothing cell in plain C++ and holds two entry points to
// it. Reference supplies the sum, the cycle count and the overflow flag. The first test compares
// them with KvWorldSmoothingCell on bare grids, and the second with KvWorldGuestFastStep, which
// also has to leave the right registers, work RAM and field bytes. The last test starts from a
// state the step would accept, spoils one condition at a time and expects a return of 0 with
// nothing touched.
struct Expected {
  uint32_t sum, cycles;
  uint8_t v;
};

// The five-point sum of (c, r): left, right, up, down (those inside the grid), then the
// centre, each an 8-bit addition into the low byte of the running sum. Every addition
// after the first costs 10 cycles, or 14 + d when it carries out of the low byte.
Expected Reference(const uint8_t *src, uint32_t w, uint32_t h, uint32_t c, uint32_t r, bool dl) {
  // The direct page penalty: each place that counts d costs one cycle more when D's low byte is
  // not zero.
  const uint32_t d = dl ? 1 : 0;
  uint32_t sum = 0;
  uint8_t v = 0;
  auto add = [&](uint32_t value) {
    const uint32_t low = (sum & 0xFF) + value;
    // Signed overflow of the two low bytes, overwritten by each addition, so the centre's addition
    // decides the final v. For example, 0x7F + 0x01 gives 128 and sets it.
    const int s8 = int(int8_t(uint8_t(sum))) + int(int8_t(uint8_t(value)));
    v = s8 > 127 || s8 < -128;
    sum += value;
    return low < 256 ? 10u : 14u + d;
  };
  // An inner cell with d = 0, no carries and a sum below 1000 runs e = 18, g = 33, m = 49, o = 54,
  // then 74 after two more additions and 102 in all. A 1 x 1 grid adds only the centre and comes
  // to 69.
  uint32_t e = 11 + 2 * d + (c == 0);
  if (c > 0) {
    e += 7;
    // The returned cost is dropped on purpose: this addition starts from zero and cannot carry, so
    // the fixed 7 above covers it.
    add(src[r * w + c - 1]);
  }
  uint32_t g = e + 6 - (c + 1 < w);
  if (c + 1 < w) g += add(src[r * w + c + 1]);
  uint32_t m = g + 6 + d + (r == 0);
  if (r > 0) m += add(src[(r - 1) * w + c]);
  uint32_t o = m + 6 - (r + 1 < h);
  uint32_t cost = o + 2 * d;
  if (r + 1 < h) cost += add(src[(r + 1) * w + c]);
  cost += add(src[r * w + c]);
  cost += 28 + (sum >= 1000 ? 2 : 0);
  return {sum, cost, v};
}

TEST(SmoothingStep, CellMatchesTheFivePointRule) {
  std::vector<uint8_t> grid(240 * 200);
  for (int pattern = 0; pattern < 3; ++pattern) {
    simtest::FillRandom(grid.data(), grid.size(), 11 + pattern);
    if (pattern == 1)
      for (uint8_t &b : grid) b |= 0x80;  // carries and overflows nearly everywhere
    // With values of at most 63 the four neighbours reach 252 at most, so only the centre's
    // addition can carry.
    if (pattern == 2)
      for (uint8_t &b : grid) b &= 0x3F;  // hardly any
    // The small shapes lack neighbours on some or all sides. Each reads the front of the same
    // buffer with its own width as the stride, so w * h must stay within 240 * 200.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{240, 200}, {120, 100}, {3, 3}, {2, 5}, {1, 1}, {7, 1}}) {
      for (bool dl : {false, true})
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t c = 0; c < w; ++c) {
            const Expected e = Reference(grid.data(), w, h, c, r, dl);
            uint32_t sum = 0;
            // Neither 0 nor 1, so a call that leaves v unwritten fails the comparison.
            uint8_t v = 9;
            const uint32_t cycles = KvWorldSmoothingCell(grid.data(), w, h, c, r, dl, &sum, &v);
            ASSERT_EQ(cycles, e.cycles) << w << "x" << h << " at " << c << "," << r << " dl " << dl;
            ASSERT_EQ(sum, e.sum) << c << "," << r;
            ASSERT_EQ(v, e.v) << c << "," << r;
            // Both outputs may be null, and the cost must not depend on them.
            ASSERT_EQ(KvWorldSmoothingCell(grid.data(), w, h, c, r, dl, nullptr, nullptr), e.cycles);
          }
    }
  }
}

TEST(SmoothingStep, FastStepTakesEveryElementOfBothPasses) {
  for (int size_class : {1, 2}) {
    KvWorld *w = simtest::FreshWorld(size_class);
    w->active = 1;
    const uint32_t fw = KvWorldFieldWidth(w, 13), fh = KvWorldFieldHeight(w, 13);
    simtest::FillRandom(w->fields[13], fw * fh, 21);
    simtest::FillRandom(w->fields[14], fw * fh, 22);
    for (uint32_t i = 0; i < fw * fh; i += 7) w->fields[13][i] = 250;  // sums of 1000 and more
    std::vector<uint8_t> wram(0x20000);
    simtest::FillRandom(wram.data(), wram.size(), 23);
    for (uint16_t pc : {0xA04A, 0xA0D0}) {
      const bool first = pc == 0xA04A;
      // The first pass reads field 13 and writes 14, the second goes back the other way, so the
      // second smooths what the first has just stored.
      const uint8_t *src = w->fields[first ? 13 : 14];
      const std::vector<uint8_t> before(src, src + fw * fh);
      for (uint16_t D : {0x0300, 0x0312}) {
        for (uint32_t r = 0; r < fh; ++r)
          for (uint32_t c = 0; c < fw; ++c) {
            const Expected e = Reference(before.data(), fw, fh, c, r, (D & 0xFF) != 0);
            Interp816 cpu{};
            cpu.k = cpu.db = 3;
            cpu.mf = 1;
            cpu.i = 1;
            cpu.sp = 0x1F00;
            cpu.dp = D;
            cpu.a = 0x1234;
            // X must be the element's index, matching the column word at D and the row word at D +
            // 2.
            cpu.x = uint16_t(c + fw * r);
            cpu.pc = pc;
            wram[D] = uint8_t(c), wram[D + 1] = uint8_t(c >> 8);
            wram[D + 2] = uint8_t(r), wram[D + 3] = uint8_t(r >> 8);
            // Copied before the call, so each register not set below is expected to stay
            // unchanged.
            Interp816 want = cpu;
            // The quotient is capped at 250: a sum of 999 gives 249, while 1000 and the largest
            // sum, 1275, both give 250.
            const uint16_t q = uint16_t(e.sum >= 1000 ? 250 : e.sum / 4);
            want.v = e.v;
            want.c = e.sum >= 1000;
            want.a = q;
            want.y = uint16_t(r);
            // Together with c, these are the flags a 16-bit compare of q with 250 would leave.
            want.z = q == 250;
            want.n = q < 250;
            want.pc = first ? 0xA09F : 0xA125;
            want.cyclesUsed = 5;
            ASSERT_EQ(KvWorldGuestFastStep(w, &cpu, wram.data(), nullptr, 0), e.cycles) << c << "," << r;
            ASSERT_EQ(0, std::memcmp(&want, &cpu, sizeof cpu)) << c << "," << r;
            // The step also leaves the undivided sum as a little-endian word at D + 4.
            ASSERT_EQ(wram[D + 4] | wram[D + 5] << 8, int(e.sum & 0xFFFF));
            ASSERT_EQ(w->fields[first ? 14 : 13][r * fw + c], uint8_t(q));
          }
        // Only the destination changed; the source is as it was.
        ASSERT_EQ(0, std::memcmp(src, before.data(), before.size()));
      }
    }
  }
}

TEST(SmoothingStep, DeclinesChangeNothing) {
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  const uint32_t fw = KvWorldFieldWidth(w, 13), fh = KvWorldFieldHeight(w, 13);
  simtest::FillRandom(w->fields[13], fw * fh, 31);
  std::vector<uint8_t> wram(0x20000, 0);
  struct Case {
    const char *what;
    uint32_t c, r;
    int spoil;
  } cases[] = {{"16-bit A", 5, 5, 0},        {"X not the element's index", 5, 5, 1}, {"column outside", fw, 5, 2},
               {"row outside", 5, fh, 3},     {"inactive world", 5, 5, 4},           {"bank 2", 5, 5, 5},
               {"8-bit index", 5, 5, 6},      {"unmasked IRQ", 5, 5, 7}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Interp816 cpu{};
    cpu.k = cpu.db = 3;
    cpu.mf = 1;
    cpu.i = 1;
    cpu.dp = 0x0300;
    cpu.pc = 0xA04A;
    // Built from the same column and row as the words below, so the two outside cases still pass
    // the index match and only a bounds test can turn them down. Column fw in row 5, for instance,
    // has the index of column 0 in row 6.
    cpu.x = uint16_t(k.c + fw * k.r);
    wram[0x300] = uint8_t(k.c), wram[0x301] = uint8_t(k.c >> 8);
    wram[0x302] = uint8_t(k.r), wram[0x303] = uint8_t(k.r >> 8);
    // The world is shared by all cases, so the flag is set again each time round.
    w->active = k.spoil == 4 ? 0 : 1;
    if (k.spoil == 0) cpu.mf = 0;
    if (k.spoil == 1) cpu.x ^= 1;
    if (k.spoil == 5) cpu.k = 2;
    if (k.spoil == 6) cpu.xf = 1;
    if (k.spoil == 7) cpu.irqWanted = 1, cpu.i = 0;
    // Taken after the spoiling, so the comparison covers just what the call itself does.
    const Interp816 before = cpu;
    const std::vector<uint8_t> wram_before = wram;
    const std::vector<uint8_t> dst(w->fields[14], w->fields[14] + fw * fh);
    EXPECT_EQ(KvWorldGuestFastStep(w, &cpu, wram.data(), nullptr, 0), 0u);
    EXPECT_EQ(0, std::memcmp(&before, &cpu, sizeof cpu));
    EXPECT_TRUE(wram == wram_before);
    EXPECT_EQ(0, std::memcmp(dst.data(), w->fields[14], dst.size()));
  }
}

}  // namespace
