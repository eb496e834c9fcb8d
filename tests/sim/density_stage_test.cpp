// The density stage against the executor: the game's density walk, its weight routines,
// the terrain smoothing and the pollution loop, laid out at their addresses in a synthetic
// image (tests/fixtures/density_stretch.s), run through the host's path alone and with the
// stage's steps taking what they can, in lockstep at every split of the budget
// (stage_lockstep.h); the density values and costs of the edge tiles as a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "sim/stages/density_stage.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/smoothing_stage.h"
#include "sim/stages/zone_stages.h"
#include "sim_test_util.h"
#include "stage_lockstep.h"
#include "support/fixtures.h"
#include "support/lorom.h"

namespace {

using lockstep::Guest;

constexpr size_t kProperties = 0x184EB;

// The stretch with a property table: bit 0 (a zone tile) for tiles 132-1023 but every
// eleventh, and for a few low tiles.
std::vector<uint8_t> Image() {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("density_stretch")).Build();
  for (uint32_t t = 0; t < 1024; ++t) image[kProperties + t] = uint8_t(((t >= 132 && t % 11) || t == 7 || t == 40) ? 1 : 0);
  return image;
}

// The two neighbour compares of the terrain smoothing take the quarter grid of the world.
void PatchTerrain(std::vector<uint8_t> &image, const KvWorld *w) {
  const uint16_t qw = uint16_t(KvWorldWidth(w) / 4 - 1), qh = uint16_t(KvWorldHeight(w) / 4 - 1);
  const size_t a = kvtest::LoRomBuilder::Offset(3, 0x9FB0), b = kvtest::LoRomBuilder::Offset(3, 0x9FEC);
  image[a] = uint8_t(qw);
  image[a + 1] = uint8_t(qw >> 8);
  image[b] = uint8_t(qh);
  image[b + 1] = uint8_t(qh >> 8);
}

// The world of a case: class, active, the third pair at the map's middle (the cell
// subroutine's bytes are rebuilt around it) and the given fields random.
void World(KvWorld *w, int cls, uint32_t seed, std::initializer_list<int> fields) {
  std::memset(w, 0, 80);
  KvWorldSetClass(w, uint32_t(cls));
  w->active = 1;
  w->cells[4] = uint16_t(KvWorldWidth(w) / 2);
  w->cells[5] = uint16_t(KvWorldHeight(w) / 2);
  for (int f : fields) simtest::FillRandom(w->fields[f], KvWorldFieldSizeWorld(w, f), seed + uint64_t(f));
}

void Frame(Guest &g, uint16_t D, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < 0x2000; ++i) g.bus.wram[i] = uint8_t(rng());
  Interp816 *cpu = g.cpu.get();
  cpu->a = uint16_t(rng());
  cpu->x = uint16_t(rng());
  cpu->y = uint16_t(rng());
  cpu->dp = D;
  cpu->sp = 0x1EF0;
}

// ---- the walk --------------------------------------------------------------------------------

struct Walk {
  int cls;
  uint16_t frame;
  uint32_t c0, r0;          // the first cell
  uint32_t stop_c, stop_r;  // the walk's head at this cell ends the run (240 x 200 only: on larger
                            // worlds the hook jumps over the head); (0, 0): the walk's end
  uint16_t column_sum;      // low word of the column sum (near $FFFF: it carries)
};

