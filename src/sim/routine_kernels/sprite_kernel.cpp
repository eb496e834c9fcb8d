// Sprite output kernel.
//
// The routine, as the kernel sees it (bank $00, DB the definition bank):
//   $905C-$907F prologue: REP #$30; $0289 = $0253 / 16; P = $00:DAA6[2 x $0261], pushed;
//               N = DB:P stored at $0287 and pushed; X = $0253; Y = 2 (69 cycles)
//   $9080-$908D first half of a piece (25 cycles), $908E-$9099 second half (22),
//   $909A-$90AA tail: word copy, X + 2, Y + 2, DEC $0287, BNE $9080 (36, 35 when it ends)
//   $90AB-$90CA high table set-up (50 when the count is below 8, else 52)
//   $90CB-$90D3 clearing loop (15 a pass, 14 for the last), $90D4-$90DC last word and RTS (22)
// Whole stages run in closed form when they fit the budget; everything else goes one
// instruction at a time through the executor's bodies with the routine's guards.
#include "sim/routine_kernels/sprite_kernel.h"

#include "sim/kernels/engine/engine_run.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

constexpr uint32_t kOam = 0x2000, kHigh = 0x2200;


// ROM data through the record's read callback.
uint8_t rom8(const Interp816 *cpu, uint32_t bank, uint32_t address) {
  return cpu->read(cpu->user, bank << 16 | (address & 0xFFFF));
}
uint16_t rom16(const Interp816 *cpu, uint32_t bank, uint32_t address) {
  return uint16_t(rom8(cpu, bank, address) | rom8(cpu, bank, address + 1) << 8);
}

void nz16(Interp816 *cpu, uint16_t v) {
  cpu->z = v == 0;
  cpu->n = v >> 15;
}

// 8-bit ADC with C clear (binary): the sum, with C and V set.
uint8_t add8(Interp816 *cpu, uint8_t a, uint8_t b) {
  const uint32_t s = uint32_t(a) + b;
  cpu->c = s > 0xFF;
  cpu->v = ((~(a ^ b)) & (a ^ s) & 0x80) != 0;
  return uint8_t(s);
}

bool eligible(const Interp816 *cpu, const uint8_t *wram) {
  if (KV_SWITCH_ON("KV_SPRITE_REFERENCE")) return false;
  return cpu && wram && cpu->read && cpu->k == 0 && !cpu->e && !cpu->d && !(cpu->db & 0x40) && cpu->sp >= 772 &&
         cpu->sp <= 8185 && !cpu->waiting && !cpu->stopped && !cpu->nmiWanted && (!cpu->irqWanted || cpu->i);
}

// The site guards of the routine.
bool site_ok(const Interp816 *cpu, const uint8_t *wram) {
  const uint16_t pc = cpu->pc;
  if (pc < 0x905C || pc > 0x90DC) return false;
  if (pc != 0x905C && cpu->xf) return false;
  if ((pc <= 0x907F || pc >= 0x909C) && cpu->mf && pc != 0x905C) return false;
  if (pc >= 0x9082 && pc <= 0x9099 && !cpu->mf) return false;
  const uint32_t x = cpu->x, y = cpu->y, s = cpu->sp;
  switch (pc) {
    case 0x906D: return x < 9561;
    case 0x9078: {
      const uint32_t p = kv_wram_word(wram, s + 1);
      return p >= 0x8000 && p + y <= 0xFFFE;
    }
    case 0x9082:
    case 0x908E: {
      const uint32_t p = kv_wram_word(wram, s + 3);
      return p >= 0x8000 && p + y <= 0xFFFF;
    }
    case 0x909C: return uint32_t(kv_wram_word(wram, s + 3)) + y + 1 <= 0xFFFF;
    case 0x9089: case 0x9095: return x < 512;
    case 0x90A0: return x <= 510;
    case 0x90CB: case 0x90D7: return x <= 96;
    case 0x90BA: return x < 15;
    default: return true;
  }
}

uint32_t edge(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!site_ok(cpu, wram)) return 0;
  // The ROM is read through the record's read callback (DB, or bank $00 for the table).
  return KvKernelPerformOne(cpu, wram, nullptr, 0, budget);
}

// ---- Stages: each returns its cycles, or 0 when it does not apply (nothing changed) ------

