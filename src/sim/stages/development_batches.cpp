// Whole-map development batches: once per displayed frame, within a time allowance, zones
// are picked from a dense list of every zone cell of the map in a fixed pseudo-random order,
// and the game's zone routine runs for each one on a private copy of the machine (its own
// work RAM and CPU record), with a per-cell cache of the routine's transport result.
//
// What the private runs leave behind: the world's tiles (the world is shared; its windows
// mark the chunks they change), and, copied back at the end of a run, the random-number
// state and, without a world, the game's map and its field 7. Field 4 and the world header's
// cursors are put back as they were before the run.
//
// Sections: 1. record  2. scan  3. schedule  4. one attempt  5. run  6. private bus
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <numeric>

#include "program/runtime.h"
#include "sim/stages/development.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world_hook.h"
#include "snes/wram_word.h"

// ---- 1. record -------------------------------------------------------------------------------

namespace {

constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kPropertyTable = 0x184EB;  // ROM offset of the tile property bytes
constexpr uint32_t kGameMap = 0x10200;        // $7F:0200 in work RAM
constexpr uint32_t kGameField4 = 0x199E0;     // $7F:99E0, 3,000 bytes
constexpr uint32_t kGameField7 = 0x1AE62;     // $7F:AE62, 390 bytes
constexpr uint16_t kEntryD = 0x1E00, kEntryS = 0x1FFD;
constexpr uint32_t kStepsPerAttempt = 100000;

}  // namespace

struct KvDevelopmentBatches {
  uint32_t zone_list[kKvWorldMaxCells];      // cell indices, entries 0..zone_count - 1
  uint32_t list_position[kKvWorldMaxCells];  // 1 + place in the zone list, 0 = not listed
  uint32_t route_stamp[kKvWorldMaxCells];    // low 32 bits of the frame its route entry was stored
  uint32_t route_cache[kKvWorldMaxCells];    // transport result word + 2, 0 = none
  uint16_t last_tile[kKvWorldMaxCells];      // tile number (bits 0-9) at the last scan
  uint64_t chunk_seen[kKvWorldChunks];       // world tile revision seen per 512-byte chunk
  uint64_t world_epoch;
  uint64_t last_frame;
  uint64_t remaining;  // attempts due, at most 2 x zone_count
  uint64_t fraction;   // remainder of the attempt accumulator, below the divisor
  uint64_t attempts;   // statistics
  uint64_t passes;     // statistics
  uint32_t zone_count;
  uint32_t order_position;
  uint32_t order_stride;  // coprime with zone_count
  uint32_t pass_progress;
  uint32_t width, height;  // 120 x 100 without a world
  uint32_t divisor;        // 800, 400 or 200
  uint32_t last_quadrants; // bit 0 upper left, 1 upper right, 2 lower left, 3 lower right
  uint32_t last_factor;
  uint32_t last_speed_setting;  // all ones at creation and after a reset
  uint8_t active;
  uint8_t wram[0x20000];
  uint8_t field[kKvWorldFieldSlotBytes];
  const uint8_t *rom;
  KvWorld *world;
  KvWorldGuest window;
  Interp816 cpu;
  uint16_t math_remainder;  // remainder or product ($4216/$4217)
  uint16_t math_quotient;   // $4214/$4215
  uint8_t dividend_low, dividend_high, multiplicand;
};

KvDevelopmentBatches *KvDevelopmentBatchesCreate(void) {
  auto *b = static_cast<KvDevelopmentBatches *>(std::calloc(1, sizeof(KvDevelopmentBatches)));
  if (b) b->last_speed_setting = 0xFFFFFFFFu;
  return b;
}

void KvDevelopmentBatchesDestroy(KvDevelopmentBatches *batches) { std::free(batches); }

void KvDevelopmentBatchesReset(KvDevelopmentBatches *b) {
  if (!b) return;
  b->active = 0;
  b->remaining = b->fraction = 0;
  b->last_speed_setting = 0xFFFFFFFFu;
}