lockstep::Case WalkCase(const Walk &p) {
  lockstep::Case c;
  c.setup = [p](Guest &g) {
    World(g.world, p.cls, 40 + uint32_t(p.cls), {13});
    const uint32_t W = KvWorldWidth(g.world), H = KvWorldHeight(g.world);
    std::mt19937 rng(p.frame);
    for (uint32_t r = p.r0; r < H && r < p.r0 + 3; ++r)
      for (uint32_t col = 0; col < W; ++col) {
        uint16_t t = uint16_t(rng() % 1024);
        if (t == 132) t = 133;  // the housing routine is not the stage's
        if (col % 5 == 0) t = uint16_t(886 + rng() % 100);
        if (col % 7 == 0) t = uint16_t(153 + rng() % 450);
        g.world->tiles[r * W + col] = uint16_t(t | (rng() & 0xFC00));
      }
    Frame(g, p.frame, p.frame + p.r0);
    g.Put(p.frame + 0u, p.column_sum);
    g.Put(p.frame + 4u, 0xFF00);  // the row sum carries too
    g.Put(p.frame + 8u, 0xFFFE);  // and the count wraps
    g.Put(p.frame + 16u, uint16_t(p.c0));
    g.Put(p.frame + 18u, uint16_t(p.r0));
    g.cpu->mf = 0;
    g.cpu->pc = 0x9AF7;
  };
  c.done = [p](const Guest &g) {
    const Interp816 *cpu = g.cpu.get();
    if (cpu->pc == 0xA02F) return true;  // the walk is over: the smoothing passes are called
    if (!(p.stop_c || p.stop_r) || cpu->pc != 0x9AF7) return false;
    const uint32_t col = g.Word(p.frame + 16u), r = g.Word(p.frame + 18u);
    return r > p.stop_r || (r == p.stop_r && col >= p.stop_c);
  };
  c.fields = {13};
  return c;
}

uint32_t DensityStep(Guest &g, uint32_t budget) {
  Interp816 *c = g.cpu.get();
  switch (c->pc) {
    case 0x9AF7: case 0x9B5A: return density_scan(g.world, c, g.Wram(), g.image.data(), budget);
    case 0x9B12: return density_owner(g.world, c, g.Wram(), budget);
    default: return 0;
  }
}

struct DensityStage : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void Install() {
    KvProgramForgetImage();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
  }
  void SetUp() override { Install(); }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
};

// Stretches of the walk: the end of a row and the start of the next, the map's last cells;
// both forms of D; three sizes (the world hook takes the advance from 480 x 400 up).
TEST_F(DensityStage, WalkMatchesTheExecutorAtEveryBudget) {
  const Walk walks[] = {
      {1, 0x1800, 230, 10, 5, 11, 0xFFF0}, {1, 0x18F3, 232, 199, 0, 0, 0x0100},
      {2, 0x1800, 470, 399, 0, 0, 0xFE00}, {3, 0x1A11, 955, 799, 0, 0, 0xFFFF},
  };
  for (const Walk &p : walks) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls << " D " << std::hex << p.frame);
    const uint64_t native = lockstep::Run(image, simtest::FreshWorld(p.cls), simtest::FreshSecondWorld(p.cls),
                                          WalkCase(p), DensityStep, lockstep::Budgets(1, 60, {127, 128, 300, 1023,
                                                                                             1024, 1300, 100000}));
    EXPECT_GT(native, 0u);
    if (HasFailure()) return;
  }
}

// The world hook's fast step at the walk's cell ($9AF7) against the executor, on tiles whose
// bits 10-15 are set: the tile word it leaves at $0B89 is the tile number, as the game's.
TEST_F(DensityStage, FastCellReadMatchesTheExecutor) {
  const Walk walks[] = {{1, 0x1800, 230, 10, 5, 11, 0xFFF0}, {2, 0x1800, 470, 399, 0, 0, 0xFE00}};
  for (const Walk &p : walks) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls);
    const uint64_t native = lockstep::Run(
        image, simtest::FreshWorld(p.cls), simtest::FreshSecondWorld(p.cls), WalkCase(p),
        [this](Guest &g, uint32_t) {
          return KvWorldGuestFastStep(g.world, g.cpu.get(), g.Wram(), image.data(), uint32_t(image.size()));
        },
        {100000});
    EXPECT_GT(native, 0u);
    if (HasFailure()) return;
  }
}

// ---- the terrain smoothing and the pollution loop ----------------------------------------------

