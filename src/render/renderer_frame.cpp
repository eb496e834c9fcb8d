// The frame start of the line composition (line 0): which guest screen is shown and how the
// renderer takes it over, the menu backdrop detector, the title sprite row, the camera,
// sprite and map tracking with the map-load hold, and the view labels.
//
// Steps of KvRendererFrameStart, in order:
//   1. clear the per-frame counters     6. city view report
//   2. title screen                     7. capture cache sizing
//   3. backdrop detection               8. title sprite row
//   4. viewport                         9. selector and title sign
//   5. frame flags                     10-13. camera, sprites, map, labels
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/camera.h"
#include "render/city_rows.h"
#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

namespace {

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }

// Signed difference of two values taken modulo 2^bits into -(2^(bits-1) - 1)..2^(bits-1).
int wrap_diff(int v, int bits) {
  // The half range is added before masking and taken off after, so the shorter way round wins.
  // With 8 bits, 250 becomes (250 + 127) & 255 = 121, less 127 = -6; exactly half way round, 128,
  // stays +128.
  const int m = (1 << bits) - 1, h = (1 << (bits - 1)) - 1;
  return ((v + h) & m) - h;
}

// The ninth x bit sits in the table at byte 512, two bits per sprite and four sprites per byte.
// Sprite 5 uses byte 513 shifted right by 2; the upper bit of its pair is the size bit.
int oam_x(const Ppu *p, int i) { return p->oam[i * 4] | ((p->oam[512 + i / 4] >> ((i & 3) * 2)) & 1) << 8; }
uint16_t oam_attr(const Ppu *p, int i) { return uint16_t(p->oam[i * 4 + 2] | p->oam[i * 4 + 3] << 8); }

// ---- frame flags -----------------------------------------------------------------------

void decide_flags(KvRendererState *s, const Ppu *p, const uint8_t *wram, const KvScreen &sc) {
  // Kept before the flags are cleared, because a city screen with a modal state open carries the
  // layout of the frame before instead of deciding it anew.
  const bool prev_hud = s->hud_layout;
  s->adviser = s->wide_hud = s->pan_panel = s->pan_hud = s->city_input = 0;
  s->map_view = s->hud_layout = s->zoom_view = s->native_compose = 0;
  // Leaving here keeps the flags at zero, so callers may test them without asking again which
  // guest screen is up.
  if (!s->is_us || wram[0x14] != 0) return;
  const double zoom = s->zoom > 0 ? s->zoom : 1.0;
  const bool centred = s->core_x == (s->width - 256) / 2 && s->core_y == (s->height - 224) / 2;
  // The adviser screen is taken over only when the view differs from the guest's own: zoomed,
  // panned, or with the core off centre. Otherwise the flag stays clear even though the screen is
  // showing.
  s->adviser = sc.plain && sc.adviser && (zoom != 1.0 || s->pan_x != 0 || s->pan_y != 0 || !centred);
  s->map_view = sc.plain && word(wram, 0xD7) == 2 && word(wram, 0x1DF) == 6;
  const bool h = sc.plain && !s->adviser && !s->map_view && (p->tm & 3) == 3 && sc.toolbar && word(wram, 0x379) == 0;
  const bool mars = s->world && s->world->scenario_state != 0;
  s->wide_hud = h && (s->width > 256 || mars);
  // The panel is recognised by sprite 40 standing at y 46 with low character byte 102 and the
  // ninth x bit clear, while objects are on the main screen.
  s->pan_panel = sc.plain && !s->adviser && word(wram, 0x379) == 0 && (p->tm & 0x10) && p->oam[40 * 4 + 1] == 46 &&
                 p->oam[40 * 4 + 2] == 102 && !(oam_x(p, 40) & 0x100);
  s->pan_hud = h ? s->host_pan : 0;
  s->city_input = sc.plain && !s->adviser && sc.modal_clear;
  // While city input is blocked on a plain city screen the old layout stays, so opening a modal
  // state does not shift the HUD; in the other cases the fresh decision h applies.
  s->hud_layout = (sc.plain && !s->city_input) ? prev_hud : h;
  // The count is clamped before it indexes the array, since the marker test reads the last shown
  // sprite.
  const int32_t shown = std::clamp<int32_t>(s->shown_count, 0, KV_SHOWN_SPRITES_MAX);
  const bool marker = shown > 0 && s->shown[shown - 1].self_contained;
  // The hold read here is the one left by the frame before, as map tracking runs later in the
  // frame start. A self-contained last sprite asks for the zoomed view even at zoom 1 without a
  // pan.
  s->zoom_view = sc.plain && s->wood_layer < 0 && !s->hold && s->zoom > 0 &&
                 (std::fabs(s->zoom - 1.0) > 1e-9 || s->pan_x != 0 || s->pan_y != 0 || marker);
  s->native_compose = s->zoom_view && !s->city_input && !s->adviser && !s->pan_panel && !s->map_view;
}

