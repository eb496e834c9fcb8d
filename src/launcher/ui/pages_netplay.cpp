// The launcher's netplay pages (lobby browser, mode, sign-in) and netplay dialogs.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

void draw_lobby_browser(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_mode(LauncherModel *, const LauncherTheme *) {}
void draw_sign_in(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_dialogs(LauncherModel *, const LauncherTheme *) {}

}  // namespace lui
