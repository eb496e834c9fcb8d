// Service coverage stage.
//
// The routines these steps replace (bank 3), as the costs below count them:
//   $8287  STA $7FB16E,X / STA $7FB2F4,X / INX / INX / CPX #size / BNE $8287   (m = 0)
//   $A164  LDA $02 / XBA / LDA $00 / JSR $A2D7 (the block-index hook) / REP #$20 / ASL A /
//          TAX / LDA #0 / the four neighbours each after a test (CLC / ADC long,X) / LSR A /
//          LSR A / ADC centre / LSR A / STA field 16 / SEP #$20
//   $A1A6  INC $00 / LDA $00 / CMP #W / BCC $A164 / INC $02 / LDA $02 / CMP #H / BCC $A162
//          ($A162: STZ $00)
//   $A1BB  LDA $7FD05E,X / STA field,X / INX / INX / CPX #size / BNE $A1BB    (m = 0)
//   $9AB2  REP #$20 / LDA field,X / PHX / CMP #$0100 / BCC / LDA #$00FF / SEP #$20 / TYX /
//          STA byte field,X / PLX / INX / INX / INY / CPY #cells / BNE $9AB2
// Routine 2 of each pair is routine 1 at another base working on the other field. On worlds
// of 1920 x 1600 and up the loop compares are the world hook's (charged nothing) and count
// with the world's field byte index.
//
// Index:
//   1. shared helpers
//   2. fill
//   3. smoothing: span and single cell
//   4. copy and pack
//   5. the Service kernel's entry
#include "sim/stages/service_stage.h"

#include <iterator>

#include "sim/storage/field_rules.h"
#include "sim/stages/field_stage_guards.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/stage_contract.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. shared helpers ------------------------------------------------------------------

bool coverage_clear_reference() { return KV_SWITCH_ON("KV_COVERAGE_CLEAR_REFERENCE"); }
bool coverage_pack_reference() { return KV_SWITCH_ON("KV_COVERAGE_PACK_REFERENCE"); }

bool cpu_ok(const Interp816 *cpu) { return KvFieldStageCpu(cpu); }
bool world_ok(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  return KvFieldStageReady(world, cpu, wram);
}
bool apart(uint32_t a, uint32_t n, uint32_t b, uint32_t m) { return KvFieldStageApart(a, n, b, m); }

// Loop-index step cost: on worlds below 1920 x 1600 the loop's CPX/CPY #size costs 3; above
// it is the world hook's, charged nothing.
uint32_t s3(const KvWorld *world) { return KvWorldClass(world) < 4 ? 3 : 0; }

// End of a counted 16-bit loop over [0, size): the loop compare's flags.
void loop_flags(const KvWorld *world, Interp816 *cpu, uint32_t next, uint32_t size) {
  const bool end = next >= size;
  cpu->c = end;
  cpu->z = next == size;
  cpu->n = KvWorldClass(world) < 4 ? (uint16_t(next - size) >> 15) & 1 : 0;
}

// The loop index of a 16-bit field walk: the world's field byte index on worlds of
// 1920 x 1600 and up (its low 16 bits must be `reg`), else `reg` itself.
bool walk_index(const KvWorld *world, uint16_t reg, uint32_t *index) {
  if (KvWorldClass(world) >= 4) {
    if (uint16_t(world->field_index) != reg) return false;
    *index = world->field_index;
  } else {
    *index = reg;
  }
  return true;
}

// ---- 3. smoothing helpers ----------------------------------------------------------------

struct Smooth {
  uint32_t field;      // 10 or 11
  uint16_t head;       // $A164 / $A1E3
  uint16_t advance;    // $A1A6 / $A225
  uint16_t done;       // $A1B6 / $A235
  uint16_t ret;        // the return address its JSR $A2D7 pushes
};
constexpr Smooth kSmooth[2] = {{10, 0xA164, 0xA1A6, 0xA1B6, 0xA16B}, {11, 0xA1E3, 0xA225, 0xA235, 0xA1EA}};

const Smooth *smooth_at(uint16_t pc) {
  return pc == 0xA164 ? &kSmooth[0] : pc == 0xA1E3 ? &kSmooth[1] : nullptr;
}

// The smoothing loop's cursor, checked: inside the eighth grid, the frame apart from the
// stack and from the block-index words the routine writes ($0B3D-$0B40), and (below the
// 3840 x 3200 world, where the loop keeps bytes) the high bytes clear that LDY reads.
struct Cursor {
  uint32_t c, r, w, h;
  bool wide;  // 16-bit counters (3840 x 3200)
};

