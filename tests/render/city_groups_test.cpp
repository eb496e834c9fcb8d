// City rows composed by map groups against the per-pixel city pixel rules: every colour must
// be the same bit for bit, on random scenes of the synthetic city (output sizes and core
// positions, views past every edge of the map, flipped and recoloured tiles, windows, colour
// math, the tool strip's warning rules, guest and host objects) and on the zoom-1 view.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "city_fixture.h"
#include "render/city_rows.h"
#include "render/renderer_internal.h"

using namespace rendertest;

namespace {

// Every output row of the frame composed at once (deferral off).
std::vector<uint32_t> Compose(City &city, bool per_pixel) {
  KvRendererState *s = city.state;
  KvCityRowsPerPixel(per_pixel);
  std::fill(s->pixels, s->pixels + size_t(s->width) * s->height, 0xFF303030u);
  city.BeginFrame();
  for (int n = -s->core_y; n < s->height - s->core_y; n++) render_row(s, city.ppu.get(), city.wram.data(), n);
  KvCityRowsPerPixel(false);
  return std::vector<uint32_t>(s->pixels, s->pixels + size_t(s->width) * s->height);
}

struct Scene {
  std::mt19937 rng;
  explicit Scene(uint32_t seed) : rng(seed) {}
  uint32_t Below(uint32_t n) { return rng() % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  int Between(int lo, int hi) { return lo + int(Below(uint32_t(hi - lo + 1))); }

  void Dress(City &city) {
    KvRendererState *s = city.state;
    Ppu *p = city.ppu.get();
    // Tiles with other entries (characters 0..7, any palette, flips) and the power warning.
    for (int k = 0; k < 12; k++) {
      const uint16_t t = uint16_t(300 + k);
      const uint16_t base = uint16_t(Below(8) | Below(8) << 10 | (OneIn(2) ? 0x4000 : 0) | (OneIn(3) ? 0x8000 : 0));
      const uint16_t roof = OneIn(3) ? 0x300 : uint16_t(Below(8) | Below(8) << 10 | (OneIn(2) ? 0x4000 : 0));
      city.Tile(t, base, roof, uint8_t(Below(2)));
    }
    for (int k = 0; k < 400; k++) {
      uint16_t t = uint16_t(300 + Below(12));
      if (OneIn(8)) t = kPlant;
      if (OneIn(12)) t = uint16_t(958 + Below(60));
      if (OneIn(10)) t |= 0x8000;
      city.SetTile(int(Below(120)), int(Below(100)), t);
    }
    // Views inside the map and past each of its edges.
    s->origin_x = Between(-700, 1300), s->origin_y = Between(-400, 1000);
    p->hofs[1] = uint16_t(Below(1024)), p->vofs[1] = uint16_t(Below(1024));
    s->scroll_x = Between(0, 255), s->scroll_y = Between(0, 255);
    s->correction_x = Between(-8, 8), s->correction_y = Between(-8, 8);
    // Layers, windows and colour math; a city row keeps BG2 on and (TM & 3) != 1.
    do {
      p->tm = uint8_t(Below(32)), p->ts = uint8_t(Below(32));
    } while (!((p->tm | p->ts) & 2) || (p->tm & 3) == 1);
    p->tmw = OneIn(2) ? 0 : uint8_t(Below(32));
    p->tsw = OneIn(2) ? 0 : uint8_t(Below(32));
    p->w12sel = uint8_t(rng()), p->w34sel = uint8_t(rng()), p->wobjsel = uint8_t(rng());
    p->wbglog = uint8_t(rng()), p->wobjlog = uint8_t(rng());
    for (uint8_t &w : p->wh) w = uint8_t(rng());
    p->cgwsel = OneIn(2) ? uint8_t(Below(4) << 4 | (OneIn(2) ? 2 : 0)) : uint8_t(rng());
    p->cgadsub = OneIn(3) ? 0 : uint8_t(rng());
    p->coldata = uint16_t(Below(0x8000));
    p->bgsc[2] = uint8_t(0x58 | Below(4));
    p->bg34nba = uint8_t(Below(4));
    p->hofs[2] = uint16_t(Below(1024)), p->vofs[2] = uint16_t(Below(1024));
    for (int i = 0; i < 256; i++) p->cgram[i] = uint16_t(Below(0x8000));
    for (int i = 0; i < 400; i++) p->vram[(0x5800 + Below(0x800)) & 0x7FFF] = uint16_t(rng());
    if (OneIn(6)) p->inidisp = 0x80;
    // The tool strip (no warning under it) on half of the scenes.
    city.wram[0x01D7] = OneIn(2) ? 1 : 0;
    // Guest objects across the margins and host margin sprites.
    p->obsel = uint8_t(Below(8) << 5 | 3);
    for (int i = 0; i < 128; i++) s->sprite_settle[i] = 0;
    for (int k = 0; k < 10; k++) {
      const int i = int(Below(128));
      p->oam[4 * i + 2] = uint8_t(Below(4)), p->oam[4 * i + 3] = uint8_t(0x30 | Below(8) << 1 | (OneIn(2) ? 0x40 : 0));
      s->sprite_offset[i] = int16_t(Between(-s->core_x - 40, s->width - s->core_x + 40));
      s->sprite_y[i] = uint8_t(Below(256));
      s->sprite_settle[i] = 16;
    }
    s->shown_count = int32_t(Below(4));
    for (int k = 0; k < s->shown_count; k++) {
      s->shown[k] = KvShownSprite{int32_t(Below(128)), Between(-s->core_x, s->width - s->core_x), Between(-40, 260), 0, 0, 0, 0};
      s->shown[k].large = uint8_t(Below(2));
    }
  }
};

TEST(CityGroups, MatchThePerPixelRulesOnRandomScenes) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    Scene sc(seed);
    const int width = 256 + int(sc.Below(500)), height = 224 + int(sc.Below(60));
    const int core_x = int(sc.Below(uint32_t(width - 256 + 1))), core_y = int(sc.Below(uint32_t(height - 224 + 1)));
    City city(width, height, core_x, core_y);
    sc.Dress(city);
    const std::vector<uint32_t> groups = Compose(city, false), reference = Compose(city, true);
    for (size_t i = 0; i < groups.size(); i++) {
      ASSERT_EQ(groups[i], reference[i]) << "seed " << seed << " at x " << i % size_t(width) << " y "
                                         << i / size_t(width) << " (core at " << core_x << ", " << core_y << ")";
    }
  }
}

