// The screens of the renderer's golden pictures, shared by the render tests and the GPU
// tests: the city HUD drawn row by row over a plain backdrop, and three guest menu screens
// (map selection with its preview and number box, city setup, the scenario menu) run as
// whole frames through the line composition.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "screens_fixture.h"
#include "sim/city/population.h"
#include "sim/world/world.h"
#include "snes/ppu.h"

namespace rtest {

struct WorldDeleter {
  void operator()(KvWorld *w) const { KvWorldDestroy(w); }
};
using WorldPtr = std::unique_ptr<KvWorld, WorldDeleter>;

// The HUD of a city at the given output width: the guest's top bar objects, the moved tool
// panel, the minimap, the year 12345, a population of 12,345,678, the paste tool's panel.
inline void DrawHud(Screens &sc, KvWorld *world, KvPopulation *pop) {
  KvRendererState *s = sc.s();
  Ppu *p = sc.p();
  // A city-ish backdrop: blocks of green and grey, the minimap a 30 x 25 field of blue.
  for (int y = 0; y < s->height; y++)
    for (int x = 0; x < s->width; x++)
      sc.Row(y)[x] = ((x / 16 + y / 16) & 1) ? 0xFF3A7A3Au : 0xFF6A6A6Au;
  s->wide_hud = 1;
  s->pan_panel = 1;
  s->city_input = 1;
  s->world = world;
  s->population = pop;
  world->year = 12345;
  pop->population = 12345678;
  pop->active = 1;
  sc.Word(0x01D7, 1);
  // The top bar: the funds box (4-10, moved right), the date's glyphs (16-18), the label
  // (19-20), a left tool strip (11-15 unmoved).
  for (int e = 4; e <= 10; e++) PutObj(p, e, 144 + 8 * (e - 4), 4, kPanelTile, false);
  for (int e = 11; e <= 15; e++) PutObj(p, e, 0, 16 + 8 * (e - 11), kPanelTile, false);
  for (int e = 16; e <= 18; e++) PutObj(p, e, 0, 240, kSolidTile, false);
  PutObj(p, 19, 0, 240, kLabelTile, false);
  PutObj(p, 20, 0, 240, kLabelTile + 1, false);
  // The moved panel: nine pieces (40-48) and the four bottom pieces (49-52).
  for (int e = 40; e <= 48; e++) PutObj(p, e, 200 + 8 * ((e - 40) % 3), 96 + 8 * ((e - 40) / 3), kPanelTile, false);
  for (int e = 49; e <= 52; e++) PutObj(p, e, 100 + 8 * (e - 49), 200, kSolidTile, false);
  // The minimap's caption "CITY" and its field.
  sc.wram[0x0B5B] = 4;
  const uint8_t caption[4] = {12, 18, 29, 34};  // C I T Y in the minimap font's letters
  for (int k = 0; k < 4; k++) sc.wram[0x0B5C + k] = caption[k];
  const int t = s->width - s->core_x - 256;
  for (int y = 56; y <= 80; y++)
    for (int x = 0; x < 30; x++) sc.Row(s->core_y + y)[s->core_x + t + 200 + x] = 0xFF2050A0u;
  for (int line = 0; line < 224; line++) {
    uint32_t *row = sc.Row(s->core_y + line);
    city_hud_row(s, p, sc.wram.data(), line);
    KvRendererPopulationRow(s, p, true, line, row, s->width, s->core_x);
    KvRendererYearRow(s, p, sc.wram.data(), line, row, s->width, s->core_x);
    KvRendererClipboardRow(s, p, 2, true, 4096, s->core_y + line, s->width, s->core_x, s->core_y, row);
  }
  s->pointer_shown = s->pointer_in_hud = 1;
  s->pointer_x = 120;
  s->pointer_y = 30;
  KvRendererHudPointer(s, p);
}

struct HudCase {
  const char *name;
  int width, core_x;
};
inline constexpr HudCase kHudCases[] = {{"hud_16x9", 398, 71}, {"hud_32x9", 796, 270}};

// A guest menu screen in mode 1: BG2 a framed panel of tile 1 (palette 1) on tile 2
// (palette 2), BG3 text; characters at 0x2000 (BG1/BG2) and 0x4000 (BG3).
struct MenuFrame : Screens {
  std::vector<uint32_t> frame = std::vector<uint32_t>(256 * 225, 0);
  static constexpr uint32_t kMap1 = 0x0800, kMap2 = 0x0400, kMap3 = 0x5000, kChr = 0x2000;

