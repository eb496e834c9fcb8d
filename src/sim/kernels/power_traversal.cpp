// The PowerTraversal kernel: the game's power-network walk in bank 3 ($AFFD-$B151), a depth
// first traversal that marks cells powered in field 5, keeps cells with more ways on in the
// cell lists (fields 17 and 18) and stops at the plants' capacity. It runs on the kernel
// engine in the loop form and needs an active world; its own sites offer the walk's hot
// points to the native power stage (counting the spans and cycles the stage took), address
// the cell lists and the power bitmap in the world's slots, replace the capacity and bitmap
// size constants, and carry the neighbour step and the bitmap bound by the world hook.
//
// Index:
//   1. the descriptor
//   2. the own sites
//   3. bind, ownership, counters and the two steps
#include <cstdint>

#include "sim/kernels/kernel_drive.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/power_stage.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. descriptor ---------------------------------------------------------------------

constexpr KvKernelRange kOwned[] = {{0xAFFD, 0xB0DC}, {0xB0E5, 0xB11F}, {0xB151, 0xB151}};
// The bitmap-index subroutine's entry and the game's cell subroutines the walk calls.
constexpr KvKernelRange kExtra[] = {{0xB120, 0xB120}, {0x849E, 0x849E}, {0x84C3, 0x84C3},
                                    {0x8FF4, 0x8FF4}, {0x9034, 0x9034}};
constexpr uint16_t kEntries[] = {0xAFFD, 0xB06C, 0xB0E5, 0xB151};
constexpr uint8_t kEntryM[] = {0, 0, 0, 0};
constexpr KvKernelWidth kWidths[] = {{0xB008, 0}, {0xB01D, 0}, {0xB023, 0}, {0xB029, 0}, {0xB03F, 0},
                                     {0xB046, 0}, {0xB05C, 0}, {0xB084, 0}, {0xB096, 0}, {0xB09F, 0},
                                     {0xB0FE, 0}, {0xB103, 0}, {0xB11B, 0}};

constexpr KvKernelPolicy Site(uint16_t pc) { return {pc, KV_POLICY_KERNEL_SITE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr}; }
constexpr KvKernelPolicy Hook(uint16_t pc, uint8_t min_class) {
  return {pc, KV_POLICY_HOOK_SUBROUTINE, min_class, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
}
constexpr KvKernelPolicy Guard(uint16_t pc, uint8_t reg, uint32_t lo, uint32_t hi) {
  return {pc, KV_POLICY_INDEX_GUARD, 0, reg, 0, 0, 0, lo, hi, nullptr, nullptr};
}

constexpr KvKernelPolicy kPolicies[] = {
    // Native stage offers.
    Site(0xAFFD), Site(0xB000), Site(0xB005), Site(0xB00D), Site(0xB036), Site(0xB03D), Site(0xB05A),
    Site(0xB06C), Site(0xB0E5),
    Site(0x8FF4),                                  // neighbour step by the hook (class 2 and up)
    Site(0xB0AA), Site(0xB0B1), Site(0xB0CC), Site(0xB0D3),  // cell lists, fields 17 and 18
    Site(0xB0C1),                                  // list capacity compare
    Site(0xB0EA), Site(0xB0F1), Site(0xB112),      // power bitmap, field 5
    Site(0xB10B),                                  // bitmap bound (fused on class 3 and up)
    Hook(0x849E, 0), Hook(0xB120, 0),              // read cell, bitmap index of the current cell
    Hook(0xB0A3, 2), Hook(0xB0BE, 2),              // pop and push on the larger classes
    Guard(0xB08A, KV_REG_X, 0, 1023),              // tile property byte
    Guard(0xB0EE, KV_REG_Y, 0, 7), Guard(0xB116, KV_REG_Y, 0, 7),  // bit masks at $B0DD
};

// The bank-3 defaults, with a single-instruction step of 12 cycles; the width list is
// checked at bind only, and there are no call returns and no entry test.
constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d = KvBank3Descriptor("PowerTraversal", nullptr);
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  d.entry_m = kEntryM;
  KvKernelList(d.extra, d.extra_count, kExtra);
  d.single_budget = 12;
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 118 + 4;
  return d;
}();

