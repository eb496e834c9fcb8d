// Zone art and the 3 x 3 zone placement ($98B8-$99BF).
//
// The placement subroutine ($9940) tests the nine cells around the current cell (Y = 0..8:
// column offset Y mod 3 - 1, row offset Y div 3 - 1) and, when all may be replaced, writes
// nine consecutive tile numbers into them, keeping each cell's power bit and marking the
// ninth with bit 14. It keeps its progress in Y, the word at DP+2 and the PC, so it can be
// split at any cell. The art entries choose the first tile from the art table and call it.
//
// Sections: 1. placement steps  2. art loop  3. self-check (KV_ZONE_VALIDATE)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sim/world/guest_window.h"
#include "sim/world/stage_contract.h"
#include "sim/stages/zone_common.h"
#include "sim/stages/zone_stages.h"
#include "base/env_switch.h"

using namespace kv_zone;

namespace {

// Off for every value that does not begin with "0", the empty value included.
bool placement_reference() {
  const char *v = KV_SWITCH_TEXT("KV_ZONE_REFERENCE");
  return v && v[0] != '0';
}
bool art_reference() { return KV_SWITCH_ON("KV_ZONE_ART_REFERENCE"); }

bool replaceable(uint16_t t) { return (t < 40 || t >= 128) && t != 868 && t != 869; }

// ---- 1. placement steps ------------------------------------------------------------------

// The neighbour Y of the current cell, widened; V of the column byte's addition.
Cell neighbour(const KvWorld *world, const uint8_t *wram, uint16_t y, uint8_t *v) {
  const int8_t dc = int8_t(y % 3 - 1), dr = int8_t(y / 3 - 1);
  const uint8_t column = uint8_t(wram[0x0B85] + dc), row = uint8_t(wram[0x0B86] + dr);
  *v = (int8_t(wram[0x0B85]) < 0) == (dc < 0) && (int8_t(column) < 0) != (dc < 0);
  return widen(world, column, row);
}

uint16_t cell_word(const KvWorld *world, Cell c) {
  return KvWorldContains(world, c.column, c.row) ? KvWorldCell(world, c.column, c.row) : 0;
}

uint32_t placement_entry(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint16_t S = cpu->sp, D = uint16_t(cpu->dp - 4);
  const uint32_t cost = 35 + dl(D);
  if (budget < 50) return 0;
  put_word(wram, uint32_t(S) - 1, cpu->dp);
  put_word(wram, uint32_t(S) - 3, cpu->a);
  put_word(wram, uint32_t(D) + 2, cpu->a);
  cpu->sp = uint16_t(S - 2);
  cpu->dp = D;
  cpu->mf = 0;
  cpu->c = cpu->z = 1;
  cpu->v = cpu->n = 0;
  cpu->y = 0;
  cpu->pc = 0x9952;
  cpu->cyclesUsed = 3;
  return cost;
}

uint32_t placement_check(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (budget < 100 || cpu->mf || cpu->y > 8) return 0;
  uint8_t v;
  const Cell c = neighbour(world, wram, cpu->y, &v);
  const uint16_t t = cell_word(world, c) & kKvTileNumberMask;
  uint32_t cost;
  touch_cell(world, wram, c);
  put_word(wram, uint32_t(cpu->sp) - 1, 0x9965);
  cpu->v = v;
  cpu->x = uint16_t(cell_offset(world, c));
  cpu->a = t;
  cpu->cyclesUsed = 3;
  if (t == 127 || t == 868 || t == 869) {
    cost = t == 127 ? 47 : t == 868 ? 52 : 57;
    cpu->c = cpu->z = 1;
    cpu->n = 0;
    cpu->pc = 0x99BE;
  } else if (!replaceable(t)) {
    cost = 67;
    cpu->c = cpu->z = 0;
    cpu->n = 1;
    cpu->pc = 0x99BE;
  } else {
    const uint32_t e = t < 40 ? 62 : 66;
    const uint16_t y = cpu->y;
    cpu->c = y >= 8;
    cpu->z = y == 8;
    cpu->n = y < 8;
    cpu->y = uint16_t(y + 1);
    cpu->pc = 0x9952;
    cost = e + 8;
    if (y == 8) {
      cpu->y = 0;
      cpu->n = 0;
      cpu->z = 1;
      cpu->pc = 0x998B;
      cost = e + 10;
    }
  }
  return cost;
}

uint32_t placement_write(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (budget < 120 || cpu->mf || cpu->y > 8) return 0;
  const uint16_t y = cpu->y, D = cpu->dp;
  uint8_t v;
  const Cell c = neighbour(world, wram, y, &v);
  const uint16_t w = cell_word(world, c);
  const uint16_t f = uint16_t(word(wram, uint32_t(D) + 2) | (w & 0x8000) | (y == 8 ? 0x4000 : 0));
  put_word(wram, uint32_t(cpu->sp) - 1, y);
  put_word(wram, uint32_t(cpu->sp) - 3, 0x999F);
  touch_cell(world, wram, c);
  wram[D] = 0;
  wram[uint16_t(D + 1)] = uint8_t((w & 0x8000) >> 8);
  if (KvWorldContains(world, c.column, c.row)) KvWorldPutCell(world, c.column, c.row, f);
  put_word(wram, uint32_t(D) + 2, uint16_t(word(wram, uint32_t(D) + 2) + 1));
  cpu->v = v;
  cpu->a = f;
  cpu->x = uint16_t(cell_offset(world, c));
  cpu->c = y == 8;
  cpu->z = y == 8;
  cpu->n = y < 8;
  cpu->y = uint16_t(y + 1);
  cpu->pc = y == 8 ? 0x99BE : 0x998B;
  cpu->cyclesUsed = y == 8 ? 2 : 3;
  return (y == 8 ? 90 : 89) + 4 * dl(D);
}

// ---- 2. art loop ---------------------------------------------------------------------------

bool art_return(uint16_t r) { return r == 0x98DA || r == 0x9903 || r == 0x9928; }

// The art choice's table of tile offsets at $03:992B, indexed by a byte.
constexpr uint32_t kArtTableEnd = 0x18000u + (0x992Bu - 0x8000u) + 256;

// $98B8, $98DD, $9906: the art choice and the call of the placement; 0 when not taken (or
// when the image is too short to hold the table).
uint32_t art_choice(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left) {
  if (rom_size < kArtTableEnd) return 0;
  const uint16_t pc = cpu->pc, D = cpu->dp, S = cpu->sp, A = cpu->a;
  if (D < 0x1004 || D > 0x1FFB || S < 0x1008 || S > 0x1FFD) return 0;
  const bool second = pc == 0x98DD;
  const uint16_t P = uint16_t(D - (second ? 4 : 2));
  if (S >= P && S - 7 <= D + 2) return 0;
  const uint32_t hi = A >> 8, lo = A & 0xFF, bit14 = (A >> 14) & 1;
  uint32_t index;
  if (second) {
    const uint32_t l = hi + ((hi * 4) & 0xFF) + bit14;
    index = (l + A + (l >= 256 ? 1 : 0)) & 0xFF;
  } else {
    index = (lo + ((hi * 4) & 0xFF) + bit14) & 0xFF;
  }
  const uint32_t page = (P & 0xFF) ? 1 : 0;
  const uint32_t cost = 63 + (index > 212 ? 1 : 0) + (second ? (page ? 10 : 6) : (page ? 2 : 0));
  if (left < cost) return 0;
  const uint16_t base = pc == 0x98B8 ? 149 : second ? 320 : 509;
  const uint16_t ret = pc == 0x98B8 ? 0x98DA : second ? 0x9903 : 0x9928;
  put_word(wram, uint32_t(S) - 1, D);
  wram[P] = uint8_t(A);
  if (second) wram[uint16_t(P + 2)] = uint8_t(A >> 8);
  cpu->dp = P;
  put_word(wram, uint32_t(S) - 3, ret);
  cpu->sp = uint16_t(S - 4);
  cpu->a = uint16_t(base + rom3(rom, uint16_t(0x992B + index)));
  cpu->x &= 0x00FF;
  cpu->y = uint16_t(index);
  cpu->mf = cpu->xf = 0;
  cpu->c = cpu->z = cpu->v = cpu->n = 0;
  cpu->pc = 0x9940;
  cpu->cyclesUsed = 6;
  return cost;
}

// The pulls of D and the returns of the art routines and the placement subroutine.
uint32_t art_pull(Interp816 *cpu, const uint8_t *wram, uint32_t left) {
  const uint16_t pc = cpu->pc, S = cpu->sp;
  if (S > 0x1FFB || left < 5) return 0;
  if (pc == 0x99BE && !art_return(word(wram, uint32_t(S) + 3))) return 0;
  cpu->dp = word(wram, uint32_t(S) + 1);
  set_nz(cpu, cpu->dp);
  if (pc != 0x99BE && left >= 11) {
    cpu->pc = uint16_t(word(wram, uint32_t(S) + 3) + 1);
    cpu->sp = uint16_t(S + 4);
    cpu->cyclesUsed = 6;
    return 11;
  }
  cpu->sp = uint16_t(S + 2);
  cpu->pc = uint16_t(pc + 1);
  cpu->cyclesUsed = 5;
  return 5;
}

uint32_t art_return_step(Interp816 *cpu, const uint8_t *wram, uint32_t left) {
  if (left < 6 || cpu->sp > 0x1FFD) return 0;
  if (cpu->pc == 0x99BF && !art_return(word(wram, uint32_t(cpu->sp) + 1))) return 0;
  rts(cpu, wram);
  cpu->cyclesUsed = 6;
  return 6;
}

// ---- 3. self-check ----------------------------------------------------------------------------

struct Validation {
  KvWorld *world = nullptr;
  uint8_t *wram = nullptr;
};

int64_t validate_every() {
  static const int64_t n = [] {
    int64_t v = 0;
    return KvSwitchNumber(KvSw("KV_ZONE_VALIDATE"), &v) ? v : 0;
  }();
  return n;
}

// The reference instruction: this program has no general interpreter, so the coverage stop
// reports the instruction and ends the program (status 86).
uint32_t coverage_stop(Interp816 *cpu) { interp816_runOpcode(cpu); }

KvZoneReferenceRunner s_reference = coverage_stop;

bool same_registers(const Interp816 &a, const Interp816 &b) {
  return a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp && a.dp == b.dp && a.pc == b.pc && a.k == b.k &&
         a.db == b.db && a.e == b.e && interp816_getFlags(&a) == interp816_getFlags(&b) &&
         a.cyclesUsed == b.cyclesUsed;
}

// The two runs differ: the start and both ends, the first differing work-RAM bytes.
[[noreturn]] void mismatch(const Interp816 &start, const Interp816 &native, const Interp816 &reference,
                           uint32_t native_cycles, uint32_t reference_cycles, const uint8_t *wram,
                           const uint8_t *reference_wram) {
  std::fprintf(stderr,
               "[native zone mismatch] pc=%x dp=%x sp=%x A=%x Y=%x mode=%d cycles=%u/%u end=%x/%x flags=%x/%x\n",
               start.pc, start.dp, start.sp, start.a, start.y, start.mf, native_cycles, reference_cycles, native.pc,
               reference.pc, interp816_getFlags(&native), interp816_getFlags(&reference));
  for (uint32_t i = 0, shown = 0; i < 0x20000 && shown < 8; ++i)
    if (wram[i] != reference_wram[i]) {
      std::fprintf(stderr, "RAM %x=%x/%x\n", i, wram[i], reference_wram[i]);
      ++shown;
    }
  std::fflush(stderr);
  std::abort();
}

// Runs the native step on the real state and the game's instructions on copies, and ends
// the program when they differ. The reference run ends when its cycles reach the native
// step's or when an instruction takes none (a runner that cannot go on).
uint32_t validated(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                   uint32_t budget) {
  static Validation v;
  if (!v.world) {
    v.world = KvWorldCreate();
    v.wram = static_cast<uint8_t *>(std::malloc(0x20000));
    if (!v.world || !v.wram) std::abort();
  }
  std::memcpy(v.world, world, sizeof(KvWorld));
  std::memcpy(v.wram, wram, 0x20000);
  const Interp816 start = *cpu;
  const uint32_t native = zone_replacement_impl(world, cpu, wram, budget);
  if (!native) return 0;
  Interp816 reference = start;
  KvKernelFrame frame{v.world, &reference, v.wram, rom, KvWorldGuest{}};
  reference.user = &frame;
  reference.read = kernel_read;
  reference.write = kernel_write;
  reference.readWord = nullptr;
  reference.writeWord = nullptr;
  uint32_t cycles = 0;
  while (cycles < native) {
    KvWorldGuestStep(v.world, &reference, v.wram);
    KvWorldGuestBegin(&frame.window, v.world, &reference, rom, rom_size);
    const uint32_t taken = s_reference(&reference);
    frame.window = KvWorldGuest{};
    if (!taken) break;
    cycles += taken;
  }
  if (cycles != native || !same_registers(*cpu, reference) || std::memcmp(wram, v.wram, 0x20000) != 0 ||
      std::memcmp(world, v.world, sizeof(KvWorld)) != 0)
    mismatch(start, *cpu, reference, native, cycles, wram, v.wram);
  return native;
}

}  // namespace

