// Construction jobs in blocks mode: the same private WRAM, world and counts as the job run one
// instruction at a time, at every budget; the places where the before hook ends a block;
// the per-cell instruction limit; and the native replacements of the tool routine's map code
// against guest versions of that code (tests/fixtures/construction_map_code.s).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/tools/construction_memory.h"
#include "sim/tools/construction.h"
#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "sim_test_util.h"
#include "snes/le_bytes.h"
#include "support/construction_hot_loop.h"
#include "support/fixtures.h"
#include "support/lorom.h"

using namespace simtest;

namespace {

KvConstructionRequest *Request() {
  static KvConstructionRequest *r = static_cast<KvConstructionRequest *>(std::calloc(1, sizeof(KvConstructionRequest)));
  return r;
}

// A tool routine laid on the hot sites of page $01:8E (every instruction but the COP and
// the tail runs in blocks mode): a COP, a 64-pass loop over WRAM $0300-$037F, then a jump
// to the tail at $01:9000, which writes the tool number into the guest map at the cell and
// charges 10 (and stops the CPU on column 99).
std::vector<uint8_t> HotToolImage() {
  const std::vector<uint8_t> tail = {
      0xAD, 0x07, 0x02, 0xEB, 0x85, 0x00, 0xAD, 0x07, 0x02, 0x0A, 0x0A, 0x0A, 0x0A, 0x85, 0x02,
      0xA5, 0x00, 0x38, 0xE5, 0x02, 0x18, 0x6D, 0x05, 0x02, 0x6D, 0x05, 0x02, 0xAA, 0xAD, 0x0D,
      0x02, 0x9F, 0x00, 0x02, 0x7F, 0xAD, 0x05, 0x02, 0xC9, 0x63, 0x00, 0xD0, 0x01, 0xDB, 0xAD,
      0x9D, 0x0B, 0x38, 0xE9, 0x0A, 0x00, 0x8D, 0x9D, 0x0B, 0xE2, 0x20, 0xAD, 0x9F, 0x0B, 0xE9,
      0x00, 0x8D, 0x9F, 0x0B, 0xC2, 0x20, 0x60,
  };
  return kvtest::LoRomBuilder(512 * 1024, 0xEA)
      .Put(kvtest::kHotToolLoopBank, kvtest::kHotToolLoopAt, kvtest::kHotToolLoop)
      .Put(1, 0x9000, tail)
      .Build();
}

struct Outcome {
  int result = -1;
  uint32_t cost = 0, completed = 0, cell_steps = 0;
  uint64_t instructions = 0, block_instructions = 0;
  Interp816 cpu{};
  std::vector<uint8_t> wram;
};

// Runs a request as a job in slices of `budget`, checking that every slice that ends early
// ran exactly its budget.
Outcome RunJob(const std::vector<uint8_t> &image, std::vector<uint8_t> wram, KvWorld *world, bool blocks,
               uint32_t budget) {
  Outcome o;
  KvConstruction *job = KvConstructionBegin(wram.data(), world, image.data(), uint32_t(image.size()), Request());
  EXPECT_NE(job, nullptr);
  if (!job) return o;
  kv_construction_set_blocks(job, blocks);
  for (uint64_t slices = 1; !KvConstructionStep(job, budget); ++slices) {
    EXPECT_EQ(kv_construction_instructions(job), slices * budget);
    if (slices > 1000000) break;
  }
  o.completed = KvConstructionCompleted(job);
  o.cell_steps = kv_construction_cell_steps(job);
  o.instructions = kv_construction_instructions(job);
  o.block_instructions = kv_construction_block_instructions(job);
  o.cpu = *kv_construction_cpu(job);
  o.result = KvConstructionFinish(job, wram.data(), world, &o.cost);
  o.wram = wram;
  KvConstructionFree(job);
  return o;
}

void ExpectSameCpu(const Interp816 &a, const Interp816 &b) {
  EXPECT_EQ(a.a, b.a);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.sp, b.sp);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.dp, b.dp);
  EXPECT_EQ(a.k, b.k);
  EXPECT_EQ(a.db, b.db);
  EXPECT_EQ(interp816_getFlags(&a), interp816_getFlags(&b));
  EXPECT_EQ(a.e, b.e);
  EXPECT_EQ(a.stopped, b.stopped);
}