bool smooth_cursor(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, Cursor *out) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x0020 || D > 0x1FC0 || S < 0x0100 || S > 0x1FFD) return false;
  if (!apart(D, 4, S - 1, 2) || !apart(D, 4, 0x0B3D, 4) || !apart(S - 1, 2, 0x0B3D, 4)) return false;
  Cursor k;
  k.w = KvWorldFieldWidth(world, 10);
  k.h = KvWorldFieldHeight(world, 10);
  k.wide = KvWorldClass(world) == 5;
  if (k.wide) {
    k.c = kv_wram_bank0_word(wram, D);
    k.r = kv_wram_bank0_word(wram, D + 2);
  } else {
    if (wram[D + 1] || wram[D + 3]) return false;
    k.c = wram[D];
    k.r = wram[D + 2];
  }
  if (k.c >= k.w || k.r >= k.h) return false;
  *out = k;
  return true;
}

// What the cell's instructions up to the store leave behind, apart from the accumulator and
// the flags: the world's current cell and block, the block-index words, the return address
// below S, X and Y. The game's cell bytes $0B85/$0B86 are left alone, as the world hook does
// for this loop (whether the game's loop writes them is not settled without an image).
void cell_state(KvWorld *world, Interp816 *cpu, uint8_t *wram, const Smooth &s, const Cursor &k, uint32_t c,
                uint32_t r) {
  const uint32_t index = c + r * k.w;
  if (KvWorldClass(world) >= 2) {
    world->cells[4] = uint16_t(8 * c);
    world->cells[5] = uint16_t(8 * r);
  }
  world->block_index[2] = index;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r));
  kv_wram_bank0_put_word(wram, cpu->sp - 1u, s.ret);
  cpu->x = uint16_t(2 * index);
  cpu->y = uint16_t(r);
}

void put_counter(uint8_t *wram, uint32_t at, uint32_t v, bool wide) {
  if (wide) kv_wram_bank0_put_word(wram, at, uint16_t(v));
  else wram[at & 0xFFFF] = uint8_t(v);
}

}  // namespace

bool KvServiceReference(void) { return KV_SWITCH_ON("KV_SERVICE_REFERENCE"); }

uint32_t KvServicePack(const uint8_t *field, uint32_t width, uint32_t height, uint32_t column, uint32_t row) {
  return KvFieldServiceWord(field, width, height, column, row);
}

// ---- 2. fill ----------------------------------------------------------------------------------

uint32_t coverage_clear(KvWorld *world, Interp816 *cpu, uint32_t budget) {
  if (!world || !cpu || world->active != 1 || !cpu_ok(cpu) || cpu->pc != 0x8287 || cpu->mf) return 0;
  if (coverage_clear_reference()) return 0;
  const uint32_t size = KvWorldFieldSizeWorld(world, 10);
  uint32_t index;
  if (!walk_index(world, cpu->x, &index) || (index & 1) || index >= size) return 0;
  const uint32_t each = 19 + s3(world);
  uint32_t spent = 0;
  const uint16_t a = cpu->a;
  uint8_t *f10 = world->fields[10], *f11 = world->fields[11];
  while (index < size) {
    const uint32_t cost = index + 2 >= size ? each - 1 : each;
    if (budget - spent < cost) break;
    f10[index] = f11[index] = uint8_t(a);
    f10[index + 1] = f11[index + 1] = uint8_t(a >> 8);
    index += 2;
    spent += cost;
  }
  if (!spent) return 0;
  const bool end = index >= size;
  cpu->x = uint16_t(index);
  if (KvWorldClass(world) >= 4) world->field_index = index;
  loop_flags(world, cpu, index, size);
  cpu->pc = end ? 0x8296 : 0x8287;
  cpu->cyclesUsed = end ? 2 : 3;
  return spent;
}

// ---- 3. smoothing -------------------------------------------------------------------------------