void size_cache(KvRendererState *s) {
  if (s->zoom_view) {
    const uint64_t inv = KvCityInverseZoom(s->zoom);
    // The inverse zoom has 16 fraction bits and the width is rounded up, so a partly covered last
    // column is still captured. An inverse of 131072 with a width of 400 needs 800 columns; the
    // span is then kept between the canvas width and 65536.
    const uint64_t need = (inv * uint64_t(s->width) + 65535) / 65536;
    const uint64_t span = std::min<uint64_t>(std::max<uint64_t>(uint64_t(s->width), need), 65536);
    // If either resize fails the frame falls back to the view without zoom. This has to run after
    // the flags are decided and before the labels, which test zoom_view.
    if (!KvTerrainResize(&s->cache, s->width, s->height) || !KvTerrainSpanWidth(&s->cache, int(span))) {
      s->zoom_view = 0;
      s->native_compose = 0;  // its core rows come from the zoomed rows
    }
  } else if (s->cache.tiles) {
    KvTerrainSpanWidth(&s->cache, s->width);
  }
}

// ---- title sprite row ------------------------------------------------------------------

void find_title_row(KvRendererState *s, const Ppu *p) {
  // Sprite -1 means no row was found; it remains so off the title screen or when no group
  // qualifies.
  s->title_row.sprite = -1;
  s->title_row.x = 0;
  s->title_row.step = 0;
  if (!s->title_screen) return;
  int best = 0;
  for (int i = 0; i < 104; i++) {
    const int y = p->oam[i * 4 + 1];
    if (y < 150 || y > 215) continue;
    const uint16_t a = oam_attr(p, i);
    bool seen = false;
    // Sprites with the same attribute word and y form one row. A row is measured at its first
    // sprite and skipped at the later ones.
    for (int j = 0; j < i && !seen; j++) seen = oam_attr(p, j) == a && p->oam[j * 4 + 1] == y;
    if (seen) continue;
    int xs[104], n = 0;
    for (int j = 0; j < 104; j++)
      if (oam_attr(p, j) == a && p->oam[j * 4 + 1] == y && oam_x(p, j) < 256) xs[n++] = oam_x(p, j);
    std::sort(xs, xs + n);
    // Starts above the accepted limit, so a group whose sprites all share one x has no positive
    // gap and is rejected below.
    int gap = 512;
    for (int k = 1; k < n; k++)
      if (xs[k] - xs[k - 1] > 0) gap = std::min(gap, xs[k] - xs[k - 1]);
    // The largest row wins and a tie keeps the earlier one. Positions 16, 48, 80, 80 give n = 4,
    // start 16 and step 32: duplicates count towards n but not towards the gap.
    if (n > best && n >= 3 && gap < 129) {
      best = n;
      s->title_row.sprite = i;
      s->title_row.x = xs[0];
      s->title_row.step = gap;
    }
  }
}

// ---- camera and sprites ----------------------------------------------------------------

