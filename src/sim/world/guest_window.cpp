// Guest window and instruction preparation, with the plan cache.
#include "sim/world/guest_window.h"

#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"

// Decodes the guest instruction about to run and, where it uses a scaled constant, the map or a
// field array, opens a window onto the large world or onto a rewritten value. build_plan gathers
// what depends on the ROM alone, and build_window combines that with registers and world cursors.
// KvWorldGuestBegin decodes afresh, the prepared entry caches plans, and the planned, site and
// translated entries work from a plan the caller holds. These routes must agree, so a change to
// the address rules has to be made in each. The window must be opened before KvWorldGuestRead or
// KvWorldGuestWrite can serve the access.
uint8_t kv_world_step_sites[4096];

namespace {

struct DimensionRow {
  uint16_t value;
  // 24-bit instruction addresses; a zero ends a shorter row. The row for 240 fills all 28 entries,
  // so another site there needs a larger array.
  uint32_t sites[28];
};

// Immediate operands that are map dimensions, by their value on a 240 x 200 world.
const DimensionRow kDimensions[] = {
    {24, {0x03A18F, 0x03A20E}},
    {25, {0x03A1B2, 0x03A231, 0x03A294}},
    {29, {0x03A17C, 0x03A1FB}},
    {30, {0x03A1AA, 0x03A229, 0x03A28C}},
    {49, {0x039FED}},
    {50, {0x03A029}},
    {59, {0x039FD2}},
    {60, {0x03A021}},
    {99, {0x03A072, 0x03A0F8}},
    {100, {0x039C4C, 0x039CBF, 0x039F59, 0x03A0AE, 0x03A134}},
    {119, {0x03A057, 0x03A0DD}},
    {120, {0x039C44, 0x039CB6, 0x039F4D, 0x03A0A5, 0x03A12B}},
    {172, {0x01A6B1, 0x01A6B6}},
    {174, {0x01A0B5}},
    {178, {0x01A09A}},
    {198, {0x03ACBD, 0x03AD1F}},
    {199, {0x00AF6B, 0x039014, 0x03ACCF, 0x03B38F, 0x03BCA7}},
    {200, {0x00AC9D, 0x00AFF7, 0x00B7ED, 0x01B3D3, 0x01B3DA, 0x01B44F, 0x01B49A, 0x01B559, 0x01B6EB, 0x01B724,
           0x01B7E9, 0x01B8C1, 0x01C200, 0x01C784, 0x038356, 0x039886, 0x039B68, 0x03A9CD, 0x03B425, 0x03BAEF}},
    {210, {0x01A0A9, 0x01A698, 0x01A69D}},
    {215, {0x01A08E}},
    {238, {0x03ACEC}},
    {239, {0x00AEFB, 0x03900A, 0x03ACFE, 0x03B385, 0x03BC9F}},
    {240, {0x00AC85, 0x00AFDE, 0x00B05F, 0x00B29D, 0x00B2F6, 0x00B4C2, 0x00B706, 0x00B806, 0x00B9F8, 0x01B3A7,
           0x01B3AE, 0x01B447, 0x01B492, 0x01B551, 0x01B6DD, 0x01B716, 0x01B7CD, 0x01B8B1, 0x01BE51, 0x01C28D,
           0x01C77B, 0x01C794, 0x038349, 0x03988F, 0x039B60, 0x03A9C8, 0x03B420, 0x03BAE6}},
    {750, {0x039ACC, 0x039F97}},
    {1500, {0x038291, 0x038946, 0x03A1C5, 0x03A244}},
    {3000, {0x039C28}},
    {6000, {0x03AFC7, 0x03B10B}},
    {12000, {0x038919, 0x039B88, 0x03A147, 0x03B692}},
    {20000, {0x03B0C1}},
};

// PCs within bank 3. The value these instructions load from ROM is a map offset in guest rows of
// 240 bytes, which build_window converts to world rows.
constexpr uint16_t kFootprintSites[] = {0x96B4, 0x970E, 0xA8D3, 0xA8FD, 0xA918, 0xAEBB, 0xAEE3, 0xAF0B};

// An operand that addresses the guest map at a fixed distance from its origin $0200, with the row
// it belongs to. The row cannot be recovered from the scaled offset later, so it is listed here.
struct MapBase {
  uint16_t operand;
  int8_t row;
};
// A guest row is 240 bytes (120 two-byte tiles), so $02F2 is $0200 + 240 + 2: row 1, one tile to
// the right. $010C is $0200 - 240 - 4: row -1, two tiles to the left.
constexpr MapBase kMapBases[] = {{0x001A, -2}, {0x010C, -1}, {0x010E, -1}, {0x01FC, 0}, {0x01FE, 0}, {0x0200, 0},
                                 {0x0202, 0},  {0x0204, 0},  {0x0206, 0},  {0x02F0, 1}, {0x02F2, 1}, {0x02F4, 1},
                                 {0x03E0, 2},  {0x03E2, 2},  {0x03E4, 2},  {0x04CA, 3}, {0x04D0, 3}, {0x04D6, 3},
                                 {0x07A0, 6}};

bool map_base(uint16_t operand, int32_t *row) {
  for (const MapBase &m : kMapBases)
    if (m.operand == operand) {
      *row = m.row;
      return true;
    }
  return false;
}

bool footprint_site(uint32_t pc24) {
  if ((pc24 >> 16) != 3) return false;
  for (uint16_t s : kFootprintSites)
    if (s == (pc24 & 0xFFFF)) return true;
  return false;
}

using Plan = KvWorldGuestPlan;

// Direct-mapped plan cache for one ROM image at a time. It is process-wide and changed without a
// lock, so the calls that use it must not overlap.
Plan s_plans[4096];
const uint8_t *s_plan_rom = nullptr;
uint32_t s_plan_size = 0;

// Reads four bytes at offset, so the caller must first have checked that offset + 3 lies inside
// the image.
void build_plan(Plan *p, uint32_t pc24, const uint8_t *rom, uint32_t offset) {
  // The + 1 keeps a real plan at offset 0 distinct from a zeroed, empty cache slot.
  p->key = offset + 1;
  p->opcode = rom[offset];
  p->operand = uint16_t(rom[offset + 1] | rom[offset + 2] << 8);
  p->fourth = rom[offset + 3];
  std::memcpy(&p->bytes, rom + offset, 4);
  p->dimension = 0;
  // LDA, CPY, CMP and CPX with an immediate operand; only these can carry a map dimension from the
  // table.
  if (p->opcode == 0xA9 || p->opcode == 0xC0 || p->opcode == 0xC9 || p->opcode == 0xE0)
    p->dimension = KvWorldBigDimension(pc24);
  p->footprint = footprint_site(pc24);
  p->target = 254;
  p->field_offset = 0;
  p->map_row = 0;
  int32_t row;
  uint32_t field;
  int32_t o;
  // The map operands are tried before the field arrays, so an operand in kMapBases is never
  // resolved as a field.
  if (map_base(p->operand, &row)) {
    p->target = 255;
    p->map_row = int8_t(row);
  } else if (KvWorldFieldResolve(p->operand, &field, &o)) {
    p->target = uint8_t(field);
    p->field_offset = o;
  }
}

// Picks the tile cursor that belongs to the executing bank: bank 3 uses slot 0, bank 0 slot 1 and
// bank 1 slot 2. Other banks have none, and has becomes false.
int64_t cursor_of(const KvWorld *world, uint8_t bank, bool *has) {
  int slot = bank == 3 ? 0 : bank == 0 ? 1 : bank == 1 ? 2 : -1;
  *has = slot >= 0;
  if (slot < 0) return 0;
  const uint32_t c = world->tile_cursor[slot];
  // With no cursor set, -1 makes small indexes resolve to themselves from the start of the map:
  // index 6 gives -1 + 7 = 6.
  return c == kKvWorldNoCursor ? -1 : int64_t(c);
}

// PC ranges that end at a table site for 12000, 3000 or 1500. Where the scaled count outgrows 16
// bits, world->field_index supplies the full position. At class 3 (f = 4) 12000 becomes 192000 and
// needs it, while 3000 becomes 48000 and still fits; from class 4 (f = 8) even 1500 becomes 96000.
bool field_index_site(uint16_t pc, uint32_t cls) {
  if ((pc >= 0x9B7A && pc <= 0x9B88) || (pc >= 0xB676 && pc <= 0xB692) || (pc >= 0x88FA && pc <= 0x8919)) return true;
  if (cls >= 4 && ((pc >= 0x9C22 && pc <= 0x9C28) || (pc >= 0x8924 && pc <= 0x8946) || (pc >= 0x8287 && pc <= 0x8291) ||
                   (pc >= 0xA1BB && pc <= 0xA1C5) || (pc >= 0xA23A && pc <= 0xA244)))
    return true;
  return false;
}
// These ranges also appear in the class 4 test of field_index_site, so that function must be asked
// first. This one then matters only at class 3, where the 16-bit index still holds the whole
// position.
bool index_itself_site(uint16_t pc) {
  return (pc >= 0x9C22 && pc <= 0x9C28) || (pc >= 0x8924 && pc <= 0x8946) || (pc >= 0x8287 && pc <= 0x8291);
}

// Steps 3 to 8 from a plan.
void build_window(KvWorldGuest *w, KvWorld *world, const Interp816 *cpu, const uint8_t *rom, uint32_t rom_size,
                  const Plan &p) {
  const uint32_t pc24 = uint32_t(cpu->k) << 16 | cpu->pc;
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  const uint32_t cls = g.shift + 1, f = 1u << g.shift, W = g.width, H = g.height;
  // 3: immediate dimensions.
  uint32_t value = 0;
  if (p.dimension) value = KvWorldScaleDimension(world, p.dimension);
  // SBC immediate with a 16-bit accumulator at three fixed sites. A world row is 480 * f bytes, so
  // the constants are two rows plus two tiles, and one row plus one tile: 1924 and 962 at f = 2.
  if (p.opcode == 0xE9 && !cpu->mf) {
    if (pc24 == 0x03A8C6) value = 960 * f + 4;
    else if (pc24 == 0x03A8F0 || pc24 == 0x03A90B) value = 480 * f + 2;
  }
  // 4: footprints.
  if (p.footprint && !cpu->mf && (p.opcode == 0xB9 || p.opcode == 0x79)) {
    // LoROM file offset of the table entry: the low 15 bits of the address, with the data bank
    // above them.
    const uint32_t off = ((uint32_t(cpu->y) + p.operand) & 0x7FFF) | uint32_t(cpu->db & 0x7F) << 15;
    if (uint64_t(off) + 1 < rom_size) {
      uint32_t v = uint32_t(rom[off] | rom[off + 1] << 8);
      // Splits a guest map offset into row and byte column, then rebuilds it with world rows. At f
      // = 2, 242 is row 1, byte 2 and becomes 960 + 2 = 962. The value $FFFF passes through
      // unchanged.
      if (v != 0xFFFF) v = (v % 240) + (v / 240) * 480 * f;
      w->base = ((uint32_t(p.operand) + cpu->y) & 0xFFFF) | uint32_t(cpu->db) << 16;
      w->length = 2;
      w->value[0] = uint8_t(v);
      w->value[1] = uint8_t(v >> 8);
      w->data = w->value;
      w->active = 1;
      return;
    }
  }
  // 5.
  if (value) {
    // CPX and CPY take their operand width from the index flag, LDA and CMP from the accumulator
    // flag; the window must cover exactly the operand bytes that follow the opcode.
    const bool index_op = p.opcode == 0xC0 || p.opcode == 0xE0;
    w->base = (pc24 & 0xFF0000) | ((pc24 + 1) & 0xFFFF);
    w->length = (index_op ? cpu->xf : cpu->mf) ? 1 : 2;
    w->value[0] = uint8_t(value);
    w->value[1] = uint8_t(value >> 8);
    w->data = w->value;
    w->active = 1;
    return;
  }
  // 6: effective address.
  // A long-indexed access names its array by the bank of its operand: on a large world
  // the index can carry the address past $7F:FFFF into the next bank, and the access
  // still belongs to the world's array.
  uint32_t address, index = 0, array_bank;
  bool indexed = true;
  switch (p.opcode & 0x1F) {
    case 0x0F: address = uint32_t(p.fourth) << 16 | p.operand; indexed = false; array_bank = p.fourth; break;
    // The indexed absolute forms wrap inside the data bank here, unlike the long indexed form
    // below, which may carry into the next bank.
    case 0x19: index = cpu->y; address = uint32_t(cpu->db) << 16 | ((p.operand + index) & 0xFFFF); array_bank = cpu->db; break;
    case 0x1D: index = cpu->x; address = uint32_t(cpu->db) << 16 | ((p.operand + index) & 0xFFFF); array_bank = cpu->db; break;
    case 0x1F:
      index = cpu->x;
      address = ((uint32_t(p.fourth) << 16 | p.operand) + index) & 0xFFFFFF;
      array_bank = p.fourth;
      break;
    default: return;
  }
  // The base is recorded even when the window stays closed, and the quick exits of the other
  // entries set the same base, so the records match.
  w->base = address;
  if (array_bank != 0x7F) return;
  w->length = 2 - cpu->mf;
  const uint8_t bank = cpu->k;
  // 7: guest map.
  if (p.target == 255) {
    // Opened before the bytes are found: if the cursor or the bounds fail below, the access is
    // still claimed, reads give 0 and writes are dropped.
    w->active = 1;
    int64_t off;
    if (bank == 2) {
      // Bank 2 walks the map as a 120 x 100 picture, so each guest tile stands for every E-th
      // world tile. At W = 480, E is 4, and n = 242 (row 1, column 1) gives tile 4 * 480 + 4, byte
      // 3848.
      const uint32_t n = indexed ? index : 0, E = W / 120;
      off = (int64_t(W) * (n / 240) * E + E * ((n >> 1) % 120)) * 2;
    } else {
      bool has;
      const int64_t a = cursor_of(world, bank, &has);
      if (!has) return;
      // The 16-bit index is widened to the nearest offset around the cursor. With the cursor at
      // 100000, whose low 16 bits are 34464, index 34466 gives 100002.
      off = indexed ? KvWorldGuestAround(a, index) : 0;
    }
    // Replaces the 240-byte guest row inside the operand with a world row of 2 * W bytes. For
    // $02F2 at W = 480 this adds 720 + 242 = 962, one world row plus one tile.
    off += int64_t(p.map_row) * (2 * int64_t(W) - 240) + int64_t(p.operand) - 0x0200;
    if (off >= 0 && off + w->length <= int64_t(2) * W * H) {
      w->data = reinterpret_cast<uint8_t *>(world->tiles) + off;
      // Lets KvWorldGuestWrite mark the tiles it changes; windows onto fields leave this null.
      w->world = world;
      w->tile_offset = uint32_t(off);
    }
    return;
  }
  if (p.target > 18) return;
  // 8: field arrays.
  const uint32_t k = p.target;
  const KvWorldField &fd = KvWorldFields[k];
  const uint32_t e = fd.element_size;
  w->active = 1;
  if (bank == 2 && k == 5) {
    // Equals W / 120 for the widths 240 << shift: 480 * 2185 >> 18 is 4.
    const uint32_t A = (W * 2185) >> 18;
    for (uint32_t i = 0; i < w->length; ++i) {
      // Each guest byte holds eight samples of a 120-bit row, highest bit first. At W = 480, n =
      // 16 is byte 1 of guest row 1, so it samples world row 4 at columns 32, 36 and so on to 60.
      const uint32_t n = (indexed ? index : 0) + i;
      const uint32_t r = A * (n / 15);
      uint8_t byte = 0;
      if (r < H)
        for (uint32_t j = 0; j < 8; ++j) {
          const uint32_t c = A * (8 * (n % 15) + j);
          const uint32_t cell = r * W + c;
          const uint8_t bit = c < W ? (world->fields[5][cell >> 3] >> (7 - (cell & 7)) & 1) : 0;
          byte = uint8_t(byte | bit << (7 - j));
        }
      w->value[i] = byte;
    }
    // The bytes are gathered copies, so a write through this window changes the window's own value
    // and does not reach the field.
    w->data = w->value;
    return;
  }
  int64_t o = p.field_offset;
  // An offset of exactly one row up or down must grow with the field's width; other offsets name
  // nearby elements and stay. With one-byte elements and a base width of 120, offset 120 becomes
  // 240 at f = 2.
  if (cls >= 2 && (o == int64_t(e) * fd.base_width || o == -int64_t(e) * fd.base_width)) o *= f;
  int64_t off;
  // From class 3 a 16-bit index no longer reaches a whole field: one bit per cell at 960 x 800
  // takes 96000 bytes. The index is therefore rebuilt around a cursor B, chosen by site and then
  // by field, and KvWorldGuestSiteResolveAt must choose in the same order.
  if (bank == 3 && cls >= 3 && k <= 16 && indexed) {
    int64_t B;
    const uint16_t pc = cpu->pc;
    if (field_index_site(pc, cls)) {
      B = world->field_index;
    } else if (index_itself_site(pc)) {
      // Rebuilding an index around itself returns it unchanged.
      B = index;
    } else if (k == 5) {
      // The byte that holds the current cell's bit. Row 10, column 17 at W = 960 is cell 9617,
      // byte 1202.
      B = (int64_t(world->cells[5]) * W + world->cells[4]) >> 3;
    } else if (k <= 4 || k == 13 || k == 14) {
      B = int64_t(e) * world->block_index[0];
    } else if (k == 6 || k == 15) {
      B = int64_t(e) * world->block_index[1];
    } else {
      B = int64_t(e) * world->block_index[2];
    }
    off = o + KvWorldGuestAround(B, index);
  } else if (bank == 2 && indexed) {
    // Bank 2 sees fields at guest size as well: the byte index becomes an element number, then a
    // guest column and row, each stepped by E across the world's field.
    const uint32_t E = W / 120, n = index / e;
    const uint32_t column = n % fd.guest_width;
    uint32_t row = E * (n / fd.guest_width);
    const uint32_t fh = KvWorldFieldHeight(world, k);
    // Stepping by E can pass the end of the field, so the last row is used instead. The zero test
    // keeps fh - 1 from wrapping.
    if (fh && row >= fh) row = fh - 1;
    off = int64_t(e) * (int64_t(E) * column + int64_t(row) * KvWorldFieldWidth(world, k)) + o;
  } else {
    off = o + (indexed ? index : 0);
  }
  // Both ends of the access must lie in the array; otherwise data stays null while the window
  // remains open.
  if (off >= 0 && off + w->length <= int64_t(KvWorldFieldSizeWorld(world, k))) w->data = world->fields[k] + off;
}

// Conditions shared by the entries that take a CPU record. The PC test also protects rom_offset,
// whose subtraction would go wrong below $8000.
bool first_checks(const KvWorld *world, const Interp816 *cpu) {
  if (!world || !cpu || world->active != 1 || cpu->pc < 0x8000) return false;
  if (cpu->k == 3 && (cpu->pc >= 0xCF80 || cpu->pc == 0xC877)) return false;
  return true;
}

// For example $03:A8C6 gives 3 * $8000 + $28C6 = $1A8C6. Banks $80 and up fold onto the lower
// ones.
uint32_t rom_offset(const Interp816 *cpu) { return uint32_t(cpu->k & 0x7F) * 0x8000 + cpu->pc - 0x8000; }

}  // namespace

