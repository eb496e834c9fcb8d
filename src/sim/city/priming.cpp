// Reference power path and field priming.
#include "sim/city/priming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "program/runtime.h"
#include "sim/tools/construction_memory.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"
#include "snes/wram_word.h"

namespace {

// Runs bank 3 routines of the game on an interpreter over a heap copy of the work RAM and passes
// the outcome on when they return cleanly. Both paths prepare the copy, set the registers for a
// call, loop until the program counter reaches 3:7000, and then check the stack and direct page.
// The power path also copies an active large world and hands out one bitmap. The priming path
// writes an active world in place, so a false result does not mean that its fields are unchanged.
// The caller's work RAM is written after all five field routines have succeeded.
constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kGuestMap = 0x10200;
constexpr uint32_t kGuestPower = 0x1A598;


// Frees the block alone and leaves m->world, which belongs to the caller or to a separate owner.
struct MemoryDeleter {
  void operator()(KvConstructionMemory *m) const {
    if (!m) return;
    std::free(m);
  }
};
using MemoryPtr = std::unique_ptr<KvConstructionMemory, MemoryDeleter>;
using CpuPtr = std::unique_ptr<Interp816, decltype(&interp816_free)>;

// The zeroed allocation gives an empty window, no fault and no world. The ROM is borrowed, so it
// must outlive the result, which is null when the allocation fails.
MemoryPtr make_memory(const uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  MemoryPtr m(static_cast<KvConstructionMemory *>(std::calloc(1, sizeof(KvConstructionMemory))));
  if (!m) return m;
  std::memcpy(m->wram, wram, sizeof m->wram);
  m->rom = rom;
  m->rom_size = rom_size;
  return m;
}

// Sets up a call without a caller. RTS pulls the word at 0x1FFE and adds one, so 0x6FFF leads to
// 0x7000 and the stack pointer moves from 0x1FFD to 0x1FFF. The run loops and their closing checks
// depend on those values. The reset must come first, or it would undo the registers set here.
void enter(Interp816 *c, KvConstructionMemory *m, uint16_t pc) {
  interp816_reset(c);
  c->pc = pc;
  c->sp = 0x1FFD;
  c->dp = 0x1E00;
  c->k = c->db = 3;
  c->e = 0;
  c->mf = c->xf = 0;
  c->i = 1;
  kv_wram_put_word(m->wram, 0x1FFE, 0x6FFF);
}

}  // namespace

bool KvPowerDiagOn(void) { return KV_SWITCH_ON("KV_POWER_DIAG"); }

