// DSP-1 without firmware: the host-side command protocol with modelled busy times, and the
// chip's fixed-point command arithmetic.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "snes/coproc/dsp1.h"
#include "snes/le_bytes.h"

namespace {

// ---- Fixed-point helpers ---------------------------------------------------------------

int16_t w16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }

// a·b >> 15: bits 30-15 of the signed 32-bit product.
int16_t mul15(int32_t a, int32_t b) { return w16((static_cast<int64_t>(a) * b) >> 15); }

// C++ division drops the fraction toward zero; this rounds down instead. For -7 / 2 the quotient
// is -3 with a remainder, the signs differ, and the result becomes -4. The divisor must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Turns a real value into a 1.15 fraction. 1.0 scales to 32768, which does not fit in 16 bits, so
// it is held at 0x7FFF; the bound checks must come before the cast.
int16_t to16(double x) {
  double s = x * 32768.0;
  if (s >= 32767.0) return 0x7FFF;
  if (s <= -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(s));  // toward zero
}

// The factor is pi / 32768, so a 16-bit angle covers a full turn: 0x4000 is a quarter turn and
// yields 1.0.
double unit_sin(int32_t h) { return std::sin(h * 9.587379924285257e-05); }

// Saturating denormalisation.
int16_t denorm(int32_t c, int32_t e) {
  // A positive exponent would need a left shift past bit 14, so the value goes to the limit of its
  // sign. The negative limit is -32767, not -32768, and zero stays zero.
  if (e > 0) return c > 0 ? 0x7FFF : (c < 0 ? -32767 : 0);
  if (e == 0) return w16(c);
  // The right shift is arithmetic and rounds down, so -3 with exponent -1 becomes -2. Exponents of
  // -16 and below give 0 for either sign.
  if (-e < 16) return w16(c >> -e);
  return 0;
}

// A double holds 53 bits, so the rounded root of a large value may be one off. The two loops move
// it to the exact floor: the largest r with r * r <= v.
uint32_t isqrt64(uint64_t v) {
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) r--;
  while ((r + 1) * (r + 1) <= v) r++;
  return static_cast<uint32_t>(r);
}

// One square reaches at most 2^30 and fits an int, but three together can pass 2^31. Adding them
// unsigned makes that wrap well defined; a large sum then comes back negative, which cmd_distance
// rejects through its index range.
int32_t sum_squares(int16_t a, int16_t b, int16_t c) {
  uint32_t s = static_cast<uint32_t>(a * a) + static_cast<uint32_t>(b * b) + static_cast<uint32_t>(c * c);
  return static_cast<int32_t>(s);
}

// Inputs and outputs count 16-bit words, not bytes. busy is the wait after the last input byte, in
// the cycles that dsp1_hle_sync counts down.
struct Shape {
  uint8_t command, inputs, outputs;
  uint32_t busy;
};
// Commands 0x02 and 0x06 carry 0 here because busy_after_input works out their wait from the
// operands. A command byte missing from this table is refused everywhere, so a new command needs a
// row here as well as a case in dsp1_hle_execute_state.
constexpr Shape kShapes[] = {
    {0x00, 2, 1, 4},  {0x02, 7, 4, 0},  {0x04, 2, 2, 4},  {0x06, 3, 3, 0},  {0x08, 3, 2, 6},  {0x0A, 1, 4, 130},
    {0x0C, 3, 2, 4},  {0x10, 2, 2, 40}, {0x18, 4, 1, 6},  {0x20, 2, 1, 4},  {0x28, 3, 1, 65}, {0x80, 0, 0, 2},
};

const Shape *shape_of(uint8_t command) {
  for (const Shape &s : kShapes)
    if (s.command == command) return &s;
  return nullptr;
}

// ---- The commands ----------------------------------------------------------------------

