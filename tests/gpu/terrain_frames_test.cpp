// The GPU terrain pass against the CPU resolvers on whole renderer frames: the beam
// driver's native capture with deferred terrain in the margins, at two view sizes.
#include <gtest/gtest.h>

#include "gpu/terrain_compare.h"
#include "render/render_fixture.h"

using namespace rtest;

namespace {

TEST(GpuTerrainFrames, NativeCaptureAndMarginsEqualTheCpuSlow) {
  KV_NEED_GPU(device);
  struct Case {
    const char *name;
    KvViewport view;
    bool roofs;
  } cases[] = {{"frame_320", View(320, 224, 32, 0), false}, {"frame_384_roofs", View(384, 240, 64, 8), true}};
  for (const Case &k : cases) {
    City c;
    auto s = NewState(c.rom.data(), c.rom.size());
    ASSERT_TRUE(KvRendererResize(s.get(), k.view));
    ASSERT_TRUE(KvRendererDeferTerrain(s.get(), true));
    Frame f(c.ppu.get());
    RunFrame(s.get(), c, f);
    if (k.roofs) {
      for (int r = 4; r < 8; r++)
        for (int col = 6; col < 14; col++) c.SetMap(col, r, 5);
      RunFrame(s.get(), c, f);
    }
    ASSERT_GT(s->cache.deferred_count, 0u) << k.name;
    const gputest::Composed got = gputest::ComposeAndCompare(device, s.get(), k.name);
    EXPECT_EQ(got.width, k.view.width);
    EXPECT_EQ(got.height, k.view.height);
  }
}

// A frame without deferred pixels does no GPU work.
TEST(GpuTerrainFrames, NothingDeferredNothingComposed) {
  KV_NEED_GPU(device);
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(320, 224, 32, 0)));
  Frame f(c.ppu.get());
  RunFrame(s.get(), c, f);
  ASSERT_EQ(s->cache.deferred_count, 0u);
  KvGpuTerrain *pass = gputest::SharedPass(device);
  ASSERT_NE(pass, nullptr);
  const uint64_t frames = KvGpuTerrainLastTimes(pass).frames;
  int w = -1, h = -1;
  EXPECT_EQ(KvGpuTerrainCompose(pass, s.get(), &w, &h), nullptr);
  EXPECT_EQ(KvGpuTerrainLastTimes(pass).frames, frames);
}

}  // namespace
