// The zone quality step ($9468 to its RTS) and the zone control step (one basic block of the
// zone-control routines per call), written from the routines' paths as the Zoning kernel
// runs them. Each performs its whole path at once or nothing: the control step works on a
// copy of the CPU record and a short list of pending 16-bit stores, and commits them only
// when the block's cost fits the budget.
//
// Sections: 1. block lifting  2. quality step  3. control record operations
//           4. control blocks (47 entry PCs)  5. control step
#include <cstring>

#include "sim/kernels/kernel_services.h"
#include "sim/kernels/zoning.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// While this switch is on, the quality step returns 0 and changes nothing. The control step has a
// separate switch, KV_ZONE_CONTROL_REFERENCE.
bool quality_reference() { return KV_SWITCH_ON("KV_ZONE_QUALITY_REFERENCE"); }

// A step runs many instructions at once and has no point at which to take an interrupt, so a
// wanted one refuses it beforehand. An IRQ masked by the i flag does not count; an NMI cannot be
// masked.
bool interrupts_clear(const Interp816 *cpu) {
  return !cpu->waiting && !cpu->stopped && !cpu->nmiWanted && !(cpu->irqWanted && !cpu->i);
}

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_bank0_word(wram, at); }

// ---- 1. block lifting ------------------------------------------------------------------------

struct Block {
  int32_t column, row;
  uint32_t index;
};

// The current 2 x 2 block (7-bit coordinates from $0B85/$0B86), lifted on 480 x 400 and up to
// the value nearest to the world's current cell halved; false when outside field 0.
bool lift(const KvWorld *world, const uint8_t *wram, Block *b) {
  int32_t x = wram[0x0B85] >> 1, y = wram[0x0B86] >> 1;
  // Halved, the guest's byte covers only 0..127, so larger worlds need the multiple of 128
  // restored. With a low value of 5 and a current cell of 270 (halved, 135) the block is 133.
  if (KvWorldClass(world) >= 2) {
    x = KvWorldRebuild(x, int16_t(world->cells[4]) / 2, 128);
    y = KvWorldRebuild(y, int16_t(world->cells[5]) / 2, 128);
  }
  const uint32_t w = KvWorldFieldWidth(world, 0), h = KvWorldFieldHeight(world, 0);
  if (x < 0 || y < 0 || uint32_t(x) >= w || uint32_t(y) >= h) return false;
  *b = {x, y, uint32_t(y) * w + uint32_t(x)};
  return true;
}

// Called only once a step is sure to commit. The world gets the full index, because X and A hold
// just its low 16 bits.
void publish_block(KvWorld *world, uint8_t *wram, int32_t column, int32_t row, uint32_t index) {
  kv_wram_bank0_put_word(wram, 0x0B3F, uint16_t(column));
  kv_wram_bank0_put_word(wram, 0x0B3D, uint16_t(row));
  world->block_index[0] = index;
}

// ---- 3. control record operations ---------------------------------------------------------------

