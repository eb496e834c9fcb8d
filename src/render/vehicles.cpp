// The vehicle tracker: follows the game's vehicle code (OAM slots 109-127) through eight
// program-counter hooks, keeps each vehicle sprite's place relative to the game's map scroll
// even after the game has moved it off its 256-pixel screen, and hands the kept places to
// the renderer as margin sprites or draws them itself. The hooks hand it the work RAM they
// read the placements from, and the drawing the PPU whose sprite characters, sizes and colours
// it draws with.
//
// Two tables of 128 slots: the live one the hooks update, and the shown one, a copy taken
// once per NMI, that the renderer reads. A slot lives from a kept placement until the hooks
// drop it, until 600 NMIs pass without a new placement, or until a placement is not kept.
#include <cstdio>
#include <cstring>

#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "base/env_switch.h"
#include "snes/ppu.h"

namespace {

constexpr int kFirstSlot = 109, kLastSlot = 127;
constexpr uint32_t kExpiry = 600;  // NMIs a slot lives without confirmation

struct Slot {
  int16_t x, y;  // guest-screen pixels from the map scroll origin
  uint8_t live, large;
  uint32_t confirmed;  // NMI count of the last kept placement
};

struct Tracker {
  Slot live[128], shown[128];
  uint32_t nmi;
  int full_view;
};
Tracker s_tracker;

// KV_VEHICLE_DIAG: 0 off, 1 the kept lines, 2 also the draw lines.
int diag_level() {
  static int level = -1;
  if (level < 0) {
    const char *v = KvSwitchText(KvSw("KV_VEHICLE_DIAG"));
    level = !v || !*v || v[0] == '0' ? 0 : std::strcmp(v, "2") == 0 ? 2 : 1;
  }
  return level;
}

// Bank-0 direct-page byte: work RAM only below $2000.
uint8_t dp_byte(const uint8_t *wram, uint32_t at) {
  at &= 0xFFFF;
  return at < 0x2000 ? wram[at] : 0;
}
uint16_t dp_word(const uint8_t *wram, uint32_t at) {
  return uint16_t(dp_byte(wram, at) | dp_byte(wram, at + 1) << 8);
}

int slot_of(uint16_t x) { return x >= 436 && x <= 511 ? x / 4 : -1; }

void place(const uint8_t *wram, uint16_t y, uint16_t dp, uint8_t db) {
  // 1. The OAM offset of the vehicle being placed.
  if (db != 0x7E && db != 0x7F && (db & 0x40)) return;
  const uint32_t bank = db == 0x7F ? 0x10000 : 0;
  const uint16_t x = uint16_t(wram[bank + 0x0B33] | wram[bank + 0x0B34] << 8);
  const int slot = slot_of(x);
  if (slot < 0) return;
  Slot &s = s_tracker.live[slot];
  s.live = 0;
  // 2. A modal screen: nothing is kept.
  if (dp_byte(wram, dp + 0xD7u) || dp_byte(wram, dp + 0xD8u)) return;
  // 3. Fine position and the scroll cell.
  uint16_t fine_x, fine_y;
  if (!rd16_abs(wram, db, uint16_t(y + 0x0A6D), &fine_x) || !rd16_abs(wram, db, uint16_t(y + 0x0A6B), &fine_y)) return;
  const int16_t scroll_column = int16_t(wram[bank + 0x01BD] | wram[bank + 0x01BE] << 8);
  const int16_t scroll_row = int16_t(wram[bank + 0x01BF] | wram[bank + 0x01C0] << 8);
  // 4. The cell relative to the scroll, inside the game's window unless the view is panned.
  const int column = int16_t(uint16_t(dp_word(wram, dp + 0x91u) - uint16_t(scroll_column)));
  const int row = int16_t(uint16_t(dp_word(wram, dp + 0x94u) - uint16_t(scroll_row)));
  if (!s_tracker.full_view && (column < 32 || column > 71 || row < -2 || row > 28)) return;
  // 5. Kept.
  s.live = 1;
  s.x = int16_t(column * 8 + int16_t(fine_x));
  s.y = int16_t(int16_t(fine_y) + row * 8 - 8);
  s.large = x != 472;
  s.confirmed = s_tracker.nmi;
  if (diag_level() >= 1)
    std::fprintf(stderr, "[vehicle] slot %d kept at x=%d y=%d (cell %d,%d)\n", slot, s.x, s.y, column, row);
}

void drop(int first, int last) {
  for (int i = first; i <= last; i++) s_tracker.live[i].live = 0;
}

}  // namespace

bool rd16_abs(const uint8_t *wram, uint8_t db, uint16_t address, uint16_t *out) {
  if (!wram || !out) return false;
  uint32_t offset;
  if (db == 0x7F) {
    offset = 0x10000;
  } else if (db == 0x7E) {
    offset = 0;
  } else if (!(db & 0x40) && address <= 8190) {
    offset = 0;
  } else {
    return false;
  }
  *out = uint16_t(wram[offset + address] | wram[offset + uint16_t(address + 1)] << 8);
  return true;
}

