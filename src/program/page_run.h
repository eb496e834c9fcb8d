// The page engine's tables and its run loop (internal to src/program, and to callers of
// KvProgramRunWith, blocks_inline.h).
//
// The run loop is a template over the run's hooks: given as template arguments, the hooks
// are called directly (and inlined where their bodies are visible); given as null, they are
// called through the frame's pointers, as every page function calls them. Either way the
// frame holds the same hook pointers, the protocol and every result are the same.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "program/blocks.h"
#include "program/exec816.h"
#include "program/page_records.h"

namespace kv_page {

constexpr uint16_t kNone = 0xFFFF;
constexpr uint32_t kNoAddr = 0x10000;

// One site, one cache line: its record (kind kKvPageBus while no code view holds it, which
// runs it through the bus) with the successor sites of the opcode the view holds, then the
// accepted opcodes and, per accepted opcode, the successor sites as pool indices (kNone for
// none) for the bus path.
struct alignas(64) Site {
  KvPageRecord rec;
  uint8_t view_w;            // the accepted opcode the view holds here (0 or 1), with rec
  uint16_t addr;
  uint8_t nops;              // accepted opcodes: 0 (nothing kept), 1 or 2
  uint8_t op[2];
  uint32_t cur_pc;           // the 24-bit address for `g_interp816_cur_pc`
  uint32_t next_addr[2];     // with rec: the successors' addresses, kNoAddr (no PC) for none
  const Site *next[2];       // with rec: the successors, null for none
  uint16_t succ[2][2];
};
static_assert(sizeof(Site) == 64);

struct Page {
  uint16_t first;         // first site
  uint16_t span;          // last - first
  uint32_t sites;         // pool index of the first site
  uint16_t count;         // number of sites; 0: no page function
  std::array<uint16_t, 256> entry;  // by PC - first: pool index, kNone for no site
};

struct Tables {
  std::array<Page, 2 * 128> pages;
  std::vector<Site> pool;  // every site of both banks, page by page in address order
};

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

// The tables (laid out before main(): the rows are constant-initialised data) and the view,
// owned by page_engine.cpp.
extern Tables g_tables;
extern View g_view;

inline const Page &PageOf(unsigned bank, unsigned page) { return g_tables.pages[(bank & 1) * 128 + (page & 0x7F)]; }

// One site through the bus: the opcode read and tested, then the body. Returns which
// accepted opcode ran, or -1 when the opcode did not match and the fallback ran the
// instruction (the page function ends; the frame holds the after hook's answer).
int RunFromBus(Interp816 *cpu, KvProgramBlockFrame *frame, const Site &s, uint32_t bank_bits);

// kv_page_record_run compiled once, in page_engine.cpp, for unoptimised builds: every copy of
// the run loop calls it there, so that only one file compiles the record switch (optimised
// builds inline the switch into each copy).
uint32_t RecordRunOutlined(Interp816 *cpu, const KvPageRecord &r, uint16_t site, uint32_t bank_bits,
                           const uint8_t *code);

KV_PROGRAM_INLINE uint32_t RecordRun(Interp816 *cpu, const KvPageRecord &r, uint16_t site, uint32_t bank_bits,
                                     const uint8_t *code) {
#if defined(__OPTIMIZE__)
  return kv_page_record_run(cpu, r, site, bank_bits, code);
#else
  return RecordRunOutlined(cpu, r, site, bank_bits, code);
#endif
}

// The page function of (bank, page): the entry switch, then the per-site protocol along
// successor sites. kDirect: kBefore / kAfter are the frame's hooks, called directly; else
// the frame's pointers are called.
template <bool kDirect, KvProgramBeforeHook kBefore = nullptr, KvProgramAfterHook kAfter = nullptr>
KV_PROGRAM_INLINE void Run(Interp816 *cpu, KvProgramBlockFrame *frame, unsigned bank, unsigned page) {
  const Page &pg = PageOf(bank, page);
  // Entry switch: a PC that is no site of the page returns with nothing touched.
  const uint32_t d = static_cast<uint32_t>(cpu->pc) - pg.first;
  if (d > pg.span) return;
  const uint16_t idx = pg.entry[d];
  if (idx == kNone) return;

  const Site *const pool = g_tables.pool.data();
  const Site *s = &pool[idx];
  const uint8_t k = static_cast<uint8_t>(bank);
  const uint32_t bank_bits = static_cast<uint32_t>(bank) << 16;
  // The hooks and their user pointer are fixed for the run.
  void *const user = frame->user;
  KvProgramBeforeHook before = kBefore;
  KvProgramAfterHook after = kAfter;
  if constexpr (!kDirect) {
    before = frame->before;
    after = frame->after;
  }
  // The code view, when one is set: its callback (null without a view, which no record's
  // callback equals), its test and this bank's copy.
  const Interp816Read view_read = g_view.set ? g_view.view.read : nullptr;
  bool (*const view_plain)(void) = g_view.view.plain;
  const uint8_t *const code = g_view.code.data() + (static_cast<size_t>(bank) << 16);
  // The compiled instructions of this call and the last after-hook answer, given to the
  // frame when the page function returns (nothing reads the frame in between but the
  // flow-change step and the fallback, which only add to it and set the answer themselves).
  uint32_t ran = 0;
  uint64_t ran_cycles = 0;
  int keep = -1;  // -1: already in the frame
  for (;;) {
    if (!before(user, cpu)) {
      keep = 0;
      break;
    }
    if (cpu->k != k || cpu->pc != s->addr) {
      KvProgramFlowChanged(cpu, frame);  // gives the frame its answer
      keep = -1;
      break;
    }
    // The site's record when the bus would return the compiled opcode and these operand
    // bytes now, else the bus.
    const bool view = cpu->read == view_read && !cpu->readWord && (!view_plain || view_plain());
    if (__builtin_expect(view && s->rec.kind != kKvPageBus, 1)) {
      g_interp816_cur_pc = s->cur_pc;
      const uint8_t used = static_cast<uint8_t>(RecordRun(cpu, s->rec, s->addr, bank_bits, code));
      ran++;
      ran_cycles += used;
      if (!after(user, cpu, used)) {
        keep = 0;
        break;
      }
      keep = 1;
      if (cpu->k != k) break;
      const uint32_t pc = cpu->pc;
      if (s->next_addr[0] == pc) {
        s = s->next[0];
      } else if (s->next_addr[1] == pc) {
        s = s->next[1];
      } else {
        break;
      }
      continue;
    }
    const int w = RunFromBus(cpu, frame, *s, bank_bits);
    if (w < 0) {
      keep = -1;  // the fallback's answer is in the frame
      break;
    }
    const uint8_t used = cpu->cyclesUsed;
    ran++;
    ran_cycles += used;
    if (!after(user, cpu, used)) {
      keep = 0;
      break;
    }
    keep = 1;
    if (cpu->k != k) break;
    const uint16_t *const succ = s->succ[w];
    if (succ[0] != kNone && pool[succ[0]].addr == cpu->pc) {
      s = &pool[succ[0]];
    } else if (succ[1] != kNone && pool[succ[1]].addr == cpu->pc) {
      s = &pool[succ[1]];
    } else {
      break;
    }
  }
  frame->instructions += ran;
  frame->calls += ran;
  frame->cycles += ran_cycles;
  if (keep >= 0) frame->keepRunning = static_cast<uint8_t>(keep);
}

}  // namespace kv_page
