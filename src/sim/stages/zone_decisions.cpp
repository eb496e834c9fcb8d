// Zone decisions and the residential steps that the repeated development runs pass: each
// native below performs a stretch of bank-3 code that begins at one PC, whole or not at all.
//
// Sections: 1. helpers (16-bit add and compare, the raw random number)  2. zone decisions
// 3. residential steps
#include "sim/world/stage_contract.h"
#include "sim/world/world_hook.h"
#include "sim/stages/zone_common.h"
#include "sim/stages/zone_stages.h"
#include "base/env_switch.h"

using namespace kv_zone;

namespace {

bool residential_reference() { return KV_SWITCH_ON("KV_RESIDENTIAL_REFERENCE"); }
// Also off with the house-site switch, because house_candidate runs that site step as part of its
// own pass.
bool residential_off() { return residential_reference() || KvHouseSiteReference(); }

// t: the cost of a direct-page word access.
uint32_t tcost(const Interp816 *cpu) { return (cpu->dp & 0xFF) ? 5 : 4; }
// The opposite of dl: 1 when the low byte of D is zero. Costs below that are counted for a
// non-zero low byte subtract it once per direct-page access.
uint32_t zero_low(const Interp816 *cpu) { return (cpu->dp & 0xFF) ? 0 : 1; }

// ---- 1. helpers ----------------------------------------------------------------------------

// ADC of a 16-bit operand with the carry.
void adc16(Interp816 *cpu, uint16_t value) {
  // Summed in 32 bits so that the carry out of bit 15 can be read from r.
  const uint32_t r = uint32_t(cpu->a) + value + cpu->c;
  // V must be formed before A is overwritten: it is set when both operands have the same sign and
  // the sum has the other, as in 0x7FFF + 1 = 0x8000.
  cpu->v = ((~(cpu->a ^ value) & (cpu->a ^ r)) >> 15) & 1;
  cpu->c = r > 0xFFFF;
  cpu->a = uint16_t(r);
  set_nz(cpu, cpu->a);
}
// C means no borrow, N is the sign of the wrapped 16-bit difference, and V stays as it was, so an
// earlier adc16 can still be tested for overflow afterwards.
void cmp16(Interp816 *cpu, uint16_t a, uint16_t value) {
  cpu->c = a >= value;
  set_nz(cpu, uint16_t(a - value));
}

// The raw random-number routine's frame fits: D within 32..8128 and the routine's S within
// 264..8191 (S is the caller's before the JSR).
bool random_fits(const Interp816 *cpu) {
  return cpu->dp >= 32 && cpu->dp <= 8128 && cpu->sp >= 266 && cpu->sp <= 8193;
}

}  // namespace

namespace kv_zone {

uint32_t random_routine(Interp816 *cpu, uint8_t *wram) {
  const uint16_t s0 = cpu->sp, d0 = cpu->dp, a0 = cpu->a, x0 = cpu->x;
  const uint16_t d = uint16_t(d0 - 2);
  wram[s0] = interp816_getFlags(cpu);  // PHP
  put_word(wram, s0 - 2u, d0);         // PHD
  put_word(wram, s0 - 4u, a0);         // PHA (pulled again at once)
  put_word(wram, s0 - 4u, x0);         // PHX
  put_word(wram, d, 0);                // STZ
  uint16_t a = 0;
  uint8_t c = 1;                       // from the SBC that formed the direct page
  // Runs from the top down so that a word is copied up before its own place is overwritten: $0CD9
  // goes to $0CDB first, $0CCF to $0CD1 last. The old word at $0CDB drops out without being
  // summed.
  for (uint16_t x = 12; x != 0; x = uint16_t(x - 2)) {
    const uint16_t w = word(wram, 0x0CCDu + x);
    put_word(wram, 0x0CCFu + x, w);
    const uint32_t sum = uint32_t(word(wram, d)) + w + c;
    // The carry runs on into the next pass. With the starting carry of 1, six zero words give 1
    // and not 0.
    c = sum > 0xFFFF;
    a = uint16_t(sum);
    put_word(wram, d, a);
  }
  put_word(wram, 0x0CCF, a);
  cpu->x = word(wram, s0 - 4u);       // PLX
  cpu->dp = word(wram, s0 - 2u);      // PLD
  // This brings back the caller's flags, so N and Z do not describe the new number in A. The
  // callers here set them again before testing it.
  interp816_setFlags(cpu, wram[s0]);  // PLP
  cpu->a = a;
  cpu->pc = 0x90A6;
  cpu->cyclesUsed = 4;
  // The 13 extra cycles are one for each access to the word at D - 2: the clearing, then a read
  // and a write in each of the six passes.
  return dl(d) ? 235u : 222u;
}

}  // namespace kv_zone

