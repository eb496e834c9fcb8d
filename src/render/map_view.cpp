// The map view: a rectangle of the city map drawn cell by cell from the map's tile numbers,
// the game's ground and overlay tables in ROM and the background characters in VRAM, at 1
// to 64 pixels a cell. The host draws its wide city map with it and keeps snapshots of the
// map and palette to draw an older map while the guest rewrites it.
//
// What it reads comes in with each call: the work RAM (the guest's 120 x 100 map, its palette
// and scroll), the PPU (characters and the colour conversion) and the cartridge image (the
// two tables). The active world, when the host sets one, stands in for the guest's map.
//
// The two tables have 1,024 entries each: tile numbers from 958 on read the words after the
// game's 958 (the overlay table runs into the ground table); every read stays inside the
// cartridge image, and a word that would lie past its end is not drawn.
#include <cstdio>
#include <cstring>

#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

namespace {

constexpr uint32_t kGroundTable = 0x156A9, kOverlayTable = 0x14F2D;
constexpr uint32_t kGuestMap = 0x10200, kGuestPalette = 0x2440;
constexpr uint32_t kSnapshotBytes = 24576000;

struct MapView {
  bool rom_is_us = false;
  KvWorld *world = nullptr;
  const uint16_t *cells = nullptr;    // source override, laid out like the current map
  const uint16_t *palette = nullptr;  // palette override, 256 colours
  int cell_px = 8;
};
MapView s_view;

// The map the view reads: the active world's, or the guest's 120 x 100 in work RAM.
struct MapSource {
  const uint16_t *tiles;  // the world's tiles, or null for the guest map
  const uint8_t *guest;   // the guest map's bytes
  uint32_t columns, rows;

  uint16_t At(uint32_t i) const {
    return tiles ? tiles[i] : uint16_t(guest[2 * i] | guest[2 * i + 1] << 8);
  }
};

bool live_map(const uint8_t *wram, MapSource *m) {
  const KvWorld *w = s_view.world;
  if (w && w->active == 1) {
    *m = MapSource{w->tiles, nullptr, KvWorldWidth(w), KvWorldHeight(w)};
    return true;
  }
  if (!wram) return false;
  *m = MapSource{nullptr, wram + kGuestMap, 120, 100};
  return true;
}

bool rom_word(const uint8_t *rom, size_t rom_size, uint32_t offset, uint16_t *out) {
  if (!rom || uint64_t(offset) + 2 > rom_size) return false;
  *out = uint16_t(rom[offset] | rom[offset + 1] << 8);
  return true;
}

uint16_t palette_colour(const uint8_t *wram, int index) {
  if (s_view.palette) return s_view.palette[index];
  return kv_wram_word(wram, kGuestPalette + 2u * uint32_t(index));
}

// Counts of the overlay lookups for KV_ROOF_DIAG.
struct RoofCount {
  int total = 0, drawn = 0, skipped = 0;
  int tile_min = 0x7FFFFFFF, tile_max = -1, chr_min = 0x7FFFFFFF, chr_max = -1;
};
RoofCount s_roof;

void roof_note(int tile, uint16_t word, bool drawn) {
  RoofCount &r = s_roof;
  r.total++;
  (drawn ? r.drawn : r.skipped)++;
  const int chr = word & 0x3FF;
  if (tile < r.tile_min) r.tile_min = tile;
  if (tile > r.tile_max) r.tile_max = tile;
  if (chr < r.chr_min) r.chr_min = chr;
  if (chr > r.chr_max) r.chr_max = chr;
  if (r.total % 20000 == 0)
    std::fprintf(stderr, "[roof] tot=%d drawn=%d skipped=%d  v=%d..%d  tu&3ff=%d..%d\n", r.total, r.drawn, r.skipped,
                 r.tile_min, r.tile_max, r.chr_min, r.chr_max);
}

}  // namespace

void blit_tile(const Ppu *ppu, const uint8_t *wram, uint32_t *out, int pitch, int width, int height, uint16_t word,
               int x, int y, int size) {
  const uint32_t entry = word & 0x1FFFu;  // character and palette; no flips
  for (int v = 0; v < size; v++) {
    const int oy = y + v;
    if (oy < 0 || oy >= height) continue;
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + size_t(oy) * size_t(pitch));
    const int sy = v * 8 / size;
    for (int u = 0; u < size; u++) {
      const int ox = x + u;
      if (ox < 0 || ox >= width) continue;
      const int index = tile_pixel(ppu, entry, 0, u * 8 / size, sy, 4, 0);
      if (index) row[ox] = KvRendererBgrToArgb(ppu, palette_colour(wram, index));
    }
  }
}

