// The Zoning kernel: the zone-quality routine ($9468) and the zone-control routines up to
// $97C8, run by the engine.
//
// Sites with the kernel's own handling (bank 3):
//   $849E $84C4 $A29A   subroutines whose body the world hook does; the kernel returns (6)
//   $9479 $94A3 $94CC $9575 $9511 $953C $95A6 $95D1 $96B8 $9712   LDA long,X onto the world
//   $947E               SBC long,X onto field 2
//   $96CA $9725         STA long,X onto the map (a store no window takes is dropped)
//   $96B4 $970E         ADC $9733,Y: the footprint table, rewritten for the world's row stride
//
// KV_ZONING_REFERENCE: "0" runs the kernel everywhere, "1" nowhere; unset (or any other
// value) runs it only for the development batch (KvZoningAcceleratedStep).
#include "sim/kernels/zoning.h"

#include "sim/world/guest_window.h"
#include "sim/kernels/kernel_services.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

namespace {

// 0 everywhere, 1 nowhere, 2 only in the development batch (the descriptor's switch).
int zoning_switch();

// ADC (or SBC) of an operand in the accumulator's width; binary mode.
void add(Interp816 *cpu, uint16_t value, bool subtract) {
  if (cpu->mf) {
    const uint8_t a = uint8_t(cpu->a), b = uint8_t(subtract ? ~value : value);
    const uint32_t s = uint32_t(a) + b + cpu->c;
    cpu->v = ((~(a ^ b) & (a ^ s)) >> 7) & 1;
    cpu->c = s > 0xFF;
    cpu->a = uint16_t((cpu->a & 0xFF00) | uint8_t(s));
    cpu->n = (s >> 7) & 1;
    cpu->z = uint8_t(s) == 0;
  } else {
    const uint16_t b = subtract ? uint16_t(~value) : value;
    const uint32_t s = uint32_t(cpu->a) + b + cpu->c;
    cpu->v = ((~(cpu->a ^ b) & (cpu->a ^ s)) >> 15) & 1;
    cpu->c = s > 0xFFFF;
    cpu->a = uint16_t(s);
    cpu->n = (s >> 15) & 1;
    cpu->z = uint16_t(s) == 0;
  }
}

// LDA, SBC and STA long,X at the bank-$7F sites, through a window prepared for the
// instruction.
uint32_t window_access(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                       uint32_t left, bool) {
  (void)wram;
  const uint32_t cost = cpu->mf ? 5 : 6;
  if (left < cost) return KV_SITE_STOP;
  KvWorldGuest window{};
  KvWorldGuestBeginPrepared(&window, world, cpu, rom, rom_size);
  const uint16_t pc = cpu->pc;
  if (pc == 0x96CA || pc == 0x9725) {
    KvWorldGuestWrite(&window, window.base, uint8_t(cpu->a));
    if (!cpu->mf) KvWorldGuestWrite(&window, window.base + 1, uint8_t(cpu->a >> 8));
  } else {
    uint16_t v = 0;
    if (window.active && window.data) v = uint16_t(window.data[0] | (window.length > 1 ? window.data[1] << 8 : 0));
    if (cpu->mf) v &= 0xFF;
    if (pc == 0x947E) {
      add(cpu, v, true);
    } else {
      cpu->a = cpu->mf ? uint16_t((cpu->a & 0xFF00) | v) : v;
      cpu->n = cpu->mf ? (v >> 7) & 1 : v >> 15;
      cpu->z = v == 0;
    }
  }
  cpu->pc = uint16_t(pc + 4);
  cpu->cyclesUsed = uint8_t(cost);
  return cost;
}

// ADC $9733,Y: the footprint offsets, rewritten for the world's row stride.
uint32_t footprint(KvWorld *world, Interp816 *cpu, uint8_t *, const uint8_t *rom, uint32_t rom_size, uint32_t left,
                   bool) {
  if (cpu->y > 17) return KV_SITE_STOP;
  const uint32_t cost = cpu->mf ? 4 : 5;
  const uint32_t at = 0x19733u + cpu->y;
  if (left < cost || at + 1 >= rom_size) return KV_SITE_STOP;
  uint16_t v = rom[at];
  if (!cpu->mf) {
    v = uint16_t(v | rom[at + 1] << 8);
    if (v != 0xFFFF) v = uint16_t(v % 240 + (v / 240) * (2 * KvWorldWidth(world)));
  }
  add(cpu, v, false);
  cpu->pc = uint16_t(cpu->pc + 3);
  cpu->cyclesUsed = uint8_t(cost);
  return cost;
}

KvKernelPolicy policy(uint16_t pc, uint8_t kind, KvKernelSiteFn native = nullptr) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = kind;
  p.native = native;
  return p;
}

const KvKernelPolicy kPolicies[] = {
    policy(0x849E, KV_POLICY_HOOK_SUBROUTINE),       policy(0x84C4, KV_POLICY_HOOK_SUBROUTINE),
    policy(0xA29A, KV_POLICY_HOOK_SUBROUTINE),       policy(0x9479, KV_POLICY_NATIVE, window_access),
    policy(0x947E, KV_POLICY_NATIVE, window_access), policy(0x94A3, KV_POLICY_NATIVE, window_access),
    policy(0x94CC, KV_POLICY_NATIVE, window_access), policy(0x9511, KV_POLICY_NATIVE, window_access),
    policy(0x953C, KV_POLICY_NATIVE, window_access), policy(0x9575, KV_POLICY_NATIVE, window_access),
    policy(0x95A6, KV_POLICY_NATIVE, window_access), policy(0x95D1, KV_POLICY_NATIVE, window_access),
    policy(0x96B8, KV_POLICY_NATIVE, window_access), policy(0x96CA, KV_POLICY_NATIVE, window_access),
    policy(0x9712, KV_POLICY_NATIVE, window_access), policy(0x9725, KV_POLICY_NATIVE, window_access),
    policy(0x96B4, KV_POLICY_NATIVE, footprint),     policy(0x970E, KV_POLICY_NATIVE, footprint),
};

