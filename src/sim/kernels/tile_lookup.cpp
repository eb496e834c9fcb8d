// The tile lookup kernel.
//
// The routine, by stretch (bank 1; m is 1 from $C776 to $C7AC, 0 from $C7AE on):
//   $C772-$C78F  bounds of the cursor cell (column byte < 120, row byte < 100), D+$B1 set
//   $C790-$C7A5  row x 120 in the hardware multiplier ($4202, $4203 -> $4216/$4217)
//   $C7A6-$C7B3  X = (row x 120 + column) x 2
//   $C7B4-$C7D4  the map word and its three graphics words, return
//   $C7D5-$C7EC  the off-map words, return
//   $C7ED, $C7F6, $C7FD  the three table subroutines
// Its own code: the setup shortcut ($C772), the graphics shortcuts, and on the large world
// the sign tests, the bounds compares (done by the world hook), the row width and the map
// word.
#include "sim/kernels/tile_lookup.h"
#include "base/env_switch.h"

#include "sim/kernels/kernel_services.h"
#include "sim/world/world_hook.h"
#include "snes/wram_word.h"

namespace {

constexpr uint32_t kMinRomSize = 0x18000;  // every byte of the three tables

inline void nz8(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFF) == 0;
  cpu->n = (v >> 7) & 1;
}
inline void nz16(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFFFF) == 0;
  cpu->n = (v >> 15) & 1;
}
bool active(const KvWorld *world) { return world->active == 1; }

// $C772: the whole bounds stretch at once when the cell is on the map (multi mode).
uint32_t setup(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t, uint32_t left, bool single) {
  if (single) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp;
  bool on;
  uint32_t cost;
  if (active(world)) {
    const int32_t c = int16_t(kv_wram_word(wram, 0x01D3)), r = int16_t(kv_wram_word(wram, 0x01D5));
    on = c >= 0 && r >= 0 && uint32_t(c) < KvWorldWidth(world) && uint32_t(r) < KvWorldHeight(world);
    cost = 37;
  } else {
    on = wram[0x01D3] < 120 && wram[0x01D5] < 100;
    cost = 41;
  }
  if (D & 0xFF) cost += 2;
  if (!on || left < cost) return 0;
  const uint8_t row = wram[0x01D5];
  cpu->xf = 0;
  cpu->mf = 1;
  cpu->c = 0;
  wram[S] = row;
  wram[D + 0xB1] = uint8_t(wram[D + 0xB3] & 0x7F);
  cpu->a = uint16_t((cpu->a & 0xFF00) | row);
  nz8(cpu, row);
  cpu->pc = 0xC790;
  cpu->cyclesUsed = 4;
  return cost;
}

// $C779, $C782 on the world: the sign test of the coordinate byte never branches.
uint32_t sign_test(KvWorld *world, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  if (!active(world)) return 0;
  if (left < 2) return KV_SITE_STOP;
  cpu->n = 0;
  cpu->pc = uint16_t(cpu->pc + 2);
  cpu->cyclesUsed = 2;
  return 2;
}

// $C77B, $C784 on the world: the hook compares the full coordinate with the world's width
// or height (free), then the BCS after it runs; the pair is one step.
uint32_t bound_compare(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                       uint32_t left, bool) {
  if (!active(world)) return 0;
  Interp816 after = *cpu;
  KvWorldGuestStepPrepared(world, &after, wram);
  if (after.pc == cpu->pc) return 0;
  const uint32_t cost = KvKernelPerformOne(&after, wram, rom, rom_size, left);
  if (!cost) return KV_SITE_STOP;
  *cpu = after;
  return cost;
}

// $C794 on the world: the row width is the low byte of the world's width.
uint32_t row_width(KvWorld *world, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  if (!active(world)) return 0;
  if (left < 2) return KV_SITE_STOP;
  const uint8_t w = uint8_t(KvWorldWidth(world));
  cpu->a = uint16_t((cpu->a & 0xFF00) | w);
  nz8(cpu, w);
  cpu->pc = 0xC796;
  cpu->cyclesUsed = 2;
  return 2;
}

// $C7B4: the map word. On the world the hook's work at this site finds the cursor cell's
// offset (X and the cursor tile offset); off the world the word is 0. Off the world's use,
// both bytes must lie in work RAM.
uint32_t map_read(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t, uint32_t left, bool) {
  if (!active(world)) return cpu->x > 0xFDFE ? KV_SITE_STOP : 0;
  if (left < 6) return KV_SITE_STOP;
  const uint32_t off = KvWorldGuestTileLookupCursor(world, cpu, wram);
  const uint64_t cells = uint64_t(KvWorldWidth(world)) * KvWorldHeight(world);
  // The hook's cursor offset is the cell's index doubled, never odd: the aligned word is the cell's.
  cpu->a = off != kKvWorldNoCursor && off / 2 < cells ? world->tiles[off / 2] : 0;
  nz16(cpu, cpu->a);
  cpu->pc = 0xC7B8;
  cpu->cyclesUsed = 6;
  return 6;
}