bool cmd_parameter(Dsp1HleState *st, const int16_t *in, int16_t *out) {
  // Cleared first and set again as the last step, so a refused parameter set also blocks the
  // raster and projection commands until a good one arrives.
  st->valid = 0;
  // 14336 is 0x3800, or 78.75 degrees. The limit keeps the cosine c2 well away from zero, and c2
  // is inverted twice below.
  if (in[6] < -14336 || in[6] > 14336) return false;
  st->s1 = dsp1_sin(in[5]);
  st->c1 = dsp1_cos(in[5]);
  st->s2 = dsp1_sin(in[6]);
  st->c2 = dsp1_cos(in[6]);
  // (nx, ny, nz) is the viewing axis as a 1.15 unit vector built from the two angles. The factor
  // 32767 brings nz through the same truncating multiply as the other two.
  st->nx = mul15(-st->s1, st->s2);
  st->ny = mul15(st->c1, st->s2);
  st->nz = mul15(st->c2, 32767);
  // The point in[0..2] moves along the axis by in[3], giving c; g is then c moved back by in[4].
  // cmd_project measures its points from g.
  int16_t cx = w16(in[0] + mul15(st->nx, in[3]));
  int16_t cy = w16(in[1] + mul15(st->ny, in[3]));
  int16_t cz = w16(in[2] + mul15(st->nz, in[3]));
  st->gx = w16(cx - mul15(in[4], st->nx));
  st->gy = w16(cy - mul15(in[4], st->ny));
  st->gz = w16(cz - mul15(in[4], st->nz));
  st->w4 = in[4];
  st->el = 0;
  st->cl = dsp1_normalize(in[4], &st->el);
  st->ez = 0;
  st->cz = dsp1_normalize(cz, &st->ez);

  int16_t ic, ie;
  dsp1_inverse(st->c2, 0, &ic, &ie);
  // Works on a copy of the exponent, because dsp1_normalize changes what it is given and
  // cmd_raster still needs the ez that belongs to cz.
  int16_t e = st->ez;
  int16_t t = dsp1_normalize(mul15(ic, st->cz), &e);
  int32_t ee = e + ie;
  int16_t x = mul15(denorm(t, ee), st->s2);
  // Dividing cz by c2 gives the length along the axis down to height zero; its horizontal part is
  // x. These two outputs are therefore where the axis through c meets the ground plane.
  out[2] = w16(cx + mul15(st->s1, x));
  out[3] = w16(cy - mul15(st->c1, x));

  st->voff = mul15(in[4], st->c2);
  int16_t jc, je;
  dsp1_inverse(st->s2, 0, &jc, &je);
  int16_t u = dsp1_normalize(st->voff, &je);
  u = dsp1_normalize(mul15(u, jc), &je);
  // This is -voff / s2, the raster line at which the divisor in cmd_raster reaches zero. With s2
  // at 0 the reciprocal has exponent 47, so a nonzero voff saturates the result instead of
  // dividing by zero.
  out[1] = denorm(-static_cast<int32_t>(u), je);
  out[0] = 0;

  // Kept as coefficient and exponent so that cmd_raster can divide by c2 on each line without
  // inverting it again.
  dsp1_inverse(st->c2, 0, &st->kc, &st->ke);
  st->valid = 1;
  return true;
}

bool cmd_raster(Dsp1HleState *st, const int16_t *in, int16_t *out) {
  if (!st->valid) return false;
  int16_t ic, ie;
  // The divisor for this line is in[0] * s2 + voff. Passing 7 rather than 15 as its exponent
  // leaves eight fraction bits in the results: cz = 100 over a divisor of 200 gives 128, one half.
  dsp1_inverse(w16(mul15(in[0], st->s2) + st->voff), 7, &ic, &ie);
  int16_t e = w16(st->ez + ie);
  int16_t p = mul15(ic, st->cz);
  // Must be taken before the next normalisation lowers e. The second scale starts again from the
  // unnormalised p, so it needs the exponent that belongs to p.
  int16_t e2 = w16(e + st->ke);
  int16_t pn = dsp1_normalize(p, &e);
  int16_t d1 = denorm(pn, e);
  out[0] = mul15(st->c1, d1);
  out[2] = mul15(st->s1, d1);
  int16_t q = dsp1_normalize(mul15(p, st->kc), &e2);
  int16_t d2 = denorm(q, e2);
  out[1] = mul15(-st->s1, d2);
  out[3] = mul15(st->c1, d2);
  return true;
}

