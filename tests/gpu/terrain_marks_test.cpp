// The terrain pass sends only what the row builders marked as changed. Whole renderer frames
// (native capture, margins, zoomed rows) are run, changed between frames in each way the
// builders can change them, and composed on one pass: every picture equals the CPU's, the
// upload check finds no change without a mark, and a view held still sends nothing. A change
// planted behind the builders' backs is caught.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gpu/terrain_compare.h"
#include "render/render_fixture.h"

using namespace rtest;

namespace {

using gputest::Sent;

TEST(GpuTerrainMarks, EveryKindOfChangeReachesTheGpuAndNothingElseIsSentSlow) {
  KV_NEED_GPU(device);
  KvGpuTerrain *pass = gputest::SharedPass(device);
  ASSERT_NE(pass, nullptr);
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(384, 240, 64, 8)));
  ASSERT_TRUE(KvRendererDeferTerrain(s.get(), true));
  for (int r = 4; r < 8; r++)
    for (int col = 6; col < 14; col++) c.SetMap(col, r, 5);  // roofs
  c.SyncTilemap();
  Frame f(c.ppu.get());
  Ppu *p = c.ppu.get();
  const struct Step {
    const char *name;
    std::function<void()> change;
    int sends;  // 1 something, 0 nothing, -1 either
  } steps[] = {
      {"marks_first", [] {}, 1},
      {"marks_map_cell_palette",
       [&] { c.SetMap(30, 12, 7), c.SetMap(31, 12, 5), c.SyncTilemap(), p->cgram[1 * 16 + 3] = Bgr(31, 0, 31); }, 1},
      {"marks_snapshot", [&] { Put4bpp(p, City::kChr, 4, [](int x, int y) { return (x ^ y) & 15; }); }, 1},
      {"marks_scroll", [&] { p->hofs[1] = uint16_t(p->hofs[1] + 3), p->vofs[1] = uint16_t(p->vofs[1] + 9); }, 1},
      {"marks_settle", [] {}, -1},  // the core's repair state settles a frame after the scroll
      {"marks_held", [] {}, 0},
      {"marks_zoom", [&] { s->zoom = 2.0; }, 1},
      {"marks_zoom_held", [] {}, 0},
      {"marks_resize", [&] { ASSERT_TRUE(KvRendererResize(s.get(), View(448, 256, 96, 16))); }, 1},
  };
  for (const Step &k : steps) {
    k.change();
    RunFrame(s.get(), c, f);
    ASSERT_GT(s->cache.deferred_count, 0u) << k.name;
    const gputest::Composed got = gputest::ComposeAndCompare(device, s.get(), k.name);
    EXPECT_EQ(got.unmarked, 0u) << k.name << ": a builder changed the cache without marking it";
    if (k.sends == 1) {
      EXPECT_GT(Sent(pass), 0u) << k.name;
    } else if (k.sends == 0) {
      EXPECT_EQ(Sent(pass), 0u) << k.name;
    }
  }
}

TEST(GpuTerrainMarks, AChangeWithoutAMarkIsCaughtAndMarksOutliveAFrameNotComposed) {
  KV_NEED_GPU(device);
  KvGpuTerrain *pass = gputest::SharedPass(device);
  ASSERT_NE(pass, nullptr);
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(384, 240, 64, 8)));
  ASSERT_TRUE(KvRendererDeferTerrain(s.get(), true));
  Frame f(c.ppu.get());
  RunFrame(s.get(), c, f);
  gputest::ComposeAndCompare(device, s.get(), "planted_before");

  // A palette row rewritten behind the builders' backs: the check reports it and sends it.
  uint32_t *row = s->cache.palette + 30 * 256;
  for (int i = 0; i < 256; i++) row[i] ^= 0x1Fu;
  testing::internal::CaptureStderr();
  gputest::Composed got = gputest::ComposeAndCompare(device, s.get(), "planted_caught");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.unmarked, 1u);
  EXPECT_NE(err.find("[gpu terrain] unmarked change: palette bytes 30720-31743"), std::string::npos) << err;
  EXPECT_EQ(Sent(pass), 1024u);

  // Without the check the GPU keeps its stale copy, and pixel validation refuses the frame.
  KvGpuTerrainSetUploadCheck(pass, false);
  KvGpuTerrainSetValidation(pass, true);
  for (int i = 0; i < 256; i++) row[i] ^= 0x3E0u;
  testing::internal::CaptureStderr();
  EXPECT_EQ(KvGpuTerrainCompose(pass, s.get(), nullptr, nullptr), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[gpu terrain] mismatch"), std::string::npos);
  KvGpuTerrainSetValidation(pass, false);
  got = gputest::ComposeAndCompare(device, s.get(), "planted_recovered");  // the check starts afresh
  EXPECT_EQ(got.unmarked, 0u);

  // A marked change waits through a frame that composes nothing.
  c.ppu->cgram[1 * 16 + 2] = Bgr(31, 31, 0);
  RunFrame(s.get(), c, f);
  const uint32_t deferred = s->cache.deferred_count;
  s->cache.deferred_count = 0;
  EXPECT_EQ(KvGpuTerrainCompose(pass, s.get(), nullptr, nullptr), nullptr);
  s->cache.deferred_count = deferred;
  got = gputest::ComposeAndCompare(device, s.get(), "marks_kept");
  EXPECT_EQ(got.unmarked, 0u);
  EXPECT_GT(Sent(pass), 0u);
}

}  // namespace
