// The engine's pre-decoded sites (internal to sim/kernels).
//
// At bind every instruction site of a routine becomes one compact record: what the
// instruction does, how its operand is addressed, its base cycles, the accumulator width
// the site requires and its operand (immediate value, offset, address or target) taken
// from the image once. A run then performs such sites one after another on the CPU's
// registers held in locals, reading and writing work RAM and the ROM image in place (and a
// byte of the multiplier or divider through the caller's bus, where the kernel may use
// them), with exactly the effects and cycles of the executor's bodies. Wherever a record
// does not apply (a site with a policy, an instruction left to the executor, an access that
// is not plain work RAM or ROM, a stack outside low work RAM) the run hands the
// instruction, untouched, to the engine's general path.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_code.h"

struct KvKernelOp {
  // Where a run arriving here straight from the record before goes on, by accumulator
  // width ([0] 16-bit, [1] 8-bit): the site's handler where nothing of the top of the run
  // is needed (no policy, a width the site accepts), else back to that top.
  const void *go[2];
  // The records that follow: the one at `next` and the one at a branch, jump or call
  // target. Where no site is there, a record of that PC alone, which ends the threaded
  // run (the top of the run then decides).
  const KvKernelOp *succ, *target;
  const KvKernelPolicy *policy_of;  // the site's policy (null: none)
  uint32_t operand;  // immediate, direct-page offset, 16- or 24-bit address, or branch target
  uint16_t pc;       // the site's own PC
  uint16_t next;     // PC after the instruction
  uint8_t kind;      // the operation; 0: the general path takes this site
  uint8_t mode;      // the addressing form of the operand
  uint8_t base;      // base cycles of the opcode
  uint8_t max;       // the most cycles the instruction can cost
  uint8_t need_m;    // the accumulator width the site requires: 0, 1, or 2 for either
  uint8_t opcode;
  uint8_t policy;    // 1: the site has a policy, done before the instruction
  uint8_t retest;    // 1: the instruction may change d, x or S (the per-dispatch guards)
  // The site's handler in the threaded run (0: none; the run performs it the long way).
  // Chosen at bind from the operation, its addressing form and, for an absolute or long
  // operand, the place it always lands in (low work RAM, banks $7E/$7F, the image).
  uint8_t fast;
  uint8_t chain[2];  // the handlers of `go`
  uint8_t pad;
};


// Builds the pre-decoded records of a kernel whose flags, opcodes and policies the bind
// has just filled. Returns false when out of memory (the kernel then runs the general
// path only).
bool kv_kernel_predecode(KvKernel *k, const uint8_t *rom, uint32_t rom_size);
// Frees the records; the translated code, which stands on them, is freed before (the bind's
// and the release's kv_kernel_translate_free).
void kv_kernel_predecode_free(KvKernel *k);

enum class KvPredecodedExit : uint8_t {
  Stop,      // the run ends here (budget, no site, a guard): the general path would end it too
  General,   // the instruction at PC is the general path's; nothing of it was performed
  HookDone,  // the world hook of a subroutine site (*hook_site) has run and its instruction is
             // the general path's: the return when the hook left the site, else the site's own
};

// The threaded run's handler addresses by handler number and width (for the bind).
const void *const *kv_kernel_predecoded_handlers(void);

// Performs pre-decoded sites from the CPU's PC, adding their cycles to *spent, until the
// budget, a guard or a site for the general path (single: after one instruction). The
// entry guards of the run are the caller's; the per-dispatch guards are tested here as
// the general loop tests them. The sites' policies whose work needs no engine bus (width,
// index guard, kernel site, native site, stage offer, a subroutine's world hook) are done
// here exactly as the general loop does them; the others are handed over. `policy_done`:
// the general loop has done the policy of the site at PC and left its instruction to be
// performed; exactly that one is (or not).
KvPredecodedExit kv_kernel_run_predecoded(KvPredecodedRun *run, Interp816 *cpu, uint32_t *spent, bool single,
                                          bool policy_done = false);
