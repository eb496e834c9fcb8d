// Generated simulation stage kernels: the record each kernel gives the dispatcher, and the
// functions of each kernel by its own name.
//
// Every kernel is one file in this directory that defines its record below and the
// functions of its name, and takes its slot on one line of the dispatcher's table
// (sim/routing/dispatch_table.cpp). A kernel that is not built yet has no file: its slot is empty,
// it owns nothing and takes nothing, and its names below are declared only. Callers outside
// the kernels reach them through the dispatcher (KvDispatchOwns, KvDispatchKernelStep).
//
// A kernel run by the table-driven engine (sim/kernels/engine/engine.h), in its file land.cpp:
//   namespace {
//   constexpr KvKernelRange kOwned[] = {{0x9CDF, 0x9E61}, {0x9E8D, 0x9E8D}};
//   ...
//   constexpr KvKernelDescriptor kDescriptor = [] {
//     KvKernelDescriptor d = KvBank3Descriptor("Land", ...);  // the shared defaults
//     KvKernelList(d.owned, d.owned_count, kOwned);
//     ...
//   }();
//   KvKernel s_kernel;  // bound to the ROM image by the dispatcher
//   }  // namespace
//   KV_ENGINE_KERNEL(Land, kDescriptor, s_kernel)  // kKvLandKernel and KvLandOwns
// and its line in the dispatcher's table: t.land = kKvLandKernel;
#pragma once

#include <cstdint>

#include "sim/world/stage_contract.h"
#include "sim/kernels/engine/engine_run.h"
#include "snes/cpu.h"
#include "base/env_switch.h"

struct KvWorld;

// The dispatcher's record of an engine kernel (its descriptor and the record it is bound
// into) and its ownership under its name, read from the descriptor's owned ranges.
#define KV_ENGINE_KERNEL(Name, descriptor, kernel)                                                     \
  const KvDispatchKernel kKv##Name##Kernel = {nullptr, nullptr, nullptr, &(descriptor), &(kernel)};      \
  bool Kv##Name##Owns(uint32_t pc) { return pc <= 0xFFFF && KvKernelDescriptorOwns(&(descriptor), uint16_t(pc)); }

// Step and InstructionStep of an engine kernel under its name, only on the image the kernel
// was bound to, whose size the bind knows.
#define KV_ENGINE_KERNEL_BOUND_STEPS(Name, kernel)                                                            \
  uint32_t Kv##Name##Step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) { \
    if (!rom || rom != (kernel).rom) return 0;                                                                  \
    return KvKernelStep(&(kernel), world, cpu, wram, rom, (kernel).rom_size, budget);                           \
  }                                                                                                             \
  uint32_t Kv##Name##InstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {      \
    if (!rom || rom != (kernel).rom) return 0;                                                                  \
    return KvKernelInstructionStep(&(kernel), world, cpu, wram, rom, (kernel).rom_size);                        \
  }

// A kernel's off-switch is named once, in its descriptor: the engine reads it there, and so
// does the kernel's own file. The switch's text (null: unset, or the kernel has none), and
// whether it turns the kernel off ("1...").
inline const char *KvKernelSwitchText(const KvKernelDescriptor &descriptor) {
  KvSwitchId id;
  return descriptor.reference_switch && KvSwitchLookup(descriptor.reference_switch, &id) ? KvSwitchText(id) : nullptr;
}
inline bool KvKernelSwitchedOff(const KvKernelDescriptor &descriptor) {
  return KvSwitchValueOn(KvKernelSwitchText(descriptor), KvSwitchKind::OnePrefix);
}

extern const KvDispatchKernel kKvPostpassKernel, kKvSweepKernel, kKvZoningKernel, kKvServiceKernel,
    kKvSmoothingKernel, kKvDensityKernel, kKvPowerTraversalKernel, kKvLandKernel, kKvTransportKernel,
    kKvInfrastructureKernel, kKvTileLookupKernel;

// Bank-03 power traversal ($AFFD-$B0DC, $B0E5-$B11F, $B151).
bool KvPowerTraversalOwns(uint32_t pc);
uint64_t KvPowerTraversalStageSpans(void);
uint64_t KvPowerTraversalStageClocks(void);
// Bank-03 sweep ($8297-$842E, $84C3, $84EA).
bool KvSweepOwns(uint32_t pc);
// Bank-01 tile lookup ($C772-$C806).
bool KvTileLookupOwns(uint32_t pc);
// The tile lookup natively within the budget; 0 = not taken.
uint32_t KvTileLookupStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                          uint32_t budget);
uint32_t KvTileLookupInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size);

// Bank-03 stage kernels: Step runs within the budget, InstructionStep one instruction (or
// block); both return the guest cycles used, 0 when nothing ran and nothing changed.
// Postpass ($88F3-$894B, $B66A-$B6BC; the dispatcher tests the ranges itself).
uint32_t KvPostpassStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvPostpassInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram);
uint32_t KvSweepStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvSweepInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
uint32_t KvPowerTraversalStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvPowerTraversalInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
// Zoning ($9468-$961C, $9653-$9732, $9745-$97C8) and its hand-built quality and control steps.
bool KvZoningOwns(uint32_t pc);
uint32_t KvZoningStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvZoningInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
uint32_t KvZoningQualityStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvZoningControlStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
bool KvSmoothingOwns(uint32_t pc);
uint32_t KvSmoothingStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvSmoothingInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
bool KvServiceOwns(uint32_t pc);
uint32_t KvServiceStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvServiceInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
bool KvDensityOwns(uint32_t pc);
uint32_t KvDensityStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvDensityInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
// Land ($9CDF-$9E61, $9E8D), Transport and Infrastructure.
bool KvLandOwns(uint32_t pc);
uint32_t KvLandStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvLandInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram);
bool KvTransportOwns(uint32_t pc);
uint32_t KvTransportStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvTransportInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
bool KvInfrastructureOwns(uint32_t pc);
uint32_t KvInfrastructureStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t KvInfrastructureInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);
