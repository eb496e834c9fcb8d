// Kernel dispatcher.
#include "sim/kernel_dispatch.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "sim/kernels/engine.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/crime_stage.h"
#include "sim/stages/land_stage.h"
#include "sim/stages/density_stage.h"
#include "sim/stages/power_stage.h"
#include "sim/stages/service_stage.h"
#include "sim/stages/smoothing_stage.h"
#include "sim/stages/sweep_stage.h"
#include "sim/stages/network_steps.h"
#include "sim/world/world_hook.h"
#include "sim/stages/zone_stages.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

constexpr uint32_t kRomSize = 524288;

struct Stretch {
  uint16_t start, stop;
};
constexpr Stretch kStretches[] = {{0x9C77, 0x9CB0}, {0x9CDF, 0x9DC9}, {0x9EB0, 0x9F47}, {0xA040, 0xA09F},
                                  {0xA0C6, 0xA125}};

bool spatial_continuation_enabled() { return !KvSpatialContinuationReference(); }


bool cpu_ready(const Interp816 *cpu) {
  return cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d && !cpu->xf && !cpu->nmiWanted &&
         (!cpu->irqWanted || cpu->i);
}

// Layout diagnostics (KV_KERNEL_LAYOUT), each kind a limited number of lines.
__attribute__((noinline)) void layout(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram,
                                      uint32_t rom_size, uint32_t budget) {
  if (cpu->k != 3) return;
  static int crime = 16, kernel = 24, diffusion = 12, field = 12;
  const uint16_t pc = cpu->pc, D = cpu->dp;
  const unsigned p = interp816_getFlags(cpu);
  if ((pc == 0x9F47 || pc == 0x9EB0) && crime > 0) {
    --crime;
    std::fprintf(stderr, "[crime layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d wait=%d stop=%d budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, cpu->waiting, cpu->stopped, budget, kv_wram_word(wram, D + 8u),
                 kv_wram_word(wram, D + 10u), p);
  } else if ((pc == 0x9C3B || pc == 0x9CDF || pc == 0x9D30) && kernel > 0) {
    --kernel;
    std::fprintf(stderr, "[kernel layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d wait=%d stop=%d budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, cpu->waiting, cpu->stopped, budget, kv_wram_word(wram, D + 8u),
                 kv_wram_word(wram, D + 10u), p);
  } else if ((pc == 0xA09F || pc == 0xA040) && diffusion > 0) {
    --diffusion;
    std::fprintf(stderr,
                 "[diffusion layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d active=%d rom=%zu budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, world->active, size_t(rom_size), budget, kv_wram_word(wram, D),
                 kv_wram_word(wram, D + 2u), p);
  } else if (pc == 0xB676 && field > 0) {
    --field;
    std::fprintf(stderr, "[field layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d active=%d budget=%u index=%u/%u flags=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, world->active, budget, cpu->x, world->field_index, p);
  }
}

// ---- The callee table ----------------------------------------------------------------------

bool postpass_range(uint32_t pc) { return (pc >= 0x88F3 && pc <= 0x894B) || (pc >= 0xB66A && pc <= 0xB6BC); }

uint32_t house_site(KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  return KvWorldGuestHouseSiteStep(w, c, m, r, kRomSize, b);
}
uint32_t housing(KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *, uint32_t b) {
  return KvWorldGuestHousingStep(w, c, m, b);
}
uint32_t field_sweep(KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *, uint32_t b) {
  return KvFieldSweep(w, c, m, b);
}
uint32_t field_words(KvWorld *w, Interp816 *c, uint8_t *, const uint8_t *, uint32_t b) {
  return KvFieldWords(w, c, b);
}
uint32_t fill_coverage(KvWorld *w, Interp816 *c, uint8_t *, const uint8_t *, uint32_t b) {
  return coverage_clear(w, c, b);
}
uint32_t copy_coverage(KvWorld *w, Interp816 *c, uint8_t *, const uint8_t *, uint32_t b) {
  return service_copy(w, c, b);
}

// The land stage's and the network steps take no ROM.
template <uint32_t (*Fn)(KvWorld *, Interp816 *, uint8_t *, uint32_t)>
uint32_t without_rom(KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *, uint32_t b) {
  return Fn(w, c, m, b);
}

// The dispatcher's table. Every stage kernel is one file under sim/kernels/ that defines
// its record (a KvDispatchKernel named kKv<Name>Kernel, declared in
// sim/kernels/kernel_services.h: a descriptor and a KvKernel for the table-driven engine,
// or the three functions of a hand-written kernel) and takes its slot on one line below.
// Adding a kernel = its file + its line here. Nothing else in the program routes a
// kernel's addresses: the paths below, the frame executor, the lanes and the construction
// job all ask this table. A slot without a line owns nothing.
KvDispatchTable default_table() {
  KvDispatchTable t{};
  // Stage kernels.
  t.postpass = kKvPostpassKernel;
  t.land = kKvLandKernel;
  t.tile_lookup = kKvTileLookupKernel;
  t.sweep = kKvSweepKernel;
  t.power_traversal = kKvPowerTraversalKernel;
  t.transport = kKvTransportKernel;
  t.infrastructure = kKvInfrastructureKernel;
  t.zoning = kKvZoningKernel;
  t.zoning_control = KvZoningControlStep;
  t.zoning_quality = without_rom<KvZoningQualityStep>;
  t.service = kKvServiceKernel;
  t.smoothing = kKvSmoothingKernel;
  t.density = kKvDensityKernel;
  // Native stages.
  t.house_site = house_site;
  t.housing = housing;
  t.house_art = KvWorldGuestHouseArtStep;
  t.zone_art = KvWorldGuestZoneArtStep;
  t.zone_replacement = KvWorldGuestZoneReplacementStep;
  t.land_value_call = without_rom<land_value_call>;
  t.empty_terrain_cell = without_rom<empty_terrain_cell>;
  t.land_value_cell = without_rom<land_value_cell>;
  t.land_value_begin = without_rom<land_value_begin>;
  t.land_value_resume = without_rom<land_value_resume>;
  t.land_value_return = without_rom<land_value_return>;
  t.sweep_cell = KvWorldGuestSweepStageStep;
  t.field_sweep = field_sweep;
  t.field_words = field_words;
  t.power_visit = KvPowerVisitOrWalk;
  t.power_search = KvPowerSearchOrWalk;
  t.power_neighbor = KvPowerNeighbor;
  t.infrastructure_step = without_rom<KvWorldGuestInfrastructureStep>;
  t.transport_neighbor = without_rom<KvWorldGuestTransportNeighborStep>;
  t.coverage_clear = fill_coverage;
  t.coverage_pack = without_rom<coverage_pack>;
  t.service_field_span = without_rom<service_field_span>;
  t.service_cell = without_rom<service_cell>;
  t.service_copy = copy_coverage;
  t.crime_field_span = without_rom<crime_field_span>;
  t.crime_cell = without_rom<crime_cell>;
  t.vacant_crime_cell = without_rom<vacant_crime_cell>;
  t.terrain_quality_span = without_rom<terrain_quality_span>;
  t.terrain_quality_cell = without_rom<terrain_quality_cell>;
  t.zone_score = without_rom<zone_score>;
  t.spatial_advance = without_rom<spatial_advance>;
  t.pollution_cell = without_rom<pollution_cell>;
  t.diffusion_field_span = without_rom<diffusion_field_span>;
  t.diffusion_cell = without_rom<diffusion_cell>;
  t.diffusion_begin = without_rom<diffusion_begin>;
  t.diffusion_resume = without_rom<diffusion_resume>;
  t.diffusion_stencil = without_rom<diffusion_stencil>;
  t.diffusion_finish = without_rom<diffusion_finish>;
  t.density_scan = density_scan;
  t.density_owner = without_rom<density_owner>;
  t.density_cell = without_rom<density_cell>;
  return t;
}

const KvDispatchTable s_default = default_table();
KvDispatchTable s_table = s_default;
const uint8_t *s_bound_rom = nullptr;
uint32_t s_bound_rom_size = 0;

// The table's member and the bank of each slot.
constexpr KvDispatchKernel KvDispatchTable::*kSlots[KV_KERNEL_SLOTS] = {
    &KvDispatchTable::postpass,        &KvDispatchTable::sweep,     &KvDispatchTable::zoning,
    &KvDispatchTable::service,         &KvDispatchTable::smoothing, &KvDispatchTable::density,
    &KvDispatchTable::power_traversal, &KvDispatchTable::land,      &KvDispatchTable::transport,
    &KvDispatchTable::infrastructure,  &KvDispatchTable::tile_lookup};
constexpr uint8_t kSlotBank[KV_KERNEL_SLOTS] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1};

