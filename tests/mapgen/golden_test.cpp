// Regression goldens: checksums of whole maps for a small table of seeds, sizes, terrain
// styles and land types, and the largest size as one slow test. The values lock the output
// as it was reviewed in pictures; a change means the generated land changed.
#include <gtest/gtest.h>

#include <cstdio>

#include "mapgen/mapgen.h"
#include "mapgen_test_util.h"

using namespace mgtest;

namespace {

struct Golden {
  KvMapgenPrng seed;
  unsigned level, style, land;
  uint64_t checksum;  // cells, size and final random state
};

const Golden kGoldens[] = {
    {{0x1234, 0x5678, 0x9ABC}, 0, 0, 0, 0xF3E0E5FF9460FFB0ull},
    {{0x1234, 0x5678, 0x9ABC}, 1, 0, 2, 0x88479CA0E0A437E9ull},
    {{0x0001, 0x0002, 0x0003}, 2, 0, 3, 0xF68DCA3500C77808ull},
    {{0xBEEF, 0xF00D, 0x0000}, 0, 1, 4, 0x64D2FC6C467EDD5Cull},
    {{0xBEEF, 0xF00D, 0x0000}, 1, 1, 0, 0xB925BF181D5017AFull},
    {{0xBEEF, 0xF00D, 0x0000}, 2, 1, 5, 0x73FEC06480F8CFA3ull},
    {{0x2222, 0x3333, 0x4444}, 0, 2, 5, 0x74E60C5CEC52CCFBull},
    {{0x2222, 0x3333, 0x4444}, 1, 3, 6, 0x960ADEA353BFC28Bull},
    {{0x2222, 0x3333, 0x4444}, 0, 4, 7, 0x5BD1BF55D64BE70Aull},
    {{0x9999, 0x7777, 0x5555}, 1, 5, 8, 0x62DB9E80F580A707ull},
    {{0x9999, 0x7777, 0x5555}, 2, 6, 0, 0x35AD91BCD8270C27ull},
    {{0x9999, 0x7777, 0x5555}, 1, 7, 1, 0x236697B1DD64AC85ull},
    {{0xCAFE, 0xBABE, 0x0001}, 0, 8, 3, 0xB9C6B108E6253A6Eull},
    {{0xCAFE, 0xBABE, 0x0001}, 1, 8, 2, 0x35D03A057057B6D4ull},
    {{0xCAFE, 0xBABE, 0x0001}, 0, 5, 6, 0xB4B6718ECECE0764ull},
};

TEST(MapgenGolden, SmallTable) {
  auto m = NewMap();
  for (const Golden &g : kGoldens) {
    KvMapgenPrng p = g.seed;
    kv_mapgen_generate_style(&p, m.get(), g.level, g.style);
    kv_mapgen_land_features(&p, m.get(), g.land);
    char line[160];
    std::snprintf(line, sizeof line, "{{0x%04X, 0x%04X, 0x%04X}, %u, %u, %u, 0x%016llXull}", g.seed.a, g.seed.b,
                  g.seed.prev, g.level, g.style, g.land, (unsigned long long)MapChecksum(m.get(), p));
    EXPECT_EQ(MapChecksum(m.get(), p), g.checksum) << "now " << line;
    EXPECT_EQ(BadTiles(m.get()), "") << line;
  }
}

// The largest size: the mega wrapper equals level 7 (levels above 5 count as 5), the map is
// pinned by checksum, and a terrain style and the procedural style asked for level 6 or
// more are generated at 3840 x 3200 inside the record.
TEST(MapgenGolden, SlowMegaMap) {
  auto a = NewMap(), b = NewMap();
  KvMapgenPrng p{0x1234, 0x5678, 0x9ABC}, q = p;
  kv_mapgen_generate_mega(&p, a.get());
  kv_mapgen_generate_geographic(&q, b.get(), 7);
  EXPECT_EQ(a->width, 3840);
  EXPECT_EQ(a->height, 3200);
  EXPECT_TRUE(SameCells(a.get(), b.get()));
  EXPECT_TRUE(SamePrng(p, q));
  EXPECT_EQ(MapChecksum(a.get(), p), 0x947847A9A8A38014ull);
  EXPECT_EQ(BadTiles(a.get()), "");

  kv_mapgen_generate_style(&q, b.get(), 6, KV_MAPGEN_STYLE_ATOLLS);
  EXPECT_EQ(b->width, 3840);
  EXPECT_EQ(b->height, 3200);
  EXPECT_EQ(BadTiles(b.get()), "");
  kv_mapgen_generate_alternate(&q, b.get(), 1000);
  EXPECT_EQ(b->width, 3840);
  EXPECT_EQ(BadTiles(b.get()), "");
}

}  // namespace
