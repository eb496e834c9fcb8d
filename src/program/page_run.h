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

#include "program/blocks_frame.h"
#include "program/code_view.h"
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

// The tables (laid out before main(): the rows are constant-initialised data), owned by
// page_engine.cpp. The code view's state (g_view) is code_view.h's.
extern Tables g_tables;

inline const Page &PageOf(unsigned bank, unsigned page) { return g_tables.pages[(bank & 1) * 128 + (page & 0x7F)]; }

// One site through the bus: the opcode read and tested, then the body. Returns which
// accepted opcode ran, or -1 when the opcode did not match and the fallback ran the
// instruction (the page function ends; the frame holds the after hook's answer).
int RunFromBus(Interp816 *cpu, KvProgramBlockFrame *frame, const Site &s, uint32_t bank_bits);

#if defined(__OPTIMIZE__)
// Optimised builds run the page function as a threaded loop: every record kind has its own
// copy of the body, the after hook, the successor step, the before hook and the dispatch
// jump to the next site's kind, so that each kind predicts its own next kind. The label
// table is static, which keeps the loop out of line (one call per page function).
#define KV_PAGE_THREADED 1
#define KV_PAGE_RUN_ATTR __attribute__((noinline))
#else
// Unoptimised builds run one loop over one switch, compiled once in page_engine.cpp
// (RecordRunOutlined), so that each copy of the loop stays small to compile.
#define KV_PAGE_THREADED 0
#define KV_PAGE_RUN_ATTR KV_PROGRAM_INLINE
uint32_t RecordRunOutlined(Interp816 *cpu, const KvPageRecord &r, uint16_t site, uint32_t bank_bits,
                           const uint8_t *code);
#endif