// Binds the engine kernels of `t`, but none that `done` (when given) has bound already, so
// that a kernel in both tables decodes once and reports a disagreement once.
void bind(const KvDispatchTable &t, const KvDispatchTable *done = nullptr) {
  if (!s_bound_rom) return;
  for (auto slot : kSlots) {
    const KvDispatchKernel &k = t.*slot;
    bool bound = false;
    if (done)
      for (auto other : kSlots) bound = bound || ((*done).*other).engine == k.engine;
    if (k.engine && k.descriptor && !bound) KvKernelBind(k.engine, k.descriptor, s_bound_rom, s_bound_rom_size);
  }
}

bool owns(const KvDispatchKernel &k, uint32_t pc) {
  if (k.owns) return k.owns(pc);
  if (k.engine) return k.engine->enabled && pc <= 0xFFFF && KvKernelOwns(k.engine, uint16_t(pc));
  return false;
}

// The owners of every bank-3 PC under the default table, one lookup in place of asking each
// kernel: bit `slot` of s_owners[pc] is set when that kernel owns pc, and s_single[pc] is
// 1 + the slot whose single-instruction step takes pc (0: none). Forgotten with the map of
// the PCs below and at the same times, since a kernel's ownership follows its binding, and
// made again a PC at a time (s_owners_known) where a step first meets it: the steps that
// read it (the map's probe, the stretch, the single-instruction step) make their PC's first.
uint16_t s_owners[65536];
uint8_t s_single[65536];
uint8_t s_owners_known[65536 / 8];
bool s_owners_current = false;

