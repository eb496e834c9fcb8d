// The general path's back room (engine.cpp), shared with the tier choice above it
// (engine_run.cpp), which runs the general loop on this bus: the bind's per-PC flags, the
// opcodes the kernels never take, the owned ranges, and the engine's bus in front of the
// record's callbacks (reads straight from work RAM, the ROM and the guest window; writes held
// until the instruction is committed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/kernels/engine/engine.h"
#include "sim/world/guest_window.h"

namespace kv_general {

// F_OWNED: the PC lies in the descriptor's owned ranges (set for every PC of them at bind,
// so that Owns is one lookup).
enum : uint8_t {
  F_BLOCK = 1, F_M_KNOWN = 2, F_M_ONE = 4, F_POLICY = 8, F_M_REQUIRED = 16, F_ACC_IMM = 32, F_OWNED = 64
};

inline bool excluded(uint8_t op) {
  switch (op) {
    case 0x00: case 0x02: case 0x40: case 0x44: case 0x54: case 0xAB: case 0xCB: case 0xDB: case 0xFB: return true;
    default: return false;
  }
}

inline bool in_ranges(const KvKernelDescriptor *d, uint16_t pc) {
  for (size_t i = 0; i < d->owned_count; ++i)
    if (pc >= d->owned[i].first && pc <= d->owned[i].last) return true;
  return false;
}

// ---- the engine's bus ---------------------------------------------------------------------

struct PendingWrite {
  uint32_t address;
  uint8_t value;
};

struct EngineBus {
  void *user;
  Interp816Read read;
  Interp816Write write;
  uint8_t *wram;
  const uint8_t *rom;
  uint32_t rom_size;
  KvWorldGuest window;
  bool window_on;
  bool math_registers;  // the multiplier and divider registers may be used
  PendingWrite pending[8];
  uint32_t pending_count;
  bool overflow;
  bool refused;         // the instruction reached for another address: it is not taken
};

uint8_t engine_read(void *user, uint32_t a);
void engine_write(void *user, uint32_t a, uint8_t v);
void commit(EngineBus *b);

// The engine's bus put in front of the record's callbacks (taking them as the bus's own), and
// the record's given back, with the word callbacks it had before.
inline void attach_bus(Interp816 *cpu, EngineBus &bus) {
  bus.user = cpu->user;
  bus.read = cpu->read;
  bus.write = cpu->write;
  cpu->user = &bus;
  cpu->read = engine_read;
  cpu->write = engine_write;
  cpu->readWord = nullptr;
  cpu->writeWord = nullptr;
}
inline void detach_bus(Interp816 *cpu, const EngineBus &bus, Interp816ReadWord read_word,
                       Interp816WriteWord write_word) {
  cpu->user = bus.user;
  cpu->read = bus.read;
  cpu->write = bus.write;
  cpu->readWord = read_word;
  cpu->writeWord = write_word;
}

constexpr uint32_t kMaxInstructionCost = 10;

}  // namespace kv_general