void track_camera(KvRendererState *s, const Ppu *p, const uint8_t *wram) {
  const int sx = p->hofs[1] & 0xFF, sy = p->vofs[1] & 0xFF;
  // The guest's camera words count whole cells of 8 pixels and the fine part comes from the BG2
  // scroll. A word of 10 with scroll 83 gives 10 * 8 + 3 = 83.
  const int cx = int16_t(word(wram, 0x1BD)) * 8 + (sx & 7), cy = int16_t(word(wram, 0x1BF)) * 8 + (sy & 7);
  if (s->tracking) {
    const int dx = wrap_diff(sx - s->scroll_x, 8), dy = wrap_diff(sy - s->scroll_y, 8);
    const bool still = dx == 0 && dy == 0 && cx == s->camera_x && cy == s->camera_y;
    if (!still) s->view_dirty = 1;
    // A scroll jump of 32 pixels or more on either axis counts as a cut, not as movement, and
    // drops the correction.
    if (std::abs(dx) < 32 && std::abs(dy) < 32) {
      // This is how far the scroll register moved beyond the camera words, which may lag by a
      // cell. Scroll 7 to 8 with the word still 0 takes the camera from 7 to 0, so rx = 1 + 7 - 0
      // = 8 and the corrected place stays 8. When the word becomes 1, rx = 0 + 0 - 8 = -8 cancels
      // it.
      const int rx = dx + s->camera_x - cx, ry = dy + s->camera_y - cy;
      if (rx % 8 == 0) s->correction_x += rx;
      if (ry % 8 == 0) s->correction_y += ry;
      if (still) {
        // On the eighth still frame in a row the words count as settled, and a leftover correction
        // is dropped rather than kept for good.
        if (s->steady_frames >= 7) s->correction_x = s->correction_y = 0;
        s->steady_frames++;
      } else {
        s->steady_frames = 0;
      }
      s->correction_x = std::clamp(s->correction_x, -8, 8);
      s->correction_y = std::clamp(s->correction_y, -8, 8);
    } else {
      s->correction_x = s->correction_y = 0;
      s->steady_frames = 0;
    }
  } else {
    s->steady_frames = 0;
    s->correction_x = s->correction_y = 0;
  }
  s->tracking = 1;
  s->camera_x = cx;
  s->camera_y = cy;
  // The origin holds camera and pan but not the correction; code that places the map adds
  // correction_x and correction_y itself, as the snapshot and the labels do.
  s->origin_x = cx + int(std::lround(s->pan_x));
  s->origin_y = cy + int(std::lround(s->pan_y));
  s->scroll_x = sx;
  s->scroll_y = sy;
  const bool focus_word = word(wram, 0x3FE) != 0;
  // A pending focus is applied once, while a held one is applied again in each frame until the
  // guest word at 0x3FE becomes zero. It comes after the origin is computed from the pan.
  if (s->focus_pending || (s->focus_hold && focus_word)) {
    KvRendererCenterWorld(s, s->focus_x, s->focus_y);
    s->focus_pending = 0;
  }
  if (!focus_word) s->focus_hold = 0;
}

void track_sprites(KvRendererState *s, const Ppu *p, const uint8_t *wram, bool a) {
  const bool marker = a && word(wram, 0x40) == 6 && word(wram, 0xAF1) && word(wram, 0xAEF);
  for (int i = 0; i < 128; i++) {
    const int x9 = oam_x(p, i), y = p->oam[i * 4 + 1];
    // Flips, priority and palette identify a sprite from frame to frame. The character number is
    // left out, so an animation step does not break the tracking.
    const uint16_t attr = oam_attr(p, i) & 0xFE00;
    const int dx = wrap_diff(x9 - s->sprite_x[i], 9), dy = wrap_diff(y - s->sprite_y[i], 8);
    if (s->sprites_tracked && a && attr == s->sprite_attr[i] && std::abs(dx) <= 16 && std::abs(dy) <= 16) {
      // Adding up the movement lets a tracked sprite run past the 9-bit range. From 255 to 260 the
      // offset becomes 260, whereas a newly seen sprite at 260 starts at 260 - 512 = -252.
      s->sprite_offset[i] = int16_t(s->sprite_offset[i] + dx);
      // Movement refills the settle counter to 16, and each tracked frame without movement takes
      // one off until it is zero.
      if (dx || dy) s->sprite_settle[i] = 16;
      else if (s->sprite_settle[i]) s->sprite_settle[i]--;
    } else {
      s->sprite_settle[i] = 0;
      s->sprite_offset[i] = int16_t(x9 >= 256 ? x9 - 512 : x9);
    }
    // For the last four sprites the marker overrides the settle count: 16 while they touch the
    // picture, 0 otherwise, whether or not they moved.
    if (i >= 124 && marker) {
      const int size = KvRendererSpriteSize(p, i), signed_x = x9 >= 256 ? x9 - 512 : x9;
      // Sprite y wraps at 256, so y 250 with size 16 reaches 266 and still shows at the top of the
      // picture.
      const bool on = signed_x + size > 0 && (y < 224 || y + size > 256);
      s->sprite_settle[i] = on ? 16 : 0;
    }
    s->sprite_x[i] = uint16_t(x9);
    s->sprite_y[i] = uint8_t(y);
    s->sprite_attr[i] = attr;
  }
  // Outside the city this becomes 0, so the first city frame afterwards restarts all offsets
  // instead of continuing from unrelated sprites.
  s->sprites_tracked = a;
}

// ---- map tracking and the hold ---------------------------------------------------------

// Whether cells first .. end - 1 of the map are those the frame before saw, and (outside a
// hold) those shown: then the tracking loop would change nothing there.
bool unchanged_chunk(const KvRendererState *s, const KvCityMap &g, uint32_t first, uint32_t end) {
  // The raw map bytes match the uint16_t arrays only in little-endian order. Elsewhere the answer
  // is no and the cell loop does the work.
  if constexpr (std::endian::native != std::endian::little) return false;
  const size_t bytes = size_t(end - first) * 2;
  return std::memcmp(g.bytes + 2 * size_t(first), s->previous_tiles + first, bytes) == 0 &&
         (s->hold || std::memcmp(s->snapshot_tiles + first, s->previous_tiles + first, bytes) == 0);
}

