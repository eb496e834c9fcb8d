// Clipboard.
//
// Index:
//   1. the map (world or the game's own), tiles and prices
//   2. building footprints
//   3. copy
//   4. fits and paste, with the line pieces' reconnection
#include "sim/tools/clipboard.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/world/guest_runtime.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. map, tiles and prices --------------------------------------------------------------

constexpr uint32_t kRomSize = 524288;
// Offset into the 128 KiB of work RAM, whose second half is bank $7F.
constexpr uint32_t kGuestMap = 0x10200;  // $7F:0200, 240 bytes a row

// One view of whichever map is in use, so that copy, fit test and paste need not ask. Cells
// outside the map read as 0 and writes to them are dropped.
struct Map {
  KvWorld *world;  // the active world, or null: the game's 120 x 100 map
  uint8_t *wram;
  int32_t w, h;
  bool inside(int32_t c, int32_t r) const { return c >= 0 && r >= 0 && c < w && r < h; }
  uint16_t get(int32_t c, int32_t r) const {
    if (!inside(c, r)) return 0;
    return world ? KvWorldCell(world, c, r) : kv_wram_word(wram, kGuestMap + uint32_t(r * 240 + c * 2));
  }
  void put(int32_t c, int32_t r, uint16_t v) const {
    if (!inside(c, r)) return;
    if (world) KvWorldPutCell(world, c, r, v);
    else kv_wram_put_word(wram, kGuestMap + uint32_t(r * 240 + c * 2), v);
  }
};

// Only a world whose active field is 1 counts; otherwise the game's own map is used. The const is
// cast away so that the read-only fit test can share the type, and that test calls nothing but
// get.
Map map_of(KvWorld *world, const uint8_t *wram) {
  if (world && world->active == 1)
    return {world, const_cast<uint8_t *>(wram), int32_t(KvWorldWidth(world)), int32_t(KvWorldHeight(world))};
  return {nullptr, const_cast<uint8_t *>(wram), 120, 100};
}

uint16_t rom_word(const uint8_t *rom, uint32_t offset) { return uint16_t(rom[offset] | rom[offset + 1] << 8); }
uint8_t property(const uint8_t *rom, uint32_t tile) { return rom[kKvTilePropertiesOffset + (tile & 0x3FF)]; }
// Bit 0 of a tile's property byte marks the key tile, the one tile that stands for a whole
// building.
bool is_key(const uint8_t *rom, uint32_t t) { return t <= 957 && (property(rom, t) & 1); }
bool is_reward(uint32_t t) { return t >= 699 && t <= 851; }

// A building is paid for once, through its key tile; its other tiles cost 0. That lets the copy
// add up prices cell by cell without counting a building nine or sixteen times.
uint64_t price(const uint8_t *rom, uint32_t t) {
  if (is_reward(t)) return 0;
  if (is_key(rom, t)) {
    switch (t) {
      case 585: return rom_word(rom, 0xBB68);
      case 594: return rom_word(rom, 0xBB6A);
      case 604: case 875: return rom_word(rom, 0xBB6C);
      case 620: return rom_word(rom, 0xBB6E);
      case 677: return rom_word(rom, 0xBB70);
      case 636: return rom_word(rom, 0xBB72);
      case 652: return rom_word(rom, 0xBB74);
      default: break;
    }
    // The single key tiles above have to be tested first: 585 or 604 would otherwise fall into the
    // 500 to 921 range and take its price.
    if (t < 311 || (t >= 886 && t <= 921)) return rom_word(rom, 0xBB62);
    if (t >= 500 && t <= 921) return rom_word(rom, 0xBB66);
    return rom_word(rom, 0xBB64);
  }
  if (t == 38 || t == 39) return rom_word(rom, 0xBB60);
  // A tile that carries two things costs both. Tile 61 is below 96 with low digit 13, so it adds
  // the words at 0xBB5A and 0xBB5E; tile 109 adds 0xBB5C and 0xBB5E. Property bit 3 doubles the
  // sum.
  if (t >= 48 && t <= 127 && (t & 15) != 15) {
    uint64_t sum = 0;
    if (t < 96 || t > 124) sum += rom_word(rom, 0xBB5A);
    if (t >= 112 || t == 109 || t == 110) sum += rom_word(rom, 0xBB5C);
    if ((t >= 96 && t <= 111) || (t < 96 && (t & 15) >= 13)) sum += rom_word(rom, 0xBB5E);
    return (property(rom, t) & 8) ? 2 * sum : sum;
  }
  return 0;
}

// ---- 2. footprints --------------------------------------------------------------------------

