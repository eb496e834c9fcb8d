// The replay menu: its start-up, the selector hook, free play's step and the panel's drawing.
#include "host/menus/replay_menu.h"
#include "host/menus/menu_state.h"

#include <cstdio>

#include "host/menus/text.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"


// Lets a scenario already won be played again, as it stands or in free play. At the selector the
// hook watches for B and opens the panel; while the panel is open it takes the pad word at $00C9
// away from the game and moves or confirms the choice. That choice lands in replay_free, where 1
// is a request and 2 means the free step has acted on it. The free step waits until $003E holds 3,
// and the hook drops a 2 when the selector is reached again with the panel closed.
void kv_replay_startup(void) {
  g_kv_menus.replay_open = 0;
  g_kv_menus.replay_sel = 0;
  g_kv_menus.replay_seen = 0;
  g_kv_menus.replay_free = KvSwitchOn(KvSw("KV_REPLAY_FREE")) ? 1 : 0;
}

int kv_replay_scenario_index(int column, int row) {
  row &= 1;
  // Column 1, row 1 gives 4 and column 3, row 1 gives 7. Only the row's lowest bit counts, and
  // columns above 3 all give 8 or 9.
  return column <= 2 ? column + 3 * row : column == 3 ? 6 + row : 8 + row;
}

void replay_menu_hook(uint8_t *wram) {
  if (!wram) return;
  const int column = wram[0x0052], row = wram[0x0054];
  const int index = kv_replay_scenario_index(column, row);
  const uint16_t won = kv_wram_word(wram, 0x0042);
  if (!g_kv_menus.replay_seen) {
    g_kv_menus.replay_seen = 1;
    std::fprintf(stderr, "[replay] selector reached, $42=%04x col=%u row=%u idx=%d\n", won, unsigned(column),
                 unsigned(row), index);
  }
  const uint8_t low = wram[0x00C9], high = wram[0x00CA];
  if (g_kv_menus.replay_open) {
    // The pad word is emptied while the panel is up, so the selector behind it does not move; the
    // rules below use the copies in low and high.
    kv_wram_put_word(wram, 0x00C9, 0);
    if (high & 0x04) g_kv_menus.replay_sel = 1;
    else if (high & 0x08) g_kv_menus.replay_sel = 0;
    // A is tested before B, so pressing both closes the panel without starting anything.
    if (low & 0x80) {
      g_kv_menus.replay_open = 0;
    } else if (high & 0x80) {
      g_kv_menus.replay_open = 0;
      g_kv_menus.replay_free = g_kv_menus.replay_sel;
      std::fprintf(stderr, "[replay] scenario %d: %s\n", index, g_kv_menus.replay_sel ? "FREE" : "STANDARD");
      // Puts back B alone after the clearing above, so that the game's selector sees the press
      // that starts the scenario.
      wram[0x00CA] = 0x80;
    }
    return;
  }
  // Only a used request is dropped. A 1 from start-up or from the panel stays until a scenario
  // runs.
  if (g_kv_menus.replay_free == 2) g_kv_menus.replay_free = 0;
  if (!(high & 0x80)) return;
  // Bit n of $0042 marks scenario n as won: 0x0005 means 0 and 2. Indices 8 and 9 have no bit
  // here.
  const bool finished = index < 8 && (won >> index & 1);
  std::fprintf(stderr, "[replay] B on idx=%d finished=%d $42=%04x\n", index, finished ? 1 : 0, won);
  if (column != 4 && index <= 7 && finished) {
    g_kv_menus.replay_open = 1;
    g_kv_menus.replay_sel = 0;
    std::fprintf(stderr, "[replay] menu opened on beaten scenario %d ($42=%04x)\n", index, won);
    // Swallows the B that opened the panel, or the game would act on it at once.
    kv_wram_put_word(wram, 0x00C9, 0);
  }
}

void kv_replay_free_step(uint8_t *wram, uint64_t frames) {
  if (!wram || g_kv_menus.replay_free == 0 || kv_wram_word(wram, 0x003E) != 3) return;
  const uint16_t old = kv_wram_word(wram, 0x0C0D);
  kv_wram_put_word(wram, 0x003E, 2);
  kv_wram_put_word(wram, 0x0C0D, 0);
  // In state 2 the step still acts whenever $003E is 3 again, but the message is printed for the
  // first time only.
  if (g_kv_menus.replay_free == 1)
    std::fprintf(stderr, "[replay] free play engaged on scenario %d at frame %llu ($3e 3->2, $0c0d %u->0)\n",
                 int(kv_wram_word(wram, 0x0040)), static_cast<unsigned long long>(frames), unsigned(old));
  g_kv_menus.replay_free = 2;
}

void render_replay_menu(const KvMenuCanvas *c) {
  if (!c || c->width <= 0 || c->height <= 0) return;
  // One scale step per 120 output lines, limited to 1 to 4: 224 lines give 1, and 480 or more give
  // 4, a panel of 388 x 152.
  int s = c->height / 120;
  s = s < 1 ? 1 : s > 4 ? 4 : s;
  const int w = 97 * s, h = 38 * s, x0 = (c->width - w) / 2, y0 = (c->height - h) / 2;
  c->blend(c->user, true);
  c->color(c->user, 0, 0, 0, 210);
  c->fill(c->user, float(x0), float(y0), float(w), float(h));
  c->color(c->user, 255, 255, 255, 255);
  c->outline(c->user, float(x0), float(y0), float(w), float(h));
  c->color(c->user, 150, 150, 255, 255);
  draw_text(c, x0 + 4 * s, y0 + 4 * s, s, "REPLAY SCENARIO");
  const char *names[2] = {"STANDARD", "FREE"};
  for (int i = 0; i < 2; ++i) {
    if (g_kv_menus.replay_sel == i) c->color(c->user, 255, 255, 0, 255);
    else c->color(c->user, 255, 255, 255, 255);
    draw_text(c, x0 + 8 * s, y0 + (16 + 6 * i) * s, s, names[i]);
  }
  // The hint at scale s - 1: on outputs below 240 lines it is left out (at scale 1 it would
  // run into the frame).
  c->color(c->user, 170, 170, 170, 255);
  draw_text(c, x0 + 4 * s, y0 + 33 * s, s - 1, "B PICK   A BACK");
  c->blend(c->user, false);
}
