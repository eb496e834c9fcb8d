// The launcher's setup wizard, progress modal and the BIOS, FMV, build and transfer pak dialogs.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

void draw_setup_dialogs(LauncherModel *, const LauncherTheme *) {}

}  // namespace lui