bool cmd_project(Dsp1HleState *st, const int16_t *in, int16_t *out) {
  if (!st->valid) return false;
  int16_t p[3], e[3];
  const int16_t g[3] = {st->gx, st->gy, st->gz};
  for (int k = 0; k < 3; k++) {
    // Each offset from g becomes a coefficient with its own shift count. Halving the coefficient
    // leaves headroom for the sums of products that follow.
    dsp1_normalize_double(static_cast<int32_t>(in[k]) - g[k], &p[k], &e[k]);
    p[k] = static_cast<int16_t>(p[k] >> 1);
  }
  // The smallest shift count belongs to the largest component. The others are shifted right to
  // match it, so all three share one exponent and can be added; a component more than 15 places
  // smaller becomes 0.
  int32_t lowest = e[0];
  if (e[1] < lowest) lowest = e[1];
  if (e[2] < lowest) lowest = e[2];
  int32_t m = lowest - 1;
  for (int k = 0; k < 3; k++) {
    int32_t sh = (e[k] - 1) - m;
    if (sh == 0)
      p[k] = w16(floor_div(static_cast<int64_t>(p[k]) * 32767, 32768));
    else if (sh <= 15)
      p[k] = static_cast<int16_t>(p[k] >> sh);
    else
      p[k] = 0;
  }
  // The dot product with the axis, negated, is the depth of the point measured from g. The next
  // steps undo the shared exponent so that w4 can be added in plain integer units.
  int16_t t = w16(-(static_cast<int32_t>(mul15(st->nx, p[0])) + mul15(st->ny, p[1]) + mul15(st->nz, p[2])));
  int64_t u = 16 - m >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(t)) << (16 - m))
                          : static_cast<int64_t>(t) >> (m - 16);
  int64_t w = (u == -1 ? 0 : (u >> 1)) + static_cast<uint16_t>(st->w4);
  int16_t cd, ed;
  dsp1_normalize_double(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(w))), &cd, &ed);
  int16_t r0, re;
  dsp1_inverse(cd, 0, &r0, &re);
  // r is w4 divided by the depth w, the perspective factor that both screen coordinates are
  // multiplied by.
  int16_t r = mul15(r0, st->cl);

  // Projects the offset onto the horizontal screen axis (c1, s1, 0). The exponent used for out[0]
  // puts back the scales of the offset, of the depth and of w4.
  int16_t h = w16(static_cast<int32_t>(mul15(w16(floor_div(static_cast<int64_t>(st->c1) * 32767, 32768)), p[0])) +
                  mul15(w16(floor_div(static_cast<int64_t>(st->s1) * 32767, 32768)), p[1]));
  h = mul15(h, r);
  int16_t eh = 0;
  h = dsp1_normalize(h, &eh);
  out[0] = denorm(h, st->el + (ed - m + 1) + eh);

  // The vertical screen axis is (-s1*c2, c1*c2, -s2), at right angles to both the viewing axis and
  // the horizontal one.
  int16_t v = w16(static_cast<int32_t>(mul15(w16(floor_div(-static_cast<int64_t>(st->s1) * st->c2, 32768)), p[0])) +
                  mul15(w16(floor_div(static_cast<int64_t>(st->c1) * st->c2, 32768)), p[1]) +
                  mul15(w16(floor_div(-static_cast<int64_t>(st->s2) * 32767, 32768)), p[2]));
  v = mul15(v, r);
  int16_t ev = 0;
  v = dsp1_normalize(v, &ev);
  out[1] = denorm(v, st->el + (ed - m + 1) + ev);

  int16_t rn = dsp1_normalize(r, &re);
  // The perspective factor itself, with eight fraction bits: the coefficients need an exponent of
  // -30, and 8 - 30 is the -22 here.
  out[2] = denorm(rn, ed + re + st->el - 22);
  return true;
}

bool cmd_distance(const int16_t *in, int16_t *out) {
  int32_t s = sum_squares(in[0], in[1], in[2]);
  // A zero sum has no leading bit to normalise, so it is answered before the root is looked up.
  if (s == 0) {
    out[0] = 0;
    return true;
  }
  int16_t c, e;
  dsp1_normalize_double(s, &c, &e);
  // A root halves the exponent, so the exponent has to be even. For an odd one the coefficient
  // gives up one bit here, and e / 2 then rounds down to match.
  int32_t ee = c >> (e & 1);
  int32_t t = ee >> 9;
  // A normalised positive coefficient lands on nodes 16 to 63. A sum that wrapped to a negative
  // value falls below 16, and the command fails without writing an output.
  if (t < 16 || t > 63) return false;
  int32_t lo = dsp1_distance_node(t);
  int32_t d = dsp1_distance_node(t + 1) - lo;
  int32_t base = lo - ((t & 1) ? d : 0);
  out[0] = w16((base + (((ee & 0x1FF) * d) >> 9)) >> (e / 2));
  return true;
}

}  // namespace

// ---- Fixed-point operations ------------------------------------------------------------