// Compares the live map with the frame before, marks changed cells in change_plane and keeps the
// snapshot that is shown. During a hold previous_tiles goes on following the guest while the
// snapshot stands still. The camera must be tracked first, since the snapshot stores its origin.
void track_map(KvRendererState *s, Ppu *p, const uint8_t *wram, bool dark) {
  if (!s->previous_tiles || !s->snapshot_tiles || !s->change_plane || !s->chunk_revisions) return;
  const KvCityMap g = KvCityLiveMap(s, wram);
  if (!g.bytes) return;
  const bool large = s->world && s->world->active == 1;
  const uint32_t cells = uint32_t(g.columns) * uint32_t(g.rows), bytes = cells * 2;
  static const bool reference = KvSwitchOn(KvSw("KV_MAP_TRACK_REFERENCE"));
  // Null means there are no revision counters to rely on, so the chunks are compared by content.
  const uint64_t *rev = (!reference && large && !s->spans_off) ? KvWorldTileRevisions(s->world) : nullptr;
  const bool fresh = !s->snapshot_valid || int32_t(bytes) != s->snapshot_bytes;
  const bool was_held = s->hold;
  // Rounded up, so a short last chunk is included: 12000 cells make 47 chunks, the last of 224
  // cells.
  const uint32_t chunks = (cells + 255) / 256;
  if (s->snapshot_valid) {
    for (uint32_t k = 0; k < chunks; k++) {
      // Equal revisions skip the chunk without reading its cells. After a size change the stored
      // revisions describe another map and cannot be used.
      if (!fresh && rev && s->chunk_revisions[k] == rev[k]) continue;
      const uint32_t end = std::min(cells, (k + 1) * 256);
      if (unchanged_chunk(s, g, k * 256, end)) {
        if (rev) s->chunk_revisions[k] = rev[k];
        continue;
      }
      for (uint32_t i = k * 256; i < end; i++) {
        const uint16_t now = g.Cell(i);
        const uint16_t was = s->previous_tiles[i];
        // A cell has changed when its character number differs, or when the vertical flip differs
        // on a tile whose flag bit 0 is set. Other attribute changes are copied below but not
        // marked.
        const bool changed = ((now ^ was) & 0x3FF) || (((now ^ was) & 0x8000) && (KvCityTileFlags(s, now & 0x3FF) & 1));
        if (changed && !s->hold) {
          s->change_plane[i] = 1;
          const uint32_t below_right = i + uint32_t(g.columns) + 1;
          // The cell diagonally below right is marked too. The last column is left out because its
          // index would run on into another row: with 120 columns, cell 119 + 121 = 240 is column
          // 0 of row 2.
          if (i % uint32_t(g.columns) != uint32_t(g.columns) - 1 && below_right < cells) s->change_plane[below_right] = 1;
        }
        s->previous_tiles[i] = now;
        if (!s->hold) s->snapshot_tiles[i] = now;
      }
      if (rev) s->chunk_revisions[k] = rev[k];
    }
  }
  if (s->hold) {
    bool end = false;
    // The hold lasts until the screen has gone dark and come back. The frame count is the way out
    // if that does not happen: the frame that finds it at 900 ends the hold.
    if (dark || !s->hold_saw_dark) {
      if (dark) s->hold_saw_dark = 1;
      end = s->hold_frames > 899;
      s->hold_frames++;
    } else {
      end = true;
    }
    if (end) {
      s->hold = 0;
      // Changes marked before the hold belong to the old map, so they are cleared before the new
      // one is shown.
      std::memset(s->change_plane, 0, KV_RENDER_MAP_CELLS);
    }
  }
  // Done after the chunk loop, so a first or resized map becomes the new baseline in full,
  // whatever the loop compared.
  if (fresh) {
    for (uint32_t i = 0; i < cells; i++)
      s->previous_tiles[i] = g.Cell(i);
    for (uint32_t k = 0; k < chunks; k++) s->chunk_revisions[k] = rev ? rev[k] : 0;
  }
  if (!s->hold) {
    // After a hold the snapshot is behind previous_tiles in cells the loop will no longer see as
    // changed, so it is copied whole. was_held was read before the hold could end above.
    if (fresh || was_held) std::memcpy(s->snapshot_tiles, s->previous_tiles, size_t(cells) * 2);
    if (s->ppu_shadow) {
      std::memcpy(static_cast<void *>(s->ppu_shadow), p, sizeof(Ppu));
      KvObjCopyBuffer(s->ppu_shadow, p);
    }
    s->snapshot_origin[0] = s->origin_x + s->correction_x;
    s->snapshot_origin[1] = s->origin_y + s->correction_y;
    s->snapshot_large = large;
    const KvWorld *w = large ? s->world : nullptr;
    s->snapshot_size[0] = w ? w->size_480 : 0;
    s->snapshot_size[1] = w ? w->size_960 : 0;
    s->snapshot_size[2] = w ? w->size_1920 : 0;
    s->snapshot_size[3] = w ? w->size_3840 : 0;
  }
  s->snapshot_bytes = int32_t(bytes);
  s->snapshot_valid = 1;
}

