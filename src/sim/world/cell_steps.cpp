// The fast per-cell steps: whole hot per-cell stretches of bank 3 (the tile sweep's cell and
// the field pass's cell read, the pollution score step, the smoothing element) replaced in one
// call, and the land-tile rules they share with the stages.
//
// Sections:
//   Land tiles: pollution and flood
//   Smoothing element
//   CPU twin of the smoothing words
//   Tile sweep cells
//   Fast per-cell step
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/env_switch.h"
#include "sim/world/smoothing_step.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/sweep_cell.h"
#include "sim/world/world_hook.h"
#include "sim/world/world_hook_internal.h"
#include "snes/le_bytes.h"
#include "snes/wram_word.h"

using namespace kv_world_hook;

// ---- Land tiles: pollution and flood --------------------------------------------------------

uint16_t KvLandTilePollution(uint32_t t, uint32_t *cost) {
  uint16_t v;
  uint32_t c;
  if (t <= 63) v = 0, c = 54;
  else if (t <= 79) v = 10, c = 49;
  else if (t <= 95) v = 25, c = 41;
  else if (t == 127) v = 60, c = 20;
  else if (t <= 508) v = 0, c = 42;
  else if (t <= 580) v = 50, c = 50;
  else if (t <= 614) v = 0, c = 61;
  else if (t <= 630) v = 60, c = 63;
  else if (t <= 646) v = 0, c = 71;
  else if (t == 868) v = 65496, c = 28;
  else if (t <= 697) v = 60, c = 73;
  else v = 0, c = 75;
  if (cost) *cost = c;
  return v;
}

uint32_t KvLandFloodFireMask(uint32_t kind, const uint16_t *tiles, uint32_t W, uint32_t H, uint32_t cell,
                             const uint8_t *properties) {
  if (kind != 1 || !tiles || !properties || uint64_t(cell) >= uint64_t(W) * H) return 0;
  const uint32_t x = cell % W, y = cell / W;
  auto enters = [&](uint32_t i) {
    const uint32_t t = tiles[i] & 0x3FF;
    if (t == 0) return true;
    if ((t >= 1 && t <= 19) || t == 127 || t == 869) return false;
    return (properties[t] & 5) == 4;
  };
  uint32_t mask = 0;
  if (x > 0 && enters(cell - 1)) mask |= 1;
  if (x + 1 < W && enters(cell + 1)) mask |= 2;
  if (y > 0 && enters(cell - W)) mask |= 4;
  if (y + 1 < H && enters(cell + W)) mask |= 8;
  return mask;
}

// ---- Smoothing element ----------------------------------------------------------------------

namespace {
// The smoothing element, inline into the fast step (the exported form calls it).
[[gnu::always_inline]] inline uint32_t smoothing_cell(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                                                     bool dl, uint32_t *sum_out, uint8_t *v_out) {
  const uint32_t o = dl ? 15 : 14;
  uint32_t sum = 0, k = 0;
  uint8_t v = 0;
  auto add = [&](uint8_t value) {
    const uint32_t low = (sum & 0xFF) + value;
    const int32_t s8 = int32_t(int8_t(sum & 0xFF)) + int8_t(value);
    v = uint8_t(s8 > 127 || s8 < -128);
    k = low < 256 ? 10 : o;
    sum += value;
  };
  uint32_t hc = 11 + (dl ? 2 : 0) + (x == 0);
  if (x > 0) { add(src[size_t(y) * w + x - 1]); hc += 7; }
  hc += 6;
  if (x + 1 < w) { add(src[size_t(y) * w + x + 1]); hc += k - 1; }
  hc += 6 + (dl ? 1 : 0) + (y == 0);
  if (y > 0) { add(src[size_t(y - 1) * w + x]); hc += k; }
  hc += 6;
  if (y + 1 < h) { add(src[size_t(y + 1) * w + x]); hc += k - 1; }
  add(src[size_t(y) * w + x]);
  uint32_t cycles = hc + 2 + k - (dl ? 0 : 2) + 28 + (sum >= 1000 ? 2 : 0);
  if (sum_out) *sum_out = sum;
  if (v_out) *v_out = v;
  return cycles;
}
}  // namespace

