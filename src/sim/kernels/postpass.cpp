// The Postpass kernel: the three short bank-3 routines that finish a simulation pass over
// the field overlays, on the table-driven engine in the straight-line form:
//   $88F3-$891E   the decay of field 4 (bytes, m = 1)
//   $891F-$894B   the decay of the signed words of field 7 toward 0 (m = 0)
//   $B66A-$B6BC   the mean of field 4 over the cells where field 0 is non-zero; the two
//                 subroutine calls leave the kernel, and the instructions they return to
//                 ($B6A9, $B6B4) run on the other lanes: the kernel comes back at $B6AC
//                 and $B6B7.
// It runs with or without an active world: without one on the game's own tables in work
// RAM, with one on the world's field slots.
//
// Sites with the kernel's own handling:
//   $88F3 $B66A    the world's field byte index starts at 0 (480 x 400 and up)
//   $8921          the same from 1920 x 1600 up
//   $88FA $B676 $8924   loop heads: the field stage takes whole cells first (multi mode,
//                  active world); else the field access below
//   $88FA $8914 $B676 $B67C $8924 $8940   field accesses: onto the world's slot through
//                  the guest window, or the game's table; an element past the field's end
//                  is not read or written (the call ends before it)
//   $8919 $B692 $8946   the loop bounds: the field's size at the world's size; on the
//                  larger worlds (480 x 400 and up for fields 0 and 4, 1920 x 1600 and up
//                  for field 7) the world hook's compare on the field byte index, fused
//                  with the BNE after it and charged only the branch
// Every instruction whose effect depends on the accumulator width requires the routine's
// width; a call that meets another ends before it.
#include "sim/world/guest_window.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/sweep_stage.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

