// The Service kernel: the game's two service-coverage smoothing routines in bank 3
// ($A14D-$A1CB for field 10, $A1CC-$A24A for field 11, the same code $7F bytes apart). Each
// computes every cell of its field into the scratch field 16 (half the cell plus a rounded
// quarter of its neighbours) and copies field 16 back. It runs on the kernel engine in the
// loop form and needs an active world.
//
// Sites with the kernel's own handling (routine 2: the same plus $7F):
//   $A164          column-loop head: the native stage (span, else one cell) with the budget
//                  left; else the world hook records the cell, then LDA $02
//   $A1A6          advance: the native stage; else INC $00 (on 3840 x 3200 the call ends, so
//                  the per-instruction hook advances the 16-bit counters)
//   $A1B8          the world hook (field byte index), then LDX #$0000
//   $A1BB          copy-loop head: the native stage; else LDA field 16,X onto the world
//   $A1C5          the copy's bound: CPX #size of field 16, or on 1920 x 1600 and up the
//                  world hook's compare fused with the BNE after it
//   $A2D7          block-index subroutine whose body the world hook does; the kernel returns
// The neighbours' and the result's field accesses go onto the world's slots, and the width
// and height compares take the world's field size.
#include <cstdint>

#include "sim/world/guest_window.h"
#include "sim/kernels/kernel_drive.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/service_stage.h"
#include "sim/world/world_hook.h"

