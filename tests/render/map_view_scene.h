// The map view's scene, shared by the render tests and the GPU tests: a synthetic image
// with the map view's ground and overlay tables, a work RAM with its palette and the guest's
// 120 x 100 map (water, trees, roads and roofed tiles), and the view's golden rectangles at
// 1, 8 and 64 pixels a cell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "machine_fixture.h"
#include "render/render_services.h"
#include "render_fixture.h"

namespace mapview {

constexpr uint32_t kGround = 0x156A9, kOverlay = 0x14F2D;
constexpr uint16_t kRoofed = 40;  // a tile with an overlay

// Ground word of tile t by its class: water (1-19) characters 1-3 in palette 1, trees
// (20-37) characters 4-6 in palette 2, roads (44) character 7 and the roofed tile 40
// character 8 in palette 3, anything else character 9 in palette 4. Tile 40 and the trees have
// an overlay (character 10 or 11, palette 5); others have none. Entries 958-1023 of the
// ground table (past the game's) are character 12 in palette 6.
inline uint16_t GroundWord(uint32_t t) {
  if (t >= 1 && t <= 19) return uint16_t((1 + t % 3) | 1 << 10);
  if (t >= 20 && t <= 37) return uint16_t((4 + t % 3) | 2 << 10);
  if (t == 44) return uint16_t(7 | 3 << 10);
  if (t == kRoofed) return uint16_t(8 | 3 << 10);
  return uint16_t(9 | 4 << 10);
}
inline uint16_t OverlayWord(uint32_t t) {
  if (t == kRoofed) return uint16_t(10 | 5 << 10);
  if (t >= 20 && t <= 37) return uint16_t(11 | 5 << 10);
  return 768;
}
constexpr uint16_t kPastWord = 12 | 6 << 10;

// Colour value of character k at (x, y): a shaded pattern, and for the roofs (10, 11) a disc
// on transparent ground.
inline int CharValue(uint32_t k, int x, int y) {
  if (k == 10 || k == 11) return (x - 4) * (x - 4) + (y - 4) * (y - 4) < 10 ? int(k) : 0;
  if (x == 7 || y == 7) return 1;
  return int((x + 2 * y + k) % 5) + 3 + int(k % 3) * 4;
}

inline std::vector<uint8_t> Rom(size_t size = 0x16000) {
  std::vector<uint8_t> rom(size, 0);
  for (uint32_t t = 0; t < 958; t++) {
    if (kGround + 2 * t + 1 < size) rtest::PutWord(rom.data(), kGround + 2 * t, GroundWord(t));
    rtest::PutWord(rom.data(), kOverlay + 2 * t, OverlayWord(t));
  }
  // Entries 958-1023 of the ground table: after the game's 958 entries.
  for (uint32_t t = 958; t < 1024; t++)
    if (kGround + 2 * t + 1 < size) rtest::PutWord(rom.data(), kGround + 2 * t, kPastWord);
  return rom;
}

struct View {
  rtest::Machine m;
  explicit View(size_t rom_size = 0x16000) : m(Rom(rom_size)) {
    Ppu *p = m.ppu;
    for (uint32_t k = 1; k < 16; k++) rtest::Put4bpp(p, 0, k, [k](int x, int y) { return CharValue(k, x, y); });
    // Palettes 1-6: blue, green, grey, tan, red, magenta, brighter with the index.
    const int hue[7][3] = {{0, 0, 0}, {2, 6, 16}, {3, 12, 4}, {10, 10, 10}, {14, 12, 7}, {16, 4, 3}, {14, 3, 14}};
    for (int pal = 0; pal < 7; pal++)
      for (int i = 0; i < 16; i++) {
        auto level = [&](int c) { return std::min(31, c * (8 + i) / 12); };
        m.Word(0x2440 + 2 * uint32_t(pal * 16 + i), rtest::Bgr(level(hue[pal][0]), level(hue[pal][1]), level(hue[pal][2])));
      }
    for (int r = 0; r < 100; r++)
      for (int c = 0; c < 120; c++) m.Word(0x10200 + 2 * uint32_t(r * 120 + c), Tile(c, r));
    KvMapView_SetRomIsUs(true);
    KvMapView_SetWorld(nullptr);
    KvMapView_SetSource(nullptr, nullptr);
    KvMapView_SetCellPx(8);
  }
  ~View() {
    KvMapView_SetRomIsUs(false);
    KvMapView_SetWorld(nullptr);
    KvMapView_SetSource(nullptr, nullptr);
    KvMapView_SetCellPx(8);
  }
  // The view of `columns` x `rows` cells from (first_column, first_row) over this machine.
  bool Render(uint32_t *pixels, int pitch, int columns, int rows, int first_column, int first_row) const {
    return KvMapView_Render(m.ppu, m.wram.data(), m.snes->cart->rom, m.snes->cart->romSize, pixels, pitch, columns,
                            rows, first_column, first_row);
  }
  // Water on the left, trees in a band, roads and roofed tiles on diagonals.
  static uint16_t Tile(int c, int r) {
    if (c < 10) return uint16_t(1 + (c + r) % 19);
    if (r % 9 == 4) return 44;
    if ((c + r) % 13 == 0) return kRoofed;
    if (c > 30 && c < 40) return uint16_t(20 + (c * r) % 18);
    return 0;
  }
  // The colour of pixel (x, y) of tile word `word`.
  uint32_t Pixel(uint16_t word, int x, int y) const {
    const int value = CharValue(word & 0x3FF, x, y);
    return value ? Colour(((word >> 10) & 7) * 16 + value) : 0;
  }
  uint32_t Colour(int index) const {
    const uint16_t c = uint16_t(m.wram[0x2440 + 2 * index] | m.wram[0x2441 + 2 * index] << 8);
    return rtest::Argb(c & 31, (c >> 5) & 31, (c >> 10) & 31);
  }
};

// The golden pictures: 24 x 16 cells of the view at `cell_px` pixels a cell, from the first
// column and row each picture shows.
struct GoldenRect {
  int cell_px, cols, rows, first_col, first_row;
};
inline constexpr GoldenRect kGoldenRects[] = {{1, 24, 16, 0, 0}, {8, 24, 16, 6, 2}, {64, 24, 16, 9, 2}};

}  // namespace mapview
