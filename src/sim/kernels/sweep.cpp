// The Sweep kernel: the game's per-cell map sweep in bank 3 ($8297-$842E), which walks every
// cell of the map, classifies its tile by the ROM's property table, calls the game's handler
// for each kind of cell and counts tiles. It runs on the kernel engine in the straight-line
// form; its own sites redirect the map rows into the world's tile array (tile_read,
// tile_write), carry the read-cell subroutine and the cell advance by the world hook, compare
// with the world's size, and offer each cell to the native sweep stage first.
//
// Index:
//   1. the descriptor (ranges, entries, widths, site policies)
//   2. the map rows: tile_read / tile_write as a window onto the tile array
//   3. the own sites
//   4. bind, ownership and the two steps
#include <atomic>
#include <cstdint>

#include "sim/stages/field_stage_guards.h"
#include "sim/kernels/kernel_drive.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/sweep_stage.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

namespace {

// ---- 1. descriptor ---------------------------------------------------------------------

constexpr KvKernelRange kOwned[] = {{0x8297, 0x842E}, {0x84C3, 0x84C3}, {0x84EA, 0x84EA}};
constexpr uint16_t kEntries[] = {0x8297, 0x84C3, 0x84EA};
constexpr uint8_t kEntryM[] = {0, 0, 0};
constexpr KvKernelWidth kWidths[] = {{0x829A, 0}, {0x829D, 0}, {0x82A1, 0}, {0x82C9, 0}, {0x82CF, 0},
                                     {0x82EC, 0}, {0x8426, 0}, {0x82DF, 1}, {0x8302, 1}, {0x8313, 1},
                                     {0x8322, 1}, {0x8349, 1}, {0x8356, 1}};

constexpr KvKernelPolicy Site(uint16_t pc) { return {pc, KV_POLICY_KERNEL_SITE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr}; }
constexpr KvKernelPolicy HookBefore(uint16_t pc) { return {pc, KV_POLICY_HOOK_BEFORE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr}; }
constexpr KvKernelPolicy Width(uint16_t pc) { return {pc, KV_POLICY_WIDTH, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr}; }
constexpr KvKernelPolicy Guard(uint16_t pc, uint8_t reg, uint32_t lo, uint32_t hi) {
  return {pc, KV_POLICY_INDEX_GUARD, 0, reg, 0, 0, 0, lo, hi, nullptr, nullptr};
}

constexpr KvKernelPolicy kPolicies[] = {
    HookBefore(0x8297), HookBefore(0x82AE), HookBefore(0x82B9),
    Width(0x829A), Width(0x82A1),                       // PHA and PLA of the frame
    Guard(0x82A0, KV_REG_A, 0x0020, 0x1FF0),            // TCD: the new D stays in its window
    Guard(0x82DC, KV_REG_Y, 0, 1023), Guard(0x82FF, KV_REG_Y, 0, 1023), Guard(0x8310, KV_REG_Y, 0, 1023),
    Guard(0x831F, KV_REG_Y, 0, 1023), Guard(0x8423, KV_REG_Y, 0, 1023),  // property reads $84EB,Y
    Site(0x82AC),                                       // native stage offer
    Site(0x82B1),                                       // JSR $849E, the read-cell subroutine by the hook
    Site(0x82BE), Site(0x82E8), Site(0x82EF),           // map rows
    Site(0x8343),                                       // cell advance by the hook (class 2 and up)
    Site(0x8349), Site(0x8356),                         // width and height compares
    Site(0x842E), Site(0x84C3), Site(0x84EA),           // returns that continue only from their call
};

// The sweep runs on the game's own tables too (no active world needed), with no loop form,
// no multiplier or divider, the width list checked at bind only, no call returns and no
// entry test.
constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d{};
  d.name = "Sweep";
  d.bank = 3;
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  d.entry_m = kEntryM;
  d.d_min = 0x0020;
  d.d_max = 0x1FF0;
  d.sp_min = 0x0108;
  d.sp_max = 0x1FFD;
  d.single_budget = 0xFFFFFFFFu;
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 163;
  return d;
}();

KvKernel s_kernel;

// ---- 2. map rows -------------------------------------------------------------------------

uint32_t long_operand(const uint8_t *rom, uint16_t pc) {
  const uint32_t o = 3 * 0x8000u + pc - 0x8000u;  // inside bank 3, which the bind checked
  return uint32_t(rom[o + 1]) | uint32_t(rom[o + 2]) << 8 | uint32_t(rom[o + 3]) << 16;
}