int16_t dsp1_sin(int16_t a) {
  // -32768 is minus half a turn, whose sine is 0. It needs its own case because its negation does
  // not fit in 16 bits and the recursion below would not end.
  if (a == -32768) return 0;
  if (a < 0) return static_cast<int16_t>(-dsp1_sin(static_cast<int16_t>(-a)));
  // The high byte picks an exact sine and cosine, and the low byte is added as a first-order step,
  // sin h + d * cos h. 102944 is pi in 1.15. For a = 0x0080, d is 402 and the result is 401.
  int32_t h = a & 0x7F00;
  int32_t s = to16(unit_sin(h));
  int32_t c = to16(unit_sin(w16(h + 0x4000)));
  int32_t r = s + ((((a & 0xFF) * 102944) >> 15) * c >> 15);
  return static_cast<int16_t>(r > 0x7FFF ? 0x7FFF : r);
}

int16_t dsp1_cos(int16_t a) {
  if (a == -32768) return -32768;
  int32_t x = a < 0 ? -static_cast<int32_t>(a) : a;
  // The same split as in dsp1_sin, with the derivative's sign reversed: cos h - d * sin h. Taking
  // the absolute value first is enough because cosine is even.
  int32_t h = x & 0xFF00;
  int32_t s = to16(unit_sin(h));
  int32_t c = to16(unit_sin(w16(h + 0x4000)));
  int32_t r = c - ((s * (((x & 0xFF) * 102944) >> 15)) >> 15);
  if (r < -32768) r = -32767;
  return w16(r);
}

int16_t dsp1_normalize(int16_t v, int16_t *exponent) {
  // XOR with the sign leaves set bits only where v differs from its sign, so one search serves
  // both signs. For v = 3 the top bit is 1, the shift 13 and the result 24576. For 0 and -1
  // nothing is found and the shift stays 15.
  auto t = static_cast<uint16_t>(v ^ (v >> 15)) & 0x7FFF;
  int n = 15;
  for (int bit = 14; bit >= 0; bit--)
    if (t & (1u << bit)) {
      n = 14 - bit;
      break;
    }
  *exponent = static_cast<int16_t>(*exponent - n);
  return w16(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << n));
}

// Unlike dsp1_normalize, this sets the exponent to the shift count instead of subtracting from it.
// The value is about coefficient * 2^(15 - exponent): 1000 gives 32000 and 20.
void dsp1_normalize_double(int32_t v, int16_t *coefficient, int16_t *exponent) {
  uint32_t t = static_cast<uint32_t>(v ^ (v >> 31));
  for (int n = 0; n <= 29; n++) {
    if (t & (1u << (29 - n))) {
      uint32_t shifted = static_cast<uint32_t>(v) << n;
      auto c = static_cast<uint16_t>(shifted >> 15);
      if (n == 4) c &= 0xFFF0;
      *coefficient = static_cast<int16_t>(c);
      *exponent = static_cast<int16_t>(n);
      return;
    }
  }
  *coefficient = static_cast<int16_t>(static_cast<uint16_t>((v & 3) << 15));
  *exponent = 30;
}

void dsp1_inverse(int16_t c, int16_t e, int16_t *outC, int16_t *outE) {
  // There is no reciprocal of zero. The largest coefficient with exponent 47 stands in, so that a
  // later denorm saturates.
  if (c == 0) {
    *outC = 0x7FFF;
    *outE = 47;
    return;
  }
  int32_t ex = e;
  int32_t a = c == -32768 ? 0x7FFF : (c < 0 ? -c : c);
  while (a < 0x4000) {
    a <<= 1;
    ex--;
  }
  int32_t result;
  // The reciprocal of one half is 2, or 1.0 with exponent 1, and 1.0 does not fit. The positive
  // case settles for 0x7FFF; the negative case is exact as -0.5 with the exponent one higher.
  if (a == 0x4000) {
    if (c > 0) {
      result = 0x7FFF;
    } else {
      result = -0x4000;
      ex--;
    }
  } else {
    // Only the upper bits of the divisor form the first guess, 2^29 / d rounded. Two Newton steps
    // with the full divisor refine it: c = 0x6000 with exponent 0 ends at 21846 with exponent 1,
    // or 1.3333.
    uint32_t d = static_cast<uint32_t>(a) & ~0x7Fu;
    uint32_t x0 = (d / 2 + (1u << 29)) / d;
    int64_t x = x0 > 0x7FFF ? 0x7FFF : x0;
    for (int k = 0; k < 2; k++) {
      int64_t inner = floor_div(static_cast<int64_t>(a) * x, 32768);
      int64_t corr = floor_div(-(inner * x), 32768);
      x = w16(2 * (x + corr));
    }
    result = c > 0 ? static_cast<int32_t>(x) : -static_cast<int32_t>(x);
  }
  *outC = w16(result);
  *outE = w16(1 - ex);
}

