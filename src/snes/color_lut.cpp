// The colour model: the kinds' matrices, the table's build and the pixel pass.
#include "snes/color_lut.h"
#include "base/env_switch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns 15-bit console colours into imitated television colours through a table computed once per
// chosen kind. Setup resolves a kind from its name or number, and build fills the table by way of
// gamma, a primaries matrix, black lift and sRGB encoding. The pixel pass then needs only one
// lookup per pixel. The table and its active flag are shared by the whole process, and without a
// successful setup pixels pass through unchanged.
uint32_t *g_lut = nullptr;
uint8_t g_active = 0;

namespace {

struct KindParams {
  double redX, greenX, gamma, gain, lift;
};

// Per-kind red and green primary x, the set's gamma, its drive gain and its black lift.
constexpr KindParams kKinds[4] = {
    {0, 0, 1, 1, 0},
    {0.63, 0.31, 2.4, 0.92, 0.004},
    {0.63, 0.31, 2.5, 0.90, 0.012},
    {0.625, 0.28, 2.35, 0.95, 0.002},
};
// Both name lists and kKinds are indexed by the SNES_COLOR_LUT_ values, so their order must match.
constexpr const char *kDisplayNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
constexpr const char *kOptionNames[4] = {"raw", "crt", "composite", "trinitron"};

using Mat3 = double[3][3];

// Divides the adjugate by the determinant, with no test for a singular matrix, so the primaries
// must not lie on one line. out must not be m, which is still being read while out is filled.
void invert3(const Mat3 m, Mat3 out) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  double inv = 1.0 / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
}

// Set primaries -> linear sRGB: the RGB-to-XYZ matrix of the primaries, scaled so that full
// drive gives D65 white of luminance 1, followed by XYZ -> linear sRGB (D65).
void buildMatrix(const KindParams &k, Mat3 out) {
  // Only red x and green x vary by kind; the blue primary and all the y values are shared.
  const double xs[3] = {k.redX, k.greenX, 0.155};
  const double ys[3] = {0.34, 0.595, 0.07};
  Mat3 prim;
  for (int c = 0; c < 3; c++) {
    // Each column is the XYZ of one primary at luminance 1, worked out from its x and y.
    prim[0][c] = xs[c] / ys[c];
    prim[1][c] = 1.0;
    prim[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
  }
  const double wx = 0.3127, wy = 0.329;
  const double white[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
  Mat3 inv;
  invert3(prim, inv);
  double scale[3];
  // Solves for how much of each primary adds up to the white point, so that equal full drive gives
  // neutral white.
  for (int r = 0; r < 3; r++) scale[r] = inv[r][0] * white[0] + inv[r][1] * white[1] + inv[r][2] * white[2];
  Mat3 toXyz;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) toXyz[r][c] = prim[r][c] * scale[c];
  static constexpr double kXyzToSrgb[3][3] = {
      {3.2404542, -1.5371385, -0.4985314},
      {-0.9692660, 1.8760108, 0.0415560},
      {0.0556434, -0.2040259, 1.0572252},
  };
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      out[r][c] = kXyzToSrgb[r][0] * toXyz[0][c] + kXyzToSrgb[r][1] * toXyz[1][c] + kXyzToSrgb[r][2] * toXyz[2][c];
}

// Takes linear light to an 8-bit sRGB value, rounded to nearest: 0 gives 0, 0.5 gives 188 and 1
// gives 255.
uint32_t encode(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  v = std::clamp(v, 0.0, 1.0);
  return static_cast<uint32_t>(std::trunc(255.0 * v + 0.5));
}

// Needs g_lut allocated and a kind within kKinds; snes_color_lut_setup_kind ensures both.
void build(int kind) {
  const KindParams &k = kKinds[kind];
  Mat3 m;
  buildMatrix(k, m);
  double level[32];
  // The power and the gain depend only on a channel's 5-bit value, so 32 levels serve all 32,768
  // colours. Full drive on the CRT kind gives 0.92.
  for (int c = 0; c < 32; c++) level[c] = std::min(1.0, std::pow(c / 31.0, k.gamma) * k.gain);
  for (uint32_t color = 0; color < 32768; color++) {
    const double in[3] = {level[color & 31], level[(color >> 5) & 31], level[(color >> 10) & 31]};
    uint32_t outc[3];
    for (int r = 0; r < 3; r++) {
      double v = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
      // The matrix can give values outside 0 to 1 for colours sRGB cannot show. They are clamped
      // before the lift so that no channel ends up darker than the lifted black.
      v = std::clamp(v, 0.0, 1.0);
      // Raises black while keeping 1 at 1. On the CRT kind black becomes 0.004, which encodes to
      // 13 per channel.
      v = k.lift + (1.0 - k.lift) * v;
      outc[r] = encode(v);
    }
    // The top byte stays zero, because the pixel pass ORs the source pixel's own top byte into it.
    g_lut[color] = (outc[0] << 16) | (outc[1] << 8) | outc[2];
  }
}

}  // namespace

// Matches the lower-case option names exactly, and leaves *outKind untouched when it returns 0.
int snes_color_lut_kind_from_name(const char *name, int *outKind) {
  if (!name || !outKind) return 0;
  for (int k = 0; k < 4; k++) {
    if (std::strcmp(name, kOptionNames[k]) == 0) {
      *outKind = k;
      return 1;
    }
  }
  return 0;
}

const char *snes_color_lut_kind_name(int kind) {
  return (kind >= 0 && kind <= 3) ? kDisplayNames[kind] : "Raw";
}

// Returns 1 when a table is in use, 0 for raw and -1 for a bad kind or no memory; in the last two
// cases mapping is switched off.
int snes_color_lut_setup_kind(int kind) {
  if (kind == SNES_COLOR_LUT_RAW) {
    g_active = 0;
    return 0;
  }
  if (kind < 1 || kind > 3) {
    g_active = 0;
    return -1;
  }
  // The buffer is allocated once and reused when the kind changes, also after a spell of raw.
  if (!g_lut) g_lut = static_cast<uint32_t *>(std::malloc(32768 * sizeof(uint32_t)));
  if (!g_lut) {
    g_active = 0;
    return -1;
  }
  build(kind);
  g_active = 1;
  return 1;
}

int snes_color_lut_setup(void) {
  const char *v = KvSwitchText(KvSw("VIZAZUDIDE_SCREEN"));
  // An unset, empty, raw or unknown setting returns 0 without changing the table or the active
  // flag.
  if (!v || !*v || std::strcmp(v, "raw") == 0) return 0;
  int kind;
  if (!snes_color_lut_kind_from_name(v, &kind)) return 0;
  return snes_color_lut_setup_kind(kind) == 1 ? 1 : 0;
}

int snes_color_lut_active(void) { return g_active; }

void snes_color_lut_map(const uint32_t *src, uint32_t *dst, int count) {
  if (!src || !dst || count <= 0) return;
  if (!g_active || !g_lut) {
    // memmove allows the two buffers to overlap.
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(count) * sizeof(uint32_t));
    return;
  }
  for (int k = 0; k < count; k++) {
    uint32_t p = src[k];
    // Keeps the top 5 bits of each channel and reverses their order, since the table has red
    // lowest. $FFFF8000 has red 31, green 16 and blue 0, giving 31 + 16 × 32 = 543.
    uint32_t idx = ((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10);
    dst[k] = (p & 0xFF000000u) | g_lut[idx];
  }
}