struct Grid {
  int cls;
  uint16_t frame;
  uint32_t c0, r0;  // from this cell to the loop's end
};

lockstep::Case TerrainCase(const Grid &p) {
  lockstep::Case c;
  c.setup = [p](Guest &g) {
    World(g.world, p.cls, 90, {6, 15});
    Frame(g, p.frame, 5 + p.r0);
    g.Put(p.frame + 0u, uint16_t(p.c0));
    g.Put(p.frame + 2u, uint16_t(p.r0));
    g.Put(0x1EF1, 0xBFFF);  // the loop's return to $03:C000
    g.cpu->pc = 0x9FB7;
  };
  c.done = [](const Guest &g) { return g.cpu->pc == 0xC000; };
  c.fields = {6};
  return c;
}

uint32_t TerrainStep(Guest &g, uint32_t budget) {
  Interp816 *c = g.cpu.get();
  if (c->pc == 0x9FB7 || (c->pc == 0xA01D && KvWorldClass(g.world) >= 4)) return density_cell(g.world, c, g.Wram(), budget);
  if (c->pc == 0xA01D) return spatial_advance(g.world, c, g.Wram(), budget);
  return 0;
}

TEST_F(DensityStage, TerrainSmoothingMatchesTheExecutorAtEveryBudget) {
  const Grid grids[] = {{1, 0x1800, 27, 23}, {1, 0x18F3, 0, 24}, {3, 0x1800, 236, 199}, {4, 0x1A11, 476, 399}};
  for (const Grid &p : grids) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls << " D " << std::hex << p.frame);
    KvWorld *a = simtest::FreshWorld(p.cls), *b = simtest::FreshSecondWorld(p.cls);
    KvWorldSetClass(a, uint32_t(p.cls));
    PatchTerrain(image, a);
    Install();
    EXPECT_GT(lockstep::Run(image, a, b, TerrainCase(p), TerrainStep, lockstep::Budgets(10, 30, {100, 130, 150, 160, 100000})),
              0u);
    if (HasFailure()) return;
  }
}

lockstep::Case PollutionCase(const Grid &p) {
  lockstep::Case c;
  c.setup = [p](Guest &g) {
    World(g.world, p.cls, 60, {2, 13});
    // Zeros, repeats of the largest value and carries of the sum.
    for (uint32_t i = 0; i < KvWorldFieldSizeWorld(g.world, 13); ++i) {
      uint8_t &v = g.world->fields[13][i];
      v = v < 60 ? 0 : v > 200 ? 250 : v;
    }
    Frame(g, p.frame, 9 + p.r0);
    g.Put(p.frame + 8u, uint16_t(p.c0));
    g.Put(p.frame + 10u, uint16_t(p.r0));
    g.Put(p.frame + 0u, 0xFF80);
    g.Put(p.frame + 28u, 200);
    g.Put(0x1EF1, 0xBFFF);
    g.cpu->pc = 0x9C77;
  };
  c.done = [](const Guest &g) { return g.cpu->pc == 0xC000; };
  c.fields = {2};
  return c;
}

uint32_t PollutionStep(Guest &g, uint32_t budget) {
  Interp816 *c = g.cpu.get();
  if (c->pc == 0x9C77) return pollution_cell(g.world, c, g.Wram(), budget);
  if (c->pc == 0x9CB0) return spatial_advance(g.world, c, g.Wram(), budget);
  return 0;
}

TEST_F(DensityStage, PollutionLoopMatchesTheExecutorAtEveryBudget) {
  const Grid grids[] = {{1, 0x1800, 110, 98}, {2, 0x18F3, 230, 199}, {3, 0x1800, 474, 399}};
  for (const Grid &p : grids) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls);
    EXPECT_GT(lockstep::Run(image, simtest::FreshWorld(p.cls), simtest::FreshSecondWorld(p.cls), PollutionCase(p),
                            PollutionStep, lockstep::Budgets(1, 30, {60, 100, 159, 160, 100000})),
              0u);
    if (HasFailure()) return;
  }
}

