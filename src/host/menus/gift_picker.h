// The gift picker ("PRESENTS", United States image only): a Shift-click on the game's gift
// button opens a panel with the game's fifteen reward buildings drawn with their own icons;
// choosing one queues it in the game's gift queue ($03F5-$03F8), borrowing slot 0 when the
// queue is full and giving it back once the gift is placed. The picker shares the settings
// menu's open flag: while it shows the game is paused and the settings panel is not drawn.
#pragma once

#include <cstdint>

#include "host/menus/menu_state.h"
#include "mapgen/decomp.h"

inline constexpr int kKvGiftCount = 15;
inline constexpr int kKvGiftIcon = 32;                                  // pixels a side
inline constexpr int kKvGiftIconsBytes = kKvGiftCount * kKvGiftIcon * kKvGiftIcon;  // 15,360
inline constexpr int kKvGiftPanelW = 168, kKvGiftPanelH = 200;

extern const char *const KvDebugGiftNames[kKvGiftCount];

// The picker's state is in the menus' record (host/menus/menu_state.h).

// Whether a guest-picture point lies on the game's gift button.
bool KvDebugGiftButton(int x, int y);
// x, y, width, height, columns, rows in canvas coordinates.
struct KvDebugGiftLayoutRect {
  int32_t x, y, w, h, columns, rows;
};
KvDebugGiftLayoutRect KvDebugGiftLayout(int canvas_w, int canvas_h);
// The item (0..14) under a canvas point, or -1 (gaps, the empty sixteenth cell, outside).
int KvDebugGiftHit(int x, int y, const KvDebugGiftLayoutRect &layout);
int KvDebugGiftMove(int selected, int dx, int dy);

// The grant into the game's queue, the borrowed slot's return and the per-frame tick. `wram`
// is the 128 KiB work RAM.
void KvDebugGiftGrant(KvDebugGift *record, uint8_t *wram, uint32_t id);
void KvDebugGiftRestore(KvDebugGift *record, uint8_t *wram);
void KvDebugGiftTick(KvDebugGift *record, uint8_t *wram);

// The fifteen 32 x 32 icons (colour indexes 0-15, 0 transparent) from a 512 KiB image.
bool KvDebugGiftIcons(uint8_t *icons, const uint8_t *rom, uint32_t rom_size);
uint8_t gift_rom_read(void *rom, uint32_t address);
struct KvDebugGiftBounds {
  int left, top, width, height;
};
KvDebugGiftBounds KvDebugGiftIconBounds(const uint8_t *icon);
// Text in the game's 8 x 8 font (`font`: 2,048 bytes, 2 bit planes) into ARGB pixels.
void gift_text(uint32_t *pixels, int stride, int height, int x, int y, const char *text, const uint8_t *font);
// The panel picture (168 x height ARGB) for the selection: frame, title, icons with the
// palette (16 ARGB colours), brackets and the selected name.
void kv_debug_gift_panel(uint32_t *pixels, int height, const uint8_t *icons, const uint32_t *palette,
                         const uint8_t *font, int selected);

// Opens the picker (selection 0, pointer at the click); closes it with or without a choice.
void kv_debug_gift_open(double x, double y);
void kv_debug_gift_choose(int item);
// Forgets the picker and the borrow record (save-state loads).
void kv_debug_gift_reset(void);

// Gift picker: the pad's newly pressed buttons (the pad is remembered for the next pass), the
// selection moved (the hand cursor hidden) or set, the pointer at canvas coordinates (shown),
// the buttons it keeps after closing and their release, the borrowed gift's tick (none while
// a gift is pending or the dialog is skipped) and its restore before the save dialog.
uint16_t kv_menu_gift_pad_pressed(uint16_t pad);
void kv_menu_gift_move(int dx, int dy);
void kv_menu_gift_select(int item);
void kv_menu_gift_point(double x, double y);
void kv_menu_gift_own_buttons(uint16_t pad);
void kv_menu_gift_release_buttons(uint16_t held);
void kv_menu_gift_release_click(void);
void kv_menu_gift_tick(uint8_t *wram);
void kv_menu_gift_restore(uint8_t *wram);
