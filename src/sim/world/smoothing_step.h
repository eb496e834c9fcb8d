// The smoothing fast step ($03:A04A and $A0D0, the five-point sum of one element of the
// smoothing pair, fields 13 and 14) for an inner element, the case of almost every
// element on a large world. The world hook's fast step offers it first; edge elements and
// every state it does not take (0, nothing changed) go on through the general step, which
// gives the same results. Inline, so that the fast step takes it without a call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

inline uint32_t KvWorldSmoothingInnerStep(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (!world || !cpu || !wram) return 0;
  const uint16_t pc = cpu->pc;
  if ((pc != 0xA04A && pc != 0xA0D0) || world->active != 1 || cpu->k != 3 || cpu->db != 3 || !cpu->mf || cpu->xf ||
      cpu->d || cpu->e || cpu->nmiWanted || (cpu->irqWanted && !cpu->i))
    return 0;
  // The direct-page words it reads and writes (D to D+5) lie in the low 8 KiB of work RAM.
  const uint32_t D = cpu->dp;
  if (D > 0x1FFF - 5) return 0;
  const bool dl = (D & 0xFF) != 0;
  const uint32_t shift = world->size_3840 ? 4 : world->size_1920 ? 3 : world->size_960 ? 2 : world->size_480 ? 1 : 0;
  const uint32_t fw = uint32_t(KvWorldFields[13].base_width) << shift;
  const uint32_t fh = uint32_t(KvWorldFields[13].base_height) << shift;
  const uint32_t x = uint32_t(wram[D]) | uint32_t(wram[D + 1]) << 8;
  const uint32_t y = uint32_t(wram[D + 2]) | uint32_t(wram[D + 3]) << 8;
  // Inner elements only: all four neighbours exist.
  if (x - 1 >= fw - 2 || y - 1 >= fh - 2 || uint16_t(x + fw * y) != cpu->x) return 0;
  const bool first = pc == 0xA04A;
  const size_t at = size_t(y) * fw + x;
  const uint8_t *p = world->fields[first ? 13 : 14] + at;
  // Left, right, up, down, centre, each an 8-bit addition into the low byte of the running
  // sum: every addition after the first costs 10 cycles, or 14 (15 when D's low byte is
  // not 0) when it carries; the overflow flag is the last addition's.
  const uint32_t centre = p[0], up = p[-ptrdiff_t(fw)], down = p[fw];
  uint32_t sum = uint32_t(p[-1]) + p[1];
  uint32_t carries = sum >> 8;
  uint32_t low = (sum & 0xFF) + up;
  carries += low >> 8;
  sum += up;
  low = (sum & 0xFF) + down;
  carries += low >> 8;
  sum += down;
  const uint32_t before = sum & 0xFF;
  low = before + centre;
  carries += low >> 8;
  sum += centre;
  cpu->v = uint8_t(((~(before ^ centre) & (before ^ low)) >> 7) & 1);
  wram[D + 4] = uint8_t(sum);
  wram[D + 5] = uint8_t(sum >> 8);
  // The quarter, at most 250, into the other field of the pair.
  const bool cap = sum >= 1000;
  cpu->c = cap;
  const uint16_t q = uint16_t(cap ? 250 : sum / 4);
  world->fields[first ? 14 : 13][at] = uint8_t(q);
  cpu->a = q;
  cpu->y = uint16_t(y);
  cpu->z = q == 250;
  cpu->n = q < 250;
  cpu->pc = first ? 0xA09F : 0xA125;
  cpu->cyclesUsed = 5;
  return 102 + (dl ? 5 : 0) + (dl ? 5 : 4) * carries + (cap ? 2 : 0);
}
