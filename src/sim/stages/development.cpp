// The development override and the native development step.
//
// The development speed runs a zone's development part several times per visit: when the
// game enters one of its three zone routines, the override notes the invocation, and each
// time that invocation reaches its exit while the cell still holds a tile of the same zone
// it sends the program back to the routine's re-entry point. The native step carries out the
// short stretches such a repeated run passes through (the level routines, the raw random
// number, the result test and the calls around them) whole, with the game's effects and
// cycles.
//
// Sections: 1. zone routines  2. override  3. native step  4. profile
#include <cstdio>
#include <cstring>

#include "sim/stages/development.h"
#include "sim/stages/zone_common.h"
#include "sim/stages/zone_stages.h"
#include "snes/wram_word.h"

using namespace kv_zone;

// ---- 1. zone routines ------------------------------------------------------------------------

const KvZoneRoutinePcs kKvZoneRoutines[3] = {
    {0x922F, 0x92CC, 0x923D, 0x9242, 0x926F},
    {0x92CE, 0x9378, 0x92DC, 0x92EE, 0x931B},
    {0x937A, 0x9447, 0x9388, 0x93A4, 0x93D1},
};

KvZoneRoutine KvZoneRoutineOf(uint32_t n) {
  if (n >= 500 && n <= 584) return KV_ZONE_ROUTINE_FIRST;
  if ((n >= 311 && n <= 499) || n > 921) return KV_ZONE_ROUTINE_SECOND;
  if ((n >= 128 && n <= 296) || (n >= 886 && n <= 921)) return KV_ZONE_ROUTINE_RESIDENTIAL;
  return KV_ZONE_ROUTINE_NONE;
}

uint16_t KvDevelopmentBatchSkip(uint16_t pc) {
  for (const KvZoneRoutinePcs &routine : kKvZoneRoutines)
    if (pc == routine.result) return routine.exit;
  return pc;
}

void KvDevelopmentReset(KvDevelopment *development) {
  if (development) *development = KvDevelopment{};
}

// ---- 2. override -----------------------------------------------------------------------------

namespace {

// The current cell's tile word: the world's simulation cell on 480 x 400 and up, else the
// cell bytes $0B85/$0B86; without a world the game's own map at the recorded offset. False
// when the cell lies outside the map.
bool cell_tile(const KvWorld *world, const uint8_t *wram, uint16_t map_offset, uint16_t *tile) {
  if (world && world->active) {
    int32_t column, row;
    if (KvWorldClass(world) >= 2) {
      column = world->cells[4];
      row = world->cells[5];
    } else {
      column = wram[0x0B85];
      row = wram[0x0B86];
    }
    if (!KvWorldContains(world, column, row)) return false;
    *tile = KvWorldCell(world, column, row);
    return true;
  }
  if (map_offset > 23999) return false;
  *tile = kv_wram_word(wram, 0x10200u + map_offset);
  return true;
}

uint16_t step_world(KvDevelopment *dev, const KvWorld *world, uint8_t *wram, uint16_t pc, uint16_t d, uint16_t s,
                    int factor) {
  if (!dev || !wram) return pc;
  if (dev->remaining == 0) {
    if (factor <= 1) return pc;
    int r = -1;
    for (int k = 0; k < 3; ++k)
      if (kKvZoneRoutines[k].entry == pc) r = k;
    if (r < 0) return pc;
    dev->routine = pc;
    dev->entry_d = d;
    dev->entry_s = s;
    dev->map_offset = kv_wram_word(wram, 0x0B49);
    if (dev->map_offset & 1) return pc;
    uint16_t tile;
    if (!cell_tile(world, wram, dev->map_offset, &tile)) return pc;
    const KvZoneRoutinePcs &p = kKvZoneRoutines[r];
    dev->remaining = factor;
    dev->repeating = 0;
    dev->exit_pc = p.exit;
    dev->reentry_pc = p.reentry;
    dev->skip_from_pc = p.skip_from;
    dev->result_pc = p.result;
    dev->runs++;
    return pc;
  }
  if (dev->repeating == 1 && pc == dev->skip_from_pc) return dev->result_pc;
  if (pc != dev->exit_pc) return pc;
  const uint16_t frame = dev->routine == 0x937A ? 10 : 8;
  if (uint16_t(d + frame) == dev->entry_d && uint16_t(s + 2) == dev->entry_s) {
    const int32_t was = dev->remaining;
    dev->remaining = was - 1;
    if (was < 2) {
      dev->repeating = 0;
      return pc;
    }
    uint16_t tile;
    const int mine = dev->routine == 0x922F ? 0 : dev->routine == 0x92CE ? 1 : 2;
    if (cell_tile(world, wram, dev->map_offset, &tile) && KvZoneRoutineOf(tile & kKvTileNumberMask) == mine) {
      kv_wram_put_word(wram, 0x0B87, tile);
      kv_wram_put_word(wram, 0x0B89, uint16_t(tile & kKvTileNumberMask));
      dev->repeating = 1;
      dev->runs++;
      dev->repeats++;
      return dev->reentry_pc;
    }
  }
  dev->remaining = 0;
  dev->repeating = 0;
  return pc;
}

}  // namespace

