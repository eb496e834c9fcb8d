// Run reports, the shutdown's lines and the machine watches, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/diag/run_reports.h"
#include "host/shell/shutdown.h"
#include "host/diag/watches.h"
#include "host/frame/frame_host.h"
#include "host/host_globals.h"
#include "sim/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/development.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/world.h"
#include "support/fixtures.h"
#include "support/lorom.h"
#include "temp_files.h"

namespace {

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DiagReports, FrameCsvHasOneRowPerDisplayedFrame) {
  kvtest::TempDir dir;
  const std::string path = dir.path() + "/frames.csv";
  kvtest::ScopedEnv csv{"KV_PERF_FRAME_PATH", path};
  kv_run_reports_open();
  EXPECT_TRUE(kv_perf_timing());
  const KvPassTimes t{1, 2, 3, 4, 5, 6};
  kv_perf_pass(&t, 1);
  kv_perf_pass(&t, 0);  // a pass without a guest frame (settings menu open)
  kv_perf_pass(&t, 6);
  EXPECT_EQ(kv_perf_totals()->displayed, 3u);
  EXPECT_EQ(kv_perf_totals()->guest, 7u);
  testing::internal::CaptureStderr();
  kv_perf_second_summary(59.94, 1.0);
  const std::string summary = testing::internal::GetCapturedStderr();
  EXPECT_EQ(summary.rfind("[perf] 59.9 fps  input 1.00/1.00  emu 2.00/2.00  audio 3.00/3.00  draw 4.00/4.00  sleep 6.00/6.00"
                          "  present 5.00/5.00  raster 0.00",
                          0),
            0u)
      << summary;
  kv_run_reports_close();
  const std::string text = ReadText(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(text.rfind("frame,city,development,input_ms,", 0), 0u);
  const std::string row = text.substr(text.find('\n') + 1, text.find('\n', text.find('\n') + 1) - text.find('\n') - 1);
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 19) << row;
  EXPECT_NE(row.find(",1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,"), std::string::npos) << row;
  unsetenv("KV_PERF_FRAME_PATH");
  kv_run_reports_open();
  EXPECT_FALSE(kv_perf_timing());
}

std::string PowerStagesLine() {
  return "[power stages] spans=" + std::to_string(KvPowerTraversalStageSpans()) +
         " guest-clocks=" + std::to_string(KvPowerTraversalStageClocks()) + "\n";
}

TEST(DiagReports, PlainShutdownPrintsOnlyTheAlwaysOnLines) {
  for (const char *v : {"KV_PERF", "KV_PERF_FRAME_PATH", "KV_KERNEL_CLOCK_PATH", "KV_WRAM_MAP", "KV_SRAM_DUMP_PATH",
                        "KV_PC_BITMAP_PATH", "KV_MAP_WRITE_TRACE"})
    unsetenv(v);
  kv_run_reports_open();
  testing::internal::CaptureStderr();
  KvShutdownContext c{};
  EXPECT_EQ(kv_shutdown_sequence(&c), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gpu service] fused cells=" + std::to_string(KvWorldGuestServiceCells()) +
                " GPU cells=" + std::to_string(KvWorldGuestServiceGpuCells()) + "\n[gpu crime] published cells=" +
                std::to_string(KvWorldGuestCrimeGpuCells()) + "\n[gpu land] published summaries=" +
                std::to_string(KvWorldGuestLandGpuCells()) + "\n" + PowerStagesLine());
}

