// Terrain rows: what a deferred city row records in the terrain cache so that the GPU pass or
// the CPU resolvers can colour its margins later, and the small map queries that decide
// where the power warning shows.
//
// Sections:
//   1. the live map and the ROM tables
//   2. character rows of the map (terrain_planes)
//   3. resources: ROM tables, fixed graphics and VRAM snapshots
//   4. city spans: runs of tile words shared by the rows of a frame
//   5. the row record (terrain_row)
//   6. the banded object list of the frame (terrain_objects_grid)
//   7. power-warning queries
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/city_rows.h"
#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "render/terrain_cache.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/ppu_renderer_iface.h"
#include "snes/wram_word.h"

namespace {

// The roof and base tables hold 958 two-byte entries each: 85805 + 2 * 958 = 87721, where the base
// table begins. The flag table holds one byte a tile, and 99563 + 958 gives kRomTablesEnd.
constexpr uint32_t kRomRoofTable = 85805;
constexpr uint32_t kRomBaseTable = 87721;
constexpr uint32_t kRomFlagTable = 99563;
constexpr uint64_t kRomTablesEnd = 100521;  // the tables the terrain rows need end here
constexpr uint32_t kGuestMap = 0x10200;
constexpr uint16_t kWarningEntry = 0x1376;

// The shift rounds down where division would round towards zero: -1 gives -1, not 0. Columns left
// of the map therefore stay distinct from column 0.
int32_t floor_div8(int32_t v) { return v >> 3; }

uint32_t bg1_chars(const Ppu *ppu) { return uint32_t(ppu->bg12nba & 0xF) * 4096; }

// The flags are tested from the largest size down, so the largest one set wins; with none set the
// map is 240 by 200.
KvCityMap world_map(const uint16_t *tiles, const uint8_t flags[4]) {
  KvCityMap m{reinterpret_cast<const uint8_t *>(tiles), 240, 200};
  if (flags[3]) m.columns = 3840, m.rows = 3200;
  else if (flags[2]) m.columns = 1920, m.rows = 1600;
  else if (flags[1]) m.columns = 960, m.rows = 800;
  else if (flags[0]) m.columns = 480, m.rows = 400;
  return m;
}

}  // namespace

// Makes room for need_words past city_used without claiming them: the caller advances city_used
// after writing. The store may move, so pointers into c->city must be taken after this call, while
// word indices stay good. On failure the store is unchanged.
bool KvRendererGrowCity(KvRendererState *state, uint32_t need_words) {
  KvTerrainCache *c = &state->cache;
  if (uint64_t(c->city_used) + need_words <= c->city_capacity) return true;
  uint64_t cap = c->city_capacity ? uint64_t(c->city_capacity) * 2 : 4096;
  // Doubling may not be enough for one large request: with capacity 4096, 4000 words used and 5000
  // needed, 8192 is too small and 9000 is taken.
  cap = std::max<uint64_t>(cap, uint64_t(c->city_used) + need_words);
  if (cap > 0xFFFFFFFFu) return false;
  KvRendererSettle(state);  // rows still drawn behind the caller read the store where it is
  auto *grown = static_cast<uint32_t *>(std::realloc(c->city, size_t(cap) * 4));
  if (!grown) return false;
  // realloc leaves the added words undefined. Writers compare the old words with the new ones to
  // decide what to mark, so the tail has to hold known values.
  std::memset(grown + c->city_capacity, 0, size_t(cap - c->city_capacity) * 4);
  c->city = grown;
  c->city_capacity = uint32_t(cap);
  return true;
}

// ---- 1. the live map and the ROM tables --------------------------------------------------

KvCityMap KvCityLiveMap(const KvRendererState *state, const uint8_t *wram) {
  // The world's own tiles are used while it is active; otherwise the map is the 120 by 100 one in
  // guest memory. With no guest memory the bytes are null, which callers test before calling At.
  const KvWorld *w = state->world;
  if (w && w->active == 1) {
    const uint8_t flags[4] = {w->size_480, w->size_960, w->size_1920, w->size_3840};
    return world_map(w->tiles, flags);
  }
  return KvCityMap{wram ? wram + kGuestMap : nullptr, 120, 100};
}

KvCityMap KvCityShownMap(const KvRendererState *state, const uint8_t *wram) {
  // While the hold is on, the snapshot stands in for the live map, and snapshot_large tells
  // whether its size comes from the saved flags or is 120 by 100.
  if (!state->hold) return KvCityLiveMap(state, wram);
  if (state->snapshot_large) return world_map(state->snapshot_tiles, state->snapshot_size);
  return KvCityMap{reinterpret_cast<const uint8_t *>(state->snapshot_tiles), 120, 100};
}

// Reads a little-endian word. When there is no ROM or the word would run past its end, *out is
// left untouched, so callers either preset it or test the result.
static bool rom_word(const KvRendererState *state, uint64_t offset, uint16_t *out) {
  if (!state->rom || offset + 2 > state->rom_size) return false;
  *out = uint16_t(state->rom[offset] | state->rom[offset + 1] << 8);
  return true;
}

bool KvCityBaseEntry(const KvRendererState *state, uint32_t tile, uint16_t *entry) {
  return tile <= 957 && rom_word(state, kRomBaseTable + 2ull * tile, entry);
}

bool KvCityRoofEntry(const KvRendererState *state, uint32_t tile, uint16_t *entry) {
  return tile <= 957 && rom_word(state, kRomRoofTable + 2ull * tile, entry);
}

// Without a ROM, or outside the table, the answer is 0, which callers testing bit 0 read as a tile
// that takes no warning.
uint8_t KvCityTileFlags(const KvRendererState *state, uint32_t tile) {
  if (tile > 957 || !state->rom || kRomFlagTable + uint64_t(tile) >= state->rom_size) return 0;
  return state->rom[kRomFlagTable + tile];
}

// Bit 0 of the tile's flags makes it a candidate, and bit 15 of the map word or tile 636 or 652
// rules it out. powered_owner_near answers true for exactly those ruled-out candidates, so the two
// conditions must change together.
bool KvCityShowsWarning(const KvRendererState *state, uint16_t word) {
  const uint32_t t = word & 0x3FF;
  return t <= 957 && t != 636 && t != 652 && !(word & 0x8000) && (KvCityTileFlags(state, t) & 1);
}

uint16_t KvCityBgEntry(const Ppu *ppu, int layer, int x, int y) {
  return ppu->vram[KvRendererTilemapAddress(ppu, layer, x, y)];
}

