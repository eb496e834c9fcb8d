// A busy synthetic scene (mode 1, three layers with varied tiles, palettes, flips and
// priorities, 96 objects of two sizes, colour math against the sub screen, a colour window),
// used for the whole-frame image test and the line benchmark.
#pragma once

#include <cstdint>

#include "snes/ppu.h"

namespace ppt {

inline void BuildBusyScene(Ppu *p) {
  uint32_t seed = 0x1234567u;
  auto rnd = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  p->inidisp = 0x0F;
  p->bgmode = 0x01;
  p->bgsc[0] = 0x04 | 1;  // BG1 64 x 32 at 0x0400
  p->bgsc[1] = 0x0C;      // BG2 at 0x0C00
  p->bgsc[2] = 0x10;      // BG3 at 0x1000
  p->bg12nba = 0x32;      // BG1 tiles at 0x2000, BG2 at 0x3000
  p->bg34nba = 0x04;      // BG3 tiles at 0x4000
  p->obsel = 0x63;        // 16 / 32 objects, first name table at 0x6000
  // Tiles: diagonal stripes, rings and noise so that every column differs.
  for (int t = 0; t < 64; t++)
    for (int r = 0; r < 8; r++) {
      uint8_t planes[4];
      for (int pl = 0; pl < 4; pl++) {
        uint8_t v = 0;
        for (int c = 0; c < 8; c++) {
          int pix = (t % 3 == 0) ? ((c + r + t) & 15) : (t % 3 == 1) ? (((c - 3) * (c - 4) + (r - 3) * (r - 4) + t) & 15) : int(rnd() & 15);
          if ((pix >> pl) & 1) v = uint8_t(v | (0x80 >> c));
        }
        planes[pl] = v;
      }
      uint16_t w01 = uint16_t(planes[0] | planes[1] << 8), w23 = uint16_t(planes[2] | planes[3] << 8);
      p->vram[0x2000 + t * 16 + r] = w01;
      p->vram[0x2000 + t * 16 + r + 8] = w23;
      p->vram[0x3000 + t * 16 + r] = w23;
      p->vram[0x3000 + t * 16 + r + 8] = w01;
      p->vram[0x4000 + t * 8 + r] = w01;             // BG3 2bpp
      for (int copy = 0; copy < 4; copy++) {  // object tiles 0-255 repeat the 64 patterns
        p->vram[0x6000 + (t + 64 * copy) * 16 + r] = uint16_t(w01 | 0x0101);
        p->vram[0x6000 + (t + 64 * copy) * 16 + r + 8] = w23;
      }
    }
  for (int i = 0; i < 2048; i++) p->vram[0x0400 + i] = uint16_t((rnd() & 0xE3F) | (i & 0x1C00));
  for (int i = 0; i < 1024; i++) p->vram[0x0C00 + i] = uint16_t((rnd() & 0xFC3F));
  for (int i = 0; i < 1024; i++) {
    int row = i / 32;
    p->vram[0x1000 + i] = uint16_t(row < 3 ? (0x2000 | (i & 63) | 0x0400) : (rnd() % 5 == 0 ? (rnd() & 0x1C3F) : 0));
  }
  for (int i = 0; i < 256; i++) p->cgram[i] = uint16_t(((i * 5) & 31) | ((i * 3 + 7) & 31) << 5 | ((31 - (i & 31)) & 31) << 10);
  p->hofs[0] = 37;
  p->vofs[0] = 11;
  p->hofs[1] = 5;
  p->vofs[1] = 200;
  // Objects: 96 of them, spread over the picture and both margins (9-bit X up to 511).
  for (int o = 0; o < 128; o++) {
    bool on = o < 96;
    int x9 = int(rnd() % 512);
    p->oam[o * 4] = uint8_t(x9);
    p->oam[o * 4 + 1] = on ? uint8_t((o * 37) % 230) : 240;
    p->oam[o * 4 + 2] = uint8_t(rnd());
    p->oam[o * 4 + 3] = uint8_t(rnd() & 0xFE);  // first name table, any palette, priority, flips
    int sh = (o & 3) * 2;
    p->oam[512 + o / 4] = uint8_t((p->oam[512 + o / 4] & ~(3 << sh)) | (((x9 >> 8) & 1) | ((o % 3 == 0) ? 2 : 0)) << sh);
  }
  p->tm = 0x17;
  p->ts = 0x04;
  p->cgwsel = 0x02;     // add the sub screen
  p->cgadsub = 0x43;    // half, BG1 and BG2
  p->coldata = 0x0C63;
  p->wobjsel = 0x20;    // colour window 1
  p->wh[0] = 64;
  p->wh[1] = 191;
  p->cgwsel = uint8_t(p->cgwsel | 0x10);  // math only inside the colour window
}

}  // namespace ppt
