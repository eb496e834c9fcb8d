// Land looks: the seasonal blend, the palette places, the reversible VRAM and CGRAM patches
// (apply then take back restores the guest's memories word for word, adopting what the
// guest rewrote meanwhile), the swamp and ice order on character 880, terraforming, the
// stadium domes and the preview colours; and one picture of every land type in two seasons.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/land_graphics.h"
#include "render/renderer_internal.h"
#include "support/golden.h"
#include "render_fixture.h"

namespace {

constexpr uint16_t kBase = 0x2000;  // BG2 character base of the tests (VRAM words)

struct Memories {
  std::vector<uint16_t> vram = std::vector<uint16_t>(32768);
  std::vector<uint16_t> cgram = std::vector<uint16_t>(256);
  explicit Memories(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto &w : vram) w = uint16_t(rng());
    for (auto &c : cgram) c = uint16_t(rng() & 0x7FFF);
  }
};

uint16_t Channel(uint16_t c, int k) { return (c >> (5 * k)) & 31; }

TEST(LandGraphics, SeasonalBlendTable) {
  struct Case {
    int type, month, colour;
    uint16_t expected;
  };
  const Case cases[] = {
      {6, 3, 0, 0x6F7A},   // ARCTIC month 3: 2/3 of season 0 (0x6758), 1/3 of season 3 (0x7FDD)
      {6, 1, 0, 0x7FDD},   // first month of a season: the previous season unchanged
      {6, 4, 0, 0x6758},   // month 4 shows season 0
      {6, 13, 0, 0x7FDD},  // months outside 1-12 count as 1
      {6, 0, 9, 0x2149},
      {8, 7, 4, 0x7B77},   // MOON is the same all year
      {1, 12, 6, 0},       // BASALT month 12: computed below
      {0, 5, 0, 0x0000},   // NATIVE has no palette
      {12, 5, 3, 0x0000},  // out of range counts as NATIVE
  };
  for (const Case &c : cases) {
    uint16_t out[10];
    land_palette(c.type, c.month, out);
    if (c.type == 1 && c.month == 12) {
      // Computed from the rule: (2 x season 3 + 1 x season 2 + 1) / 3 per channel.
      const uint16_t p = 0x4692, q = 0x2A32;
      uint16_t e = 0;
      for (int k = 0; k < 3; k++) e = uint16_t(e | ((2 * Channel(p, k) + Channel(q, k) + 1) / 3) << (5 * k));
      EXPECT_EQ(out[c.colour], e);
      continue;
    }
    EXPECT_EQ(out[c.colour], c.expected) << "type " << c.type << " month " << c.month << " c" << c.colour;
  }
}

TEST(LandGraphics, PaletteGoesToItsEntries) {
  Memories m(1);
  const std::vector<uint16_t> guest = m.cgram;
  KvLandGraphics g{};
  EXPECT_TRUE(KvLandGraphicsApply(&g, 1, 4, true, kBase, m.vram.data(), m.cgram.data()));
  uint16_t c[10];
  land_palette(1, 4, c);
  const int places[][2] = {{23, 0}, {124, 0}, {28, 1}, {27, 2}, {19, 3}, {20, 4}, {26, 5}, {29, 6},
                           {125, 6}, {30, 7}, {126, 7}, {31, 8}, {127, 8}, {114, 9}};
  for (const auto &p : places) EXPECT_EQ(m.cgram[size_t(p[0])], c[p[1]]) << "entry " << p[0];
  for (int e : {16, 17, 18, 21, 22, 24, 25, 112, 113, 115, 123, 0, 15, 32, 111, 128, 255})
    EXPECT_EQ(m.cgram[size_t(e)], guest[size_t(e)]) << "entry " << e;
  // The same call again changes nothing and says so.
  const Memories before = m;
  EXPECT_FALSE(KvLandGraphicsApply(&g, 1, 4, true, kBase, m.vram.data(), m.cgram.data()));
  EXPECT_EQ(m.vram, before.vram);
  EXPECT_EQ(m.cgram, before.cgram);
}

// A run of applications; between steps the guest rewrites a few words of the patched places.
// At the end every patch is off and each memory word is the guest's latest value.
struct Step {
  int type;
  int month;
  uint16_t base;
  int progress;  // > 0: the terraforming call
};

