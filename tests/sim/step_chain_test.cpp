// The dispatcher's step chain: which rows each mode (frame executor, development lane, city
// lane) tries at a PC, and in which order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/routing/kernel_dispatch.h"
#include "sim_test_util.h"

namespace {

bool owns_a000(uint32_t pc) { return pc == 0xA000; }
uint32_t declines(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }

struct StepChain : ::testing::Test {
  KvWorld *world = nullptr;
  Interp816 cpu{};
  void SetUp() override {
    world = simtest::FreshWorld(1);
    world->active = 1;
    // A tile lookup kernel that owns $01:A000 only.
    KvDispatchTable t = *KvDispatchDefaultTable();
    t.tile_lookup = KvDispatchKernel{owns_a000, declines, nullptr, nullptr, nullptr};
    KvDispatchInstall(&t);
  }
  void TearDown() override {
    KvDispatchInstall(nullptr);
    simtest::ForgetGuestState();
  }
  // Every gate open, every budget non-zero.
  KvStepContext Open() {
    return KvStepContext{world, &cpu, nullptr, nullptr, 0, nullptr, nullptr, 100, 4096, 4096,
                         true,  true, false,   false,   false};
  }
  std::vector<std::string> Order(KvStepMode mode, const KvStepContext &step, uint8_t bank, uint16_t pc) {
    cpu.k = bank;
    cpu.pc = pc;
    uint8_t rows[32];
    const uint32_t n = KvDispatchChainOrder(mode, step, rows, 32);
    uint32_t count = 0;
    const KvStepRow *table = KvDispatchChainRows(&count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n && i < 32; ++i) names.push_back(table[rows[i]].name);
    return names;
  }
};

// Each row is tried, at a PC it names, by exactly the modes it serves, and every mode tries
// the rows at a PC in the table's one order.
TEST_F(StepChain, EveryModeOverEachRowsPc) {
  uint32_t count = 0;
  const KvStepRow *rows = KvDispatchChainRows(&count);
  ASSERT_GT(count, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    const KvStepRow &row = rows[i];
    uint32_t pc = row.first;
    while (row.pcs && !row.pcs(pc) && pc < row.last) ++pc;
    if (row.slot == KV_KERNEL_TILE_LOOKUP) pc = 0xA000;
    if (row.name == std::string("spatial, no world")) pc = 0x88F3;  // the postpass's first PC
    const uint8_t bank = (row.banks & KV_STEP_BANK_00) ? 0x00 : (row.banks & KV_STEP_BANK_01) ? 0x01 : 0x03;
    world->active = row.name == std::string("spatial, no world") ? 0 : 1;
    for (KvStepMode mode : {KV_STEP_FRAME, KV_STEP_DEVELOPMENT, KV_STEP_CITY}) {
      SCOPED_TRACE(std::string(row.name) + " mode " + std::to_string(mode) + " pc " + std::to_string(pc));
      cpu.k = bank;
      cpu.pc = uint16_t(pc);
      uint8_t order[32];
      const uint32_t n = KvDispatchChainOrder(mode, Open(), order, 32);
      bool tried = false;
      for (uint32_t j = 0; j < n; ++j) {
        tried = tried || order[j] == i;
        if (j) {
          EXPECT_LT(order[j - 1], order[j]) << "one order for every mode";
        }
      }
      EXPECT_EQ(tried, (row.modes & mode) != 0);
    }
  }
}

// The orders the modes walk at the PCs where the hand-ordered chains met.
TEST_F(StepChain, OrdersAtTheSharedPcs) {
  using Names = std::vector<std::string>;
  const KvStepContext open = Open();
  const Names development = {"housing", "development batch", "spatial", "fast", "guest instruction"};
  EXPECT_EQ(Order(KV_STEP_FRAME, open, 3, 0x9A3E), development);
  EXPECT_EQ(Order(KV_STEP_DEVELOPMENT, open, 3, 0x9A3E), development);
  EXPECT_EQ(Order(KV_STEP_CITY, open, 3, 0x9A3E), development);
  const Names site = {"house site", "development batch", "spatial", "fast", "guest instruction"};
  for (KvStepMode mode : {KV_STEP_FRAME, KV_STEP_DEVELOPMENT, KV_STEP_CITY}) EXPECT_EQ(Order(mode, open, 3, 0x987F), site);
  // The random routine: the math batch before the spatial kernels, its instruction step
  // before the guest's.
  const Names random = {"development batch", "math",  "spatial", "fast", "math instruction",
                        "guest instruction"};
  EXPECT_EQ(Order(KV_STEP_DEVELOPMENT, open, 3, 0x9035), random);
  EXPECT_EQ(Order(KV_STEP_CITY, open, 3, 0x9035), random);
  // Bank $00: the sprite and wait steps are the frame's alone.
  EXPECT_EQ(Order(KV_STEP_FRAME, open, 0, 0x9080), (Names{"sprite", "sprite instruction", "fast"}));
  EXPECT_EQ(Order(KV_STEP_FRAME, open, 0, 0x9311), (Names{"wait", "fast", "wait instruction"}));
  EXPECT_EQ(Order(KV_STEP_DEVELOPMENT, open, 0, 0x9311), (Names{"fast", "wait instruction"}));
  EXPECT_EQ(Order(KV_STEP_CITY, open, 0, 0x9311), (Names{"fast"}));
  EXPECT_EQ(Order(KV_STEP_FRAME, open, 1, 0xA000), (Names{"tile lookup", "fast", "guest instruction"}));
}

// The gates, budgets and guards that leave rows out.
TEST_F(StepChain, GatesBudgetsAndGuards) {
  using Names = std::vector<std::string>;
  KvStepContext step = Open();
  step.native = false;  // native simulation off: the spatial batch and the fast step only
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 3, 0xA395), (Names{"spatial", "fast"}));
  step = Open();
  step.developing = false;
  step.atomic_off = true;
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 3, 0xA395), (Names{"math", "spatial", "fast"}));
  step.math_off = true;
  step.spatial_off = true;
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 3, 0xA395), (Names{"fast"}));
  step = Open();
  step.line_budget = 0;  // no line budget: no sprite batch, tile lookup or wait fast-forward
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 0, 0x9080), (Names{"sprite instruction", "fast"}));
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 1, 0xA000), (Names{"fast", "guest instruction"}));
  step = Open();
  step.batch_budget = 0;
  step.developing = false;
  EXPECT_EQ(Order(KV_STEP_CITY, step, 3, 0xA395), (Names{"fast", "guest instruction"}));
  // The land stage's return: the fast step with a budget of 192, development, or a small A.
  step = Open();
  step.developing = false;
  step.return_budget = 191;
  cpu.a = 0x3F8;
  EXPECT_EQ(Order(KV_STEP_CITY, step, 3, 0x9DCA), (Names{"spatial", "guest instruction"}));
  step.return_budget = 192;
  EXPECT_EQ(Order(KV_STEP_CITY, step, 3, 0x9DCA), (Names{"spatial", "fast, land return", "guest instruction"}));
  step.return_budget = 0;
  cpu.a = 0x0020;
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 3, 0x9DCA), (Names{"spatial", "fast, land return", "guest instruction"}));
  // Without the large world, the frame and the city lane still run the kernels that need
  // none (the postpass at $88F3); the development lane does not.
  world->active = 0;
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 3, 0x88F3), (Names{"spatial, no world", "fast", "guest instruction"}));
  EXPECT_EQ(Order(KV_STEP_CITY, step, 3, 0x88F3), (Names{"spatial, no world", "fast", "guest instruction"}));
  EXPECT_EQ(Order(KV_STEP_DEVELOPMENT, step, 3, 0x88F3), (Names{"fast", "guest instruction"}));
  EXPECT_EQ(Order(KV_STEP_FRAME, step, 3, 0x9A3E), (Names{"fast", "guest instruction"}));
}