bool KvCityRepairReference(void) { return KV_SWITCH_ON("KV_GPU_REPAIR_REFERENCE"); }

// ---- 2. character rows of the map --------------------------------------------------------

uint32_t terrain_planes(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int32_t mx, int32_t my,
                        int layer, uint16_t *entry) {
  *entry = 0;
  // Finds the tile under map pixel (mx, my), takes its base or roof entry from the ROM, and
  // returns the four bit planes of one character line: planes 0 and 1 in the low half, 2 and 3 in
  // the high half. Outside the map or the tables both the result and *entry are 0.
  const KvCityMap map = KvCityShownMap(state, wram);
  if (!map.bytes || mx < 0 || my < 0 || mx >= map.columns * 8 || my >= map.rows * 8) return 0;
  const uint32_t t = map.At(mx >> 3, my >> 3) & 0x3FF;
  if (t > 957) return 0;
  uint16_t e;
  if (!(layer ? KvCityRoofEntry(state, t, &e) : KvCityBaseEntry(state, t, &e))) return 0;
  *entry = e;
  // Character 0x300 counts as an empty roof: no planes are returned, though *entry keeps its value
  // for the caller's attributes.
  if (layer == 1 && (e & 0x3FF) == 0x300) return 0;
  uint32_t a = (uint32_t((ppu->bg12nba >> 4) & 7) * 4096 + (e & 0x3FFu) * 16) & 0x7FF0;
  a += (e & 0x8000) ? 7 - (my & 7) : (my & 7);
  return uint32_t(ppu->vram[a & 0x7FFF]) | uint32_t(ppu->vram[(a + 8) & 0x7FFF]) << 16;
}

// ---- 3. resources ------------------------------------------------------------------------

bool terrain_resources(KvRendererState *state, const Ppu *ppu, uint32_t *index) {
  // Yields the word index of a snapshot equal to the present VRAM, reusing the newest one or
  // appending another. Rows keep this index, so older snapshots are not overwritten here. Only the
  // newest is compared: VRAM that changes and then changes back gets a further snapshot.
  KvTerrainCache *c = &state->cache;
  if (!state->rom || state->rom_size < kRomTablesEnd) return false;
  const bool revisions = state->vram_revision && !state->hold;
  const uint64_t rev = revisions ? state->vram_revision() : 0;
  if (c->vram_snapshots > 0 && c->resources) {
    const uint32_t s = KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS * (c->vram_snapshots - 1);
    bool current;
    // A revision number says something only about the Ppu the last snapshot was taken from. For
    // another one, or during a hold, the whole VRAM is compared instead.
    if (revisions && ppu == state->snapshot_vram_ppu) {
      current = rev == state->snapshot_vram_revision;
      if (current && KV_SWITCH_ON("KV_VRAM_REVISION_VALIDATE") &&
          std::memcmp(c->resources + s, ppu->vram, sizeof(ppu->vram)) != 0) {
        std::fputs("[terrain capture] stale VRAM revision\n", stderr);
        std::abort();
      }
    } else {
      current = std::memcmp(c->resources + s, ppu->vram, sizeof(ppu->vram)) == 0;
    }
    if (current) {
      *index = s;
      return true;
    }
  }
  const uint64_t need = uint64_t(KV_RES_SNAPSHOT_WORDS) * c->vram_snapshots + 26624;
  if (c->resources_capacity < need) {
    uint64_t cap = c->resources_capacity;
    while (cap < need) cap = cap <= 10240 ? 43008 : (((2 * cap - 20480) & ~uint64_t(0x7FFF)) | 0x2800);
    if (cap > 0xFFFFFFFFu) return false;
    KvRendererSettle(state);  // as for the span store
    auto *grown = static_cast<uint32_t *>(std::realloc(c->resources, size_t(cap) * 4));
    if (!grown) return false;
    std::memset(grown + c->resources_capacity, 0, size_t(cap - c->resources_capacity) * 4);
    c->resources = grown;
    c->resources_capacity = uint32_t(cap);
  }
  // Each word is compared as it is written, so that only what changed is marked for the GPU.
  uint32_t diff = 0;
  auto put = [&](uint32_t i, uint32_t v) {
    diff |= c->resources[i] ^ v;
    c->resources[i] = v;
  };
  // The ROM tables and fixed graphics are written only while there are no snapshots, so setting
  // the count back to zero also has them rebuilt.
  if (c->vram_snapshots == 0) {
    KvRendererSettle(state);  // the tables are rewritten in place
    for (uint32_t t = 0; t < 1024; t++) {
      uint16_t base = 0, roof = 0;
      if (t < 958) {
        KvCityBaseEntry(state, t, &base);
        KvCityRoofEntry(state, t, &roof);
        put(KV_RES_ENTRIES + t, uint32_t(roof) << 16 | base);
        put(KV_RES_FLAGS + t, KvCityTileFlags(state, t));
      } else {
        // Tile numbers past the tables get base entry 0 and roof entry 0x2300, whose character
        // 0x300 is the empty roof that terrain_planes skips.
        put(KV_RES_ENTRIES + t, 0x23000000u);
        put(KV_RES_FLAGS + t, 0);
      }
    }
    const bool rom = state->rom_size > 0x37FFF;
    constexpr uint32_t kFixedWords = KV_RES_SNAPSHOTS - KV_RES_FIXED;
    if (rom && std::endian::native == std::endian::little) {
      // The fixed graphics are the ROM's bytes as they stand: compared and copied whole.
      uint32_t *fixed = c->resources + KV_RES_FIXED;
      if (std::memcmp(fixed, state->rom + 0x30000, 4 * kFixedWords) != 0) {
        std::memcpy(fixed, state->rom + 0x30000, 4 * kFixedWords);
        diff = 1;
      }
    } else {
      // The ROM bytes are assembled lowest first on any host, and a ROM too short to hold the
      // graphics gives zeros.
      for (uint32_t i = 0; i < kFixedWords; i++) {
        const uint8_t *b = state->rom + 0x30000 + 4 * i;
        put(KV_RES_FIXED + i, rom ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0u);
      }
    }
    // The tables are marked by themselves and diff is cleared, so the snapshot's range below is
    // marked only for its own changes.
    if (diff) KvTerrainMarkResources(c, 0, KV_RES_SNAPSHOTS);
    diff = 0;
  }
  const uint32_t s = KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS * c->vram_snapshots;
  if constexpr (std::endian::native == std::endian::little) {
    // Two VRAM words to a snapshot word, the lower first: the VRAM's bytes as they stand.
    static_assert(sizeof(ppu->vram) == 4 * KV_RES_SNAPSHOT_WORDS);
    if (std::memcmp(c->resources + s, ppu->vram, sizeof(ppu->vram)) != 0) {
      std::memcpy(c->resources + s, ppu->vram, sizeof(ppu->vram));
      diff = 1;
    }
  } else {
    for (uint32_t i = 0; i < KV_RES_SNAPSHOT_WORDS; i++) put(s + i, uint32_t(ppu->vram[2 * i]) | uint32_t(ppu->vram[2 * i + 1]) << 16);
  }
  if (diff) KvTerrainMarkResources(c, s, s + KV_RES_SNAPSHOT_WORDS);
  c->vram_snapshots++;
  state->snapshot_vram_revision = rev;
  state->snapshot_vram_ppu = ppu;
  *index = s;
  return true;
}

