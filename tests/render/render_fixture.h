// Shared support of the renderer tests: a PPU record built by hand, a 128 KiB work RAM and
// a synthetic cartridge image with the renderer's ROM tables, and a renderer record.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "render/render_services.h"
#include "render/renderer_state.h"
#include "snes/ppu.h"

namespace rtest {

// Brightness-table level of a 5-bit channel at brightness b.
inline uint8_t Level(int v, int b = 15) { return uint8_t((((v << 3) | (v >> 2)) * b * 4370) >> 16); }
inline uint32_t Argb(int r, int g, int b, int bright = 15) {
  return 0xFF000000u | uint32_t(Level(r, bright)) << 16 | uint32_t(Level(g, bright)) << 8 | Level(b, bright);
}
inline uint16_t Bgr(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_free(p); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

// A lit PPU (brightness 15) with its brightness table built.
inline PpuPtr NewPpu(int brightness = 15) {
  PpuPtr p(ppu_init());
  p->inidisp = uint8_t(brightness);
  p->brightnessCache = 0xFF;
  ppu_updateBrightness(p.get());
  return p;
}

// Writes one 4-bpp character (8 rows) whose pixel (x, y) is value(x, y) & 15, at VRAM word
// address `base` + tile x 16.
template <typename F>
void Put4bpp(Ppu *p, uint32_t base, uint32_t tile, F value) {
  for (int y = 0; y < 8; y++) {
    uint16_t w0 = 0, w1 = 0;
    for (int x = 0; x < 8; x++) {
      const int v = value(x, y) & 15, b = 7 - x;
      w0 |= uint16_t((v & 1) << b | ((v >> 1) & 1) << (b + 8));
      w1 |= uint16_t(((v >> 2) & 1) << b | ((v >> 3) & 1) << (b + 8));
    }
    p->vram[(base + tile * 16 + uint32_t(y)) & 0x7FFF] = w0;
    p->vram[(base + tile * 16 + uint32_t(y) + 8) & 0x7FFF] = w1;
  }
}

// The same for a 2-bpp character at `base` + tile x 8.
template <typename F>
void Put2bpp(Ppu *p, uint32_t base, uint32_t tile, F value) {
  for (int y = 0; y < 8; y++) {
    uint16_t w = 0;
    for (int x = 0; x < 8; x++) {
      const int v = value(x, y) & 3, b = 7 - x;
      w |= uint16_t((v & 1) << b | ((v >> 1) & 1) << (b + 8));
    }
    p->vram[(base + tile * 8 + uint32_t(y)) & 0x7FFF] = w;
  }
}

// OAM entry i: x (9 bits), y, attribute word, size bit.
inline void PutObj(Ppu *p, int i, int x, int y, uint16_t attr, bool large) {
  p->oam[i * 4] = uint8_t(x);
  p->oam[i * 4 + 1] = uint8_t(y);
  p->oam[i * 4 + 2] = uint8_t(attr);
  p->oam[i * 4 + 3] = uint8_t(attr >> 8);
  uint8_t &hi = p->oam[512 + i / 4];
  const int sh = (i & 3) * 2;
  hi = uint8_t((hi & ~(3 << sh)) | ((x >> 8) & 1) << sh | (large ? 1 : 0) << (sh + 1));
}

inline void PutWord(uint8_t *mem, uint32_t offset, uint16_t v) {
  mem[offset] = uint8_t(v);
  mem[offset + 1] = uint8_t(v >> 8);
}

struct StateDeleter {
  void operator()(KvRendererState *s) const {
    KvRendererDestroy(s);
    delete s;
  }
};
using StatePtr = std::unique_ptr<KvRendererState, StateDeleter>;

inline StatePtr NewState(const uint8_t *rom = nullptr, uint64_t rom_size = 0, bool is_us = true) {
  StatePtr s(new KvRendererState);
  KvRendererInit(s.get(), rom, rom_size, is_us);
  return s;
}

inline KvViewport View(int w, int h, int x, int y) { return KvViewport{w, h, x, y, 1.0, 1.0}; }

}  // namespace rtest

namespace rtest {

// A synthetic city: a cartridge image with the renderer's ROM tables, a work RAM with the
// game's map and the city-screen words, and a mode-1 PPU whose BG2 tilemap shows that map.
//   tile t (1..8): base entry = character t in palette 1; tile 5 also has a roof (character
//   20, palette 2); tile 7 warns when unpowered. Character k is solid with value k & 15.
struct City {
  std::vector<uint8_t> rom = std::vector<uint8_t>(131072, 0);
  std::vector<uint8_t> wram = std::vector<uint8_t>(131072, 0);
  PpuPtr ppu = NewPpu();
  static constexpr uint32_t kMap2 = 0x0400, kMap1 = 0x0800, kChr = 0x2000;