  MenuFrame(int width, int core_x) : Screens(width, 224, core_x, 0) {
    Ppu *p = this->p();
    p->bgmode = 0x09;  // mode 1, BG3 text with its priority bit in front
    p->tm = 0x16;
    p->bgsc[0] = uint8_t(kMap1 >> 8);
    p->bgsc[1] = uint8_t(kMap2 >> 8);
    p->bgsc[2] = uint8_t(kMap3 >> 8);
    p->bg12nba = uint8_t((kChr >> 12) << 4 | (kChr >> 12));
    p->bg34nba = 4;
    Put4bpp(p, kChr, 1, [](int, int) { return 3; });
    Put4bpp(p, kChr, 2, [](int x, int y) { return ((x ^ y) & 4) ? 5 : 6; });
    Put4bpp(p, kChr, 85, [](int, int) { return 3; });
    Put4bpp(p, kChr, 88, [](int, int) { return 3; });
    for (int k = 0; k < 128; k++)
      Put2bpp(p, 0x4000, uint32_t(k), [k](int x, int y) { return GlyphInk(char(k), x, y) ? 3 : 0; });
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) Bg(kMap2, c, r) = uint16_t(2 | 2 << 10);
    p->cgram[16 + 3] = Bgr(20, 14, 6);
    p->cgram[32 + 5] = Bgr(6, 8, 14);
    p->cgram[32 + 6] = Bgr(8, 10, 16);
    p->cgram[3] = Bgr(4, 6, 30);  // BG3 text: bluish
    EXPECT_TRUE(PpuBeginDrawing(p, frame.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE));
  }
  uint16_t &Bg(uint32_t map, int column, int row) { return p()->vram[map + uint32_t(row * 32 + column)]; }
  void Panel(int c0, int r0, int c1, int r1) {
    for (int r = r0; r <= r1; r++)
      for (int c = c0; c <= c1; c++) Bg(kMap2, c, r) = uint16_t(1 | 1 << 10);
  }
  void Text(int column, int row, const char *text) {
    for (int k = 0; text[k]; k++) Bg(kMap3, column + k, row) = uint16_t(uint8_t(text[k]) | 0x2000);
  }
  void Run() {
    for (int n = 1; n <= 224; n++) {
      KvRendererDeferNativeLine(s(), p(), wram.data(), n - 1);
      ppu_runLine(p(), n);
      KvRendererLine(s(), p(), wram.data(), n - 1, frame.data() + size_t(n - 1) * 256);
    }
  }
};

// The map-selection screen: the guest's panels, the preview of an island, the number box.
inline void MapSelectionScene(MenuFrame &m) {
  m.Word(0x14, 5);
  m.Panel(2, 2, 30, 9);    // the guest's generation panel
  m.Panel(5, 10, 21, 24);  // the preview frame
  m.Panel(22, 16, 29, 23); // the number box
  m.Bg(MenuFrame::kMap2, 27, 22) = uint16_t(2 | 2 << 10);  // the guest's arrow colours at (219, 176)
  m.Bg(MenuFrame::kMap2, 25, 19) = 88;
  m.Bg(MenuFrame::kMap2, 23, 20) = 85;
  m.Text(10, 5, "MAP");
  m.Text(25, 20, "123");
  // The preview: an island of clear land and forest in water, revealed.
  std::vector<uint16_t> cells(120 * 100);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 120; x++) {
      const double d = std::hypot((x - 60) / 50.0, (y - 50) / 40.0);
      cells[size_t(y * 120 + x)] = d > 1 ? 2 : (d < 0.5 && ((x / 6 + y / 5) & 1)) ? 22 : 0;
    }
  KvRendererState *s = m.s();
  kv_mapgen_preview_build(&s->map_preview, cells.data(), 120, 100, 7);
  s->map_preview.counter = KV_MAPGEN_PREVIEW_ALL;
  for (int c = 0; c <= 20; c++) m.rom[size_t(70798 + c)] = uint8_t(c == 0 ? 40 : c < 20 ? 41 : 42);
  // The preview frame's BG2 palette is 1: the class colours are CGRAM 16 + v.
  m.p()->cgram[56] = Bgr(18, 16, 8);
  m.p()->cgram[57] = Bgr(4, 10, 26);
  m.p()->cgram[58] = Bgr(2, 14, 4);
  s->preview_colors[KV_RENDER_PREVIEW_NUMBER] = 123;
  s->menu_style = 4;
  s->menu_land_type = 7;
}

// The city-setup screen with the third row selected and the hand pointer.
inline void CitySetupScene(MenuFrame &m) {
  m.Word(0x14, 22);
  m.Word(0x0B57, 2);
  m.Panel(3, 12, 28, 24);
  m.Bg(MenuFrame::kMap3, 17, 4) = 496;
  m.p()->cgram[5] = Bgr(0, 0, 31);
  m.p()->cgram[7] = Bgr(31, 31, 31);
  KvRendererState *s = m.s();
  s->setup_screen = 22;
  s->menu_world_size = 3;
  PutObj(m.p(), 0, 40, 150, 0x3F9E, true);
}

// The scenario menu with the added buttons and the host's pointer over the lit one.
inline void ScenarioMenuScene(MenuFrame &m) {
  m.wram[0x14] = 0;
  m.Word(0x01DF, 2);
  m.Word(0x0379, 1);
  m.Word(0x0AB5, 1);
  m.wram[0x0197] = 0x40;
  m.Panel(4, 12, 14, 17);
  m.Text(5, 10, "SCENARIO");
  KvRendererState *s = m.s();
  s->ui_pointer.shown = 1;
  s->ui_pointer.x = 90;
  s->ui_pointer.y = 120;
}

}  // namespace rtest