// $C7ED, $C7F6, $C7FD: a table subroutine at once, with its return (multi mode).
uint32_t graphics(KvWorld *, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
                  bool single) {
  if (single || cpu->a >= 0x400) return 0;
  uint32_t table, cost;
  switch (cpu->pc) {
    case 0xC7ED: table = 0x14F2D, cost = 25; break;
    case 0xC7F6: table = 0x156A9, cost = 16; break;
    default: table = 0x15E25, cost = 19; break;
  }
  const uint64_t off = table + 2ull * cpu->a;
  if (left < cost || off + 1 >= rom_size) return 0;
  uint16_t word = uint16_t(rom[off] | rom[off + 1] << 8);
  const uint32_t S = cpu->sp;
  cpu->c = 0;
  if (cpu->pc == 0xC7ED) {
    wram[S - 1] = uint8_t(cpu->x);
    wram[S] = uint8_t(cpu->x >> 8);
    nz16(cpu, cpu->x);
  } else {
    if (cpu->pc == 0xC7FD) word |= 0x2000;
    cpu->x = uint16_t(cpu->a << 1);
    nz16(cpu, word);
  }
  cpu->a = word;
  cpu->pc = uint16_t(kv_wram_word(wram, S + 1) + 1);
  cpu->sp = uint16_t(S + 2);
  cpu->cyclesUsed = 6;
  return cost;
}

KvKernelPolicy native(uint16_t pc, KvKernelSiteFn fn) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = KV_POLICY_NATIVE;
  p.native = fn;
  return p;
}
KvKernelPolicy table_guard(uint16_t pc) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = KV_POLICY_INDEX_GUARD;
  p.reg = KV_REG_X;
  p.lo = 0;
  p.hi = 0x7FE;
  return p;
}

const KvKernelPolicy kPolicies[] = {
    native(0xC772, setup),        native(0xC779, sign_test),   native(0xC77B, bound_compare),
    native(0xC782, sign_test),    native(0xC784, bound_compare), native(0xC794, row_width),
    native(0xC7B4, map_read),     native(0xC7ED, graphics),    native(0xC7F6, graphics),
    native(0xC7FD, graphics),     table_guard(0xC7F0),         table_guard(0xC7F8),
    table_guard(0xC7FF),
};

constexpr KvKernelRange kOwned[] = {{0xC772, 0xC806}};
constexpr uint16_t kEntries[] = {0xC772};

// The width the routine has at each of its sites ($C772, $C774 and $C7D5 run with either).
constexpr KvKernelWidth kWidths[] = {
    {0xC776, 1}, {0xC779, 1}, {0xC77B, 1}, {0xC77D, 1}, {0xC77F, 1}, {0xC782, 1}, {0xC784, 1}, {0xC786, 1},
    {0xC788, 1}, {0xC789, 1}, {0xC78B, 1}, {0xC78D, 1}, {0xC78F, 1}, {0xC790, 1}, {0xC794, 1}, {0xC796, 1},
    {0xC79A, 1}, {0xC79B, 1}, {0xC79C, 1}, {0xC79D, 1}, {0xC7A1, 1}, {0xC7A2, 1}, {0xC7A6, 1}, {0xC7A7, 1},
    {0xC7A9, 1}, {0xC7AB, 1}, {0xC7AC, 1},
    {0xC7AE, 0}, {0xC7AF, 0}, {0xC7B2, 0}, {0xC7B3, 0}, {0xC7B4, 0}, {0xC7B8, 0}, {0xC7BB, 0}, {0xC7BE, 0},
    {0xC7BF, 0}, {0xC7C2, 0}, {0xC7C5, 0}, {0xC7C6, 0}, {0xC7C7, 0}, {0xC7CA, 0}, {0xC7CD, 0}, {0xC7CE, 0},
    {0xC7D1, 0}, {0xC7D4, 0},
    {0xC7D7, 0}, {0xC7DA, 0}, {0xC7DD, 0}, {0xC7E0, 0}, {0xC7E3, 0}, {0xC7E6, 0}, {0xC7E9, 0}, {0xC7EC, 0},
    {0xC7ED, 0}, {0xC7EE, 0}, {0xC7EF, 0}, {0xC7F0, 0}, {0xC7F4, 0}, {0xC7F5, 0}, {0xC7F6, 0}, {0xC7F7, 0},
    {0xC7F8, 0}, {0xC7FC, 0}, {0xC7FD, 0}, {0xC7FE, 0}, {0xC7FF, 0}, {0xC803, 0}, {0xC806, 0},
};

// Entry beyond the descriptor: the whole of the three tables inside the image, both bus
// callbacks (the multiplier goes through them), and a data bank whose addresses below
// $2000 are low work RAM.
bool entry(const KvWorld *, const Interp816 *cpu, const uint8_t *rom, uint32_t rom_size) {
  return rom && rom_size >= kMinRomSize && cpu->read && cpu->write && (cpu->db == 0x7E || !(cpu->db & 0x40));
}

constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d{};
  d.name = "TileLookup";
  d.bank = 1;
  d.db_any = 1;  // the data bank rule is the entry function's
  d.needs_active_world = 0;
  d.reference_switch = KvSwitchName(KvSw("KV_TILE_LOOKUP_REFERENCE"));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  d.d_min = 0;
  d.d_max = 0x1F4A;
  d.sp_min = 0x0100;
  d.sp_max = 0x1FFD;
  d.single_budget = 12;
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.expected_sites = 71;
  d.math_registers = 1;
  d.widths_enforced = 1;
  d.entry = entry;
  return d;
}();

KvKernel s_kernel{};

}  // namespace

// The dispatcher's slot (bank $01): the engine runs the descriptor bound to the image.
KV_ENGINE_KERNEL(TileLookup, kDescriptor, s_kernel)

const KvKernelDescriptor *KvTileLookupDescriptor(void) { return &kDescriptor; }

bool KvTileLookupEnabled(void) { return s_kernel.enabled; }

uint32_t KvTileLookupStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                          uint32_t budget) {
  return KvKernelStep(&s_kernel, world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvTileLookupInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size) {
  return KvKernelInstructionStep(&s_kernel, world, cpu, wram, rom, rom_size);
}
