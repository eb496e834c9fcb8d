// The tile sweep's cell work (the per-cell part of KvWorldSweepCellWork), inline for the
// sweep stage's per-cell step and the world hook's fast step alike: a call at every cell
// cost the stage about a tenth of its time.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"
#include "snes/le_bytes.h"

// The cell work's class by tile number and ROM property bit 3 (index 1024 x bit + tile), 0 for
// the tiles the sweep's cell leaves to the game: bits 0-7 the cycles beyond the work's base
// when the low byte of D is 0, bit 8 set when the work counts the cell, bit 11 A = 8, bits
// 16-31 the counter's address (its class's counter for a cell it does not count).
struct KvSweepCellClassTable {
  uint32_t entry[2048];
};
extern const KvSweepCellClassTable kKvSweepCellClasses;

// The class of that work for tile word t and the tile's ROM property byte p: 0 for the tile
// numbers the tile sweep's cell leaves to the game (127, 868, 869, 958 to 1023), not 0 for
// the others (the property's bits $71 are the caller's to test).
inline uint32_t KvWorldSweepCellClass(uint16_t t, uint8_t p) {
  return kKvSweepCellClasses.entry[uint32_t(p & 8) << 7 | (t & 0x3FFu)];
}

// The work for D and S (checked as KvWorldSweepCellWork's callers check them) and the cell's
// class (not 0), with the CPU's PC and last-instruction cycles left to the caller: the
// world's tile cursor, the work-RAM words it writes and the registers it leaves (A, X, Y, Z,
// N and C; the other flags and registers kept); its guest cycles. The record, the world and
// work RAM must be distinct objects.
inline uint32_t KvWorldSweepCellWrites(KvWorld *__restrict world, Interp816 *__restrict cpu, uint8_t *__restrict wram,
                                       uint32_t D, uint32_t S, uint32_t c, uint32_t r, uint32_t W, uint16_t t,
                                       uint32_t e) {
  const uint32_t u = t & 0x3FF, offset = (r * W + c) * 2;
  const uint32_t counted = (e >> 8) & 1, at = e >> 16;
  world->tile_cursor[0] = offset;
  // Whole words with no wrap (D + 1 and S lie in the low 8 KiB), in the game's order: the
  // return address and D's word may fall on the fixed words, and the later write wins.
  kvle::put32(wram + 0x0B3D, uint32_t(uint16_t(r * 32)) | uint32_t(uint16_t(c * 2)) << 16);  // $0B3D, $0B3F
  kvle::put16(wram + 0x0B89, uint16_t(u));  // the tile number; the whole word goes to $0B87
  kvle::put16(wram + (S - 1), 0x8340);
  kvle::put16(wram + 0x0B49, uint16_t(offset));
  kvle::put16(wram + 0x0B87, t);
  kvle::put16(wram + D, uint16_t(offset + 2));
  // A cell the work does not count reads and writes back its class's counter unchanged,
  // so that no branch depends on the tile.
  const uint16_t v = uint16_t(kvle::get16(wram + at) + counted);
  kvle::put16(wram + at, v);
  // The registers after the words (stored ahead of them they made the sweep's step slower).
  cpu->x = uint16_t(offset + 2);
  cpu->y = uint16_t(u);
  cpu->a = uint16_t((e >> 8) & 8);
  cpu->z = uint8_t((v == 0) | (counted ^ 1));
  cpu->n = uint8_t((v >> 15) & counted);
  cpu->c = u >= 40;
  return (e & 0xFF) + ((D & 0xFF) != 0 ? 3 : 0);
}
