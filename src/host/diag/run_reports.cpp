// The main loop's profile rows, its once-a-second summary and the developer trace lines.
#include "host/diag/run_reports.h"


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/own_output.h"
#include "host/diag/dumps.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/files/host_state.h"
#include "host/files/platform.h"
#include "host/files/ini.h"
#include "host/files/startup_switches.h"
#include "sim/city/city.h"
#include "sim/world/world.h"

// Collects the main loop's timings and turns them into CSV rows, a periodic stderr line and
// optional trace lines. Opening reads the switches into one shared record, opens the CSV files and
// takes counter baselines, so it has to come before the first pass. Each pass then adds its times
// to the summary window and the running totals and writes its rows as differences from the last
// baseline. The summary prints averages and maxima and empties the window, while the totals run on
// until the next opening. Closing flushes the files and may be repeated.
double g_kv_perf_native_ms, g_kv_perf_custom_ms;

namespace {

using ull = unsigned long long;

// Treats an empty value like an unset switch, so callers need only a null test before using the
// text as a path or number.
const char *Env(KvSwitchId id) {
  const char *v = KvSwitchText(id);
  return v && *v ? v : nullptr;
}

struct Reports {
  bool timing = false;
  FILE *frame_csv = nullptr;
  FILE *bank_csv = nullptr;
  // These buffers belong to the streams above through setvbuf, so they must stay allocated until
  // the matching stream is closed.
  std::unique_ptr<char[]> frame_buf, bank_buf;
  // The executor's kernel-step and native-development counts at the previous summary.
  uint64_t spatial_seen = 0, development_seen = 0;
  // The development attempts at the previous frame CSV row.
  uint64_t attempts_seen = 0;
  // The bank profile counters at the previous bank CSV row.
  uint64_t bank_seen[3][256] = {};
  // The summary's window.
  uint64_t passes = 0;
  // Both arrays use the order input, emu, audio, draw, sleep, present, which the summary's name
  // table repeats. The CSV row puts present before sleep instead.
  double sum[6] = {}, max[6] = {};
  KvPerfTotals totals{};
  // Traces.
  double frame_time_ms = -1;
  int frame_time_lines = 0;
  bool debug_live = false, debug_live_armed = false, debug_live_first_seen = false;
  uint8_t debug_live_first = 0;
  int debug_live_lines = 0;
  bool live_c9ca = false;
  uint8_t c9ca_last[3] = {0xFF, 0xFF, 0xFF};
  int64_t stall_at = -1;
  bool stall_done = false;
};

// A function-local static is built on first use, so it is ready whichever function here is called
// first.
Reports &R() {
  static Reports r;
  return r;
}

FILE *OpenCsv(const char *path, std::unique_ptr<char[]> *buffer) {
  std::string why;
  FILE *f = KvOpenOwnOutput(path, KvOwnOutputMode::Truncate, &why);
  if (!f) {
    std::fprintf(stderr, "cannot open %s for writing: %s\n", path, why.c_str());
    kv_dump_failed();
    return nullptr;
  }
  // setvbuf has to run before anything is written to the stream. If the allocation fails, the
  // stream keeps its default buffering and the file is still written.
  buffer->reset(new (std::nothrow) char[512 * 1024]);
  if (*buffer) std::setvbuf(f, buffer->get(), _IOFBF, 512 * 1024);
  return f;
}

// The override, else the world's speed when it is one of the game's speeds, else 1.
int DevelopmentSpeed() {
  if (g_kv_frame.development_override > 0) return g_kv_frame.development_override;
  if (const KvWorld *w = g_kv_frame.world) {
    const int speed = w->development_speed;
    if (speed == 1 || speed == 3 || speed == 5 || speed == 10 || speed == 20 || speed == 50) return speed;
  }
  return 1;
}

// Development attempts the batches made so far (the development record's batch counter).
uint64_t DevelopmentAttempts() { return g_kv_frame.development ? g_kv_frame.development->repeats : 0; }

}  // namespace

