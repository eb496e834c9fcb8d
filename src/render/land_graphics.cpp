// Land looks: seasonal palettes, relief, swamp, ice and stadium patches, the terraforming
// blend and the preview colours of land, water and trees.
//
// Sections:
//   1. Tables (palettes, CGRAM places, relief and swamp art, ice tile, stadium characters)
//   2. Seasonal blend and preview colours
//   3. Characters: 4-bit tiles as 64 colour indices
//   4. The reversible patch protocol
//   5. Relief, ice, swamp, palette and stadium patches
#include "render/land_graphics.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// ---- 1. tables -------------------------------------------------------------------------

constexpr uint16_t kPalettes[9][4][10] = {
    {},
    {{0x18A4, 0x20E6, 0x1062, 0x39AC, 0x053C, 0x00B5, 0x326F, 0x1DA9, 0x1105, 0x14C7},
     {0x18A5, 0x20E7, 0x1063, 0x39AD, 0x053C, 0x00B5, 0x2E2E, 0x1D89, 0x1105, 0x14C7},
     {0x14A6, 0x1CE8, 0x0C64, 0x35AE, 0x053C, 0x00B5, 0x2A32, 0x196C, 0x10E7, 0x14C7},
     {0x2928, 0x316A, 0x18A4, 0x4A30, 0x053C, 0x00B5, 0x4692, 0x2DCB, 0x1D26, 0x14C7}},
    {{0x3292, 0x3AD4, 0x25ED, 0x4737, 0x41A4, 0x2CE2, 0x1F2C, 0x1646, 0x0D42, 0x0CEA},
     {0x2E72, 0x36B4, 0x21CD, 0x4317, 0x3D63, 0x28C2, 0x1B0A, 0x1225, 0x0D22, 0x0CEA},
     {0x2E75, 0x36B7, 0x21AF, 0x471A, 0x3985, 0x24E3, 0x1AEF, 0x1209, 0x0D24, 0x0CEA},
     {0x2A2F, 0x3271, 0x1D8A, 0x3ED4, 0x3523, 0x24A2, 0x1EE8, 0x1603, 0x0D21, 0x0CEA}},
    {{0x3AD9, 0x431B, 0x2A34, 0x537D, 0x5A04, 0x4142, 0x3312, 0x1E4B, 0x1166, 0x1570},
     {0x36B9, 0x3EFB, 0x2614, 0x4F5D, 0x55E4, 0x3D42, 0x32F2, 0x1E2C, 0x1167, 0x1570},
     {0x329A, 0x3ADC, 0x21F5, 0x4B3E, 0x51C4, 0x3922, 0x2AB7, 0x19F0, 0x1149, 0x1570},
     {0x46F8, 0x4F3A, 0x2E32, 0x5F9D, 0x5A05, 0x4163, 0x3290, 0x21EA, 0x1125, 0x1570}},
    {{0x2199, 0x29DB, 0x1513, 0x3A7E, 0x4586, 0x2CE3, 0x637D, 0x4696, 0x298E, 0x0CAF},
     {0x195A, 0x219C, 0x0CD4, 0x2E1E, 0x3D45, 0x28C3, 0x5F5C, 0x4275, 0x256D, 0x0CAF},
     {0x1938, 0x217A, 0x0CB2, 0x2DFD, 0x3924, 0x24A2, 0x5B3B, 0x3E54, 0x214C, 0x0CAF},
     {0x4EBB, 0x56FD, 0x35F5, 0x5F5F, 0x562B, 0x4166, 0x77DF, 0x5F19, 0x3E11, 0x0CAF}},
    {{0x3B16, 0x4358, 0x2650, 0x53BB, 0x224B, 0x1587, 0x336F, 0x3A48, 0x2903, 0x198E},
     {0x36D7, 0x3F19, 0x2211, 0x4F7C, 0x1E4D, 0x1188, 0x2B74, 0x324A, 0x2503, 0x198E},
     {0x2E98, 0x36DA, 0x1DD2, 0x473D, 0x1A50, 0x0D8A, 0x36B9, 0x458F, 0x2CC7, 0x198E},
     {0x42B5, 0x4AF7, 0x29EF, 0x5B7B, 0x260C, 0x1547, 0x4B34, 0x462A, 0x3104, 0x198E}},
    {{0x6758, 0x6F9A, 0x4A4F, 0x7BFD, 0x59E5, 0x3D23, 0x7FFE, 0x7756, 0x5E4C, 0x2149},
     {0x5F36, 0x6778, 0x3E4F, 0x77DC, 0x5584, 0x34E2, 0x7FDC, 0x7314, 0x5A0A, 0x2149},
     {0x6737, 0x6F79, 0x4E50, 0x7BDD, 0x5DC6, 0x3D23, 0x7FDD, 0x7735, 0x5E2B, 0x2149},
     {0x7FDD, 0x7FFE, 0x6F15, 0x7FFF, 0x72CE, 0x5E08, 0x7FFF, 0x7F99, 0x6EAF, 0x2149}},
    {{0x2E4F, 0x3691, 0x21CB, 0x42F5, 0x29C6, 0x1923, 0x232F, 0x1648, 0x0D43, 0x0CE9},
     {0x2A2F, 0x3271, 0x1DAB, 0x3ED5, 0x29A7, 0x1904, 0x26ED, 0x1607, 0x1123, 0x0CE9},
     {0x2A12, 0x3254, 0x1D6D, 0x3EB8, 0x2189, 0x14E5, 0x1A7A, 0x1192, 0x0CE9, 0x0CE9},
     {0x6359, 0x6B9B, 0x4271, 0x73FE, 0x4E4C, 0x3566, 0x5B7B, 0x3E71, 0x2588, 0x0CE9}},
    {{0x5273, 0x5ED6, 0x398C, 0x6F5A, 0x7B77, 0x668F, 0x5694, 0x3DAD, 0x24E7, 0x358C},
     {0x5273, 0x5ED6, 0x398C, 0x6F5A, 0x7B77, 0x668F, 0x5694, 0x3DAD, 0x24E7, 0x358C},
     {0x5273, 0x5ED6, 0x398C, 0x6F5A, 0x7B77, 0x668F, 0x5694, 0x3DAD, 0x24E7, 0x358C},
     {0x5273, 0x5ED6, 0x398C, 0x6F5A, 0x7B77, 0x668F, 0x5694, 0x3DAD, 0x24E7, 0x358C}},
};

