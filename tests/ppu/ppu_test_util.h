// Small builders for synthetic PPU scenes: tiles, tilemaps, palettes, objects, frame buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "snes/ppu.h"

namespace ppt {

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_free(p); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

inline PpuPtr MakePpu() {
  PpuPtr p(ppu_init());
  ppu_reset(p.get());
  return p;
}

// One row of a tile: vals[c] is the pixel of column c (0-7), for 2, 4 or 8 bit planes.
inline void PutTileRow(Ppu *p, int bpp, int charBase, int tile, int row, const int vals[8]) {
  int word = charBase + tile * bpp * 4 + row;
  for (int pl = 0; pl < bpp / 2; pl++) {
    uint8_t lo = 0, hi = 0;
    for (int c = 0; c < 8; c++) {
      if ((vals[c] >> (2 * pl)) & 1) lo = uint8_t(lo | (0x80 >> c));
      if ((vals[c] >> (2 * pl + 1)) & 1) hi = uint8_t(hi | (0x80 >> c));
    }
    p->vram[(word + pl * 8) & 0x7FFF] = uint16_t(lo | hi << 8);
  }
}

inline void PutSolidTile(Ppu *p, int bpp, int charBase, int tile, int v) {
  int vals[8] = {v, v, v, v, v, v, v, v};
  for (int r = 0; r < 8; r++) PutTileRow(p, bpp, charBase, tile, r, vals);
}

// Tile (4 or 8 bit planes) whose pixel at column c is c + 1 + 8 * row, so that flips and
// offsets are visible.
inline void PutRampTile(Ppu *p, int bpp, int charBase, int tile) {
  for (int r = 0; r < 8; r++) {
    int vals[8];
    for (int c = 0; c < 8; c++) vals[c] = bpp == 4 ? (c + 1 + r) & 15 : c + 1 + 8 * r;
    PutTileRow(p, bpp, charBase, tile, r, vals);
  }
}

inline void PutMap(Ppu *p, int mapBase, int col, int row, uint16_t entry) {
  p->vram[(mapBase + row * 32 + col) & 0x7FFF] = entry;
}
inline void FillMap(Ppu *p, int mapBase, uint16_t entry, int words = 1024) {
  for (int i = 0; i < words; i++) p->vram[(mapBase + i) & 0x7FFF] = entry;
}

inline uint16_t Rgb(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// Object o: 9-bit X, Y, tile, attribute high byte (bit 0 name table, 1-3 palette, 4-5 priority,
// 6 h-flip, 7 v-flip), large flag.
inline void SetObj(Ppu *p, int o, int x9, int y, int tile, uint8_t attrHi, bool large) {
  p->oam[o * 4] = uint8_t(x9);
  p->oam[o * 4 + 1] = uint8_t(y);
  p->oam[o * 4 + 2] = uint8_t(tile);
  p->oam[o * 4 + 3] = attrHi;
  uint8_t &h = p->oam[512 + o / 4];
  int sh = (o & 3) * 2;
  h = uint8_t((h & ~(3 << sh)) | (((x9 >> 8) & 1) | (large ? 2 : 0)) << sh);
}
// Moves every object off the lines used by tests (Y = 240).
inline void HideAllObjects(Ppu *p) {
  for (int o = 0; o < 128; o++) SetObj(p, o, 0, 240, 0, 0, false);
}

struct Frame {
  int w, rows;
  std::vector<uint32_t> px;
  Frame(int width, int r) : w(width), rows(r), px(size_t(width) * r, 0xDEADBEEF) {}
  uint32_t *data() { return px.data(); }
  uint32_t pitch() const { return uint32_t(w * 4); }
  uint32_t at(int col, int row) const { return px[size_t(row) * w + col]; }
  const uint32_t *row(int r) const { return px.data() + size_t(r) * w; }
};

inline std::vector<uint16_t> MainEntries(Ppu *p, int line, int x0 = 0, int x1 = 256) {
  for (auto &e : p->mainLine) e = PPU_EMPTY_ENTRY;
  PpuDrawBackgrounds(p, line, 0);
  return std::vector<uint16_t>(p->mainLine + PPU_LINE_ORIGIN + x0, p->mainLine + PPU_LINE_ORIGIN + x1);
}
inline uint16_t MainAt(const Ppu *p, int x) { return p->mainLine[x + PPU_LINE_ORIGIN]; }
inline uint16_t ObjAt(const Ppu *p, int x) { return p->objLine[x + PPU_LINE_ORIGIN]; }

// 32-bit FNV-1a over a run of pixels: a compact golden value for a rendered row.
inline uint32_t RowHash(const uint32_t *px, int n) {
  uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < n; i++)
    for (int b = 0; b < 4; b++) h = (h ^ ((px[i] >> (8 * b)) & 0xFF)) * 0x01000193u;
  return h;
}

// Expands a 5-bit channel at full brightness the way the output does.
inline uint32_t Px(int r, int g, int b) {
  auto e = [](int c) { return uint32_t((c << 3) | (c >> 2)); };
  return e(r) << 16 | e(g) << 8 | e(b);
}

}  // namespace ppt