void kv_run_reports_open(void) {
  Reports &r = R();
  // Closing comes first because the assignment below frees the old stream buffers and forgets the
  // old file pointers. An open stream would otherwise flush from freed memory.
  kv_run_reports_close();
  r = Reports{};
  r.timing = KvSwitchText(KvSw("KV_PERF")) != nullptr;
  if (const char *path = Env(KvSw("KV_PERF_FRAME_PATH"))) {
    // Asking for the frame CSV turns timing on by itself, and it stays on even if the file cannot
    // be opened.
    r.timing = true;
    if ((r.frame_csv = OpenCsv(path, &r.frame_buf)))
      std::fputs("frame,city,development,input_ms,emu_ms,audio_ms,draw_ms,present_ms,sleep_ms,advisor,extra_attempts,"
                 "host_raster_ms,objects_ms,terrain_capture_ms,rows_ms,native_capture_ms,repair_ms,hud_ms,pointer_ms,"
                 "map_track_ms\n",
                 r.frame_csv);
  }
  if (const char *path = Env(KvSw("KV_BANK_FRAME_PATH"))) {
    g_kv_frame_profile.bank = true;
    if ((r.bank_csv = OpenCsv(path, &r.bank_buf))) {
      std::fputs("frame,emu_ms", r.bank_csv);
      // Column names are the table name plus a two-digit hex index, bank00 to bankff, then page
      // and pc. The rows write the three tables in this same order, giving 768 counter columns
      // after the first two.
      for (const char *kind : {"bank", "page", "pc"})
        for (int i = 0; i < 256; i++) std::fprintf(r.bank_csv, ",%s%02x", kind, i);
      std::fputc('\n', r.bank_csv);
    }
  }
  if (const char *v = Env(KvSw("KV_FRAME_TIME"))) {
    double ms = 0;
    if (KvIniParseDouble(v, &ms) && std::isfinite(ms) && ms >= 0)
      r.frame_time_ms = ms;
    else
      std::fprintf(stderr, "KV_FRAME_TIME: ignored \"%s\" (want a number of milliseconds, 0 or more)\n", v);
  }
  // The beam times its line renders and the renderer's lines while timing is on.
  g_kv_frame_profile.detail = g_kv_frame_profile.measure_custom = r.timing && g_kv_frame_profile.clock;
  // The profile counters are running totals, so the values at opening become the baseline. Without
  // it the first row and first summary would also report work done before the reports were opened.
  std::memcpy(r.bank_seen[0], g_kv_frame_profile.bank_ops, sizeof r.bank_seen[0]);
  std::memcpy(r.bank_seen[1], g_kv_frame_profile.page_ops, sizeof r.bank_seen[1]);
  std::memcpy(r.bank_seen[2], g_kv_frame_profile.pc_ops, sizeof r.bank_seen[2]);
  r.attempts_seen = DevelopmentAttempts();
  r.spatial_seen = g_kv_frame.counters.spatial_cells;
  r.development_seen = g_kv_frame.counters.native_development_calls;
  r.debug_live = Env(KvSw("KV_DEBUG_LIVE")) != nullptr;
  r.live_c9ca = Env(KvSw("KV_LIVE_C9CA")) != nullptr;
  int64_t n = -1;
  if (KvSwitchNumber(KvSw("KV_AUDIO_STALL_AT"), &n)) r.stall_at = n;
}

bool kv_perf_timing(void) { return R().timing; }

double kv_perf_ms(uint64_t ticks) {
  const uint64_t f = kv_platform_frequency();
  // A zero frequency gives 0 ms instead of a division by zero.
  return f ? double(ticks) * 1000.0 / double(f) : 0.0;
}

