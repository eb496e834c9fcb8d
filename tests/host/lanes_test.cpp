// Charging arithmetic, line-horizon budgets, the zero-clock allowance, the speed factor,
// the host-boundary table of blocks mode, the city-lane sites and the coverage bitmaps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "frame_machine.h"
#include "host/frame/charging.h"
#include "host/frame/program_hooks.h"
#include "host/hooks/hooks.h"
#include "sim/world/world.h"
#include "snes/apu.h"

using kvtest::FrameMachine;

namespace {

struct BudgetCase {
  uint16_t h;
  uint8_t hIrq, vIrq;
  uint16_t hTimer, vTimer, vPos;
  uint32_t horizon, budget;
};

TEST(FrameCharging, LineHorizonAndBudget) {
  const BudgetCase cases[] = {
      {0, 0, 0, 0, 0, 10, 1024, 0},          // line start: no budgeted kernel
      {1000, 0, 0, 0, 0, 10, 1024, 2},       // (1024 - 1002) / 8
      {1022, 0, 0, 0, 0, 10, 1024, 0},       // h + 2 reaches the horizon
      {1024, 0, 0, 0, 0, 10, 1364, 42},      // (1364 - 1026) / 8
      {1000, 1, 0, 252, 0, 10, 1008, 0},     // H-IRQ at 1008 comes first
      {900, 1, 0, 252, 0, 10, 1008, 13},     // (1008 - 902) / 8
      {900, 1, 1, 252, 20, 10, 1024, 15},    // H+V IRQ armed on another line
      {900, 1, 1, 252, 9, 10, 1008, 13},     // ... and on this one (V timer + 1)
      {1100, 1, 0, 252, 0, 10, 1364, 32},    // H-IRQ already passed
  };
  for (const BudgetCase &c : cases) {
    FrameMachine m;
    Snes *s = m.snes;
    s->hPos = c.h;
    s->vPos = c.vPos;
    s->hIrqEnabled = c.hIrq;
    s->vIrqEnabled = c.vIrq;
    s->hTimer = c.hTimer;
    s->vTimer = c.vTimer;
    EXPECT_EQ(kv_line_horizon(s), c.horizon) << "h=" << c.h;
    EXPECT_EQ(kv_line_budget(s), c.budget) << "h=" << c.h;
    EXPECT_EQ(kv_scaled_line_budget(s, 1, 0), c.budget);
  }
  FrameMachine m;
  m.snes->hPos = 1000;  // 22 clocks to the horizon
  EXPECT_EQ(kv_scaled_line_budget(m.snes, 4, 0), 11u);   // 88 / 8
  EXPECT_EQ(kv_scaled_line_budget(m.snes, 4, 8), 10u);   // 80 / 8
  EXPECT_EQ(kv_scaled_line_budget(m.snes, 4, 88), 0u);   // nothing left above the remainder
}

TEST(FrameCharging, ZeroClockAllowance) {
  const struct {
    uint32_t s, r, b;
  } cases[] = {{4, 5, 0}, {4, 0, 0}, {8, 0, 1}, {8, 15, 0}, {16, 0, 3}, {16, 32, 0}, {1, 0, 0}};
  for (const auto &c : cases) EXPECT_EQ(kv_zero_clock_allowance(c.s, c.r), c.b) << "s=" << c.s << " r=" << c.r;
}

TEST(FrameCharging, SpeedFactor) {
  EXPECT_EQ(kv_speed_factor(2, 0), 2);   // override 2: budget 40,000,000
  EXPECT_EQ(kv_speed_factor(0, 2), 1);   // world byte 2 is no world speed
  EXPECT_EQ(kv_speed_factor(0, 50), 50);
  EXPECT_EQ(kv_speed_factor(0, 0), 1);
  EXPECT_EQ(kv_speed_factor(10, 50), 10);
}

TEST(FrameCharging, ScaledChargeCarriesItsRemainder) {
  FrameMachine m;
  const uint32_t charged[] = {4, 4, 6}, remainders[] = {4, 8, 2};
  for (int i = 0; i < 3; i++) {
    const uint64_t before = *m.host.master_cycles;
    kv_frame_charge_scaled(&m.host, 3 * kKvMasterPerCpuCycle, 5);
    EXPECT_EQ(*m.host.master_cycles - before, charged[i]) << i;
    EXPECT_EQ(m.host.map_cycle_remainder, remainders[i]) << i;
  }
  // Scale 1: unchanged, remainder untouched.
  const uint64_t before = *m.host.master_cycles;
  kv_frame_charge_scaled(&m.host, 24, 1);
  EXPECT_EQ(*m.host.master_cycles - before, 24u);
  EXPECT_EQ(m.host.map_cycle_remainder, 2u);
}

TEST(FrameCharging, PlainChargeRunsTheApu) {
  FrameMachine m;
  const uint64_t apu0 = m.snes->apu->apuCycles;
  kv_frame_charge(&m.host, 21477272 / 100);  // a hundredth of a second
  // The cycles are owed until the CPU meets the APU (or the frame ends).
  EXPECT_EQ(m.snes->apu->apuCycles, apu0);
  snes_syncApu(m.snes);
  const uint64_t ran = m.snes->apu->apuCycles - apu0;
  EXPECT_NEAR(double(ran), 10252.8, 1.0 + 10252.8 - 10000.0) << "at most 10,000 cycles per catch-up";
  EXPECT_LT(m.snes->apuCatchup, 1.0 + 10252.8 - 10000.0);
  // With a music thread the account keeps only its fraction.
  m.host.hooks.music_running = [](void *) { return true; };
  m.snes->apuCatchup = 0.25;
  kv_frame_charge(&m.host, 1000);
  EXPECT_LT(m.snes->apuCatchup, 1.0);
  EXPECT_EQ(m.snes->apu->apuCycles - apu0, ran);
}

struct BoundaryCase {
  uint8_t k;
  uint16_t pc;
  bool scroll, escape, testCity;
  bool boundary;
};

TEST(ProgramHooks, HostBoundaryTable) {
  const BoundaryCase cases[] = {
      {0x02, 0x8000, false, false, false, true},   // banks other than 00/01 always
      {0x03, 0x9000, false, false, false, true},
      {0x01, 0x897F, false, false, false, true},   // fixed bank-01 addresses
      {0x01, 0xF1ED, false, false, false, true},
      {0x01, 0x8980, false, false, false, false},
      {0x01, 0x8980, true, false, false, true},    // every bank-01 address during a scroll repeat
      {0x01, 0xAD54, false, false, false, false},  // escape-save return only while the dialog is open
      {0x01, 0xAD54, false, true, false, true},
      {0x00, 0x905C, false, false, false, true},   // sprite kernel range
      {0x00, 0x90DC, false, false, false, true},
      {0x00, 0x90DD, false, false, false, true},   // unpacker entry
      {0x00, 0x90DF, false, false, false, false},
      {0x00, 0xC8E0, false, false, false, false},  // test-city redirects only with the test city
      {0x00, 0xC8E0, false, false, true, true},
      {0x00, 0x9882, false, false, false, true},
      {0x00, 0x8000, true, false, false, false},   // the scroll repeat does not touch bank 00
  };
  auto *world = static_cast<KvWorld *>(std::calloc(1, sizeof(KvWorld)));
  for (const BoundaryCase &c : cases) {
    FrameMachine m;
    uint32_t lists = 0;
    const KvHookSites *const *installed = kv_hooks_site_lists(&lists);
    kv_program_install_sites(&m.host, installed, lists);
    m.host.world = world;
    world->test_city = c.testCity;
    m.host.scroll_repeat = c.scroll;
    m.host.escape_save_active = c.escape;
    m.cpu->k = c.k;
    m.cpu->pc = c.pc;
    EXPECT_EQ(kv_program_host_boundary(m.cpu), c.boundary) << std::hex << int(c.k) << ":" << c.pc;
  }
  std::free(world);
}

TEST(ProgramHooks, CityLaneSites) {
  FrameMachine m;
  Interp816 *cpu = m.cpu;
  cpu->k = cpu->db = 0x03;
  cpu->i = 1;
  const struct {
    uint16_t pc;
    bool site;
  } cases[] = {{0x8297, true}, {0x84EA, true}, {0x84EB, false}, {0x9255, false}, {0x9301, false}, {0x93B7, false},
               {0x9A93, true}, {0xA299, true}, {0xA2F5, true}, {0xA492, true}, {0xA6B7, true}, {0xA6B8, false},
               {0xA7DF, true}, {0xB000, false}};
  for (const auto &c : cases) {
    cpu->pc = c.pc;
    EXPECT_EQ(city_lane_site(cpu), c.site) << std::hex << c.pc;
  }
  cpu->pc = 0x8300;
  cpu->nmiWanted = 1;
  EXPECT_FALSE(city_lane_site(cpu));
  cpu->nmiWanted = 0;
  cpu->irqWanted = 1;
  EXPECT_TRUE(city_lane_site(cpu)) << "a masked IRQ does not leave the lane";
  cpu->i = 0;
  EXPECT_FALSE(city_lane_site(cpu));
  cpu->i = 1;
  cpu->db = 0x7E;
  EXPECT_FALSE(city_lane_site(cpu));
}

TEST(ProgramHooks, ExecutedAddressBitmaps) {
  FrameMachine m;
  kv_coverage_reset();
  kv_coverage_configure(-2, 0, true, false);
  kv_note_executed_pc(0x018123, 1, 0);
  kv_note_executed_pc(0x007FFF, 1, 1);  // below $8000: only the bank bit
  kv_note_executed_pc(0x408000, 1, 1);  // bank $40: nothing at all
  const uint8_t *all = kv_coverage_pc_bitmap_all();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all[1 * 4096 + (0x123 >> 3)], 1u << 3);
  const uint8_t *mx = kv_coverage_mx_bitmap();
  EXPECT_EQ(mx[(1u << 19) | (1 * 4096 + (0x123 >> 3))], 1u << 3);
  EXPECT_EQ(kv_coverage_banks_seen(), 0x3u);
  kv_coverage_configure(0x01, 5, false, false);
  kv_note_executed_pc(0x018001, 0, 0);  // before the start frame
  EXPECT_EQ(kv_coverage_pc_bitmap()[0], 0);
  *m.host.frames = 5;
  kv_note_executed_pc(0x018001, 0, 0);
  EXPECT_EQ(kv_coverage_pc_bitmap()[0], 2);
  kv_coverage_reset();
}

}  // namespace