  static uint16_t BaseEntry(uint32_t t) { return uint16_t(t | 1 << 10); }
  static uint16_t RoofEntry(uint32_t t) { return t == 5 ? uint16_t(20 | 2 << 10) : 0x0300; }
  static uint16_t TileAt(int c, int r) { return uint16_t((c + 2 * r) % 8 + 1); }

  City() {
    for (uint32_t t = 0; t < 958; t++) {
      PutWord(rom.data(), 87721 + 2 * t, BaseEntry(t));
      PutWord(rom.data(), 85805 + 2 * t, RoofEntry(t));
      rom[99563 + t] = t == 7 ? 1 : 0;
    }
    wram[0x14] = 0;
    PutWord(wram.data(), 0x3E, 1);
    for (int r = 0; r < 100; r++)
      for (int c = 0; c < 120; c++) PutWord(wram.data(), 0x10200 + 2 * uint32_t(r * 120 + c), TileAt(c, r));
    Ppu *p = ppu.get();
    p->bgmode = 1;
    p->tm = 0x02;
    p->bgsc[1] = uint8_t(kMap2 >> 8);
    p->bgsc[0] = uint8_t(kMap1 >> 8);
    p->bg12nba = uint8_t((kChr >> 12) << 4 | (kChr >> 12));
    for (uint32_t k = 0; k < 32; k++) Put4bpp(p, kChr, k, [k](int, int) { return int(k & 15); });
    for (int i = 0; i < 256; i++) p->cgram[i] = Bgr(i & 31, (i * 7) & 31, (i * 3) & 31);
    SyncTilemap();
    for (int i = 0; i < 128; i++) p->oam[i * 4 + 1] = 240;  // objects off screen
  }
  // The guest's BG2 tilemap (32 x 32) shows the map from cell (0, 0).
  void SyncTilemap() {
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) {
        const uint16_t t = uint16_t(kv_map(c, r) & 0x3FF);
        ppu->vram[kMap2 + uint32_t(r * 32 + c)] = BaseEntry(t);
      }
  }
  uint16_t kv_map(int c, int r) const {
    const uint32_t o = 0x10200 + 2 * uint32_t(r * 120 + c);
    return uint16_t(wram[o] | wram[o + 1] << 8);
  }
  void SetMap(int c, int r, uint16_t v) { PutWord(wram.data(), 0x10200 + 2 * uint32_t(r * 120 + c), v); }
};

// The guest picture the PPU draws into (225 lines of 256), and one guest frame as the beam
// driver runs it: each line deferred, drawn by the PPU, then composed by the renderer.
struct Frame {
  std::vector<uint32_t> px = std::vector<uint32_t>(256 * 225, 0);
  explicit Frame(Ppu *p) { EXPECT_TRUE(PpuBeginDrawing(p, px.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE)); }
  const uint32_t *row(int line) const { return px.data() + size_t(line) * 256; }
};

inline void RunFrame(KvRendererState *s, City &c, Frame &f) {
  for (int n = 1; n <= 224; n++) {
    KvRendererDeferNativeLine(s, c.ppu.get(), c.wram.data(), n - 1);
    ppu_runLine(c.ppu.get(), n);
    KvRendererLine(s, c.ppu.get(), c.wram.data(), n - 1, f.px.data() + size_t(n - 1) * 256);
  }
}

}  // namespace rtest