uint32_t KvWorldSmoothingCell(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y, bool dl,
                              uint32_t *sum_out, uint8_t *v_out) {
  return smoothing_cell(src, w, h, x, y, dl, sum_out, v_out);
}

// ---- CPU twin of the smoothing words ------------------------------------------------------

namespace {

struct CpuTwin {
  const KvWorld *world[2] = {nullptr, nullptr};
  uint64_t epoch[2] = {0, 0};
  uint32_t width[2] = {0, 0}, height[2] = {0, 0};
  std::vector<uint32_t> words[2];
};
CpuTwin s_twin;

uint32_t twin_word(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  uint32_t sum;
  uint8_t v;
  const uint32_t c0 = KvWorldSmoothingCell(src, w, h, x, y, false, &sum, &v);
  const uint32_t c1 = KvWorldSmoothingCell(src, w, h, x, y, true, nullptr, nullptr);
  return (sum & 0x7FF) | (c0 & 0x1FF) << 11 | ((c1 - c0) & 0x1F) << 20 | uint32_t(v) << 25;
}

void twin_begin(void *, const KvWorld *world, uint32_t field) {
  if (!world || (field != 13 && field != 14)) return;
  const int slot = field - 13;
  const uint32_t w = KvWorldFieldWidth(world, field), h = KvWorldFieldHeight(world, field);
  std::vector<uint32_t> &out = s_twin.words[slot];
  out.resize(size_t(w) * h);
  const uint8_t *src = world->fields[field];
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = twin_word(src, w, h, x, y);
  s_twin.world[slot] = world;
  s_twin.epoch[slot] = KvWorldStateEpoch();
  s_twin.width[slot] = w;
  s_twin.height[slot] = h;
}

const uint32_t *twin_data(void *, const KvWorld *world, uint32_t field) {
  if (!world || (field != 13 && field != 14)) return nullptr;
  const int slot = field - 13;
  if (s_twin.world[slot] != world || s_twin.epoch[slot] != KvWorldStateEpoch() ||
      s_twin.width[slot] != KvWorldFieldWidth(world, field) || s_twin.height[slot] != KvWorldFieldHeight(world, field))
    return nullptr;
  return s_twin.words[slot].data();
}

const KvStencilBackend kTwin = {nullptr, twin_begin, twin_data, nullptr, nullptr, nullptr, nullptr};

}  // namespace

const KvStencilBackend *KvStencilCpuTwin(void) { return &kTwin; }

// ---- Tile sweep cells -----------------------------------------------------------------------

namespace {
// The cell read that both tile stretches ($82AE, $9AF7) begin with: the cursor, the map
// access words, the tile number (bits 0-9) at $0B89, X = the tile offset, Y = the tile number, A = 0,
// and the return address `ret` of the JSR that follows.
[[gnu::always_inline]] inline void cell_read(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t offset,
                                             uint32_t c, uint32_t r, uint16_t t, uint16_t ret) {
  world->tile_cursor[0] = offset;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c * 2));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r * 32));
  kv_wram_put_word(wram, 0x0B89, uint16_t(t & 0x3FF));
  cpu->x = uint16_t(offset);
  cpu->y = uint16_t(t & 0x3FF);
  cpu->a = 0;
  kv_wram_put_word(wram, uint32_t(uint16_t(cpu->sp - 1)), ret);
}
}  // namespace