// The zoom-1 view of the synthetic city with a window on BG2, half-adding colour math and
// the BG3 sub screen: rows above and below the core go through the column rules.
TEST(CityGroups, MatchThePerPixelRulesWithColumnRules) {
  City city(640, 300, 200, 40);
  Ppu *p = city.ppu.get();
  KvRendererState *s = city.state;
  s->origin_x = 30 * 8 + 5, s->origin_y = 20 * 8 + 3;
  const struct {
    uint8_t tmw, ts, cgwsel, cgadsub;
  } cases[] = {{0, 0, 0, 0}, {2, 2, 0, 0x42}, {0, 4, 0, 0x42}, {0, 2, 0x10, 0x82}, {0, 2, 0x40, 0x02}, {0, 6, 0x22, 0x42}};
  for (const auto &c : cases) {
    p->tmw = c.tmw, p->ts = c.ts, p->cgwsel = c.cgwsel, p->cgadsub = c.cgadsub;
    p->w12sel = 0x22, p->wobjsel = 0x20, p->wh[0] = 30, p->wh[1] = 140;
    const std::vector<uint32_t> groups = Compose(city, false), reference = Compose(city, true);
    size_t diff = 0, first = 0;
    for (size_t i = 0; i < groups.size(); i++)
      if (groups[i] != reference[i] && !diff++) first = i;
    EXPECT_EQ(diff, 0u) << "tmw " << int(c.tmw) << " ts " << int(c.ts) << " cgwsel " << int(c.cgwsel) << ": first at x "
                        << first % 640 << " y " << first / 640;
  }
}

}  // namespace

namespace {

// Screens other than the city: the margins continue the backdrop (in spans) or the guest's
// layers, under every state of the colour window and colour math.
TEST(CityGroups, ExtensionRowsMatchThePerPixelRules) {
  for (uint32_t seed = 1; seed <= 60; seed++) {
    Scene sc(seed);
    City city(448 + int(sc.Below(200)), 240, 96, 8);
    Ppu *p = city.ppu.get();
    KvRendererState *s = city.state;
    city.wram[0x003E] = 0;
    city.wram[0x0014] = uint8_t(sc.OneIn(2) ? 0 : sc.Below(16));
    p->bgmode = uint8_t(sc.OneIn(3) ? 0 : 1);
    s->title_screen = sc.OneIn(5) ? 1 : 0;
    s->wood_layer = sc.OneIn(6) ? 0 : -1;
    p->tm = uint8_t(sc.Below(32)), p->ts = uint8_t(sc.Below(32));
    p->wobjsel = uint8_t(sc.rng()), p->wobjlog = uint8_t(sc.rng());
    for (uint8_t &w : p->wh) w = uint8_t(sc.rng());
    if (sc.OneIn(3)) p->wh[1] = 255, p->wh[3] = uint8_t(254 + sc.Below(2));  // windows reaching the right edge
    p->cgwsel = sc.OneIn(3) ? 0 : uint8_t(sc.rng());
    p->cgadsub = sc.OneIn(3) ? 0 : uint8_t(sc.rng());
    p->coldata = uint16_t(sc.Below(0x8000));
    for (int i = 0; i < 256; i++) p->cgram[i] = uint16_t(sc.Below(0x8000));
    p->inidisp = sc.OneIn(8) ? 0x80 : 0x0F;
    const std::vector<uint32_t> spans = Compose(city, false), reference = Compose(city, true);
    for (size_t i = 0; i < spans.size(); i++)
      ASSERT_EQ(spans[i], reference[i]) << "seed " << seed << " at x " << i % size_t(s->width) << " y "
                                        << i / size_t(s->width) << " cgwsel " << int(p->cgwsel) << " cgadsub "
                                        << int(p->cgadsub);
  }
}

}  // namespace
