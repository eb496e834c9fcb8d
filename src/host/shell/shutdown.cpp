// The shutdown sequence after the main loop's last pass.
#include "host/shell/shutdown.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/printable.h"
#include "host/diag/dumps.h"
#include "host/diag/run_reports.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/files/host_state.h"
#include "host/shell/music_thread.h"
#include "host/files/side_files.h"
#include "host/files/sram_file.h"
#include "host/files/startup_switches.h"
#include "program/runtime.h"
#include "render/gpu_terrain.h"
#include "render/render_services.h"
#include "sim/city/city.h"
#include "sim/routing/dispatch_entry.h"
#include "sim/tools/clipboard.h"
#include "sim/world/guest_world.h"
#include "snes/cpu.h"

namespace {

using ull = unsigned long long;

// The busiest of `n` counters, at most `take` of them, largest first (the lower index of
// equal ones first), each printed by `line(index, count)`; the list stops at the first zero.
template <typename Line>
void Busiest(const uint64_t *counters, int n, int take, Line line) {
  std::vector<uint64_t> left(counters, counters + n);
  for (int k = 0; k < take; ++k) {
    const auto top = std::max_element(left.begin(), left.end());
    if (top == left.end() || *top == 0) return;
    line(int(top - left.begin()), *top);
    *top = 0;
  }
}

// The 12 busiest pages of `bank`, and the 24 busiest addresses of its page `page`, a line
// each.
void BusiestPages(const uint64_t *ops, unsigned bank) {
  Busiest(ops, 256, 12,
          [&](int page, uint64_t n) { std::fprintf(stderr, "  %02x:%02xxx %llu\n", bank, unsigned(page), ull(n)); });
}
void BusiestPcs(const uint64_t *ops, unsigned bank, unsigned page) {
  Busiest(ops, 256, 24, [&](int low, uint64_t n) {
    std::fprintf(stderr, "  %02x:%02x%02x %llu\n", bank, page, unsigned(low), ull(n));
  });
}

// Step 7: the bank profile, the translated program's and the lanes' counters, the steps that
// went on to the coverage stop, and the kernel dispatcher's translated-program steps in bank
// 03. There is no interpreter behind the coverage stop, and the stop ends the program: in a
// run that gets here the interpreter lines list no bank, page or address and count zero.
void BankProfileReport(void) {
  const KvFrameProfile &p = g_kv_frame_profile;
  const unsigned bank = p.page_bank;
  std::fprintf(stderr, "[bank profile] bank %02x %llu dispatches; remaining hot pages:\n", bank, ull(p.bank_ops[bank]));
  BusiestPages(p.page_ops, bank);
  std::fprintf(stderr, "[interpreter calls] main:");
  for (int b = 0; b < 256; ++b)
    if (p.fallback_bank_ops[b]) std::fprintf(stderr, " bank%02x=%llu", unsigned(b), ull(p.fallback_bank_ops[b]));
  std::fputc('\n', stderr);
  const KvFrameCounters &fc = g_kv_frame.counters;
  std::fprintf(stderr, "[native binding] deferred=%llu fallback=%llu\n", ull(fc.native_bind_deferred),
               ull(fc.native_bind_fallback));
  std::fprintf(stderr, "[program C] edges=%llu guest-clocks=%llu\n", ull(KvProgramCalls()), ull(KvProgramCycles()));
  std::fprintf(stderr, "[program control] edges=%llu\n", ull(KvProgramControlCalls()));
  std::fprintf(stderr, "[whole-executable interpreter] instructions=%llu guest-clocks=%llu\n", ull(interp816_insns_total()),
               ull(interp816_cycles_total()));
  std::fprintf(stderr, "[program lane] entries=%llu edges=%llu\n", ull(fc.program_lane_entries), ull(fc.program_lane_edges));
  std::fprintf(stderr, "[program blocks] entries=%llu edges=%llu\n", ull(fc.program_block_entries),
               ull(fc.program_block_edges));
  std::fprintf(stderr, "[wait lane] entries=%llu spans=%llu\n", ull(fc.wait_lane_entries), ull(fc.wait_lane_spans));
  std::fprintf(stderr, "[development lane] entries=%llu spans=%llu\n", ull(fc.development_lane_entries),
               ull(fc.development_lane_spans));
  std::fprintf(stderr, "[city lane] entries=%llu spans=%llu\n", ull(fc.city_lane_entries), ull(fc.city_lane_spans));
  std::fprintf(stderr, "[main interpreter pages] bank %02x:\n", bank);
  BusiestPages(p.fallback_page_ops, bank);
  if (p.pc_page >= 0) {
    const unsigned page = unsigned(p.pc_page);
    std::fprintf(stderr, "[main interpreter PCs] bank %02x page %02x:\n", bank, page);
    BusiestPcs(p.fallback_pc_ops, bank, page);
  }
  const uint64_t *kernel = KvWorldGuestInterpreterCounts();
  uint64_t pages[256] = {}, total = 0;
  for (int pc = 0; pc < 65536; ++pc) {
    pages[pc >> 8] += kernel[pc];
    total += kernel[pc];
  }
  std::fprintf(stderr, "[kernel interpreter calls] bank03=%llu\n", ull(total));
  BusiestPages(pages, 0x03);
}

// Step 10: the addresses of the profiled page.
void PcProfileReport(void) {
  const KvFrameProfile &p = g_kv_frame_profile;
  const unsigned bank = p.page_bank, page = unsigned(p.pc_page);
  std::fprintf(stderr, "[PC profile] bank %02x page %02x:\n", bank, page);
  BusiestPcs(p.pc_ops, bank, page);
}

}  // namespace

