// Scripted driver: LNG_SCRIPT holds ";"-separated commands, run one per frame after the
// frame is drawn and before it is shown, so a "shot:" captures exactly the frame on
// screen. The environment is trusted: the script may write a PNG where it says.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/file_util.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// The entries of s_cmds point into this buffer, so it must stay unchanged while the script runs.
char s_script[2048];
const char *s_cmds[64];
int s_count = 0;
bool s_active = false;
int s_next = 0;
int s_wait = 0;
// SDL's text event carries a pointer and not a copy, so the text needs storage that outlives the
// command. The next "text:" command overwrites it, so the earlier event must be handled by then.
char s_text[256];

bool StartsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void View(LauncherModel *m, const char *name) {
  static const struct {
    const char *name;
    int view;
  } kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"netplay", 3},
                {"assist_tools", 5}, {"credits", 6}, {"lobby", 7},    {"netplay_mode", 8}};
  for (const auto &v : kViews) {
    if (std::strcmp(name, v.name) != 0) continue;
    // Cleared before the view is set, so a scripted visit to this view begins with no list request
    // on record.
    if (v.view == 3) m->np_list_requested = 0;
    launcher_model_set_view(m, v.view);
    return;
  }
}

SDL_WindowID WindowId(const LauncherPlatform *p) { return (p && p->window) ? SDL_GetWindowID(p->window) : 0; }

