// Pre-decoded sites against single steps. Under a code view blocks mode runs decoded records
// (every operation and addressing form that has a kind of its own, the rest as whole
// executor bodies); each case below makes the records stop applying somewhere and checks the
// run against single steps through the same hooks: the same hook calls with the same cycles,
// the same data reads, record, memory and counters. Every case runs through both entries:
// the page functions (hooks through the frame's pointers) and KvProgramRunWith (hooks
// compiled in).
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "blocks_support.h"
#include "program/blocks_inline.h"
#include "program/page_engine.h"
#include "program/runtime.h"
#include "program/sites.h"

namespace {

using kvblk::Hooks;
using kvblk::Outcome;

using kvblk::DataReads;
using kvblk::IsCodeRead;

// Whether the run just ended on a hook's refusal (a host lane would not start another).
bool Refused(const Hooks &h) {
  if (h.events.empty()) return false;
  const char last = h.events.back().kind;
  return (last == 'B' && h.befores - 1 == h.before_false_at) || (last == 'A' && h.afters - 1 == h.after_false_at);
}

uint8_t Pick(std::mt19937 &rng, std::initializer_list<uint8_t> ops) { return *(ops.begin() + rng() % ops.size()); }

// Lays every site of `pages` of bank 0 with an instruction that ends on the next site (for
// 8-bit registers), drawn from all the record kinds and forms, width changes (REP/SEP) and
// forward branches, and further on now and then calls, returns, long jumps and block moves;
// the last site jumps back to the first. Returns the first site.
uint16_t LayKinds(std::vector<uint8_t> &image, const std::vector<unsigned> &pages, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> sites;
  for (unsigned p : pages)
    for (uint16_t s : kvblk::PageSites(0, p)) sites.push_back(s);
  int wide = 0;  // sites left before the SEP that ends a REP #$30 stretch (no immediates there)
  for (size_t i = 0; i + 1 < sites.size(); i++) {
    const uint16_t s = sites[i], next = sites[i + 1];
    if (wide > 1) wide--;  // 1: the next two-byte site ends the stretch
    const uint8_t dp = static_cast<uint8_t>(rng() % 0x40), lo = static_cast<uint8_t>(rng());
    switch (next - s) {
      case 1:
        // Implied, accumulator, transfer, flag and stack operations (pushes and pulls of
        // every register; past the first hundred sites now and then P, the mode and S).
        kvblk::Put(image, 0, s,
                   {i > 100 && rng() % 16 == 0 ? Pick(rng, {0x28, 0x08, 0xFB, 0x1B, 0x9A, 0x60, 0x6B})
                                    : Pick(rng, {0xE8, 0xC8, 0xCA, 0x88, 0x18, 0x38, 0xAA, 0x8A, 0xEB, 0x1A, 0xEA,
                                                 0x0A, 0x2A, 0x4A, 0x6A, 0x3A, 0xA8, 0x98, 0x9B, 0xBB, 0x5B, 0x7B,
                                                 0x3B, 0xBA, 0x58, 0x78, 0xD8, 0xF8, 0xB8, 0x48, 0x68, 0xDA, 0xFA,
                                                 0x5A, 0x7A, 0x8B, 0xAB, 0x4B, 0x0B, 0x2B})});
        break;
      case 2:
        if (wide == 1) {
          kvblk::Put(image, 0, s, {0xE2, 0x30});  // SEP #$30
          wide = 0;
        } else if (wide > 0) {
          kvblk::Put(image, 0, s, {Pick(rng, {0xA5, 0x85, 0x65, 0xC5, 0xA6, 0x84, 0x64, 0xB5, 0x96, 0xE6, 0x06, 0x36,
                                              0x56, 0xD6, 0x04, 0x14, 0x24, 0x34, 0xB1, 0x91, 0xA1, 0x81, 0xB2,
                                              0x87, 0xB7, 0xA3, 0x93, 0xD4}),
                                   dp});
        } else if (rng() % 12 == 0) {
          kvblk::Put(image, 0, s, {0xC2, 0x30});  // REP #$30
          wide = 8;
        } else if (rng() % 8 == 0 && (next & 0xFF00) == (s & 0xFF00)) {
          // A forward branch to a site of the page within reach, or to the next site.
          uint16_t t = next;
          for (size_t j = i + 2; j < sites.size() && sites[j] - (s + 2) < 128; j++)
            if ((sites[j] & 0xFF00) == (s & 0xFF00) && rng() % 3 == 0) t = sites[j];
          kvblk::Put(image, 0, s,
                     {Pick(rng, {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0x80}), static_cast<uint8_t>(t - (s + 2))});
        } else {
          kvblk::Put(image, 0, s,
                     {Pick(rng, {0xA9, 0x09, 0x29, 0x49, 0x69, 0xC9, 0xE9, 0xA2, 0xA0, 0xE0, 0xC0, 0xA5, 0x85, 0x65,
                                 0xE5, 0xC5, 0x05, 0x25, 0x45, 0xA6, 0xA4, 0x86, 0x84, 0x64, 0xE4, 0xC4, 0xB5, 0x95,
                                 0x74, 0xB4, 0x94, 0x15, 0xB6, 0x96, 0xE6, 0x89,
                                 // read-modify-writes, TSB, TRB, BIT
                                 0x06, 0x26, 0x46, 0x66, 0xC6, 0x16, 0x36, 0x56, 0x76, 0xD6, 0xF6, 0x04, 0x14,
                                 0x24, 0x34,
                                 // (dp,X), (dp),Y, (dp), [dp], [dp],Y, sr,S, (sr,S),Y; PEI
                                 0x01, 0x21, 0x41, 0x61, 0x81, 0xA1, 0xC1, 0xE1, 0x11, 0x31, 0x51, 0x71, 0x91,
                                 0xB1, 0xD1, 0xF1, 0x12, 0x32, 0x52, 0x72, 0x92, 0xB2, 0xD2, 0xF2, 0x07, 0x27,
                                 0x47, 0x67, 0x87, 0xA7, 0xC7, 0xE7, 0x17, 0x37, 0x57, 0x77, 0x97, 0xB7, 0xD7,
                                 0xF7, 0x03, 0x23, 0x43, 0x63, 0x83, 0xA3, 0xC3, 0xE3, 0x13, 0x33, 0x53, 0x73,
                                 0x93, 0xB3, 0xD3, 0xF3, 0xD4}),
                      Pick(rng, {dp, lo})});
        }
        break;
      case 3:
        if (i > 150 && rng() % 24 == 0) {
          // A call of the next site, or a block move (repeats in place, then goes on).
          if (rng() % 2) kvblk::Put(image, 0, s, {0x20, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)});
          else kvblk::Put(image, 0, s, {0x54, 0x7E, 0x7E});
          break;
        }
        kvblk::Put(image, 0, s,
                   {Pick(rng, {0xAD, 0x8D, 0x6D, 0xED, 0xCD, 0x0D, 0x2D, 0x4D, 0xAE, 0xAC, 0x8E, 0x8C, 0x9C, 0xEC,
                               0xCC, 0xBD, 0x9D, 0x9E, 0xBC, 0x3D, 0xB9, 0x99, 0xBE, 0x59, 0x19, 0x0E, 0x2E,
                               0x4E, 0x6E, 0xCE, 0xEE, 0x1E, 0x3E, 0x5E, 0x7E, 0xDE, 0xFE, 0x0C, 0x1C, 0x2C,
                               0x3C, 0xF4, 0x62}),
                    lo, 0x02});
        break;
      case 4:
        if (i > 150 && rng() % 16 == 0) {  // a long call or jump to the next site
          kvblk::Put(image, 0, s, {Pick(rng, {0x22, 0x5C}), static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8), 0x00});
          break;
        }
        kvblk::Put(image, 0, s,
                   {Pick(rng, {0xAF, 0x8F, 0x6F, 0xCF, 0xBF, 0x9F, 0x7F, 0x0F, 0x2F, 0x4F, 0xEF, 0x1F, 0x3F, 0x5F,
                               0xDF, 0xFF}),
                    lo, 0x03, 0x7E});
        break;
      default:
        kvblk::Put(image, 0, s, {0x4C, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)});
        break;
    }
  }
  kvblk::Put(image, 0, sites.back(), {0x4C, static_cast<uint8_t>(sites.front()), static_cast<uint8_t>(sites.front() >> 8)});
  return sites.front();
}

