// The land stage: the block routine's native steps on synthetic worlds. Cross-path
// equalities (whole block == first half + second half, field job == CPU path, the finish's
// predictor == its charge, one big budget == any split of it resumed), the edge cases of
// the land value, and declines that change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "sim/storage/field_rules.h"
#include "sim/world/guest_runtime.h"
#include "sim/stages/land_stage.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"

namespace {

constexpr uint16_t kTilePalette[] = {0,   0,   0,   3,   17,  39,  40,  47,  48,  63,  64,  80,  96,  127, 200,
                                     509, 581, 615, 631, 647, 698, 703, 740, 775, 784, 851, 852, 868, 900, 1000};

struct State {
  KvWorld *world;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  Interp816 cpu{};
  uint32_t D() const { return cpu.dp; }
  uint16_t Word(uint32_t at) const { return uint16_t(wram[at] | wram[at + 1] << 8); }
  void SetWord(uint32_t at, uint16_t v) {
    wram[at] = uint8_t(v);
    wram[at + 1] = uint8_t(v >> 8);
  }
};

// A world of `cls` with random tiles from the palette, random fields, and a CPU at `pc`
// working on block (c, r).
void Prepare(State *s, KvWorld *world, int cls, uint32_t seed, uint16_t pc, uint32_t c, uint32_t r, bool dl) {
  s->world = world;
  KvWorldSetClass(world, uint32_t(cls));
  simtest::RandomiseWorld(world, seed);
  world->active = 1;
  std::mt19937 rng(seed);
  const uint32_t cells = KvWorldWidth(world) * KvWorldHeight(world);
  for (uint32_t i = 0; i < cells; ++i) world->tiles[i] = uint16_t(kTilePalette[rng() % 30] | (rng() & 0x8000));
  simtest::FillRandom(s->wram.data(), 0x2000, seed * 7 + 1);
  Interp816 &cpu = s->cpu;
  cpu = Interp816{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.mf = 1;
  cpu.dp = uint16_t(dl ? 0x1822 : 0x1800);
  cpu.sp = 0x1F00;
  cpu.pc = pc;
  cpu.a = uint16_t(rng());
  cpu.x = uint16_t(rng());
  cpu.y = uint16_t(rng());
  s->SetWord(cpu.dp + 8, uint16_t(c));
  s->SetWord(cpu.dp + 10, uint16_t(r));
  s->SetWord(cpu.dp + 4, uint16_t(rng()));
  s->wram[cpu.dp + 16] = 0;
}

void ExpectSame(const State &a, const State &b) {
  kvtest::ExpectSameRecord(a.cpu, b.cpu);
  EXPECT_EQ(0, std::memcmp(a.wram.data(), b.wram.data(), a.wram.size()));
  EXPECT_TRUE(simtest::SameWorld(a.world, b.world));
}


TEST(LandStage, TilePackAgreesWithTheTileCostAndPollution) {
  for (uint32_t t = 0; t < 1024; ++t) {
    SCOPED_TRACE(t);
    const uint32_t pk = KvLandTilePack(t);
    for (bool dl : {false, true})
      EXPECT_EQ((pk >> 16 & 0xFF) + (dl ? pk >> 24 & 0xF : 0), KvLandTileCycles(t, dl));
    EXPECT_EQ(pk & 0xFFFF, t >= 40 ? KvLandTilePollution(t, nullptr) : 0u);
    EXPECT_EQ(pk >> 31, t >= 40 ? 1u : 0u);
    EXPECT_EQ(pk >> 30 & 1, t >= 48 ? 1u : 0u);
  }
  // A block of tiles below 40 has no pollution sum, no developed tile and no residue.
  uint32_t w[5];
  KvLandBlockWords(0, 5, 39, 0, w);
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w[2], 30u);
  EXPECT_EQ(w[4], (4u << 16) | (9 + 27 + 27 + 9));
}

// A block's land words by its tiles one after another (the per-tile steps' order), from
// their packs: the pollution sum, the score that tiles 1-39 raise by 15 and reward tiles
// set to 255, the developed count, the last pollution call's residue, the cycle sums.
void BlockWordsTileByTile(const uint16_t t[4], uint32_t out[5]) {
  uint32_t pollution = 0, score = 0, developed = 0, last = 0, low = 0, high = 0;
  for (int k = 0; k < 4; ++k) {
    const uint32_t n = t[k] & 0x3FF, pk = KvLandTilePack(n);
    pollution += pk & 0xFFFF;
    if (n >= 40) last = 0x20000000u | n << 16 | (pk & 0xFFFF);
    if (pk >> 29 & 1) score = 255;
    else score += 15 * (pk >> 28 & 1);
    developed += n >= 48;
    low += pk >> 16 & 0xFF;
    high += pk >> 24 & 0xF;
  }
  out[0] = t[0] | uint32_t(t[1]) << 16;
  out[1] = t[2] | uint32_t(t[3]) << 16;
  out[2] = (pollution & 0xFFFF) << 16 | score;
  out[3] = developed << 26 | last;
  out[4] = high << 16 | low;
}

TEST(LandStage, BlockWordsFollowTheTilesInOrder) {
  // The edges of every tile class, in random blocks with random high bits.
  static const uint16_t kTiles[] = {0,   1,   39,  40,  47,  48,  63,  64,  95,  96,  127, 128, 508, 509, 580,
                                    581, 614, 615, 646, 647, 697, 698, 702, 703, 774, 775, 784, 851, 852, 868};
  std::mt19937 rng(17);
  for (int i = 0; i < 20000; ++i) {
    uint16_t t[4];
    for (uint16_t &v : t) v = uint16_t((rng() & 0xFC00) | kTiles[rng() % std::size(kTiles)]);
    uint32_t want[5], got[5];
    BlockWordsTileByTile(t, want);
    KvLandBlockWords(t[0], t[1], t[2], t[3], got);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(want[k], got[k]) << k << ": " << t[0] << " " << t[1] << " " << t[2] << " " << t[3];
  }
}

TEST(LandStage, PollutionSubroutineTable) {
  struct Case {
    uint16_t a, value;
    uint32_t cycles;
    uint8_t carry;
  };
  const Case cases[] = {{0, 0, 54, 0},      {64, 10, 49, 1},   {95, 25, 41, 1},  {127, 60, 20, 1},
                        {128, 0, 42, 0},    {509, 50, 50, 0},  {614, 0, 61, 0},  {630, 60, 63, 0},
                        {646, 0, 71, 0},    {697, 60, 73, 0},  {868, 0xFFD8, 28, 1}, {698, 0, 75, 1},
                        {0x8123, 0, 75, 1}};
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a);
    State s;
    Prepare(&s, w, 1, 3, 0x9E0C, 0, 0, false);
    s.cpu.a = c.a;
    s.SetWord(s.cpu.sp + 1, 0x9DFD);
    const Interp816 before = s.cpu;
    EXPECT_EQ(KvWorldGuestLandStageStep(w, &s.cpu, s.wram.data(), c.cycles - 1), 0u);
    kvtest::ExpectSameRecord(before, s.cpu);
    ASSERT_EQ(KvWorldGuestLandStageStep(w, &s.cpu, s.wram.data(), c.cycles), c.cycles);
    EXPECT_EQ(s.cpu.a, c.value);
    EXPECT_EQ(s.cpu.y, c.value);
    EXPECT_EQ(s.cpu.c, c.carry);
    EXPECT_EQ(s.cpu.mf, 0);
    EXPECT_EQ(s.cpu.pc, 0x9DFE);
    EXPECT_EQ(s.cpu.sp, 0x1F02);
  }
}