bool owned(KvKernelSlot slot, uint32_t pc) {
  if (s_owners_current) {
    assert((s_owners_known[(pc & 0xFFFF) >> 3] >> (pc & 7) & 1) && "a PC's owners are read before they are made");
    return s_owners[pc & 0xFFFF] >> slot & 1;
  }
  return owns(s_table.*kSlots[slot], pc);
}

// The order in which the single-instruction step asks the kernels, with an active world.
constexpr KvKernelSlot kSingleOrder[] = {KV_KERNEL_ZONING,  KV_KERNEL_SERVICE,         KV_KERNEL_SMOOTHING,
                                         KV_KERNEL_POWER_TRAVERSAL, KV_KERNEL_DENSITY, KV_KERNEL_LAND,
                                         KV_KERNEL_INFRASTRUCTURE,  KV_KERNEL_TRANSPORT};

// Makes the owners of one PC (see s_owners).
__attribute__((noinline)) void make_owners(uint32_t pc) {
  uint16_t mask = 0;
  for (uint32_t slot = 0; slot < KV_KERNEL_SLOTS; ++slot)
    if (kSlotBank[slot] == 3 && slot != KV_KERNEL_POSTPASS && owns(s_table.*kSlots[slot], pc))
      mask = uint16_t(mask | 1u << slot);
  uint8_t single = 0;
  if (postpass_range(pc)) single = 1 + KV_KERNEL_POSTPASS;
  else if (mask >> KV_KERNEL_SWEEP & 1) single = 1 + KV_KERNEL_SWEEP;
  else
    for (KvKernelSlot slot : kSingleOrder)
      if (mask >> slot & 1) {
        single = uint8_t(1 + slot);
        break;
      }
  s_owners[pc] = mask;
  s_single[pc] = single;
  s_owners_known[pc >> 3] |= uint8_t(1u << (pc & 7));
}

// The owners of `pc` (bank 3) made, where the owner table follows the default table.
inline void know_owners(uint32_t pc) {
  pc &= 0xFFFF;
  if (s_owners_current && !(s_owners_known[pc >> 3] >> (pc & 7) & 1)) make_owners(pc);
}

// While a PC's bit of the map is made (see may_take), every callee the choice would call counts
// as reached and declines, so that nothing runs.
bool s_probing = false;
bool s_probe_reached = false;

uint32_t run(KvDispatchStepFn fn, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  if (s_probing) {
    s_probe_reached = s_probe_reached || fn;
    return 0;
  }
  return fn ? fn(w, c, m, r, b) : 0;
}
uint32_t run(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  if (s_probing) {
    s_probe_reached = s_probe_reached || k.step || k.engine;
    return 0;
  }
  if (k.step) return k.step(w, c, m, r, b);
  return k.engine ? KvKernelStep(k.engine, w, c, m, r, kRomSize, b) : 0;
}
__attribute__((noinline)) uint32_t run_one(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m,
                                           const uint8_t *r) {
  if (k.instruction) return k.instruction(w, c, m, r);
  return k.engine ? KvKernelInstructionStep(k.engine, w, c, m, r, kRomSize) : 0;
}

