// The blocks-mode page engine: one routine that runs every page function of banks $00 and
// $01 from per-page data.
//
// Per page (built once from the hot-site rows of `kv_program_sites`): the sites in address
// order, the first site and the entry switch over first..last. Per site (built whenever a
// clean image is kept): the accepted opcodes (the image byte, plus a second byte at the
// five exception sites) and, per accepted opcode, its successor sites in the same page by
// the successor rule. Per site the code view covers (set when a view is bound): the
// instruction as the view holds it, pre-decoded into a record (page_records.h) that runs
// without fetching or decoding. Nothing is looked up per instruction but the entry switch.
#pragma once

#include <cstdint>

#include "program/blocks_frame.h"
#include "program/code_view.h"
#include "snes/cpu.h"

// Sets the code view (null clears it; code_view.h) and decodes the sites it covers. Keeping
// or forgetting an image clears it too.
void KvProgramSetCodeView(const KvProgramCodeView *view);

// Runs the page function of (bank, page) for `cpu` and `frame`: the entry switch, then the
// per-site protocol along successor sites. bank 0 or 1, page $80-$FF with hot sites.
void kv_program_page_run(Interp816 *cpu, KvProgramBlockFrame *frame, unsigned bank, unsigned page);

// Rebuilds the per-site data from the kept clean image: expected opcodes and successor
// sets. With no US image kept every site accepts nothing (each one goes to the fallback,
// as the hot step handlers refuse). Called by the image keeper; cheap (one pass over the
// sites of two banks).
void KvProgramPagesBuild(void);

// ---- inspection, for tests and tools --------------------------------------------------

// What the page tables publish for a page, derived from the rows and the kept image.
struct KvProgramPageStats {
  unsigned sites;   // 0: the page has no page function
  uint16_t first;   // lowest site
  uint16_t last;    // highest site
  unsigned entries; // entry-switch size, last - first + 1
  // Sites by the size of the successor set of their first accepted opcode.
  unsigned none, one, two;
};
bool KvProgramPageGetStats(unsigned bank, unsigned page, KvProgramPageStats *out);

// The successor sites of accepted opcode `which` (0 or 1) at site (bank, addr): returns
// their number (0-2) and stores them in out[]; -1 when (bank, addr) is no site or the site
// has no such opcode. The accepted opcode itself goes to *op when op is not null.
int KvProgramPageSuccessors(unsigned bank, uint16_t addr, int which, uint16_t out[2], uint8_t *op);

// Static successor candidates of an instruction (before the same-page and site filter):
// `op` at `site` with operand bytes b1, b2 (-1 when unknown). Returns 0-2 candidates.
int kv_program_successor_candidates(uint8_t op, uint16_t site, int b1, int b2, uint16_t out[2]);