TEST(LandStage, EmptyTerrainBlocks) {
  struct Case {
    uint16_t t[4];
    bool dl;
    uint32_t cost;
  };
  const Case cases[] = {{{0, 0, 0, 0}, false, 273}, {{0, 0, 0, 0}, true, 289}, {{5, 0, 39, 0}, false, 309},
                        {{5, 6, 7, 8}, true, 4 * 20 + 16 + 273}};
  KvWorld *w = simtest::FreshWorld(2);
  for (const Case &c : cases) {
    State s;
    Prepare(&s, w, 2, 5, 0x9CDF, 7, 9, c.dl);
    const uint32_t W = KvWorldWidth(w), tile = 18 * W + 14;
    w->tiles[tile] = c.t[0];
    w->tiles[tile + 1] = c.t[1];
    w->tiles[tile + W] = c.t[2];
    w->tiles[tile + W + 1] = c.t[3];
    const uint32_t half = 9 * (W / 2) + 7, quarter = 4 * (W / 4) + 3;
    const uint8_t f15 = w->fields[15][quarter];
    uint32_t n = 0;
    for (uint16_t t : c.t) n += t != 0;
    EXPECT_EQ(empty_terrain_cell(w, &s.cpu, s.wram.data(), c.cost + 12), 0u);  // must exceed cost + 12
    ASSERT_EQ(empty_terrain_cell(w, &s.cpu, s.wram.data(), c.cost + 13), c.cost);
    EXPECT_EQ(w->fields[15][quarter], uint8_t(f15 + 15 * n));
    EXPECT_EQ(w->fields[0][half], 0);
    EXPECT_EQ(w->fields[13][half], 0);
    EXPECT_EQ(s.Word(s.D() + 34), 15 * n);
    EXPECT_EQ(s.cpu.pc, 0x9DC9);
    EXPECT_EQ(s.cpu.x, half);
    EXPECT_EQ(w->tile_cursor[0], 2 * tile);
    EXPECT_EQ(s.wram[0x0B85], 14);
  }
  // A developed tile sends the block elsewhere.
  State s;
  Prepare(&s, w, 2, 5, 0x9CDF, 0, 0, false);
  w->tiles[0] = 40;
  EXPECT_EQ(empty_terrain_cell(w, &s.cpu, s.wram.data(), 100000), 0u);
}