// ---- the edge tiles --------------------------------------------------------------------------

// One zone tile taken by the scan with a large budget: its value in field 13, Y, and the
// cycles of the scan's tile part (48 + 2d with a tile above 20) plus the owner's; then the
// same tile against the executor at every budget. Tile 132's value is 8 x the houses around
// it, counted by the housing step (for which the image has only a stand-in: both runs take
// the native count there).
TEST_F(DensityStage, EdgeTilesTakeTheirValuesAndCosts) {
  struct Row {
    uint16_t tile;
    uint8_t value;
    int y;  // -1: Y unchanged
    uint32_t owner;  // the owner's cycles with D's low byte 0 and no carries
    int houses = 0;  // house tiles among the eight cells around it
  };
  // Tail without carries, d = 0: 3 + 3 - 2 x [value < 254] + 118. The house count with D - 6
  // ending in $FA: 67 + 39 per house + 27 per other cell.
  const Row rows[] = {
      {886, 254, -1, 22 + 124},         {1022, 254, -1, 22 + 124},
      {153, 128, 2, 77 + 122},          {162, 192, 3, 7 + 77 + 122},
      {171, 254, 4, 14 + 77 + 124},     {180, 254, 5, 21 + 77 + 124},
      {189, 128, 2, 9 + 77 + 122},      {600, 0, -1, 47 + 122},
      {140, 0, -1, 49 + 122},           {311, 0, -1, 73 + 122},
      {324, 64, 1, 95 + 122},           {369, 64, 1, 9 + 95 + 122},
      {513, 64, 1, 101 + 122},          {510, 0, -1, 79 + 122},
      {132, 32, -1, 67 + 4 * 39 + 4 * 27 + 28 + 122, 4},
  };
  image[kProperties + 132] = 1;  // a zone tile here
  Install();
  constexpr uint16_t D = 0x1800;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.tile);
    auto setup = [&row](Guest &g) {
      World(g.world, 1, 3, {13});
      for (int i = 0; i < 9; ++i) g.world->tiles[(30 + i / 3) * 240 + 19 + i % 3] = 0;
      for (int i = 0; i < row.houses; ++i) g.world->tiles[(30 + i / 3) * 240 + 19 + i % 3] = uint16_t(137 + i);
      g.world->tiles[31 * 240 + 20] = row.tile;
      Frame(g, D, row.tile);
      g.Put(D, 0);
      g.Put(D + 4u, 0);
      g.Put(D + 8u, 0);
      g.Put(D + 16u, 20);
      g.Put(D + 18u, 31);
      g.cpu->mf = 0;
      g.cpu->y = 0x7777;
      g.cpu->pc = 0x9AF7;
      g.native = [](Guest &h) {
        return h.cpu->pc == 0x9A3E ? KvWorldGuestHousingStep(h.world, h.cpu.get(), h.Wram(), 800) : 0u;
      };
    };
    KvWorld *w = simtest::FreshWorld(1);
    Guest g(image, w);
    setup(g);
    uint32_t value;
    int32_t y;
    if (row.tile != 132) {
      ASSERT_TRUE(KvDensityValue(row.tile, &value, &y));
      EXPECT_EQ(y, row.y);
    }
    // The scan's tile part (48 with d = 0), the owner, the advance to the next column (16).
    EXPECT_EQ(density_scan(w, g.cpu.get(), g.Wram(), image.data(), 1024), 48u + row.owner + 16u);
    EXPECT_EQ(w->fields[13][15 * 120 + 10], row.value);
    EXPECT_EQ(g.cpu->y, row.y < 0 ? row.tile : uint16_t(row.y));
    EXPECT_EQ(g.Word(D + 8u), 1u);
    EXPECT_EQ(g.Word(D), 20u);
    EXPECT_EQ(g.Word(D + 4u), 31u);
    EXPECT_EQ(g.cpu->pc, 0x9AF7);
    lockstep::Case c;
    c.setup = setup;
    c.done = [](const Guest &h) { return h.cpu->pc == 0x9AF7 && h.Word(D + 16u) == 21; };
    c.fields = {13};
    lockstep::Run(image, simtest::FreshWorld(1), simtest::FreshSecondWorld(1), c, DensityStep,
                  lockstep::Budgets(1, 60, {127, 128, 500, 799, 800, 801, 1023, 1024, 1300, 100000}));
    if (HasFailure()) return;
  }
}