uint64_t KvDevelopmentBatchesZones(const KvDevelopmentBatches *b) { return b ? b->zone_count : 0; }
uint64_t KvDevelopmentBatchesAttempts(const KvDevelopmentBatches *b) { return b ? b->attempts : 0; }
uint64_t KvDevelopmentBatchesPasses(const KvDevelopmentBatches *b) { return b ? b->passes : 0; }
uint32_t KvDevelopmentBatchesLastQuadrants(const KvDevelopmentBatches *b) { return b ? b->last_quadrants : 0; }
uint32_t KvDevelopmentBatchesOrderStride(const KvDevelopmentBatches *b) { return b ? b->order_stride : 0; }
uint32_t KvDevelopmentBatchesZoneAt(const KvDevelopmentBatches *b, uint32_t place) {
  return b && place < b->zone_count ? b->zone_list[place] : 0xFFFFFFFFu;
}
uint64_t KvDevelopmentBatchesRemaining(const KvDevelopmentBatches *b) { return b ? b->remaining : 0; }

namespace {

bool world_on(const KvWorld *world) { return world && world->active; }

// The simulation's current cell: the world's cell pair on 480 x 400 and up, else the bytes
// $0B85 (column) and $0B86 (row).
void current_cell(const KvWorld *world, const uint8_t *wram, uint32_t *column, uint32_t *row) {
  if (world_on(world) && KvWorldClass(world) >= 2) {
    *column = world->cells[4];
    *row = world->cells[5];
  } else {
    *column = wram[0x0B85];
    *row = wram[0x0B86];
  }
}

}  // namespace

void KvDevelopmentBatchesObserve(KvDevelopmentBatches *b, KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (!b || !b->active || !cpu || !wram || cpu->k != 3) return;
  if (cpu->pc != 0x926F && cpu->pc != 0x931B && cpu->pc != 0x93D1) return;
  uint32_t column, row;
  current_cell(world, wram, &column, &row);
  if (column >= b->width || row >= b->height) return;
  const uint32_t cell = row * b->width + column;
  b->route_cache[cell] = uint32_t(kv_wram_bank0_word(wram, uint32_t(cpu->dp) + 4)) + 2;
  b->route_stamp[cell] = uint32_t(b->last_frame);
}

// ---- 2. scan ---------------------------------------------------------------------------------

namespace {

struct Scan {
  KvDevelopmentBatches *b;
  const KvWorld *world;  // null: the game's own map in work RAM
  const uint8_t *wram;
  const uint8_t *rom;
  bool incremental;
  bool clear_routes = false;
};

uint16_t tile_word(const Scan &s, uint32_t cell) {
  return s.world ? s.world->tiles[cell] : kv_wram_word(s.wram, kGameMap + 2 * cell);
}

bool is_zone(const uint8_t *rom, uint32_t n) { return n <= 957 && (rom[kPropertyTable + n] & 1); }
bool small_house(uint32_t n) { return n >= 137 && n <= 148; }

void list_add(KvDevelopmentBatches *b, uint32_t cell) {
  if (b->list_position[cell]) return;
  b->zone_list[b->zone_count] = cell;
  b->list_position[cell] = ++b->zone_count;
}

void list_remove(KvDevelopmentBatches *b, uint32_t cell) {
  const uint32_t place = b->list_position[cell];
  if (!place) return;
  const uint32_t last = b->zone_list[--b->zone_count];
  b->zone_list[place - 1] = last;
  b->list_position[last] = place;
  b->list_position[cell] = 0;
}

void drop_small_house_neighbours(const Scan &s, uint32_t cell) {
  KvDevelopmentBatches *b = s.b;
  const int32_t column = int32_t(cell % b->width), row = int32_t(cell / b->width);
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t x = column + dx, y = row + dy;
      if (x < 0 || y < 0 || x >= int32_t(b->width) || y >= int32_t(b->height)) continue;
      const uint32_t c = uint32_t(y) * b->width + uint32_t(x);
      if ((tile_word(s, c) & kKvTileNumberMask) == 132) b->route_cache[c] = 0;
    }
}