namespace {

// ---- the sites -------------------------------------------------------------------------------

// The instruction, then the world's field byte index back to 0 when `reset`.
uint32_t index_reset(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                     uint32_t left, bool reset) {
  const uint32_t r = KvKernelPerformOne(cpu, wram, rom, rom_size, left);
  if (!r) return KV_SITE_STOP;
  if (reset) world->field_index = 0;
  return r;
}

// A long,X access of `field`. On an active world it goes where the guest window sends the
// translated program's access (the field's slot at X, or at the field byte index on the
// worlds where X cannot hold it); without one the game's table is read or written, its
// index held inside the table.
uint32_t field_access(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                      uint32_t left, uint32_t field) {
  if (world->active != 1) {
    const KvWorldField &f = KvWorldFields[field];
    const uint32_t size = uint32_t(f.guest_width) * f.guest_height * f.element_size;
    return uint32_t(cpu->x) + f.element_size <= size ? 0 : KV_SITE_STOP;
  }
  KvWorldGuest window{};
  KvWorldGuestBeginPrepared(&window, world, cpu, rom, rom_size);
  if (!window.active || !window.data) return KV_SITE_STOP;
  const uint32_t r = KvKernelPerformWindow(cpu, wram, rom, rom_size, left, &window);
  return r ? r : KV_SITE_STOP;
}

// CPX #size at a loop's end. Without an active world the game's constant is the size of
// its own table. On the larger worlds (from `fused_class` up) the world hook advances the
// field byte index by `step`, compares it with the size and moves PC to the BNE, which runs
// in the same step: the compare is free, the budget is tested for the branch.
uint32_t size_compare(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                      uint32_t left, uint32_t field, uint32_t step, uint32_t fused_class) {
  if (world->active != 1) return 0;
  const uint16_t pc = cpu->pc;
  const uint32_t size = KvWorldFieldSizeWorld(world, field);
  uint32_t r;
  if (KvWorldClass(world) < fused_class) {
    KvWorldGuest window{};
    window.base = uint32_t(cpu->k) << 16 | uint16_t(pc + 1);
    window.length = 2;
    window.value[0] = uint8_t(size);
    window.value[1] = uint8_t(size >> 8);
    window.data = window.value;
    window.active = 1;
    r = KvKernelPerformWindow(cpu, wram, rom, rom_size, left, &window);
  } else {
    if (left < (world->field_index + step == size ? 2u : 3u)) return KV_SITE_STOP;
    KvWorldGuestStepPrepared(world, cpu, wram);
    if (cpu->pc != uint16_t(pc + 3)) return KV_SITE_STOP;
    r = KvKernelPerformOne(cpu, wram, rom, rom_size, left);
  }
  return r ? r : KV_SITE_STOP;
}

uint32_t site(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
              bool single) {
  const bool active = world->active == 1;
  const uint32_t cls = KvWorldClass(world);
  switch (cpu->pc) {
    case 0x88F3: case 0xB66A: return index_reset(world, cpu, wram, rom, rom_size, left, active && cls >= 2);
    case 0x8921: return index_reset(world, cpu, wram, rom, rom_size, left, active && cls >= 4);
    case 0x88FA: case 0xB676: case 0x8924:
      if (!single && active)
        if (const uint32_t r = KvWorldGuestFieldStageStep(world, cpu, wram, left)) return r;
      return field_access(world, cpu, wram, rom, rom_size, left, cpu->pc == 0xB676 ? 0 : cpu->pc == 0x8924 ? 7 : 4);
    case 0x8914: case 0xB67C: return field_access(world, cpu, wram, rom, rom_size, left, 4);
    case 0x8940: return field_access(world, cpu, wram, rom, rom_size, left, 7);
    case 0x8919: case 0xB692: return size_compare(world, cpu, wram, rom, rom_size, left, 0, 1, 2);
    case 0x8946: return size_compare(world, cpu, wram, rom, rom_size, left, 7, 2, 4);
    default: return 0;
  }
}

// ---- the descriptor --------------------------------------------------------------------------

constexpr KvKernelPolicy Own(uint16_t pc) { return {pc, KV_POLICY_NATIVE, 0, 0, 0, 0, 0, 0, 0, nullptr, site}; }

constexpr KvKernelPolicy kPolicies[] = {
    Own(0x88F3), Own(0x88FA), Own(0x8914), Own(0x8919), Own(0x8921), Own(0x8924),
    Own(0x8940), Own(0x8946), Own(0xB66A), Own(0xB676), Own(0xB67C), Own(0xB692),
};

// The two ranges without the instructions the mean's calls return to.
constexpr KvKernelRange kOwned[] = {{0x88F3, 0x894B}, {0xB66A, 0xB6A8}, {0xB6AC, 0xB6B3}, {0xB6B7, 0xB6BC}};
// The three routines (each sets its own width first) and where the mean goes on after its
// calls (m = 0).
constexpr uint16_t kEntries[] = {0x88F3, 0x891F, 0xB66A, 0xB6AC, 0xB6B7};
constexpr uint8_t kEntryM[] = {1, 0, 0, 0, 0};

// Every instruction whose effect depends on m, with the width the routine has there.
constexpr KvKernelWidth kWidths[] = {
    {0x88FA, 1}, {0x8900, 1}, {0x8904, 1}, {0x8909, 1}, {0x890E, 1}, {0x8912, 1}, {0x8914, 1},
    {0x8924, 0}, {0x892C, 0}, {0x892D, 0}, {0x8932, 0}, {0x8937, 0}, {0x8938, 0}, {0x893D, 0},
    {0x8940, 0}, {0xB676, 1}, {0xB67C, 1}, {0xB66C, 0}, {0xB66E, 0}, {0xB682, 0}, {0xB686, 0},
    {0xB688, 0}, {0xB68C, 0}, {0xB6A4, 0}, {0xB6AC, 0}, {0xB6AF, 0}, {0xB6B7, 0}, {0xB6B9, 0},
};

// The stack bytes S - 1 to S + 4 must not meet the direct-page bytes D to D + 6.
bool entry(const KvWorld *, const Interp816 *cpu, const uint8_t *, uint32_t) {
  const int32_t D = cpu->dp, S = cpu->sp;
  return !(S + 4 >= D && S - 1 <= D + 6);
}

constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d{};
  d.name = "Postpass";
  d.bank = 3;
  d.reference_switch = KvSwitchName(KvSw("KV_POSTPASS_REFERENCE"));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  d.entry_m = kEntryM;
  d.d_min = 0x1000;
  d.d_max = 0x1FF0;
  d.sp_min = 0x1008;
  d.sp_max = 0x1FFB;
  d.single_budget = 0xFFFFFFFFu;
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 76;
  d.widths_enforced = 1;
  d.entry = entry;
  return d;
}();
KvKernel s_kernel{};

// The dispatcher's calling convention: the kernel reads no ROM data of the caller's; its
// instructions come from the image it was bound to.
uint32_t step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t budget) {
  return KvPostpassStep(world, cpu, wram, budget);
}
uint32_t instruction(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *) {
  return KvPostpassInstructionStep(world, cpu, wram);
}

}  // namespace

// No ownership function: the dispatcher tests the two ranges itself.
const KvDispatchKernel kKvPostpassKernel = {nullptr, step, instruction, &kDescriptor, &s_kernel};

uint32_t KvPostpassStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  return KvKernelStep(&s_kernel, world, cpu, wram, s_kernel.rom, s_kernel.rom_size, budget);
}

uint32_t KvPostpassInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  return KvKernelInstructionStep(&s_kernel, world, cpu, wram, s_kernel.rom, s_kernel.rom_size);
}
