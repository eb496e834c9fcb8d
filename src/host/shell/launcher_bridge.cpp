// The launcher hand-over of the start-up: makes sure an OpenGL 3.3 window can exist,
// describes the game (with its two mods: the widescreen view and the Duzu scenario),
// seeds the launcher's settings block from the launch settings, runs the launcher and on
// Play copies the choices back and saves "kv-settings.ini".
#include "host/shell/launcher_bridge.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/shell/mods_widescreen.h"
#include "host/shell/keybinds.h"
#include "launcher/vantor_launcher.h"
#include "host/files/rom_identity.h"
#include "program/rom_image.h"

namespace {

// ---- The scenario provider: Duzu itself, everything else to the widescreen provider ----

const VantorLauncherCModsProvider *s_adaptive = nullptr;
KvSettings *s_mod_settings = nullptr;
VantorLauncherCModsProvider s_provider;

const char kAuthors[] = "VedevAvazid";

template <size_t N>
void Put(char (&dst)[N], const char *src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

bool DuzuOn() { return s_mod_settings && s_mod_settings->duzu != 0; }

int one(void *) { return 2; }

int package_get(void *user, int index, VantorLauncherCModPackage *out) {
  if (index == 0) return s_adaptive->package_get(user, 0, out);
  if (index != 1 || !out) return 0;
  std::memset(out, 0, sizeof *out);
  Put(out->id, "kv-duzu");
  Put(out->version, "1");
  Put(out->name, "Duzu");
  Put(out->authors, kAuthors);
  Put(out->description, "The island of Duzu as a ninth scenario after Las Vegas.");
  out->enabled = DuzuOn() ? 1 : 0;
  return 1;
}

int feature_get(void *user, int index, VantorLauncherCModFeature *out) {
  if (index == 0) return s_adaptive->feature_get(user, 0, out);
  if (index != 1 || !out) return 0;
  std::memset(out, 0, sizeof *out);
  Put(out->id, "duzu");
  Put(out->package_id, "kv-duzu");
  Put(out->version, "1");
  Put(out->name, "Duzu");
  Put(out->title, "Duzu scenario");
  Put(out->authors, kAuthors);
  Put(out->description,
      "Adds Duzu, 2047-2057, as the ninth card on the scenario selector. Goal: a city score of 500 and 10,000 "
      "people.");
  Put(out->group, "Scenarios");
  Put(out->state_text, DuzuOn() ? "Enabled" : "Disabled");
  out->enabled = DuzuOn() ? 1 : 0;
  return 1;
}

int no_option(void *user, const char *package, const char *feature, int index, VantorLauncherCModOption *out) {
  return s_adaptive->option_get(user, package, feature, index, out);
}
int no_choice(void *user, const char *package, const char *feature, const char *option, int index,
              VantorLauncherCModChoice *out) {
  return s_adaptive->choice_get(user, package, feature, option, index, out);
}
int set_option(void *user, const char *package, const char *feature, const char *option, const char *value) {
  return s_adaptive->set_option(user, package, feature, option, value);
}
int commit(void *user, const char *rom) { return s_adaptive->commit(user, rom); }
const char *last_error(void *user) { return s_adaptive->last_error(user); }

int enable(void *user, const char *package, const char *feature, int enabled) {
  if (package && feature && std::strcmp(package, "kv-duzu") == 0 && std::strcmp(feature, "duzu") == 0) {
    if (s_mod_settings) s_mod_settings->duzu = enabled != 0 ? 1 : 0;
    return 1;
  }
  return s_adaptive->set_feature_enabled(user, package, feature, enabled);
}

// ---- OpenGL probe -----------------------------------------------------------------------

bool VersionAtLeast33(const char *version) {
  int major = 0, minor = 0;
  if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
  return major >= 4 || (major == 3 && minor >= 3);
}

bool ProbeOpenGl33() {
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  bool ok = false;
  SDL_Window *w = SDL_CreateWindow("Plexa Vantor", 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (w) {
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    if (ctx) {
      typedef const unsigned char *(*GetStringFn)(unsigned);
      auto get = reinterpret_cast<GetStringFn>(SDL_GL_GetProcAddress("glGetString"));
      if (get && SDL_GL_MakeCurrent(w, ctx)) {
        const char *version = reinterpret_cast<const char *>(get(0x1F02));   // GL_VERSION
        const char *renderer = reinterpret_cast<const char *>(get(0x1F01));  // GL_RENDERER
        std::fprintf(stderr, "launcher: OpenGL %s (%s)\n", version ? version : "?", renderer ? renderer : "?");
        ok = VersionAtLeast33(version);
      }
      SDL_GL_DestroyContext(ctx);
    }
    SDL_DestroyWindow(w);
  }
  SDL_GL_ResetAttributes();
  return ok;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A launcher that cannot open gives back what it started: its video subsystem and, when
// nothing else of SDL runs, what SDL keeps of its own even after a failed start (its copy of
// the environment), so the game's own start later begins clean.
void QuitLauncherVideo(void) {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(0) == 0) SDL_Quit();
}

// The keys the game answers while it runs (the key-down handlers of the main loop and the
// fast-forward key), for the launcher's settings page: fixed, so it offers no rebinding, and
// the controller page binds no button to the keys among them that act on their own.
const int kTabKey[] = {SDL_SCANCODE_TAB, 0};
const int kShiftKeys[] = {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, 0};
const int kF11Key[] = {SDL_SCANCODE_F11, 0};
const int kEscapeKey[] = {SDL_SCANCODE_ESCAPE, 0};
const int kSlotKeys[] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_5,
                         SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9, SDL_SCANCODE_0, 0};
const int kF3Key[] = {SDL_SCANCODE_F3, 0};
const int kF9Key[] = {SDL_SCANCODE_F9, 0};
const int kCheatKeys[] = {SDL_SCANCODE_F5, SDL_SCANCODE_F6, SDL_SCANCODE_F7, SDL_SCANCODE_F8, 0};
const int kMenuKeys[] = {SDL_SCANCODE_F10, SDL_SCANCODE_F12, 0};
const int kDeveloperKeys[] = {SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F4, 0};
const int kZoomKeys[] = {SDL_SCANCODE_MINUS, SDL_SCANCODE_EQUALS, SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_PLUS, 0};
const VantorLauncherCFixedKey kGameKeys[] = {
    {"Tab (held)", "Fast-forward (faster with Shift, fastest with Shift + Ctrl)", kTabKey},
    {"F11", "Fullscreen on / off", kF11Key},
    {"Escape", "The game's back button; on the city with nothing open, the save dialog", kEscapeKey},
    {"1 ... 9, 0", "Load the save state of that slot", kSlotKeys},
    {"Shift + 1 ... 0", "Save the running game into that slot", kShiftKeys},
    {"F3", "Mouse cursor control on / off", kF3Key},
    {"F9", "Fast D-pad cursor on / off", kF9Key},
    {"F5 ... F8", "Cheats: no disasters, money, valve max, water reclaim (saved with the city)", kCheatKeys},
    {"F10, F12", "Settings menu open / close (Escape closes it too)", kMenuKeys},
    {"F1, F2, F4", "Developer: trace reset, debug-menu code, work RAM dump", kDeveloperKeys},
    {"-, =", "Host city map (KV_HOST_MAP): zoom out / in (keypad - and + too)", kZoomKeys},
    {"Ctrl + Shift + T", "Main menu or Load City: show or hide the test city entry (City 3)", nullptr},
    {"X (held) + arrows", "On the city in the wide view: pan the view", nullptr},
    {"U, J, H, K", "Up, Down, Left, Right (unless bound to a button)", nullptr},
};

// The launcher's game panel gives a ROM it does not verify the start-up's own refusal: the
// fingerprint line, then the image's size, CRC-32 and SHA-1. The launcher verifies the United
// States image alone (its digests are the ones it is given): another supported release is not
// refused by the program, so it is told where it does play.
size_t RomRefusalText(const uint8_t *image, size_t size, char *out, size_t capacity) {
  const KvRomIdentity *id = KvRomFindIdentity(image, size);
  if (id && id->profile != KV_ROM_PROFILE_US && out && capacity) {
    const int n = std::snprintf(out, capacity,
                                "This is the %s release, which the launcher does not start: the launcher plays the "
                                "United States image. Give this image to the program on its command line instead.",
                                id->name);
    return n < 0 ? 0 : size_t(n);
  }
  return KvRomRefusalMessage(image, size, KvRomFnv1a(image, size), out, capacity);
}

}  // namespace

bool KvLauncherGlVersionOk(const char *version) { return VersionAtLeast33(version); }

const VantorLauncherCModsProvider *KvLauncherModsProvider(KvSettings *settings, KvVideoSettings *video,
                                                          const char *video_path) {
  s_adaptive = KvModsProvider(video, video_path);
  s_mod_settings = settings;
  std::memset(&s_provider, 0, sizeof s_provider);
  s_provider.package_count = one;
  s_provider.package_get = package_get;
  s_provider.commit = commit;
  s_provider.last_error = last_error;
  s_provider.feature_count = one;
  s_provider.feature_get = feature_get;
  s_provider.option_get = no_option;
  s_provider.choice_get = no_choice;
  s_provider.set_feature_enabled = enable;
  s_provider.set_option = set_option;
  s_provider.package_extension = ".snesmod";
  s_provider.package_description = "VIZAZudide mod package";
  return &s_provider;
}

void KvLauncherDescribeGame(VantorLauncherCAppInfo *app, KvSettings *settings, KvVideoSettings *video,
                            const char *video_path) {
  // The supported image's digests: the launcher marks a chosen ROM verified when they match.
  static uint32_t crc = 0;
  static const char *sha1_list[1] = {nullptr};
  std::memset(app, 0, sizeof *app);
  if (const KvRomIdentity *us = KvRomIdentityForProfile(0)) {
    crc = us->crc32;
    app->expected_crc32 = crc;
    app->has_expected_crc32 = 1;
    sha1_list[0] = us->sha1_hex;
    app->sha1_hex_list = sha1_list;
    app->sha1_count = 1;
  }
  app->title = "Plexa Vantor";
  app->region = "USA";
  app->widescreen_available = 1;
  app->player_count = 1;
  app->console_name = "SUPER NINTENDO";
  app->media_noun = "ROM";
  static const char *const kLanguages[3] = {"English", "Deutsch", "Fran\xC3\xA7" "ais"};
  app->language_labels = kLanguages;
  app->language_count = 3;
  app->box_art_path = "assets/img/boxart.jpg";
  static char icon[1024];
  const char *base = SDL_GetBasePath();
  std::snprintf(icon, sizeof icon, "%sassets/img/icon.png", base ? base : "");
  app->icon_path = icon;
  app->mods_provider = KvLauncherModsProvider(settings, video, video_path);
  app->fixed_keys = kGameKeys;
  app->fixed_key_count = int(sizeof kGameKeys / sizeof kGameKeys[0]);
  app->rom_refusal_text = RomRefusalText;
  app->skip_launcher_help =
      "Run with \"--launcher\" or set \"skip_launcher=0\" in kv-settings.ini to bring it back.";
}

int KvLauncherRun(KvSettings *settings, const char *settings_path, KvVideoSettings *video, const char *video_path) {
  if (!settings) return -1;
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "launcher: no video (%s); starting the game\n", SDL_GetError());
    QuitLauncherVideo();
    return -1;
  }
  // The game's own first-run keys go into a new keybinds.ini before the launcher (which
  // reads the same file) opens, so there is one set of defaults.
  KvKeybindsInit();
  if (!ProbeOpenGl33()) {
    std::fprintf(stderr,
                 "launcher: this system has no OpenGL 3.3, which the launcher draws with; starting the game with the "
                 "saved settings (%s)\n",
                 settings_path ? settings_path : "");
    QuitLauncherVideo();
    return -1;
  }

  VantorLauncherCAppInfo app;
  KvLauncherDescribeGame(&app, settings, video, video_path);
  const char *base = SDL_GetBasePath();

  static VantorLauncherCSettings block;
  std::memset(&block, 0, sizeof block);
  block.window_scale = settings->window_scale;
  block.fullscreen_mode = settings->fullscreen;
  block.linear_filter = settings->linear_filter;
  block.widescreen = settings->widescreen;
  block.enable_audio = settings->enable_audio;
  block.language = settings->language;
  block.skip_launcher = settings->skip_launcher;
  block.output_rate = settings->output_rate;
  block.volume = settings->volume;
  block.input_source[0] = 1;

  char rom[1024] = "";
  const int r = vantor_launcher_run_window("Plexa Vantor", &block, &app, base ? base : ".", settings->rom, rom,
                                           sizeof rom);
  if (r == 1) return 0;
  // A restart request (3) carries settings the launcher committed: they are taken like
  // Play's, so that the choices the player made are not lost.
  if ((r != 0 && r != 3) || !rom[0]) {
    std::fprintf(stderr, "launcher: unavailable (%d); starting the game\n", r);
    return -1;
  }
  std::snprintf(settings->rom, sizeof settings->rom, "%.1023s", rom);
  settings->window_scale = Clamp(block.window_scale, 1, 8);
  settings->fullscreen = Clamp(block.fullscreen_mode, 0, 2);
  settings->linear_filter = block.linear_filter != 0;
  settings->widescreen = block.widescreen != 0;
  settings->enable_audio = block.enable_audio != 0;
  if (KvSettingsRateOffered(block.output_rate)) settings->output_rate = block.output_rate;
  settings->volume = Clamp(block.volume, 0, 100);
  settings->language = Clamp(block.language, 0, 2);
  settings->skip_launcher = block.skip_launcher != 0;
  if (!KvSettingsSave(settings, settings_path)) std::fprintf(stderr, "launcher: could not save %s\n", settings_path);
  return 1;
}
