// Shared pieces of the blocks-mode tests: a LoROM bus over the cartridge's own (patchable)
// copy, recording hooks with scripted answers, the US profile over a synthetic image kept
// as the clean copy, and a generator of straight-line programs laid on the real hot sites.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "program/blocks.h"
#include "snes/cpu.h"
#include "support/guest_bus.h"

namespace kvblk {

using Bus = kvtest::GuestBus;
using kvtest::CpuPtr;
using kvtest::ExpectSameRecord;
using kvtest::MakeCpu;

// One hook call as the recorder saw it.
struct Event {
  char kind;  // 'B' before, 'A' after, 'F' fallback
  uint8_t k;
  uint16_t pc;
  uint32_t cycles;  // after: its argument; fallback: cyclesUsed on entry
  bool operator==(const Event &) const = default;
};

// Hooks with scripted answers. Calls are counted per kind from 0.
struct Hooks {
  std::vector<Event> events;
  int before_false_at = -1;       // the before call with this index answers false
  int after_false_at = -1;        // the after call with this index answers false
  uint64_t budget = ~0ull;        // after answers false once this many instructions were reported
  uint32_t fallback_result = 0;
  std::function<void(Interp816 *, int)> before_action;  // runs inside before (call index)
  std::function<void(Interp816 *, int)> after_action;   // runs inside after (call index)
  std::function<void(Interp816 *, Hooks &)> fallback_action;  // runs inside fallback
  uint32_t extra = 0;                                          // for the actions
  int befores = 0, afters = 0, fallbacks = 0;

  static bool Before(void *user, Interp816 *cpu);
  static bool After(void *user, Interp816 *cpu, uint32_t cycles);
  static uint32_t Fallback(void *user, Interp816 *cpu);
  KvProgramBlockFrame Frame() { return {this, Before, After, Fallback, 0, 0, 0, 1}; }
};

// What one run leaves: the hook calls, the bus reads, the CPU record, work RAM and the
// program counters' growth.
struct Outcome {
  std::vector<Event> events;
  std::vector<uint32_t> reads;
  Interp816 cpu;
  std::array<uint8_t, 0x20000> wram;
  uint64_t calls, cycles;
};

// Single steps through the hooks while the flow stays on hot sites and the hooks agree.
void RunSingleSteps(Interp816 *cpu, Hooks &hooks);

// Keeps `image` as the US clean copy and enables the US profile (no fingerprint); the
// destructor forgets it again.
struct UsProfile {
  explicit UsProfile(const std::vector<uint8_t> &image);
  ~UsProfile();
};

// A fresh 512 KiB image filled with `fill`, for tests to place bytes in.
std::vector<uint8_t> BlankImage(uint8_t fill = 0xEA);
void Put(std::vector<uint8_t> &image, uint8_t bank, uint16_t addr, std::initializer_list<uint8_t> bytes);

// The sites of (bank, page) in address order.
std::vector<uint16_t> PageSites(unsigned bank, unsigned page);

// Lays a program over the hot sites of `pages` of `bank` (8-bit registers assumed): every
// site starts an instruction that ends exactly on the next site of the sequence, or transfers
// forward to a later site of its page; counted DEX/BNE loops go back. Memory traffic stays in
// WRAM; block moves copy D + 1 bytes; PEA sometimes pushes $C2AE. The last site jumps to
// `exit_bank`:`exit_pc` (JML). Returns the first site.
uint16_t LayProgram(std::vector<uint8_t> &image, unsigned bank, const std::vector<unsigned> &pages, uint32_t seed,
                    uint8_t exit_bank, uint16_t exit_pc);

// Bus reads of code in banks $00-$01 (at $8000 and above), and the reads left without them.
inline bool IsCodeRead(uint32_t adr) { return (adr >> 16) <= 1 && (adr & 0xFFFF) >= 0x8000; }
inline std::vector<uint32_t> DataReads(const std::vector<uint32_t> &reads) {
  std::vector<uint32_t> out;
  for (uint32_t a : reads)
    if (!IsCodeRead(a)) out.push_back(a);
  return out;
}

}  // namespace kvblk
