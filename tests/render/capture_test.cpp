// Native capture of PPU lines and the sliver recorder: which PPU states the capture can
// reproduce, lazy block rendering against the whole line, and the full and descriptor
// capture forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "render/renderer_internal.h"
#include "render_fixture.h"
#include "snes/ppu_renderer_iface.h"

using namespace rtest;

namespace {

// Checks the sliver recorder and the line capture by feeding a synthetic PPU hand-made input and
// comparing the words that come out. Slivers are queued with KvObjBegin and KvObjAppend, then read
// back pixel by pixel or passed on by KvNativePpuCaptureRaw. KvObjAppend takes no PPU, so a line
// must be begun and filled before the next one begins. Tests that queue slivers hold this guard,
// which installs the hooks and removes them at scope end.
struct Hooks {
  Hooks() { KvPpuSetRendererHooks(KvObjListHooks()); }
  ~Hooks() { KvPpuSetRendererHooks(nullptr); }
};

// Low half is x in two's complement, high half the line entry without its pixel value: Word0(-274,
// 1, 2) gives 0x2090FEEE.
uint32_t Word0(int x, int palette, int priority) {
  return uint32_t(uint16_t(int16_t(x))) | uint32_t(0x80 + palette * 16 + (priority << 12 & 0xF000)) << 16;
}
// The sliver covers pixels first to end - 1, so first 3 and end 8 draw five pixels; equal values
// draw none.
uint32_t Word1(uint32_t vram, bool flip, int first, int end) {
  return (vram & 0x7FFF) | (flip ? 0x8000u : 0) | uint32_t(first) << 16 | uint32_t(end) << 20;
}

void ClearLine(Ppu *p) {
  for (auto &e : p->objLine) e = PPU_EMPTY_ENTRY;
}

TEST(NativeCapture, SupportedStates) {
  // Bit 4 of bgmode selects 16 x 16 BG1 tiles and is refused; bit 7 concerns BG4, which mode 1
  // lacks. Mosaic counts only with both a size and a layer: 0x10 and 0x07 pass, 0x11 does not.
  struct Case {
    uint8_t bgmode, mosaic;
    bool want;
  } cases[] = {{0x01, 0, true}, {0x09, 0, true}, {0x11, 0, false}, {0x81, 0, true}, {0x00, 0, false},
               {0x01, 0x10, true}, {0x01, 0x07, true}, {0x01, 0x11, false}};
  for (const Case &k : cases) {
    auto p = NewPpu();
    p->bgmode = k.bgmode;
    p->mosaic = k.mosaic;
    EXPECT_EQ(KvNativePpuSupportedRule(p.get()), k.want) << std::hex << int(k.bgmode) << "/" << int(k.mosaic);
  }
  auto p = NewPpu();
  p->bgmode = 1;
  // Bit 7 is forced blanking, which rules out a mode that passes above.
  p->inidisp = 0x8F;
  EXPECT_FALSE(KvNativePpuSupportedRule(p.get()));
}

TEST(NativeCapture, SliverColumnsClipAtTheLineStart) {
  Hooks hooks;
  auto p = NewPpu();
  ClearLine(p.get());
  KvObjBegin(p.get());
  // The sliver starts two pixels left of the first column read, but its pixels 3 to 7 land on -271
  // to -267.
  KvObjAppend(Word0(-274, 1, 2), Word1(0, false, 3, 8), 0x000000FFu);  // plane 0 set: pixel 1 everywhere
  for (int x = -272; x < -262; x++) {
    const uint16_t e = KvObjPixel(p.get(), x);
    const bool drawn = x >= -271 && x <= -267;
    EXPECT_EQ(e, drawn ? uint16_t(0x2000 | (0x80 + 16 + 1)) : uint16_t(PPU_EMPTY_ENTRY)) << x;
  }
  // Another PPU reads its own line untouched.
  auto other = NewPpu();
  other->objLine[10 + PPU_LINE_ORIGIN] = 0x1234;
  EXPECT_EQ(KvObjPixel(other.get(), 10), 0x1234);
  KvObjInvalidate(p.get());
}

TEST(NativeCapture, LazyBlocksEqualTheWholeLine) {
  Hooks hooks;
  std::mt19937 rng(7);
  auto lazy = NewPpu(), whole = NewPpu();
  for (int round = 0; round < 3; round++) {
    std::vector<std::array<uint32_t, 3>> list;
    for (int k = 0; k < 60; k++) {
      const int first = int(rng() % 8), end = first + int(rng() % (9 - first));
      list.push_back({Word0(int(rng() % 800) - 272, int(rng() % 8), int(rng() % 4) * 4),
                      Word1(rng(), rng() & 1, first, end), uint32_t(rng())});
    }
    KvObjBegin(whole.get());
    for (auto &sl : list) KvObjAppend(sl[0], sl[1], sl[2]);
    // Renders everything into objLine, so the comparison below can read the reference straight
    // from the array.
    KvObjMaterialize(whole.get());
    KvObjBegin(lazy.get());
    for (auto &sl : list) KvObjAppend(sl[0], sl[1], sl[2]);
    for (int x = -272; x < 528; x += 3) (void)KvObjPixel(lazy.get(), x);  // some blocks first
    // Columns already read are read again, so a block must give the same pixels on a second visit.
    for (int x = -272; x < 528; x++)
      ASSERT_EQ(KvObjPixel(lazy.get(), x), whole->objLine[x + PPU_LINE_ORIGIN]) << "round " << round << " x " << x;
  }
  KvObjInvalidate(lazy.get());
  KvObjInvalidate(whole.get());
}

struct CaptureCache {
  KvTerrainCache cache{};
  CaptureCache() {
    EXPECT_TRUE(KvTerrainResize(&cache, 256, 4));
    cache.resources_capacity = KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS;
    cache.resources = static_cast<uint32_t *>(std::calloc(cache.resources_capacity, 4));
    cache.vram_snapshots = 1;
    // Points each row at the one zero-filled snapshot, which lets a capture refer to it instead of
    // copying tile data.
    for (uint32_t r = 0; r < 4; r++) cache.rows[r].w[KV_ROW_SNAPSHOT] = KV_RES_SNAPSHOTS;
  }
  ~CaptureCache() { KvTerrainDestroy(&cache); }
  const uint32_t *native(int r) const { return cache.native_rows[r].w; }
  // Overlays hold two words per pixel, the object word second: row 1, x 5 at width 256 is index
  // 523.
  uint32_t obj_word(int r, int x) const { return cache.overlays[(size_t(r) * cache.width + size_t(x)) * 2 + 1]; }
};

TEST(NativeCapture, NinetySliversTravelAsDescriptorsNinetyOneAsPixels) {
  Hooks hooks;
  for (int n : {90, 91}) {
    auto p = NewPpu();
    p->bgmode = 1;
    ClearLine(p.get());
    CaptureCache c;
    KvObjBegin(p.get());
    for (int k = 0; k < n; k++) KvObjAppend(Word0(k * 2, 0, 4), Word1(uint32_t(k), false, 0, 8), 0x000000FFu);
    KvNativePpuCaptureRaw(&c.cache, p.get(), 1, 11);
    const uint32_t flags = c.native(1)[KV_NATIVE_FLAGS];
    EXPECT_EQ(flags & 4, 4u) << n;  // descriptor form: the snapshot is whole
    if (n == 90) {
      EXPECT_EQ(flags & 8, 8u);
      EXPECT_EQ((flags >> 8) & 0x7F, 90u);
      // Groups are 66 words apart and take 30 slivers each, so 89 = 2 * 30 + 29 and its words are
      // 199 and 200.
      EXPECT_EQ(c.native(1)[9 + 66 * 2 + 2 * 29], Word0(89 * 2, 0, 4));  // sliver 89: group 2, slot 29
      EXPECT_EQ(c.native(1)[9 + 66 * 2 + 2 * 29 + 1], Word1(89, false, 0, 8));
      EXPECT_EQ(c.obj_word(1, 5), 0u);
    } else {
      EXPECT_EQ(flags & 8, 0u);
      EXPECT_EQ(c.obj_word(1, 5), uint32_t(0x80 + 1) | 4u << 8);  // rendered pixel, priority in bits 8-11
    }
    KvObjInvalidate(p.get());
  }
}

TEST(NativeCapture, FullFormFetchesTileColumnsAndRegisters) {
  auto p = NewPpu();
  p->bgmode = 1;
  p->bgsc[1] = 0x04;  // BG2 tilemap at 0x0400
  p->bg12nba = 0x20;  // BG2 characters at 0x2000
  // Scroll 11 is one whole tile plus 3 pixels, hence first tilemap column 1 and fine scroll 3.
  p->hofs[1] = 8 + 3;
  p->vofs[1] = 4;
  p->tm = 0x13;
  p->cgadsub = 0x41;
  p->coldata = 0x1234;
  p->cgram[7] = 0x7FFF;
  // Line 11 + vertical scroll 4 = row 15: tilemap row 1, character row 7 (or 0 flipped).
  p->vram[0x0400 + 32 + 1] = 0x0005;
  p->vram[0x0400 + 32 + 2] = 0x8006;
  p->vram[0x2000 + 5 * 16 + 7] = 0xAAAA;
  // A 4-bit character keeps planes 2 and 3 eight words after planes 0 and 1.
  p->vram[0x2000 + 5 * 16 + 7 + 8] = 0x5555;
  p->vram[0x2000 + 6 * 16 + 0] = 0x1111;
  CaptureCache c;
  std::free(c.cache.resources);
  c.cache.resources = nullptr;  // no snapshot: the full form
  KvNativePpuCaptureRaw(&c.cache, p.get(), 2, 11);
  const uint32_t *n = c.native(2);
  EXPECT_EQ(n[KV_NATIVE_FLAGS] & 4, 0u);
  EXPECT_EQ(n[KV_NATIVE_FINE + 1], 3u);
  // Skips BG1's 66 words; each column is a pixel word followed by its tilemap entry.
  const uint32_t *bg2 = n + KV_NATIVE_LAYER + 66;
  EXPECT_EQ(bg2[0], 0xAAAAu | 0x5555u << 16);  // column 0 of the capture is tilemap column 1
  EXPECT_EQ(bg2[1], 0x0005u);
  EXPECT_EQ(bg2[2], 0x1111u);  // vertically flipped: character row 0
  EXPECT_EQ(bg2[3], 0x8006u);
  const KvCaptureRow &r = c.cache.rows[2];
  EXPECT_EQ(r.w[KV_ROW_TM], 0x13u);
  EXPECT_EQ(r.w[KV_ROW_FLAGS], 0x41u);
  EXPECT_EQ(r.w[KV_ROW_FIXED], 0x1234u);
  EXPECT_EQ(r.w[KV_ROW_COLOUR_TABLE + 31], uint32_t(Level(31)));
  EXPECT_EQ(c.cache.palette[2 * 256 + 7], 0x7FFFu);
}

}  // namespace