// The land value of one developed block against hand-worked values.
TEST(LandStage, LandValueEdges) {
  struct Case {
    const char *what;
    uint16_t tiles[4];
    uint32_t c, r;       // block
    uint8_t f6, f2, f1;  // fields
    uint8_t value;       // field 0 after the finish
    uint8_t f13;
  };
  // Centre of a 480 x 400 world without a valid centre: (120, 100) in half-grid units; k = 4.
  const Case cases[] = {
      {"near the centre", {48, 0, 0, 0}, 120, 100, 10, 20, 0, 126, 0},
      {"far: 136 - 128 = 8", {48, 0, 0, 0}, 0, 0, 0, 0, 0, 8, 0},
      {"40 steps out, 10 of k: 136 - 40", {48, 0, 0, 0}, 160, 100, 0, 0, 0, 96, 0},
      {"43 steps out round down to 10", {48, 0, 0, 0}, 120, 143, 0, 0, 0, 96, 0},
      {"negative stores 1", {48, 0, 0, 0}, 0, 0, 0, 30, 0, 1, 0},
      {"crime lowers by 20", {48, 0, 0, 0}, 120, 100, 0, 0, 190, 116, 0},
      {"clamped at 250", {48, 0, 0, 0}, 120, 100, 200, 0, 0, 250, 0},
      {"pollution wraps and clamps", {868, 48, 48, 48}, 120, 100, 0, 0, 0, 136, 250},
  };
  KvWorld *w = simtest::FreshWorld(2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    Prepare(&s, w, 2, 9, 0x9CDF, c.c, c.r, false);
    w->centre_valid = 0;
    const uint32_t W = KvWorldWidth(w), tile = 2 * c.r * W + 2 * c.c;
    w->tiles[tile] = c.tiles[0];
    w->tiles[tile + 1] = c.tiles[1];
    w->tiles[tile + W] = c.tiles[2];
    w->tiles[tile + W + 1] = c.tiles[3];
    const uint32_t half = c.r * (W / 2) + c.c, quarter = (c.r / 2) * (W / 4) + c.c / 2;
    w->fields[6][quarter] = c.f6;
    w->fields[2][half] = c.f2;
    w->fields[1][half] = c.f1;
    const uint16_t count = s.Word(s.D() + 24);
    ASSERT_GT(land_value_cell(w, &s.cpu, s.wram.data(), 100000), 0u);
    EXPECT_EQ(w->fields[0][half], c.value);
    EXPECT_EQ(w->fields[13][half], c.f13);
    EXPECT_EQ(s.Word(s.D() + 24), uint16_t(count + 1));
    EXPECT_EQ(s.cpu.pc, 0x9DC9);
  }
}