// ---- 4. city spans -----------------------------------------------------------------------

bool terrain_city_row(KvRendererState *state, const KvCityMap &map, int32_t c0, int32_t r, int plane,
                      uint32_t *index) {
  KvTerrainCache *c = &state->cache;
  KvGridScratch &g = state->grid_scratch;
  // A span covers the row's cells plus one map column on either side, because a cell's roof comes
  // from the column to its right and its warning from the column to its left.
  const int32_t m = int32_t(c->stride) + 2;
  // Positions before `lead` fall left of the map: c0 = -3 gives lead 3. Near the right edge
  // `avail` cuts the span: with 240 columns, c0 = 220 and plane 0, only positions 0 to 19 are
  // copied and the rest stay 0xFFFF.
  const int32_t lead = std::max(0, -c0);
  const int32_t avail = map.columns - c0 - plane;
  // Plane 1 gives up the last map row and, through `avail`, the last column. A row that is refused
  // makes `end` equal to `lead`, so the span is stored wholly as 0xFFFF.
  const bool row_ok = map.bytes && r >= 0 && r < map.rows - plane;
  const int32_t end = row_ok ? std::min(avail, m) : lead;  // positions lead .. end - 1 are copied
  const auto *tiles = reinterpret_cast<const uint16_t *>(map.bytes);
  auto same_words = [&](uint32_t at) {
    if constexpr (std::endian::native == std::endian::little) {
      // Both are little-endian 16-bit words in a row: the city's halves low first, the map's.
      if (end <= lead) return true;
      const auto *have = reinterpret_cast<const uint8_t *>(c->city) + 2 * (size_t(at) + size_t(lead));
      return std::memcmp(have, map.bytes + 2 * (size_t(r) * size_t(map.columns) + size_t(c0 + lead)),
                         2 * size_t(end - lead)) == 0;
    }
    for (int32_t p = lead; p < end; p++) {
      uint32_t pos = at + uint32_t(p);
      uint32_t w = c->city[pos >> 1];
      uint16_t have = uint16_t((pos & 1) ? w >> 16 : w);
      if (have != map.At(c0 + p, r)) return false;
    }
    return true;
  };
  // A matching position is not enough to reuse a span, since the map may have been edited in
  // place. The words are compared as well, after checking that the span lies inside the part of
  // the store now in use.
  for (const KvCitySpanSlot &slot : g.slots) {
    if (slot.tiles == tiles && slot.tiles && slot.columns == map.columns && slot.rows == map.rows &&
        slot.first_column == c0 && slot.map_row == r && slot.length == m && slot.plane == plane &&
        (uint64_t(slot.index) + uint64_t(m) + 1) / 2 <= c->city_used && same_words(slot.index)) {
      *index = slot.index;
      return true;
    }
  }
  // The span has stride + 2 halves, rounded up to whole words: stride 33 needs 35 halves, so 18
  // words.
  const uint32_t n = (c->stride + 3) >> 1;
  if (!KvRendererGrowCity(state, n)) return false;
  // Span indices count 16-bit halves, not words. Hence the doubling here and the `pos >> 1` in
  // same_words.
  const uint32_t at = 2 * c->city_used;
  // The words are compared with what is there, so that only what changed is marked.
  uint32_t diff = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // The span's halves, low first, are the map row's words from `lead` to `end`, 0xFFFF
    // around them: laid out whole, then compared and copied.
    static thread_local std::vector<uint16_t> halves;
    halves.assign(2 * size_t(n), 0xFFFF);
    if (end > lead)
      std::memcpy(halves.data() + lead, map.bytes + 2 * (size_t(r) * size_t(map.columns) + size_t(c0 + lead)),
                  2 * size_t(end - lead));
    uint32_t *words = c->city + c->city_used;
    if (std::memcmp(words, halves.data(), 4 * size_t(n)) != 0) {
      std::memcpy(words, halves.data(), 4 * size_t(n));
      diff = 1;
    }
  } else {
    for (uint32_t j = 0; j < n; j++) {
      uint32_t v = 0xFFFFFFFFu;
      for (uint32_t half = 0; half < 2; half++) {
        const int32_t p = int32_t(2 * j + half);
        if (p >= lead && p < end) v = (v & ~(0xFFFFu << (16 * half))) | uint32_t(map.At(c0 + p, r)) << (16 * half);
      }
      uint32_t &w = c->city[c->city_used + j];
      diff |= w ^ v;
      w = v;
    }
  }
  if (diff) KvTerrainMarkCity(c, c->city_used, c->city_used + n);
  c->city_used += n;
  // The slots form a ring, so a new span replaces the oldest. A forgotten span keeps its words in
  // the store, and rows already pointing at it are unaffected.
  KvCitySpanSlot &slot = g.slots[g.slot_count % KV_RENDER_CITY_SPAN_SLOTS];
  slot = KvCitySpanSlot{tiles, c0, r, map.columns, map.rows, m, at, uint8_t(plane)};
  g.slot_count++;
  *index = at;
  return true;
}

// ---- 5. the row record -------------------------------------------------------------------

