// The frame filters: the two-frame blend and the flash guard with their create, reset, apply
// and statistics.
#include "launcher/frame_filters.h"

#include <cstdlib>
#include <cstring>

namespace {

// Grows a history buffer to hold at least `words` words; false when memory runs out.
bool GrowHistory(uint32_t **history, size_t *capacity, size_t words) {
  // Capacity is counted in words and does not shrink, so a return to a smaller frame size reuses
  // the larger block.
  if (*history && *capacity >= words) return true;
  void *grown = std::realloc(*history, words * sizeof(uint32_t));
  // A failed realloc leaves the old block valid, so pointer and capacity stay as they were and
  // destroy can still free it.
  if (!grown) return false;
  *history = static_cast<uint32_t *>(grown);
  *capacity = words;
  return true;
}

// The pitch is in bytes, so the offset is added to a byte pointer; added to a word pointer it
// would step four times too far.
uint32_t *Row(uint32_t *pixels, size_t pitch, int y) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + static_cast<size_t>(y) * pitch);
}

struct Averages {
  int blue, green, red;
};

// Every fourth pixel of every second row.
Averages ChannelAverages(uint32_t *pixels, int width, int height, size_t pitch) {
  uint64_t sb = 0, sg = 0, sr = 0;
  uint64_t rows = 0;
  for (int y = 0; y < height; y += 2) {
    const uint32_t *row = Row(pixels, pitch, y);
    for (int x = 0; x < width; x += 4) {
      uint32_t p = row[x];
      sb += p & 0xFF;
      sg += (p >> 8) & 0xFF;
      sr += (p >> 16) & 0xFF;
    }
    ++rows;
  }
  // Samples per row are (width - 1) / 4 + 1: a width of 10 reads x = 0, 4 and 8, and 9 / 4 + 1
  // gives 3.
  uint64_t count = rows * ((static_cast<uint64_t>(width - 1) >> 2) + 1);
  if (count == 0) count = 1;
  return {static_cast<int>(sb / count), static_cast<int>(sg / count), static_cast<int>(sr / count)};
}

// History rows are packed with no pitch gap, so row y starts at word y * width whatever pitch the
// frame has.
void CopyIntoHistory(uint32_t *history, uint32_t *pixels, int width, int height, size_t pitch) {
  for (int y = 0; y < height; ++y)
    std::memcpy(history + static_cast<size_t>(y) * width, Row(pixels, pitch, y), static_cast<size_t>(width) * 4);
}

int Abs(int v) { return v < 0 ? -v : v; }
int Max3(int a, int b, int c) {
  int m = a > b ? a : b;
  return m > c ? m : c;
}

// floor((c - p) * k / 256) for a possibly negative difference.
int FloorScaled(int diff, int k) {
  // Division truncates toward zero, so the negative side is rounded by hand. With diff -3 and k
  // 128, v is -384 and the result is -2, where plain division would give -1.
  int v = diff * k;
  return v >= 0 ? v / 256 : -((-v + 255) / 256);
}

int BlendApply(VantorFrameBlend *blend, uint32_t *pixels, int width, int height, size_t pitch, bool holding) {
  if (!blend || !pixels || width <= 0 || height <= 0 || pitch < static_cast<size_t>(width) * 4) return 0;
  if (width != blend->width || height != blend->height || !blend->history) {
    if (!GrowHistory(&blend->history, &blend->capacity, static_cast<size_t>(width) * height)) return 0;
    blend->width = width;
    blend->height = height;
    // Stored pixels were laid out for the old size, so they must not be mixed with the new frame;
    // this call then just stores its input, or does nothing when holding.
    blend->has_history = 0;
  }
  const int h = blend->has_history;
  if (holding && !h) return 0;
  for (int y = 0; y < height; ++y) {
    uint32_t *row = Row(pixels, pitch, y);
    uint32_t *hist = blend->history + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      // Both words are read before either is written. History receives the unblended p, so a
      // result mixes two input frames and no trail of older ones builds up.
      const uint32_t p = row[x];
      const uint32_t q = hist[x];
      // Averages four bytes at once: shared bits plus half of the differing bits. The mask drops
      // the bit shifted in from the neighbouring byte. For bytes FF and 01: 01 + 7F = 80. Alpha is
      // averaged too.
      if (h) row[x] = (p & q) + (((p ^ q) >> 1) & 0x7F7F7F7Fu);
      if (!holding) hist[x] = p;
    }
  }
  if (!holding) blend->has_history = 1;
  return h;
}

}  // namespace