void drop_map_tracking(KvRendererState *s) {
  // An invalid snapshot means the plane was not marked since the last clearing here, so repeated
  // calls outside the city skip the memset. Clearing the flag also makes the next tracked map
  // start fresh.
  if (s->snapshot_valid && s->change_plane) std::memset(s->change_plane, 0, KV_RENDER_MAP_CELLS);
  s->snapshot_valid = 0;
  s->hold = 0;
}

// ---- view labels -----------------------------------------------------------------------

// Output coordinate of guest-local coordinate g (the inverse of `zoomed`), core offset c.
int64_t projected(int64_t g, int64_t a, int64_t c, uint32_t inv) { return c + a + (g - a) * 65536 / int64_t(inv); }

bool overlaps(const KvViewLabel &a, const KvViewLabel &b) {
  // The squares are half open: labels that merely share an edge do not overlap.
  return a.x < b.x + b.size && b.x < a.x + a.size && a.y < b.y + b.size && b.y < a.y + a.size;
}

template <typename T>
bool grow(T **array, uint64_t *capacity, uint64_t need) {
  // Arrays only grow. When realloc fails, the old array and capacity stay valid and the caller
  // gives up for this frame; added elements are uninitialised.
  if (*capacity >= need) return true;
  T *grown = static_cast<T *>(std::realloc(*array, size_t(need) * sizeof(T)));
  if (!grown) return false;
  *array = grown;
  *capacity = need;
  return true;
}

// Divides the visible part of the map into square blocks, asks for one label near each block's
// middle, and paints the accepted ones into a per-pixel index plane. labels_ready is set only once
// both buffers are large enough.
void build_labels(KvRendererState *s, const uint8_t *wram) {
  s->label_count = 0;
  s->labels_ready = 0;
  if (!s->map_view || !s->zoom_view || !(s->zoom < 1.0) || !s->rom || s->rom_size < 100521) return;
  const KvCityMap g = KvCityShownMap(s, wram);
  const uint32_t inv = KvCityInverseZoom(s->zoom);
  // The anchor is the point that zooming leaves in place: projected gives c + a for g = a at
  // whatever scale.
  const int64_t ax = s->hud_layout ? 56 : 0, ay = s->hud_layout ? 46 : 0;
  const int64_t ox = s->origin_x + s->correction_x, oy = s->origin_y + s->correction_y;
  // Rounds towards minus infinity, where plain division would round towards zero: -1 gives -1, -8
  // gives -1 and -9 gives -2.
  auto floor8 = [](int64_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); };
  const int64_t c0 = std::max<int64_t>(0, floor8(ox + KvCityScale(-s->core_x, int32_t(ax), inv)));
  const int64_t c1 = std::min<int64_t>(g.columns - 1, floor8(ox + KvCityScale(s->width - 1 - s->core_x, int32_t(ax), inv)));
  const int64_t r0 = std::max<int64_t>(0, floor8(oy + KvCityScale(-s->core_y, int32_t(ay), inv)));
  const int64_t r1 = std::min<int64_t>(g.rows - 1, floor8(oy + KvCityScale(s->height - 1 - s->core_y, int32_t(ay), inv)));
  if (c0 > c1 || r0 > r1) return;
  const uint64_t pixels = uint64_t(s->width) * uint64_t(s->height);
  if (!grow(&s->label_plane, &s->label_plane_capacity, pixels)) return;
  std::memset(s->label_plane, 0, size_t(pixels) * 2);
  // A block spans at least 32 output pixels: at zoom 0.5 it has 8 cells, and 8 * 8 * 0.5 = 32.
  const int64_t cells = int64_t(std::ceil(4.0 / s->zoom));
  // The last cell is inclusive and the division rounds up: cells 0 to 99 in blocks of 8 give 107 /
  // 8 = 13.
  const int64_t across = (c1 - c0 + cells) / cells, down = (r1 - r0 + cells) / cells;
  uint64_t capacity = s->label_capacity;
  // One place beyond the block count is reserved for the label under the pointer, which is
  // appended later.
  if (!grow(&s->labels, &capacity, uint64_t(across * down + 1))) return;
  s->label_capacity = uint32_t(capacity);
  s->labels_ready = 1;
  for (int64_t by = 0; by < down; by++)
    for (int64_t bx = 0; bx < across; bx++) {
      const int64_t x0 = c0 + bx * cells, y0 = r0 + by * cells;
      const int64_t x1 = std::min(c1, x0 + cells - 1), y1 = std::min(r1, y0 + cells - 1);
      KvViewLabel label{};
      if (!view_label_near(s, wram, int((x0 + x1) / 2), int((y0 + y1) / 2), &label)) continue;
      const int64_t left = projected(x0 * 8 - ox, ax, s->core_x, inv), right = projected((x1 + 1) * 8 - ox, ax, s->core_x, inv);
      const int64_t top = projected(y0 * 8 - oy, ay, s->core_y, inv), bottom = projected((y1 + 1) * 8 - oy, ay, s->core_y, inv);
      // A label that leaves its block is dropped. Neighbouring blocks share their projected edge,
      // so the labels kept here cannot overlap.
      if (label.x < left || label.y < top || label.x + label.size > right || label.y + label.size > bottom) continue;
      s->labels[s->label_count++] = label;
    }
  int cx = 0, cy = 0;
  KvViewLabel under{};
  if (s->pointer_shown && !s->middle_pan && land_point(s, wram, s->pointer_x, s->pointer_y, &cx, &cy, true) &&
      view_label_near(s, wram, cx, cy, &under)) {
    uint32_t kept = 0;
    // The label under the pointer takes precedence. The others are compacted in place, which works
    // because kept never passes i.
    for (uint32_t i = 0; i < s->label_count; i++)
      if (!overlaps(s->labels[i], under)) s->labels[kept++] = s->labels[i];
    s->labels[kept++] = under;
    s->label_count = kept;
  }
  for (uint32_t i = 0; i < s->label_count; i++) {
    const KvViewLabel &l = s->labels[i];
    for (int y = std::max(0, l.y); y < std::min(s->height, l.y + l.size); y++)
      for (int x = std::max(0, l.x); x < std::min(s->width, l.x + l.size); x++)
        s->label_plane[size_t(y) * size_t(s->width) + size_t(x)] = uint16_t(i + 1);
  }
}

