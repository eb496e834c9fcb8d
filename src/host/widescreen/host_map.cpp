// Host city-map composition: with PPU margins on, the city view is drawn by the host. The
// renderer's map view draws the city from the world's cells, the game's picture goes over
// it, the game's sprites and vehicles go on top, once a frame at V-blank start. It follows the
// game's scroll (a cell behind the fine scroll when the game's cell scroll lags), imitates the
// game's colour math so the drawn map fades with the picture, and holds the old map while the
// game rewrites the world during a city change.
//
// Sections: surfaces - objects-only pass - scroll - colour math - swap hold - composition.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/widescreen/ws_internal.h"

namespace {

constexpr int kRows = 224;
// The map view draws 30 rows of 8-pixel cells. Rows are read at fy + 1 + y, at most 7 + 1 + 223 =
// 231, so the scrolled window stays inside the surface.
constexpr int kMapRows = 240;

int clamp1(int v) { return v < -1 ? -1 : v > 1 ? 1 : v; }

// The shift moves each channel's low bit into the top bit of the next channel, and the mask drops
// it: 0xFF0301 becomes 0x7F8180, then 0x7F0100.
uint32_t halve(uint32_t c) { return (c & 0xFF000000u) | ((c >> 1) & 0x7F7F7Fu); }
// Each channel stops at 0 so that a borrow cannot reach its neighbour. The amounts are in red,
// green, blue order.
uint32_t subtract(uint32_t c, const int a[3]) {
  int r = int((c >> 16) & 0xFF) - a[0], g = int((c >> 8) & 0xFF) - a[1], b = int(c & 0xFF) - a[2];
  r = r < 0 ? 0 : r;
  g = g < 0 ? 0 : g;
  b = b < 0 ? 0 : b;
  return (c & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Pixels are read from column fx + 8, so the last one is at most W + 14. For W = 256 that is 270,
// and 34 columns give 272 pixels.
int map_columns(int video_w) { return (video_w + 15) / 8 + 1; }

}  // namespace

// ---- Surfaces ----

bool host_map_init(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  KvWsHostMap &m = w.map;
  // A bound ov_bg3 marks the surfaces as already made, so a second call changes nothing.
  if (!w.sw.host_map || !host->ppu || m.ov_bg3) return true;
  const size_t pitch = host->video_pitch;
  // The map view draws whole cells: the row holds them all, whatever the width.
  m.map_pitch = 4 * host->video_w + 64;
  // The pitch is in bytes, 32 to a cell column. The first formula falls short when the width is
  // not a multiple of 8: 260 pixels give 1104 bytes, but 35 columns need 1120.
  if (m.map_pitch < 32 * map_columns(host->video_w)) m.map_pitch = 32 * map_columns(host->video_w);
  m.pitch = uint32_t(pitch);
  m.guest_pixels = static_cast<uint32_t *>(std::calloc(pitch * kRows, 1));
  m.map_px = static_cast<uint32_t *>(std::calloc(size_t(m.map_pitch) * kMapRows, 1));
  m.ov_bg3 = static_cast<uint32_t *>(std::calloc(pitch * kRows, 1));
  m.ov_obj = static_cast<uint32_t *>(std::calloc(pitch * kRows, 1));
  // Only the two overlay surfaces are required. Composition checks guest_pixels and map_px itself
  // and does without the kept picture, or leaves the frame alone.
  if (!m.ov_bg3 || !m.ov_obj) {
    w.sw.host_map = 0;
    return false;
  }
  PpuClearOverlayBindings(host->ppu);
  const bool bg3 = PpuBindOverlaySurface(host->ppu, 2, m.ov_bg3, uint32_t(pitch), kRows);
  const bool obj = PpuBindOverlaySurface(host->ppu, 4, m.ov_obj, uint32_t(pitch), kRows);
  std::fprintf(stderr, "host map: overlay bind bg3=%d obj=%d, bgmode=%d\n", bg3, obj, host->ppu->bgmode & 7);
  return true;
}

void kv_host_map_release(void) {
  KvWsHostMap &m = g_kv_ws.map;
  std::free(m.guest_pixels);
  std::free(m.map_px);
  std::free(m.ov_bg3);
  std::free(m.ov_obj);
  std::free(m.base);
  std::free(m.prev);
  m = KvWsHostMap{};
  // No register byte equals -1, so the first frame after a release can never arm the subtraction
  // estimate.
  m.last_inidisp = -1;
  m.last_frame = ~uint64_t(0);
}

uint32_t kv_vehicle_shade(void *user, uint32_t colour) {
  // Takes the same choice as the map's rows, so vehicles darken with the ground: halving comes
  // before subtraction, and no record or all-zero amounts leave the colour unchanged.
  const KvVehicleShade *s = static_cast<const KvVehicleShade *>(user);
  if (!s) return colour;
  if (s->mode == 1) return halve(colour);
  if (!s->red && !s->green && !s->blue) return colour;
  const int a[3] = {s->red, s->green, s->blue};
  return subtract(colour, a);
}

// ---- Objects-only pass and frame start ----

void kv_host_map_objects_pass(KvFrameHost *host, int line) {
  KvWs &w = g_kv_ws;
  if (line < 1 || line > 224 || !kv_ws_wide(host) || !kv_ws_scratch(host, w.obj_layer) || !w.sw.margin_obj ||
      !host_map_screen_live(host))
    return;
  // Draws only the objects of this line into obj_layer, from which composition later takes the
  // sprites that belong over the drawn map.
  kv_ws_draw_line_into(host, w.obj_layer, line, 0x10, g_snes_ppu_dbg_layer_mask);
}

void kv_host_map_frame_start(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  if (w.sw.host_map && w.map.ov_bg3 && host_map_screen_live(host)) PpuClearOverlayCaptures(host->ppu);
}

// ---- Colour math ----

namespace {

// The subtraction the game's colour math applies, estimated from the last frame's map and
// this frame's picture: per channel, the most common difference.
void estimate_subtraction(KvFrameHost *host, int fx, int fy, int amounts[3]) {
  KvWsHostMap &m = g_kv_ws.map;
  const Ppu *p = host->ppu;
  amounts[0] = amounts[1] = amounts[2] = 0;
  // Only subtracting math with the subscreen as its source is measured. The map is a frame older
  // than the picture, so a brightness change between the two would pass for a subtraction.
  const bool armed = g_kv_ws.sw.ext_sub && int(p->inidisp) == m.last_inidisp && (p->cgadsub & 0x3F) &&
                     (p->cgadsub & 0x80) && (p->cgwsel & 0x02);
  m.last_inidisp = p->inidisp;
  if (!armed) return;
  std::memset(m.hist, 0, sizeof m.hist);
  int equal = 0, samples[3] = {0, 0, 0};
  for (int k = 0; fy + 1 + k <= 223; k += 2) {
    const uint32_t *guest = kv_ws_row(host->video_pixels, host->video_pitch, k) + host->ws_extra;
    // The map starts one cell left of the picture, hence the 8. It holds unshaded colours, because
    // shading is applied only while copying to the picture, so the estimate does not build up from
    // frame to frame.
    const uint32_t *map = kv_ws_row(m.map_px, uint32_t(m.map_pitch), fy + 1 + k) + fx + 8;
    for (int c = 0; c < 256; c += 2) {
      const uint32_t h = map[c] & 0xFFFFFF, g = guest[c] & 0xFFFFFF;
      if (h == 0) continue;
      if (h == g) {
        equal++;
        continue;
      }
      // A subtraction can only darken. If any channel of the picture is brighter than the map,
      // something else covers the map there and the pixel says nothing.
      bool above = true;
      for (int s = 0; s < 3; s++) above = above && ((h >> (16 - 8 * s)) & 0xFF) >= ((g >> (16 - 8 * s)) & 0xFF);
      if (!above) continue;
      for (int s = 0; s < 3; s++) {
        const uint32_t hv = (h >> (16 - 8 * s)) & 0xFF, gv = (g >> (16 - 8 * s)) & 0xFF;
        // A channel at 0 may have been clamped, so its difference is only a lower bound: 0x20 less
        // 0x30 shows 0, which would count as 0x20.
        if (gv == 0) continue;
        m.hist[s][hv - gv]++;
        samples[s]++;
      }
    }
  }
  // Gives up on too few samples, or when unchanged pixels exceed a quarter of the red samples:
  // with 1000 samples, 250 equal pixels pass and 251 do not.
  if (samples[0] < 201 || 4 * equal > samples[0]) return;
  int mode[3];
  bool valid[3];
  for (int s = 0; s < 3; s++) {
    uint32_t total = 0;
    int best = 0;
    for (int v = 0; v < 256; v++) {
      total += m.hist[s][v];
      if (m.hist[s][v] > m.hist[s][best]) best = v;
    }
    mode[s] = best;
    // A channel counts when its commonest difference holds more than a quarter of the votes: of
    // 400, 101 are enough and 100 are not.
    valid[s] = total > 200 && total < 4 * m.hist[s][best];
  }
  // Channels without a clear winner borrow the amount of a valid one, blue first, then green, then
  // red. With none valid the amounts stay 0.
  int fallback = -1;
  for (int s : {2, 1, 0})
    if (valid[s] && fallback < 0) fallback = s;
  if (fallback < 0) return;
  for (int s = 0; s < 3; s++) amounts[s] = valid[s] ? mode[s] : mode[fallback];
}

// ---- Swap hold ----

// Which map to draw: the live one, or the base held while the game rewrites the world. True
// when the base is to be drawn.
bool swap_hold(KvFrameHost *host, int sx, int sy, int fx, int fy) {
  KvWs &w = g_kv_ws;
  KvWsHostMap &m = w.map;
  const Ppu *p = host->ppu;
  if (!w.sw.swap_hold) {
    m.hold = m.suspect = m.dark = 0;
    return false;
  }
  // Each copy takes 3840 x 3200 x 2 bytes, about 24.6 MB, so it is allocated on first use. If
  // either fails, the live map is drawn.
  if (!m.base) m.base = static_cast<uint16_t *>(std::calloc(kKvMapSnapshotCells, 2));
  if (!m.prev) m.prev = static_cast<uint16_t *>(std::calloc(kKvMapSnapshotCells, 2));
  if (!m.base || !m.prev) return false;
  const uint64_t frame = *host->frames;
  const bool dark = (p->inidisp & 0x80) || (p->inidisp & 0x0F) == 0;
  const KvWsMapView &view = w.map_view;
  int step = 0;
  if (!m.base_valid) {
    view.snapshot(host->wram, m.base, m.base_palette);
    std::memcpy(m.prev, m.base, size_t(kKvMapSnapshotCells) * 2);
    std::memcpy(m.prev_palette, m.base_palette, sizeof m.prev_palette);
    m.base_sx = sx, m.base_sy = sy, m.base_fx = fx, m.base_fy = fy;
    m.base_valid = 1;
  } else {
    // The count must come before the snapshot, which overwrites prev with this frame's cells.
    step = int(view.changed_cells(host->wram, m.prev));
    view.snapshot(host->wram, m.prev, m.prev_palette);
  }
  if (m.hold) {
    bool end = false;
    // A hold ends on the first lit frame after a dark one, where dark means forced blank or
    // brightness 0. Without such a fade it ends at the 900th frame.
    if (dark)
      m.dark = 1;
    else if (m.dark)
      end = true;
    if (++m.held > 899) end = true;
    if (end) {
      m.hold = 0;
      if (w.sw.swap_diag)
        std::fprintf(stderr, "[swap] f=%llu hold released after %d frames\n", static_cast<unsigned long long>(frame),
                     m.held);
    }
  } else {
    // A jump of 301 cells in one frame only raises suspicion, but the base is drawn from that
    // frame on, so the start of a rewrite does not show.
    if (step >= 301 && !m.suspect) {
      m.suspect = 1;
      m.quiet = 0;
    }
    if (m.suspect) {
      // The total is measured against the base, which stays frozen meanwhile, so a rewrite spread
      // over frames adds up: 500 fresh cells a frame pass 4000 on the ninth.
      const int total = int(view.changed_cells(host->wram, m.base));
      if (w.sw.swap_diag)
        std::fprintf(stderr, "[swap] f=%llu step %d total %d%s\n", static_cast<unsigned long long>(frame), step, total,
                     total >= 4001 ? " -> hold" : "");
      if (total >= 4001) {
        m.hold = 1;
        m.suspect = 0;
        m.dark = 0;
        m.held = 0;
      } else if (step < 301) {
        // Ten frames in a row below the step limit clear the suspicion. A busy frame starts the
        // count again.
        if (m.quiet++ >= 9) m.suspect = 0;
      } else {
        m.quiet = 0;
      }
    }
  }
  // While all is calm the base follows the live map along with its scroll, so a hold shows the
  // last state before the rewrite, at the position it had then. On release this also brings the
  // base up to date.
  if (!m.suspect && !m.hold) {
    std::memcpy(m.base, m.prev, size_t(kKvMapSnapshotCells) * 2);
    std::memcpy(m.base_palette, m.prev_palette, sizeof m.base_palette);
    m.base_sx = sx, m.base_sy = sy, m.base_fx = fx, m.base_fy = fy;
  }
  return m.suspect || m.hold;
}

}  // namespace

// ---- Composition ----

void kv_host_map_compose(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  KvWsHostMap &m = w.map;
  Ppu *p = host->ppu;
  // The surfaces were sized for the pitch seen at allocation, so a different pitch must not reach
  // the copies below.
  if (!w.sw.host_map || !m.ov_bg3 || !p || !host->video_pixels || m.pitch != host->video_pitch ||
      !host_map_screen_live(host))
    return;
  const KvWsMapView &view = w.map_view;
  const int extra = host->ws_extra, W = host->video_w;
  const uint32_t pitch = host->video_pitch;
  const uint64_t frame = *host->frames;
  // Scroll history and held maps only mean something between consecutive frames. After a gap they
  // are dropped and tracking starts again.
  if (frame != m.last_frame + 1) {
    m.valid = 0;
    m.adj_x = m.adj_y = 0;
    m.still = 0;
    m.hold = m.suspect = 0;
    m.base_valid = 0;
  }
  m.last_frame = frame;
  // 1. The game's picture, kept.
  if (m.guest_pixels && extra > 0)
    for (int y = 0; y < kRows; y++)
      std::memcpy(kv_ws_row(m.guest_pixels, pitch, y), kv_ws_row(host->video_pixels, pitch, y), size_t(W) * 4);
  // The offsets and surface sizes here all assume 8-pixel cells.
  if (view.get_cell_px() != 8) view.set_cell_px(8);
  if (!m.map_px) return;
  // 2. Scroll, 3. the cell adjustment while the game's cell scroll lags its fine scroll.
  int sx = 0, sy = 0;
  view.get_scroll(host->wram, &sx, &sy);
  const int h = p->hofs[1], v = p->vofs[1];
  int fx = h & 7, fy = v & 7;
  int dv = 0, dh = 0;
  if (m.valid) {
    dv = kv_ws_signed8(v - m.last_v);
    dh = kv_ws_signed8(h - m.last_h);
    // A move of more than 31 pixels is taken as a jump rather than scrolling, so no lag is carried
    // across it.
    if (dv < -31 || dv > 31 || dh < -31 || dh > 31) {
      m.adj_x = m.adj_y = 0;
    } else {
      // The move less the change in fine scroll is the whole-cell part, from which the cell
      // scroll's own move is taken. With v going 7 to 8 and sy unchanged, ty = 1 - 0 + 7 = 8 and
      // adj_y gains 1. When sy catches up a frame later, -8 >> 3 takes it back to 0.
      const int ty = dv - fy + m.last_fy, tx = dh - fx + m.last_fx;
      if ((ty & 7) == 0) m.adj_y += (ty + 8 * (m.last_sy - sy)) >> 3;
      if ((tx & 7) == 0) m.adj_x += (tx + 8 * (m.last_sx - sx)) >> 3;
      m.adj_x = clamp1(m.adj_x);
      m.adj_y = clamp1(m.adj_y);
    }
    if (sx == m.last_sx && sy == m.last_sy && dv == 0 && dh == 0) {
      // After eight frames without movement there can be no lag left, so a leftover adjustment is
      // dropped.
      if (m.still++ >= 7) m.adj_x = m.adj_y = 0;
    } else {
      m.still = 0;
    }
  }
  // The game's own values are stored before the adjustment is added. Otherwise the next frame
  // would count the adjustment as a scroll move.
  m.last_sx = sx, m.last_sy = sy, m.last_fx = fx, m.last_fy = fy;
  m.last_h = uint8_t(h), m.last_v = uint8_t(v);
  m.valid = 1;
  if (w.sw.hostmap_adj) {
    sx += m.adj_x;
    sy += m.adj_y;
  }
  if (w.sw.compose_diag) {
    std::fprintf(stderr, "[compose] inidisp=%02x blank=%d bright=%d f=%d sx=%d sy=%d dsx=%d fx=%d fy=%d adj=%d,%d\n",
                 p->inidisp, p->inidisp >> 7, p->inidisp & 15, m.compose_count, sx, sy,
                 m.printed_once ? sx - m.last_printed_sx : 0, fx, fy, m.adj_x, m.adj_y);
    m.last_printed_sx = sx;
    m.printed_once = 1;
  }
  m.compose_count++;
  // 4. Halving, 5. subtraction.
  const bool halving = (p->cgadsub & 0x3F) && (p->cgadsub & 0x40) && (p->cgadsub & 0x20) && !(p->cgadsub & 0x80) &&
                       (p->cgwsel & 0x02) && p->cgram[0] == 0;
  int amounts[3];
  // This must run before the render, while map_px still holds last frame's map, and before the
  // rows are shifted, while the game's picture still starts at ws_extra.
  estimate_subtraction(host, fx, fy, amounts);
  const bool subtracting = amounts[0] || amounts[1] || amounts[2];
  if (w.sw.math_diag && m.math_count++ % 40 == 0)
    std::fprintf(stderr, "[math] halve=%d en=%d half=%d addsub=%d sub=%d cgadsub=%02x cgwsel=%02x bd=%04x\n", halving,
                 (p->cgadsub & 0x3F) != 0, (p->cgadsub >> 6) & 1, (p->cgwsel >> 1) & 1, p->cgadsub >> 7, p->cgadsub,
                 p->cgwsel, p->cgram[0]);
  // 6. Swap hold, 7. render.
  if (swap_hold(host, sx, sy, fx, fy)) {
    view.set_source(m.base, m.base_palette);
    sx = m.base_sx, sy = m.base_sy, fx = m.base_fx, fy = m.base_fy;
  } else {
    view.set_source(nullptr, nullptr);
  }
  // Rendering starts at column sx - 1, which is why readers of map_px add 8 to fx.
  const bool drawn =
      view.render(p, host->wram, host->rom, host->rom_size, m.map_px, m.map_pitch, map_columns(W), 30, sx - 1, sy);
  // The base is unhooked at once so that later users of the map view do not draw from it.
  view.set_source(nullptr, nullptr);
  if (!drawn) {
    if (m.guest_pixels && extra > 0)
      for (int y = 0; y < kRows; y++)
        std::memcpy(kv_ws_row(host->video_pixels, pitch, y), kv_ws_row(m.guest_pixels, pitch, y), size_t(W) * 4);
    if (!m.render_failed_told) {
      m.render_failed_told = 1;
      std::fprintf(stderr,
                   "host map: the city map view drew nothing (not the US image, or no ROM or PPU); the "
                   "game's own picture stays\n");
    }
    return;
  }
  // 8. Rows: the game's core from the left edge, the drawn map around it.
  const bool blank = (p->inidisp & 0x80) != 0;
  const uint32_t key = kv_ws_backdrop(p) & 0xFFFFFF;
  const KvSeamLead lead = kv_seam_lead();
  // Width of the strip at the left edge that the map covers: 8 with the passe-partout, or the
  // seam's stale lead if that is wider and its switch is on.
  const int band =
      w.sw.seam_lead_lt && lead.left > (w.sw.passepartout ? 8 : 0) ? lead.left : (w.sw.passepartout ? 8 : 0);
  // First column on the right taken from the map. A cover of 3 gives 253, so the map also hides
  // the three stale columns.
  const int R = w.sw.passepartout ? 248 : 256 - lead.cover;
  // The core moves left by extra, so column x shows object column extra + x. With extra 96 and W
  // 448 the sprites end at 352, which reads object columns up to 447.
  const int core_end = extra + 256 < W ? extra + 256 : W;
  const bool sprites = w.sw.margin_obj && kv_ws_scratch(host, w.obj_layer) && !blank && R < core_end;
  // The rows of the top lead pass sub_only and skip the halving, but forced blank still turns them
  // black.
  auto shade = [&](uint32_t c, bool sub_only) -> uint32_t {
    if (blank) return 0xFF000000u;
    if (halving && !sub_only) return halve(c);
    return subtracting ? subtract(c, amounts) : c;
  };
  for (int y = 0; y < kRows; y++) {
    uint32_t *row = kv_ws_row(host->video_pixels, pitch, y);
    const uint32_t *map = kv_ws_row(m.map_px, uint32_t(m.map_pitch), fy + 1 + y) + fx + 8;
    // Source and target overlap whenever extra is below 256, so this has to be memmove. What
    // remains to the right of the moved core is overwritten from R on.
    if (extra > 0) std::memmove(row, row + extra, 256 * 4);
    if (w.sw.seam_lead_lt && y < lead.top) {
      for (int x = 0; x < 256; x++) row[x] = shade(map[x], true);
    } else {
      for (int x = 0; x < band; x++) row[x] = shade(map[x], false);
    }
    for (int x = R; x < W; x++) row[x] = shade(map[x], false);
    if (sprites) {
      const uint32_t *obj = kv_ws_row(w.obj_layer, pitch, y);
      // The backdrop colour marks places where no object was drawn, and the map stays visible
      // there.
      for (int x = R; x < core_end; x++)
        if ((obj[extra + x] & 0xFFFFFF) != key) row[x] = obj[extra + x] | 0xFF000000u;
    }
  }
  if (w.sw.dim_probe && m.dim_count++ % 60 == 0) {
    std::fprintf(stderr, "[dim] halve=%d cgadsub=%02x sub=%d,%d,%d  ", halving, p->cgadsub, amounts[0], amounts[1],
                 amounts[2]);
    for (int x : {150, 190, 230, 270}) {
      const uint32_t g = x < W ? kv_ws_row(m.guest_pixels ? m.guest_pixels : host->video_pixels, pitch, 100)[x] : 0;
      std::fprintf(stderr, "x%d g=%06x h=%06x  ", x, g & 0xFFFFFF,
                   map_columns(W) * 8 > x + fx + 8
                       ? kv_ws_row(m.map_px, uint32_t(m.map_pitch), fy + 101)[fx + 8 + x] & 0xFFFFFF
                       : 0);
    }
    std::fprintf(stderr, "\n");
  }
  // 9. Vehicles.
  if (!blank && w.sw.vehicles) {
    // Vehicles are drawn after the row loop, which would otherwise paint over them, and get the
    // same halving or amounts as the map.
    KvVehicleShade s{uint8_t(halving ? 1 : 0), amounts[0], amounts[1], amounts[2]};
    KvVehicles_Draw(p, host->video_pixels, int(pitch), 240, W, 224, kv_vehicle_shade, &s);
  }
}
