// The one 65816 executor of the translated program: the body of every opcode with its
// base cycle count and conditional cycles, and the handler frame that every step handler,
// hot or cold, and every blocks-mode site runs an instruction through.
//
// Handler frame (kv_exec_step):
//   1. remember `cyclesUsed`, set it to 0;
//   2. site = PC; PC = site + 1; read the opcode at K:site through `read`;
//   3. when the byte is neither the expected opcode nor the optional second accepted one,
//      PC = site, `cyclesUsed` restored, return 0: nothing else of the record has changed
//      and exactly one bus read happened;
//   4. otherwise `g_interp816_cur_pc` = K:site, `cyclesUsed` = base count of the opcode,
//      run the body (operands are read through the bus at run time, widths come from `mf`
//      and `xf`), return `cyclesUsed` (at least 2).
//
// None of these functions tests whether the CPU may run now (interrupt pending, waiting,
// stopped, bank): that gate belongs to the dispatcher.
#pragma once

#include <array>
#include <cstdint>

#include "snes/cpu.h"

// Base cycle count of each opcode (8-bit registers, DL = 0, no page crossing, branches
// not taken, BRK/COP/RTI without their native-mode cycle).
extern const uint8_t kv_exec_base_cycles[256];

// The whole handler frame. `expected` is the opcode the site was built for; `second` is a
// further accepted opcode byte (0-255) or -1 for none. Returns the instruction's cycles,
// or 0 when the byte at K:PC matched neither (record untouched apart from that one read).
uint32_t kv_exec_step(Interp816 *cpu, uint8_t expected, int second);

// kv_exec_step with the opcode, operand bytes and immediate data taken from `code` (the
// program bank K as the bus returns it, indexed by the 16-bit address), under the promise
// of kv_exec_run_code. The same record and cycles as kv_exec_step; a refused byte leaves
// the record untouched.
uint32_t kv_exec_step_code(Interp816 *cpu, uint8_t expected, int second, const uint8_t *code);

// The frame without the opcode test: fetches whatever byte is at K:PC and runs it. For
// tests, tools and the vector harness; the translated program always names its opcode.
uint32_t kv_exec_any(Interp816 *cpu);

// The body alone, for the blocks-mode page engine, which does its own frame: the opcode
// `op` has been fetched, PC already points past it and `g_interp816_cur_pc` is set. Sets
// `cyclesUsed` to the base count, executes, returns `cyclesUsed`.
uint32_t kv_exec_run(Interp816 *cpu, uint8_t op);

// The body with the operand bytes and immediate data taken from `code`, the program bank
// K as the bus returns it (indexed by the 16-bit address), in place of bus reads at K:PC;
// otherwise as kv_exec_run. Only for a caller that knows the bus returns exactly these
// bytes for the whole instruction and has no word hook that could answer an immediate:
// the record then ends exactly as kv_exec_run leaves it.
uint32_t kv_exec_run_code(Interp816 *cpu, uint8_t op, const uint8_t *code);

// The opcodes with a body of their own: kv_exec_code_body<op>(cpu, code) runs as
// kv_exec_run_code(cpu, op, code) with the opcode fixed, so that blocks mode can call it for
// a pre-decoded site without going through the opcode switch. Only the common opcodes that
// blocks mode has no access kind for get one (implied operations, stack, status and jumps),
// and only in optimised builds: a sanitizer build gains nothing from them.
#if defined(__OPTIMIZE__)
#define KV_EXEC_OWN_BODIES(X)                                                                  \
  X(0x18) X(0x38) X(0x58) X(0x78) X(0xD8) X(0xF8) X(0xB8)                 /* flags */          \
  X(0xE8) X(0xC8) X(0xCA) X(0x88)                                         /* index steps */    \
  X(0xAA) X(0xA8) X(0x8A) X(0x98) X(0x9B) X(0xBB) X(0x5B) X(0x7B) X(0x1B) X(0x3B) X(0xBA)      \
  X(0x9A) X(0xEB) X(0xFB)                                                 /* transfers */      \
  X(0x0A) X(0x4A) X(0x2A) X(0x6A) X(0x1A) X(0x3A)                         /* accumulator */    \
  X(0x48) X(0x68) X(0xDA) X(0xFA) X(0x5A) X(0x7A) X(0x08) X(0x28) X(0x8B) X(0xAB) X(0x4B)      \
  X(0x0B) X(0x2B)                                                         /* stack */          \
  X(0xC2) X(0xE2)                                                         /* REP, SEP */       \
  X(0x4C) X(0x20) X(0x60) X(0x22) X(0x6B) X(0x5C)                         /* jumps */          \
  X(0xEA)                                                                 /* NOP */
#else
#define KV_EXEC_OWN_BODIES(X) X(0xEA)
#endif
template <uint8_t kOp>
uint32_t kv_exec_code_body(Interp816 *cpu, const uint8_t *code);

// Optimised builds: kv_exec_code_body of every opcode, by opcode. kv_exec_code_bodies[op](cpu,
// code) runs as kv_exec_run_code(cpu, op, code): one indirect call straight into the body of
// that opcode instead of the whole switch (the frame of kv_exec_step_code and blocks mode's
// sites without a kind of their own use it).
#if defined(__OPTIMIZE__)
typedef uint32_t (*KvExecCodeBody)(Interp816 *cpu, const uint8_t *code);
extern const std::array<KvExecCodeBody, 256> kv_exec_code_bodies;
#endif

// Interrupt entry, the same native-mode sequence whatever `e` is: push K, PC high, PC low
// and P (stack page-1 rule when `e` = 1), then i = 1, d = 0, K = 0 and PC = the word at
// vector/vector + 1 in bank 0 (offered to `readWord`). Sets `cyclesUsed` to 8 and returns
// 8. Vectors: $FFEA NMI, $FFEE IRQ. Does not touch `waiting`, `irqWanted` or `nmiWanted`:
// the dispatcher's control step decides those.
uint32_t kv_exec_interrupt(Interp816 *cpu, uint16_t vector);
