// Setup readiness, sidecar files and BIOS status as this library needs them without the
// setup and BIOS module: no sidecar files are written, the setup can always finish, and
// the BIOS is usable unless the console requires one (then a host check must say so).
// The setup/BIOS module replaces this file with the full forms.
#include "launcher/launcher_model.h"

extern "C" {

bool launcher_model_can_finish_setup(const LauncherModel *model) { return model != nullptr; }

void lm_persist_setup_sidecars(LauncherModel *) {}

void launcher_model_refresh_bios_status(LauncherModel *m) {
  if (!m) return;
  m->bios_ok = m->bios_required ? 0 : 1;
  m->bios_status_warning = 0;
  m->bios_needs_rebuild = 0;
  m->bios_status[0] = '\0';
}

}  // extern "C"
