// The scroll-seam repair (lead widths and the trailing band taken from the previous frame)
// and the beam-time game hooks (translation surfaces once per screen change, the line-1
// values the renderer gets).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/files/content_patch.h"
#include "host/hooks/hooks_internal.h"
#include "sim/world/world.h"
#include "ws_machine.h"

using kvtest::WsMachine;

namespace {

// ---- Scroll-seam repair -------------------------------------------------------------------

// A live city view whose BG2 map lies at VRAM word 0; each frame the core is painted with a
// marker of its own before the repair, so the columns the repair wrote stand out.
struct Seam {
  WsMachine m;
  uint32_t frame = 0;
  explicit Seam(bool passepartout, int extra = 96)
      : m(extra, [&](KvWsSwitches &sw) { sw.passepartout = passepartout; }) {
    m.LiveCity();
    m.ppu->bgsc[1] = 0;
  }
  uint32_t Marker() const { return 0xFF7F0000u | frame; }
  // One V-blank with the BG2 scroll at hs; `rewrite` >= 0: the game rewrote that tile column.
  void Step(int hs, int rewrite = -1) {
    frame++;
    m.ppu->hofs[1] = uint16_t(hs);
    if (rewrite >= 0) m.ppu->vram[rewrite & 31]++;
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < m.W(); x++) m.Px(x, y) = Marker();
    kv_seam_repair_step(&m.host);
  }
  // Columns from the core's left edge that the repair wrote on row 100.
  int Band() const {
    const int e = m.host.ws_extra;
    int n = 0;
    while (n < 256 && m.Full(e + n, 100) != Marker()) n++;
    return n;
  }
};

TEST(WsSeam, PassePartoutOnLeavesEverythingToTheHostMap) {
  Seam s(true);
  for (int f = 0; f < 6; f++) {
    s.Step(4 * f, f % 2 ? f / 2 : -1);
    EXPECT_EQ(s.Band(), 0);
    const KvSeamLead lead = kv_seam_lead();
    EXPECT_EQ(lead.cover + lead.left + lead.top, 0);
  }
}

TEST(WsSeam, ScrollingRightFourPixelsAFrameWithTheGameAFrameLate) {
  for (int extra : {0, 96, 272}) {
    Seam s(false, extra);
    struct Frame {
      int hs, rewrite, cover, band;
    } frames[] = {
        {0, -1, 0, 0},    // first frame: only remembered
        {4, -1, 4, 0},    // column 0 enters, not rewritten yet: the lead is stale
        {8, 0, 0, 16},    // the game rewrites it: an edge column changed
        {12, -1, 4, 20},  // column 1 enters; the band holds 16 + 4
        {16, 1, 0, 16},  {20, -1, 4, 20},
    };
    for (const Frame &f : frames) {
      s.Step(f.hs, f.rewrite);
      EXPECT_EQ(kv_seam_lead().cover, f.cover) << "hs " << f.hs << " extra " << extra;
      EXPECT_EQ(s.Band(), f.band) << "hs " << f.hs << " extra " << extra;
      // The first band shows the previous frame moved by 4 pixels: its marker.
      if (f.hs == 8) {
        EXPECT_EQ(s.m.Full(extra + 2, 100), 0xFF7F0000u | (s.frame - 1));
      }
    }
  }
}

TEST(WsSeam, StepOfEightThenRestRepairsTwelveStillFrames) {
  Seam s(false);
  s.Step(0);
  s.Step(8);
  EXPECT_EQ(s.Band(), 0) << "a move of more than 7 pixels is not repaired";
  s.Step(8, 1);  // the game rewrites the edge column on the first still frame
  EXPECT_EQ(s.Band(), 16);
  for (int still = 2; still <= 12; still++) {
    s.Step(8);
    EXPECT_EQ(s.Band(), 16) << "still frame " << still;
  }
  s.Step(8);
  EXPECT_EQ(s.Band(), 0) << "after 12 still frames";
}

TEST(WsSeam, LeavingTheCityForgetsTheLead) {
  Seam s(false);
  s.Step(0);
  s.Step(4);
  EXPECT_EQ(kv_seam_lead().cover, 4);
  s.m.Screen(3);
  s.Step(8);
  EXPECT_EQ(kv_seam_lead().cover, 0);
  s.m.Screen(0);
  s.Step(12);
  EXPECT_EQ(s.Band(), 0) << "the previous frame was forgotten";
}

// ---- Translation surfaces -----------------------------------------------------------------

// A surface record: screen, tilemap address, words per tile, rows, columns, tiles.
std::vector<uint8_t> Surface(uint8_t screen, uint16_t base, uint8_t words, std::vector<uint8_t> rows,
                             std::vector<uint8_t> cols, std::vector<std::pair<uint16_t, uint16_t>> tiles) {
  std::vector<uint8_t> r = {
      'K', 'V', 'S', 'F', 0, 0, screen, uint8_t(base), uint8_t(base >> 8), words, uint8_t(rows.size())};
  r.insert(r.end(), rows.begin(), rows.end());
  r.push_back(uint8_t(cols.size()));
  r.insert(r.end(), cols.begin(), cols.end());
  r.push_back(uint8_t(tiles.size()));
  r.push_back(0);
  for (size_t i = 0; i < rows.size() * cols.size(); i++) {
    r.push_back(uint8_t(0x10 + i));
    r.push_back(0x20);
  }
  for (auto [number, fill] : tiles) {
    r.push_back(uint8_t(number));
    r.push_back(uint8_t(number >> 8));
    for (int w = 0; w < words; w++) {
      r.push_back(uint8_t(fill));
      r.push_back(uint8_t(fill >> 8));
    }
  }
  return r;
}

