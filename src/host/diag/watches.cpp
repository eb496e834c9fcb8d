// Debug watches on work RAM, DMA to VRAM and the VRAM port, and the beam-time traces and
// dumps of the PPU.
#include "host/diag/watches.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/diag/dumps.h"
#include "host/frame/frame_host.h"
#include "host/widescreen/widescreen.h"
#include "host/files/host_state.h"
#include "host/files/startup_switches.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

using ull = unsigned long long;

// Returns null for an empty value as well as an unset one, so callers test a single pointer.
const char *Env(KvSwitchId id) {
  const char *v = KvSwitchText(id);
  return v && *v ? v : nullptr;
}
bool On(KvSwitchId id) { return KvSwitchOn(id); }

// One record holds the settings, counters and shadows of the watches, so assigning a fresh one
// forgets everything at once. The initial values are the defaults when a companion switch is
// unset, and -1 in a filter means no filter.
struct Watches {
  // WRAM watch
  bool wram_on = false;
  // Byte offsets into work RAM, both ends inclusive.
  uint32_t wram_first = 0, wram_last = 0;
  // Hits count printed lines only; writes turned away by a filter don't use up the cap.
  long wram_cap = 400, wram_hits = 0;
  uint64_t wram_from = 0;
  // DMA probe
  bool dma_print = false;
  // A VRAM word address that a transfer must cover to be printed; below 0 prints them whatever
  // their target.
  long dma_filter = -1;
  // VRAM write watch
  bool vw_on = false;
  // Word addresses, both ends inclusive, while the probe receives byte addresses and halves them
  // first.
  uint32_t vw_first = 0, vw_last = 0;
  long vw_cap = 400, vw_hits = 0;
  uint64_t vw_from = 0;
  bool vw_nonzero = false;
  long vw_screen = -1;
  // beam time
  int ws_diag_lines = 0;
  bool title_done = false, oamband_done = false;
  // No byte equals -1, so the first frame start with the switch set prints the layout.
  int layout_last = -1;
  bool vram_dump_done = false, oam_dump_done = false;
  // V-blanks counted so far on the chosen screen; those spent on other screens don't advance it.
  uint64_t vram_dump_seen = 0, oam_dump_seen = 0;
  bool vram_dump_read = false, oam_dump_read = false;  // their ON/WAIT companions read
  long vram_dump_on = -1, oam_dump_on = -1;
  uint64_t vram_dump_wait = 0, oam_dump_wait = 0;
  int vram_watch_cap = 40;
  // Each slot's four main bytes as two words: X with Y, then tile with attributes.
  uint16_t oam_shadow[128][2] = {};
  bool oam_primed = false;
  // Also the sign that the watch has started: while it is null, the next V-blank runs
  // StartVramWatch.
  std::unique_ptr<uint16_t[]> vram_shadow;
  uint32_t vram_base = 0, vram_count = 0;
  // Set after a bad value or failed allocation, so the message isn't repeated at each V-blank.
  bool vram_watch_off = false;
  uint16_t scroll_last[4][2] = {};
  // Zero is a legal scroll value, so scroll_printed, not a sentinel here, forces the first line
  // for each background.
  bool scroll_printed[4] = {};
  bool prng_printed = false;
  uint16_t prng_last[2] = {};
};

// Built on first use, so a hook or install function may come first in any order and still share
// the same record.
Watches &W() {
  static Watches w;
  return w;
}

// The work RAM byte that the filters and trace lines here treat as the current screen number.
uint8_t Screen() { return g_ram[0x14]; }
// Masked to 24 bits: the bank in bits 16-23 and the address below, the way the probes split it for
// printing.
uint32_t CurPc() { return g_interp816_cur_pc & 0xFFFFFF; }