uint32_t prologue(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  if (left < 69) return 0;
  const uint32_t number = kv_wram_word(wram, 0x0261);
  if (number > 4780) return 0;
  const uint32_t p = rom16(cpu, 0, 0xDAA6 + 2 * number);
  if (p < 0x8000 || p > 0xFFFD) return 0;
  const uint32_t n = rom16(cpu, cpu->db, p);
  const uint32_t position = kv_wram_word(wram, 0x0253);
  if (n < 1 || n > 128 || position + 4 * n > 512 || p + 4 * n > 0xFFFE) return 0;
  cpu->mf = cpu->xf = 0;
  cpu->c = 0;
  kv_wram_put_word(wram, 0x0289, uint16_t(position >> 4));
  kv_wram_put_word(wram, uint32_t(cpu->sp - 1), uint16_t(p));
  kv_wram_put_word(wram, uint32_t(cpu->sp - 3), uint16_t(n));
  cpu->sp = uint16_t(cpu->sp - 4);
  kv_wram_put_word(wram, 0x0287, uint16_t(n));
  cpu->a = uint16_t(n);
  cpu->x = uint16_t(position);
  cpu->y = 2;
  cpu->n = cpu->z = 0;
  cpu->pc = 0x9080;
  cpu->cyclesUsed = 4;
  return 69;
}

// The definition pointer on the stack, when the piece's reads (Y .. Y + span) stay in the
// ROM half of the data bank.
bool piece_pointer(const Interp816 *cpu, const uint8_t *wram, uint32_t span, uint32_t *p) {
  *p = kv_wram_word(wram, uint32_t(cpu->sp) + 3);
  return *p >= 0x8000 && *p + cpu->y + span <= 0xFFFF;
}

// One byte of a piece: the ADC of the definition byte and an offset, stored at OAM[X];
// then Y + 1, X + 1 (INY, INX).
void piece_byte(Interp816 *cpu, uint8_t *wram, uint32_t p, uint16_t offset_word) {
  const uint8_t s = add8(cpu, rom8(cpu, cpu->db, p + cpu->y), wram[offset_word]);
  cpu->a = uint16_t((cpu->a & 0xFF00) | s);
  wram[kOam + cpu->x] = s;
  cpu->y = uint16_t(cpu->y + 1);
  cpu->x = uint16_t(cpu->x + 1);
  nz16(cpu, cpu->x);
}

// The tail: the tile word, X + 2, Y + 2, the piece count down by one and the loop branch.
uint32_t piece_tail(Interp816 *cpu, uint8_t *wram, uint32_t p) {
  cpu->mf = 0;
  const uint16_t w = rom16(cpu, cpu->db, p + cpu->y);
  cpu->a = w;
  kv_wram_put_word(wram, kOam + cpu->x, w);
  cpu->y = uint16_t(cpu->y + 2);
  cpu->x = uint16_t(cpu->x + 2);
  const uint16_t count = uint16_t(kv_wram_word(wram, 0x0287) - 1);
  kv_wram_put_word(wram, 0x0287, count);
  nz16(cpu, count);
  cpu->pc = count ? 0x9080 : 0x90AB;
  cpu->cyclesUsed = count ? 3 : 2;
  return count ? 36 : 35;
}

uint32_t piece(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  uint32_t p;
  if (cpu->xf || cpu->x > 508) return 0;
  const uint32_t whole = kv_wram_word(wram, 0x0287) == 1 ? 82 : 83;
  if (left >= whole && piece_pointer(cpu, wram, 3, &p)) {
    piece_byte(cpu, wram, p, 0x025D);
    piece_byte(cpu, wram, p, 0x025F);
    return 47 + piece_tail(cpu, wram, p);
  }
  if (left < 25 || !piece_pointer(cpu, wram, 0, &p)) return 0;
  cpu->mf = 1;
  piece_byte(cpu, wram, p, 0x025D);
  cpu->pc = 0x908E;
  cpu->cyclesUsed = 2;
  return 25;
}

uint32_t second_half(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  uint32_t p;
  if (left < 22 || !cpu->mf || cpu->xf || cpu->x > 509 || !piece_pointer(cpu, wram, 0, &p)) return 0;
  piece_byte(cpu, wram, p, 0x025F);
  cpu->pc = 0x909A;
  cpu->cyclesUsed = 2;
  return 22;
}