void RunAndRevert(const std::vector<Step> &steps, uint32_t seed) {
  Memories m(seed);
  Memories guest = m;  // what the guest has written, patches aside
  KvLandGraphics g{};
  KvLandStadium st{};
  std::mt19937 rng(seed * 7 + 1);
  auto rewrite = [&](std::vector<uint16_t> &mem, std::vector<uint16_t> &model, uint32_t at, uint16_t mask) {
    uint16_t v;
    do v = uint16_t(rng() & mask);
    while (v == mem[at]);
    mem[at] = model[at] = v;
  };
  for (const Step &s : steps) {
    if (s.progress > 0)
      KvLandGraphicsTerraform(&g, s.progress, uint16_t(s.month), true, s.base, m.vram.data(), m.cgram.data());
    else
      KvLandGraphicsApply(&g, s.type, uint16_t(s.month), true, s.base, m.vram.data(), m.cgram.data());
    KvLandStadiumApply(&st, s.type, true, s.base, m.vram.data());
    // The guest writes a word of each patched area and two colours.
    for (uint32_t off : {0x28E0u + rng() % 288, 0x3600u + rng() % 272, 0x3700u + rng() % 16, 16u * 0x3BAu + rng() % 16})
      rewrite(m.vram, guest.vram, (s.base + off) & 0x7FFF, 0xFFFF);
    rewrite(m.cgram, guest.cgram, 16 + rng() % 16, 0x7FFF);
    rewrite(m.cgram, guest.cgram, 112 + rng() % 16, 0x7FFF);
  }
  KvLandGraphicsApply(&g, steps.back().type, 1, false, steps.back().base, m.vram.data(), m.cgram.data());
  KvLandStadiumApply(&st, steps.back().type, false, steps.back().base, m.vram.data());
  EXPECT_EQ(m.cgram, guest.cgram);
  for (size_t i = 0; i < m.vram.size(); i++) ASSERT_EQ(m.vram[i], guest.vram[i]) << "VRAM word " << std::hex << i;
  EXPECT_FALSE(g.palette.applied || g.relief.applied || g.ice.applied || g.swamp.applied || st.patch.applied);
}

TEST(LandGraphics, ApplyThenRevertRestoresTheGuestsMemories) {
  const std::vector<std::vector<Step>> runs = {
      {{1, 1, kBase, 0}},
      {{3, 2, kBase, 0}, {3, 3, kBase, 0}},
      {{4, 5, kBase, 0}, {5, 5, kBase, 0}, {6, 8, kBase, 0}, {8, 12, kBase, 0}},
      {{7, 1, kBase, 0}, {8, 1, kBase, 0}, {7, 2, kBase, 0}, {2, 9, kBase, 0}},  // swamp, ice, swamp
      {{4, 6, kBase, 0}, {4, 6, 0x6000, 0}, {8, 6, 0x7000, 0}},                // base changes, one wrapping
      {{4, 3, kBase, 1}, {4, 3, kBase, 599}, {4, 3, kBase, 900}, {0, 3, kBase, 0}},
      {{0, 1, kBase, 0}, {9, 1, kBase, 0}, {255, 1, kBase, 0}},
  };
  uint32_t seed = 10;
  for (const auto &run : runs) {
    SCOPED_TRACE(seed);
    RunAndRevert(run, seed++);
  }
}

std::vector<uint16_t> Char(const std::vector<uint16_t> &vram, uint32_t base, int n) {
  return std::vector<uint16_t>(vram.begin() + base + 16 * n, vram.begin() + base + 16 * n + 16);
}

// Character n filled with colour index `v`.
void Fill(std::vector<uint16_t> &vram, uint32_t base, int n, int v) {
  for (int r = 0; r < 8; r++) {
    vram[base + 16 * n + r] = uint16_t((v & 1 ? 0xFF : 0) | (v & 2 ? 0xFF00 : 0));
    vram[base + 16 * n + 8 + r] = uint16_t((v & 4 ? 0xFF : 0) | (v & 8 ? 0xFF00 : 0));
  }
}