uint16_t KvWorldBigDimension(uint32_t pc24) {
  for (const DimensionRow &row : kDimensions)
    for (uint32_t s : row.sites) {
      if (!s) break;
      if (s == pc24) return row.value;
    }
  return 0;
}

// Only sets bits, so marks already in the array are kept. PC $A18F sets bit 7 of byte $431.
// Because banks share a bit, a set bit means only that a site may be there.
void KvWorldBigDimensionMark(uint8_t bits[4096]) {
  for (const DimensionRow &row : kDimensions)
    for (uint32_t s : row.sites) {
      if (!s) break;
      const uint32_t pc = s & 0xFFFF;
      if ((s >> 16) <= 3 && pc >= 0x8000 && KvWorldBigDimension(s)) bits[(pc - 0x8000) >> 3] |= uint8_t(1 << (pc & 7));
    }
}

// Scales a constant by its role, which the value alone decides. Class 1 is the 240 x 200 world and
// returns it unchanged.
uint32_t KvWorldScaleDimension(const KvWorld *world, uint32_t c) {
  const uint32_t cls = KvWorldClass(world);
  if (cls < 2) return c;
  const uint32_t f = 1u << (cls - 1);
  switch (c) {
    // Last indexes: 239 becomes 479 at f = 2. The sizes one above them, in the next case, simply
    // multiply.
    case 24: case 29: case 49: case 59: case 99: case 119: case 199: case 239: return f * (c + 1) - 1;
    case 25: case 30: case 50: case 60: case 100: case 120: case 200: case 240: return f * c;
    // Keeps the distance to the bottom edge: 172 is 28 short of 200 and becomes 372, 28 short of
    // 400. The case for 210 and 215 does the same against the width of 240.
    case 172: case 174: case 178: return c + 200 * (f - 1);
    // Two below the size: 238 becomes 478 at f = 2.
    case 198: case 238: return f * (c + 2) - 2;
    case 210: case 215: return c + 240 * (f - 1);
    // Element counts of an area grow in both directions: 12000 becomes 48000 at f = 2.
    case 750: case 1500: case 3000: case 6000: case 12000: return c * f * f;
    default: return c;
  }
}

