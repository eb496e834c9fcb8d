// Widescreen margin sprites: the title's sign and row of lights and the scenario selector's
// backdrop and sprites continued into the margins, and the two hint sets that tell the PPU
// which objects belong to which margin. The edits go to the PPU's own OAM and VRAM at line 0;
// the game rewrites both from its buffers every V-blank, so it never sees them.
//
// Sections: OAM access - title sign alignment - per-frame clearing - title BG3 and lights -
// selector cards and sprites - object hints - selector tilemap.
#include <cstdio>
#include <cstring>

#include "host/widescreen/ws_internal.h"
#include "sim/scenarios/scenarios.h"
#include "snes/snes.h"

namespace {

// Object widths in pixels by OBSEL size setting, small and large.
constexpr int kObjSizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};

// Sets bit n of a hint set laid out as one bit per object, lowest bit first: object 10 is bit 2 of
// byte 1. It only ever adds bits, so a set has to be zeroed before a new frame fills it.
void mark(uint8_t *set, int n) { set[n >> 3] = uint8_t(set[n >> 3] | (1u << (n & 7))); }

// ---- OAM access ----
int obj_x9(const Ppu *p, int n) {
  // Objects share the bytes from 512 on, four to a byte and two bits each: bit 8 of X, then the
  // size flag. Object 5 therefore uses byte 513, with X in bit 2 and size in bit 3.
  const int high = (p->oam[512 + (n >> 2)] >> ((n & 3) * 2)) & 1;
  return p->oam[n * 4] | high << 8;
}
int obj_y(const Ppu *p, int n) { return p->oam[n * 4 + 1]; }
int obj_tile(const Ppu *p, int n) { return p->oam[n * 4 + 2]; }
int obj_attr(const Ppu *p, int n) { return p->oam[n * 4 + 3]; }
int obj_large(const Ppu *p, int n) { return (p->oam[512 + (n >> 2)] >> ((n & 3) * 2 + 1)) & 1; }
int obj_tile9(const Ppu *p, int n) { return (obj_attr(p, n) & 1) << 8 | obj_tile(p, n); }

// Moves an object without touching its size flag or the three neighbours that share the high byte.
void set_obj_x(Ppu *p, int n, int x) {
  p->oam[n * 4] = uint8_t(x);
  uint8_t &h = p->oam[512 + (n >> 2)];
  const int bit = (n & 3) * 2;
  h = uint8_t((h & ~(1 << bit)) | (((x >> 8) & 1) << bit));
}
// Replaces both high bits of the object, so nothing of the slot's former X or size survives. X
// wraps to nine bits: -20 becomes 492, stored as 0xEC with the high bit set.
void write_obj(Ppu *p, int n, int x, int y, int tile, int attr, int large) {
  p->oam[n * 4] = uint8_t(x);
  p->oam[n * 4 + 1] = uint8_t(y);
  p->oam[n * 4 + 2] = uint8_t(tile);
  p->oam[n * 4 + 3] = uint8_t(attr);
  uint8_t &h = p->oam[512 + (n >> 2)];
  const int bit = (n & 3) * 2;
  h = uint8_t((h & ~(3 << bit)) | (((x >> 8) & 1) << bit) | ((large & 1) << (bit + 1)));
}

int right_extra(const Ppu *p) { return p->extraRight; }

}  // namespace

// Reader handed to the scenario code as a callback; the context argument is unused because the
// active frame host supplies the console. Without a host or a console every address reads as 0.
uint8_t kv_bus_rom_read(void *, uint32_t address) {
  KvFrameHost *host = kv_frame_active();
  return host && host->snes ? snes_read(host->snes, address) : 0;
}

const uint8_t *kv_ws_right_hints(void) { return g_kv_ws.right_hints; }
const uint8_t *kv_ws_left_hints(void) { return g_kv_ws.left_hints; }

// ---- Title sign alignment ----

void kv_ws_title_sign_align(KvFrameHost *host) {
  Ppu *p = host->ppu;
  if (!p || !g_kv_ws.sw.sign_align) return;
  const int lag = KvTitleSign_Lag();
  if (lag <= 0) return;
  KvSelectorSprite list[8];
  const int n = KvTitleSign_Sprites(list, 8, kv_bus_rom_read, nullptr);
  // Each list entry may claim one object only, so two identical entries move two different objects
  // instead of both matching the first.
  bool matched[8] = {};
  int left = n;
  for (int o = 0; o < 128 && left > 0; o++) {
    for (int i = 0; i < n; i++) {
      const KvSelectorSprite &s = list[i];
      // An object belongs to the sign when its nine-bit tile number, its Y and its X all agree, X
      // being compared lag pixels further on and modulo 512. Palette, priority and flip bits are
      // not compared.
      if (matched[i] || ((s.attributes & 1) << 8 | (s.tile & 0xFF)) != obj_tile9(p, o) || (s.y & 0xFF) != obj_y(p, o) ||
          ((s.x + lag) & 0x1FF) != obj_x9(p, o))
        continue;
      set_obj_x(p, o, s.x);
      matched[i] = true;
      left--;
      break;
    }
  }
}