KvKernel s_kernel;
uint64_t s_stage_spans, s_stage_clocks;

uint32_t long_operand(const uint8_t *rom, uint16_t pc) {
  const uint32_t o = 3 * 0x8000u + pc - 0x8000u;
  return uint32_t(rom[o + 1]) | uint32_t(rom[o + 2]) << 8 | uint32_t(rom[o + 3]) << 16;
}

// ---- 2. own sites --------------------------------------------------------------------------

struct Call {
  KvWorld *world;
  Interp816 *cpu;
  uint8_t *wram;
  const uint8_t *rom;

  KvOwnResult windowed(uint32_t left, const KvWorldGuest &w) {
    const uint32_t c = KvKernelPerformWindow(cpu, wram, rom, s_kernel.rom_size, left, &w);
    return {c, c ? KvOwnNext::Continue : KvOwnNext::End};
  }

  // A long,X access into a field slot at byte index `index` (refused outside the slot).
  KvOwnResult field(uint16_t pc, uint32_t left, uint32_t slot, int64_t index) {
    const uint8_t op = s_kernel.opcode[pc];
    if (op != 0xBF && op != 0x9F) return {0, KvOwnNext::End};
    const uint32_t width = cpu->mf ? 1 : 2;
    if (index < 0 || index + width > KvWorldFieldSizeWorld(world, slot)) return {0, KvOwnNext::End};
    KvWorldGuest w{};
    w.base = (long_operand(rom, pc) + cpu->x) & 0xFFFFFF;
    w.length = width;
    w.active = 1;
    w.data = world->fields[slot] + index;
    return windowed(left, w);
  }

  // An immediate compare whose operand the world replaces.
  KvOwnResult constant(uint16_t pc, uint32_t left, uint32_t value) {
    const uint8_t op = s_kernel.opcode[pc];
    uint32_t length;
    if (op == 0xE0 || op == 0xC0) {
      length = 2;  // x = 0
    } else if (op == 0xC9) {
      uint8_t m;
      if (!KvKernelRoutineWidth(&s_kernel, pc, &m) || m != cpu->mf) return {0, KvOwnNext::End};
      length = cpu->mf ? 1 : 2;
    } else {
      return {0, KvOwnNext::End};
    }
    KvWorldGuest w{};
    w.base = 3u << 16 | uint16_t(pc + 1);
    w.length = length;
    w.active = 1;
    w.value[0] = uint8_t(value);
    w.value[1] = uint8_t(value >> 8);
    w.data = w.value;
    return windowed(left, w);
  }

  KvOwnResult bitmap(uint16_t pc, uint32_t left) {
    int64_t index = cpu->x;
    if (KvWorldClass(world) >= 3) {
      const int64_t b = (int64_t(world->cells[5]) * KvWorldWidth(world) + world->cells[4]) / 8;
      index = b + int16_t(uint16_t(cpu->x - (b & 0xFFFF)));
    }
    return field(pc, left, 5, index);
  }

  // The subroutine's body by the world hook, then its RTS at $9034 (6 cycles). Everything the
  // RTS needs is tested before the hook moves the cell, so the site either does both or
  // nothing.
  KvOwnResult neighbour_step(uint32_t left, bool single) {
    if (KvWorldClass(world) < 2 || world->active != 1 || left < 6 || s_kernel.opcode[0x9034] != 0x60 ||
        cpu->sp > 0x1FFD)
      return {0, KvOwnNext::End};
    KvWorldGuestStepPrepared(world, cpu, wram);
    if (cpu->pc != 0x9034) return {0, KvOwnNext::End};  // not taken: the hook changed nothing
    cpu->pc = uint16_t(kv_wram_bank0_word(wram, uint32_t(cpu->sp) + 1) + 1);
    cpu->sp = uint16_t(cpu->sp + 2);
    cpu->cyclesUsed = 6;
    return {6, single ? KvOwnNext::End : KvOwnNext::Continue};
  }

