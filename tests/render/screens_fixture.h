// Support of the screen tests (HUD rows, menu screens, selector, overlays): a small 3 x 5
// font written into every font the renderer reads (the clipboard, city-setup and minimap
// fonts, the HUD's object digits through the ROM glyph table), hand and pointer pictures in
// the second object name table, and a synthetic 512 KiB image with room for records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "render/renderer_internal.h"
#include "render/screens.h"
#include "support/fixtures.h"
#include "support/golden.h"

namespace rtest {

// Rows (top first) of a 3 x 5 glyph, bit 2 the leftmost column; 0 for an unknown character.
inline const uint8_t *Glyph3x5(char c) {
  static const uint8_t kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7},
                                         {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2},
                                         {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
  static const uint8_t kLetters[26][5] = {
      {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
      {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2}, {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7},
      {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2}, {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5},
      {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2}, {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5},
      {5, 5, 2, 2, 2}, {7, 1, 2, 4, 7}};
  static const uint8_t kDollar[5] = {3, 6, 2, 3, 6}, kPercent[5] = {5, 1, 2, 4, 5}, kSlash[5] = {1, 1, 2, 4, 4},
                       kDot[5] = {0, 0, 0, 0, 2}, kBang[5] = {2, 2, 2, 0, 2}, kDash[5] = {0, 0, 7, 0, 0};
  static const uint8_t kNone[5] = {0, 0, 0, 0, 0};
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  switch (c) {
    case '$': return kDollar;
    case '%': return kPercent;
    case '/': return kSlash;
    case '.': return kDot;
    case '!': return kBang;
    case '-': return kDash;
    default: return kNone;
  }
}

// Whether pixel (x, y) of an 8 x 8 cell shows character c (the glyph at column 1, row 1).
inline bool GlyphInk(char c, int x, int y) {
  if (x < 1 || x > 3 || y < 1 || y > 5) return false;
  return (Glyph3x5(c)[y - 1] >> (3 - x)) & 1;
}

// The clipboard font: ink where both planes are clear.
inline void InstallClipFont(KvRendererState *s) {
  std::vector<uint8_t> font(2048, 0);
  for (int c = 0; c < 128; c++)
    for (int r = 0; r < 8; r++) {
      uint8_t plane = 0xFF;
      for (int x = 0; x < 8; x++)
        if (GlyphInk(char(c), x, r)) plane = uint8_t(plane & ~(0x80 >> x));
      font[size_t(16 * c + 2 * r)] = plane;
      font[size_t(16 * c + 2 * r + 1)] = plane;
    }
  KvRendererClipboardFont(s, font.data(), font.size());
}

// The city-setup font: set bits inked, the glyph from column 0.
inline void InstallSetupFont(KvRendererState *s) {
  for (int c = 0; c < 128; c++)
    for (int r = 0; r < 8; r++) {
      uint8_t row = 0;
      for (int x = 0; x < 3; x++)
        if (GlyphInk(char(c), x + 1, r)) row = uint8_t(row | (0x80 >> x));
      s->setup_font.glyphs[8 * c + r] = row;
    }
  s->setup_font.ready = 1;
}

// The unpacked minimap block: glyph g is digit g for g < 10, letter g - 10 up to 35.
inline std::vector<uint8_t> MinimapBlock() {
  std::vector<uint8_t> block(4352, 0);
  for (int g = 0; g < 40; g++) {
    const char c = g < 10 ? char('0' + g) : g < 36 ? char('A' + g - 10) : ' ';
    for (int r = 0; r < 8; r++) {
      uint8_t row = 0;
      for (int x = 0; x < 3; x++)
        if (GlyphInk(c, x + 1, r)) row = uint8_t(row | (8 >> x));
      block[size_t(3073 + 32 * g + 2 * r)] = uint8_t(row << 4);
    }
  }
  return block;
}

// Object tile numbers of the HUD's digits and of the other object glyphs.
enum : uint16_t {
  kDigitTile = 0x10,   // tiles 0x10..0x19: digits 0..9 in colour 1
  kLabelTile = 0x20,   // "P", "O", "P": the population label's glyphs
  kSolidTile = 0x30,   // solid colour 2
  kPanelTile = 0x31,   // a framed box of colours 3 and 4
};

struct Screens {
  std::vector<uint8_t> rom = std::vector<uint8_t>(512 * 1024, 0);
  std::vector<uint8_t> wram = std::vector<uint8_t>(131072, 0);
  PpuPtr ppu = NewPpu();
  StatePtr state;

  Screens(int width, int height, int core_x, int core_y) {
    // The HUD's digit font: ROM glyph table and object characters (first table, OBSEL 0).
    for (int d = 0; d < 10; d++) rom[size_t(1457 + '0' + d)] = uint8_t(kDigitTile + d);
    Ppu *p = ppu.get();
    p->obsel = 0;
    for (int d = 0; d < 10; d++) Put4bpp(p, 0, kDigitTile + d, [d](int x, int y) { return GlyphInk(char('0' + d), x, y) ? 1 : 0; });
    const char *label = "POP";
    for (int k = 0; k < 3; k++) Put4bpp(p, 0, kLabelTile + k, [&](int x, int y) { return GlyphInk(label[k], x, y) ? 1 : 0; });
    Put4bpp(p, 0, kSolidTile, [](int, int) { return 2; });
    Put4bpp(p, 0, kPanelTile, [](int x, int y) { return (x == 0 || y == 0 || x == 7 || y == 7) ? 3 : 4; });
    // Second table (0x1000): the number panel's digits 0x40.., the hands 0x9E and 0xEC.
    for (int d = 0; d < 10; d++)
      Put4bpp(p, 0x1000, 0x40 + d, [d](int x, int y) { return GlyphInk(char('0' + d), x, y) ? 5 : 0; });
    PutHand(0x9E);
    PutHand(0xEC);
    // Object palettes: 0 white digits, 4 (the number panel) yellow, 7 (the menu hand) red.
    for (int i = 0; i < 256; i++) p->cgram[i] = Bgr(4 + (i & 7), 4 + ((i >> 3) & 7), 8 + ((i >> 5) & 7));
    p->cgram[0] = Bgr(2, 3, 8);
    p->cgram[131] = Bgr(0, 0, 0);
    p->cgram[132] = Bgr(2, 2, 6);
    p->cgram[128 + 64 + 5] = Bgr(31, 31, 0);
    p->cgram[128 + 112 + 1] = Bgr(31, 31, 31);
    p->cgram[128 + 112 + 2] = Bgr(31, 0, 0);
    p->cgram[128 + 1] = Bgr(31, 31, 31);
    p->cgram[128 + 2] = Bgr(31, 0, 0);
    for (int i = 0; i < 128; i++) p->oam[i * 4 + 1] = 240;  // every object below the screen
    state = NewState(rom.data(), rom.size());
    KvRendererResize(state.get(), View(width, height, core_x, core_y));
    InstallClipFont(state.get());
    InstallSetupFont(state.get());
    const std::vector<uint8_t> block = MinimapBlock();
    KvRendererMinimapFont(state.get(), block.data(), block.size());
  }
  // A 16 x 16 arrow pointer at second-table tiles first, first + 1, first + 16, first + 17:
  // colour 1 inside, 2 on the outline.
  void PutHand(int first) {
    auto shape = [](int x, int y) {
      if (y > 13 || x > y || x > 9) return 0;
      if (x == 0 || x == y || y == 13 || x == 9) return 2;
      return 1;
    };
    for (int q = 0; q < 4; q++) {
      const int qx = (q & 1) * 8, qy = (q >> 1) * 8;
      Put4bpp(ppu.get(), 0x1000, uint32_t(first + (q & 1) + 16 * (q >> 1)),
              [&](int x, int y) { return shape(x + qx, y + qy); });
    }
  }
  KvRendererState *s() { return state.get(); }
  Ppu *p() { return ppu.get(); }
  uint32_t *Row(int y) { return state->pixels + size_t(y) * size_t(state->width); }
  uint32_t At(int x, int y) const { return state->pixels[size_t(y) * size_t(state->width) + size_t(x)]; }
  void Fill(uint32_t colour) { std::fill(state->pixels, state->pixels + size_t(state->width) * state->height, colour); }
  // The ARGB of a CGRAM entry through the brightness table.
  uint32_t Cg(int i) const { return KvRendererBgrToArgb(ppu.get(), ppu->cgram[i]); }
  void Word(uint32_t at, uint16_t v) { PutWord(wram.data(), at, v); }
  // Compares the whole output with tests/goldens/render/<name>.png.
  ::testing::AssertionResult Golden(const std::string &name) const {
    return kvtest::MatchesGolden("render/" + name, state->pixels, state->width, state->height, state->width);
  }
};

}  // namespace rtest