// ---- Per-frame clearing ----

void kv_ws_sprites_clear(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  const uint8_t screen = kv_ws_screen(host);
  const Ppu *p = host->ppu;
  // The latch is set on screen 1 and survives into screen 2 only while the display is on with
  // non-zero brightness. Once it drops there, only screen 1 can set it again.
  if (screen == 1)
    w.title_latched = 1;
  else if (!(w.title_latched && screen == 2 && p && !(p->inidisp & 0x80) && (p->inidisp & 0x0F)))
    w.title_latched = 0;
  // The later steps only add bits, so a mark left from the previous frame would keep sending a
  // reused slot to the wrong margin.
  std::memset(w.right_hints, 0, sizeof w.right_hints);
  std::memset(w.left_hints, 0, sizeof w.left_hints);
  w.bg3_widened = 0;
  w.wood_widened = 0;
  host->wood_widened = 0;
  w.wood_pass_layer = -1;
}

// ---- Title BG3 and lights, selector cards and sprites ----

namespace {

// Finds the row of lights in OAM by its repetition, measures its spacing and continues it at that
// spacing into both margins.
void title_lights(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  const int extra = host->ws_extra;
  // 1. The most shared (Y, tile, attributes) among objects 0-103 with Y 150-215.
  int best = -1, n = 0;
  // The scan stops before slot 104 because 104-109 take the sign's margin pieces and 110-127 the
  // copies made below; counting those would distort the row.
  for (int o = 0; o < 104; o++) {
    const int y = obj_y(p, o);
    if (y < 150 || y > 215) continue;
    int count = 0;
    for (int q = 0; q < 104; q++)
      count += obj_y(p, q) == y && obj_tile(p, q) == obj_tile(p, o) && obj_attr(p, q) == obj_attr(p, o);
    if (count > n) {
      n = count;
      best = o;
    }
  }
  // Fewer than three matching objects are not taken for a row.
  if (best < 0 || n < 3) return;
  const int y = obj_y(p, best), tile = obj_tile(p, best), attr = obj_attr(p, best), large = obj_large(p, best);
  // 2. The row's ends and pitch.
  int lo = 1 << 20, hi = -(1 << 20), xs[104], count = 0;
  for (int o = 0; o < 104; o++) {
    if (obj_y(p, o) != y || obj_tile(p, o) != tile || obj_attr(p, o) != attr) continue;
    int x = obj_x9(p, o);
    // Nine-bit X becomes signed: 500 turns into -12 and stays, while 384 turns into -128 and is
    // dropped, so it cannot stretch the row's left end.
    if (x & 0x100) x -= 512;
    if (x < -15) continue;
    xs[count++] = x;
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
  int pitch = 1 << 20;
  // The pitch is the smallest non-zero distance between two lights, whatever their order in OAM:
  // 80, 16 and 48 give 32. If all share one X, the pitch keeps its huge start value and the next
  // test gives up.
  for (int i = 0; i < count; i++)
    for (int j = 0; j < count; j++)
      if (xs[j] > xs[i] && xs[j] - xs[i] < pitch) pitch = xs[j] - xs[i];
  if (lo > hi || pitch > 128) return;
  // 3. Copies into slots 127 downwards, left first, then right.
  int slot = 127, placed_left = 0, placed_right = 0;
  // Runs one pitch past the margin's edge. With lo 16, pitch 32 and extra 48 the copies land at
  // -16, -48 and -80 in slots 127, 126 and 125.
  for (int x = lo - pitch; x >= -(extra + pitch) && slot >= 110; x -= pitch) {
    write_obj(p, slot, x & 0x1FF, y, tile, attr, large);
    // The hint settles which side is meant, since -16 and 496 are the same nine-bit X. A copy that
    // still starts inside the normal picture needs none.
    if (x < 0) mark(w.left_hints, slot);
    slot--;
    placed_left++;
  }
  if (hi + pitch <= extra + 256 && slot >= 110) {
    // The right side gets only the slots the left side left over, down to 110.
    for (int x = hi + pitch; x <= extra + 256 && slot >= 110; x += pitch) {
      write_obj(p, slot, x & 0x1FF, y, tile, attr, large);
      if (x >= 256) mark(w.right_hints, slot);
      slot--;
      placed_right++;
    }
  }
  // 4. Diagnostics.
  if (KvSwitchOn(KvSw("KV_LIGHTS_DIAG"))) {
    if (w.lights_frames % 60 == 0)
      std::fprintf(stderr, "[lights] n=%d y=%d lo=%d hi=%d pitch=%d placed L=%d R=%d slot=%d\n", n, y, lo, hi, pitch,
                   placed_left, placed_right, slot);
    w.lights_frames++;
  }
}

void selector_sprites(KvFrameHost *host) {
  Ppu *p = host->ppu;
  const int scroll = KvSelector_Scroll(p, kv_bus_rom_read, nullptr);
  if (scroll < 0) return;
  static KvSelectorSprite list[256];
  const bool ninth = host->custom_renderer && host->custom_renderer->ninth_scenario;
  const int n = KvSelector_Sprites(list, scroll, kv_wram_word(host->wram, 0x0042), ninth, true, kv_bus_rom_read, nullptr);
  const int limit = 256 + (host->ws_extra > 0 ? right_extra(p) : 0);
  int next = 127;
  for (int i = 0; i < n && i < 256; i++) {
    const KvSelectorSprite &s = list[i];
    if (!s.added) continue;
    // An object at X 384 counts as free. The search goes down from the last slot used and stops at
    // 64, so lower slots are never overwritten and no slot is given out twice.
    int slot = next;
    while (slot >= 64 && obj_x9(p, slot) != 384) slot--;
    if (slot < 64) return;
    next = slot - 1;
    if (s.x >= limit) continue;
    write_obj(p, slot, s.x & 0x1FF, s.y & 0xFF, s.tile & 0xFF, s.attributes & 0xFF, s.large);
    if (s.x >= 256) mark(g_kv_ws.right_hints, slot);
  }
}

}  // namespace

void kv_ws_title_and_selector(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  const uint8_t screen = kv_ws_screen(host);
  const bool title = kv_ws_on_title(host);
  // 5. Title BG3, 6. title lights.
  if (title && host->ws_extra > 0 && w.sw.widen_title) w.bg3_widened = 1;
  if (title && p && host->ws_extra > 0 && w.sw.widen_lights) title_lights(host);
  // 7. Selector card uploads.
  if (screen == 10 && p && host->selector_upload_seen && host->rom_is_us && (p->bgsc[0] & ~2) == 0x31) {
    // The backdrop goes first because it rewrites columns 13-31 of the right-hand map block;
    // anything placed in those columns earlier would be lost.
    selector_extend_tilemap(host);
    if (host->hooks.place_translated_cards) host->hooks.place_translated_cards(host->hooks.user);
    if (host->custom_renderer && host->custom_renderer->ninth_scenario) duzu_place_card();
    if (host->custom_renderer && host->custom_renderer->minimap_font.ready)
      KvMarsScenarioCard(p->vram, uint16_t((p->bgsc[0] & 0xFC) << 8), host->custom_renderer->minimap_font.bytes);
  }
  // Leaving screen 10 drops the flag, so the cards wait for a new upload when the selector comes
  // back.
  if (screen != 10) host->selector_upload_seen = 0;
  // 8. Selector sprites.
  if (host->rom_is_us && screen >= 10 && screen <= 12 && p) selector_sprites(host);
}

// ---- Object hints ----

void kv_ws_title_sign_place_list(KvFrameHost *host, const KvSelectorSprite *list, int n) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  const int extra = host->ws_extra;
  if (!p || extra <= 0) return;
  // Six slots, between the range scanned for lights and the range their copies use.
  int slot = 104;
  for (int i = 0; i < n && slot <= 109; i++) {
    const KvSelectorSprite &s = list[i];
    const int width = kObjSizes[(p->obsel >> 5) & 7][s.large ? 1 : 0];
    // Keeps only pieces that reach into the widened picture and also stick out of the normal 256
    // pixels. With extra 48 and width 32, X 240 qualifies because it ends at 272; X 100 does not.
    if (!(s.x + width > -extra && s.x < extra + 256 && (s.x < 0 || s.x + width > 256))) continue;
    write_obj(p, slot, s.x & 0x1FF, s.y & 0xFF, s.tile & 0xFF, s.attributes & 0xFF, s.large);
    if (s.x < 0)
      mark(w.left_hints, slot);
    else if (s.x > 255)
      mark(w.right_hints, slot);
    slot++;
  }
}

