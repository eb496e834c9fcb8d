// Native steps of the infrastructure and transport routines (bank 3) on the large world:
// the road traffic art step (plain and funded entries), the distance subroutine, and the
// transport routine's neighbour subroutine. Each performs a whole guest subroutine up to
// and including its return, leaves the registers, flags, work-RAM words and stack residue
// the guest code would, and returns the guest cycles used, or 0 (nothing changed) so that
// the kernel runs the instructions itself. A step is taken whole or not at all, so any
// split of a budget resumes at the same guest state.
//
// Entries (bank 3):
//   $A493  infrastructure_funded_road          road traffic art, guarded by road funding
//   $A503  infrastructure_road                 road traffic art
//   $A70C  KvWorldGuestInfrastructureStep      distance between the current cell and a target
//   $B370  KvWorldGuestTransportNeighborStep   one step from the current cell in direction A
#pragma once

#include <cstdint>

#include "sim/world/stage_contract.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

// $A493, $A503 and $A70C behind the CPU guards of the infrastructure routine.
uint32_t KvWorldGuestInfrastructureStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvWorldGuestTransportNeighborStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// The same step for the transport kernel's run at $B370, which has already established what
// no instruction of the run changes: world, CPU record and work RAM present, the world
// active, K = DB = 3, native mode, running, no NMI pending, PC = $B370. The rest of the
// guards are tested as above, and so are the switch and the budget.
uint32_t KvTransportNeighborInRun(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// The kernel's native site at $B370 (the engine's site convention): the step above, its
// cycles, or KV_SITE_STOP (the run ends there) where it declines or the run is a single step.
uint32_t KvTransportNeighborSite(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size, uint32_t left, bool single);
// Its register form for the translated code (KvKernelSiteRegsFn): the same step and cycles.
uint32_t KvTransportNeighborSiteRegs(KvWorld *world, const Interp816 *cpu, uint8_t *wram, KvSiteRegs *regs,
                                     uint32_t left);

// What the road art step would do; filled by infrastructure_road_plan, which changes nothing.
struct KvRoadPlan {
  int32_t column, row;  // half-grid cell
  uint32_t pos;         // its index in field 4
  uint32_t offset;      // T: byte offset one past the tile word written (at T - 2)
  uint8_t traffic;      // field 4 at pos
  uint8_t variant;      // $30, $40 or $50
  uint32_t cost;
};
// False (nothing planned) when the step cannot be taken within the budget.
bool infrastructure_road_plan(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, uint32_t budget,
                              KvRoadPlan *plan);
void infrastructure_road_publish(KvWorld *world, Interp816 *cpu, uint8_t *wram, const KvRoadPlan &plan);
uint32_t infrastructure_road(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t infrastructure_funded_road(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

// The transport neighbour's guest cycles per direction on worlds of 480 x 400 and larger.
inline constexpr uint32_t kKvTransportHugeCost[4] = {58, 65, 70, 70};
// The neighbour step as the translated code performs it (KvGridStepForm): the sites above do
// exactly this.
extern const KvGridStepForm kKvTransportNeighborForm;
