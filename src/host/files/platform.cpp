// The platform start-up: the window icon, the macOS path preparation and error box, SDL's
// video and audio start and the SDL renderer.
#include "host/files/platform.h"

#include <SDL3/SDL.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/own_output.h"
#if defined(__APPLE__)
#include <unistd.h>
#endif

namespace {

// Connects the program to SDL and, in a macOS bundle, to the user's folders. Path preparation
// makes path arguments absolute before it changes the working directory, and records in this flag
// whether the program started without arguments, in which case standard error goes to a log.
// KvMacStartupError reads the flag to decide on a message box, and SDL failures reach it through
// startup_sdl_failure. The icon is drawn into memory at program start, and the window icon code
// wraps those pixels in a surface.
bool finder_startup = false;

std::array<unsigned char, 64 * 64 * 4> MakeIcon() {
  // A small city block: a green ground, a blue sky and three towers.
  std::array<unsigned char, 64 * 64 * 4> px{};
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      unsigned char *p = &px[size_t(y) * 256 + size_t(x) * 4];
      bool ground = y >= 48;
      bool tower = (x >= 10 && x < 22 && y >= 20) || (x >= 26 && x < 38 && y >= 8) || (x >= 42 && x < 54 && y >= 26);
      // At x 13, y 22 the remainders are 1 and 2 inside the first tower, so that pixel is a lit
      // window.
      bool window = tower && !ground && (x % 4 == 1) && (y % 5 == 2);
      if (ground) {
        p[0] = 40, p[1] = 150, p[2] = 60;
      } else if (window) {
        p[0] = 250, p[1] = 230, p[2] = 120;
      } else if (tower) {
        p[0] = 90, p[1] = 90, p[2] = 110;
      } else {
        p[0] = 90, p[1] = 160, p[2] = 230;
      }
      p[3] = 255;
    }
  }
  return px;
}

const std::array<unsigned char, 64 * 64 * 4> kIcon = MakeIcon();

}  // namespace

const unsigned char *const kKvIconRgba = kIcon.data();

bool KvArgumentIsPath(int argc, char **argv, int index) {
  if (index <= 0 || index >= argc || !argv[index]) return false;
  const char *prev = argv[index - 1];
  // Here a value counts even when it begins with a dash. The index test keeps argv[0], the program
  // name, from being taken for an option.
  if (index >= 2 && (std::strcmp(prev, "--video-config") == 0 || std::strcmp(prev, "--load-state") == 0))
    return argv[index][0] != 0;
  if (argv[index][0] == '-' || argv[index][0] == 0) return false;
  // The value of an option that takes one is not the ROM path.
  static const char *const kValued[] = {"--aspect", "--view-position", "--window-size", "--qualify",
                                        "--scale",  "--input",         "--input2"};
  // In "prog --scale 3 game.sfc" index 2 is refused as the value of --scale, and index 3 is the
  // path.
  for (const char *o : kValued)
    if (index >= 2 && std::strcmp(prev, o) == 0) return false;
  return true;
}

bool KvMacPreparePaths(int argc, char **argv) {
#if defined(__APPLE__)
  const char *base = SDL_GetBasePath();
  if (!base || !std::strstr(base, ".app/Contents/")) return true;
  char *pref = SDL_GetPrefPath("VedevAvazid", "VedevAvazid");
  if (!pref) {
    std::fprintf(stderr, "Cannot create Mac save/settings directory: %s\n", SDL_GetError());
    return false;
  }
  for (int i = 1; i < argc; i++) {
    if (!KvArgumentIsPath(argc, argv, i) || argv[i][0] == '/') continue;
    char resolved[PATH_MAX];
    // A path that does not resolve, such as a missing file, stays as given.
    if (!realpath(argv[i], resolved)) continue;
    // The resolved buffer lives for one pass of the loop, so argv needs its own copy.
    char *copy = strdup(resolved);
    if (!copy) {
      SDL_free(pref);
      return false;
    }
    argv[i] = copy;  // lives for the whole run
  }
  if (chdir(pref) != 0) {
    std::fprintf(stderr, "Cannot open Mac save/settings directory: %s\n", pref);
    SDL_free(pref);
    return false;
  }
  finder_startup = (argc == 1);
  if (finder_startup) {
    // The program's own log: a link or FIFO at its name is left as it is (and nothing waits).
    std::string why;
    // The name is relative, so the log lands in the preference folder entered above.
    FILE *log = KvOpenOwnOutput("vedevavazid-startup.log", KvOwnOutputMode::Truncate, &why);
    if (!log) std::fprintf(stderr, "[macOS] cannot write vedevavazid-startup.log: %s\n", why.c_str());
    if (log) {
      std::fflush(stderr);
      // Descriptor 2 now refers to the log by itself, so closing log below does not cut it off.
      // Without buffering, lines are written out even if the program then crashes.
      if (dup2(fileno(log), 2) >= 0) setvbuf(stderr, nullptr, _IONBF, 0);
      std::fclose(log);
    }
  }
  std::fprintf(stderr, "[macOS] saves/settings: %s\n", pref);
  SDL_free(pref);
  return true;
#else
  (void)argc;
  (void)argv;
  return true;
#endif
}

void KvMacStartupError(const char *message) {
  std::fprintf(stderr, "%s\n", message ? message : "");
  // The flag is set only in the macOS branch, so no box appears on other platforms.
  if (finder_startup)
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Plexa Vantor could not start", message ? message : "", nullptr);
}

void startup_sdl_failure(const char *what) {
  char buf[1200];
  std::snprintf(buf, sizeof buf, "%s: %s", what ? what : "SDL", SDL_GetError());
  KvMacStartupError(buf);
}

void KvSetAppIdentity(void) { SDL_SetAppMetadata("Plexa Vantor", "1.2.0", "org.vedevavazid.plexavantor"); }

void KvSetWindowIcon(SDL_Window *window) {
  if (!window) return;
  // In memory this format is R, G, B, A on little-endian machines. The surface borrows the pixels,
  // so destroying it leaves the icon intact.
  SDL_Surface *s = SDL_CreateSurfaceFrom(kKvIconSize, kKvIconSize, SDL_PIXELFORMAT_ABGR8888,
                                         const_cast<unsigned char *>(kKvIconRgba), kKvIconSize * 4);
  if (!s) return;
  SDL_SetWindowIcon(window, s);
  SDL_DestroySurface(s);
}

SDL_Renderer *vizazudide_sdl_create_renderer(SDL_Window *window) {
  SDL_Renderer *r = SDL_CreateRenderer(window, nullptr);
  if (r) SDL_SetRenderVSync(r, 0);
  return r;
}

bool KvSdlInitVideoAndAudio(bool want_audio, bool *audio_ok) {
  if (audio_ok) *audio_ok = false;
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    // Reported before SDL_Quit, while SDL_GetError still holds the cause.
    startup_sdl_failure("SDL_Init failed");
    SDL_Quit();  // a failed start still leaves SDL holding state of its own (its copy of the environment)
    return false;
  }
  if (!want_audio) return true;
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    std::fprintf(stderr, "audio: cannot start (%s); running silent\n", SDL_GetError());
    return true;
  }
  if (audio_ok) *audio_ok = true;
  return true;
}

// Elapsed seconds are the difference of two readings divided by kv_platform_frequency.
uint64_t kv_platform_counter(void) { return SDL_GetPerformanceCounter(); }
uint64_t kv_platform_frequency(void) { return SDL_GetPerformanceFrequency(); }
void kv_platform_delay_ms(uint32_t ms) { SDL_Delay(ms); }
const char *kv_platform_base_path(void) { return SDL_GetBasePath(); }
