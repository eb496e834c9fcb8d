// The pointer layer: the hit-test tables of each screen and dialog, the map-number arrows, the
// dialog observation, the modal keys, the selector's scroll, the cursor sprite, the pan and
// the mouse construction.
#include "host/menus/mouse_ui.h"
#include "host/menus/menu_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/files/host_state.h"
#include "host/menus/replay_menu.h"
#include "sim/city/city.h"
#include "sim/storage/run_storage.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"


namespace {

// An inclusive rectangle of the guest picture and the item it stands for.
struct Target {
  // All four bounds are inclusive, so a width is x1 - x0 + 1: 204 to 215 is 12 pixels. An item of
  // -1 marks a target that Rows reports but writes nothing for.
  int x0, x1, y0, y1, item;
};

bool In(const Target &t, int x, int y) { return x >= t.x0 && x <= t.x1 && y >= t.y0 && y <= t.y1; }

uint16_t W(const uint8_t *wram, uint32_t a) { return kv_wram_word(wram, a); }
void PutW(uint8_t *wram, uint32_t a, uint16_t v) { kv_wram_put_word(wram, a, v); }

// The first target of the list under the point, or null.
template <size_t N>
const Target *Hit(const Target (&list)[N], int x, int y) {
  // The first match wins, so if rectangles in a table ever overlap, their order decides. The
  // result points into the static table and needs no freeing.
  for (const Target &t : list)
    if (In(t, x, y)) return &t;
  return nullptr;
}

// Items 0 to 7 are side-by-side pairs, even on the left and odd on the right of x = 216; item 8 is
// the wide bar below them.
constexpr Target kBudget[] = {
    {204, 215, 46, 59, 0},   {216, 227, 46, 59, 1},   {204, 215, 90, 103, 2},  {216, 227, 90, 103, 3},
    {204, 215, 106, 119, 4}, {216, 227, 106, 119, 5}, {204, 215, 122, 135, 6}, {216, 227, 122, 135, 7},
    {72, 191, 195, 211, 8},
};
constexpr Target kMessage13[] = {{32, 63, 135, 166, 0}, {72, 103, 135, 166, 1}};
// The five-row list has item 0 on top. The four-row list starts at item 1 and sits 12 lines lower,
// so the same y can mean another item in each list; byte $0044 chooses between them in
// KvMouseUiPoint.
constexpr Target kLoadRows5[] = {{40, 231, 100, 115, 0}, {40, 231, 124, 139, 1}, {40, 231, 148, 163, 2},
                                 {40, 231, 172, 187, 3}, {40, 231, 196, 211, 4}};
constexpr Target kLoadRows4[] = {{40, 231, 112, 127, 1}, {40, 231, 136, 151, 2}, {40, 231, 160, 175, 3},
                                 {40, 231, 184, 199, 4}};
// The ten 8 x 8 cells at the bottom run from right to left: items 2 and 3 are the upper and lower
// cell at x = 224, items 10 and 11 those at x = 192. Their block must stay in step with
// KvMouseUiMapNumberArrows, and items 12 to 15 with the Start test in KvMouseUiModalInput.
constexpr Target kMapScreen[] = {
    {128, 143, 37, 46, 12}, {144, 235, 37, 46, 13}, {128, 143, 57, 66, 14}, {144, 235, 57, 66, 15},
    {192, 223, 88, 103, 0}, {192, 223, 112, 127, 1},
    {192, 199, 176, 183, 10}, {200, 207, 176, 183, 8}, {208, 215, 176, 183, 6}, {216, 223, 176, 183, 4},
    {224, 231, 176, 183, 2},
    {192, 199, 184, 191, 11}, {200, 207, 184, 191, 9}, {208, 215, 184, 191, 7}, {216, 223, 184, 191, 5},
    {224, 231, 184, 191, 3},
};
// The last entry is a button with item -1: the pointer counts as on a target there, but a click
// leaves the selection word as it was.
constexpr Target kCityRows[] = {{56, 199, 108, 119, 0}, {56, 199, 128, 139, 1}, {56, 199, 148, 159, 2},
                                {56, 199, 168, 179, 3}, {200, 223, 184, 199, -1}};
constexpr Target kScreen22[] = {{96, 127, 72, 79, 0}, {136, 167, 72, 79, 1}, {200, 223, 184, 199, -1}};
// The items do not follow the screen order: from left to right they are 1, 2 and 0.
constexpr Target kDialogButtons[] = {{84, 107, 128, 151, 1}, {124, 147, 128, 151, 2}, {164, 187, 128, 151, 0}};
// The item is also the offset from $03F5 of the byte that tells whether the slot is filled, so
// these numbers cannot be changed freely.
constexpr Target kGiftSlots[] = {{64, 95, 128, 159, 0}, {104, 135, 128, 159, 1}, {64, 95, 168, 199, 2},
                                 {104, 135, 168, 199, 3}};

// The byte alone is not enough: the message counts as open only while the words $0397 and $039B
// agree.
bool MessageDialog(const uint8_t *wram) { return wram[0x0391] != 0 && W(wram, 0x0397) == W(wram, 0x039B); }

// Returns 0 when no window is open, which leaves the pointer to the city itself. The budget test
// and the message test exclude each other, as the budget needs byte $0391 to be zero and a message
// needs it set.
uint16_t CityView(uint8_t *wram, int x, int y, bool click) {
  if (KvMouseUiBudgetLive(wram)) {
    const Target *t = Hit(kBudget, x, y);
    if (!t) return kKvUiTakes;
    if (click) PutW(wram, 0x0D67, uint16_t(t->item));
    return kKvUiTarget;
  }
  if (MessageDialog(wram)) {
    // Message 13 is the one with two choices, so only its two boxes are targets and the click has
    // to record which one was hit.
    if (W(wram, 0x0397) == 13) {
      const Target *t = Hit(kMessage13, x, y);
      if (!t) return kKvUiTakes;
      if (click) PutW(wram, 0x037F, uint16_t(t->item));
      return kKvUiTarget;
    }
    return kKvUiTarget;  // the whole picture closes the message
  }
  // With all four words nonzero the whole picture is one target, and nothing is written because
  // there is no item to choose.
  if (W(wram, 0x003E) && W(wram, 0x0AB5) && W(wram, 0x0101) && W(wram, 0x0379)) return kKvUiTarget;
  return 0;
}

// Screen 5 (map generation): the cursor word $0B2D, only when it changes.
uint16_t MapScreen(uint8_t *wram, int x, int y, bool click) {
  const Target *t = Hit(kMapScreen, x, y);
  if (!t) return kKvUiTakes;
  // A click on the item already selected writes nothing, so it does not set $0B31 back to 128
  // either. A zero in $0B31 stays zero even when the item changes.
  if (click && W(wram, 0x0B2D) != uint16_t(t->item)) {
    PutW(wram, 0x0B2D, uint16_t(t->item));
    if (W(wram, 0x0B31) != 0) PutW(wram, 0x0B31, 128);
  }
  return kKvUiTarget;
}

// Screen 7: the staggered name keyboard and its bar.
uint16_t Keyboard(uint8_t *wram, int x, int y, bool click) {
  struct Row {
    int y0, first_x, keys, wide_key, wide_x0;  // wide_key < 0: none
  };
  // The normal keys end where the wide key begins: in the first row 40 + 16 * 10 = 200. A change
  // to first_x or keys must move wide_x0 too.
  static constexpr Row kRows[] = {{112, 40, 10, 10, 200}, {128, 48, 10, 10, 208}, {144, 56, 10, -1, 0},
                                  {160, 64, 9, 9, 208}};
  int column = -1, row = -1;
  for (int r = 0; r < 4 && column < 0; ++r) {
    const Row &k = kRows[r];
    if (y < k.y0 || y > k.y0 + 15) continue;
    if (x >= k.first_x && x < k.first_x + 16 * k.keys) column = (x - k.first_x) / 16;
    else if (k.wide_key >= 0 && x >= k.wide_x0 && x <= 231) column = k.wide_key;
    // The row is set only together with a column, so a point beside the keys of a row leaves both
    // at -1 and is no target.
    if (column >= 0) row = r;
  }
  // The bar below the keys is reported as column 0 of row 4, whatever the x within it.
  if (column < 0 && x >= 64 && x <= 191 && y >= 176 && y <= 191) column = 0, row = 4;
  if (column < 0) return kKvUiTakes;
  if (click) {
    PutW(wram, 0x004A, uint16_t(column));
    PutW(wram, 0x004C, uint16_t(row));
  }
  return kKvUiTarget;
}

// Tests the five columns of two pictures each at their scrolled position. Columns are 80 pixels
// apart and 64 wide, leaving 16-pixel gaps that hit nothing. At scroll 80, column 3 starts at 16 +
// 240 - 80 = 176 and ends at 239.
uint16_t Selector(uint8_t *wram, int x, int y, bool click, bool ninth) {
  // The word is read as signed, so a scroll slightly below zero moves the columns right instead of
  // far off to the left.
  const int scroll = int16_t(W(wram, 0x0016));
  const bool seventh = (wram[0x0043] & 0x80) != 0;
  for (int c = 0; c <= 4; ++c) {
    const int left = 16 + 80 * c - scroll;
    if (x < left || x > left + 63) continue;
    int row = -1;
    if (y >= 39 && y <= 110) row = 0;
    else if (y >= 127 && y <= 198) row = 1;
    if (row < 0) continue;
    // Column 3 needs bit 7 of $0043. The upper picture of column 4 needs that bit and `ninth`,
    // while its lower picture is open without either.
    if (c == 3 && !seventh) continue;
    if (c == 4 && row == 0 && !(ninth && seventh)) continue;
    if (click) {
      // Column and row are words to their readers (KvMouseUiScenarioScroll reads $0052 as one), so
      // the high bytes are cleared along with the low ones.
      wram[0x0052] = uint8_t(c);
      wram[0x0053] = 0;
      wram[0x0054] = uint8_t(row);
      wram[0x0055] = 0;
      PutW(wram, 0x0040, uint16_t(kv_replay_scenario_index(c, row)));
      // The values 0, 80 and 160 are the scrolls at which columns 0, 3 and 4 lie fully inside the
      // 256-pixel picture. Columns 1 and 2 leave the word alone.
      if (c == 0) PutW(wram, 0x0022, 0);
      if (c == 3) PutW(wram, 0x0022, 80);
      if (c == 4) PutW(wram, 0x0022, 160);
    }
    return kKvUiTarget;
  }
  return kKvUiTakes;
}

// Bits 0 and 1 of $0044 tell which of the two rows exist; a row whose bit is clear takes the
// pointer but is no target.
uint16_t SavedCities(uint8_t *wram, int x, int y, bool click) {
  const uint8_t slots = wram[0x0044];
  int row = -1;
  if ((slots & 1) && x >= 48 && x <= 195 && y >= 132 && y <= 155) row = 0;
  if ((slots & 2) && x >= 48 && x <= 195 && y >= 164 && y <= 187) row = 1;
  if (row < 0) return kKvUiTakes;
  if (click) PutW(wram, 0x0421, uint16_t(row));
  return kKvUiTarget;
}

// A list of targets whose item is written into one word on a click (-1: nothing written).
template <size_t N>
uint16_t Rows(uint8_t *wram, const Target (&list)[N], uint32_t word, int x, int y, bool click) {
  const Target *t = Hit(list, x, y);
  if (!t) return kKvUiTakes;
  if (click && t->item >= 0) PutW(wram, word, uint16_t(t->item));
  return kKvUiTarget;
}

// The limits are exclusive here, unlike those of Target: x = 255 and y = 223 are the last points
// inside.
bool InPicture(int x, int y) { return x >= 0 && x < 256 && y >= 0 && y < 224; }

}  // namespace

