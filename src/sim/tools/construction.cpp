// Construction requests and jobs.
#include "sim/tools/construction.h"
#include "sim/tools/construction_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "program/blocks.h"
#include "program/runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/world/world.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

// Carries out a construction request by running the game's own tool routine, cell by cell, on a
// private copy of work RAM and of the active world. Begin checks the request and makes the copies,
// Step runs the routine in slices of a budget, Finish charges the cost and copies the result back,
// and Free releases everything. Within a step, an instruction goes through a native replacement, a
// stretch in blocks mode or a single execution. The private funds start at 0xFFFFFF, so the cost
// is whatever is missing from them. Live memory changes only in a successful Finish.
struct KvConstruction {
  KvConstructionMemory *memory;
  Interp816 *cpu;
  // Borrowed, not copied: the caller must keep the request alive and unchanged while the job is
  // stepped.
  const KvConstructionRequest *request;
  // The live funds when the job began; the private copy holds a full purse instead.
  uint32_t funds;
  uint32_t completed;
  // Steps taken for the current cell, set back to 0 for the next one.
  uint32_t cell_steps;
  // With reference set, replacements, blocks mode and kernels are all left out, which gives a
  // plain run to compare with.
  uint8_t started, done, failed, reference;
  // Instructions run in the present blocks-mode stretch, and how many it may run.
  uint32_t block_count, block_budget;
  // The before hook refused after it had already counted and prepared the instruction at
  // K:PC (the world hook moved the PC onto a place blocks mode must not run): the next
  // single step takes it without counting or preparing it again.
  uint8_t prepared;
  uint8_t blocks;       // blocks mode allowed (tests turn it off to compare)
  uint64_t instructions;  // instructions run by the job (kernels as cycles / 2 + 1)
  uint64_t block_instructions;  // of them, those run in blocks mode
};

namespace {

constexpr uint32_t kRomSize = 524288;
// Ends a routine that does not come back: going beyond this many steps on one cell fails the job.
constexpr uint32_t kMaxCellSteps = 200000;

uint32_t funds_of(const uint8_t *w) { return uint32_t(w[0x0B9D] | w[0x0B9E] << 8 | w[0x0B9F] << 16); }
void set_funds(uint8_t *w, uint32_t v) {
  w[0x0B9D] = uint8_t(v);
  w[0x0B9E] = uint8_t(v >> 8);
  w[0x0B9F] = uint8_t(v >> 16);
}

}  // namespace

namespace {

// The private bus without the window: false when the address is not served.
bool plain_read(const KvConstructionMemory *m, uint32_t a, uint8_t *out) {
  const uint32_t bank = (a >> 16) & 0xFF, low = a & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) {
    *out = m->wram[(bank - 0x7E) << 16 | low];
    return true;
  }
  // Banks $00 to $3F and their mirrors from $80 show the first 8 KiB of work RAM and the hardware
  // registers.
  const bool system = (bank & 0x7F) < 0x40;
  if (system && low < 0x2000) {
    *out = m->wram[low];
    return true;
  }
  if (system) {
    switch (low) {
      // The results of the multiplier and divider. The product and the remainder share $4216 and
      // $4217.
      case 0x4214: *out = uint8_t(m->quotient); return true;
      case 0x4215: *out = uint8_t(m->quotient >> 8); return true;
      case 0x4216: *out = uint8_t(m->product); return true;
      case 0x4217: *out = uint8_t(m->product >> 8); return true;
      default: break;
    }
  }
  // 0x6B is the RTL opcode, so a long call to this address returns at once. The test has to come
  // before the ROM lookup, which would serve the real byte.
  if (a == 0x00842E) {
    *out = 0x6B;
    return true;
  }
  if (low >= 0x8000) {
    // LoROM layout: each bank holds 32 KiB in its upper half, so $01:8E28 is ROM offset 0x8E28.
    const uint64_t off = uint64_t(bank & 0x7F) * 0x8000 + low - 0x8000;
    if (off < m->rom_size) {
      *out = m->rom[off];
      return true;
    }
  }
  return false;
}

}  // namespace

uint8_t kv_construction_read_bus(void *user, uint32_t a) {
  KvConstructionMemory *m = static_cast<KvConstructionMemory *>(user);
  uint8_t v;
  // The world's window is asked first, as it may stand in for an address that plain memory also
  // serves.
  if (KvWorldGuestRead(&m->window, a, &v)) return v;
  if (plain_read(m, a, &v)) return v;
  // The fault stays set, and the job fails on it at the next single step or at the end of the
  // cell.
  m->fault = 1;
  return 0;
}

