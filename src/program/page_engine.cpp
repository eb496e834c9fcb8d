// The page engine: building each page's record from the hot sites (lengths, kinds,
// successors), setting the code view and marking the sites it covers, and the page run with
// its statistics.
#include "program/page_engine.h"

#include <array>
#include <vector>

#include "program/code_view.h"
#include "program/exec816.h"
#include "program/kept_image.h"
#include "program/page_records.h"
#include "program/page_run.h"
#include "program/sites.h"

namespace {

using kv_page::kNoAddr;
using kv_page::kNone;
using kv_page::Page;
using kv_page::Site;
using kv_page::Tables;
using kv_page::View;
using kv_page::PageOf;

// Sites and entry switches depend only on the rows, which are constant: laid out once at
// start-up. Opcodes and successors follow the kept image (KvProgramPagesBuild).
void BuildStructure(Tables &t) {
  size_t total = 0;
  for (unsigned bank = 0; bank < 2; bank++) total += KvProgramHotSiteCount(bank);
  if (total >= kNone) total = 0;  // indices are 16-bit; the rows hold about 14,000 sites
  t.pool.assign(total, Site{});
  uint32_t used = 0;
  for (unsigned bank = 0; bank < 2; bank++) {
    for (unsigned slot = 0; slot < 128; slot++) {
      Page &pg = t.pages[bank * 128 + slot];
      pg = Page{};
      pg.entry.fill(kNone);
      pg.sites = used;
      const uint16_t base = static_cast<uint16_t>((0x80 + slot) << 8);
      for (unsigned lo = 0; lo < 256; lo++) {
        const uint16_t a = static_cast<uint16_t>(base | lo);
        if (used >= total || !KvProgramHotSite(bank, a)) continue;
        if (pg.count == 0) pg.first = a;
        pg.span = static_cast<uint16_t>(a - pg.first);
        pg.entry[a - pg.first] = static_cast<uint16_t>(used);
        Site &s = t.pool[used++];
        s.addr = a;
        s.cur_pc = bank << 16 | a;
        s.rec.kind = kKvPageBus;
        s.nops = 0;
        s.succ[0][0] = s.succ[0][1] = s.succ[1][0] = s.succ[1][1] = kNone;
        pg.count++;
      }
    }
  }
}

}  // namespace

namespace kv_page {
// Laid out before main() (the rows are constant-initialised data), so the run path never
// meets an unbuilt table.
Tables g_tables;
}  // namespace kv_page