struct Ops {
  KvZoningControlRecord *r;
  // Reads come from memory as it was before the block. Stores still waiting in the record are not
  // seen, so a block must not read back what it has just stored or pushed.
  const uint8_t *wram;
  Interp816 &c() { return r->cpu; }
  void nz8(uint8_t v) {
    c().n = v >> 7;
    c().z = v == 0;
  }
  void nz16(uint16_t v) {
    c().n = v >> 15;
    c().z = v == 0;
  }
  void nz(uint16_t v) { c().mf ? nz8(uint8_t(v)) : nz16(v); }
  void lda(uint16_t v) {
    if (c().mf) {
      // An 8-bit load keeps the accumulator's high byte. The blocks that do xba and then lda rely
      // on this to pass two bytes in A.
      c().a = uint16_t((c().a & 0xFF00) | (v & 0xFF));
    } else {
      c().a = v;
    }
    nz(v);
  }
  // Carry ends up set when A >= v, unsigned, and A is unchanged. The blocks test c for "at least"
  // and z for "equal".
  void cmp(uint16_t v) {
    if (c().mf) {
      const uint8_t a = uint8_t(c().a);
      c().c = a >= uint8_t(v);
      nz8(uint8_t(a - v));
    } else {
      c().c = c().a >= v;
      nz16(uint16_t(c().a - v));
    }
  }
  void lsr() {
    if (c().mf) {
      const uint8_t a = uint8_t(c().a);
      c().c = a & 1;
      c().a = uint16_t((c().a & 0xFF00) | (a >> 1));
      nz8(uint8_t(a >> 1));
    } else {
      c().c = c().a & 1;
      c().a = uint16_t(c().a >> 1);
      nz16(c().a);
    }
  }
  void dec() {
    if (c().mf) {
      const uint8_t a = uint8_t(c().a - 1);
      c().a = uint16_t((c().a & 0xFF00) | a);
      nz8(a);
    } else {
      c().a = uint16_t(c().a - 1);
      nz16(c().a);
    }
  }
  // N and Z follow the new low byte, even with a 16-bit accumulator.
  void xba() {
    c().a = uint16_t(c().a << 8 | c().a >> 8);
    nz8(uint8_t(c().a));
  }
  void and_(uint16_t v) {
    c().a = c().mf ? uint16_t(c().a & (0xFF00 | v)) : uint16_t(c().a & v);
    nz(c().a);
  }
  // ADC (c = 0 before for CLC) or SBC (c = 1 before for SEC) of an immediate.
  void add(uint16_t v, bool subtract) {
    // Subtraction adds the complement, with the carry standing for "no borrow". In 8 bits, 0x20 -
    // 0x18 becomes 0x20 + 0xE7 + 1 = 0x108: result 8, carry set.
    if (subtract) v = c().mf ? uint16_t(~v & 0xFF) : uint16_t(~v);
    if (c().mf) {
      const uint8_t a = uint8_t(c().a), b = uint8_t(v);
      const uint32_t s = uint32_t(a) + b + c().c;
      c().v = ((~(a ^ b) & (a ^ s)) >> 7) & 1;
      c().c = s > 0xFF;
      c().a = uint16_t((c().a & 0xFF00) | uint8_t(s));
      nz8(uint8_t(s));
    } else {
      const uint32_t s = uint32_t(c().a) + v + c().c;
      c().v = ((~(c().a ^ v) & (c().a ^ s)) >> 15) & 1;
      c().c = s > 0xFFFF;
      c().a = uint16_t(s);
      nz16(c().a);
    }
  }
  // Queues a word for the commit. A full list drops the store and returns false, which push
  // ignores. No block here queues more than three, so a longer one must be counted against the
  // eight slots.
  bool store(uint32_t address, uint16_t value) {
    if (r->pending_count == 8) return false;
    r->pending_address[r->pending_count] = address;
    r->pending_value[r->pending_count] = value;
    ++r->pending_count;
    return true;
  }
  // The high byte goes to S and the low byte to S - 1, hence the word store one below S. From S =
  // 0x1800 the word lies at 0x17FF and S becomes 0x17FE.
  void push(uint16_t value) {
    store(uint32_t(c().sp) - 1, value);
    c().sp = uint16_t(c().sp - 2);
  }
  // `ret` is the address of the JSR's last byte, one less than where execution resumes, as rts
  // adds one. A ret of 0x94BF thus continues at case 0x94C0.
  void jsr(uint16_t target, uint16_t ret) {
    push(ret);
    c().pc = target;
    c().cyclesUsed = 6;
  }
  void rts() {
    c().pc = uint16_t(word(wram, uint32_t(c().sp) + 1) + 1);
    c().sp = uint16_t(c().sp + 2);
    c().cyclesUsed = 6;
  }
  void jump(uint16_t target) {
    c().pc = target;
    c().cyclesUsed = 3;
  }
};

}  // namespace

bool control_field(KvZoningControlRecord *record, const KvWorld *world, const uint8_t *wram, uint16_t jsr_pc) {
  Block b;
  if (!lift(world, wram, &b)) return false;
  Ops o{record, wram};
  // The call and its return are done together, so S does not move, but the return address is still
  // left in the stack memory below it, as the real call would leave it.
  o.store(uint32_t(record->cpu.sp) - 1, uint16_t(jsr_pc + 2));
  record->result_valid = 1;
  record->block_index = b.index;
  record->lifted_column = b.column;
  record->lifted_row = b.row;
  Interp816 &c = record->cpu;
  c.x = c.a = uint16_t(b.index);
  // The caller goes on with an 8-bit accumulator, so its field loads replace only the low byte of
  // the index in A.
  c.mf = 1;
  c.n = (b.index >> 15) & 1;
  c.z = (b.index & 0xFFFF) == 0;
  c.c = 0;
  record->cycles += 30;
  return true;
}

// ---- 2. quality step --------------------------------------------------------------------------