void kv_construction_write_bus(void *user, uint32_t a, uint8_t v) {
  KvConstructionMemory *m = static_cast<KvConstructionMemory *>(user);
  if (KvWorldGuestWrite(&m->window, a, v)) return;
  const uint32_t bank = (a >> 16) & 0xFF, low = a & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) {
    m->wram[(bank - 0x7E) << 16 | low] = v;
    return;
  }
  const bool system = (bank & 0x7F) < 0x40;
  if (system && low < 0x2000) {
    m->wram[low] = v;
    return;
  }
  if (system) {
    switch (low) {
      case 0x4202: m->multiplicand = v; return;
      // Writing the second factor gives the product at once; 255 x 255 = 65025 still fits in 16
      // bits.
      case 0x4203: m->product = uint16_t(m->multiplicand * v); return;
      case 0x4204: m->dividend = uint16_t((m->dividend & 0xFF00) | v); return;
      case 0x4205: m->dividend = uint16_t((m->dividend & 0x00FF) | v << 8); return;
      case 0x4206:
        // Writing the divisor starts the division: 1000 by 7 leaves 142 and remainder 6. Dividing
        // by zero gives 0xFFFF with the dividend as remainder, as the console's divider does.
        if (v == 0) {
          m->quotient = 0xFFFF;
          m->product = m->dividend;
        } else {
          m->quotient = uint16_t(m->dividend / v);
          m->product = uint16_t(m->dividend % v);
        }
        return;
      default: break;
    }
  }
  // Writes to ROM or to a register not handled above end here and fail the job.
  m->fault = 1;
}