struct BlockKind {
  uint16_t first, last;  // tile numbers
  uint8_t size;          // footprint side
  uint16_t key_offset;   // the key tile's position in a block
};
// The buildings' blocks of consecutive tile numbers, row by row.
constexpr BlockKind kBlocks[] = {{128, 136, 3, 4},  {149, 598, 3, 4}, {599, 662, 4, 5}, {663, 698, 6, 14},
                                 {699, 851, 3, 4},  {870, 885, 4, 5}, {886, 957, 3, 4}};

// The ranges do not overlap, so the first match is the only one. Tiles 137 to 148 and 852 to 869
// belong to no block.
const BlockKind *block_of(uint32_t t) {
  for (const BlockKind &b : kBlocks)
    if (t >= b.first && t <= b.last) return &b;
  return nullptr;
}

// The footprint side of a key tile and the key's row and column in it.
uint32_t key_size(uint32_t key) {
  if (key == 604 || key == 620 || key == 636 || key == 652 || key == 875) return 4;
  return key == 677 ? 6 : 3;
}

// ---- 3. copy helpers ------------------------------------------------------------------------

enum : uint8_t { SELECTED = 1, COVERED = 2, EXCLUDED = 4 };

// Both corners belong to the area, so columns 10 to 12 are 3 wide.
struct Area {
  int32_t x0, y0, x1, y1;  // inclusive
  int32_t w() const { return x1 - x0 + 1; }
  bool contains(int32_t c, int32_t r) const { return c >= x0 && c <= x1 && r >= y0 && r <= y1; }
};

}  // namespace

// The pointers are zeroed after the frees, so clearing twice does no harm. A new record must start
// as zero bytes, since a copy also frees what it finds here.
void KvClipboardClear(KvClipboard *clipboard) {
  if (!clipboard) return;
  std::free(clipboard->cells);
  std::free(clipboard->mask);
  *clipboard = KvClipboard{};
}