// Under the house count's reference switch the owner leaves tile 132 to the game, and only
// that tile. (The switch is read once per process: the check runs in a child started with it.)
TEST(DensityStageDeathTest, HousingReferenceLeavesTile132ToTheGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Interp816 cpu{};
  cpu.dp = 0x1800;
  cpu.sp = 0x1EF0;
  EXPECT_TRUE(density_owner_layout(&cpu, 132));
  setenv("KV_HOUSING_REFERENCE", "1", 1);
  EXPECT_EXIT(std::exit(!density_owner_layout(&cpu, 132) && density_owner_layout(&cpu, 133) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  unsetenv("KV_HOUSING_REFERENCE");
}

}  // namespace


// ---- the Density kernel ------------------------------------------------------------------------

namespace {

struct DensityKernel : DensityStage {
  void SetUp() override {
    DensityStage::SetUp();
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));  // the other kernels' decodes disagree
    testing::internal::GetCapturedStderr();
  }
};

uint32_t KernelStep(Guest &g, uint32_t budget) {
  return budget == 0 ? KvDensityInstructionStep(g.world, g.cpu.get(), g.Wram(), g.image.data())
                     : KvDensityStep(g.world, g.cpu.get(), g.Wram(), g.image.data(), budget);
}

TEST_F(DensityKernel, BindsToTheStretchAndOwnsItsRanges) {
  EXPECT_TRUE(kKvDensityKernel.engine->enabled);
  EXPECT_EQ(kKvDensityKernel.engine->sites, 175u);
  for (uint16_t pc : {0x9AD7, 0x9B98, 0x9B9C, 0x9BA7, 0x9BAB, 0x9C3D}) EXPECT_TRUE(KvDensityOwns(pc)) << std::hex << pc;
  for (uint16_t pc : {0x9AD6, 0x9B99, 0x9B9B, 0x9BA8, 0x9BAA, 0x9C3E, 0x849E, 0x9A3E})
    EXPECT_FALSE(KvDensityOwns(pc)) << std::hex << pc;
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_DENSITY, 3, 0x9B12));
}

// The pass's frame: ten blocks up to the call of $A13B.
TEST_F(DensityKernel, EntryRunsTheFrameUpToTheFirstCall) {
  KvWorld *w = simtest::FreshWorld(1);
  World(w, 1, 1, {});
  Guest g(image, w);
  Frame(g, 0x1000, 1);
  g.cpu->mf = 1;
  g.cpu->a = 0x5A5A;
  g.cpu->pc = 0x9AD7;
  const Interp816 start = *g.cpu;
  EXPECT_EQ(KvDensityInstructionStep(w, g.cpu.get(), g.Wram(), image.data()), 3u);
  EXPECT_EQ(g.cpu->pc, 0x9AD9);
  EXPECT_EQ(g.cpu->mf, 0);
  *g.cpu = start;
  EXPECT_EQ(KvDensityStep(w, g.cpu.get(), g.Wram(), image.data(), 100000), 34u);
  EXPECT_EQ(g.cpu->dp, 0x0FEC);
  EXPECT_EQ(g.cpu->a, 0x5A5A);
  EXPECT_EQ(g.cpu->sp, start.sp - 4);
  EXPECT_EQ(g.Word(start.sp - 1u), 0x1000);  // the caller's D
  EXPECT_EQ(g.Word(start.sp - 3u), 0x9AE6);  // the call's return address
  EXPECT_EQ(g.cpu->pc, 0xA13B);
  EXPECT_EQ(g.cpu->cyclesUsed, 6);
  // An immediate built for the other width, and the PCs that have no block.
  for (uint16_t pc : {0x9ADD, 0x9B99, 0x9BA8, 0x9C3C, 0x9C3D}) {
    SCOPED_TRACE(pc);
    *g.cpu = start;
    g.cpu->pc = pc;
    const Interp816 before = *g.cpu;
    EXPECT_EQ(KvDensityInstructionStep(w, g.cpu.get(), g.Wram(), image.data()), 0u);
    EXPECT_EQ(KvDensityStep(w, g.cpu.get(), g.Wram(), image.data(), 1000), 0u);
    kvtest::ExpectSameRecord(before, *g.cpu);
  }
}