void KvRendererTerrainRowShared(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int n, int32_t ox,
                                int32_t oy, KvRowShared *out, const KvRowShared *before) {
  *out = KvRowShared{};
  KvTerrainCache *c = &state->cache;
  const int R = state->core_y + n;
  // A row outside the cache leaves *out at its defaults, with neither resources nor spans, and
  // terrain_row then refuses the same row by the same test.
  if (!c->tiles || R < 0 || uint32_t(R) >= c->height || !wram) return;
  if (before && before->resources) {
    out->resources = true, out->snapshot = before->snapshot;  // the VRAM is the row before's
  } else if (state->zoom_view || (!KV_SWITCH_ON("KV_TERRAIN_CAPTURE_REFERENCE") && !state->spans_off)) {
    out->resources = terrain_resources(state, ppu, &out->snapshot);
  }
  // Spans hold tile numbers that mean nothing without the ROM tables, so they are tried only once
  // the resources are there.
  if (!out->resources || KV_SWITCH_ON("KV_CITY_SPANS_REFERENCE")) return;
  const KvCityMap map = KvCityShownMap(state, wram);
  const int32_t c0 = floor_div8(ox - state->core_x) - 1, q = floor_div8(oy + n + 1);
  out->first_column = c0;
  out->map_row = q;
  if (before && before->spans && before->first_column == c0 && before->map_row == q) {
    out->spans = true;
    out->base = before->base, out->roof = before->roof, out->warning = before->warning;
    return;
  }
  // The base comes from map row q, the roof from the row below and the warning from the row above,
  // as in the cell loop of terrain_row. A hold asks for row -1, which yields an empty warning
  // span. If one span fails, `spans` stays false and the row gets its cells filled instead.
  out->spans = terrain_city_row(state, map, c0, q, 0, &out->base) && terrain_city_row(state, map, c0, q + 1, 0, &out->roof) &&
               terrain_city_row(state, map, c0, state->hold ? -1 : q - 1, 1, &out->warning);
}