// The finish's developed count is a word: a count of $0100 (low byte 0) is developed.
TEST(LandStage, FinishReadsTheWholeDevelopedCount) {
  KvWorld *w = simtest::FreshWorld(2);
  for (uint16_t count : {0x0000, 0x0001, 0x0100}) {
    SCOPED_TRACE(count);
    State s;
    Prepare(&s, w, 2, 9, 0x9D30, 120, 100, false);
    w->centre_valid = 0;
    s.cpu.mf = 0;
    s.SetWord(s.D() + 14, 0);
    s.SetWord(s.D() + 16, count);
    const uint32_t W = KvWorldWidth(w), half = 100 * (W / 2) + 120, quarter = 50 * (W / 4) + 60;
    w->fields[6][quarter] = 10;
    w->fields[2][half] = 0;
    w->fields[1][half] = 0;
    const uint16_t blocks = s.Word(s.D() + 24);
    ASSERT_GT(land_value_resume(w, &s.cpu, s.wram.data(), 100000), 0u);
    EXPECT_EQ(w->fields[0][half], count ? 146 : 0);
    EXPECT_EQ(s.Word(s.D() + 24), uint16_t(blocks + (count ? 1 : 0)));
  }
}

// Whole block == first half + second half; the finish's predictor == its charge; the
// field job's records == the CPU path.
TEST(LandStage, WholeBlockEqualsItsHalvesAndTheFieldJob) {
  KvWorld *a = simtest::FreshWorld(1);
  KvWorld *b = simtest::FreshSecondWorld(1);
  for (int cls : {1, 2}) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(testing::Message() << "class " << cls << " seed " << seed);
      const uint32_t c = (seed * 37) % (cls == 1 ? 120 : 240), r = (seed * 53) % (cls == 1 ? 100 : 200);
      State whole, halves;
      Prepare(&whole, a, cls, seed, 0x9CDF, c, r, seed & 1);
      Prepare(&halves, b, cls, seed, 0x9CDF, c, r, seed & 1);
      if (seed % 5 == 0) a->centre_valid = b->centre_valid = 1;
      const uint32_t all = land_value_cell(a, &whole.cpu, whole.wram.data(), 100000);
      ASSERT_GT(all, 0u);
      const uint32_t first = land_value_begin(b, &halves.cpu, halves.wram.data(), 100000);
      ASSERT_GT(first, 0u);
      ASSERT_EQ(halves.cpu.pc, 0x9D30);
      const uint32_t predicted = land_value_finish_cycles(b, &halves.cpu, halves.wram.data());
      EXPECT_EQ(land_value_resume(b, &halves.cpu, halves.wram.data(), predicted - 1), 0u);
      EXPECT_EQ(land_value_resume(b, &halves.cpu, halves.wram.data(), predicted), predicted);
      EXPECT_EQ(first + predicted, all);
      ExpectSame(whole, halves);
      if (HasFailure()) return;
    }
  }
}