namespace {

void map_size(const KvWorld *world, uint32_t *w, uint32_t *h) {
  if (world && world->active == 1) {
    *w = KvWorldWidth(world);
    *h = KvWorldHeight(world);
  } else {
    *w = 120;
    *h = 100;
  }
}

// Among the valid tools 0 to 15 these are 10, 11, 12 and 15.
bool single_cell_tool(uint32_t tool) { return tool >= 10 && tool != 13 && tool != 14; }

// Every cell is checked against the map before a job exists, because setup_cell writes the
// coordinates without a test.
bool valid(const KvWorld *world, const uint8_t *rom, uint32_t rom_size, const KvConstructionRequest *r) {
  if (!rom || rom_size != kRomSize || !r || r->tool > 15 || r->count < 1 || r->count > KV_WORLD_MAX_CELLS) return false;
  if (single_cell_tool(r->tool) && r->count != 1) return false;
  uint32_t w, h;
  map_size(world, &w, &h);
  for (uint32_t i = 0; i < r->count; ++i)
    if (r->cells[i].x < 0 || r->cells[i].y < 0 || uint32_t(r->cells[i].x) >= w || uint32_t(r->cells[i].y) >= h)
      return false;
  return true;
}

// Prepares a call of the tool routine at $01:8E28 for the next cell, as if the game had just
// called it.
void setup_cell(KvConstruction *job) {
  KvConstructionMemory *m = job->memory;
  const KvConstructionCell &cell = job->request->cells[job->completed];
  uint8_t *w = m->wram;
  // These words wrap below 16: column 3 is stored as 0xFFF3, which is -13 as a signed word.
  kv_wram_put_word(w, 0x01BD, uint16_t(cell.x - 16));
  kv_wram_put_word(w, 0x01BF, uint16_t(cell.y - 16));
  kv_wram_put_word(w, 0x0205, uint16_t(cell.x));
  kv_wram_put_word(w, 0x0207, uint16_t(cell.y));
  kv_wram_put_word(w, 0x020D, uint16_t(job->request->tool));
  kv_wram_put_word(w, 0x01EB, 0x0080);
  kv_wram_put_word(w, 0x01ED, 0x0080);
  // The return address. RTS pulls 0x6FFF, adds one and lands on $01:7000, where the step loop
  // stops, with the stack pointer back at $1FFF.
  kv_wram_put_word(w, 0x1FFE, 0x6FFF);
  if (m->world) {
    m->world->cells[2] = uint16_t(cell.x);
    m->world->cells[3] = uint16_t(cell.y);
  }
  Interp816 *c = job->cpu;
  interp816_reset(c);
  c->sp = 0x1FFD;
  c->pc = 0x8E28;
  c->dp = 0;
  c->k = 1;
  c->db = 0;
  // Native mode with 16-bit accumulator and index registers, the state kv_construction_replace
  // asks for.
  c->mf = c->xf = 0;
  c->e = 0;
  c->i = 1;
  job->cell_steps = 0;
  job->prepared = 0;
  m->window = KvWorldGuest{};
  job->started = 1;
}


// ---- native replacements of the tool routine's map code ------------------------------------


bool peek8(const KvConstructionMemory *m, uint32_t a, uint8_t *out) { return plain_read(m, a & 0xFFFFFF, out); }

bool peek16(const KvConstructionMemory *m, uint32_t a, uint16_t *out) {
  uint8_t lo, hi;
  if (!peek8(m, a, &lo) || !peek8(m, a + 1, &hi)) return false;
  *out = uint16_t(lo | hi << 8);
  return true;
}

// The footprint offset tables of bank $01: column and row offsets of footprint cell j.
bool footprint_offsets(const KvConstructionMemory *m, uint32_t j, uint8_t *dx, uint8_t *dy) {
  return peek8(m, 0x018072 + j, dx) && peek8(m, 0x018096 + j, dy);
}

// Signed overflow of a + b = r: both operands have the same sign and the result the other one, as
// in 0x7FFF + 1 = 0x8000.
bool overflow16(uint16_t a, uint16_t b, uint16_t r) { return (~(a ^ b) & (a ^ r) & 0x8000) != 0; }

// Moves on to the instruction behind the replaced code and closes the window, which belonged to
// the earlier position.
void finish_replacement(KvConstructionMemory *m, Interp816 *c, uint16_t pc) {
  c->pc = pc;
  m->window = KvWorldGuest{};
}

// $01:BCAF: one tile of a footprint written to the map and to the screen's tile buffer.
bool footprint_write(KvConstructionMemory *m, Interp816 *c) {
  uint8_t *w = m->wram;
  KvWorld *world = m->world;
  const uint16_t i = kv_wram_word(w, 0x0217);
  uint16_t p, t, chr;
  uint8_t dx, dy;
  // Every read that can fail comes before the first write. A refusal therefore leaves memory and
  // registers as they were, and the routine's own code can run instead.
  if (!peek16(m, uint16_t(c->sp + 1), &p) || !peek16(m, (uint32_t(c->db) << 16) + p + 2u * i, &t) ||
      !footprint_offsets(m, i, &dx, &dy) || !peek16(m, 0x02CF2D + 2u * t, &chr))
    return false;
  const uint16_t column = uint16_t(kv_wram_word(w, 0x0205) + dx), row = uint16_t(kv_wram_word(w, 0x0207) + dy);
  const uint16_t screen_column = uint16_t(kv_wram_word(w, 0x0211) + dx), screen_row = uint16_t(kv_wram_word(w, 0x0213) + dy);
  // The scroll words count pixels, so a shift by 3 gives tiles. The buffer is 32 tiles wide and
  // high and wraps round.
  uint16_t sx = uint16_t(screen_column + (kv_wram_word(w, 0x0139) >> 3));
  uint16_t sy = uint16_t(screen_row + (kv_wram_word(w, 0x0137) >> 3));
  if (sx >= 32) sx = uint16_t(sx - 32);
  if (sy >= 32) sy = uint16_t(sy - 32);
  const uint16_t product = uint16_t(uint8_t(sy) * 32u);  // the 8 x 8-bit multiplier's result
  const uint16_t sum = uint16_t(product + sx);
  // At column 7 and row 5 the product is 160, the sum 167 and the byte offset 334, so the word
  // goes to $298E.
  const uint16_t x = uint16_t(sum << 1);
  kv_wram_put_word(w, 0x0215, t);
  kv_wram_put_word(w, 0x0219, column);
  kv_wram_put_word(w, 0x021B, row);
  kv_wram_put_word(w, 0x021D, screen_column);
  kv_wram_put_word(w, 0x021F, screen_row);
  if (KvWorldContains(world, column, row)) {
    world->tile_cursor[2] = 2u * (uint32_t(row) * KvWorldWidth(world) + column);
    KvWorldPutCell(world, column, row, t);
  } else {
    // A tile outside the map is not stored and the cursor is marked as empty, but the screen
    // buffer below is still written.
    world->tile_cursor[2] = kKvWorldNoCursor;
  }
  kv_wram_put_word(w, 0x0079, sx);
  m->multiplicand = uint8_t(sy);
  m->product = product;
  w[0x00B1] = w[0x00B3];
  kv_wram_put_word(w, 0x2840u + x, chr);
  c->a = chr;
  c->x = x;
  c->y = uint16_t(2u * i);
  // From here the flags are those of the replaced arithmetic: carry is the bit lost when t is
  // doubled, and N is bit 14 of the sum, which the shift moves to the top.
  c->c = uint8_t(t >> 15);
  c->z = x == 0;
  c->n = uint8_t(sum >> 14 & 1);
  c->v = overflow16(product, sx, sum);
  finish_replacement(m, c, 0xBCC2);
  return true;
}

// $01:B928 while a 3 x 3 tool (5, 6, 7) tests its site: all nine cells at once.
bool site_test(KvConstructionMemory *m, Interp816 *c) {
  uint8_t *w = m->wram;
  const KvWorld *world = m->world;
  const uint16_t tool = kv_wram_word(w, 0x020D);
  // The routine counts this index down from 8 to 0, so 8 means that no cell has been tested yet
  // and all nine can be done together.
  if (tool < 5 || tool > 7 || kv_wram_word(w, 0x020F) != 8) return false;
  const int32_t column0 = kv_wram_word(w, 0x0205), row0 = kv_wram_word(w, 0x0207);
  const bool lenient = w[0x0195] & 1;
  uint32_t occupied = 0, high = 0, first_offset = 0;
  uint16_t first_tile = 0;
  uint8_t first_dy = 0;
  for (uint32_t j = 0; j < 9; ++j) {
    uint8_t dx, dy;
    if (!footprint_offsets(m, j, &dx, &dy)) return false;
    const int32_t column = column0 + dx, row = row0 + dy;
    if (!KvWorldContains(world, column, row)) return false;
    const uint16_t tile = KvWorldCell(world, column, row) & kKvTileNumberMask;
    // With bit 0 of $0195 set, tiles 4 to 45 and 98 to 108 are accepted as well as empty ground.
    const bool fits = tile == 0 || (lenient && ((tile >= 4 && tile <= 45) || (tile >= 98 && tile <= 108)));
    // One unsuitable cell refuses the replacement before anything is written, and the routine then
    // tests the site itself.
    if (!fits) return false;
    // Cell 0 is kept out of the counters: it is the last of the countdown, and the code at
    // $01:B943 goes on with its tile in the accumulator.
    if (j == 0) {
      first_tile = tile;
      first_dy = dy;
      first_offset = uint32_t(row) * KvWorldWidth(world) + uint32_t(column);
    } else if (tile != 0) {
      ++occupied;
      if (tile >= 98) ++high;
    }
  }
  // Offset of the row's first cell: in a map 200 wide, row 3 and column 10 give 610, and this
  // gives 600.
  const uint32_t first_row = (first_offset - (first_offset % KvWorldWidth(world)));
  kv_wram_put_word(w, 0x0227, uint16_t(kv_wram_word(w, 0x0227) + occupied));
  kv_wram_put_word(w, 0x0225, uint16_t(kv_wram_word(w, 0x0225) + high));
  kv_wram_put_word(w, 0x020F, 0);
  kv_wram_put_word(w, 0x0079, uint16_t(first_row));
  // The cursor takes the full byte offset, while X below gets only its low 16 bits; a large world
  // needs more than that.
  m->world->tile_cursor[2] = 2u * first_offset;
  const uint8_t row_low = uint8_t(row0), row_sum = uint8_t(row_low + first_dy);
  c->a = first_tile;
  c->x = uint16_t(2u * first_offset);
  c->z = first_tile == 0;
  c->n = 0;
  c->v = (~(row_low ^ first_dy) & (row_low ^ row_sum) & 0x80) != 0;
  // Doubling an offset of 0x8000 or more shifts a bit out of the 16-bit register.
  c->c = first_offset >= 0x8000;
  finish_replacement(m, c, 0xB943);
  return true;
}

// $01:B7B9: the neighbour probe, the cell at two signed offsets from the placement.
bool neighbour_probe(KvConstructionMemory *m, Interp816 *c) {
  uint8_t *w = m->wram;
  const KvWorld *world = m->world;
  uint16_t column_ptr, row_ptr, column_offset, row_offset;
  const uint32_t base = uint32_t(c->db) << 16;
  // The stack holds pointers to a column table and a row table, and Y selects the entry in both.
  if (!peek16(m, uint16_t(c->sp + 3), &column_ptr) || !peek16(m, uint16_t(c->sp + 1), &row_ptr) ||
      !peek16(m, base + column_ptr + c->y, &column_offset) || !peek16(m, base + row_ptr + c->y, &row_offset))
    return false;
  const uint16_t row0 = kv_wram_word(w, 0x0207);
  const uint16_t column = uint16_t(kv_wram_word(w, 0x0205) + column_offset), row = uint16_t(row0 + row_offset);
  // Offsets are added with 16-bit wrap, so one column left of 0 becomes 65535, lies outside the
  // world and leaves the probe to the routine.
  if (!KvWorldContains(world, column, row)) return false;
  const uint16_t tile = KvWorldCell(world, column, row) & kKvTileNumberMask;
  const unsigned nibble = tile & 15;
  // Line pieces with a low digit of 2 to 12 are left to the routine's own code too.
  if (tile >= 48 && tile <= 127 && nibble >= 2 && nibble <= 12) return false;
  const uint32_t row_start = uint32_t(row) * KvWorldWidth(world), offset = row_start + column;
  kv_wram_put_word(w, 0x0209, column);
  kv_wram_put_word(w, 0x020B, row);
  std::memset(w + 0x0243, 0, 6);
  kv_wram_put_word(w, 0x0079, uint16_t(row_start));
  m->world->tile_cursor[2] = 2u * offset;
  c->a = tile;
  c->x = uint16_t(2u * offset);
  c->c = 1;
  // N and Z describe Y here, not the tile in the accumulator.
  c->n = uint8_t(c->y >> 15);
  c->z = c->y == 0;
  c->v = overflow16(row0, row_offset, row);
  finish_replacement(m, c, 0xB821);
  return true;
}

// ---- blocks-mode hooks -------------------------------------------------------------------------

// Places in bank $01 where blocks mode stops so that the job's own paths take the
// instruction: the routine's return, the three replacements and the tile-lookup kernel.
bool kept_site(const KvConstruction *job, const Interp816 *c) {
  if (c->k != 1) return false;
  const uint16_t pc = c->pc;
  if (pc == 0x7000) return true;
  const KvConstructionMemory *m = job->memory;
  // The replacements need a world; on the game's own map these addresses run as ordinary code.
  if (m->world) {
    if (pc == 0xB7B9 || pc == 0xBCAF) return true;
    if (pc == 0xB928) {
      const uint16_t tool = kv_wram_word(m->wram, 0x020D);
      if (tool >= 5 && tool <= 7 && kv_wram_word(m->wram, 0x020F) == 8) return true;
    }
  }
  return KvDispatchOwns(KV_KERNEL_TILE_LOOKUP, 0x01, pc);
}

// A COP at K:PC (the single step skips it) or a PC whose LoROM offset lies past the ROM.
bool cop_or_past_rom(const KvConstructionMemory *m, const Interp816 *c) {
  // The offset is signed because a PC in the lower half of bank 0 gives a negative one: $00:7000
  // becomes -0x1000.
  const int64_t off = int64_t(c->k) * 0x8000 + c->pc - 0x8000;
  return off < 0 || uint64_t(off) >= m->rom_size || m->rom[off] == 0x02;
}

}  // namespace