// The two tests on $0014 and $0015 accept the screen words 0 and $8000, the same pair that
// KvMouseUiPoint sends to CityView. A null `wram` gives false.
bool KvMouseUiBudgetLive(const uint8_t *wram) {
  return wram && wram[0x0014] == 0 && (wram[0x0015] & 0x7F) == 0 && W(wram, 0x003E) != 0 && W(wram, 0x01FB) == 2 &&
         wram[0x00E3] == 1 && wram[0x00C3] == 1 && wram[0x0391] == 0;
}

// This is the block made up of items 2 to 11 of kMapScreen, five cells of 8 pixels across and two
// down.
bool KvMouseUiMapNumberArrows(int x, int y) { return x >= 192 && x <= 231 && y >= 176 && y <= 191; }

KvMapNumberMarks KvMouseUiMapNumberStep(KvMapNumberMouse *state, const uint8_t *wram, bool acted, uint16_t result,
                                        int x, int y, bool click) {
  KvMapNumberMarks marks{};
  if (!state) return marks;
  // Leaving the screen drops an edit in progress without a refresh, so a half-finished edit cannot
  // carry over to the next visit.
  if (!wram || W(wram, 0x0014) != 5) {
    *state = KvMapNumberMouse{};
    return marks;
  }
  const bool arrows = KvMouseUiMapNumberArrows(x, y);
  // Each further click on an arrow starts the quiet count again, so a series of clicks ends in one
  // refresh rather than one per click.
  if (acted && click && arrows) {
    state->editing = 1;
    state->quiet = 0;
    return marks;
  }
  if (state->editing) {
    // The count rises only while the pointer is on the arrows; leaving them ends the edit at once.
    // If it rests there, the calls that bring the count to 1 through 29 return no marks and the
    // one that reaches 30 ends the edit.
    if (arrows && ++state->quiet < kKvMapNumberEditQuiet) return marks;
    *state = KvMapNumberMouse{};
    marks.refresh = true;
  }
  // This also runs in the frame in which an edit ends, so going straight from an arrow to a click
  // on another target gives both a refresh and an accept.
  if (acted && (result & 0xFF00) && !arrows) {
    marks.refresh = true;
    marks.accept = click;
  }
  return marks;
}

