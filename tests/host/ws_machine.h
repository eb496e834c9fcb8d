// A machine with a widened frame buffer and the host's widescreen composition attached, for
// the margin tests: PPU states are built by hand (registers, VRAM, CGRAM, OAM written into
// the record), then a frame runs through the real beam driver.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/frame/beam.h"
#include "host/frame/frame_host.h"
#include "host/widescreen/widescreen.h"
#include "host/widescreen/ws_internal.h"
#include "snes/cpu.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace kvtest {

// BGR555 from 5-bit channels, and the pixel the PPU makes of it at full brightness.
inline uint16_t Bgr(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
inline uint32_t Out(int r, int g, int b) {
  auto c = [](int v) { return uint32_t((v << 3) | (v >> 2)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

struct WsMachine {
  std::unique_ptr<std::array<uint8_t, 0x20000>> wram = std::make_unique<std::array<uint8_t, 0x20000>>();
  Snes *snes = nullptr;
  Ppu *ppu = nullptr;
  Interp816 *cpu = nullptr;
  KvFrameHost host{};
  KvFrameHost *previous = nullptr;
  std::vector<uint32_t> pixels;
  int extra;

  static uint8_t Read(void *, uint32_t adr) { return snes_read(kv_frame_active()->snes, adr); }
  static void Write(void *, uint32_t adr, uint8_t v) { snes_write(kv_frame_active()->snes, adr, v); }

  // `tweak` adjusts the switches before the module is attached (the host map is off unless
  // a test turns it on).
  explicit WsMachine(int extra_columns, const std::function<void(KvWsSwitches &)> &tweak = {}) : extra(extra_columns) {
    snes = snes_init(wram->data());
    snes_reset(snes, 1);
    ppu = snes->ppu;
    cpu = interp816_init(nullptr, Read, Write);
    kv_frame_init(&host, snes, ppu, cpu, wram->data(), nullptr, 0);
    host.ws_extra = extra;
    host.video_w = 256 + 2 * extra;
    host.video_pitch = uint32_t(host.video_w) * 4;
    pixels.assign(size_t(host.video_w) * 225, 0);
    host.video_pixels = pixels.data();
    PpuSetExtraSpace(ppu, unsigned(extra));
    PpuBeginDrawing(ppu, pixels.data(), host.video_pitch, 225, 0);
    kv_ws_release();
    KvWsSwitches &sw = *kv_ws_switches();
    kv_ws_default_switches(&sw);
    sw.host_map = 0;
    if (tweak) tweak(sw);
    previous = kv_frame_activate(&host);
    EXPECT_TRUE(kv_ws_attach(&host));
    ppu->inidisp = 0x0F;
    for (int i = 0; i < 128; i++) ppu->oam[i * 4 + 1] = 0xF0;  // every object below the picture
  }
  ~WsMachine() {
    kv_ws_release();
    kv_ws_set_map_view(nullptr);
    kv_default_switches_again();
    kv_frame_activate(previous);
    interp816_free(cpu);
    snes_free(snes);
  }
  static void kv_default_switches_again() { kv_ws_default_switches(kv_ws_switches()); }
  WsMachine(const WsMachine &) = delete;
  WsMachine &operator=(const WsMachine &) = delete;

  // One frame from position 0 of line 0: frame start, lines 1-224, V-blank.
  void Frame() {
    kv_frame_activate(&host);
    snes->vPos = 0;
    snes->hPos = 0;
    kv_advance_beam_on(&host, 262ull * 1364);
  }
  int W() const { return host.video_w; }
  // The frame buffer's pixel at column x (0 .. W - 1) of row y, colour bits only.
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(host.video_w) + size_t(x)] & 0xFFFFFF; }
  uint32_t Full(int x, int y) const { return pixels[size_t(y) * size_t(host.video_w) + size_t(x)]; }
  uint32_t &Px(int x, int y) { return pixels[size_t(y) * size_t(host.video_w) + size_t(x)]; }

  // ---- building PPU states ----
  // A solid tile of colour index `index` (2 or 4 bits a pixel) at tile `n` of character base
  // `chr` (word address).
  void SolidTile(int bpp, int chr, int n, int index) {
    const int words = bpp * 4;
    for (int r = 0; r < 8; r++) {
      uint16_t lo = 0, hi = 0;
      for (int plane = 0; plane < bpp; plane++) {
        const uint16_t bits = (index >> plane) & 1 ? 0xFF : 0x00;
        if (plane < 2)
          lo = uint16_t(lo | (plane == 0 ? bits : bits << 8));
        else
          hi = uint16_t(hi | (plane == 2 ? bits : bits << 8));
      }
      ppu->vram[(chr + n * words + r) & 0x7FFF] = lo;
      if (bpp == 4) ppu->vram[(chr + n * words + 8 + r) & 0x7FFF] = hi;
    }
  }
  void FillMap(int base, uint16_t word, int pages = 1) {
    for (int i = 0; i < 1024 * pages; i++) ppu->vram[(base + i) & 0x7FFF] = word;
  }
  void Object(int n, int x9, int y, int tile, int attr, int large = 0) {
    ppu->oam[n * 4] = uint8_t(x9);
    ppu->oam[n * 4 + 1] = uint8_t(y);
    ppu->oam[n * 4 + 2] = uint8_t(tile);
    ppu->oam[n * 4 + 3] = uint8_t(attr);
    uint8_t &h = ppu->oam[512 + n / 4];
    const int bit = (n & 3) * 2;
    h = uint8_t((h & ~(3 << bit)) | (((x9 >> 8) & 1) << bit) | ((large & 1) << (bit + 1)));
  }
  int ObjX9(int n) const { return ppu->oam[n * 4] | ((ppu->oam[512 + n / 4] >> ((n & 3) * 2)) & 1) << 8; }
  int ObjY(int n) const { return ppu->oam[n * 4 + 1]; }
  void Screen(uint8_t screen) { (*wram)[0x0014] = screen; }
  // The city view with a city loaded: screen 0, $003E set, BG2 and objects on the main screen.
  void LiveCity() {
    Screen(0);
    (*wram)[0x003E] = 1;
    ppu->tm = 0x12;
  }
};

inline bool HintBit(const uint8_t *set, int n) { return (set[n >> 3] >> (n & 7)) & 1; }

}  // namespace kvtest
