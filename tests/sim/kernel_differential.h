// A stage kernel against the executor: a bank-3 routine of a synthetic image runs once
// through the host's path alone (world hook, guest window, translated handler per
// instruction, and the native steps the dispatcher itself takes at some PCs) and then
// through a kernel with the host's path taking every instruction the kernel declines, at
// every budget of a list (0: the single-instruction step). Registers, flags, work RAM, the
// world and the cycle total must match, every decline must leave the record as it was, and
// the kernel must take part.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"
#include "support/guest_bus.h"
#include "window_bus.h"

namespace simtest {


struct Routine;
// A native step the host's path takes before the executor at some PC (0: not taken).
using NativeFn = std::function<uint32_t(Routine &)>;

// A routine entered with its caller's frame: D saved on the stack by the caller's PHD (or
// the routine's own), the return address $03:C000 above it.
struct Routine {
  kvtest::GuestBus bus;
  HostBus host;
  kvtest::CpuPtr cpu;
  KvWorld *world;
  const std::vector<uint8_t> &image;
  NativeFn native;
  uint64_t cycles = 0;
  Routine(const std::vector<uint8_t> &img, KvWorld *w, uint16_t pc, uint16_t dp, uint16_t sp = 0x1F00)
      : bus(img), cpu(nullptr, interp816_free), world(w), image(img) {
    bus.log = false;
    host.bus = &bus;
    cpu.reset(interp816_init(&host, HostBus::Read, HostBus::Write));
    Interp816 *c = cpu.get();
    c->e = 0;
    c->mf = 0;
    c->xf = 0;
    c->i = 1;
    c->a = 0x1234;
    c->k = c->db = 3;
    c->pc = pc;
    c->dp = dp;
    c->sp = sp;
    for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(i * 13 + 5);
    Put(0x1F01, 0xBFFF);
  }
  void Put(uint32_t at, uint16_t v) {
    bus.wram[at] = uint8_t(v);
    bus.wram[at + 1] = uint8_t(v >> 8);
  }
  uint16_t Word(uint32_t at) const { return uint16_t(bus.wram[at] | bus.wram[at + 1] << 8); }
  bool Done() const { return cpu->k == 3 && cpu->pc == 0xC000; }
  uint32_t HostStep() {
    if (native)
      if (const uint32_t c = native(*this)) return c;
    KvWorldGuestStepPrepared(world, cpu.get(), bus.wram.data());
    KvWorldGuestBeginPrepared(&host.window, world, cpu.get(), image.data(), uint32_t(image.size()));
    const uint32_t c = KvProgramStep(cpu.get());
    host.window = KvWorldGuest{};
    return c;
  }
};

// What a world holds: its header, map and every field slot at its size (the cell lists
// whole).
struct WorldState {
  std::vector<uint8_t> header, tiles;
  std::vector<std::vector<uint8_t>> fields;
  explicit WorldState(const KvWorld *w) {
    const auto *p = reinterpret_cast<const uint8_t *>(w);
    header.assign(p, p + 80);
    const auto *t = reinterpret_cast<const uint8_t *>(w->tiles);
    tiles.assign(t, t + size_t(KvWorldWidth(w)) * KvWorldHeight(w) * 2);
    for (uint32_t k = 0; k < kKvWorldFieldCount; ++k)
      fields.emplace_back(w->fields[k], w->fields[k] + Size(w, k));
  }
  static size_t Size(const KvWorld *w, uint32_t k) { return k >= 17 ? 131072 : KvWorldFieldSizeWorld(w, k); }
  void Restore(KvWorld *w) const {
    std::memcpy(w, header.data(), header.size());
    std::memcpy(w->tiles, tiles.data(), tiles.size());
    for (uint32_t k = 0; k < kKvWorldFieldCount; ++k) std::memcpy(w->fields[k], fields[k].data(), fields[k].size());
  }
  bool operator==(const WorldState &o) const = default;
};

// What a run changed in a world against the state taken before it: every byte of the
// header, map and fields that differs, by place and value. Equal changes from one start are
// equal worlds; a test that keeps the outcome of every budget on the largest worlds keeps
// these instead of a copy of the world each (some tens of megabytes at 3840 x 3200).
struct WorldChanges {
  std::vector<std::pair<uint64_t, uint8_t>> bytes;  // (part << 40 | offset, value); part 0 the header, 1 the map, 2 + k field k
  WorldChanges(const WorldState &before, const KvWorld *w) {
    Add(0, before.header, reinterpret_cast<const uint8_t *>(w));
    Add(1, before.tiles, reinterpret_cast<const uint8_t *>(w->tiles));
    for (uint32_t k = 0; k < kKvWorldFieldCount; ++k) Add(2 + k, before.fields[k], w->fields[k]);
  }
  bool operator==(const WorldChanges &o) const = default;

