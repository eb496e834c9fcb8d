// Frame blend and flash guard on small synthetic frames.
#include <gtest/gtest.h>

#include <vector>

#include "launcher/frame_filters.h"

namespace {

// Checks two filters that work on pixels in place: the blend, which averages a frame with the one
// before it, and the flash guard, which limits how far a frame may move from the last one shown.
// Both carry state from call to call, so the order of frames within a test matters and each test
// creates its own filter. Most frames are a single colour, so one pixel can stand for the whole
// picture. The pitch argument is in bytes, four per pixel.
std::vector<uint32_t> Solid(int w, int h, uint32_t colour) { return std::vector<uint32_t>(size_t(w) * h, colour); }

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

TEST(BlendFrame, FirstFrameAfterCreateResetOrResizeIsUnchanged) {
  VantorFrameBlend *b = vantor_frame_blend_create();
  auto f = Solid(4, 2, kBlack);
  // Returns 0 because there is nothing to blend with yet, but the frame is kept as history for the
  // next call.
  EXPECT_EQ(vantor_frame_blend_apply(b, f.data(), 4, 2, 16), 0);
  auto g = Solid(4, 2, kWhite);
  EXPECT_EQ(vantor_frame_blend_apply(b, g.data(), 4, 2, 16), 1);
  // (0 + 255) / 2 rounds down to 127, or 0x7F. Alpha is averaged too and stays 0xFF because both
  // frames are opaque.
  EXPECT_EQ(g[0], 0xFF7F7F7Fu);
  vantor_frame_blend_reset(b);
  auto h = Solid(4, 2, kWhite);
  // The history was white as well, so a blend would give the same pixels; only the return value
  // shows that the reset worked.
  EXPECT_EQ(vantor_frame_blend_apply(b, h.data(), 4, 2, 16), 0);
  EXPECT_EQ(h[0], kWhite);
  auto r = Solid(2, 2, kBlack);
  EXPECT_EQ(vantor_frame_blend_apply(b, r.data(), 2, 2, 8), 0);  // size change
  EXPECT_EQ(r[0], kBlack);
  vantor_frame_blend_destroy(b);
}

TEST(BlendFrame, AveragesEachByteWithFloorAndHoldingKeepsHistory) {
  VantorFrameBlend *b = vantor_frame_blend_create();
  uint32_t hold_fresh = kWhite;
  EXPECT_EQ(vantor_frame_blend_apply_holding(b, &hold_fresh, 1, 1, 4), 0);
  // A holding call does not store its frame, so the history is still empty after it.
  EXPECT_EQ(b->has_history, 0);
  uint32_t p = 0xFF000000u;  // opaque black
  vantor_frame_blend_apply(b, &p, 1, 1, 4);
  uint32_t q = 0xFFFFFFFFu;  // opaque white
  EXPECT_EQ(vantor_frame_blend_apply(b, &q, 1, 1, 4), 1);
  EXPECT_EQ(q, 0xFF7F7F7Fu);
  // History is now the white frame; two holding calls blend with it and keep it.
  uint32_t a = 0x00000000u, c = 0x00000000u;
  EXPECT_EQ(vantor_frame_blend_apply_holding(b, &a, 1, 1, 4), 1);
  EXPECT_EQ(vantor_frame_blend_apply_holding(b, &c, 1, 1, 4), 1);
  EXPECT_EQ(a, 0x7F7F7F7Fu);
  // Had the first holding call stored its black input, this would be 0; had it stored its result,
  // it would be 0x3F.
  EXPECT_EQ(c, 0x7F7F7F7Fu);
  // Odd sums round down per byte: 0x01 and 0x02 -> 0x01.
  uint32_t x = 0x01010101u, y = 0x02020202u;
  vantor_frame_blend_reset(b);
  vantor_frame_blend_apply(b, &x, 1, 1, 4);
  EXPECT_EQ(vantor_frame_blend_apply(b, &y, 1, 1, 4), 1);
  EXPECT_EQ(y, 0x01010101u);
  vantor_frame_blend_destroy(b);
}

TEST(BlendFrame, RowPitchWithGapsIsHonoured) {
  VantorFrameBlend *b = vantor_frame_blend_create();
  // 2x2 frame in rows of 3 words; the gap word must never change.
  std::vector<uint32_t> f = {kBlack, kBlack, 0x12345678u, kBlack, kBlack, 0x12345678u};
  vantor_frame_blend_apply(b, f.data(), 2, 2, 12);
  std::vector<uint32_t> g = {kWhite, kWhite, 0x12345678u, kWhite, kWhite, 0x12345678u};
  EXPECT_EQ(vantor_frame_blend_apply(b, g.data(), 2, 2, 12), 1);
  // With a pitch of 12 bytes, row 1 starts at word 3. Reading the rows as packed would take the
  // gap word for a pixel.
  EXPECT_EQ(g[3], 0xFF7F7F7Fu);
  EXPECT_EQ(g[2], 0x12345678u);
  EXPECT_EQ(g[5], 0x12345678u);
  vantor_frame_blend_destroy(b);
}

TEST(BlendArguments, ShortPitchAndBadSizesChangeNothing) {
  VantorFrameBlend *b = vantor_frame_blend_create();
  VantorFlashGuard *g = vantor_flash_guard_create();
  auto f = Solid(4, 1, kWhite);
  // Four pixels need 16 bytes, so a pitch of 15 is refused.
  EXPECT_EQ(vantor_frame_blend_apply(b, f.data(), 4, 1, 15), 0);
  EXPECT_EQ(vantor_flash_guard_apply(g, f.data(), 4, 1, 15), 0);
  EXPECT_EQ(vantor_frame_blend_apply(b, f.data(), 0, 1, 16), 0);
  EXPECT_EQ(vantor_flash_guard_apply(g, nullptr, 4, 1, 16), 0);
  // Refused calls leave no trace: no frame is counted and no history is allocated.
  EXPECT_EQ(g->frames, 0u);
  EXPECT_EQ(b->history, nullptr);
  EXPECT_EQ(vantor_frame_blend_apply(nullptr, f.data(), 4, 1, 16), 0);
  vantor_frame_blend_destroy(nullptr);
  vantor_flash_guard_destroy(nullptr);
  vantor_frame_blend_destroy(b);
  vantor_flash_guard_destroy(g);
}

TEST(BlendFlashGuard, LimitClampsAndZeroSwitchesOff) {
  VantorFlashGuard *g = vantor_flash_guard_create();
  EXPECT_EQ(vantor_flash_guard_get_limit(g), 12);
  vantor_flash_guard_set_limit(g, 300);
  // Limits are clamped to 0 to 255, so 300 becomes 255 and -5 becomes 0.
  EXPECT_EQ(vantor_flash_guard_get_limit(g), 255);
  vantor_flash_guard_set_limit(g, -5);
  EXPECT_EQ(vantor_flash_guard_get_limit(g), 0);
  auto f = Solid(8, 4, kWhite);
  EXPECT_EQ(vantor_flash_guard_apply(g, f.data(), 8, 4, 32), 0);
  VantorFlashGuardStats s;
  vantor_flash_guard_get_stats(g, &s);
  // With a limit of 0 the guard does not even count the frame.
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(vantor_flash_guard_get_limit(nullptr), 0);
  vantor_flash_guard_get_stats(nullptr, &s);
  EXPECT_EQ(s.frames, 0u);
  vantor_flash_guard_destroy(g);
}

// One frame through the guard; returns the blue byte of pixel 0 after it.
struct Guard {
  VantorFlashGuard *g = vantor_flash_guard_create();
  ~Guard() { vantor_flash_guard_destroy(g); }
  // Each call builds a new frame, so the guard's edits never feed back as input. It also checks
  // that the frame stays uniform and keeps its alpha, which lets the blue byte speak for a grey
  // frame.
  int Show(uint32_t colour, int *limited = nullptr) {
    auto f = Solid(8, 4, colour);
    int r = vantor_flash_guard_apply(g, f.data(), 8, 4, 32);
    if (limited) *limited = r;
    for (uint32_t p : f) EXPECT_EQ(p, f[0]);
    EXPECT_EQ(f[0] >> 24, colour >> 24);
    return int(f[0] & 0xFF);
  }
};

TEST(BlendFlashGuard, SingleJumpIsEasedOverTwoFramesThenPasses) {
  Guard gd;
  int lim = -1;
  EXPECT_EQ(gd.Show(kBlack, &lim), 0);
  EXPECT_EQ(lim, 0);
  EXPECT_EQ(gd.Show(kWhite, &lim), 11);  // k = 12*256/255 = 12; floor(255*12/256) = 11
  EXPECT_EQ(lim, 1);
  EXPECT_EQ(gd.Show(kWhite, &lim), 22);  // delta 244, k = 3072/244 = 12: 11 + floor(244*12/256)
  EXPECT_EQ(lim, 1);
  // At most two frames in a row are eased here. The third shows the full white, so a lasting scene
  // change arrives after a short delay, and the run counter starts again.
  EXPECT_EQ(gd.Show(kWhite, &lim), 255);
  EXPECT_EQ(lim, 0);
  EXPECT_EQ(gd.g->run, 0);
  // Downward from white: 255 + floor(-255*12/256) = 243.
  EXPECT_EQ(gd.Show(kBlack, &lim), 243);
  EXPECT_EQ(lim, 1);
}

TEST(BlendFlashGuard, AlternatingFramesHoldWithOneFlip) {
  Guard gd;
  int lim = 0;
  EXPECT_EQ(gd.Show(kBlack), 0);
  EXPECT_EQ(gd.Show(kWhite, &lim), 11);
  EXPECT_EQ(lim, 1);
  EXPECT_EQ(gd.Show(kBlack, &lim), 0);  // a change back: one flip, hold starts, passes unchanged
  EXPECT_EQ(lim, 0);
  EXPECT_EQ(gd.g->flips, 1u);
  EXPECT_EQ(gd.g->hold, 44);
  // 120 more alternating frames: white is held at 11 each time, and the checks below find the
  // guard still active with no second flip counted.
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(gd.Show(kWhite), 11);
    EXPECT_EQ(gd.Show(kBlack), 0);
  }
  VantorFlashGuardStats s;
  vantor_flash_guard_get_stats(gd.g, &s);
  EXPECT_EQ(s.flips, 1u);
  EXPECT_EQ(s.active, 1);
  // Three frames before the loop plus 2 * 60 inside it.
  EXPECT_EQ(s.frames, 123u);
  // Records the full step from black to white, not the 11 that was let through.
  EXPECT_EQ(s.max_delta, 255);
  // Reset keeps the statistics; the first frame after it is not limited.
  vantor_flash_guard_reset(gd.g);
  // The last frame shown was black, so white would be cut to 11 if the reset had kept it or the
  // hold.
  EXPECT_EQ(gd.Show(kWhite, &lim), 255);
  EXPECT_EQ(lim, 0);
  vantor_flash_guard_get_stats(gd.g, &s);
  EXPECT_EQ(s.flips, 1u);
  EXPECT_EQ(s.frames, 124u);
  EXPECT_EQ(s.active, 0);
}