uint16_t KvDevelopmentStepWorld(KvDevelopment *development, KvWorld *world, uint8_t *wram, uint16_t pc, uint16_t dp,
                                uint16_t sp, int speed_factor) {
  return step_world(development, world, wram, pc, dp, sp, speed_factor);
}

uint16_t KvDevelopmentStep(KvDevelopment *development, uint8_t *wram, uint16_t pc, uint16_t dp, uint16_t sp,
                           int speed_factor) {
  return step_world(development, nullptr, wram, pc, dp, sp, speed_factor);
}

// ---- 3. native step ----------------------------------------------------------------------------

namespace {

struct Level {
  uint16_t pc, threshold, group, early, normal;
};
constexpr Level kLevels[3] = {
    {0x842F, 153, 36, 0x843B, 0x8455},  // residential
    {0x8456, 324, 45, 0x8462, 0x8479},
    {0x847A, 513, 36, 0x8486, 0x849D},
};

const Level *level_of(uint16_t pc) {
  for (const Level &l : kLevels)
    if (l.pc == pc) return &l;
  return nullptr;
}

// A level routine from its entry to its return (the RTS not taken); returns its cycles.
uint32_t level_routine(Interp816 *cpu, const uint8_t *wram, const Level &l) {
  const uint16_t tile = word(wram, 0x0B89);
  cpu->v = 0;
  if (tile < l.threshold) {
    cpu->a = 0;
    cpu->c = 0;
    cpu->z = 1;
    cpu->n = 0;
    cpu->pc = l.early;
    cpu->cyclesUsed = 3;
    return 15;
  }
  const uint32_t o = uint8_t((tile & 0xFF) - (l.threshold & 0xFF));
  const uint32_t q = o / l.group, r = o % l.group;
  const bool residential = l.pc == 0x842F;
  const uint16_t level = uint16_t(r / 9 + 1 + (residential ? 1 : 0));
  cpu->y = level;
  cpu->a = residential ? uint16_t(level * 8) : level;
  cpu->c = cpu->z = cpu->n = 0;
  cpu->pc = l.normal;
  cpu->cyclesUsed = 2;
  return ((9 * q) & 0xFF) + 7 * (r / 9) + 37 + (residential ? 6 : 0);
}

// The direct page and the stack leave room for the step's frame inside bank 0's work RAM.
bool frame_fits(const Interp816 *cpu) { return cpu->dp <= 0x1FF0 && cpu->sp >= 0x0100 && cpu->sp <= 0x1FFF; }

// $923D, $92DC, $9388: the level routine's call and the store of its result.
uint32_t level_call(Interp816 *cpu, uint8_t *wram, int routine) {
  if (!frame_fits(cpu)) return 0;
  const KvZoneRoutinePcs &p = kKvZoneRoutines[routine];
  const uint16_t tile = word(wram, 0x0B89);
  uint32_t k = 0;
  const Level *call = nullptr;
  if (routine == KV_ZONE_ROUTINE_FIRST) {
    call = &kLevels[2];
  } else if (routine == KV_ZONE_ROUTINE_SECOND) {
    if (tile < 922) {
      call = &kLevels[1];
      k = 11;
    } else {
      cpu->a = 6;  // CMP #922 set the carry; LDA #6 the rest
      cpu->c = 1;
      cpu->z = cpu->n = 0;
      k = 16;
    }
  } else {
    if (tile == 132) return 0;
    if (tile < 886) {
      call = &kLevels[0];
      k = 17;
    } else {
      cpu->a = 48;  // the flags of CMP #132 with a tile of 886 and up
      cpu->c = 1;
      cpu->z = cpu->n = 0;
      k = 16;
    }
  }
  uint32_t cost = k;
  if (call) {
    const uint16_t s0 = cpu->sp;
    push_return(cpu, wram, uint16_t(p.skip_from - 3));
    cost += 12 + level_routine(cpu, wram, *call);
    cpu->sp = s0;  // the RTS
  }
  put_word(wram, cpu->dp, cpu->a);
  const uint32_t t = 4 + dl(cpu->dp);
  cpu->pc = p.result;
  cpu->cyclesUsed = uint8_t(t);
  return cost + t;
}

// $927B, $9327, $93E5: the draw, AND #$0007 and the branch to the decision or the exit.
bool draw_fits(const Interp816 *cpu) {
  return cpu->dp >= 32 && cpu->dp <= 8128 && cpu->sp >= 266 && cpu->sp <= 8191;
}
uint32_t draw(Interp816 *cpu, uint8_t *wram, int routine) {
  static constexpr uint16_t kDecision[3] = {0x9283, 0x932F, 0x93ED};
  const uint16_t at = cpu->pc;
  push_return(cpu, wram, uint16_t(at + 2));
  uint32_t cost = random_routine(cpu, wram) + 17;
  rts(cpu, wram);
  cpu->a &= 0x0007;
  set_nz(cpu, cpu->a);
  if (cpu->a == 0) {
    cpu->pc = kDecision[routine];
    cpu->cyclesUsed = 2;
  } else {
    cpu->pc = kKvZoneRoutines[routine].exit;
    cpu->cyclesUsed = 3;
    cost += 1;
  }
  return cost;
}

// $926F, $931B, $93D1: the result test, then the draw in the same call.
uint32_t result_test(Interp816 *cpu, uint8_t *wram, int routine) {
  if (cpu->dp > 0x1FF0 || !draw_fits(cpu)) return 0;
  const uint16_t result = word(wram, uint32_t(cpu->dp) + 4);
  const uint16_t tile = word(wram, 0x0B89);
  const bool residential = routine == KV_ZONE_ROUTINE_RESIDENTIAL;
  if (result == 0xFFFF) return 0;
  if (residential && tile == 132 && free_house_reference()) return 0;
  cpu->a = result;
  cpu->c = 0;
  cpu->z = 0;
  cpu->n = uint8_t((result + 1) >> 15 & 1);
  const uint32_t low = dl(cpu->dp) ? 0 : 1;
  if (!residential) {
    cpu->pc = routine == KV_ZONE_ROUTINE_FIRST ? 0x927B : 0x9327;
    return 11 - low + draw(cpu, wram, routine);
  }
  cpu->a = tile;
  cpu->c = tile >= 132;
  set_nz(cpu, uint16_t(tile - 132));
  if (tile == 132) {
    cpu->pc = 0x93ED;
    cpu->cyclesUsed = 3;
    return 22 - low;
  }
  cpu->pc = 0x93E5;
  return 21 - low + draw(cpu, wram, routine);
}

}  // namespace