struct Case {
  bool (*substitutes)(uint32_t) = nullptr;  // the view's substitute test
  bool (*plain)(void) = nullptr;            // the view's test before each instruction
  // On both runs: after the machine is made (patches), and the hooks' actions.
  std::function<void(kvblk::Bus &, Interp816 *)> machine;
  std::function<void(Hooks &)> hooks;
  bool fallbacks = false;  // the case must reach the fallback hook
};

// How a run goes: single steps with the protocol's own fallback rule (a step that takes
// nothing goes to the fallback hook), or blocks mode through either entry.
enum class Entry { kSteps, kPageFunctions, kRunWith };

// A run under a code view (blocks mode) or without (single steps).
Outcome RunOnce(const std::vector<uint8_t> &image, uint16_t start, uint32_t seed, Entry entry, const Case &setup,
                std::vector<std::pair<uint32_t, uint8_t>> *writes) {
  kvblk::Bus bus(image);
  auto cpu = kvblk::MakeCpu(bus, 0, start);
  std::mt19937 rng(seed * 31337u);
  cpu->a = static_cast<uint16_t>(rng());
  cpu->x = static_cast<uint8_t>(rng());
  cpu->y = static_cast<uint8_t>(rng());
  cpu->c = rng() & 1;
  cpu->z = rng() & 1;
  cpu->v = rng() & 1;
  cpu->n = rng() & 1;
  cpu->d = (rng() % 4) == 0;
  cpu->dp = static_cast<uint16_t>(rng() % 4);
  cpu->db = static_cast<uint8_t>(rng() % 2 ? 0x7E : 0x00);
  for (size_t i = 0; i < 0x400; i++) bus.wram[i] = static_cast<uint8_t>(rng());
  if (setup.machine) setup.machine(bus, cpu.get());
  Hooks hooks;
  hooks.budget = 3000;
  if (setup.hooks) setup.hooks(hooks);
  const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
  if (entry != Entry::kSteps) {
    const KvProgramCodeView view{kvblk::Bus::Read, bus.rom.data(), bus.rom.size(), setup.substitutes, setup.plain};
    KvProgramSetCodeView(&view);
    while (hooks.afters < static_cast<int>(hooks.budget) && KvProgramBlockAvailable(cpu.get())) {
      const uint32_t n = entry == Entry::kRunWith
                             ? KvProgramRunWith<Hooks::Before, Hooks::After>(cpu.get(), &hooks, Hooks::Fallback)
                             : KvProgramRun(cpu.get(), &hooks, Hooks::Before, Hooks::After, Hooks::Fallback);
      if (n == 0 || Refused(hooks)) break;
    }
    KvProgramSetCodeView(nullptr);
  } else {
    while (KvProgramBlockAvailable(cpu.get())) {
      if (!Hooks::Before(&hooks, cpu.get())) break;
      uint32_t r = KvProgramStep(cpu.get());
      if (r == 0) r = Hooks::Fallback(&hooks, cpu.get());
      if (!Hooks::After(&hooks, cpu.get(), r ? r : 1)) break;
    }
  }
  Outcome o{hooks.events, bus.reads, *cpu, bus.wram, KvProgramCalls() - calls, KvProgramCycles() - cycles};
  o.cpu.readWord = nullptr;
  *writes = bus.writes;
  return o;
}