namespace {

View &s_view = kv_page::g_view;
Tables &s_tables = kv_page::g_tables;
[[maybe_unused]] const bool s_structure_built = (BuildStructure(s_tables), true);

// ---- instruction lengths and the successor rule ---------------------------------------------

constexpr std::array<uint8_t, 256> MakeLengths() {
  std::array<uint8_t, 256> len{};
  for (unsigned op = 0; op < 256; op++) {
    const unsigned lo = op & 0x0F, hi = op >> 4;
    uint8_t n;
    switch (lo) {
      case 0x0: n = 2; break;              // branches, BRK, the x immediates
      case 0x8: case 0xA: case 0xB: n = 1; break;
      case 0x9: n = (hi & 1) ? 3 : 2; break;  // abs,Y or an m immediate
      case 0xC: case 0xD: case 0xE: n = 3; break;
      case 0xF: n = 4; break;
      default: n = 2; break;                // 1-7: direct-page forms
    }
    len[op] = n;
  }
  len[0x20] = 3;  // JSR abs
  len[0x40] = 1;  // RTI
  len[0x60] = 1;  // RTS
  len[0x22] = 4;  // JSL
  len[0x62] = 3;  // PER
  len[0x82] = 3;  // BRL
  len[0x44] = 3;  // MVP
  len[0x54] = 3;  // MVN
  len[0xF4] = 3;  // PEA
  len[0x5C] = 4;  // JML long
  return len;
}
constexpr std::array<uint8_t, 256> kLengths = MakeLengths();

bool IsImmediateMX(uint8_t op) {
  switch (op) {
    case 0x09: case 0x29: case 0x49: case 0x69: case 0x89: case 0xA9: case 0xC9: case 0xE9:  // m
    case 0xA0: case 0xA2: case 0xC0: case 0xE0:                                              // x
      return true;
    default:
      return false;
  }
}

// The operand byte at site + n from the kept copy, -1 when it lies past the bank's end or
// outside the kept image.
int Operand(unsigned bank, uint16_t site, unsigned n) {
  if (static_cast<unsigned>(site) + n > 0xFFFF) return -1;
  return KvProgramExpectedOpcode(bank, static_cast<uint16_t>(site + n));
}

// Successor sites of `op` at `s` in page `pg`, written to succ[2].
void FillSuccessors(const Page &pg, unsigned bank, const Site &s, uint8_t op, uint16_t succ[2]) {
  uint16_t cand[2];
  const int n = kv_program_successor_candidates(op, s.addr, Operand(bank, s.addr, 1), Operand(bank, s.addr, 2), cand);
  int k = 0;
  succ[0] = succ[1] = kNone;
  for (int i = 0; i < n; i++) {
    if ((cand[i] & 0xFF00) != (s.addr & 0xFF00)) continue;  // another page
    const uint32_t d = static_cast<uint16_t>(cand[i] - pg.first);
    if (cand[i] < pg.first || d > pg.span) continue;
    const uint16_t idx = pg.entry[d];
    if (idx == kNone) continue;
    succ[k++] = idx;
  }
}

// The second accepted opcode of the exception sites of bank $00, or -1. $842E also answers
// RTL (the construction job's private bus reads $6B there); $C0FB-$C0FE also run as NOP
// (the host's view fix lays four $EA over them).
int SecondOpcode(unsigned bank, uint16_t addr) {
  if (bank != 0) return -1;
  if (addr == 0x842E) return 0x6B;
  if (addr >= 0xC0FB && addr <= 0xC0FE) return 0xEA;
  return -1;
}

const Site *FindSite(unsigned bank, uint16_t addr) {
  if (bank > 1 || addr < 0x8000) return nullptr;
  const Page &pg = PageOf(bank, addr >> 8);
  if (!pg.count) return nullptr;
  const uint32_t d = static_cast<uint16_t>(addr - pg.first);
  if (addr < pg.first || d > pg.span || pg.entry[d] == kNone) return nullptr;
  return &s_tables.pool[pg.entry[d]];
}

}  // namespace

namespace {

// Opcode -> record kind, from the access rows, the executor's own bodies and the branches.
constexpr std::array<uint8_t, 256> MakeKinds() {
  std::array<uint8_t, 256> k{};
  k.fill(kKvPageGeneric);
#define KV_PAGE_KIND_ROW(op, name, fn, call, mode, flag) k[op] = kKvPage##name##mode;
  KV_PAGE_ACCESSES(KV_PAGE_KIND_ROW)
#undef KV_PAGE_KIND_ROW
#define KV_PAGE_KIND_OWN(op) k[op] = kKvPageOwn##op;
  KV_EXEC_OWN_BODIES(KV_PAGE_KIND_OWN)
#undef KV_PAGE_KIND_OWN
  constexpr uint8_t branches[8] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
  for (unsigned i = 0; i < 8; i++) k[branches[i]] = static_cast<uint8_t>(kKvPageFirstBranch + i);
  k[0x80] = kKvPageBra;
  return k;
}
constexpr std::array<uint8_t, 256> kKinds = MakeKinds();

}  // namespace

uint8_t kv_page_kind(uint8_t op) { return kKinds[op]; }

