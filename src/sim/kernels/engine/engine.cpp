// The stage-kernel engine's general path (engine.h): the engine's bus in front of the
// record's callbacks, the owned ranges, and one instruction performed through the executor's
// own bodies on the kernel memory map. The bind and the run, which choose the tier of every
// site and run the general loop, are the tier choice's (engine_run.cpp), which takes the bus
// from here (engine_internal.h).
//
// Index:
//   1. the owned ranges and the opcodes the kernels never take (engine_internal.h)
//   2. the engine's bus: work RAM, the math registers, the guest window, the pending writes
//   3. ownership: the bind generation, KvKernelOwns, KvKernelDescriptorOwns
//   4. one instruction: KvKernelPerformOne, KvKernelPerformWindow
#include "sim/kernels/engine/engine.h"

#include <cstdint>

#include "program/exec816.h"
#include "sim/kernels/engine/engine_internal.h"
#include "sim/world/guest_window.h"

using namespace kv_general;

// ---- 2. the engine's bus --------------------------------------------------------------------

namespace {

uint8_t *wram_at(EngineBus *b, uint32_t a) {
  const uint32_t bank = a >> 16, low = a & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return b->wram + ((bank - 0x7E) << 16 | low);
  if ((bank & 0x40) == 0 && low < 0x2000) return b->wram + low;
  return nullptr;
}

bool rom_area(uint32_t a) { return (a & 0x8000) && ((a >> 16) & 0x40) == 0; }

// $4202-$4206 (operands) and $4214-$4217 (results) of the system banks.
bool math_register(uint32_t a) {
  const uint32_t low = a & 0xFFFF;
  return ((a >> 16) & 0x40) == 0 && ((low >= 0x4202 && low <= 0x4206) || (low >= 0x4214 && low <= 0x4217));
}

bool in_window(const EngineBus *b, uint32_t a) {
  return b->window_on && b->window.active && a >= b->window.base && a - b->window.base < b->window.length;
}

// Whether the bus may be given the access at all. Anything but the window, work RAM, the
// ROM and (where allowed) the multiplier and divider is refused before it is made, so that
// an instruction that is then declined leaves no register read or write behind.
bool reachable(EngineBus *b, uint32_t a) {
  if (in_window(b, a) || wram_at(b, a) || rom_area(a) || (b->math_registers && math_register(a))) return true;
  b->refused = true;
  return false;
}

}  // namespace

namespace kv_general {

uint8_t engine_read(void *user, uint32_t a) {
  EngineBus *b = static_cast<EngineBus *>(user);
  uint8_t v;
  if (b->window_on && KvWorldGuestRead(&b->window, a, &v)) return v;
  // Work RAM and the ROM image first: nearly every access of a routine is one of them.
  const uint32_t bank = a >> 16, low = a & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return b->wram[(bank - 0x7E) << 16 | low];
  if ((bank & 0x40) == 0) {
    if (low < 0x2000) return b->wram[low];
    if (low & 0x8000) {
      const uint64_t off = uint64_t(bank & 0x3F) * 0x8000 + (low & 0x7FFF);
      if (off < b->rom_size) return b->rom[off];
      return b->read(b->user, a);
    }
  }
  if (!reachable(b, a)) return 0;
  return b->read(b->user, a);
}

void engine_write(void *user, uint32_t a, uint8_t v) {
  EngineBus *b = static_cast<EngineBus *>(user);
  if (!reachable(b, a)) return;
  if (b->pending_count == 8) {
    b->overflow = true;
    return;
  }
  b->pending[b->pending_count++] = {a, v};
}

void commit(EngineBus *b) {
  for (uint32_t i = 0; i < b->pending_count; ++i) {
    const uint32_t a = b->pending[i].address;
    const uint8_t v = b->pending[i].value;
    if (b->window_on && KvWorldGuestWrite(&b->window, a, v)) continue;
    const uint32_t bank = a >> 16, low = a & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) {
      b->wram[(bank - 0x7E) << 16 | low] = v;
      continue;
    }
    if ((bank & 0x40) == 0 && low < 0x2000) {
      b->wram[low] = v;
      continue;
    }
    if (low >= 0x8000 && (bank & 0x40) == 0) continue;  // the ROM is not written
    b->write(b->user, a, v);
  }
  b->pending_count = 0;
}

}  // namespace kv_general

// ---- 3. ownership ---------------------------------------------------------------------------

uint32_t kv_kernel_bind_generation = 0;

bool KvKernelOwns(const KvKernel *k, uint16_t pc) {
  if (!k || !k->descriptor) return false;
  return k->flags ? (k->flags[pc] & F_OWNED) != 0 : in_ranges(k->descriptor, pc);
}

bool KvKernelDescriptorOwns(const KvKernelDescriptor *d, uint16_t pc) { return d && in_ranges(d, pc); }

// ---- 4. one instruction --------------------------------------------------------------------

uint32_t KvKernelPerformOne(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left) {
  return KvKernelPerformWindow(cpu, wram, rom, rom_size, left, nullptr);
}

uint32_t KvKernelPerformWindow(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
                               const KvWorldGuest *window) {
  if (!cpu || !wram || !cpu->read || !cpu->write) return 0;
  EngineBus bus{};
  bus.wram = wram;
  bus.rom = rom;
  bus.rom_size = rom ? rom_size : 0;
  if (window && window->active) {
    bus.window = *window;
    bus.window_on = true;
  }
  const Interp816ReadWord saved_rw = cpu->readWord;
  const Interp816WriteWord saved_ww = cpu->writeWord;
  const uint32_t saved_cur_pc = g_interp816_cur_pc;
  attach_bus(cpu, bus);
  const uint32_t site = uint32_t(cpu->k) << 16 | cpu->pc;
  const uint8_t op = engine_read(&bus, site);
  uint32_t cost = 0;
  if (!excluded(op)) {
    const Interp816 before = *cpu;
    cpu->pc = uint16_t(cpu->pc + 1);
    g_interp816_cur_pc = site;
    cost = kv_exec_run(cpu, op);
    if (bus.overflow || bus.refused || left < cost) {
      *cpu = before;
      cost = 0;
    } else {
      commit(&bus);
    }
  }
  detach_bus(cpu, bus, saved_rw, saved_ww);
  g_interp816_cur_pc = saved_cur_pc;
  return cost;
}