namespace {

// JSR $907E with return address `ret`, the game's raw random-number routine and its RTS, with
// M cleared while the routine runs and restored after; the status byte the routine leaves
// below the stack is the caller's. Returns the routine's cycles + 12 (JSR and RTS).
uint32_t random_call(Interp816 *cpu, uint8_t *wram, uint16_t ret) {
  // The push puts S where the routine expects it, and the rts below undoes it. D, X and S come
  // back unchanged, A holds the draw and PC is ret + 1.
  push_return(cpu, wram, ret);
  const uint32_t c = random_routine(cpu, wram);
  rts(cpu, wram);
  cpu->cyclesUsed = 6;
  return c + 12;
}

// ---- 2. zone decisions --------------------------------------------------------------------

struct Kind {
  // PCs and work-RAM addresses of one zone kind. draw1, draw2, growth_ret and decline_ret are the
  // addresses of JSR instructions. JSR pushes the address of its own last byte, so the code adds
  // 2: 0x929B pushes 0x929D and returns to 0x929E. result is the entry of attempt_transport, and
  // decline is the routine both functions call.
  uint16_t decision, kernel, adjustment, draw1, draw2, growth_ret, growth, decline_ret, decline, exit, result;
};
// The order matters: zone_decision gives the row at index 2 an extra growth path, and that row's
// decline routine, $9659, is where decline_empty and free_house_decline start.
constexpr Kind kKinds[3] = {
    {0x9283, 0x9A31, 0x0BB1, 0x929B, 0x92B8, 0x92AC, 0x95FC, 0x92C9, 0x9794, 0x92CC, 0x926F},
    {0x932F, 0x9A0E, 0x0BAF, 0x9347, 0x9364, 0x9358, 0x9567, 0x9375, 0x974B, 0x9378, 0x931B},
    {0x93ED, 0x99D2, 0x0BAD, 0x9405, 0x9433, 0x9427, 0x9495, 0x9444, 0x9659, 0x9447, 0x93D1},
};

// Finds the row whose result or decision PC is pc; -1 tells the caller that the step does not
// begin here.
int kind_of(uint16_t pc, bool result) {
  for (int k = 0; k < 3; ++k)
    if ((result ? kKinds[k].result : kKinds[k].decision) == pc) return k;
  return -1;
}

// The exact length is required, so the bank-3 table reads through rom3 fall inside the image
// without a check of their own.
bool rom_ok(const uint8_t *rom, uint32_t rom_size) { return rom && rom_size == kRomSize; }

// Only sets up the call: the guest goes on at the first instruction of target, whose cycles are
// not counted here.
void jsr(Interp816 *cpu, uint8_t *wram, uint16_t target, uint16_t ret) {
  push_return(cpu, wram, ret);
  cpu->pc = target;
  cpu->cyclesUsed = 6;
}

}  // namespace

bool decision_reference(void) { return KV_SWITCH_ON("KV_ZONE_DECISION_REFERENCE"); }
bool free_house_reference(void) { return KV_SWITCH_ON("KV_FREE_HOUSE_REFERENCE"); }

