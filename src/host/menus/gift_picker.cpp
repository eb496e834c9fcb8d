// The gift picker: its layout and hit test, the choice, the grant and the return of a
// borrowed slot, the icons read from the image, and the panel's drawing.
#include "host/menus/gift_picker.h"
#include "host/menus/menu_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/menus/settings_menu.h"
#include "snes/wram_word.h"

// Lets the player pick one of fifteen reward buildings and puts its id into the four-byte gift
// queue in guest RAM. kv_debug_gift_choose only records the id as pending; GrantGift in
// frame_hooks.cpp later consumes it and calls KvDebugGiftGrant when the guest reaches its hook
// address. A full queue loses slot 0 to the gift for a while, and the KvDebugGift record holds the
// displaced byte until a tick, a restore or the next grant returns it. The drawing half decodes
// the icons from the image and paints the panel on the same grid that the hit test reads. Ids run
// from 1, while items, names and icons are indexed from 0.
const char *const KvDebugGiftNames[kKvGiftCount] = {
    "YOUR HOUSE", "BANK",   "AMUSEMENT PARK", "ZOO",     "CASINO",     "LANDFILL", "POLICE HQ",    "FIRE HQ",
    "FOUNTAIN",   "ZORVO STATUE", "EXPO",     "WINDMILL", "LIBRARY",   "LARGE PARK", "TRAIN STATION",
};


namespace {
constexpr uint32_t kQueue = 0x03F5;  // four queue bytes
}

bool KvDebugGiftButton(int x, int y) { return x >= 32 && x < 48 && y >= 158 && y <= 173; }

// The panel keeps 8 pixels free at the right and bottom: 232 is 56 + 168 + 8, so a narrower canvas
// aligns the panel to its right edge instead. A 256 x 224 canvas gives x = 56, y = 16.
KvDebugGiftLayoutRect KvDebugGiftLayout(int canvas_w, int canvas_h) {
  KvDebugGiftLayoutRect l{};
  l.x = canvas_w < 232 ? canvas_w - 176 : 56;
  l.y = canvas_h < 217 ? 8 : canvas_h - 208;
  l.w = kKvGiftPanelW;
  l.h = kKvGiftPanelH;
  l.columns = 4;
  l.rows = 4;
  return l;
}

int KvDebugGiftHit(int x, int y, const KvDebugGiftLayoutRect &layout) {
  const int dx = x - (layout.x + 8), dy = y - (layout.y + 16);
  // Negative offsets must go before the division below, which truncates towards zero: dx = -1
  // would otherwise count as column 0.
  if (dx < 0 || dy < 0 || layout.columns <= 0 || layout.rows <= 0) return -1;
  if (dx >= 40 * layout.columns || dy >= 40 * layout.rows) return -1;
  // Cells repeat every 40 pixels, a 32-pixel icon and an 8-pixel gap. With the layout at 56,16 the
  // point 110,80 gives dx = 46, dy = 48, so column 1, row 1, item 5.
  if (dx % 40 > 31 || dy % 40 > 31) return -1;
  const int index = dx / 40 + layout.columns * (dy / 40);
  return index < kKvGiftCount ? index : -1;
}

int KvDebugGiftMove(int selected, int dx, int dy) {
  if (dx != 0) {
    const int c = selected + dx;
    // A sideways step stays within its row of four. The c >= 0 test is needed as well, because -1
    // / 4 is 0 and would pass as row 0.
    if (c >= 0 && c < kKvGiftCount && c / 4 == selected / 4) selected = c;
  }
  if (dy != 0) {
    const int c = selected + 4 * dy;
    // Down from item 11 aims at the empty sixteenth cell and lands on item 14 instead; other steps
    // off the grid leave the selection alone.
    if (c == kKvGiftCount) selected = kKvGiftCount - 1;
    else if (c >= 0 && c < kKvGiftCount) selected = c;
  }
  return selected;
}

namespace {

// Writes the saved byte back when the borrowed slot is empty or still holds the granted gift.
void GiveBack(KvDebugGift *record, uint8_t *wram) {
  uint8_t &slot = wram[kQueue + (record->slot & 3)];
  // Any other value means the slot has been given a different gift since, and that one is kept;
  // the saved byte is then dropped.
  if (slot == 0 || slot == record->id) slot = record->saved;
  record->active = 0;
}

}  // namespace