bool kv_construction_replace(KvConstructionMemory *m, Interp816 *c) {
  // The replacements compute 16-bit binary results on direct page 0, so any other processor state
  // is refused. False means nothing has changed and the code must be run.
  if (!m || !c || !m->world || c->k != 1 || c->mf || c->xf || c->e || c->dp != 0 || c->d) return false;
  switch (c->pc) {
    case 0xBCAF: return footprint_write(m, c);
    case 0xB928: return site_test(m, c);
    case 0xB7B9: return neighbour_probe(m, c);
    default: return false;
  }
}

// Asked before each instruction in blocks mode. Returning false ends the stretch, and
// KvConstructionStep takes the instruction by one of its other paths.
bool build_before(void *user, Interp816 *c) {
  KvConstruction *job = static_cast<KvConstruction *>(user);
  KvConstructionMemory *m = job->memory;
  if (job->block_count >= job->block_budget || m->fault || c->stopped || c->waiting || kept_site(job, c)) return false;
  // Refused before it is counted, so that the single step counts it once.
  if (cop_or_past_rom(m, c)) return false;
  if (++job->cell_steps > kMaxCellSteps) {
    job->failed = 1;
    return false;
  }
  if (m->world) {
    const uint8_t k = c->k;
    const uint16_t pc = c->pc;
    KvWorldGuestStepPrepared(m->world, c, m->wram);
    KvWorldGuestBeginPrepared(&m->window, m->world, c, m->rom, m->rom_size);
    // Preparing may have moved the PC, so the stop tests are made again on the new place.
    if ((c->k != k || c->pc != pc) && (kept_site(job, c) || cop_or_past_rom(m, c))) {
      job->prepared = 1;
      return false;
    }
  }
  return true;
}

