// The output buffer's single pixels and markers, map pixels from the map tiles, and the
// per-line decision to leave a line to the native capture.
#include <gtest/gtest.h>

#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "render_fixture.h"

using namespace rtest;

namespace {

TEST(RendererOutput, DeferTerrainOffResolvesEveryMarker) {
  auto s = NewState();
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  ASSERT_TRUE(KvRendererDeferTerrain(s.get(), true));
  // Turning deferral on succeeds only together with a tile cache, so the cache is checked before
  // its counter is used below.
  ASSERT_NE(s->cache.tiles, nullptr);
  const uint32_t values[] = {KV_DEFER_TERRAIN, KV_DEFER_NATIVE, 0x03000105u, 0x03FFFFFFu, 0x01000001u, 0xFF123456u};
  // Slots 0-3 hold markers, the last two being relocated ones; slots 4 and 5 hold ordinary values
  // that switching deferral off must leave alone.
  for (int i = 0; i < 6; i++) s->pixels[i] = values[i];
  EXPECT_EQ(KvRendererPixel(s.get(), 4, 0), 0x01000001u);  // only exact values and the relocated range
  EXPECT_EQ(KvRendererPixel(s.get(), 5, 0), 0xFF123456u);
  // The markers were written straight into the pixels, so the counter is set by hand to match the
  // four of them.
  s->cache.deferred_count = 4;
  ASSERT_TRUE(KvRendererDeferTerrain(s.get(), false));
  for (int i = 0; i < 4; i++) {
    const uint32_t v = s->pixels[i];
    EXPECT_TRUE(v != KV_DEFER_TERRAIN && v != KV_DEFER_NATIVE && !KvIsRelocatedMarker(v)) << i;
  }
  EXPECT_EQ(s->pixels[4], 0x01000001u);
  EXPECT_EQ(s->pixels[5], 0xFF123456u);
  EXPECT_EQ(s->cache.deferred_count, 0u);
  EXPECT_EQ(s->defer_terrain, 0);
}

TEST(RendererOutput, PresentationPixelSamplesPixelCentres) {
  auto s = NewState();
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  // Each pixel carries its own position, row in bits 8-15 and column in bits 0-7, so (17, 100)
  // holds 0xFF006411 and a sample from the wrong place cannot match.
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) s->pixels[y * 256 + x] = 0xFF000000u | uint32_t(y << 8 | x);
  for (int y : {0, 100, 223})
    for (int x : {0, 17, 255}) {
      EXPECT_EQ(KvRendererPresentationPixel(s.get(), x, y, 256, 224), KvRendererPixel(s.get(), x, y));
      // At double size the centre of output column 35 falls at 35.5 / 2 = 17.75, inside source
      // column 17, and the centre of row 200 at 100.25, inside row 100.
      EXPECT_EQ(KvRendererPresentationPixel(s.get(), 2 * x + 1, 2 * y, 512, 448), KvRendererPixel(s.get(), x, y));
    }
  // A zero output width yields 0 instead of dividing by it.
  EXPECT_EQ(KvRendererPresentationPixel(s.get(), 0, 0, 0, 224), 0u);
}

TEST(RendererOutput, CellPixelReadsTheMapAndTheRomTables) {
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  Ppu *p = c.ppu.get();
  // Cell (2, 1) starts at map pixel (16, 8), since a cell is 8 pixels wide and high; its ground is
  // then CGRAM entry 16 + 5 and its roof 32 + 4.
  c.SetMap(2, 1, 5);    // base char 5 palette 1; roof char 20 palette 2
  c.SetMap(3, 1, 958);  // beyond the tile table
  c.SetMap(4, 1, 3);    // roof 0x300: none
  struct Case {
    int x, y, layer, want;
  } cases[] = {
      {16, 8, 0, 16 + 5}, {16, 8, 1, 32 + 4}, {24, 8, 0, 0},   {24, 8, 1, 0},  {32, 8, 1, 0},
      {32, 8, 0, 16 + 3}, {-1, 8, 0, 0},      {960, 8, 0, 0},  {16, 800, 0, 0},
  };
  for (const Case &k : cases)
    EXPECT_EQ(cell_pixel(s.get(), p, c.wram.data(), k.x, k.y, k.layer), k.want) << k.x << "," << k.y << " layer " << k.layer;
  // An image too short for the tables reads as transparent.
  auto short_rom = NewState(c.rom.data(), 87721 + 2 * 5);
  // The image ends after the ground words of tiles 0-4, so the word of tile 5, at 87731, is the
  // first one outside it.
  EXPECT_EQ(cell_pixel(short_rom.get(), p, c.wram.data(), 16, 8, 0), 0);
  // The map pixel prefers the roof drawn one cell up-left of its cell.
  EXPECT_EQ(KvRendererMapPixel(s.get(), p, c.wram.data(), 8, 0), KvRendererBgrToArgb(p, p->cgram[32 + 4]));
  EXPECT_EQ(KvRendererMapPixel(s.get(), p, c.wram.data(), 16, 8), KvRendererBgrToArgb(p, p->cgram[16 + 5]));
}

TEST(RendererOutput, DeferNativeLineOnlyOnQuietCityLines) {
  // Each change is applied to an otherwise deferrable city, so a refusal comes from that one
  // condition or from the line number.
  struct Case {
    const char *what;
    void (*change)(City &, KvRendererState *);
    int line;
    bool want;
  } cases[] = {
      {"plain city", [](City &, KvRendererState *) {}, 10, true},
      {"line 224", [](City &, KvRendererState *) {}, 224, false},
      {"title screen", [](City &c, KvRendererState *) { c.wram[0x14] = 1; }, 10, false},
      {"BG mode 0", [](City &c, KvRendererState *) { c.ppu->bgmode = 0; }, 10, false},
      {"map-load hold", [](City &, KvRendererState *s) { s->hold = 1; }, 10, false},
      {"guest modal", [](City &c, KvRendererState *) { PutWord(c.wram.data(), 0xD7, 1); }, 10, false},
      {"adviser layout with a modal",
       [](City &c, KvRendererState *) {
         // Main screen BG3 and objects, sub screen BG1 and BG2: with this layout the modal word
         // that refuses the line in the case above no longer does.
         c.ppu->tm = 0x14;
         c.ppu->ts = 0x03;
         PutWord(c.wram.data(), 0xD7, 1);
       },
       10, true},
      {"deferral off", [](City &, KvRendererState *s) { KvRendererDeferTerrain(s, false); }, 10, false},
      {"forced blank", [](City &c, KvRendererState *) { c.ppu->inidisp = 0x8F; }, 10, false},
  };
  for (const Case &k : cases) {
    City c;
    auto s = NewState(c.rom.data(), c.rom.size());
    ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
    ASSERT_TRUE(KvRendererDeferTerrain(s.get(), true));
    // The change comes after resizing and enabling deferral; otherwise the enabling call would
    // undo the case that turns deferral off.
    k.change(c, s.get());
    EXPECT_EQ(KvRendererDeferNativeLine(s.get(), c.ppu.get(), c.wram.data(), k.line), k.want) << k.what;
    EXPECT_EQ(s->line_native, k.want ? 1 : 0) << k.what;
  }
}

}  // namespace
