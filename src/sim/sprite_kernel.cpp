// Sprite output kernel.
#include "sim/sprite_kernel.h"

#include "sim/kernels/engine.h"
#include "snes/env_switch.h"

namespace {

// Runs the game's sprite routine natively by handing the shared kernel engine one instruction at a
// time. KvSpriteStep checks the processor state once, then loops until the cycle budget is used, a
// site guard refuses, the stack pointer leaves its range or the program bank changes;
// KvSpriteInstructionStep makes a single attempt. Both return the cycles used, and 0 means that
// nothing ran.
uint16_t stack_word(const uint8_t *wram, uint32_t at) { return uint16_t(wram[at] | wram[at + 1] << 8); }

bool eligible(const Interp816 *cpu, const uint8_t *wram) {
  if (KV_ENV_SWITCH("KV_SPRITE_REFERENCE", KvEnvKind::OnePrefix)) return false;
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
      const uint32_t p = stack_word(wram, s + 1);
      // The sum is held in 32 bits, so it cannot wrap. The accumulator is 16 bits wide here, so a
      // read covers p + y and the next byte and must start by $FFFE; the 8-bit sites below may
      // reach $FFFF.
      return p >= 0x8000 && p + y <= 0xFFFE;
    }
    case 0x9082:
    case 0x908E: {
      const uint32_t p = stack_word(wram, s + 3);
      return p >= 0x8000 && p + y <= 0xFFFF;
    }
    case 0x909C: return uint32_t(stack_word(wram, s + 3)) + y + 1 <= 0xFFFF;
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

}  // namespace

uint32_t KvSpriteStep(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!eligible(cpu, wram)) return 0;
  uint32_t used = 0;
  while (used < budget && cpu->sp >= 772 && cpu->sp <= 8185) {
    const uint32_t c = edge(cpu, wram, budget - used);
    if (!c) break;
    used += c;
    if (cpu->k != 0) break;
  }
  return used;
}

uint32_t KvSpriteInstructionStep(Interp816 *cpu, uint8_t *wram) {
  if (!eligible(cpu, wram)) return 0;
  return edge(cpu, wram, 8);
}
