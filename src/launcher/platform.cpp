// Window shell over SDL3 and OpenGL 3.3: window and context, metrics, icon, textures
// through stb_image, gamepad slots, native file dialogs and start-up timing marks.
#include <SDL3/SDL.h>
#define SDL_MAIN_NOIMPL
#include <SDL3/SDL_main.h>
#include <SDL3/SDL_opengl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>
#include <unistd.h>

#include "launcher/file_util.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STB_IMAGE_STATIC
// Wraps SDL3, OpenGL and stb_image for the launcher: it opens and sizes the window, loads pictures
// into textures, tracks gamepads, runs native file dialogs and prints start-up times.
// launcher_platform_open must succeed before textures, since they need its current GL context, and
// before the pickers, which check that SDL video is running. Shared state is kept in file-level
// variables: the gamepad slots filled by launcher_input_poll and read by the other input
// functions, a mark that dialogs have failed, the timing state and the choice whether SDL is shut
// down here. Shut down the input before closing the platform.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Decides whether closing, or a failed open, also shuts SDL down. Set it to false before opening
// when other code in the process goes on using SDL.
bool s_quit_sdl = true;

// A null pad marks a free slot, and id means something only while pad is set. The slot owns the
// opened handle, which CloseSlot releases.
struct PadSlot {
  SDL_JoystickID id;
  SDL_Gamepad *pad;
  int gyro_enabled;
};
// launcher_input_poll reports at most eight pads, to match this size.
PadSlot s_slots[8];

// -1 means not decided yet, 0 off and 1 on; the first call of launcher_boot_timing_mark decides
// from the environment.
int s_boot_timing = -1;
double s_boot_first_ms = 0.0, s_boot_prev_ms = 0.0;

// Uses the monotonic clock, so a change of the system time during start-up does not distort the
// differences.
bool NowMs(double *ms) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *ms = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
  return true;
}

// A forced size from the environment wins over the display and is placed at 0,0. On failure the
// outputs are left untouched, so callers must initialise what they read later.
bool UsableArea(SDL_DisplayID display, int *x, int *y, int *w, int *h) {
  const char *force = std::getenv("LNG_FORCE_USABLE_BOUNDS");
  if (force && *force && launcher_parse_usable_bounds(force, w, h)) {
    *x = 0;
    *y = 0;
    return true;
  }
  if (display == 0) return false;
  SDL_Rect r{};
  if (!SDL_GetDisplayUsableBounds(display, &r)) return false;
  *x = r.x;
  *y = r.y;
  *w = r.w;
  *h = r.h;
  return true;
}

// Centres the whole frame and adds the left and top borders, because SDL positions the client
// area. With 1920 usable, a width of 1280 and borders of 8, px is 8 + (1920 - 1296) / 2 = 320. The
// max keeps a frame larger than the area at its top left corner, with the title bar reachable.
void Place(SDL_Window *win, int ux, int uy, int uw, int uh, int w, int h, int top, int left, int bottom, int right) {
  const int px = ux + left + std::max(0, (uw - (left + w + right)) / 2);
  const int py = uy + top + std::max(0, (uh - (top + h + bottom)) / 2);
  SDL_SetWindowPosition(win, px, py);
}