TEST(LandGraphics, SwampAndIceTakeCharacter880InTurn) {
  Memories m(3);
  for (int n = 864; n <= 880; n++) Fill(m.vram, kBase, n, 10);  // colour 10 takes the shrubs
  const Memories guest = m;
  const std::vector<uint16_t> ice = {0x1000, 0x0800, 0x0C08, 0x0901, 0x0800, 0x1000, 0x3010, 0x4202,
                                     0x10EF, 0x08F7, 0x04F3, 0x08F6, 0x08F7, 0x10EF, 0x20CF, 0x40BD};
  KvLandGraphics g{};
  KvLandGraphicsApply(&g, 7, 1, true, kBase, m.vram.data(), m.cgram.data());
  const std::vector<uint16_t> swamp880 = Char(m.vram, kBase, 880);
  EXPECT_NE(swamp880, Char(guest.vram, kBase, 880));
  // SWAMP to MOON: the swamp characters come back before the ice tile takes 880.
  KvLandGraphicsApply(&g, 8, 1, true, kBase, m.vram.data(), m.cgram.data());
  for (int n = 864; n < 880; n++) EXPECT_EQ(Char(m.vram, kBase, n), Char(guest.vram, kBase, n)) << n;
  EXPECT_EQ(Char(m.vram, kBase, 880), ice);
  EXPECT_EQ(g.ice.replaced[0], guest.vram[kBase + 16 * 880]);
  // MOON to SWAMP: 880 is the guest's again before the shrubs are drawn on it.
  KvLandGraphicsApply(&g, 7, 1, true, kBase, m.vram.data(), m.cgram.data());
  EXPECT_EQ(Char(m.vram, kBase, 880), swamp880);
  KvLandGraphicsApply(&g, 7, 1, false, kBase, m.vram.data(), m.cgram.data());
  EXPECT_EQ(m.vram, guest.vram);
}

TEST(LandGraphics, BaseChangeRestoresTheOldPlaceFirst) {
  Memories m(4);
  const Memories guest = m;
  KvLandGraphics g{};
  KvLandGraphicsApply(&g, 4, 1, true, kBase, m.vram.data(), m.cgram.data());
  const std::vector<uint16_t> relief = Char(m.vram, kBase, 654);
  EXPECT_NE(relief, Char(guest.vram, kBase, 654));
  EXPECT_TRUE(KvLandGraphicsApply(&g, 4, 1, true, 0x4000, m.vram.data(), m.cgram.data()));
  for (int n = 654; n <= 671; n++) EXPECT_EQ(Char(m.vram, kBase, n), Char(guest.vram, kBase, n)) << n;
  EXPECT_EQ(Char(m.vram, 0x4000, 654), relief);  // MARS relief does not depend on the old words
  EXPECT_EQ(g.relief.base, 0x4000u);
}

TEST(LandGraphics, TerraformRunsFromMarsToAmazonToTheGuest) {
  Memories m(5);
  const Memories guest = m;
  KvLandGraphics g{};
  uint16_t mars[10], amazon[10];
  land_palette(4, 6, mars);
  land_palette(2, 6, amazon);
  KvLandGraphicsTerraform(&g, 0, 6, true, kBase, m.vram.data(), m.cgram.data());
  EXPECT_EQ(m.cgram[23], mars[0]);
  EXPECT_EQ(m.cgram[20], mars[4]);
  EXPECT_EQ(m.cgram[16], guest.cgram[16]);
  KvLandGraphicsTerraform(&g, 600, 6, true, kBase, m.vram.data(), m.cgram.data());
  const uint16_t ground[4] = {0x26CE, 0x3332, 0x1A0A, 0x4396};
  EXPECT_EQ(m.cgram[23], ground[0]);
  EXPECT_EQ(m.cgram[28], ground[1]);
  EXPECT_EQ(m.cgram[27], ground[2]);
  EXPECT_EQ(m.cgram[19], ground[3]);
  EXPECT_EQ(m.cgram[20], amazon[4]);
  EXPECT_EQ(m.cgram[114], amazon[9]);
  EXPECT_EQ(Char(m.vram, kBase, 880), Char(guest.vram, kBase, 880));
  EXPECT_NE(Char(m.vram, kBase, 654), Char(guest.vram, kBase, 654));  // the MARS relief stays on
  // Half way from the AMAZON target to the guest's colour (weight 500 at 800).
  KvLandGraphicsTerraform(&g, 800, 6, true, kBase, m.vram.data(), m.cgram.data());
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(Channel(m.cgram[20], k), (Channel(amazon[4], k) * 500 + Channel(guest.cgram[20], k) * 500 + 500) / 1000);
  KvLandGraphicsTerraform(&g, 1000, 6, true, kBase, m.vram.data(), m.cgram.data());
  EXPECT_EQ(m.cgram, guest.cgram);
  EXPECT_EQ(m.vram, guest.vram);
}