void KvWorldGuestBegin(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                       uint32_t rom_size) {
  if (!window) return;
  *window = KvWorldGuest{};
  if (!rom || !first_checks(world, cpu)) return;
  const uint32_t offset = rom_offset(cpu);
  // build_plan reads four bytes, so an instruction too close to the end of the image gets no
  // window.
  if (uint64_t(offset) + 3 >= rom_size) return;
  Plan p;
  build_plan(&p, uint32_t(cpu->k) << 16 | cpu->pc, rom, offset);
  build_window(window, world, cpu, rom, rom_size, p);
}

bool KvWorldPreparationReference(void) { return KV_SWITCH_ON("KV_WORLD_PREPARATION_REFERENCE"); }

void KvWorldGuestBeginPrepared(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                               uint32_t rom_size) {
  const bool reference = KvWorldPreparationReference();
  // Banks $80 and up share ROM offsets with lower banks, while dimension and footprint sites
  // depend on the full bank. Keeping banks from $10 up out of the cache leaves one bank per offset
  // there.
  if (reference || (cpu && cpu->k >= 0x10)) return KvWorldGuestBegin(window, world, cpu, rom, rom_size);
  if (!window) return;
  *window = KvWorldGuest{};
  if (!rom || !first_checks(world, cpu)) return;
  const uint32_t offset = rom_offset(cpu);
  if (uint64_t(offset) + 3 >= rom_size) return;
  const uint32_t pc24 = uint32_t(cpu->k) << 16 | cpu->pc;
  const uint8_t op = rom[offset];
  const uint16_t operand = uint16_t(rom[offset + 1] | rom[offset + 2] << 8);
  // Settles the common misses without touching the cache. Each exit must leave the same record as
  // KvWorldGuestBegin: the base alone for an access outside bank $7F, nothing for an unlisted
  // immediate.
  switch (op & 0x1F) {
    case 0x0F:
      if (rom[offset + 3] != 0x7F) {
        window->base = uint32_t(rom[offset + 3]) << 16 | operand;
        return;
      }
      break;
    case 0x1F:
      if (rom[offset + 3] != 0x7F) {
        window->base = ((uint32_t(rom[offset + 3]) << 16 | operand) + cpu->x) & 0xFFFFFF;
        return;
      }
      break;
    case 0x19:
    case 0x1D:
      // A footprint read comes from ROM, not from bank $7F, so it must not leave by this exit.
      if (cpu->db != 0x7F && !(footprint_site(pc24) && (op == 0xB9 || op == 0x79))) {
        window->base = uint32_t(cpu->db) << 16 | ((operand + ((op & 0x1F) == 0x19 ? cpu->y : cpu->x)) & 0xFFFF);
        return;
      }
      break;
    default:
      if (op == 0xA9 || op == 0xC0 || op == 0xC9 || op == 0xE0) {
        // Every dimension site must be marked in kv_world_step_sites before this runs, or its
        // constant is not rewritten. A bit set for another bank costs little: the plan's dimension
        // is 0 and the window stays closed.
        if (!KvWorldStepSite(cpu->pc)) return;
      } else if (op == 0xE9) {
        if (cpu->mf || (pc24 != 0x03A8C6 && pc24 != 0x03A8F0 && pc24 != 0x03A90B)) return;
      } else {
        return;
      }
  }
  // Plans belong to one image, named by pointer and size; switching images empties the cache.
  if (s_plan_rom != rom || s_plan_size != rom_size) {
    std::memset(s_plans, 0, sizeof s_plans);
    s_plan_rom = rom;
    s_plan_size = rom_size;
  }
  // Folds the high offset bits into the slot number: $1A8C6 lands in slot $8DC. Two offsets may
  // share a slot, and the newer plan then replaces the older.
  Plan &p = s_plans[(offset ^ offset >> 12) & 0xFFF];
  uint32_t bytes;
  // Comparing the bytes as well as the key rebuilds the plan if the image's contents change in
  // place.
  std::memcpy(&bytes, rom + offset, 4);
  // The key names the offset, but dimension and footprint sites depend on the bank too,
  // which the offset already fixes (LoROM: one offset per bank and PC).
  if (p.key != offset + 1 || p.bytes != bytes) build_plan(&p, pc24, rom, offset);
  build_window(window, world, cpu, rom, rom_size, p);
}