void KvDebugGiftGrant(KvDebugGift *record, uint8_t *wram, uint32_t id) {
  if (!record || !wram || id < 1 || id > uint32_t(kKvGiftCount)) return;
  // The record has room for one displaced byte, so an earlier loan is settled before a new one can
  // overwrite it. This can also change which slots are empty for the search below.
  if (record->active) GiveBack(record, wram);
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (wram[kQueue + i] == 0) slot = i;
  // No free slot: slot 0's byte is saved before the write below replaces it. With a free slot the
  // record stays inactive and nothing is owed.
  if (slot < 0) {
    slot = 0;
    record->active = 1;
    record->slot = 0;
    record->saved = wram[kQueue];
    record->id = uint8_t(id);
  }
  wram[kQueue + slot] = uint8_t(id);
  kv_wram_put_word(wram, 0x03F3, uint16_t(slot));
  // $03F3 is a word: the high byte $03F4 is 0 as well.
}

void KvDebugGiftRestore(KvDebugGift *record, uint8_t *wram) {
  if (record && wram && record->active) GiveBack(record, wram);
}

void KvDebugGiftTick(KvDebugGift *record, uint8_t *wram) {
  if (!record || !wram || !record->active) return;
  // The loan goes on only while $020D still holds the 15 that GrantGift wrote and the slot is not
  // empty; a change in either ends it.
  if (kv_wram_word(wram, 0x020D) == 15 && wram[kQueue + (record->slot & 3)] != 0) return;
  GiveBack(record, wram);
}

uint8_t gift_rom_read(void *rom, uint32_t address) {
  // Each bank contributes 32 KiB: address bit 15 is dropped and the bank number moves down one
  // bit. $0A:C4CF becomes 0x44CF | 0x50000 = 0x544CF.
  const uint32_t offset = (address & 0x7FFF) | ((address >> 1) & 0x78000);
  return static_cast<const uint8_t *>(rom)[offset & 0x7FFFF];
}

bool KvDebugGiftIcons(uint8_t *icons, const uint8_t *rom, uint32_t rom_size) {
  if (!icons || !rom || rom_size != 524288) return false;
  std::vector<uint8_t> work(0x20000, 0);
  uint64_t hits[8];
  // The decompressor's global hit counters are saved and put back, so this extra run leaves no
  // trace in them.
  std::memcpy(hits, g_kv_decomp_cmd_hits, sizeof hits);
  KvDecompResult r{};
  const uint32_t limited =
      kv_decomp_run(work.data(), gift_rom_read, const_cast<uint8_t *>(rom), 0x0A, 0xC4CF, 0x1000, &r);
  std::memcpy(g_kv_decomp_cmd_hits, hits, sizeof hits);
  // 4,608 bytes are exactly 144 tiles of 32 bytes, which is why tile numbers from 144 up are
  // refused below.
  if (limited != 0 || r.total != 4608) return false;
  const uint8_t *tiles = work.data() + KV_DECOMP_WINDOW_OFFSET + 0x1000;
  std::memset(icons, 0, kKvGiftIconsBytes);
  for (int id = 1; id <= kKvGiftCount; ++id) {
    const uint32_t at = 0xCD8A + 2 * uint32_t(id);
    const uint16_t pointer = uint16_t(rom[at] | rom[at + 1] << 8);
    // The pointer serves directly as a file offset, since $01:8000-$01:FFFF maps to 0x8000-0xFFFF.
    // The upper limit leaves room for the 16 tile numbers read from it. A false return from here
    // on can leave the icons partly filled.
    if (!(pointer & 0x8000) || pointer > 0xFFF0) return false;
    uint8_t *icon = icons + (id - 1) * kKvGiftIcon * kKvGiftIcon;
    for (int k = 0; k < 16; ++k) {
      const uint8_t tile = rom[pointer + k];
      if (tile == 255) continue;
      if (tile >= 144) return false;
      const uint8_t *t = tiles + 32 * tile;
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
          const int bit = 7 - col;
          // Bit planes 0 and 1 alternate in the tile's first 16 bytes, planes 2 and 3 in the last
          // 16; bit 7 is the leftmost pixel.
          const uint8_t index = uint8_t((t[2 * row] >> bit & 1) | (t[2 * row + 1] >> bit & 1) << 1 |
                                        (t[16 + 2 * row] >> bit & 1) << 2 | (t[17 + 2 * row] >> bit & 1) << 3);
          // The 16 tiles fill a 4 x 4 grid row by row: k = 6 is row 1, column 2, so its top left
          // pixel is at 16,8.
          icon[(8 * (k >> 2) + row) * kKvGiftIcon + 8 * (k & 3) + col] = index;
        }
    }
  }
  return true;
}