// Early sites whose opcode the cartridge's copy has patched, the view says so.
uint16_t s_patched_sites[3];
bool PatchedSite(uint32_t adr) {
  for (uint16_t s : s_patched_sites)
    if (adr == s) return true;
  return false;
}
bool DeclineWord(void *, uint32_t, uint32_t, uint16_t *) { return false; }
// A view that is not plain for stretches of instructions (a window bound over the code).
int s_plain_asks = 0;
bool PlainInStretches() { return (s_plain_asks++ / 37) % 3 != 1; }

TEST(BlocksRecords, RunLikeSingleStepsWhereverTheRecordsStopApplying) {
  const std::vector<unsigned> pages = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
  std::vector<uint16_t> sites;
  for (unsigned p : pages)
    for (uint16_t s : kvblk::PageSites(0, p)) sites.push_back(s);
  ASSERT_GT(sites.size(), 100u);
  for (size_t i = 0; i < 3; i++) s_patched_sites[i] = sites[1 + i];
  const struct {
    const char *name;
    Case setup;
  } cases[] = {
      {"records only", {}},
      {"a hook flips the widths (immediates change length mid-block)",
       {nullptr, nullptr, nullptr,
        [](Hooks &h) {
          h.before_action = [](Interp816 *cpu, int n) {
            // One instruction with the other width now and then.
            if (n % 40 == 23 || n % 40 == 24) interp816_setFlags(cpu, interp816_getFlags(cpu) ^ (n % 80 < 40 ? 0x20 : 0x10));
          };
        }}},
      {"a hook moves PC (flow change)",
       {nullptr, nullptr, nullptr,
        [&](Hooks &h) {
          h.before_action = [&](Interp816 *cpu, int n) {
            if (n % 23 == 5) cpu->pc = sites[(n * 7) % sites.size()];
            if (n == 74) h.after_false_at = h.afters;  // the moved instruction's after hook stops the run
            if (n % 97 == 60) cpu->pc = static_cast<uint16_t>(cpu->pc + 1);  // rarely a site
          };
        }}},
      {"the hooks end runs (before and after refuse)",
       {nullptr, nullptr, nullptr,
        [](Hooks &h) {
          h.before_false_at = 400;
          h.after_false_at = 120;
        }}},
      {"a patched opcode the view substitutes (fallback)",
       {PatchedSite, nullptr,
        [](kvblk::Bus &bus, Interp816 *) {
          for (uint16_t s : s_patched_sites) bus.Patch(0, s, 0xEA);
        },
        [&](Hooks &h) {
          h.fallback_result = 0;
          h.fallback_action = [&](Interp816 *cpu, Hooks &hooks) {  // skips to the next site
            cpu->pc = *std::upper_bound(sites.begin(), sites.end(), cpu->pc);
            if (hooks.fallbacks == 4) hooks.after_false_at = hooks.afters;  // the second pass stops there
          };
        },
        true}},
      {"a word hook appears mid-run (bus from then on)",
       {nullptr, nullptr, nullptr,
        [](Hooks &h) {
          h.after_action = [](Interp816 *cpu, int n) {
            if (n == 150) cpu->readWord = DeclineWord;
          };
        }}},
      {"the view is not plain for stretches (bus there)", {nullptr, PlainInStretches, nullptr, nullptr, false}},
      {"a hook moves PC onto a patched site (the flow-change step refuses, fallback)",
       {PatchedSite, nullptr,
        [](kvblk::Bus &bus, Interp816 *) {
          for (uint16_t s : s_patched_sites) bus.Patch(0, s, 0xEA);
        },
        [&](Hooks &h) {
          h.before_action = [&](Interp816 *cpu, int n) {
            // Mid-block, away from the patched sites: back onto one of them.
            if (n % 53 == 40 && cpu->pc > s_patched_sites[2] + 8) cpu->pc = s_patched_sites[n % 3];
          };
          h.fallback_result = 3;
          h.fallback_action = [&](Interp816 *cpu, Hooks &) {
            cpu->pc = *std::upper_bound(sites.begin(), sites.end(), cpu->pc);
          };
        },
        true}},
  };
  for (const auto &c : cases) {
    for (uint32_t seed = 1; seed <= 4; seed++) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      std::vector<uint8_t> image = kvblk::BlankImage(0x00);
      const uint16_t start = LayKinds(image, pages, seed);
      kvblk::UsProfile us(image);
      std::vector<std::pair<uint32_t, uint8_t>> steps_writes;
      const Outcome steps = RunOnce(image, start, seed, Entry::kSteps, c.setup, &steps_writes);
      for (const Entry entry : {Entry::kPageFunctions, Entry::kRunWith}) {
        SCOPED_TRACE(entry == Entry::kRunWith ? "KvProgramRunWith" : "page functions");
        std::vector<std::pair<uint32_t, uint8_t>> blocks_writes;
        s_plain_asks = 0;
        const Outcome blocks = RunOnce(image, start, seed, entry, c.setup, &blocks_writes);
        EXPECT_EQ(blocks_writes, steps_writes);
        EXPECT_GT(blocks.events.size(), 60u);
        EXPECT_EQ(blocks.events, steps.events);
        kvblk::ExpectSameRecord(blocks.cpu, steps.cpu);
        EXPECT_TRUE(blocks.wram == steps.wram);
        EXPECT_EQ(DataReads(blocks.reads), DataReads(steps.reads));
        EXPECT_EQ(blocks.calls, steps.calls);
        EXPECT_EQ(blocks.cycles, steps.cycles);
        EXPECT_LT(blocks.reads.size(), steps.reads.size());  // records did run
        const bool fell_back = std::count_if(blocks.events.begin(), blocks.events.end(),
                                             [](const kvblk::Event &e) { return e.kind == 'F'; }) > 0;
        EXPECT_EQ(fell_back, c.setup.fallbacks);
      }
    }
  }
}