int kv_program_successor_candidates(uint8_t op, uint16_t s, int b1, int b2, uint16_t out[2]) {
  auto at = [&](int delta) { return static_cast<uint16_t>(s + delta); };
  switch (op) {
    // Nothing follows in a known place.
    case 0x60: case 0x6B: case 0x40:  // RTS, RTL, RTI
    case 0x02: case 0xDB:             // COP, STP
    case 0x22: case 0x5C:             // JSL, JML long: their targets lie in other pages or banks
    case 0x7C: case 0xFC:             // JMP (abs,X), JSR (abs,X)
    case 0x00: case 0x6C: case 0xDC:  // BRK, JMP (abs), JML [abs]: at no site; none is always safe
      return 0;
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0:
      out[0] = at(2);
      if (b1 < 0) return 1;
      out[1] = at(2 + static_cast<int8_t>(b1));
      return out[1] == out[0] ? 1 : 2;
    case 0x80:  // BRA
      if (b1 < 0) return 0;
      out[0] = at(2 + static_cast<int8_t>(b1));
      return 1;
    case 0x82:  // BRL: its target when that is a site of the page (none is, in the rows)
      if (b1 < 0 || b2 < 0) return 0;
      out[0] = at(3 + static_cast<int16_t>(b1 | b2 << 8));
      return 1;
    case 0x4C: case 0x20:  // JMP abs, JSR abs: the target only, never the return point
      if (b1 < 0 || b2 < 0) return 0;
      out[0] = static_cast<uint16_t>(b1 | b2 << 8);
      return 1;
    case 0x54: case 0x44:  // MVN, MVP: repeats in place, then goes on
      out[0] = s;
      out[1] = at(3);
      return 2;
    default:
      break;
  }
  if (IsImmediateMX(op)) {
    out[0] = at(2);
    out[1] = at(3);
    return 2;
  }
  out[0] = at(kLengths[op]);  // WAI included: it goes on at s + 1
  return 1;
}

namespace {

// The record of opcode `op` followed by the operand bytes at bytes[1..3].
KvPageRecord Decode(uint8_t op, const uint8_t *bytes) {
  KvPageRecord r{};
  r.op = op;
  r.kind = kv_page_kind(op);
  r.len = static_cast<uint8_t>(kLengths[op]);
  r.cycles = kv_exec_base_cycles[op];
  for (unsigned n = 0; n < 3; n++) r.operand[n] = bytes[1 + n];
  return r;
}

// Decodes the sites whose four bytes the view holds unchanged and whose opcode there is one
// the site accepts; every other site runs through the bus.
void MarkViewSites(void) {
  Tables &t = s_tables;
  const KvProgramCodeView &v = s_view.view;
  for (Site &s : t.pool) {
    s.rec = KvPageRecord{};
    s.rec.kind = kKvPageBus;
    s.view_w = 0;
    s.next_addr[0] = s.next_addr[1] = kNoAddr;
    s.next[0] = s.next[1] = nullptr;
  }
  if (!s_view.set) return;
  for (unsigned bank = 0; bank < 2; bank++) {
    for (unsigned slot = 0; slot < 128; slot++) {
      const Page &pg = t.pages[bank * 128 + slot];
      for (uint32_t i = pg.sites; i < pg.sites + pg.count; i++) {
        Site &s = t.pool[i];
        if (s.nops == 0 || s.addr > 0xFFFC) continue;
        bool ok = true;
        for (unsigned n = 0; n < 4 && ok; n++) {
          const uint32_t a = s.addr + n;
          const size_t off = static_cast<size_t>(bank) * 0x8000 + (a - 0x8000);
          ok = off < v.rom_size && !(v.substitutes && v.substitutes(bank << 16 | a));
        }
        if (!ok) continue;
        const uint8_t op = s_view.code[bank << 16 | s.addr];
        for (unsigned w = 0; w < s.nops; w++)
          if (op == s.op[w]) {
            s.rec = Decode(op, &s_view.code[bank << 16 | s.addr]);
            s.view_w = static_cast<uint8_t>(w);
            for (unsigned n = 0; n < 2; n++) {
              if (s.succ[w][n] == kNone) continue;
              s.next[n] = &t.pool[s.succ[w][n]];
              s.next_addr[n] = s.next[n]->addr;
            }
            break;
          }
      }
    }
  }
}

}  // namespace

void KvProgramSetCodeView(const KvProgramCodeView *view) {
  kv_program_code_view_store(view);
  MarkViewSites();
}

