// Math kernels: the game's bank-$03 random-number routine ($9035 ranged entry, $907E raw
// entry), its 16-bit division routine ($A3CF, operands inline after the call) and the
// shift-and-add / shift-and-subtract loops (16 x 16 multiply $A32E, 32 x 32 multiply $A395,
// 32 / 32 divide $A462), run natively on the CPU record and the work RAM with the same
// effects and the same cycles as the translated handlers. Straight stretches and whole loop
// iterations are charged by formula.
//
// Every entry returns the CPU cycles it used; 0 means it did not take the instruction and
// changed nothing, so the caller runs the translated program instead. What the kernels do not
// carry out natively (the division's prologue one instruction at a time and its epilogue) is
// declined the same way.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

struct KvWorld;
struct KvSiteRegs;

// The PCs of the random-number routine and of the 16-bit division (bank 3), inline: the
// executor's steps ask about them before most instructions.
inline constexpr uint16_t kKvMathRngFirst = 0x9035, kKvMathRngLast = 0x90A6;
inline constexpr uint16_t kKvMathDivideFirst = 0xA3CF, kKvMathDivideLast = 0xA420;
inline bool KvMathRngOwns(uint32_t pc) { return (pc & 0xFFFF) - kKvMathRngFirst <= kKvMathRngLast - kKvMathRngFirst; }
// KV_MATH_REFERENCE: on, no math kernel runs anywhere (the lanes and the stage kernels);
// set at all, the host keeps its city lane off.
bool KvMathKernelsOff();
bool KvMathReferenceSet();
inline bool KvMathDivideOwns(uint32_t pc) {
  return (pc & 0xFFFF) - kKvMathDivideFirst <= kKvMathDivideLast - kKvMathDivideFirst;
}
uint32_t KvMathStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvMathBatchStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
// One instruction of either routine. A PC outside both is declined inline, before the call
// and the guards (which answer the same there): the frame executor asks here before most
// instructions it runs itself.
uint32_t KvMathInstructionStepAt(Interp816 *cpu, uint8_t *wram);
inline uint32_t KvMathInstructionStep(Interp816 *cpu, uint8_t *wram) {
  if (__builtin_expect(!cpu || (!KvMathRngOwns(cpu->pc) && !KvMathDivideOwns(cpu->pc)), 1)) return 0;
  return KvMathInstructionStepAt(cpu, wram);
}
// The raw random-number call at $907E whole, through its RTS, in one go: 228 cycles, or
// 241 when D - 2 has a low byte other than 0. 0 (nothing changed) where the budget or a
// guard would stop it inside; KvMathBatchStep then runs it piece by piece. KvMathStep and
// KvMathBatchStep take this path themselves when they start at $907E.
uint32_t KvMathRawDraw(Interp816 *cpu, uint8_t *wram, uint32_t budget);
// A stage kernel's JSR $907E at PC (bank 3) taken inside its run: the call, then the raw
// random routine with its own effects and cycles, whole where the budget holds it, else
// piece by piece up to where the budget ends (a point the host's math lane resumes from).
// 0 (nothing changed) where the math kernels are off or the call cannot be made here: the
// kernel's run then ends at the call.
uint32_t KvMathCallRawDraw(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t budget);
// Its register form for the translated code (KvKernelSiteRegsFn), at a site the image holds
// JSR $907E at (KvMathRawDrawCallAt, checked at bind): the one-pass call where it is taken,
// else KV_SITE_STOP (nothing changed), and the threaded run's KvMathCallRawDraw takes the call.
uint32_t KvMathCallRawDrawRegs(KvWorld *world, const Interp816 *cpu, uint8_t *wram, KvSiteRegs *regs, uint32_t left);
// Whether the image holds JSR $907E at `pc` in bank 3.
bool KvMathRawDrawCallAt(const uint8_t *rom, uint32_t rom_size, uint16_t pc);
// The register form's one pass for the translated code to perform itself (KvRawDrawForm,
// sim/world/stage_contract.h), enabled where neither the math kernels nor the random numbers
// are switched to their reference.
struct KvRawDrawForm;
extern const KvRawDrawForm kKvMathRawDrawForm;