void kv_perf_pass(const KvPassTimes *t, int guest_frames) {
  Reports &r = R();
  if (!t) return;
  const double v[6] = {t->input_ms, t->emu_ms, t->audio_ms, t->draw_ms, t->sleep_ms, t->present_ms};
  if (r.timing) {
    r.passes++;
    for (int i = 0; i < 6; i++) {
      r.sum[i] += v[i];
      if (v[i] > r.max[i]) r.max[i] = v[i];
    }
    r.totals.displayed++;
    // A negative count is taken as 0, since converting it to unsigned would add a huge number to
    // the total.
    r.totals.guest += uint64_t(guest_frames > 0 ? guest_frames : 0);
    r.totals.emu_ms += t->emu_ms;
    r.totals.draw_ms += t->draw_ms;
    r.totals.present_ms += t->present_ms;
  }
  KvRendererState &ren = g_kv_host.custom_renderer;
  if (r.frame_csv) {
    const uint64_t attempts = DevelopmentAttempts();
    // If the count fell, the row shows 0 instead of an unsigned wraparound. With 40 seen before
    // and 46 now it shows 6; with 40 before and 0 now it shows 0, and 0 becomes the new baseline.
    const uint64_t added = attempts > r.attempts_seen ? attempts - r.attempts_seen : 0;
    r.attempts_seen = attempts;
    std::fprintf(r.frame_csv, "%llu,%d,%d,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%d,%llu,%.6f", ull(g_kv_host.frames),
                 ren.city_input ? 1 : 0, DevelopmentSpeed(), t->input_ms, t->emu_ms, t->audio_ms, t->draw_ms,
                 t->present_ms, t->sleep_ms, ren.adviser ? 1 : 0, ull(added), g_kv_frame_profile.custom_frame_ms);
    // One column per stage timer follows host_raster_ms, so the header's remaining names must
    // match these timers in number and order.
    for (int i = 0; i < int(KV_RENDER_STAGE_TIMERS); i++) std::fprintf(r.frame_csv, ",%.6f", kv_perf_ms(ren.profile_ticks[i]));
    std::fputc('\n', r.frame_csv);
  }
  // Cleared on each pass, with or without a CSV, so that a row holds the ticks of its own pass
  // only.
  for (int i = 0; i < int(KV_RENDER_STAGE_TIMERS); i++) ren.profile_ticks[i] = 0;
  if (r.bank_csv) {
    std::fprintf(r.bank_csv, "%llu,%.6f", ull(g_kv_host.frames), t->emu_ms);
    const uint64_t *now[3] = {g_kv_frame_profile.bank_ops, g_kv_frame_profile.page_ops, g_kv_frame_profile.pc_ops};
    for (int table = 0; table < 3; table++)
      for (int i = 0; i < 256; i++) {
        std::fprintf(r.bank_csv, ",%llu", ull(now[table][i] - r.bank_seen[table][i]));
        r.bank_seen[table][i] = now[table][i];
      }
    std::fputc('\n', r.bank_csv);
  }
}

void kv_perf_second_summary(double fps, double boost) {
  Reports &r = R();
  // With no passes in the window there is nothing to average, and n below would be a zero divisor.
  if (!r.timing || r.passes == 0) return;
  static const char *const kNames[6] = {"input", "emu", "audio", "draw", "sleep", "present"};
  const double n = double(r.passes);
  KvFrameProfile &p = g_kv_frame_profile;
  const KvFrameCounters &c = g_kv_frame.counters;
  std::fprintf(stderr, "[perf] %.1f fps", fps);
  for (int i = 0; i < 6; i++) std::fprintf(stderr, "  %s %.2f/%.2f", kNames[i], r.sum[i] / n, r.max[i]);
  std::fprintf(stderr,
               "  raster %.2f native %.2f host %.2f power %.2f spatial %llu C-development %llu batches %.2f census %.2f "
               "boost %.2fx\n",
               p.raster_ms / n, g_kv_perf_native_ms / n, g_kv_perf_custom_ms / n, p.power_ms / n,
               ull(c.spatial_cells - r.spatial_seen), ull(c.native_development_calls - r.development_seen),
               p.batches_ms / n, p.population_ms / n, boost);
  // Starts the next window. The sums restart at 0, while the two executor counters run on and only
  // have their baselines moved up to now.
  r.passes = 0;
  for (int i = 0; i < 6; i++) r.sum[i] = r.max[i] = 0;
  p.raster_ms = p.power_ms = p.batches_ms = p.population_ms = 0;
  g_kv_perf_native_ms = g_kv_perf_custom_ms = 0;
  r.spatial_seen = c.spatial_cells;
  r.development_seen = c.native_development_calls;
}