// Node t is the square root of t / 64 in 1.15: node 16 is 16383 and node 64 is 32767. cmd_distance
// also asks for t + 1, so 64 must still fit in 16 bits.
int16_t dsp1_distance_node(int32_t t) {
  auto v = static_cast<uint64_t>(static_cast<int64_t>(t) * 1073676293) / 64;
  return w16(isqrt64(v));
}

void dsp1_hle_state_reset(Dsp1HleState *state) {
  if (state) std::memset(state, 0, sizeof *state);
}

bool dsp1_hle_command_shape(uint8_t command, uint8_t *inputsOut, uint8_t *outputsOut) {
  const Shape *s = shape_of(command);
  if (!s) return false;
  if (inputsOut) *inputsOut = s->inputs;
  if (outputsOut) *outputsOut = s->outputs;
  return true;
}

bool dsp1_hle_execute_state(Dsp1HleState *state, uint8_t command, const int16_t *inputs, uint32_t inputCount,
                            int16_t *outputs, uint32_t outputCapacity, uint32_t *outputCountOut) {
  const Shape *s = shape_of(command);
  // The input count must match exactly, while the output buffer may be larger than needed. When
  // the call fails, outputs and outputCountOut are left untouched.
  if (!s || inputCount != s->inputs || outputCapacity < s->outputs) return false;
  if (command != 0x80 && !outputs) return false;
  if (s->inputs && !inputs) return false;
  const int16_t *in = inputs;
  int16_t *out = outputs;
  bool ok = true;
  switch (command) {
    case 0x00: out[0] = mul15(in[0], in[1]); break;
    case 0x20: out[0] = static_cast<int16_t>(mul15(in[0], in[1]) | 1); break;
    case 0x04:
      out[0] = mul15(dsp1_sin(in[0]), in[1]);
      out[1] = mul15(dsp1_cos(in[0]), in[1]);
      break;
    case 0x08: {
      // Twice the sum of squares, low word first. It is doubled as unsigned, so it wraps modulo
      // 2^32: (16384, 0, 0) gives 2^29, words 0x0000 and 0x2000.
      uint32_t v = 2u * static_cast<uint32_t>(sum_squares(in[0], in[1], in[2]));
      out[0] = static_cast<int16_t>(static_cast<uint16_t>(v));
      out[1] = static_cast<int16_t>(static_cast<uint16_t>(v >> 16));
      break;
    }
    case 0x0C: {
      int16_t sn = dsp1_sin(in[0]), cs = dsp1_cos(in[0]);
      out[0] = w16(static_cast<int32_t>(mul15(in[2], sn)) + mul15(in[1], cs));
      out[1] = w16(static_cast<int32_t>(mul15(in[2], cs)) - mul15(in[1], sn));
      break;
    }
    case 0x10: dsp1_inverse(in[0], in[1], &out[0], &out[1]); break;
    case 0x18: {
      uint32_t v = static_cast<uint32_t>(sum_squares(in[0], in[1], in[2])) - static_cast<uint32_t>(in[3] * in[3]);
      out[0] = static_cast<int16_t>(static_cast<uint16_t>(v >> 15));
      break;
    }
    case 0x28: ok = cmd_distance(in, out); break;
    case 0x80: break;
    case 0x02: ok = state && cmd_parameter(state, in, out); break;
    case 0x0A: ok = state && cmd_raster(state, in, out); break;
    case 0x06: ok = state && cmd_project(state, in, out); break;
    default: ok = false; break;
  }
  if (!ok) return false;
  if (outputCountOut) *outputCountOut = s->outputs;
  return true;
}

bool dsp1_hle_execute(uint8_t command, const int16_t *inputs, uint32_t inputCount, int16_t *outputs,
                      uint32_t outputCapacity, uint32_t *outputCountOut) {
  // Without a state the parameter, raster and projection commands return false; the others depend
  // on their inputs alone.
  return dsp1_hle_execute_state(nullptr, command, inputs, inputCount, outputs, outputCapacity, outputCountOut);
}

// ---- Host protocol ---------------------------------------------------------------------