// The last sites of banks $00 and $01: a record never reaches past the bank's end (the view
// covers four bytes from a site), so a site closer than that runs through the bus.
TEST(BlocksRecords, SitesAtTheBankEndRunThroughTheBus) {
  for (unsigned bank = 0; bank < 2; bank++) {
    uint16_t last = 0;
    for (uint32_t a = 0x8000; a <= 0xFFFF; a++)
      if (KvProgramHotSite(bank, static_cast<uint16_t>(a))) last = static_cast<uint16_t>(a);
    SCOPED_TRACE(testing::Message() << "bank " << bank << " last site " << std::hex << last);
    std::vector<uint8_t> image = kvblk::BlankImage(0xEA);  // NOPs: every site falls through
    kvblk::UsProfile us(image);
    for (const bool view : {true, false}) {
      kvblk::Bus bus(image);
      auto cpu = kvblk::MakeCpu(bus, static_cast<uint8_t>(bank), last);
      const KvProgramCodeView v{kvblk::Bus::Read, bus.rom.data(), bus.rom.size(), nullptr, nullptr};
      if (view) KvProgramSetCodeView(&v);
      Hooks hooks;
      EXPECT_EQ(KvProgramRun(cpu.get(), &hooks, Hooks::Before, Hooks::After, Hooks::Fallback), 1u);
      KvProgramSetCodeView(nullptr);
      EXPECT_EQ(cpu->pc, static_cast<uint16_t>(last + 1));
      // The opcode read through the bus: 1 read when the site is within 4 bytes of the end.
      const size_t code_reads = static_cast<size_t>(std::count_if(bus.reads.begin(), bus.reads.end(), IsCodeRead));
      EXPECT_EQ(code_reads, (view && last <= 0xFFFC) ? 0u : 1u);
    }
  }
}

}  // namespace
