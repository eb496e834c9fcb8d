// Small helpers of the world hook (world_hook.cpp) and the fast per-cell steps
// (cell_steps.cpp), inline for the per-instruction and per-cell paths.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"
#include "snes/le_bytes.h"
#include "snes/wram_word.h"

namespace kv_world_hook {

// Direct-page and stack words live in bank 0: their addresses wrap at 16 bits.
inline uint16_t dp16(const uint8_t *wram, uint32_t d, uint32_t k) { return kv_wram_word(wram, (d + k) & 0xFFFF); }
inline void dpw16(uint8_t *wram, uint32_t d, uint32_t k, uint16_t v) { kv_wram_put_word(wram, (d + k) & 0xFFFF, v); }
inline void nz16(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFFFF) == 0;
  cpu->n = (v >> 15) & 1;
}

// The map access words: $0B3D the row's, $0B3F the column's, in one store (low work RAM).
constexpr uint16_t kCellWords = 0x0B3D;
inline void put_cell_words(uint8_t *wram, uint16_t row_word, uint16_t column_word) {
  kvle::put32(wram + kCellWords, uint32_t(row_word) | uint32_t(column_word) << 16);
}

inline bool interrupt_clear(const Interp816 *cpu) { return !cpu->nmiWanted && (!cpu->irqWanted || cpu->i); }

// Geometry from the size flags, inline for the per-instruction and per-cell paths.
inline uint32_t world_class(const KvWorld *w) {
  return w->size_3840 ? 5 : w->size_1920 ? 4 : w->size_960 ? 3 : w->size_480 ? 2 : 1;
}
inline uint32_t world_width(const KvWorld *w) { return 240u << (world_class(w) - 1); }
inline uint32_t world_height(const KvWorld *w) { return 200u << (world_class(w) - 1); }

}  // namespace kv_world_hook