// Computes the zone value v, then lets one random draw decide on growth and, failing that, a
// second one on decline. It ends with PC at the growth routine, the decline routine or the kind's
// exit. The refusals all come before this function's own first write, so 0 leaves the guest code
// to run from the same PC.
uint32_t zone_decision(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  if (decision_reference() || !world || !cpu || !wram || world->active != 1 || !rom_ok(rom, rom_size)) return 0;
  const int k = kind_of(cpu->pc, false);
  if (k < 0 || cpu->mf || !cpu_ready(cpu) || cpu->dp < 4096 || !random_fits(cpu)) return 0;
  const Kind &K = kKinds[k];
  const uint32_t t = tcost(cpu);
  const uint16_t D = cpu->dp, S = cpu->sp, pc = cpu->pc;
  // 1. the zone value kernel on a copy
  Interp816 copy = *cpu;
  // The kernel sees the CPU as after the load of D+4 and the JSR. Working on a copy keeps the real
  // registers intact if it declines.
  copy.a = word(wram, D + 4u);
  set_nz(&copy, copy.a);
  copy.sp = uint16_t(S - 2);
  copy.pc = K.kernel;
  const uint32_t kernel = KvWorldGuestKernelStep(world, &copy, wram, rom, rom_size, 512);
  if (!kernel) return 0;
  // The return address is written only once the kernel has succeeded. The load takes two bytes and
  // the JSR three, so the JSR's last byte is at pc + 4.
  put_word(wram, S - 1u, uint16_t(pc + 4));
  copy.sp = S;
  *cpu = copy;
  // 2. the adjustment, the power test and the zone value v
  cpu->c = 0;
  adc16(cpu, word(wram, K.adjustment));
  const uint16_t tile = word(wram, 0x0B87);
  cpu->y = tile;
  set_nz(cpu, tile);
  uint32_t c = t + kernel + 27;
  if (!(tile & 0x8000)) {
    // Without the power bit v is fixed at -500. Against -350 that leaves -150, which is negative,
    // so such a zone skips the growth draw and goes to the decline test.
    cpu->a = 0xFE0C;
    set_nz(cpu, cpu->a);
    c += 2;
  }
  const uint16_t v = cpu->a;
  put_word(wram, D + 2u, v);
  // 3. v against -350
  cmp16(cpu, v, 0xFEA2);
  c += t + cpu->n + 5;
  if (!cpu->n) {
    // 4. the growth draw
    c += random_call(cpu, wram, uint16_t(K.draw1 + 2));
    const uint16_t r = cpu->a;
    // The draw is kept in the direct page because A is needed again for v.
    put_word(wram, D + 6u, r);
    cpu->a = v;
    // Carry set and the complement added make a subtraction of 26380. For v = 0, A becomes 0x98F4:
    // a draw of 0x8000 leaves 0x18F4 and the zone grows, a draw of 0 leaves N set and it does not.
    cpu->c = 1;
    adc16(cpu, uint16_t(~0x670C));
    cmp16(cpu, cpu->a, r);
    c += 3 * t + cpu->v + 7 + (cpu->v ? 0 : (cpu->n ? 3 : 2));
    if (!cpu->n && !cpu->v) {
      uint16_t target = K.growth, ret = uint16_t(K.growth_ret + 2);
      // Only this kind looks at the word at D. When it is zero another number is drawn, and if its
      // low two bits are both zero (one value in four) the call goes to $9449 in place of the
      // usual growth routine.
      if (k == 2) {
        cpu->a = word(wram, D);
        set_nz(cpu, cpu->a);
        c += t;
        if (cpu->a) {
          c += 3;
        } else {
          c += random_call(cpu, wram, 0x941C) + 2;
          cpu->a &= 3;
          set_nz(cpu, cpu->a);
          if (cpu->a == 0) {
            target = 0x9449;
            ret = 0x9424;
            c += 5;
          } else {
            c += 6;
          }
        }
      }
      jsr(cpu, wram, target, ret);
      return c + 6;
    }
  }
  // 5. the decline test
  cpu->a = v;
  c += t;
  // At v = 350 the difference is 0, so the zone leaves without a second draw. At v = 0 it is -350
  // and the draw follows.
  cmp16(cpu, v, 0x015E);
  if (!cpu->n) {
    cpu->pc = K.exit;
    cpu->cyclesUsed = 3;
    return c + 6;
  }
  c += random_call(cpu, wram, uint16_t(K.draw2 + 2));
  const uint16_t r = cpu->a;
  put_word(wram, D + 6u, r);
  cpu->a = v;
  // The mirror of the growth test: 26380 is added, and the zone declines when the sum less the
  // draw is negative. For v = 0, a draw of 0x7FFF gives -6387 and a decline, a draw of 0 gives
  // 26380 and none.
  cpu->c = 0;
  adc16(cpu, 0x670C);
  cmp16(cpu, cpu->a, r);
  c += 3 * t + 10;
  if (cpu->v) {
    cpu->pc = K.exit;
    cpu->cyclesUsed = 3;
    return c + 3;
  }
  if (cpu->n) {
    jsr(cpu, wram, K.decline, uint16_t(K.decline_ret + 2));
    return c + 10;
  }
  cpu->pc = K.exit;
  cpu->cyclesUsed = 3;
  return c + 5;
}