namespace {

// The tile sweep's cell work by tile class (kKvSweepCellClasses, its entries described in
// sim/world/sweep_cell.h). The work counts tile 0 at $0E27, tiles 20-37 at $0E25, tiles 38-39 at $0E23 and, among
// the others, those whose property has bit 3 at $0E29 (leaving A = 8); a tile it does not
// count leaves Z = 1 and N = 0.
constexpr uint32_t kSweepCounters[4] = {0x0E27, 0x0E25, 0x0E23, 0x0E29};

constexpr uint32_t sweep_class(uint32_t u, bool bit3) {
  if (u == 127 || u == 868 || u == 869 || u >= 958) return 0;
  const uint32_t b = 147 + (u > 20 ? 4 : 0);
  if (u == 0) return (b + 26) | 1u << 8 | kSweepCounters[0] << 16;
  if (u >= 20 && u <= 37) return (b + 43) | 1u << 8 | kSweepCounters[1] << 16;
  if (u == 38 || u == 39) return (b + 37) | 1u << 8 | kSweepCounters[2] << 16;
  if (!bit3) return (b + (u <= 19 ? 39 : 50)) | kSweepCounters[0] << 16;
  return (b + (u <= 19 ? 46 : 57)) | 1u << 8 | 1u << 11 | kSweepCounters[3] << 16;
}

constexpr KvSweepCellClassTable sweep_classes() {
  KvSweepCellClassTable t{};
  for (uint32_t i = 0; i < 2048; ++i) t.entry[i] = sweep_class(i & 0x3FF, i >> 10);
  return t;
}

}  // namespace

extern constexpr KvSweepCellClassTable kKvSweepCellClasses = sweep_classes();

uint32_t KvWorldSweepCellWork(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t c, uint32_t r, uint32_t W,
                              uint16_t t, uint8_t p) {
  const uint32_t cycles = KvWorldSweepCellWrites(world, cpu, wram, cpu->dp, cpu->sp, c, r, W, t,
                                                 KvWorldSweepCellClass(t, p));
  cpu->pc = 0x8341;
  cpu->cyclesUsed = 6;
  return cycles;
}

// ---- Fast per-cell step ---------------------------------------------------------------------