// The first of `stages` that takes the PC (non-zero cycles), else 0.
uint32_t first_of(std::initializer_list<KvDispatchStepFn> stages, KvWorld *w, Interp816 *c, uint8_t *m,
                  const uint8_t *r, uint32_t b) {
  for (KvDispatchStepFn fn : stages)
    if (uint32_t cycles = run(fn, w, c, m, r, b)) return cycles;
  return 0;
}

bool house_art_range(uint32_t pc) { return pc >= 0x980E && pc <= 0x9847; }
bool zone_art_range(uint32_t pc) { return pc >= 0x98B8 && pc <= 0x99BF; }
bool smoothing_begin_range(uint32_t pc) {
  return (pc >= 0xA040 && pc <= 0xA049) || (pc >= 0xA0C6 && pc <= 0xA0CF);
}
bool smoothing_stencil_range(uint32_t pc) {
  return (pc >= 0xA04A && pc <= 0xA089) || (pc >= 0xA0D0 && pc <= 0xA10F);
}
bool native_power_site(uint32_t pc) {
  switch (pc) {
    case 0xAFFD: case 0xB000: case 0xB005: case 0xB00D: case 0xB036: case 0xB03D: case 0xB05A: case 0xB06C:
    case 0xB0E5: return true;
    default: return false;
  }
}

// The stencil and finish sites of the first smoothing pass ($A04A-$A09B); the second pass
// has the same sites $86 higher.
bool smoothing_stencil_site(uint32_t pc) {
  switch (pc) {
    case 0xA04C: case 0xA04E: case 0xA050: case 0xA052: case 0xA053: case 0xA057: case 0xA05A: case 0xA05C:
    case 0xA05D: case 0xA061: case 0xA063: case 0xA065: case 0xA067: case 0xA069: case 0xA06A: case 0xA06E:
    case 0xA070: case 0xA072: case 0xA075: case 0xA077: case 0xA078: case 0xA07C: case 0xA07E: case 0xA080:
    case 0xA081: case 0xA085: case 0xA087: case 0xA089: return true;
    default: return false;
  }
}
bool smoothing_finish_site(uint32_t pc) {
  switch (pc) {
    case 0xA08B: case 0xA08D: case 0xA08F: case 0xA090: case 0xA091: case 0xA094: case 0xA096: case 0xA099:
    case 0xA09B: return true;
    default: return false;
  }
}

