// The span resolver against the per-pixel reference: every colour of KvTerrainPixelSpan must
// equal KvTerrainPixel's bit for bit, on caches filled at random (every row flag, window
// setting, overlay word and object list the layouts allow) and on zoomed frames of the
// synthetic city at zooms from 0.25 to 4, about both anchors, with columns past both edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "city_fixture.h"
#include "scenes.h"
#include "render/camera.h"
#include "render/terrain_cache.h"

namespace {

// Compares the span of row y over [x0, x1) with the reference; returns the first column that
// differs, or INT32_MIN.
int FirstDifference(const KvTerrainCache *c, int y, int x0, int x1) {
  std::vector<uint32_t> span(size_t(x1 - x0));
  KvTerrainPixelSpan(c, y, x0, x1, span.data());
  for (int x = x0; x < x1; x++)
    if (span[size_t(x - x0)] != KvTerrainPixel(c, x, y)) return x;
  return INT32_MIN;
}

// A cache of random content whose indexes mostly land inside their arrays.
struct RandomCache {
  KvTerrainCache c{};
  std::mt19937 rng;
  uint32_t Next() { return rng(); }
  uint32_t Below(uint32_t n) { return rng() % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

  RandomCache(uint32_t seed, int width, int height) : rng(seed) {
    EXPECT_TRUE(KvTerrainResize(&c, width, height));
    // Spans wider than the row, as zoomed-out rows have them.
    EXPECT_TRUE(KvTerrainSpanWidth(&c, width * 4 + 64));
    c.resources_capacity = KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS;
    c.resources = static_cast<uint32_t *>(std::calloc(c.resources_capacity, 4));
    c.vram_snapshots = 1;
    for (uint32_t i = 0; i < c.resources_capacity; i++) c.resources[i] = Next();
    for (uint32_t t = 0; t < 1024; t++) c.resources[KV_RES_FLAGS + t] = Below(4);
    City();
    for (int y = 0; y < height; y++) Row(y);
    for (size_t i = 0; i < size_t(height) * 256; i++) c.palette[i] = Next() & 0x7FFF;
    for (size_t i = 0; i < size_t(height) * c.stride; i++) {
      TerrainTile &t = c.tiles[i];
      t = TerrainTile{Next(), Next(), Next() & 0x3FFFFF, Next(), Next(), Next()};
      if (OneIn(3)) t.base = Below(1100);
      if (OneIn(3)) t.roof = OneIn(4) ? KV_TILE_NONE : Below(1024);
      if (OneIn(2)) t.warning = Below(0x10000);
      if (OneIn(2)) t.staged = t.expected;
    }
    for (size_t i = 0; i < size_t(width) * height; i++) {
      uint32_t *w = c.overlays + 2 * i;
      w[0] = OneIn(3) ? (OneIn(2) ? Next() : Next() & 0x7FFFFFFF) : 0;
      w[1] = OneIn(4) ? Next() & 0x80000FFF : 0;
    }
    // Rows written as a row builder writes them; a few left untouched (all zero, unmarked).
    for (int y = 0; y < height; y++) {
      if (OneIn(4)) std::fill(c.overlays + size_t(y) * width * 2, c.overlays + size_t(y + 1) * width * 2, 0u);
      else KvTerrainOverlaysWritten(&c, y);
    }
    for (int y = 0; y < height; y++) {
      uint32_t *w = c.native_rows[y].w;
      for (uint32_t i = 0; i < KV_NATIVE_ROW_WORDS; i++) w[i] = Next();
      w[KV_NATIVE_FLAGS] &= 0x7F0F;
      for (int l = 0; l < 3; l++) {  // descriptors: plausible scrolls and bases
        uint32_t *d = w + KV_NATIVE_LAYER + KV_NATIVE_LAYER_WORDS * l;
        if (w[KV_NATIVE_FLAGS] & KV_NATIVEF_DESCRIPTORS) d[0] &= 0x3FF, d[1] &= 0x3FF, d[2] &= 0x7C00, d[3] &= 0xF000, d[4] &= 3;
      }
    }
  }
  ~RandomCache() { KvTerrainDestroy(&c); }

  // Runs of cells stored alike, as fields, roads and water give them: most cells and city
  // tile words repeat the one before (the words' two halves alike).
  void Runs() {
    for (uint32_t y = 0; y < c.height; y++)
      for (uint32_t k = 1; k < c.stride; k++)
        if (!OneIn(4)) c.tiles[y * c.stride + k] = c.tiles[y * c.stride + k - 1];
    for (uint32_t i = 0; i < list_at; i++) c.city[i] = OneIn(4) || i == 0 ? (c.city[i] & 0xFFFF) * 0x10001u : c.city[i - 1];
    // Objects on every row, so that they fall across the runs: entries rows 0-15 (banded
    // rows at source row 16) and a list on each row.
    uint32_t *e = c.city + KvObjectListEntries(list_at, c.city[list_at], true);
    for (uint32_t k = 0; k < 40; k++) e[6 * k + 2] = Below(16);
    for (uint32_t y = 0; y < c.height; y++) {
      c.rows[y].w[KV_ROW_SOURCE] = 16 << 8 | (c.rows[y].w[KV_ROW_SOURCE] & 7);
      c.rows[y].w[KV_ROW_OBJECT_LIST] = list_at;
      c.rows[y].w[KV_ROW_FLAGS] |= KV_ROWF_OBJECT_LIST;
    }
  }

  // City tile words, then one banded object list at the end.
  uint32_t list_at = 0;
  void City() {
    const uint32_t words = 4096;
    c.city_capacity = words + 8192;
    c.city = static_cast<uint32_t *>(std::calloc(c.city_capacity, 4));
    for (uint32_t i = 0; i < words; i++) {
      const uint32_t lo = OneIn(5) ? 0xFFFF : Below(1000), hi = OneIn(5) ? 0xFFFF : Below(1000);
      c.city[i] = lo | hi << 16;
    }
    list_at = words;
    const uint32_t n = (c.width * 4 + 31) >> 5, entries = 40;
    uint32_t *l = c.city + list_at;
    l[0] = n;
    uint32_t *e = l + 1 + 16 * n;
    for (uint32_t k = 0; k < entries; k++) {
      const uint32_t size = OneIn(2) ? 16 : 32;
      e[6 * k + 0] = Below(c.width * 4);
      e[6 * k + 1] = size;
      e[6 * k + 2] = Below(300);
      e[6 * k + 3] = Below(0x20000);
      e[6 * k + 4] = OneIn(3) ? (0x80000000u | (OneIn(2) ? 0x40000000u : 0) | Below(0x2000)) : Below(0x8000);
      e[6 * k + 5] = OneIn(2) ? 0 : Below(c.width * 2);
    }
    for (uint32_t p = 0; p < 8 * n; p++) {
      const uint32_t first = Below(entries), count = OneIn(2) ? 0 : 1 + Below(3);
      l[1 + 2 * p] = first;
      l[2 + 2 * p] = std::min(count, entries - first);
    }
    c.city_used = list_at + 1 + 16 * n + 6 * entries;
  }

  void Row(int y) {
    uint32_t *w = c.rows[y].w;
    for (uint32_t i = 0; i < KV_CAPTURE_ROW_WORDS; i++) w[i] = Next();
    w[KV_ROW_FINE_X] = Below(8);
    w[KV_ROW_NATIVE_X] = Below(c.width);
    for (uint32_t i = KV_ROW_TM; i <= KV_ROW_TSW; i++) w[i] = Below(32);
    if (OneIn(2)) w[KV_ROW_TMW] = w[KV_ROW_TSW] = 0;
    w[KV_ROW_WINDOW_SEL] &= 0xFFFFFF;
    w[KV_ROW_WINDOW_LOGIC] &= 0xFFFF;
    // Row flags: every bit at random, and often the plain zoomed row of the zoomed view.
    uint32_t flags = Next() & 0x1FFF00u;
    if (OneIn(2)) flags &= ~(KV_ROWF_SUB_SCENE | KV_ROWF_REPAIR | KV_ROWF_WARN_LEFT | KV_ROWF_LIST_OUTSIDE);
    if (OneIn(2)) w[KV_ROW_TS] &= ~4u;
    if (OneIn(2)) flags |= KV_ROWF_ZOOMED;
    w[KV_ROW_FLAGS] = (Next() & 0xFF) | flags;
    w[KV_ROW_CGWSEL] = Next() & 0xFF;
    w[KV_ROW_FIXED] = Next() & 0x7FFF;
    for (int i = 0; i < 32; i++) w[KV_ROW_COLOUR_TABLE + i] = Next() & 0xFF;
    for (int i = 0; i < 256; i++) w[KV_ROW_SUB_BG3 + i] = Below(64);
    if (flags & KV_ROWF_BG3_PARAMS) w[44] &= 0x3FF, w[45] &= 0x3FF, w[46] &= 0x7C00, w[47] &= 0xF000, w[48] &= 3;
    w[KV_ROW_SNAPSHOT] = KV_RES_SNAPSHOTS;
    w[KV_ROW_TILE_CHARS] = Below(0x8000);
    w[KV_ROW_WARNING_CHARS] = OneIn(4) ? 0x80000000u | Below(0x4000) : Below(0x4000);
    w[KV_ROW_SOURCE] = Below(0x10000);
    for (uint32_t i = KV_ROW_CITY_BASE; i <= KV_ROW_CITY_WARNING; i++) w[i] = Below(4000);
    w[KV_ROW_OBJECT_LIST] = OneIn(4) ? 0xFFFFFFFFu : list_at;
    // Zoom 0.25 .. 4 with fractional steps and offsets.
    w[KV_ROW_ZOOM_STEP] = 16384 + Below(262144 - 16384 + 1);
    if (OneIn(4)) w[KV_ROW_ZOOM_STEP] = (Below(2) ? 32768 : 65536);
    w[KV_ROW_ZOOM_OFFSET] = Next() & 0xFFFF;
    w[KV_ROW_OBJECT_ADDEND] = Below(64);
  }
};

TEST(TerrainSpan, MatchesThePixelResolverOnRandomCaches) {
  for (uint32_t seed = 1; seed <= 60; seed++) {
    const int width = 40 + int(seed * 37 % 300), height = 6;
    RandomCache rc(seed, width, height);
    for (int y = 0; y < height; y++) {
      const int bad = FirstDifference(&rc.c, y, -3, width + 3);
      ASSERT_EQ(bad, INT32_MIN) << "seed " << seed << " row " << y << " flags 0x" << std::hex
                                << rc.c.rows[y].w[KV_ROW_FLAGS];
      // Spans that start and end anywhere, as runs of markers do.
      const int x0 = int(rc.Below(uint32_t(width))), x1 = x0 + 1 + int(rc.Below(uint32_t(width - x0)));
      ASSERT_EQ(FirstDifference(&rc.c, y, x0, x1), INT32_MIN) << "seed " << seed << " row " << y;
    }
  }
}

// Zoomed rows without the column rules are walked one source pixel at a time: every zoom
// step (exact and fractional, in and out, degenerate), every start and end column (runs cut
// at both ends, cells crossed), with the windows, object lists and native layer words the
// random rows carry; and on rows whose cells repeat, where whole cells are copied.
TEST(TerrainSpan, PlainZoomedRowsMatchFromEveryColumn) {
  const uint32_t steps[] = {65536, 32768, 21845, 47841, 13107, 131072, 262144, 524288, 16384, 99999, 1, 0, 0xFFFFFFFFu};
  for (uint32_t seed = 100; seed < 112; seed++) {
    const int width = 48, height = 4;
    RandomCache rc(seed, width, height);
    if (seed >= 106) rc.Runs();
    for (int y = 0; y < height; y++) {
      uint32_t *w = rc.c.rows[y].w;
      w[KV_ROW_FLAGS] &= ~(KV_ROWF_SUB_SCENE | KV_ROWF_REPAIR | KV_ROWF_WARN_LEFT | KV_ROWF_LIST_OUTSIDE);
      w[KV_ROW_FLAGS] |= KV_ROWF_ZOOMED;
      w[KV_ROW_TS] &= ~4u;
      if (y & 1) w[KV_ROW_WINDOW_SEL] |= 0x00220222u;  // every layer in window 1 (with the random edges)
      w[KV_ROW_WINDOW_EDGES] = uint32_t(rc.Below(40)) | uint32_t(40 + rc.Below(216)) << 8 | rc.Next() << 16;
      w[KV_ROW_NATIVE_X] = rc.Below(width);
      for (uint32_t step : steps) {
        w[KV_ROW_ZOOM_STEP] = step;
        w[KV_ROW_ZOOM_OFFSET] = rc.Next() & 0xFFFF;
        for (int x0 = -2; x0 < width; x0++)
          ASSERT_EQ(FirstDifference(&rc.c, y, x0, width + 2), INT32_MIN) << "seed " << seed << " row " << y << " step " << step
                                                                        << " from " << x0;
        for (int x1 = -1; x1 <= width + 2; x1++)
          ASSERT_EQ(FirstDifference(&rc.c, y, -2, x1), INT32_MIN) << "seed " << seed << " row " << y << " step " << step
                                                                  << " to " << x1;
      }
    }
  }
}

// Row 1 repeats row 0 in everything the resolver reads of it.
void RepeatRowZero(KvTerrainCache &c) {
  const size_t w = c.width;
  c.rows[1] = c.rows[0];
  c.native_rows[1] = c.native_rows[0];
  std::memcpy(c.palette + 256, c.palette, 256 * 4);
  std::memcpy(c.tiles + c.stride, c.tiles, c.stride * sizeof(TerrainTile));
  std::memcpy(c.overlays + 2 * w, c.overlays, w * 8);
  c.overlay_rows[1] = c.overlay_rows[0];
  c.zero_cell_rows[0] = c.zero_cell_rows[1] = 0;
}

// The zoomed view resolves each row as it builds it, taking a repeated row's colours from the
// span kept for the row it repeats. Row 1 starts as a copy of row 0; after row 0 is resolved,
// one input of row 1 (or of the whole cache) changes, and row 1 must then come out as the
// plain span resolver gives it, taken from the kept span only where nothing it reads changed.
TEST(TerrainSpan, RepeatedRowsAreTakenOnlyWhileTheirInputsAgree) {
  using Change = std::function<void(RandomCache &)>;
  auto all = [](uint32_t *w, size_t n, uint32_t x) {
    for (size_t i = 0; i < n; i++) w[i] ^= x;
  };
  struct Case {
    const char *what;
    Change change;
    bool taken;
    int x0 = 0, x1 = 0;   // the second span's columns against the kept span's, at each end
    bool alters = true;  // a change the picture shows on some seeds
  };
  const Case cases[] = {
      {"nothing", [](RandomCache &) {}, true},
      {"inside the kept columns", [](RandomCache &) {}, true, 5, -7},
      {"left of the kept columns", [](RandomCache &) {}, false, -1, 0},
      {"right of the kept columns", [](RandomCache &) {}, false, 0, 1},
      {"colour table", [&](RandomCache &r) { all(r.c.rows[1].w + KV_ROW_COLOUR_TABLE, 32, 0x11); }, false},
      {"zoom step", [](RandomCache &r) { r.c.rows[1].w[KV_ROW_ZOOM_STEP] += 4096; }, false},
      {"palette", [&](RandomCache &r) { all(r.c.palette + 256, 256, 0x0421); }, false},
      {"native row", [&](RandomCache &r) { all(r.c.native_rows[1].w, KV_NATIVE_ROW_WORDS, 0x00010101); }, false},
      {"span cells",
       [](RandomCache &r) {
         for (uint32_t k = 0; k < r.c.stride; k++) r.c.tiles[r.c.stride + k] = r.c.tiles[(k * 7) % r.c.stride];
       },
       false},
      {"cells known zero", [](RandomCache &r) { r.c.zero_cell_rows[1] = 1; }, false},
      {"overlay words",
       [](RandomCache &r) {
         for (uint32_t x = 0; x < r.c.width; x++) r.c.overlays[2 * (r.c.width + x)] = 0xC0000000u | r.Next() >> 8;
         KvTerrainOverlaysWritten(&r.c, 1);
       },
       false},
      {"overlay row clean or not", [](RandomCache &r) { r.c.overlay_rows[1] = !r.c.overlay_rows[1]; }, false},
      {"city words, marked",
       [](RandomCache &r) {
         for (uint32_t i = 0; i < r.list_at; i++) r.c.city[i] = (r.c.city[i] + 0x00030003u) & 0x03FF03FFu;
         KvTerrainMarkCity(&r.c, 0, r.list_at);
       },
       false},
      {"city words used", [](RandomCache &r) { r.c.city_used = 1000; }, false},
      {"resources, marked",
       [&](RandomCache &r) {
         all(r.c.resources, r.c.resources_capacity, 0x01010101);
         KvTerrainMarkResources(&r.c, 0, r.c.resources_capacity);
       },
       false},
      {"resources held", [](RandomCache &r) { r.c.resources_capacity = KV_RES_SNAPSHOTS; }, false},
      {"everything marked", [](RandomCache &r) { KvTerrainMarkAll(&r.c); }, false, 0, 0, false},
  };
  std::vector<int> altered(std::size(cases), 0);
  for (uint32_t seed = 300; seed < 340; seed++) {
    for (size_t i = 0; i < std::size(cases); i++) {
      const Case &k = cases[i];
      RandomCache rc(seed, 64 + int(seed % 5) * 29, 2);
      KvTerrainCache &c = rc.c;
      const int w = int(c.width);
      RepeatRowZero(c);
      const int a = 3, b = w - 2;
      std::vector<uint32_t> kept(size_t(b - a)), before(c.width), got(c.width), want(c.width);
      KvTerrainPixelSpan(&c, 1, 0, w, before.data());
      KvTerrainPixelSpanRepeat(&c, 0, a, b, kept.data());
      k.change(rc);
      const int x0 = a + k.x0, x1 = b + k.x1;
      const uint64_t taken = KvTerrainRepeatedSpans();
      KvTerrainPixelSpanRepeat(&c, 1, x0, x1, got.data());
      KvTerrainPixelSpan(&c, 1, x0, x1, want.data());
      EXPECT_EQ(KvTerrainRepeatedSpans() - taken, k.taken ? 1u : 0u) << k.what << ", seed " << seed;
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + (x1 - x0), got.begin())) << k.what << ", seed " << seed;
      altered[i] += !std::equal(want.begin(), want.begin() + (x1 - x0), before.begin() + x0);
    }
  }
  // Every change that must be seen alters the picture on some seeds, so a kept span taken
  // in its place would have shown.
  for (size_t i = 0; i < std::size(cases); i++) {
    if (!cases[i].taken && cases[i].x0 == 0 && cases[i].x1 == 0 && cases[i].alters) {
      EXPECT_GT(altered[i], 0) << cases[i].what;
    }
  }
}

