// The launcher before its core lands: no window can be opened (the game then starts with
// what it has). The SNES keyboard bind store is the real one (virerura_keybinds.cpp). The
// launcher core replaces this file.
#include "launcher/launcher_services.h"

extern "C" {

int vantor_launcher_run_window(const char *, VantorLauncherCSettings *, const VantorLauncherCAppInfo *, const char *,
                               const char *, char *, size_t) {
  return 2;
}

}  // extern "C"