// The first half moves the tile cursor and, at its end, the 4 x 4 block index; the 2 x 2 block
// index is left to the finish (as the guest's first half calls no 2 x 2 block subroutine), so a
// block split between two paths leaves it where the game's code does.
TEST(LandStage, FirstHalfLeavesTheTwoByTwoIndexToTheFinish) {
  KvWorld *w = simtest::FreshWorld(1);
  for (int cls : {1, 2}) {
    SCOPED_TRACE(cls);
    const uint32_t c = 17, r = 9;
    State s;
    Prepare(&s, w, cls, 3, 0x9CDF, c, r, false);
    const uint32_t W = KvWorldWidth(w);
    w->block_index[0] = 0x12345;
    ASSERT_GT(land_value_begin(w, &s.cpu, s.wram.data(), 100000), 0u);
    ASSERT_EQ(s.cpu.pc, 0x9D30);
    EXPECT_EQ(w->block_index[0], 0x12345u);
    EXPECT_EQ(w->block_index[1], (r / 2) * (W / 4) + c / 2);
    EXPECT_EQ(w->tile_cursor[0], 2 * (2 * r * W + 2 * c));
    ASSERT_GT(land_value_resume(w, &s.cpu, s.wram.data(), 100000), 0u);
    EXPECT_EQ(w->block_index[0], r * (W / 2) + c);
  }
}

// A field-job double that computes the land records on the CPU from the world as it is.
std::vector<uint32_t> g_records;
const KvWorld *g_records_world;
const uint32_t *RecordsData(void *, const KvWorld *w) { return w == g_records_world ? g_records.data() : nullptr; }
void BuildRecords(const KvWorld *w) {
  const uint32_t W = KvWorldWidth(w), H = KvWorldHeight(w);
  g_records.assign(size_t(W / 2) * (H / 2) * 5, 0);
  for (uint32_t r = 0; r < H / 2; ++r)
    for (uint32_t c = 0; c < W / 2; ++c) {
      const uint32_t t = 2 * r * W + 2 * c;
      KvLandBlockWords(w->tiles[t], w->tiles[t + 1], w->tiles[t + W], w->tiles[t + W + 1],
                       &g_records[(size_t(r) * (W / 2) + c) * 5]);
    }
  g_records_world = w;
}

TEST(LandStage, FieldJobRecordsMatchTheCpuPathAndStaleOnesAreIgnored) {
  KvWorld *a = simtest::FreshWorld(2);
  KvWorld *b = simtest::FreshSecondWorld(2);
  const KvStencilBackend backend{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RecordsData};
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    const uint32_t c = (seed * 41) % 240, r = (seed * 29) % 200;
    State cpu_path, job_path;
    Prepare(&cpu_path, a, 2, seed, 0x9CDF, c, r, seed & 1);
    Prepare(&job_path, b, 2, seed, 0x9CDF, c, r, seed & 1);
    BuildRecords(b);
    const bool stale = seed % 7 == 0;
    if (stale) {  // the tile changes after the job: the record no longer applies
      const uint32_t t = 2 * r * 480 + 2 * c;
      a->tiles[t] = b->tiles[t] = uint16_t(b->tiles[t] ^ 0x0001);
    }
    const uint32_t n = land_value_begin(a, &cpu_path.cpu, cpu_path.wram.data(), 100000);
    KvWorldGuestSetStencilBackend(&backend);
    const uint64_t jobs = KvWorldGuestLandGpuCells();
    const uint32_t m = land_value_begin(b, &job_path.cpu, job_path.wram.data(), 100000);
    EXPECT_EQ(KvWorldGuestLandGpuCells() - jobs, stale ? 0u : 1u);
    KvWorldGuestSetStencilBackend(nullptr);
    EXPECT_EQ(n, m);
    ExpectSame(cpu_path, job_path);
    if (HasFailure()) return;
  }
}