// The power stages line reports the PowerTraversal kernel's counters, not constants: one
// native stage span at the walk's pop ($03:AFFD, 31 cycles) shows in it.
TEST(DiagReports, ShutdownReportsThePowerStageCounters) {
  const std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("power_walk")).Build();
  testing::internal::CaptureStderr();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  testing::internal::GetCapturedStderr();
  KvWorldGuestBindRom(image.data(), uint32_t(image.size()));  // as start-up binds the cartridge
  KvWorld *world = KvWorldCreate();
  ASSERT_NE(world, nullptr);
  KvWorldSetClass(world, 2);
  world->active = 1;
  std::vector<uint8_t> wram(0x20000, 0);
  wram[0x0C57] = 1;  // one cell on the lists, none taken yet
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.dp = 0x1800;
  cpu.sp = 0x1EFE;
  cpu.pc = 0xAFFD;
  const uint64_t spans = KvPowerTraversalStageSpans(), clocks = KvPowerTraversalStageClocks();
  EXPECT_EQ(KvPowerTraversalStep(world, &cpu, wram.data(), image.data(), 31), 31u);
  KvWorldDestroy(world);
  EXPECT_EQ(KvPowerTraversalStageSpans(), spans + 1);
  EXPECT_EQ(KvPowerTraversalStageClocks(), clocks + 31);
  kv_run_reports_open();
  testing::internal::CaptureStderr();
  KvShutdownContext c{};
  EXPECT_EQ(kv_shutdown_sequence(&c), 0);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(PowerStagesLine()), std::string::npos) << out;
  EXPECT_EQ(out.find("[power stages] spans=0 "), std::string::npos) << out;
  KvWorldGuestBindRom(nullptr, 0);
  KvDispatchBindRom(nullptr, 0);
}

// The development batches the main loop hands over are reported, then freed.
TEST(DiagReports, ShutdownReportsAndFreesTheDevelopmentBatches) {
  kv_run_reports_open();
  KvShutdownContext c{};
  c.development_batches = KvDevelopmentBatchesCreate();
  ASSERT_NE(c.development_batches, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kv_shutdown_sequence(&c), 0);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[development batches] zones=0 attempts=0 passes=0\n"), std::string::npos) << out;
}

TEST(DiagWatches, DmaFilterAndWramRange) {
  kv_watches_reset();
  kvtest::ScopedEnv on{"KV_DMA_VRAM", "1"};
  kvtest::ScopedEnv at{"KV_DMA_VRAM_AT", "5000"};
  kvtest::ScopedEnv wram{"KV_WRAM_WATCH", "7E00"};
  testing::internal::CaptureStderr();
  kv_watches_install();
  kv_dma_vram_notify(0x7E, 0x2000, 0x4C00, 4096);  // covers $4C00-$53FF
  kv_dma_vram_notify(0x7E, 0x2000, 0x5400, 4096);
  kv_wram_write_probe(0x07E27, 0x12, "cpu", 0);
  kv_wram_write_probe(0x07E28, 0x34, nullptr, 0);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("dma vram probe: only transfers covering vram $5000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("vram $4C00  4096 bytes  (2048 words)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("vram $5400"), std::string::npos) << out;
  EXPECT_NE(out.find("wram watch: $07E00..$07E27, from frame 0, up to 400 hits\n"), std::string::npos) << out;
  EXPECT_NE(out.find("$07E27 = 12  by "), std::string::npos) << out;
  EXPECT_EQ(out.find("$07E28"), std::string::npos) << out;
  kv_watches_reset();
}

// The DMA watch tells the active frame record that the scenario selector's graphics went to
// VRAM (a transfer from $3000 or below reaching $3800, on screen 10); the reset forgets it.
TEST(DiagWatches, SelectorUploadMarksTheActiveFrameRecord) {
  struct Case {
    uint8_t screen;
    uint16_t vram_word, bytes;
    bool seen;
  };
  const Case cases[] = {
      {10, 0x3000, 0x1000, true},   // $3000-$37FF: the end reaches $3800
      {10, 0x2000, 0x3000, true},   // over the whole range
      {10, 0x3000, 0x0FFE, false},  // one word short of $3800
      {10, 0x3002, 0x1000, false},  // begins above $3000
      {9, 0x3000, 0x1000, false},   // another screen
  };
  const uint8_t screen = g_ram[0x14];
  for (const Case &c : cases) {
    KvFrameHost record{};
    KvFrameHost *previous = kv_frame_activate(&record);
    kv_watches_reset();
    g_ram[0x14] = c.screen;
    kv_dma_vram_notify(0x7E, 0x2000, c.vram_word, c.bytes);
    EXPECT_EQ(record.selector_upload_seen != 0, c.seen) << std::hex << c.vram_word << " " << c.bytes;
    kv_watches_reset();
    EXPECT_EQ(record.selector_upload_seen, 0);
    kv_frame_activate(previous);
  }
  g_ram[0x14] = screen;
}

}  // namespace