// The pending viewport becomes the current one when the buffers hold it; a pending view
// that does not fit them (written without KvRendererResize) is left pending.
void adopt_pending_view(KvRendererState *s) {
  const KvViewport &v = s->pending_view;
  // The 256 x 224 core must lie wholly inside the view and the pixels within the allocated
  // capacity. With deferred terrain the cache must already have the same size as well.
  const bool fits = v.width >= 256 && v.height >= 224 && v.x >= 0 && v.y >= 0 && v.x + 256 <= v.width &&
                    v.y + 224 <= v.height && uint64_t(v.width) * uint64_t(v.height) <= s->pixel_capacity &&
                    (!s->defer_terrain || (s->cache.width == uint32_t(v.width) && s->cache.height == uint32_t(v.height)));
  if (!fits) return;
  s->width = v.width;
  s->height = v.height;
  s->core_x = v.x;
  s->core_y = v.y;
  s->pixel_aspect = v.pixel_aspect;
  s->scale = v.scale;
}

// Accepts unflipped entries with characters 0x20 to 0x11F; masking with 0x3E0 compares whole
// groups of 32.
bool is_backdrop_entry(uint16_t e) { return e < 0x4000 && (e & 0x3E0) >= 0x20 && (e & 0x3E0) <= 0x100; }
// The step stays within a row of 16 characters, so 0x2F is followed by 0x20, with palette and
// priority kept.
uint16_t succ(uint16_t e) { return uint16_t((e & 0x3FF0) | ((e + 1) & 0xF)); }
uint16_t pred(uint16_t e) { return uint16_t((e & 0x3FF0) | ((e - 1) & 0xF)); }

}  // namespace

// ---- shared helpers --------------------------------------------------------------------

uint8_t rom_read(void *user, uint32_t address) {
  const KvRendererState *s = static_cast<const KvRendererState *>(user);
  if (!s || !s->rom) return 0;
  // LoROM mapping: 32 KiB per bank, with address bit 15 dropped. Address 0x018123 gives 0x0123 +
  // 0x8000 = 0x8123. Bit 23 is dropped too, so the upper banks mirror the lower ones.
  const uint32_t offset = (address & 0x7FFF) | ((address >> 1) & 0x3F8000);
  return offset < s->rom_size ? s->rom[offset] : 0;
}