// The PCs the program lane leaves to the frame's chain in bank $00, and the lanes' sites.
TEST_F(StepChain, ClaimsAndLaneSites) {
  EXPECT_TRUE(KvDispatchChainClaims(KV_STEP_FRAME, 0x00, 0x905C));
  EXPECT_TRUE(KvDispatchChainClaims(KV_STEP_FRAME, 0x00, 0x90DC));
  EXPECT_FALSE(KvDispatchChainClaims(KV_STEP_FRAME, 0x00, 0x90DD));
  EXPECT_TRUE(KvDispatchChainClaims(KV_STEP_FRAME, 0x00, 0x930D));
  EXPECT_FALSE(KvDispatchChainClaims(KV_STEP_FRAME, 0x00, 0x930E));
  EXPECT_FALSE(KvDispatchChainClaims(KV_STEP_FRAME, 0x00, 0x8000)) << "the fast step names no bank";
  EXPECT_TRUE(KvDispatchChainClaims(KV_STEP_FRAME, 0x01, 0xA000));
  EXPECT_FALSE(KvDispatchChainClaims(KV_STEP_FRAME, 0x01, 0xA001));
  EXPECT_FALSE(KvDispatchChainClaims(KV_STEP_CITY, 0x00, 0x905C));
  struct Case {
    uint16_t pc;
    bool development, city;
  };
  const Case cases[] = {
      {0x842F, true, true},   {0x8297, false, true},  {0x9035, true, true},   {0x90C5, false, true},
      {0x9255, false, false}, {0x9301, false, false}, {0x93B7, false, false}, {0x9A92, true, true},
      {0x9A93, false, true},  {0xA2B9, true, true},   {0xA2F4, true, false},  {0xA2F5, false, true},
      {0xA3CF, true, true},   {0xA493, false, true},  {0xA6B8, false, false}, {0xA7DF, false, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KvDispatchLaneSite(KV_STEP_DEVELOPMENT, c.pc), c.development) << std::hex << c.pc;
    EXPECT_EQ(KvDispatchLaneSite(KV_STEP_CITY, c.pc), c.city) << std::hex << c.pc;
  }
}

}  // namespace