extern "C" {

VantorFrameBlend *vantor_frame_blend_create(void) {
  return static_cast<VantorFrameBlend *>(std::calloc(1, sizeof(VantorFrameBlend)));
}

void vantor_frame_blend_destroy(VantorFrameBlend *blend) {
  if (!blend) return;
  std::free(blend->history);
  std::free(blend);
}

void vantor_frame_blend_reset(VantorFrameBlend *blend) {
  if (blend) blend->has_history = 0;
}

int vantor_frame_blend_apply(VantorFrameBlend *blend, uint32_t *pixels, int width, int height, size_t pitch) {
  return BlendApply(blend, pixels, width, height, pitch, false);
}

// Blends against the stored frame without replacing it. Until a normal apply has stored a frame of
// this size it returns 0 and leaves the pixels alone.
int vantor_frame_blend_apply_holding(VantorFrameBlend *blend, uint32_t *pixels, int width, int height,
                                     size_t pitch) {
  return BlendApply(blend, pixels, width, height, pitch, true);
}

VantorFlashGuard *vantor_flash_guard_create(void) {
  auto *guard = static_cast<VantorFlashGuard *>(std::calloc(1, sizeof(VantorFlashGuard)));
  if (guard) guard->limit = 12;
  return guard;
}

void vantor_flash_guard_destroy(VantorFlashGuard *guard) {
  if (!guard) return;
  std::free(guard->history);
  std::free(guard);
}

void vantor_flash_guard_set_limit(VantorFlashGuard *guard, int limit) {
  if (!guard) return;
  // A limit of 0 switches the guard off, because apply then returns before it touches pixels,
  // history or counters.
  guard->limit = limit < 0 ? 0 : (limit > 255 ? 255 : limit);
}

int vantor_flash_guard_get_limit(const VantorFlashGuard *guard) { return guard ? guard->limit : 0; }

// Limit, buffer and statistics survive; the next frame is treated as the first one and passes
// unchanged.
void vantor_flash_guard_reset(VantorFlashGuard *guard) {
  if (!guard) return;
  guard->has_history = 0;
  guard->run = 0;
  guard->last_sign = 0;
  guard->hold = 0;
}

// Two comparisons run here: input against the previous input finds swings that change direction,
// and input against the last output decides whether to soften. Returns 1 when the pixels were
// changed.
int vantor_flash_guard_apply(VantorFlashGuard *guard, uint32_t *pixels, int width, int height, size_t pitch) {
  if (!guard || !pixels || width <= 0 || height <= 0 || pitch < static_cast<size_t>(width) * 4 ||
      guard->limit <= 0)
    return 0;
  if (width != guard->width || height != guard->height || !guard->history) {
    if (!GrowHistory(&guard->history, &guard->capacity, static_cast<size_t>(width) * height)) return 0;
    guard->width = width;
    guard->height = height;
    vantor_flash_guard_reset(guard);
  }
  guard->frames += 1;
  const Averages in = ChannelAverages(pixels, width, height, pitch);

  if (guard->has_history) {
    const int db = in.blue - guard->in_blue, dg = in.green - guard->in_green, dr = in.red - guard->in_red;
    const int m = Max3(Abs(db), Abs(dg), Abs(dr));
    const int sum = db + dg + dr;
    const int s = sum > 0 ? 1 : (sum < 0 ? -1 : 0);
    if (m > guard->max_delta) guard->max_delta = m;
    if (m >= guard->limit && sum != 0) {
      if (guard->last_sign != 0 && guard->last_sign != s) {
        // A flip during a running hold belongs to the same episode, so it restarts the countdown
        // without being counted again. The decrement below runs in this same call, so 45 covers 44
        // frames, this one included.
        if (guard->hold == 0) guard->flips += 1;
        guard->hold = 45;
      }
      guard->last_sign = s;
    }
  }
  if (guard->hold > 0) guard->hold -= 1;
  guard->in_blue = in.blue;
  guard->in_green = in.green;
  guard->in_red = in.red;

  if (!guard->has_history) {
    CopyIntoHistory(guard->history, pixels, width, height, pitch);
    guard->out_blue = in.blue;
    guard->out_green = in.green;
    guard->out_red = in.red;
    guard->has_history = 1;
    guard->run = 0;
    return 0;
  }

  const int delta = Max3(Abs(guard->out_blue - in.blue), Abs(guard->out_green - in.green),
                         Abs(guard->out_red - in.red));
  // A single step is softened for at most two frames in a row and then let through, so a scene cut
  // settles quickly. While a hold runs, that cap does not apply.
  if (delta > guard->limit && (guard->run < 2 || guard->hold > 0)) {
    // k is the share of the way to move, in 256ths. Limit 12 and delta 100 give k = 30, so a
    // channel that rises by 100 moves 11 and one that falls by 100 moves 12.
    int k = guard->limit * 256 / delta;
    if (k < 1) k = 1;
    if (k > 255) k = 255;
    for (int y = 0; y < height; ++y) {
      uint32_t *row = Row(pixels, pitch, y);
      uint32_t *hist = guard->history + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const uint32_t c = row[x];
        const uint32_t p = hist[x];
        uint32_t out = c & 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
          const int cc = static_cast<int>((c >> shift) & 0xFF);
          const int pp = static_cast<int>((p >> shift) & 0xFF);
          const int v = pp + FloorScaled(cc - pp, k);
          out |= static_cast<uint32_t>(v & 0xFF) << shift;
        }
        row[x] = out;
        // History keeps the softened pixel, so the next frame is eased from what was shown and not
        // from the raw input.
        hist[x] = out;
      }
    }
    // Rounding and per-pixel differences make the real averages differ from a computed step, so
    // they are measured again on the written pixels.
    const Averages now = ChannelAverages(pixels, width, height, pitch);
    guard->out_blue = now.blue;
    guard->out_green = now.green;
    guard->out_red = now.red;
    guard->run += 1;
    guard->limited += 1;
    return 1;
  }
  guard->run = 0;
  CopyIntoHistory(guard->history, pixels, width, height, pitch);
  guard->out_blue = in.blue;
  guard->out_green = in.green;
  guard->out_red = in.red;
  return 0;
}

void vantor_flash_guard_get_stats(const VantorFlashGuard *guard, VantorFlashGuardStats *out) {
  if (!out) return;
  // Cleared before the guard is tested, so a null guard yields all zeros.
  std::memset(out, 0, sizeof(*out));
  if (!guard) return;
  out->frames = guard->frames;
  out->limited = guard->limited;
  out->flips = guard->flips;
  out->max_delta = guard->max_delta;
  out->active = guard->hold > 0 ? 1 : 0;
}

}  // extern "C"