// The seasonal colour each patched CGRAM entry takes (-1: the guest's own), for the 32
// entries 16-31 and 112-127 in that order.
constexpr int8_t kEntryColour[32] = {
    -1, -1, -1, 3, 4, -1, -1, 0, -1, -1, 5, 2, 1, 6, 7, 8,    // 16-31
    -1, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 6, 7, 8,  // 112-127
};
// Maps the table's 32 places to two CGRAM runs: place 18 is entry 114, which takes seasonal colour
// 9.
constexpr int entry_index(int e) { return e < 16 ? 16 + e : 112 + e - 16; }

// Terraforming's target: AMAZON with its four ground colours replaced.
constexpr uint16_t kTerraformGround[4] = {0x26CE, 0x3332, 0x1A0A, 0x4396};

// Relief art: "." 12, "h" 13, "m" 14, "s" 15, "t" 2.
constexpr const char *kRelief[19][8] = {
    {"........", "...hh...", "..hmmm..", ".hhmmmm.", ".hmmmsm.", "..mmsss.", "...sss..", "........"},
    {"........", "........", ".hh.....", "hmmm.hh.", "hmms.hmm", ".sss.mms", ".....ss.", "........"},
    {"........", "..hh....", ".hhmm...", ".hmmms..", "..mms.hh", "..sss.ms", "......ss", "........"},
    {"........", "........", "..hhh...", ".hhhhm..", "hhhhmmm.", "hhhmmmms", ".mmmsss.", "........"},
    {"........", "...hh...", "..hhhh..", ".hhhhhm.", "hhhhmmms", "hhmmmmss", ".mmssss.", "........"},
    {"........", "........", ".hhh....", "hhhhm.hh", "hhhmmhhh", "mmmssmmm", ".sss..ss", "........"},
    {"........", "........", "....hh..", "...hhhh.", ".hhhhhhm", "hhhmmmms", ".mmmsss.", "........"},
    {"...hm...", ".hmhmms.", "hmmhmmms", ".smmms..", "..sts...", "...t.hm.", "..htms..", "...ss..."},
    {"hms..hm.", ".hm.hmms", "..mhm.s.", "hmmtms..", ".smts.h.", "..htmm..", "...t.s..", "..ss...."},
    {"..hm..h.", ".hmms.ms", "..tm.hm.", "h.tmmms.", "hmmt.s..", ".shtm...", "..mts...", "...ss..."},
    {"........", "...hm...", ".h.hms..", ".hshms.h", ".hmmmmhs", "..smms..", "...hms..", "..ssss.."},
    {"...hm...", "...hms..", "...hms.h", "...hmshs", "h..hmmms", "hshmms..", ".ssmms..", "..ssss.."},
    {"........", "....hm..", "....hms.", ".h..hms.", ".hs.hms.", ".hmmmms.", "..sshms.", "...ssss."},
    {"..hm.hm.", ".hmhmmms", "hmmmsms.", ".smsmt..", "....thm.", ".hm.tms.", "..mtt...", "...ss..."},
    {".hm...h.", "hmms.hms", ".smhmm..", "..mmts.h", "hmmttmms", ".smsmt..", "...t....", "..ss...."},
    {".hm...h.", "hmms.hms", ".st..mt.", "..thmmt.", "hmtms.s.", ".shtm...", "..mt....", "...ss..."},
    {"..hm....", ".hmhms..", "hmmsm.hm", ".ssmhmms", "...t.ss.", ".hmtm...", "..st....", "...ss..."},
    {"..hm....", ".hms..hm", "hmm.hmm.", ".smmts..", "hmmtm.h.", ".smttmms", "...t.ss.", "..ss...."},
    {"....hm..", ".hm.hmms", "..mtsms.", "...tm.h.", "hmmtmms.", ".sst.s..", "..mt....", "...ss..."},
};

