// The terrain pass sends the GPU only what changed since its last frame: frames composed one
// after another on one pass, with a row, a VRAM snapshot, the object lists or the whole
// capture changed in between, each equal the CPU picture, and the bytes sent are those of
// the change.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/terrain_compare.h"
#include "render/city_fixture.h"

using namespace rendertest;

namespace {

using gputest::Sent;

TEST(GpuTerrainUpload, OnlyTheChangedRowsAndSnapshotsAreSent) {
  KV_NEED_GPU(device);
  City city;
  KvRendererState *s = city.state;
  s->defer_terrain = 1;
  city.CaptureAll(30 * 8 + 3, 20 * 8 + 5);
  city.DeferAll();
  ASSERT_GT(s->cache.vram_snapshots, 0u);
  KvGpuTerrain *pass = gputest::SharedPass(device);
  ASSERT_NE(pass, nullptr);
  gputest::ComposeAndCompare(device, s, "upload_first");
  EXPECT_GT(Sent(pass), uint64_t(s->width) * s->height * 4) << "a new pass sends everything";

  // Nothing changed: nothing is sent and the picture stays.
  gputest::ComposeAndCompare(device, s, "upload_same");
  EXPECT_EQ(Sent(pass), 0u);

  // One row of the frame turns to plain colour: that row alone goes up.
  std::fill(s->pixels + size_t(s->width) * 40, s->pixels + size_t(s->width) * 41, 0xFF336699u);
  gputest::ComposeAndCompare(device, s, "upload_row");
  EXPECT_EQ(Sent(pass), uint64_t(s->width) * 4);

  // A snapshot's content changes under the same rows: that snapshot alone goes up.
  uint32_t *snap = s->cache.resources + KV_RES_SNAPSHOTS;
  for (uint32_t i = 0; i < KV_RES_SNAPSHOT_WORDS; i += 3) snap[i] ^= 0x00FF00FFu;
  gputest::ComposeAndCompare(device, s, "upload_snapshot");
  EXPECT_EQ(Sent(pass), uint64_t(KV_RES_SNAPSHOT_WORDS) * 4);

  // The view moves: the capture is rebuilt and the frame again equals the CPU's, twice.
  city.CaptureAll(52 * 8 + 1, 33 * 8 + 7);
  city.DeferAll();
  gputest::ComposeAndCompare(device, s, "upload_moved");
  EXPECT_GT(Sent(pass), 0u);
  gputest::ComposeAndCompare(device, s, "upload_moved_same");
  EXPECT_EQ(Sent(pass), 0u);
}

// A frame refused by validation was still sent: the pass keeps track of the GPU's copy, and
// the next frame sends only the snapshot that came back in use.
TEST(GpuTerrainUpload, AFrameRefusedByValidationKeepsTrackOfTheGpuCopy) {
  KV_NEED_GPU(device);
  City city;
  KvRendererState *s = city.state;
  s->defer_terrain = 1;
  city.CaptureAll(30 * 8 + 3, 20 * 8 + 5);
  city.DeferAll();
  KvGpuTerrain *pass = gputest::SharedPass(device);
  ASSERT_NE(pass, nullptr);
  gputest::ComposeAndCompare(device, s, "upload_before_failure");
  // Validation refuses a frame whose GPU copy differs: the snapshot changes on the CPU side
  // while the frame claims none in use, so the GPU keeps its old copy.
  KvGpuTerrainSetValidation(pass, true);
  uint32_t *snap = s->cache.resources + KV_RES_SNAPSHOTS;
  for (uint32_t i = 0; i < KV_RES_SNAPSHOT_WORDS; i++) snap[i] ^= 0x5555AAAAu;
  const uint32_t snapshots = s->cache.vram_snapshots;
  s->cache.vram_snapshots = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(KvGpuTerrainCompose(pass, s, nullptr, nullptr), nullptr);
  testing::internal::GetCapturedStderr();
  KvGpuTerrainSetValidation(pass, false);
  s->cache.vram_snapshots = snapshots;
  gputest::ComposeAndCompare(device, s, "upload_after_failure");
  EXPECT_EQ(Sent(pass), uint64_t(KV_RES_SNAPSHOT_WORDS) * 4) << "the snapshot in use again";
}

}  // namespace