bool KvWorldGuestPlanSite(KvWorldGuestPlan *plan, uint32_t pc24, const uint8_t *rom, uint32_t rom_size) {
  if (!plan || !rom || (pc24 & 0xFFFF) < 0x8000) return false;
  const uint32_t offset = ((pc24 >> 16) & 0x7F) * 0x8000 + (pc24 & 0xFFFF) - 0x8000;
  if (uint64_t(offset) + 3 >= rom_size) return false;
  build_plan(plan, pc24, rom, offset);
  return true;
}

void KvWorldGuestBeginPlanned(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                              uint32_t rom_size, const KvWorldGuestPlan &plan) {
  if (!window) return;
  // Past the first checks, the prepared window is the one of the site's plan, with the
  // prepared path's quick exits for accesses outside bank $7F (the plan's window leaves the
  // same there).
  *window = KvWorldGuest{};
  if (!rom || !first_checks(world, cpu)) return;
  if (uint64_t(rom_offset(cpu)) + 3 >= rom_size) return;
  const uint8_t op = plan.opcode;
  switch (op & 0x1F) {
    case 0x0F:
      if (plan.fourth != 0x7F) {
        window->base = uint32_t(plan.fourth) << 16 | plan.operand;
        return;
      }
      break;
    case 0x1F:
      if (plan.fourth != 0x7F) {
        window->base = ((uint32_t(plan.fourth) << 16 | plan.operand) + cpu->x) & 0xFFFFFF;
        return;
      }
      break;
    case 0x19:
    case 0x1D:
      if (cpu->db != 0x7F && !(plan.footprint && (op == 0xB9 || op == 0x79))) {
        window->base = uint32_t(cpu->db) << 16 | ((plan.operand + ((op & 0x1F) == 0x19 ? cpu->y : cpu->x)) & 0xFFFF);
        return;
      }
      break;
    // Immediates need no filter here, since build_window leaves the record empty for a plan
    // without a rewritten constant.
    default: break;
  }
  build_window(window, world, cpu, rom, rom_size, plan);
}