void scan_cell(Scan &s, uint32_t cell) {
  KvDevelopmentBatches *b = s.b;
  const uint32_t now = tile_word(s, cell) & kKvTileNumberMask;
  const uint32_t old = b->last_tile[cell];
  // An unchanged tile changes nothing; in a rebuild the cleared caches already say so, unless
  // the tile is a zone that has to be listed.
  if (now == old && (s.incremental || !is_zone(s.rom, now))) return;
  if (s.incremental && ((s.rom[kPropertyTable + old] ^ s.rom[kPropertyTable + now]) & 0x70)) s.clear_routes = true;
  if (small_house(old) != small_house(now)) drop_small_house_neighbours(s, cell);
  b->last_tile[cell] = uint16_t(now);
  if (is_zone(s.rom, now)) {
    list_add(b, cell);
    if (KvZoneRoutineOf(old) != KvZoneRoutineOf(now) || (old == 132) != (now == 132) ||
        (old == 315) != (now == 315) || (old == 504) != (now == 504))
      b->route_cache[cell] = 0;
  } else {
    list_remove(b, cell);
    b->route_cache[cell] = 0;
  }
}

void scan(Scan &s) {
  KvDevelopmentBatches *b = s.b;
  const uint32_t cells = b->width * b->height;
  const uint64_t *revisions = s.world ? KvWorldTileRevisions(s.world) : nullptr;
  for (uint32_t chunk = 0; chunk * kKvWorldChunkCells < cells; ++chunk) {
    if (revisions) {
      if (s.incremental && revisions[chunk] == b->chunk_seen[chunk]) continue;
      b->chunk_seen[chunk] = revisions[chunk];
    }
    const uint32_t end = std::min(cells, (chunk + 1) * kKvWorldChunkCells);
    for (uint32_t cell = chunk * kKvWorldChunkCells; cell < end; ++cell) scan_cell(s, cell);
  }
  if (s.clear_routes) std::memset(b->route_cache, 0, size_t(cells) * sizeof b->route_cache[0]);
}

void rebuild(KvDevelopmentBatches *b, uint32_t width, uint32_t height) {
  const size_t cells = size_t(width) * height;
  std::memset(b->list_position, 0, cells * sizeof b->list_position[0]);
  std::memset(b->route_cache, 0, cells * sizeof b->route_cache[0]);
  std::memset(b->last_tile, 0, cells * sizeof b->last_tile[0]);
  std::memset(b->chunk_seen, 0, sizeof b->chunk_seen);
  b->zone_count = b->order_position = b->pass_progress = 0;
  b->last_factor = 0;
  b->remaining = b->fraction = 0;
  b->width = width;
  b->height = height;
  b->world_epoch = KvWorldStateEpoch();
  b->active = 1;
}

// ---- 3. schedule -----------------------------------------------------------------------------

void choose_stride(KvDevelopmentBatches *b) {
  const uint32_t n = b->zone_count;
  uint32_t stride = uint32_t(uint64_t(5) * n / 8) + 1;
  while (n > 1 && std::gcd(stride, n) != 1) ++stride;
  b->order_stride = stride;
  b->order_position = n ? b->order_position % n : 0;
  b->pass_progress = 0;
}

void due_attempts(KvDevelopmentBatches *b, uint8_t speed_setting, uint64_t frame, uint32_t factor) {
  if (speed_setting != b->last_speed_setting) {
    b->divisor = speed_setting == 0 ? 800 : speed_setting == 1 ? 400 : 200;
    b->last_speed_setting = speed_setting;
  }
  uint64_t accumulator, elapsed;
  if (factor != b->last_factor || frame < b->last_frame) {
    b->last_factor = factor;
    accumulator = 0;
    b->remaining = b->zone_count;
    elapsed = 0;
  } else {
    accumulator = b->fraction;
    elapsed = frame - b->last_frame;
    if (elapsed >= 9) elapsed = 1;
  }
  b->last_frame = frame;
  accumulator += uint64_t(b->zone_count) * factor * elapsed;
  b->remaining += accumulator / b->divisor;
  b->fraction = accumulator % b->divisor;
  b->remaining = std::min<uint64_t>(b->remaining, uint64_t(2) * b->zone_count);
}