// Corrects the size once the window exists, since its display, scale and borders are known only
// then. The requested size is taken as logical units: 1280x800 at a factor of 1.5 asks for
// 1920x1200 window units. If that does not fit, the window is shrunk to the room left and
// maximized.
void SecondFit(LauncherPlatform *p, int width, int height) {
  const float f = p->event_scale > 0.0f ? p->event_scale : 1.0f;
  const int W = static_cast<int>(static_cast<float>(width) * f);
  const int H = static_cast<int>(static_cast<float>(height) * f);
  int ux = 0, uy = 0, uw = 0, uh = 0;
  if (!UsableArea(SDL_GetDisplayForWindow(p->window), &ux, &uy, &uw, &uh)) {
    // Without a known area nothing can be fitted, and at factor 1 the size given at creation is
    // already the wanted one.
    if (f == 1.0f) return;
    SDL_SetWindowSize(p->window, W, H);
    SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    launcher_platform_refresh_metrics(p);
    return;
  }
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
  // Keeps 16 logical units free on each side; at a factor of 1.5 that is 24 per side, 48 in all.
  const int margin = 2 * static_cast<int>(16.0f * f);
  const int room_w = uw - margin - left - right;
  const int room_h = uh - margin - top - bottom;
  // An area too small for borders and margin leaves no usable room, so the full size is applied
  // there instead of a zero or negative one.
  if (room_w <= 0 || room_h <= 0 || (W <= room_w && H <= room_h)) {
    SDL_SetWindowSize(p->window, W, H);
    Place(p->window, ux, uy, uw, uh, W, H, top, left, bottom, right);
  } else {
    // The fitting size and position are set first, so the window has a normal rectangle within the
    // area before it is maximized.
    const int w = std::min(W, room_w), h = std::min(H, room_h);
    SDL_SetWindowSize(p->window, w, h);
    Place(p->window, ux, uy, uw, uh, w, h, top, left, bottom, right);
    SDL_MaximizeWindow(p->window);
  }
  // Window requests may be carried out later by the desktop; waiting here lets the metrics below
  // read the new size.
  SDL_SyncWindow(p->window);
  launcher_platform_refresh_metrics(p);
}

PadSlot *FindSlot(SDL_JoystickID id) {
  for (PadSlot &s : s_slots)
    if (s.pad && s.id == id) return &s;
  return nullptr;
}

// Switches the sensor off before the handle goes away, then resets the slot so that it counts as
// free. Calling it on a free slot does nothing.
void CloseSlot(PadSlot *s) {
  if (!s->pad) return;
  if (s->gyro_enabled) SDL_SetGamepadSensorEnabled(s->pad, SDL_SENSOR_GYRO, false);
  SDL_CloseGamepad(s->pad);
  *s = PadSlot{};
}

// ---- Native dialogs ----
// SDL's dialogs answer through a callback; the picker waits for it while pumping events,
// so a dialog stays modal for the caller. No shell command is ever built: SDL talks to
// the desktop portal over D-Bus or starts its helper with an argument vector.
struct DialogWait {
  // Atomic because SDL may run the callback on another thread than the one waiting in RunDialog.
  std::atomic<int> state{0};  // 0 pending, 1 chosen, 2 cancelled, 3 failed
  std::string path;
};

// Set after a dialog error and not reset, so launcher_native_file_picker_available answers false
// from then on and callers can use their own picker.
std::atomic<bool> s_dialog_failed{false};

void SDLCALL DialogDone(void *user, const char *const *files, int) {
  DialogWait *w = static_cast<DialogWait *>(user);
  // SDL passes a null list for an error and an empty list when the user cancelled, so the two must
  // be told apart here.
  if (!files) {
    w->state = 3;
  } else if (!files[0] || !files[0][0]) {
    w->state = 2;
  } else {
    // The path has to be written before the state: the waiting thread reads it as soon as it sees
    // 1.
    w->path = files[0];
    w->state = 1;
  }
}

bool ProgramInPath(const char *name) {
  const char *path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  // The comparison includes the end so that the last entry is handled; start then becomes size + 1
  // and the loop ends. Empty entries are skipped and do not stand for the current directory.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

// Converts "*.sfc"-style patterns to SDL's "sfc;smc" list ("*" for any file).
std::string SdlPatternList(const char *const *patterns, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    const char *p = patterns[i];
    if (!p || !*p) continue;
    std::string item;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) item = "*";
    else if (p[0] == '*' && p[1] == '.' && p[2]) item = p + 2;
    else continue;
    // SDL accepts only simple extensions in a filter, so a pattern with another character is
    // dropped: "*.cue" gives "cue", while "*.tar.gz" is left out because of its inner dot. When
    // every pattern is dropped the dialog runs without a filter.
    bool ok = true;
    for (char c : item) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '*');
    if (!ok) continue;
    if (!list.empty()) list += ';';
    list += item;
  }
  return list;
}

