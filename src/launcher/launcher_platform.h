// Window shell (SDL3 window with an OpenGL 3.3 core context), images and textures,
// gamepads, native file pickers, start-up timing marks and the scripted driver.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SDL_Window;
struct SDL_GLContextState;
struct LauncherModel;

extern "C" {

typedef struct LauncherPlatform {
  SDL_Window *window;
  SDL_GLContextState *gl_context;
  int logical_w, logical_h;
  int pixel_w, pixel_h;
  float ui_scale;
  float event_scale;
  bool close_requested;
} LauncherPlatform;

typedef struct LauncherTexture {
  uint32_t id;
  int width;
  int height;
} LauncherTexture;

typedef struct LauncherGamepadInfo {
  uint32_t instance_id;
  char name[64];
  char guid[40];
  int has_gyro;
  float gyro;
} LauncherGamepadInfo;

bool launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform *p);
void launcher_platform_set_icon(LauncherPlatform *p, const char *path);
void launcher_platform_present(LauncherPlatform *p);
void launcher_platform_close(LauncherPlatform *p);
void launcher_platform_set_quit_sdl(int quit);

// Window-fit arithmetic of the first fit (pure): requested size and usable area in,
// the size to create out.
void launcher_platform_first_fit(int width, int height, int usable_w, int usable_h, int *out_w, int *out_h);
// Parses LNG_FORCE_USABLE_BOUNDS-style "WxH"; false unless both are positive.
bool launcher_parse_usable_bounds(const char *text, int *w, int *h);
// Scale override of LNG_FORCE_SCALE: the value when it is above 1 and at most 4, else `scale`.
float launcher_forced_scale(const char *text, float scale);

unsigned char *launcher_image_load_rgba(const char *path, int *w, int *h);
void launcher_image_free(unsigned char *pixels);
// Turns every pixel within `tolerance` of the top-left colour transparent (pure).
void launcher_image_colorkey(unsigned char *rgba, int w, int h, int tolerance);
LauncherTexture launcher_texture_load(const char *path);
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
void launcher_texture_free(LauncherTexture *t);

int launcher_input_poll(LauncherGamepadInfo *out, int max, bool want_gyro);
bool launcher_input_gamepad_at_rest(uint32_t instance_id);
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
void launcher_input_shutdown(void);

bool launcher_native_file_picker_available(void);
// One pass over the event queue while a native dialog is open: every event is taken, and
// the quit request and the window's close request are put back (once each) so that the
// window closes after the dialog. Returns how many were put back.
int launcher_platform_drain_keeping_close(void);
bool launcher_pick_rom(char *out, size_t size);
bool launcher_pick_folder(const char *title, char *out, size_t size);
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *out, size_t size);
int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                       char *out, size_t size);
bool launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                             char *out, size_t size);
// Whether a chosen file name passes a picker's patterns (pure).
bool launcher_picker_accepts(const char *path, const char *const *patterns, int count);

void launcher_boot_timing_mark(const char *label);

// Scripted driver (LNG_SCRIPT).
void launcher_debug_init(void);
bool launcher_debug_active(void);
void launcher_debug_step(LauncherPlatform *p, struct LauncherModel *m);
bool launcher_capture_png(const char *path, int width, int height);
void synth_click(LauncherPlatform *p, float x, float y);
void synth_key(int key);
// Forgets the script (tests).
void launcher_debug_reset(void);
int launcher_debug_command_count(void);

}  // extern "C"
