// The frame executor on small hand-assembled images: one frame per call, the V-blank wait
// loop and the NMI once per frame, the step-budget guard, and the coverage stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "frame_game.h"
#include "host/frame/program_hooks.h"
#include "host/files/sram_file.h"
#include "support/lorom.h"
#include "temp_files.h"

using kvtest::FrameGame;

namespace {

// Reset: native mode, 8-bit registers, NMI and auto-joypad on; a loop that waits for the
// V-blank flag ($4210 bit 7) and counts in $0010. NMI handler: counts in $0012.
std::vector<uint8_t> WaitLoopImage() {
  kvtest::LoRomBuilder b;
  b.Put(0x00, 0x8000, {0x78, 0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x81, 0x8D, 0x00, 0x42,  // sei clc xce sep lda sta
                       0xAD, 0x10, 0x42, 0x10, 0xFB,                              // wait: lda $4210 / bpl wait
                       0xEE, 0x10, 0x00, 0x80, 0xF6});                            // inc $0010 / bra wait
  b.Put(0x00, 0x8100, {0xEE, 0x12, 0x00, 0x40});                                  // inc $0012 / rti
  b.Reset(0x8000).NativeNmi(0x8100);
  return b.Build();
}

TEST(FrameExecutor, WaitLoopAndNmiOncePerFrame) {
  FrameGame g(WaitLoopImage());
  ASSERT_TRUE(g.Frame());  // boot frame
  const uint8_t loop0 = g.Ram(0x10), nmi0 = g.Ram(0x12);
  for (int f = 1; f <= 100; f++) {
    ASSERT_TRUE(g.Frame()) << "frame " << f;
    ASSERT_EQ(uint8_t(g.Ram(0x10) - loop0), uint8_t(f)) << "frame " << f;
    ASSERT_EQ(uint8_t(g.Ram(0x12) - nmi0), uint8_t(f)) << "frame " << f;
  }
  EXPECT_EQ(*g.host.frames, 101u);
  EXPECT_EQ(g.host.nmi_requests, 101u);
  EXPECT_EQ(*g.host.master_cycles / 101, 357368u) << "one frame is 262 x 1364 master clocks";
}

TEST(FrameExecutor, BudgetGuard) {
  FrameGame g(WaitLoopImage());
  // A budget of 1 runs one turn and reports failure (the sign of the budget after the loop).
  EXPECT_FALSE(kv_run_one_frame_budget(&g.host, 1));
  EXPECT_EQ(*g.host.frames, 0u);
  EXPECT_FALSE(kv_run_one_frame_budget(&g.host, 1000));
  EXPECT_TRUE(kv_run_one_frame_budget(&g.host, kKvFrameStepBudget));
}

// Jumps into work RAM, where no translated handler exists.
std::vector<uint8_t> NoHandlerImage() {
  kvtest::LoRomBuilder b;
  b.Put(0x00, 0x8000, {0x78, 0x18, 0xFB, 0xE2, 0x30, 0x5C, 0x00, 0x10, 0x7E});  // ... jml $7E1000
  b.Reset(0x8000);
  return b.Build();
}

TEST(FrameExecutorDeathTest, NoHandlerStopsWithTheCoverageLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the statement in a fresh copy of this program, which inherits
  // the environment: the folder made here reaches it by name, and two runs never share one.
  if (!getenv("KV_TEST_COVERAGE_STOP_DIR")) {
    std::string pattern = testing::TempDir() + "kv_frame_coverage_stop_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    setenv("KV_TEST_COVERAGE_STOP_DIR", pattern.c_str(), 1);
  }
  const std::string dir = getenv("KV_TEST_COVERAGE_STOP_DIR");
  const std::string csv = dir + "/missing.csv";
  const std::string srm = dir + "/game.srm";
  EXPECT_EXIT(
      {
        setenv("KV_NATIVE_MISSING_PATH", csv.c_str(), 1);
        FrameGame g(NoHandlerImage());
        // The player changed the battery RAM a moment ago: the stop must not lose it.
        static uint8_t sram[0x2000];
        KvSram_Open(sram, sizeof sram, srm.c_str());
        sram[5] = 0x5A;
        KvSram_Tick();
        g.Frame();
      },
      testing::ExitedWithCode(86),
      "sram: saved .*game.srm\n\\[native coverage missing\\] 7e:1000 M=1 X=1 waiting=0 stopped=0 NMI=0 IRQ=0\n$");
  std::ifstream in(csv);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "frame,pc,mf,xf,db,dp,sp,a,x,y,opcode,available\n0,7e1000,1,1,00,0000,0100,0000,0000,0000,00,0\n");
  std::ifstream saved(srm, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(saved)), {});
  ASSERT_EQ(bytes.size(), 0x2000u);
  EXPECT_EQ(uint8_t(bytes[5]), 0x5A);
  std::filesystem::remove_all(dir);
  unsetenv("KV_TEST_COVERAGE_STOP_DIR");
}

// The time allowances of the native work (the development batches' 4.0 ms) need a clock
// that runs: every record starts with a monotonic one, and one put in by the window's shell
// stays when the program's record is rebuilt for a new machine.
uint64_t FixedClock(void) { return 42; }

TEST(FrameExecutor, TheRecordCarriesARunningClock) {
  FrameGame g(WaitLoopImage());
  ASSERT_NE(g.host.clock, nullptr);
  EXPECT_EQ(g.host.clock_frequency, 1000000000u);
  const uint64_t start = g.host.clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(g.host.clock() - start, 2000000u);

  const KvFrameHost saved = g_kv_frame;
  g_kv_frame.clock = FixedClock;
  g_kv_frame.clock_frequency = 1000;
  g_kv_frame.master_cycles = nullptr;  // as before the first bind: a new machine
  kv_frame_attach_host();
  EXPECT_EQ(g_kv_frame.clock, FixedClock);
  EXPECT_EQ(g_kv_frame.clock_frequency, 1000u);
  g_kv_frame = saved;
}

}  // namespace