// Ends the stretch as soon as the budget is used up.
bool build_after(void *user, Interp816 *, uint32_t) {
  KvConstruction *job = static_cast<KvConstruction *>(user);
  ++job->block_count;
  return job->block_count < job->block_budget;
}

// Uses the same executor as the single step.
uint32_t build_fallback(void *, Interp816 *cpu) { return KvProgramExecute(cpu); }

void kv_construction_set_blocks(KvConstruction *job, bool on) {
  if (job) job->blocks = on ? 1 : 0;
}
uint64_t kv_construction_instructions(const KvConstruction *job) { return job ? job->instructions : 0; }
uint64_t kv_construction_block_instructions(const KvConstruction *job) { return job ? job->block_instructions : 0; }
// For calling the hooks without KvConstructionStep. A new job has a block budget of 0, with which
// build_before refuses at once.
void kv_construction_open_block(KvConstruction *job, uint32_t budget) {
  if (!job) return;
  job->block_count = 0;
  job->block_budget = budget;
}
uint32_t kv_construction_cell_steps(const KvConstruction *job) { return job ? job->cell_steps : 0; }
KvConstructionMemory *kv_construction_memory(KvConstruction *job) { return job ? job->memory : nullptr; }
Interp816 *kv_construction_cpu(KvConstruction *job) { return job ? job->cpu : nullptr; }