// Uses the letters of the relief art, but "." keeps the guest's pixel here instead of drawing
// colour 12. The third picture is for the last of the 17 characters.
constexpr const char *kSwamp[3][8] = {
    {"........", ".h..h...", ".hm.h..h", "..hhm.hm", "...hmmms", "...mss..", "........", "........"},
    {"........", ".....h..", "..h..hm.", "h.hm.hh.", "hm.hmmms", ".mmss...", "..ss....", "........"},
    {"........", "........", "....h...", "..h.h...", "...hms..", "...mss..", "........", "........"},
};

// Sixteen VRAM words as byte pairs, low byte first; build_ice joins them.
constexpr uint8_t kIceTile[32] = {0x00, 0x10, 0x00, 0x08, 0x08, 0x0C, 0x01, 0x09, 0x00, 0x08, 0x00,
                                  0x10, 0x10, 0x30, 0x02, 0x42, 0xEF, 0x10, 0xF7, 0x08, 0xF3, 0x04,
                                  0xF6, 0x08, 0xF7, 0x08, 0xEF, 0x10, 0xCF, 0x20, 0xBD, 0x40};

// Two blocks of 16 characters, each a 4 x 4 picture in row order, and one last character that
// build_stadium clears.
constexpr uint16_t kStadiumChars[33] = {0x3B9, 0x3BA, 0x3BB, 0x1E5, 0x3BC, 0x3BD, 0x3BE, 0x1E6, 0x3BF,
                                        0x3C0, 0x3C1, 0x1E7, 0x3C2, 0x3C3, 0x3C4, 0x1E8, 0x2F5, 0x2F6,
                                        0x2F7, 0x2F8, 0x2F9, 0x2FA, 0x2FB, 0x2FC, 0x2FD, 0x2FE, 0x2FF,
                                        0x302, 0x303, 0x304, 0x305, 0x306, 0x1E4};

