// The Density kernel: the game's density stretch in bank 3 (the density pass $9AD7-$9BD4,
// the tile-weight subroutine $9BD5-$9C10, the land-value set-up $9C11-$9C3D) on the
// table-driven engine.
//
// Sites with the kernel's own handling (bank 3):
//   $9AF7          the walk's head: the density stage first (multi mode), else the world
//                  hook before the SEP
//   $9B12 $9B5A    the counted tile and the next cell: offered to the density stage
//   $9B5C          on 480 x 400 and up the world hook takes the INC and the compares; the
//                  block it leaves the CPU at ($9AF7 or $9B6C) runs in the same step
//   $9B60 $9B68    the width and height compares, the world's size
//   $9B6F $9B77 $9BA0 $9BAF $9BB6 $9C1E $9C37 $9C39   the world hook before the instruction
//   $9B0A          the property table read: Y at most 1023
//   $9B3C          field 13 at the 2 x 2 block index (widened from 960 x 800 up)
//   $9B7A $9B83    field 14 and field 3 at the field byte index (the field stage first at $9B7A)
//   $9B88 $9C28    the field sizes; the world hook's fused compare and the BNE after it from
//                  480 x 400 ($9B88) and 1920 x 1600 ($9C28) up
//   $9C22          field 15 cleared (the field stage first)
//   $9C3B          the call of the land routine: the land stage first, else the hook before it
//   $849E $A29A    subroutines whose body the world hook does; the kernel returns
//   $9A3E          the housing routine: the housing stage or the end of the call (multi mode)
#include "sim/stages/density_stage.h"
#include "sim/world/guest_window.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/zone_stages.h"
#include "sim/world/world.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- helpers ---------------------------------------------------------------------------------

// The world hook before an instruction that costs `cost`; the engine performs it after.
uint32_t hook_before(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t left, uint32_t cost) {
  if (left < cost) return KV_SITE_STOP;
  KvWorldGuestStepPrepared(world, cpu, wram);
  return 0;
}

// The instruction at the PC with the guest window prepared for it (the world's constants).
uint32_t through_window(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                        uint32_t left) {
  KvWorldGuest window{};
  KvWorldGuestBeginPrepared(&window, world, cpu, rom, rom_size);
  const uint32_t r = KvKernelPerformWindow(cpu, wram, rom, rom_size, left, &window);
  return r ? r : KV_SITE_STOP;
}

// A long,X access of field `field` whose element index is X on the smaller worlds and,
// from 960 x 800 up, `base` plus the signed difference of X and base's low 16 bits. An
// access outside the field ends the call.
uint32_t field_access(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                      uint32_t left, uint32_t field, uint32_t base) {
  const int64_t index = KvWorldClass(world) >= 3 ? int64_t(base) + int16_t(uint16_t(cpu->x - base)) : int64_t(cpu->x);
  const uint32_t bytes = 2 - cpu->mf;
  if (index < 0 || index + bytes > int64_t(KvWorldFieldSizeWorld(world, field))) return KV_SITE_STOP;
  KvWorldGuest window{};
  window.base = (0x7F0000u + KvWorldFields[field].guest_offset + cpu->x) & 0xFFFFFF;
  window.data = world->fields[field] + index;
  window.length = bytes;
  window.active = 1;
  const uint32_t r = KvKernelPerformWindow(cpu, wram, rom, rom_size, left, &window);
  return r ? r : KV_SITE_STOP;
}

// After a hook that took an instruction: the block the CPU was left at, as the same step.
uint32_t next_block(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left) {
  const uint32_t r = KvKernelPerformOne(cpu, wram, rom, rom_size, left);
  return r ? r : KV_SITE_STOP;
}

uint32_t stage(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t left, bool single) {
  return single || world->active != 1 ? 0 : KvWorldGuestDensityStageStep(world, cpu, wram, rom, left);
}

