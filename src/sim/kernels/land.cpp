// The land kernel.
//
// Sites with the kernel's own handling (bank 3):
//   $9CDF          the whole block (or its first half) by the land stage (multi mode); else
//                  the world hook records the block's anchor first (480 x 400 and up)
//   $9D30          the block's second half offered to the land stage (multi mode)
//   $849E $9E61 $A29A $A2B9  subroutines whose body the world hook does; the kernel returns
//   $9DCA $9E0C    offered to the land stage with the budget left (multi mode)
//   $9CF6 $9CFD $9D04         map loads onto the world's tile array
//   $9D23 $9D2A $9D48 $9D73 $9D7D $9D87 $9DAF $9DC5  field accesses onto the world's slots
#include "sim/kernels/land.h"

#include "sim/kernels/kernel_services.h"
#include "sim/stages/land_stage.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

namespace {

bool stage_reference() { return KV_SWITCH_ON("KV_LAND_STAGE_REFERENCE"); }

// $9CDF: the land stage takes the whole block (an empty one, a whole one, or its first half)
// as the dispatcher would offer it, leaving what the routine leaves; else the hook records
// the block's top-left cell as the world's anchor before the REP.
uint32_t block_entry(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t, uint32_t left,
                     bool single) {
  if (!single && !stage_reference()) {
    uint32_t r = empty_terrain_cell(world, cpu, wram, left);
    if (!r) r = land_value_cell(world, cpu, wram, left);
    if (!r) r = land_value_begin(world, cpu, wram, left);
    if (r) return r;
  }
  if (KvWorldClass(world) < 2) return 0;
  if (left < 3) return KV_SITE_STOP;
  KvWorldGuestStepPrepared(world, cpu, wram);
  return 0;  // the REP itself runs plainly
}

uint32_t land_stage(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (stage_reference()) return 0;
  if (cpu->pc == 0x9D30) return land_value_resume(world, cpu, wram, budget);
  return KvWorldGuestLandStageStep(world, cpu, wram, budget);
}

KvKernelPolicy policy(uint16_t pc, uint8_t kind) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = kind;
  p.refuse_outside = 1;
  if (kind == KV_POLICY_STAGE_OFFER) p.stage = land_stage;
  if (kind == KV_POLICY_NATIVE) p.native = block_entry;
  return p;
}

const KvKernelPolicy kPolicies[] = {
    policy(0x9CDF, KV_POLICY_NATIVE),
    policy(0x849E, KV_POLICY_HOOK_SUBROUTINE), policy(0x9E61, KV_POLICY_HOOK_SUBROUTINE),
    policy(0xA29A, KV_POLICY_HOOK_SUBROUTINE), policy(0xA2B9, KV_POLICY_HOOK_SUBROUTINE),
    policy(0x9DCA, KV_POLICY_STAGE_OFFER),     policy(0x9E0C, KV_POLICY_STAGE_OFFER),
    policy(0x9D30, KV_POLICY_STAGE_OFFER),
    policy(0x9CF6, KV_POLICY_REDIRECT),        policy(0x9CFD, KV_POLICY_REDIRECT),
    policy(0x9D04, KV_POLICY_REDIRECT),        policy(0x9D23, KV_POLICY_REDIRECT),
    policy(0x9D2A, KV_POLICY_REDIRECT),        policy(0x9D48, KV_POLICY_REDIRECT),
    policy(0x9D73, KV_POLICY_REDIRECT),        policy(0x9D7D, KV_POLICY_REDIRECT),
    policy(0x9D87, KV_POLICY_REDIRECT),        policy(0x9DAF, KV_POLICY_REDIRECT),
    policy(0x9DC5, KV_POLICY_REDIRECT),
};

constexpr KvKernelRange kOwned[] = {{0x9CDF, 0x9E61}, {0x9E8D, 0x9E8D}};
constexpr KvKernelRange kExtra[] = {{0x849E, 0x849E}, {0x84C3, 0x84C3}, {0xA29A, 0xA29A},
                                    {0xA2B8, 0xA2B8}, {0xA2B9, 0xA2B9}, {0xA2D6, 0xA2D6}};
// The routine's entry and the distance subroutine's return, which only the hook reaches.
constexpr uint16_t kEntries[] = {0x9CDF, 0x9E8D};

// The accumulator-immediate sites and the width their operand was built for.
constexpr KvKernelWidth kWidths[] = {
    {0x9D5B, 1}, {0x9D8B, 1}, {0x9D92, 1}, {0x9DC3, 1},
    {0x9D0D, 0}, {0x9D12, 0}, {0x9D32, 0}, {0x9D37, 0}, {0x9DA0, 0}, {0x9DA5, 0}, {0x9DAA, 0},
    {0x9DCC, 0}, {0x9DD1, 0}, {0x9DD8, 0}, {0x9DDF, 0}, {0x9DE4, 0}, {0x9DE9, 0}, {0x9DEE, 0},
    {0x9DF4, 0}, {0x9E04, 0}, {0x9E11, 0}, {0x9E19, 0}, {0x9E1E, 0}, {0x9E26, 0}, {0x9E2E, 0},
    {0x9E38, 0}, {0x9E40, 0}, {0x9E48, 0}, {0x9E4D, 0}, {0x9E52, 0}, {0x9E57, 0},
};

// Widths after the calls: the cell read and the tile and pollution subroutines leave a
// 16-bit accumulator, the block-index and distance hooks an 8-bit one.
constexpr KvKernelCallReturn kCallReturns[] = {{0x849E, 0}, {0x9DCA, 0}, {0x9E0C, 0},
                                               {0xA29A, 1}, {0xA2B9, 1}, {0x9E61, 1}};

// Entry beyond the descriptor: 16-bit index registers.
bool entry(const KvWorld *, const Interp816 *cpu, const uint8_t *, uint32_t) { return !cpu->xf; }

constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d = KvBank3Descriptor("Land", KvSwitchName(KvSw("KV_LAND_CONTINUATION_REFERENCE")));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  KvKernelList(d.extra, d.extra_count, kExtra);
  d.single_budget = 12;
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 177 + 6;
  KvKernelList(d.call_returns, d.call_return_count, kCallReturns);
  d.entry = entry;
  return d;
}();

KvKernel s_kernel{};

}  // namespace

// The dispatcher's slot (bank $03): the engine runs the descriptor bound to the image.
KV_ENGINE_KERNEL(Land, kDescriptor, s_kernel)

const KvKernelDescriptor *KvLandDescriptor(void) { return &kDescriptor; }

bool KvLandEnabled(void) { return s_kernel.enabled; }

// The routine reads no ROM data: its operands come from the image it was bound to.
uint32_t KvLandStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  return KvKernelStep(&s_kernel, world, cpu, wram, s_kernel.rom, s_kernel.rom_size, budget);
}

uint32_t KvLandInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  return KvKernelInstructionStep(&s_kernel, world, cpu, wram, s_kernel.rom, s_kernel.rom_size);
}