// Unlisted screens return 0 before the position is looked at, so the pointer has no use there even
// outside the picture.
uint16_t KvMouseUiPoint(uint8_t *wram, int x, int y, bool click, bool ninth) {
  if (!wram) return 0;
  const uint16_t screen = W(wram, 0x0014);
  const bool listed = screen == 0 || screen == 0x8000 || screen == 3 || screen == 5 || screen == 7 || screen == 9 ||
                      screen == 11 || screen == 17 || screen == 22;
  if (!listed) return 0;
  if (!InPicture(x, y)) {
    if (screen == 0 || screen == 0x8000) {
      // Off the picture nothing is a target; the screen still takes the pointer where it would.
      const uint16_t r = CityView(wram, -1, -1, false);
      return r ? kKvUiTakes : 0;
    }
    return kKvUiTakes;
  }
  switch (screen) {
    case 0:
    case 0x8000: return CityView(wram, x, y, click);
    case 3:
      return wram[0x0044] ? Rows(wram, kLoadRows5, 0x003E, x, y, click) : Rows(wram, kLoadRows4, 0x003E, x, y, click);
    case 5: return MapScreen(wram, x, y, click);
    case 7: return Keyboard(wram, x, y, click);
    case 9: return Rows(wram, kCityRows, 0x0B57, x, y, click);
    case 11: return Selector(wram, x, y, click, ninth);
    case 17: return SavedCities(wram, x, y, click);
    // Only screen 22 reaches the default, because `listed` has already turned away the rest. A
    // screen added to that list needs its own case, or it would be tested against these targets.
    default: return Rows(wram, kScreen22, 0x0036, x, y, click);
  }
}