TEST(TerrainSpan, OutsideTheCacheIsBlack) {
  KvTerrainCache none{};
  uint32_t out[3] = {1, 2, 3};
  KvTerrainPixelSpan(&none, 0, 0, 3, out);
  for (uint32_t v : out) EXPECT_EQ(v, 0xFF000000u);
  RandomCache rc(7, 32, 2);
  std::fill(out, out + 3, 1u);
  KvTerrainPixelSpan(&rc.c, 2, 0, 3, out);
  for (uint32_t v : out) EXPECT_EQ(v, 0xFF000000u) << "row past the height";
  KvTerrainPixelSpan(&rc.c, 0, 32, 35, out);
  for (uint32_t v : out) EXPECT_EQ(v, 0xFF000000u) << "columns past the width";
  // Spans wholly left or right of the cache write exactly their own columns.
  for (int x0 : {-5, -3, 33, 40}) {
    uint32_t guarded[5] = {1, 1, 1, 1, 1};
    KvTerrainPixelSpan(&rc.c, 0, x0, x0 + 3, guarded + 1);
    EXPECT_EQ(guarded[0], 1u) << x0;
    EXPECT_EQ(guarded[4], 1u) << x0;
    for (int i = 1; i < 4; i++) EXPECT_EQ(guarded[i], 0xFF000000u) << x0;
  }
}

