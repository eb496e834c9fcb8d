// The CPU record: init, reset, save, the flag byte's pack and unpack, one opcode, the counters
// and the hooks; and the register block's reset and save.
#include "snes/cpu.h"

#include <cstdio>
#include <cstdlib>

#include "snes/le_bytes.h"

// Keeps two separate processor records, the full Interp816 with its bus callbacks and the smaller
// Cpu, and covers their allocation, reset, flag access and saved form. No instruction is executed
// here: the one opcode entry point reports where it was reached and ends the process. Each save
// function packs its record into a fixed buffer, hands that to saveload_bytes and unpacks whatever
// the buffer then holds, so one path serves both saving and loading. A new record is all zero
// apart from what its init sets, so a reset has to follow before the start-up flags and stack
// pointer are in place.
uint32_t g_interp816_cur_pc;

static Interp816ExitFn s_exit_fn;

Interp816 *interp816_init(void *user, Interp816Read read, Interp816Write write) {
  auto *cpu = static_cast<Interp816 *>(std::calloc(1, sizeof(Interp816)));
  if (!cpu) return nullptr;
  cpu->user = user;
  cpu->read = read;
  cpu->write = write;
  cpu->brkHook = 1;
  return cpu;
}

void interp816_free(Interp816 *cpu) { std::free(cpu); }

// The read callback must work already, because the start address comes from the vector at $00FFFC,
// low byte first. brkHook and the callbacks keep their values.
void interp816_reset(Interp816 *cpu) {
  uint8_t lo = cpu->read(cpu->user, 0x00FFFC);
  uint8_t hi = cpu->read(cpu->user, 0x00FFFD);
  cpu->pc = static_cast<uint16_t>(lo | hi << 8);
  cpu->a = cpu->x = cpu->y = 0;
  cpu->sp = 0x0100;
  cpu->dp = 0;
  cpu->k = cpu->db = 0;
  cpu->c = cpu->z = cpu->v = cpu->n = cpu->d = 0;
  cpu->i = cpu->xf = cpu->mf = cpu->e = 1;
  cpu->irqWanted = cpu->nmiWanted = cpu->waiting = cpu->stopped = 0;
  cpu->cyclesUsed = 0;
}

void interp816_set_brk_hook_enabled(Interp816 *cpu, int on) {
  // Any nonzero value is stored as 1, since loading keeps only bit 0 and a raw 2 would come back
  // as 0.
  if (cpu) cpu->brkHook = on ? 1 : 0;
}

using kvle::get16;
using kvle::put16;

