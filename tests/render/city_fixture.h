// A small synthetic city for the renderer's row tests: a cartridge image with the renderer's
// ROM tables, a PPU in BG mode 1 with hand-drawn characters and palettes, work RAM holding
// the guest's 120 x 100 map, and a renderer state on the heap with its terrain cache.
//
// Tiles: 0 grass, 1 water, 20 forest, 200 a building with a roof over the cell up-left,
// 250 a labelled building that can show the power warning, 636 the same without it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "render/city_rows.h"
#include "render/terrain_cache.h"
#include "snes/ppu.h"

namespace rendertest {

inline constexpr uint32_t kRoofTable = 85805, kBaseTable = 87721, kFlagTable = 99563, kLabelTable = 89637;
inline constexpr uint16_t kGrass = 0, kWater = 1, kForest = 20, kHouse = 200, kPlant = 250, kPowered = 636;

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_free(p); }
};

struct City {
  std::vector<uint8_t> rom = std::vector<uint8_t>(512 * 1024, 0);
  std::vector<uint8_t> wram = std::vector<uint8_t>(128 * 1024, 0);
  std::unique_ptr<Ppu, PpuDeleter> ppu{ppu_init()};
  KvRendererState *state = static_cast<KvRendererState *>(std::calloc(1, sizeof(KvRendererState)));

  City(int width = 480, int height = 270, int core_x = 112, int core_y = 23) {
    Tables();
    Graphics();
    Map();
    KvRendererInit(state, rom.data(), rom.size(), true);
    KvRendererResize(state, KvViewport{width, height, core_x, core_y, 1.0, 0.0});
    KvTerrainResize(&state->cache, width, height);
    KvRendererState &s = *state;
    s.zoom = 1.0;
    // A plain city screen of the guest: game mode 0, the map layer on.
    wram[0x003E] = 1;
  }
  ~City() {
    KvRendererDestroy(state);
    std::free(state);
  }
  City(const City &) = delete;
  City &operator=(const City &) = delete;