// ---- resolved window sites ------------------------------------------------------------------

void KvWorldGuestSiteResolve(KvWorldGuestSite *s, const KvWorld *world, uint32_t shift, const Interp816 *cpu) {
  KvWorldGuestSiteResolveAt(s, world, shift, cpu->k, cpu->pc);
}

uint8_t KvWorldGuestSiteFormAt(const KvWorldGuestPlan &p, uint8_t bank, uint16_t pc) {
  const uint8_t family = p.opcode & 0x1F;
  // Only where the general path's answer depends on nothing but these: bank 3 past the first
  // checks' PC tests, a long access into bank $7F, no rewritten constant or footprint.
  if (bank != 3 || pc < 0x8000 || pc >= 0xCF80 || pc == 0xC877 || (family != 0x0F && family != 0x1F) ||
      p.fourth != 0x7F || p.dimension || p.footprint)
    return KV_SITE_GENERAL;
  if (p.target == 255) return KV_SITE_MAP;
  return p.target > 18 ? KV_SITE_GENERAL : KV_SITE_FIELD;
}

void KvWorldGuestSiteResolveAt(KvWorldGuestSite *s, const KvWorld *world, uint32_t shift, uint8_t bank, uint16_t pc) {
  const Plan &p = s->plan;
  // Recorded before the form is known, so that a general site is not resolved again on every
  // access.
  s->world = world;
  s->shift = shift;
  s->sizes = KvWorldGuestSizes(world);
  s->form = KvWorldGuestSiteFormAt(p, bank, pc);
  if (s->form == KV_SITE_GENERAL) return;
  const uint32_t cls = shift + 1, f = 1u << shift, W = 240u << shift, H = 200u << shift;
  s->pc = pc;
  const bool indexed = (p.opcode & 0x1F) == 0x1F;
  if (s->form == KV_SITE_MAP) {
    // The part of the map offset that build_window adds after the cursor; the two expressions must
    // stay equal.
    s->add = int64_t(p.map_row) * (2 * int64_t(W) - 240) + int64_t(p.operand) - 0x0200;
    s->limit = int64_t(2) * W * H;
    return;
  }
  const uint32_t k = p.target;
  const KvWorldField &fd = KvWorldFields[k];
  const uint32_t e = fd.element_size;
  int64_t o = p.field_offset;
  if (cls >= 2 && (o == int64_t(e) * fd.base_width || o == -int64_t(e) * fd.base_width)) o *= f;
  s->form = KV_SITE_FIELD;
  s->field = uint8_t(k);
  s->element = uint8_t(e);
  s->add = o;
  s->limit = KvWorldFieldSizeWorld(world, k);
  // The index rebuilt around a cursor (an index that is its own cursor is the index itself).
  if (!(cls >= 3 && k <= 16 && indexed)) s->cursor = KV_AROUND_NONE;
  else if (field_index_site(pc, cls)) s->cursor = KV_AROUND_FIELD_INDEX;
  else if (index_itself_site(pc)) s->cursor = KV_AROUND_NONE;
  else if (k == 5) s->cursor = KV_AROUND_CELL_BITS;
  else if (k <= 4 || k == 13 || k == 14) s->cursor = KV_AROUND_BLOCK2;
  else if (k == 6 || k == 15) s->cursor = KV_AROUND_BLOCK4;
  else s->cursor = KV_AROUND_BLOCK8;
}

