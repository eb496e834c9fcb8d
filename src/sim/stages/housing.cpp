// Residential development's house steps: the count of small houses around the current
// cell ($9A3E), the house-site test loop ($987F) and the house art ($980E-$9847).
#include <iterator>

#include "sim/world/stage_contract.h"
#include "sim/stages/zone_common.h"
#include "sim/stages/zone_stages.h"
#include "base/env_switch.h"

using namespace kv_zone;

namespace {

// While this switch is on, every entry of the house-art step returns 0 before touching any state.
// A return of 0 means declined in all three steps here: nothing was written and no cycles were
// spent.
bool house_art_reference() { return KV_SWITCH_ON("KV_HOUSE_ART_REFERENCE"); }

// These twelve numbers are also what the art step can build: 137 plus 0 to 2 plus 0, 3, 6 or 9
// ends at 148.
bool house_tile(uint16_t t) { return t >= 137 && t <= 148; }

// The ring around the current cell, relative to its top-left corner.
constexpr int8_t kRing[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};

}  // namespace

bool KvHouseSiteReference(void) { return KV_SWITCH_ON("KV_HOUSE_SITE_REFERENCE"); }
bool KvHousingReference(void) { return KV_SWITCH_ON("KV_HOUSING_REFERENCE"); }

// Works out the whole count and its cycle cost from reads alone, and compares the cost with the
// budget before the first write, so a decline leaves the CPU and work RAM as they were.
uint32_t KvWorldGuestHousingStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (KvHousingReference() || !cpu || !wram || !cpu_ready(cpu)) return 0;
  const int32_t D = int16_t(cpu->dp);
  if (D < 32 || D > 8128 || cpu->sp < 0x0108 || cpu->sp > 0x1FFF) return 0;
  const uint32_t q = dl(uint16_t(D - 6));
  const bool on_world = world && world->active == 1;
  // The ring's corner is one up and one left, in 8-bit arithmetic: column 0 gives 255, which the
  // bound of 118 below rejects on the 120 x 100 map.
  const uint8_t cb = uint8_t(wram[0x0B85] - 1), rb = uint8_t(wram[0x0B86] - 1);
  Cell corner{cb, rb};
  uint32_t row_bytes, base, corner_offset;
  bool inside;
  if (on_world) {
    corner = widen(world, cb, rb);
    row_bytes = 2 * KvWorldWidth(world);
    base = 65 + 2 * q;
    inside = KvWorldContains(world, corner.column, corner.row);
    corner_offset = cell_offset(world, corner);
  } else {
    // Column 118 gives a corner of 117, whose ring ends at 119, the last column; likewise a corner
    // row of 97 ends at 99. Past this test the whole ring is on the map.
    if (cb >= 118 || rb >= 98) return 0;
    row_bytes = 240;
    base = 133 + 2 * q;
    inside = true;
    corner_offset = uint32_t(rb) * 240 + 2u * cb;
  }
  const uint32_t limit = on_world ? 2 * KvWorldCells(world) : 24000;
  uint32_t cost = base, count = 0;
  uint16_t last = 0;
  for (const auto &ring : kRing) {
    uint16_t t = 0;
    if (inside) {
      // Only the corner is tested against the world. The other cells follow by byte offset, and
      // one beyond the end of the tile array keeps t at 0, which is no house.
      const uint32_t at = corner_offset + 2u * ring[0] + ring[1] * row_bytes;
      if (at + 1 < limit)
        t = (on_world ? world->tiles[at / 2] : kv_wram_word(wram, 0x10200 + at)) & kKvTileNumberMask;
    }
    if (house_tile(t)) {
      ++count;
      cost += 38 + q;
    } else {
      cost += t > 148 ? 32 : 27;
    }
    last = t;
  }
  // Last point at which the step may decline; everything below writes.
  if (budget < cost) return 0;
  const uint32_t S = cpu->sp;
  // S itself does not change, so the words under it are only the residue of the routine's pushes.
  put_word(wram, S - 1, uint16_t(D));
  put_word(wram, S - 3, 0x9A8E);
  put_word(wram, uint32_t(D - 6), uint16_t(count));
  if (on_world) {
    world->tile_cursor[0] = inside ? corner_offset : kKvWorldNoCursor;
    put_word(wram, 0x0B3D, uint16_t(corner.row * 32));
  } else {
    put_word(wram, S - 5, uint16_t(corner.row));
    put_word(wram, 0x0B3D, uint16_t(corner.row * 16));
  }
  put_word(wram, 0x0B3F, uint16_t(corner.column * 2));
  cpu->a = uint16_t(count);
  cpu->x = uint16_t(corner_offset);
  // Carry comes from the last ring cell alone, the bottom right one: set for tile 149, clear for
  // 148 or 100.
  cpu->c = last > 148;
  cpu->v = 0;
  cpu->mf = 0;
  // N and Z describe the caller's direct page, not the count left in A.
  set_nz(cpu, uint16_t(D));
  cpu->pc = 0x9A92;
  cpu->cyclesUsed = 5;
  return cost;
}