void KvVehicles_FullView(bool flag) { s_tracker.full_view = flag ? 1 : 0; }

void KvVehicles_Reset(void) {
  std::memset(s_tracker.live, 0, sizeof s_tracker.live);
  std::memset(s_tracker.shown, 0, sizeof s_tracker.shown);
}

void KvVehicles_OnPc(const uint8_t *wram, uint8_t k, uint16_t pc, uint16_t x, uint16_t y, uint16_t dp, uint8_t db) {
  if (!wram) return;
  Slot *live = s_tracker.live;
  if (k == 0x01) {
    if (pc == 0xF11A) {  // the map scrolls one step
      const int step = int8_t(dp_byte(wram, dp + 0x7Cu));
      for (int i = kFirstSlot; i <= kLastSlot; i++) {
        if (!live[i].live) continue;
        int16_t &v = (x & 1) ? live[i].y : live[i].x;
        v = int16_t(v + step);
      }
    } else if (pc == 0xEF29 || pc == 0xEF86) {  // one vehicle moves one step
      const int slot = slot_of(x);
      if (slot < 0 || !live[slot].live || (x & 3) > 1) return;
      int16_t &v = (x & 3) == 0 ? live[slot].x : live[slot].y;
      v = int16_t(v + (pc == 0xEF29 ? 2 : -2));
    }
    return;
  }
  if (k != 0x00) return;
  switch (pc) {
    case 0x80C0:  // NMI
      s_tracker.nmi++;
      for (int i = kFirstSlot; i <= kLastSlot; i++)
        if (live[i].live && s_tracker.nmi - live[i].confirmed >= kExpiry) live[i].live = 0;
      std::memcpy(s_tracker.shown, s_tracker.live, sizeof s_tracker.shown);
      break;
    case 0xBD41:
      if (live[123].live) {
        live[123].x = int16_t(live[123].x - dp_byte(wram, dp + 0x91u));
        live[123].y = int16_t(live[123].y + 6);
      }
      break;
    case 0xC019: place(wram, y, dp, db); break;
    case 0xC0F5:
      drop(109, 112);
      drop(117, 123);
      break;
    case 0xC154:
      drop(113, 116);
      drop(124, 127);
      break;
    default: break;
  }
}

int KvVehicles_Shown(KvShownSprite *list, int capacity) {
  if (!list) return 0;
  int n = 0;
  for (int i = kLastSlot; i >= kFirstSlot && n < capacity; i--) {
    const Slot &s = s_tracker.shown[i];
    if (!s.live) continue;
    list[n++] = KvShownSprite{i, s.x, s.y, s.large, 0, 0, 0};
  }
  return n;
}

int KvVehicles_Draw(const Ppu *ppu, uint32_t *pixels, int pitch, int x_min, int x_max, int height,
                    KvVehicleShadeFn shade, void *user) {
  if (!pixels || !ppu) return 0;
  if (diag_level() == 2) {
    std::fprintf(stderr, "[vehicle] draw nmi %u:", s_tracker.nmi);
    for (int i = kFirstSlot; i <= kLastSlot; i++) {
      const uint16_t pos = uint16_t(ppu->oam[i * 4] | ppu->oam[i * 4 + 1] << 8);
      if (s_tracker.shown[i].live)
        std::fprintf(stderr, " %d@%d,%d", i, s_tracker.shown[i].x, s_tracker.shown[i].y);
      else if (pos <= 0xDFFF)
        std::fprintf(stderr, " %d:oam%d,%d", i, ppu->oam[i * 4], ppu->oam[i * 4 + 1]);
    }
    std::fprintf(stderr, "\n");
  }
  int written = 0;
  for (int i = kLastSlot; i >= kFirstSlot; i--) {
    const Slot &s = s_tracker.shown[i];
    if (!s.live || s.x >= x_max) continue;
    const int size = spriteSizes[ppu->obsel >> 5][s.large ? 1 : 0];
    if (s.x + size <= x_min) continue;
    const uint32_t word = uint32_t(ppu->oam[i * 4 + 2] | ppu->oam[i * 4 + 3] << 8);
    for (int r = 0; r < size; r++) {
      const int oy = s.y + r;
      if (oy < 0 || oy >= height) continue;
      uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(oy) * size_t(pitch));
      for (int c = 0; c < size; c++) {
        const int ox = s.x + c;
        if (ox < x_min || ox >= x_max) continue;
        const int index = KvRendererSpriteWordPixel(ppu, word, size, c, r);
        if (!index) continue;
        const uint32_t argb = KvRendererBgrToArgb(ppu, ppu->cgram[index]);
        row[ox] = shade ? shade(user, argb) : argb;
        written++;
      }
    }
  }
  return written;
}