void KvWorldGuestSiteInit(KvWorldGuestSite *site, const KvWorldGuestPlan &plan) {
  *site = KvWorldGuestSite{};
  site->plan = plan;
}

void KvWorldGuestBeginSite(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                           uint32_t rom_size, KvWorldGuestSite *site) {
  if (!window) return;
  if (!site) {
    *window = KvWorldGuest{};
    return;
  }
  KvWorldGuestSiteAccess at;
  // General sites, and a CPU that is not at the site's PC in bank 3, go through the full planned
  // path.
  if (!KvWorldGuestSiteOpen(world, cpu, rom, rom_size, site, &at))
    return KvWorldGuestBeginPlanned(window, world, cpu, rom, rom_size, site->plan);
  *window = KvWorldGuest{};
  if (!at.active) return;
  const uint32_t index = (site->plan.opcode & 0x1F) == 0x1F ? cpu->x : 0;
  // The base is the raw guest address and may leave bank $7F: operand $0200 with X = $FFF0 gives
  // $8001F0. The data pointer was found separately from the rebuilt index.
  window->base = ((0x7Fu << 16 | site->plan.operand) + index) & 0xFFFFFF;
  window->length = 2 - cpu->mf;
  window->active = 1;
  window->data = at.data;
  if (at.tiles) {
    window->world = world;
    window->tile_offset = at.tile_offset;
  }
}