// Takes only the case where the word at D+4 is 0xFFFF, which leads straight to the kind's decline
// routine. Other values are left to the guest code.
uint32_t attempt_transport(Interp816 *cpu, uint8_t *wram) {
  if (decision_reference() || !cpu || !wram || !cpu_ready(cpu) || cpu->mf) return 0;
  const int k = kind_of(cpu->pc, true);
  // With D = 8186 the word at D+4 ends at 8191, the last byte below $2000.
  if (k < 0 || cpu->dp > 8186 || cpu->sp < 0x0102 || cpu->sp > 0x1FFF) return 0;
  if (word(wram, cpu->dp + 4u) != 0xFFFF) return 0;
  const uint16_t pc = cpu->pc;
  cpu->a = 0xFFFF;
  cpu->c = cpu->z = 1;
  cpu->n = 0;
  jsr(cpu, wram, kKinds[k].decline, uint16_t(pc + 9));
  return 15 + dl(cpu->dp);
}

// ---- 3. residential steps --------------------------------------------------------------------

uint32_t decline_empty(Interp816 *cpu, uint8_t *wram) {
  if (decision_reference() || !cpu || !wram || cpu->pc != 0x9659 || !cpu_ready(cpu) || cpu->dp > 0x1FFE) return 0;
  const uint16_t tile = word(wram, 0x0B89);
  // These two tiles are left to the guest code, and so is a non-zero byte at D below.
  // free_house_decline takes that byte when it is 1 to 15.
  if (tile == 890 || tile == 908) return 0;
  const uint8_t b = wram[cpu->dp];
  uint32_t cost;
  if (tile == 899 || tile == 917) {
    cpu->mf = 0;
    cpu->a = tile;
    cpu->c = 1;
    cost = tile == 899 ? 27 : 32;
  } else {
    if (b != 0) return 0;
    cpu->mf = 1;
    // The byte load happens with 8-bit A, so the high byte of the tile word stays in A.
    cpu->a = uint16_t((tile & 0xFF00) | b);
    // Left by the last tile comparison, with 917: clear for tile 132, set for 918.
    cpu->c = tile >= 917;
    cost = 40 + dl(cpu->dp);
  }
  cpu->z = 1;
  cpu->n = 0;
  cpu->pc = 0x9732;
  cpu->cyclesUsed = 3;
  return cost;
}

uint32_t free_house_capacity(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (free_house_reference() || !cpu || !wram || cpu->pc != 0x9388 || cpu->mf || !cpu_ready(cpu)) return 0;
  if (word(wram, 0x0B89) != 132) return 0;
  const int32_t D = cpu->dp, S = cpu->sp;
  if (D < 32 || D > 8128 || S < 266 || S > 8191) return 0;
  // Declines when the stack bytes S-5 to S would meet the direct-page range D-6 to D+10, since the
  // order of the writes would then change the result.
  if (S - 5 <= D + 10 && S >= D - 6) return 0;
  Interp816 copy = *cpu;
  copy.sp = uint16_t(S - 2);
  copy.pc = 0x9A3E;
  const uint32_t housing = KvWorldGuestHousingStep(world, &copy, wram, 512);
  if (!housing) return 0;
  // Written after the housing step has succeeded, so that a refusal leaves the stack bytes as they
  // were.
  put_word(wram, uint32_t(S) - 1, 0x939C);
  copy.sp = uint16_t(S);
  put_word(wram, uint32_t(D), copy.a);
  copy.pc = 0x93D1;
  copy.cyclesUsed = uint8_t(tcost(cpu));
  *cpu = copy;
  return housing + 35 + dl(uint16_t(D));
}