uint64_t KvRendererProfileNow(const KvRendererState *s) { return s->profile_clock ? s->profile_clock() : 0; }
// Takes a start value from KvRendererProfileNow; without a clock both do nothing, and the 0 is
// never used.
void KvRendererProfileAdd(KvRendererState *s, int stage, uint64_t start) {
  if (s->profile_clock) s->profile_ticks[stage] += s->profile_clock() - start;
}

KvScreen KvRendererReadScreen(const KvRendererState *s, const Ppu *p, const uint8_t *wram) {
  KvScreen sc{};
  // Depends on wood_layer, so find_wood must have run for this frame: a detected backdrop rules
  // out the city.
  sc.city = wram[0x14] == 0 && word(wram, 0x3E) != 0 && (p->bgmode & 7) == 1 && ((p->tm | p->ts) & 2) && s->wood_layer < 0;
  sc.plain = sc.city && (p->tm & 3) != 1;
  // The main screen shows exactly BG3 and objects, the sub screen exactly BG1 and BG2, with colour
  // math off for BG3 and objects.
  sc.adviser = (p->tm & 0x1F) == 0x14 && (p->ts & 0x1F) == 3 && (p->cgadsub & 0x14) == 0;
  sc.modal_clear = word(wram, 0xD7) == 0 && word(wram, 0x379) == 0 && wram[0x391] == 0 && wram[0xE3] == 0;
  sc.toolbar = word(wram, 0x1D7) != 0;
  sc.dark = (p->inidisp & 0x80) || (p->inidisp & 0x0F) == 0;
  return sc;
}

// ---- backdrop detection ----------------------------------------------------------------

void find_wood(KvRendererState *s, const Ppu *p, const uint8_t *wram) {
  s->wood_layer = -1;
  const int mode = p->bgmode & 7;
  if (wram[0x14] == 1 || (p->bgmode & 6)) return;
  const int layers = mode == 0 ? 4 : 3;
  for (int layer = 0; layer < layers; layer++) {
    // On a mode 1 city screen BG2 is skipped, since its map entries could pass for a backdrop.
    if (layer == 1 && mode == 1 && wram[0x14] == 0 && word(wram, 0x3E) != 0) continue;
    if (!(((p->tm | p->ts) >> layer) & 1)) continue;
    if ((p->bgsc[layer] & 0xFC) > 0x7C) continue;
    const uint32_t map = uint32_t(p->bgsc[layer] & 0xFC) << 8;
    auto at = [&](int row, int col) { return p->vram[(map + uint32_t(row) * 32 + uint32_t(col)) & 0x7FFF]; };
    int total = 0, full = 0, marked = 0;
    for (int r = 0; r < 32; r++) {
      int in_row = 0;
      for (int c = 0; c < 32; c++) in_row += is_backdrop_entry(at(r, c));
      total += in_row;
      full += in_row == 32;
      const uint16_t e0 = at(r, 0), e1 = at(r, 1), e30 = at(r, 30), e31 = at(r, 31);
      // A row is marked when both edges hold consecutive pattern characters, so that the pattern
      // can be carried on past either side.
      marked += is_backdrop_entry(e0) && is_backdrop_entry(e1) && is_backdrop_entry(e30) && is_backdrop_entry(e31) &&
                e1 == succ(e0) && e30 == pred(e31);
    }
    if (marked < 8 || full < 4 || total < 300) continue;
    s->wood_layer = layer;
    s->wood_step = 16;
    // Looks for the smallest vertical period at which at most a tenth of the compared edge entries
    // differ, given at least 16 usable pairs. The tolerance lets other content cover a few rows;
    // without a match the period stays 16.
    for (int c : {1, 2, 4, 8}) {
      int n = 0, d = 0;
      for (int k = 0; k + c < 32; k++)
        for (int col : {0, 31}) {
          const uint16_t a = at(k, col), b = at(k + c, col);
          if (!is_backdrop_entry(a) || !is_backdrop_entry(b)) continue;
          n++;
          d += a != b;
        }
      if (n >= 16 && 10 * d <= n) {
        s->wood_step = c;
        break;
      }
    }
    // Stores the column 0 entry for each row, borrowing from rows whole periods away when its own
    // edge is covered. The right edge serves as well: the pattern repeats after 16 columns, so the
    // successor of column 31 equals column 0. Zero means neither edge gave one.
    for (int k = 0; k < 32; k++) {
      uint16_t found = 0;
      bool have = false;
      for (int step = 0; step < 32 && !have; step += s->wood_step) {
        const int r = (k + step) & 31;
        const uint16_t e0 = at(r, 0), e1 = at(r, 1);
        if (is_backdrop_entry(e0) && is_backdrop_entry(e1) && e1 == succ(e0)) found = e0, have = true;
      }
      for (int step = 0; step < 32 && !have; step += s->wood_step) {
        const int r = (k + step) & 31;
        const uint16_t e30 = at(r, 30), e31 = at(r, 31);
        if (is_backdrop_entry(e30) && is_backdrop_entry(e31) && e30 == pred(e31)) found = succ(e31), have = true;
      }
      s->wood_rows[k] = found;
    }
    return;
  }
}