void interp816_saveload(Interp816 *cpu, SaveLoadInterface *sli) {
  uint8_t b[INTERP816_SAVE_SIZE];
  put16(b + 0, cpu->a);
  put16(b + 2, cpu->x);
  put16(b + 4, cpu->y);
  put16(b + 6, cpu->sp);
  put16(b + 8, cpu->pc);
  put16(b + 10, cpu->dp);
  uint8_t *f = b + 12;
  // This order is the saved format, and the indices f[0] to f[15] below must match it. cyclesUsed
  // and the callbacks are not stored, so a load leaves them alone.
  const uint8_t bytes[16] = {cpu->k, cpu->db, cpu->c, cpu->z, cpu->v, cpu->n, cpu->i, cpu->d,
                             cpu->xf, cpu->mf, cpu->e, cpu->irqWanted, cpu->nmiWanted,
                             cpu->waiting, cpu->stopped, cpu->brkHook};
  for (int i = 0; i < 16; i++) f[i] = bytes[i];
  saveload_bytes(sli, b, sizeof b);
  cpu->a = get16(b + 0);
  cpu->x = get16(b + 2);
  cpu->y = get16(b + 4);
  cpu->sp = get16(b + 6);
  cpu->pc = get16(b + 8);
  cpu->dp = get16(b + 10);
  // Flag bytes are 0 or 1 everywhere else: a loaded state may hold anything.
  cpu->k = f[0];
  cpu->db = f[1];
  cpu->c = f[2] & 1;
  cpu->z = f[3] & 1;
  cpu->v = f[4] & 1;
  cpu->n = f[5] & 1;
  cpu->i = f[6] & 1;
  cpu->d = f[7] & 1;
  cpu->xf = f[8] & 1;
  cpu->mf = f[9] & 1;
  cpu->e = f[10] & 1;
  cpu->irqWanted = f[11] & 1;
  cpu->nmiWanted = f[12] & 1;
  cpu->waiting = f[13] & 1;
  cpu->stopped = f[14] & 1;
  cpu->brkHook = f[15] & 1;
  // Keep the width invariants of emulation mode and 8-bit index registers. SP is kept as
  // saved: TXS and TCS may legitimately leave it outside page 1 in emulation mode.
  if (cpu->e) cpu->mf = cpu->xf = 1;
  // With 8-bit index registers a loaded X of $1234 becomes $0034.
  if (cpu->xf) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

// Straight after a reset mf, xf and i are set, which packs to $20 + $10 + $04 = $34.
uint8_t interp816_getFlags(const Interp816 *cpu) { return cpu_pack_flags(cpu); }
// The result depends on the current e: in emulation mode a P of $00 still leaves mf and xf at 1
// and moves SP into page 1.
void interp816_setFlags(Interp816 *cpu, uint8_t p) { cpu_unpack_flags(cpu, p); }

void interp816_set_exit_fn(Interp816ExitFn fn) { s_exit_fn = fn; }

void interp816_runOpcode(Interp816 *cpu) {
  std::fprintf(stderr, "[native coverage missing] %02x:%04x M=%u X=%u waiting=%u stopped=%u NMI=%u IRQ=%u\n",
               cpu->k, cpu->pc, cpu->mf, cpu->xf, cpu->waiting, cpu->stopped, cpu->nmiWanted,
               cpu->irqWanted);
  // Flushed before the exit hook runs, because the hook may throw or jump away and never reach
  // std::exit.
  std::fflush(stderr);
  if (s_exit_fn) s_exit_fn(86);
  std::exit(86);
}

// Nothing is counted here, so these totals and the hook query are constant zero.
unsigned long long interp816_insns_total(void) { return 0; }
unsigned long long interp816_cycles_total(void) { return 0; }
int interp816_opcode_hook(void) { return 0; }

Cpu *cpu_init(void) { return static_cast<Cpu *>(std::calloc(1, sizeof(Cpu))); }
void cpu_free(Cpu *cpu) { std::free(cpu); }

// There is no bus in this record, so pc becomes 0 where interp816_reset would fetch the vector.
void cpu_reset(Cpu *cpu) {
  cpu->a = cpu->x = cpu->y = 0;
  cpu->sp = 0x0100;
  cpu->pc = cpu->dp = 0;
  cpu->k = cpu->db = 0;
  cpu->c = cpu->z = cpu->v = cpu->n = cpu->d = 0;
  cpu->i = cpu->xf = cpu->mf = cpu->e = 1;
}

void cpu_saveload(Cpu *cpu, SaveLoadInterface *sli) {
  uint8_t b[CPU_SAVE_SIZE];
  const uint16_t w[6] = {cpu->a, cpu->x, cpu->y, cpu->sp, cpu->pc, cpu->dp};
  // Six words fill bytes 0-11 and twelve single bytes fill 12-23, 24 in all.
  for (int i = 0; i < 6; i++) put16(b + 2 * i, w[i]);
  const uint8_t f[12] = {cpu->k, cpu->db, cpu->c, cpu->z, cpu->v, cpu->n,
                         cpu->i, cpu->d, cpu->xf, cpu->mf, cpu->e, cpu->spare};
  for (int i = 0; i < 12; i++) b[12 + i] = f[i];
  saveload_bytes(sli, b, sizeof b);
  cpu->a = get16(b + 0);
  cpu->x = get16(b + 2);
  cpu->y = get16(b + 4);
  cpu->sp = get16(b + 6);
  cpu->pc = get16(b + 8);
  cpu->dp = get16(b + 10);
  cpu->k = b[12];
  cpu->db = b[13];
  cpu->c = b[14] & 1;
  cpu->z = b[15] & 1;
  cpu->v = b[16] & 1;
  cpu->n = b[17] & 1;
  cpu->i = b[18] & 1;
  cpu->d = b[19] & 1;
  cpu->xf = b[20] & 1;
  cpu->mf = b[21] & 1;
  cpu->e = b[22] & 1;
  cpu->spare = 0;
}

uint8_t cpu_getFlags(const Cpu *cpu) { return cpu_pack_flags(cpu); }
void cpu_setFlags(Cpu *cpu, uint8_t p) { cpu_unpack_flags(cpu, p); }