namespace {

// The 8 x 8 block of the current cell for density_delta, when it lies in the world.
bool density_block(const KvWorld *world, const uint8_t *wram, uint32_t *column, uint32_t *row) {
  int32_t c, r;
  if (KvWorldClass(world) >= 2) {
    // The work-RAM bytes hold only the low eight bits of a position on the larger worlds, so the
    // full one comes from the world and must agree with them: column 300 needs 0x2C at $0B85 and
    // lies in block column 37.
    c = int16_t(world->cells[4]);
    r = int16_t(world->cells[5]);
    if (uint8_t(c) != wram[0x0B85] || uint8_t(r) != wram[0x0B86]) return false;
  } else {
    c = wram[0x0B85];
    r = wram[0x0B86];
  }
  // Tested while still signed; after the conversion a negative position would be a huge block
  // number.
  if (c < 0 || r < 0) return false;
  *column = uint32_t(c) / 8;
  *row = uint32_t(r) / 8;
  return *column < KvWorldWidth(world) / 8 && *row < KvWorldHeight(world) / 8;
}

bool density_ready(const KvWorld *world, const Interp816 *cpu) {
  return world && cpu && world->active == 1 && cpu->dp > 4095 && cpu->sp > 4099 && cpu->sp <= 0x1FFF &&
         cpu->k == 3 && !cpu->e;
}

}  // namespace

uint32_t density_delta(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (residential_off() || !wram || !density_ready(world, cpu) || cpu->pc != 0x961D) return 0;
  uint32_t column, row;
  if (!density_block(world, wram, &column, &row)) return 0;
  const uint16_t S = cpu->sp;
  const uint8_t delta = uint8_t(cpu->a);
  // The residue of a byte push and a JSR, both undone before the end, so S itself does not move.
  // The rts below uses the return address the caller has already pushed at S + 1.
  wram[S] = delta;
  put_word(wram, S - 2u, 0x962F);
  const uint32_t index = column + row * (KvWorldWidth(world) / 8);
  world->block_index[2] = index;
  put_word(wram, 0x0B3F, uint16_t(column));
  put_word(wram, 0x0B3D, uint16_t(row));
  uint8_t *f = world->fields[7] + 2 * index;
  const uint16_t old = uint16_t(f[0] | f[1] << 8);
  // The signed byte counts in steps of four: 0xFF gives 0xFFFC, so an old word of 0x0010 becomes
  // 0x000C with carry set. The sum wraps and is not clamped.
  const uint16_t add = uint16_t(int16_t(int8_t(delta)) * 4);
  const uint32_t sum = uint32_t(old) + add;
  f[0] = uint8_t(sum);
  f[1] = uint8_t(sum >> 8);
  cpu->a = uint16_t(sum);
  cpu->x = uint16_t(2 * index);
  cpu->mf = 1;
  cpu->c = sum > 0xFFFF;
  cpu->v = ((~(old ^ add) & (old ^ sum)) >> 15) & 1;
  set_nz(cpu, uint16_t(sum));
  rts(cpu, wram);
  cpu->cyclesUsed = 6;
  return (delta & 0x80) ? 93 : 91;
}