// The output bitmap is written only as the last step, so a false result leaves it as it was.
bool KvConstructionPowerBitmapReference(const uint8_t *wram, const KvWorld *world, const uint8_t *rom,
                                        uint32_t rom_size, uint8_t *bitmap, size_t bitmap_size) {
  if (!rom || rom_size != kRomSize || !wram || !bitmap) return false;
  const bool active = world && world->active == 1;
  const uint32_t W = active ? KvWorldWidth(world) : 120, H = active ? KvWorldHeight(world) : 100;
  if (bitmap_size < uint64_t(W) * H / 8) return false;
  MemoryPtr m = make_memory(wram, rom, rom_size);
  if (!m) return false;
  std::unique_ptr<KvWorld, void (*)(KvWorld *)> copy(nullptr, KvWorldDestroy);
  if (active) {
    copy.reset(KvWorldCreate());
    if (!copy) return false;
    std::memcpy(copy.get(), world, sizeof(KvWorld));
    m->world = copy.get();
  }
  // The plant lists as the game expects them, entries from 1.
  uint32_t coal = 0, nuclear = 0, plants = 0;
  // Slot 0 of the world's list stays unused, hence the minus one. In the fixed layout the columns
  // start at 0x1D1E5 and the rows at 0x1E56D, exactly 5000 bytes later, so one more plant would
  // write its column over the first row.
  const uint32_t capacity = active ? KvWorldFieldWidth(world, 17) - 1 : 5000;
  const bool wide = active && KvWorldClass(world) >= 2;
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < W; ++c) {
      const uint16_t t = (active ? world->tiles[r * W + c] : kv_wram_word(wram, kGuestMap + 2 * (r * 120 + c))) & 0x3FF;
      if (t != 652 && t != 636) continue;
      if (++plants > capacity) return false;
      (t == 652 ? coal : nuclear) += 1;
      if (!active) {
        m->wram[0x1D1E5 + plants - 1] = uint8_t(c);
        m->wram[0x1E56D + plants - 1] = uint8_t(r);
      } else if (wide) {
        kvle::put16(copy->fields[17] + 2 * plants, uint16_t(c));
        kvle::put16(copy->fields[18] + 2 * plants, uint16_t(r));
      } else {
        copy->fields[17][plants] = uint8_t(c);
        copy->fields[18][plants] = uint8_t(r);
      }
    }
  // These words must agree with the lists just built, since the copied RAM still holds the live
  // counts.
  kv_wram_put_word(m->wram, 0x0E0D, uint16_t(coal));
  kv_wram_put_word(m->wram, 0x0E0F, uint16_t(nuclear));
  kv_wram_put_word(m->wram, 0x0C57, uint16_t(plants));
  kv_wram_put_word(m->wram, 0x0C59, 0);
  // Declared after the memory so that it is destroyed first, because the interpreter holds the
  // memory's address for its bus calls.
  CpuPtr cpu(interp816_init(m.get(), kv_construction_read_bus, kv_construction_write_bus), interp816_free);
  if (!cpu) return false;
  Interp816 *c = cpu.get();
  enter(c, m.get(), 0xAFB0);
  // The return address is tested before each instruction, so a fault raised by the last one is
  // caught only by the check after the loop.
  for (uint32_t steps = 0; !(c->k == 3 && c->pc == 0x7000); ++steps) {
    if (steps >= 20000000 || m->fault || c->stopped || c->waiting) return false;
    if (m->world) {
      // The hook and window are set for the instruction about to run, and the window is emptied
      // afterwards. Left open, it would answer bus accesses of the next instruction, because the
      // bus functions ask it first.
      KvWorldGuestStep(m->world, c, m->wram);
      KvWorldGuestBegin(&m->window, m->world, c, rom, rom_size);
    }
    KvProgramExecute(c);
    m->window = KvWorldGuest{};
  }
  if (m->fault || c->sp != 0x1FFF || c->dp != 0x1E00) return false;
  if (KvPowerDiagOn()) {
    const uint32_t cap = uint32_t(kv_wram_word(m->wram, 0x1DF6) | kv_wram_word(m->wram, 0x1DF8) << 16);
    const uint32_t visited = uint32_t(kv_wram_word(m->wram, 0x1DFA) | kv_wram_word(m->wram, 0x1DFC) << 16);
    std::fprintf(stderr, "[power network] coal %u nuclear %u capacity %u visited %u%s\n", coal, nuclear, cap, visited,
                 visited > cap ? " exhausted" : "");
  }
  // One bit per tile: the standard 120 by 100 map takes 1500 bytes.
  std::memcpy(bitmap, m->world ? m->world->fields[5] : m->wram + kGuestPower, size_t(W) * H / 8);
  return true;
}