constexpr KvKernelRange kOwned[] = {{0x9468, 0x961C}, {0x9653, 0x9732}, {0x9745, 0x97C8}};
constexpr KvKernelRange kExtra[] = {{0x849E, 0x849E}, {0x84C3, 0x84C3}, {0x84C4, 0x84C4},
                                    {0x84EA, 0x84EA}, {0xA29A, 0xA29A}, {0xA2B8, 0xA2B8}};
// The routines' entries: the quality routine, the three growth and three decline routines
// and the two placement calls; every one is entered with a 16-bit accumulator.
constexpr uint16_t kEntries[] = {0x9468, 0x9495, 0x9567, 0x95FC, 0x9653, 0x9659, 0x9745, 0x974B, 0x9794};
constexpr uint8_t kEntryM[] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr KvKernelWidth kWidths[] = {
    {0x9484, 1}, {0x9489, 1}, {0x948E, 1}, {0x94A7, 1}, {0x94C3, 1}, {0x94D0, 1}, {0x94D8, 1}, {0x94DF, 1},
    {0x94FE, 1}, {0x9584, 1}, {0x9593, 1}, {0x9617, 1}, {0x9678, 1}, {0x967C, 1}, {0x96E2, 1}, {0x96EC, 1},
    {0x96F3, 1}, {0x977A, 1}, {0x978E, 1}, {0x97AF, 1}, {0x97C3, 1},
    {0x94B0, 0}, {0x94B7, 0}, {0x94EA, 0}, {0x9509, 0}, {0x9515, 0}, {0x9518, 0}, {0x951D, 0}, {0x952B, 0},
    {0x9531, 0}, {0x9540, 0}, {0x9543, 0}, {0x9548, 0}, {0x9556, 0}, {0x955C, 0}, {0x959E, 0}, {0x95AA, 0},
    {0x95AD, 0}, {0x95B2, 0}, {0x95C0, 0}, {0x95C6, 0}, {0x95D5, 0}, {0x95D8, 0}, {0x95DD, 0}, {0x95EB, 0},
    {0x95F1, 0}, {0x9600, 0}, {0x960A, 0}, {0x9653, 0}, {0x965E, 0}, {0x9663, 0}, {0x9668, 0}, {0x966D, 0},
    {0x9691, 0}, {0x9699, 0}, {0x96BC, 0}, {0x96C1, 0}, {0x9716, 0}, {0x971B, 0}, {0x9722, 0}, {0x9745, 0},
    {0x9750, 0}, {0x9755, 0}, {0x975A, 0}, {0x975F, 0}, {0x9768, 0}, {0x9781, 0}, {0x9786, 0}, {0x9798, 0},
    {0x97A0, 0}, {0x97B6, 0}, {0x97BB, 0},
};

// The accumulator width after the calls: the block index and the quality routine leave it
// 8-bit, the cell subroutines, the placement and the art routines 16-bit, the density
// delta 8-bit; the random numbers restore the caller's.
constexpr KvKernelCallReturn kCallReturns[] = {{0xA29A, 1}, {0x849E, 0}, {0x84C4, 0}, {0x9468, 1}, {0x9940, 0},
                                               {0x98B8, 0}, {0x98DD, 0}, {0x9906, 0}, {0x961D, 1}};

bool entry(const KvWorld *, const Interp816 *cpu, const uint8_t *, uint32_t) { return !cpu->xf; }

constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d = KvBank3Descriptor("Zoning", KvSwitchName(KvSw("KV_ZONING_REFERENCE")));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  d.entry_m = kEntryM;
  KvKernelList(d.extra, d.extra_count, kExtra);
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.widths_enforced = 1;
  d.expected_sites = 354 + 6;
  KvKernelList(d.call_returns, d.call_return_count, kCallReturns);
  d.entry = entry;
  return d;
}();

int zoning_switch() {
  static const int value = [] {
    const char *v = KvKernelSwitchText(kDescriptor);
    return v && v[0] == '0' ? 0 : v && v[0] == '1' ? 1 : 2;
  }();
  return value;
}

KvKernel s_kernel{};

uint32_t step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  return KvZoningStep(world, cpu, wram, rom, budget);
}
uint32_t instruction(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  return KvZoningInstructionStep(world, cpu, wram, rom);
}
bool owns(uint32_t pc) { return KvZoningOwns(pc); }

constexpr uint32_t kRomSize = 0x80000;

}  // namespace

const KvDispatchKernel kKvZoningKernel = {owns, step, instruction, &kDescriptor, &s_kernel};

const KvKernelDescriptor *KvZoningDescriptor(void) { return &kDescriptor; }

bool KvZoningEnabled(void) { return s_kernel.enabled; }

bool KvZoningOwns(uint32_t pc) { return pc <= 0xFFFF && KvKernelDescriptorOwns(&kDescriptor, uint16_t(pc)); }

uint32_t KvZoningStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (zoning_switch() != 0) return 0;
  return KvKernelStep(&s_kernel, world, cpu, wram, rom, kRomSize, budget);
}

uint32_t KvZoningInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  if (zoning_switch() != 0) return 0;
  return KvKernelInstructionStep(&s_kernel, world, cpu, wram, rom, kRomSize);
}

uint32_t KvZoningAcceleratedStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (zoning_switch() == 1) return 0;
  return KvKernelStep(&s_kernel, world, cpu, wram, rom, kRomSize, budget);
}