// Walks the nine offsets of the table at $03:9733, from the one Y selects, and turns the first
// tile from 137 to 148 into a plain zone tile. At most one house goes per call; when none is found
// Y ends at 18. Both ways end at $9732.
uint32_t house_remove(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  if (residential_off() || !world || !cpu || !wram || world->active != 1 || !rom_ok(rom, rom_size)) return 0;
  if (cpu->pc != 0x970B || cpu->mf || !cpu_ready(cpu) || (cpu->y & 1) || cpu->y >= 18 || cpu->dp <= 4095 ||
      cpu->dp > 0x1FF0)
    return 0;
  const uint32_t row_bytes = 2 * KvWorldWidth(world), end = 2 * KvWorldCells(world);
  const uint32_t cursor = world->tile_cursor[0];
  const uint32_t per = (cpu->dp & 0xFF) ? 23 : 22;
  uint32_t cost = 0;
  for (uint16_t i = cpu->y; i <= 16; i = uint16_t(i + 2)) {
    const uint16_t h = uint16_t(rom3(rom, uint16_t(0x9733 + i)) | rom3(rom, uint16_t(0x9734 + i)) << 8);
    // The table counts in rows of 240 bytes, 120 cells of two bytes. Rows and remainder are split
    // and rebuilt for this world's width: an offset of 242 becomes 962 when the world is 480 wide.
    const uint16_t hw = uint16_t(h % 240 + (h / 240) * row_bytes);
    const uint16_t base = word(wram, cpu->dp + 8u);
    const uint32_t sum = uint32_t(base) + hw;
    cpu->v = ((~(base ^ hw) & (base ^ sum)) >> 15) & 1;
    cpu->x = uint16_t(sum);
    cost += per;
    // X holds just 16 bits of the offset, so the full one is rebuilt as a signed distance from the
    // cursor. With the cursor at 70000 (low word 4464) and X = 4466, the offset is 70002. This
    // holds while the cell is within 32 KB of the cursor.
    const int64_t offset = int64_t(cursor) + int16_t(uint16_t(cpu->x - uint16_t(cursor)));
    uint16_t tile = 0;
    // A cell outside the world, or a missing cursor, counts as tile 0 and is passed over.
    if (cursor == kKvWorldNoCursor || offset < 0 || offset >= int64_t(end) - 1) {
      cost += 3;
    } else {
      tile = KvWorldTileBytes(world, uint32_t(offset));
      if (tile >= 137 && tile <= 148) {
        // The plain tile depends on the place in the block: 128 for the first entry, 136 for the
        // last. house_candidate accepts these same tiles as building sites.
        const uint16_t plain = uint16_t(128 + i / 2);
        KvWorldPutTileBytes(world, uint32_t(offset), plain);
        KvWorldTilesTouch(world, uint32_t(offset), 2);
        cpu->a = plain;
        cpu->y = i;
        cpu->c = cpu->z = cpu->v = cpu->n = 0;
        cpu->pc = 0x9732;
        cpu->cyclesUsed = 3;
        return cost + 23;
      }
      cost += tile < 137 ? 3 : 8;
    }
    cpu->a = tile;
    cpu->z = i / 2 == 8;
    cpu->y = uint16_t(i + 2);
    cpu->c = i > 15;
    cpu->n = uint16_t(i - 16) >> 15;
    cpu->cyclesUsed = i == 16 ? 2 : 3;
    cost += i + 2 == 18 ? 9 : 10;
  }
  cpu->pc = 0x9732;
  return cost;
}

uint32_t free_house_decline(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  if (residential_off() || !world || !cpu || !wram || world->active != 1 || !rom_ok(rom, rom_size)) return 0;
  // The stack limit leaves room for the return address pushed below: S of at least 4102 becomes
  // 4100, which density_delta still accepts. It has to be settled here, because the steps that
  // follow change the world and cannot be taken back.
  if (cpu->pc != 0x9659 || !cpu_ready(cpu) || cpu->dp < 4096 || cpu->dp > 0x1FF0 || cpu->sp <= 4101 ||
      cpu->sp > 0x1FFF)
    return 0;
  const uint16_t tile = word(wram, 0x0B89);
  if (tile == 890 || tile == 899 || tile == 908 || tile == 917) return 0;
  const uint8_t count = wram[cpu->dp];
  // Zero belongs to decline_empty; counts above 15 are left to the guest code.
  if (count < 1 || count > 15) return 0;
  Cell cell{wram[0x0B85], wram[0x0B86]};
  if (KvWorldClass(world) >= 2) {
    cell = {int16_t(world->cells[4]), int16_t(world->cells[5])};
    if (uint8_t(cell.column) != wram[0x0B85] || uint8_t(cell.row) != wram[0x0B86]) return 0;
  }
  uint32_t bc, br;
  if (!KvWorldContains(world, cell.column, cell.row) || !density_block(world, wram, &bc, &br)) return 0;
  const uint32_t saved = zero_low(cpu) * 2;
  // 1. one house less in the block's density
  cpu->a = uint16_t((tile & 0xFF00) | 0xFF);
  // A's low byte of 0xFF is the delta -1, which density_delta turns into -4 on the block's word.
  cpu->mf = 1;
  cpu->c = cpu->z = cpu->n = 0;
  push_return(cpu, wram, 0x96F7);
  cpu->pc = 0x961D;
  const uint32_t density = density_delta(world, cpu, wram);
  // 2. the top-left cell of the zone
  cpu->a = uint16_t(uint8_t(wram[0x0B86] - 1) << 8 | uint8_t(wram[0x0B85] - 1));
  cpu->mf = 1;
  push_return(cpu, wram, 0x9705);
  // A now holds row - 1 in the high byte and column - 1 in the low byte, 0x1309 for column 10, row
  // 20. The hook at this PC looks the cell up, and its X becomes the base at D+8 to which
  // house_remove adds its table offsets.
  cpu->pc = 0x849E;
  KvWorldGuestStepPrepared(world, cpu, wram);
  rts(cpu, wram);
  put_word(wram, cpu->dp + 8u, cpu->x);
  cpu->y = 0;
  cpu->z = 1;
  cpu->n = 0;
  cpu->pc = 0x970B;
  // 3. the first house of the block removed
  const uint32_t removal = house_remove(world, cpu, wram, rom, rom_size);
  return density + removal + 91 - saved;
}