bool KvClipboardCopy(KvClipboard *clipboard, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                     int x0, int y0, int x1, int y1) {
  if (!clipboard || !wram || !rom || rom_size != kRomSize) return false;
  const Map m = map_of(world, wram);
  const Area rect{x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0};
  if (!m.inside(rect.x0, rect.y0) || !m.inside(rect.x1, rect.y1)) return false;
  // The margin of 5 comes from the 6 x 6 building, whose key is 2 cells in: if it touches the
  // rectangle, its footprint reaches at most 5 cells beyond it. The work area therefore holds
  // every touched building whole unless the map's edge cuts it short.
  const Area work{rect.x0 - 5 < 0 ? 0 : rect.x0 - 5, rect.y0 - 5 < 0 ? 0 : rect.y0 - 5,
                  rect.x1 + 5 >= m.w ? m.w - 1 : rect.x1 + 5, rect.y1 + 5 >= m.h ? m.h - 1 : rect.y1 + 5};
  const int32_t ww = work.w(), wh = work.y1 - work.y0 + 1;
  std::vector<uint8_t> flag(size_t(ww) * size_t(wh), 0);
  auto at = [&](int32_t c, int32_t r) -> uint8_t & { return flag[size_t(r - work.y0) * ww + size_t(c - work.x0)]; };
  // Reward buildings are marked as covered and excluded, and lose any selection from the rectangle
  // when the cells are collected.
  auto mark = [&](int32_t fx, int32_t fy, uint32_t size, bool reward) {
    for (uint32_t j = 0; j < size; ++j)
      for (uint32_t i = 0; i < size; ++i) at(fx + int32_t(i), fy + int32_t(j)) |= COVERED | (reward ? EXCLUDED : SELECTED);
  };
  // 2: the rectangle.
  for (int32_t r = rect.y0; r <= rect.y1; ++r)
    for (int32_t c = rect.x0; c <= rect.x1; ++c) at(c, r) |= SELECTED;
  uint32_t rewards = 0;
  uint64_t total = 0;
  // 3: whole buildings from their key tiles.
  for (int32_t r = work.y0; r <= work.y1; ++r)
    for (int32_t c = work.x0; c <= work.x1; ++c) {
      const uint32_t t = m.get(c, r) & 0x3FF;
      if (!is_key(rom, t)) continue;
      const uint32_t size = key_size(t);
      // The key tile lies one row and one column inside its footprint, or two for the 6 x 6
      // building.
      const int32_t in = t == 677 ? 2 : 1;
      const int32_t fx = c - in, fy = r - in, lx = fx + int32_t(size) - 1, ly = fy + int32_t(size) - 1;
      if (lx < rect.x0 || fx > rect.x1 || ly < rect.y0 || fy > rect.y1) continue;  // not touched
      if (!work.contains(fx, fy) || !work.contains(lx, ly)) return false;          // cut by an edge
      const bool reward = is_reward(t);
      mark(fx, fy, size, reward);
      rewards += reward;
    }
  // 4: buildings whose key tile is gone, from any of their tiles.
  for (int32_t r = rect.y0; r <= rect.y1; ++r)
    for (int32_t c = rect.x0; c <= rect.x1; ++c) {
      // Skipping covered cells makes each building count once, however many of its tiles lie in
      // the rectangle.
      if (at(c, r) & COVERED) continue;
      const uint32_t t = m.get(c, r) & 0x3FF;
      const BlockKind *b = block_of(t);
      if (!b) continue;
      // Tile 610 in the block from 599 has position 11, which is column 3 and row 2 of a 4 x 4
      // building. Its corner is thus at (c - 3, r - 2), and its key would be 610 - 11 + 5 = 604.
      const uint32_t position = (t - b->first) % (uint32_t(b->size) * b->size);
      const int32_t fx = c - int32_t(position % b->size), fy = r - int32_t(position / b->size);
      const int32_t lx = fx + b->size - 1, ly = fy + b->size - 1;
      if (!m.inside(fx, fy) || !m.inside(lx, ly)) {
        // Here only the stray tile is dropped, while a building with its key tile at the map's
        // edge refuses the whole copy.
        at(c, r) &= uint8_t(~SELECTED);
        continue;
      }
      const uint32_t key = t - position + b->key_offset;
      const bool reward = is_reward(t);
      if (reward) ++rewards;
      else total += price(rom, key);
      mark(fx, fy, b->size, reward);
    }
  // 5: collect.
  std::vector<uint16_t> words(flag.size(), 0);
  int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = -1, by1 = -1;
  uint32_t count = 0;
  for (int32_t r = work.y0; r <= work.y1; ++r)
    for (int32_t c = work.x0; c <= work.x1; ++c) {
      uint8_t &f = at(c, r);
      const uint16_t word = m.get(c, r);
      const uint32_t t = word & 0x3FF;
      if ((f & EXCLUDED) || is_reward(t)) f &= uint8_t(~SELECTED);
      if (!(f & SELECTED)) continue;
      // Building tiles count only as part of a marked footprint. Other tiles in the rectangle are
      // taken as they are.
      if (!(t < 149 || t > 957 || (f & COVERED) || (t >= 852 && t <= 869))) {
        f &= uint8_t(~SELECTED);
        continue;
      }
      words[size_t(r - work.y0) * ww + size_t(c - work.x0)] = uint16_t(word & 0x7FFF);
      total += price(rom, t);
      ++count;
      if (c < bx0) bx0 = c;
      if (c > bx1) bx1 = c;
      if (r < by0) by0 = r;
      if (r > by1) by1 = r;
    }
  if (!count) return false;
  // 6: crop to the bounding box.
  const int32_t bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
  uint16_t *cells = static_cast<uint16_t *>(std::calloc(size_t(bw) * bh, sizeof(uint16_t)));
  uint8_t *mask = static_cast<uint8_t *>(std::calloc(size_t(bw) * bh, 1));
  // Both arrays must exist before the old clipboard is freed below, so that running out of memory
  // leaves it usable.
  if (!cells || !mask) {
    std::free(cells);
    std::free(mask);
    return false;
  }
  for (int32_t r = by0; r <= by1; ++r)
    for (int32_t c = bx0; c <= bx1; ++c) {
      const size_t from = size_t(r - work.y0) * ww + size_t(c - work.x0), to = size_t(r - by0) * bw + size_t(c - bx0);
      mask[to] = (flag[from] & SELECTED) ? 1 : 0;
      cells[to] = mask[to] ? words[from] : 0;
    }
  KvClipboardClear(clipboard);
  *clipboard = KvClipboard{cells, mask, bw, bh, bx0, by0, count, rewards, total};
  return true;
}

// ---- 4. fits and paste ------------------------------------------------------------------------

