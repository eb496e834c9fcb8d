// Developer dumps: guest and window pictures, memory images, executed-code bitmaps, the
// work-RAM access map, the map-write summary and the battery-RAM header.
#include "host/diag/dumps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "host/files/atomic_file.h"
#include "host/frame/bus_bridge.h"
#include "host/frame/frame_profile.h"
#include "host/frame/program_hooks.h"
#include "host/files/host_state.h"
#include "host/files/startup_switches.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Turns guest and host state into files and stderr reports for developers. The writers gather a
// whole file in memory, as a byte vector, a DumpBytes or a string, and hand it to kv_dump_write,
// which publishes it in one step. Failures travel two ways: a bool with an optional reason for
// callers that report themselves, or a line on stderr plus a count in g_kv_dump_failures where the
// code here reports. The kernel clock needs its calls in order: start-up makes the tables, the run
// fills them, and finish writes and frees them.
uint64_t g_kv_dump_failures;

void kv_dump_failed(void) { g_kv_dump_failures++; }

// Every dump file is built whole in memory and published through the safe writer's own-file
// mode, so a failed or interrupted dump never leaves a partial file in place of an earlier one,
// and the name is never opened for writing nor followed: a link, a FIFO, a device or a folder
// there is left as it is and the dump refused, where an open would wait on the FIFO for good,
// write into the device or replace the file the link points to.
bool kv_dump_write(const char *path, std::span<const uint8_t> bytes, std::string *why) {
  if (!path || !*path) {
    if (why) *why = "no file named";
    return false;
  }
  return KvWriteOwnFileAtomic(path, bytes, why);
}

// Passes exactly text.size() bytes, so no terminating zero reaches the file.
bool kv_dump_write(const char *path, const std::string &text, std::string *why) {
  return kv_dump_write(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()), why);
}

namespace {

// A dump's bytes as they are built.
struct DumpBytes {
  // Once an addition fails, ok stays false and later additions do nothing. Publish then refuses,
  // so a dump with a hole in it never reaches the disk; builders can therefore skip checking each
  // Add.
  std::vector<uint8_t> bytes;
  bool ok = true;  // false once memory ran out
  void Add(const void *data, size_t n) {
    if (!ok) return;
    try {
      const uint8_t *p = static_cast<const uint8_t *>(data);
      bytes.insert(bytes.end(), p, p + n);
    } catch (...) {
      ok = false;
    }
  }
  // Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
  void AddU16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    Add(b, 2);
  }
  bool Publish(const char *path, std::string *why) {
    if (!ok) {
      if (why) *why = "no memory for the dump";
      return false;
    }
    return kv_dump_write(path, bytes, why);
  }
};

// printf into a string (the text dumps).
template <typename... Args>
void AddText(std::string *out, const char *format, Args... args) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, format, args...);
  // snprintf returns the length the full text would have had, not what it stored, so the append is
  // capped at the 255 characters that line can hold. A longer piece is cut, which is why long
  // texts are built from several calls.
  if (n > 0) out->append(line, std::min(size_t(n), sizeof line - 1));
}

// A picture is composed in memory and published like every dump.
bool StartPpm(std::vector<uint8_t> *out, int w, int h) {
  char header[64];
  const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
  if (n <= 0 || size_t(n) >= sizeof header) return false;
  try {
    // Reserving header and pixels together means AddRgb does not have to reallocate later, so
    // running out of memory shows up here, where it is caught. For 256 x 224 that is 15 + 172,032
    // = 172,047 bytes.
    out->reserve(size_t(n) + size_t(w) * size_t(h) * 3);
  } catch (...) {
    return false;
  }
  out->assign(header, header + n);
  return true;
}

// The alpha byte is dropped and red goes first: 0xFF102030 adds 10 20 30. The caller must have
// reserved the room through StartPpm, since nothing here catches a failed allocation.
void AddRgb(std::vector<uint8_t> *out, uint32_t argb) {
  const uint8_t rgb[3] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)};
  out->insert(out->end(), rgb, rgb + 3);
}