uint32_t service_field_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!world_ok(world, cpu, wram) || KvServiceReference() || !cpu->mf) return 0;
  const Smooth *s = smooth_at(cpu->pc);
  Cursor k;
  if (!s || !smooth_cursor(world, cpu, wram, &k)) return 0;
  const uint32_t D = cpu->dp;
  const uint32_t d = (D & 0xFF) ? 1 : 0;
  const KvStencilBackend *backend = KvWorldGuestStencilBackend();
  const uint32_t *words = backend->data ? backend->data(backend->context, world, s->field) : nullptr;
  const uint8_t *src = world->fields[s->field];
  uint8_t *dst = world->fields[16];
  uint32_t c = k.c, r = k.r, spent = 0, cells = 0, last = 0, lc = 0, lr = 0;
  for (;;) {
    const uint32_t index = c + r * k.w;
    const uint32_t word = words ? words[index] : KvServicePack(src, k.w, k.h, c, r);
    const bool row_end = c + 1 == k.w, last_row = r + 1 == k.h;
    uint32_t cost = ((word >> 16) & 0x1FF) + 19;
    if (!row_end) cost -= d ? 0 : 6;
    else cost += !last_row ? (d ? 18 : 9) : (d ? 13 : 5);
    if (budget - spent < cost) break;
    dst[2 * index] = uint8_t(word);
    dst[2 * index + 1] = uint8_t(word >> 8);
    spent += cost;
    ++cells;
    last = word;
    lc = c;
    lr = r;
    if (!row_end) {
      ++c;
    } else if (last_row) {
      break;
    } else {
      c = 0;
      ++r;
    }
  }
  if (!cells) return 0;
  // The guest state of the last cell taken and its advance. The guards keep the frame, the
  // stack word and the block-index words apart, so writing it once equals writing it after
  // every cell.
  cell_state(world, cpu, wram, *s, k, lc, lr);
  cpu->v = (last >> 31) & 1;
  cpu->mf = 1;
  const uint32_t t = lc + 1;
  put_counter(wram, D + 2, lr, k.wide);  // the span may have crossed rows
  put_counter(wram, D, t, k.wide);
  uint32_t a = t;
  KvFieldStageCompare8(cpu, t, k.w);
  cpu->pc = s->head;
  cpu->cyclesUsed = 3;
  if (t == k.w) {
    const uint32_t u = lr + 1;
    put_counter(wram, D + 2, u, k.wide);
    a = u;
    KvFieldStageCompare8(cpu, u, k.h);
    if (u < k.h) {
      put_counter(wram, D, 0, k.wide);
      cpu->cyclesUsed = uint8_t(3 + d);
    } else {
      cpu->pc = s->done;
      cpu->cyclesUsed = 2;
    }
  }
  cpu->a = uint16_t((last & 0xFF00) | (a & 0xFF));
  KvWorldGuestAddCells(0, cells, words ? cells : 0, 0, 0);
  return spent;
}

uint32_t service_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!world_ok(world, cpu, wram) || !cpu->mf || budget < 180) return 0;
  const Smooth *s = smooth_at(cpu->pc);
  Cursor k;
  if (!s || !smooth_cursor(world, cpu, wram, &k)) return 0;
  const uint32_t d = (cpu->dp & 0xFF) ? 1 : 0;
  const uint32_t word = KvServicePack(world->fields[s->field], k.w, k.h, k.c, k.r);
  const uint32_t index = k.c + k.r * k.w;
  world->fields[16][2 * index] = uint8_t(word);
  world->fields[16][2 * index + 1] = uint8_t(word >> 8);
  cell_state(world, cpu, wram, *s, k, k.c, k.r);
  cpu->a = uint16_t(word);
  cpu->z = cpu->a == 0;
  cpu->n = 0;
  cpu->c = (word >> 30) & 1;
  cpu->v = (word >> 31) & 1;
  cpu->mf = 1;
  cpu->pc = s->advance;
  cpu->cyclesUsed = 3;
  return ((word >> 16) & 0x1FF) + 4 * d;
}

// ---- 4. copy and pack ---------------------------------------------------------------------------

uint32_t service_copy(KvWorld *world, Interp816 *cpu, uint32_t budget) {
  if (!world || !cpu || world->active != 1 || !cpu_ok(cpu) || cpu->mf || (cpu->x & 1)) return 0;
  const uint16_t pc = cpu->pc;
  if (pc != 0xA1BB && pc != 0xA23A) return 0;
  const uint32_t size = KvWorldFieldSizeWorld(world, 16);
  const uint32_t each = 19 + s3(world);
  uint32_t index;
  if (!walk_index(world, cpu->x, &index) || index >= size || budget < each) return 0;
  const uint8_t *src = world->fields[16];
  uint8_t *dst = world->fields[pc == 0xA1BB ? 10 : 11];
  uint32_t spent = 0;
  uint16_t a = cpu->a;
  while (index < size && budget - spent >= each) {
    dst[index] = src[index];
    dst[index + 1] = src[index + 1];
    a = uint16_t(src[index] | src[index + 1] << 8);
    index += 2;
    spent += index >= size ? each - 1 : each;
  }
  const bool end = index >= size;
  cpu->a = a;
  cpu->x = uint16_t(index);
  if (KvWorldClass(world) >= 4) world->field_index = index;
  loop_flags(world, cpu, index, size);
  cpu->pc = end ? uint16_t(pc + 0x0F) : pc;
  cpu->cyclesUsed = end ? 2 : 3;
  return spent;
}