// Matches the command by its prefix and reads the argument right after the colon. Numbers go
// through atoi, so text that is not a number counts as 0: "player:x" selects player 0.
void Execute(LauncherPlatform *p, LauncherModel *m, const char *cmd) {
  if (StartsWith(cmd, "view:")) {
    View(m, cmd + 5);
  } else if (StartsWith(cmd, "player:")) {
    m->config_player = ClampInt(std::atoi(cmd + 7), 0, 7);
  } else if (StartsWith(cmd, "capbtn:")) {
    launcher_model_begin_capture(m, std::atoi(cmd + 7));
  } else if (StartsWith(cmd, "caphk:")) {
    launcher_model_begin_hk_capture(m, std::atoi(cmd + 6));
  } else if (StartsWith(cmd, "size:")) {
    int w = 0, h = 0;
    if (std::sscanf(cmd + 5, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
      SDL_SetWindowSize(p->window, w, h);
      // Window resizing can be asynchronous. Waiting here gives the new size a chance to apply
      // before the metrics are read again.
      SDL_SyncWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  } else if (StartsWith(cmd, "click:")) {
    float x = 0, y = 0;
    if (std::sscanf(cmd + 6, "%f,%f", &x, &y) == 2) synth_click(p, x, y);
  } else if (StartsWith(cmd, "key:")) {
    const char *name = cmd + 4;
    if (std::strcmp(name, "escape") == 0) {
      synth_key(SDLK_ESCAPE);
    } else {
      const SDL_Keycode key = SDL_GetKeyFromName(name);
      if (key != SDLK_UNKNOWN) synth_key(static_cast<int>(key));
      else std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    }
  } else if (StartsWith(cmd, "text:")) {
    copy_str(s_text, sizeof s_text, cmd + 5);
    SDL_Event ev{};
    ev.text.type = SDL_EVENT_TEXT_INPUT;
    ev.text.windowID = WindowId(p);
    ev.text.text = s_text;
    SDL_PushEvent(&ev);
  } else if (StartsWith(cmd, "wait:")) {
    // The count is used up by later steps: after "wait:3" three steps do nothing and the fourth
    // runs the next command. Zero or a negative number does not wait.
    s_wait = std::atoi(cmd + 5);
  } else if (StartsWith(cmd, "shot:")) {
    launcher_capture_png(cmd + 5, p ? p->pixel_w : 0, p ? p->pixel_h : 0);
  } else if (std::strcmp(cmd, "quit") == 0) {
    m->launcher_result = LAUNCHER_RESULT_QUIT;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
}

}  // namespace

extern "C" {

// The pointers in s_cmds may stay behind, because a zero s_count keeps them from being used.
void launcher_debug_reset(void) {
  s_script[0] = '\0';
  s_count = 0;
  s_active = false;
  s_next = 0;
  s_wait = 0;
}

void launcher_debug_init(void) {
  const char *env = std::getenv("LNG_SCRIPT");
  if (!env || !*env) return;
  launcher_debug_reset();
  copy_str(s_script, sizeof s_script, env);
  char *save = nullptr;
  // strtok_r cuts the buffer in place by writing terminators over the semicolons, and it skips
  // empty pieces. Commands after the 64th are dropped.
  for (char *piece = strtok_r(s_script, ";", &save); piece && s_count < 64; piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ' || *piece == '\t') ++piece;
    // Drops pieces made only of blanks. Leading blanks are removed but trailing ones remain, so
    // "quit " would not match "quit".
    if (!*piece) continue;
    s_cmds[s_count++] = piece;
  }
  s_active = s_count > 0;
  if (s_active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_count);
}

bool launcher_debug_active(void) { return s_active; }

int launcher_debug_command_count(void) { return s_count; }

// Called once per frame, it either uses up one frame of waiting or runs one command. It stops as
// soon as a result is set, whether by the script or by the user.
void launcher_debug_step(LauncherPlatform *p, LauncherModel *m) {
  if (!s_active || !m || m->launcher_result != LAUNCHER_RESULT_RUNNING) return;
  if (s_wait > 0) {
    --s_wait;
    return;
  }
  if (s_next >= s_count) {
    // Running out of commands closes the launcher, so a script needs no final "quit". A trailing
    // "wait:" is counted down first.
    m->launcher_result = LAUNCHER_RESULT_QUIT;
    return;
  }
  Execute(p, m, s_cmds[s_next++]);
}

bool launcher_capture_png(const char *path, int width, int height) {
  if (width <= 0 || height <= 0 || !path) return false;
  const size_t stride = static_cast<size_t>(width) * 3;
  std::vector<unsigned char> px;
  try {
    px.resize(stride * static_cast<size_t>(height));
  } catch (...) {
    return false;
  }
  // Rows are packed without gaps here, while OpenGL pads them to 4 bytes by default. At width 5 a
  // row is 15 bytes; padding to 16 would skew the picture and write past the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  std::vector<unsigned char> row(stride);
  // OpenGL delivers the bottom row first and PNG wants the top row first, so rows are swapped in
  // pairs. With height 5, rows 0 and 4 and rows 1 and 3 change places, and row 2 stays.
  for (int y = 0; y < height / 2; ++y) {
    unsigned char *a = px.data() + stride * static_cast<size_t>(y);
    unsigned char *b = px.data() + stride * static_cast<size_t>(height - 1 - y);
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
  int len = 0;
  unsigned char *png = stbi_write_png_to_mem(px.data(), static_cast<int>(stride), width, height, 3, &len);
  // The shot is the driver's own file: a link or FIFO at its name is left as it is.
  std::string why = "the picture could not be encoded";
  const bool ok = png && len > 0 &&
                  launcher::PublishFileAtomic(path, png, static_cast<size_t>(len), &why,
                                              launcher::PublishTarget::OwnFile) == launcher::PublishStatus::Ok;
  // The encoder's buffer belongs to this function, so it is released before the result is tested
  // and both outcomes free it.
  STBIW_FREE(png);
  if (!ok) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s (%s)\n", path, why.c_str());
    return false;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return true;
}

// Queues motion, press and release in that order, so the interface knows the pointer's position
// before the button goes down. The real cursor is moved as well, to agree with the events.
void synth_click(LauncherPlatform *p, float x, float y) {
  const SDL_WindowID wid = WindowId(p);
  if (p && p->window) SDL_WarpMouseInWindow(p->window, x, y);
  SDL_Event ev{};
  ev.motion.type = SDL_EVENT_MOUSE_MOTION;
  ev.motion.windowID = wid;
  ev.motion.x = x;
  ev.motion.y = y;
  SDL_PushEvent(&ev);
  SDL_Event down{};
  down.button.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  down.button.windowID = wid;
  down.button.button = SDL_BUTTON_LEFT;
  down.button.down = true;
  down.button.clicks = 1;
  down.button.x = x;
  down.button.y = y;
  SDL_PushEvent(&down);
  // Copying the press keeps window, button and position identical, so the pair reads as one click.
  SDL_Event up = down;
  up.button.type = SDL_EVENT_MOUSE_BUTTON_UP;
  up.button.down = false;
  SDL_PushEvent(&up);
}

void synth_key(int key) {
  SDL_Event ev{};
  ev.key.type = SDL_EVENT_KEY_DOWN;
  ev.key.key = static_cast<SDL_Keycode>(key);
  ev.key.scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(key), nullptr);
  ev.key.mod = SDL_KMOD_NONE;
  ev.key.down = true;
  // The key goes to the launcher's window (ImGui's backend drops events of other windows).
  SDL_Window *target = SDL_GetKeyboardFocus();
  // Without keyboard focus, as when the window is in the background, the first window SDL lists is
  // used. SDL_free releases only the list, not the windows.
  if (!target) {
    int count = 0;
    if (SDL_Window **all = SDL_GetWindows(&count)) {
      if (count > 0) target = all[0];
      SDL_free(all);
    }
  }
  ev.key.windowID = target ? SDL_GetWindowID(target) : 0;
  SDL_PushEvent(&ev);
  SDL_Event up = ev;
  up.key.type = SDL_EVENT_KEY_UP;
  up.key.down = false;
  SDL_PushEvent(&up);
}

}  // extern "C"
