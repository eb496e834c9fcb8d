// The clipboard: copy the city inside a dragged rectangle (every building it touches, whole)
// and paste it elsewhere for what its objects would cost to build. It works on the active
// large world, or without one on the game's 120 x 100 map in work RAM; prices, footprints
// and the line pieces' connections come from the game's tables in the ROM (a 512 KiB image).
// Every refusal leaves the map, the funds and the old clipboard as they were.
#pragma once

#include <cstdint>

#include "sim/world/world.h"

struct KvClipboard {
  uint16_t *cells;      // width x height tile words, row-major, powered bit clear; 0 off the mask
  uint8_t *mask;        // width x height; 1 where a cell belongs to the copy
  int32_t width, height;             // the copied cells' bounding box
  int32_t origin_column, origin_row; // where the box was copied from
  uint32_t count;       // cells in the copy
  uint32_t rewards;     // reward buildings left out
  uint64_t price;       // what the copy costs to paste
};

// Replaces the clipboard with the objects of the rectangle between two corner cells. False
// (clipboard unchanged) for a missing or wrong-sized ROM, missing WRAM or clipboard, a corner
// outside the map, a building cut by the map's edge, or nothing eligible.
bool KvClipboardCopy(KvClipboard *clipboard, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                     int x0, int y0, int x1, int y1);
// Whether the copy fits with its top-left cell at (x, y): inside the map, and every target
// cell of the copy holds a tile number below 48 or 869.
bool KvClipboardFits(const KvClipboard *clipboard, const uint8_t *wram, const KvWorld *world, const uint8_t *rom,
                     uint32_t rom_size, int x, int y);
// 0 committed, 1 insufficient funds, 2 does not fit.
int KvClipboardPaste(KvClipboard *clipboard, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                     int x, int y);
// Frees both arrays and zeroes the record.
void KvClipboardClear(KvClipboard *clipboard);