bool KvClipboardFits(const KvClipboard *clipboard, const uint8_t *wram, const KvWorld *world, const uint8_t *rom,
                     uint32_t rom_size, int x, int y) {
  if (!clipboard || !clipboard->count || !clipboard->cells || !clipboard->mask || !wram || !rom || rom_size != kRomSize)
    return false;
  const Map m = map_of(const_cast<KvWorld *>(world), wram);
  // The sums are done in 64 bits because a large x or y would overflow an int.
  if (x < 0 || y < 0 || int64_t(x) + clipboard->width > m.w || int64_t(y) + clipboard->height > m.h) return false;
  for (int32_t r = 0; r < clipboard->height; ++r)
    for (int32_t c = 0; c < clipboard->width; ++c) {
      if (!clipboard->mask[size_t(r) * clipboard->width + c]) continue;
      const uint32_t t = m.get(x + c, y + r) & 0x3FF;
      if (t >= 48 && t != 869) return false;
    }
  return true;
}

namespace {

// Rebuilds the line piece at (c, r) from its neighbours.
void reconnect(const Map &m, const uint8_t *rom, int32_t c, int32_t r) {
  // Paste also calls this for the ring of cells around the copy, which may lie off the map.
  if (!m.inside(c, r)) return;
  const uint16_t word = m.get(c, r);
  const uint32_t t = word & 0x3FF;
  // Only line pieces with a low digit of 2 to 12 are redrawn; the other tiles of the range keep
  // their shape.
  if (t < 48 || t > 127 || (word & 15) < 2 || (word & 15) > 12) return;
  const bool mid = t >= 96 && t <= 111;
  // Each of the three line groups has its own ROM list of tile numbers it joins to, ended by
  // 0xFFFF.
  const uint32_t list = t < 96 ? 0x8318 : mid ? 0x83AE : 0x8378;
  auto listed = [&](uint32_t n) {
    for (uint32_t i = 0; i < 128; ++i) {
      const uint16_t e = rom_word(rom, list + 2 * i);
      if (e == 0xFFFF) return false;
      if (e == n) return true;
    }
    return false;
  };
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // The four column and row steps are signed bytes in the ROM, and step i sets bit i of the
    // mask.
    const int32_t nc = c + int8_t(rom[0x1B61 + i]), nr = r + int8_t(rom[0x1B65 + i]);
    if (!m.inside(nc, nr)) continue;
    const uint32_t n = m.get(nc, nr) & 0x3FF;
    if (listed(n) || (mid && n > 127 && !(n >= 852 && n <= 869))) mask |= 1u << i;
  }
  const uint32_t base = t < 96 ? 48 : mid ? 96 : 112;
  // The mask picks one of 16 shapes: joins at steps 0 and 2 give 5, so the byte at 0x8025 is added
  // to the group's base. The upper six bits of the cell are kept.
  m.put(c, r, uint16_t((word & 0xFC00) | ((base + rom[0x8020 + mask]) & 0x3FF)));
}

}  // namespace

int KvClipboardPaste(KvClipboard *clipboard, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                     int x, int y) {
  // This also covers the null and ROM size checks, so nothing below repeats them.
  if (!KvClipboardFits(clipboard, wram, world, rom, rom_size, x, y)) return 2;
  const uint32_t funds = uint32_t(wram[0x0B9D]) | uint32_t(wram[0x0B9E]) << 8 | uint32_t(wram[0x0B9F]) << 16;
  // Bit 1 of $0425 makes the paste free: the funds test is skipped and the cost is 0.
  const bool free_paste = (wram[0x0425] & 2) != 0;
  if (!free_paste && funds < clipboard->price) return 1;
  const uint64_t cost = free_paste ? 0 : clipboard->price;
  const Map m = map_of(world, wram);
  const int32_t w = clipboard->width, h = clipboard->height;
  auto in_mask = [&](int32_t c, int32_t r) {
    return c >= 0 && r >= 0 && c < w && r < h && clipboard->mask[size_t(r) * w + c];
  };
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      if (in_mask(c, r)) m.put(x + c, y + r, clipboard->cells[size_t(r) * w + c]);
  // All cells must be written before this pass, because a line piece is rebuilt from its
  // neighbours. The loop goes one cell beyond the box on each side and takes copied cells and
  // those directly beside one, but not diagonal ones.
  for (int32_t r = -1; r <= h; ++r)
    for (int32_t c = -1; c <= w; ++c)
      if (in_mask(c, r) || in_mask(c - 1, r) || in_mask(c + 1, r) || in_mask(c, r - 1) || in_mask(c, r + 1))
        reconnect(m, rom, x + c, y + r);
  // The funds test above keeps this from going below zero.
  const uint32_t left = uint32_t(funds - cost) & 0xFFFFFF;
  wram[0x0B9D] = uint8_t(left);
  wram[0x0B9E] = uint8_t(left >> 8);
  wram[0x0B9F] = uint8_t(left >> 16);
  kv_wram_put_word(wram, 0x023F, 0xFFFF);
  return 0;
}