void KvProgramPagesBuild(void) {
  // A new image: the view's promise was checked against the old opcodes.
  kv_program_code_view_clear();
  Tables &t = s_tables;
  const bool us = KvProgramKeptProfile() == KV_ROM_PROFILE_US;
  for (unsigned bank = 0; bank < 2; bank++) {
    for (unsigned slot = 0; slot < 128; slot++) {
      const Page &pg = t.pages[bank * 128 + slot];
      for (uint32_t i = pg.sites; i < pg.sites + pg.count; i++) {
        Site &s = t.pool[i];
        s.succ[0][0] = s.succ[0][1] = s.succ[1][0] = s.succ[1][1] = kNone;
        s.nops = 0;
        const int first = us ? KvProgramExpectedOpcode(bank, s.addr) : -1;
        if (first < 0) continue;
        s.op[0] = static_cast<uint8_t>(first);
        s.nops = 1;
        const int second = SecondOpcode(bank, s.addr);
        if (second >= 0 && second != first) {
          s.op[1] = static_cast<uint8_t>(second);
          s.nops = 2;
        }
        for (unsigned w = 0; w < s.nops; w++) FillSuccessors(pg, bank, s, s.op[w], s.succ[w]);
      }
    }
  }
  MarkViewSites();
}

// ---- the run ---------------------------------------------------------------------------

__attribute__((noinline)) int kv_page::RunFromBus(Interp816 *cpu, KvProgramBlockFrame *frame, const Site &s, uint32_t bank_bits) {
  const uint8_t saved = cpu->cyclesUsed;
  cpu->cyclesUsed = 0;
  cpu->pc = static_cast<uint16_t>(s.addr + 1);
  const uint32_t adr = bank_bits | s.addr;
  const uint8_t op = cpu->read(cpu->user, adr);
  int which;
  if (s.nops >= 1 && op == s.op[0]) {
    which = 0;
  } else if (s.nops == 2 && op == s.op[1]) {
    which = 1;
  } else {
    // Not the compiled opcode: put the site back as it was and let the fallback run it.
    cpu->pc = s.addr;
    cpu->cyclesUsed = saved;
    uint32_t r = frame->fallback(frame->user, cpu);
    if (r == 0) r = 1;
    frame->instructions++;
    frame->keepRunning = frame->after(frame->user, cpu, r) ? 1 : 0;
    return -1;
  }
  g_interp816_cur_pc = adr;
  kv_exec_run(cpu, op);
  return which;
}

#if !defined(__OPTIMIZE__)
uint32_t kv_page::RecordRunOutlined(Interp816 *cpu, const KvPageRecord &r, uint16_t site, uint32_t bank_bits,
                                    const uint8_t *code) {
  return kv_page_record_run(cpu, r, site, bank_bits, code);
}
#endif

void kv_program_page_run(Interp816 *cpu, KvProgramBlockFrame *frame, unsigned bank, unsigned page) {
  kv_page::Run<false>(cpu, frame, bank, page);
}

bool KvProgramPageGetStats(unsigned bank, unsigned page, KvProgramPageStats *out) {
  if (!out || bank > 1 || page < 0x80 || page > 0xFF) return false;
  const Page &pg = PageOf(bank, page);
  *out = {};
  out->sites = pg.count;
  if (!pg.count) return true;
  out->first = pg.first;
  out->last = static_cast<uint16_t>(pg.first + pg.span);
  out->entries = pg.span + 1u;
  for (uint32_t i = pg.sites; i < pg.sites + pg.count; i++) {
    const Site &s = s_tables.pool[i];
    const unsigned n = (s.succ[0][0] != kNone) + (s.succ[0][1] != kNone);
    (n == 0 ? out->none : n == 1 ? out->one : out->two)++;
  }
  return true;
}

int KvProgramPageSuccessors(unsigned bank, uint16_t addr, int which, uint16_t out[2], uint8_t *op) {
  const Site *s = FindSite(bank, addr);
  if (!s || which < 0 || which >= s->nops) return -1;
  if (op) *op = s->op[which];
  int n = 0;
  for (int i = 0; i < 2; i++)
    if (s->succ[which][i] != kNone) out[n++] = s_tables.pool[s->succ[which][i]].addr;
  return n;
}