void terrain_row(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int n, int32_t ox, int32_t oy,
                 const KvRowShared *shared) {
  KvTerrainCache *c = &state->cache;
  const int R = state->core_y + n;
  if (!c->tiles || R < 0 || uint32_t(R) >= c->height || !wram) return;
  KvRowShared own;
  // A caller that has already worked out the shared part passes it in; otherwise it is worked out
  // here for this row alone.
  if (!shared) {
    KvRendererTerrainRowShared(state, ppu, wram, n, ox, oy, &own);
    shared = &own;
  }
  const int32_t bx = ox - state->core_x, phase = bx & 7, my = oy + n + 1;
  const bool strip = kv_wram_word(wram, 0x01D7) != 0;

  // 1. overlay words; 2. register words. What changed is marked for the GPU as it is written;
  // a row whose overlay words are known to be zero costs nothing.
  KvRowChanges changes(c, R);
  if (!c->overlay_rows || c->overlay_rows[R]) {
    if (KvFillWords(c->overlays + size_t(R) * c->width * 2, 0, size_t(c->width) * 2))
      KvTerrainMarkRow(c, R, KV_CHANGED_OVERLAYS);
    if (c->overlay_rows) c->overlay_rows[R] = 0;
  }
  uint32_t *w = c->rows[R].w;
  // The record starts from zero because the flags are gathered with |= in the steps below.
  // Anything another function adds to the row, such as its object list, has to come after this.
  std::memset(w, 0, sizeof(c->rows[R].w));
  // All ones means no object list, the same value KvRendererTerrainObjectsList gives when no
  // sprite is kept.
  w[KV_ROW_OBJECT_LIST] = 0xFFFFFFFFu;
  w[KV_ROW_FINE_X] = uint32_t(phase);
  w[KV_ROW_NATIVE_X] = uint32_t(state->core_x);
  w[KV_ROW_TM] = ppu->tm;
  w[KV_ROW_TS] = ppu->ts;
  w[KV_ROW_TMW] = ppu->tmw;
  w[KV_ROW_TSW] = ppu->tsw;
  w[KV_ROW_WINDOW_SEL] = ppu->w12sel | uint32_t(ppu->w34sel) << 8 | uint32_t(ppu->wobjsel) << 16;
  w[KV_ROW_WINDOW_LOGIC] = ppu->wbglog | uint32_t(ppu->wobjlog) << 8;
  w[KV_ROW_WINDOW_EDGES] = ppu->wh[0] | uint32_t(ppu->wh[1]) << 8 | uint32_t(ppu->wh[2]) << 16 | uint32_t(ppu->wh[3]) << 24;
  w[KV_ROW_FLAGS] = ppu->cgadsub;
  w[KV_ROW_CGWSEL] = ppu->cgwsel;
  w[KV_ROW_FIXED] = ppu->coldata & 0x7FFF;

  // 3. native repair of the core's stale cells.
  const bool repair = KvCityCoreRow(n) && !KvCityRepairReference() && !state->spans_off && state->line_native &&
                      state->defer_terrain && !state->zoom_view && !state->adviser && !state->hold &&
                      (ppu->tm & 2) && !(ppu->inidisp & 0x80);
  bool compare = false;
  if (repair) {
    compare = state->view_dirty && kv_wram_word(wram, 0x00D7) == 0 && kv_wram_word(wram, 0x0379) == 0 &&
              wram[0x0391] == 0;
    w[KV_ROW_FLAGS] |= KV_ROWF_REPAIR | (compare ? uint32_t(KV_ROWF_REPAIR_ROOF) : 0u) | (strip ? uint32_t(KV_ROWF_WARN_LEFT) : 0u) |
                       ((strip && n < 46) ? uint32_t(KV_ROWF_WARN_ALL) : 0u);
    // The comparison is dropped for these lines only after the flags are set, so the row still
    // carries KV_ROWF_REPAIR_ROOF while its cells get no staged entries.
    if (n <= 45 && strip) compare = false;
  }

  // 4. tiles; 5. resources; 6. city spans.
  const KvCityMap map = KvCityShownMap(state, wram);
  const bool resources = shared->resources;
  {
    if (resources) {
      w[KV_ROW_SNAPSHOT] = shared->snapshot;
      w[KV_ROW_FLAGS] |= KV_ROWF_TILE_NUMBERS;
      // Each nibble of bg12nba counts 4096 words: 0x21 gives 0x2000 for the tiles, from the high
      // nibble, and 0x1000 for the warning, from the low one.
      w[KV_ROW_TILE_CHARS] = (uint32_t(ppu->bg12nba) << 8) & 0xF000;
      w[KV_ROW_WARNING_CHARS] = (uint32_t(ppu->bg12nba) * 4096) & 0xFFFF;
      w[KV_ROW_SOURCE] = uint32_t(my & 7);
    }
  }
  TerrainTile *cells = c->tiles + size_t(R) * c->stride;
  auto *cell_words = reinterpret_cast<uint32_t *>(cells);
  constexpr size_t kCellWords = sizeof(TerrainTile) / 4;
  // Without spans every cell of the row is filled. With them only the core's cells are, and those
  // only for a repair.
  int32_t fill_first = 0, fill_end = int32_t(c->stride);
  const bool spans = shared->spans;
  {
    if (spans) {
      w[KV_ROW_CITY_BASE] = shared->base;
      w[KV_ROW_CITY_ROOF] = shared->roof;
      w[KV_ROW_CITY_WARNING] = shared->warning;
      w[KV_ROW_FLAGS] |= KV_ROWF_CITY;
      if (repair) {
        // The range takes in each cell that touches the core's 256 columns. With core_x = 72 and
        // phase 3 it runs from 75 >> 3 = 9 up to, not including, 338 >> 3 = 42: 33 cells, the
        // first starting at core column -3.
        fill_first = std::min((state->core_x + phase) >> 3, int32_t(c->stride));
        fill_end = std::min((state->core_x + phase + 263) >> 3, int32_t(c->stride));
      } else {
        fill_end = 0;
      }
      // The cells outside the repaired range are cleared (a row known to be all zero already
      // is left alone); those inside are rebuilt below.
      if (!c->zero_cell_rows || !c->zero_cell_rows[R]) {
        bool cleared = KvFillWords(cell_words, 0, size_t(fill_first) * kCellWords);
        if (fill_end < int32_t(c->stride))
          cleared = KvFillWords(cell_words + size_t(fill_end) * kCellWords, 0, size_t(int32_t(c->stride) - fill_end) * kCellWords) || cleared;
        if (cleared) KvTerrainMarkRow(c, R, KV_CHANGED_TILES);
      }
    }
  }

  // 7. colour table and palette.
  for (int v = 0; v < 32; v++) w[KV_ROW_COLOUR_TABLE + v] = ppu->lut[v];
  uint32_t palette_diff = 0;
  for (int i = 0; i < 256; i++) {
    uint32_t &p = c->palette[size_t(R) * 256 + i];
    palette_diff |= p ^ (ppu->cgram[i] & 0x7FFFu);
    p = ppu->cgram[i] & 0x7FFF;
  }
  if (palette_diff) KvTerrainMarkRow(c, R, KV_CHANGED_PALETTE);

  // 8. BG3 on the sub screen.
  if (ppu->ts & 4) {
    // Lines above or below the core's picture take BG3 from its nearest edge line.
    const int Y = std::min(std::max(n, 0), 223);
    if (!KV_SWITCH_ON("KV_GPU_SUB_BG_REFERENCE") && resources && KvNativePpuSupported(ppu)) {
      w[KV_ROW_FLAGS] |= KV_ROWF_BG3_PARAMS;
      w[44] = ppu->hofs[2];
      // Scroll and line are added and wrapped at 1024, the largest height a background map can
      // have.
      w[45] = uint32_t(ppu->vofs[2] + Y + 1) & 0x3FF;
      // The register's upper six bits count 1024-word steps and its low two bits give the map
      // size: 0x59 gives address 22528 and size 1.
      w[46] = uint32_t(ppu->bgsc[2] >> 2) * 1024;
      w[47] = uint32_t(ppu->bg34nba & 0xF) * 4096;
      w[48] = ppu->bgsc[2] & 3;
    } else {
      for (int j = 0; j < 256; j++) {
        // On a core row only the outer eight columns at each side are sampled; the record was
        // zeroed above, so the others stay 0.
        if (KvCityCoreRow(n) && j >= 8 && j <= 247) continue;
        w[KV_ROW_SUB_BG3 + j] = uint32_t(bg_sample(ppu, KV_LAYER_BG3, j, Y + 1, nullptr));
      }
    }
  }

  // 9. span cells. The row's cells stay known zero only when city spans zeroed them and
  // none is filled.
  if (c->zero_cell_rows) c->zero_cell_rows[R] = (spans && fill_end <= fill_first) ? 1 : 0;
  const KvCityMap live = KvCityLiveMap(state, wram);
  const uint32_t bg1 = bg1_chars(ppu);
  // The cells below are rebuilt in place: what they held is kept to tell whether they changed.
  thread_local std::vector<uint32_t> before;
  if (fill_end > fill_first) {
    before.assign(cell_words + size_t(fill_first) * kCellWords, cell_words + size_t(fill_end) * kCellWords);
  }
  // The destructor does the comparison when the function returns, after the loop has rebuilt the
  // cells. It relies on `before` still holding the old words and on the cells not moving
  // meanwhile.
  struct CellsChanged {
    KvTerrainCache *c;
    int R;
    const uint32_t *now;
    size_t words;
    ~CellsChanged() {
      if (words && std::memcmp(before.data(), now, words * 4) != 0) KvTerrainMarkRow(c, R, KV_CHANGED_TILES);
    }
  } cells_changed{c, R, cell_words + size_t(std::max(fill_first, 0)) * kCellWords,
                  fill_end > fill_first ? size_t(fill_end - fill_first) * kCellWords : 0};
  for (int32_t k = fill_first; k < fill_end; k++) {
    TerrainTile &t = cells[k];
    // mx is the map pixel of the cell's left edge and col the same edge in core columns. With ox =
    // 147 and core_x = 72, bx is 75 and phase 3; cell 9 then has mx = 72 + 72 = 144 and col = 72 -
    // 3 - 72 = -3.
    const int32_t mx = (bx & ~7) + 8 * k, col = 8 * k - phase - state->core_x;
    const int32_t cx = floor_div8(mx), cy = floor_div8(my);
    bool warning_flag = false;
    uint16_t g = 0, h = 0;
    if (resources) {
      if (spans) {
        const TerrainTile raw = KvTerrainRawTile(c, R, k);
        t = TerrainTile{raw.base, raw.roof, 0, raw.warning, 0, 0};
      } else {
        auto word = [&](int32_t x, int32_t y) -> uint32_t {
          if (!map.Contains(x, y)) return KV_TILE_NONE;
          uint16_t v = map.At(x, y);
          // Tile numbers past the tables are stored as KV_TILE_NONE, just like places outside the
          // map.
          return (v & 0x3FF) < 958 ? v : uint32_t(KV_TILE_NONE);
        };
        t = TerrainTile{word(cx, cy), word(cx + 1, cy + 1), 0, KV_TILE_NONE, 0, 0};
        if (my >= 8 && mx >= 8 && !state->hold) t.warning = word(cx - 1, cy - 1);
      }
    } else {
      // Without resources the cell holds bit planes read now rather than tile numbers, so it needs
      // no snapshot. The row's KV_ROWF_TILE_NUMBERS flag tells the two forms apart.
      t.base = terrain_planes(state, ppu, wram, mx, my, 0, &g);
      t.roof = terrain_planes(state, ppu, wram, mx + 8, my + 8, 1, &h);
      // The palette numbers go to bits 4 to 6 for the base and 12 to 14 for the roof, and the
      // horizontal flips to bits 16 and 17. The vertical flip was already used up in choosing the
      // character line.
      t.attributes = uint32_t((g >> 10) & 7) << 4 | uint32_t((g >> 14) & 1) << 16 | uint32_t((h >> 10) & 7) << 12 |
                     uint32_t((h >> 14) & 1) << 17;
      t.warning = t.expected = t.staged = 0;
      if (!state->hold && my >= 8 && mx >= 8 && state->rom && cx < live.columns && cy <= live.rows - 1 &&
          live.bytes && KvCityShowsWarning(state, live.At(cx - 1, cy - 1))) {
        // The offset is character 0x376 of kWarningEntry times 16 words, which is 0x3760, plus the
        // line within the cell.
        const uint32_t a = (bg1 + 0x3760 + uint32_t(my & 7)) & 0x7FFF;
        t.warning = uint32_t(ppu->vram[a]) | uint32_t(ppu->vram[(a + 8) & 0x7FFF]) << 16;
        warning_flag = true;
      }
    }
    // The rest concerns only cells with at least one pixel in core columns 0 to 255, so col runs
    // from -7 to 255.
    if (!repair || col < -7 || col > 255) continue;

    // Repair: what the core should show here, and whether the guest's picture differs.
    bool valid;
    if (resources) {
      valid = t.base != KV_TILE_NONE;
      g = 0;
      if (valid) KvCityBaseEntry(state, t.base & 0x3FF, &g);
      h = 0x2300;
      if (t.roof != KV_TILE_NONE) KvCityRoofEntry(state, t.roof & 0x3FF, &h);
      const uint32_t wt = t.warning & 0x3FF;
      warning_flag = !(t.warning & 0x8000) && wt != 636 && wt != 652 && (KvCityTileFlags(state, wt) & 1);
    } else {
      valid = map.Contains(cx, cy) && (map.At(cx, cy) & 0x3FF) < 958;
    }
    // The roof belongs to the map cell one right and one down. Where that cell is missing or its
    // number is past the tables, the empty roof is expected.
    if (mx < -8 || !map.Contains(cx + 1, cy + 1) || (map.At(cx + 1, cy + 1) & 0x3FF) >= 958) h = 0x2300;
    t.expected = uint32_t(h) << 16 | g;
    t.attributes |= (valid ? KV_TILE_COMPARE : 0u) | (warning_flag ? KV_TILE_WARNING : 0u);
    if (state->change_plane && live.bytes) {
      // The change plane is laid out by the live map's columns, so the position is checked against
      // that map and not the shown one.
      auto changed = [&](int32_t x, int32_t y) {
        return live.Contains(x, y) && state->change_plane[size_t(y) * size_t(live.columns) + size_t(x)];
      };
      if (changed(cx, cy) || changed(cx + 1, cy + 1)) t.attributes |= KV_TILE_CHANGED;
    }
    const int line = n + 1;
    // Both ends of the cell's visible part are looked up, since the cell need not line up with the
    // background's own tiles. For col = -3 the columns are 0 and 4, for col = 253 they are 253 and
    // 255.
    if ((KvCityBgEntry(ppu, 0, std::max(col, 0), line) == kWarningEntry ||
         KvCityBgEntry(ppu, 0, std::min(col, 248) + 7, line) == kWarningEntry) &&
        powered_owner_near(state, wram, mx, my)) {
      t.attributes |= KV_TILE_WARNING_REPAIR;
    }
    if (compare) {
      // Only visible pixels count: col = -3 gives 5 and col = 253 gives 3. With the strip shown,
      // the columns below 56 are left out, so col = 51 gives 3 and col = 40 none.
      const int32_t x0 = (strip && col < 56) ? 56 : std::max(col, 0);
      const int32_t cnt = std::min(col, 248) + 8 - x0;
      if (cnt > 0) {
        const uint16_t e1 = KvCityBgEntry(ppu, 0, x0, line), e2 = KvCityBgEntry(ppu, 1, x0, line);
        t.staged = uint32_t(e1) << 16 | e2;
        // A different roof entry matters only while BG1 is on the main screen, and a power warning
        // in its place is accepted where the map calls for one. `repaired` grows by pixels, not by
        // cells.
        if (e2 != g || !valid || ((ppu->tm & 1) && e1 != h && !(e1 == kWarningEntry && warning_flag))) {
          state->repaired += cnt;
        }
      }
    }
  }
}