uint32_t house_builder_frame(Interp816 *cpu, uint8_t *wram) {
  if (residential_off() || !cpu || !wram || cpu->pc != 0x97C9 || !cpu_ready(cpu)) return 0;
  const int32_t D = cpu->dp, S = cpu->sp;
  // The limits match those of house_candidate after the frame is made: D = 4108 becomes 4096 and S
  // = 4106 becomes 4104, the lowest values it takes.
  if (D <= 4107 || D > 0x1FF0 || S <= 4105 || S > 0x1FFF) return 0;
  if (S - 7 <= D + 10 && S >= D - 12) return 0;
  put_word(wram, uint32_t(S) - 1, uint16_t(D));
  put_word(wram, uint32_t(S) - 3, cpu->a);
  cpu->sp = uint16_t(S - 2);
  const uint16_t nd = uint16_t(D - 12);
  cpu->dp = nd;
  // The frame starts with a best score of 0 and no chosen neighbour. Neighbours are numbered from
  // 1, so 0 in the second word means none.
  put_word(wram, nd, 0);
  put_word(wram, nd + 2u, 0);
  cpu->mf = 0;
  cpu->y = 1;
  cpu->c = 1;
  cpu->v = int16_t(D) < -32756;
  cpu->n = 0;
  cpu->z = 0;
  cpu->pc = 0x97DB;
  cpu->cyclesUsed = 3;
  return (nd & 0xFF) ? 38 : 36;
}

