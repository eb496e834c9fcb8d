// Optional screen-colour model: a 32,768-entry table mapping each 15-bit console colour to a
// display colour that imitates a kind of television, and a pass of 32-bit pixels through it.
#pragma once

#include <cstdint>

enum {
  SNES_COLOR_LUT_RAW = 0,
  SNES_COLOR_LUT_CRT = 1,
  SNES_COLOR_LUT_COMPOSITE = 2,
  SNES_COLOR_LUT_TRINITRON = 3,
};

// The table (0x00RRGGBB, indexed by red bits 0-4, green 5-9, blue 10-14), allocated on first
// use, and whether it is valid and in use.
extern uint32_t *g_lut;
extern uint8_t g_active;

int snes_color_lut_kind_from_name(const char *name, int *outKind);
const char *snes_color_lut_kind_name(int kind);
int snes_color_lut_setup_kind(int kind);
int snes_color_lut_setup(void);
int snes_color_lut_active(void);
void snes_color_lut_map(const uint32_t *src, uint32_t *dst, int count);
