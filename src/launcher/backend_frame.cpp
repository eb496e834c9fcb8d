// Frame loop used until the ImGui front end exists: each frame clears the window to the
// theme's background, lets the scripted driver act and presents. It honours
// LNG_SMOKE_FRAMES (quit after that many frames) and window-close; it draws no pages.
// The ImGui front end replaces this file with its own launcher_backend_run.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdlib>

#include "launcher/launcher_theme.h"

extern "C" int launcher_backend_run(LauncherPlatform *p, LauncherModel *m, const LauncherTheme *theme) {
  launcher_boot_timing_mark("vui:backend_run:begin");
  launcher_debug_init();
  const char *smoke = std::getenv("LNG_SMOKE_FRAMES");
  const int limit = smoke ? SDL_atoi(smoke) : 0;
  int frames = 0;
  bool first = true;
  while (m->launcher_result == LAUNCHER_RESULT_RUNNING && !p->close_requested) {
    if (limit > 0 && frames >= limit) {
      m->launcher_result = LAUNCHER_RESULT_QUIT;
      break;
    }
    SDL_Event ev;
    if (SDL_WaitEventTimeout(&ev, 16)) {
      do {
        if (ev.type == SDL_EVENT_QUIT || ev.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) p->close_requested = true;
      } while (SDL_PollEvent(&ev));
    }
    launcher_platform_refresh_metrics(p);
    glViewport(0, 0, p->pixel_w, p->pixel_h);
    glClearColor(theme->background.r, theme->background.g, theme->background.b, theme->background.a);
    glClear(GL_COLOR_BUFFER_BIT);
    launcher_debug_step(p, m);
    launcher_platform_present(p);
    if (first) launcher_boot_timing_mark("vui:first_swap");
    first = false;
    ++frames;
  }
  launcher_input_shutdown();
  if (m->launcher_result == LAUNCHER_RESULT_RUNNING && p->close_requested) m->launcher_result = LAUNCHER_RESULT_QUIT;
  return m->launcher_result;
}
