// A bound kernel's run through its pre-decoded (or translated) sites against its general path
// (the executor's bodies on the engine's bus), step by step: the test bus that records every
// access, one step through either path, the lockstep run that compares the cycles, the whole
// CPU record, the bus accesses and work RAM after every step, and the release after a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/engine/engine_translate.h"

namespace kvlockstep {

// Every access in order: a read as its address, a write as its address and value.
struct Bus {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  const std::vector<uint8_t> *image = nullptr;
  std::vector<uint64_t> accesses;
  static uint8_t Read(void *u, uint32_t a) {
    static_cast<Bus *>(u)->accesses.push_back(a);
    return uint8_t(a * 7);
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    static_cast<Bus *>(u)->accesses.push_back(uint64_t(0x100 | v) << 32 | a);
  }
};

// A kernel bound over an image, run on a world.
struct Bound {
  KvKernel *kernel;
  KvWorld *world;
  const std::vector<uint8_t> *image;
};

// One step through one path (budget 0: a single instruction).
inline uint32_t Step(const Bound &k, Interp816 *cpu, Bus *bus, uint32_t budget, bool predecoded) {
  KvKernelSetPredecoded(predecoded);
  const uint8_t *rom = k.image->data();
  const uint32_t size = uint32_t(k.image->size());
  return budget ? KvKernelStep(k.kernel, k.world, cpu, bus->wram.data(), rom, size, budget)
                : KvKernelInstructionStep(k.kernel, k.world, cpu, bus->wram.data(), rom, size);
}

// The fields of two CPU records that differ, each as " name translated (general path)".
inline std::string RecordDiff(const Interp816 &a, const Interp816 &b) {
  std::string out;
  auto field = [&](const char *name, uint32_t x, uint32_t y) {
    if (x == y) return;
    char line[64];
    std::snprintf(line, sizeof line, " %s %X (%X)", name, x, y);
    out += line;
  };
#define KV_FIELD(f) field(#f, uint32_t(a.f), uint32_t(b.f))
  KV_FIELD(a); KV_FIELD(x); KV_FIELD(y); KV_FIELD(sp); KV_FIELD(pc); KV_FIELD(dp); KV_FIELD(k); KV_FIELD(db);
  KV_FIELD(c); KV_FIELD(z); KV_FIELD(v); KV_FIELD(n); KV_FIELD(i); KV_FIELD(d); KV_FIELD(xf); KV_FIELD(mf);
  KV_FIELD(e); KV_FIELD(irqWanted); KV_FIELD(nmiWanted); KV_FIELD(waiting); KV_FIELD(stopped);
  KV_FIELD(cyclesUsed);
#undef KV_FIELD
  if (a.read != b.read || a.write != b.write || a.readWord != b.readWord || a.writeWord != b.writeWord ||
      a.brkHook != b.brkHook)
    out += " callbacks";
  return out;
}

// One run from `c` on `start` through both paths in lockstep, compared after every step:
// the step's cycles, the whole CPU record (cyclesUsed too), the bus accesses so far and
// low work RAM (every store of the routines here lands there; all of work RAM at the run's
// end). False, with the first difference reported, where they part. With `off_world`, the
// general path runs on that world (a copy of the bound one where the routine's natives change
// the world), whose current cell and cursor are compared too.
inline bool Lockstep(const Bound &k, const Bus &start, const Interp816 &c, uint32_t budget, int max_steps = 400,
                     KvWorld *off_world = nullptr) {
  Bus on = start, off = start;
  Interp816 con = c, coff = c;
  con.user = &on;
  coff.user = &off;
  Bound general = k;
  if (off_world) general.world = off_world;
  for (int n = 0; n < max_steps; ++n) {
    const uint32_t a = Step(k, &con, &on, budget, true);
    const uint32_t b = Step(general, &coff, &off, budget, false);
    std::string diff = RecordDiff(con, coff);
    if (off_world && (std::memcmp(k.world->cells, off_world->cells, sizeof k.world->cells) != 0 ||
                      k.world->tile_cursor[0] != off_world->tile_cursor[0]))
      diff += " the world's cells or cursor";
    if (a != b || !diff.empty() || std::memcmp(on.wram.data(), off.wram.data(), 0x2000) != 0 ||
        on.accesses != off.accesses) {
      size_t at = 0;
      while (at < 0x2000 && on.wram[at] == off.wram[at]) ++at;
      char ram[32] = "";
      if (at < 0x2000) std::snprintf(ram, sizeof ram, " work RAM at $%04zX", at);
      ADD_FAILURE() << "step " << n << ": cycles " << a << " (general path " << b << ")" << diff << ram
                    << (on.accesses != off.accesses ? " bus accesses differ" : "");
      return false;
    }
    if (!a) break;
  }
  if (on.wram != off.wram) {
    ADD_FAILURE() << "work RAM differs at the run's end";
    return false;
  }
  return true;
}

// After a test: the kernel released, the image the program kept forgotten, and the engine's
// paths as the environment's switch has them.
inline void Release(KvKernel *kernel) {
  KvKernelSetPredecoded(true);
  KvKernelSetTranslated(KvSwitchOn(KvSw("KV_KERNEL_TRANSLATE")));  // as the switch has it
  KvKernelRelease(kernel);
  KvProgramEnable(false);
  KvProgramForgetImage();
}

}  // namespace kvlockstep