bool KvConstructionPlanWorld(KvConstructionRequest *r, const KvWorld *world, uint32_t tool, int x0, int y0, int x1,
                             int y1) {
  if (!r) return false;
  // Emptied first, so a refused plan leaves a request of no cells, which Begin rejects.
  r->tool = 0;
  r->count = 0;
  uint32_t w, h;
  map_size(world, &w, &h);
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && uint32_t(x) < w && uint32_t(y) < h; };
  if (tool >= 16 || !inside(x0, y0) || !inside(x1, y1)) return false;
  r->tool = tool;
  if (single_cell_tool(tool)) {
    r->cells[0] = {x0, y0};
    r->count = 1;
    return true;
  }
  int ex = x1, ey = y1;
  // Tools 1 to 3 give a straight line along the longer side of the drag, horizontal on a tie. From
  // (10, 10) to (14, 13) the row is kept and five cells result.
  if (tool >= 1 && tool <= 3) {
    if (std::abs(x1 - x0) < std::abs(y1 - y0)) ex = x0;
    else ey = y0;
  }
  // The spacing follows the tool: 4 cells, 3 cells or 1. A drag with tool 5 from column 10 to 17
  // gives 7 / 3 = 2 steps and sites at 10, 13 and 16; the rest is dropped.
  const int step = (tool == 13 || tool == 14) ? 4 : (tool >= 5 && tool <= 9) ? 3 : 1;
  const int nx = std::abs(ex - x0) / step, ny = std::abs(ey - y0) / step;
  // The direction comes from the drag's real end. On an axis flattened above the step count is 0,
  // so the sign has no effect there.
  const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  uint32_t n = 0;
  for (int k = 0; k <= ny; ++k)
    for (int i = 0; i <= nx; ++i) r->cells[n++] = {x0 + sx * step * i, y0 + sy * step * k};
  r->count = n;
  return true;
}

// Without a world the limits are those of the 120 x 100 map.
bool KvConstructionPlan(KvConstructionRequest *r, uint32_t tool, int x0, int y0, int x1, int y1) {
  return KvConstructionPlanWorld(r, nullptr, tool, x0, y0, x1, y1);
}

KvConstruction *KvConstructionBegin(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                                    const KvConstructionRequest *request) {
  if (!wram || !valid(world, rom, rom_size, request)) return nullptr;
  KvConstruction *job = new (std::nothrow) KvConstruction{};
  if (!job) return nullptr;
  job->memory = static_cast<KvConstructionMemory *>(std::calloc(1, sizeof(KvConstructionMemory)));
  if (!job->memory) {
    delete job;
    return nullptr;
  }
  KvConstructionMemory *m = job->memory;
  // From here the routine works on this copy, so a job can be given up at any moment without
  // touching the game.
  std::memcpy(m->wram, wram, sizeof m->wram);
  m->rom = rom;
  m->rom_size = rom_size;
  if (world && world->active == 1) {
    m->world = KvWorldCreate();
    if (!m->world) {
      // Free copes with a half-built job, as all fields started as zero.
      KvConstructionFree(job);
      return nullptr;
    }
    std::memcpy(m->world, world, sizeof(KvWorld));
  }
  job->funds = funds_of(wram);
  // A full purse keeps the routine from refusing for lack of money; the real funds are compared
  // afterwards.
  set_funds(m->wram, 0xFFFFFF);
  job->cpu = interp816_init(m, kv_construction_read_bus, kv_construction_write_bus);
  if (!job->cpu) {
    KvConstructionFree(job);
    return nullptr;
  }
  job->request = request;
  job->reference = KV_SWITCH_ON("KV_CONSTRUCTION_REFERENCE");
  job->blocks = 1;
  return job;
}

