// Crime, centre closeness and zone score: the crime rule and its cell costs against the
// formula written out here, the vacant cell, the backend's span against the CPU cell (and
// its refusal of a stale record), the centre-closeness cells and span (whole and resumed at
// every split), and the zone scores as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "sim/stages/crime_stage.h"
#include "sim/storage/field_rules.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"

namespace {

// Holds what a stage kernel works on: a world, 128 KB of work RAM and a CPU record entered at
// `pc`. The world comes from FreshWorld and is shared between fixtures alive at the same time,
// while `wram` and `cpu` belong to each fixture. A test that compares two paths must therefore
// save the first path's world results before it runs the second.
struct Fixture {
  KvWorld *w;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  Interp816 cpu{};
  Fixture(int cls, uint16_t pc, uint16_t dp = 0x1800) : w(simtest::FreshWorld(cls)) {
    w->active = 1;
    cpu.k = cpu.db = 3;
    cpu.pc = pc;
    cpu.dp = dp;
    cpu.sp = 0x1EF0;
    cpu.i = 1;
    // The first 8 KB gets a varying pattern (1, 30, 59 and so on) instead of zeros, so a missed or
    // misplaced store is less likely to match by chance. Two fixtures start with identical bytes,
    // which lets whole-RAM comparisons work.
    for (uint32_t i = 0; i < 0x2000; ++i) wram[i] = uint8_t(i * 29 + 1);
  }
  uint16_t Word(uint32_t at) const { return uint16_t(wram[at] | wram[at + 1] << 8); }
  void Put(uint32_t at, uint16_t v) {
    wram[at] = uint8_t(v);
    wram[at + 1] = uint8_t(v >> 8);
  }
  uint32_t HalfWidth() const { return KvWorldFieldWidth(w, 0); }
  // A half-grid block with land value L, density P, and police coverage Q over its
  // eighth-grid cell.
  void Block(uint32_t c, uint32_t r, uint8_t L, uint8_t P, uint16_t Q) {
    const uint32_t i = c + r * HalfWidth();
    w->fields[0][i] = L;
    w->fields[3][i] = P;
    // One police word covers 4 x 4 half-grid blocks. With a half width of 240, block (10, 10) is
    // land and density index 2410, but police index 2 * 60 + 2 = 122, bytes 244 and 245. Setting
    // another block in the same 4 x 4 group replaces the coverage of all sixteen.
    const uint32_t q = (r / 4) * (HalfWidth() / 4) + c / 4;
    w->fields[11][2 * q] = uint8_t(Q);
    w->fields[11][2 * q + 1] = uint8_t(Q >> 8);
  }
  void Crime(uint32_t c, uint32_t r, int16_t offset) {
    // The crime cell takes its column and row from D + 8 and D + 10, so cpu.dp must have its final
    // value before this call. The offset at $0C71 is an absolute address and doubles as the key of
    // the backend's records.
    Put(cpu.dp + 8u, uint16_t(c));
    Put(cpu.dp + 10u, uint16_t(r));
    Put(0x0C71, uint16_t(offset));
  }
};

// The crime cell's cost as the formula gives it, written out independently.
uint32_t CrimeCost(uint32_t L, uint32_t P, uint32_t Q, int32_t offset, bool dl, bool carried) {
  // A direct-page access on the 65816 takes one more cycle when the low byte of D is not zero. The
  // base costs include that cycle, and z = 1 takes it off again for a page-aligned D; d is the
  // opposite case, for costs written without it.
  const int32_t z = dl ? 0 : 1, d = 1 - z;
  const int32_t lowland = L >= 128 ? 0 : 128 - int32_t(L);
  // The two tests of L differ on purpose: at exactly 128 the lowland term is already 0, yet the
  // cheaper branch is still taken. For L = 100, P = 50 and an aligned D this gives 106 - 9 - 2 + 3
  // = 98. Those inputs with no offset and no police add 8, then 72, then 29, for 207 cycles, or
  // 216 when the total carries.
  int32_t l = 106 - 9 * z - 2 * (L <= 128) + (lowland + int32_t(P) < 256 ? 3 : 7 + d);
  // The sum is cut to 16 bits and read as signed before it is clamped. With L = 1, P = 255 and
  // offset 32767 it is 127 + 255 + 32767 = 33149, which reads as -32387 and ends as 0 rather than
  // 300.
  const int32_t sum = int16_t(uint16_t(lowland + int32_t(P) + offset));
  int32_t h;
  if (sum < 0) {
    h = 0;
    l += 10 + d;
  } else if (sum < 300) {
    h = sum;
    l += 8;
  } else {
    h = 300;
    l += 17 + d;
  }
  // Coverage is subtracted after the clamp to 300, and the result then has its own limits of 0 and
  // 250. A clamped 300 with coverage 60 gives 240, while with coverage 0 it is cut to 250.
  if (h < int32_t(Q)) l += 71 - 4 * z;
  else if (h - int32_t(Q) < 250) l += 77 - 5 * z;
  else l += 79 - 5 * z;
  // A carry out of the low word of the running total costs extra cycles for raising the high word:
  // 10, or 9 when D is page-aligned.
  return uint32_t(carried ? l + 41 - 3 * z : l + 31 - 2 * z);
}

// Runs each row with D on and off a page boundary, and with a low total that is far from or close
// to wrapping. Besides the stored crime value it pins registers, leftover stack words and cached
// indices, because the native cell has to leave the same state for the code that follows.
TEST(CrimeStage, ValueAndCellCostsFollowTheRule) {
  struct Case {
    const char *what;
    uint8_t L, P;
    uint16_t Q;
    int16_t offset;
    uint32_t crime;
  };
  const Case cases[] = {
      {"low land value and density", 100, 50, 0, 0, 78},
      {"land value 128 and up adds nothing", 200, 20, 0, 0, 20},
      {"land value exactly 128", 128, 20, 0, 5, 25},
      {"police above the sum", 200, 20, 30, 0, 0},
      {"a negative offset below zero", 100, 0, 0, -100, 0},
      {"sum clamped at 300, crime at 250", 1, 255, 0, 0, 250},
      {"sum clamped at 300, less police", 1, 255, 60, 0, 240},
      {"density carries past 255", 1, 200, 27, 0, 250},
      {"police subtracted", 1, 100, 27, 0, 200},
      {"a large positive offset wraps to negative", 1, 255, 0, 32767, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(KvCrimeValue(k.L, k.P, k.Q, k.offset), k.crime);
    for (uint16_t dp : {0x1800, 0x1810}) {
      for (uint16_t total : {0x0100, 0xFFF0}) {
        Fixture f(2, 0x9EB0, dp);
        f.Block(41, 27, k.L, k.P, k.Q);
        f.Crime(41, 27, k.offset);
        f.Put(dp + 0u, 7);
        f.Put(dp + 4u, total);
        f.Put(dp + 6u, 3);
        // With 0xFFF0 in the low word, a crime of 16 or more carries into the high word at D + 6,
        // which goes from 3 to 4. Rows whose crime is 0 do not carry even there.
        const bool carried = total + k.crime > 0xFFFF;
        EXPECT_EQ(crime_cell(f.w, &f.cpu, f.wram.data(), 400), CrimeCost(k.L, k.P, k.Q, k.offset, dp & 0xFF, carried));
        const uint32_t index = 41 + 27 * f.HalfWidth();
        EXPECT_EQ(f.w->fields[1][index], k.crime);
        EXPECT_EQ(f.Word(dp + 0u), 8);
        EXPECT_EQ(f.Word(dp + 4u), uint16_t(total + k.crime));
        EXPECT_EQ(f.Word(dp + 6u), carried ? 4 : 3);
        EXPECT_EQ(f.cpu.c, carried);
        EXPECT_EQ(f.cpu.z, carried ? 0 : uint16_t(total + k.crime) == 0);
        EXPECT_EQ(f.cpu.a, uint16_t(total + k.crime));
        EXPECT_EQ(f.cpu.x, index);
        EXPECT_EQ(f.cpu.mf, 0);
        EXPECT_EQ(f.cpu.pc, 0x9F47);
        // A 65816 push writes at S and then lowers it, so a word that was pushed and pulled again
        // remains at S - 1 and S, with a deeper one at S - 3. The native cell must leave these
        // remains, since comparisons cover the whole of work RAM.
        EXPECT_EQ(f.Word(f.cpu.sp - 1u), index);
        EXPECT_EQ(f.Word(f.cpu.sp - 3u), 0x9F0C);
        EXPECT_EQ(f.Word(0x0B3F), 41 / 4);
        EXPECT_EQ(f.Word(0x0B3D), 27 / 4);
        EXPECT_EQ(f.w->block_index[0], index);
        // Block (41, 27) lies in eighth-grid cell (10, 6). With 60 such cells in a row that is
        // index 6 * 60 + 10 = 370, next to the half-grid index 41 + 27 * 240 = 6521.
        EXPECT_EQ(f.w->block_index[2], (27u / 4) * (f.HalfWidth() / 4) + 41 / 4);
        EXPECT_EQ(f.w->cells[4], 82);
        EXPECT_EQ(f.wram[0x0B85], 82);
        EXPECT_EQ(f.wram[0x0B86], 54);
      }
    }
  }
}

// Land value 0 marks a vacant block, which skips the formula. With density 255 and offset 200 the
// formula would give 128 + 255 + 200 = 583, clamped to 300 and then cut to 250, so the expected 0
// shows that the vacant path was taken.
TEST(CrimeStage, VacantBlocksGetNoCrimeWhateverTheirDensity) {
  for (uint16_t dp : {0x1800, 0x1811}) {
    Fixture f(1, 0x9EB0, dp);
    f.Block(70, 40, 0, 255, 0);
    const uint32_t index = 70 + 40 * 120;
    // The old value has to be nonzero, or a path that forgot to store the 0 would go unnoticed.
    f.w->fields[1][index] = 99;
    f.Crime(70, 40, 200);
    const uint32_t d = dp & 0xFF ? 1 : 0;
    // Its budget must exceed 54 + 2d.
    EXPECT_EQ(vacant_crime_cell(f.w, &f.cpu, f.wram.data(), 54 + 2 * d), 0u);
    // The general cell handles vacant blocks too, at their own lower cost, so a caller need not
    // test the land value first.
    EXPECT_EQ(crime_cell(f.w, &f.cpu, f.wram.data(), 400), 42 + 2 * d);
    EXPECT_EQ(f.w->fields[1][index], 0);
    // Only the low byte of A is replaced by the zero: index 4870 is $1306, and $1300 remains.
    EXPECT_EQ(f.cpu.a, index & 0xFF00);
    EXPECT_EQ(f.cpu.x, index);
    EXPECT_EQ(f.cpu.z, 1);
    EXPECT_EQ(f.cpu.c, 0);
    EXPECT_EQ(f.cpu.mf, 1);
    EXPECT_EQ(f.cpu.pc, 0x9F47);
    EXPECT_EQ(f.cpu.cyclesUsed, 5);
    EXPECT_EQ(f.Word(f.cpu.sp - 1u), 0x9EB9);
    // These words still hold the half-grid column and row. The full cell ends with them divided by
    // 4 for the police lookup, a step that a vacant block does not reach.
    EXPECT_EQ(f.Word(0x0B3F), 70);
    EXPECT_EQ(f.Word(0x0B3D), 40);
  }
}

// A crime backend computed on the CPU.
struct CrimeDouble {
  std::vector<uint32_t> words;
  uint16_t key = 0;
  const KvWorld *world = nullptr;
};
CrimeDouble s_crime;

void crime_begin(void *, const KvWorld *w, uint16_t key) {
  const uint32_t hw = KvWorldFieldWidth(w, 0), hh = KvWorldFieldHeight(w, 0);
  s_crime.words.assign(size_t(hw) * hh * 3, 0);
  for (uint32_t r = 0; r < hh; ++r)
    for (uint32_t c = 0; c < hw; ++c) {
      const uint32_t q = (r / 4) * (hw / 4) + c / 4;
      const uint16_t police = uint16_t(w->fields[11][2 * q] | w->fields[11][2 * q + 1] << 8);
      const uint32_t i = c + r * hw;
      // Each record is built from the land value, density and police word as they are now. Tests
      // must therefore finish filling the fields before they call crime_begin.
      KvFieldCrimeWords(KvFieldCrimeSource(w->fields[0][i], w->fields[3][i], police), key, &s_crime.words[3 * i]);
    }
  s_crime.key = key;
  s_crime.world = w;
}
const uint32_t *crime_data(void *, const KvWorld *w, uint16_t key) {
  // Hands out records only for the same world and the same key. Null tells the caller that there
  // is no usable job.
  return w == s_crime.world && key == s_crime.key ? s_crime.words.data() : nullptr;
}
const KvStencilBackend kCrimeDouble = {nullptr, nullptr, nullptr, crime_begin, crime_data, nullptr, nullptr};

// Runs one block through the plain cell and through the span fed by the backend double, and
// requires the same cost, CPU record, work RAM and crime field.
TEST(CrimeStage, SpanFromTheBackendEqualsTheCpuCell) {
  struct Case {
    const char *what;
    uint8_t L, P;
    uint16_t Q;
    uint16_t dp, total;
  };
  const Case cases[] = {
      {"ordinary block", 90, 40, 3, 0x1800, 10},
      {"the sum carries, D off a page", 1, 255, 0, 0x1811, 0xFFF0},
      {"vacant block", 0, 99, 0, 0x1800, 10},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture cpu_path(3, 0x9EB0, k.dp), span_path(3, 0x9EB0, k.dp);
    for (Fixture *f : {&cpu_path, &span_path}) {
      f->Block(300, 200, k.L, k.P, k.Q);
      f->Crime(300, 200, -7);
      f->Put(k.dp + 4u, k.total);
    }
    const uint32_t cost = crime_cell(cpu_path.w, &cpu_path.cpu, cpu_path.wram.data(), 400);
    ASSERT_GT(cost, 0u);
    // The span writes into this same world, so the cell's field and its cached index are copied
    // out before the second run.
    const std::vector<uint8_t> crime_field(cpu_path.w->fields[1], cpu_path.w->fields[1] + 480 * 400);
    const uint32_t header = cpu_path.w->block_index[0];
    // The same world for the span (the two fixtures share the program's first world).
    span_path.Block(300, 200, k.L, k.P, k.Q);
    KvWorldGuestSetStencilBackend(&kCrimeDouble);
    // The job is started by hand once the inputs are in place. Its key, -7 as 16 bits, must equal
    // the offset that Crime stored at $0C71, or crime_data returns null.
    crime_begin(nullptr, span_path.w, uint16_t(-7));
    // With the budget of one cell the advance after it does not fit: the span is the cell.
    // (A vacant cell asks for more than it costs.)
    const uint32_t budget = k.L ? cost : 55 + (k.dp & 0xFF ? 2 : 0);
    EXPECT_EQ(crime_field_span(span_path.w, &span_path.cpu, span_path.wram.data(), budget), cost);
    kvtest::ExpectSameRecord(cpu_path.cpu, span_path.cpu);
    EXPECT_EQ(cpu_path.wram, span_path.wram);
    EXPECT_EQ(header, span_path.w->block_index[0]);
    EXPECT_EQ(0, std::memcmp(crime_field.data(), span_path.w->fields[1], crime_field.size()));
    // A vacant block is settled without a backend record, so it is not counted. The other rows
    // expect 1 rather than a running sum, so the count has to start again between cases.
    EXPECT_EQ(KvWorldGuestCrimeGpuCells(), k.L ? 1u : 0u);
    // The backend is shared program state, and leaving the double installed would let it serve
    // later tests.
    KvWorldGuestSetStencilBackend(nullptr);
  }
}

TEST(CrimeStage, SpanOverAPassEqualsTheCpuCellsAndTheirAdvances) {
  // The span's advance is the smoothing stage's grid-loop advance, found in the dispatcher.
  const KvDispatchStepFn advance = KvDispatchDefaultStage("spatial_advance");
  if (!advance) GTEST_SKIP() << "no grid-loop advance in this build";
  Fixture span(1, 0x9EB0, 0x1811), cells(1, 0x9EB0, 0x1811);
  KvWorld *w = span.w;  // both fixtures share the program's first world
  std::mt19937 rng(17);
  for (uint32_t r = 0; r < 100; ++r)
    for (uint32_t c = 0; c < 120; ++c)
      span.Block(c, r, rng() % 3 ? uint8_t(rng()) : 0, uint8_t(rng()), uint16_t(rng() % 300));
  for (Fixture *f : {&span, &cells}) {
    f->Crime(0, 90, -40);
    // Starting at row 90 of 100 keeps the pass short. A low word of 0xF000 is 4096 short of
    // wrapping, so the carry can occur inside the pass.
    f->Put(f->cpu.dp + 4u, 0xF000);
  }
  const std::vector<uint8_t> before(w->fields[1], w->fields[1] + 12000);
  // The CPU path: a cell, then the advance, until the pass is done.
  uint64_t cpu_cycles = 0;
  // The cell leaves the program counter at $9F47, and the advance either brings it back to $9EB0
  // for the next block or moves on, which ends the loop.
  while (cells.cpu.pc == 0x9EB0) {
    const uint32_t a = crime_cell(w, &cells.cpu, cells.wram.data(), 400);
    ASSERT_GT(a, 0u);
    const uint32_t b = advance(w, &cells.cpu, cells.wram.data(), nullptr, 1000);
    ASSERT_GT(b, 0u);
    cpu_cycles += a + b;
  }
  const std::vector<uint8_t> crime(w->fields[1], w->fields[1] + 12000);
  // Puts back the crime field from before the cell run, so the span has to produce every value
  // itself and cannot inherit the reference results.
  std::memcpy(w->fields[1], before.data(), before.size());
  KvWorldGuestSetStencilBackend(&kCrimeDouble);
  crime_begin(nullptr, w, uint16_t(-40));
  uint64_t span_cycles = 0;
  // The dispatcher offers the advance at $9F47 where a span stopped before it.
  while (span.cpu.pc == 0x9EB0 || span.cpu.pc == 0x9F47) {
    const uint32_t n = span.cpu.pc == 0x9EB0 ? crime_field_span(w, &span.cpu, span.wram.data(), 4096)
                                             : advance(w, &span.cpu, span.wram.data(), nullptr, 4096);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, 4096u);
    span_cycles += n;
  }
  // The two paths are sliced differently, so only the sums over the pass can be compared. A span
  // must charge exactly what its cells and advances would have cost singly.
  EXPECT_EQ(span_cycles, cpu_cycles);
  kvtest::ExpectSameRecord(cells.cpu, span.cpu);
  EXPECT_EQ(cells.wram, span.wram);
  EXPECT_EQ(0, std::memcmp(crime.data(), w->fields[1], crime.size()));
  EXPECT_GT(KvWorldGuestCrimeGpuCells(), 0u);
  KvWorldGuestSetStencilBackend(nullptr);
}

// A span that cannot rely on its records must return 0 and change neither the CPU record nor work
// RAM, so that the block can still be run another way from the same state.
TEST(CrimeStage, SpanRefusesAStaleRecordAnotherKeyAndNoBackend) {
  Fixture f(2, 0x9EB0);
  f.Block(10, 10, 50, 50, 0);
  f.Crime(10, 10, 0);
  KvWorldGuestSetStencilBackend(&kCrimeDouble);
  crime_begin(nullptr, f.w, 0);
  struct Case {
    const char *what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"the density changed since the job", [&] { f.w->fields[3][10 + 10 * 240] = 51; }},
      {"the police coverage changed", [&] { f.w->fields[11][2 * (2 + 2 * 60)] = 1; }},
      {"another key", [&] { f.Put(0x0C71, 1); }},
      {"no crime data", [&] { KvWorldGuestSetStencilBackend(nullptr); }},
      {"S below its window", [&] { f.cpu.sp = 0x1003; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The job ran once, before the loop, for land 50, density 50, no coverage and key 0. Restoring
    // exactly those inputs makes its records valid again, so each refusal comes from that row's
    // change alone.
    f.Block(10, 10, 50, 50, 0);
    f.Crime(10, 10, 0);
    f.cpu.sp = 0x1EF0;
    KvWorldGuestSetStencilBackend(&kCrimeDouble);
    c.spoil();
    const Interp816 before = f.cpu;
    const std::vector<uint8_t> wram = f.wram;
    EXPECT_EQ(crime_field_span(f.w, &f.cpu, f.wram.data(), 100000), 0u);
    kvtest::ExpectSameRecord(before, f.cpu);
    EXPECT_EQ(wram, f.wram);
  }
  KvWorldGuestSetStencilBackend(nullptr);
}

// ---- centre closeness ----------------------------------------------------------------------------

struct Closeness : Fixture {
  Closeness(int cls, uint16_t dp = 0x1800) : Fixture(cls, 0xA25C, dp) {
    cpu.mf = 1;
    cpu.sp = 0x1EF0;
  }
  void Cursor(uint32_t c, uint32_t r) {
    // The largest class has 3840 / 8 = 480 columns on this grid, which do not fit in a byte, so
    // its cursor uses words. For the other classes the bytes at D + 1 and D + 3 keep the fill
    // pattern and must not affect the result.
    if (KvWorldClass(w) == 5) {
      Put(cpu.dp, uint16_t(c));
      Put(cpu.dp + 2u, uint16_t(r));
    } else {
      wram[cpu.dp] = uint8_t(c);
      wram[cpu.dp + 2] = uint8_t(r);
    }
  }
  int16_t Value(uint32_t c, uint32_t r) const {
    const uint32_t i = c + r * KvWorldFieldWidth(w, 12);
    return int16_t(w->fields[12][2 * i] | w->fields[12][2 * i + 1] << 8);
  }
};

// The score is 64 minus 4 per quotient step, with the deduction limited to 128. On the 240 x 200
// map the quotient is half the sum of the column and row distances in half-grid steps: the far
// corner has 112 / 2 = 56, whose 224 is cut to 128, giving -64. On 3840 x 3200 a step is 16 times
// as long, so 8 rows of this grid are one step and score 60.
TEST(ClosenessStage, CellScoresByDistanceFromTheCentre) {
  struct Case {
    const char *what;
    int cls;
    bool valid;
    uint16_t centre_c, centre_r;  // world cells (classes 2 and up) or the game's bytes (class 1)
    uint32_t c, r;
    int16_t value;
    bool near;
  };
  const Case cases[] = {
      {"the centre cell, 240 x 200", 1, false, 60, 52, 15, 13, 64, true},
      {"far corner, 240 x 200", 1, false, 60, 52, 0, 0, -64, false},
      {"distance 2 x 16 half-grid steps: quotient 16", 1, false, 60, 52, 15, 5, 64 - 64, true},
      {"quotient 17", 1, false, 60, 50, 15, 4, -4, false},
      {"no centre set: the middle of the map", 2, false, 0, 0, 30, 25, 64, true},
      {"the world's centre, 960 x 800", 3, true, 480, 480, 60, 60, 64, true},
      {"3840 x 3200, one quotient step", 5, true, 1920, 1600, 240, 192, 60, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (uint16_t dp : {0x1800, 0x1810}) {
      Closeness f(k.cls, dp);
      if (k.cls == 1) {
        f.wram[0x0BAB] = uint8_t(k.centre_c);
        f.wram[0x0BAC] = uint8_t(k.centre_r);
      } else {
        f.w->centre_valid = k.valid;
        f.w->centre_column = k.centre_c;
        f.w->centre_row = k.centre_r;
      }
      f.Cursor(k.c, k.r);
      EXPECT_EQ(terrain_quality_cell(f.w, &f.cpu, f.wram.data(), 140), 95u + (dp & 0xFF ? 9 : 0));
      EXPECT_EQ(f.Value(k.c, k.r), k.value);
      EXPECT_EQ(int16_t(f.cpu.a), k.value);
      // A subtraction that does not borrow leaves carry set on the 65816, so `near` holds for
      // scores of 0 and up. Quotient 16 gives 0 without a borrow; quotient 17 gives 64 - 68 = -4
      // with one.
      EXPECT_EQ(f.cpu.c, k.near);
      EXPECT_EQ(f.cpu.n, k.value < 0);
      EXPECT_EQ(f.Word(dp + 6u), 64 - k.value);
      EXPECT_EQ(f.Word(f.cpu.sp - 1u), 0xA273);
      EXPECT_EQ(f.cpu.x, uint16_t(2 * (k.c + k.r * KvWorldFieldWidth(f.w, 12))));
      EXPECT_EQ(f.cpu.pc, 0xA288);
    }
  }
}

TEST(ClosenessStage, SpanEqualsTheCellsAndResumesAtEverySplit) {
  for (uint16_t dp : {0x1800, 0x1822}) {
    SCOPED_TRACE(dp);
    const uint32_t d = dp & 0xFF ? 1 : 0;
    // Reference values from the single cell.
    Closeness ref(1, dp);
    ref.wram[0x0BAB] = 40;
    ref.wram[0x0BAC] = 70;
    std::vector<int16_t> expect;
    for (uint32_t r = 0; r < 25; ++r)
      for (uint32_t c = 0; c < 30; ++c) {
        ref.cpu.pc = 0xA25C;
        ref.Cursor(c, r);
        ASSERT_GT(terrain_quality_cell(ref.w, &ref.cpu, ref.wram.data(), 140), 0u);
        expect.push_back(ref.Value(c, r));
      }
    // Each of the 30 x 25 cells costs 95 + 9d plus 13 + 2d for the step to the next column. The 24
    // row changes and the end of the pass come on top, so an aligned D gives 81000 + 360 + 11 =
    // 81371 cycles.
    const uint32_t whole = 750 * (108 + 11 * d) + 24 * (15 + 3 * d) + (11 + 2 * d);
    // 216 + 22d is the price of two cells with their steps and the smallest budget the span
    // accepts, so it gives the finest splitting.
    for (uint32_t budget : {100000u, 216 + 22 * d, 1000u, 4321u}) {
      SCOPED_TRACE(budget);
      Closeness f(1, dp);
      f.wram[0x0BAB] = 40;
      f.wram[0x0BAC] = 70;
      f.Cursor(0, 0);
      // The reference run used the same world and left its answers in this field. Overwriting all
      // 750 words makes a cell that the span skips show up.
      std::memset(f.w->fields[12], 0x55, 1500);
      uint32_t total = 0;
      while (f.cpu.pc == 0xA25C) {
        const uint32_t n = terrain_quality_span(f.w, &f.cpu, f.wram.data(), budget);
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, budget);
        total += n;
      }
      EXPECT_EQ(total, whole);
      EXPECT_EQ(f.cpu.pc, 0xA298);
      EXPECT_EQ(f.cpu.cyclesUsed, 2);
      EXPECT_EQ(f.wram[dp], 30);
      EXPECT_EQ(f.wram[dp + 2], 25);
      EXPECT_EQ(f.cpu.c, 1);
      EXPECT_EQ(f.cpu.z, 1);
      EXPECT_EQ(f.cpu.x, 2 * 749);
      EXPECT_EQ(f.Word(dp + 6u), uint16_t(64 - expect.back()));
      for (uint32_t i = 0; i < 750; ++i) ASSERT_EQ(f.Value(i % 30, i / 30), expect[i]) << i;
    }
  }
}

// Each row breaks one entry condition, and the budget rows sit one cycle under the minimum of two
// cells: 215 for 2 * 108 and 237 for 2 * 119.
TEST(ClosenessStage, SpanDeclines) {
  struct Case {
    const char *what;
    uint16_t dp, sp;
    uint8_t m;
    uint32_t budget;
  };
  const Case cases[] = {
      {"D below $1000", 0x0FF0, 0x1EF0, 1, 1000},
      {"S below $1008", 0x1800, 0x1007, 1, 1000},
      {"the stack meets the frame", 0x1800, 0x1802, 1, 1000},
      {"16-bit accumulator", 0x1800, 0x1EF0, 0, 1000},
      {"budget below 216", 0x1800, 0x1EF0, 1, 215},
      {"budget below 238 off a page", 0x1810, 0x1EF0, 1, 237},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Closeness f(1, k.dp);
    f.cpu.sp = k.sp;
    f.cpu.mf = k.m;
    f.Cursor(3, 3);
    const Interp816 before = f.cpu;
    const std::vector<uint8_t> wram = f.wram;
    EXPECT_EQ(terrain_quality_span(f.w, &f.cpu, f.wram.data(), k.budget), 0u);
    kvtest::ExpectSameRecord(before, f.cpu);
    EXPECT_EQ(wram, f.wram);
  }
}

// ---- zone score ----------------------------------------------------------------------------------

TEST(ZoneScore, Table) {
  struct Case {
    const char *what;
    uint16_t pc, a;
    uint8_t L, R;
    uint32_t cost;
    uint16_t a_out, y_out;
    uint8_t c, z, n;
    uint16_t pc_out;
  };
  const Case cases[] = {
      {"$9A31 with a site", 0x9A31, 5, 0, 0, 13, 0, 0, 1, 1, 0, 0x9A3D},
      {"$9A31 without", 0x9A31, 0, 0, 0, 11, uint16_t(-1000), uint16_t(-1000), 1, 0, 1, 0x9A3D},
      {"$99D2 without a site", 0x99D2, 0, 0, 0, 11, uint16_t(-3000), uint16_t(-3000), 1, 0, 1, 0x99DD},
      {"$9A0E without a site", 0x9A0E, 0, 0, 0, 9, 0, uint16_t(-3000), 1, 1, 0, 0x9A30},
      {"land over pollution by 94", 0x99D2, 1, 100, 6, 84, 8, 8, 1, 0, 0, 0x99DD},
      {"land over pollution by 93", 0x99D2, 1, 100, 7, 84, uint16_t(-24), uint16_t(-24), 0, 0, 1, 0x99DD},
      {"pollution above land", 0x99D2, 1, 10, 20, 85, uint16_t(-3000), uint16_t(-3000), 0, 0, 1, 0x99DD},
      {"capped at 6000", 0x99D2, 1, 250, 0, 86, 3000, 3000, 1, 0, 0, 0x99DD},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(2, k.pc);
    f.cpu.a = k.a;
    f.w->cells[4] = 301;
    f.w->cells[5] = 123;
    // World cell (301, 123) halves to (150, 61), rounding down. The odd coordinates check that
    // rounding.
    const uint32_t half = 150 + 61 * 240;
    f.w->fields[0][half] = k.L;
    f.w->fields[2][half] = k.R;
    EXPECT_EQ(zone_score(f.w, &f.cpu, f.wram.data(), 140), k.cost);
    EXPECT_EQ(f.cpu.a, k.a_out);
    EXPECT_EQ(f.cpu.y, k.y_out);
    EXPECT_EQ(f.cpu.c, k.c);
    EXPECT_EQ(f.cpu.z, k.z);
    EXPECT_EQ(f.cpu.n, k.n);
    EXPECT_EQ(f.cpu.pc, k.pc_out);
    // Rows without a site, and the $9A31 row, are not expected to look up a block, so the index
    // and coordinate words are checked just where land and pollution are read.
    if (k.pc == 0x99D2 && k.a) {
      EXPECT_EQ(f.cpu.x, half);
      EXPECT_EQ(f.w->block_index[0], half);
      EXPECT_EQ(f.Word(0x0B3F), 150);
      EXPECT_EQ(f.Word(0x0B3D), 61);
      EXPECT_EQ(f.Word(f.cpu.sp - 1u), 0x99E7);
    }
  }
  // $9A0E reads the eighth cell's centre closeness.
  Fixture f(1, 0x9A0E);
  f.cpu.a = 1;
  // On this map class the cell position comes from the bytes at $0B85 and $0B86. Cell (17, 33)
  // divided by 8 is (2, 4), index 2 + 4 * 30 = 122, and the word stored there is $FFC0, or -64.
  f.wram[0x0B85] = 17;
  f.wram[0x0B86] = 33;
  const uint32_t eighth = 2 + 4 * 30;
  f.w->fields[12][2 * eighth] = 0xC0;
  f.w->fields[12][2 * eighth + 1] = 0xFF;
  EXPECT_EQ(zone_score(f.w, &f.cpu, f.wram.data(), 140), 59u);
  EXPECT_EQ(f.cpu.a, 0xFFC0);
  EXPECT_EQ(f.cpu.x, 2 * eighth);
  EXPECT_EQ(f.cpu.c, 0);
  EXPECT_EQ(f.cpu.n, 1);
  EXPECT_EQ(f.cpu.pc, 0x9A30);
  EXPECT_EQ(f.cpu.cyclesUsed, 6);
  EXPECT_EQ(f.Word(f.cpu.sp - 1u), 0x9A27);
  EXPECT_EQ(f.w->block_index[2], eighth);
  // Declines: an 8-bit accumulator, a short budget, a cell outside the world.
  for (int spoil = 0; spoil < 3; ++spoil) {
    Fixture g(2, 0x99D2);
    g.cpu.a = 1;
    // A class 2 world is 480 cells wide, so column 480 is the first one outside it.
    g.w->cells[4] = spoil == 2 ? 480 : 10;
    g.cpu.mf = spoil == 0;
    const Interp816 before = g.cpu;
    EXPECT_EQ(zone_score(g.w, &g.cpu, g.wram.data(), spoil == 1 ? 139 : 140), 0u);
    kvtest::ExpectSameRecord(before, g.cpu);
  }
}

// ---- the dispatcher ------------------------------------------------------------------------------

TEST(FieldStages, TheDispatcherTakesEachAtItsAddress) {
  std::vector<uint8_t> rom(524288, 0);
  struct Case {
    const char *what;
    uint16_t pc;
    uint8_t m;
    uint16_t after;
  };
  const Case cases[] = {
      {"crime cell", 0x9EB0, 0, 0x9F47},         {"centre closeness", 0xA25C, 1, 0xA25C},
      {"zone score", 0x9A31, 0, 0x9A3D},         {"coverage fill", 0x8287, 0, 0x8287},
      {"coverage pack", 0x9F7D, 1, 0x9F7D},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(1, k.pc);
    f.cpu.mf = k.m;
    f.cpu.x = f.cpu.y = 0;
    f.Block(5, 5, 100, 10, 0);
    f.Crime(5, 5, 0);
    // Clears the loop cursor at D + 0 to D + 3, where the fill pattern would otherwise give the
    // span stages an arbitrary starting position.
    f.wram[0x1800] = f.wram[0x1801] = f.wram[0x1802] = f.wram[0x1803] = 0;
    f.cpu.a = 1;
    const uint32_t c = KvWorldGuestKernelStep(f.w, &f.cpu, f.wram.data(), rom.data(), 524288, 1000);
    EXPECT_GT(c, 0u);
    EXPECT_LE(c, 1000u);
    EXPECT_EQ(f.cpu.pc, k.after);
  }
}

}  // namespace