void kv_developer_traces(double guest_ms) {
  Reports &r = R();
  // Runs once, on the first pass at or after the chosen frame with music running. The delay holds
  // this thread for 250 ms, and the statistics before and after show how far the music got
  // meanwhile. Cycles, samples and audible are differences; failures is the total so far.
  if (r.stall_at >= 0 && !r.stall_done && g_kv_host.frames >= uint64_t(r.stall_at) && kv_music_running()) {
    r.stall_done = true;
    KvMusicStats a{}, b{};
    kv_music_stats(&a);
    kv_platform_delay_ms(250);
    kv_music_stats(&b);
    std::fprintf(stderr, "[music stall] 250ms cycles=%llu samples=%llu audible=%llu failures=%llu\n", ull(b.cycles - a.cycles),
                 ull(b.samples - a.samples), ull(b.audible - a.audible), ull(b.failures));
  }
  if (r.frame_time_ms >= 0 && guest_ms >= r.frame_time_ms && r.frame_time_lines < 500) {
    r.frame_time_lines++;
    std::fprintf(stderr, "[frametime f=%llu] %.2fms\n", ull(g_kv_host.frames), guest_ms);
  }
  if (r.debug_live) {
    // The first pass only records $01ED. Lines start once the byte differs from that value and
    // continue even if it changes back, up to 2,000 lines.
    if (!r.debug_live_first_seen) {
      r.debug_live_first_seen = true;
      r.debug_live_first = g_ram[0x1ED];
    } else if (g_ram[0x1ED] != r.debug_live_first) {
      r.debug_live_armed = true;
    }
    if (r.debug_live_armed && r.debug_live_lines < 2000) {
      r.debug_live_lines++;
      std::fprintf(stderr, "[dbgl f=%llu] $01ed=%02x $00d7=%02x $01f3=%02x $01ff=%02x\n", ull(g_kv_host.frames),
                   g_ram[0x1ED], g_ram[0xD7], g_ram[0x1F3], g_ram[0x1FF]);
    }
  }
  if (r.live_c9ca) {
    const uint8_t now[3] = {g_ram[0xC9], g_ram[0xCA], g_ram[0x11B]};
    // A line appears only when $C9, $CA or $011B changed. The record starts at 0xFF for all three,
    // so the first pass prints unless memory holds just those values.
    if (std::memcmp(now, r.c9ca_last, 3) != 0) {
      std::memcpy(r.c9ca_last, now, 3);
      std::fprintf(stderr, "[c9ca f=%llu] $011b=%02x $c9=%02x $ca=%02x $01fb=%02x $14=%02x\n", ull(g_kv_host.frames),
                   g_ram[0x11B], g_ram[0xC9], g_ram[0xCA], g_ram[0x1FB], g_ram[0x14]);
    }
  }
}

void kv_debug_live_reset(void) { R().debug_live_lines = 0; }

const KvPerfTotals *kv_perf_totals(void) { return &R().totals; }

void kv_run_reports_close(void) {
  Reports &r = R();
  for (FILE **f : {&r.frame_csv, &r.bank_csv}) {
    // Buffered rows may reach the disk only here, so a failed close counts as a failed dump.
    // Clearing the pointer makes a second call do nothing.
    if (*f && std::fclose(*f) != 0) {
      std::fprintf(stderr, "failed to write a profile file\n");
      kv_dump_failed();
    }
    *f = nullptr;
  }
}