void KvMapView_SetRomIsUs(bool flag) { s_view.rom_is_us = flag; }
void KvMapView_SetWorld(KvWorld *world) { s_view.world = world; }

void KvMapView_SetSource(const uint16_t *cells, const uint16_t *palette) {
  s_view.cells = cells;
  s_view.palette = palette;
}

void KvMapView_SetCellPx(int px) { s_view.cell_px = px < 1 ? 1 : px > 64 ? 64 : px; }
int KvMapView_GetCellPx(void) { return s_view.cell_px; }

void KvMapView_GetScroll(const uint8_t *wram, int *column, int *row) {
  if (column) *column = wram ? int16_t(kv_wram_word(wram, 0x01BD)) : 0;
  if (row) *row = wram ? int16_t(kv_wram_word(wram, 0x01BF)) : 0;
}

void KvMapView_Snapshot(const uint8_t *wram, uint16_t *cells_out, uint16_t *palette_out) {
  MapSource m{};
  if (cells_out) {
    uint32_t n = 0;
    if (live_map(wram, &m)) {
      n = m.columns * m.rows;
      for (uint32_t i = 0; i < n; i++) cells_out[i] = m.At(i);
    }
    std::memset(cells_out + n, 0, kSnapshotBytes - 2 * size_t(n));
  }
  if (palette_out && wram)
    for (int i = 0; i < 256; i++) palette_out[i] = kv_wram_word(wram, kGuestPalette + 2u * uint32_t(i));
}

uint32_t KvMapView_ChangedCells(const uint8_t *wram, const uint16_t *cells) {
  MapSource m{};
  if (!cells || !live_map(wram, &m)) return 0;
  uint32_t changed = 0;
  const uint32_t n = m.columns * m.rows;
  for (uint32_t i = 0; i < n; i++) changed += ((m.At(i) ^ cells[i]) & kKvTileNumberMask) != 0;
  return changed;
}

bool KvMapView_Render(const Ppu *ppu, const uint8_t *wram, const uint8_t *rom, size_t rom_size, uint32_t *pixels,
                      int pitch, int columns, int rows, int first_column, int first_row) {
  if (!s_view.rom_is_us || !pixels || !ppu || !wram || !rom || columns <= 0 || rows <= 0) return false;
  const int width = 8 * columns, height = 8 * rows, s = s_view.cell_px;
  // 1. Clear.
  for (int y = 0; y < height; y++)
    std::memset(reinterpret_cast<uint8_t *>(pixels) + size_t(y) * size_t(pitch), 0, size_t(width) * 4);
  MapSource m{};
  if (!live_map(wram, &m)) return true;
  // 2. The cells the view covers.
  const int across = (width + s - 1) / s, down = (height + s - 1) / s;
  auto tile_at = [&](int i, int j, uint32_t *t) {
    const int64_t c = int64_t(first_column) + i, r = int64_t(first_row) + j;
    if (c < 0 || r < 0 || c >= int64_t(m.columns) || r >= int64_t(m.rows)) return false;
    const uint32_t index = uint32_t(r) * m.columns + uint32_t(c);
    *t = (s_view.cells ? s_view.cells[index] : m.At(index)) & kKvTileNumberMask;
    return true;
  };
  // 3. The ground words.
  for (int j = 0; j < down; j++)
    for (int i = 0; i < across; i++) {
      uint32_t t;
      uint16_t word;
      if (tile_at(i, j, &t) && rom_word(rom, rom_size, kGroundTable + 2 * t, &word))
        blit_tile(ppu, wram, pixels, pitch, width, height, word, i * s, j * s, s);
    }
  // 4. The overlay words, one cell up and to the left of their cell.
  static const bool roof_diag = KvSwitchOn(KvSw("KV_ROOF_DIAG"));
  for (int j = 0; j < down; j++)
    for (int i = 0; i < across; i++) {
      uint32_t t;
      uint16_t word;
      if (!tile_at(i, j, &t) || !rom_word(rom, rom_size, kOverlayTable + 2 * t, &word)) continue;
      const bool drawn = (word & 0x3FF) != 768;
      if (roof_diag) roof_note(int(t), word, drawn);
      if (drawn) blit_tile(ppu, wram, pixels, pitch, width, height, word, (i - 1) * s, (j - 1) * s, s);
    }
  return true;
}