TEST(LandGraphics, StadiumDomes) {
  for (int type : {4, 5, 8, 1, 0}) {
    Memories m(6);
    const uint16_t chars[] = {0x3B9, 0x2F5, 0x1E4};
    for (uint16_t n : chars) Fill(m.vram, kBase, n, 9);
    const Memories guest = m;
    KvLandStadium st{};
    const bool changed = KvLandStadiumApply(&st, type, true, kBase, m.vram.data());
    const bool domes = type == 4 || type == 5 || type == 8;
    EXPECT_EQ(changed, domes) << type;
    if (domes) {
      EXPECT_EQ(Char(m.vram, kBase, 0x1E4), std::vector<uint16_t>(16, 0)) << "character 32 is blank";
      EXPECT_EQ(Char(m.vram, kBase, 0x3B9), Char(m.vram, kBase, 0x2F5)) << "characters 0 and 16 show one piece";
    }
    KvLandStadiumApply(&st, type, false, kBase, m.vram.data());
    EXPECT_EQ(m.vram, guest.vram) << type;
  }
}

TEST(LandGraphics, PreviewColours) {
  struct Case {
    int type, tile;
    uint32_t pixel;
    int brightness, month;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 5, 0xFF123456, 15, 1, 0xFF123456},   // NATIVE keeps the pixel
      {9, 5, 0xFF123456, 15, 1, 0xFF123456},
      {8, 0, 0, 15, 1, 0xFF9C9CA4},            // MOON land c0 0x5273, gain 7905
      {8, 5, 0, 15, 1, 0xFFDBFFFF},            // water c4 0x7B77, gain 9180, clamped at 255
      {8, 5, 0, 7, 1, 0xFF667777},             // brightness 7
      {8, 2, 0, 15, 1, 0xFFBDDEF6},            // water tiles 1-3 take the lower gain
  };
  for (const Case &c : cases)
    EXPECT_EQ(KvLandPreviewColor(c.type, c.tile, c.pixel, c.brightness, c.month), c.expected)
        << c.type << "/" << c.tile;
  const KvLandClassColors native = KvLandTypeColors(0, 1);
  EXPECT_EQ(native.land.r, 24);
  EXPECT_EQ(native.water.b, 23);
  EXPECT_EQ(native.trees.g, 23);
  const KvLandClassColors moon = KvLandTypeColors(8, 1);  // trees: (c6 + c7 + 1) >> 1
  EXPECT_EQ(moon.trees.r, (0x14 + 0x0D + 1) >> 1);
  // Terraforming: MARS at 0, the AMAZON colour at 600, the pixel from 1000 on.
  EXPECT_EQ(KvLandTerraformPreviewColor(0, 0, 0xFF010203, 15, 1), KvLandPreviewColor(4, 0, 0, 15, 1));
  EXPECT_EQ(KvLandTerraformPreviewColor(600, 0, 0xFF010203, 15, 1), 0xFF73B44Au);
  EXPECT_EQ(KvLandTerraformPreviewColor(1000, 0, 0xFF010203, 15, 1), 0xFF010203u);
  EXPECT_EQ(KvLandTerraformPreviewColor(1000 - 0, 25, 0xFF010203, 15, 1), 0xFF010203u);
}