// One pass of the search that house_builder_frame prepares: scores neighbour Y and keeps the best
// score in the byte at D and its number in the word at D+2. It stops at the loop head again, or at
// $980E after the eighth neighbour.
uint32_t house_candidate(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  if (residential_off() || !world || !cpu || !wram || world->active != 1 || !rom_ok(rom, rom_size)) return 0;
  if (cpu->pc != 0x97DB || !cpu_ready(cpu) || cpu->y < 1 || cpu->y > 8) return 0;
  const int32_t D = cpu->dp, S = cpu->sp;
  if (D <= 4095 || D > 0x1FC0 || S <= 4103 || S > 0x1FFF || !random_fits(cpu)) return 0;
  if (S - 7 <= D + 10 && S >= D) return 0;
  // The site step below is charged whenever the neighbour is empty or a plain zone tile: it
  // must take the CPU as it will stand there (m = 1, X = 0, S below the pushed Y and the JSR)
  // before anything is written. Its budget of 512 covers all four passes.
  Interp816 at_site = *cpu;
  at_site.mf = 1;
  at_site.x = 0;
  at_site.sp = uint16_t(S - 4);
  if (!KvHouseSiteStepReady(world, &at_site, rom, rom_size)) return 0;
  const uint16_t n = cpu->y;
  const uint32_t zl = zero_low(cpu);
  // 1. the neighbour's position and its tile
  const uint8_t dc = rom3(rom, uint16_t(0x9848 + n)), dr = rom3(rom, uint16_t(0x9851 + n));
  // Both sums wrap within a byte, as in the guest; the hook called below gets the position in this
  // form.
  const uint8_t column = uint8_t(wram[0x0B85] + dc), row = uint8_t(wram[0x0B86] + dr);
  const uint8_t v = (int8_t(wram[0x0B85]) < 0) == (int8_t(dc) < 0) && (int8_t(column) < 0) != (int8_t(dc) < 0);
  const uint8_t carry = wram[0x0B85] + dc > 0xFF;
  const uint16_t position = uint16_t(column | row << 8);
  put_word(wram, uint32_t(S) - 1, n);      // PHY
  put_word(wram, uint32_t(S) - 3, 0x97EF);  // JSR
  cpu->sp = uint16_t(S - 4);
  cpu->mf = 0;
  cpu->c = carry;
  cpu->v = v;
  cpu->a = position;
  put_word(wram, uint32_t(D) + 6, position);
  push_return(cpu, wram, 0x9860);
  cpu->pc = 0x849E;
  KvWorldGuestStepPrepared(world, cpu, wram);
  rts(cpu, wram);
  const uint16_t r = cpu->a & kKvTileNumberMask;
  uint32_t cost = 61 + (r == 0) - zl;
  // 2. the neighbour's score
  uint8_t u;
  // Only an empty cell or a plain zone tile is scored. The site step starts from 1 in the byte at
  // D+10 and leaves the score there.
  if (r == 0 || (r >= 128 && r <= 136)) {
    cpu->mf = 1;
    cpu->a = uint16_t((cpu->a & 0x0300) | 1);
    wram[D + 10] = 1;
    cpu->x = 0;
    cpu->pc = 0x987F;
    cost += KvWorldGuestHouseSiteStep(world, cpu, wram, rom, rom_size, 512) + 16 - 2 * zl;
    if (r) cost += 11;
    u = wram[D + 10];
    cpu->a = uint16_t((cpu->a & 0xFF00) | u);
  } else {
    cpu->mf = 1;
    cpu->a = uint16_t((cpu->a & 0x0300) | 0xFF);
    // Other tiles score 0xFF, which the test for 0x80 and above rejects as negative.
    u = 0xFF;
    cost += r < 128 ? 14 : 18;
  }
  // 3. back from the subroutine, Y pulled
  rts(cpu, wram);
  // The neighbour number comes back from the stack, so what the site step does to Y does not
  // matter.
  cpu->y = word(wram, uint32_t(cpu->sp) + 1);
  cpu->sp = uint16_t(cpu->sp + 2);
  cpu->c = 1;
  cpu->z = u == 0;
  cpu->n = u >> 7;
  cpu->v = v;
  // 4. against the best score so far
  if (u >= 0x80) {
    cost += 16;
  } else if (u == wram[D]) {
    // An equal score replaces the earlier choice only when the low three bits of a draw are zero,
    // one value in eight. A first score of 0 equals the starting best, so it too needs this draw.
    const uint32_t draw = random_call(cpu, wram, 0x97FB);
    // An 8-bit AND: the high byte of A keeps the draw's bits.
    cpu->a &= 0xFF07;
    if ((cpu->a & 7) == 0) {
      put_word(wram, uint32_t(D) + 2, cpu->y);
      cost += draw + 33 - 2 * zl;
    } else {
      cost += draw + 25 + dl(uint16_t(D));
    }
  } else if (u < wram[D]) {
    cost += 25 - zl;
  } else {
    wram[D] = u;
    put_word(wram, uint32_t(D) + 2, cpu->y);
    cost += 33 - 3 * zl;
  }
  // 5. the next neighbour
  cpu->y = uint16_t(cpu->y + 1);
  cmp16(cpu, cpu->y, 9);
  const bool more = cpu->y != 9;
  cpu->pc = more ? 0x97DB : 0x980E;
  cpu->cyclesUsed = more ? 3 : 2;
  return cost + 7 + (more ? 1 : 0);
}