TEST_F(DensityKernel, WalkMatchesTheExecutorAtEveryBudgetAndInSingleSteps) {
  const Walk walks[] = {{1, 0x1800, 228, 199, 0, 0, 0xFFF0}, {2, 0x18F3, 470, 399, 0, 0, 0xFE00},
                        {3, 0x1800, 955, 799, 0, 0, 0xFFFF}};
  for (const Walk &p : walks) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls);
    EXPECT_GT(lockstep::Run(image, simtest::FreshWorld(p.cls), simtest::FreshSecondWorld(p.cls), WalkCase(p),
                            KernelStep, lockstep::Budgets(0, 60, {200, 1100, 100000})),
              0u);
    if (HasFailure()) return;
  }
}

// From the walk's end: field 3 from field 14, the centre, the pass's end and return.
lockstep::Case FieldsCase(int cls, uint16_t frame, bool counted) {
  lockstep::Case c;
  c.setup = [=](Guest &g) {
    World(g.world, cls, 70, {14});
    g.world->field_index = 12345;
    Frame(g, frame, 3);
    g.Put(frame + 0u, 0x4321);
    g.Put(frame + 8u, counted ? 7 : 0);
    g.Put(frame + 10u, 0);
    g.cpu->sp = 0x1EF0;
    g.Put(0x1EF1, uint16_t(frame + 20));  // the caller's D
    g.Put(0x1EF3, 0xBFFF);
    g.cpu->mf = 0;
    g.cpu->pc = 0x9B75;
  };
  c.done = [](const Guest &g) { return g.cpu->pc == 0xC000; };
  c.fields = {3};
  return c;
}

TEST_F(DensityKernel, FieldsAndCentreMatchTheExecutor) {
  for (int cls : {1, 2}) {
    for (bool counted : {true, false}) {
      SCOPED_TRACE(testing::Message() << "class " << cls << (counted ? " counted" : " none"));
      const std::vector<uint32_t> budgets = cls == 1 && counted ? std::vector<uint32_t>{0, 7, 100000}
                                                                : std::vector<uint32_t>{100000};
      EXPECT_GT(lockstep::Run(image, simtest::FreshWorld(cls), simtest::FreshSecondWorld(cls),
                              FieldsCase(cls, 0x18F3, counted), KernelStep, budgets),
                0u);
      if (HasFailure()) return;
    }
  }
}

// The land-value set-up up to the land routine's entry. (With a large budget the land stage
// takes the routine's first block at $9C3B, past where the test image ends.)
lockstep::Case LandCase(int cls, uint16_t D) {
  lockstep::Case c;
  c.setup = [=](Guest &g) {
    World(g.world, cls, 80, {15});
    g.world->field_index = 777;
    Frame(g, D, 4);
    g.cpu->mf = 1;
    g.cpu->pc = 0x9C11;
  };
  c.done = [](const Guest &g) { return g.cpu->pc == 0x9CDF; };
  c.fields = {15};
  return c;
}