// Writes the renderer's state beside a picture as "<path>.json" and, when the adviser flag and an
// overlay are both there, the overlay as a black and white "<path>.panel.pgm". It runs after
// write_ppm has published the picture, so a false from here does not take the picture back.
bool WriteAudit(const char *path) {
  const KvRendererState &r = g_kv_host.custom_renderer;
  char json[1200];
  if (std::snprintf(json, sizeof json, "%s.json", path) >= int(sizeof json)) return false;
  std::string text;
  AddText(&text, "{\"core_x\":%d,\"core_y\":%d,\"city\":%s,\"advisor_centered\":%s,\"edge_repairs\":[", r.core_x,
          r.core_y, r.city_input ? "true" : "false", r.adviser ? "true" : "false");
  for (int i = 0; i < int(KV_RENDER_CORE_H); i++) AddText(&text, i ? ",%u" : "%u", unsigned(r.edge_flags[i]));
  const Ppu *p = g_ppu;
  // Four 8-bit registers packed into one number, w12sel lowest and reg51 highest. Without a PPU
  // this and the other register fields are 0, so the JSON keeps the same keys.
  const unsigned windows = p ? unsigned(p->w12sel) | unsigned(p->w34sel) << 8 | unsigned(p->wobjsel) << 16 |
                                   unsigned(p->reg51) << 24
                             : 0;
  AddText(&text,
          "],\"wood_layer\":%d,\"screen\":%u,\"city_flag\":%u,\"ppu\":{\"mode\":%u,\"inidisp\":%u,\"main\":%u,"
          "\"sub\":%u,\"window_sub\":%u,\"windows\":%u,\"math\":%u,\"math_control\":%u}}\n",
          r.wood_layer, unsigned(g_ram[0x14]), unsigned(g_ram[0x3E] | g_ram[0x3F] << 8), p ? p->bgmode & 7u : 0u,
          p ? unsigned(p->inidisp) : 0u, p ? unsigned(p->tm) : 0u, p ? unsigned(p->ts) : 0u, p ? unsigned(p->tsw) : 0u,
          windows, p ? unsigned(p->cgadsub) : 0u, p ? unsigned(p->cgwsel) : 0u);
  bool ok = kv_dump_write(json, text);
  if (r.adviser && r.overlay) {
    char pgm[1200];
    if (std::snprintf(pgm, sizeof pgm, "%s.panel.pgm", path) >= int(sizeof pgm)) return false;
    DumpBytes panel;
    // 15 is the header's length without the string's terminating zero, which would otherwise be
    // read as the first pixel.
    panel.Add("P5\n256 224\n255\n", 15);
    for (int i = 0; i < int(KV_RENDER_CORE_W * KV_RENDER_CORE_H); i++) {
      const uint8_t v = r.overlay[i] ? 255 : 0;
      panel.Add(&v, 1);
    }
    // Publish stands on the left of && so that the panel is still written when the JSON failed.
    ok = panel.Publish(pgm, nullptr) && ok;
  }
  return ok;
}

// Counts set bits, not non-zero bytes: the bytes 0x05 and 0x0F give 2 + 4 = 6.
int PopCount(const uint8_t *p, size_t n) {
  int c = 0;
  for (size_t i = 0; i < n; i++) c += __builtin_popcount(p[i]);
  return c;
}

}  // namespace

// The frame number is padded to ten digits so that names sort in frame order: frame 42 with
// "frame_" and ".ppm" ends in "frame_0000000042.ppm". When the path does not fit, out is emptied,
// so a cut name cannot be used by mistake. The failure is not counted here; the caller does that.
bool kv_dump_frame_path(char *out, size_t capacity, const char *dir, const char *prefix, uint64_t frame,
                        const char *suffix) {
  const int n = std::snprintf(out, capacity, "%s/%s%010llu%s", dir, prefix, static_cast<unsigned long long>(frame), suffix);
  if (n < 0 || size_t(n) >= capacity) {
    std::fprintf(stderr, "dump path too long: %s/%s%010llu%s (at most %zu characters)\n", dir, prefix,
                 static_cast<unsigned long long>(frame), suffix, capacity ? capacity - 1 : 0);
    if (capacity) out[0] = 0;
    return false;
  }
  return true;
}

