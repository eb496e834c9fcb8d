// The native development batch: while the development override repeats a zone routine, one
// call hands the CPU from one native stretch to the next (level routines, result test, draws,
// zone decision, zone control and quality, zone art and placement, the residential house
// steps) until the run returns from the zone routine, a native declines, or 500 stretches
// have run. Every native leaves the machine as the game's instructions would, so the game's
// code continues from wherever the batch stops.
//
// Each pass offers the PC, in this order, to: the first table (development step and zone
// decisions), the zoning-control group, the zone-decision returns, the driver group (math,
// housing, house site, accelerated zoning). After a pass, a result PC runs the native step
// once more and an exit PC asks the override whether another run follows.
#include "sim/stages/development.h"
#include "sim/world/stage_contract.h"
#include "sim/stages/zone_common.h"
#include "sim/stages/zone_stages.h"
#include "base/env_switch.h"

using namespace kv_zone;

bool KvDevelopmentDriverReference(void) { return KV_SWITCH_ON("KV_DEVELOPMENT_DRIVER_REFERENCE"); }

namespace {

constexpr int kPasses = 500;

bool batch_ready(const KvDevelopment *dev, const Interp816 *cpu) {
  if (dev->repeating != 1 || cpu->k != 3 || cpu->db != 3 || cpu->xf || cpu->e || cpu->d) return false;
  if (cpu->waiting || cpu->stopped || cpu->nmiWanted || (cpu->irqWanted && !cpu->i)) return false;
  const int32_t d = cpu->dp, s = cpu->sp;
  if (d < 32 || d > 8128 || s < 268 || s > 8191) return false;
  return s < d - 6 || s > d + 17;  // the natives' frame lies clear of the stack
}

// The first table: the development step, the zone decisions and the residential steps.
uint32_t first_table(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  switch (cpu->pc) {
    case 0x842F: case 0x8456: case 0x847A: case 0x907E: case 0x923D: case 0x927B: case 0x92DC: case 0x9327:
    case 0x93E5:
      return KvDevelopmentNativeStep(cpu, wram);
    case 0x926F: case 0x931B: case 0x93D1:
      if (const uint32_t c = KvDevelopmentNativeStep(cpu, wram)) return c;
      return attempt_transport(cpu, wram);
    case 0x9283: case 0x932F: case 0x93ED:
      return zone_decision(world, cpu, wram, rom, rom_size);
    case 0x9388:
      if (const uint32_t c = free_house_capacity(world, cpu, wram)) return c;
      return KvDevelopmentNativeStep(cpu, wram);
    case 0x961D: return density_delta(world, cpu, wram);
    case 0x9659:
      if (const uint32_t c = decline_empty(cpu, wram)) return c;
      return free_house_decline(world, cpu, wram, rom, rom_size);
    case 0x970B: return house_remove(world, cpu, wram, rom, rom_size);
    case 0x97C9: return house_builder_frame(cpu, wram);
    case 0x97DB: return house_candidate(world, cpu, wram, rom, rom_size);
    default: return 0;
  }
}

// The returns around the zone art: PLD and RTS at $99BE, RTS at $99BF and at $90A6.
uint32_t art_return(Interp816 *cpu, uint8_t *wram) {
  const uint16_t pc = cpu->pc;
  if (pc != 0x99BE && pc != 0x99BF && pc != 0x90A6) return 0;
  if (cpu->sp > 0x1FFB) return 0;
  uint32_t c = 6;
  if (pc == 0x99BE) {
    cpu->dp = word(wram, uint32_t(cpu->sp) + 1);
    cpu->sp = uint16_t(cpu->sp + 2);
    set_nz(cpu, cpu->dp);
    c = 11;
  }
  rts(cpu, wram);
  cpu->cyclesUsed = 6;
  return c;
}

uint32_t control_group(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  const uint16_t pc = cpu->pc;
  uint32_t c = 0;
  const KvStageKernelCalls &k = KvDispatchStageKernels();
  if (world && k.zoning_owns(pc)) c = k.zoning_control(world, cpu, wram, rom, 4096);
  if (!c && world && pc == 0x9468) c = k.zoning_quality(world, cpu, wram, 4096);
  if (!c && pc >= 0x98B8 && pc <= 0x99BF) c = KvWorldGuestZoneArtStep(world, cpu, wram, rom, rom_size, 4096);
  if (!c && (pc == 0x9940 || pc == 0x9952 || pc == 0x998B))
    c = KvWorldGuestZoneReplacementStep(world, cpu, wram, rom, rom_size, 4096);
  if (!c) c = art_return(cpu, wram);
  return c;
}

uint32_t decision_group(Interp816 *cpu, uint8_t *wram) {
  if (cpu->pc == 0x93DB) {
    cpu->pc = 0x9447;
    cpu->cyclesUsed = 3;
    return 3;
  }
  if (cpu->pc == 0x9732 && cpu->sp <= 0x1FFD) {
    const uint16_t ret = word(wram, uint32_t(cpu->sp) + 1);
    if (ret == 0x9446 || ret == 0x93DA) {
      rts(cpu, wram);
      cpu->cyclesUsed = 6;
      return 6;
    }
  }
  return 0;
}

uint32_t driver_group(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  const uint16_t pc = cpu->pc;
  uint32_t c = 0;
  const KvStageKernelCalls &k = KvDispatchStageKernels();
  if (k.math_rng_owns(pc) || k.math_divide_owns(pc)) c = k.math_batch(cpu, wram, 4096);
  if (!c && pc == 0x9A3E) c = KvWorldGuestHousingStep(world, cpu, wram, 512);
  if (!c && pc == 0x987F && world) c = KvWorldGuestHouseSiteStep(world, cpu, wram, rom, rom_size, 512);
  if (!c && world && k.zoning_owns(pc)) c = k.zoning_accelerated(world, cpu, wram, rom, 4096);
  return c;
}

}  // namespace

uint32_t KvDevelopmentNativeBatch(KvDevelopment *dev, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                  const uint8_t *rom, uint32_t rom_size) {
  if (!dev || !cpu || !wram || !batch_ready(dev, cpu)) return 0;
  const bool control = !KvDispatchStageKernels().zone_control_reference();
  const bool decisions = !decision_reference();
  const bool driver = !KvDevelopmentDriverReference();
  uint32_t total = 0;
  for (int pass = 0; pass < kPasses && dev->repeating == 1; ++pass) {
    const uint16_t pc = cpu->pc;
    const KvCounterFn clock = KvDevelopmentProfileClock();
    const uint64_t start = clock ? clock() : 0;
    uint32_t c = first_table(world, cpu, wram, rom, rom_size);
    if (!c && control) c = control_group(world, cpu, wram, rom, rom_size);
    if (!c && decisions) c = decision_group(cpu, wram);
    if (!c && driver) c = driver_group(world, cpu, wram, rom, rom_size);
    if (clock) KvDevelopmentProfileAdd(pc, clock() - start);
    if (!c) break;
    total += c;
    if (cpu->pc == dev->result_pc) {
      const uint32_t r = KvDevelopmentNativeStep(cpu, wram);
      if (!r) break;
      total += r;
    }
    if (cpu->pc == dev->exit_pc) {
      const uint16_t next = KvDevelopmentStepWorld(dev, world, wram, cpu->pc, cpu->dp, cpu->sp, 1);
      if (next == cpu->pc) break;
      cpu->pc = next;
      cpu->mf = cpu->xf = 0;
    }
  }
  return total;
}