TEST_F(DensityKernel, LandSetUpMatchesTheExecutor) {
  // (On 960 x 800 the field-word stage leaves the compare's N as for a field below 32,768
  // bytes; field 15 has 48,000 there, so the kernel is checked there without that stage.)
  for (int cls : {1, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "class " << cls);
    EXPECT_GT(lockstep::Run(image, simtest::FreshWorld(cls), simtest::FreshSecondWorld(cls), LandCase(cls, 0x1A24),
                            KernelStep,
                            cls == 1 ? std::vector<uint32_t>{0, 5, 17, 60} : std::vector<uint32_t>{cls == 3 ? 17u : 60u}),
              0u);
    if (HasFailure()) return;
  }
}

// Departures on their own: the widened field 15 index beyond the field, the fused compares'
// single steps, the housing routine's entry.
TEST_F(DensityKernel, DeparturesOnTheirEdges) {
  {  // 960 x 800: the byte index 192,000 and X = 0 give 196,608, past field 15's 48,000 bytes
    KvWorld *w = simtest::FreshWorld(3);
    World(w, 3, 1, {});
    Guest g(image, w);
    Frame(g, 0x1800, 2);
    w->field_index = 192000;
    g.cpu->mf = 0;
    g.cpu->x = 0;
    g.cpu->a = 0;
    g.cpu->pc = 0x9C22;
    const Interp816 before = *g.cpu;
    EXPECT_EQ(KvDensityInstructionStep(w, g.cpu.get(), g.Wram(), image.data()), 0u);
    kvtest::ExpectSameRecord(before, *g.cpu);
  }
  {  // 480 x 400: the fused compare and the BNE as one step, 2 at the field's last element
    KvWorld *w = simtest::FreshWorld(2);
    World(w, 2, 1, {});
    Guest g(image, w);
    Frame(g, 0x1800, 2);
    g.cpu->mf = 1;
    g.cpu->pc = 0x9B88;
    w->field_index = 100;
    g.cpu->x = 101;
    EXPECT_EQ(KvDensityInstructionStep(w, g.cpu.get(), g.Wram(), image.data()), 3u);
    EXPECT_EQ(w->field_index, 101u);
    EXPECT_EQ(g.cpu->pc, 0x9B7A);
    g.cpu->pc = 0x9B88;
    w->field_index = KvWorldFieldSizeWorld(w, 0) - 1;
    EXPECT_EQ(KvDensityInstructionStep(w, g.cpu.get(), g.Wram(), image.data()), 2u);
    EXPECT_EQ(g.cpu->pc, 0x9B8D);
    // The walk's INC: the hook and the head's SEP (3), or the call after the last cell (6).
    g.cpu->pc = 0x9B5C;
    g.Put(0x1810, 5);
    g.Put(0x1812, 9);
    EXPECT_EQ(KvDensityInstructionStep(w, g.cpu.get(), g.Wram(), image.data()), 3u);
    EXPECT_EQ(g.cpu->pc, 0x9AF9);
    EXPECT_EQ(g.Word(0x1810), 6u);
    g.cpu->pc = 0x9B5C;
    g.Put(0x1810, 479);
    g.Put(0x1812, 399);
    EXPECT_EQ(KvDensityInstructionStep(w, g.cpu.get(), g.Wram(), image.data()), 6u);
    EXPECT_EQ(g.cpu->pc, 0xA02F);
  }
  {  // tile 132: the JMP to the housing routine (a budget that ends there, since the housing
     // stage would otherwise carry on into the routine)
    KvWorld *w = simtest::FreshWorld(1);
    World(w, 1, 1, {});
    Guest g(image, w);
    Frame(g, 0x1800, 2);
    g.cpu->mf = 0;
    g.cpu->pc = 0x9BD5;
    g.Put(0x0B89, 132);
    EXPECT_EQ(KvDensityStep(w, g.cpu.get(), g.Wram(), image.data(), 22), 5u + 3 + 3 + 3 + 3 + 2 + 3);
    EXPECT_EQ(g.cpu->pc, 0x9A3E);
  }
}

}  // namespace