enum class DialogKind { Open, Folder, Save };

// 1 chosen, 0 cancelled, -1 no dialog service.
// The quit and window-close requests that arrive while a native dialog is open: taken from
// the queue with everything else, put back once the dialog has ended.
struct KeptCloseEvents {
  SDL_Event quit{}, close{};
  bool have_quit = false, have_close = false;
  // Empties SDL's event queue and keeps the first event of each kind; the rest, such as keys and
  // clicks made while the dialog was open, is thrown away.
  void Take() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_EVENT_QUIT && !have_quit) quit = ev, have_quit = true;
      if (ev.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && !have_close) close = ev, have_close = true;
    }
  }
  // Returns how many events SDL took back, 0 to 2. The close request goes in before the quit,
  // whatever order they arrived in.
  int PutBack() {
    int n = 0;
    if (have_close && SDL_PushEvent(&close)) ++n;
    if (have_quit && SDL_PushEvent(&quit)) ++n;
    return n;
  }
};

// Starts SDL's asynchronous dialog and blocks until DialogDone has set a state, giving 1, 0 or -1.
// The wait record, the pattern list and the filter are locals that SDL still uses, so the function
// must not return before the callback has run.
int RunDialog(DialogKind kind, const char *title, const char *const *patterns, int count, const char *description,
              char *out, size_t size) {
  out[0] = '\0';
  if (!launcher_native_file_picker_available()) return -1;
  DialogWait wait;
  std::string list = (patterns && count > 0) ? SdlPatternList(patterns, count) : std::string();
  SDL_DialogFileFilter filter{description && *description ? description : "Files", list.c_str()};
  const SDL_DialogFileFilter *filters = list.empty() ? nullptr : &filter;
  const int nfilters = list.empty() ? 0 : 1;
  SDL_PropertiesID props = SDL_CreateProperties();
  if (title) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
  if (filters) {
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter *>(filters));
    SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, nfilters);
  }
  const SDL_FileDialogType type = kind == DialogKind::Open ? SDL_FILEDIALOG_OPENFILE
                                  : kind == DialogKind::Save ? SDL_FILEDIALOG_SAVEFILE
                                                             : SDL_FILEDIALOG_OPENFOLDER;
  SDL_ShowFileDialogWithProperties(type, DialogDone, &wait, props);
  KeptCloseEvents kept;
  while (wait.state.load() == 0) {
    // Polling keeps the desktop's messages flowing while the launcher itself is blocked; dialogs
    // may need this to finish at all.
    kept.Take();
    SDL_Delay(10);
  }
  // Done only after the loop, because Take would pull the events out again if they were put back
  // earlier.
  kept.PutBack();
  SDL_DestroyProperties(props);
  if (wait.state == 3) {
    std::fprintf(stderr, "[launcher] file dialog unavailable: %s\n", SDL_GetError());
    s_dialog_failed = true;
    return -1;
  }
  if (wait.state != 1) return 0;
  copy_str(out, size, wait.path.c_str());
  return 1;
}

}  // namespace