// Word offsets from the character base, at 16 words a character: relief starts at character 654,
// swamp at 864 and ice at 880. The swamp's 17 characters end at 880, so the two share that one.
constexpr uint32_t kReliefOffset = 0x28E0, kSwampOffset = 0x3600, kIceOffset = 0x3700;

// Returns the 4-bit colour index of an art letter; "." and unlisted letters give 12.
int art_index(char letter) {
  switch (letter) {
    case 'h': return 13;
    case 'm': return 14;
    case 's': return 15;
    case 't': return 2;
    default: return 12;
  }
}

// Out-of-range types become 0, the type without a palette, which the patch steps treat as off.
int clamp_land(int t) { return t >= 0 && t <= 8 ? t : 0; }

// ---- 2. blend, preview colours ---------------------------------------------------------

int ch(uint16_t c, int k) { return (c >> (5 * k)) & 31; }
// The channels are not masked, so each has to be 0-31 already or it spills into the next.
uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// Per 5-bit channel: (a x (1000 - w) + b x w + 500) / 1000.
uint16_t mix15(uint16_t a, uint16_t b, int w) {
  // Adding 500 rounds to nearest: 10 towards 20 at weight 250 is 13000 / 1000 = 13. Weights run
  // from 0 (all a) to 1000 (all b).
  int out[3];
  for (int k = 0; k < 3; k++) out[k] = (ch(a, k) * (1000 - w) + ch(b, k) * w + 500) / 1000;
  return rgb15(out[0], out[1], out[2]);
}

// The same rounding as mix15 on 8-bit channels; the alpha of both inputs is ignored and the result
// is opaque.
uint32_t mix_argb(uint32_t a, uint32_t b, int w) {
  uint32_t out = 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    const int x = int((a >> s) & 0xFF), y = int((b >> s) & 0xFF);
    out |= uint32_t((x * (1000 - w) + y * w + 500) / 1000) << s;
  }
  return out;
}

// Two legs, each running from 0 to 1000: progress 300 and 800 both give 500. The weight says
// nothing about the leg, so callers must split at the same point, with 600 itself in the first.
int terraform_weight(int progress) {
  return progress <= 600 ? progress * 1000 / 600 : (progress * 1000 - 600000) / 400;
}

KvLandRgb5 triple(uint16_t c) { return KvLandRgb5{uint8_t(ch(c, 0)), uint8_t(ch(c, 1)), uint8_t(ch(c, 2))}; }

// The mean of seasonal colours 6 and 7 per channel, halves rounded up.
uint16_t tree_colour(const uint16_t c[10]) {
  int out[3];
  for (int k = 0; k < 3; k++) out[k] = (ch(c[6], k) + ch(c[7], k) + 1) >> 1;
  return rgb15(out[0], out[1], out[2]);
}

// ---- 3. characters ---------------------------------------------------------------------

using Pixels = std::array<uint8_t, 64>;

// A character's first eight words hold planes 0 and 1 in their low and high bytes, the last eight
// planes 2 and 3. Bit 7 is the leftmost pixel.
Pixels decode(const uint16_t w[16]) {
  Pixels p{};
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      const int b = 7 - c;
      p[size_t(r * 8 + c)] = uint8_t(((w[r] >> b) & 1) | ((w[r] >> (b + 8)) & 1) << 1 | ((w[8 + r] >> b) & 1) << 2 |
                                     ((w[8 + r] >> (b + 8)) & 1) << 3);
    }
  return p;
}

// The inverse of `decode`. Values must be below 16, since just the low four bits are stored.
void encode(const Pixels &p, uint16_t w[16]) {
  for (int r = 0; r < 8; r++) {
    uint16_t lo = 0, hi = 0;
    for (int c = 0; c < 8; c++) {
      const int v = p[size_t(r * 8 + c)], b = 7 - c;
      lo = uint16_t(lo | (v & 1) << b | ((v >> 1) & 1) << (b + 8));
      hi = uint16_t(hi | ((v >> 2) & 1) << b | ((v >> 3) & 1) << (b + 8));
    }
    w[r] = lo;
    w[8 + r] = hi;
  }
}

