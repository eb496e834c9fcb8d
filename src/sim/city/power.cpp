// Power network: the bounded flood fill from the plants and its publication.
#include "sim/city/power.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "sim/storage/fnv.h"
#include "sim/city/priming.h"
#include "base/env_switch.h"

namespace {

// Marks the cells that power reaches and writes the result into the map. KvConstructionPowerBitmap
// walks from the plants over conducting tiles on one visit budget and fills a bitmap, which
// KvPowerPublish and KvPowerPublishField carry into the tile words and the power field. These
// functions work on the active world if there is one, else on the guest map in WRAM, so the map in
// use must stay the same between computing and publishing.
constexpr uint32_t kRomSize = 524288;
// Start of the ROM's per-tile bytes, indexed by tile number; bit 0x80 marks a tile that conducts.
constexpr uint32_t kProperties = 0x184EB;
constexpr uint32_t kGuestMap = 0x10200;
constexpr uint32_t kGuestPowerField = 0x1A598;
constexpr uint32_t kGuestWidth = 120, kGuestHeight = 100;
constexpr uint32_t kGuestPlantCapacity = 5000;

bool ActiveWorld(const KvWorld *world) { return world && world->active; }

// The map the power functions work on.
struct MapView {
  uint32_t width, height;
  const uint16_t *tiles;  // world tiles, or a copy of the guest map
};

// The flood fill's stack of cell indices: kept between calls and grown only when a larger
// map needs more room, so a refresh at play time does not allocate.
std::vector<uint32_t> &Stack() {
  static std::vector<uint32_t> stack;
  return stack;
}

}  // namespace

uint8_t KvPowerPolicy(const uint8_t *wram) {
  const uint16_t word = KvGet16(wram + 0x0B89);
  return (word == kKvNuclearPlant || word == kKvCoalPlant) ? 0 : 1;
}

uint32_t KvPowerCells(const KvWorld *world) {
  return ActiveWorld(world) ? KvWorldCells(world) : kGuestWidth * kGuestHeight;
}