bool write_ppm(const char *path, std::string *why) {
  auto fail = [&](const char *text) {
    if (why) *why = text;
    return false;
  };
  if (!path || !*path) return fail("no file named");
  // The custom renderer's picture is taken only when it is enabled and has pixels; otherwise the
  // guest's own picture of 224 rows is used.
  const bool renderer = g_kv_host.custom_video.enabled && g_kv_host.custom_renderer.pixels;
  const int w = renderer ? g_kv_host.custom_renderer.width : g_kv_host.video_w;
  const int h = renderer ? g_kv_host.custom_renderer.height : 224;
  if (!renderer && !g_kv_host.video_pixels) return fail("no picture to write");
  std::vector<uint8_t> ppm;
  if (!StartPpm(&ppm, w, h)) return fail("no memory for the picture");
  for (int y = 0; y < h; y++) {
    // video_pitch counts bytes, so the row offset is added to a byte pointer before the cast back
    // to pixels; rows may be wider in memory than w pixels.
    const uint32_t *row =
        renderer ? nullptr
                 : reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(g_kv_host.video_pixels) +
                                                      size_t(y) * size_t(g_kv_host.video_pitch));
    for (int x = 0; x < w; x++) AddRgb(&ppm, renderer ? KvRendererPixel(&g_kv_host.custom_renderer, x, y) : row[x]);
  }
  if (!kv_dump_write(path, ppm, why)) return false;
  if (!renderer || !KvSwitchText(KvSw("KV_RENDER_AUDIT"))) return true;
  return WriteAudit(path);
}

bool kv_dump_argb_ppm(const char *path, const uint32_t *pixels, int width, int height, std::string *why) {
  if (!path || !*path || !pixels || width <= 0 || height <= 0) return false;
  std::vector<uint8_t> ppm;
  if (!StartPpm(&ppm, width, height)) return false;
  for (size_t i = 0; i < size_t(width) * size_t(height); i++) AddRgb(&ppm, pixels[i]);
  return kv_dump_write(path, ppm, why);
}

bool write_wram_dump(const char *path, std::string *why) {
  if (!path || !*path) return false;
  // sizeof takes in all of work RAM only because g_ram is an array here; through a pointer it
  // would give the pointer's size.
  return kv_dump_write(path, std::span<const uint8_t>(g_ram, sizeof g_ram), why);
}

bool write_sram_dump(const char *path, std::string *why) {
  if (!path || !*path || !g_snes) return false;
  DumpBytes out;
  // Reads 32,768 bytes through the guest bus from $70:0000 upwards, so the file holds what the
  // guest would read there.
  for (uint32_t i = 0; i < 0x8000; i++) {
    const uint8_t b = snes_read(g_snes, 0x700000 + i);
    out.Add(&b, 1);
  }
  return out.Publish(path, why);
}

bool kv_dump_ppu(const char *path, std::string *why) {
  if (!path || !*path || !g_ppu) return false;
  DumpBytes out;
  for (uint16_t v : g_ppu->vram) out.AddU16(v);
  for (uint16_t v : g_ppu->cgram) out.AddU16(v);
  // Each pair of OAM bytes is joined low byte first and AddU16 splits it the same way, so the file
  // keeps the bytes in their original order.
  for (int i = 0; i < 256; i++) out.AddU16(uint16_t(g_ppu->oam[2 * i] | g_ppu->oam[2 * i + 1] << 8));
  return out.Publish(path, why);
}

void report_sram_header(void) {
  if (!g_snes) return;
  uint8_t b[16];
  for (uint32_t i = 0; i < 16; i++) b[i] = snes_read(g_snes, 0x700000 + i);
  // Control characters are shown as '?' so that an unset header cannot break up the line.
  auto shown = [](uint8_t c) { return c < 0x20 ? '?' : char(c); };
  std::fprintf(stderr, "[sram %s] magic=%c%c%c win=%04x (scenarios", "exit", shown(b[0]), shown(b[1]), shown(b[2]),
               unsigned(b[8] << 8 | b[7]));
  // Each set bit of byte 7 prints its number, so 0x05 prints " 0 2"; the top bit of byte 8 adds ",
  // ALL" further down.
  for (int k = 0; k < 8; k++)
    if (b[7] & (1 << k)) std::fprintf(stderr, " %d", k);
  unsigned sum = 0;
  // The sum covers bytes 0 to 13 and leaves out bytes 14 and 15, which hold the stored sum, low
  // byte first.
  for (int i = 0; i < 14; i++) sum += b[i];
  sum &= 0xFFFF;
  const unsigned stored = unsigned(b[14] | b[15] << 8);
  std::fprintf(stderr, "%s) stored_sum=%04x computed=%04x%s\n", (b[8] & 0x80) ? ", ALL" : "", stored, sum,
               stored != sum ? "  MISMATCH" : "");
}

