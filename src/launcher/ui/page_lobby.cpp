// The launcher's in-lobby page and its dialogs.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

void draw_lobby(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_dialogs(LauncherModel *, const LauncherTheme *) {}

}  // namespace lui
