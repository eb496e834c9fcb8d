// The stage kernels' straight stretches translated to host code at bind (internal to
// sim/kernels; engine_translate.cpp, built where asmjit is found on an x86-64 host).
//
// After a kernel's decode has agreed and its records are made, the translator turns the
// records it knows into x86-64 code: every record that begins a stretch (a branch or jump
// target, the record after one that leaves the straight line, one the records before do not
// fall into) gets an entry, and the records that follow it in a straight line are its
// stretch. The threaded run enters a stretch at its top, with its registers, when the
// stretch's most cycles (summed at bind from the known widths) fit what is left of the
// budget; a stretch that would not fit is the threaded run's, instruction by instruction, so
// every budget split ends where it ends on the engine. Inside the code the guest registers
// stay in host registers; N and Z are worked out only where read or where the code leaves.
// The code leaves, with every register written back and the PC of the record it stopped at
// (nothing of that record performed), at a record it does not take: a policy site, an
// operation or operand form it has no body for, an operand outside plain memory, another
// accumulator width, a stretch that does not fit. A kernel's own code at a site is called
// from the code, which goes on where it left; a long load or store through the world window
// (a native site marked `window_long`) the code performs itself where the window's site is in
// a resolved form, calling the native for the rest.
//
// The code is assembled into a buffer, copied into pages mapped writable, and those are
// made read-and-execute before the first call: no page is ever writable and executable.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_code.h"
#include "sim/kernels/engine/engine_predecoded.h"

// Translates the bound kernel's records (k->ops; bind time, the image `rom`). Returns false,
// with nothing translated, where the translator is not built, translation is switched off,
// no record can be taken, the pages cannot be mapped, or the code would exceed its bound (one
// line says so). Bumps the head records' chains so that a threaded run arriving at a
// stretch's top goes back to the run's top, which enters the stretch.
bool kv_kernel_translate(KvKernel *k, const uint8_t *rom, uint32_t rom_size);
void kv_kernel_translate_free(KvKernel *k);
// The common entry, straight into translated code: where the run's guards hold at the first
// site and a translated stretch from it fits the whole budget, the stretch runs on the
// registers of the record, as the threaded run's top would have entered it first thing,
// without that run's set-up. (A stretch begins at a site with a policy only where its code
// performs the policy itself: a width it was translated for, an index guard it tests, a
// native site without code.) `Declined`: nothing was performed and nothing changed; `Goes`:
// the run goes on at the PC the code left; `Ends`: it ends there; `Hook`: a world hook
// ended it at `run.hook_site`.
enum class KvLeanEntry : uint8_t { Declined, Goes, Ends, Hook };
KvLeanEntry kv_kernel_enter_translated(const KvKernel *k, Interp816 *cpu, uint8_t *wram, KvPredecodedRun &run,
                                       uint32_t *spent);
// Its last step: into the stretch `je` of the kernel's code `code` at the record's PC (the
// entry of the site there) with the budget's cycles but `used` (those a hook before it
// spent) left, what it holds tested by the caller. `none` is the answer where the code
// performed nothing. `st` is the code's state for the call, begun by the caller for `je`
// (kv_jit_state_record, or the code's kept lean state, KvKernelCode::lean_state), and the
// caller's so that it reads the record back from there (KvJitState::cpu) rather than keep it
// across the call; after the call this reads only `run` and `st`. The state's end is clear
// on the way in, and cleared again here where the code set it.
KvLeanEntry kv_kernel_enter_stretch(const KvKernel *k, const KvKernelCode *code, const KvKernelEntry &je,
                                    Interp816 *cpu, uint8_t *wram, KvPredecodedRun &run, uint32_t used,
                                    KvLeanEntry none, uint32_t *spent, KvJitState &st);
// Sets the kernel's lean image (KvKernel::lean_rom) from its bind, code, switches and
// descriptor; called wherever one of them is written.
void kv_kernel_lean_refresh(KvKernel *k);

// ---- the translator's switches and counters, for tests and benches -------------------------

// Whether binds translate the kernels' stretches to host code and runs enter them (on by
// default where the translator is built; KV_KERNEL_TRANSLATE=0 turns it off). A kernel
// bound while it was off keeps running on the threaded engine until bound again.
void KvKernelSetTranslated(bool on);
// For tests: whether binds emit the code for hosts without BMI2 even where the host has it
// (off by default), so that those sequences are held to the general path on any host.
void KvKernelSetTranslatedWithoutBmi2(bool on);
// Whether this build has the translator (asmjit on an x86-64 host).
bool KvKernelTranslatorBuilt(void);
// Translated stretches entered by runs on this thread so far.
uint64_t KvKernelTranslatedEntries(void);
// Guest instructions the translated code itself has performed on this thread so far (not the
// kernels' own code it calls), counted only in a profiling build (KV_XLATE_GUEST_COUNT
// defined): false, with nothing written, in any other.
bool KvKernelTranslatedGuestInstructions(uint64_t *out);
// Whether the kernel's stretches are translated (its last bind made code).
bool KvKernelTranslated(const KvKernel *kernel);