// ---- 4. one attempt --------------------------------------------------------------------------

struct Saved {
  uint16_t cells[6];
  uint32_t tile_cursor[4];
  uint32_t block_index[3];
  uint32_t field_index;
};

void fresh_cpu(KvDevelopmentBatches *b, uint16_t pc) {
  Interp816 &c = b->cpu;
  c = Interp816{};
  c.user = b;
  c.read = read_bus;
  c.write = write_bus;
  c.i = 1;
  c.dp = kEntryD;
  c.sp = kEntryS;
  c.k = c.db = 3;
  c.pc = pc;
}

// One guest step of the private machine, in the host's order of native takers.
uint32_t private_step(KvDevelopmentBatches *b, KvDevelopment *local, KvWorld *world, KvGuestStepFn fallback) {
  Interp816 *cpu = &b->cpu;
  uint8_t *wram = b->wram;
  uint32_t c = 0;
  if (local->repeating == 1) c = KvDevelopmentNativeBatch(local, world, cpu, wram, b->rom, kRomSize);
  if (!c) c = KvDispatchStageKernels().math_batch(cpu, wram, 4096);
  if (!c && world_on(world)) c = KvWorldGuestBatchStep(world, cpu, wram, b->rom, kRomSize, 4096);
  if (!c) c = KvWorldGuestFastStep(world, cpu, wram, b->rom, kRomSize);
  if (!c) c = KvWorldGuestInstructionStep(world, cpu, wram, b->rom, kRomSize);
  if (!c) {
    KvWorldGuestBeginPrepared(&b->window, world, cpu, b->rom, kRomSize);
    if (fallback) c = fallback(cpu);
    if (!c) c = KvProgramExecute(cpu);
    b->window = KvWorldGuest{};
  }
  return c;
}

// Runs the zone routine for one listed cell. False when the routine left the supported
// stretch (the attempts end).
bool attempt(KvDevelopmentBatches *b, KvWorld *world, uint32_t cell, uint64_t frame, KvGuestStepFn fallback) {
  const bool on = world_on(world);
  const uint16_t word = on ? world->tiles[cell] : kv_wram_word(b->wram, kGameMap + 2 * cell);
  const uint32_t n = word & kKvTileNumberMask;
  const KvZoneRoutine r = KvZoneRoutineOf(n);
  if (!is_zone(b->rom, n) || r == KV_ZONE_ROUTINE_NONE) return true;
  const KvZoneRoutinePcs &p = kKvZoneRoutines[r];
  const uint32_t column = cell % b->width, row = cell / b->width;
  uint8_t *wram = b->wram;
  fresh_cpu(b, p.entry);
  wram[0x0B85] = uint8_t(column);
  wram[0x0B86] = uint8_t(row);
  kv_wram_put_word(wram, 0x0B49, uint16_t(2 * cell));
  kv_wram_put_word(wram, 0x0B87, word);
  kv_wram_put_word(wram, 0x0B89, uint16_t(n));
  if (on) {
    world->cells[4] = uint16_t(column);
    world->cells[5] = uint16_t(row);
    world->tile_cursor[0] = 2 * cell;
  }
  KvDevelopment local{};
  local.routine = p.entry;
  local.exit_pc = p.exit;
  local.reentry_pc = p.reentry;
  local.skip_from_pc = p.skip_from;
  local.result_pc = p.result;
  local.map_offset = uint16_t(2 * cell);
  local.entry_d = kEntryD;
  local.entry_s = kEntryS;
  local.remaining = 1;
  const uint16_t exit_d = uint16_t(kEntryD - (r == KV_ZONE_ROUTINE_RESIDENTIAL ? 10 : 8));
  const uint16_t exit_s = uint16_t(kEntryS - 2);
  Interp816 *cpu = &b->cpu;
  const uint32_t age = uint32_t(frame) - b->route_stamp[cell];
  if (age < 8 * b->divisor && b->route_cache[cell]) {
    cpu->dp = exit_d;
    cpu->sp = exit_s;
    cpu->pc = p.reentry;
    kv_wram_put_word(wram, uint32_t(exit_d) + 4, uint16_t(b->route_cache[cell] - 2));
    local.repeating = 1;
  } else {
    b->route_cache[cell] = 0;
  }
  for (uint32_t step = 0;; ++step) {
    if (cpu->pc == p.exit && cpu->dp == exit_d && cpu->sp == exit_s && cpu->k == 3) return true;
    if (step >= kStepsPerAttempt || cpu->k != 3 || cpu->waiting || cpu->stopped) break;
    KvWorldGuestStepPrepared(world, cpu, wram);
    if (cpu->pc == p.result && !b->route_cache[cell]) {
      b->route_cache[cell] = uint32_t(kv_wram_bank0_word(wram, uint32_t(cpu->dp) + 4)) + 2;
      b->route_stamp[cell] = uint32_t(frame);
      local.repeating = 1;
    }
    if (cpu->pc == p.skip_from && local.repeating == 1) {
      cpu->pc = p.result;
      cpu->mf = cpu->xf = 0;
    }
    private_step(b, &local, world, fallback);
  }
  std::fprintf(stderr, "[development batches] unsupported zone call %02x:%04x; resetting route cache\n", cpu->k,
               cpu->pc);
  b->route_cache[cell] = 0;
  return false;
}