namespace {

void title_sign_place(KvFrameHost *host) {
  if (!g_kv_ws.sw.title_sign || !host->ppu || host->ws_extra <= 0) return;
  KvSelectorSprite list[8];
  const int n = KvTitleSign_Sprites(list, 8, kv_bus_rom_read, nullptr);
  kv_ws_title_sign_place_list(host, list, n);
}

// Marks the selector objects whose X has bit 8 set, but only those that agree with the computed
// sprite list in X, Y and tile; others stay unmarked.
void selector_hint_margin_sprites(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  const Ppu *p = host->ppu;
  const int scroll = KvSelector_Scroll(p, kv_bus_rom_read, nullptr);
  if (scroll < 0) return;
  static KvSelectorSprite list[256];
  const int n =
      KvSelector_Sprites(list, scroll, kv_wram_word(host->wram, 0x0042), false, false, kv_bus_rom_read, nullptr);
  for (int o = 0; o < 128; o++) {
    const int x9 = obj_x9(p, o);
    if (!(x9 & 0x100)) continue;
    for (int i = 0; i < n && i < 256; i++) {
      const KvSelectorSprite &s = list[i];
      if ((s.x & 0x1FF) != x9 || (s.y & 0xFF) != obj_y(p, o) ||
          ((s.attributes & 1) << 8 | (s.tile & 0xFF)) != obj_tile9(p, o))
        continue;
      // With 48 extra pixels on the right, X 256-303 goes to the right margin and 304-511 to the
      // left, where 500 means -12.
      mark(x9 < 256 + right_extra(p) ? w.right_hints : w.left_hints, o);
      if (w.sw.mark_diag)
        std::fprintf(stderr, "[mark] slot %d x9=%u y=%u tile=$%03x scroll=%d\n", o, unsigned(x9), unsigned(obj_y(p, o)),
                     unsigned(obj_tile9(p, o)), scroll);
      break;
    }
  }
}

}  // namespace