// ---- the sites -------------------------------------------------------------------------------

uint32_t site(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
              bool single) {
  const uint32_t cls = KvWorldClass(world);
  const uint32_t d = (cpu->dp & 0xFF) ? 1 : 0;
  switch (cpu->pc) {
    case 0x9AF7:
      if (const uint32_t r = stage(world, cpu, wram, rom, left, single)) return r;
      return hook_before(world, cpu, wram, left, 3);
    case 0x9B5C: {
      if (cls < 2) return 0;  // the game's INC and compares
      uint32_t c = kv_wram_bank0_word(wram, cpu->dp + 16u) + 1u, r = kv_wram_bank0_word(wram, cpu->dp + 18u);
      if (c >= KvWorldWidth(world)) c = 0, ++r;
      if (left < (r >= KvWorldHeight(world) ? 6u : 3u)) return KV_SITE_STOP;
      KvWorldGuestStepPrepared(world, cpu, wram);
      if (cpu->pc == 0x9AF7) KvWorldGuestStepPrepared(world, cpu, wram);  // the head's own hook
      return next_block(cpu, wram, rom, rom_size, left);
    }
    case 0x9B6F: case 0x9C3B:
      if (cpu->pc == 0x9C3B)
        if (const uint32_t r = stage(world, cpu, wram, rom, left, single)) return r;
      return hook_before(world, cpu, wram, left, 6);
    case 0x9B77: case 0x9C1E: return hook_before(world, cpu, wram, left, 3);
    case 0x9BA0: case 0x9BAF: return hook_before(world, cpu, wram, left, 5 - cpu->mf);
    case 0x9BB6: return hook_before(world, cpu, wram, left, 2);
    case 0x9C37: case 0x9C39: return hook_before(world, cpu, wram, left, 4 - cpu->mf + d);
    case 0x9B3C: return field_access(world, cpu, wram, rom, rom_size, left, 13, world->block_index[0]);
    case 0x9B7A:
      if (const uint32_t r = stage(world, cpu, wram, rom, left, single)) return r;
      return field_access(world, cpu, wram, rom, rom_size, left, 14, world->field_index);
    case 0x9B83: return field_access(world, cpu, wram, rom, rom_size, left, 3, world->field_index);
    case 0x9C22:
      if (const uint32_t r = stage(world, cpu, wram, rom, left, single)) return r;
      return field_access(world, cpu, wram, rom, rom_size, left, 15, world->field_index);
    case 0x9B60: case 0x9B68: return through_window(world, cpu, wram, rom, rom_size, left);
    case 0x9B88: case 0x9C28: {
      const bool fields0 = cpu->pc == 0x9B88;
      if (cls < (fields0 ? 2u : 4u)) return through_window(world, cpu, wram, rom, rom_size, left);
      const uint32_t step = fields0 ? 1 : 2, size = KvWorldFieldSizeWorld(world, fields0 ? 0 : 15);
      if (left < (world->field_index + step == size ? 2u : 3u)) return KV_SITE_STOP;
      KvWorldGuestStepPrepared(world, cpu, wram);  // the compare, on the field byte index
      if (cpu->xf) return KV_SITE_STOP;
      return next_block(cpu, wram, rom, rom_size, left);
    }
    case 0x9A3E: {
      if (single) return KV_SITE_STOP;
      const uint32_t r = KvWorldGuestHousingStep(world, cpu, wram, left);
      return r ? r : KV_SITE_STOP;
    }
    default: return 0;
  }
}

uint32_t offer(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  return KvWorldGuestDensityStageStep(world, cpu, wram, nullptr, budget);
}

KvKernelPolicy policy(uint16_t pc, uint8_t kind) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = kind;
  p.refuse_outside = 1;
  if (kind == KV_POLICY_NATIVE) p.native = site;
  if (kind == KV_POLICY_STAGE_OFFER) p.stage = offer;
  if (kind == KV_POLICY_INDEX_GUARD) {
    p.reg = KV_REG_Y;
    p.lo = 0;
    p.hi = 1023;
  }
  return p;
}