// Native stage entries by exact PC (the last step of native_kernel).
uint32_t stage_at(const KvDispatchTable &t, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  const uint32_t pc = c->pc;
  switch (pc) {
    case 0x8287: return run(t.coverage_clear, w, c, m, r, b);
    case 0x82AC: return run(t.sweep_cell, w, c, m, r, b);
    case 0x88FA: case 0x9B7A: case 0xB676: return run(t.field_sweep, w, c, m, r, b);
    case 0x8924: case 0x9C22: return run(t.field_words, w, c, m, r, b);
    case 0x987F: return run(t.house_site, w, c, m, r, b);
    case 0x9940: case 0x9952: case 0x998B: return run(t.zone_replacement, w, c, m, r, b);
    case 0x99D2: case 0x9A0E: case 0x9A31: return run(t.zone_score, w, c, m, r, b);
    case 0x9A3E: return run(t.housing, w, c, m, r, b);
    case 0x9AB2: case 0x9F7D: return run(t.coverage_pack, w, c, m, r, b);
    case 0x9AF7: case 0x9B5A: return run(t.density_scan, w, c, m, r, b);
    case 0x9B12: return run(t.density_owner, w, c, m, r, b);
    case 0x9C3B: return run(t.land_value_call, w, c, m, r, b);
    case 0x9C40: case 0x9CB0: case 0x9F47: case 0xA09F: case 0xA125: case 0xA1A6: case 0xA225: case 0xA288:
      return run(t.spatial_advance, w, c, m, r, b);
    case 0x9C77: return run(t.pollution_cell, w, c, m, r, b);
    case 0x9CDF:
      if (uint32_t n = first_of({t.empty_terrain_cell, t.land_value_cell, t.land_value_begin}, w, c, m, r, b)) return n;
      return owned(KV_KERNEL_LAND, pc) ? run(t.land, w, c, m, r, b) : 0;
    case 0x9D30:
      if (uint32_t n = run(t.land_value_resume, w, c, m, r, b)) return n;
      return owned(KV_KERNEL_LAND, pc) ? run(t.land, w, c, m, r, b) : 0;
    case 0x9DC9: return run(t.land_value_return, w, c, m, r, b);
    case 0x9EB0: return first_of({t.crime_field_span, t.crime_cell, t.vacant_crime_cell}, w, c, m, r, b);
    case 0xA01D:
      return KvWorldClass(w) >= 4 ? run(t.density_cell, w, c, m, r, b) : run(t.spatial_advance, w, c, m, r, b);
    case 0x9FB7: return run(t.density_cell, w, c, m, r, b);
    case 0xA040: case 0xA0C6:
      return first_of({t.diffusion_field_span, t.diffusion_cell, t.diffusion_begin}, w, c, m, r, b);
    case 0xA042: case 0xA044: case 0xA045: case 0xA047: case 0xA0C8: case 0xA0CA: case 0xA0CB: case 0xA0CD:
      return run(t.diffusion_begin, w, c, m, r, b);
    case 0xA04A: case 0xA0D0: return first_of({t.diffusion_resume, t.diffusion_stencil}, w, c, m, r, b);
    case 0xA164: case 0xA1E3: return first_of({t.service_field_span, t.service_cell}, w, c, m, r, b);
    case 0xA1BB: case 0xA23A: return run(t.service_copy, w, c, m, r, b);
    case 0xA25C: return first_of({t.terrain_quality_span, t.terrain_quality_cell}, w, c, m, r, b);
    case 0xAFFD: case 0xB000: case 0xB005: case 0xB00D: case 0xB036: case 0xB05A: case 0xB0E5:
    case 0xB03D: case 0xB06C: {
      const KvDispatchStepFn native =
          pc == 0xB03D ? t.power_search : pc == 0xB06C ? t.power_neighbor : t.power_visit;
      if (uint32_t n = run(native, w, c, m, r, b)) return n;
      return owned(KV_KERNEL_POWER_TRAVERSAL, pc) ? run(t.power_traversal, w, c, m, r, b) : 0;
    }
    case 0xB370: return run(t.transport_neighbor, w, c, m, r, b);
    default: break;
  }
  if (smoothing_stencil_site(pc) || (pc >= 0xA0D2 && smoothing_stencil_site(pc - 0x86)))
    return run(t.diffusion_stencil, w, c, m, r, b);
  if (smoothing_finish_site(pc) || (pc >= 0xA111 && smoothing_finish_site(pc - 0x86)))
    return run(t.diffusion_finish, w, c, m, r, b);
  return 0;
}

// The per-PC choice among the stage kernels and native stages, in their fixed order. The
// steps marked final return their result even when it is 0.
uint32_t native_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  const KvDispatchTable &t = s_table;
  const uint32_t pc = cpu->pc;
  uint32_t r;
  if (owned(KV_KERNEL_SWEEP, pc) && (r = run(t.sweep, world, cpu, wram, rom, budget))) return r;
  if (postpass_range(pc) && (r = run(t.postpass, world, cpu, wram, rom, budget))) return r;
  const bool zoning = owned(KV_KERNEL_ZONING, pc);
  if (zoning && (r = run(t.zoning_control, world, cpu, wram, rom, budget))) return r;
  if (house_art_range(pc) && (r = run(t.house_art, world, cpu, wram, rom, budget))) return r;
  if (zone_art_range(pc) && (r = run(t.zone_art, world, cpu, wram, rom, budget))) return r;
  if (pc == 0x9468 && (r = run(t.zoning_quality, world, cpu, wram, rom, budget))) return r;
  if (zoning) return run(t.zoning, world, cpu, wram, rom, budget);
  if (owned(KV_KERNEL_SERVICE, pc) && (r = run(t.service, world, cpu, wram, rom, budget))) return r;
  if (owned(KV_KERNEL_SMOOTHING, pc) && (r = run(t.smoothing, world, cpu, wram, rom, budget))) return r;
  if (owned(KV_KERNEL_DENSITY, pc) && (r = run(t.density, world, cpu, wram, rom, budget))) return r;
  if (owned(KV_KERNEL_POWER_TRAVERSAL, pc) && !native_power_site(pc))
    return run(t.power_traversal, world, cpu, wram, rom, budget);
  const bool land = owned(KV_KERNEL_LAND, pc);
  if (land && pc != 0x9CDF && pc != 0x9D30 && pc != 0x9DC9) return run(t.land, world, cpu, wram, rom, budget);
  if (owned(KV_KERNEL_TRANSPORT, pc) && (pc != 0xB370 || land)) return run(t.transport, world, cpu, wram, rom, budget);
  if (owned(KV_KERNEL_INFRASTRUCTURE, pc)) {
    if ((r = run(t.infrastructure_step, world, cpu, wram, rom, budget))) return r;
    if ((r = run(t.infrastructure, world, cpu, wram, rom, budget))) return r;
  }
  return stage_at(t, world, cpu, wram, rom, budget);
}