// Kinds are the values KvMouseUiObserve stores: 1 and 2 share the three buttons and 3 has the four
// slots. An unknown nonzero kind still takes the pointer, so clicks do not reach what lies behind
// it.
uint16_t KvMouseUiDialogPoint(uint32_t kind, uint8_t *wram, int x, int y, bool click) {
  if (kind == 0 || !wram) return 0;
  if (!InPicture(x, y)) return kKvUiTakes;
  if (kind == 1 || kind == 2) return Rows(wram, kDialogButtons, 0x0421, x, y, click);
  if (kind == 3) {
    const Target *t = Hit(kGiftSlots, x, y);
    // The null test must come first, since the slot's byte is looked up through the target's item.
    if (!t || wram[0x03F5 + t->item] == 0) return kKvUiTakes;
    if (click) PutW(wram, 0x03F3, uint16_t(t->item));
    return kKvUiTarget;
  }
  return kKvUiTakes;
}

// The host's own menus are tested before the game's screens because they appear while the same
// screen words are set. The order matters: a selection menu outranks a loading city, and that
// outranks an open dialog.
uint16_t mouse_ui_point(int x, int y, bool click, bool ninth) {
  uint8_t *wram = g_ram;
  const uint16_t screen = W(wram, 0x0014);
  // This row continues the numbering of SavedCities, whose rows are 0 and 1. A miss falls through,
  // so the two ordinary rows still work.
  if (g_kv_menus.test_revealed && screen == 17) {
    const int top = KvSavedCityMenuY(2);
    if (x >= 48 && x <= 221 && y >= top && y < top + 24) {
      if (click) PutW(wram, 0x0421, 2);
      return kKvUiTarget;
    }
  }
  if ((g_kv_menus.size_selecting || g_kv_menus.speed_selecting) && (screen == 18 || screen == 3)) {
    if (x < 48 || x > 231) return kKvUiTakes;
    // The six rows are numbered from 1, and that number is written to $003E as it stands. Each is
    // 16 lines high, its top taken from KvJourneyMenuY.
    for (int k = 1; k <= 6; ++k) {
      const int top = KvJourneyMenuY(0, k);
      if (y >= top && y < top + 16) {
        if (click) PutW(wram, 0x003E, uint16_t(k));
        return kKvUiTarget;
      }
    }
    return kKvUiTakes;
  }
  // While a city loads, the pointer is taken with no target, so no click can change a selection.
  if (g_kv_menus.city_loading) return kKvUiTakes;
  if (g_kv_menus.mouse_dialog) return KvMouseUiDialogPoint(g_kv_menus.mouse_dialog, wram, x, y, click);
  return KvMouseUiPoint(wram, x, y, click, ninth);
}