// Zoomed frames of the synthetic city, captured as the zoomed view captures them (deferred),
// with a window on BG2 and colour math on the sub screen, then resolved both ways.
TEST(TerrainSpan, MatchesThePixelResolverOnZoomedCities) {
  rendertest::City city;
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  p->tmw = 0x02;
  p->w12sel = 0x20;  // BG2 in window 1
  p->wh[0] = 40, p->wh[1] = 90;
  p->cgadsub = 0x42;  // half-add on BG2
  p->cgwsel = 0x10;   // math only inside the colour window
  p->wobjsel = 0x20;
  p->ts = 0x02;
  for (int i = 4; i < 7; i++) {  // three guest objects in the object lists
    p->oam[4 * i + 2] = uint8_t(i);
    p->oam[4 * i + 3] = uint8_t(0x30 | (i & 1) << 6);
    s->sprite_settle[i] = 1;
    s->sprite_offset[i] = int16_t(30 + 70 * i);
    s->sprite_y[i] = uint8_t(20 + 40 * i);
  }
  s->zoom_view = 1;
  s->defer_terrain = 1;
  const double zooms[] = {0.25, 0.3, 0.5, 0.77, 1.0, 1.37, 2.0, 2.5, 3.3, 4.0};
  int checked = 0;
  for (int hud = 0; hud < 2; hud++) {
    for (double zoom : zooms) {
      s->hud_layout = hud;
      s->zoom = zoom;
      s->origin_x = 37 * 8 + 5, s->origin_y = 22 * 8 + 3;
      const uint64_t span = (uint64_t(KvCityInverseZoom(zoom)) * uint64_t(s->width) + 65535) >> 16;
      ASSERT_TRUE(KvTerrainSpanWidth(&s->cache, int(std::min<uint64_t>(std::max<uint64_t>(span, s->width), 65536))));
      city.BeginFrame();
      for (int n = -s->core_y; n < s->height - s->core_y; n++) zoom_city_row(s, p, city.wram.data(), n, false);
      for (int y = 0; y < s->height; y++) {
        ASSERT_EQ(FirstDifference(&s->cache, y, -2, s->width + 2), INT32_MIN)
            << "zoom " << zoom << " hud " << hud << " row " << y;
        checked++;
      }
    }
  }
  EXPECT_EQ(checked, 2 * 10 * s->height);
}

