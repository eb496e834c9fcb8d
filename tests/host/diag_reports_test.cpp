// Run reports, the shutdown's lines and the machine watches, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/diag/run_reports.h"
#include "host/shell/shutdown.h"
#include "host/diag/watches.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/files/host_state.h"
#include "program/runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/city/power_refresh.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/development.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/world.h"
#include "support/fixtures.h"
#include "support/lorom.h"
#include "temp_files.h"

namespace {

// Feeds known times, counts and transfers to the frame reports, the shutdown sequence and the
// watches, and checks the text they produce. Reports and watches read their environment variables
// when opened or installed, so that call follows the variables and precedes the events. Several
// totals run on for the life of the process; expected lines are therefore built from the same
// counter functions or from a value taken beforehand. Tests that change global pointers, switches
// or RAM put them back, because later tests share them.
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
  // Six different values, so a swapped column shows. The order is input, emu, audio, draw,
  // present, sleep, while the summary prints sleep before present.
  const KvPassTimes t{1, 2, 3, 4, 5, 6};
  kv_perf_pass(&t, 1);
  kv_perf_pass(&t, 0);  // a pass without a guest frame (settings menu open)
  // One displayed frame that ran six guest frames. Displayed counts passes, giving 3; guest sums
  // the second argument, 1 + 0 + 6 = 7.
  kv_perf_pass(&t, 6);
  EXPECT_EQ(kv_perf_totals()->displayed, 3u);
  EXPECT_EQ(kv_perf_totals()->guest, 7u);
  testing::internal::CaptureStderr();
  kv_perf_second_summary(59.94, 1.0);
  const std::string summary = testing::internal::GetCapturedStderr();
  // rfind with position 0 is a prefix test, so the rest of the line is left open.
  EXPECT_EQ(summary.rfind("[perf] 59.9 fps  input 1.00/1.00  emu 2.00/2.00  audio 3.00/3.00  draw 4.00/4.00  sleep 6.00/6.00"
                          "  present 5.00/5.00  raster 0.00",
                          0),
            0u)
      << summary;
  kv_run_reports_close();
  const std::string text = ReadText(path);
  // The header and three rows; the pass without a guest frame gets its row too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(text.rfind("frame,city,development,input_ms,", 0), 0u);
  // Cuts out the first data row, the text between the first and second line ends.
  const std::string row = text.substr(text.find('\n') + 1, text.find('\n', text.find('\n') + 1) - text.find('\n') - 1);
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 19) << row;
  EXPECT_NE(row.find(",1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,"), std::string::npos) << row;
  // Opening again without the variable must turn timing off, so the earlier setting does not
  // stick.
  unsetenv("KV_PERF_FRAME_PATH");
  kv_run_reports_open();
  EXPECT_FALSE(kv_perf_timing());
}

// Reads the counters at the moment of the call, so it has to be called after the work whose counts
// it should show.
std::string PowerStagesLine() {
  return "[power stages] spans=" + std::to_string(KvPowerTraversalStageSpans()) +
         " guest-clocks=" + std::to_string(KvPowerTraversalStageClocks()) + "\n";
}

TEST(DiagReports, PlainShutdownPrintsOnlyTheAlwaysOnLines) {
  // Any of these set in the developer's shell would add lines and break the exact comparison
  // below.
  for (const char *v : {"KV_PERF", "KV_PERF_FRAME_PATH", "KV_KERNEL_CLOCK_PATH", "KV_WRAM_MAP", "KV_SRAM_DUMP_PATH",
                        "KV_PC_BITMAP_PATH", "KV_MAP_WRITE_TRACE"})
    unsetenv(v);
  kv_run_reports_open();
  testing::internal::CaptureStderr();
  // An empty context hands over no development batches, so no line about them is expected.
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
  // A 512 KiB image filled with zeros, with the power walk's code at $03:8000, which is where the
  // stage entry $03:AFFD is looked up.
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
  // The full 128 KiB of work RAM.
  std::vector<uint8_t> wram(0x20000, 0);
  wram[0x0C57] = 1;  // one cell on the lists, none taken yet
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.dp = 0x1800;
  cpu.sp = 0x1EFE;
  cpu.pc = 0xAFFD;
  // Earlier tests may have run stages already, so the growth is checked and not the absolute
  // count.
  const uint64_t spans = KvPowerTraversalStageSpans(), clocks = KvPowerTraversalStageClocks();
  // The budget is exactly the 31 cycles of this stage, and the return value says that all of it
  // was used.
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
  // A zero here would mean that the line was printed without reading the counters.
  EXPECT_EQ(out.find("[power stages] spans=0 "), std::string::npos) << out;
  // The image is a local vector, so both bindings are released before it goes out of scope.
  KvWorldGuestBindRom(nullptr, 0);
  KvDispatchBindRom(nullptr, 0);
}

