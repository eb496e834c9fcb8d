// What the frame engine measures for the reports: the bank profile counts every step, the
// NMI handler's service point is counted, an armed work-RAM dump fires at its guest address
// (not at the end of the frame) and only once, and the beam and the pre-frame work are timed.
#include <gtest/gtest.h>

#include <vector>

#include "frame_game.h"
#include "host/frame/frame_profile.h"
#include "support/lorom.h"

using kvtest::FrameGame;

namespace {

// Reset: native mode, 8-bit registers, NMI on; a V-blank wait loop that counts in $0010
// (the INC at $00:800F). NMI handler at $00:80B2: counts in $0012.
std::vector<uint8_t> ProfileImage() {
  kvtest::LoRomBuilder b;
  b.Put(0x00, 0x8000, {0x78, 0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x81, 0x8D, 0x00, 0x42,  // sei clc xce sep lda sta
                       0xAD, 0x10, 0x42, 0x10, 0xFB,                              // wait: lda $4210 / bpl wait
                       0xEE, 0x10, 0x00, 0x80, 0xF6});                            // inc $0010 / bra wait
  b.Put(0x00, 0x80B2, {0xEE, 0x12, 0x00, 0x40});                                  // inc $0012 / rti
  b.Reset(0x8000).NativeNmi(0x80B2);
  return b.Build();
}

struct ProfileScope {
  ProfileScope() { Reset(); }
  ~ProfileScope() { Reset(); }
  static void Reset() {
    KvFrameProfile &p = g_kv_frame_profile;
    p.clock = nullptr;
    p.detail = p.measure_custom = p.bank = false;
    p.wram_dump_armed = false;
    p.wram_dump = nullptr;
    kv_frame_profile_clear();
  }
};

std::vector<uint8_t> g_dumped;
int g_dumps = 0;
void CaptureDump(const uint8_t *wram) {
  g_dumped.assign(wram, wram + 0x20000);
  g_dumps++;
}

uint64_t g_ticks = 0;
uint64_t FakeClock() { return g_ticks += 3; }

TEST(FrameProfile, BankProfileCountsEveryStepAndTheNmiServicePoint) {
  ProfileScope scope;
  KvFrameProfile &p = g_kv_frame_profile;
  p.bank = true;
  p.page_bank = 0x00;
  p.pc_page = 0x80;
  FrameGame g(ProfileImage());
  for (int f = 0; f < 5; f++) ASSERT_TRUE(g.Frame());
  uint64_t total = 0;
  for (uint64_t n : p.bank_ops) total += n;
  EXPECT_EQ(total, g.host.counters.steps) << "every step the executor and its lanes ran is counted";
  EXPECT_EQ(p.bank_ops[0], total);
  EXPECT_EQ(p.page_ops[0x80], total);
  EXPECT_EQ(p.pc_ops[0x0F], g.Ram(0x10)) << "the INC at $00:800F once per pass of the loop";
  EXPECT_EQ(p.pc_ops[0xB2], g.Ram(0x12));
  EXPECT_EQ(p.nmi_serviced, g.Ram(0x12)) << "one service per NMI";
  EXPECT_GT(p.nmi_serviced, 0u);
  EXPECT_EQ(p.gen_trigger_hits, 0u);
}

TEST(FrameProfile, ArmedWramDumpFiresAtItsAddressOnce) {
  ProfileScope scope;
  KvFrameProfile &p = g_kv_frame_profile;
  FrameGame g(ProfileImage());
  ASSERT_TRUE(g.Frame());
  ASSERT_TRUE(g.Frame());
  g_dumps = 0;
  p.wram_dump_pc = 0x00800F;
  p.wram_dump = CaptureDump;
  p.wram_dump_armed = true;
  const uint8_t before = g.Ram(0x10);
  ASSERT_TRUE(g.Frame());
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g_dumps, 1);
  EXPECT_FALSE(p.wram_dump_armed);
  ASSERT_EQ(g_dumped.size(), 0x20000u);
  EXPECT_EQ(g_dumped[0x10], before) << "the RAM as the INC at $00:800F is about to run";
  EXPECT_NE(g.Ram(0x10), before);
  // An address the guest never reaches never fires.
  p.wram_dump_pc = 0x009000;
  p.wram_dump_armed = true;
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g_dumps, 1);
}

TEST(FrameProfile, BeamTimesItsLineRendersOnlyWhenAsked) {
  ProfileScope scope;
  KvFrameProfile &p = g_kv_frame_profile;
  FrameGame g(ProfileImage());
  p.clock = FakeClock;
  p.ms_per_tick = 0.5;
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(p.raster_ms, 0.0);
  p.detail = true;
  ASSERT_TRUE(g.Frame());
  // Lines 0 to 224 are rendered; each reads the clock twice, 3 ticks apart.
  EXPECT_DOUBLE_EQ(p.raster_ms, 225 * 3 * 0.5);
  EXPECT_DOUBLE_EQ(p.batches_ms, 3 * 0.5) << "the pre-frame development step is timed once";
}

}  // namespace
