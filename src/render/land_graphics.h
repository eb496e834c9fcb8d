// Land looks: the nine land types' seasonal palettes and background patches, laid over the
// guest's CGRAM and VRAM in place and taken back word for word.
//
// Every patch remembers the guest words it replaced and the words it wrote. Taking a patch
// back restores only the words that still hold what the patch wrote; words the guest has
// rewritten in the meantime stay as the guest left them and become the new replaced values
// when the patch is laid again. So apply then revert leaves VRAM and CGRAM byte for byte as
// the guest has them.
//
// Land types: 0 NATIVE (no patch), 1 BASALT, 2 AMAZON, 3 DESERT, 4 MARS, 5 VENUS, 6 ARCTIC,
// 7 SWAMP, 8 MOON; other values count as NATIVE. Months 1-12; others count as 1.
#pragma once

#include <cstdint>

// The palette patch: CGRAM 16-31 and 112-127.
struct KvLandPalettePatch {
  uint8_t applied;
  uint32_t base;          // BG2 character base of the last application (VRAM words)
  uint16_t replaced[32];  // the guest's colours
  uint16_t written[32];   // the colours the patch wrote
};

// A VRAM patch of `N` words at a fixed place relative to the character base.
template <int N>
struct KvLandVramPatch {
  uint8_t applied;
  uint32_t base;
  uint16_t replaced[N];
  uint16_t written[N];
};

// The host's one land-graphics record; zero at start and after a save state is loaded.
struct KvLandGraphics {
  KvLandPalettePatch palette;
  KvLandVramPatch<288> relief;  // characters 654-671
  uint32_t relief_land_type;    // the land type the relief words were built for
  KvLandVramPatch<16> ice;      // character 880
  KvLandVramPatch<272> swamp;   // characters 864-880
};

// Glass domes over the 33 stadium characters (MARS, VENUS, MOON).
struct KvLandStadium {
  KvLandVramPatch<528> patch;
};

// 5-bit RGB triple.
struct KvLandRgb5 {
  uint8_t r, g, b;
};

// Preview classes: land, water, trees.
struct KvLandClassColors {
  KvLandRgb5 land, water, trees;
};

// Lays or takes back every patch of the land type for the month; `on` while a city is on
// screen; `base` is BG2's character base in VRAM words. True when a VRAM or CGRAM word
// changed.
bool KvLandGraphicsApply(KvLandGraphics *patch, int land_type, uint16_t month, bool on, uint16_t base,
                         uint16_t *vram, uint16_t *cgram);
// The MARS look blended towards AMAZON and then the game's own as progress runs 0..1000;
// from 1000 on everything is taken back.
bool KvLandGraphicsTerraform(KvLandGraphics *patch, int progress, uint16_t month, bool on, uint16_t base,
                             uint16_t *vram, uint16_t *cgram);
bool KvLandStadiumApply(KvLandStadium *patch, int land_type, bool on, uint16_t base, uint16_t *vram);

// The ten seasonal colours c0-c9 (15-bit BGR) of a land type for a month; all zero for NATIVE.
void land_palette(int land_type, int month, uint16_t out[10]);
KvLandClassColors KvLandTypeColors(int land_type, int month);
// ARGB preview colour of a map tile; `pixel` is returned for NATIVE.
uint32_t KvLandPreviewColor(int land_type, int tile, uint32_t pixel, int brightness, int month);
uint32_t KvLandTerraformPreviewColor(int progress, int tile, uint32_t pixel, int brightness, int month);