namespace {

// LoROM: the bank and PC of a translated site's own plan.
uint8_t own_bank(const KvWorldGuestSite *site) { return uint8_t((site->plan.key - 1) >> 15); }
// Reverses rom_offset: key $1A8C7 gives bank 3 and PC $A8C6. The plan must be filled, as an empty
// key of 0 has no site.
uint16_t own_pc(const KvWorldGuestSite *site) { return uint16_t(0x8000 | ((site->plan.key - 1) & 0x7FFF)); }

__attribute__((noinline, cold)) void resolve_translated_site(KvWorldGuestSite *site, const KvWorld *world,
                                                             uint32_t shift) {
  KvWorldGuestSiteResolveAt(site, world, shift, own_bank(site), own_pc(site));
}


// The window of a site for the translated code (see KvWorldGuestSiteLoad): false where the
// site takes the general path; else `at` holds the bytes (none on an inactive world).
inline bool translated_site_bytes(KvWorld *world, KvWorldGuestSite *site, uint32_t x, uint32_t m,
                                  KvWorldGuestSiteAccess *at) {
  if (__builtin_expect(!world, 0)) return false;
  const uint32_t shift = KvWorldGeometryOf(world).shift;
  // Covers both the first use and a world that changed size at the same address.
  if (__builtin_expect(site->world != world || site->shift != shift, 0)) resolve_translated_site(site, world, shift);
  if (site->form == KV_SITE_GENERAL) return false;
  at->data = nullptr;
  at->tiles = 0;
  // Answers true with no bytes, so on an inactive world a load gives 0 and a store does nothing,
  // without sending the caller to its slow path.
  if (world->active != 1) return true;
  KvWorldGuestSiteBytes(world, site, (site->plan.opcode & 0x1F) == 0x1F ? x : 0, 2 - m, at);
  return true;
}

}  // namespace