// The window of a map-row access at the current X: onto the tile array at the cursor's
// cell (and the row below with next_row), no data where the access leaves the map.
KvWorldGuest map_window(KvWorld *world, const Interp816 *cpu, uint32_t address, bool next_row) {
  KvWorldGuest w{};
  w.base = address;
  w.length = cpu->mf ? 1 : 2;
  w.active = 1;
  const uint32_t c = world->tile_cursor[0];
  if (c == kKvWorldNoCursor) return w;
  const int64_t stride = next_row ? int64_t(KvWorldWidth(world)) * 2 : 0;
  const int64_t p = int64_t(c) + stride + int16_t(uint16_t(cpu->x - (c & 0xFFFF)));
  const int64_t size = int64_t(KvWorldWidth(world)) * KvWorldHeight(world) * 2;
  if (p < 0 || p + w.length > size) return w;
  w.data = reinterpret_cast<uint8_t *>(world->tiles) + p;
  w.world = world;
  w.tile_offset = uint32_t(p);
  return w;
}

// ---- 3. own sites --------------------------------------------------------------------------

struct Call {
  KvWorld *world;
  Interp816 *cpu;
  uint8_t *wram;
  const uint8_t *rom;

  uint32_t plain(uint32_t left) { return KvKernelPerformOne(cpu, wram, rom, s_kernel.rom_size, left); }

  KvOwnResult map_row(uint16_t pc, uint32_t left) {
    const uint8_t op = s_kernel.opcode[pc];
    if (op != 0xBF && op != 0x9F) return {0, KvOwnNext::End};
    const bool next_row = pc != 0x82BE;
    if (!world->active) {
      if (cpu->x > (next_row ? 64782 : 65022)) return {0, KvOwnNext::End};
      return {0, KvOwnNext::Engine};
    }
    const KvWorldGuest w = map_window(world, cpu, (long_operand(rom, pc) + cpu->x) & 0xFFFFFF, next_row);
    const uint32_t c = KvKernelPerformWindow(cpu, wram, rom, s_kernel.rom_size, left, &w);
    return {c, c ? KvOwnNext::Continue : KvOwnNext::End};
  }

  KvOwnResult size_compare(uint16_t pc, uint32_t left) {
    uint8_t m;
    if (!KvKernelRoutineWidth(&s_kernel, pc, &m) || cpu->mf != m) return {0, KvOwnNext::End};
    if (!world->active) return {0, KvOwnNext::Engine};
    if (world->size_480) return {0, KvOwnNext::End};  // the hook advances the cell there
    KvWorldGuest w{};
    w.base = 3u << 16 | uint16_t(pc + 1);
    w.length = 1;
    w.active = 1;
    w.value[0] = uint8_t(pc == 0x8349 ? KvWorldWidth(world) : KvWorldHeight(world));
    w.data = w.value;
    const uint32_t c = KvKernelPerformWindow(cpu, wram, rom, s_kernel.rom_size, left, &w);
    return {c, c ? KvOwnNext::Continue : KvOwnNext::End};
  }

  KvOwnResult advance(uint32_t left, bool single) {
    if (world->active != 1 || !world->size_480) return {0, KvOwnNext::Engine};
    if (left < 3) return {0, KvOwnNext::End};
    KvWorldGuestStepPrepared(world, cpu, wram);  // the hook's work is free
    if (cpu->pc == 0x82AC && !single)
      if (const uint32_t r = KvWorldGuestSweepStageStep(world, cpu, wram, rom, s_kernel.rom_size, left))
        return {r, KvOwnNext::End};
    if (s_kernel.opcode[cpu->pc] != 0xC2 || !(s_kernel.flags[cpu->pc] & 1)) return {0, KvOwnNext::End};
    const uint32_t c = plain(left);
    return {c, c ? KvOwnNext::Continue : KvOwnNext::End};
  }

  KvOwnResult operator()(uint16_t pc, uint32_t left, bool single) {
    switch (pc) {
      case 0x82AC:
        if (!single && world->active == 1)
          if (const uint32_t r = KvWorldGuestSweepStageStep(world, cpu, wram, rom, s_kernel.rom_size, left))
            return {r, KvOwnNext::End};
        return {0, KvOwnNext::Engine};
      case 0x82B1: {
        if (s_kernel.opcode[pc] != 0x20) return {0, KvOwnNext::End};
        const uint32_t c = plain(left);
        if (!c) return {0, KvOwnNext::End};
        if (single || !world->active || left - c < 6 || cpu->pc != 0x849E) return {c, KvOwnNext::End};
        KvWorldGuestStepPrepared(world, cpu, wram);  // the read-cell subroutine on the world
        return {c, cpu->pc == 0x84C3 ? KvOwnNext::Continue : KvOwnNext::End};
      }
      case 0x82BE: case 0x82E8: case 0x82EF: return map_row(pc, left);
      case 0x8343: return advance(left, single);
      case 0x8349: case 0x8356: return size_compare(pc, left);
      case 0x842E: case 0x84C3: case 0x84EA: {
        if (s_kernel.opcode[pc] != 0x60) return {0, KvOwnNext::End};
        const uint32_t c = plain(left);
        const uint16_t back = pc == 0x842E ? 0x8341 : 0x82B4;
        return {c, c && !single && cpu->pc == back ? KvOwnNext::Continue : KvOwnNext::End};
      }
      default: return {0, KvOwnNext::Engine};
    }
  }
};

