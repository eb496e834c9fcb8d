// The whole-field rules that the simulation's stages and the renderer's field compute
// share: for one cell of a field, the new value together with the guest cycles and flags
// that the game's routine would produce for it, packed into the result words that a
// field job (GPU or CPU) hands the stages. The GPU shader computes exactly these words;
// these functions are their CPU reference.
#pragma once

#include <cstdint>

// Smoothing word of a byte field (13 or 14), cell (x, y) of a w x h field `src`: bits 0-10
// the five-point sum, bits 11-19 the cycles with a zero direct-page low byte, bits 20-24
// the extra cycles when it is not zero, bit 25 the overflow of the last 8-bit addition.
uint32_t KvFieldSmoothingWord(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y);

// Diffusion word of a 16-bit field (10 or 11), cell (x, y) of a w x h field of
// little-endian words: bits 0-15 the new value, 16-24 the cycles, 30 the carry, 31 the
// overflow.
uint32_t KvFieldServiceWord(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y);

// Crime source word of half-grid cell (x, y) (half-grid width w): field 0's byte, field
// 3's byte, field 11's word at (x / 4, y / 4) of its (w / 4)-wide grid.
uint32_t KvFieldCrimeSource(uint8_t field0, uint8_t field3, uint16_t field11);
// The three crime result words of one cell from its source word and the parameter (the
// guest word at WRAM $0C71).
void KvFieldCrimeWords(uint32_t source, uint32_t parameter, uint32_t out[3]);

// Packed facts of one tile number (0..1023) for the land summary: bit 31 tile >= 40,
// bit 30 tile >= 48, bit 29 the score saturates (703..851 but 775 and 784), bit 28 tile
// 1..39, bits 24-27 and 16-23 the cycle terms (cycles = bits 16-23 + d x bits 24-27),
// bits 0-15 the signed pollution contribution.
uint32_t KvLandTilePack(uint32_t tile);

// The five land words of one half-grid block from its four tile words (top-left,
// top-right, bottom-left, bottom-right).
void KvLandBlockWords(uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3, uint32_t out[5]);
