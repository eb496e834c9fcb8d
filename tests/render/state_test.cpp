// The renderer record's lifecycle: Init, Resize (accepted and refused viewports, growth
// that never shrinks) and Destroy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "render/renderer_state.h"

namespace {

// Drives a heap-allocated KvRendererState through its lifecycle functions and compares its fields
// after each call. NewState hands out an initialized record, and the StatePtr holding it runs
// KvRendererDestroy before delete, so buffers are released even when an ASSERT leaves a test
// early. Each test must therefore leave the record in a state that Destroy accepts.
struct StateDeleter {
  void operator()(KvRendererState *s) const {
    KvRendererDestroy(s);
    delete s;
  }
};
using StatePtr = std::unique_ptr<KvRendererState, StateDeleter>;

StatePtr NewState() {
  StatePtr s(new KvRendererState);
  KvRendererInit(s.get(), nullptr, 0, true);
  return s;
}

KvViewport View(int w, int h, int x, int y) { return KvViewport{w, h, x, y, 1.0, 1.0}; }

TEST(RendererState, InitZeroesAndSetsItsDefaults) {
  auto s = NewState();
  // The pattern makes each zero checked below the work of Init, not of a fresh allocation. It also
  // turns the pointers into garbage, so Init has to overwrite them without freeing, and must run
  // before the deleter sees them.
  std::memset(static_cast<void *>(s.get()), 0x5A, sizeof(KvRendererState));
  static const uint8_t rom[4] = {1, 2, 3, 4};
  KvRendererInit(s.get(), rom, sizeof rom, false);
  EXPECT_EQ(s->rom, rom);
  EXPECT_EQ(s->rom_size, 4u);
  EXPECT_EQ(s->is_us, 0);
  EXPECT_EQ(s->wood_layer, -1);
  EXPECT_EQ(s->title_row.sprite, -1);
  EXPECT_EQ(s->pixels, nullptr);
  EXPECT_EQ(s->zoom, 0.0);
  EXPECT_EQ(s->spans_off, 0);  // KV_TERRAIN_SPANS is unset in the test environment
  EXPECT_EQ(s->cache.tiles, nullptr);
  s->rom = nullptr;
}

TEST(RendererState, ResizeAcceptsTheRangeAndRefusesTheRest) {
  // Accepted sizes run from 256x224 to 4096x4096, and the 256x224 core must fit inside: x reaches
  // at most width - 256 and y at most height - 224. For 300x300 the limits are 44 and 76, so 45,77
  // is one too far on both axes.
  struct Case {
    KvViewport v;
    bool ok;
  } cases[] = {
      {View(256, 224, 0, 0), true},     {View(4096, 4096, 3840, 3872), true},
      {View(400, 224, 72, 0), true},    {View(255, 224, 0, 0), false},
      {View(4097, 224, 0, 0), false},   {View(256, 223, 0, 0), false},
      {View(256, 4097, 0, 0), false},   {View(256, 224, 1, 0), false},
      {View(256, 224, -1, 0), false},   {View(300, 224, 0, 1), false},
      {View(300, 300, 0, -1), false},   {View(300, 300, 45, 77), false},
  };
  for (const Case &c : cases) {
    auto s = NewState();
    ASSERT_TRUE(KvRendererResize(s.get(), View(320, 240, 32, 8)));
    EXPECT_EQ(KvRendererResize(s.get(), c.v), c.ok) << c.v.width << "x" << c.v.height << " core " << c.v.x << ","
                                                    << c.v.y;
    const KvViewport now = KvRendererView(s.get());
    // A refused viewport must leave the earlier 320x240 one in force.
    const KvViewport want = c.ok ? c.v : View(320, 240, 32, 8);
    EXPECT_EQ(now.width, want.width);
    EXPECT_EQ(now.height, want.height);
    EXPECT_EQ(now.x, want.x);
    EXPECT_EQ(now.y, want.y);
    EXPECT_EQ(s->pending_view.width, want.width);
  }
}

TEST(RendererState, BuffersGrowAndNeverShrink) {
  auto s = NewState();
  ASSERT_TRUE(KvRendererResize(s.get(), View(640, 480, 0, 0)));
  const uint64_t big = s->pixel_capacity;
  EXPECT_EQ(big, 640u * 480u);
  uint32_t *const buffer = s->pixels;
  uint16_t *const planes = s->snapshot_tiles;
  ASSERT_NE(s->ppu_shadow, nullptr);
  ASSERT_NE(s->overlay, nullptr);
  ASSERT_NE(s->change_plane, nullptr);
  ASSERT_NE(s->chunk_revisions, nullptr);
  s->pixels[5] = 0xFFFFFFFFu;
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  EXPECT_EQ(s->pixel_capacity, big);
  EXPECT_EQ(s->pixels, buffer);
  EXPECT_EQ(s->snapshot_tiles, planes);
  EXPECT_EQ(s->pixels[5], 0u);  // the new size starts cleared
  // 1024 * 600 = 614400 pixels exceed the 307200 held so far, so the pixel buffer must grow and
  // the saved pointer may no longer be valid.
  ASSERT_TRUE(KvRendererResize(s.get(), View(1024, 600, 0, 0)));
  EXPECT_EQ(s->pixel_capacity, 1024u * 600u);
  EXPECT_EQ(s->snapshot_tiles, planes);  // the planes are sized once
}

TEST(RendererState, ResizeClearsTheGridSlotsButKeepsItsValidFlag) {
  auto s = NewState();
  s->grid_scratch.slot_count = 4;
  // Slot 5 lies beyond slot_count, so clearing just the counted slots would fail here.
  s->grid_scratch.slots[5].length = 9;
  s->grid_scratch.grid_valid = 1;
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  EXPECT_EQ(s->grid_scratch.slot_count, 0u);
  EXPECT_EQ(s->grid_scratch.slots[5].length, 0);
  EXPECT_EQ(s->grid_scratch.grid_valid, 1);
}

TEST(RendererState, DestroyFreesAndZeroes) {
  auto s = NewState();
  ASSERT_TRUE(KvRendererResize(s.get(), View(512, 448, 128, 112)));
  KvRendererDestroy(s.get());
  // Counting raw bytes covers padding and fields no test names.
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(s.get());
  size_t nonzero = 0;
  for (size_t i = 0; i < sizeof(KvRendererState); i++) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  // The deleter destroys the record once more when the test ends.
  KvRendererDestroy(s.get());  // a second destroy is harmless
}

}  // namespace