// Replaces the whole character with the art and keeps nothing of the guest's pixels; mirroring
// reads the columns from right to left.
void draw_art(const char *const art[8], bool mirror, uint16_t w[16]) {
  Pixels p{};
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) p[size_t(r * 8 + c)] = uint8_t(art_index(art[r][mirror ? 7 - c : c]));
  encode(p, w);
}

// ---- 4. the patch protocol -------------------------------------------------------------

// VRAM word address of patch word k.
using Place = uint32_t (*)(uint32_t base, int k);

// Works at p.base, where the words were laid, and not at the current base. The result tells
// whether VRAM changed.
template <int N>
bool restore(KvLandVramPatch<N> &p, uint16_t *vram, Place place) {
  bool changed = false;
  for (int k = 0; k < N; k++) {
    uint16_t &v = vram[place(p.base, k) & 0x7FFF];
    if (v != p.written[k]) continue;  // the guest has rewritten it: keep the guest's word
    if (v != p.replaced[k]) changed = true;
    v = p.replaced[k];
  }
  p.applied = 0;
  return changed;
}

// One patch step: take back when the condition fails or the base moved; lay it when the
// condition holds, adopting every word the guest rewrote. `build` makes the N new words
// from the replaced ones.
template <int N, typename Build>
bool patch_step(KvLandVramPatch<N> &p, bool condition, uint32_t base, uint16_t *vram, Place place, bool rebuild,
                Build build) {
  bool changed = false;
  // After `restore` the patch counts as not applied, so the loop below takes every word at the new
  // base as the guest's.
  if (p.applied && (!condition || p.base != base)) changed |= restore(p, vram, place);
  if (!condition) return changed;
  for (int k = 0; k < N; k++) {
    const uint16_t v = vram[place(base, k) & 0x7FFF];
    // A word that differs from what was written came from the guest: it becomes the new original,
    // and the whole patch is built again.
    if (!p.applied || v != p.written[k]) {
      p.replaced[k] = v;
      rebuild = true;
    }
  }
  p.applied = 1;
  p.base = base;
  // With no word rewritten and no rebuild asked for, VRAM already holds the patch and nothing is
  // written.
  if (!rebuild) return changed;
  uint16_t fresh[N];
  // Built from the saved originals and not from VRAM, so a patch is not laid on top of its own
  // output.
  build(p.replaced, fresh);
  for (int k = 0; k < N; k++) {
    uint16_t &v = vram[place(base, k) & 0x7FFF];
    if (v != fresh[k]) changed = true;
    v = fresh[k];
    p.written[k] = fresh[k];
  }
  return changed;
}

uint32_t relief_place(uint32_t base, int k) { return base + kReliefOffset + uint32_t(k); }
uint32_t swamp_place(uint32_t base, int k) { return base + kSwampOffset + uint32_t(k); }
uint32_t ice_place(uint32_t base, int k) { return base + kIceOffset + uint32_t(k); }
// The stadium's characters are scattered, so each is looked up: word 20 is word 4 of character
// 0x3BA.
uint32_t stadium_place(uint32_t base, int k) { return base + 16u * kStadiumChars[k / 16] + uint32_t(k % 16); }

// ---- 5. the patches --------------------------------------------------------------------

bool relief_type(int t) { return t == 3 || t == 4 || t == 5 || t == 6 || t == 8; }

// Makes all 18 relief characters for land type t. Except for type 5, bit 2 of the character number
// mirrors the art, so fewer pictures look more varied.
void build_relief(int t, const uint16_t *replaced, uint16_t *out) {
  for (int j = 0; j < 18; j++) {
    const uint16_t *src = replaced + 16 * j;
    uint16_t *dst = out + 16 * j;
    int art = 0;
    bool mirror = (j & 4) != 0;
    if (t == 3) {
      // Type 3 changes just the last three characters, which take pictures 10-12; the first 15 are
      // copied through, since patch_step writes back every word.
      if (j < 15) {
        std::copy(src, src + 16, dst);
        continue;
      }
      art = j - 5;
    } else if (t == 4 || t == 8) {
      art = j % 3;
    } else if (t == 5) {
      // Each group of nine characters uses pictures 7-9 and then 13-18, and the second group is
      // mirrored: character 13 is picture 14, mirrored.
      art = j % 9 < 3 ? j % 3 + 7 : j % 9 + 10;
      mirror = j > 8;
    } else {  // ARCTIC
      art = (j & 3) + 3;
    }
    draw_art(kRelief[art], mirror, dst);
  }
}