KvDebugGiftBounds KvDebugGiftIconBounds(const uint8_t *icon) {
  int left = kKvGiftIcon, top = kKvGiftIcon, right = -1, bottom = -1;
  for (int y = 0; y < kKvGiftIcon; ++y)
    for (int x = 0; x < kKvGiftIcon; ++x)
      if (icon[y * kKvGiftIcon + x]) {
        left = x < left ? x : left;
        top = y < top ? y : top;
        right = x > right ? x : right;
        bottom = y > bottom ? y : bottom;
      }
  // A blank icon gets the full square, so the selection brackets still have something to enclose.
  if (right < 0) return {0, 0, kKvGiftIcon, kKvGiftIcon};
  return {left, top, right - left + 1, bottom - top + 1};
}

namespace {

constexpr uint32_t Argb(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
constexpr uint32_t kLight = Argb(232, 232, 208), kDark = Argb(80, 80, 72), kRing = Argb(144, 144, 128),
                   kInside = Argb(48, 32, 0), kBracket = Argb(255, 255, 144);

void Put(uint32_t *pixels, int w, int h, int x, int y, uint32_t c) {
  if (x >= 0 && y >= 0 && x < w && y < h) pixels[y * w + x] = c;
}

}  // namespace

void gift_text(uint32_t *pixels, int stride, int height, int x, int y, const char *text, const uint8_t *font) {
  if (!pixels || !text || !font || stride <= 0) return;
  for (const char *p = text; *p; ++p, x += 8) {
    const uint8_t *g = font + 16 * (static_cast<unsigned char>(*p) & 0x7F);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int bit = 7 - c;
        // The letter's strokes are the pixels with both planes clear; the others leave the
        // background as it was.
        if (((g[2 * r] >> bit) & 1) == 0 && ((g[2 * r + 1] >> bit) & 1) == 0)
          Put(pixels, stride, height, x + c, y + r, kLight);
      }
  }
}

void kv_debug_gift_panel(uint32_t *pixels, int h, const uint8_t *icons, const uint32_t *palette, const uint8_t *font,
                         int selected) {
  const int w = kKvGiftPanelW;
  if (!pixels || h <= 0) return;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Distance to the nearest edge, so 0, 1 and 2 are the three nested borders and anything
      // larger is the inside.
      const int ring = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
      uint32_t c = kInside;
      if (ring == 0) c = Argb(0, 0, 0);
      else if (ring == 1) c = (y == h - 2 && x > 1) || (x == w - 2 && y > 1) ? kDark : kLight;
      else if (ring == 2) c = kRing;
      pixels[y * w + x] = c;
    }
  if (font) gift_text(pixels, w, h, (w - 64) / 2, 5, "PRESENTS", font);
  if (!icons || !palette) return;
  for (int i = 0; i < kKvGiftCount; ++i) {
    // The same origin and 40-pixel pitch as in KvDebugGiftHit; change them together or clicks miss
    // the icons.
    const int ox = 8 + 40 * (i % 4), oy = 16 + 40 * (i / 4);
    const uint8_t *icon = icons + i * kKvGiftIcon * kKvGiftIcon;
    for (int y = 0; y < kKvGiftIcon; ++y)
      for (int x = 0; x < kKvGiftIcon; ++x) {
        const uint8_t index = icon[y * kKvGiftIcon + x] & 15;
        Put(pixels, w, h, ox + x, oy + y, index ? palette[index] : kInside);
      }
  }
  if (selected < 0 || selected >= kKvGiftCount) return;
  const int ox = 8 + 40 * (selected % 4), oy = 16 + 40 * (selected / 4);
  const KvDebugGiftBounds b = KvDebugGiftIconBounds(icons + selected * kKvGiftIcon * kKvGiftIcon);
  // The brackets sit one pixel outside the icon's drawn part. For a full icon at item 5 (ox = 48)
  // x0 is 47 and x1 is 80, with six-pixel arms 47-52 and 75-80.
  const int x0 = ox + b.left - 1, y0 = oy + b.top - 1, x1 = ox + b.left + b.width, y1 = oy + b.top + b.height;
  for (int d = 0; d <= 5; ++d) {
    for (int y : {y0, y1}) {
      Put(pixels, w, h, x0 + d, y, kBracket);
      Put(pixels, w, h, x1 - d, y, kBracket);
    }
    for (int x : {x0, x1}) {
      Put(pixels, w, h, x, y0 + d, kBracket);
      Put(pixels, w, h, x, y1 - d, kBracket);
    }
  }
  if (font) {
    const char *name = KvDebugGiftNames[selected];
    gift_text(pixels, w, h, (w - 8 * int(std::strlen(name))) / 2, 40 * 4 + 16, name, font);
  }
}