uint32_t coverage_pack(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!world_ok(world, cpu, wram) || coverage_pack_reference()) return 0;
  const uint16_t pc = cpu->pc;
  if (pc != 0x9AB2 && pc != 0x9F7D) return 0;
  const uint32_t S = cpu->sp;
  if (S < 0x0102 || S > 0x1FFF) return 0;
  const uint32_t to = pc == 0x9AB2 ? 9 : 8;
  const uint8_t *src = world->fields[to == 9 ? 10 : 11];
  uint8_t *dst = world->fields[to];
  const uint32_t cells = KvWorldFieldSizeWorld(world, to);
  const bool big = KvWorldClass(world) >= 4;
  const uint32_t index0 = big ? world->field_index : cpu->y;
  if (index0 >= cells || uint16_t(index0) != cpu->y || uint16_t(2 * index0) != cpu->x) return 0;
  const uint32_t base = 44 + s3(world);
  uint32_t index = index0, spent = 0, value = 0;
  while (index < cells) {
    const uint32_t word = uint32_t(src[2 * index] | src[2 * index + 1] << 8);
    const uint32_t cost = base - ((word >> 8) == 0 ? 2 : 0) + (index + 1 < cells ? 1 : 0);
    if (budget - spent < cost) break;
    value = word < 255 ? word : 255;
    dst[index] = uint8_t(value);
    ++index;
    spent += cost;
  }
  if (!spent) return 0;
  const uint32_t last = index - 1;
  if (big) {
    world->block_index[2] = last;
    world->field_index = index;
  }
  kv_wram_bank0_put_word(wram, S - 1, uint16_t(2 * last));
  const bool end = index >= cells;
  cpu->a = uint16_t(value);
  cpu->x = uint16_t(2 * index);
  cpu->y = uint16_t(index);
  cpu->mf = 1;
  cpu->c = cpu->z = end;
  cpu->n = !big && !end;
  cpu->pc = end ? uint16_t(pc + 0x1F) : pc;
  cpu->cyclesUsed = end ? 2 : 3;
  return spent;
}

// ---- 5. the Service kernel's entry --------------------------------------------------------------

uint32_t KvWorldGuestServiceStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!cpu) return 0;
  switch (cpu->pc) {
    case 0xA164:
    case 0xA1E3:
      if (const uint32_t r = service_field_span(world, cpu, wram, budget)) return r;
      return service_cell(world, cpu, wram, budget);
    case 0xA1A6:
    case 0xA225: {
      // The grid loop's advance is the smoothing stage's, shared by every grid loop.
      static const KvDispatchStepFn advance = KvDispatchDefaultStage("spatial_advance");
      return advance ? advance(world, cpu, wram, nullptr, budget) : 0;
    }
    case 0xA1BB:
    case 0xA23A: return service_copy(world, cpu, budget);
    default: return 0;
  }
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
constexpr KvStageRow kRows[] = {
    {.first = 0x8287, .last = 0x8287, .callees = {{"coverage_clear", KvStageCpuOnly<coverage_clear>}}},
    {.first = 0x9AB2, .last = 0x9AB2, .callees = {{"coverage_pack", KvStageWithoutRom<coverage_pack>}}},
    {.first = 0x9F7D, .last = 0x9F7D, .callees = {{"coverage_pack", KvStageWithoutRom<coverage_pack>}}},
    {.first = 0xA164,
     .last = 0xA164,
     .callees = {{"service_field_span", KvStageWithoutRom<service_field_span>},
                 {"service_cell", KvStageWithoutRom<service_cell>}}},
    {.first = 0xA1BB, .last = 0xA1BB, .callees = {{"service_copy", KvStageCpuOnly<service_copy>}}},
    {.first = 0xA1E3,
     .last = 0xA1E3,
     .callees = {{"service_field_span", KvStageWithoutRom<service_field_span>},
                 {"service_cell", KvStageWithoutRom<service_cell>}}},
    {.first = 0xA23A, .last = 0xA23A, .callees = {{"service_copy", KvStageCpuOnly<service_copy>}}},
};
}  // namespace
extern const KvStageRows kKvServiceStageRows = {kRows, std::size(kRows)};
