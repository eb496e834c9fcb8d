// The launcher before its core lands: no window can be opened (the game then starts with
// what it has) and bindings stay in memory. The launcher core replaces this file.
#include "launcher/launcher_services.h"

namespace {
int s_binds[2][16];
}

extern "C" {

int vantor_launcher_run_window(const char *, VantorLauncherCSettings *, const VantorLauncherCAppInfo *, const char *,
                               const char *, char *, size_t) {
  return 2;
}

int virerura_keybinds_button_count(void) { return 16; }
int virerura_keybinds_get_button(int player, int row) {
  if (player < 1 || player > 2 || row < 0 || row > 15) return 0;
  return s_binds[player - 1][row];
}
void virerura_keybinds_init(const char *) {}
void virerura_keybinds_save(void) {}
void virerura_keybinds_set_button(int player, int row, int scancode) {
  if (player < 1 || player > 2 || row < 0 || row > 15) return;
  s_binds[player - 1][row] = scancode;
}

}  // extern "C"