void count_attempt(KvDevelopmentBatches *b, uint32_t cell) {
  const uint32_t column = cell % b->width, row = cell / b->width;
  b->last_quadrants |= 1u << ((column >= b->width / 2 ? 1 : 0) + (row >= b->height / 2 ? 2 : 0));
  b->remaining--;
  b->attempts++;
  if (++b->pass_progress >= b->zone_count) {
    b->pass_progress = 0;
    b->passes++;
  }
}

}  // namespace

// ---- 5. run ----------------------------------------------------------------------------------

uint32_t KvDevelopmentBatchesRun(KvDevelopmentBatches *b, KvWorld *world, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size, uint64_t frame, double allowance_ms, int speed_factor, int limit,
                                 KvCounterFn counter, uint64_t counter_frequency, KvGuestStepFn step) {
  // 1. What the run needs.
  if (!b || !world || !wram || !rom || rom_size != kRomSize || limit == 0) return 0;
  b->rom = rom;
  b->world = world;
  const uint8_t speed_setting = wram[0x0193];
  if (speed_factor < 1 || speed_setting >= 3) {
    b->last_factor = 1;
    b->last_frame = frame;
    b->remaining = b->fraction = 0;
    return 0;
  }
  // 2. The deadline.
  b->last_quadrants = 0;
  const uint64_t deadline =
      counter ? counter() + uint64_t(double(counter_frequency) * allowance_ms / 1000.0) : 0;
  // 3-4. The zone list, rebuilt or brought up to date.
  const bool on = world_on(world);
  const uint32_t width = on ? KvWorldWidth(world) : 120, height = on ? KvWorldHeight(world) : 100;
  const bool incremental =
      b->active && b->world_epoch == KvWorldStateEpoch() && b->width == width && b->height == height;
  if (!incremental) rebuild(b, width, height);
  const uint32_t zones_before = b->zone_count;
  Scan s{b, on ? world : nullptr, wram, rom, incremental};
  scan(s);
  // 5. The visiting order.
  if (!incremental || b->zone_count != zones_before) choose_stride(b);
  // 6. Nothing to develop.
  if (b->zone_count == 0) {
    b->last_frame = frame;
    b->last_factor = uint32_t(speed_factor);
    b->remaining = b->fraction = 0;
    return 0;
  }
  // 7. The attempts due.
  due_attempts(b, speed_setting, frame, uint32_t(speed_factor));
  // 8. Nothing due, or no time left.
  if (b->remaining == 0) return 0;
  if (counter && counter() >= deadline) return 0;
  // 9. The private machine.
  std::memcpy(b->wram, wram, sizeof b->wram);
  const uint32_t field_size = on ? KvWorldFieldSizeWorld(world, 4) : 3000;
  uint8_t *field = on ? world->fields[4] : wram + kGameField4;
  std::memcpy(b->field, field, field_size);
  Saved saved;
  std::memcpy(saved.cells, world->cells, sizeof saved.cells);
  std::memcpy(saved.tile_cursor, world->tile_cursor, sizeof saved.tile_cursor);
  std::memcpy(saved.block_index, world->block_index, sizeof saved.block_index);
  saved.field_index = world->field_index;
  b->window = KvWorldGuest{};
  // 10. The attempts.
  uint32_t made = 0;
  while (b->remaining > 0 && (limit < 0 || made < uint32_t(limit))) {
    const uint32_t cell = b->zone_list[b->order_position];
    b->order_position = (b->order_position + b->order_stride) % b->zone_count;
    if (!attempt(b, world, cell, frame, step)) break;
    count_attempt(b, cell);
    ++made;
    if (made % 8 == 0 && counter && counter() >= deadline) break;
  }
  // 11. Copy back.
  if (!on) {
    std::memcpy(wram + kGameMap, b->wram + kGameMap, 24000);
    std::memcpy(wram + kGameField7, b->wram + kGameField7, 390);
  }
  std::memcpy(field, b->field, field_size);
  std::memcpy(wram + 0x0CCF, b->wram + 0x0CCF, 14);
  std::memcpy(world->cells, saved.cells, sizeof saved.cells);
  std::memcpy(world->tile_cursor, saved.tile_cursor, sizeof saved.tile_cursor);
  std::memcpy(world->block_index, saved.block_index, sizeof saved.block_index);
  world->field_index = saved.field_index;
  return made;
}