// ---- 4. steps ------------------------------------------------------------------------------

// The kernel's switch, one cache for every test of it, and its copy for the loop head: 0 off,
// 1 on, -1 until the entry first read it (the head leaves the calls before that to the entry,
// and reads the copy with no call of its own).
std::atomic<int8_t> s_reference_seen{-1};
bool reference() {
  const bool on = KV_SWITCH_ON("KV_SWEEP_DRIVER_REFERENCE");
  if (s_reference_seen.load(std::memory_order_relaxed) < 0) s_reference_seen.store(on, std::memory_order_relaxed);
  return on;
}

// The stack bytes S - 3 to S + 2 stay clear of D - 2 to D + 1 (the routine's frame moves D
// down by 2): they meet when S + 2 >= D - 2 and S - 3 <= D + 1, that is when S - D lies in
// -4..4.
bool frame_apart(int32_t D, int32_t S) { return uint32_t(S - D + 4) > 8; }

bool entry_ok(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom) {
  if (reference()) return false;
  if (!world || !cpu || !wram || !rom || !s_kernel.enabled) return false;
  // Byte by byte (KvCpuStateByte): folded into wide loads, these tests would wait for the
  // stage's own stores of the flags beside them at every cell.
  if (KvCpuStateByte(cpu->k) != 3 || KvCpuStateByte(cpu->db) != 3 || !KvFieldStageRunning(cpu)) return false;
  const int32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x0020 || D > 0x1FF0 || S < 0x0108 || S > 0x1FFD) return false;
  return frame_apart(D, S);
}

// A cell at the loop head goes to the stage before the entry tests. At $82AC the drive's
// first step is the own site's offer to the stage, and its block conditions are the entry's
// (bank 3, e, d, x, S within the descriptor's window): a cell the stage takes is the whole
// call. The stage's own guards imply the entry's pointers, K and DB, native binary mode with
// 16-bit index registers and no interrupt to take, D within $0020-$1FF0 (the stage's is
// narrower), a budget above 0 and an active world; what they do not imply is tested here
// first: the switch (a call before it was read goes to the entry), the kernel's decode and
// its own site at $82AC, S within $0108-$1FFD (the stage's reaches 1-$1FFF) and the frame's
// overlap. A cell the stage declines (nothing changed) takes the whole entry and the drive,
// which asks the stage again.
bool head_open(const Interp816 *cpu) {
  if (s_reference_seen.load(std::memory_order_relaxed) != 0 || !s_kernel.enabled ||
      !(s_kernel.flags[0x82AC] & KV_KERNEL_FLAG_OWN_SITE))
    return false;
  const int32_t D = cpu->dp, S = cpu->sp;
  return uint32_t(S - 0x0108) <= 0x1FFD - 0x0108 && frame_apart(D, S);
}

// The entry and the drive, for every call the stage did not take at the loop head (kept out
// of KvSweepStep, whose common case is the stage's cell alone).
[[gnu::noinline]] uint32_t run(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget,
                               bool single) {
  if (!entry_ok(world, cpu, wram, rom) || budget == 0) return 0;
  return KvKernelDrive(&s_kernel, world, cpu, wram, rom, s_kernel.rom_size, budget, single,
                       Call{world, cpu, wram, rom});
}

uint32_t run_whole(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  return run(world, cpu, wram, rom, budget, false);
}

}  // namespace

// A kernel whose decode disagreed with the image (or that is not bound) owns nothing.
bool KvSweepOwns(uint32_t pc) {
  return s_kernel.enabled && pc <= 0xFFFF && KvKernelOwns(&s_kernel, uint16_t(pc));
}

// A cell the stage declines goes on to the entry and the drive (the stage calls it itself).
uint32_t KvSweepStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (cpu && cpu->pc == 0x82AC && head_open(cpu))
    return KvWorldGuestSweepStageStepAtHead(world, cpu, wram, rom, s_kernel.rom_size, budget, run_whole);
  return run(world, cpu, wram, rom, budget, false);
}

uint32_t KvSweepInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  return run(world, cpu, wram, rom, 0xFFFFFFFFu, true);
}

extern const KvDispatchKernel kKvSweepKernel = {KvSweepOwns, KvSweepStep, KvSweepInstructionStep, &kDescriptor,
                                                 &s_kernel};