// The two bitmaps are independent: a failed or absent M/X bitmap does not stop the executed-code
// one. A missing path or bitmap is not a failure and is not counted.
void write_pc_bitmap_dump(void) {
  if (const uint8_t *mx = kv_coverage_mx_bitmap(); mx && g_kv_host.switches.mx_bitmap_path[0]) {
    const char *path = g_kv_host.switches.mx_bitmap_path;
    if (std::string why; !kv_dump_write(path, std::span<const uint8_t>(mx, 1u << 20), &why)) {
      std::fprintf(stderr, "KV_MX_BITMAP: cannot write %s: %s\n", path, why.c_str());
      kv_dump_failed();
    } else {
      // The 1 MiB bitmap is four equal quarters of 256 KiB, in the order m0x0, m0x1, m1x0, m1x1,
      // and each quarter is counted by itself.
      const size_t q = 1u << 18;
      std::fprintf(stderr, "[mxbitmap] m0x0=%u m0x1=%u m1x0=%u m1x1=%u -> %s\n", PopCount(mx, q), PopCount(mx + q, q),
                   PopCount(mx + 2 * q, q), PopCount(mx + 3 * q, q), path);
    }
  }
  const char *path = KvSwitchText(KvSw("KV_PC_BITMAP_PATH"));
  if (!path || !*path) return;
  const uint8_t *all = kv_coverage_pc_bitmap_all();
  const uint8_t *one = kv_coverage_pc_bitmap();
  // The all-banks bitmap wins when there is one, and the file's size tells which it was: 262,144
  // bytes for 64 banks, 4,096 for one.
  const uint8_t *data = all ? all : one;
  const size_t size = all ? 64u * 4096u : 4096u;
  if (!data) return;
  if (std::string why; !kv_dump_write(path, std::span<const uint8_t>(data, size), &why)) {
    std::fprintf(stderr, "KV_PC_BITMAP_PATH: cannot write %s: %s\n", path, why.c_str());
    kv_dump_failed();
  }
}

void write_map_trace_summary(void) {
  if (!g_kv_host.switches.map_write_trace) return;
  const KvMapWriter *writers = nullptr;
  uint64_t hits = 0;
  const uint32_t n = kv_bridge_map_writers(&writers, &hits);
  std::fprintf(stderr, "[mapwrite] %u total writes into $%06x..$%06x from %d distinct PCs\n", unsigned(hits), 0x7F0200u,
               0x7F5FBFu, int(n));
  for (uint32_t i = 0; i < n && writers; i++)
    std::fprintf(stderr, "[mapwrite]   %02x:%04x  %u writes\n", writers[i].pc >> 16, writers[i].pc & 0xFFFF, writers[i].count);
}

const char *kv_dump_dir_switch(void) {
  const char *v = KvSwitchText(KvSw("KV_DUMP_DIR"));
  return v && *v ? v : nullptr;
}

// 0 stands for "no periodic dumps", so callers must test for it before dividing by the interval.
uint64_t kv_dump_interval_switch(void) {
  uint64_t n = 0;
  return KvSwitchFrame(KvSw("KV_DUMP_INTERVAL"), &n) ? n : 0;
}

