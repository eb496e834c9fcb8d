// STAND-IN: replaced by the executor at merge
//
// The handler frame with the base cycle table and only the few opcode bodies the runtime's
// tests and benchmark use. Any other opcode that passes the frame aborts with a message.
#include "program/exec_core_standin.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Base cycles per opcode (row = high nibble).
constexpr uint8_t kBaseCycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // A
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // B
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // C
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // D
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // E
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // F
};

// PC wraps inside the bank: after a fetch at $FFFF it is $0000 and K stays the same.
uint8_t Fetch(Interp816 *cpu) {
  const uint32_t adr = static_cast<uint32_t>(cpu->k) << 16 | cpu->pc;
  cpu->pc = static_cast<uint16_t>(cpu->pc + 1);
  return cpu->read(cpu->user, adr);
}

// The byte is written before SP moves, so SP points at the next free slot. In emulation mode a
// push at $0100 leaves SP at $01FF, not $00FF.
void PushByte(Interp816 *cpu, uint8_t v) {
  cpu->write(cpu->user, cpu->sp, v);
  cpu->sp = static_cast<uint16_t>(cpu->sp - 1);
  if (cpu->e) cpu->sp = static_cast<uint16_t>(0x0100 | (cpu->sp & 0xFF));
}

// Mirror of PushByte: SP moves first, then the read. In emulation mode $01FF steps to $0100.
uint8_t PullByte(Interp816 *cpu) {
  cpu->sp = static_cast<uint16_t>(cpu->sp + 1);
  if (cpu->e) cpu->sp = static_cast<uint16_t>(0x0100 | (cpu->sp & 0xFF));
  return cpu->read(cpu->user, cpu->sp);
}

void SetNZ(Interp816 *cpu, uint16_t v, bool wide) {
  cpu->z = (wide ? v : (v & 0xFF)) == 0;
  cpu->n = wide ? v >> 15 : (v >> 7) & 1;
}

// `hi` is used only for a 16-bit accumulator, which also costs one more cycle. An 8-bit load keeps
// A's high byte, and the flags come from the low byte alone.
void Load(Interp816 *cpu, uint32_t lo, uint32_t hi) {
  if (cpu->mf) {
    cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | cpu->read(cpu->user, lo));
    SetNZ(cpu, cpu->a, false);
  } else {
    cpu->cyclesUsed++;
    const uint8_t l = cpu->read(cpu->user, lo);
    cpu->a = static_cast<uint16_t>(l | cpu->read(cpu->user, hi) << 8);
    SetNZ(cpu, cpu->a, true);
  }
}

}  // namespace

uint32_t kv_exec_step(Interp816 *cpu, uint8_t expected, int second) {
  const uint16_t site = cpu->pc;
  const uint32_t adr = static_cast<uint32_t>(cpu->k) << 16 | site;
  const uint8_t saved = cpu->cyclesUsed;
  cpu->cyclesUsed = 0;
  cpu->pc = static_cast<uint16_t>(site + 1);
  const uint8_t op = cpu->read(cpu->user, adr);
  // `second` is compared as an int, so -1 can match no opcode byte.
  if (op != expected && static_cast<int>(op) != second) {
    // Only PC and cyclesUsed are put back; the opcode read has already reached the bus.
    cpu->pc = site;
    cpu->cyclesUsed = saved;
    return 0;
  }
  g_interp816_cur_pc = adr;
  cpu->cyclesUsed = kBaseCycles[op];
  const uint32_t k16 = static_cast<uint32_t>(cpu->k) << 16;
  switch (op) {
    case 0xEA:  // NOP
      break;
    case 0xA9: {  // LDA #
      const uint32_t lo = k16 | cpu->pc;
      const uint32_t hi = k16 | static_cast<uint16_t>(cpu->pc + 1);
      // PC must pass the immediate here, because Load reads through the two addresses and never
      // moves PC.
      cpu->pc = static_cast<uint16_t>(cpu->pc + (cpu->mf ? 1 : 2));
      Load(cpu, lo, hi);
      break;
    }
    case 0xB5: {  // LDA dp,X
      const uint8_t o = Fetch(cpu);
      if (cpu->dp & 0xFF) cpu->cyclesUsed++;
      // The sum is cut to 16 bits, so the operand stays in bank 0: dp $FFF0 + o $20 + X 0 gives
      // $0010.
      const uint16_t lo = static_cast<uint16_t>(cpu->dp + o + cpu->x);
      Load(cpu, lo, static_cast<uint16_t>(lo + 1));
      break;
    }
    case 0x80: {  // BRA
      // The offset is signed and counts from the byte after the operand: $FE in a BRA at $8000
      // gives $8002 - 2, a branch to itself.
      const int8_t d = static_cast<int8_t>(Fetch(cpu));
      cpu->pc = static_cast<uint16_t>(cpu->pc + d);
      break;
    }
    case 0x20: {  // JSR abs
      const uint8_t l = Fetch(cpu);
      const uint16_t target = static_cast<uint16_t>(l | Fetch(cpu) << 8);
      // The pushed address is the last byte of the JSR, $8002 for one at $8000; RTS adds the 1
      // back.
      const uint16_t ret = static_cast<uint16_t>(cpu->pc - 1);
      PushByte(cpu, static_cast<uint8_t>(ret >> 8));
      PushByte(cpu, static_cast<uint8_t>(ret));
      cpu->pc = target;
      break;
    }
    case 0x60:    // RTS
    case 0x6B: {  // RTL
      const uint8_t l = PullByte(cpu);
      cpu->pc = static_cast<uint16_t>((l | PullByte(cpu) << 8) + 1);
      if (op == 0x6B) cpu->k = PullByte(cpu);
      break;
    }
    case 0x40: {  // RTI
      // Pull order is P, PC low, PC high, K. Unlike RTS, PC is taken as pulled, with no 1 added.
      interp816_setFlags(cpu, PullByte(cpu));
      cpu->cyclesUsed++;
      const uint8_t l = PullByte(cpu);
      cpu->pc = static_cast<uint16_t>(l | PullByte(cpu) << 8);
      cpu->k = PullByte(cpu);
      break;
    }
    case 0xC2:  // REP
      interp816_setFlags(cpu, static_cast<uint8_t>(interp816_getFlags(cpu) & ~Fetch(cpu)));
      break;
    case 0xE2:  // SEP
      interp816_setFlags(cpu, static_cast<uint8_t>(interp816_getFlags(cpu) | Fetch(cpu)));
      break;
    case 0xCB:  // WAI
      // Only the flag is set; the step still returns its cycles, with PC past the opcode.
      cpu->waiting = 1;
      break;
    case 0xDB:  // STP
      cpu->stopped = 1;
      break;
    default:
      std::fprintf(stderr, "exec stand-in: no body for opcode %02x at %06x\n", op, adr);
      std::abort();
  }
  // Every base count is at least 2, so an executed opcode is not mistaken for the 0 of a mismatch.
  return cpu->cyclesUsed;
}
