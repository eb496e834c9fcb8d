// The reports print what the frame engine measured: the bank CSV rows carry each pass's
// step counts, the kernel clock file lists the called PCs, the [perf] raster column is the
// beam's time, F1 clears the PC bitmap and KV_INTERP_PROFILE turns the page profile on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/diag/diag.h"
#include "host/diag/run_reports.h"
#include "host/diag/dumps.h"
#include "host/shell/shutdown.h"
#include "host/frame/coverage.h"
#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "host/frame/frame_profile.h"
#include "host/shell/trace_reset.h"
#include "sim/stages/development.h"
#include "sim/world/world.h"
#include "temp_files.h"

namespace {

// Sets profile counters by hand, runs the report code and compares the CSV files and printed lines
// with exact values. The reports pick up their environment variables when they are opened or
// started, so a test sets those first, then records passes, and closes or shuts down before
// reading the file. The counters are globals shared by the whole test program, which is why the
// tests reset them or put back the pointers they replaced.
std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty fields in the middle are kept, but getline yields nothing after a final comma: "5,,2,"
// gives three fields. Quotes have no special meaning.
std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string field; std::getline(s, field, ',');) out.push_back(field);
  return out;
}

// Cleans the global profile at both ends of a test, so that neither earlier counts nor this test's
// switches carry over. Reset is static because the F1 test calls it without holding a scope.
struct ProfileScope {
  ProfileScope() { Reset(); }
  ~ProfileScope() { Reset(); }
  static void Reset() {
    g_kv_frame_profile.bank = g_kv_frame_profile.detail = g_kv_frame_profile.measure_custom = false;
    // Resetting drops the two tables, so a later null check tells whether start-up made new ones.
    g_kv_frame_profile.kernel_calls.reset();
    g_kv_frame_profile.kernel_ticks.reset();
    kv_frame_profile_clear();
  }
};

TEST(DiagProfile, BankCsvRowsCarryEachPassesSteps) {
  ProfileScope scope;
  kvtest::TempDir dir;
  const std::string path = dir / "banks.csv";
  kvtest::ScopedEnv csv{"KV_BANK_FRAME_PATH", path};
  // The variable has to be set by now: opening reads the path and switches the bank counters on.
  kv_run_reports_open();
  EXPECT_TRUE(g_kv_frame_profile.bank) << "the bank CSV turns the bank profile on";
  const KvPassTimes t{0, 2, 0, 0, 0, 0};
  g_kv_frame_profile.bank_ops[0x03] += 5;
  g_kv_frame_profile.page_ops[0x88] += 4;
  g_kv_frame_profile.pc_ops[0x12] += 1;
  // Writes a row with the growth since the previous pass. The first row gets 5, 4 and 1; bank 03
  // then goes from 5 to 7, so the second row gets 2, and page 88 gets 0.
  kv_perf_pass(&t, 1);
  g_kv_frame_profile.bank_ops[0x03] += 2;
  kv_perf_pass(&t, 1);
  // Closed before the file is read, so buffered rows are on disk.
  kv_run_reports_close();
  std::stringstream text(ReadText(path));
  std::string header, first, second;
  std::getline(text, header);
  std::getline(text, first);
  std::getline(text, second);
  const auto h = Split(header), a = Split(first), b = Split(second);
  // Two leading columns, then three tables of 256: banks, pages and PCs.
  ASSERT_EQ(h.size(), 2u + 768u);
  ASSERT_EQ(a.size(), h.size());
  ASSERT_EQ(b.size(), h.size());
  // A name missing from the header gives index 0, which is one of the two leading columns and not
  // a counter.
  auto column = [&](const std::string &name) {
    for (size_t i = 0; i < h.size(); i++)
      if (h[i] == name) return i;
    return size_t{0};
  };
  EXPECT_EQ(a[column("bank03")], "5");
  EXPECT_EQ(a[column("page88")], "4");
  EXPECT_EQ(a[column("pc12")], "1");
  EXPECT_EQ(b[column("bank03")], "2") << "the increase during the pass, not the total";
  EXPECT_EQ(b[column("page88")], "0");
}

TEST(DiagProfile, KernelClockFileListsTheCalledPcsInOrder) {
  ProfileScope scope;
  kvtest::TempDir dir;
  const std::string path = dir / "kernels.csv";
  {
    // The variable exists just for start-up. The file is written at shutdown, so start-up has to
    // remember the path.
    kvtest::ScopedEnv clock{"KV_KERNEL_CLOCK_PATH", path};
    kv_kernel_clock_startup();
  }
  KvFrameProfile &p = g_kv_frame_profile;
  ASSERT_NE(p.kernel_calls, nullptr);
  p.ms_per_tick = 0.25;
  // The higher PC is filled in first, so the ascending order in the file cannot come from the
  // order of insertion. At 0.25 ms per tick, 10 ticks print as 2.500000 and 2 ticks as 0.500000.
  p.kernel_calls[0x9A3E] = 3, p.kernel_ticks[0x9A3E] = 10;
  p.kernel_calls[0x8123] = 1, p.kernel_ticks[0x8123] = 2;
  testing::internal::CaptureStderr();
  KvShutdownContext c{};
  EXPECT_EQ(kv_shutdown_sequence(&c), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadText(path), "pc,calls,ms\n03:8123,1,0.500000\n03:9a3e,3,2.500000\n");
  EXPECT_EQ(p.kernel_calls, nullptr) << "the tables go with the shutdown";
}