// Called with the processor's bank, program counter and stack pointer. At addresses other than
// those named here the state is kept, so a dialog stays recorded until one of its closing
// addresses is reached.
void KvMouseUiObserve(uint32_t *state, const uint8_t *wram, uint8_t bank, uint16_t pc, uint16_t s) {
  if (!state || !wram) return;
  if (bank == 0x00) {
    if (pc == 0xD19E) {
      // The 65816 stack pointer names the next free byte, so the return address of a JSR lies at s
      // + 1. JSR pushes the address of its own last byte: $C8FC stands for a call at $C8FA. The
      // caller tells which dialog is opening, and an unknown caller records none.
      const uint16_t ret = kv_wram_word(wram, uint16_t(s + 1));
      *state = ret == 0xC8FC || ret == 0xC99D || ret == 0xCA4B ? 1 : ret == 0xC963 || ret == 0xCA11 ? 2 : 0;
    } else if (pc == 0xD1FC || pc == 0xD20A) {
      *state = 0;
    }
  } else if (bank == 0x01) {
    if (pc == 0xCC1A) *state = 3;
    else if (pc == 0xCC3A) *state = 0;
  }
}

uint16_t KvMouseUiModalInput(uint8_t *wram, uint16_t pad, bool escape) {
  constexpr uint16_t B = 0x0001, Start = 0x0008, A = 0x0100, X = 0x0200;
  // Both forms remove B and Start and keep the other bits held. With A and Start down, $0108
  // becomes $0101 in the B form and $0300 in the X form.
  const uint16_t b_form = uint16_t((pad & ~(B | Start)) | B);
  const uint16_t x_form = uint16_t((pad & ~(B | Start)) | X);
  const uint16_t screen = W(wram, 0x0014);
  if (screen == 5) {
    // Start acts as B only on items 12 to 15; on the others it passes through unchanged. This test
    // precedes Escape, so with both down Start wins there.
    if ((pad & Start) && W(wram, 0x0B2D) >= 12) return b_form;
    return escape ? X : pad;
  }
  if (screen != 0 && screen != 0x8000) return escape ? X : pad;
  if (MessageDialog(wram)) {
    // Message 13 offers a choice, so Start is not turned into B here. The other messages close on
    // Start or Escape as if B were pressed.
    if (W(wram, 0x0397) == 13) return escape ? A : pad;
    return (pad & Start) || escape ? b_form : pad;
  }
  if (W(wram, 0x003E) != 0 && wram[0x00E3] == 1 && wram[0x00C3] == 1 && W(wram, 0x00D7) != 0) {
    switch (W(wram, 0x01FB)) {
      case 2:
        // Escape is not handled in this case and reaches the last line, where it becomes A.
        if (pad & Start) return b_form;
        break;
      case 3:
      case 5:
      case 6:
        if ((pad & (B | Start)) || escape) return x_form;
        break;
      case 4: {
        // The byte $0B19 decides which button this window gets for B or Start: X when it is set, B
        // when it is clear.
        const bool flag = wram[0x0B19] != 0;
        if (escape) {
          if (flag) return x_form;
          // With the flag clear, Escape first puts 1 in the selection word $0B17 and then presses
          // B, so the press acts on that item and not on the one the player had selected. B is
          // returned alone, without the other held bits.
          PutW(wram, 0x0B17, 1);
          return B;
        }
        if (pad & (B | Start)) return flag ? x_form : b_form;
        break;
      }
      default: break;
    }
  }
  return escape ? A : pad;
}