// The tight-budget choice (31 cycles or fewer).
uint32_t tight_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  const KvDispatchTable &t = s_table;
  const uint32_t pc = cpu->pc;
  uint32_t r;
  if (house_art_range(pc) && (r = run(t.house_art, world, cpu, wram, rom, budget))) return r;
  if (zone_art_range(pc) && (r = run(t.zone_art, world, cpu, wram, rom, budget))) return r;
  if (owned(KV_KERNEL_ZONING, pc)) return run(t.zoning, world, cpu, wram, rom, budget);
  if (owned(KV_KERNEL_SERVICE, pc) && (r = run(t.service, world, cpu, wram, rom, budget))) return r;
  if (owned(KV_KERNEL_SMOOTHING, pc) && (r = run(t.smoothing, world, cpu, wram, rom, budget))) return r;
  for (KvKernelSlot slot : {KV_KERNEL_DENSITY, KV_KERNEL_POWER_TRAVERSAL, KV_KERNEL_LAND, KV_KERNEL_INFRASTRUCTURE,
                            KV_KERNEL_TRANSPORT})
    if (owned(slot, pc)) return run(t.*kSlots[slot], world, cpu, wram, rom, budget);
  if (smoothing_begin_range(pc)) return run(t.diffusion_begin, world, cpu, wram, rom, budget);
  if (smoothing_stencil_range(pc)) return run(t.diffusion_stencil, world, cpu, wram, rom, budget);
  return 0;
}

bool in_stretch_continuation(uint16_t pc) {
  return owned(KV_KERNEL_LAND, pc) || owned(KV_KERNEL_TRANSPORT, pc) || pc == 0x9D30 || (pc >= 0xA040 && pc <= 0xA09B) ||
         (pc >= 0xA0C6 && pc <= 0xA121);
}

uint32_t run_stretch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget,
                     uint16_t stop) {
  KvKernelFrame frame{world, cpu, wram, rom, KvWorldGuest{}};
  void *const saved_user = cpu->user;
  const Interp816Read saved_read = cpu->read;
  const Interp816Write saved_write = cpu->write;
  const Interp816ReadWord saved_rw = cpu->readWord;
  const Interp816WriteWord saved_ww = cpu->writeWord;
  cpu->user = &frame;
  cpu->read = kernel_read;
  cpu->write = kernel_write;
  cpu->readWord = nullptr;
  cpu->writeWord = nullptr;
  uint32_t sum = 0;
  do {
    KvWorldGuestStepPrepared(world, cpu, wram);
    if (cpu->pc == stop) break;
    uint32_t r = 0;
    const uint16_t pc = cpu->pc;
    know_owners(pc);
    if (spatial_continuation_enabled() && cpu_ready(cpu) && !cpu->waiting && !cpu->stopped &&
        in_stretch_continuation(pc))
      r = native_kernel(world, cpu, wram, rom, budget - sum);
    if (!r && ((pc == 0x9DCA && budget - sum > 192) || ((pc == 0xA04A || pc == 0xA0D0) && budget - sum > 160)))
      r = KvWorldGuestFastStep(world, cpu, wram, rom, kRomSize);
    if (!r) {
      KvWorldGuestBeginPrepared(&frame.window, world, cpu, rom, kRomSize);
      r = KvProgramStep(cpu);
      if (!r) {
        if (cpu->k == 3) KvWorldGuestInterpreterCount(cpu->pc);
        r = KvProgramExecute(cpu);
      }
      frame.window = KvWorldGuest{};
    }
    sum += r;
  } while (cpu->pc != stop && sum + 12 < budget);
  cpu->user = saved_user;
  cpu->read = saved_read;
  cpu->write = saved_write;
  cpu->readWord = saved_rw;
  cpu->writeWord = saved_ww;
  return sum;
}

// ---- The map of the PCs some callee may take ----------------------------------------------
//
// One bit per bank-3 PC: set where the choice above (either budget path, a stretch) would
// call any callee at all. A PC without it is declined at once, without walking the
// choice. A PC's bit is made by walking the choice at that PC with the callees answering
// "reached" (s_probing), the first time a step asks about it (s_map_known), for the
// default table only (a table a test installs may own PCs by state of its own); every bit
// is forgotten whenever a kernel is bound or released, since the kernels' ownership
// follows their binding. (The answer depends on the table and the kernels' binding alone,
// not on the world or the record.)
uint8_t s_map[65536 / 8];
uint8_t s_map_known[65536 / 8];
bool s_map_current = false;
bool s_map_default = true;  // the installed table is the default one
uint32_t s_map_generation = 0;

