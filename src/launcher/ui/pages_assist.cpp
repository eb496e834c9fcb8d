// The launcher's assist tools and credits pages.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

void draw_assist(LauncherModel *, const LauncherTheme *) {}
void draw_credits(LauncherModel *, const LauncherTheme *) {}

}  // namespace lui