// ---- 6. private bus ----------------------------------------------------------------------------

uint8_t read_bus(void *user, uint32_t address) {
  auto *b = static_cast<KvDevelopmentBatches *>(user);
  uint8_t v;
  if (KvWorldGuestRead(&b->window, address, &v)) return v;
  const uint32_t bank = address >> 16 & 0xFF, offset = address & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return b->wram[(bank - 0x7E) << 16 | offset];
  if (offset < 0x2000) return b->wram[offset];
  switch (offset) {
    case 0x4214: return uint8_t(b->math_quotient);
    case 0x4215: return uint8_t(b->math_quotient >> 8);
    case 0x4216: return uint8_t(b->math_remainder);
    case 0x4217: return uint8_t(b->math_remainder >> 8);
    default: break;
  }
  if (offset & 0x8000) return b->rom[(bank & 0x0F) * 0x8000u + offset - 0x8000u];
  return 0;
}

void write_bus(void *user, uint32_t address, uint8_t value) {
  auto *b = static_cast<KvDevelopmentBatches *>(user);
  if (KvWorldGuestWrite(&b->window, address, value)) return;
  const uint32_t bank = address >> 16 & 0xFF, offset = address & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) {
    b->wram[(bank - 0x7E) << 16 | offset] = value;
    return;
  }
  if (offset < 0x2000) {
    b->wram[offset] = value;
    return;
  }
  switch (offset) {
    case 0x4202: b->multiplicand = value; break;
    case 0x4203: b->math_remainder = uint16_t(value * b->multiplicand); break;
    case 0x4204: b->dividend_low = value; break;
    case 0x4205: b->dividend_high = value; break;
    case 0x4206: {
      const uint16_t dividend = uint16_t(b->dividend_low | b->dividend_high << 8);
      if (value == 0) {
        b->math_quotient = 0xFFFF;
        b->math_remainder = dividend;
      } else {
        b->math_quotient = uint16_t(dividend / value);
        b->math_remainder = uint16_t(dividend % value);
      }
      break;
    }
    default: break;
  }
}