// With the bank profile on, the shutdown lists the profiled bank's busiest pages, the
// translated program's and the kernel dispatcher's counts, the power refresh's solved and
// reused networks and the profiled page's busiest addresses, from the counters themselves.
TEST(DiagReports, BankProfileShutdownReportsItsCounters) {
  kv_run_reports_open();
  KvFrameProfile &p = g_kv_frame_profile;
  // The profiled bank and page are choices that outlive this test, so they are kept and put back
  // at the end.
  const uint8_t saved_page_bank = p.page_bank;
  const int saved_pc_page = p.pc_page;
  p.page_bank = 3;
  p.pc_page = 0x80;
  // Cleared first because the expected list names exact counts and the exact order of pages.
  std::fill(std::begin(p.bank_ops), std::end(p.bank_ops), 0);
  std::fill(std::begin(p.page_ops), std::end(p.page_ops), 0);
  std::fill(std::begin(p.pc_ops), std::end(p.pc_ops), 0);
  p.bank_ops[3] = 60;
  p.page_ops[0x80] = 20, p.page_ops[0x9D] = 30, p.page_ops[0x81] = 20;  // equal counts: the lower page first
  // The counts run from 100 to 129. The 24 highest belong to $8006 (106) up to $801D (129), so
  // $8005 with 105 is the first address left out.
  for (int i = 0; i < 30; ++i) p.pc_ops[i] = uint64_t(100 + i);           // more than the 24 listed
  // The steps that went on to the coverage stop: none in a real run (the stop ends it), set
  // here to show that the lines come from their own counters.
  p.fallback_bank_ops[0x00] = 1, p.fallback_bank_ops[0x03] = 7;
  // Page $85 comes first with 4 although $80 is the lower page: the count decides before the
  // address does.
  p.fallback_page_ops[0x85] = 4, p.fallback_page_ops[0x80] = 3;
  p.fallback_pc_ops[0x10] = 3;
  KvWorldGuestInterpreterProfile(true);
  // Two addresses in page $80 and one in $A0, which gives a total of 3 and the rows 2 and 1.
  // Counting is switched on before the first call.
  for (uint16_t pc : {0x8012, 0x8013, 0xA000}) KvWorldGuestInterpreterCount(pc);
  auto refresh = std::make_unique<KvPowerRefresh>();
  refresh->rebuilds = 5;
  refresh->cache_hits = 2;
  KvPowerRefresh *const saved_refresh = g_kv_frame.power_refresh;
  // The shutdown reads the solved and reused counts through this pointer. The object is local, so
  // the old pointer returns before the test ends.
  g_kv_frame.power_refresh = refresh.get();
  g_kv_host.switches.bank_profile = true;

  testing::internal::CaptureStderr();
  KvShutdownContext c{};
  EXPECT_EQ(kv_shutdown_sequence(&c), 0);
  const std::string out = testing::internal::GetCapturedStderr();
  g_kv_host.switches.bank_profile = false;
  g_kv_frame.power_refresh = saved_refresh;
  KvWorldGuestInterpreterProfile(false);
  // Cleared while the test's bank and page are still selected; the saved selection follows.
  kv_frame_profile_clear();
  p.page_bank = saved_page_bank;
  p.pc_page = saved_pc_page;

  EXPECT_NE(out.find("[bank profile] bank 03 60 dispatches; remaining hot pages:\n  03:9dxx 30\n  03:80xx 20\n"
                     "  03:81xx 20\n[interpreter calls]"),
            std::string::npos)
      << out;
  // Step 7's lines, in their order.
  size_t at = 0;
  for (const char *tag : {"[bank profile]", "[interpreter calls]", "[native binding]", "[program C]", "[program control]",
                          "[whole-executable interpreter]", "[program lane]", "[program blocks]", "[wait lane]",
                          "[development lane]", "[city lane]", "[main interpreter pages]", "[main interpreter PCs]",
                          "[kernel interpreter calls]"}) {
    // The search resumes where the previous tag was found, so a tag that appears earlier in the
    // output counts as missing.
    at = out.find(tag, at);
    ASSERT_NE(at, std::string::npos) << tag << " missing or out of order in\n" << out;
  }
  EXPECT_NE(out.find("  03:81xx 20\n[interpreter calls] main: bank00=1 bank03=7\n[native binding]"), std::string::npos)
      << out;
  // The program counts are read back from their counters, since other tests may have raised them.
  // The whole-executable interpreter must have run nothing.
  EXPECT_NE(out.find("[program C] edges=" + std::to_string(KvProgramCalls()) +
                     " guest-clocks=" + std::to_string(KvProgramCycles()) + "\n[program control] edges=" +
                     std::to_string(KvProgramControlCalls()) +
                     "\n[whole-executable interpreter] instructions=0 guest-clocks=0\n[program lane]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n[main interpreter pages] bank 03:\n  03:85xx 4\n  03:80xx 3\n"
                     "[main interpreter PCs] bank 03 page 80:\n  03:8010 3\n[kernel interpreter calls]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[kernel interpreter calls] bank03=3\n  03:80xx 2\n  03:a0xx 1\n[gpu service]"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[power cache] solved=5 reused=2\n"), std::string::npos) << out;
  const size_t pcs = out.find("[PC profile] bank 03 page 80:\n  03:801d 129\n  03:801c 128\n");
  ASSERT_NE(pcs, std::string::npos) << out;
  const std::string list = out.substr(pcs);
  // One heading and 24 rows up to the end of the output, so this also requires the PC list to be
  // the last thing the shutdown prints.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1 + 24) << list;
  EXPECT_NE(list.find("  03:8006 106\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("  03:8005 "), std::string::npos) << list;
}

// The development batches the main loop hands over are reported, then freed.
TEST(DiagReports, ShutdownReportsAndFreesTheDevelopmentBatches) {
  kv_run_reports_open();
  KvShutdownContext c{};
  // The shutdown takes ownership, so the test must not free the batches itself. Nothing was run
  // with them, hence the three zeros.
  c.development_batches = KvDevelopmentBatchesCreate();
  ASSERT_NE(c.development_batches, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kv_shutdown_sequence(&c), 0);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[development batches] zones=0 attempts=0 passes=0\n"), std::string::npos) << out;
}

TEST(DiagWatches, DmaFilterAndWramRange) {
  // Drops settings and hit counts left by an earlier test before new ones are installed.
  kv_watches_reset();
  kvtest::ScopedEnv on{"KV_DMA_VRAM", "1"};
  kvtest::ScopedEnv at{"KV_DMA_VRAM_AT", "5000"};
  kvtest::ScopedEnv wram{"KV_WRAM_WATCH", "7E00"};
  testing::internal::CaptureStderr();
  kv_watches_install();
  kv_dma_vram_notify(0x7E, 0x2000, 0x4C00, 4096);  // covers $4C00-$53FF
  // Begins at $5400, above the filtered address $5000, so it must leave no line.
  kv_dma_vram_notify(0x7E, 0x2000, 0x5400, 4096);
  // The watch spans 40 bytes from $7E00, so $7E27 is the last address inside it and the next
  // write, at $7E28, is the first outside.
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
  // Sizes are in bytes and addresses in words: 0x1000 bytes are 0x800 words, so a transfer from
  // $3000 ends at $3800, while 0x0FFE bytes are 0x7FF words and end at $37FF.
  const Case cases[] = {
      {10, 0x3000, 0x1000, true},   // $3000-$37FF: the end reaches $3800
      {10, 0x2000, 0x3000, true},   // over the whole range
      {10, 0x3000, 0x0FFE, false},  // one word short of $3800
      {10, 0x3002, 0x1000, false},  // begins above $3000
      {9, 0x3000, 0x1000, false},   // another screen
  };
  // The screen byte lives in the shared work RAM, so its value is kept and written back after the
  // loop.
  const uint8_t screen = g_ram[0x14];
  for (const Case &c : cases) {
    KvFrameHost record{};
    KvFrameHost *previous = kv_frame_activate(&record);
    kv_watches_reset();
    g_ram[0x14] = c.screen;
    // No watch has been installed since the reset, so the mark must not depend on the DMA watch
    // being switched on.
    kv_dma_vram_notify(0x7E, 0x2000, c.vram_word, c.bytes);
    EXPECT_EQ(record.selector_upload_seen != 0, c.seen) << std::hex << c.vram_word << " " << c.bytes;
    // Reset while this record is still the active one, because the reset clears the mark in the
    // active record. The previous record is activated again before this one goes out of scope.
    kv_watches_reset();
    EXPECT_EQ(record.selector_upload_seen, 0);
    kv_frame_activate(previous);
  }
  g_ram[0x14] = screen;
}

}  // namespace