uint32_t KvZoningQualityStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (quality_reference() || !world || !cpu || !wram || world->active == 0) return 0;
  // The flags and costs below hold only for native mode, binary arithmetic, 16-bit index registers
  // and bank 3 for both code and data. Here `d` is the decimal flag; the direct page is `dp`.
  if (cpu->pc != 0x9468 || cpu->k != 3 || cpu->db != 3 || cpu->e || cpu->d || cpu->xf || !interrupts_clear(cpu))
    return 0;
  const uint16_t S = cpu->sp;
  // The step writes S - 1 and S and reads S + 1 and S + 2. The range keeps these within the first
  // 8 KiB, and the excluded span keeps them off the block words at 0x0B3D..0x0B40.
  if (S < 0x0102 || S > 0x1FFD || (S >= 0x0B3B && S <= 0x0B41)) return 0;
  Block b;
  if (!lift(world, wram, &b)) return 0;
  const uint8_t a = world->fields[0][b.index], f2 = world->fields[2][b.index];
  uint32_t g, cost;
  // The grade comes from how far field 0 exceeds field 2, with a shortfall counting as grade 0.
  // Values 200 and 90 differ by 110, which gives grade 2 and 72 cycles.
  if (a < f2) {
    g = 0;
    cost = 56;
  } else {
    const uint32_t d = uint32_t(a - f2);
    if (d < 30) g = 0, cost = 60;
    else if (d < 80) g = 1, cost = 66;
    else if (d < 150) g = 2, cost = 72;
    else g = 3, cost = 73;
  }
  if (budget < cost) return 0;
  // The return address 0x9475 of the inner block-index call, left below the stack pointer. The
  // caller's own return address at S + 1 is untouched.
  wram[S - 1] = 0x75;
  wram[S] = 0x94;
  publish_block(world, wram, b.column, b.row, b.index);
  cpu->x = uint16_t(b.index);
  cpu->y = uint16_t(g);
  // The grade is loaded in 8 bits, so the index's high byte stays: index 0x0123 with grade 2
  // leaves A = 0x0102.
  cpu->a = uint16_t((b.index & 0xFF00) | g);
  cpu->mf = 1;
  const uint8_t diff = uint8_t(a - f2);
  // Signed overflow of the field subtraction, which the later compares do not alter. For 200 - 90
  // it is set.
  cpu->v = (((a ^ diff) & (a ^ f2)) >> 7) & 1;
  // Carry is what the last compare or subtraction left, and only a difference of 150 or more
  // leaves it set.
  cpu->c = g == 3;
  cpu->n = 0;
  cpu->z = g == 0;
  cpu->pc = uint16_t(word(wram, uint32_t(S) + 1) + 1);
  cpu->sp = uint16_t(S + 2);
  cpu->cyclesUsed = 6;
  return cost;
}

// ---- 4. control blocks -------------------------------------------------------------------------

namespace {

struct Control {
  Ops o;
  KvWorld *world;
  // It is 1 when the low byte of the direct-page register is not zero, and is charged for each
  // direct-page read. Paths that read twice add 2 * f.
  uint32_t f;  // the direct-page penalty
  Interp816 &c() { return o.c(); }
  uint8_t dp8() { return o.wram[c().dp]; }
  uint16_t dp16() { return word(o.wram, c().dp); }
  // Valid only after control_field has succeeded in the same block, since that sets the index.
  uint8_t field(uint32_t k) { return world->fields[k][o.r->block_index]; }

  // The map word `delta` bytes from the cell at X (0 when there is none).
  uint16_t map_word(int64_t delta) {
    const uint32_t cursor = world->tile_cursor[0];
    if (cursor == kKvWorldNoCursor) return 0;
    // X is 16 bits wide but the cursor is a full byte offset, so their signed 16-bit difference
    // widens X around the cursor. Cursor 0x12340 and X = 0x2346 give 0x12346 before delta is
    // added.
    const int64_t at = int64_t(cursor) + int16_t(uint16_t(c().x - uint16_t(cursor))) + delta;
    if (at < 0 || at + 2 > int64_t(2) * KvWorldCells(world)) return 0;
    return KvWorldTileBytes(world, uint32_t(at));
  }