extern "C" {

// Drops pending input without losing a request to close, and returns how many such events are back
// in the queue.
int launcher_platform_drain_keeping_close(void) {
  KeptCloseEvents kept;
  kept.Take();
  return kept.PutBack();
}

// Picks a size for the window before it exists, leaving 64 units for borders and margin. A size
// that fits is kept, a larger one is scaled down with its proportions. For 1600x1200 on a usable
// 1664x664 the factor is min(1600/1600, 600/1200) = 0.5, giving 800x600, and the minimum width
// then makes it 820x600.
void launcher_platform_first_fit(int width, int height, int usable_w, int usable_h, int *out_w, int *out_h) {
  *out_w = width;
  *out_h = height;
  // Below 65 nothing would be left after taking off 64, so the requested size is returned
  // unchanged.
  if (width <= 0 || height <= 0 || usable_w < 65 || usable_h < 65) return;
  const int avail_w = usable_w - 64, avail_h = usable_h - 64;
  if (width <= avail_w && height <= avail_h) return;
  const double s = std::min(static_cast<double>(avail_w) / width, static_cast<double>(avail_h) / height);
  if (!(s > 0.0 && s < 1.0)) return;
  int w = static_cast<int>(width * s), h = static_cast<int>(height * s);
  // The minimum of 820x600 may break the proportions. The limits 884 and 664 are those sizes plus
  // 64, so each minimum applies only where it fits.
  if (w < 820 && usable_w >= 884) w = 820;
  if (h < 600 && usable_h >= 664) h = 600;
  w = std::min(w, avail_w);
  h = std::min(h, avail_h);
  *out_w = w > 0 ? w : width;
  *out_h = h > 0 ? h : height;
}

// Reads text such as "1280x800" and writes the outputs only when both numbers are positive. Text
// after the second number is ignored.
bool launcher_parse_usable_bounds(const char *text, int *w, int *h) {
  int a = 0, b = 0;
  if (!text || std::sscanf(text, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

// Only values above 1 and up to 4 replace the scale: "1.5" does, while "1", "5" and text that is
// no number keep the detected one.
float launcher_forced_scale(const char *text, float scale) {
  if (!text || !*text) return scale;
  const double v = std::strtod(text, nullptr);
  return (v > 1.0 && v <= 4.0) ? static_cast<float>(v) : scale;
}

// The steps depend on each other: SDL, GL attributes, window, context, metrics, then the second
// fit. A failure undoes the steps before it and returns false with a null window, so
// launcher_platform_close has nothing more to destroy.
bool launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height) {
  if (!p) return false;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("vui:platform_open:begin");
  // Tells SDL that the program has its own main; SDL_MAIN_NOIMPL keeps the header above from
  // supplying one.
  SDL_SetMainReady();
  // Set before SDL_Init so that it is in place when the gamepad drivers start.
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    // A failed start still leaves SDL holding state of its own (its copy of the environment).
    if (s_quit_sdl) SDL_Quit();
    return false;
  }
  // SDL packs its version into one number, millions for the major and thousands for the minor
  // part: 1002003 prints as 1.2.3.
  const int v = SDL_GetVersion();
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v / 1000000, (v / 1000) % 1000, v % 1000,
               SDL_GetRevision());
  // The attributes are read when the window and the context are created, so they must be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  int cw = width, ch = height;
  if (width > 0 && height > 0) {
    int ux, uy, uw = 0, uh = 0;
    if (UsableArea(SDL_GetPrimaryDisplay(), &ux, &uy, &uw, &uh)) launcher_platform_first_fit(width, height, uw, uh, &cw, &ch);
  }
  // With high pixel density the window may have more pixels than window units, which is why the
  // metrics keep both sizes.
  p->window = SDL_CreateWindow(title ? title : "Launcher", cw, ch,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    if (s_quit_sdl) SDL_Quit();
    return false;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    // The window is destroyed before SDL is shut down, and the pointer is cleared so that a later
    // close does not destroy it again.
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    if (s_quit_sdl) SDL_Quit();
    return false;
  }
  // The swap interval applies to the current context, so this has to come first.
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(p);
  // Needs the event_scale that the refresh above has just computed. A caller passing no positive
  // size skips both fits.
  if (width > 0 && height > 0) SecondFit(p, width, height);
  launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
  return true;
}

// Call again after a resize or a change of display. It stores the pixel size for drawing, the
// logical size for layout and event_scale, the number of window units per logical unit.
void launcher_platform_refresh_metrics(LauncherPlatform *p) {
  if (!p || !p->window) return;
  int lw = 0, lh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(p->window, &lw, &lh);
  SDL_GetWindowSizeInPixels(p->window, &pw, &ph);
  p->pixel_w = pw;
  p->pixel_h = ph;
  float scale = SDL_GetWindowDisplayScale(p->window);
  // Written as a negation so that a failed query, which returns 0, and a NaN both fall back to 1.
  if (!(scale > 0.0f)) scale = 1.0f;
  scale = launcher_forced_scale(std::getenv("LNG_FORCE_SCALE"), scale);
  p->logical_w = lw;
  p->logical_h = lh;
  p->ui_scale = scale;
  p->event_scale = 1.0f;
  // Equal window and pixel widths mean that the system does not scale window units itself, so the
  // logical size is worked out here: 1920 pixels at 1.5 give 1280 logical and an event_scale of
  // 1.5. When the widths differ, window units are already logical and the factor stays 1.
  if (scale > 1.0f && lw > 0 && lw == pw) {
    p->logical_w = static_cast<int>(static_cast<float>(pw) / scale);
    p->logical_h = static_cast<int>(static_cast<float>(ph) / scale);
    if (p->logical_w > 0) p->event_scale = static_cast<float>(lw) / static_cast<float>(p->logical_w);
  }
}

void launcher_platform_set_icon(LauncherPlatform *p, const char *path) {
  if (!p || !p->window || !path || !path[0]) return;
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  // The surface only borrows the pixels, so they must stay allocated until it is destroyed and are
  // freed after that. The row length is four bytes per pixel.
  SDL_Surface *s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, px, w * 4);
  if (s) {
    SDL_SetWindowIcon(p->window, s);
    SDL_DestroySurface(s);
  }
  launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform *p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// The context goes before its window, and SDL last. Textures and gamepads should be released
// earlier, because SDL_Quit also closes the pads and would leave s_slots with dead handles.
void launcher_platform_close(LauncherPlatform *p) {
  if (!p) return;
  if (p->gl_context) SDL_GL_DestroyContext(p->gl_context);
  p->gl_context = nullptr;
  if (p->window) SDL_DestroyWindow(p->window);
  p->window = nullptr;
  if (s_quit_sdl) SDL_Quit();
}

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit != 0; }