// Word address. The cast to 16 bits keeps only the low three bits of obsel: 0x0A << 13 is 0x14000,
// which becomes 0x4000.
uint16_t ObjBase1(const Ppu *p) { return uint16_t(p->obsel << 13); }
// The second object table starts 0x1000 words after the first, plus 0x1000 for each step of bits
// 3-4. With obsel 0x0A that is 0x4000 + 0x1000 + 0x1000 = 0x6000.
uint16_t ObjBase2(const Ppu *p) { return uint16_t(ObjBase1(p) + (p->obsel & 0x18) * 512 + 4096); }
// The low two bits of bgsc are the wide and high flags, so they are masked off: 0x59 gives word
// address 0x5800.
uint16_t MapBase(const Ppu *p, int bg) { return uint16_t((p->bgsc[bg] & 0xFC) * 256); }
// Two backgrounds share a register, one nibble each, in steps of 0x1000 words. With bg12nba 0x52,
// background 0 gets 0x2000 and background 1 gets 0x5000.
uint16_t ChrBase(const Ppu *p, int bg) {
  const uint8_t nba = bg < 2 ? p->bg12nba : p->bg34nba;
  return uint16_t(((nba >> ((bg & 1) * 4)) & 0xF) * 4096);
}

// Object slot i: 9-bit X, Y, 9-bit tile, attribute byte, size bit.
void Object(const Ppu *p, int i, unsigned *x, unsigned *y, unsigned *tile, unsigned *attr, int *size) {
  const uint8_t *o = &p->oam[i * 4];
  // Behind the 512 main bytes, each byte carries two bits for four slots: X bit 8, then size. Slot
  // 5 reads byte 513 shifted right by 2.
  const uint8_t hi = uint8_t(p->oam[512 + i / 4] >> ((i & 3) * 2));
  *x = o[0] | (hi & 1u) << 8;
  *y = o[1];
  *tile = o[2] | (o[3] & 1u) << 8;
  *attr = o[3];
  *size = (hi >> 1) & 1;
}

// "first[:last]" in hexadecimal, both at most `max`; without a last, last = first + span.
// False, with the switch's "ignored" line, for anything else.
bool ReadHexRange(KvSwitchId name, const char *v, int64_t max, uint32_t span, uint32_t *first, uint32_t *last) {
  // The value is copied so that the colon can become a terminator; text of 32 characters or more
  // is refused before the copy, so nothing is parsed from a cut string.
  char text[32];
  const char *colon = std::strchr(v, ':');
  int64_t a = 0, b = 0;
  bool ok = std::strlen(v) < sizeof text;
  if (ok) {
    std::snprintf(text, sizeof text, "%s", v);
    if (colon) text[colon - v] = 0;
    ok = KvParseSwitchNumber(text, true, 0, max, &a) && (!colon || KvParseSwitchNumber(colon + 1, true, 0, max, &b));
  }
  if (!ok) {
    std::fprintf(stderr, "%s: ignored \"%s\" (want hex first[:last] from 0 to %llX)\n", KvSwitchName(name), v, ull(max));
    return false;
  }
  *first = uint32_t(a);
  *last = colon ? uint32_t(b) : uint32_t(a) + span;
  // The outputs are written only on success, so a refused value leaves the caller's range as it
  // was.
  return true;
}

// The (wait + 1)-th V-blank on the chosen screen (any screen when `on` is unset); both
// companions are read on the first call.
bool DumpDue(KvSwitchId on_var, KvSwitchId wait_var, bool *read, long *on, uint64_t *wait, uint64_t *seen) {
  // The flag keeps the companions from being parsed again at each V-blank.
  if (!*read) {
    *read = true;
    int64_t n = 0;
    if (KvSwitchNumber(on_var, &n)) *on = long(n);
    KvSwitchFrame(wait_var, wait);
  }
  // This test comes before the count, so the wait is measured in V-blanks on the chosen screen
  // only.
  if (*on >= 0 && *on != Screen()) return false;
  // True exactly once, as the count passes the target: a wait of 2 fires on the third match. The
  // callers then set their done flag and stop calling.
  return ++*seen == *wait + 1;
}