// True means the job is over, whether it succeeded or failed; false means the budget ran out and
// the call must be repeated. All progress is in the job, so it resumes in the middle of a cell.
bool KvConstructionStep(KvConstruction *job, uint32_t budget) {
  if (!job || job->done) return true;
  if (budget == 0) return false;
  const bool unlimited = budget == 0xFFFFFFFFu;
  KvConstructionMemory *m = job->memory;
  Interp816 *c = job->cpu;
  uint64_t used = 0;
  auto spend = [&](uint64_t n) {
    used += n;
    job->instructions += n;
  };
  while (job->completed < job->request->count && !job->failed) {
    if (!job->started) setup_cell(job);
    while (!(c->k == 1 && c->pc == 0x7000)) {
      // Tested between pieces of work only, so the last one may go slightly over the budget.
      if (!unlimited && used >= budget) return false;
      // An instruction already prepared by the before hook skips both fast paths, as it must be
      // taken exactly as it stands.
      if (!job->reference && !job->prepared) {
        // The map code the world cannot serve through the window, done natively.
        if (m->world && job->cell_steps < kMaxCellSteps && !m->fault && !c->stopped && !c->waiting &&
            kv_construction_replace(m, c)) {
          // A whole replacement counts as one step and one instruction.
          ++job->cell_steps;
          spend(1);
          continue;
        }
        // A stretch in blocks mode, up to the budget or a place the hooks keep for us.
        if (job->blocks) {
          job->block_count = 0;
          job->block_budget = unlimited ? 0xFFFFFFFFu : uint32_t(budget - used);
          const uint32_t n = KvProgramRun(c, job, build_before, build_after, build_fallback);
          // The window stays open only for a prepared instruction, which still needs it.
          if (!job->prepared) m->window = KvWorldGuest{};
          spend(n);
          job->block_instructions += n;
          if (job->failed) break;
          // If no instruction ran, a hook refused the first one, and the single step below must
          // take it or the loop would not advance.
          if (n) continue;
        }
      }
      // One instruction on its own.
      if (job->prepared) {
        job->prepared = 0;  // counted and prepared by the before hook
      } else {
        if (++job->cell_steps > kMaxCellSteps || m->fault || c->stopped || c->waiting) {
          job->failed = 1;
          break;
        }
        if (m->world) {
          if (job->reference) {
            KvWorldGuestStep(m->world, c, m->wram);
            KvWorldGuestBegin(&m->window, m->world, c, m->rom, m->rom_size);
          } else {
            KvWorldGuestStepPrepared(m->world, c, m->wram);
            KvWorldGuestBeginPrepared(&m->window, m->world, c, m->rom, m->rom_size);
          }
        }
      }
      const uint64_t off = uint64_t(c->k & 0x7F) * 0x8000 + c->pc - 0x8000;
      // COP is two bytes long, its opcode and a signature byte, so both are passed over.
      if (c->pc >= 0x8000 && off < m->rom_size && m->rom[off] == 0x02) {
        c->pc = uint16_t(c->pc + 2);  // COP: skipped
        spend(1);
      } else {
        uint32_t r = 0;
        if (!job->reference && m->world) {
          const uint64_t left = unlimited ? 4096 : budget - used;
          // Kernels are limited in cycles, two for each instruction left and 4096 at most. With
          // 100 left the limit is 200, and a kernel that uses it all is charged as 101.
          const uint32_t kc = left < 2049 ? uint32_t(2 * left) : 4096;
          r = KvDispatchKernelStep(KV_KERNEL_TILE_LOOKUP, m->world, c, m->wram, m->rom, m->rom_size, kc);
          if (!r && c->k == 3) r = KvWorldGuestBatchStep(m->world, c, m->wram, m->rom, m->rom_size, kc);
        }
        if (r) {
          spend(r / 2 + 1);
        } else {
          // Reference mode too runs the one executor: the interpreter's own opcode entry is
          // the coverage stop and would end the program.
          KvProgramExecute(c);
          spend(1);
        }
      }
      m->window = KvWorldGuest{};
    }
    // A proper return leaves the stack pointer at $1FFF; any other value means that the calls and
    // returns did not match.
    if (m->fault || c->sp != 0x1FFF || c->dp != 0) job->failed = 1;
    // A cell that failed is counted as well.
    ++job->completed;
    job->started = 0;
    // Once the cost exceeds the live funds the other cells are pointless, and Finish will answer
    // 1. An unlimited run goes on, so that it can report the cost of the whole request.
    if (!unlimited && 0xFFFFFFu - funds_of(m->wram) > job->funds) break;
  }
  job->done = 1;
  return true;
}

