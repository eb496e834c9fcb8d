// The Smoothing kernel: the game's two smoothing passes ($03:A02F-$A0B4, field 13 into 14;
// $A0B5-$A13A, the same code $86 bytes on, field 14 into 13) on the table-driven engine.
//
// Sites with the kernel's own handling (pass 1; pass 2 at +$86):
//   $A040          column-loop head: the smoothing stage first (multi mode), else the world
//                  hook records the current cell, then SEP #$20
//   $A09F          the advance: offered to the smoothing stage (multi mode)
//   $A29A          the 2 x 2 block-index subroutine, done by the world hook; the kernel returns
//   $A053 $A05D $A06A $A078 $A081 $A09B   field accesses onto the world's slots (refused
//                  outside the field)
//   $A057 $A072 $A0A5 $A0AE               the width and height compares, the world's size
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/smoothing_stage.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

namespace {

// $A040/$A0C6: the stage takes whole cells when it can; otherwise the hook runs before the
// SEP, which the engine then performs.
uint32_t column_head(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t, uint32_t left,
                     bool single) {
  if (!single && world->active == 1)
    if (const uint32_t r = KvWorldGuestSmoothingStageStep(world, cpu, wram, left)) return r;
  if (left < 3) return KV_SITE_STOP;
  KvWorldGuestStepPrepared(world, cpu, wram);
  return 0;
}

uint32_t advance(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  return KvWorldGuestSmoothingStageStep(world, cpu, wram, budget);
}

KvKernelPolicy policy(uint16_t pc, uint8_t kind) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = kind;
  p.refuse_outside = 1;
  if (kind == KV_POLICY_NATIVE) p.native = column_head;
  if (kind == KV_POLICY_STAGE_OFFER) p.stage = advance;
  return p;
}

// Both passes' policies from pass 1's sites.
struct Policies {
  KvKernelPolicy list[2 * 12 + 1];
  constexpr size_t size() const { return sizeof(list) / sizeof(list[0]); }
};
Policies make_policies() {
  struct Site {
    uint16_t pc;
    uint8_t kind;
  };
  const Site sites[] = {
      {0xA040, KV_POLICY_NATIVE},   {0xA09F, KV_POLICY_STAGE_OFFER}, {0xA053, KV_POLICY_REDIRECT},
      {0xA05D, KV_POLICY_REDIRECT}, {0xA06A, KV_POLICY_REDIRECT},    {0xA078, KV_POLICY_REDIRECT},
      {0xA081, KV_POLICY_REDIRECT}, {0xA09B, KV_POLICY_REDIRECT},    {0xA057, KV_POLICY_REDIRECT},
      {0xA072, KV_POLICY_REDIRECT}, {0xA0A5, KV_POLICY_REDIRECT},    {0xA0AE, KV_POLICY_REDIRECT},
  };
  Policies out{};
  size_t n = 0;
  for (const Site &s : sites) {
    out.list[n++] = policy(s.pc, s.kind);
    out.list[n++] = policy(uint16_t(s.pc + 0x86), s.kind);
  }
  out.list[n++] = policy(0xA29A, KV_POLICY_HOOK_SUBROUTINE);
  return out;
}

const Policies s_policies = make_policies();

constexpr KvKernelRange kOwned[] = {{0xA02F, 0xA13A}};
constexpr KvKernelRange kExtra[] = {{0xA29A, 0xA29A}, {0xA2B8, 0xA2B8}};
constexpr uint16_t kEntries[] = {0xA02F, 0xA0B5};

// The accumulator immediates and the width each was built for.
constexpr KvKernelWidth kWidths[] = {
    {0xA035, 0}, {0xA04C, 1}, {0xA091, 0}, {0xA096, 0}, {0xA0A5, 0}, {0xA0AE, 0},
    {0xA0BB, 0}, {0xA0D2, 1}, {0xA117, 0}, {0xA11C, 0}, {0xA12B, 0}, {0xA134, 0},
};

// The block-index subroutine's hook leaves an 8-bit accumulator.
constexpr KvKernelCallReturn kCallReturns[] = {{0xA29A, 1}};

const KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d = KvBank3Descriptor("Smoothing", KvSwitchName(KvSw("KV_SMOOTHING_REFERENCE")));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  KvKernelList(d.extra, d.extra_count, kExtra);
  d.policies = s_policies.list;
  d.policy_count = s_policies.size();
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 2 * 65 + 2;
  KvKernelList(d.call_returns, d.call_return_count, kCallReturns);
  return d;
}();

KvKernel s_kernel{};

}  // namespace

KV_ENGINE_KERNEL(Smoothing, kDescriptor, s_kernel)

// The routine reads no ROM data: its operands come from the image the kernel was bound to.
uint32_t KvSmoothingStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (!rom) return 0;
  return KvKernelStep(&s_kernel, world, cpu, wram, s_kernel.rom, s_kernel.rom_size, budget);
}

uint32_t KvSmoothingInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  if (!rom) return 0;
  return KvKernelInstructionStep(&s_kernel, world, cpu, wram, s_kernel.rom, s_kernel.rom_size);
}
