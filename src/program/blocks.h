// Blocks mode: runs stretches of the US image's hot code of banks $00 and $01 page by page,
// between the caller's before and after hooks, instead of one dispatch per instruction.
// Same guest results and cycles as single steps. Main thread only.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

typedef bool (*KvProgramBeforeHook)(void *user, Interp816 *cpu);
typedef bool (*KvProgramAfterHook)(void *user, Interp816 *cpu, uint32_t cycles);
typedef uint32_t (*KvProgramFallbackHook)(void *user, Interp816 *cpu);

// One run's frame, on KvProgramRun's stack and handed to every page function.
struct KvProgramBlockFrame {
  void *user;                      // first argument of every hook
  KvProgramBeforeHook before;      // asked before every compiled instruction
  KvProgramAfterHook after;        // told the cycles of every instruction that ran
  KvProgramFallbackHook fallback;  // runs an instruction the page cannot
  uint32_t instructions;           // all instructions of this run (fallbacks included)
  uint64_t calls;                  // instructions executed by page functions
  uint64_t cycles;                 // their CPU cycles
  uint8_t keepRunning;             // last after-hook result, 0 after a refusing before hook
};

typedef void (*KvProgramPageFn)(Interp816 *cpu, KvProgramBlockFrame *frame);

// Runs blocks mode from K:PC; returns the instructions run, 0 when the run did not start.
uint32_t KvProgramRun(Interp816 *cpu, void *user, KvProgramBeforeHook before, KvProgramAfterHook after,
                      KvProgramFallbackHook fallback);
// Whether blocks mode may run at the current K:PC.
bool KvProgramBlockAvailable(Interp816 *cpu);
// One step of the instruction at K:PC after the flow left the compiled path (page functions
// call it as their last act).
void KvProgramFlowChanged(Interp816 *cpu, KvProgramBlockFrame *frame);

// Bank dispatchers: hand over to pages[(PC >> 8) & $7F] when PC >= $8000 and the slot is
// not null, else return at once.
void KvProgramBlocks00(Interp816 *cpu, KvProgramBlockFrame *frame);
void KvProgramBlocks01(Interp816 *cpu, KvProgramBlockFrame *frame);

// A code view: a bus owner's promise that its read callback `read` returns, for every
// address A of banks $00 and $01 from $8000 on, the byte of `rom` (the LoROM image as laid
// in the machine, patches included) at bank * $8000 + (A - $8000), except at addresses
// for which `substitutes` is true and while `plain` is false. Blocks mode then runs a site
// whose four bytes the view holds unchanged (and whose opcode it compiled) from its own
// copy of those bytes instead of reading the opcode and operands through the bus; the
// record, the bus traffic that remains and the hooks' calls are exactly those of the bus
// path. Everything else (another read callback, a word hook on the record, a site that
// does not match) keeps reading through the bus.
struct KvProgramCodeView {
  Interp816Read read;                     // the bus callback the promise is about
  const uint8_t *rom;                     // read only while the view is set
  size_t rom_size;
  bool (*substitutes)(uint32_t address);  // null: none; asked for every site byte when set
  bool (*plain)(void);                    // null: always; asked before each instruction run from the view
};
// Sets the view (null clears it). Keeping or forgetting an image clears it too.
void KvProgramSetCodeView(const KvProgramCodeView *view);
// The rom pointer of the current view, null when none is set.
const uint8_t *KvProgramCodeViewRom(void);

// Slot `slot` (0-127, page $80 + slot) of the page table of bank 0 or 1; null when empty.
KvProgramPageFn KvProgramBlocksPage(unsigned bank, unsigned slot);

#include "program/pages/pages.h"