// ---- 6. the banded object list of the frame ----------------------------------------------

namespace {

// Gives the VRAM word address of a sprite's name table. Bit 8 of the attributes picks the second
// table, which lies 4096 words or more further on: obsel 0x0A gives 16384 for the first and 24576
// for the second.
uint32_t name_base(const Ppu *ppu, uint32_t attr) {
  uint32_t b = uint32_t(ppu->obsel & 7) * 8192;
  if (attr & 0x100) b += uint32_t((ppu->obsel >> 3) & 3) * 4096 + 4096;
  return b;
}

// One sprite that may enter the list, with x in cache columns. `smallest` is the leftmost column
// where it may show, which keeps some sprites out of the core's area.
struct ObjEntry {
  int32_t x, size, top;
  uint32_t attr, base;
  int32_t smallest;
};

}  // namespace

bool KvRendererTerrainObjectsList(KvRendererState *state, const Ppu *ppu, uint32_t *list_index) {
  KvTerrainCache *c = &state->cache;
  if (!c->tiles) return false;
  KvGridScratch &g = state->grid_scratch;
  KvObjectsListCache &oc = g.objects;
  // Columns are grouped into buckets of 32, rounded up: width 256 makes 8 buckets, while the zoom
  // view at stride 33 has 257 columns and so 9.
  const uint32_t wl = std::min<uint32_t>(state->zoom_view ? c->stride * 8 - 7 : c->width, 65536);
  const uint32_t nb = (wl + 31) >> 5;
  const bool h0 = state->city_input && (state->pointer_shown || state->middle_pan || state->wide_hud);
  const uint32_t flags = uint32_t(h0) | uint32_t(state->pan_panel != 0) << 1 | uint32_t(state->zoom_view != 0) << 2 |
                         uint32_t(state->hud_layout != 0) << 3;
  const uint32_t key[6] = {wl, uint32_t(state->core_x), ppu->obsel, ppu->oamaddl, uint32_t(state->shown_count), flags};
  // The count is clamped before it sizes the comparison and the copy of the shown sprites, so
  // neither runs past KV_SHOWN_SPRITES_MAX entries.
  const int32_t shown_count = std::clamp<int32_t>(state->shown_count, 0, KV_SHOWN_SPRITES_MAX);
  const size_t shown_bytes = size_t(shown_count) * sizeof(KvShownSprite);
  uint32_t list;
  if (g.grid_valid && std::memcmp(oc.key, key, sizeof(key)) == 0 && std::memcmp(oc.oam_low, ppu->oam, 512) == 0 &&
      std::memcmp(oc.oam_high, ppu->oam + 512, 32) == 0 &&
      std::memcmp(oc.sprite_offset, state->sprite_offset, sizeof(oc.sprite_offset)) == 0 &&
      std::memcmp(oc.sprite_y, state->sprite_y, sizeof(oc.sprite_y)) == 0 &&
      std::memcmp(oc.sprite_settle, state->sprite_settle, sizeof(oc.sprite_settle)) == 0 &&
      std::memcmp(oc.shown, state->shown, shown_bytes) == 0) {
    list = oc.list_index;
  } else {
    // 4. candidates; 5. their values.
    const bool panned = state->pan_x != 0 || state->pan_y != 0;
    const long px = std::lround(state->pan_x), py = std::lround(state->pan_y);
    auto oam_attr = [&](int i) { return uint32_t(ppu->oam[4 * i + 2] | ppu->oam[4 * i + 3] << 8); };
    // The high OAM table holds two bits a sprite, the upper one choosing the size: sprite 5 uses
    // bit 3 of byte 513.
    auto oam_size = [&](int i) { return int32_t(spriteSizes[ppu->obsel >> 5][(ppu->oam[512 + i / 4] >> (2 * (i % 4) + 1)) & 1]); };
    static thread_local std::vector<ObjEntry> kept;
    kept.clear();
    auto keep = [&](ObjEntry e) {
      // Panning moves the sprite and lifts its left limit, so it may then show inside the core's
      // area too.
      if (panned) {
        e.x -= int32_t(px);
        e.top -= int32_t(py);
        e.smallest = 0;
      }
      // A sprite with no column between its left limit and the list's width is dropped here, so
      // each kept entry covers at least one bucket.
      const int32_t lo = std::max({e.x, e.smallest, 0}), hi = std::min<int64_t>(int64_t(e.x) + e.size, wl);
      if (lo < hi) kept.push_back(e);
    };
    for (int32_t s = 0; s < shown_count; s++) {
      const KvShownSprite &e = state->shown[s];
      if (e.self_contained) {
        const uint32_t base = e.attributes ? e.attributes : name_base(ppu, e.tile);
        keep(ObjEntry{e.x + state->core_x, 8 * (e.large + 1), e.y, e.tile, base, 0});
      } else {
        // These sprites take their attributes from their OAM slot, or 0 if the slot is out of
        // range. Their limit of core_x + 256 lets them show only to the right of the core, unless
        // panned.
        const uint32_t attr = (e.slot >= 0 && e.slot < 128) ? oam_attr(e.slot) : 0;
        keep(ObjEntry{e.x + state->core_x, int32_t(spriteSizes[ppu->obsel >> 5][e.large ? 1 : 0]), e.y, attr,
                      name_base(ppu, attr), state->core_x + 256});
      }
    }
    // Sprites are visited from the lowest priority to the highest. Normally that is 127 down to 0;
    // with rotation on and oamaddl = 20, sprite 10 has the highest priority, so the walk starts at
    // 9 and ends at 10.
    const int f = (ppu->oamaddh & 0x80) ? ((ppu->oamaddl >> 1) + 127) & 0xFF : 127;
    for (int k = 0; k < 128; k++) {
      const int i = (f - k) & 127;
      if (state->zoom_view) {
        if (i <= 3 || (state->hud_layout && ((i >= 4 && i <= 38) || (i >= 64 && i <= 108)))) continue;
      } else if (h0 && i <= 3) {
        continue;
      }
      if (state->pan_panel && i >= 39 && i <= 52) continue;
      if (state->sprite_settle[i] == 0) continue;
      if (panned && shown_count > 0) {
        bool listed = false;
        // When panned, the shown sprites have lost their left limit, so a slot listed there would
        // otherwise enter the list twice.
        for (int32_t s = 0; s < shown_count && !listed; s++) listed = state->shown[s].slot == i;
        if (listed) continue;
      }
      const uint32_t attr = oam_attr(i);
      ObjEntry e{state->sprite_offset[i] + state->core_x, oam_size(i), state->sprite_y[i], attr | KV_OBJ_WRAP,
                 name_base(ppu, attr), 0};
      if (i >= 124 && (attr & 0xFFF8) == 0x3A00) {
        e.top = state->sprite_y[i] >= 224 ? state->sprite_y[i] - 256 : state->sprite_y[i];
        e.attr = attr;
      }
      if (panned) e.attr &= ~uint32_t(KV_OBJ_WRAP);
      keep(e);
    }
    if (kept.empty()) {
      list = 0xFFFFFFFFu;
    } else {
      // 6. buckets and bands; 7. the list.
      std::vector<uint32_t> counts(size_t(8) * nb, 0);
      auto each_cell = [&](const ObjEntry &e, auto &&fn) {
        const int32_t lo = std::max({e.x, e.smallest, 0});
        const int32_t hi = int32_t(std::min<int64_t>(int64_t(e.x) + e.size, wl));
        // Bands are 32 lines high and repeat every 256 lines. Top 28 with size 16 touches bands 0
        // and 1, and top -16 falls in band 7, the same as top 240.
        const int32_t first_band = (e.top >> 5) & 7, bands = std::min(((e.top & 31) + e.size + 31) >> 5, 8);
        for (int32_t b = 0; b < bands; b++) {
          for (int32_t k = lo >> 5; k <= (hi - 1) >> 5; k++) fn(size_t((first_band + b) & 7) * nb + size_t(k));
        }
      };
      uint64_t total = 0;
      for (const ObjEntry &e : kept) each_cell(e, [&](size_t p) { counts[p]++, total++; });
      // The list is one word for the bucket count, two words for each of the 8 * nb cells, and six
      // for each entry. A sprite that touches several cells is stored once in each, so nb = 8
      // takes 129 words plus 6 * total.
      const uint64_t words = 1 + 16ull * nb + 6 * total;
      if (words > 0xFFFFFFFFu || !KvRendererGrowCity(state, uint32_t(words))) return false;
      list = c->city_used;
      // This pointer is taken after KvRendererGrowCity, which may have moved the store.
      uint32_t *out = c->city + list;
      const std::vector<uint32_t> before(out, out + words);  // what the GPU may hold there
      out[0] = nb;
      uint32_t next = 0;
      for (size_t p = 0; p < counts.size(); p++) {
        // Each cell gets its first entry and its count; counts of 2, 0 and 3 give starts of 0, 2
        // and 2. The counts array then serves as the write positions for the second pass.
        out[1 + 2 * p] = next;
        out[2 + 2 * p] = counts[p];
        next += counts[p];
        counts[p] = out[1 + 2 * p];  // becomes the fill position
      }
      uint32_t *entries = out + 1 + 16 * nb;
      // The second pass visits the sprites in the same order as the first, so each cell keeps them
      // from lowest to highest priority.
      for (const ObjEntry &e : kept) {
        each_cell(e, [&](size_t p) {
          uint32_t *d = entries + 6 * size_t(counts[p]++);
          d[0] = uint32_t(e.x), d[1] = uint32_t(e.size), d[2] = uint32_t(e.top);
          d[3] = e.attr, d[4] = e.base, d[5] = uint32_t(e.smallest);
        });
      }
      if (std::memcmp(before.data(), out, size_t(words) * 4) != 0) KvTerrainMarkCity(c, list, list + uint32_t(words));
      c->city_used += uint32_t(words);
    }
    // 8. remember what the list was built from.
    oc.list_index = list;
    std::memcpy(oc.key, key, sizeof(key));
    std::memcpy(oc.oam_low, ppu->oam, 512);
    std::memcpy(oc.oam_high, ppu->oam + 512, 32);
    std::memcpy(oc.sprite_offset, state->sprite_offset, sizeof(oc.sprite_offset));
    std::memcpy(oc.sprite_y, state->sprite_y, sizeof(oc.sprite_y));
    std::memcpy(oc.sprite_settle, state->sprite_settle, sizeof(oc.sprite_settle));
    std::memcpy(oc.shown, state->shown, shown_bytes);
    g.grid_valid = 1;
  }
  *list_index = list;
  return true;
}