uint32_t zone_replacement_impl(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (placement_reference()) return 0;
  const uint16_t pc = cpu->pc;
  if (pc != 0x9940 && pc != 0x9952 && pc != 0x998B) return 0;
  const int32_t D = int16_t(cpu->dp);
  if (D < 4 || D > 8187 || cpu->sp < 0x0108 || cpu->sp > 0x1FFF) return 0;
  const Cell here = widen(world, wram[0x0B85], wram[0x0B86]);
  if (!KvWorldContains(world, here.column, here.row)) return 0;
  if (pc == 0x9940) return placement_entry(cpu, wram, budget);
  if (pc == 0x9952) return placement_check(world, cpu, wram, budget);
  return placement_write(world, cpu, wram, budget);
}

void KvZoneSetReferenceRunner(KvZoneReferenceRunner runner) { s_reference = runner ? runner : coverage_stop; }

uint32_t zone_replacement(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                          uint32_t budget) {
  const int64_t every = validate_every();
  const uint16_t pc = cpu->pc;
  if (every > 0 && (pc == 0x9940 || pc == 0x9952 || pc == 0x998B)) {
    static uint64_t samples = 0;
    if (samples++ % uint64_t(every) == 0) return validated(world, cpu, wram, rom, rom_size, budget);
  }
  return zone_replacement_impl(world, cpu, wram, budget);
}

uint32_t KvWorldGuestZoneReplacementStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                         uint32_t rom_size, uint32_t budget) {
  if (!world || !wram || !rom || !cpu || world->active != 1 || !cpu_ready(cpu)) return 0;
  return zone_replacement(world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvWorldGuestZoneArtStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size, uint32_t budget) {
  if (art_reference() || !world || !wram || !rom || !cpu || world->active != 1 || !cpu_ready(cpu)) return 0;
  uint32_t spent = 0;
  for (;;) {
    const uint32_t left = budget - spent;
    uint32_t r = 0;
    switch (cpu->pc) {
      case 0x98B8: case 0x98DD: case 0x9906:
        r = art_choice(cpu, wram, rom, rom_size, left);
        break;
      case 0x9940:
        if (art_return(word(wram, uint32_t(cpu->sp) + 1))) r = zone_replacement_impl(world, cpu, wram, left);
        break;
      case 0x9952: case 0x998B:
        if (art_return(word(wram, uint32_t(cpu->sp) + 3))) r = zone_replacement_impl(world, cpu, wram, left);
        break;
      case 0x98DB: case 0x9904: case 0x99BE: case 0x9929: {
        const uint16_t pc = cpu->pc;
        r = art_pull(cpu, wram, left);
        if (r == 5 && pc != 0x99BE) return spent + r;  // only the pull fitted
        break;
      }
      case 0x98DC: case 0x9905: case 0x992A: case 0x99BF:
        r = art_return_step(cpu, wram, left);
        break;
      default:
        break;
    }
    if (!r) return spent;
    spent += r;
  }
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
bool replacement_site(uint32_t pc) { return pc == 0x9940 || pc == 0x9952 || pc == 0x998B; }
constexpr KvStageRow kRows[] = {
    {.first = 0x9940,
     .last = 0x998B,
     .at = replacement_site,
     .callees = {{"zone_replacement", KvStageWholeRom<KvWorldGuestZoneReplacementStep>}}},
};
}  // namespace
extern const KvStageRows kKvZoneArtStageRows = {kRows, std::size(kRows)};
