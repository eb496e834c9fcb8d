// The whole-field rules: one cell of a field job, as the game's routine computes it.
#include "sim/field_rules.h"

// Each rule computes one cell, or one block of four tiles, from its inputs alone and packs the
// result into words with the cycle count and flags of that calculation. The smoothing and service
// rules read the cell and its four neighbours from the source array, a neighbour beyond the edge
// counting as 0, so x and y must lie inside w by h. The land functions share a table of tile packs
// filled at start-up.
uint32_t KvFieldSmoothingWord(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  auto at = [&](uint32_t cx, uint32_t cy) -> uint32_t { return src[uint64_t(cy) * w + cx]; };
  const uint32_t C = at(x, y);
  const uint32_t L = x > 0 ? at(x - 1, y) : 0;
  const uint32_t R = x + 1 < w ? at(x + 1, y) : 0;
  const uint32_t U = y > 0 ? at(x, y - 1) : 0;
  const uint32_t D = y + 1 < h ? at(x, y + 1) : 0;
  uint32_t a = L, c = x > 0 ? 7 : 0, n = 0;
  auto add = [&](uint32_t v) {
    // A carry out of the low byte costs 4 more cycles: a = 200 and v = 100 make 300, so c grows by
    // 14.
    const uint32_t carry = (a & 0xFF) + v > 255;
    a += v;
    n += carry;
    c += 10 + 4 * carry;
  };
  if (x + 1 < w) add(R);
  if (y > 0) add(U);
  uint32_t k = 3;
  if (y + 1 < h) {
    add(D);
    k = 2;
  }
  const uint32_t carry5 = (a & 0xFF) + C > 255;
  const uint32_t S = a + C;
  const uint32_t cycles = k + c + 12 + (y == 0) - (x + 1 < w) + (x == 0) + (S > 999 ? 2 : 0) + 4 * carry5 + 52;
  // Signed overflow of the last low-byte addition, so C must come after the neighbours: a = 100
  // and C = 100 set it.
  const uint32_t overflow = (((C ^ S) & (a ^ S)) >> 7) & 1;
  return S | cycles << 11 | (5 + n + carry5) << 20 | overflow << 25;
}

uint32_t KvFieldServiceWord(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  auto at = [&](uint32_t cx, uint32_t cy) -> uint32_t {
    const uint64_t i = (uint64_t(cy) * w + cx) * 2;
    return uint32_t(src[i] | src[i + 1] << 8);
  };
  const uint32_t C = at(x, y);
  uint32_t E = 0;
  if (x > 0) E += at(x - 1, y);
  if (x + 1 < w) E += at(x + 1, y);
  if (y > 0) E += at(x, y - 1);
  if (y + 1 < h) E += at(x, y + 1);
  E &= 0xFFFF;
  // Adds a quarter of the neighbour sum, rounded half up: E = 6 adds 2, E = 5 adds 1.
  const uint32_t V = C + (E >> 2) + ((E >> 1) & 1);
  const uint32_t cycles = (y > 0 ? 10 : 3) + (x > 0 ? 76 : 69) + (x + 1 < w ? 10 : 3) + (y + 1 < h ? 10 : 3);
  const uint32_t Ch = C >> 8;
  // Bit 31 is set when V has bit 15 and C has not, as with C = 0x7FFF and E = 4.
  return ((V >> 1) & 0x7FFF) | cycles << 16 | (V & 1) << 30 | ((((Ch << 8) ^ V) & V & 0x8000) << 16);
}

uint32_t KvFieldCrimeSource(uint8_t field0, uint8_t field3, uint16_t field11) {
  return uint32_t(field0) | uint32_t(field3) << 8 | uint32_t(field11) << 16;
}