// ---- Images ----
namespace {
// Limits the area, while STBI_MAX_DIMENSIONS limits each side: 16384x2048 is exactly allowed,
// 16384x16384 is not.
constexpr uint64_t kMaxImagePixels = 32ull << 20;  // 128 MiB of RGBA
// Far above any cover or icon (an uncompressed picture of kMaxImagePixels is 128 MiB).
constexpr uint64_t kMaxImageFileBytes = 256ull << 20;
}  // namespace

// Reads the file, checks its structure and declared size, and only then decodes it to four bytes
// per pixel. Each failure returns null with the sizes at 0. The caller owns the result and gives
// it back through launcher_image_free.
unsigned char *launcher_image_load_rgba(const char *path, int *w, int *h) {
  if (w) *w = 0;
  if (h) *h = 0;
  if (!path || !path[0]) return nullptr;
  std::vector<uint8_t> bytes;
  if (launcher::ReadWholeFile(path, kMaxImageFileBytes, &bytes) != launcher::ReadStatus::Ok || bytes.empty())
    return nullptr;
  // A few bytes of header can declare a picture of gigabytes, a PNG chunk of gigabytes that
  // the decoder would allocate before reading it, data that inflates far past the picture or
  // a Huffman table larger than the decoder's: check them all before decoding.
  if (!launcher::PictureBytesFit(bytes.data(), bytes.size())) return nullptr;
  // The size fits an int because the read above stops at 256 MiB.
  const int size = static_cast<int>(bytes.size());
  int iw = 0, ih = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &iw, &ih, &comp)) return nullptr;
  // Multiplied in 64 bits so that two large sides cannot wrap around and slip under the limit.
  if (iw <= 0 || ih <= 0 || static_cast<uint64_t>(iw) * static_cast<uint64_t>(ih) > kMaxImagePixels)
    return nullptr;
  // The final 4 forces RGBA output whatever the file holds; comp only reports the channels of the
  // file.
  unsigned char *px = stbi_load_from_memory(bytes.data(), size, &iw, &ih, &comp, 4);
  if (!px) return nullptr;
  if (iw <= 0 || ih <= 0) {
    stbi_image_free(px);
    return nullptr;
  }
  if (w) *w = iw;
  if (h) *h = ih;
  return px;
}