struct ConstructionBlocks : ::testing::Test {
  std::vector<uint8_t> image = HotToolImage();
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    FillRandom(wram.data(), wram.size(), 3);
    wram[0x0B9D] = 0x40;  // funds $000140 = 320
    wram[0x0B9E] = 0x01;
    wram[0x0B9F] = 0;
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
};

TEST_F(ConstructionBlocks, SameResultAsSingleStepsAtEveryBudget) {
  ASSERT_TRUE(KvConstructionPlan(Request(), 0, 20, 30, 26, 31));  // 14 cells, 140 of 320
  for (uint32_t budget : {1u, 2u, 7u, 64u, 641u, 5000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(budget);
    const Outcome blocks = RunJob(image, wram, nullptr, true, budget);
    const Outcome steps = RunJob(image, wram, nullptr, false, budget);
    EXPECT_EQ(blocks.result, 0);
    EXPECT_EQ(blocks.result, steps.result);
    EXPECT_EQ(blocks.cost, 140u);
    EXPECT_EQ(blocks.cost, steps.cost);
    EXPECT_EQ(blocks.completed, steps.completed);
    EXPECT_EQ(blocks.cell_steps, steps.cell_steps);
    EXPECT_EQ(blocks.instructions, steps.instructions);
    EXPECT_EQ(steps.block_instructions, 0u);
    // The loop runs in blocks mode; the COP, the tail and the 64 passes' exits do not.
    EXPECT_GT(blocks.block_instructions, blocks.instructions / 2);
    ExpectSameCpu(blocks.cpu, steps.cpu);
    EXPECT_TRUE(blocks.wram == steps.wram);
  }
}

TEST_F(ConstructionBlocks, SameWorldAsSingleSteps) {
  KvWorld *a = FreshWorld(1), *b = FreshSecondWorld(1);
  RandomiseWorld(a, 9);
  a->active = 1;
  ASSERT_EQ(KvWorldWidth(a), 240u);
  std::memcpy(b, a, sizeof(KvWorld));
  ASSERT_TRUE(KvConstructionPlanWorld(Request(), a, 2, 100, 150, 110, 150));  // 11 cells on the large map
  for (uint32_t budget : {3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(budget);
    const Outcome blocks = RunJob(image, wram, a, true, budget);
    const Outcome steps = RunJob(image, wram, b, false, budget);
    EXPECT_EQ(blocks.result, 0);
    EXPECT_EQ(blocks.result, steps.result);
    EXPECT_EQ(blocks.cost, steps.cost);
    EXPECT_EQ(blocks.instructions, steps.instructions);
    EXPECT_GT(blocks.block_instructions, 0u);
    ExpectSameCpu(blocks.cpu, steps.cpu);
    EXPECT_TRUE(blocks.wram == steps.wram);
    EXPECT_TRUE(SameWorld(a, b));
  }
}

TEST_F(ConstructionBlocks, BeforeHookEndsTheBlockAtEveryKeptPlace) {
  KvWorld *world = FreshWorld(1);
  world->active = 1;
  ASSERT_TRUE(KvConstructionPlanWorld(Request(), world, 6, 10, 10, 10, 10));
  KvConstruction *job = KvConstructionBegin(wram.data(), world, image.data(), uint32_t(image.size()), Request());
  ASSERT_NE(job, nullptr);
  KvConstructionMemory *m = kv_construction_memory(job);
  Interp816 *cpu = kv_construction_cpu(job);
  const Interp816 start = *cpu;
  struct Case {
    const char *name;
    std::function<void()> set;
    bool runs;
  };
  const Case cases[] = {
      {"hot site", [] {}, true},
      {"routine returned", [&] { cpu->pc = 0x7000; }, false},
      {"footprint write", [&] { cpu->pc = 0xBCAF; }, false},
      {"neighbour probe", [&] { cpu->pc = 0xB7B9; }, false},
      {"site test", [&] { cpu->pc = 0xB928, kvle::put16(&m->wram[0x020D], 6), kvle::put16(&m->wram[0x020F], 8); }, false},
      {"site test, other counter", [&] { cpu->pc = 0xB928, kvle::put16(&m->wram[0x020D], 6), kvle::put16(&m->wram[0x020F], 7); }, true},
      {"site test, other tool", [&] { cpu->pc = 0xB928, kvle::put16(&m->wram[0x020D], 8), kvle::put16(&m->wram[0x020F], 8); }, true},
      {"same PC, bank 0", [&] { cpu->k = 0, cpu->pc = 0xBCAF; }, true},
      {"stopped", [&] { cpu->stopped = 1; }, false},
      {"waiting", [&] { cpu->waiting = 1; }, false},
      {"bus fault", [&] { m->fault = 1; }, false},
      {"COP", [&] { cpu->pc = 0x8E28; }, false},
      {"past the ROM", [&] { cpu->k = 0x7D, cpu->pc = 0xF000; }, false},
      {"block budget spent", [&] { kv_construction_open_block(job, 0); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    *cpu = start;
    cpu->k = 1;
    cpu->pc = 0x8E2A;
    m->fault = 0;
    kv_construction_open_block(job, 2);
    c.set();
    const uint32_t steps = kv_construction_cell_steps(job);
    EXPECT_EQ(build_before(job, cpu), c.runs);
    EXPECT_EQ(kv_construction_cell_steps(job), steps + (c.runs ? 1 : 0));
  }
  // The after hook counts and says whether the block may go on.
  kv_construction_open_block(job, 2);
  EXPECT_TRUE(build_after(job, cpu, 3));
  EXPECT_FALSE(build_after(job, cpu, 3));
  EXPECT_FALSE(build_before(job, cpu));
  KvConstructionFree(job);
  // Without a world the replacement sites are ordinary code.
  job = KvConstructionBegin(wram.data(), nullptr, image.data(), uint32_t(image.size()), Request());
  ASSERT_NE(job, nullptr);
  cpu = kv_construction_cpu(job);
  kv_construction_open_block(job, 5);
  cpu->k = 1;
  for (uint16_t pc : {0xBCAF, 0xB7B9}) {
    cpu->pc = pc;
    EXPECT_TRUE(build_before(job, cpu)) << pc;
  }
  KvConstructionFree(job);
}

TEST_F(ConstructionBlocks, CellFailsAfterTwoHundredThousandSteps) {
  std::vector<uint8_t> spin = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(1, 0x8E28, {0x80, 0xFE}).Build();  // BRA *
  ASSERT_TRUE(KvProgramKeepImage(0, spin.data(), spin.size()));
  ASSERT_TRUE(KvConstructionPlan(Request(), 0, 5, 5, 6, 5));
  const std::vector<uint8_t> before = wram;
  for (uint32_t budget : {0xFFFFFFFFu, 65536u}) {
    SCOPED_TRACE(budget);
    const Outcome blocks = RunJob(spin, wram, nullptr, true, budget);
    const Outcome steps = RunJob(spin, wram, nullptr, false, budget);
    for (const Outcome *o : {&blocks, &steps}) {
      EXPECT_EQ(o->result, 3);
      EXPECT_EQ(o->completed, 1u);  // the failing cell counts; the second is never tried
      EXPECT_EQ(o->cell_steps, 200001u);
      EXPECT_EQ(o->instructions, 200000u);
      EXPECT_TRUE(o->wram == before);
    }
    EXPECT_EQ(blocks.block_instructions, 200000u);
  }
}

// ---- native replacements against the guest code they replace ----------------------------------

constexpr uint32_t kScratchFirst = 0x0250, kScratchEnd = 0x0280;

struct Machine {
  KvConstructionMemory *memory = static_cast<KvConstructionMemory *>(std::calloc(1, sizeof(KvConstructionMemory)));
  Interp816 *cpu = interp816_init(memory, kv_construction_read_bus, kv_construction_write_bus);
  ~Machine() {
    interp816_free(cpu);
    std::free(memory);
  }
};

struct ConstructionReplacement : ::testing::Test {
  std::vector<uint8_t> image;
  KvWorld *world = nullptr;
  Machine native, guest;

  void SetUp() override {
    image.assign(512 * 1024, 0);
    FillRandom(image.data() + 0x10000, 0x10000, 21);  // banks 2 and 3: character words
    const std::vector<uint8_t> code = kvtest::Fixture("construction_map_code");
    ASSERT_LE(code.size(), 0x8000u);
    std::memcpy(image.data() + 0x8000, code.data(), code.size());
    for (uint32_t j = 0; j < 16; ++j) {  // footprint offsets: 3 x 3 first, then 4 x 4
      image[0x8000 + 0x72 + j] = uint8_t(j < 9 ? j % 3 : j % 4);
      image[0x8000 + 0x96 + j] = uint8_t(j < 9 ? j / 3 : j / 4);
    }
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    world = FreshWorld(1);  // 240 x 200
    world->active = 1;
    for (Machine *m : {&native, &guest}) {
      FillRandom(m->memory->wram, 0x10000, 4);
      std::memset(m->memory->wram + 0x10000, 0, 0x10000);
      m->memory->rom = image.data();
      m->memory->rom_size = uint32_t(image.size());
      m->memory->window = KvWorldGuest{};
    }
    native.memory->world = world;
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }

  // A cell's tile word in the world and in the guest's 480-byte-row map at $7F:0000.
  void SetCell(int column, int row, uint16_t word) {
    KvWorldPutCell(world, column, row, word);
    for (Machine *m : {&native, &guest}) kvle::put16(&m->memory->wram[0x10000 + 2 * (row * 240 + column)], word);
  }
  void Wram16(uint32_t at, uint16_t v) {
    for (Machine *m : {&native, &guest}) kvle::put16(&m->memory->wram[at], v);
  }
  void Wram8(uint32_t at, uint8_t v) {
    for (Machine *m : {&native, &guest}) m->memory->wram[at] = v;
  }
  void Enter(uint16_t pc, uint16_t y, uint32_t seed) {
    for (Machine *m : {&native, &guest}) {
      Interp816 *c = m->cpu;
      interp816_reset(c);
      std::mt19937 rng(seed);
      c->a = uint16_t(rng());
      c->x = uint16_t(rng());
      c->y = y;
      c->e = 0;
      interp816_setFlags(c, uint8_t(rng() & 0xC3) | 0x04);  // n v z c random; m = x = d = 0; i = 1
      c->k = 1;
      c->pc = pc;
      c->db = 0x7E;  // the pointers on the stack address WRAM
      c->dp = 0;
      c->sp = 0x1EF0;
    }
  }
  // Runs the guest code to the resume address (true) or until it stops (false).
  bool RunGuest(uint16_t resume) {
    Interp816 *c = guest.cpu;
    for (int n = 0; n < 20000 && !c->stopped; ++n) {
      if (c->k == 1 && c->pc == resume) return true;
      KvProgramExecute(c);
    }
    return false;
  }
  void ExpectSameAsGuest(uint16_t resume) {
    const std::vector<uint8_t> wram_before(native.memory->wram, native.memory->wram + 0x20000);
    ASSERT_TRUE(kv_construction_replace(native.memory, native.cpu));
    ASSERT_TRUE(RunGuest(resume));
    ExpectSameCpu(*native.cpu, *guest.cpu);
    EXPECT_EQ(native.memory->fault, 0);
    EXPECT_EQ(guest.memory->fault, 0);
    EXPECT_EQ(native.memory->multiplicand, guest.memory->multiplicand);
    EXPECT_EQ(native.memory->product, guest.memory->product);
    for (uint32_t a = 0; a < 0x20000; ++a) {
      if (a >= kScratchFirst && a < kScratchEnd) continue;          // the guest code's own words
      if (a >= uint32_t(native.cpu->sp) - 8 && a <= native.cpu->sp) continue;  // its calls
      if (native.memory->wram[a] != guest.memory->wram[a]) {
        ADD_FAILURE() << "WRAM " << std::hex << a << ": native " << int(native.memory->wram[a]) << " guest "
                      << int(guest.memory->wram[a]) << " before " << int(wram_before[a]);
        return;
      }
    }
  }
  void ExpectDeclined() {
    const Interp816 before = *native.cpu;
    const std::vector<uint8_t> wram_before(native.memory->wram, native.memory->wram + 0x20000);
    const uint32_t cursor = world->tile_cursor[2];
    EXPECT_FALSE(kv_construction_replace(native.memory, native.cpu));
    ExpectSameCpu(*native.cpu, before);
    EXPECT_TRUE(std::equal(wram_before.begin(), wram_before.end(), native.memory->wram));
    EXPECT_EQ(world->tile_cursor[2], cursor);
  }
};

TEST_F(ConstructionReplacement, NeighbourProbe) {
  struct Case {
    int column, row;           // the placement ($0205, $0207)
    int16_t dcol, drow;        // the offsets the stack words point at
    uint16_t tile;             // tile word at the neighbour
    uint16_t y;
    bool taken;
  };
  const Case cases[] = {
      {10, 10, 1, 0, 0x0000, 0, true},
      {10, 10, -1, -1, 0x8123, 2, true},
      {0, 50, -1, 0, 0x0000, 4, false},     // left of the map
      {239, 99, 1, 0, 0x0000, 4, false},    // right of the map
      {30, 20, 0, 1, 0x0032, 0, false},     // 50: low nibble 2, the guest's own path
      {30, 20, 0, 1, 0x003C, 0x8000, false},  // 60: low nibble 12
      {30, 20, 0, 1, 0x003D, 0x8000, true},   // 61: low nibble 13
      {30, 20, 2, -3, 0x007F, 6, true},     // 127: low nibble 15
      {30, 20, 2, -3, 0x0080, 6, true},     // 128
  };
  uint32_t seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row << " +" << c.dcol << "," << c.drow);
    Enter(0xB7B9, c.y, seed++);
    Wram16(0x0205, uint16_t(c.column));
    Wram16(0x0207, uint16_t(c.row));
    Wram16(0x1EF1, 0x0400);  // S + 1: the row offsets
    Wram16(0x1EF3, 0x0500);  // S + 3: the column offsets
    Wram16(0x0400 + c.y, uint16_t(c.drow));
    Wram16(0x0500 + c.y, uint16_t(c.dcol));
    const int column = c.column + c.dcol, row = c.row + c.drow;
    if (column >= 0 && column < 240 && row >= 0 && row < 200) SetCell(column, row, c.tile);
    const bool nibble_refused = (c.tile & 0x3FF) >= 48 && (c.tile & 0x3FF) <= 127 && (c.tile & 15) >= 2 && (c.tile & 15) <= 12;
    if (!c.taken) {
      if (column >= 0 && column < 240) {
        EXPECT_TRUE(nibble_refused);
      }
      ExpectDeclined();
      continue;
    }
    ExpectSameAsGuest(0xB821);
    EXPECT_EQ(world->tile_cursor[2], 2u * uint32_t(row * 240 + column));
  }
}

TEST_F(ConstructionReplacement, SiteTest) {
  struct Case {
    const char *name;
    int column, row;
    uint16_t tool, counter;
    uint8_t lenient;
    std::vector<uint16_t> tiles;  // the nine cells, row by row
    bool taken;
  };
  const std::vector<uint16_t> empty(9, 0);
  const Case cases[] = {
      {"empty", 20, 30, 5, 8, 0, empty, true},
      {"far down the map", 200, 126, 6, 8, 0, empty, true},
      {"occupied, strict", 20, 30, 5, 8, 0, {0, 0, 0, 0, 7, 0, 0, 0, 0}, false},
      {"occupied, lenient", 20, 30, 7, 8, 1, {4, 0, 45, 0, 98, 0, 108, 0x8063, 0}, true},
      {"lenient, a tile outside both ranges", 20, 30, 7, 8, 1, {0, 46, 0, 0, 0, 0, 0, 0, 0}, false},
      {"lenient, a tile of 3", 20, 30, 7, 8, 1, {0, 0, 0, 3, 0, 0, 0, 0, 0}, false},
      {"lenient, 109", 20, 30, 7, 8, 1, {0, 0, 0, 0, 0, 0, 0, 0, 109}, false},
      {"beside the right edge", 238, 30, 5, 8, 0, empty, false},
      {"another counter", 20, 30, 5, 7, 0, empty, false},
      {"another tool", 20, 30, 8, 8, 0, empty, false},
  };
  uint32_t seed = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Enter(0xB928, 0x1234, seed++);
    Wram16(0x0205, uint16_t(c.column));
    Wram16(0x0207, uint16_t(c.row));
    Wram16(0x020D, c.tool);
    Wram16(0x020F, c.counter);
    Wram8(0x0195, c.lenient);
    Wram16(0x0225, 0xFFFE);
    Wram16(0x0227, 7);
    for (int j = 0; j < 9; ++j)
      if (c.column + j % 3 < 240) SetCell(c.column + j % 3, c.row + j / 3, c.tiles[size_t(j)]);
    if (!c.taken) {
      ExpectDeclined();
      continue;
    }
    ExpectSameAsGuest(0xB943);
    EXPECT_EQ(world->tile_cursor[2], 2u * uint32_t(c.row * 240 + c.column));
    EXPECT_EQ(kvle::get16(&native.memory->wram[0x020F]), 0);
  }
}

TEST_F(ConstructionReplacement, FootprintTileWrite) {
  struct Case {
    uint16_t index;           // $0217
    uint16_t tile;            // the tile word of the list
    int column, row;          // $0205, $0207
    uint16_t screen_column, screen_row, scroll_x, scroll_y;  // $0211, $0213, $0139, $0137
  };
  const Case cases[] = {
      {0, 0x0123, 10, 10, 3, 4, 0, 0},
      {4, 0x8045, 50, 60, 20, 25, 0x0078, 0x0040},  // powered bit: carry set; both sums wrap 32
      {8, 0x03FF, 237, 198, 30, 31, 0x00F8, 0x00F8},
      {13, 0x0001, 238, 10, 0, 0, 0, 0},             // 4 x 4 cell (1, 3) at column 239
      {15, 0x0200, 238, 10, 0, 0, 0, 0},             // (3, 3): column 241 is outside the map
      {0, 0x0000, 0, 0, 0, 0, 0, 0},                 // X = 0
  };
  uint32_t seed = 200;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    Enter(0xBCAF, 0x5555, seed++);
    Wram16(0x0217, c.index);
    Wram16(0x1EF1, 0x0600);  // S + 1: the tile list
    Wram16(0x0600 + 2 * c.index, c.tile);
    Wram16(0x0205, uint16_t(c.column));
    Wram16(0x0207, uint16_t(c.row));
    Wram16(0x0211, c.screen_column);
    Wram16(0x0213, c.screen_row);
    Wram16(0x0139, c.scroll_x);
    Wram16(0x0137, c.scroll_y);
    ExpectSameAsGuest(0xBCC2);
    const int dx = c.index < 9 ? c.index % 3 : c.index % 4, dy = c.index < 9 ? c.index / 3 : c.index / 4;
    const int column = c.column + dx, row = c.row + dy;
    if (column < 240 && row < 200) {
      EXPECT_EQ(world->tile_cursor[2], 2u * uint32_t(row * 240 + column));
      EXPECT_EQ(KvWorldCell(world, column, row), c.tile);
    } else {
      EXPECT_EQ(world->tile_cursor[2], kKvWorldNoCursor);
    }
  }
}

