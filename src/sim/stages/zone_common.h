// Small pieces the zone steps share (zone_art.cpp, housing.cpp, zone_decisions.cpp).
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "sim/world/world_hook.h"
#include "snes/cpu.h"
#include "snes/wram_word.h"

namespace kv_zone {

// Bank 3 in native mode, binary, 16-bit index registers, running, and no interrupt that the
// game's code would take first.
inline bool cpu_ready(const Interp816 *cpu) {
  return cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d && !cpu->xf && !cpu->waiting && !cpu->stopped &&
         !cpu->nmiWanted && !(cpu->irqWanted && !cpu->i);
}

// 1 when the low byte of a direct page is not zero (one more cycle per direct-page access).
inline uint32_t dl(uint16_t d) { return (d & 0xFF) ? 1u : 0u; }

inline uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_bank0_word(wram, at); }
inline void put_word(uint8_t *wram, uint32_t at, uint16_t v) { kv_wram_bank0_put_word(wram, at, v); }

inline void set_nz(Interp816 *cpu, uint16_t v) {
  cpu->z = v == 0;
  cpu->n = v >> 15;
}

// A cell kept in low bytes, widened around the world's current cell on 480 x 400 and up.
struct Cell {
  int32_t column, row;
};
inline Cell widen(const KvWorld *world, uint8_t column, uint8_t row) {
  if (world && KvWorldClass(world) >= 2)
    return {KvWorldRebuild(column, world->cells[4]), KvWorldRebuild(row, world->cells[5])};
  return {column, row};
}

// What the cell subroutines' hook leaves for a cell: the tile cursor (or none), the words
// $0B3F = 2 x column and $0B3D = 32 x row, and the offset X takes.
inline uint32_t cell_offset(const KvWorld *world, Cell c) {
  return uint32_t((int64_t(c.row) * KvWorldWidth(world) + c.column) * 2);
}
inline void touch_cell(KvWorld *world, uint8_t *wram, Cell c) {
  world->tile_cursor[0] = KvWorldContains(world, c.column, c.row) ? cell_offset(world, c) : kKvWorldNoCursor;
  put_word(wram, 0x0B3F, uint16_t(c.column * 2));
  put_word(wram, 0x0B3D, uint16_t(c.row * 32));
}

// RTS from the stack: PC = the word at S + 1 plus 1, S + 2.
inline void rts(Interp816 *cpu, const uint8_t *wram) {
  cpu->pc = uint16_t(word(wram, uint32_t(cpu->sp) + 1) + 1);
  cpu->sp = uint16_t(cpu->sp + 2);
}

// JSR's stack residue: the return address below S (high byte at S), S - 2.
inline void push_return(Interp816 *cpu, uint8_t *wram, uint16_t ret) {
  put_word(wram, uint32_t(cpu->sp) - 1, ret);
  cpu->sp = uint16_t(cpu->sp - 2);
}

// The ROM byte of a bank-3 address in a LoROM image.
inline uint8_t rom3(const uint8_t *rom, uint16_t address) { return rom[0x18000u + (address - 0x8000u)]; }

inline constexpr uint32_t kRomSize = 524288;

// The game's raw random-number routine from $907E up to its closing RTS at $90A6: the state
// words $0CCF-$0CDC shifted and summed, A = the new word, the status, D and X left below the
// stack and restored. S is the routine's own (after the caller's JSR); the caller checks that
// D and S leave the frame inside bank 0's work RAM. Returns its cycles (222, or 235 when the
// low byte of D - 2 is not zero).
uint32_t random_routine(Interp816 *cpu, uint8_t *wram);

}  // namespace kv_zone