void launcher_image_free(unsigned char *pixels) {
  if (pixels) stbi_image_free(pixels);
}

// Takes the top left pixel as the background colour and makes each pixel near it transparent,
// wherever it lies in the picture. All three channels must be within the tolerance: with a key of
// 255 and a tolerance of 8, a value of 247 matches and 246 does not. Colours are kept, only alpha
// changes.
void launcher_image_colorkey(unsigned char *rgba, int w, int h, int tolerance) {
  if (!rgba || w <= 0 || h <= 0 || tolerance < 0) return;
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < n; ++i) {
    unsigned char *q = rgba + 4 * i;
    if (std::abs(q[0] - kr) <= tolerance && std::abs(q[1] - kg) <= tolerance && std::abs(q[2] - kb) <= tolerance)
      q[3] = 0;
  }
}

// Must run on the thread where the GL context is current. A negative tolerance means no colour
// key, and a picture that cannot be loaded gives a texture with id 0, which launcher_texture_free
// ignores.
static LauncherTexture LoadImpl(const char *path, int tolerance) {
  LauncherTexture t{};
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return t;
  if (tolerance >= 0) launcher_image_colorkey(px, w, h, tolerance);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The default minifying filter expects mipmaps; as none are uploaded, the texture would be
  // incomplete without this line.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  // Leaves no 2D texture bound, and does not restore the one bound before the call.
  glBindTexture(GL_TEXTURE_2D, 0);
  launcher_image_free(px);
  t.id = id;
  t.width = w;
  t.height = h;
  return t;
}