bool terrain_objects_grid(KvRendererState *state, const Ppu *ppu, int n) {
  KvTerrainCache *c = &state->cache;
  const int R = state->core_y + n;
  uint32_t list = 0;
  // The row is checked here because KvRendererTerrainObjectsPoint writes to it without checks of
  // its own.
  if (!c->tiles || R < 0 || uint32_t(R) >= c->height || !KvRendererTerrainObjectsList(state, ppu, &list)) return false;
  KvRendererTerrainObjectsPoint(state, n, list);
  return true;
}

void KvRendererTerrainObjectsPoint(KvRendererState *state, int n, uint32_t list) {
  KvTerrainCache *c = &state->cache;
  const int R = state->core_y + n;
  uint32_t *w = c->rows[R].w;
  w[KV_ROW_OBJECT_LIST] = list;
  // The low three bits hold the map line that terrain_row stored, and the row number goes above
  // them. terrain_row clears the whole record, so this has to run after it.
  w[KV_ROW_SOURCE] = uint32_t(n) << 8 | (w[KV_ROW_SOURCE] & 7);
  w[KV_ROW_FLAGS] |= KV_ROWF_OBJECT_LIST | KV_ROWF_BANDED | (KvCityCoreRow(n) ? KV_ROWF_LIST_OUTSIDE : 0u);
}

