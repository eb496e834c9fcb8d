// Lockstep comparison of native stage steps with the game's code run by the executor: one
// guest run through the host's path alone (world hook, guest window, translated handler per
// instruction), one where native steps take what they can and the host's path the rest, as
// the frame executor orders them (the world hook first, then the native lane, then the
// translated handler). Wherever a native step returns, the reference is run to the same
// cycle count: it must stand at an instruction boundary there with the same CPU record,
// direct page and stack; at the end the work RAM and the world must match too.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/world/world_hook.h"
#include "support/guest_bus.h"
#include "window_bus.h"

namespace lockstep {

using kvtest::GuestBus;

using simtest::HostBus;

// One guest run: bank 3, native mode, 16-bit index registers, interrupts masked.
struct Guest {
  GuestBus bus;
  HostBus host;
  kvtest::CpuPtr cpu;
  KvWorld *world;
  const std::vector<uint8_t> &image;
  uint64_t cycles = 0;
  Guest(const std::vector<uint8_t> &img, KvWorld *w) : bus(img), cpu(nullptr, interp816_free), world(w), image(img) {
    bus.log = false;
    host.bus = &bus;
    cpu.reset(interp816_init(&host, HostBus::Read, HostBus::Write));
    Interp816 *c = cpu.get();
    c->e = 0;
    c->mf = 1;
    c->xf = 0;
    c->i = 1;
    c->k = c->db = 3;
  }
  uint8_t *Wram() { return bus.wram.data(); }
  void Put(uint32_t at, uint16_t v) {
    bus.wram[at] = uint8_t(v);
    bus.wram[at + 1] = uint8_t(v >> 8);
  }
  uint16_t Word(uint32_t at) const { return uint16_t(bus.wram[at] | bus.wram[at + 1] << 8); }
  // A native step the host's path takes before the translated handler at some PCs (0: not
  // taken), in both runs: a routine the synthetic image only stands in for.
  std::function<uint32_t(Guest &)> native;
  // The translated handler with the guest window prepared (after the hook has run).
  uint32_t Program() {
    if (native)
      if (const uint32_t c = native(*this)) return c;
    KvWorldGuestBeginPrepared(&host.window, world, cpu.get(), image.data(), uint32_t(image.size()));
    const uint32_t c = KvProgramStep(cpu.get());
    host.window = KvWorldGuest{};
    return c;
  }
  bool hooked = false;  // the world hook has run at the current PC already
  uint32_t HostStep() {
    if (!hooked) KvWorldGuestStepPrepared(world, cpu.get(), Wram());
    hooked = false;
    return Program();
  }
};

// What the guest runs and what is compared.
struct Case {
  std::function<void(Guest &)> setup;        // registers, work RAM and the world (each run's own)
  std::function<bool(const Guest &)> done;   // where both runs stop
  std::vector<int> fields;                   // world fields compared at the end
};

using Step = std::function<uint32_t(Guest &, uint32_t budget)>;

inline void ExpectSameHeader(const KvWorld *a, const KvWorld *b) {
  EXPECT_EQ(0, std::memcmp(a, b, 80)) << "world header";
}

// Runs `c` on worlds `ref_world` and `world` (two different records, set up alike by the
// case) at each budget; returns the native cycles of the last run.
inline uint64_t Run(const std::vector<uint8_t> &image, KvWorld *ref_world, KvWorld *world, const Case &c,
                    const Step &step, const std::vector<uint32_t> &budgets, bool check_steps = true) {
  uint64_t native = 0;
  for (uint32_t budget : budgets) {
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    Guest ref(image, ref_world), k(image, world);
    c.setup(ref);
    c.setup(k);
    native = 0;
    uint32_t steps = 0;
    for (int n = 0; n < 4000000 && !c.done(k); ++n) {
      KvWorldGuestStepPrepared(k.world, k.cpu.get(), k.Wram());
      uint32_t r = c.done(k) ? 0 : step(k, budget);
      if (r) {
        if (budget) {  // 0: a single-instruction step
          EXPECT_LE(r, budget);
        }
        native += r;
        k.cycles += r;
        ++steps;
        // The reference to the same point.
        while (ref.cycles < k.cycles && !c.done(ref)) {
          const uint32_t rc = ref.HostStep();
          if (rc == 0) { ADD_FAILURE() << std::hex << "reference stuck at " << ref.cpu->pc; return native; }
          ref.cycles += rc;
        }
        // A native step may end past a hook that jumps (the world hook at the PC where the
        // reference stands carries its instruction out): the reference takes it now.
        if (!c.done(ref) && ref.cycles == k.cycles && ref.cpu->pc != k.cpu->pc) {
          KvWorldGuestStepPrepared(ref.world, ref.cpu.get(), ref.Wram());
          ref.hooked = true;
        }
        if (check_steps) {
          if (ref.cycles != k.cycles) {
            ADD_FAILURE() << std::hex << "native step " << std::dec << steps << " ended at " << std::hex << k.cpu->pc
                          << " on " << std::dec << k.cycles << " cycles; the reference has " << ref.cycles << std::hex
                          << " at " << ref.cpu->pc;
            return native;
          }
          Interp816 expected = *ref.cpu;
          expected.user = k.cpu->user;
          kvtest::ExpectSameRecord(expected, *k.cpu);
          for (uint32_t i = 0; i < 0x2000; ++i)
            if (ref.bus.wram[i] != k.bus.wram[i]) {
              ADD_FAILURE() << std::hex << "work RAM $" << i << ": " << int(k.bus.wram[i]) << ", the reference has "
                            << int(ref.bus.wram[i]);
              break;
            }
          ExpectSameHeader(ref_world, world);
          if (testing::Test::HasFailure()) {
            ADD_FAILURE() << std::hex << "after native step " << steps << " ending at " << k.cpu->pc;
            return native;
          }
        }
        continue;
      }
      if (c.done(k)) break;
      const uint32_t h = k.Program();
      if (h == 0) { ADD_FAILURE() << std::hex << "host path stuck at " << k.cpu->pc; return native; }
      k.cycles += h;
    }
    while (!c.done(ref)) {
      const uint32_t rc = ref.HostStep();
      if (rc == 0) { ADD_FAILURE() << std::hex << "reference stuck at " << ref.cpu->pc; return native; }
      ref.cycles += rc;
    }
    EXPECT_TRUE(c.done(k));
    EXPECT_EQ(ref.cycles, k.cycles);
    Interp816 expected = *ref.cpu;
    expected.user = k.cpu->user;
    kvtest::ExpectSameRecord(expected, *k.cpu);
    EXPECT_EQ(0, std::memcmp(ref.Wram(), k.Wram(), k.bus.wram.size())) << "work RAM";
    ExpectSameHeader(ref_world, world);
    for (int f : c.fields)
      EXPECT_EQ(0, std::memcmp(ref_world->fields[f], world->fields[f], KvWorldFieldSizeWorld(world, f)))
          << "field " << f;
    if (testing::Test::HasFailure()) return native;
  }
  return native;
}

inline std::vector<uint32_t> Budgets(uint32_t first, uint32_t last, std::initializer_list<uint32_t> more = {100000}) {
  std::vector<uint32_t> b;
  for (uint32_t i = first; i <= last; ++i) b.push_back(i);
  b.insert(b.end(), more);
  return b;
}

}  // namespace lockstep