  // Returns the block's cycles, or 0 when the block is not taken.
  uint32_t run(uint16_t pc);
  uint32_t ladder(uint16_t pc);
  uint32_t pair(uint16_t t, uint16_t first, uint16_t ret1, uint16_t second, uint16_t ret2);
};

// Acts only when the current tile is t. It then looks for the same tile three cells to the right
// and, failing that, three rows down. The first match calls 0x9940 with its own value; no match
// returns to the caller.
uint32_t Control::pair(uint16_t t, uint16_t first, uint16_t ret1, uint16_t second, uint16_t ret2) {
  c().mf = 0;  // REP #$30
  c().xf = 0;
  o.lda(word(o.wram, 0x0B89));
  o.cmp(t);
  if (!c().z) {
    o.rts();
    return 20;
  }
  c().x = word(o.wram, 0x0B49);
  o.nz16(c().x);
  o.lda(map_word(6));
  // Only the low ten bits are compared, so the upper bits of the map word do not matter: 0x0520
  // counts as 288.
  o.and_(0x03FF);
  o.cmp(t);
  if (c().z) {
    o.lda(first);
    o.jsr(0x9940, ret1);
    return 41;
  }
  // Three rows of two-byte cells make 6 * width bytes, 2880 on a world 480 cells wide.
  o.lda(map_word(int64_t(6) * KvWorldWidth(world)));
  o.and_(0x03FF);
  o.cmp(t);
  if (c().z) {
    o.lda(second);
    o.jsr(0x9940, ret2);
    return 56;
  }
  o.rts();
  return 54;
}

uint32_t Control::ladder(uint16_t pc) {
  const bool residential = pc == 0x9659;
  const uint16_t tiles[4] = {uint16_t(residential ? 890 : 926), uint16_t(residential ? 908 : 944),
                             uint16_t(residential ? 899 : 935), uint16_t(residential ? 917 : 953)};
  c().mf = 0;
  const uint16_t tile = word(o.wram, 0x0B89);
  o.lda(tile);
  for (int i = 0; i < 4; ++i) {
    if (tile != tiles[i]) continue;
    // The flags of a compare that found equality. The load before the jump then clears Z, while
    // the plain return keeps it set.
    c().c = 1;
    c().n = 0;
    if (i < 2) {
      o.lda(residential ? 0x011C : 0x01EB);
      c().z = 0;
      // A jump pushes nothing, so a return from 0x9940 goes straight to this routine's caller.
      o.jump(0x9940);
      return i == 0 ? 20 : 25;
    }
    c().z = 1;
    o.rts();
    return (residential ? 33 : 30) + (i == 3 ? 5 : 0);
  }
  // The carry of the last tile compare. It reaches the caller when the direct-page byte is 0 on
  // the 0x9659 path; the other paths compare again.
  c().c = tile >= tiles[3];
  if (residential) {
    c().mf = 1;  // SEP #$20
    const uint8_t b = dp8();
    o.lda(b);
    // The byte selects the path: 0 returns, 16 passes 0xF8 to 0x961D, more than 16 asks for the
    // grade and resumes at 0x96DE, and 1 to 15 passes 0xFF.
    if (b == 0) {
      o.rts();
      return 46 + f;
    }
    o.cmp(16);
    if (b == 16) {
      o.lda(0xF8);
      o.jsr(0x961D, 0x9680);
      return 48 + f;
    }
    if (b > 16) {
      o.jsr(0x9468, 0x96DD);
      return 52 + f;
    }
    o.lda(0xFF);
    o.jsr(0x961D, 0x96F7);
    return 52 + f;
  }
  const uint16_t w = dp16();
  o.lda(w);
  o.cmp(2);
  // A word of 2 or more asks for the grade and resumes at 0x9770, 1 calls 0x9940 with 0x0137, and
  // 0 returns.
  if (w >= 2) {
    o.jsr(0x9468, 0x976F);
    return 46 + f;
  }
  o.cmp(1);
  if (w == 0) {
    o.rts();
    return 53 + f;
  }
  o.lda(0x0137);
  o.jsr(0x9940, 0x978B);
  return 55 + f;
}

// Each case runs from its entry PC to the next call, jump or return. When a called routine
// returns, the guest arrives at another case, so the PCs and the return addresses passed to jsr
// must agree.
uint32_t Control::run(uint16_t pc) {
  switch (pc) {
    case 0x9495: {
      if (!control_field(o.r, world, o.wram, 0x94A0)) return 0;
      o.lda(field(2));
      o.cmp(0x81);
      if (c().c) {
        o.rts();
        return 46;
      }
      c().mf = 0;
      o.lda(word(o.wram, 0x0B89));
      o.cmp(0x0084);
      if (c().z) {
        o.lda(dp16());
        o.cmp(0x0008);
        if (!c().c) {
          // Keeps X over the call to 0x97C9; case 0x94C0 pulls it back.
          o.push(c().x);
          o.jsr(0x97C9, 0x94BF);
          return 71 + f;
        }
        c().mf = 1;
        o.lda(field(3));
        o.cmp(0x41);
        if (!c().c) {
          o.rts();
          return 81 + f;
        }
        o.jsr(0x9468, 0x94D6);
        return 80 + f;
      }
      o.lda(dp16());
      o.cmp(0x0028);
      if (!c().c) {
        o.jsr(0x9468, 0x94F1);
        return 71 + f;
      }
      o.jump(0x9504);
      return 66 + f;
    }
    case 0x9567: {
      if (!control_field(o.r, world, o.wram, 0x9572)) return 0;
      o.lda(field(0));
      // Five shifts divide the field value by 32, giving 0..7. A value of 200 gives 6, so the
      // block goes on only when the direct-page byte is at most 6.
      for (int i = 0; i < 5; ++i) o.lsr();
      o.cmp(dp8());
      if (!c().c) {
        o.rts();
        return 57 + f;
      }
      o.lda(dp8());
      o.cmp(0x05);
      if (!c().c) {
        o.jsr(0x9468, 0x958A);
        return 63 + 2 * f;
      }
      o.jump(0x9599);
      return 58 + 2 * f;
    }
    case 0x94C0:
      c().x = word(o.wram, uint32_t(c().sp) + 1);  // PLX
      c().sp = uint16_t(c().sp + 2);
      c().mf = 1;
      o.lda(0x01);
      o.jsr(0x961D, 0x94C7);
      return 16;
    case 0x94C8: case 0x94E4: case 0x96D5: case 0x96F1: case 0x977F: case 0x97B4:
      o.rts();
      return 9;
    case 0x94D7: case 0x94F2: case 0x958B: case 0x96DE: case 0x9770: {
      // These cases resume after the quality routine, which leaves an 8-bit accumulator with the
      // grade in its low byte. The xba moves the grade up, and the next load puts a second
      // argument below it: grade 2 and byte 5 make 0x0205.
      if (!c().mf) return 0;
      o.xba();
      if (pc == 0x94D7) {
        o.lda(0x00);
        o.jsr(0x98B8, 0x94DC);
        return 11;
      }
      o.lda(dp8());
      switch (pc) {
        case 0x94F2:
          for (int i = 0; i < 3; ++i) o.lsr();
          o.dec();
          o.jsr(0x98B8, 0x94FB);
          return 20 + f;
        case 0x958B:
          o.jsr(0x98DD, 0x9590);
          return 12 + f;
        case 0x96DE:
          // The carry must be set first for a plain subtraction. A byte of 40 becomes 16, and the
          // three shifts make it 2.
          c().c = 1;
          o.add(0x18, true);
          for (int i = 0; i < 3; ++i) o.lsr();
          o.jsr(0x98B8, 0x96E9);
          return 22 + f;
        default:
          o.dec();
          o.dec();
          o.jsr(0x98DD, 0x9777);
          return 16 + f;
      }
    }
    case 0x94DD: case 0x94FC: case 0x9591: case 0x9615:
    case 0x96EA: case 0x9778: case 0x978C: case 0x97AD: case 0x97C1: {
      c().mf = 1;
      const bool plus = pc == 0x94DD || pc == 0x94FC || pc == 0x9591 || pc == 0x9615;
      // 0x961D gets +8 after the growing cases and -8 (0xF8) after the others.
      o.lda(plus ? 0x08 : 0xF8);
      o.jsr(0x961D, uint16_t(pc + 6));
      return 11;
    }
    case 0x9503: case 0x9566: case 0x9598: case 0x95FB: case 0x961C: case 0x9732: case 0x9793: case 0x97C8:
      o.rts();
      return 6;
    case 0x9504:
      return pair(288, 0x0376, 0x9522, 0x0388, 0x954D);
    case 0x9599:
      return pair(495, 0x039A, 0x95B7, 0x03AC, 0x95E2);
    case 0x9523: case 0x954E: case 0x95B8: case 0x95E3: {
      if (c().mf) return 0;
      const uint16_t cell = word(o.wram, 0x0B85);
      o.lda(cell);
      // The word holds the column in its low byte and the row in its high byte. It is saved here
      // because the next store moves the current cell for the call; the case at pc + 0x14 restores
      // it.
      o.push(cell);
      o.lda(cell);
      c().c = 0;
      // Moves three columns right or three rows down, to the cell where pair found the match:
      // 0x140A becomes 0x140D or 0x170A.
      o.add(pc == 0x9523 || pc == 0x95B8 ? 0x0003 : 0x0300, false);
      o.store(0x0B85, c().a);
      // Each value is nine above the one pair passed to 0x9940 for the first cell, such as 0x0376
      // and then 0x037F.
      const uint16_t kind = pc == 0x9523 ? 0x037F : pc == 0x954E ? 0x0391 : pc == 0x95B8 ? 0x03A3 : 0x03B5;
      o.lda(kind);
      o.jsr(0x9940, uint16_t(pc + 0x13));
      return 33;
    }
    case 0x9537: case 0x9562: case 0x95CC: case 0x95F7: {
      if (c().mf) return 0;
      o.lda(word(o.wram, uint32_t(c().sp) + 1));  // PLA
      c().sp = uint16_t(c().sp + 2);
      o.store(0x0B85, c().a);
      o.rts();
      return 16;
    }
    case 0x95FC:
      c().mf = 0;
      o.lda(dp16());
      o.cmp(0x0004);
      if (c().c) {
        o.rts();
        return 19 + f;
      }
      o.jsr(0x907E, 0x9609);
      return 21 + f;
    case 0x9794: {
      c().mf = 0;
      const uint16_t w = dp16();
      o.lda(w);
      o.cmp(0x0002);
      if (c().c) {
        o.jsr(0x907E, 0x979F);
        return 18 + f;
      }
      o.cmp(1);
      if (w == 0) {
        o.rts();
        return 25 + f;
      }
      o.lda(0x01F4);
      o.jsr(0x9940, 0x97C0);
      return 27 + f;
    }
    case 0x960A: case 0x97A0:
      if (c().mf) return 0;
      // Bit 0 of what 0x907E left in A becomes the high byte and the direct-page byte the low one.
      // From A = 0x0035 and byte 3, case 0x960A passes 0x0103.
      o.and_(0x0001);
      c().mf = 1;
      o.xba();
      o.lda(dp8());
      if (pc == 0x960A) {
        o.jsr(0x9906, 0x9614);
        return 18 + f;
      }
      o.dec();
      o.dec();
      o.jsr(0x9906, 0x97AC);
      return 22 + f;
    case 0x9659: case 0x974B:
      return ladder(pc);
    default:
      return 0;
  }
}

}  // namespace