uint32_t tail(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  uint32_t p;
  if (cpu->xf || cpu->x > 510 || !piece_pointer(cpu, wram, 1, &p)) return 0;
  if (left < (kv_wram_word(wram, 0x0287) == 1 ? 35u : 36u)) return 0;
  return piece_tail(cpu, wram, p);
}

uint32_t high_table(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  if (cpu->mf || cpu->xf || cpu->x > 512) return 0;
  const uint16_t count = kv_wram_word(wram, uint32_t(cpu->sp) + 1);
  const uint16_t position = kv_wram_word(wram, 0x0289);
  if (count > 128 || position > 32) return 0;
  const bool small = count < 8;
  const uint32_t cost = small ? 50 : 52;
  if (left < cost) return 0;
  kv_wram_put_word(wram, 0x0253, cpu->x);
  cpu->sp = uint16_t(cpu->sp + 2);
  const uint16_t mask = rom16(cpu, cpu->db, 0x9048 + 2 * (count & 7));
  cpu->x = position;
  cpu->y = uint16_t(count >> 3);
  kv_wram_put_word(wram, 0x0289, mask);
  cpu->a = small ? mask : 0;
  cpu->c = cpu->z = 1;
  cpu->n = 0;
  cpu->pc = small ? 0x90D4 : 0x90CB;
  cpu->cyclesUsed = 3;
  return cost;
}

uint32_t clear_loop(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  if (cpu->mf || cpu->xf || cpu->x > 64 || cpu->y < 1 || cpu->y > 16) return 0;
  const uint32_t y = cpu->y;
  // Passes that fit: 15 cycles each, 14 for the one that ends the loop.
  uint32_t f = left / 15 < y ? left / 15 : y;
  if (f + 1 == y && 15 * f + 14 <= left) f = y;
  if (!f) return 0;
  for (uint32_t i = 0; i < f; ++i) kv_wram_put_word(wram, kHigh + cpu->x + 2 * i, cpu->a);
  cpu->x = uint16_t(cpu->x + 2 * f);
  cpu->y = uint16_t(y - f);
  nz16(cpu, cpu->y);
  const bool done = cpu->y == 0;
  cpu->pc = done ? 0x90D4 : 0x90CB;
  cpu->cyclesUsed = done ? 2 : 3;
  return 15 * f - (done ? 1 : 0);
}

uint32_t finish(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  if (left < 22 || cpu->mf || cpu->xf || cpu->x > 96) return 0;
  kv_wram_put_word(wram, kHigh + cpu->x, kv_wram_word(wram, 0x0289));
  const uint32_t s = cpu->sp;
  cpu->a = kv_wram_word(wram, s + 1);
  nz16(cpu, cpu->a);
  cpu->pc = uint16_t(kv_wram_word(wram, s + 3) + 1);
  cpu->sp = uint16_t(s + 4);
  cpu->cyclesUsed = 6;
  return 22;
}

uint32_t stage(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  switch (cpu->pc) {
    case 0x905C: return prologue(cpu, wram, left);
    case 0x9080: return piece(cpu, wram, left);
    case 0x908E: return second_half(cpu, wram, left);
    case 0x909A: return tail(cpu, wram, left);
    case 0x90AB: return high_table(cpu, wram, left);
    case 0x90CB: return clear_loop(cpu, wram, left);
    case 0x90D4: return finish(cpu, wram, left);
    default: return 0;
  }
}

}  // namespace

uint32_t KvSpriteStep(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!eligible(cpu, wram)) return 0;
  uint32_t used = 0;
  while (used < budget && cpu->sp >= 768 && cpu->sp <= 8189) {
    const uint32_t left = budget - used;
    if (cpu->pc == 0x905C && left >= 69) {
      // A definition the prologue stage does not take ends the step: the game's code runs it.
      const uint32_t c = prologue(cpu, wram, left);
      if (!c) break;
      used += c;
      continue;
    }
    uint32_t c = stage(cpu, wram, left);
    if (!c) c = edge(cpu, wram, left);
    if (!c) break;
    used += c;
  }
  return used;
}

uint32_t KvSpriteInstructionStep(Interp816 *cpu, uint8_t *wram) {
  if (!eligible(cpu, wram)) return 0;
  return edge(cpu, wram, 8);
}
