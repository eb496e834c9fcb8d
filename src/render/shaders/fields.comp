// Whole-field compute: invocation i computes the result words of cell i of one field job
// (smoothing of byte fields 13 and 14, diffusion of the 16-bit fields 10 and 11, crime, land
// summary), exactly the words of the CPU rules in sim/storage/field_rules.cpp. The job is told by
// `element_bytes`: 1 smoothing, 2 diffusion, 3 crime, 4 land. Every read and write is
// checked against its buffer's length.
#version 450

layout(local_size_x = 128, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer SourceBuf { uint source[]; };
layout(set = 1, binding = 0, std430) buffer ResultBuf { uint result[]; };
layout(set = 2, binding = 0, std140) uniform Shape {
  uint width;
  uint height;
  uint count;
  uint element_bytes;
  uint bias;  // crime: the parameter; land: byte offset of the tile facts
  uint zero0, zero1, zero2;
};

uint source_word(uint i) { return i < uint(source.length()) ? source[i] : 0u; }
uint source_byte(uint b) { return (source_word(b >> 2) >> ((b & 3u) * 8u)) & 0xFFu; }
uint source_half(uint b) { return source_byte(b) | source_byte(b + 1u) << 8; }

void put(uint i, uint w) {
  if (i < uint(result.length())) result[i] = w;
}

uint smoothing(uint x, uint y) {
  uint w = width, h = height;
  uint C = source_byte(y * w + x);
  uint L = x > 0u ? source_byte(y * w + x - 1u) : 0u;
  uint R = x + 1u < w ? source_byte(y * w + x + 1u) : 0u;
  uint U = y > 0u ? source_byte((y - 1u) * w + x) : 0u;
  uint D = y + 1u < h ? source_byte((y + 1u) * w + x) : 0u;
  uint a = L, c = x > 0u ? 7u : 0u, n = 0u, carry;
  if (x + 1u < w) { carry = (a & 0xFFu) + R > 255u ? 1u : 0u; a += R; n += carry; c += 10u + 4u * carry; }
  if (y > 0u) { carry = (a & 0xFFu) + U > 255u ? 1u : 0u; a += U; n += carry; c += 10u + 4u * carry; }
  uint k = 3u;
  if (y + 1u < h) { carry = (a & 0xFFu) + D > 255u ? 1u : 0u; a += D; n += carry; c += 10u + 4u * carry; k = 2u; }
  uint carry5 = (a & 0xFFu) + C > 255u ? 1u : 0u;
  uint S = a + C;
  uint cycles = k + c + 12u + (y == 0u ? 1u : 0u) - (x + 1u < w ? 1u : 0u) + (x == 0u ? 1u : 0u) +
                (S > 999u ? 2u : 0u) + 4u * carry5 + 52u;
  uint overflow = (((C ^ S) & (a ^ S)) >> 7) & 1u;
  return S | cycles << 11 | (5u + n + carry5) << 20 | overflow << 25;
}

uint diffusion(uint x, uint y) {
  uint w = width, h = height;
  uint C = source_half((y * w + x) * 2u);
  uint E = 0u;
  if (x > 0u) E += source_half((y * w + x - 1u) * 2u);
  if (x + 1u < w) E += source_half((y * w + x + 1u) * 2u);
  if (y > 0u) E += source_half(((y - 1u) * w + x) * 2u);
  if (y + 1u < h) E += source_half(((y + 1u) * w + x) * 2u);
  E &= 0xFFFFu;
  uint V = C + (E >> 2) + ((E >> 1) & 1u);
  uint cycles = (y > 0u ? 10u : 3u) + (x > 0u ? 76u : 69u) + (x + 1u < w ? 10u : 3u) + (y + 1u < h ? 10u : 3u);
  uint Ch = C >> 8;
  return ((V >> 1) & 0x7FFFu) | cycles << 16 | (V & 1u) << 30 | ((((Ch << 8) ^ V) & V & 0x8000u) << 16);
}

void crime(uint i) {
  uint s = source_word(i), P = bias;
  uint a = s & 0xFFu, b = (s >> 8) & 0xFFu, c = s >> 16;
  put(i * 3u + 2u, s);
  if (a == 0u) {
    put(i * 3u, 0u);
    put(i * 3u + 1u, 0u);
    return;
  }
  uint t = a > 128u ? 0u : 128u - a;
  uint F = t + b;
  uint e = F > 255u ? 1u : 0u;
  uint base = 2u * (a > 128u ? 1u : 0u) + 4u * e;
  uint G = F + P, m, h;
  if ((G & 0x8000u) != 0u) {
    G = 0u;
    m = (base + 76u) | 32u;
    h = e + 10u;
  } else {
    G &= 0xFFFFu;
    if (G < 300u) {
      m = base + 106u;
      h = e + 9u;
    } else {
      G = 300u;
      m = base + 115u;
      h = e + 10u;
    }
  }
  uint J = G - c, value, q;
  if (G < c) {
    value = 0u;
    h += 4u;
    q = 67u;
  } else {
    value = min(J, 250u);
    h += 5u;
    q = J > 249u ? 74u : 72u;
  }
  put(i * 3u, (J & 0xFFFFu) << 8 | value);
  put(i * 3u + 1u, ((h + 2u) << 16) + m + q + 26u);
}

void land(uint x, uint y, uint i) {
  uint tw = width * 2u;
  uint r0 = (2u * y) * tw + 2u * x, r1 = r0 + tw;
  uint tiles[4] = uint[4](source_half(r0 * 2u), source_half(r0 * 2u + 2u), source_half(r1 * 2u),
                          source_half(r1 * 2u + 2u));
  uint pollution = 0u, score = 0u, developed = 0u, last = 0u, low = 0u, high = 0u;
  for (int k = 0; k < 4; k++) {
    uint t = tiles[k];
    uint pk = source_word((bias >> 2) + (t & 0x3FFu));
    if ((pk >> 31) != 0u) {
      pollution += pk & 0xFFFFu;
      last = 0x20000000u + ((t & 0x3FFu) << 16) + (pk & 0xFFFFu);
    }
    if (((pk >> 29) & 1u) != 0u) score = 255u;
    else if (((pk >> 28) & 1u) != 0u) score += 15u;
    developed += (pk >> 30) & 1u;
    low += (pk >> 16) & 0xFFu;
    high += (pk >> 24) & 0xFu;
  }
  put(i * 5u, tiles[0] | tiles[1] << 16);
  put(i * 5u + 1u, tiles[2] | tiles[3] << 16);
  put(i * 5u + 2u, (pollution & 0xFFFFu) << 16 | (score & 0xFFFFu));
  put(i * 5u + 3u, developed << 26 | last);
  put(i * 5u + 4u, high << 16 | low);
}

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= count || width == 0u) return;
  uint x = i % width, y = i / width;
  if (element_bytes == 1u) put(i, smoothing(x, y));
  else if (element_bytes == 2u) put(i, diffusion(x, y));
  else if (element_bytes == 3u) crime(i);
  else if (element_bytes == 4u) land(x, y, i);
}