bool KvConstructionPrimeWorldFields(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size) {
  if (!wram || !rom || rom_size != kRomSize) return false;
  KvWorldGuestBindRom(rom, rom_size);
  MemoryPtr m = make_memory(wram, rom, rom_size);
  if (!m) return false;
  const bool active = world && world->active == 1;
  if (active) m->world = world;
  const uint32_t W = active ? KvWorldWidth(world) : 120, H = active ? KvWorldHeight(world) : 100;
  // Clear every field but the power bitmap.
  for (uint32_t f = 0; f < kKvWorldFieldCount; ++f) {
    if (f == 5) continue;
    if (active) {
      std::memset(world->fields[f], 0, KvWorldFieldSizeWorld(world, f));
    } else {
      const KvWorldField &fd = KvWorldFields[f];
      const uint32_t bytes = uint32_t(fd.guest_width) * fd.guest_height * fd.element_size;
      // A field whose range would end beyond the copied RAM is skipped, here and in the copy back
      // below.
      if (0x10000u + fd.guest_offset + bytes <= sizeof m->wram) std::memset(m->wram + 0x10000 + fd.guest_offset, 0, bytes);
    }
  }
  // Seed the service fields from the service buildings.
  const uint32_t blocks_wide = W / 8;
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < W; ++c) {
      const uint16_t word = active ? world->tiles[r * W + c] : kv_wram_word(wram, kGuestMap + 2 * (r * 120 + c));
      const uint16_t t = word & 0x3FF;
      uint32_t field, strength;
      if (t == 585 || t == 775) field = 11;
      else if (t == 594 || t == 784) field = 10;
      else continue;
      strength = (t == 585 || t == 594) ? 1000 : 2000;
      if (!(word & 0x8000)) strength /= 2;
      // One word per block of 8 by 8 tiles. With W = 120 there are 15 blocks in a row, so row 9,
      // column 17 falls in block 1 * 15 + 2 = 17, at byte 34.
      const uint32_t at = 2 * ((r / 8) * blocks_wide + c / 8);
      uint8_t *base = active ? world->fields[field] : m->wram + 0x10000 + KvWorldFields[field].guest_offset;
      // Buildings in the same block add up: tile 585 with bit 15 set and another without it give
      // 1000 + 500 = 1500.
      kvle::put16(base + at, uint16_t(kvle::get16(base + at) + strength));
    }
  CpuPtr cpu(interp816_init(m.get(), kv_construction_read_bus, kv_construction_write_bus), interp816_free);
  if (!cpu) return false;
  Interp816 *c = cpu.get();
  static constexpr uint16_t kRoutines[5] = {0x9AD7, 0x9AA3, 0x9C11, 0x9C11, 0x9E8E};
  // The order matters: only the processor and the return word are set afresh, so each routine
  // starts from the RAM and fields the one before it left.
  for (uint16_t routine : kRoutines) {
    const std::clock_t start = std::clock();
    enter(c, m.get(), routine);
    uint32_t steps = 0;
    bool ok = true;
    while (!(c->k == 3 && c->pc == 0x7000)) {
      if (steps >= 200000000u || m->fault || c->stopped || c->waiting) {
        ok = false;
        break;
      }
      ++steps;
      if (active) {
        // A nonzero result means that the batch or kernel has advanced the routine, so the loop
        // must test the program counter again before it executes anything. Such a turn counts as
        // one step, however much it covered.
        uint32_t r = KvWorldGuestBatchStep(world, c, m->wram, rom, rom_size, 1000000);
        if (!r) r = KvWorldGuestKernelStep(world, c, m->wram, rom, rom_size, 1000000);
        if (r) continue;
        KvWorldGuestStepPrepared(world, c, m->wram);
        KvWorldGuestBeginPrepared(&m->window, world, c, rom, rom_size);
      }
      KvProgramExecute(c);
      m->window = KvWorldGuest{};
    }
    if (ok && (m->fault || c->sp != 0x1FFF || c->dp != 0x1E00)) ok = false;
    if (KV_SWITCH_ON("KV_TEST_CITY_DIAG"))
      std::fprintf(stderr, "[test city fields] %ux%u pc=%x steps=%u seconds=%.3f ok=%u\n", W, H, routine, steps,
                   double(std::clock() - start) / CLOCKS_PER_SEC, ok ? 1u : 0u);
    if (!ok) return false;
  }
  // Only the ranges of fields 0 to 16 go back. The stack and other words the routines changed are
  // dropped with the copy.
  for (uint32_t f = 0; f <= 16; ++f) {
    const KvWorldField &fd = KvWorldFields[f];
    const uint32_t bytes = uint32_t(fd.guest_width) * fd.guest_height * fd.element_size;
    const uint32_t at = 0x10000u + fd.guest_offset;
    if (at + bytes <= sizeof m->wram) std::memcpy(wram + at, m->wram + at, bytes);
  }
  return true;
}

// Works on the fixed 120 by 100 map. The result is dropped, and on failure the RAM is simply left
// as it was.
void KvConstructionPrimeFields(uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  KvConstructionPrimeWorldFields(wram, nullptr, rom, rom_size);
}
