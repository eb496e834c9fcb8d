// The qualification run: N guest frames without a window, audio device or player; the
// logic, sound and picture checks, the per-frame traces and dumps, and the report.
#include "host/diag/qualify.h"
#include "host/menus/menu_state.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/own_output.h"
#include "host/diag/dumps.h"
#include "host/diag/scripted_input.h"
#include "host/frame/executor.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/lanes.h"
#include "host/frame/program_hooks.h"
#include "host/frame/save_state.h"
#include "host/hooks/hooks.h"
#include "host/files/host_state.h"
#include "host/menus/mouse_ui.h"
#include "host/files/startup_switches.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dsp.h"
#include "snes/snes.h"
#include "snes/wram_word.h"
#include "sim/tools/construction.h"
#include "mapgen/decomp.h"
#include "render/render_services.h"

#include <vector>

uint64_t kv_state_hash(const void *data, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint64_t h = kKvStateHashStart;
  for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

KvChangeWatch::~KvChangeWatch() { delete[] copy; }

bool kv_change_watch(KvChangeWatch *w, const void *data, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (!w->copy || w->size != size) {
    delete[] w->copy;
    w->copy = new unsigned char[size ? size : 1];
    w->size = size;
    if (size) std::memcpy(w->copy, p, size);
    return true;
  }
  constexpr size_t kBlock = 4096;
  bool changed = false;
  for (size_t at = 0; at < size; at += kBlock) {
    const size_t n = size - at < kBlock ? size - at : kBlock;
    if (std::memcmp(w->copy + at, p + at, n) != 0) {
      std::memcpy(w->copy + at, p + at, n);
      changed = true;
    }
  }
  return changed;
}

bool kv_sound_active(KvSoundWatch *w, const Dsp *dsp) {
  const uint32_t read = dsp->sampleRead, write = dsp->sampleWrite;
  const uint32_t available = write - read;
  if (available > DSP_RING_FRAMES) {
    // The ring has been lapped: what lies in the window is read as the reference scan reads it.
    w->started = false;
    w->any = false;
    for (uint32_t i = 0; i < DSP_RING_FRAMES; i++) {
      int16_t l = 0, r = 0;
      if (dsp_peek(dsp, i, &l, &r) && (l || r)) return true;
    }
    return false;
  }
  // Look at the samples not seen yet (all unread ones when the watch starts or was passed by).
  uint32_t from = w->scanned;
  if (!w->started || from - read > available) {
    from = read;
    w->any = false;
  }
  for (uint32_t i = from; i != write; i++) {
    const int16_t *f = dsp->ring[i % DSP_RING_FRAMES];
    if (f[0] || f[1]) {
      w->newest = i;
      w->any = true;
    }
  }
  w->scanned = write;
  w->started = true;
  return w->any && w->newest - read < available;
}

namespace {

using ull = unsigned long long;

const char *Env(KvSwitchId id) {
  const char *v = KvSwitchText(id);
  return v && *v ? v : nullptr;
}

// The frame numbers of the run's dumps and save, read once when the run starts (a bad value
// is reported once and leaves its switch unset).
struct FrameSwitch {
  bool set;
  uint64_t value;
};
struct RunNumbers {
  FrameSwitch dump_at, save_at, dump_interval, dump_start, wram_interval, wram_start;
};
RunNumbers s_numbers;

FrameSwitch ReadFrame(KvSwitchId name) {
  FrameSwitch f{};
  f.set = KvSwitchFrame(name, &f.value);
  return f;
}

void ReadRunNumbers() {
  const uint64_t interval = kv_dump_interval_switch();
  s_numbers = RunNumbers{ReadFrame(KvSw("KV_DUMP_AT")),      ReadFrame(KvSw("KV_SAVE_AT")),
                         FrameSwitch{interval != 0, interval}, ReadFrame(KvSw("KV_DUMP_START")),
                         ReadFrame(KvSw("KV_WRAM_DUMP_INTERVAL")), ReadFrame(KvSw("KV_WRAM_DUMP_START"))};
}


// The scripted construction, read when the run starts; a refused value is reported once and
// plans nothing.
bool s_build_test_set;
KvBuildTest s_build_test;

void ReadBuildTest() {
  s_build_test_set = false;
  const char *text = Env(KvSw("KV_BUILD_TEST"));
  if (!text) return;
  s_build_test_set = KvParseBuildTest(text, &s_build_test);
  if (!s_build_test_set)
    std::fprintf(stderr, "KV_BUILD_TEST: ignored \"%s\" (want frame:tool:x0:y0:x1:y1, tool 0 to 15)\n", text);
}

// On its frame, with the United States game showing its live city: plan the construction and
// leave it to the frame executor, which starts it at the city loop. Not retried later.
void BuildTestFrame(uint64_t k) {
  const KvBuildTest &b = s_build_test;
  if (!s_build_test_set || b.frame != k || !g_kv_host.rom_is_us || !host_map_screen_live(&g_kv_frame)) return;
  if (!KvConstructionPlanWorld(g_kv_menus.build_plan, g_kv_host.world, b.tool, b.x0, b.y0, b.x1, b.y1)) return;
  kv_wram_put_word(g_ram, 0x020D, uint16_t(b.tool));
  kv_menu_build_request(kv_wram_word(g_ram, 0x01BD), kv_wram_word(g_ram, 0x01BF));
}

// Reports a dump that could not be written, with the reason when it is known; the run's
// result then says FAIL.
void Failed(const char *format, const char *path, const std::string &why = std::string()) {
  std::fprintf(stderr, format, path);
  if (!why.empty()) std::fprintf(stderr, ": %s", why.c_str());
  std::fputc('\n', stderr);
  kv_dump_failed();
}

// Periodic schedule: due when the interval is set and not 0, k >= start and (k - start) is
// a multiple of the interval.
bool Due(const char *dir_value, FrameSwitch interval, FrameSwitch start, uint64_t k, const char **dir) {
  *dir = dir_value && *dir_value ? dir_value : nullptr;
  if (!*dir || !interval.set || interval.value == 0) return false;
  const uint64_t first = start.set ? start.value : 0;
  return k >= first && (k - first) % interval.value == 0;
}

// The sound ring: active when a non-zero sample waits among the first 8,192; drained by 534
// once that many wait. Returns whether the frame was audio-active.
bool SoundFrame(uint64_t k, KvSoundWatch *watch, uint32_t *samples, uint32_t *previous) {
  static int apu_diag = -1;
  if (apu_diag < 0) apu_diag = Env(KvSw("KV_APU_DIAG")) ? 1 : 0;
  Dsp *dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  if (!dsp) return false;
  const uint32_t available = dsp->sampleWrite - dsp->sampleRead;
  const bool active = kv_sound_active(watch, dsp);
  if (apu_diag)
    std::fprintf(stderr, "[apu f=%llu] write=%u avail=%u produced=%d\n", ull(k), dsp->sampleWrite, available,
                 int(dsp->sampleWrite - *previous));
  *previous = dsp->sampleWrite;
  if (available >= 534) dsp_advance(dsp, 534);
  *samples = dsp->sampleWrite;
  return active;
}

void DebugLine(uint64_t k, uint64_t stall_run) {
  static long interval = -1;
  if (interval == -1) {
    // Set at all: a line every N frames, 60 for 0, a negative N, an empty or a refused value.
    int64_t n = 0;
    interval = !KvSwitchText(KvSw("KV_DEBUG")) ? 0 : KvSwitchNumber(KvSw("KV_DEBUG"), &n) && n > 0 ? long(n) : 60;
  }
  if (interval <= 0 || k % uint64_t(interval) != 0) return;
  std::fprintf(stderr,
               "[dbg f=%llu] cpu.pc=%02x:%04x ram_stall_run=%llu input=%04x $011b=%02x $12=%02x $01f5=%02x%02x "
               "$01c1=%02x%02x $d7=%02x $01df=%02x%02x $0c0f=%02x%02x $c9=%02x $ca=%02x\n",
               ull(k), g_cpu->k, g_cpu->pc, ull(stall_run), g_snes->input1, g_ram[0x11B], g_ram[0x12], g_ram[0x1F6],
               g_ram[0x1F5], g_ram[0x1C2], g_ram[0x1C1], g_ram[0xD7], g_ram[0x1E0], g_ram[0x1DF], g_ram[0xC10],
               g_ram[0xC0F], g_ram[0xC9], g_ram[0xCA]);
}

// The host's city-map picture beside the frame dump: w x h cells of 8 x 8 pixels.
void HostMapDump(const char *path) {
  int w = 32, h = 28;
  if (const char *cells = Env(KvSw("KV_HOST_MAP_CELLS"))) {
    char text[32];
    std::snprintf(text, sizeof text, "%s", cells);
    char *comma = std::strchr(text, ',');
    int64_t cw = 0, ch = 0;
    if (comma) *comma = 0;
    if (std::strlen(cells) < sizeof text && comma && KvParseSwitchNumber(text, false, 1, 1024, &cw) &&
        KvParseSwitchNumber(comma + 1, false, 1, 1024, &ch)) {
      w = int(cw);
      h = int(ch);
    } else {
      std::fprintf(stderr, "KV_HOST_MAP_CELLS: ignored \"%s\" (want width,height from 1 to 1024)\n", cells);
    }
  }
  int64_t zoom = 0;
  if (KvSwitchNumber(KvSw("KV_MAP_ZOOM"), &zoom)) KvMapView_SetCellPx(int(zoom));
  const Snes *snes = g_snes;
  const Ppu *ppu = snes ? snes->ppu : nullptr;
  const uint8_t *wram = snes ? snes->wram : nullptr;
  const Cart *cart = snes ? snes->cart : nullptr;
  int col = 0, row = 0;
  KvMapView_GetScroll(wram, &col, &row);
  std::vector<uint32_t> px(size_t(8 * w) * size_t(8 * h));
  if (!cart || !KvMapView_Render(ppu, wram, cart->rom, cart->romSize, px.data(), 8 * w * 4, w, h, col, row)) {
    std::fprintf(stderr, "host map: render refused (non-US ROM, or PPU/ROM not ready)\n");
    return;
  }
  if (std::string why; !kv_dump_argb_ppm(path, px.data(), 8 * w, 8 * h, &why)) {
    Failed("host map: cannot write %s", path, why);
    return;
  }
  std::fprintf(stderr, "host map: %dx%d from cell (%d,%d) -> %s\n", w, h, col, row, path);
}

// The address-triggered WRAM dump: the file it writes when the executor fires it.
char s_armed_wram_path[1024];

void ArmedWramDump(const uint8_t *) {
  if (std::string why; !write_wram_dump(s_armed_wram_path, &why))
    Failed("failed to write WRAM dump to %s", s_armed_wram_path, why);
}

// The bank profile of the run: the busiest banks and the busiest pages of the profiled bank.
void BankProfileReport() {
  const KvFrameProfile &p = g_kv_frame_profile;
  if (!p.bank) return;
  uint64_t total = 0;
  for (uint64_t n : p.bank_ops) total += n;
  std::fprintf(stderr, "bankprof: total opcodes=%llu\n", ull(total));
  for (int b = 0; b < 256; b++)
    if (p.bank_ops[b] * 200 > total)
      std::fprintf(stderr, "  bank %02x: %12llu  %5.1f%%\n", b, ull(p.bank_ops[b]), p.bank_ops[b] * 100.0 / double(total));
  const uint64_t in_bank = p.bank_ops[p.page_bank];
  std::fprintf(stderr, "  bank-%02x hot pages:\n", p.page_bank);
  bool picked[256] = {};
  for (int n = 0; n < 10; n++) {
    int best = -1;
    for (int i = 0; i < 256; i++)
      if (!picked[i] && p.page_ops[i] && (best < 0 || p.page_ops[i] > p.page_ops[best])) best = i;
    if (best < 0) break;
    picked[best] = true;
    std::fprintf(stderr, "    %02x:%02x00-%02xff  %12llu  %5.1f%%\n", p.page_bank, best, best, ull(p.page_ops[best]),
                 in_bank ? p.page_ops[best] * 100.0 / double(in_bank) : 0.0);
  }
}

void FrameDumps(uint64_t k) {
  const bool dump_now = s_numbers.dump_at.set && s_numbers.dump_at.value == k;
  if (dump_now) {
    if (const char *path = Env(KvSw("KV_DUMP_PATH"))) {
      if (const char *map = Env(KvSw("KV_HOST_MAP_DUMP"))) HostMapDump(map);
      std::string why;
      if (write_ppm(path, &why))
        std::fprintf(stderr, "dumped frame %llu to %s\n", ull(k), path);
      else
        Failed("failed to write frame dump to %s", path, why);
    }
    if (const char *path = Env(KvSw("KV_WRAM_DUMP_PATH"))) {
      if (std::string why; write_wram_dump(path, &why))
        std::fprintf(stderr, "dumped WRAM at frame %llu to %s\n", ull(k), path);
      else
        Failed("failed to write WRAM dump to %s", path, why);
    }
  }
  const char *dir = nullptr;
  char path[1024];
  if (Due(kv_dump_dir_switch(), s_numbers.dump_interval, s_numbers.dump_start, k, &dir)) {
    if (!kv_dump_frame_path(path, sizeof path, dir, "frame_", k, ".ppm"))
      kv_dump_failed();
    else if (std::string why; !write_ppm(path, &why))
      Failed("failed to write frame dump to %s", path, why);
  }
  if (Due(Env(KvSw("KV_WRAM_DUMP_DIR")), s_numbers.wram_interval, s_numbers.wram_start, k, &dir)) {
    if (!kv_dump_frame_path(path, sizeof path, dir, "wram_", k, ".bin")) {
      kv_dump_failed();
    } else if (g_kv_host.switches.wram_dump_pc >= 0) {
      // With a dump address the executor writes this frame's file when the guest next
      // reaches that address.
      std::memcpy(s_armed_wram_path, path, sizeof s_armed_wram_path);
      KvFrameProfile &p = g_kv_frame_profile;
      p.wram_dump_pc = uint32_t(g_kv_host.switches.wram_dump_pc);
      p.wram_dump = ArmedWramDump;
      p.wram_dump_armed = true;
    } else if (std::string why; !write_wram_dump(path, &why)) {
      Failed("failed to write WRAM dump to %s", path, why);
    }
    if (const char *ppu_dir = Env(KvSw("KV_PPU_DUMP_DIR"))) {
      if (!kv_dump_frame_path(path, sizeof path, ppu_dir, "ppu_", k, ".bin"))
        kv_dump_failed();
      else if (std::string why; !kv_dump_ppu(path, &why))
        Failed("KV_PPU_DUMP_DIR: cannot write %s", path, why);
    }
  }
}

}  // namespace

namespace {

// What the unpacker's fast path and the map-tile classifier cache did; each line only when
// its counts are not all 0.
void ContentHookReport(void) {
  const KvContentHookCounters &c = g_kv_content_counters;
  if (c.unpacker_fast || c.unpacker_declined)
    std::fprintf(stderr, "decomp: replaced=%llu declined=%llu\n", ull(c.unpacker_fast), ull(c.unpacker_declined));
  if (c.classifier_hits || c.classifier_fills || c.classifier_mismatches)
    std::fprintf(stderr, "mapcls: cached=%llu distinct=%llu mismatched=%llu\n", ull(c.classifier_hits),
                 ull(c.classifier_fills), ull(c.classifier_mismatches));
  const bool verified = c.unpacker_ok || c.unpacker_mismatches;
  if (verified)
    std::fprintf(stderr, "decomp: verified=%llu mismatched=%llu\n", ull(c.unpacker_ok), ull(c.unpacker_mismatches));
  if (verified || c.unpacker_fast) {
    std::fprintf(stderr, "decomp: cmd hits");
    for (int i = 0; i < 8; ++i) std::fprintf(stderr, " %02x=%llu", i * 0x20, ull(g_kv_decomp_cmd_hits[i]));
    std::fprintf(stderr, "  bank-wraps=%llu\n", ull(g_kv_decomp_bank_wraps));
  }
}

}  // namespace

bool KvParseBuildTest(const char *text, KvBuildTest *out) {
  *out = KvBuildTest{};
  char copy[128];
  const size_t length = std::strlen(text);
  if (length >= sizeof copy) return false;
  std::memcpy(copy, text, length + 1);
  char *field[6];
  int fields = 0;
  for (char *p = copy; p; ++fields) {
    if (fields == 6) return false;
    field[fields] = p;
    p = std::strchr(p, ':');
    if (p) *p++ = 0;
  }
  KvBuildTest b{};
  int64_t n[5] = {};
  if (fields != 6 || !KvParseSwitchFrame(field[0], &b.frame) || !KvParseSwitchNumber(field[1], false, 0, 15, &n[0]))
    return false;
  for (int i = 1; i < 5; ++i)
    if (!KvParseSwitchNumber(field[i + 1], false, INT_MIN, INT_MAX, &n[i])) return false;
  b.tool = uint32_t(n[0]);
  b.x0 = int(n[1]);
  b.y0 = int(n[2]);
  b.x1 = int(n[3]);
  b.y1 = int(n[4]);
  *out = b;
  return true;
}

int run_qualification(uint64_t frames) {
  ReadRunNumbers();
  ReadBuildTest();
  FILE *trace = nullptr;
  if (const char *path = Env(KvSw("KV_STATE_TRACE"))) {
    std::string why;
    trace = KvOpenOwnOutput(path, KvOwnOutputMode::Truncate, &why);
    if (!trace) Failed("qualify: cannot open the state trace %s", path, why);
  }
  // Logic and picture progress: a kept copy of each, compared with the frame's (the state
  // hash is computed only for the trace).
  KvChangeWatch wram_watch, picture_watch;
  KvSoundWatch sound_watch;
  bool picture_before = false;
  uint64_t logic_changes = 0, stall_run = 0, stall_max = 0, video_changes = 0, audio_active = 0;
  uint32_t audio_samples = 0, previous_write = 0;
  if (g_snes && g_snes->apu && g_snes->apu->dsp) previous_write = g_snes->apu->dsp->sampleWrite;
  const size_t picture_bytes = size_t(g_kv_host.video_pitch) * 224;

  for (uint64_t k = 0; k < frames; k++) {
    BuildTestFrame(k);
    apply_frame_input(k);
    apply_freezes();
    if (!run_one_frame()) {
      std::fprintf(stderr, "qualify: opcode guard tripped at frame %llu (hang/runaway)\n", ull(k));
      return 1;
    }
    // The run never moves on with a construction job pending.
    while (g_kv_menus.build_work) poll_mouse_construction();
    const bool wram_changed = kv_change_watch(&wram_watch, g_ram, sizeof g_ram);
    if (k >= 2) {
      if (wram_changed) {
        logic_changes++;
        stall_run = 0;
      } else if (++stall_run > stall_max) {
        stall_max = stall_run;
      }
    }
    if (trace) {
      const uint64_t wram = kv_state_hash(g_ram, sizeof g_ram);
      std::fprintf(trace, "%llu %016llx %02x%04x %04x %04x %04x %04x %02x %llu\n", ull(k), ull(wram), g_cpu->k, g_cpu->pc,
                   g_cpu->a, g_cpu->x, g_cpu->y, g_cpu->sp, interp816_getFlags(g_cpu), ull(g_master_cycles));
    }
    if (const char *save_path = Env(KvSw("KV_SAVE_PATH"));
        save_path && s_numbers.save_at.set && s_numbers.save_at.value == k)
      save_state(save_path);
    DebugLine(k, stall_run);
    // Without a picture buffer the picture counts as unchanged (and as changed when one comes
    // or goes).
    const bool picture_now = g_kv_host.video_pixels != nullptr;
    const bool picture_changed =
        picture_now ? kv_change_watch(&picture_watch, g_kv_host.video_pixels, picture_bytes) || !picture_before
                    : picture_before;
    if (k >= 2 && picture_changed) video_changes++;
    picture_before = picture_now;
    FrameDumps(k);
    if (SoundFrame(k, &sound_watch, &audio_samples, &previous_write)) audio_active++;
  }

  int result = 0;
  if (frames >= 120) {
    if (logic_changes == 0) {
      std::fprintf(stderr, "qualify: FAIL -- logic did not progress across %llu frames\n", ull(frames));
      result = 1;
    }
    if (uint64_t(audio_samples) < 500 * frames || audio_active == 0) {
      std::fprintf(stderr, "qualify: FAIL -- audio did not produce active continuous output (samples=%u active_frames=%llu)\n",
                   audio_samples, ull(audio_active));
      result = 1;
    }
    if (video_changes == 0) {
      std::fprintf(stderr, "qualify: FAIL -- rendered video stayed frozen\n");
      result = 1;
    }
  }
  if (g_kv_dump_failures) {
    std::fprintf(stderr, "qualify: FAIL -- %llu dump file(s) could not be written\n", ull(g_kv_dump_failures));
    result = 1;
  }

  std::fprintf(stderr, "gen: 03:d862 seeding hits=%llu\n", ull(g_kv_frame_profile.gen_trigger_hits));
  ContentHookReport();
  BankProfileReport();
  std::fprintf(stderr,
               "qualify: %s frames=%llu master=%llu logic_changes=%llu logic_stall_max=%llu audio_samples=%u "
               "audio_active_frames=%llu video_changes=%llu nmi_requests=%llu nmi_serviced=%llu final_pc=%02x:%04x\n",
               result ? "FAIL" : "PASS", ull(frames), ull(g_master_cycles), ull(logic_changes), ull(stall_max),
               audio_samples, ull(audio_active), ull(video_changes), ull(g_kv_frame.nmi_requests),
               ull(g_kv_frame_profile.nmi_serviced), g_cpu->k,
               g_cpu->pc);
  std::fprintf(stderr, "banks_seen=%016llx\n", ull(kv_coverage_banks_seen()));
  const uint64_t failures_before = g_kv_dump_failures;
  kv_developer_dumps();
  if (g_kv_dump_failures != failures_before) {
    std::fprintf(stderr, "qualify: FAIL -- %llu dump file(s) could not be written\n", ull(g_kv_dump_failures));
    result = 1;
  }
  if (trace) std::fclose(trace);
  return result;
}
