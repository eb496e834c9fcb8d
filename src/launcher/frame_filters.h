// Post-processing filters a game host may run on each finished ARGB8888 frame (one
// 32-bit word 0xAARRGGBB per pixel, rows `pitch` bytes apart): a two-frame blend that
// steadies flicker transparency, and a flash guard that eases large brightness jumps.
// Each object is used from one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct VantorFrameBlend {
  uint32_t *history;
  size_t capacity;
  int32_t width, height;
  int32_t has_history;
} VantorFrameBlend;

typedef struct VantorFlashGuard {
  uint32_t *history;
  size_t capacity;
  int32_t width, height;
  int32_t has_history;
  int32_t limit;
  int32_t out_blue, out_green, out_red;
  int32_t in_blue, in_green, in_red;
  int32_t run;
  int32_t last_sign;
  int32_t hold;
  uint64_t frames;
  uint64_t limited;
  uint64_t flips;
  int32_t max_delta;
} VantorFlashGuard;

typedef struct VantorFlashGuardStats {
  uint64_t frames;
  uint64_t limited;
  uint64_t flips;
  int32_t max_delta;
  int32_t active;
} VantorFlashGuardStats;

VantorFrameBlend *vantor_frame_blend_create(void);
void vantor_frame_blend_destroy(VantorFrameBlend *blend);
void vantor_frame_blend_reset(VantorFrameBlend *blend);
int vantor_frame_blend_apply(VantorFrameBlend *blend, uint32_t *pixels, int width, int height, size_t pitch);
int vantor_frame_blend_apply_holding(VantorFrameBlend *blend, uint32_t *pixels, int width, int height,
                                     size_t pitch);

VantorFlashGuard *vantor_flash_guard_create(void);
void vantor_flash_guard_destroy(VantorFlashGuard *guard);
void vantor_flash_guard_set_limit(VantorFlashGuard *guard, int limit);
int vantor_flash_guard_get_limit(const VantorFlashGuard *guard);
void vantor_flash_guard_reset(VantorFlashGuard *guard);
int vantor_flash_guard_apply(VantorFlashGuard *guard, uint32_t *pixels, int width, int height, size_t pitch);
void vantor_flash_guard_get_stats(const VantorFlashGuard *guard, VantorFlashGuardStats *out);

}  // extern "C"
