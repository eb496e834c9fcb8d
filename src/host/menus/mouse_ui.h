// The pointer layer's building blocks for the United States image: the per-screen and dialog
// hit tests, the dialog observation, the translation of keys into the button a modal window
// expects, the scenario selector's edge scrolling, the pointer state and the cursor sprite,
// the drag-pan step and the commit of a construction planned with the mouse.
//
// A hit test never presses a button. It returns a 16-bit word (low byte 1: the screen takes
// the pointer; high byte 1: a target is under it or was clicked; 0: the screen has no pointer
// use) and, on a click, writes the game's own cursor or selection variable, so that the game's
// code acts on that item when it sees the press the main loop adds. Every position is in the
// 256 x 224 guest picture; a point outside it hits nothing.
#pragma once

#include <cstdint>

#include "host/menus/menu_state.h"
#include "host/menus/pointer.h"
#include "sim/tools/clipboard.h"
#include "sim/tools/construction.h"

inline constexpr uint16_t kKvUiTakes = 0x0001, kKvUiTarget = 0x0101;

// The state the routing reads is in the menus' record (host/menus/menu_state.h).

// Routes one pointer position and click to the right hit test (hidden test city, journey
// choice, city load, pointer dialog, then the screen's own).
uint16_t mouse_ui_point(int x, int y, bool click, bool ninth);
uint16_t KvMouseUiPoint(uint8_t *wram, int x, int y, bool click, bool ninth);
uint16_t KvMouseUiDialogPoint(uint32_t kind, uint8_t *wram, int x, int y, bool click);

// Records which pointer dialog the game opens or closes at its dialog addresses.
void KvMouseUiObserve(uint32_t *state, const uint8_t *wram, uint8_t bank, uint16_t pc, uint16_t s);
// The pad word (B 0, Start 3, A 8, X 9) adapted to the open modal window; `escape` is the
// Escape key.
uint16_t KvMouseUiModalInput(uint8_t *wram, uint16_t pad, bool escape);
// Moves the scenario selector one column (direction < 0: left); false when it cannot.
bool KvMouseUiScenarioScroll(uint8_t *wram, int direction, bool ninth);
bool KvMouseUiBudgetLive(const uint8_t *wram);
bool KvMouseUiMapNumberArrows(int x, int y);

// The numbered-map screen (screen word 5) under the pointer, once per displayed frame after the
// mouse UI acted (`acted`: the pointer was over the screen's controls with no direction or face
// key held; `result` that call's word; `click` its click; x, y the guest point, or negative
// without a pointer). Clicks on the number arrows begin an edit, which ends when the pointer
// leaves the arrows or rests kKvMapNumberEditQuiet frames without a click: then the number is
// refreshed. Over the screen's other targets every act marks a refresh, and with a click an
// accept. The numbered-map input step ($03:D3E0) takes the marks: a refresh while the number
// waits for one (byte $0B31 set), else the accept on the accept button (item 1); what it
// cannot use it drops, so no mark outlives the step.
inline constexpr int32_t kKvMapNumberEditQuiet = 30;
struct KvMapNumberMouse {
  uint8_t editing;
  int32_t quiet;  // frames since the last arrow click
};
struct KvMapNumberMarks {
  bool refresh, accept;
};
KvMapNumberMarks KvMouseUiMapNumberStep(KvMapNumberMouse *state, const uint8_t *wram, bool acted, uint16_t result,
                                        int x, int y, bool click);
bool KvMouseUiPointerScreen(const uint8_t *wram);

void KvMouseUiPointerUpdate(KvMousePointer *pointer, bool enabled, bool moved, bool clicked, bool pad_active, int x,
                            int y);
// Writes the hand sprite into the OAM the beam driver is about to draw from (`oam` the low
// table as 256 words, `oam_high` its 32 high bytes); the slot, or -1 (nothing written).
int32_t KvMouseUiCursorPlace(const uint8_t *wram, uint16_t *oam, uint8_t *oam_high, int x, int y);

struct KvPanStep {
  double dx, dy;
};
// One drag-pan event: (0, 0) on the first held event, then scale x -(movement); a release,
// a disallowed pan or a non-finite position or scale resets the state.
KvPanStep KvMousePanUpdate(KvMousePan *pan, bool allowed, bool held, bool may_start, double x, double y,
                           double scale_x, double scale_y);

// The mouse construction and the clipboard keep their state in the menus' record.
// The construction clock's counter now (0 without a clock).
uint64_t kv_mouse_construction_now(void);
// The performance counter the construction slices are timed with (the shell's; tests set
// their own), its ticks per second, and whether a finished job prints its latency line (asked
// when the job ends; null: never).
void kv_mouse_construction_clock(uint64_t (*counter)(void), uint64_t frequency, bool (*latency_lines)(void));
// Steps the job 4,096 guest steps at a time until it finishes or the counter reaches
// `deadline`; a finished job is committed, freed and reported.
void poll_mouse_construction_until(uint64_t deadline);
// One 4-millisecond slice.
void poll_mouse_construction(void);
// Frees any job and clears the plan flags (save-state loads, shutdown).
void kv_mouse_construction_reset(void);