namespace {

uint32_t busy_parameter(const uint16_t *in) {
  uint16_t w0 = in[0], w5 = in[5];
  if (w0 == 0x0EE0) return w5 == 0x8000 ? 505 : (w5 == 0x00C0 ? 517 : 521);
  if (w0 == 0x0880) return 529;
  if (w0 == 0x0800) return 483;
  return 503;
}

// Looks at the operands of the last parameter command as well as the current ones, which is why
// lastParams is kept. The words are compared unsigned, so a negative x counts as large.
uint32_t busy_project(const uint16_t *params, const uint16_t *in) {
  uint16_t p0 = params[0], p5 = params[5], x = in[0], y = in[1];
  if (p0 == 0x0EE0) {
    if (x <= 0x0430) return p5 == 0x00C0 ? 327 : (p5 == 0x8000 ? 339 : 334);
    if (x == 0x0EE0) {
      if (p5 == 0x8000) return 321;
      if (p5 == 0x00C0) return (y == 0x0BD0 || y == 0x0B10) ? 346 : (y == 0x0A50 ? 342 : 344);
      return y == 0x0BD0 ? 298 : 338;
    }
    if (x == 0x0E60) {
      if (p5 == 0x00C0) return (y & 0x80) ? 351 : 353;
      return p5 == 0x8000 ? 353 : 356;
    }
    return 338;
  }
  if (p0 == 0x0800) return y < 0x0B10 ? 336 : 334;
  return 338;
}

uint32_t busy_after_input(const Dsp1Hle &h) {
  if (h.command == 0x02) return busy_parameter(h.in);
  if (h.command == 0x06) return busy_project(h.lastParams, h.in);
  const Shape *s = shape_of(h.command);
  return s ? s->busy : 2;
}

// Leaves drs, rqm and busy alone; the callers set those, since the wait that follows differs from
// case to case.
void go_idle(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  h.phase = DSP1_HLE_IDLE;
  h.command = 0;
  h.inCount = h.outCount = 0;
  h.inIndex = h.outIndex = 0;
  h.wroteDuringOutput = 0;
  d->drc = 1;
}

void start_busy(Dsp1 *d, uint32_t cycles) {
  d->hle.busy = cycles;
  d->rqm = 0;
}

// All outputs consumed (read or overwritten).
void output_done(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  // The raster command repeats by itself: once its four words are read, the line number goes up by
  // one and the next line is computed. A host write during output ends the series.
  if (h.command == 0x0A && !h.wroteDuringOutput) {
    h.in[0] = static_cast<uint16_t>(h.in[0] + 1);
    dsp1_hle_run_command(d);
    // A stopped chip must not get a wait, because dsp1_hle_sync would raise rqm again when that
    // wait ran out.
    if (h.phase != DSP1_HLE_STOPPED) start_busy(d, 121);
    return;
  }
  go_idle(d);
  d->drs = 0;
  start_busy(d, 3);
}

}  // namespace

void dsp1_hle_reset_block(Dsp1 *dsp1) { std::memset(&dsp1->hle, 0, sizeof dsp1->hle); }

void dsp1_hle_sync(Dsp1 *dsp1, uint64_t cycles) {
  Dsp1Hle &h = dsp1->hle;
  // Leaves rqm alone when nothing is being timed. With 130 to go, a call with 100 leaves 30, and
  // the next call with 30 or more raises rqm; surplus cycles are dropped.
  if (h.busy == 0) return;
  if (cycles >= h.busy) {
    h.busy = 0;
    dsp1->rqm = 1;
  } else {
    h.busy -= static_cast<uint32_t>(cycles);
  }
}

void dsp1_hle_fail(Dsp1 *dsp1, uint8_t command) {
  Dsp1Hle &h = dsp1->hle;
  h.phase = DSP1_HLE_STOPPED;
  h.failedCommand = command;
  dsp1->drc = 1;
  dsp1->drs = 0;
  dsp1->rqm = 0;
  // The log is a ring of 32 entries, printed oldest first. With logCount at 40, entries 8 to 39
  // are shown.
  uint64_t n = dsp1->logCount < uint64_t{DSP1_HOST_LOG_SIZE} ? dsp1->logCount : uint64_t{DSP1_HOST_LOG_SIZE};
  for (uint64_t k = dsp1->logCount - n; k < dsp1->logCount; k++) {
    const Dsp1LogEntry &e = dsp1->log[k % DSP1_HOST_LOG_SIZE];
    std::fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
                 static_cast<unsigned long long>(e.master), e.write ? 'W' : 'R', e.byte, e.status, e.phase, e.command,
                 e.inIndex, e.outIndex);
  }
  std::fprintf(stderr, "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
               command);
}

