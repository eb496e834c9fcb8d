// The 65816 CPU state record shared by every piece of code that executes guest
// instructions, and the machine record's small register block.
#pragma once

#include <cstdint>

#include "snes/saveload.h"

typedef uint8_t (*Interp816Read)(void *user, uint32_t adr);
typedef void (*Interp816Write)(void *user, uint32_t adr, uint8_t val);
// 16-bit hooks: return true when they handled the access, false to fall back to two byte accesses.
typedef bool (*Interp816ReadWord)(void *user, uint32_t adrLo, uint32_t adrHi, uint16_t *out);
typedef bool (*Interp816WriteWord)(void *user, uint32_t adrLo, uint32_t adrHi, uint16_t val, int rmw);

struct Interp816 {
  void *user;
  Interp816Read read;
  Interp816Write write;
  Interp816ReadWord readWord;    // may be null
  Interp816WriteWord writeWord;  // may be null
  uint16_t a, x, y;
  uint16_t sp;
  uint16_t pc;
  uint16_t dp;
  uint8_t k;
  uint8_t db;
  uint8_t c, z, v, n, i, d, xf, mf, e;
  uint8_t irqWanted;
  uint8_t nmiWanted;
  uint8_t waiting;
  uint8_t stopped;
  uint8_t brkHook;
  uint8_t cyclesUsed;
};

enum { INTERP816_SAVE_SIZE = 28, CPU_SAVE_SIZE = 24 };

// 24-bit address (bank in bits 16-23) of the instruction being executed; set by every
// translated handler, read by the host's write watches.
extern uint32_t g_interp816_cur_pc;

Interp816 *interp816_init(void *user, Interp816Read read, Interp816Write write);
void interp816_free(Interp816 *cpu);
void interp816_reset(Interp816 *cpu);
void interp816_set_brk_hook_enabled(Interp816 *cpu, int on);
void interp816_saveload(Interp816 *cpu, SaveLoadInterface *sli);
uint8_t interp816_getFlags(const Interp816 *cpu);
void interp816_setFlags(Interp816 *cpu, uint8_t p);

// The coverage stop: reports the instruction no translated or native code covers and ends
// the process with status 86. Never returns.
[[noreturn]] void interp816_runOpcode(Interp816 *cpu);
// Tests replace the process exit (the replacement must not return either; a test throws
// or longjmps out of it). Null restores the default.
typedef void (*Interp816ExitFn)(int status);
void interp816_set_exit_fn(Interp816ExitFn fn);

unsigned long long interp816_insns_total(void);
unsigned long long interp816_cycles_total(void);
int interp816_opcode_hook(void);

// The machine record's register block: reset with the machine, saved first in every
// machine state, never updated by instruction execution.
struct Cpu {
  uint16_t a, x, y, sp, pc, dp;
  uint8_t k, db;
  uint8_t c, z, v, n, i, d, xf, mf, e;
  uint8_t spare;
};

// P packing shared by `Interp816` and `Cpu` (and inlined by the executor): bit 7 n, 6 v,
// 5 mf, 4 xf, 3 d, 2 i, 1 z, 0 c. Unpacking keeps the mode invariants: emulation mode
// forces 8-bit widths and the stack page; 8-bit index registers lose their high bytes.
// A's high byte and `e` are never touched.
template <typename R>
inline uint8_t cpu_pack_flags(const R *r) {
  return static_cast<uint8_t>(r->n << 7 | r->v << 6 | r->mf << 5 | r->xf << 4 | r->d << 3 | r->i << 2 |
                              r->z << 1 | r->c);
}

template <typename R>
inline void cpu_unpack_flags(R *r, uint8_t p) {
  r->n = p >> 7 & 1;
  r->v = p >> 6 & 1;
  r->mf = p >> 5 & 1;
  r->xf = p >> 4 & 1;
  r->d = p >> 3 & 1;
  r->i = p >> 2 & 1;
  r->z = p >> 1 & 1;
  r->c = p & 1;
  if (r->e) {
    r->mf = r->xf = 1;
    r->sp = static_cast<uint16_t>(0x0100 | (r->sp & 0xFF));
    r->x &= 0xFF;
    r->y &= 0xFF;
  } else if (p & 0x10) {
    r->x &= 0xFF;
    r->y &= 0xFF;
  }
}

Cpu *cpu_init(void);
void cpu_free(Cpu *cpu);
void cpu_reset(Cpu *cpu);
void cpu_saveload(Cpu *cpu, SaveLoadInterface *sli);
uint8_t cpu_getFlags(const Cpu *cpu);
void cpu_setFlags(Cpu *cpu, uint8_t p);