LauncherTexture launcher_texture_load(const char *path) { return LoadImpl(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance) {
  // A negative tolerance is raised to 0, an exact match, because LoadImpl would take it as "no
  // colour key".
  return LoadImpl(path, tolerance < 0 ? 0 : tolerance);
}

// Clearing the id makes a second call harmless; the texture must be freed while its GL context
// still exists.
void launcher_texture_free(LauncherTexture *t) {
  if (!t || t->id == 0) return;
  GLuint id = t->id;
  glDeleteTextures(1, &id);
  t->id = 0;
}

// ---- Gamepads ----
int launcher_input_poll(LauncherGamepadInfo *out, int max, bool want_gyro) {
  if (!out || max < 1) return 0;
  // Only this many entries of out are cleared and filled, so the array needs room for max or eight
  // entries, whichever is smaller.
  const int limit = max < 8 ? max : 8;
  std::memset(out, 0, sizeof(LauncherGamepadInfo) * static_cast<size_t>(limit));
  int count = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&count);
  int n = 0;
  for (int i = 0; ids && i < count && n < limit; ++i) {
    // A pad is listed even if it cannot be opened; it then has its name and id but no gyro value.
    LauncherGamepadInfo &info = out[n++];
    info.instance_id = ids[i];
    const char *name = SDL_GetGamepadNameForID(ids[i]);
    copy_str(info.name, sizeof info.name, (name && *name) ? name : "Gamepad");
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(ids[i]), info.guid, sizeof info.guid);
    PadSlot *slot = FindSlot(ids[i]);
    if (!slot) {
      for (PadSlot &s : s_slots) {
        // Takes the first free slot and tries to open the pad once; after a failure the slot stays
        // free and the next poll tries again.
        if (s.pad) continue;
        s.pad = SDL_OpenGamepad(ids[i]);
        if (s.pad) {
          s.id = ids[i];
          s.gyro_enabled = 0;
          slot = &s;
          char *mapping = SDL_GetGamepadMapping(s.pad);
          std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                       static_cast<unsigned>(ids[i]), info.name, info.guid[0] ? info.guid : "unknown",
                       mapping ? mapping : "");
          // SDL hands over ownership of the mapping text, so it is freed here.
          SDL_free(mapping);
        }
        break;
      }
    }
    if (!slot) continue;
    // The sensor runs only while a caller wants it. The slot remembers its state, so SDL is asked
    // to switch only on a change or after an earlier attempt failed.
    if (!want_gyro) {
      if (slot->gyro_enabled) {
        SDL_SetGamepadSensorEnabled(slot->pad, SDL_SENSOR_GYRO, false);
        slot->gyro_enabled = 0;
      }
    } else {
      if (!slot->gyro_enabled && SDL_GamepadHasSensor(slot->pad, SDL_SENSOR_GYRO))
        slot->gyro_enabled = SDL_SetGamepadSensorEnabled(slot->pad, SDL_SENSOR_GYRO, true) ? 1 : 0;
      float data[3];
      if (slot->gyro_enabled && SDL_GetGamepadSensorData(slot->pad, SDL_SENSOR_GYRO, data, 3)) {
        info.has_gyro = 1;
        // The third value of SDL's gyro reading is the turn around the z axis, in radians per
        // second.
        info.gyro = data[2];
      }
    }
  }
  // Closes the pads that are no longer in the list just built. It runs after the opening loop, so
  // when all slots are taken a new pad gets the freed slot only at the next poll.
  for (PadSlot &s : s_slots) {
    if (!s.pad) continue;
    bool listed = false;
    for (int i = 0; i < n; ++i) listed = listed || out[i].instance_id == s.id;
    if (!listed) CloseSlot(&s);
  }
  SDL_free(ids);
  return n;
}

// Tells whether nothing is pressed or pushed, from the state SDL last updated. A pad without an
// open slot counts as at rest, so code waiting for release does not hang on one that was
// unplugged.
bool launcher_input_gamepad_at_rest(uint32_t instance_id) {
  PadSlot *s = FindSlot(instance_id);
  if (!s) return true;
  for (int b = 0; b <= 25; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) return false;
  for (int a = 0; a < 6; ++a) {
    const int v = SDL_GetGamepadAxis(s->pad, static_cast<SDL_GamepadAxis>(a));
    // Sticks rarely return to exactly 0, so up to 7999 of 32767, about a quarter of the way, is
    // still taken as rest.
    if (v < -7999 || v > 7999) return false;
  }
  return true;
}

// Bit b stands for SDL button b: buttons 0 and 3 held give 1 + 8 = 9. The 26 buttons fit the
// 32-bit mask, and an unknown pad gives 0, the same as no button held.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
  PadSlot *s = FindSlot(instance_id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b <= 25; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) mask |= 1u << b;
  return mask;
}

// Has to run before SDL is shut down, while the handles in the slots are still valid.
void launcher_input_shutdown(void) {
  for (PadSlot &s : s_slots) CloseSlot(&s);
}

// ---- Pickers ----
bool launcher_native_file_picker_available(void) {
  // Checked first so that one failed dialog ends further attempts without asking the system again.
  if (s_dialog_failed) return false;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  const char *driver = SDL_GetCurrentVideoDriver();
  // These video drivers draw to no screen, so there is no desktop to show a dialog on.
  if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) return false;
#if defined(__linux__)
  // SDL asks the desktop portal over the session bus, else runs zenity.
  const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!(bus && *bus) && !ProgramInPath("zenity")) return false;
#endif
  return true;
}