  KvOwnResult bitmap_bound(uint16_t pc, uint32_t left, bool single) {
    if (KvWorldClass(world) < 3) return constant(pc, left, KvWorldFieldSizeWorld(world, 5));
    const bool inside = KvWorldContains(world, world->cells[4], world->cells[5]);
    if (left < (inside ? 2u : 3u)) return {0, KvOwnNext::End};
    KvWorldGuestStepPrepared(world, cpu, wram);  // the compare, charged nothing
    if (cpu->pc == pc || !(s_kernel.flags[cpu->pc] & 1)) return {0, KvOwnNext::End};
    const uint32_t c = KvKernelPerformOne(cpu, wram, rom, s_kernel.rom_size, left);
    return {c, c && !single ? KvOwnNext::Continue : KvOwnNext::End};
  }

  KvOwnResult operator()(uint16_t pc, uint32_t left, bool single) {
    switch (pc) {
      case 0xAFFD: case 0xB000: case 0xB005: case 0xB00D: case 0xB036: case 0xB03D: case 0xB05A: case 0xB06C:
      case 0xB0E5:
        if (!single) {
          // The fused walk counts the stage steps it stands for, so that the spans are the
          // same whichever of the two took the walk.
          uint32_t steps = 0;
          uint32_t r = KvPowerWalk(world, cpu, wram, rom, s_kernel.rom_size, left, &steps);
          if (!r) {
            r = KvWorldGuestPowerStageStep(world, cpu, wram, rom, s_kernel.rom_size, left);
            steps = 1;
          }
          if (r) {
            s_stage_spans += steps;
            s_stage_clocks += r;
            return {r, cpu->xf ? KvOwnNext::End : KvOwnNext::Continue};
          }
        }
        return {0, KvOwnNext::Engine};
      case 0x8FF4: return neighbour_step(left, single);
      case 0xB0AA: case 0xB0CC: return field(pc, left, 17, cpu->x);
      case 0xB0B1: case 0xB0D3: return field(pc, left, 18, cpu->x);
      case 0xB0C1: return constant(pc, left, KvWorldFieldWidth(world, 17) - 1);
      case 0xB0EA: case 0xB0F1: case 0xB112: return bitmap(pc, left);
      case 0xB10B: return bitmap_bound(pc, left, single);
      default: return {0, KvOwnNext::Engine};
    }
  }
};

// ---- 3. steps ------------------------------------------------------------------------------

bool entry_ok(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom) {
  if (KV_SWITCH_ON("KV_POWER_CONTINUATION_REFERENCE")) return false;
  if (!world || !cpu || !wram || !rom || !s_kernel.enabled || !world->active) return false;
  if (cpu->k != 3 || cpu->db != 3 || cpu->e || cpu->d || cpu->xf || cpu->waiting || cpu->stopped) return false;
  if (cpu->nmiWanted || (cpu->irqWanted && !cpu->i)) return false;
  return cpu->dp >= 0x0020 && cpu->dp <= 0x1FC0 && cpu->sp >= 0x0100 && cpu->sp <= 0x1FFD;
}

uint32_t run(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget, bool single) {
  if (!entry_ok(world, cpu, wram, rom) || budget == 0) return 0;
  return KvKernelDrive(&s_kernel, world, cpu, wram, rom, s_kernel.rom_size, budget, single,
                       Call{world, cpu, wram, rom});
}

}  // namespace

// A kernel whose decode disagreed with the image (or that is not bound) owns nothing.
bool KvPowerTraversalOwns(uint32_t pc) {
  return s_kernel.enabled && pc <= 0xFFFF && KvKernelOwns(&s_kernel, uint16_t(pc));
}
uint64_t KvPowerTraversalStageSpans(void) { return s_stage_spans; }
uint64_t KvPowerTraversalStageClocks(void) { return s_stage_clocks; }

uint32_t KvPowerTraversalStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  return run(world, cpu, wram, rom, budget, false);
}

uint32_t KvPowerTraversalInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  return run(world, cpu, wram, rom, 12, true);
}

extern const KvDispatchKernel kKvPowerTraversalKernel = {KvPowerTraversalOwns, KvPowerTraversalStep,
                                                          KvPowerTraversalInstructionStep, &kDescriptor, &s_kernel};