uint32_t KvConstructionCompleted(const KvConstruction *job) { return job ? job->completed : 0; }

// Answers 0 when committed, 1 for too little money, 2 for a missing or unfinished job or missing
// WRAM, and 3 for a failed job. The cost is reported for 1 and 3 too.
int KvConstructionFinish(KvConstruction *job, uint8_t *wram, KvWorld *world, uint32_t *cost_out) {
  if (cost_out) *cost_out = 0;
  if (!job || !job->done || !wram) return 2;
  KvConstructionMemory *m = job->memory;
  const uint32_t cost = 0xFFFFFFu - funds_of(m->wram);
  if (cost_out) *cost_out = cost;
  if (job->failed) return 3;
  if (job->funds < cost) return 1;
  set_funds(m->wram, job->funds - cost);
  // Live bytes the job's setup wrote over: the stack area and the call's words.
  static constexpr struct { uint32_t first, last; } kKeep[] = {
      {0x1C00, 0x1FFF}, {0x01EB, 0x01EE}, {0x01BD, 0x01C0}, {0x020D, 0x020E}, {0x0205, 0x020C}, {0x0425, 0x0426}};
  // These ranges are fetched back from live memory just before the whole copy is written over it.
  // Other live changes made since Begin are lost.
  for (const auto &k : kKeep) std::memcpy(m->wram + k.first, wram + k.first, k.last - k.first + 1);
  std::memcpy(wram, m->wram, sizeof m->wram);
  if (m->world && world) {
    // The live cell words and cursors are kept, since setup and the replacements used the private
    // ones as working values.
    std::memcpy(m->world->cells, world->cells, sizeof world->cells);
    std::memcpy(m->world->tile_cursor, world->tile_cursor, sizeof world->tile_cursor);
    // Mark the 512-byte chunks of the map that the job changed, then take the copy whole.
    const uint64_t bytes = uint64_t(KvWorldWidth(world)) * KvWorldHeight(world) * 2;
    const uint8_t *live = reinterpret_cast<const uint8_t *>(world->tiles);
    const uint8_t *copy = reinterpret_cast<const uint8_t *>(m->world->tiles);
    std::vector<uint32_t> changed;
    // The comparison must come before the copy, after which both maps are equal. A 200 x 150 map
    // has 60000 bytes: 117 full chunks and a last one of 96.
    for (uint64_t off = 0; off < bytes; off += kKvWorldChunkBytes) {
      const uint64_t n = bytes - off < kKvWorldChunkBytes ? bytes - off : kKvWorldChunkBytes;
      if (std::memcmp(live + off, copy + off, n) != 0) changed.push_back(uint32_t(off));
    }
    std::memcpy(world, m->world, sizeof(KvWorld));
    for (uint32_t off : changed) KvWorldTilesTouch(world, off, kKvWorldChunkBytes);
  }
  return 0;
}

// The processor goes first, as it was created with a pointer to the memory freed after it.
void KvConstructionFree(KvConstruction *job) {
  if (!job) return;
  if (job->cpu) interp816_free(job->cpu);
  if (job->memory) {
    KvWorldDestroy(job->memory->world);
    std::free(job->memory);
  }
  delete job;
}

int KvConstructionCommitWorld(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                              const KvConstructionRequest *request, uint32_t *cost_out) {
  if (cost_out) *cost_out = 0;
  // Checked here as well as in Begin, so that a bad request answers 2 and a job that could not be
  // created answers 3.
  if (!valid(world, rom, rom_size, request)) return 2;
  KvConstruction *job = KvConstructionBegin(wram, world, rom, rom_size, request);
  if (!job) return 3;
  // With an unlimited budget the first call already finishes the job.
  while (!KvConstructionStep(job, 0xFFFFFFFFu)) {
  }
  const int r = KvConstructionFinish(job, wram, world, cost_out);
  KvConstructionFree(job);
  return r;
}

int KvConstructionCommit(uint8_t *wram, const uint8_t *rom, uint32_t rom_size, const KvConstructionRequest *request,
                         uint32_t *cost_out) {
  return KvConstructionCommitWorld(wram, nullptr, rom, rom_size, request, cost_out);
}
