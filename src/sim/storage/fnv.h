// FNV-1a hashes, byte by byte, as the saved-city files bind their slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "snes/le_bytes.h"

inline uint32_t KvFnv1a32(const uint8_t *data, size_t length) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < length; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// The 64-bit prime raised to the nth power (modulo 2^64).
inline uint64_t KvFnvPrime64Power(uint64_t n) {
  uint64_t factor = 0x100000001B3ull, result = 1;
  for (; n; n >>= 1, factor *= factor)
    if (n & 1) result *= factor;
  return result;
}

// A zero byte leaves the exclusive-or as it is, so a run of n zero bytes multiplies the
// state by prime^n: the large saved-city images, mostly zero, are hashed at the speed of
// reading them. The result is the byte-by-byte one.
inline uint64_t KvFnv1a64(const uint8_t *data, size_t length) {
  constexpr uint64_t kPrime = 0x100000001B3ull;
  uint64_t h = 0xCBF29CE484222325ull;
  auto word = [data](size_t at) {
    uint64_t w;
    std::memcpy(&w, data + at, 8);
    return w;
  };
  // 64 bytes are tested at once: one test per block keeps the zero runs at reading speed.
  auto block_zero = [&word](size_t at) {
    uint64_t any = 0;
    for (size_t k = 0; k < 64; k += 8) any |= word(at + k);
    return any == 0;
  };
  size_t i = 0;
  while (length - i >= 64) {
    if (!block_zero(i)) {
      for (const size_t end = i + 64; i < end; ++i) h = (h ^ data[i]) * kPrime;
      continue;
    }
    size_t run = 64;
    while (length - i - run >= 64 && block_zero(i + run)) run += 64;
    h *= KvFnvPrime64Power(run);
    i += run;
  }
  for (; i < length; ++i) h = (h ^ data[i]) * kPrime;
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
