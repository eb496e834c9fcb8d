// Construction jobs: the game's tool routine (here a synthetic one at $01:8E28 that writes
// the tool number into the guest map and charges 10 per cell) run on private copies, with
// the all-or-nothing commit; and the planning of drags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/tools/construction.h"
#include "sim_test_util.h"
#include "support/lorom.h"

namespace {

const std::vector<uint8_t> kTool = {
    0x02, 0x00,              // 8E28 COP #0 (skipped by the job)
    0xAD, 0x07, 0x02,        // 8E2A LDA $0207
    0xEB,                    // 8E2D XBA
    0x85, 0x00,              // 8E2E STA $00
    0xAD, 0x07, 0x02,        // 8E30 LDA $0207
    0x0A, 0x0A, 0x0A, 0x0A,  // 8E33 ASL x4
    0x85, 0x02,              // 8E37 STA $02
    0xA5, 0x00,              // 8E39 LDA $00
    0x38,                    // 8E3B SEC
    0xE5, 0x02,              // 8E3C SBC $02
    0x18,                    // 8E3E CLC
    0x6D, 0x05, 0x02,        // 8E3F ADC $0205
    0x6D, 0x05, 0x02,        // 8E42 ADC $0205
    0xAA,                    // 8E45 TAX
    0xAD, 0x0D, 0x02,        // 8E46 LDA $020D
    0x9F, 0x00, 0x02, 0x7F,  // 8E49 STA $7F0200,X
    0xAD, 0x05, 0x02,        // 8E4D LDA $0205
    0xC9, 0x63, 0x00,        // 8E50 CMP #99
    0xD0, 0x01,              // 8E53 BNE $8E56
    0xDB,                    // 8E55 STP
    0xAD, 0x9D, 0x0B,        // 8E56 LDA $0B9D
    0x38,                    // 8E59 SEC
    0xE9, 0x0A, 0x00,        // 8E5A SBC #10
    0x8D, 0x9D, 0x0B,        // 8E5D STA $0B9D
    0xE2, 0x20,              // 8E60 SEP #$20
    0xAD, 0x9F, 0x0B,        // 8E62 LDA $0B9F
    0xE9, 0x00,              // 8E65 SBC #0
    0x8D, 0x9F, 0x0B,        // 8E67 STA $0B9F
    0xC2, 0x20,              // 8E6A REP #$20
    0x60,                    // 8E6C RTS
};

KvConstructionRequest *Request() {
  static KvConstructionRequest *r = static_cast<KvConstructionRequest *>(std::calloc(1, sizeof(KvConstructionRequest)));
  return r;
}

struct Construction : ::testing::Test {
  std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(1, 0x8E28, kTool).Build();
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0x11);
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    wram[0x0B9D] = 100;  // funds 100
    wram[0x0B9E] = 0;
    wram[0x0B9F] = 0;
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  uint16_t MapWord(int col, int row) {
    const uint32_t at = 0x10200 + uint32_t(row * 240 + col * 2);
    return uint16_t(wram[at] | wram[at + 1] << 8);
  }
};

TEST_F(Construction, CommitsEveryCellAndCharges) {
  KvConstructionRequest *r = Request();
  ASSERT_TRUE(KvConstructionPlan(r, 2, 10, 10, 14, 12));
  ASSERT_EQ(r->count, 5u);
  uint32_t cost = 0;
  const std::vector<uint8_t> stack(wram.begin() + 0x1C00, wram.begin() + 0x2000);
  EXPECT_EQ(KvConstructionCommit(wram.data(), image.data(), uint32_t(image.size()), r, &cost), 0);
  EXPECT_EQ(cost, 50u);
  EXPECT_EQ(wram[0x0B9D], 50);
  for (int c = 10; c <= 14; ++c) EXPECT_EQ(MapWord(c, 10), 2) << c;
  EXPECT_EQ(MapWord(15, 10), 0x1111);
  EXPECT_TRUE(std::equal(stack.begin(), stack.end(), wram.begin() + 0x1C00));  // live stack kept
  EXPECT_EQ(wram[0x0205], 0x11);  // the call's words are the live ones
}

