// STAND-IN: replaced by the executor at merge
//
// The one 65816 executor's core step, as the runtime calls it: the handler frame
// (save cyclesUsed, fetch the opcode at K:PC, accept `expected` or the optional `second`,
// on a mismatch put PC and cyclesUsed back and return 0; else set g_interp816_cur_pc,
// run the opcode's body and return its cycles).
#pragma once

#include <cstdint>

#include "snes/cpu.h"

uint32_t kv_exec_step(Interp816 *cpu, uint8_t expected, int second /* second accepted opcode, or -1 */);