void build_swamp(const uint16_t *replaced, uint16_t *out) {
  for (int u = 0; u < 17; u++) {
    Pixels p = decode(replaced + 16 * u);
    const auto &art = kSwamp[u == 16 ? 2 : (u & 1)];
    const bool mirror = (u & 4) != 0;
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        uint8_t &v = p[size_t(r * 8 + c)];
        const char a = art[r][mirror ? 7 - c : c];
        // Shrubs replace pixels of colour 10 or 4 only, so the other details of the guest's
        // character stay.
        if ((v == 10 || v == 4) && (a == 'h' || a == 'm' || a == 's')) v = uint8_t(art_index(a));
      }
    encode(p, out + 16 * u);
  }
}

// Ignores the replaced words, as the tile is fixed; patch_step still keeps them for taking the
// tile back.
void build_ice(const uint16_t *, uint16_t *out) {
  for (int k = 0; k < 16; k++) out[k] = uint16_t(kIceTile[2 * k] | kIceTile[2 * k + 1] << 8);
}

// Stadium dome colour of picture pixel (m, n) over colour index v.
int dome_pixel(int m, int n, int v) {
  // Doubled coordinates put the centre between rows 13 and 14 and columns 15 and 16 without
  // fractions. Since 196 * 22 * 22 = 121 * 28 * 28 = 94864, the limit 94865 is an ellipse 11 rows
  // by 14 columns in radius.
  const int dm = 2 * m - 27, dn = 2 * n - 31;
  const int rows = 196 * dm * dm, e = rows + 121 * dn * dn;
  if (m <= 26 && e < 94865) v = (e > 83006 || m == 26) ? 2 : m == 23 ? 6 : 3;
  if (m <= 22 && e <= 83006) {
    v = 3;
    if (n != 15 && n != 16) {
      const int d = 3 * std::abs(dn);
      // g grows to the dome's half width on this row, in doubled columns. Comparing it with three
      // times the distance from the centre leaves lines of colour 3 near a third and two thirds of
      // the way out. On row 13 g is 27, so columns 11 and 20 keep the line.
      int g = 0;
      while (rows + 121 * (g + 1) * (g + 1) < 94865) g++;
      if (std::abs(g - d) >= 3 && std::abs(d - 2 * g) != 1 && m != 9 && m != 17) {
        // The panes are colour 6 on the left half and 5 on the right, with a diagonal band of 7.
        v = n < 15 ? 6 : 5;
        if (m >= 5 && m <= 13 && n + m >= 15 && n + m <= 18) v = 7;
      }
    }
  }
  return v;
}

void build_stadium(const uint16_t *replaced, uint16_t *out) {
  for (int i = 0; i < 33; i++) {
    Pixels p = decode(replaced + 16 * i);
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        uint8_t &v = p[size_t(r * 8 + c)];
        // Both blocks of 16 get the same dome over their own pixels: characters 5 and 21 each
        // cover the part from row 8, column 8. Character 32 is emptied.
        v = i == 32 ? 0 : uint8_t(dome_pixel(8 * ((i >> 2) & 3) + r, 8 * (i & 3) + c, v));
      }
    encode(p, out + 16 * i);
  }
}