namespace {

// ---- the descriptor ---------------------------------------------------------------------

constexpr KvKernelRange kOwned[] = {{0xA14D, 0xA24A}};
constexpr KvKernelRange kExtra[] = {{0xA2D7, 0xA2D7}, {0xA2F4, 0xA2F4}};
constexpr uint16_t kEntries[] = {0xA14D, 0xA1CC};

constexpr KvKernelPolicy Site(uint16_t pc) {
  return {pc, KV_POLICY_KERNEL_SITE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
}
constexpr KvKernelPolicy Redirect(uint16_t pc) {
  return {pc, KV_POLICY_REDIRECT, 0, 0, 1, 0, 0, 0, 0, nullptr, nullptr};
}
constexpr KvKernelPolicy Hook(uint16_t pc) {
  return {pc, KV_POLICY_HOOK_SUBROUTINE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
}

// Routine 1's sites; routine 2 has each plus $7F.
constexpr uint16_t kOwnSites[] = {0xA164, 0xA1A6, 0xA1B8, 0xA1BB, 0xA1C5};
// Field accesses (ADC, LDA, STA long,X) and the width and height compares.
constexpr uint16_t kRedirects[] = {0xA178, 0xA182, 0xA18B, 0xA195, 0xA19B, 0xA1A0, 0xA1BF,
                                   0xA17C, 0xA18F, 0xA1AA, 0xA1B2};

constexpr size_t kPolicyCount = 2 * (sizeof kOwnSites / 2 + sizeof kRedirects / 2) + 1;

struct Policies {
  KvKernelPolicy p[kPolicyCount];
  constexpr Policies() : p{} {
    size_t n = 0;
    for (uint16_t base = 0; base <= 0x7F; base = uint16_t(base + 0x7F)) {
      for (uint16_t pc : kOwnSites) p[n++] = Site(uint16_t(pc + base));
      for (uint16_t pc : kRedirects) p[n++] = Redirect(uint16_t(pc + base));
    }
    p[n++] = Hook(0xA2D7);
  }
};
constexpr Policies kPolicies;

// The width each accumulator-immediate site was built for (routine 1; routine 2 likewise).
constexpr KvKernelWidth kWidths[] = {{0xA153, 0}, {0xA170, 0}, {0xA1AA, 1}, {0xA1B2, 1},
                                     {0xA1D2, 0}, {0xA1EF, 0}, {0xA229, 1}, {0xA231, 1}};
// The block-index hook returns with an 8-bit accumulator.
constexpr KvKernelCallReturn kCallReturns[] = {{0xA2D7, 1}};

bool entry(const KvWorld *, const Interp816 *cpu, const uint8_t *, uint32_t) {
  return !cpu->xf && !KvServiceReference();
}

constexpr KvKernelDescriptor kDescriptor = [] {
  // KV_SERVICE_REFERENCE is read by the stage (the entry test).
  KvKernelDescriptor d = KvBank3Descriptor("Service", nullptr);
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  KvKernelList(d.extra, d.extra_count, kExtra);
  d.policies = kPolicies.p;
  d.policy_count = kPolicyCount;
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 62 * 2 + 2;
  KvKernelList(d.call_returns, d.call_return_count, kCallReturns);
  d.entry = entry;
  return d;
}();

KvKernel s_kernel{};

// ---- own sites ----------------------------------------------------------------------------

struct Call {
  KvWorld *world;
  Interp816 *cpu;
  uint8_t *wram;
  const uint8_t *rom;

  // The instruction at PC with its operand or field access onto the world, as the guest
  // window maps it; refused when the access lies outside the field.
  KvOwnResult windowed(uint32_t left, bool single) {
    KvWorldGuest w{};
    KvWorldGuestBeginPrepared(&w, world, cpu, rom, s_kernel.rom_size);
    if (w.active && !w.data) return {0, KvOwnNext::End};
    const uint32_t c = KvKernelPerformWindow(cpu, wram, rom, s_kernel.rom_size, left, &w);
    return {c, c && !single ? KvOwnNext::Continue : KvOwnNext::End};
  }

  // The native stage with the budget left (multi mode only).
  uint32_t stage(uint32_t left, bool single) {
    return single ? 0 : KvWorldGuestServiceStageStep(world, cpu, wram, left);
  }

  KvOwnResult operator()(uint16_t pc, uint32_t left, bool single) {
    const uint16_t at = pc >= 0xA1CC ? uint16_t(pc - 0x7F) : pc;
    const uint32_t cls = KvWorldClass(world);
    switch (at) {
      case 0xA164: {
        if (const uint32_t r = stage(left, single)) return {r, cpu->xf ? KvOwnNext::End : KvOwnNext::Continue};
        if (left < 3u + ((cpu->dp & 0xFF) ? 1 : 0)) return {0, KvOwnNext::End};
        KvWorldGuestStepPrepared(world, cpu, wram);  // records the cell; changes no register
        return {0, KvOwnNext::Engine};
      }
      case 0xA1A6:
        if (const uint32_t r = stage(left, single)) return {r, cpu->xf ? KvOwnNext::End : KvOwnNext::Continue};
        // The 3840 x 3200 world walks 480 columns: its counters advance as words, which the
        // per-instruction hook does.
        if (cls == 5) return {0, KvOwnNext::End};
        return {0, KvOwnNext::Engine};
      case 0xA1B8:
        if (left < 3) return {0, KvOwnNext::End};
        KvWorldGuestStepPrepared(world, cpu, wram);
        return {0, KvOwnNext::Engine};
      case 0xA1BB:
        if (const uint32_t r = stage(left, single)) return {r, cpu->xf ? KvOwnNext::End : KvOwnNext::Continue};
        return windowed(left, single);
      case 0xA1C5: {
        if (cls < 4) return windowed(left, single);
        // The hook compares the field byte index, advanced by 2, with the size of field 16
        // and moves PC to the BNE; only the branch is charged.
        const uint32_t size = KvWorldFieldSizeWorld(world, 16);
        const uint32_t branch = world->field_index + 2 != size ? 3 : 2;
        if (left < branch) return {0, KvOwnNext::End};
        KvWorldGuestStepPrepared(world, cpu, wram);
        if (cpu->pc != uint16_t(pc + 3)) return {0, KvOwnNext::End};
        const uint32_t c = KvKernelPerformOne(cpu, wram, rom, s_kernel.rom_size, left);
        return {c, c && !single ? KvOwnNext::Continue : KvOwnNext::End};
      }
      default:
        return {0, KvOwnNext::Engine};
    }
  }
};

uint32_t run(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget, bool single) {
  if (!world || !cpu || !wram || !rom || !s_kernel.enabled || world->active != 1 || budget == 0) return 0;
  if (KvServiceReference() || cpu->k != 3 || cpu->db != 3 || cpu->e || cpu->d || cpu->xf) return 0;
  if (cpu->waiting || cpu->stopped || cpu->nmiWanted || (cpu->irqWanted && !cpu->i)) return 0;
  if (cpu->dp < 0x0020 || cpu->dp > 0x1FC0 || cpu->sp < 0x0100 || cpu->sp > 0x1FFD) return 0;
  if (!KvKernelOwns(&s_kernel, cpu->pc) && cpu->pc != 0xA2D7 && cpu->pc != 0xA2F4) return 0;
  return KvKernelDrive(&s_kernel, world, cpu, wram, rom, s_kernel.rom_size, budget, single,
                       Call{world, cpu, wram, rom});
}

}  // namespace

bool KvServiceOwns(uint32_t pc) {
  return s_kernel.enabled && pc <= 0xFFFF && KvKernelDescriptorOwns(&kDescriptor, uint16_t(pc));
}

uint32_t KvServiceStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  return run(world, cpu, wram, rom, budget, false);
}

uint32_t KvServiceInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  return run(world, cpu, wram, rom, 0xFFFFFFFFu, true);
}

extern const KvDispatchKernel kKvServiceKernel = {KvServiceOwns, KvServiceStep, KvServiceInstructionStep,
                                                   &kDescriptor, &s_kernel};