__attribute__((noinline)) void make_map_bit(KvWorld *world, uint32_t pc) {
  know_owners(pc);
  Interp816 probe{};
  probe.k = probe.db = 3;
  probe.pc = uint16_t(pc);
  s_probing = true;
  s_probe_reached = false;
  native_kernel(world, &probe, nullptr, nullptr, 4096);
  tight_kernel(world, &probe, nullptr, nullptr, 31);
  s_probing = false;
  bool take = s_probe_reached;
  for (const Stretch &st : kStretches) take = take || st.start == pc;
  if (take) s_map[pc >> 3] |= uint8_t(1u << (pc & 7));
  s_map_known[pc >> 3] |= uint8_t(1u << (pc & 7));
}

// Forgets the map and the owner table (both are made again a PC at a time).
__attribute__((noinline)) void forget_maps() {
  std::memset(s_map, 0, sizeof s_map);
  std::memset(s_map_known, 0, sizeof s_map_known);
  std::memset(s_owners_known, 0, sizeof s_owners_known);
  s_owners_current = true;
  s_map_generation = KvKernelBindGeneration();
  s_map_current = true;
}

// Brings the map and the owner table up to date with the kernels' binding; false while a
// table of a test's own is installed (neither is kept for it).
bool default_maps() {
  if (!s_map_default) return false;
  if (!s_map_current || s_map_generation != KvKernelBindGeneration()) forget_maps();
  return true;
}

// False only where no callee can take K:PC (bank 3). Where it may, the PC's owners are made.
bool may_take(KvWorld *world, uint16_t pc) {
  if (!default_maps()) return true;
  if (!(s_map_known[pc >> 3] >> (pc & 7) & 1)) make_map_bit(world, pc);
  return s_map[pc >> 3] >> (pc & 7) & 1;
}

bool preconditions(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
                   uint32_t rom_size, uint32_t budget) {
  return world && cpu && wram && rom && rom_size == kRomSize && budget && cpu_ready(cpu);
}

}  // namespace

uint8_t kernel_read(void *user, uint32_t a) {
  KvKernelFrame *f = static_cast<KvKernelFrame *>(user);
  uint8_t v;
  if (KvWorldGuestRead(&f->window, a, &v)) return v;
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank == 0x7E || bank == 0x7F) return f->wram[a - 0x7E0000];
  if (a & 0x8000) return f->rom[(bank & 0x0F) * 0x8000 + (a & 0x7FFF)];
  return f->wram[a & 0xFFFF];
}

void kernel_write(void *user, uint32_t a, uint8_t v) {
  KvKernelFrame *f = static_cast<KvKernelFrame *>(user);
  if (KvWorldGuestWrite(&f->window, a, v)) return;
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank == 0x7E || bank == 0x7F) {
    f->wram[a - 0x7E0000] = v;
  } else if (!(a & 0x8000)) {
    f->wram[a & 0xFFFF] = v;
  }
}

namespace {

// The kernel step past its map: kept out of line, so that the many steps the map declines
// do not pay for the frame of the whole choice.
__attribute__((noinline)) uint32_t kernel_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                               uint32_t rom_size, uint32_t budget) {
  if (!preconditions(world, cpu, wram, rom, rom_size, budget)) return 0;
  const KvDispatchTable &t = s_table;
  const uint32_t pc = cpu->pc;
  uint32_t r;
  if (postpass_range(pc) && (r = run(t.postpass, world, cpu, wram, rom, budget))) return r;
  if (owned(KV_KERNEL_SWEEP, pc) && (r = run(t.sweep, world, cpu, wram, rom, budget))) return r;
  if (world->active != 1) return 0;
  if (budget <= 31) return tight_kernel(world, cpu, wram, rom, budget);
  if ((r = native_kernel(world, cpu, wram, rom, budget))) return r;
  for (const Stretch &s : kStretches)
    if (cpu->pc == s.start) return run_stretch(world, cpu, wram, rom, budget, s.stop);
  return 0;
}