// The file is three tables in a row, each indexed by work-RAM offset: 131,072 flag bytes, then as
// many 4-byte last PCs, then as many 2-byte write counts, all low byte first. That makes 917,504
// bytes.
void write_wram_map(const char *path) {
  const KvWramMap *map = kv_bridge_wram_map();
  if (!map || !map->flags || !path || !*path) return;
  DumpBytes out;
  out.Add(map->flags, 0x20000);
  for (uint32_t i = 0; i < 0x20000; i++) {
    const uint32_t v = map->last_pc[i];
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.Add(b, 4);
  }
  for (uint32_t i = 0; i < 0x20000; i++) out.AddU16(map->write_count[i]);
  if (std::string why; !out.Publish(path, &why)) {
    std::fprintf(stderr, "failed to write %s: %s\n", path, why.c_str());
    kv_dump_failed();
  }
  unsigned read = 0, written = 0, hot = 0;
  for (uint32_t i = 0; i < 0x20000; i++) {
    // Flag bit 0 means read and bit 1 means written. An address is hot from its 17th write; 16 is
    // not enough.
    read += map->flags[i] & 1;
    written += (map->flags[i] >> 1) & 1;
    hot += map->write_count[i] > 16;
  }
  std::fprintf(stderr, "[wrammap] read=%u written=%u hot(>16 writes)=%u of 131072 -> %s\n", read, written, hot, path);
}

// ---- Kernel clock and the developer dumps that end a run ----

namespace {

using ull = unsigned long long;

const char *Env(KvSwitchId id) {
  const char *v = KvSwitchText(id);
  return v && *v ? v : nullptr;
}

// Holds a copy of the path from start-up until the finish, so the shutdown writes to the name the
// tables were made for.
std::string &KernelClockPath() {
  static std::string path;
  return path;
}

}  // namespace

void kv_kernel_clock_startup(void) {
  KvFrameProfile &p = g_kv_frame_profile;
  const char *path = Env(KvSw("KV_KERNEL_CLOCK_PATH"));
  KernelClockPath() = path ? path : "";
  // The () sets every counter to 0. The second table is tried only if the first was made, so a
  // non-null kernel_calls means that both exist; the other kernel clock functions test only that
  // one. Without a path, both resets drop any tables left from an earlier start-up.
  p.kernel_ticks.reset(path ? new (std::nothrow) uint64_t[65536]() : nullptr);
  p.kernel_calls.reset(p.kernel_ticks ? new (std::nothrow) uint64_t[65536]() : nullptr);
  if (path && !p.kernel_calls) {
    std::fprintf(stderr, "KV_KERNEL_CLOCK_PATH: out of memory, no kernel clock\n");
    p.kernel_ticks.reset();
  }
}

// PCs without calls get no row, and without tables only the heading is written. Times are ticks
// multiplied by ms_per_tick: at 10,000,000 ticks a second that is 0.0001, so 25,000 ticks print as
// 2.500000.
bool kv_kernel_clock_write(const char *path) {
  const KvFrameProfile &p = g_kv_frame_profile;
  std::string text = "pc,calls,ms\n";
  for (uint32_t pc = 0; pc < 65536 && p.kernel_calls; pc++)
    if (p.kernel_calls[pc])
      AddText(&text, "03:%04x,%llu,%.6f\n", unsigned(pc), ull(p.kernel_calls[pc]),
              double(p.kernel_ticks[pc]) * p.ms_per_tick);
  return kv_dump_write(path, text);
}

// Returns nothing: failed files are added to g_kv_dump_failures, and the qualification run
// compares that count before and after this call to decide its result.
void kv_developer_dumps(void) {
  write_pc_bitmap_dump();
  write_map_trace_summary();
  if (g_kv_host.switches.wram_map_path[0]) write_wram_map(g_kv_host.switches.wram_map_path);
  if (const char *path = Env(KvSw("KV_SRAM_DUMP_PATH"))) {
    report_sram_header();
    if (std::string why; write_sram_dump(path, &why)) {
      std::fprintf(stderr, "dumped SRAM to %s\n", path);
    } else {
      std::fprintf(stderr, "failed to write SRAM dump to %s: %s\n", path, why.c_str());
      kv_dump_failed();
    }
  }
}

void kv_kernel_clock_finish(void) {
  // The tables are freed below, so a second call stops here and does not write the file again.
  if (!g_kv_frame_profile.kernel_calls) return;
  const char *path = KernelClockPath().c_str();
  if (!kv_kernel_clock_write(path)) {
    std::fprintf(stderr, "failed to write kernel clocks to %s\n", path);
    kv_dump_failed();
  }
  g_kv_frame_profile.kernel_calls.reset();
  g_kv_frame_profile.kernel_ticks.reset();
}