uint8_t KvWorldGuestSiteOwnForm(const KvWorldGuestSite *site) {
  return KvWorldGuestSiteFormAt(site->plan, own_bank(site), own_pc(site));
}

// Resolves each site without checking whether it already was, and needs a non-null world.
__attribute__((noinline, cold)) void KvWorldGuestSitesResolve(KvWorldGuestSite *sites, uint32_t count,
                                                              const KvWorld *world) {
  const uint32_t shift = KvWorldGeometryOf(world).shift;
  for (uint32_t i = 0; i < count; ++i) resolve_translated_site(&sites[i], world, shift);
}

__attribute__((noinline)) void KvWorldGuestTileStore(KvWorld *world, uint32_t tile_offset, uint32_t a, uint32_t m) {
  uint8_t *const data = reinterpret_cast<uint8_t *>(world->tiles) + tile_offset;
  for (uint32_t i = 0; i < 2 - m; ++i) {
    const uint8_t v = uint8_t(a >> (8 * i));
    // An unchanged byte is skipped so that it does not mark its chunk as touched.
    if (data[i] == v) continue;
    data[i] = v;
    KvWorldTilesTouch(world, tile_offset + i, 1);
  }
}

uint32_t KvWorldGuestSiteLoad(KvWorld *world, KvWorldGuestSite *site, uint32_t x, uint32_t m) {
  KvWorldGuestSiteAccess at;
  // A real load is at most $FFFF, so the slow marker cannot be mistaken for data.
  if (!translated_site_bytes(world, site, x, m, &at)) return kKvWorldGuestSiteSlow;
  if (!at.data) return 0;
  // The second byte may be read only when m is 0, because the bounds were checked for 2 - m bytes.
  return m ? at.data[0] : uint32_t(at.data[0] | at.data[1] << 8);
}

uint32_t KvWorldGuestSiteStore(KvWorld *world, KvWorldGuestSite *site, uint32_t x, uint32_t a, uint32_t m) {
  KvWorldGuestSiteAccess at;
  if (!translated_site_bytes(world, site, x, m, &at)) return 1;
  if (!at.data) return 0;
  if (at.tiles) {
    // The comparison spares the call when the store changes nothing; field stores below need no
    // marking and are written directly.
    if (at.data[0] != uint8_t(a) || (!m && at.data[1] != uint8_t(a >> 8))) KvWorldGuestTileStore(world, at.tile_offset, a, m);
  } else {
    at.data[0] = uint8_t(a);
    if (!m) at.data[1] = uint8_t(a >> 8);
  }
  return 0;
}

// False means the address is outside the window and the caller must do the access itself. An open
// window without bytes still returns true and reads 0.
bool KvWorldGuestRead(const KvWorldGuest *window, uint32_t address, uint8_t *out) {
  if (!window || !window->active || address < window->base || address - window->base >= window->length) return false;
  *out = window->data ? window->data[address - window->base] : 0;
  return true;
}

// Returns true even when the write is dropped for lack of bytes, so the caller does not send it on
// to guest memory.
bool KvWorldGuestWrite(KvWorldGuest *window, uint32_t address, uint8_t value) {
  if (!window || !window->active || address < window->base || address - window->base >= window->length) return false;
  if (window->data) {
    uint8_t *b = window->data + (address - window->base);
    if (*b != value) {
      *b = value;
      if (window->world) KvWorldTilesTouch(window->world, window->tile_offset + (address - window->base), 1);
    }
  }
  return true;
}