void dsp1_hle_run_command(Dsp1 *dsp1) {
  Dsp1Hle &h = dsp1->hle;
  // Saved before the command runs, so the wait of a later projection can be looked up from these
  // words.
  if (h.command == 0x02) std::memcpy(h.lastParams, h.in, sizeof h.lastParams);
  int16_t in[7], out[4] = {};
  for (int k = 0; k < 7; k++) in[k] = static_cast<int16_t>(h.in[k]);
  uint32_t outCount = 0;
  if (!dsp1_hle_execute_state(&h.proj, h.command, in, h.inCount, out, 4, &outCount)) {
    dsp1_hle_fail(dsp1, h.command);
    return;
  }
  for (int k = 0; k < 4; k++) h.out[k] = static_cast<uint16_t>(out[k]);
  h.outCount = static_cast<uint8_t>(outCount);
  h.outIndex = 0;
  h.wroteDuringOutput = 0;
  if (outCount) {
    h.phase = DSP1_HLE_OUTPUT;
    dsp1->drc = 0;
  } else {
    go_idle(dsp1);
  }
  dsp1->drs = 0;
  // Ready for the moment; the callers normally follow with start_busy, which drops rqm again for
  // the modelled wait.
  dsp1->rqm = 1;
}

void dsp1_hle_write(Dsp1 *dsp1, uint8_t v) {
  Dsp1Hle &h = dsp1->hle;
  switch (h.phase) {
    case DSP1_HLE_IDLE: {
      dsp1->commandCounts[v]++;
      h.command = v;
      const Shape *s = shape_of(v);
      if (!s) {
        dsp1_hle_fail(dsp1, v);
        return;
      }
      h.inCount = s->inputs;
      h.outCount = s->outputs;
      h.inIndex = h.outIndex = 0;
      h.wroteDuringOutput = 0;
      std::memset(h.in, 0, sizeof h.in);
      if (s->inputs) {
        h.phase = DSP1_HLE_INPUT;
        dsp1->drc = 0;
        dsp1->drs = 0;
        start_busy(dsp1, 2);
      } else {
        dsp1_hle_run_command(dsp1);
        if (h.phase != DSP1_HLE_STOPPED) start_busy(dsp1, 2);
      }
      return;
    }
    case DSP1_HLE_INPUT: {
      // Bytes arrive low half first: byte 3 is the high half of word 1. drs shows that a word is
      // half transferred, and a wait starts after whole words only.
      uint32_t word = h.inIndex / 2u;
      if (word < 7) {
        if (h.inIndex & 1)
          h.in[word] = static_cast<uint16_t>((h.in[word] & 0x00FF) | v << 8);
        else
          h.in[word] = static_cast<uint16_t>((h.in[word] & 0xFF00) | v);
      }
      h.inIndex++;
      dsp1->drs = h.inIndex & 1;
      if (h.inIndex >= 2u * h.inCount) {
        dsp1_hle_run_command(dsp1);
        if (h.phase != DSP1_HLE_STOPPED) start_busy(dsp1, busy_after_input(h));
      } else if ((h.inIndex & 1) == 0) {
        start_busy(dsp1, 2);
      }
      return;
    }
    case DSP1_HLE_OUTPUT:
      // A write during output uses up one output byte in place of a read. The flag it sets is what
      // stops the raster command from repeating.
      h.wroteDuringOutput = 1;
      h.outIndex++;
      dsp1->drs = h.outIndex & 1;
      if ((h.outIndex & 1) == 0) {
        if (h.outIndex >= 2u * h.outCount) {
          go_idle(dsp1);
          dsp1->drs = 0;
          start_busy(dsp1, 3);
        } else {
          start_busy(dsp1, 2);
        }
      }
      return;
    default:
      return;
  }
}

uint8_t dsp1_hle_read(Dsp1 *dsp1) {
  Dsp1Hle &h = dsp1->hle;
  // A read outside the output phase or during a wait returns 0 and does not move the index, so no
  // result byte is lost.
  if (h.phase != DSP1_HLE_OUTPUT || !dsp1->rqm) return 0;
  uint32_t j = h.outIndex;
  uint16_t word = (j / 2u) < 4 ? h.out[j / 2u] : 0;
  auto v = static_cast<uint8_t>((j & 1) ? word >> 8 : word);
  h.outIndex++;
  dsp1->drs = h.outIndex & 1;
  if ((h.outIndex & 1) == 0) {
    if (h.outIndex < 2u * h.outCount)
      start_busy(dsp1, 2);
    else
      output_done(dsp1);
  }
  return v;
}

// ---- Saved block -----------------------------------------------------------------------

namespace {

using kvle::get16;
using kvle::put16;

}  // namespace