// One big budget against every split: a call that declines changes nothing; a call that
// stops after the first half is finished by the second half and the return, with the same
// state and cycles as the whole call.
TEST(LandStage, CallIsResumableAtEveryBudget) {
  KvWorld *ref = simtest::FreshWorld(2);
  KvWorld *run = simtest::FreshSecondWorld(2);
  for (uint32_t seed : {2u, 3u, 8u}) {
    State whole;
    Prepare(&whole, ref, 2, seed, 0x9C3B, 239, 17, seed & 1);
    whole.SetWord(whole.cpu.sp - 1, 0x1234);
    const uint32_t all = land_value_call(ref, &whole.cpu, whole.wram.data(), 100000);
    ASSERT_GT(all, 0u);
    EXPECT_EQ(whole.cpu.pc, 0x9C3B);  // the block advanced to the next row
    EXPECT_EQ(whole.Word(whole.D() + 8), 0);
    EXPECT_EQ(whole.Word(whole.D() + 10), 18);
    // The run's world is prepared once; each budget restores what a call may change.
    State start;
    Prepare(&start, run, 2, seed, 0x9C3B, 239, 17, seed & 1);
    start.SetWord(start.cpu.sp - 1, 0x1234);
    const uint32_t half = 17 * 240 + 239, quarter = 8 * 120 + 119;
    uint8_t header[80];
    std::memcpy(header, run, 80);
    const uint8_t f0 = run->fields[0][half], f13 = run->fields[13][half], f15 = run->fields[15][quarter];
    for (uint32_t budget = 0; budget <= 1600; budget += seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " budget " << budget);
      std::memcpy(static_cast<void *>(run), header, 80);
      run->fields[0][half] = f0;
      run->fields[13][half] = f13;
      run->fields[15][quarter] = f15;
      State s = start;
      const Interp816 before = s.cpu;
      uint32_t used = land_value_call(run, &s.cpu, s.wram.data(), budget);
      ASSERT_LE(used, budget);
      if (!used) {
        kvtest::ExpectSameRecord(before, s.cpu);
        EXPECT_TRUE(start.wram == s.wram);
        EXPECT_EQ(0, std::memcmp(run, header, 80));
        continue;
      }
      if (s.cpu.pc == 0x9D30) {
        used += land_value_resume(run, &s.cpu, s.wram.data(), 100000);
        ASSERT_EQ(s.cpu.pc, 0x9DC9);
        used += land_value_return(run, &s.cpu, s.wram.data(), 100000);
      }
      EXPECT_EQ(used, all);
      kvtest::ExpectSameRecord(whole.cpu, s.cpu);
      EXPECT_TRUE(whole.wram == s.wram);
      EXPECT_EQ(0, std::memcmp(run, ref, 80));
      EXPECT_EQ(run->fields[0][half], ref->fields[0][half]);
      EXPECT_EQ(run->fields[13][half], ref->fields[13][half]);
      EXPECT_EQ(run->fields[15][quarter], ref->fields[15][quarter]);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(simtest::SameWorld(ref, run));
  }
}

// The density loop's call as the block routine's steps run it: a scratch record with S two
// lower and PC $9CDF, empty terrain, the whole block (budget above 1,514), the first half;
// the call's return address on the stack; then the return (with the block advance on the
// larger worlds, as the routine's return step does it).
uint32_t CallByItsSteps(KvWorld *w, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  Interp816 scratch = *cpu;
  scratch.sp = uint16_t(cpu->sp - 2);
  scratch.pc = 0x9CDF;
  uint32_t n = empty_terrain_cell(w, &scratch, wram, budget - 15);
  if (!n && budget > 1514) n = land_value_cell(w, &scratch, wram, budget - 15);
  if (!n) n = land_value_begin(w, &scratch, wram, budget - 6);
  if (!n) return 0;
  wram[cpu->sp - 1] = 0x3D;
  wram[cpu->sp] = 0x9C;
  *cpu = scratch;
  if (cpu->pc != 0x9DC9) return n + 6;
  if (KvWorldClass(w) >= 2) return n + 6 + land_value_return(w, cpu, wram, 100000);
  cpu->sp = uint16_t(cpu->sp + 2);
  cpu->pc = 0x9C40;
  cpu->mf = 1;
  cpu->cyclesUsed = 3;
  return n + 15;
}