// ---- 5. control step ---------------------------------------------------------------------------

bool KvZoneControlReference(void) { return KV_SWITCH_ON("KV_ZONE_CONTROL_REFERENCE"); }

uint32_t KvZoningControlStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (KvZoneControlReference() || !world || !rom || !wram || !cpu || budget == 0 || world->active == 0) return 0;
  if (cpu->k != 3 || cpu->db != 3 || cpu->e || cpu->d || cpu->xf || !interrupts_clear(cpu)) return 0;
  const uint16_t D = cpu->dp, S = cpu->sp;
  // Keeps the stack and the direct page above the fixed words near 0x0B00 and apart from each
  // other. Blocks write no lower than S - 3 and read only the first two direct-page bytes, so S =
  // D + 16 is already far enough.
  if (D < 0x1000 || D > 0x1FC0 || S < 0x1008 || S > 0x1FFD || (D <= S && S <= D + 15)) return 0;
  KvZoningControlRecord record;
  std::memset(&record, 0, sizeof record);
  record.cpu = *cpu;
  Control block{Ops{&record, wram}, world, (D & 0xFF) ? 1u : 0u};
  const uint32_t cost = block.run(cpu->pc);
  // Nothing outside the record has changed yet, so a refused block leaves the guest as it was.
  if (cost == 0 || cost > budget) return 0;
  // The order matters: on one path of 0x9495 the pushed X lands on the same word as the
  // block-index return address, and the later store must win.
  for (uint32_t i = 0; i < record.pending_count; ++i)
    kv_wram_bank0_put_word(wram, record.pending_address[i], uint16_t(record.pending_value[i]));
  if (record.result_valid)
    publish_block(world, wram, record.lifted_column, record.lifted_row, record.block_index);
  *cpu = record.cpu;
  return cost;
}