// The overlay's surfaces as the content patch holds them, reached by the frame through the
// per-address hooks' translation surface hook.
struct Surfaces {
  std::vector<std::vector<uint8_t>> records;
  Surfaces(WsMachine &m, std::vector<std::vector<uint8_t>> r) : records(std::move(r)) {
    m.host.hooks.translation_surface = kv_content_translation_surface;
    KvContentPatchFree();
    g_kv_content_patch.surf_count = int(records.size());
    for (size_t i = 0; i < records.size(); i++) {
      g_kv_content_patch.surf[i] = records[i].data();
      g_kv_content_patch.surf_len[i] = uint32_t(records[i].size());
    }
  }
  ~Surfaces() {
    for (int i = 0; i < g_kv_content_patch.surf_count; i++) g_kv_content_patch.surf[i] = nullptr;
    g_kv_content_patch.surf_count = 0;
  }
};

TEST(WsGameHooks, TranslationSurfacesAreLaidOncePerScreenChange) {
  WsMachine m(0);
  std::vector<uint8_t> shorted = Surface(7, 0x5000, 8, {3}, {1}, {{9, 0xBEEF}});
  shorted.pop_back();  // one byte short of its tile data: passed over
  Surfaces s(m, {Surface(7, 0x1000, 8, {2}, {5, 33}, {{4, 0x1234}}), shorted, Surface(8, 0x1800, 8, {0}, {0}, {})});
  m.Screen(7);
  kv_ws_translation_surfaces(&m.host);
  uint16_t *v = m.ppu->vram;
  EXPECT_EQ(v[0x1000 + 5 + 32 * 2], 0x2010);
  EXPECT_EQ(v[0x1000 + 1 + 32 * 2 + 1024], 0x2011) << "column 33: the second 32 x 32 page";
  EXPECT_EQ(v[8 * 4], 0x1234);
  EXPECT_EQ(v[8 * 4 + 7], 0x1234);
  EXPECT_EQ(v[0x5000 + 1 + 32 * 3], 0) << "the short record";
  EXPECT_EQ(v[8 * 9], 0);
  EXPECT_EQ(v[0x1800], 0) << "another screen's surface";
  // Staying on the screen applies nothing more; leaving and coming back applies it again.
  v[0x1000 + 5 + 32 * 2] = 0x7777;
  kv_ws_translation_surfaces(&m.host);
  EXPECT_EQ(v[0x1000 + 5 + 32 * 2], 0x7777);
  m.Screen(8);
  kv_ws_translation_surfaces(&m.host);
  EXPECT_EQ(v[0x1800], 0x2010);
  m.Screen(7);
  kv_ws_translation_surfaces(&m.host);
  EXPECT_EQ(v[0x1000 + 5 + 32 * 2], 0x2010);
}

TEST(WsGameHooks, TilesAndAddressesOutsideVramArePassedOver) {
  WsMachine m(0);
  Surfaces s(m, {Surface(2, 0x7FC0, 16, {1, 2}, {0}, {{2047, 0x1111}, {2048, 0x2222}, {3, 0x3333}})});
  m.Screen(2);
  kv_ws_translation_surfaces(&m.host);
  uint16_t *v = m.ppu->vram;
  EXPECT_EQ(v[0x7FE0], 0x2010) << "row 1 lands at $7FE0; row 2 would be $8000 and is passed over";
  EXPECT_EQ(v[16 * 2047 + 15], 0x1111) << "the last tile that fits";
  EXPECT_EQ(v[16 * 3], 0x3333) << "tile 2048 passed over, the next one laid";
}

// ---- Line-1 values for the renderer -------------------------------------------------------

TEST(WsGameHooks, LineOneValuesForTheRenderer) {
  WsMachine m(0);
  auto renderer = std::make_unique<KvRendererState>();
  m.host.custom_renderer = renderer.get();
  auto *world = static_cast<KvWorld *>(std::calloc(1, sizeof(KvWorld)));
  ASSERT_NE(world, nullptr);
  m.host.world = world;
  kv_ws_game_inputs()->map_number_high = 1;
  (*m.wram)[0x0B27] = 7;
  (*m.wram)[0x0B28] = 0;
  (*m.wram)[0x0B29] = 5;
  struct Size {
    uint8_t active, s480, s960, s1920, s3840;
    int cls;
  } sizes[] = {{0, 1, 1, 1, 1, 0}, {1, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 2},
               {1, 1, 1, 0, 0, 3}, {1, 1, 1, 1, 0, 4}, {1, 1, 1, 1, 1, 5}};
  for (const Size &sz : sizes) {
    world->active = sz.active;
    world->size_480 = sz.s480;
    world->size_960 = sz.s960;
    world->size_1920 = sz.s1920;
    world->size_3840 = sz.s3840;
    kv_ws_game_hooks_line1(&m.host);
    EXPECT_EQ(renderer->menu_world_size, uint32_t(sz.cls));
  }
  EXPECT_EQ(renderer->preview_colors[KV_RENDER_PREVIEW_NUMBER], 1507u);
  kv_ws_game_inputs()->map_number_high = 0;
  // Without an active large world the fleet is neither made nor stepped.
  world->active = 0;
  m.host.custom_video = 1;
  kv_ws_shown_sprites(&m.host);
  EXPECT_EQ(kv_ws_fleet(), nullptr);
  EXPECT_EQ(renderer->shown_count, 0u);
  m.host.world = nullptr;
  std::free(world);
}

}  // namespace