 private:
  void Add(uint64_t part, const std::vector<uint8_t> &was, const uint8_t *now) {
    constexpr size_t kBlock = 4096;  // compared whole first: most of a world is unchanged
    for (size_t at = 0; at < was.size(); at += kBlock) {
      const size_t n = std::min(kBlock, was.size() - at);
      if (std::memcmp(was.data() + at, now + at, n) == 0) continue;
      for (size_t i = at; i < at + n; ++i)
        if (was[i] != now[i]) bytes.emplace_back(part << 40 | i, now[i]);
    }
  }
};

using StepFn = std::function<uint32_t(Routine &, uint32_t budget)>;

// The runs in which the native path must take part: the single-instruction step (budget 0)
// when `single`, and every budget from `from` on (a stage takes no single instruction and
// needs room for a whole cell or word).
struct NativeShare {
  bool single = true;
  uint32_t from = 12;
};

// Every budget from 0 (the single step) to `last`, and one that covers the whole run.
inline std::vector<uint32_t> EveryBudget(uint32_t last) {
  std::vector<uint32_t> b;
  for (uint32_t i = 0; i <= last; ++i) b.push_back(i);
  b.push_back(100000);
  return b;
}

// The routine at pc through the host's path alone, then through `step` and the host's
// path at every budget; `setup` prepares each run. Returns the kernel's share of the
// cycles of the last run (for the caller's own checks).
inline uint64_t CompareWithExecutor(const std::vector<uint8_t> &image, const std::function<void(Routine &)> &setup,
                                    KvWorld *w, uint16_t pc, uint16_t dp, uint16_t sp, const StepFn &step,
                                    const std::vector<uint32_t> &budgets, const NativeFn &native = nullptr,
                                    const NativeShare &share = {}) {
  const WorldState start(w);
  Routine ref(image, w, pc, dp, sp);
  ref.native = native;
  setup(ref);
  for (int n = 0; n < 4000000 && !ref.Done(); ++n) {
    const uint32_t c = ref.HostStep();
    EXPECT_GT(c, 0u) << std::hex << ref.cpu->pc;
    if (c == 0) return 0;
    ref.cycles += c;
  }
  EXPECT_TRUE(ref.Done());
  if (!ref.Done()) return 0;
  const WorldState end(w);
  uint64_t native_cycles = 0;
  for (uint32_t budget : budgets) {
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    start.Restore(w);
    Routine k(image, w, pc, dp, sp);
    k.native = native;
    setup(k);
    native_cycles = 0;
    for (int n = 0; n < 4000000 && !k.Done(); ++n) {
      const Interp816 before = *k.cpu;
      uint32_t c = step(k, budget);
      if (budget) {
        EXPECT_LE(c, budget);
      }
      native_cycles += c;
      if (c == 0) {
        kvtest::ExpectSameRecord(before, *k.cpu);
        c = k.HostStep();
        EXPECT_GT(c, 0u) << std::hex << k.cpu->pc;
        if (c == 0) return 0;
      }
      k.cycles += c;
    }
    EXPECT_TRUE(k.Done());
    EXPECT_EQ(k.cycles, ref.cycles);
    if ((budget == 0 && share.single) || budget >= share.from) {
      EXPECT_GT(native_cycles, 0u);
    }
    Interp816 expected = *ref.cpu;
    expected.user = k.cpu->user;
    kvtest::ExpectSameRecord(expected, *k.cpu);
    EXPECT_EQ(0, std::memcmp(ref.bus.wram.data(), k.bus.wram.data(), k.bus.wram.size()));
    EXPECT_TRUE(WorldState(w) == end);
    if (testing::Test::HasFailure()) break;
  }
  return native_cycles;
}

}  // namespace simtest