__attribute__((noinline)) uint32_t instruction_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  const KvDispatchTable &t = s_table;
  const uint32_t pc = cpu->pc;
  if (cpu->k == 1) return owns(t.tile_lookup, pc) ? run_one(t.tile_lookup, world, cpu, wram, rom) : 0;
  if (cpu->k != 3) return 0;
  if (postpass_range(pc)) return run_one(t.postpass, world, cpu, wram, rom);
  if (owns(t.sweep, pc)) return run_one(t.sweep, world, cpu, wram, rom);
  if (world->active != 1) return 0;
  for (KvKernelSlot slot : kSingleOrder)
    if (owns(t.*kSlots[slot], pc)) return run_one(t.*kSlots[slot], world, cpu, wram, rom);
  return 0;
}

}  // namespace

uint32_t KvWorldGuestKernelStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                uint32_t budget) {
  static const bool diagnostics = KV_SWITCH_ON("KV_KERNEL_LAYOUT");
  if (diagnostics && world && cpu && wram) layout(world, cpu, wram, rom_size, budget);
  // The map first: most PCs are declined by it alone.
  if (!world || !cpu || cpu->k != 3 || !may_take(world, cpu->pc)) return 0;
  return kernel_step(world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvWorldGuestBatchStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                               uint32_t budget) {
  uint32_t r = KvWorldGuestKernelStep(world, cpu, wram, rom, rom_size, budget);
  if (!r) return 0;
  while (r + 32 < budget) {
    if (cpu->k == 3 && (cpu->pc == 0xA02F || cpu->pc == 0xA0B5 || cpu->pc == 0xA14D || cpu->pc == 0xA1CC)) return r;
    // A chained step starts only where the dispatcher's own entry conditions still hold.
    if (!cpu_ready(cpu) || cpu->waiting || cpu->stopped || !may_take(world, cpu->pc)) return r;
    const uint32_t n = native_kernel(world, cpu, wram, rom, budget - r);
    if (!n) return r;
    r += n;
  }
  return r;
}

uint32_t KvWorldGuestInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size) {
  if (!world || !cpu || !wram || !rom || rom_size != kRomSize || cpu->nmiWanted || (cpu->irqWanted && !cpu->i))
    return 0;
  if (cpu->k == 3 && default_maps()) {  // the owner table: one lookup
    know_owners(cpu->pc);
    const uint8_t single = s_single[cpu->pc];
    if (!single) return 0;
    const KvKernelSlot slot = KvKernelSlot(single - 1);
    if (slot != KV_KERNEL_POSTPASS && slot != KV_KERNEL_SWEEP && world->active != 1) return 0;
    return run_one(s_table.*kSlots[slot], world, cpu, wram, rom);
  }
  return instruction_step(world, cpu, wram, rom);
}

const KvDispatchTable *KvDispatchDefaultTable(void) { return &s_default; }

bool KvSpatialContinuationReference(void) { return KV_SWITCH_ON("KV_SPATIAL_CONTINUATION_REFERENCE"); }

void KvDispatchInstall(const KvDispatchTable *table) {
  s_table = table ? *table : s_default;
  s_map_default = !table || table == &s_default;
  s_map_current = false;
  s_owners_current = false;
  bind(s_table);
}

void KvDispatchBindRom(const uint8_t *rom, uint32_t rom_size) {
  if (!rom) {  // forgets the image; its kernels keep their decode until the next one
    s_bound_rom = nullptr;
    s_bound_rom_size = 0;
    return;
  }
  s_bound_rom = rom;
  s_bound_rom_size = rom_size;
  bind(s_default);
  bind(s_table, &s_default);
}

bool KvDispatchOwns(KvKernelSlot slot, uint8_t bank, uint16_t pc) {
  if (slot >= KV_KERNEL_SLOTS || bank != kSlotBank[slot]) return false;
  if (slot == KV_KERNEL_POSTPASS) return postpass_range(pc);
  return owns(s_table.*kSlots[slot], pc);
}

uint32_t KvDispatchKernelStep(KvKernelSlot slot, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                              uint32_t rom_size, uint32_t budget) {
  if (!cpu || !KvDispatchOwns(slot, cpu->k, cpu->pc)) return 0;
  const KvDispatchKernel &k = s_table.*kSlots[slot];
  if (k.engine && !k.step) return KvKernelStep(k.engine, world, cpu, wram, rom, rom_size, budget);
  return rom_size == kRomSize ? run(k, world, cpu, wram, rom, budget) : 0;
}

bool KvDispatchRunsWithoutWorld(uint8_t bank, uint16_t pc) {
  return KvDispatchOwns(KV_KERNEL_POSTPASS, bank, pc) || KvDispatchOwns(KV_KERNEL_SWEEP, bank, pc);
}