// The palette: seasonal colours, or the terraforming blend for progress above 0.
bool palette_step(KvLandPalettePatch &p, int t, int month, int progress, bool on, uint32_t base, uint16_t *cgram) {
  bool changed = false;
  // Switching off, or type 0, gives back the originals, but just in entries that still hold the
  // patch's colour; an entry the guest has set since keeps its value.
  if (!on || t == 0) {
    if (p.applied) {
      for (int e = 0; e < 32; e++) {
        uint16_t &v = cgram[entry_index(e)];
        if (v != p.written[e]) continue;
        if (v != p.replaced[e]) changed = true;
        v = p.replaced[e];
      }
      p.applied = 0;
    }
    return changed;
  }
  uint16_t colours[10], target[10];
  land_palette(t, month, colours);
  land_palette(2, month, target);
  // The blend's target is type 2 with its first four colours, the ground, replaced.
  std::copy(kTerraformGround, kTerraformGround + 4, target);
  for (int e = 0; e < 32; e++) {
    uint16_t &v = cgram[entry_index(e)];
    // An entry that no longer holds the patch's colour was set by the guest, so its value becomes
    // the new original before the entry is patched again.
    if (!(p.applied && v == p.written[e])) p.replaced[e] = v;
    const uint16_t guest = p.replaced[e];
    const int slot = kEntryColour[e];
    uint16_t fresh = slot < 0 ? guest : colours[slot];
    if (progress > 0) {
      const uint16_t goal = slot < 0 ? guest : target[slot];
      const int w = terraform_weight(progress);
      // Up to 600 the colours go from the season's to the target's, then from the target's to the
      // guest's own, so the blend runs out in the unpatched palette. Entries without a seasonal
      // colour stay the guest's throughout.
      fresh = progress <= 600 ? mix15(fresh, goal, w) : mix15(goal, guest, w);
    }
    if (v != fresh) changed = true;
    v = fresh;
    p.written[e] = fresh;
  }
  p.applied = 1;
  p.base = base;
  return changed;
}

// Lays or takes back each patch for the land type and reports whether VRAM or CGRAM changed. Safe
// to repeat: a call with the same arguments finds its own words in place and reports no change.
bool apply(KvLandGraphics *g, int t, int month, int progress, bool on, uint32_t base, uint16_t *vram, uint16_t *cgram) {
  if (!g || !vram || !cgram) return false;
  t = clamp_land(t);
  bool changed = false;
  // 1. Relief.
  const bool relief = on && relief_type(t);
  // A change between two relief types keeps the same VRAM words but needs other art, which
  // patch_step cannot see from the words, so the rebuild is forced.
  changed |= patch_step(g->relief, relief, base, vram, relief_place, relief && g->relief_land_type != uint32_t(t),
                        [t](const uint16_t *r, uint16_t *o) { build_relief(t, r, o); });
  if (relief) g->relief_land_type = uint32_t(t);
  // 2. The ice tile goes first when it is to be taken back...
  const bool ice = on && t == 8;
  // Going from type 8 to type 7, this puts the guest's character 880 back before the swamp saves
  // it as its original; otherwise the swamp would save the ice tile.
  if (!ice) changed |= patch_step(g->ice, false, base, vram, ice_place, false, build_ice);
  // 3. Swamp shrubs.
  changed |= patch_step(g->swamp, on && t == 7, base, vram, swamp_place, false, build_swamp);
  // 4. ...and after the swamp when it is laid: character 880 belongs to both.
  if (ice) changed |= patch_step(g->ice, true, base, vram, ice_place, false, build_ice);
  // 5. Palette.
  changed |= palette_step(g->palette, t, month, progress, on, base, cgram);
  return changed;
}

}  // namespace

void land_palette(int land_type, int month, uint16_t out[10]) {
  const int t = clamp_land(land_type);
  // Months outside 1-12 count as 1. s is the quarter and k the month within it, 0-2.
  const int i = (month >= 1 && month <= 12 ? month : 1) - 1, s = i / 3, k = i - 3 * s;
  // q is the quarter before; & 3 wraps from the first to the last.
  const uint16_t *p = kPalettes[t][s], *q = kPalettes[t][(s - 1) & 3];
  for (int n = 0; n < 10; n++) {
    int c[3];
    // k thirds of this quarter and the rest of the one before, rounded to nearest. Month 1 is thus
    // all last quarter, and month 5 is one third of the second and two thirds of the first:
    // channels 10 and 13 give 37 / 3 = 12.
    for (int j = 0; j < 3; j++) c[j] = (k * ch(p[n], j) + (3 - k) * ch(q[n], j) + 1) / 3;
    out[n] = rgb15(c[0], c[1], c[2]);
  }
}