namespace {

__attribute__((noinline)) uint32_t fast_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                             uint32_t rom_size) {
  if (!world || !cpu || !wram || world->active != 1 || cpu->k != 3 || cpu->db != 3 || cpu->xf || cpu->d || cpu->e)
    return 0;
  if (!interrupt_clear(cpu)) return 0;
  if (const uint32_t cycles = KvWorldSmoothingInnerStep(world, cpu, wram)) return cycles;
  const uint32_t D = cpu->dp;
  if (D > 0x1FFF - 35) return 0;  // every stretch's direct-page words must lie in work RAM
  const bool dl = (D & 0xFF) != 0;
  const uint32_t W = world_width(world), H = world_height(world);
  switch (cpu->pc) {
    case 0x82AE:
    case 0x9AF7: {
      const bool fetch = cpu->pc == 0x9AF7;
      if (!rom || rom_size <= kKvTilePropertiesOffset + 1023 || cpu->sp == 0 || cpu->sp > 0x1FFF) return 0;
      const uint8_t *props = rom + kKvTilePropertiesOffset;
      uint32_t c, r;
      if (fetch) c = dp16(wram, D, 16), r = dp16(wram, D, 18);
      else if (world_class(world) >= 2) c = world->scan_column, r = world->scan_row;
      else c = wram[0x0B85], r = wram[0x0B86];
      if (c >= W || r >= H) return 0;
      const uint32_t index = r * W + c, offset = index * 2;
      const uint16_t t = world->tiles[index];
      const uint32_t u = t & 0x3FF;
      const uint8_t p = props[u];
      if (fetch && (p & 1)) return 0;
      if (!fetch) {
        if (cpu->mf || u == 127 || u == 868 || u == 869 || u >= 958 || (p & 0x71) ||
            dp16(wram, D, 0) != uint16_t(offset))
          return 0;
        if (u >= 64 && KvWorldSweepReference()) return 0;
      }
      if (!fetch) return KvWorldSweepCellWork(world, cpu, wram, c, r, W, t, p);
      cell_read(world, cpu, wram, offset, c, r, t, 0x9B00);
      cpu->mf = 0;  // the stretch's SEP #$20 and REP #$20 leave a 16-bit accumulator
      cpu->c = index > 0x7FFF;
      cpu->z = 1;
      cpu->n = 0;
      cpu->pc = 0x9B5A;
      cpu->cyclesUsed = 3;
      return 48 + (u > 20) + (dl ? 2 : 0);
    }
    case 0x9DCA: {
      const uint16_t old_a = cpu->a;
      const uint16_t tile = old_a & 0x3FF;
      if (tile >= 40 && (cpu->sp < 3 || cpu->sp > 0x1FFF)) return 0;  // its pushes must land in work RAM
      cpu->a = tile;
      cpu->mf = 0;
      cpu->z = tile == 0;
      cpu->n = 0;
      cpu->pc = 0x9E0B;
      cpu->cyclesUsed = 3;
      if (tile == 0) return 9;
      if (tile <= 39) {
        const uint16_t old = dp16(wram, D, 34);
        const uint32_t s = uint32_t(old) + 15;
        dpw16(wram, D, 34, uint16_t(s));
        cpu->a = uint16_t(s);
        cpu->c = s > 0xFFFF;
        cpu->v = (~(old ^ 15) & (old ^ s) & 0x8000) != 0;
        nz16(cpu, s);
        return dl ? 29 : 27;
      }
      // Tiles of 40 and up: the game pushes the tile, calls the pollution lookup and adds
      // its value; building tiles of the reward range saturate the score.
      cpu->xf = 0;
      wram[cpu->sp - 1] = uint8_t(old_a);
      wram[cpu->sp] = uint8_t(tile >> 8);
      kv_wram_put_word(wram, uint32_t(cpu->sp - 3), 0x9DFD);
      uint32_t cost;
      const uint16_t value = KvLandTilePollution(tile, &cost);
      cpu->y = value;
      const uint16_t sum0 = dp16(wram, D, 14);
      const uint16_t sum = uint16_t(sum0 + value);
      dpw16(wram, D, 14, sum);
      cpu->v = (~(sum0 ^ value) & (sum0 ^ sum) & 0x8000) != 0;
      uint32_t route;
      if (tile < 703) route = 20;
      else if (tile > 851) route = 25;
      else if (tile == 775) route = 30;
      else if (tile == 784) route = 35;
      else route = dl ? 51 : 50;
      if (tile >= 703 && tile <= 851 && tile != 775 && tile != 784) dpw16(wram, D, 34, 255);
      cpu->a = tile;
      uint32_t cycles = route + cost + 32 - (dl ? 0 : 2);
      if (tile < 48) {
        cpu->c = 0;
        nz16(cpu, uint32_t(tile) - 48);
        return cycles + 1;
      }
      const uint16_t count = uint16_t(dp16(wram, D, 16) + 1);
      dpw16(wram, D, 16, count);
      cpu->c = 1;
      nz16(cpu, count);
      cpu->cyclesUsed = dl ? 8 : 7;
      return cycles + (dl ? 8 : 7);
    }
    case 0xA04A:
    case 0xA0D0: {
      if (!cpu->mf) return 0;
      const uint32_t fw = W / 2, fh = H / 2;  // field 13: one element per 2 x 2 cells
      const uint32_t x = dp16(wram, D, 0), y = dp16(wram, D, 2);
      if (x >= fw || y >= fh || uint16_t(x + fw * y) != cpu->x) return 0;
      const bool first = cpu->pc == 0xA04A;
      const uint8_t *src = world->fields[first ? 13 : 14];
      uint8_t *dst = world->fields[first ? 14 : 13];
      uint32_t s;
      uint8_t v;
      const uint32_t cycles = smoothing_cell(src, fw, fh, x, y, dl, &s, &v);
      cpu->v = v;
      dpw16(wram, D, 4, uint16_t(s));
      cpu->c = s >= 1000;
      const uint16_t q = uint16_t(cpu->c ? 250 : s / 4);
      dst[size_t(y) * fw + x] = uint8_t(q);
      cpu->a = q;
      cpu->y = uint16_t(y);
      nz16(cpu, uint32_t(q) - 250);
      cpu->pc = first ? 0xA09F : 0xA125;
      cpu->cyclesUsed = 5;
      return cycles;
    }
    default:
      return 0;
  }
}

}  // namespace

uint32_t KvWorldGuestFastStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  // Five stretch starts; every other PC is declined before anything else is looked at.
  if (!cpu) return 0;
  switch (cpu->pc) {
    case 0x82AE: case 0x9AF7: case 0x9DCA: case 0xA04A: case 0xA0D0:
      return fast_step(world, cpu, wram, rom, rom_size);
    default: return 0;
  }
}