void kv_debug_gift_open(double x, double y) {
  g_kv_menus.menu_open = 1;
  g_kv_menus.debug_gift_open = 1;
  g_kv_menus.debug_gift_selected = 0;
  g_kv_menus.debug_gift_mouse_x = x;
  g_kv_menus.debug_gift_mouse_y = y;
  g_kv_menus.debug_gift_pointer = 1;
  g_kv_menus.debug_gift_click_owned = 1;
}

void kv_debug_gift_choose(int item) {
  // An item out of range, such as -1, closes the picker without a choice. The id is item + 1
  // because 0 means nothing is pending.
  if (item >= 0 && item < kKvGiftCount) g_kv_menus.debug_gift_pending = uint32_t(item + 1);
  g_kv_menus.debug_gift_open = 0;
  g_kv_menus.menu_open = 0;
  g_kv_menus.debug_gift_click_owned = 1;
}

void kv_debug_gift_reset(void) {
  // The loan is forgotten without writing the saved byte back, unlike in KvDebugGiftRestore.
  g_kv_menus.debug_gift = KvDebugGift{};
  g_kv_menus.debug_gift_pending = 0;
  g_kv_menus.debug_gift_click_owned = 0;
  if (g_kv_menus.debug_gift_open) g_kv_menus.menu_open = 0;  // the picker's share of the menu flag
  g_kv_menus.debug_gift_open = 0;
  g_kv_menus.debug_gift_skip_dialog = 0;
}

// The gift picker's changes of the menus' record.

uint16_t kv_menu_gift_pad_pressed(uint16_t pad) {
  const uint16_t pressed = uint16_t(pad & ~g_kv_menus.debug_gift_pad_previous);
  g_kv_menus.debug_gift_pad_previous = pad;
  return pressed;
}

void kv_menu_gift_move(int dx, int dy) {
  g_kv_menus.debug_gift_selected = KvDebugGiftMove(g_kv_menus.debug_gift_selected, dx, dy);
  g_kv_menus.debug_gift_pointer = 0;
}

void kv_menu_gift_select(int item) { g_kv_menus.debug_gift_selected = item; }

void kv_menu_gift_point(double x, double y) {
  g_kv_menus.debug_gift_mouse_x = x;
  g_kv_menus.debug_gift_mouse_y = y;
  g_kv_menus.debug_gift_pointer = 1;
}

void kv_menu_gift_own_buttons(uint16_t pad) {
  g_kv_menus.debug_gift_pad_owned = pad;
  g_kv_menus.debug_gift_click_owned = 1;
}

// A button let go once loses its ownership for good: pressing it again does not bring the bit
// back.
void kv_menu_gift_release_buttons(uint16_t held) { g_kv_menus.debug_gift_pad_owned &= held; }

void kv_menu_gift_release_click(void) { g_kv_menus.debug_gift_click_owned = 0; }

void kv_menu_gift_tick(uint8_t *wram) {
  // A loan is not judged between the choice and the hook at $01:8F05 that clears the skip flag, so
  // the tick cannot end it while the grant is still under way.
  if (!g_kv_menus.debug_gift_pending && !g_kv_menus.debug_gift_skip_dialog)
    KvDebugGiftTick(&g_kv_menus.debug_gift, wram);
}

void kv_menu_gift_restore(uint8_t *wram) { KvDebugGiftRestore(&g_kv_menus.debug_gift, wram); }