TEST(DiagProfile, PerfSummaryShowsTheBeamsRasterTime) {
  ProfileScope scope;
  kvtest::ScopedEnv perf{"KV_PERF", "1"};
  kv_run_reports_open();
  const KvPassTimes t{0, 0, 0, 0, 0, 0};
  // Two passes make the divisor 2: raster 7.0 prints as 3.50, host 3.0 as 1.50 and census 5.0 as
  // 2.50. The spatial and development figures are counts and are not divided.
  kv_perf_pass(&t, 1);
  kv_perf_pass(&t, 1);
  g_kv_frame_profile.raster_ms = 7.0;
  g_kv_frame_profile.power_ms = 1.0;
  g_kv_frame_profile.batches_ms = 2.0;
  g_kv_frame_profile.population_ms = 5.0;
  // Added to whatever earlier tests left in the counters; the summary must show just these 4 and
  // 6.
  g_kv_frame.counters.spatial_cells += 4;
  g_kv_frame.counters.native_development_calls += 6;
  g_kv_perf_custom_ms = 3.0;
  testing::internal::CaptureStderr();
  kv_perf_second_summary(60.0, 1.0);
  std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("  raster 3.50 native 0.00 host 1.50 power 0.50 spatial 4 C-development 6 batches 1.00 census 2.50 "),
            std::string::npos)
      << line;
  EXPECT_EQ(g_kv_frame_profile.raster_ms, 0.0) << "the summary's counters restart";
  // Gives the second summary a frame of its own; every figure checked below must have fallen back
  // to zero.
  kv_perf_pass(&t, 1);
  testing::internal::CaptureStderr();
  kv_perf_second_summary(60.0, 1.0);
  line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("  raster 0.00 native 0.00 host 0.00 power 0.00 spatial 0 C-development 0 batches 0.00 census 0.00 "),
            std::string::npos)
      << line;
  kv_run_reports_close();
}

TEST(DiagProfile, F1ClearsThePcBitmapAndInterpProfileIsApplied) {
  KvFrameHost host{};
  host.frames = &host.own_frames;
  KvFrameHost *previous = kv_frame_activate(&host);
  kv_coverage_reset();
  kv_coverage_configure(0x01, 0, false, false);
  kv_note_executed_pc(0x018001, 1, 1);
  // The capture covers bank 01, where $8001 is offset 1 from $8000. That is bit 1 of byte 0, hence
  // the value 2.
  ASSERT_EQ(kv_coverage_pc_bitmap()[0], 2);
  testing::internal::CaptureStderr();
  kv_f1_trace_reset(9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[F1] PC bitmap capture / gfx trace reset at frame 9\n");
  EXPECT_EQ(kv_coverage_pc_bitmap()[0], 0);
  kv_coverage_reset();

  {
    kvtest::ScopedEnv profile{"KV_INTERP_PROFILE", "1"};
    kv_diag_startup();
  }
  testing::internal::CaptureStdout();
  // The low bit of i alternates between pages $80 and $81, so each gets 1,000,000 of the 2,000,000
  // steps. The report appears during the loop, without a shutdown.
  for (int i = 0; i < 2000000; i++) kv_note_executed_pc(0x038000u | uint32_t(i & 1) << 8, 1, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[profile] 2000000 interpreted opcodes; hottest 256-byte pages:\n", 0), 0u) << out;
  EXPECT_NE(out.find("   03:80xx    1000000   50.0%\n"), std::string::npos) << out;
  kv_coverage_reset();
  ProfileScope::Reset();
  kv_frame_activate(previous);
}

TEST(DiagProfile, FrameCsvCarriesTheDevelopmentSpeedAndAttemptsOfThePass) {
  ProfileScope scope;
  kvtest::TempDir dir;
  const std::string path = dir / "frames.csv";
  KvWorld *world = static_cast<KvWorld *>(std::calloc(1, sizeof(KvWorld)));
  ASSERT_NE(world, nullptr);
  world->development_speed = 5;
  KvDevelopment development{};
  // The count stands at 100 when the reports open, and the first row must show the growth from
  // there, not the total of 107.
  development.repeats = 100;
  KvWorld *old_world = g_kv_frame.world;
  KvDevelopment *old_development = g_kv_frame.development;
  const int old_override = g_kv_frame.development_override;
  g_kv_frame.world = world;
  g_kv_frame.development = &development;
  g_kv_frame.development_override = 0;
  {
    kvtest::ScopedEnv csv{"KV_PERF_FRAME_PATH", path};
    kv_run_reports_open();
  }
  const KvPassTimes t{0, 0, 0, 0, 0, 0};
  development.repeats += 7;
  kv_perf_pass(&t, 1);
  // A speed of 2 is written as 1, and the fall from 107 to 50 is written as 0 instead of a
  // negative or wrapped number.
  world->development_speed = 2;  // not one of the game's speeds
  development.repeats = 50;      // the count went down
  kv_perf_pass(&t, 1);
  kv_run_reports_close();
  // The globals are put back before the world they pointed to is freed.
  g_kv_frame.world = old_world;
  g_kv_frame.development = old_development;
  g_kv_frame.development_override = old_override;
  std::free(world);
  std::stringstream text(ReadText(path));
  std::string header, first, second;
  std::getline(text, header);
  std::getline(text, first);
  std::getline(text, second);
  const auto a = Split(first), b = Split(second);
  ASSERT_GE(a.size(), 12u);
  ASSERT_GE(b.size(), 12u);
  EXPECT_EQ(a[2], "5");
  EXPECT_EQ(a[10], "7") << "the attempts added during the pass";
  EXPECT_EQ(b[2], "1");
  EXPECT_EQ(b[10], "0");
}

}  // namespace