TEST(BlendFlashGuard, AveragesSampleEveryFourthColumnOfEverySecondRow) {
  // 5x3 frame: sampled pixels are (0,0), (4,0), (0,2), (4,2); the rest are white.
  VantorFlashGuard *g = vantor_flash_guard_create();
  std::vector<uint32_t> f(15, kWhite);
  // Index is y * 5 + x, so (0,2) is 10 and (4,2) is 14. An average over all 15 pixels would come
  // out far above 0, since 11 of them are white.
  for (int idx : {0, 4, 10, 14}) f[idx] = kBlack;
  vantor_flash_guard_apply(g, f.data(), 5, 3, 20);
  EXPECT_EQ(g->in_blue, 0);
  EXPECT_EQ(g->in_red, 0);
  // 1x1 frame: its pixel is the average; height 1 samples row 0 only.
  uint32_t one = 0xFF102030u;
  VantorFlashGuard *h = vantor_flash_guard_create();
  vantor_flash_guard_apply(h, &one, 1, 1, 4);
  // Three different bytes show that the channels are not swapped: red is the second highest byte
  // and blue the lowest.
  EXPECT_EQ(h->in_red, 0x10);
  EXPECT_EQ(h->in_green, 0x20);
  EXPECT_EQ(h->in_blue, 0x30);
  vantor_flash_guard_destroy(g);
  vantor_flash_guard_destroy(h);
}

}  // namespace