// The page function of (bank, page): the entry switch, then the per-site protocol along
// successor sites. kDirect: kBefore / kAfter are the frame's hooks, called directly; else
// the frame's pointers are called.
template <bool kDirect, KvProgramBeforeHook kBefore = nullptr, KvProgramAfterHook kAfter = nullptr>
KV_PAGE_RUN_ATTR void Run(Interp816 *cpu, KvProgramBlockFrame *frame, unsigned bank, unsigned page) {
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

// Counts an executed site and asks the after hook (`used`: its cycles).
#define KV_PAGE_AFTER(used)               \
  ran++;                                  \
  ran_cycles += (used);                   \
  if (!after(user, cpu, (used))) {        \
    keep = 0;                             \
    goto out;                             \
  }                                       \
  keep = 1;                               \
  if (cpu->k != k) goto out
// The before hook and the position test of site `s`; then whether the bus would return the
// compiled opcode and these operand bytes now (the site's record, else the bus).
#define KV_PAGE_ENTER_SITE(on_view)                                                   \
  if (!before(user, cpu)) {                                                           \
    keep = 0;                                                                         \
    goto out;                                                                         \
  }                                                                                   \
  if (cpu->k != k || cpu->pc != s->addr) {                                            \
    KvProgramFlowChanged(cpu, frame); /* gives the frame its answer */                \
    keep = -1;                                                                        \
    goto out;                                                                         \
  }                                                                                   \
  if (__builtin_expect(cpu->read == view_read && !cpu->readWord && (!view_plain || view_plain()), 1)) { \
    on_view;                                                                          \
  }                                                                                   \
  goto bus_site

#if KV_PAGE_THREADED
    // By kind, in the order of the kinds: bus, generic, accesses, own bodies, branches.
#define KV_PAGE_TARGET_ACCESS(op, name, fn, call, mode, flag) &&kind_##name##mode,
#define KV_PAGE_TARGET_OWN(op) &&kind_own_##op,
  static const void *const kTargets[kKvPageKinds] = {
      &&bus_site, &&kind_generic, KV_PAGE_ACCESSES(KV_PAGE_TARGET_ACCESS) KV_EXEC_OWN_BODIES(KV_PAGE_TARGET_OWN)
      &&kind_branch0, &&kind_branch1, &&kind_branch2, &&kind_branch3, &&kind_branch4, &&kind_branch5,
      &&kind_branch6, &&kind_branch7, &&kind_bra};
#undef KV_PAGE_TARGET_ACCESS
#undef KV_PAGE_TARGET_OWN
#endif

#if KV_PAGE_THREADED
  {
#define KV_PAGE_DISPATCH goto *kTargets[s->rec.kind]
    KV_PAGE_ENTER_SITE(KV_PAGE_DISPATCH);

// The body of one kind, then the next site: its successor among this site's, its before
// hook and the jump to its kind.
#define KV_PAGE_KIND(label, kind)                                                                    \
  label : {                                                                                          \
    g_interp816_cur_pc = s->cur_pc;                                                                  \
    const uint8_t used = static_cast<uint8_t>(                                                       \
        kv_page_kind_run<(kind)>(cpu, s->rec, s->addr, bank_bits, code));                           \
    KV_PAGE_AFTER(used);                                                                             \
    const uint32_t pc = cpu->pc;                                                                     \
    if (__builtin_expect(s->next_addr[0] == pc, 1)) {                                                \
      s = s->next[0];                                                                                \
    } else if (s->next_addr[1] == pc) {                                                              \
      s = s->next[1];                                                                                \
    } else {                                                                                         \
      goto out;                                                                                      \
    }                                                                                                \
    KV_PAGE_ENTER_SITE(KV_PAGE_DISPATCH);                                                            \
  }
#define KV_PAGE_KIND_ACCESS(op, name, fn, call, mode, flag) KV_PAGE_KIND(kind_##name##mode, kKvPage##name##mode)
#define KV_PAGE_KIND_OWN(op) KV_PAGE_KIND(kind_own_##op, kKvPageOwn##op)
    KV_PAGE_KIND(kind_generic, kKvPageGeneric)
    KV_PAGE_ACCESSES(KV_PAGE_KIND_ACCESS)
    KV_EXEC_OWN_BODIES(KV_PAGE_KIND_OWN)
    KV_PAGE_KIND(kind_branch0, kKvPageFirstBranch + 0)
    KV_PAGE_KIND(kind_branch1, kKvPageFirstBranch + 1)
    KV_PAGE_KIND(kind_branch2, kKvPageFirstBranch + 2)
    KV_PAGE_KIND(kind_branch3, kKvPageFirstBranch + 3)
    KV_PAGE_KIND(kind_branch4, kKvPageFirstBranch + 4)
    KV_PAGE_KIND(kind_branch5, kKvPageFirstBranch + 5)
    KV_PAGE_KIND(kind_branch6, kKvPageFirstBranch + 6)
    KV_PAGE_KIND(kind_branch7, kKvPageFirstBranch + 7)
    KV_PAGE_KIND(kind_bra, kKvPageBra)
#undef KV_PAGE_KIND_ACCESS
#undef KV_PAGE_KIND_OWN
#undef KV_PAGE_KIND
#undef KV_PAGE_DISPATCH
  }
#else
  {
  site:
#define KV_PAGE_RECORD                                                                                \
  if (s->rec.kind != kKvPageBus) {                                                                    \
    g_interp816_cur_pc = s->cur_pc;                                                                   \
    const uint8_t used = static_cast<uint8_t>(RecordRunOutlined(cpu, s->rec, s->addr, bank_bits, code)); \
    KV_PAGE_AFTER(used);                                                                              \
    const uint32_t pc = cpu->pc;                                                                      \
    if (s->next_addr[0] == pc) {                                                                      \
      s = s->next[0];                                                                                 \
    } else if (s->next_addr[1] == pc) {                                                               \
      s = s->next[1];                                                                                 \
    } else {                                                                                          \
      goto out;                                                                                       \
    }                                                                                                 \
    goto site;                                                                                        \
  }
    KV_PAGE_ENTER_SITE(KV_PAGE_RECORD);
#undef KV_PAGE_RECORD
  }
#endif

// A site through the bus: the opcode read and tested, then the body (or the fallback).
bus_site : {
  const int w = RunFromBus(cpu, frame, *s, bank_bits);
  if (w < 0) {
    keep = -1;  // the fallback's answer is in the frame
    goto out;
  }
  const uint8_t used = cpu->cyclesUsed;
  KV_PAGE_AFTER(used);
  const uint16_t *const succ = s->succ[w];
  if (succ[0] != kNone && pool[succ[0]].addr == cpu->pc) {
    s = &pool[succ[0]];
  } else if (succ[1] != kNone && pool[succ[1]].addr == cpu->pc) {
    s = &pool[succ[1]];
  } else {
    goto out;
  }
#if KV_PAGE_THREADED
  KV_PAGE_ENTER_SITE(goto *kTargets[s->rec.kind]);
#else
  goto site;
#endif
}
#undef KV_PAGE_AFTER
#undef KV_PAGE_ENTER_SITE

out:
  frame->instructions += ran;
  frame->calls += ran;
  frame->cycles += ran_cycles;
  if (keep >= 0) frame->keepRunning = static_cast<uint8_t>(keep);
}

}  // namespace kv_page