int kv_shutdown_sequence(KvShutdownContext *context) {
  KvShutdownContext none{};
  KvShutdownContext &c = context ? *context : none;

  // 1. the music worker
  if (c.music_thread_running && KvMusicRunning()) {
    KvMusicStats st{};
    KvMusicGetStats(&st);
    std::fprintf(stderr, "[music thread] cycles=%llu samples=%llu audible=%llu blocks=%llu failures=%llu\n", ull(st.cycles),
                 ull(st.samples), ull(st.audible), ull(st.iterations), ull(st.failures));
  }
  KvMusicStop();

  // 2. the kernel clock file, then its tables go
  kv_kernel_clock_finish();

  // 3. profile files
  kv_run_reports_close();

  // 4. the main thread's audio stream
  if (c.main_thread_audio) SDL_DestroyAudioStream(c.main_thread_audio);

  // 5. battery save: the test city's battery RAM back first, then the flush
  if (g_kv_frame.hooks.restore_test_city_sram) g_kv_frame.hooks.restore_test_city_sram(g_kv_frame.hooks.user);
  KvSram_Flush();
  // The cities the game stored since the last good write are lost with the run: said here,
  // and the status says it too.
  const bool battery_lost = KvSram_Active() && !KvSram_Stored();
  if (battery_lost)
    std::fprintf(stderr, "sram: the battery save %s was not written at exit; the cities stored since its last "
                 "save are not in it\n", KvPrintable(g_kv_host.sram_path, 300).c_str());
  kv_city_side_files_close();
  KvDevelopmentReportProfile(stderr);

  // 6. timing totals
  const KvPerfTotals *t = kv_perf_totals();
  if (kv_perf_timing() && t->displayed) {
    const double n = double(t->displayed);
    std::fprintf(stderr, "[perf total] display %llu guest %llu emu %.3f draw %.3f present %.3f ms/frame\n", ull(t->displayed),
                 ull(t->guest), t->emu_ms / n, t->draw_ms / n, t->present_ms / n);
  }

  // 7. bank profile
  const bool bank_profile = g_kv_host.switches.bank_profile;
  if (bank_profile) BankProfileReport();

  // 8. field publication counters (always)
  if (c.gpu_fields) std::fprintf(stderr, "[gpu fields] native publication cells=%llu\n", ull(KvWorldGuestStencilCells()));
  std::fprintf(stderr, "[gpu service] fused cells=%llu GPU cells=%llu\n", ull(KvWorldGuestServiceCells()),
               ull(KvWorldGuestServiceGpuCells()));
  std::fprintf(stderr, "[gpu crime] published cells=%llu\n", ull(KvWorldGuestCrimeGpuCells()));
  std::fprintf(stderr, "[gpu land] published summaries=%llu\n", ull(KvWorldGuestLandGpuCells()));
  std::fprintf(stderr, "[power stages] spans=%llu guest-clocks=%llu\n", ull(KvPowerTraversalStageSpans()),
               ull(KvPowerTraversalStageClocks()));
  if ((kv_perf_timing() || bank_profile) && g_kv_frame.power_refresh)
    std::fprintf(stderr, "[power cache] solved=%llu reused=%llu\n", ull(g_kv_frame.power_refresh->rebuilds),
                 ull(g_kv_frame.power_refresh->cache_hits));

  // 9. field backends and the GPU terrain pass (before the renderer that shares their device)
  if (c.gpu_fields) {
    KvWorldGuestSetStencilBackend(nullptr);
    KvGpuFieldsDestroy(c.gpu_fields);
  }
  if (c.gpu_terrain) KvGpuTerrainDestroy(c.gpu_terrain);

  // 10. the profiled page's addresses
  if (bank_profile && g_kv_frame_profile.pc_page >= 0) PcProfileReport();

  // 11. renderer-side records and SDL
  if (c.fleet) KvFleetFree(c.fleet);
  for (SDL_Texture *tex : c.textures)
    if (tex) SDL_DestroyTexture(tex);
  if (c.renderer) SDL_DestroyRenderer(c.renderer);
  if (c.window) SDL_DestroyWindow(c.window);
  if (c.sdl_started) SDL_Quit();

  // 12.
  KvRendererDestroy(&g_kv_host.custom_renderer);
  if (c.clipboard) KvClipboardClear(c.clipboard);

  // 13. development batches
  if (c.development_batches) {
    const KvDevelopmentBatches *b = c.development_batches;
    std::fprintf(stderr, "[development batches] zones=%u attempts=%llu passes=%llu\n",
                 unsigned(KvDevelopmentBatchesZones(b)), ull(KvDevelopmentBatchesAttempts(b)),
                 ull(KvDevelopmentBatchesPasses(b)));
    KvDevelopmentBatchesDestroy(c.development_batches);
  }

  // 14. developer dumps
  kv_developer_dumps();

  // 15. A battery save or a developer file that could not be written makes the status say so.
  if (g_kv_dump_failures) std::fprintf(stderr, "%llu developer file(s) could not be written\n", ull(g_kv_dump_failures));
  return battery_lost || g_kv_dump_failures ? 1 : 0;
}