const KvKernelPolicy kPolicies[] = {
    policy(0x9AF7, KV_POLICY_NATIVE),      policy(0x9B12, KV_POLICY_STAGE_OFFER),
    policy(0x9B5A, KV_POLICY_STAGE_OFFER), policy(0x9B5C, KV_POLICY_NATIVE),
    policy(0x9B60, KV_POLICY_NATIVE),      policy(0x9B68, KV_POLICY_NATIVE),
    policy(0x9B6F, KV_POLICY_NATIVE),      policy(0x9B77, KV_POLICY_NATIVE),
    policy(0x9B7A, KV_POLICY_NATIVE),      policy(0x9B83, KV_POLICY_NATIVE),
    policy(0x9B88, KV_POLICY_NATIVE),      policy(0x9BA0, KV_POLICY_NATIVE),
    policy(0x9BAF, KV_POLICY_NATIVE),      policy(0x9BB6, KV_POLICY_NATIVE),
    policy(0x9B0A, KV_POLICY_INDEX_GUARD), policy(0x9B3C, KV_POLICY_NATIVE),
    policy(0x9C1E, KV_POLICY_NATIVE),      policy(0x9C22, KV_POLICY_NATIVE),
    policy(0x9C28, KV_POLICY_NATIVE),      policy(0x9C37, KV_POLICY_NATIVE),
    policy(0x9C39, KV_POLICY_NATIVE),      policy(0x9C3B, KV_POLICY_NATIVE),
    policy(0x849E, KV_POLICY_HOOK_SUBROUTINE), policy(0xA29A, KV_POLICY_HOOK_SUBROUTINE),
    policy(0x9A3E, KV_POLICY_NATIVE),
};

constexpr KvKernelRange kOwned[] = {{0x9AD7, 0x9B98}, {0x9B9C, 0x9BA7}, {0x9BAB, 0x9C3D}};
constexpr KvKernelRange kExtra[] = {{0x849E, 0x849E}, {0x84C3, 0x84C3}, {0xA29A, 0xA29A},
                                    {0xA2B8, 0xA2B8}, {0x9A3E, 0x9A3E}};
// The pass, the set-up, and where the pass goes on after the two division calls.
constexpr uint16_t kEntries[] = {0x9AD7, 0x9C11, 0x9B9C, 0x9BAB};

// The accumulator immediates and the width each was built for.
constexpr KvKernelWidth kWidths[] = {
    {0x9ADD, 0}, {0x9B03, 0}, {0x9B0D, 0}, {0x9B26, 0}, {0x9B2B, 0}, {0x9BDA, 0}, {0x9BDF, 0},
    {0x9BE3, 0}, {0x9BEB, 0}, {0x9BF3, 0}, {0x9C00, 0}, {0x9C0D, 0}, {0x9C17, 0},
    {0x9B60, 1}, {0x9B68, 1}, {0x9B81, 1}, {0x9BB6, 1}, {0x9BBB, 1}, {0x9BCE, 1},
};

// The cell read leaves a 16-bit accumulator, the block index an 8-bit one.
constexpr KvKernelCallReturn kCallReturns[] = {{0x849E, 0}, {0xA29A, 1}};

constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d = KvBank3Descriptor("Density", KvSwitchName(KvSw("KV_DENSITY_FAMILY_REFERENCE")));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  KvKernelList(d.extra, d.extra_count, kExtra);
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 170 + 5;
  KvKernelList(d.call_returns, d.call_return_count, kCallReturns);
  return d;
}();

KvKernel s_kernel{};

}  // namespace

KV_ENGINE_KERNEL(Density, kDescriptor, s_kernel)
KV_ENGINE_KERNEL_BOUND_STEPS(Density, s_kernel)