// The call against its steps, where the call writes each word once: blocks of every kind
// (empty terrain, tiles 40-47 that leave a stack residue but develop nothing, developed),
// the stack below the direct page and just above DP+34 (where the residue bytes and DP+34's
// word meet), the ends of a row and of the grid, budgets on both sides of 1,514.
TEST(LandStage, CallEqualsItsSteps) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  struct Place {
    uint16_t dp, sp;
  };
  const Place places[] = {{0x1800, 0x1F00}, {0x1822, 0x1100}, {0x1FC0, 0x1006}, {0x1000, 0x1028},
                          {0x1005, 0x102E}, {0x1000, 0x1029}, {0x1011, 0x103B}, {0x1F00, 0x1FFF}};
  static const uint16_t kEmpty[] = {0, 0, 3, 17, 39};
  static const uint16_t kResidue[] = {0, 5, 40, 47};
  const uint32_t budgets[] = {100000, 1515, 1514, 700, 400, 300};
  for (int cls : {1, 2, 3}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      State a, b;
      Prepare(&a, ref, cls, seed, 0x9C3B, 0, 0, false);
      Prepare(&b, run, cls, seed, 0x9C3B, 0, 0, false);
      ref->centre_valid = run->centre_valid = seed & 1;
      const uint32_t W = KvWorldWidth(ref), H = KvWorldHeight(ref);
      std::mt19937 rng(seed * 131 + uint32_t(cls));
      for (int i = 0; i < 120; ++i) {
        const Place &p = places[i % std::size(places)];
        const uint32_t budget = budgets[(i / std::size(places)) % std::size(budgets)];
        uint32_t c = rng() % (W / 2), r = rng() % (H / 2);
        if (i % 5 == 1) c = W / 2 - 1;
        if (i % 10 == 3) c = W / 2 - 1, r = H / 2 - 1;
        const uint32_t kind = rng() % 4, tile = 2 * r * W + 2 * c;
        for (uint32_t at : {tile, tile + 1, tile + W, tile + W + 1}) {
          uint16_t t = kTilePalette[rng() % std::size(kTilePalette)];
          if (kind == 0) t = kEmpty[rng() % std::size(kEmpty)];
          if (kind == 1) t = kResidue[rng() % std::size(kResidue)];
          ref->tiles[at] = run->tiles[at] = uint16_t(t | (rng() & 0x8000));
        }
        SCOPED_TRACE(testing::Message() << "class " << cls << " seed " << seed << " case " << i << " block " << c
                                        << "," << r << " D " << p.dp << " S " << p.sp << " budget " << budget);
        for (State *s : {&a, &b}) {
          s->cpu.pc = 0x9C3B;
          s->cpu.dp = uint16_t(p.dp + (i % 3 == 2 ? 1 : 0));
          s->cpu.sp = p.sp;
          s->cpu.mf = uint8_t(i & 1);
          s->SetWord(s->D() + 8, uint16_t(c));
          s->SetWord(s->D() + 10, uint16_t(r));
          s->SetWord(s->D() + 24, uint16_t(rng() & 1 ? 0xFFFF : i));
        }
        b.wram = a.wram;
        const uint32_t want = CallByItsSteps(ref, &a.cpu, a.wram.data(), budget);
        const uint32_t got = land_value_call(run, &b.cpu, b.wram.data(), budget);
        EXPECT_EQ(got, want);
        kvtest::ExpectSameRecord(a.cpu, b.cpu);
        EXPECT_TRUE(a.wram == b.wram);
        EXPECT_EQ(0, std::memcmp(ref, run, 80));
        const uint32_t half = r * (W / 2) + c, quarter = (r / 2) * (W / 4) + c / 2;
        for (uint32_t f : {0u, 13u}) EXPECT_EQ(ref->fields[f][half], run->fields[f][half]) << "field " << f;
        EXPECT_EQ(ref->fields[15][quarter], run->fields[15][quarter]);
        if (HasFailure()) return;
      }
      EXPECT_TRUE(simtest::SameWorld(ref, run));
    }
  }
}