// Compares only the last extension of the file name, ignoring case: "DISC.CUE" passes "*.cue", and
// "a.tar.gz" passes "*.gz" but not "*.tar.gz". Without patterns every path is accepted, and a name
// without a dot passes only a "*" or "*.*" pattern.
bool launcher_picker_accepts(const char *path, const char *const *patterns, int count) {
  if (!path) return false;
  if (!patterns || count <= 0) return true;
  const char *slash = std::strrchr(path, '/');
  // Cutting off the directories first keeps a dot in a folder name from being taken for the file's
  // extension.
  const char *base = slash ? slash + 1 : path;
  const char *dot = std::strrchr(base, '.');
  for (int i = 0; i < count; ++i) {
    const char *p = patterns[i];
    if (!p || !*p) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    if (p[0] == '*' && p[1] == '.' && p[2] && dot && strcasecmp(dot, p + 1) == 0) return true;
  }
  return false;
}

bool launcher_pick_rom(char *out, size_t size) {
  if (!out || size == 0) return false;
  return RunDialog(DialogKind::Open, "Select game file", nullptr, 0, nullptr, out, size) == 1;
}

bool launcher_pick_folder(const char *title, char *out, size_t size) {
  if (!out || size == 0) return false;
  return RunDialog(DialogKind::Folder, title ? title : "Select folder", nullptr, 0, nullptr, out, size) == 1;
}

// Keeps the three results apart: -1 when no dialog could be shown or the buffer is unusable, so
// the caller can fall back to another picker, 0 when nothing was chosen, 1 with the path in out.
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *out, size_t size) {
  if (!out || size == 0) return -1;
  const char *t = title ? title : "Select file";
  const int r = RunDialog(DialogKind::Open, t, count > 0 ? patterns : nullptr, count, description, out, size);
  if (r != 1) return r;
  // A desktop dialog may let the user pick a file outside the filter, so the choice is checked
  // again. A wrong one is explained, cleared and returned like a cancel.
  if (count > 0 && patterns && !launcher_picker_accepts(out, patterns, count)) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, t,
                             "That file type is not allowed for this picker.\nPlease choose a file matching the "
                             "filter (for PlayStation discs, select the .cue sheet).",
                             nullptr);
    out[0] = '\0';
    return 0;
  }
  return 1;
}

// Folds "no dialog service" and "cancelled" into 0; use launcher_try_pick_file when the difference
// matters.
int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description, char *out,
                       size_t size) {
  return launcher_try_pick_file(title, patterns, count, description, out, size) == 1 ? 1 : 0;
}

bool launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                             char *out, size_t size) {
  if (!out || size == 0) return false;
  // The path is returned as chosen: no extension is added and the patterns are not checked again.
  return RunDialog(DialogKind::Save, title ? title : "Save file", patterns, count, description, out, size) == 1;
}

// ---- Boot timing ----
void launcher_boot_timing_mark(const char *label) {
  // The environment is read once, at the first mark, which also sets the zero point. Later changes
  // to the variables have no effect.
  if (s_boot_timing < 0) {
    const char *v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !*v) v = std::getenv("LNG_BOOT_TIMING");
    // Any text that does not begin with '0' switches timing on. The second variable counts only
    // when the first is unset or empty.
    s_boot_timing = (v && v[0] && v[0] != '0') ? 1 : 0;
    if (s_boot_timing == 1) {
      // Timing is switched off for good if the clock cannot be read here, since there would be no
      // zero point to count from.
      if (NowMs(&s_boot_first_ms)) s_boot_prev_ms = s_boot_first_ms;
      else s_boot_timing = 0;
    }
  }
  if (s_boot_timing != 1) return;
  double now = 0.0;
  if (!NowMs(&now)) return;
  // Prints the time since the previous mark and since the first one: marks at 0, 40 and 100 ms
  // give +60 and total 100 on the third line.
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - s_boot_prev_ms, now - s_boot_first_ms,
               (label && *label) ? label : "?");
  std::fflush(stderr);
  s_boot_prev_ms = now;
}

}  // extern "C"
