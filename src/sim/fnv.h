// FNV-1a hashes, byte by byte, as the saved-city files bind their slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/le_bytes.h"

inline uint32_t KvFnv1a32(const uint8_t *data, size_t length) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < length; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

inline uint64_t KvFnv1a64(const uint8_t *data, size_t length) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < length; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h;
}

// Battery-save bytes of game city slot 0 ($0010..$3FFF) or 1 ($4000..$7FEF).
inline constexpr uint32_t kKvSramCitySlotBytes = 0x3FF0;
inline constexpr uint32_t KvSramCitySlotStart(uint32_t slot) { return slot * 0x3FF0 + 0x10; }

// Little-endian field access: the saved-city code's names for the helpers of snes/le_bytes.h.
inline uint16_t KvGet16(const uint8_t *p) { return kvle::get16(p); }
inline uint32_t KvGet32(const uint8_t *p) { return kvle::get32(p); }
inline uint64_t KvGet64(const uint8_t *p) { return kvle::get64(p); }
inline void KvPut16(uint8_t *p, uint16_t v) { kvle::put16(p, v); }
inline void KvPut32(uint8_t *p, uint32_t v) { kvle::put32(p, v); }
inline void KvPut64(uint8_t *p, uint64_t v) { kvle::put64(p, v); }