// KV_VRAM_WATCH's first use: the range and the line cap, then the zeroed shadow. False (and
// the watch off for the run) on a bad value or no memory.
bool StartVramWatch(Watches &w, const char *vw) {
  char text[32];
  const char *plus = std::strchr(vw, '+');
  int64_t base = 0, count = 64;
  std::snprintf(text, sizeof text, "%s", vw);
  // The copy may have been cut short, so the plus sign is replaced only if it lies inside the
  // buffer; the length check that follows refuses overlong text.
  if (plus && plus - vw < int(sizeof text)) text[plus - vw] = 0;
  // The address is hexadecimal but the count is decimal: "2000+16" watches 16 words from $2000.
  // Without a count, 64 words are watched.
  if (std::strlen(vw) >= sizeof text || !KvParseSwitchNumber(text, true, 0, 0x7FFF, &base) ||
      (plus && !KvParseSwitchNumber(plus + 1, false, 0, 0x8000, &count))) {
    std::fprintf(stderr, "KV_VRAM_WATCH: ignored \"%s\" (want hex address[+count] from 0 to 7FFF)\n", vw);
    w.vram_watch_off = true;
    return false;
  }
  int64_t cap = 40;
  // The cap is at least 1, so a pass with changes names at least one cell before the "more" line.
  if (KvSwitchNumber(KvSw("KV_VRAM_WATCH_MAX"), &cap)) w.vram_watch_cap = cap < 2 ? 1 : int(cap);
  w.vram_base = uint32_t(base);
  w.vram_count = uint32_t(count);
  // Cut to the end of the 0x8000 words of VRAM, because the V-blank loop indexes without a check:
  // base 0x7FF0 with 64 words keeps 16.
  if (w.vram_base + w.vram_count > 0x8000) w.vram_count = 0x8000 - w.vram_base;
  // The parentheses zero the array, so the first pass reports the range's nonzero words as changes
  // from $0000. A count of 0 still allocates one word, which keeps the pointer non-null.
  w.vram_shadow.reset(new (std::nothrow) uint16_t[w.vram_count ? w.vram_count : 1]());
  if (!w.vram_shadow) {
    w.vram_watch_off = true;
    return false;
  }
  std::fprintf(stderr, "[watch] VRAM $%04x..$%04x\n", w.vram_base, w.vram_base + w.vram_count - 1);
  return true;
}

// Words appended low byte first, as the dump files hold them.
template <size_t N>
void append_words(std::vector<uint8_t> &out, const uint16_t (&words)[N]) {
  out.reserve(out.size() + 2 * N);
  for (uint16_t v : words) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
}

}  // namespace

// The hook is set last, once the range, cap and first frame are stored. An unset or refused switch
// leaves the hook alone.
void kv_wram_watch_install(void) {
  Watches &w = W();
  const char *v = Env(KvSw("KV_WRAM_WATCH"));
  if (!v) return;
  // A lone address covers 40 bytes, since the span of 39 is added to an inclusive first offset.
  if (!ReadHexRange(KvSw("KV_WRAM_WATCH"), v, 0x1FFFF, 39, &w.wram_first, &w.wram_last)) return;
  int64_t n = 0;
  if (KvSwitchNumber(KvSw("KV_WRAM_WATCH_MAX"), &n)) w.wram_cap = long(n);
  KvSwitchFrame(KvSw("KV_WRAM_WATCH_FROM"), &w.wram_from);
  w.wram_on = true;
  snes_set_wram_write_log_hook(kv_wram_write_probe);
  std::fprintf(stderr, "wram watch: $%05X..$%05X, from frame %llu, up to %ld hits\n", w.wram_first, w.wram_last,
               ull(w.wram_from), w.wram_cap);
}

// Called through the hook for work RAM writes. It only reads guest state, and the program counter
// it prints names the code the interpreter is running at that moment.
void kv_wram_write_probe(uint32_t offset, uint8_t value, const char *tag, uint8_t) {
  Watches &w = W();
  if (!w.wram_on || offset < w.wram_first || offset > w.wram_last || w.wram_hits >= w.wram_cap ||
      g_kv_host.frames < w.wram_from)
    return;
  const uint32_t pc = CurPc();
  std::fprintf(stderr, "[wramwrite] f%llu  $%05X = %02X  by %02X:%04X  via %s\n", ull(g_kv_host.frames), offset, value,
               pc >> 16, pc & 0xFFFF, tag && *tag ? tag : "-");
  w.wram_hits++;
}

void kv_dma_vram_install(void) {
  Watches &w = W();
  // Set before the switch is tested, because kv_dma_vram_notify also raises selector_upload_seen,
  // which must work with printing off.
  dma_set_vram_notify_hook(kv_dma_vram_notify);
  if (!On(KvSw("KV_DMA_VRAM"))) return;
  w.dma_print = true;
  int64_t at = 0;
  if (KvSwitchNumber(KvSw("KV_DMA_VRAM_AT"), &at)) w.dma_filter = long(at);
  if (w.dma_filter < 0)
    std::fprintf(stderr, "dma vram probe: every VRAM transfer\n");
  else
    std::fprintf(stderr, "dma vram probe: only transfers covering vram $%04X\n", unsigned(w.dma_filter));
}

