// The code view: a bus owner's promise about what its read callback returns for the program
// banks $00 and $01, the copy of those banks taken when the view is set, and the single
// step's look-up into that copy. The page engine sets and clears the view (page_engine.h:
// KvProgramSetCodeView) and marks the sites it covers; the runtime's step and the page run
// read it. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "snes/cpu.h"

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
// The rom pointer of the current view, null when none is set.
const uint8_t *KvProgramCodeViewRom(void);

// The code view's copy of the program bank for a single step at K:PC (indexed by the
// 16-bit address), or null when the step must read through the bus: no view, K above $01,
// PC outside $8000-$FEFF, a page with a substituted byte among the step's possible bytes,
// another read callback or a word hook on the record, or the view's test saying no now.
// `plain`: -1 asks the view's test; 1 or 0 is its answer, known to the caller.
const uint8_t *kv_program_code_view_step(const Interp816 *cpu, int plain);

// For the page engine alone (KvProgramSetCodeView, KvProgramPagesBuild). Store: sets the
// view (null or an empty one clears it) and takes its copy and its step pages. Clear: no
// view, for a new image, whose opcodes the old promise was not checked against.
void kv_program_code_view_store(const KvProgramCodeView *view);
void kv_program_code_view_clear(void);

namespace kv_page {

// The code view and its copy of banks $00 and $01 as the bus returns them (bank << 16 |
// address; only $8000-$FFFF is filled).
struct View {
  KvProgramCodeView view{};
  bool set = false;
  std::array<uint8_t, 2 * 0x10000> code{};
  // Per page of banks $00 and $01 (bank << 8 | page): 1 when the view is set, the page
  // lies in $80-$FE and every byte an instruction starting in it can take from K:PC (the
  // page and the next three bytes) is held unchanged, so that a single step there may run
  // from the copy. Page $FF never is (an instruction there may run past the bank's end).
  std::array<uint8_t, 2 * 256> step_page{};
};

// Owned by code_view.cpp; the page run reads it inline.
extern View g_view;

}  // namespace kv_page
