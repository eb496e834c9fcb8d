// The SPC700, the sound unit's processor: an instruction-level interpreter. Each call runs one
// whole instruction through the APU bus (every operand fetch included) and returns the number
// of APU cycles it takes.
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct Apu;

struct Spc {
  Apu *apu;
  uint8_t a, x, y, sp;
  uint16_t pc;
  // Status flags, one byte each (0 or 1).
  uint8_t c, z, v, n, i, h, p, b;
  uint8_t stopped;     // SLEEP or STOP ran; only a reset ends it
  uint8_t cyclesUsed;  // cycles of the instruction just executed
};

enum { SPC_SAVE_SIZE = 15 };

// Cycle count of every opcode at normal speed; conditional branches at their not-taken count.
extern const uint8_t cyclesPerOpcode[256];

Spc *spc_init(Apu *apu);
void spc_free(Spc *spc);
void spc_reset(Spc *spc);
void spc_saveload(Spc *spc, SaveLoadInterface *sli);
int spc_runOpcode(Spc *spc);

// PSW byte: n7 v6 p5 b4 h3 i2 z1 c0.
uint8_t spc_getPsw(const Spc *spc);
void spc_setPsw(Spc *spc, uint8_t psw);

// Runs one instruction against a caller-supplied bus instead of the APU's (single-step test
// benches and tools). Same semantics and cycle count as spc_runOpcode.
typedef uint8_t (*SpcBusRead)(void *user, uint16_t adr);
typedef void (*SpcBusWrite)(void *user, uint16_t adr, uint8_t val);
int spc_runOpcodeOnBus(Spc *spc, void *user, SpcBusRead read, SpcBusWrite write);