// A direction of 0 counts as right. Nothing is written until the new column is known to be valid,
// so a false return leaves the selector untouched.
bool KvMouseUiScenarioScroll(uint8_t *wram, int direction, bool ninth) {
  if (!wram || W(wram, 0x0014) != 11) return false;
  const bool seventh = (wram[0x0043] & 0x80) != 0;
  int column = int(W(wram, 0x0052)) + (direction >= 0 ? 1 : -1);
  // A closed column 3 is stepped over in the direction of travel: right from 2 leads to 4, and
  // left from 4 leads to 2.
  if (column == 3 && !seventh) column += direction >= 0 ? 1 : -1;
  if (column < 0 || column > 4) return false;
  wram[0x0053] = 0;
  wram[0x0055] = 0;
  wram[0x0052] = uint8_t(column);
  // Only the lower picture of column 4 is open here, so the row is forced to 1 and the index to 9,
  // whatever row the player was on.
  if (column == 4 && !(ninth && seventh)) {
    wram[0x0054] = 1;
    PutW(wram, 0x0040, 9);
    PutW(wram, 0x0022, 160);
    return true;
  }
  const int row = wram[0x0054] & 1;
  PutW(wram, 0x0040, uint16_t(kv_replay_scenario_index(column, row)));
  // Gives 80 for column 3 and 160 for column 4, the same values Selector writes on a click.
  // Columns 1 and 2 keep the present value.
  if (column >= 3) PutW(wram, 0x0022, uint16_t(80 * column - 160));
  if (column == 0) PutW(wram, 0x0022, 0);
  return true;
}