  void Put16(uint32_t at, uint16_t v) {
    rom[at] = uint8_t(v);
    rom[at + 1] = uint8_t(v >> 8);
  }
  // Base entry, roof entry (0x300 none), flags and label entry of a tile number.
  void Tile(uint16_t t, uint16_t base, uint16_t roof, uint8_t flags = 0, uint16_t label = 0) {
    Put16(kBaseTable + 2 * t, base);
    Put16(kRoofTable + 2 * t, roof);
    rom[kFlagTable + t] = flags;
    Put16(kLabelTable + 2 * t, label);
  }
  void Tables() {
    for (uint16_t t = 0; t < 958; t++) Tile(t, 1 | 1 << 10, 0x300);
    for (uint16_t t = 1; t < 20; t++) Tile(t, 2 | 2 << 10, 0x300);
    for (uint16_t t = 20; t < 38; t++) Tile(t, 3 | 3 << 10, 0x300);
    Tile(kHouse, 4 | 6 << 10, 5 | 5 << 10);
    Tile(kPlant, 6 | 5 << 10, 0x300, 1, 0x10 | 1 << 10);
    Tile(kPowered, 6 | 5 << 10, 0x300, 1, 0x10 | 1 << 10);
  }
  void Char4(uint32_t base, uint32_t chr, const uint8_t rows[8][8]) {
    for (int r = 0; r < 8; r++) {
      uint16_t w0 = 0, w1 = 0;
      for (int x = 0; x < 8; x++) {
        const uint8_t v = rows[r][x];
        const int b = 7 - x;
        w0 |= uint16_t((v & 1) << b | ((v >> 1) & 1) << (b + 8));
        w1 |= uint16_t(((v >> 2) & 1) << b | ((v >> 3) & 1) << (b + 8));
      }
      ppu->vram[(base + chr * 16 + r) & 0x7FFF] = w0;
      ppu->vram[(base + chr * 16 + r + 8) & 0x7FFF] = w1;
    }
  }
  void Graphics() {
    Ppu &p = *ppu;
    p.bgmode = 0x01;
    p.bg12nba = 0x10;  // BG1 characters at 0, BG2 at 0x1000
    p.bg34nba = 0x02;  // BG3 at 0x2000
    p.obsel = 0x03;    // objects at 0x6000
    p.tm = 0x17;
    p.inidisp = 0x0F;
    ppu_updateBrightness(&p);
    uint8_t c[8][8];
    auto fill = [&](auto fn) {
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) c[y][x] = uint8_t(fn(x, y));
    };
    fill([](int x, int y) { return ((x + y) % 5 == 0) ? 2 : 1; });  // grass
    Char4(0x1000, 1, c);
    fill([](int x, int y) { return ((x + 2 * y) % 6 < 2) ? 2 : 1; });  // water
    Char4(0x1000, 2, c);
    fill([](int x, int y) { return (x - 3) * (x - 3) + (y - 3) * (y - 3) < 10 ? 2 : (y == 7 ? 3 : 1); });  // tree
    Char4(0x1000, 3, c);
    fill([](int x, int y) { return (x == 0 || y == 0) ? 3 : ((x % 3 == 1 && y % 3 == 1) ? 2 : 1); });  // walls
    Char4(0x1000, 4, c);
    fill([](int x, int y) { return x + y > 8 ? 2 : 0; });  // roof corner over the next cell
    Char4(0x1000, 5, c);
    fill([](int x, int y) { return (x == 0 || y == 0 || x == 7 || y == 7) ? 3 : 1; });  // plant
    Char4(0x1000, 6, c);
    fill([](int x, int y) { return (x >= 3 && x <= 4 && y != 5 && y != 7) ? 1 : 0; });  // "!"
    Char4(0x0000, 0x376, c);
    // Palettes: 1 grass, 2 water, 3 forest, 5 roof and plant, 6 house; the warning in palette 4.
    auto bgr = [](int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); };
    const uint16_t colours[7][4] = {{0, 0, 0, 0},
                                    {0, bgr(6, 20, 6), bgr(4, 16, 4), bgr(3, 12, 3)},
                                    {0, bgr(4, 8, 26), bgr(10, 16, 30), bgr(2, 4, 20)},
                                    {0, bgr(6, 20, 6), bgr(2, 10, 2), bgr(12, 8, 4)},
                                    {0, bgr(28, 28, 24), bgr(12, 12, 12), bgr(20, 20, 20)},
                                    {0, bgr(30, 22, 6), bgr(26, 6, 4), bgr(16, 16, 16)},
                                    {0, bgr(28, 28, 24), bgr(12, 12, 12), bgr(20, 20, 20)}};
    for (int pal = 0; pal < 7; pal++)
      for (int i = 0; i < 4; i++) p.cgram[pal * 16 + i] = colours[pal][i];
    p.cgram[0] = bgr(0, 0, 8);
    p.cgram[64 + 1] = bgr(31, 31, 0);
  }
  void Map() {
    auto put = [&](int x, int y, uint16_t t) {
      const uint32_t at = 0x10200 + 2 * uint32_t(y * 120 + x);
      wram[at] = uint8_t(t), wram[at + 1] = uint8_t(t >> 8);
    };
    for (int y = 0; y < 100; y++) {
      for (int x = 0; x < 120; x++) {
        uint16_t t = kGrass;
        if ((x - 70) * (x - 70) + (y - 40) * (y - 40) < 120) t = kWater;
        else if (x < 20 || y < 12) t = kForest;
        else if (x % 6 == 2 && y % 5 == 2) t = kHouse;
        else if (x == 40 && y == 30) t = kPlant;
        else if (x == 44 && y == 30) t = kPlant | 0x8000;
        put(x, y, t);
      }
    }
    // A river along a column, the map's last column and row water.
    for (int y = 0; y < 100; y++) put(119, y, kWater);
    for (int x = 0; x < 120; x++) put(x, 99, kWater);
  }
  uint16_t MapTile(int x, int y) const {
    const uint32_t at = 0x10200 + 2 * uint32_t(y * 120 + x);
    return uint16_t(wram[at] | wram[at + 1] << 8);
  }
  void SetTile(int x, int y, uint16_t t) {
    const uint32_t at = 0x10200 + 2 * uint32_t(y * 120 + x);
    wram[at] = uint8_t(t), wram[at + 1] = uint8_t(t >> 8);
  }
  // Starts a frame: the per-frame counters and slots as the frame start clears them.
  void BeginFrame() {
    state->cache.deferred_count = 0;
    state->cache.vram_snapshots = 0;
    state->cache.city_used = 0;
    std::memset(static_cast<void *>(&state->grid_scratch), 0, offsetof(KvGridScratch, objects));
    state->repaired = 0;
  }
  // Captures every output row with the view's origin at map pixel (ox, oy).
  void CaptureAll(int32_t ox, int32_t oy) {
    BeginFrame();
    for (int n = -state->core_y; n < state->height - state->core_y; n++) terrain_row(state, ppu.get(), wram.data(), n, ox, oy);
  }
  // Every output pixel a terrain marker over the captured rows.
  // The rows whose pixels change are marked for the GPU terrain pass, as the renderer does.
  void DeferAll() {
    for (int y = 0; y < state->height; y++)
      if (KvFillWords(state->pixels + size_t(y) * state->width, KV_DEFER_TERRAIN, size_t(state->width)))
        KvTerrainMarkRow(&state->cache, y, KV_CHANGED_IMAGE);
    state->cache.deferred_count = uint32_t(state->width * state->height);
  }
  std::vector<uint32_t> Resolve() const {
    std::vector<uint32_t> out(size_t(state->width) * state->height);
    for (int y = 0; y < state->height; y++)
      for (int x = 0; x < state->width; x++) out[size_t(y) * state->width + x] = KvTerrainPixel(&state->cache, x, y);
    return out;
  }
};

}  // namespace rendertest