TEST(LandStage, DeclinesChangeNothing) {
  KvWorld *w = simtest::FreshWorld(2);
  struct Case {
    const char *what;
    uint16_t pc;
    void (*set)(State *);
  };
  const Case cases[] = {
      {"world inactive", 0x9C3B, [](State *s) { s->world->active = 0; }},
      {"wrong PC", 0x9C3C, [](State *) {}},
      {"data bank", 0x9C3B, [](State *s) { s->cpu.db = 0x7E; }},
      {"8-bit index", 0x9C3B, [](State *s) { s->cpu.xf = 1; }},
      {"NMI pending", 0x9CDF, [](State *s) { s->cpu.nmiWanted = 1; }},
      {"stack over the direct page", 0x9C3B, [](State *s) { s->cpu.sp = uint16_t(s->cpu.dp + 30); }},
      {"block outside the half grid", 0x9C3B, [](State *s) { s->SetWord(s->D() + 8, 240); }},
      {"row outside the half grid", 0x9CDF, [](State *s) { s->SetWord(s->D() + 10, 200); }},
      {"resume with 8-bit accumulator", 0x9D30, [](State *s) { s->cpu.mf = 1; }},
      {"return without the call's address", 0x9DC9, [](State *) {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    Prepare(&s, w, 2, 4, c.pc, 3, 4, false);
    s.cpu.mf = 0;
    c.set(&s);
    const Interp816 before = s.cpu;
    const std::vector<uint8_t> wram = s.wram;
    for (auto fn : {land_value_call, empty_terrain_cell, land_value_cell, land_value_begin, land_value_resume,
                    land_value_return, KvWorldGuestLandStageStep})
      EXPECT_EQ(fn(w, &s.cpu, s.wram.data(), 100000), 0u);
    kvtest::ExpectSameRecord(before, s.cpu);
    EXPECT_TRUE(wram == s.wram);
  }
}

TEST(LandStage, SmoothingWordsAgreeWithTheCpuTwin) {
  KvWorld *w = simtest::FreshWorld(1);
  simtest::RandomiseWorld(w, 77);
  KvWorldSetClass(w, 1);
  w->active = 1;
  const KvStencilBackend *twin = KvStencilCpuTwin();
  twin->begin(nullptr, w, 13);
  const uint32_t *words = twin->data(nullptr, w, 13);
  ASSERT_NE(words, nullptr);
  const uint32_t fw = KvWorldFieldWidth(w, 13), fh = KvWorldFieldHeight(w, 13);
  for (uint32_t y = 0; y < fh; ++y)
    for (uint32_t x = 0; x < fw; ++x) {
      ASSERT_EQ(KvFieldSmoothingWord(w->fields[13], fw, fh, x, y), words[y * fw + x]) << x << "," << y;
    }
}

TEST(LandStage, ServiceAndCrimeWords) {
  // Service: a lone cell of 100 among zeros keeps 100 (value 50 in bits 0-15 after the
  // halving, carry 0); its cycles at an inner cell are 10 + 76 + 10 + 10.
  std::vector<uint8_t> f(2 * 9, 0);
  f[2 * 4] = 100;
  EXPECT_EQ(KvFieldServiceWord(f.data(), 3, 3, 1, 1), 50u | 106u << 16);
  // A neighbour sum of 6 adds 6 / 4 + bit 1 of 6 = 2.
  f[2 * 1] = 6;
  EXPECT_EQ(KvFieldServiceWord(f.data(), 3, 3, 1, 1) & 0xFFFF, 51u);
  struct Case {
    uint32_t source, parameter, w0, w1;
  };
  const Case cases[] = {
      {0x00000000, 5, 0, 0},
      // a = 100, b = 0: t = 28, F = 28, G = 33 < 300; c = 0: value 33, h = 14, q = 72.
      {0x00000064, 5, 33u << 8 | 33, (16u << 16) + 106 + 72 + 26},
      // c above G: value 0, J wraps.
      {0x00500064, 5, (uint32_t(33 - 0x50) & 0xFFFF) << 8, (15u << 16) + 106 + 67 + 26},
  };
  for (const Case &c : cases) {
    uint32_t out[3];
    KvFieldCrimeWords(c.source, c.parameter, out);
    EXPECT_EQ(out[0], c.w0);
    EXPECT_EQ(out[1], c.w1);
    EXPECT_EQ(out[2], c.source);
  }
}

}  // namespace