bool KvConstructionPowerBitmap(const uint8_t *wram, const KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                               uint8_t *bitmap, size_t bitmap_size) {
  if (KV_SWITCH_ON("KV_POWER_REFERENCE"))
    return KvConstructionPowerBitmapReference(wram, world, rom, rom_size, bitmap, bitmap_size);
  if (!rom || rom_size != kRomSize || !wram || !bitmap) return false;
  MapView map{};
  uint16_t guest[kGuestWidth * kGuestHeight];
  if (ActiveWorld(world)) {
    map = {KvWorldWidth(world), KvWorldHeight(world), world->tiles};
  } else {
    for (uint32_t i = 0; i < kGuestWidth * kGuestHeight; ++i) guest[i] = KvGet16(wram + kGuestMap + 2 * i);
    map = {kGuestWidth, kGuestHeight, guest};
  }
  const uint32_t cells = map.width * map.height;
  if (bitmap_size < cells / 8) return false;
  // A world's stack has a place for each cell, so its plants cannot overrun it.
  const uint32_t limit = ActiveWorld(world) ? cells : kGuestPlantCapacity;
  std::vector<uint32_t> &stack = Stack();
  try {
    if (stack.size() < limit) stack.resize(limit);
  } catch (const std::bad_alloc &) {
    return false;
  }

  uint32_t top = 0, coal = 0, nuclear = 0;
  for (uint32_t i = 0; i < cells; ++i) {
    const uint16_t n = map.tiles[i] & kKvTileNumberMask;
    if (n != kKvCoalPlant && n != kKvNuclearPlant) continue;
    if (top >= limit) return false;
    stack[top++] = i;
    (n == kKvCoalPlant ? coal : nuclear) += 1;
  }
  // The budget counts visits and is pooled over all plants: two coal and one nuclear plant give
  // 3,400, wherever they stand.
  const uint64_t capacity = 700ull * coal + 2000ull * nuclear;
  std::memset(bitmap, 0, cells / 8);
  auto powered = [bitmap](uint32_t c) { return (bitmap[c >> 3] >> (7 - (c & 7))) & 1; };
  auto conducts = [&](uint32_t c) { return (rom[kProperties + (map.tiles[c] & kKvTileNumberMask)] & 0x80) != 0; };
  const bool spread = KvPowerPolicy(wram) == 1;
  uint64_t visited = 0;
  bool exhausted = false;
  while (top > 0 && !exhausted) {
    uint32_t c = stack[--top];
    for (;;) {
      // A cell taken from the stack again costs another visit. The visit that passes the budget
      // marks nothing and ends both loops, whatever is still on the stack.
      if (++visited > capacity) {
        exhausted = true;
        break;
      }
      bitmap[c >> 3] |= uint8_t(0x80u >> (c & 7));
      // Under policy 0 a plant marks its own cell and nothing beyond it.
      if (!spread) break;
      const uint32_t column = c % map.width, row = c / map.width;
      uint32_t found = 0, next = 0;
      auto look = [&](uint32_t n) {
        if (!powered(n) && conducts(n)) {
          ++found;
          next = n;
        }
      };
      if (row > 0) look(c - map.width);
      if (column + 1 < map.width) look(c + 1);
      // Two open neighbours are enough to show a fork, so the search stops there. The walk goes on
      // to the one found last and pushes this cell to be looked at again: with north, east and
      // south open it goes east first, then comes back for the others if they are still unpowered.
      if (found < 2 && row + 1 < map.height) look(c + map.width);
      if (found < 2 && column > 0) look(c - 1);
      if (found == 2 && top < limit) stack[top++] = c;
      if (found == 0) break;
      c = next;
    }
  }
  if (KvPowerDiagOn())
    std::fprintf(stderr, "[power network] coal %u nuclear %u capacity %llu visited %llu%s\n", coal, nuclear,
                 static_cast<unsigned long long>(capacity),
                 static_cast<unsigned long long>(exhausted ? visited - 1 : visited), exhausted ? " exhausted" : "");
  return true;
}

void KvPowerPublish(uint8_t *wram, KvWorld *world, const uint8_t *bitmap, uint32_t first, uint32_t end) {
  if (ActiveWorld(world)) {
    KvWorldPublishPower(world, world->tiles, bitmap, first, end);
    return;
  }
  uint16_t guest[kGuestWidth * kGuestHeight];
  end = end > kGuestWidth * kGuestHeight ? kGuestWidth * kGuestHeight : end;
  // The whole map is copied so that cell numbers match the bitmap, but only [first, end) goes back
  // to WRAM.
  for (uint32_t i = 0; i < kGuestWidth * kGuestHeight; ++i) guest[i] = KvGet16(wram + kGuestMap + 2 * i);
  KvWorldPublishPower(nullptr, guest, bitmap, first, end);
  for (uint32_t i = first; i < end; ++i) KvPut16(wram + kGuestMap + 2 * i, guest[i]);
}

void KvPowerPublishField(uint8_t *wram, KvWorld *world, const uint8_t *bitmap) {
  const uint32_t bytes = KvPowerCells(world) / 8;
  std::memcpy(ActiveWorld(world) ? world->fields[5] : wram + kGuestPowerField, bitmap, bytes);
}

bool KvConstructionRefreshPower(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size) {
  std::vector<uint8_t> bitmap(KvPowerCells(world) / 8);
  // A failed computation ends here, before the publishing calls, so tiles and field keep their
  // last result.
  if (!KvConstructionPowerBitmap(wram, world, rom, rom_size, bitmap.data(), bitmap.size())) return false;
  KvPowerPublish(wram, world, bitmap.data(), 0, KvPowerCells(world));
  KvPowerPublishField(wram, world, bitmap.data());
  return true;
}