// The end of deferral resolves a large frame on several threads: the picture must be the one
// the single-pixel resolvers give, on the zoomed and the plain city.
TEST(TerrainSpan, FrameResolveMatchesThePixels) {
  for (rscene::Scene scene : {rscene::Scene::kZoomedIn, rscene::Scene::kZoomedOut, rscene::Scene::kCity}) {
    rscene::Game game(scene);
    rscene::Renderer renderer(game, 1280, 720, true);
    ASSERT_TRUE(renderer.ok);
    rscene::Play(scene, game, renderer.s);
    ASSERT_GE(renderer.s->cache.deferred_count, 1u << 16) << rscene::SceneName(scene) << ": enough markers to share";
    const std::vector<uint32_t> expected = rscene::Picture(renderer.s);
    ASSERT_TRUE(KvRendererDeferTerrain(renderer.s, false));
    size_t diff = 0;
    for (size_t i = 0; i < expected.size(); i++) diff += (renderer.s->pixels[i] | 0xFF000000u) != expected[i];
    EXPECT_EQ(diff, 0u) << rscene::SceneName(scene);
  }
}

}  // namespace

// Adds `by` to every city tile word before the object list.
void ShiftCityWords(RandomCache &rc, uint32_t by) {
  for (uint32_t i = 0; i < rc.list_at; i++) rc.c.city[i] = (rc.c.city[i] + by) & 0x03FF03FFu;
}

