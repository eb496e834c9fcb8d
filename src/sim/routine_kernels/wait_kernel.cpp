// Busy-wait kernel.
#include "sim/routine_kernels/wait_kernel.h"

#include "base/env_switch.h"

namespace {

// Turns off both the fast-forward and the driver; the switch below stops the driver alone.
bool wait_reference() { return KV_SWITCH_ON("KV_WAIT_REFERENCE"); }
bool driver_reference() { return KV_SWITCH_ON("KV_WAIT_DRIVER_REFERENCE"); }

bool guards(const Interp816 *cpu, const uint8_t *wram) {
  return cpu && wram && cpu->k == 0 && cpu->dp <= 7992 && !cpu->waiting && !cpu->stopped && !cpu->nmiWanted &&
         (!cpu->irqWanted || cpu->i);
}

// One instruction of the loop body ($9311, $9313, $9315) when it fits; 0 otherwise.
uint32_t body_instruction(Interp816 *cpu, uint8_t *wram, uint32_t left) {
  // A direct page whose low byte is not zero costs one more cycle on each direct page access.
  const uint32_t dl = (cpu->dp & 0xFF) ? 1 : 0;
  uint8_t *flag = wram + cpu->dp + 0xB9, *counter = wram + cpu->dp + 0xC7;
  switch (cpu->pc) {
    case 0x9311: {
      if (left < 5 + dl) return 0;
      const uint8_t v = uint8_t(*counter + 1);
      *counter = v;
      cpu->z = v == 0;
      cpu->n = v >> 7;
      cpu->pc = 0x9313;
      return cpu->cyclesUsed = uint8_t(5 + dl);
    }
    case 0x9313: {
      if (left < 3 + dl) return 0;
      cpu->a = uint16_t((cpu->a & 0xFF00) | *flag);
      cpu->z = *flag == 0;
      cpu->n = *flag >> 7;
      cpu->pc = 0x9315;
      return cpu->cyclesUsed = uint8_t(3 + dl);
    }
    case 0x9315: {
      const uint32_t cost = cpu->z ? 3 : 2;
      if (left < cost) return 0;
      cpu->pc = cpu->z ? 0x9311 : 0x9317;
      return cpu->cyclesUsed = uint8_t(cost);
    }
    default:
      return 0;
  }
}

// Needs 8-bit A, because the counter, the load and their flags are handled as bytes. Entered in
// mid-loop, it steps singly up to $9311 before dividing.
uint32_t fast_forward(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (wait_reference() || !guards(cpu, wram) || !cpu->mf) return 0;
  const uint32_t dl = (cpu->dp & 0xFF) ? 1 : 0;
  const uint32_t iteration = 11 + 2 * dl;
  uint32_t used = 0;
  for (;;) {
    if (cpu->pc == 0x9311 && wram[cpu->dp + 0xB9] == 0 && budget - used >= iteration) {
      // Nothing else writes the flag during this call, so each whole pass is alike. With D = 0 and
      // 100 cycles left, h = 9 and 99 are used; the last cycle cannot pay for the 5-cycle
      // increment, so the call ends there.
      const uint32_t h = (budget - used) / iteration;
      wram[cpu->dp + 0xC7] = uint8_t(wram[cpu->dp + 0xC7] + h);
      // The state a taken branch leaves: zero loaded into the low byte of A, its high byte kept,
      // PC still at $9311.
      cpu->a &= 0xFF00;
      cpu->n = 0;
      cpu->z = 1;
      cpu->cyclesUsed = 3;
      used += h * iteration;
    }
    if (cpu->pc < 0x9311 || cpu->pc > 0x9315) return used;
    const bool beq = cpu->pc == 0x9315;
    const uint32_t c = body_instruction(cpu, wram, budget - used);
    if (!c) return used;
    used += c;
    if (beq && cpu->pc == 0x9317) return used;
  }
}

uint32_t driver(Interp816 *cpu, uint8_t *wram, uint32_t budget, bool single) {
  if (wait_reference() || driver_reference() || !guards(cpu, wram)) return 0;
  uint32_t used = 0;
  while (KvWaitOwns(cpu->pc)) {
    // $930D is exempt because it sets the 8-bit mode that the later instructions rely on.
    if (cpu->pc != 0x930D && !cpu->mf) break;
    const uint32_t left = budget - used;
    if (!single && cpu->pc >= 0x9311 && cpu->pc <= 0x9315) {
      const uint32_t r = fast_forward(cpu, wram, left);
      if (r) {
        used += r;
        continue;
      }
    }
    const uint32_t dl = (cpu->dp & 0xFF) ? 1 : 0;
    uint32_t c = 0;
    switch (cpu->pc) {
      case 0x930D:
        if (left < 3) break;
        interp816_setFlags(cpu, uint8_t(interp816_getFlags(cpu) | 0x20));
        cpu->pc = 0x930F;
        c = cpu->cyclesUsed = 3;
        break;
      case 0x930F:
        if (left < 3 + dl) break;
        wram[cpu->dp + 0xB9] = 0;
        cpu->pc = 0x9311;
        c = cpu->cyclesUsed = uint8_t(3 + dl);
        break;
      case 0x9317: {
        if (left < 6) break;
        uint16_t ret;
        if (cpu->e) {
          // In emulation mode the stack wraps inside page 1: from SP $01FF the bytes come from
          // $0100 and $0101, and SP ends at $0101. This break leaves only the switch, so c stays 0
          // and the loop stops with nothing changed.
          if ((cpu->sp & 0xFF00) != 0x0100) break;
          const uint16_t lo = uint16_t(0x100 | ((cpu->sp + 1) & 0xFF)), hi = uint16_t(0x100 | ((cpu->sp + 2) & 0xFF));
          ret = uint16_t(wram[lo] | wram[hi] << 8);
          cpu->sp = uint16_t(((cpu->sp + 2) & 0xFF) | 0x100);
        } else {
          if (cpu->sp > 8189) break;
          ret = uint16_t(wram[cpu->sp + 1u] | wram[cpu->sp + 2u] << 8);
          cpu->sp = uint16_t(cpu->sp + 2);
        }
        // The stacked address is that of the call's last byte, hence the 1 added.
        cpu->pc = uint16_t(ret + 1);
        cpu->cyclesUsed = 6;
        return used + 6;  // the call ends after the return
      }
      default:
        c = body_instruction(cpu, wram, left);
        break;
    }
    if (!c) break;
    used += c;
    if (single) break;
  }
  return used;
}

}  // namespace

bool KvWaitOwns(uint32_t pc) {
  return pc == 0x930D || pc == 0x930F || pc == 0x9311 || pc == 0x9313 || pc == 0x9315 || pc == 0x9317;
}

uint32_t KvWaitStep(Interp816 *cpu, uint8_t *wram, uint32_t budget) { return fast_forward(cpu, wram, budget); }
uint32_t KvWaitDriverStep(Interp816 *cpu, uint8_t *wram, uint32_t budget) { return driver(cpu, wram, budget, false); }
// The unlimited budget means that no instruction is declined for its cost.
uint32_t KvWaitInstructionStep(Interp816 *cpu, uint8_t *wram) { return driver(cpu, wram, 0xFFFFFFFFu, true); }
