// The bit-plane expansion of a tile row: shared by the PPU's drawing files and the
// renderer's tile caches, which expand the same VRAM rows.
#pragma once

#include <cstdint>

// Bit-plane expansion: for a plane byte, 8 bytes (column 0 first) holding that plane's bit
// of each column in bit 0. `rev` is the horizontally flipped order.
struct PpuPlaneLut {
  uint64_t fwd[256];
  uint64_t rev[256];
};
constexpr PpuPlaneLut ppu_makePlaneLut() {
  PpuPlaneLut l{};
  for (int b = 0; b < 256; b++)
    for (int c = 0; c < 8; c++) {
      if ((b >> (7 - c)) & 1) l.fwd[b] |= uint64_t(1) << (8 * c);
      if ((b >> c) & 1) l.rev[b] |= uint64_t(1) << (8 * c);
    }
  return l;
}
inline constexpr PpuPlaneLut kPpuPlaneLut = ppu_makePlaneLut();
// The 8 pixels of a tile row (byte c = column c) from its planes: bits 0-7 plane 0, 8-15
// plane 1, 16-23 plane 2, 24-31 plane 3 (2bpp rows use the low 16 bits only).
inline uint64_t ppu_rowPixels(uint32_t planes, bool four, bool hflip) {
  const uint64_t *t = hflip ? kPpuPlaneLut.rev : kPpuPlaneLut.fwd;
  uint64_t v = t[planes & 0xFF] | t[(planes >> 8) & 0xFF] << 1;
  if (four) v |= t[(planes >> 16) & 0xFF] << 2 | t[planes >> 24] << 3;
  return v;
}