void KvFieldCrimeWords(uint32_t s, uint32_t P, uint32_t out[3]) {
  const uint32_t a = s & 0xFF, b = (s >> 8) & 0xFF, c = s >> 16;
  out[2] = s;
  if (a == 0) {
    out[0] = out[1] = 0;
    return;
  }
  const uint32_t t = a > 128 ? 0 : 128 - a;
  const uint32_t F = t + b;
  const uint32_t e = F > 255;
  const uint32_t base = 2 * (a > 128) + 4 * e;
  uint32_t G = F + P, m, h;
  // Bit 15 is the sign of the 16-bit sum: F = 78 with P = 0xFF9C gives 0xFFEA, which becomes 0.
  if (G & 0x8000) {
    G = 0;
    m = (base + 76) | 32;
    h = e + 10;
  } else {
    G &= 0xFFFF;
    if (G < 300) {
      m = base + 106;
      h = e + 9;
    } else {
      G = 300;
      m = base + 115;
      h = e + 10;
    }
  }
  // Wraps when c exceeds G, and the low 16 bits still reach out[0]: G = 0 and c = 1 give 0xFFFF00.
  const uint32_t J = G - c;
  uint32_t value, q;
  if (G < c) {
    value = 0;
    h += 4;
    q = 67;
  } else {
    value = J < 250 ? J : 250;
    h += 5;
    q = J > 249 ? 74 : 72;
  }
  out[0] = (J & 0xFFFF) << 8 | value;
  out[1] = ((h + 2) << 16) + m + q + 26;
}

namespace {

// Bit 28 adds 15 to the block's score, bit 29 sets it to 255, bit 30 counts the tile as developed
// and bit 31 marks a pollution call.
uint32_t pack_of(uint32_t t) {
  if (t == 0) return 9u << 16;
  if (t <= 39) return 1u << 28 | 2u << 24 | 27u << 16;
  if (t <= 47) return 1u << 31 | 2u << 24 | 105u << 16;
  uint32_t value, cycles, d = 3, saturate = 0;
  // The order of the tests matters: 127, 775 and 784 must be caught before the wider ranges that
  // contain them.
  if (t <= 63) value = 0, cycles = 111;
  else if (t <= 79) value = 10, cycles = 106;
  else if (t <= 95) value = 25, cycles = 98;
  else if (t == 127) value = 60, cycles = 77;
  else if (t <= 508) value = 0, cycles = 99;
  else if (t <= 580) value = 50, cycles = 107;
  else if (t <= 614) value = 0, cycles = 118;
  else if (t <= 630) value = 60, cycles = 120;
  else if (t <= 646) value = 0, cycles = 128;
  else if (t <= 697) value = 60, cycles = 130;
  else if (t <= 702) value = 0, cycles = 132;
  else if (t == 775) value = 0, cycles = 142;
  else if (t == 784) value = 0, cycles = 147;
  else if (t <= 851) value = 0, cycles = 162, d = 4, saturate = 1;
  else if (t == 868) value = 0xFFD8, cycles = 90;
  else value = 0, cycles = 137;
  return 1u << 31 | 1u << 30 | saturate << 29 | d << 24 | cycles << 16 | value;
}

struct PackTable {
  uint32_t pack[1024];
  PackTable() {
    for (uint32_t t = 0; t < 1024; ++t) pack[t] = pack_of(t);
  }
};
const PackTable s_packs;

}  // namespace

uint32_t KvLandTilePack(uint32_t t) { return s_packs.pack[t & 0x3FF]; }

void KvLandBlockWords(uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3, uint32_t out[5]) {
  const uint16_t tiles[4] = {t0, t1, t2, t3};
  uint32_t pollution = 0, score = 0, developed = 0, last = 0, low = 0, high = 0;
  // Without branches on the tile (the tiles of a block are as good as random to a branch
  // predictor): the pollution half of a pack is 0 for the tiles that do not call the
  // pollution subroutine, and the two selections are masks.
  for (uint16_t t : tiles) {
    const uint32_t pk = s_packs.pack[t & 0x3FF];
    pollution += pk & 0xFFFF;
    const uint32_t called = 0x20000000u + (uint32_t(t & 0x3FF) << 16) + (pk & 0xFFFF);
    const uint32_t calls = 0u - (pk >> 31);
    last = (called & calls) | (last & ~calls);
    const uint32_t added = score + 15 * (pk >> 28 & 1);
    const uint32_t saturates = 0u - (pk >> 29 & 1);
    // Tile order matters: 800 then 1 gives 270, but 1 then 800 gives 255.
    score = (255 & saturates) | (added & ~saturates);
    developed += pk >> 30 & 1;
    low += pk >> 16 & 0xFF;
    high += pk >> 24 & 0xF;
  }
  out[0] = t0 | uint32_t(t1) << 16;
  out[1] = t2 | uint32_t(t3) << 16;
  out[2] = (pollution & 0xFFFF) << 16 | (score & 0xFFFF);
  // The count is at most 4 and fits bits 26-28, which last leaves clear.
  out[3] = developed << 26 | last;
  out[4] = high << 16 | low;
}