TEST_F(Construction, AllOrNothing) {
  KvConstructionRequest *r = Request();
  const std::vector<uint8_t> before = wram;
  // 11 cells cost 110: one more than... funds of 100 pay 10 cells, not 11.
  ASSERT_TRUE(KvConstructionPlan(r, 0, 0, 0, 10, 0));
  uint32_t cost = 0;
  EXPECT_EQ(KvConstructionCommit(wram.data(), image.data(), uint32_t(image.size()), r, &cost), 1);
  EXPECT_EQ(cost, 110u);
  EXPECT_EQ(wram, before);
  // A cell whose routine stops the CPU fails the whole request.
  ASSERT_TRUE(KvConstructionPlan(r, 0, 97, 5, 99, 5));
  EXPECT_EQ(KvConstructionCommit(wram.data(), image.data(), uint32_t(image.size()), r, &cost), 3);
  EXPECT_EQ(wram, before);
  // Invalid requests and images.
  r->tool = 11;
  r->count = 2;
  EXPECT_EQ(KvConstructionCommit(wram.data(), image.data(), uint32_t(image.size()), r, &cost), 2);
  r->tool = 0;
  r->count = 1;
  r->cells[0] = {120, 0};
  EXPECT_EQ(KvConstructionCommit(wram.data(), image.data(), uint32_t(image.size()), r, &cost), 2);
  r->cells[0] = {1, 1};
  EXPECT_EQ(KvConstructionCommit(wram.data(), image.data(), 524287, r, &cost), 2);
  EXPECT_EQ(wram, before);
}

TEST_F(Construction, StepsInSlicesAndStopsEarlyOnFunds) {
  KvConstructionRequest *r = Request();
  ASSERT_TRUE(KvConstructionPlan(r, 0, 0, 0, 19, 0));  // 20 cells, 200 > 100
  KvConstruction *job = KvConstructionBegin(wram.data(), nullptr, image.data(), uint32_t(image.size()), r);
  ASSERT_NE(job, nullptr);
  EXPECT_FALSE(KvConstructionStep(job, 0));
  int slices = 0;
  while (!KvConstructionStep(job, 7)) ++slices;
  EXPECT_GT(slices, 10);
  EXPECT_EQ(KvConstructionCompleted(job), 11u);  // stopped once the cost passed the funds
  uint32_t cost;
  EXPECT_EQ(KvConstructionFinish(job, wram.data(), nullptr, &cost), 1);
  EXPECT_EQ(cost, 110u);
  KvConstructionFree(job);
  EXPECT_EQ(KvConstructionFinish(nullptr, wram.data(), nullptr, &cost), 2);
  EXPECT_TRUE(KvConstructionStep(nullptr, 5));
}

TEST(ConstructionPlan, DragGeometry) {
  KvConstructionRequest *r = Request();
  struct Case {
    uint32_t tool;
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> cells;
  };
  const Case cases[] = {
      {2, 10, 10, 14, 12, {{10, 10}, {11, 10}, {12, 10}, {13, 10}, {14, 10}}},
      {2, 10, 10, 12, 14, {{10, 10}, {10, 11}, {10, 12}, {10, 13}, {10, 14}}},
      {1, 10, 10, 12, 12, {{10, 10}, {11, 10}, {12, 10}}},
      {5, 10, 10, 17, 10, {{10, 10}, {13, 10}, {16, 10}}},
      {5, 17, 10, 10, 10, {{17, 10}, {14, 10}, {11, 10}}},
      {11, 3, 4, 50, 60, {{3, 4}}},
      {13, 0, 0, 4, 4, {{0, 0}, {4, 0}, {0, 4}, {4, 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tool);
    ASSERT_TRUE(KvConstructionPlan(r, c.tool, c.x0, c.y0, c.x1, c.y1));
    ASSERT_EQ(r->count, c.cells.size());
    for (size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(r->cells[i].x, c.cells[i].first);
      EXPECT_EQ(r->cells[i].y, c.cells[i].second);
    }
  }
  EXPECT_FALSE(KvConstructionPlan(r, 16, 0, 0, 1, 1));
  EXPECT_FALSE(KvConstructionPlan(r, 0, 0, 0, 120, 1));
  EXPECT_EQ(r->count, 0u);
}

}  // namespace