void kv_dma_vram_notify(uint8_t bank, uint16_t address, uint16_t vram_word, uint16_t bytes) {
  Watches &w = W();
  // A DMA byte count of 0 means 65536 bytes, hence 32768 words.
  const uint32_t words = bytes ? bytes / 2u : 32768u;
  // The transfer covers vram_word up to but not including vram_word + words: 0x800 bytes to $2000
  // match a filter of $23FF but not $2400.
  if (w.dma_print && (w.dma_filter < 0 || (uint32_t(w.dma_filter) >= vram_word && uint32_t(w.dma_filter) < vram_word + words)))
    std::fprintf(stderr, "[dmavram] f%llu $%02x  $%02X:%04X -> vram $%04X  %u bytes  (%u words)\n",
                 ull(g_kv_host.frames), Screen(), bank, address, vram_word, bytes ? unsigned(bytes) : 65536u, words);
  // Independent of the print switch. On screen 10 the transfer must span $3000 to $37FF: one
  // starting at $3000 needs 0x800 words, so that its end reaches 0x3800.
  if (vram_word <= 0x3000 && Screen() == 10 && ((vram_word + words) & 0xFFFF) >= 0x3800)
    kv_frame_active()->selector_upload_seen = 1;
}

void kv_vram_write_watch_install(void) {
  Watches &w = W();
  const char *v = Env(KvSw("KV_VRAM_WRITE_WATCH"));
  if (!v) return;
  // The span of 63 makes a lone address cover 64 words.
  if (!ReadHexRange(KvSw("KV_VRAM_WRITE_WATCH"), v, 0xFFFF, 63, &w.vw_first, &w.vw_last)) return;
  int64_t n = 0;
  if (KvSwitchNumber(KvSw("KV_VRAM_WRITE_WATCH_MAX"), &n)) w.vw_cap = long(n);
  KvSwitchFrame(KvSw("KV_VRAM_WRITE_WATCH_FROM"), &w.vw_from);
  w.vw_nonzero = On(KvSw("KV_VRAM_WRITE_WATCH_NZ"));
  if (KvSwitchNumber(KvSw("KV_VRAM_WRITE_WATCH_SCREEN"), &n)) w.vw_screen = long(n);
  w.vw_on = true;
  // As with the work RAM watch, the hook goes in only after the filters are stored.
  ppu_set_vram_write_log_hook(kv_vram_write_probe);
  std::fprintf(stderr, "vram write watch: $%04X..$%04X, from frame %llu, up to %ld hits\n", w.vw_first, w.vw_last,
               ull(w.vw_from), w.vw_cap);
}

void kv_vram_write_probe(uint16_t byte_address, uint8_t value) {
  Watches &w = W();
  const uint32_t word = byte_address / 2u;
  if (!w.vw_on || word < w.vw_first || word > w.vw_last || w.vw_hits >= w.vw_cap || g_kv_host.frames < w.vw_from)
    return;
  // This filter and the screen filter return before the hit is counted, so clearing VRAM with
  // zeros can't exhaust the cap.
  if (w.vw_nonzero && value == 0) return;
  if (w.vw_screen >= 0 && w.vw_screen != Screen()) return;
  const uint32_t pc = CurPc();
  // The suffix tells which half of the word was written: byte address 0x4001 prints as $2000h.
  std::fprintf(stderr, "[vramwrite] f%llu  $%04X%s = %02X  by %02X:%04X\n", ull(g_kv_host.frames), word,
               (byte_address & 1) ? "h" : "l", value, pc >> 16, pc & 0xFFFF);
  w.vw_hits++;
}

void kv_watches_install(void) {
  kv_wram_watch_install();
  kv_dma_vram_install();
  kv_vram_write_watch_install();
}

// Assigning a new record also frees the VRAM shadow. The DMA hook stays set, but with dma_print
// false again it prints nothing and only reports the selector upload. The other two watches need
// kv_watches_install again.
void kv_watches_reset(void) {
  W() = Watches{};
  kv_frame_active()->selector_upload_seen = 0;
  snes_set_wram_write_log_hook(nullptr);
  ppu_set_vram_write_log_hook(nullptr);
}