// Keeps row 0's span, writes `city` without a mark, then takes row 1 from the kept span.
void RepeatOverAnUnmarkedWrite(RandomCache &rc) {
  KvTerrainCheckRepeatedSpans(1);
  const int w = int(rc.c.width);
  std::vector<uint32_t> kept(rc.c.width), got(rc.c.width);
  KvTerrainPixelSpanRepeat(&rc.c, 0, 0, w, kept.data());
  ShiftCityWords(rc, 0x00030003u);
  KvTerrainPixelSpanRepeat(&rc.c, 1, 0, w, got.data());
}

// A write to `city` left unmarked keeps the kept span in use although row 1 now resolves
// otherwise; the check of repeated spans resolves the taken span again and stops the program.
TEST(TerrainSpanDeathTest, AnUnmarkedCityWriteStopsTheRepeatedSpanCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint32_t seed = 300; seed < 340; seed++) {
    RandomCache rc(seed, 64 + int(seed % 5) * 29, 2);
    RepeatRowZero(rc.c);
    const int w = int(rc.c.width);
    std::vector<uint32_t> before(rc.c.width), after(rc.c.width);
    const std::vector<uint32_t> city(rc.c.city, rc.c.city + rc.list_at);
    KvTerrainPixelSpan(&rc.c, 1, 0, w, before.data());
    ShiftCityWords(rc, 0x00030003u);
    KvTerrainPixelSpan(&rc.c, 1, 0, w, after.data());
    std::copy(city.begin(), city.end(), rc.c.city);
    if (before == after) continue;  // this seed's row shows no city word
    EXPECT_DEATH(RepeatOverAnUnmarkedWrite(rc), "repeated span stale at row 1");
    return;
  }
  FAIL() << "no seed shows the city words";
}
