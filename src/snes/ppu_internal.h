// Helpers shared by the PPU's drawing files.
#pragma once

#include <cstdint>

#include "snes/ppu.h"

inline void ppu_fillLine(uint16_t *line, uint16_t value) {
  for (int i = 0; i < PPU_LINE_ENTRIES; i++) line[i] = value;
}
// A band [first, end) of lines is active on `line` when first <= line < end.
bool ppu_bandActive(const uint8_t band[2], int line);
// Object line entry base (without the pixel value) for palette p (0-7) and priority q (0-3).
inline uint16_t ppu_objEntryBase(int palette, int priority) {
  return uint16_t(((priority << 14) ^ 0x2000) | ((palette >= 4 ? 4 : 6) << 8) | 0x80 | palette << 4);
}