void kv_watch_line100(void) {
  Watches &w = W();
  const Ppu *p = g_ppu;
  // Three lines at most until the next reset, since the counter is part of the shared record.
  if (!p || !kv_ws_diag() || w.ws_diag_lines >= 3) return;
  w.ws_diag_lines++;
  std::fprintf(stderr, "[wsdiag] clamp=%02x widenMask=%02x extraL=%u extraR=%u budget=%u\n", p->clampMask, p->wsLayerMask,
               p->extraLeft, p->extraRight, p->extraAlloc);
}

void kv_watch_frame_start(void) {
  Watches &w = W();
  const Ppu *p = g_ppu;
  if (!p) return;
  // Taken once, at the first frame start on screen 1 from frame 9 on.
  if (const char *path = Env(KvSw("KV_TITLE_DUMP")); path && !w.title_done && Screen() == 1 && g_kv_host.frames >= 9) {
    // Marked done before the write, so a failing path gives one message instead of one per frame.
    w.title_done = true;
    // The dump opens with these six words, 12 bytes, so a reader can find the map, characters and
    // objects in the VRAM words that follow; the 544 bytes of object memory come last.
    const uint16_t head[6] = {p->hofs[0], MapBase(p, 0), ChrBase(p, 0), ObjBase1(p), ObjBase2(p), uint16_t(p->obsel >> 5)};
    std::vector<uint8_t> out;
    append_words(out, head);
    append_words(out, p->vram);
    out.insert(out.end(), p->oam, p->oam + 544);
    if (std::string why; !kv_dump_write(path, out, &why))
      std::fprintf(stderr, "KV_TITLE_DUMP: cannot write %s: %s\n", path, why.c_str());
  }
  if (const char *band = Env(KvSw("KV_OAM_BAND")); band && !w.oamband_done && g_kv_host.frames >= 21) {
    w.oamband_done = true;
    int64_t every = 0;  // above 1: every object, else only those in the right margin
    KvSwitchNumber(KvSw("KV_OAM_BAND"), &every);
    const int extra = p->extraRight;
    std::fprintf(stderr, "[oamband] $14=%02x extraRight=%d\n", Screen(), extra);
    for (int i = 0; i < 128; i++) {
      unsigned x, y, tile, attr;
      int size;
      Object(p, i, &x, &y, &tile, &attr, &size);
      if (y >= 224) continue;
      // X is 9 bits wide, so the right margin starts at 256: with extraRight 40, only X from 256
      // to 295 is listed unless the value is above 1.
      if (every > 1 || ((x & 0x100) && x < 256u + unsigned(extra)))
        std::fprintf(stderr, "  slot %3d  rawX=%3u y=%3u tile=%3u attr=%02x\n", i, x, y, tile & 0xFF, attr);
    }
  }
  if (Env(KvSw("KV_HDMA_DIAG")) && g_snes && g_snes->dma) {
    unsigned mask = 0;
    // Bit c stands for channel c, so channels 1 and 3 active print as 0a.
    for (int c = 0; c < 8; c++) mask |= (g_snes->dma->channel[c].hdmaActive ? 1u : 0u) << c;
    std::fprintf(stderr, "[hdma] f=%llu active=%02x\n", ull(g_kv_host.frames), mask);
  }
  if (Env(KvSw("KV_OAM_TRACK"))) {
    for (int i = 0; i < 128; i++) {
      unsigned x, y, tile, attr;
      int size;
      Object(p, i, &x, &y, &tile, &attr, &size);
      if (y < 224 && x >= 180 && x <= 399)
        std::fprintf(stderr, "[oamtrk] f=%llu slot=%d x=%u y=%u tile=%u\n", ull(g_kv_host.frames), i, x, y, tile);
    }
  }
  // Printed only when the screen number changes, so register changes made later on the same screen
  // aren't shown.
  if (Env(KvSw("KV_PPU_LAYOUT")) && Screen() != w.layout_last) {
    w.layout_last = Screen();
    std::fprintf(stderr, "[layout]   obsel=%02x objbase1=%04x objbase2=%04x size=%d\n", p->obsel, ObjBase1(p), ObjBase2(p),
                 p->obsel >> 5);
    std::fprintf(stderr, "[layout] $14=%02x $01df=%u mode=%d main=%02x sub=%02x\n", Screen(), g_ram[0x1DF], p->bgmode & 7,
                 p->tm, p->ts);
    // Only backgrounds enabled on the main screen are listed; one enabled only on the sub screen
    // shows just in the sub mask above.
    for (int bg = 0; bg < 4; bg++)
      if (p->tm & (1 << bg))
        std::fprintf(stderr, "[layout]   BG%d map=%04x wide=%d high=%d chr=%04x hs=%d vs=%d\n", bg + 1, MapBase(p, bg),
                     p->bgsc[bg] & 1, (p->bgsc[bg] >> 1) & 1, ChrBase(p, bg), p->hofs[bg], p->vofs[bg]);
  }
}