uint32_t KvDevelopmentNativeStep(Interp816 *cpu, uint8_t *wram) {
  if (!cpu || !wram || cpu->mf || !cpu_ready(cpu)) return 0;
  const uint16_t pc = cpu->pc;
  if (const Level *l = level_of(pc)) return level_routine(cpu, wram, *l);
  switch (pc) {
    case 0x907E:
      if (cpu->dp < 32 || cpu->dp > 8128 || cpu->sp < 264 || cpu->sp > 8191) return 0;
      return random_routine(cpu, wram);
    case 0x923D: return level_call(cpu, wram, KV_ZONE_ROUTINE_FIRST);
    case 0x92DC: return level_call(cpu, wram, KV_ZONE_ROUTINE_SECOND);
    case 0x9388: return level_call(cpu, wram, KV_ZONE_ROUTINE_RESIDENTIAL);
    case 0x926F: return result_test(cpu, wram, KV_ZONE_ROUTINE_FIRST);
    case 0x931B: return result_test(cpu, wram, KV_ZONE_ROUTINE_SECOND);
    case 0x93D1: return result_test(cpu, wram, KV_ZONE_ROUTINE_RESIDENTIAL);
    case 0x927B: return draw_fits(cpu) ? draw(cpu, wram, KV_ZONE_ROUTINE_FIRST) : 0;
    case 0x9327: return draw_fits(cpu) ? draw(cpu, wram, KV_ZONE_ROUTINE_SECOND) : 0;
    case 0x93E5: return draw_fits(cpu) ? draw(cpu, wram, KV_ZONE_ROUTINE_RESIDENTIAL) : 0;
    default: return 0;
  }
}

// ---- 4. profile --------------------------------------------------------------------------------

namespace {

KvCounterFn s_clock;
uint64_t s_frequency;
uint64_t s_calls[65536], s_total[65536], s_max[65536];

}  // namespace

void KvDevelopmentSetProfileClock(KvCounterFn counter, uint64_t ticks_per_second) {
  s_clock = ticks_per_second ? counter : nullptr;
  s_frequency = s_clock ? ticks_per_second : 0;
  std::memset(s_calls, 0, sizeof s_calls);
  std::memset(s_total, 0, sizeof s_total);
  std::memset(s_max, 0, sizeof s_max);
}

KvCounterFn KvDevelopmentProfileClock(void) { return s_clock; }

void KvDevelopmentProfileAdd(uint16_t pc, uint64_t ticks) {
  s_calls[pc]++;
  s_total[pc] += ticks;
  if (ticks > s_max[pc]) s_max[pc] = ticks;
}

void KvDevelopmentReportProfile(FILE *stream) {
  if (!s_clock || !stream) return;
  constexpr int kTop = 24;
  int top[kTop];
  int count = 0;
  for (int pc = 0; pc < 65536; ++pc) {
    if (!s_calls[pc]) continue;
    int at = count;
    while (at > 0 && s_total[pc] > s_total[top[at - 1]]) --at;
    if (at >= kTop) continue;
    if (count < kTop) ++count;
    for (int j = count - 1; j > at; --j) top[j] = top[j - 1];
    top[at] = pc;
  }
  const double f = double(s_frequency);
  for (int j = 0; j < count; ++j) {
    const int pc = top[j];
    std::fprintf(stream, "[development profile] pc=%04x calls=%llu total-ms=%.3f max-us=%.3f\n", pc,
                 static_cast<unsigned long long>(s_calls[pc]), double(s_total[pc]) * 1000.0 / f,
                 double(s_max[pc]) * 1000000.0 / f);
  }
}