// ---- 7. power-warning queries ------------------------------------------------------------

bool power_warning_cell(const KvRendererState *state, const uint8_t *wram, int32_t mx, int32_t my) {
  const KvCityMap live = KvCityLiveMap(state, wram);
  // The warning belongs to the cell one up and one left, so the first 8 pixels on either axis have
  // none. Past this test mx and my are at least 8, which keeps the divisions and the index from
  // going negative.
  if (my <= 7 || mx <= 7 || !state->rom || !live.bytes || mx / 8 >= live.columns || my / 8 > live.rows - 1) return false;
  return KvCityShowsWarning(state, live.At(mx / 8 - 1, my / 8 - 1));
}

int power_warning_pixel(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int d, int n,
                             int32_t ox, int32_t oy) {
  if (state->hold || !wram) return 0;
  // While the word at 0x01D7 is set, the lines above 46 and the left 56 columns get no warning.
  if (kv_wram_word(wram, 0x01D7) != 0 && (n < 46 || (d < 56 && n < 224))) return 0;
  const int32_t mx = ox + d, my = oy + n + 1;
  if (!power_warning_cell(state, wram, mx, my)) return 0;
  return tile_pixel(ppu, kWarningEntry, bg1_chars(ppu), mx, my, 4, 0);
}

bool powered_owner_near(const KvRendererState *state, const uint8_t *wram, int32_t mx, int32_t my) {
  if (!state->rom) return false;
  const KvCityMap live = KvCityLiveMap(state, wram);
  if (!live.bytes) return false;
  const int32_t cx = mx / 8, cy = my / 8;
  for (int32_t y = cy - 1; y <= cy + 1; y++) {
    if (y < 0 || y >= live.rows) continue;
    const int32_t cols[3] = {cx - 1, cx, cx + 1};
    // Division rounds towards zero, so mx from -7 to 7 gives cx = 0. From -15 to -8 it gives -1,
    // and only the right neighbour, column 0, is looked at.
    const bool use[3] = {mx > 7, mx >= -7 && cx < live.columns, mx >= -15 && cx + 1 < live.columns};
    for (int j = 0; j < 3; j++) {
      if (!use[j] || cols[j] < 0 || cols[j] >= live.columns) continue;
      const uint16_t word = live.At(cols[j], y);
      const uint32_t t = word & 0x3FF;
      if (t > 957 || !(KvCityTileFlags(state, t) & 1)) continue;
      // The first tile in the 3 by 3 block with flag bit 0 decides the answer, searching from top
      // to bottom and left to right. If it calls for a warning the result is false, even if a
      // later one would not.
      return t == 636 || t == 652 || (word & 0x8000);
    }
  }
  return false;
}

bool stale_power_warning(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int d, int n,
                         int32_t ox, int32_t oy) {
  // A warning counts as stale when BG1 still shows its entry at this pixel but the first flagged
  // tile nearby no longer calls for one.
  if (!wram || !state->rom || KvCityBgEntry(ppu, 0, d, n + 1) != kWarningEntry) return false;
  if (kv_wram_word(wram, 0x01D7) != 0 && (d < 56 || n < 46)) return false;
  return powered_owner_near(state, wram, ox + d, oy + n + 1);
}