void kv_watch_vblank(void) {
  Watches &w = W();
  const Ppu *p = g_ppu;
  if (!p) return;
  // DumpDue must stay last in this condition: it advances the count, which should happen only
  // while a path is set and the dump is pending.
  if (const char *path = Env(KvSw("KV_VRAM_DUMP")); path && !w.vram_dump_done && DumpDue(KvSw("KV_VRAM_DUMP_ON"), KvSw("KV_VRAM_DUMP_WAIT"), &w.vram_dump_read, &w.vram_dump_on, &w.vram_dump_wait, &w.vram_dump_seen)) {
    w.vram_dump_done = true;
    std::vector<uint8_t> out;
    append_words(out, p->vram);
    std::string why;
    if (!kv_dump_write(path, out, &why)) {
      std::fprintf(stderr, "KV_VRAM_DUMP: cannot write %s: %s\n", path, why.c_str());
    } else {
      char info[1100];
      // A path too long for the buffer skips the companion text file rather than writing to a cut
      // name; the dump itself is already written.
      if (std::snprintf(info, sizeof info, "%s.info", path) < int(sizeof info)) {
        std::string text;
        char line[160];
        std::snprintf(line, sizeof line, "screen=%02x\nscroll=%04x\nscenario=%u\nbgmode=%d\n", Screen(),
                      g_ram[0x16] | g_ram[0x17] << 8, unsigned(g_ram[0x40] | g_ram[0x41] << 8), p->bgmode & 7);
        text += line;
        for (int bg = 0; bg < 4; bg++) {
          std::snprintf(line, sizeof line, "bg%dmap=%04x\nbg%dchr=%04x\n", bg + 1, MapBase(p, bg), bg + 1, ChrBase(p, bg));
          text += line;
        }
        if (!kv_dump_write(info, text, &why))
          std::fprintf(stderr, "KV_VRAM_DUMP: cannot write %s: %s\n", info, why.c_str());
      }
      std::fprintf(stderr,
                   "[vram] dumped 64KB to %s  screen=$%02x scroll=$%04x $40=%u bg1map=$%04x bg1chr=$%04x bg3map=$%04x "
                   "bg3chr=$%04x\n",
                   path, Screen(), g_ram[0x16] | g_ram[0x17] << 8, unsigned(g_ram[0x40] | g_ram[0x41] << 8), MapBase(p, 0),
                   ChrBase(p, 0), MapBase(p, 2), ChrBase(p, 2));
    }
  }
  if (const char *path = Env(KvSw("KV_OAM_DUMP")); path && !w.oam_dump_done && DumpDue(KvSw("KV_OAM_DUMP_ON"), KvSw("KV_OAM_DUMP_WAIT"), &w.oam_dump_read, &w.oam_dump_on, &w.oam_dump_wait, &w.oam_dump_seen)) {
    w.oam_dump_done = true;
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line, "# screen=%02x frame=%llu obsel=%02x objbase1=%04x objbase2=%04x\n", Screen(),
                  ull(g_kv_host.frames), p->obsel, ObjBase1(p), ObjBase2(p));
    text += line;
    text += "# spr x y tile attr size\n";
    for (int i = 0; i < 128; i++) {
      unsigned x, y, tile, attr;
      int size;
      Object(p, i, &x, &y, &tile, &attr, &size);
      // The attribute's lowest bit is the tile's ninth bit, already part of the tile number, so it
      // is masked out here.
      std::snprintf(line, sizeof line, "%3d %4u %3u $%03x $%02x %d\n", i, x, y, tile, attr & 0xFE, size);
      text += line;
    }
    if (std::string why; kv_dump_write(path, text, &why))
      std::fprintf(stderr, "[oamdump] 128 sprites -> %s  screen=$%02x\n", path, Screen());
    else
      std::fprintf(stderr, "KV_OAM_DUMP: cannot write %s: %s\n", path, why.c_str());
  }
  if (On(KvSw("KV_OAM_WATCH"))) {
    int printed = 0, more = 0;
    for (int i = 0; i < 128; i++) {
      const uint16_t a = uint16_t(p->oam[i * 4] | p->oam[i * 4 + 1] << 8), b = uint16_t(p->oam[i * 4 + 2] | p->oam[i * 4 + 3] << 8);
      // The first pass only fills the shadow; without oam_primed, the whole table would be
      // reported against zeros. Only the four main bytes are compared, not the packed X bit 8 and
      // size.
      if (w.oam_primed && (a != w.oam_shadow[i][0] || b != w.oam_shadow[i][1])) {
        if (printed < 24) {
          printed++;
          unsigned x, y, tile, attr;
          int size;
          Object(p, i, &x, &y, &tile, &attr, &size);
          std::fprintf(stderr, "[oam] f%llu $%02x  spr%-3d x=%-3u y=%-3u tile=$%03x attr=$%02x\n",
                       ull(g_kv_host.frames), Screen(), i, x & 0xFF, y, tile, attr & 0xFE);
        } else {
          more++;
        }
      }
      // Updated even for slots past the 24-line limit, so a change is counted once and not again
      // at the next V-blank.
      w.oam_shadow[i][0] = a;
      w.oam_shadow[i][1] = b;
    }
    if (more) std::fprintf(stderr, "[oam] f%llu  ... and %d more sprites\n", ull(g_kv_host.frames), more);
    w.oam_primed = true;
  }
  // The order matters: a running watch skips the set-up, and a refused one is stopped by
  // vram_watch_off before StartVramWatch can be reached again.
  if (const char *vw = Env(KvSw("KV_VRAM_WATCH")); vw && !w.vram_watch_off && (w.vram_shadow || StartVramWatch(w, vw))) {
    const int cap = w.vram_watch_cap;
    int printed = 0, more = 0;
    for (uint32_t i = 0; i < w.vram_count; i++) {
      const uint16_t v = p->vram[w.vram_base + i];
      if (v != w.vram_shadow[i]) {
        if (printed < cap) {
          printed++;
          std::fprintf(stderr, "[watch] f%llu $%02x  $%04x: $%04x -> $%04x\n", ull(g_kv_host.frames), Screen(),
                       w.vram_base + i, w.vram_shadow[i], v);
        } else {
          more++;
        }
        // Stored whether or not the line was printed, so cells beyond the cap don't come back as
        // changes in the next pass.
        w.vram_shadow[i] = v;
      }
    }
    if (more) std::fprintf(stderr, "[watch] f%llu  ... and %d more cells\n", ull(g_kv_host.frames), more);
    // Nested in the VRAM watch, so scroll lines need a valid KV_VRAM_WATCH too. They don't count
    // against its cap.
    if (Env(KvSw("KV_VRAM_WATCH_SCROLL")))
      for (int bg = 0; bg < 4; bg++)
        if (!w.scroll_printed[bg] || w.scroll_last[bg][0] != p->hofs[bg] || w.scroll_last[bg][1] != p->vofs[bg]) {
          w.scroll_printed[bg] = true;
          w.scroll_last[bg][0] = p->hofs[bg];
          w.scroll_last[bg][1] = p->vofs[bg];
          std::fprintf(stderr, "[watch] f%llu $%02x  BG%d scroll h=%u v=%u\n", ull(g_kv_host.frames), Screen(), bg + 1,
                       p->hofs[bg], p->vofs[bg]);
        }
  }
  if (Env(KvSw("KV_MAPGEN_VERIFY"))) {
    // Two little-endian words from work RAM $59-$5C; a line appears on the first pass and then
    // whenever either differs from the last one printed.
    const uint16_t a = uint16_t(g_ram[0x59] | g_ram[0x5A] << 8), b = uint16_t(g_ram[0x5B] | g_ram[0x5C] << 8);
    if (!w.prng_printed || a != w.prng_last[0] || b != w.prng_last[1]) {
      w.prng_printed = true;
      w.prng_last[0] = a;
      w.prng_last[1] = b;
      std::fprintf(stderr, "[prng] f=%llu %04X %04X\n", ull(g_kv_host.frames), a, b);
    }
  }
}