KvLandClassColors KvLandTypeColors(int land_type, int month) {
  // Type 0 and unknown types get fixed land, water and tree colours.
  if (land_type < 1 || land_type > 8) return KvLandClassColors{{24, 21, 15}, {2, 7, 23}, {2, 23, 3}};
  uint16_t c[10];
  land_palette(land_type, month, c);
  return KvLandClassColors{triple(c[0]), triple(c[4]), triple(tree_colour(c))};
}

uint32_t KvLandPreviewColor(int land_type, int tile, uint32_t pixel, int brightness, int month) {
  if (land_type < 1 || land_type > 8) return pixel;
  const KvLandClassColors k = KvLandTypeColors(land_type, month);
  // Tile 0 is land, 1-19 water and the rest trees. Callers keep tiles that are none of these away,
  // as minimap_colours does from 38 up.
  const KvLandRgb5 c = tile == 0 ? k.land : tile <= 19 ? k.water : k.trees;
  // 7905 / 961 equals 255 / 31, a plain widening to eight bits. Water tiles 4-19 get a larger
  // factor: channel 20 becomes 191 instead of 164, and the cap at 255 catches the overflow.
  // Brightness is 0-15.
  const int g = tile >= 4 && tile <= 19 ? 9180 : 7905;
  auto level = [&](int v) { return uint32_t(std::min(255, v * g / 961) * brightness / 15); };
  return 0xFF000000u | level(c.r) << 16 | level(c.g) << 8 | level(c.b);
}

uint32_t KvLandTerraformPreviewColor(int progress, int tile, uint32_t pixel, int brightness, int month) {
  // From 1000 on the blend is over and the pixel already there stays.
  if (progress > 999) return pixel;
  const uint32_t mars = KvLandPreviewColor(4, tile, pixel, brightness, month);
  if (progress <= 0) return mars;
  uint16_t c[10];
  land_palette(2, month, c);
  // Land takes the first terraforming ground colour. Trees use colour 6 alone here, not the mean
  // from tree_colour.
  const uint16_t a = tile == 0 ? 0x26CE : tile <= 19 ? c[4] : c[6];
  // 465 is 31 * 15, so a full channel at full brightness gives 255.
  auto level = [&](int k) { return uint32_t(ch(a, k) * brightness * 255 / 465); };
  const uint32_t amazon = 0xFF000000u | level(0) << 16 | level(1) << 8 | level(2);
  const int w = terraform_weight(progress);
  // The same two legs as in palette_step, so the minimap and the palette change in step; the
  // second leg ends at the pixel passed in.
  return progress <= 600 ? mix_argb(mars, amazon, w) : mix_argb(amazon, pixel, w);
}

bool KvLandGraphicsApply(KvLandGraphics *patch, int land_type, uint16_t month, bool on, uint16_t base,
                         uint16_t *vram, uint16_t *cgram) {
  // Progress 0 turns the blend off and leaves the plain seasonal colours.
  return apply(patch, land_type, month, 0, on, base, vram, cgram);
}

bool KvLandGraphicsTerraform(KvLandGraphics *patch, int progress, uint16_t month, bool on, uint16_t base,
                             uint16_t *vram, uint16_t *cgram) {
  // Finished terraforming is applied as type 0, which takes back every patch. Until then type 4 is
  // used, so its relief stays in place throughout the blend.
  if (progress >= 1000) return apply(patch, 0, month, 0, on, base, vram, cgram);
  return apply(patch, 4, month, progress, on, base, vram, cgram);
}

bool KvLandStadiumApply(KvLandStadium *stadium, int land_type, bool on, uint16_t base, uint16_t *vram) {
  if (!stadium || !vram) return false;
  const int t = clamp_land(land_type);
  // The dome is for types 4, 5 and 8. It is the same for all three, so moving between them needs
  // no forced rebuild.
  const bool condition = on && (t == 4 || t == 5 || t == 8);
  return patch_step(stadium->patch, condition, base, vram, stadium_place, false, build_stadium);
}
