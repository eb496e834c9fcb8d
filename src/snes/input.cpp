// Joypad ports: the serial interface at $4016/$4017 and the auto-read registers.
#include "snes/snes.h"

void joypad_write_strobe(Snes *snes, uint8_t byte) {
  if (!snes) return;
  if ((byte & 1) || snes->joyStrobe) {
    snes->joyLatch1 = snes->input1;
    snes->joyLatch2 = snes->input2;
    snes->joyIndex1 = snes->joyIndex2 = 0;
  }
  snes->joyStrobe = byte & 1;
}

// Serial order: B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R, four zeros, then ones.
uint8_t joypad_read_serial(Snes *snes, int port) {
  if (!snes || port < 0 || port >= 2) return 1;
  uint16_t input = port ? snes->input2 : snes->input1;
  if (snes->joyStrobe) return input & 1;
  uint8_t &index = port ? snes->joyIndex2 : snes->joyIndex1;
  uint16_t latch = port ? snes->joyLatch2 : snes->joyLatch1;
  if (index > 15) return 1;
  uint8_t bit = (latch >> index) & 1;
  index++;
  return bit;
}

uint16_t joypad_auto_read_word(uint16_t word) {
  uint16_t r = 0;
  for (int i = 0; i < 16; i++)
    if (word & (1u << i)) r = static_cast<uint16_t>(r | (1u << (15 - i)));
  return r;
}

// $4218/$421A give the low byte of the reversed word, $4219/$421B the high byte: so $4219
// holds B, Y, Select, Start, Up, Down, Left, Right from bit 7 down.
uint8_t joypad_auto_read_reg(uint16_t word, uint16_t reg) {
  uint16_t r = joypad_auto_read_word(word);
  return (reg & 1) ? static_cast<uint8_t>(r >> 8) : static_cast<uint8_t>(r);
}

uint16_t SwapInputBits(uint16_t word) { return joypad_auto_read_word(word); }