void dsp1_hle_pack(const Dsp1Hle *h, uint8_t *b) {
  std::memset(b, 0, DSP1_HLE_BLOCK_SIZE);
  const Dsp1HleState &s = h->proj;
  // dsp1_hle_unpack lists the same 18 fields in the same order; the two lists must change
  // together. Byte 37 and the other gaps stay 0 from the memset.
  const int16_t f[18] = {s.s1, s.c1, s.s2, s.c2, s.nx, s.ny, s.nz, s.gx, s.gy,
                         s.gz, s.cl, s.el, s.w4, s.cz, s.ez, s.voff, s.kc, s.ke};
  for (int k = 0; k < 18; k++) put16(b + 2 * k, static_cast<uint16_t>(f[k]));
  b[36] = s.valid;
  for (int k = 0; k < 7; k++) put16(b + 38 + 2 * k, h->in[k]);
  for (int k = 0; k < 4; k++) put16(b + 52 + 2 * k, h->out[k]);
  b[60] = h->phase;
  b[61] = h->command;
  b[62] = h->inCount;
  b[63] = h->outCount;
  b[64] = h->inIndex;
  b[65] = h->outIndex;
  b[66] = h->wroteDuringOutput;
  b[67] = h->failedCommand;
  for (int k = 0; k < 4; k++) b[68 + k] = static_cast<uint8_t>(h->busy >> (8 * k));
  for (int k = 0; k < 7; k++) put16(b + 72 + 2 * k, h->lastParams[k]);
  for (int k = 0; k < 8; k++) b[88 + k] = static_cast<uint8_t>(h->lastAccessMaster >> (8 * k));
  b[96] = h->lastAccessValid;
}

void dsp1_hle_unpack(Dsp1Hle *h, const uint8_t *b) {
  Dsp1HleState &s = h->proj;
  int16_t *const f[18] = {&s.s1, &s.c1, &s.s2, &s.c2, &s.nx, &s.ny, &s.nz, &s.gx, &s.gy,
                          &s.gz, &s.cl, &s.el, &s.w4, &s.cz, &s.ez, &s.voff, &s.kc, &s.ke};
  for (int k = 0; k < 18; k++) *f[k] = static_cast<int16_t>(get16(b + 2 * k));
  s.valid = b[36] ? 1 : 0;
  for (int k = 0; k < 7; k++) h->in[k] = get16(b + 38 + 2 * k);
  for (int k = 0; k < 4; k++) h->out[k] = get16(b + 52 + 2 * k);
  // Indices and counts from outside are held to what the protocol can reach; anything
  // else leaves the emulation stopped rather than pointing past the word arrays.
  h->phase = b[60] <= uint8_t{DSP1_HLE_STOPPED} ? b[60] : uint8_t{DSP1_HLE_STOPPED};
  h->command = b[61];
  // The counts are limited before the byte indices, since each index is held to twice its own
  // count.
  h->inCount = b[62] <= 7 ? b[62] : 7;
  h->outCount = b[63] <= 4 ? b[63] : 4;
  h->inIndex = b[64] <= 2 * h->inCount ? b[64] : static_cast<uint8_t>(2 * h->inCount);
  h->outIndex = b[65] <= 2 * h->outCount ? b[65] : static_cast<uint8_t>(2 * h->outCount);
  h->wroteDuringOutput = b[66] ? 1 : 0;
  h->failedCommand = b[67];
  h->busy = static_cast<uint32_t>(b[68]) | static_cast<uint32_t>(b[69]) << 8 | static_cast<uint32_t>(b[70]) << 16 |
            static_cast<uint32_t>(b[71]) << 24;
  for (int k = 0; k < 7; k++) h->lastParams[k] = get16(b + 72 + 2 * k);
  uint64_t m = 0;
  for (int k = 7; k >= 0; k--) m = m << 8 | b[88 + k];
  h->lastAccessMaster = m;
  h->lastAccessValid = b[96] ? 1 : 0;
}

// Refuses what dsp1_hle_unpack would quietly limit. An index equal to twice its count is allowed,
// meaning that all bytes have passed.
const char *dsp1_hle_check_block(const uint8_t *b) {
  if (b[60] > DSP1_HLE_STOPPED) return "DSP-1 command phase out of range";
  if (b[62] > 7 || b[63] > 4) return "DSP-1 command word count out of range";
  if (b[64] > 2 * b[62] || b[65] > 2 * b[63]) return "DSP-1 command byte index out of range";
  return nullptr;
}