// Every land type in month 1 (winter's palette) and month 7 (summer's): the patched palette
// as swatches, the relief characters, the swamp characters and the stadium dome, all drawn
// with palette 1 from a guest scene of plain ground characters.
TEST(LandGraphics, GoldenEveryLandTypeInTwoSeasons) {
  constexpr int kCell = 8, kRowH = 44, kColW = 8 * 36 + 8, kW = 2 * kColW, kH = 9 * kRowH;
  std::vector<uint32_t> pic(size_t(kW) * kH, 0xFF202020);
  for (int season = 0; season < 2; season++)
    for (int type = 0; type <= 8; type++) {
      rtest::PpuPtr ppu = rtest::NewPpu();
      Ppu *p = ppu.get();
      // The guest: ground (colour 10) with a row of colour 4 in the relief, swamp and
      // stadium characters; a green and brown palette 1 and its mirror at 112.
      for (uint32_t n : {654u, 660u, 666u, 864u, 870u, 876u, 880u})
        for (uint32_t k = 0; k < 6 && n + k <= 880; k++)
          rtest::Put4bpp(p, kBase, n + k, [](int x, int y) { return (x + y) % 4 == 0 ? 4 : 10; });
      const uint16_t stadium[33] = {0x3B9, 0x3BA, 0x3BB, 0x1E5, 0x3BC, 0x3BD, 0x3BE, 0x1E6, 0x3BF, 0x3C0, 0x3C1,
                                    0x1E7, 0x3C2, 0x3C3, 0x3C4, 0x1E8, 0x2F5, 0x2F6, 0x2F7, 0x2F8, 0x2F9, 0x2FA,
                                    0x2FB, 0x2FC, 0x2FD, 0x2FE, 0x2FF, 0x302, 0x303, 0x304, 0x305, 0x306, 0x1E4};
      for (uint16_t n : stadium) rtest::Put4bpp(p, kBase, n, [](int, int) { return 10; });
      for (int i = 0; i < 16; i++) {
        p->cgram[16 + i] = rtest::Bgr(4 + i, 10 + i / 2, 3 + i / 3);
        p->cgram[112 + i] = rtest::Bgr(10 + i, 8 + i / 2, 4);
      }
      KvLandGraphics g{};
      KvLandStadium st{};
      KvLandGraphicsApply(&g, type, uint16_t(season ? 7 : 1), true, kBase, p->vram, p->cgram);
      KvLandStadiumApply(&st, type, true, kBase, p->vram);
      const int ox = season * kColW + 4, oy = type * kRowH + 2;
      auto put = [&](int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < kW && y < kH) pic[size_t(y) * kW + size_t(x)] = c;
      };
      // Swatches: entries 16-31 and 112-127, 8 x 4 each.
      for (int e = 0; e < 32; e++) {
        const uint32_t c = KvRendererBgrToArgb(p, p->cgram[e < 16 ? 16 + e : 96 + e]);
        for (int y = 0; y < 4; y++)
          for (int x = 0; x < kCell; x++) put(ox + (e % 16) * 9 + x, oy + (e / 16) * 5 + y, c);
      }
      auto draw_char = [&](uint32_t n, int x0, int y0) {
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++) {
            const int i = tile_pixel(p, n | 1u << 10, kBase, x, y, 4, 0);
            put(x0 + x, y0 + y, i ? KvRendererBgrToArgb(p, p->cgram[i]) : 0xFF000000u);
          }
      };
      for (int j = 0; j < 18; j++) draw_char(654u + uint32_t(j), ox + j * 8, oy + 12);
      for (int u = 0; u < 17; u++) draw_char(864u + uint32_t(u), ox + u * 8, oy + 22);
      for (int i = 0; i < 16; i++) draw_char(stadium[i], ox + 18 * 8 + 8 + (i & 3) * 8, oy + 8 + (i >> 2) * 8);
    }
  std::vector<uint32_t> big(size_t(4) * kW * kH);  // twice the size, to be looked at
  for (int y = 0; y < 2 * kH; y++)
    for (int x = 0; x < 2 * kW; x++) big[size_t(y) * 2 * kW + size_t(x)] = pic[size_t(y / 2) * kW + size_t(x / 2)];
  KV_EXPECT_GOLDEN("render/land_types_two_seasons", big.data(), 2 * kW, 2 * kH, 2 * kW);
}

}  // namespace