// ---- frame start -----------------------------------------------------------------------

void KvRendererFrameStart(KvRendererState *s, Ppu *p, const uint8_t *wram) {
  // 1. Per-frame counters (and the rows and margins an unfinished frame left), the frame's
  // threads.
  KvRendererSettle(s);
  KvRendererZoomPendingMargins(s);
  s->frame_threads = KvRendererThreads(s);
  // A zoomed frame drawn at once shares its rows above the core at this line: the helpers wake
  // while the frame is set up, when the last one was such a frame (else they wait awake a
  // little in vain).
  if (s->zoom_view == 1 && !s->defer_terrain && s->frame_threads > 1) KvRendererShareSoon(s, s->frame_threads);
  s->map_select_visible = KvRendererMapPreviewVisible(p, wram) ? 1 : 0;
  s->repaired = 0;
  s->cache.deferred_count = 0;
  s->cache.vram_snapshots = 0;
  s->cache.city_used = 0;
  // Clears the head of the struct through the first byte of grid_valid; members after that keep
  // their contents between frames.
  std::memset(static_cast<void *>(&s->grid_scratch), 0, offsetof(KvGridScratch, grid_valid) + 1);
  s->rows_composed = 0;
  // 2. Title screen.
  const bool dark = (p->inidisp & 0x80) || (p->inidisp & 0x0F) == 0;
  // State 1 sets the flag and state 2 keeps it only while the picture is lit, so a title that
  // fades out ends at the dark frame.
  if (wram[0x14] == 1) s->title_screen = 1;
  else if (wram[0x14] != 2 || dark) s->title_screen = 0;
  // 3. Backdrop.
  find_wood(s, p, wram);
  // 4. Viewport.
  const KvScreen sc = KvRendererReadScreen(s, p, wram);
  // Comes before the centring and the flags, because both use the new width, height and core
  // position.
  adopt_pending_view(s);
  if (!(s->is_us && sc.plain)) {
    // Away from a plain city screen the core is centred, whatever place the view asked for: a
    // width of 400 gives 72.
    s->core_x = (s->width - 256) / 2;
    s->core_y = (s->height - 224) / 2;
  }
  // 5. Frame flags; 6. the report.
  decide_flags(s, p, wram, sc);
  if (KvSwitchOn(KvSw("KV_CITY_VIEW_DIAG")))
    std::fprintf(stderr, "[city view] input=%d adviser=%d pan=%d zoom=%g applied=%d hud=%d masks=%u/%u modal=%u/%u/%u/%u\n",
                 s->city_input, s->adviser, s->pan_panel, s->zoom, s->zoom_view, s->hud_layout, unsigned(p->tm),
                 unsigned(p->ts), unsigned(word(wram, 0xD7)), unsigned(word(wram, 0x379)), unsigned(wram[0x391]),
                 unsigned(wram[0xE3]));
  // 7. Capture cache; 8. title sprite row; 9. selector and title sign.
  size_cache(s);
  find_title_row(s, p);
  s->selector_count = 0;
  if (wram[0x14] >= 10 && wram[0x14] <= 12) {
    const int scroll = KvSelector_Scroll(p, rom_read, s);
    // A negative scroll leaves the count at zero, so no selector sprites are shown.
    if (scroll >= 0)
      s->selector_count = KvSelector_Sprites(s->selector, scroll, word(wram, 0x42), s->ninth_scenario, s->is_us, rom_read, s);
  }
  s->title_sign_count = KvTitleSign_Sprites(s->title_sign, KV_TITLE_SIGN_SPRITES_MAX, rom_read, s);
  // 10-13. Camera, sprites, map, labels.
  const uint64_t start = KvRendererProfileNow(s);
  const bool live_city = s->is_us && sc.plain;
  if (live_city) {
    track_camera(s, p, wram);
  } else {
    // With tracking off, the next city frame takes its camera as a new start instead of measuring
    // movement across another screen.
    s->tracking = 0;
    s->view_dirty = 0;
  }
  track_sprites(s, p, wram, live_city);
  if (live_city) track_map(s, p, wram, sc.dark);
  else drop_map_tracking(s);
  // Last, because labels need this frame's origin and correction, the tracked map and the final
  // zoom_view.
  build_labels(s, wram);
  KvRendererProfileAdd(s, KV_STAGE_MAP_TRACK, start);
}