bool KvMouseUiPointerScreen(const uint8_t *wram) {
  if (!wram) return false;
  const uint16_t screen = W(wram, 0x0014);
  switch (screen) {
    case 2: case 3: case 5: case 6: case 7: case 9: case 10: case 11: case 12: case 17: case 18: case 22: return true;
    case 0:
    // In the city the answer depends on a window being up; any one of these four values is enough.
    case 0x8000: return W(wram, 0x00D7) || W(wram, 0x0379) || wram[0x0391] || wram[0x00E3];
    default: return false;
  }
}

// A pad in use hides the pointer even if the mouse moved in the same frame. With no event the old
// state stays, and the position is stored even while hidden, so the pointer reappears in the right
// place.
void KvMouseUiPointerUpdate(KvMousePointer *pointer, bool enabled, bool moved, bool clicked, bool pad_active, int x,
                            int y) {
  if (!pointer) return;
  if (!enabled || pad_active) pointer->shown = 0;
  else if (moved || clicked) pointer->shown = 1;
  pointer->x = x;
  pointer->y = y;
}

namespace {

bool OnScreen(const uint16_t *oam, const uint8_t *high, int n) {
  const bool x8 = (high[n >> 2] >> ((n & 3) * 2)) & 1;
  return oam[2 * n] <= 0xDFFF && !x8;
}

// Large size on, X bit 8 off for object n.
void HighBits(uint8_t *high, int n, bool large) {
  const int shift = (n & 3) * 2;
  high[n >> 2] = uint8_t((high[n >> 2] & ~(3 << shift)) | (large ? 2 << shift : 0));
}

}  // namespace

// Either takes object 127 and gives it a tile word, or finds the game's own cursor object and only
// moves it. Each return of -1 comes before the first write.
int32_t KvMouseUiCursorPlace(const uint8_t *wram, uint16_t *oam, uint8_t *oam_high, int x, int y) {
  if (!wram || !oam || !oam_high) return -1;
  const uint16_t screen = W(wram, 0x0014);
  const bool city = screen == 0 || screen == 0x8000;
  int slot = -1;
  if (city && W(wram, 0x020D) == 15 && wram[0x00E3] == 0xFF && W(wram, 0x00D7) == 0 && wram[0x0391] == 0) {
    slot = 127;
    oam[2 * 127 + 1] = 0x31EC;
    HighBits(oam_high, 127, true);
  } else {
    // On screen 2 the hand appears only while object 0 shows this tile word inside the picture;
    // otherwise nothing is touched.
    if (screen == 2 && !(oam[1] == 0x34B9 && OnScreen(oam, oam_high, 0))) return -1;
    if (screen == 2 || screen == 3 || screen == 10 || screen == 11 || screen == 12 || screen == 17 || screen == 18) {
      slot = 127;
      oam[2 * 127 + 1] = 0x3F9E;
      HighBits(oam_high, 127, true);
      x -= 1;
      y -= 1;
    } else {
      // Here the cursor already drawn by the game is reused, so its tile word and size bit are
      // kept. Object 0 may carry any of three words, objects 1 to 3 only one, and the lowest match
      // wins.
      if ((oam[1] == 0x30C2 || oam[1] == 0x3F9E || oam[1] == 0x31EC) && OnScreen(oam, oam_high, 0)) slot = 0;
      for (int n = 1; n <= 3 && slot < 0; ++n)
        if (oam[2 * n + 1] == 0x30C2 && OnScreen(oam, oam_high, n)) slot = n;
      if (slot < 0) return -1;
    }
  }
  // Y goes in the high byte and X in the low one. Clamping comes after the one-pixel shift above,
  // so a point at 0, now -1, becomes 0 and does not spill into the other byte.
  oam[2 * slot] = uint16_t(std::clamp(y, 0, 223) << 8 | std::clamp(x, 0, 255));
  // X is at most 255, so its ninth bit must be off; a bit left over from the object's earlier
  // place would put the hand outside the picture. The size bit beside it is preserved.
  oam_high[slot >> 2] = uint8_t(oam_high[slot >> 2] & ~(1 << ((slot & 3) * 2)));
  return slot;
}