// Tests only; the step below repeats it before its first read of the frame. X must be under 4
// because it is the loop counter, and a partly run loop may be entered again.
bool KvHouseSiteStepReady(const KvWorld *world, const Interp816 *cpu, const uint8_t *rom, uint32_t rom_size) {
  if (KvHouseSiteReference() || !world || !rom || !cpu || rom_size != kRomSize || world->active != 1) return false;
  if (!cpu->mf || !cpu_ready(cpu)) return false;
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x1000 || D > 0x1FC0 || S < 0x1004 || S > 0x1FFF || cpu->x >= 4) return false;
  // With D at $1E00 the frame ends at $1E0A, so S = $1E0D is refused (S - 3 is $1E0A) and $1E0E is
  // accepted.
  return !(S - 3 <= D + 10 && D <= S);  // the pushes would land in the frame
}

uint32_t KvWorldGuestHouseSiteStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                   uint32_t rom_size, uint32_t budget) {
  if (!wram || !KvHouseSiteStepReady(world, cpu, rom, rom_size)) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp;
  const uint32_t d = dl(uint16_t(D));
  const bool large = KvWorldClass(world) >= 2;
  const uint8_t dc = rom3(rom, 0x98B0), dr = rom3(rom, 0x98B4);
  // The tested cell's row byte is DP+7 (the column's is DP+6): the pair of bytes the
  // candidate scan stores at D + 6 as one word. Both coordinates named DP+6 would test the
  // diagonal only.
  const uint8_t cb = uint8_t(wram[D + 6] + dc), rb = uint8_t(wram[D + 7] + dr);
  const Cell cell = widen(world, cb, rb);
  // Kept apart from the full test because the two misses differ: a column outside skips the tile
  // read and the count, while a row outside reads as tile 0, which is below 96 and counts.
  const bool column_inside = cell.column >= 0 && uint32_t(cell.column) < KvWorldWidth(world);
  const bool inside = KvWorldContains(world, cell.column, cell.row);
  const uint16_t tile = inside ? (KvWorldCell(world, cell.column, cell.row) & kKvTileNumberMask) : 0;
  const int8_t sum = int8_t(uint8_t(wram[D + 6] + dc));
  // V of the 8-bit column addition: operands of one sign and a result of the other, as in $7F + 1
  // = $80.
  const uint8_t v = (int8_t(wram[D + 6]) < 0) == (int8_t(dc) < 0) && (sum < 0) != (int8_t(dc) < 0);
  const uint32_t a = column_inside ? 2 : 3;
  const uint32_t t = !column_inside ? 0 : tile < 96 ? 31 + d : 24;
  uint32_t spent = 0;
  bool ran = false;
  while (cpu->x < 4) {
    const uint32_t cost = 44 + 2 * d + (cpu->x != 3) + a + t - (large ? 4 : 0);
    // The subtraction cannot wrap, since each pass is charged only if it fits in what remains.
    // Stopping here leaves PC alone and X at the next pass, so a later call carries on.
    if (budget - spent < cost) break;
    put_word(wram, S - 1, cpu->x);
    cpu->v = v;
    if (column_inside) {
      put_word(wram, S - 3, 0x9895);
      touch_cell(world, wram, cell);
      cpu->a = tile;
      if (tile < 96) wram[D + 10] = uint8_t(wram[D + 10] + 1);
    } else {
      cpu->a = uint16_t(cb | rb << 8);
    }
    cpu->cyclesUsed = cpu->x == 3 ? 2 : 3;
    cpu->x = uint16_t(cpu->x + 1);
    cpu->z = cpu->x == 4;
    cpu->c = cpu->x >= 4;
    // Flags of comparing X with 4: X = 1 gives $FFFD, so N is set and C clear; X = 4 sets Z and C
    // and clears N.
    cpu->n = uint16_t(cpu->x - 4) >> 15;
    cpu->mf = 1;
    spent += cost;
    ran = true;
  }
  if (ran && cpu->x == 4) cpu->pc = 0x98AD;
  return spent;
}