void kv_ws_object_hints(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  if (host->ws_extra <= 0 || !p) return;
  const bool strict = w.sw.oam_strict;
  const uint8_t screen = kv_ws_screen(host);
  const bool title = kv_ws_on_title(host);
  // 1. City: the objects the PPU's history holds.
  if (strict && screen == 0 && kv_wram_word(host->wram, 0x003E) != 0 && host_map_screen_live(host) &&
      w.sw.city_oam_right)
    for (int o = 0; o < 128; o++)
      if (p->objHold[o]) mark(w.right_hints, o);
  // 2. Title.
  if (strict && title && w.sw.widen_title) {
    // Every object is put in the right set here; the sign pieces placed next add their left marks
    // in the other set.
    if (w.sw.title_oam_right) std::memset(w.right_hints, 0xFF, sizeof w.right_hints);
    title_sign_place(host);
  }
  // 3. Selector, and the history's hold everywhere else.
  if (strict && screen >= 10 && screen <= 12) {
    // On the selector the hints come from the computed list instead of the PPU's history, so the
    // hold is switched off.
    p->holdEnable = 0;
    selector_hint_margin_sprites(host);
  } else {
    p->holdEnable = screen != 1 && !w.title_latched;
  }
  // 4. Hand the sets over.
  PpuWsSetOamRightHints(p, strict ? w.right_hints : nullptr);
  PpuWsSetOamLeftHints(p, strict ? w.left_hints : nullptr);
}

// ---- Selector tilemap ----

void selector_extend_tilemap(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  if (!p) return;
  KvPpuVramChanged();
  // The block written below starts 1024 words after the map base. The highest accepted value, 120,
  // gives base 30720 and a block ending at word 32767, the last one in VRAM.
  if ((p->bgsc[0] & 0xFC) > 123) return;
  const int base = (p->bgsc[0] >> 2) * 1024;
  // Remembered tiles belong to one map; a new base makes them meaningless.
  if (base != w.sel_map_base) {
    w.sel_map_base = base;
    std::memset(w.sel_seeds, 0, sizeof w.sel_seeds);
  }
  uint16_t *block = p->vram + base + 1024;
  for (int r = 0; r < 32; r++) {
    // Column 9 is the row's sample. When something other than wood covers it, the wood tile last
    // seen there is used, and a row that never showed wood is left alone.
    uint16_t b = block[r * 32 + 9];
    if (kv_ws_wood_tile(b))
      w.sel_seeds[r] = b;
    else
      b = w.sel_seeds[r];
    if (!kv_ws_wood_tile(b)) continue;
    // Keeps palette, priority and the upper tile bits, and drops the flips and the low digit. That
    // digit then advances with the column modulo 16: sample digit 3 gives 7 in column 13 and 4 in
    // column 26.
    const uint16_t e = uint16_t(b & 0x3FF0);
    for (int c = 13; c < 32; c++) block[r * 32 + c] = uint16_t(e | ((b + c - 9) & 0xF));
  }
}