TEST_F(ConstructionReplacement, DeclinesOutsideItsEntryConditions) {
  Enter(0xBCAF, 0, 7);
  native.cpu->mf = 1;
  ExpectDeclined();
  Enter(0xBCAF, 0, 7);
  native.cpu->dp = 0x0100;
  ExpectDeclined();
  Enter(0xBCAF, 0, 7);
  native.cpu->d = 1;
  ExpectDeclined();
  Enter(0xBCAF, 0, 7);
  native.cpu->k = 0;
  ExpectDeclined();
  Enter(0xBCAE, 0, 7);
  ExpectDeclined();
  native.memory->world = nullptr;
  Enter(0xBCAF, 0, 7);
  EXPECT_FALSE(kv_construction_replace(native.memory, native.cpu));
}

}  // namespace

// A whole job whose tool routine reaches the neighbour probe: on the large world the job takes
// it natively (one instruction), without a world the guest code runs; both leave the same
// probe results in WRAM.
TEST_F(ConstructionReplacement, JobTakesTheProbeNativelyOnTheWorld) {
  // $01:8E28: PEA $0500; PEA $0400; LDY #0; JMP $B7B9. $01:B821: PLX; PLX; RTS.
  const uint8_t tool[] = {0xF4, 0x00, 0x05, 0xF4, 0x00, 0x04, 0xA0, 0x00, 0x00, 0x4C, 0xB9, 0xB7};
  std::memcpy(image.data() + 0x8000 + 0x0E28, tool, sizeof tool);
  const uint8_t tail[] = {0xFA, 0xFA, 0x60};
  std::memcpy(image.data() + 0x8000 + 0x3821, tail, sizeof tail);
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  std::vector<uint8_t> wram(0x20000);
  FillRandom(wram.data(), 0x10000, 8);
  kvle::put16(&wram[0x0400], uint16_t(-2));  // row offset
  kvle::put16(&wram[0x0500], 3);             // column offset
  const int column = 10 + 3, row = 10 - 2;
  KvWorldPutCell(world, column, row, 0x0155);
  kvle::put16(&wram[0x10000 + 2 * (row * 240 + column)], 0x0155);
  ASSERT_TRUE(KvConstructionPlan(Request(), 0, 10, 10, 10, 10));
  world->tile_cursor[2] = 1234;
  std::vector<uint8_t> results[2];
  uint64_t instructions[2];
  for (int with_world = 0; with_world < 2; ++with_world) {
    std::vector<uint8_t> w = wram;
    KvConstruction *job = KvConstructionBegin(w.data(), with_world ? world : nullptr, image.data(), uint32_t(image.size()),
                                              Request());
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(KvConstructionStep(job, 0xFFFFFFFFu));
    instructions[with_world] = kv_construction_instructions(job);
    uint32_t cost = 1;
    EXPECT_EQ(KvConstructionFinish(job, w.data(), with_world ? world : nullptr, &cost), 0);
    EXPECT_EQ(cost, 0u);
    KvConstructionFree(job);
    // The probe's words (the call's own $0205-$020C are the live ones again after the commit,
    // so the results are read from the work RAM the probe writes besides them).
    results[with_world] = {w[0x0079], w[0x007A], w[0x0243], w[0x0244], w[0x0245], w[0x0246], w[0x0247], w[0x0248]};
  }
  EXPECT_EQ(instructions[1], 8u);  // PEA, PEA, LDY, JMP, the probe, PLX, PLX, RTS
  EXPECT_GT(instructions[0], 40u);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(kvle::get16(&results[1][0]), row * 240);
  EXPECT_EQ(world->tile_cursor[2], 1234u);  // the live cursors are kept over the copy's
}