// Runs one segment per call, chosen by PC. Segments end where the routine calls or returns,
// because the called subroutines run between them and hand their results back in A.
uint32_t KvWorldGuestHouseArtStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                  uint32_t budget) {
  if (house_art_reference() || !world || !cpu || !wram || !rom || !cpu_ready(cpu)) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x1000 || D > 0x1FF0 || S < 0x1008 || S > 0x1FFB) return 0;
  // Covers both directions of stack use: pushes write S - 1 and S, and the exit reads S + 1 to S +
  // 4. None may fall in D to D + 10.
  if (S - 1 <= D + 10 && D <= S + 4) return 0;
  const uint32_t d = dl(uint16_t(D));
  switch (cpu->pc) {
    case 0x980E: {
      const uint16_t x = word(wram, D + 2);
      const uint32_t cost = 9 + d + (x == 0);
      if (budget < cost) return 0;
      cpu->x = x;
      cpu->mf = 0;
      set_nz(cpu, x);
      cpu->pc = x == 0 ? 0x9846 : 0x9814;
      cpu->cyclesUsed = x == 0 ? 3 : 2;
      return cost;
    }
    case 0x9814:
      if (budget < 6) return 0;
      // A pushed return address is one less than where execution resumes, so $9816 leads back to
      // the $9817 case.
      push_return(cpu, wram, 0x9816);
      cpu->pc = 0x9468;
      cpu->cyclesUsed = 6;
      return 6;
    case 0x9817: {
      const uint32_t cost = 29 + 3 * d;
      if (budget < cost) return 0;
      // The low byte of A selects a group of three tiles; the $9829 case adds this offset to the
      // next subroutine's result.
      put_word(wram, D + 4, uint16_t(3 * (cpu->a & 0xFF)));
      cpu->a = 2;
      cpu->mf = 0;
      cpu->c = cpu->z = cpu->v = cpu->n = 0;
      push_return(cpu, wram, 0x9828);
      cpu->pc = 0x9035;
      cpu->cyclesUsed = 6;
      return cost;
    }
    case 0x9829: {
      const uint16_t n = word(wram, D + 2);
      const uint32_t cost = 53 + 2 * d;
      if (cpu->mf || n < 1 || n > 8 || world->active != 1 || budget < cost) return 0;
      const uint32_t sum = uint32_t(cpu->a) + 137;
      // Two chained 16-bit additions, the carry of the first entering the second. A = 1 with 3 at
      // D + 4 gives 141.
      const uint16_t tile = uint16_t(sum + word(wram, D + 4) + (sum > 0xFFFF));
      // Both tables are indexed from 1, since n = 0 left at $980E; n = 8 reads $9850 and $9859.
      const uint8_t dc = rom3(rom, uint16_t(0x9848 + n)), dr = rom3(rom, uint16_t(0x9851 + n));
      // Deltas are bytes that wrap, so $FF steps back one: column 10 becomes 9, with carry set.
      const uint8_t column = uint8_t(wram[0x0B85] + dc), row = uint8_t(wram[0x0B86] + dr);
      cpu->y = tile;
      cpu->x = n;
      cpu->a = uint16_t(column | row << 8);
      cpu->mf = 1;
      cpu->c = wram[0x0B85] + dc > 0xFF;
      cpu->v = (int8_t(wram[0x0B85]) < 0) == (int8_t(dc) < 0) && (int8_t(column) < 0) != (int8_t(dc) < 0);
      push_return(cpu, wram, 0x9845);
      cpu->pc = 0x84C4;
      KvWorldGuestStepPrepared(world, cpu, wram);  // the cell-write subroutine's work, ending on its RTS
      rts(cpu, wram);
      cpu->cyclesUsed = 6;
      return cost;
    }
    case 0x9846: {
      if (budget < 5) return 0;
      cpu->dp = word(wram, S + 1);
      set_nz(cpu, cpu->dp);
      // The pull takes 5 cycles and the return 6. A budget of 10 stops between them at $9847; 11
      // does both.
      if (budget <= 10) {
        cpu->sp = uint16_t(S + 2);
        cpu->pc = 0x9847;
        cpu->cyclesUsed = 5;
        return 5;
      }
      cpu->pc = uint16_t(word(wram, S + 3) + 1);
      cpu->sp = uint16_t(S + 4);
      cpu->cyclesUsed = 6;
      return 11;
    }
    case 0x9847:
      if (budget <= 5) return 0;
      rts(cpu, wram);
      cpu->cyclesUsed = 6;
      return 6;
    default:
      return 0;
  }
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
// The row's function type carries no ROM size, so this adapter supplies the one size the guard
// accepts.
uint32_t house_site(KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  return KvWorldGuestHouseSiteStep(w, c, m, r, kRomSize, b);
}
constexpr KvStageRow kRows[] = {
    {.first = 0x987F, .last = 0x987F, .callees = {{"house_site", house_site}}},
    {.first = 0x9A3E, .last = 0x9A3E, .callees = {{"housing", KvStageWithoutRom<KvWorldGuestHousingStep>}}},
};
}  // namespace
// The extern is needed: a const at namespace scope would otherwise be private to this source file.
extern const KvStageRows kKvHousingStageRows = {kRows, std::size(kRows)};