KvPanStep KvMousePanUpdate(KvMousePan *pan, bool allowed, bool held, bool may_start, double x, double y,
                           double scale_x, double scale_y) {
  KvPanStep step{0, 0};
  if (!pan) return step;
  const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(scale_x) && std::isfinite(scale_y);
  // Letting go is what ends a pan, and a bad number ends it too, so that no NaN is stored as the
  // last position.
  if (!(allowed && held) || !finite) {
    *pan = KvMousePan{};
    return step;
  }
  const bool scales = scale_x > 0 && scale_y > 0;
  if (!pan->active) {
    // `may_start` matters only for the first event; a pan already active goes on without it.
    if (!may_start || !scales) return step;
    pan->active = 1;
    pan->x = x;
    pan->y = y;
    return step;
  }
  if (!scales) {
    *pan = KvMousePan{};
    return step;
  }
  // The minus makes the view follow the hand: with scale 0.5, a move from x = 100 to 110 gives dx
  // = -5. The stored position then advances, so each step covers only the movement since the last
  // event.
  step.dx = scale_x * -(x - pan->x);
  step.dy = scale_y * -(y - pan->y);
  pan->x = x;
  pan->y = y;
  return step;
}

namespace {
uint64_t (*s_counter)(void);
// Starts at 1 and is never set to 0, because the latency line divides by it.
uint64_t s_frequency = 1;
bool (*s_latency_lines)(void);
}  // namespace

void kv_mouse_construction_clock(uint64_t (*counter)(void), uint64_t frequency, bool (*latency_lines)(void)) {
  s_counter = counter;
  s_frequency = frequency ? frequency : 1;
  s_latency_lines = latency_lines;
}

uint64_t kv_mouse_construction_now(void) { return s_counter ? s_counter() : 0; }

// Work comes before the clock test, so every call with a job makes at least one step even if the
// deadline has passed. Without a counter it makes exactly one unless the job finishes, and the
// rest waits for later calls.
void poll_mouse_construction_until(uint64_t deadline) {
  if (!g_kv_menus.build_work) return;
  while (!KvConstructionStep(g_kv_menus.build_work, 4096))
    if (!s_counter || s_counter() >= deadline) return;
  // The count is read while the job still exists, before kv_menu_build_end. The plan and the start
  // time are used after that call, so it must leave both in place.
  const uint32_t completed = KvConstructionCompleted(g_kv_menus.build_work);
  uint32_t cost = 0;
  const int result = KvConstructionFinish(g_kv_menus.build_work, g_ram, g_kv_host.world, &cost);
  kv_menu_build_end();
  std::fprintf(stderr, "[mouse build] %u placements, evaluated %u, cost %u, %s\n", g_kv_menus.build_plan->count,
               completed, cost,
               result == 0   ? "committed"
               : result == 1 ? "insufficient funds"
                             : "rejected");
  if (s_latency_lines && s_latency_lines() && s_counter)
    std::fprintf(stderr, "[mouse latency] build %.2f ms\n",
                 double(s_counter() - g_kv_menus.build_started) * 1000.0 / double(s_frequency));
  // Only a job that was not committed, whether for lack of funds or rejected, puts 2 into this
  // byte.
  if (result != 0) g_ram[0x0005] = 2;
}

// A 250th of a second: at 10,000,000 ticks per second the deadline is 40,000 ticks away. Below 250
// ticks per second the division gives 0, and the call still makes its one step.
void poll_mouse_construction(void) {
  const uint64_t now = s_counter ? s_counter() : 0;
  poll_mouse_construction_until(now + s_frequency / 250);
}

// The clipboard's waiting action is dropped as well, since its cells were chosen in the city as it
// was before the reset.
void kv_mouse_construction_reset(void) {
  kv_menu_build_end();
  kv_menu_build_plan_clear();
  g_kv_menus.clip.pending = 0;
}
