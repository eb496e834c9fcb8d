// The host's 5 x 5 bitmap font and its one text routine, used by the settings menu and the
// replay menu.
#pragma once

#include <cstdint>

#include "host/menus/canvas.h"

// 45 glyphs of 6 bytes: the character, then five rows from the top, bit 4 the leftmost column.
// In order: space, "0"-"9", "A"-"Z", then . , - ! ? : ' /
inline constexpr int kKvFontGlyphs = 45;
extern const uint8_t kFont[kKvFontGlyphs][6];

// Draws `text` with its top-left corner at (x, y), `scale` output pixels per font pixel, in
// the canvas's current colour and blend mode: one filled square per lit font pixel. Text is
// upper-cased; a character the font lacks draws nothing but still advances 6 x scale.
void draw_text(const KvMenuCanvas *canvas, int x, int y, int scale, const char *text);
