// The whole-field rules: one cell of a field job, as the game's routine computes it.
#include "sim/storage/field_rules.h"

uint32_t KvFieldSmoothingWord(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  auto at = [&](uint32_t cx, uint32_t cy) -> uint32_t { return src[uint64_t(cy) * w + cx]; };
  const uint32_t C = at(x, y);
  const uint32_t L = x > 0 ? at(x - 1, y) : 0;
  const uint32_t R = x + 1 < w ? at(x + 1, y) : 0;
  const uint32_t U = y > 0 ? at(x, y - 1) : 0;
  const uint32_t D = y + 1 < h ? at(x, y + 1) : 0;
  uint32_t a = L, c = x > 0 ? 7 : 0, n = 0;
  auto add = [&](uint32_t v) {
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
  const uint32_t V = C + (E >> 2) + ((E >> 1) & 1);
  const uint32_t cycles = (y > 0 ? 10 : 3) + (x > 0 ? 76 : 69) + (x + 1 < w ? 10 : 3) + (y + 1 < h ? 10 : 3);
  const uint32_t Ch = C >> 8;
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

uint32_t pack_of(uint32_t t) {
  if (t == 0) return 9u << 16;
  if (t <= 39) return 1u << 28 | 2u << 24 | 27u << 16;
  if (t <= 47) return 1u << 31 | 2u << 24 | 105u << 16;
  uint32_t value, cycles, d = 3, saturate = 0;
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

// The same facts laid out for a block's sum. Low 32 bits, summed over the four tiles: bits
// 0-9 the cycles for d = 0 (at most 4 x 162), bits 10-14 the extra cycles for d = 1, bits
// 15-17 the developed count; bits 20 and 21 (taken per tile, not summed) the tile adds 15
// to the score, the tile saturates it. High 32 bits: for a tile that calls the pollution
// subroutine (40 and up), the residue word of that call (bit 29, the tile number at bit 16,
// the pollution value), else 0.
uint64_t block_pack_of(uint32_t t) {
  const uint32_t pk = pack_of(t);
  const uint64_t calls = pk >> 31;
  const uint64_t call_word = calls ? 0x20000000u | t << 16 | (pk & 0xFFFF) : 0;
  return call_word << 32 | uint64_t(pk >> 28 & 1) << 20 | uint64_t(pk >> 29 & 1) << 21 | uint64_t(pk >> 30 & 1) << 15 |
         uint64_t(pk >> 24 & 0xF) << 10 | (pk >> 16 & 0xFF);
}

// The score after the four tiles in order (each adds 15 or sets 255 or leaves it), by the
// tiles' two flags, two bits a tile from the first tile up.
uint16_t score_of(uint32_t flags) {
  uint32_t score = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t f = flags >> (2 * k) & 3;
    score = f & 2 ? 255 : score + 15 * (f & 1);
  }
  return uint16_t(score);
}

struct BlockTables {
  uint64_t pack[1024];
  uint16_t score[256];
  BlockTables() {
    for (uint32_t t = 0; t < 1024; ++t) pack[t] = block_pack_of(t);
    for (uint32_t f = 0; f < 256; ++f) score[f] = score_of(f);
  }
};
const BlockTables s_block;

}  // namespace

uint32_t KvLandTilePack(uint32_t t) { return s_packs.pack[t & 0x3FF]; }

void KvLandBlockWords(uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3, uint32_t out[5]) {
  // Without branches on the tile (the tiles of a block are as good as random to a branch
  // predictor): one sum of the four packs, the score from the tiles' flags in order, and
  // the residue of the last tile that calls the pollution subroutine by selection.
  const uint64_t p0 = s_block.pack[t0 & 0x3FF], p1 = s_block.pack[t1 & 0x3FF];
  const uint64_t p2 = s_block.pack[t2 & 0x3FF], p3 = s_block.pack[t3 & 0x3FF];
  const uint32_t c0 = uint32_t(p0 >> 32), c1 = uint32_t(p1 >> 32), c2 = uint32_t(p2 >> 32), c3 = uint32_t(p3 >> 32);
  const uint32_t sum = uint32_t(p0) + uint32_t(p1) + uint32_t(p2) + uint32_t(p3);
  const uint32_t pollution = (c0 + c1 + c2 + c3) & 0xFFFF;
  const uint32_t flags = (uint32_t(p0) >> 20 & 3) | (uint32_t(p1) >> 18 & 0xC) | (uint32_t(p2) >> 16 & 0x30) |
                         (uint32_t(p3) >> 14 & 0xC0);
  uint32_t last = c0;
  last = c1 ? c1 : last;
  last = c2 ? c2 : last;
  last = c3 ? c3 : last;
  out[0] = t0 | uint32_t(t1) << 16;
  out[1] = t2 | uint32_t(t3) << 16;
  out[2] = pollution << 16 | s_block.score[flags];
  out[3] = (sum >> 15 & 7) << 26 | last;
  out[4] = (sum >> 10 & 0x1F) << 16 | (sum & 0x3FF);
}
