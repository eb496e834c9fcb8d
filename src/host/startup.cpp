// Start-up: the usage text, the command line, the released globals, and the start-up steps
// from a fresh start to the window and the main loop.
//
// Index:
//   1. helpers: numbers, the default bus, the region code, the diagnostic world, the window size
//   2. the command line (KvParseArguments) and its value options
//   3. the host's stages and the globals released (KvHostReleaseGlobals)
//   4. the start-up steps, one function each, run in order by kv_host_main
#include "host/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/printable.h"
#include "host/files/atomic_file.h"
#include "host/files/content_patch.h"
#include "host/diag/diag.h"
#include "host/diag/qualify.h"
#include "host/diag/scripted_input.h"
#include "host/frame/beam.h"
#include "host/frame/bus_bridge.h"
#include "host/frame/frame_host.h"
#include "host/frame/lanes.h"
#include "host/files/host_state.h"
#include "host/frame/save_state.h"
#include "host/widescreen/widescreen.h"
#include "host/shell/launcher_bridge.h"
#include "host/files/platform.h"
#include "host/files/rom_identity.h"
#include "host/files/rom_intake.h"
#include "host/shell/selftest.h"
#include "host/shell/mouse.h"
#include "host/shell/music_thread.h"
#include "host/files/settings.h"
#include "host/files/side_files.h"
#include "host/hooks/hooks.h"
#include "host/menus/menu_state.h"
#include "host/menus/notices.h"
#include "host/shell/main_loop.h"
#include "host/files/sram_file.h"
#include "host/files/startup_switches.h"
#include "host/files/switch_readers.h"
#include "host/files/video_settings.h"
#include "mapgen/mapgen.h"
#include "program/rom_image.h"
#include "sim/city/city.h"
#include "sim/routing/dispatch_entry.h"
#include "sim/scenarios/scenarios.h"
#include "sim/world/guest_world.h"
#include "sim/world/world.h"
#include "sim/world/world_gen.h"
#include "snes/cart.h"
#include "snes/ppu.h"
#include "snes/snes.h"

const char kKvUsageText[] =
    "VedevAvazid [ROM] [--mods] [--widescreen | --no-widescreen]\n"
    "  --aspect Fit|Height|Width|4:3|8:7|16:10|16:9|21:9|32:9\n"
    "  --view-position Center|TopLeft  --window-size WIDTHxHEIGHT\n"
    "  --video-config FILE  --fullscreen  --scale N\n"
    "  --qualify FRAMES  --load-state FILE  --input FRAME:DURATION:HEX_MASK\n"
    "  --input2 FRAME:DURATION:HEX_MASK  --no-settings  --launcher (same as --mods)  --help\n"
    "F11: fullscreen. F10: game settings. No arguments: Mods launcher.";

// ---- 1. helpers ---------------------------------------------------------------------------------

namespace {

constexpr uint64_t kQualifyMax = 1000000000ull;
constexpr int kScaleMax = 8;

bool ParseUnsigned(const char *text, int base, uint64_t *out) {
  if (!text || !*text || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(text, &end, base);
  if (errno != 0 || end == text || *end != 0) return false;
  *out = v;
  return true;
}

uint8_t DefaultBusRead(void *, uint32_t adr) { return g_snes ? snes_read(g_snes, adr) : 0; }
void DefaultBusWrite(void *, uint32_t adr, uint8_t v) {
  if (g_snes) snes_write(g_snes, adr, v);
}

const char *RegionCodeForFingerprint() {
  int profile = KvProgramFingerprintProfile(g_kv_host.rom_fnv);
  return KvRomRegionCode(profile);
}

char s_rom_name[1024];

// KV_WORLD_TEST: a generated large world around the game's own map for the qualification
// run (US image, no world active yet).
void DiagnosticWorld() {
  const char *v = KvSwitchText(KvSw("KV_WORLD_TEST"));
  if (!v || g_kv_host.world->active || !g_kv_host.rom_is_us) return;
  KvMapgenPrng prng{};
  kv_mapgen_prng_seed_from_spin(&prng, 199);
  if (std::strcmp(v, "2") == 0)
    KvWorldGenerateHuge(g_kv_host.world, &prng);
  else
    KvWorldGenerate(g_kv_host.world, &prng);
  const uint32_t w = KvWorldWidth(g_kv_host.world), h = KvWorldHeight(g_kv_host.world);
  for (uint32_t y = 0; y < 100; y++)
    for (uint32_t x = 0; x < 120; x++)
      g_kv_host.world->tiles[size_t(y) * w + x] =
          uint16_t(g_ram[0x10200 + y * 240 + x * 2] | g_ram[0x10200 + y * 240 + x * 2 + 1] << 8);
  for (int f = 0; f < int(KV_WORLD_FIELD_COUNT); f++) {
    const KvWorldField &field = KvWorldFields[f];
    if (field.guest_height == 0) continue;
    const size_t row = size_t(field.guest_width) * field.element_size;
    const size_t stride = size_t(KvWorldFieldWidth(g_kv_host.world, f)) * field.element_size;
    for (uint32_t r = 0; r < field.guest_height; r++) {
      const size_t src = 0x10000 + size_t(field.guest_offset) + r * row;
      const size_t dst = r * stride;
      if (src + row > sizeof g_ram || dst + row > KV_WORLD_FIELD_SLOT || row > stride) break;
      std::memcpy(&g_kv_host.world->fields[f][dst], &g_ram[src], row);
    }
  }
  static const struct {
    uint32_t width;
    uint16_t c5, c9;
  } kWords[] = {{3840, 3815, 3178}, {1920, 1895, 1578}, {960, 935, 778}, {480, 455, 378}, {240, 215, 178}};
  for (const auto &k : kWords) {
    if (k.width != w) continue;
    g_ram[0x01C5] = uint8_t(k.c5), g_ram[0x01C6] = uint8_t(k.c5 >> 8);
    g_ram[0x01C9] = uint8_t(k.c9), g_ram[0x01CA] = uint8_t(k.c9 >> 8);
  }
  std::fprintf(stderr, "world: diagnostic %ux%u city enabled\n", w, h);
}

}  // namespace

void KvStartupWindowSize(int scale, int *width, int *height) {
  int h = scale * 224;
  KvViewport view{};
  KvVideoViewport(&view, &g_kv_host.custom_video, 1280, 720);
  int w = view.height > 0 ? int(double(h) * view.width * view.pixel_aspect / view.height + 0.5) : h * 256 / 224;
  if (w > 1600) {
    h = int(int64_t(h) * 1600 / w);
    w = 1600;
  }
  *width = w;
  *height = h;
}

// ---- 2. the command line ------------------------------------------------------------------------

namespace {

// The options that take a value, with what each accepts: a missing or bad value ends the
// program with status 2 and one line built from this text.
struct ValueOption {
  const char *name;
  const char *accepts;
};
constexpr ValueOption kValueOptions[] = {
    {"--video-config", "a video settings file"},
    {"--aspect", "Fit, Height, Width, 4:3, 8:7, 16:10, 16:9, 21:9 or 32:9"},
    {"--view-position", "Center or TopLeft"},
    {"--window-size", "WIDTHxHEIGHT, each 64 to 16384"},
    {"--qualify", "a frame count of 1 to 1000000000"},
    {"--scale", "1 to 8"},
    {"--input", "start:duration:hexmask"},
    {"--input2", "start:duration:hexmask"},
    {"--load-state", "a save-state file"},
};
static_assert(kQualifyMax == 1000000000ull && kScaleMax == 8, "the accepted ranges above");

const ValueOption *FindValueOption(const char *arg) {
  for (const ValueOption &o : kValueOptions)
    if (std::strcmp(arg, o.name) == 0) return &o;
  return nullptr;
}

int RefuseValue(const char *option, const char *value) {
  const ValueOption *o = FindValueOption(option);
  if (value)
    std::fprintf(stderr, "invalid %s value '%s'; expected %s\n", option, KvPrintable(value, 300).c_str(),
                 o ? o->accepts : "a value");
  else
    std::fprintf(stderr, "missing %s value; expected %s\n", option, o ? o->accepts : "a value");
  return KV_EXIT_USAGE;
}

}  // namespace

int KvParseArguments(int argc, char **argv, KvLaunchOptions *o) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // No option's value begins with "--": such an argument is the next option, and the
    // value is missing.
    if (FindValueOption(a) && (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0))
      return RefuseValue(a, nullptr);
    if (std::strcmp(a, "--video-config") == 0) {
      i++;  // read by the first pass
    } else if (std::strcmp(a, "--fullscreen") == 0) {
      g_kv_host.fullscreen = 1;
      o->fullscreen_given = true;
    } else if (std::strcmp(a, "--mods") == 0 || std::strcmp(a, "--launcher") == 0) {
      o->launcher = true;
    } else if (std::strcmp(a, "--widescreen") == 0) {
      g_kv_host.custom_video.enabled = 1;
      o->widescreen_given = true;
    } else if (std::strcmp(a, "--no-widescreen") == 0) {
      g_kv_host.custom_video.enabled = 0;
      o->no_widescreen = true;
    } else if (std::strcmp(a, "--aspect") == 0) {
      const char *v = argv[++i];
      if (!KvParseAspect(v, &g_kv_host.custom_video.aspect)) return RefuseValue(a, v);
    } else if (std::strcmp(a, "--view-position") == 0) {
      const char *v = argv[++i];
      if (std::strcmp(v, "Center") == 0)
        g_kv_host.custom_video.centered = 1;
      else if (std::strcmp(v, "TopLeft") == 0)
        g_kv_host.custom_video.centered = 0;
      else
        return RefuseValue(a, v);
    } else if (std::strcmp(a, "--window-size") == 0) {
      const char *v = argv[++i];
      int w = 0, h = 0;
      char extra = 0;
      if (std::sscanf(v, "%dx%d%c", &w, &h, &extra) != 2 || w < 64 || w > 16384 || h < 64 || h > 16384)
        return RefuseValue(a, v);
      g_kv_host.window_width = w;
      g_kv_host.window_height = h;
      o->window_size_given = true;
    } else if (std::strcmp(a, "--qualify") == 0) {
      const char *v = argv[++i];
      uint64_t n = 0;
      if (!ParseUnsigned(v, 0, &n) || n < 1 || n > kQualifyMax) return RefuseValue(a, v);
      o->qualify = n;
    } else if (std::strcmp(a, "--no-settings") == 0) {
      o->no_settings = true;
    } else if (std::strcmp(a, "--scale") == 0) {
      const char *v = argv[++i];
      uint64_t n = 0;
      if (!ParseUnsigned(v, 10, &n) || n < 1 || n > uint64_t(kScaleMax)) return RefuseValue(a, v);
      o->scale = int(n);
      o->scale_given = true;
    } else if (std::strcmp(a, "--input") == 0 || std::strcmp(a, "--input2") == 0) {
      const bool second = a[7] == '2';
      ScriptedInputEvent scripted{};
      if (!kv_parse_input_event(argv[++i], &scripted)) {
        std::fprintf(stderr, second ? "invalid --input2 event; expected start:duration:hexmask\n"
                                    : "invalid --input event; expected start:duration:hexmask\n");
        return KV_EXIT_USAGE;
      }
      if (!(second ? add_input2_event(argv[i]) : add_input_event(argv[i]))) {
        std::fprintf(stderr, "too many --input%s events (at most %d)\n", second ? "2" : "",
                     second ? kKvInput2EventsMax : kKvInput1EventsMax);
        return KV_EXIT_USAGE;
      }
    } else if (std::strcmp(a, "--load-state") == 0) {
      o->load_state = argv[++i];
    } else if (a[0] != '-') {
      o->rom = a;
      o->rom_given = true;
    }
  }
  return -1;
}

// The host's own stages (see KvHostStages).
// ---- 3. the host's stages and the globals released ----------------------------------------------

KvHostStages g_kv_host_stages = {kv_charge_master_cycles, bus_read, bus_write, load_state, run_qualification,
                                   kv_shell_run_window};

void KvHostReleaseGlobals(void) {
  kv_menu_state_reset();  // the menus
  kv_ws_release();        // the widescreen composition's buffers and state (attached after the frame)
  kv_frame_release();     // the frame record lets go of the machine
  KvStateReleaseHostHooks();  // the save-state hooks that start-up and the window installed
  // The added menus read the cartridge's ROM: they forget it before it goes.
  KvJourneyMenuInit(nullptr, 0);
  KvSram_Close();        // the battery save watches the cartridge's RAM, which goes next
  KvHostStateRelease();  // the host record: the machine, the ROM, the buffers, the world
  KvContentPatchFree();  // the packets, the translation overlay and the scenario cards
  kv_city_side_files_close();  // the open city's side files
  g_kv_settings_game_writes = true;  // a next start-up's switches choose again
}

// ---- 4. the start-up steps ----------------------------------------------------------------------

namespace {

// What the start-up steps hand on to each other.
struct StartUp {
  int argc;
  char **argv;
  KvLaunchOptions opts;
  const char *rom_path;
  bool lang_set;  // KV_LANG was given (the settings' ROM path then stays unused)
  KvSettings *settings;
};

// Each step returns -1 when start-up goes on, else the program's exit status.
constexpr int kGoOn = -1;

int StartFresh(StartUp &) {
  // Start-up runs once per process; tests run it many times, each from a clean state. (The
  // first run finds everything at its start value and leaves the large world's pages alone.)
  static bool s_started_before = false;
  if (s_started_before) {
    KvHostReleaseGlobals();
    kv_mouse_state_reset();
  }
  s_started_before = true;
  kv_scripted_input_reset();
  KvVideoDefaults(&g_kv_host.custom_video);
  return kGoOn;
}

int Help(StartUp &s) {
  for (int i = 1; i < s.argc; i++) {
    if (std::strcmp(s.argv[i], "--help") == 0) {
      std::printf("%s\n", kKvUsageText);
      return KV_EXIT_OK;
    }
  }
  return kGoOn;
}

int PlatformPaths(StartUp &s) { return KvMacPreparePaths(s.argc, s.argv) ? kGoOn : KV_EXIT_USAGE; }

int VideoSettings(StartUp &s) {
  for (int i = 1; i + 1 < s.argc; i++) {
    // (a missing value, the next option in its place, is refused by the main pass)
    if (std::strcmp(s.argv[i], "--video-config") == 0 && std::strncmp(s.argv[i + 1], "--", 2) != 0) {
      const char *path = s.argv[++i];
      if (std::strlen(path) >= sizeof g_kv_host.video_config) {
        char msg[1200];
        std::snprintf(msg, sizeof msg, "Video settings path too long (%zu characters)", std::strlen(path));
        KvMacStartupError(msg);
        return KV_EXIT_USAGE;
      }
      std::strcpy(g_kv_host.video_config, path);
    }
  }
  std::string why;
  bool unreadable = false;
  if (!KvVideoLoad(&g_kv_host.custom_video, g_kv_host.video_config, &why, &unreadable)) {
    char msg[1400];
    if (unreadable)  // the file was not read: nothing in it is invalid, and it is left as it is
      std::snprintf(msg, sizeof msg, "Cannot read the widescreen settings: %s %s; the file is left as it is",
                    g_kv_host.video_config, why.c_str());
    else
      std::snprintf(msg, sizeof msg, "Invalid widescreen settings: %s: %s", g_kv_host.video_config, why.c_str());
    KvMacStartupError(msg);
    return KV_EXIT_USAGE;
  }
  return kGoOn;
}

int MapGeneratorSelfTests(StartUp &) {
  if (const int selftest = KvMapgenSelfTestRequested()) return selftest == 2 ? KvMapgenSweep() : KvMapgenSelfTest();
  return kGoOn;
}

int RomOfTheLanguage(StartUp &s) {
  const char *lang = KvSwitchText(KvSw("KV_LANG"));
  s.lang_set = lang && *lang;
  if (!s.lang_set) return kGoOn;
  char letter = char(*lang >= 'a' && *lang <= 'z' ? *lang - 32 : *lang);
  int profile = KvRomProfileForLetter(letter);
  if (profile < 0) {
    std::fprintf(stderr, "KV_LANG: want one of U E F G J\n");
  } else if (KvFindRom(profile, s_rom_name, sizeof s_rom_name)) {
    s.rom_path = s_rom_name;
  } else {
    std::fprintf(stderr, "KV_LANG=%c: no ROM of that region in the working directory\n", letter);
  }
  return kGoOn;
}

int StartupSwitches(StartUp &) {
  KvReadStartupSwitches();
  return kGoOn;
}

int CommandLine(StartUp &s) {
  s.opts = KvLaunchOptions{};
  s.opts.scale = 3;
  const int status = KvParseArguments(s.argc, s.argv, &s.opts);
  if (status >= 0) return status;
  if (s.opts.rom_given) s.rom_path = s.opts.rom;
  return kGoOn;
}

int LaunchSettings(StartUp &s) {
  KvSetAppIdentity();
  static KvSettings settings;
  s.settings = &settings;
  KvSettingsLoad(&settings, kKvSettingsFile);
  if (s.opts.rom_given) {
    if (std::strlen(s.opts.rom) < sizeof settings.rom)
      std::strcpy(settings.rom, s.opts.rom);
    else
      std::fprintf(stderr, "settings: ROM path too long to remember (%zu characters)\n", std::strlen(s.opts.rom));
  }
  return kGoOn;
}

int LauncherAndSettings(StartUp &s) {
  KvLaunchOptions &o = s.opts;
  KvSettings &settings = *s.settings;
  g_kv_settings_game_writes = !o.qualify && !o.no_settings;
  if (o.qualify || o.no_settings) return kGoOn;
  if (o.launcher || (!o.rom_given && settings.skip_launcher == 0)) {
    const int r = KvLauncherRun(&settings, kKvSettingsFile, &g_kv_host.custom_video, g_kv_host.video_config);
    if (r == 0) return KV_EXIT_OK;
    if (r > 0) {
      s.rom_path = settings.rom;
      o.rom_given = true;
    }
  }
  // The remembered ROM is taken only when it is a regular file that opens (never opened
  // blocking: a FIFO there must not stall the start).
  if (!o.rom_given && !s.lang_set && settings.rom[0] && KvRegularFileReadable(settings.rom)) s.rom_path = settings.rom;
  if (!o.scale_given) o.scale = settings.window_scale >= 1 && settings.window_scale <= kScaleMax ? settings.window_scale : 3;
  if (!o.fullscreen_given) g_kv_host.fullscreen = settings.fullscreen;
  g_kv_host.linear_filter = settings.linear_filter != 0;
  g_kv_host.enable_audio = settings.enable_audio != 0;
  g_kv_host.output_rate = settings.output_rate;
  g_kv_host.volume = settings.volume;
  KvSettingsApply(&settings);
  // The player's widescreen toggle is the master switch: off shows the 256 x 224 picture
  // alone; on leaves the kind of wide picture to the video settings (the renderer's view
  // when "kv-video.ini" has Enabled=1, else the picture unit's margins of KV_WIDESCREEN).
  if (!settings.widescreen && !o.widescreen_given && g_kv_host.custom_video.enabled) {
    g_kv_host.custom_video.enabled = 0;
    std::fprintf(stderr, "widescreen: off in the settings; the renderer's view stays off\n");
  }
  return kGoOn;
}

int RomOfTheWorkingDirectory(StartUp &s) {
  if (s.rom_path && *s.rom_path) return kGoOn;
  if (!KvFindRom(KV_ROM_PROFILE_US, s_rom_name, sizeof s_rom_name)) {
    KvMacStartupError("no ROM: pass the path of your own copy, pick it in the launcher, or put it in the working "
                      "directory as a .sfc or .smc file without a copier header");
    return KV_EXIT_STARTUP;
  }
  s.rom_path = s_rom_name;
  return kGoOn;
}

int WindowSize(StartUp &s) {
  if (!s.opts.window_size_given) KvStartupWindowSize(s.opts.scale, &g_kv_host.window_width, &g_kv_host.window_height);
  return kGoOn;
}

int Rom(StartUp &s) {
  if (!KvRomIntake(s.rom_path)) return KV_EXIT_STARTUP;
  // The player asked for a packet patch this image cannot carry: say so over the picture too.
  if (g_kv_content_patch.kvpk_refused) kv_host_notice("PACKET PATCH NOT USED - NEEDS THE US CARTRIDGE");
  return kGoOn;
}

int Machine(StartUp &s) {
  g_snes = snes_init(g_ram);
  if (!g_snes) {
    KvMacStartupError("Out of memory creating the machine.");
    return KV_EXIT_STARTUP;
  }
  KvReadBeamSwitch();
  const bool legacy = g_kv_host.switches.beam_legacy || !g_kv_host_stages.charge_master_cycles;
  snes_set_master_clock_charge_hook(legacy ? nullptr : g_kv_host_stages.charge_master_cycles);
  g_interp_apu_driving = legacy ? 0 : 1;
  cart_set_master_clock_source(g_snes->cart, &g_master_cycles);
  g_ppu = g_snes->ppu;
  if (!snes_loadRom(g_snes, g_kv_host.rom_data, g_kv_host.rom_size)) {
    char msg[1400];
    std::snprintf(msg, sizeof msg, "Could not load cartridge '%s'.", s.rom_path);
    KvMacStartupError(msg);
    return KV_EXIT_STARTUP;
  }
  KvRomCartCopyChecks(g_snes->cart->rom, g_snes->cart->romSize);
  snes_reset(g_snes, 1);
  return kGoOn;
}

int DisplaySwitches(StartUp &s) {
  KvReadDisplaySwitches();
  g_kv_host.ws_extra = g_kv_host.switches.widescreen;
  g_kv_host.ninth = g_kv_host.switches.ninth;
  g_kv_host.host_map = g_kv_host.switches.host_map;
  if (s.opts.no_widescreen || g_kv_host.custom_video.enabled) {
    g_kv_host.ws_extra = 0;
    g_kv_host.host_map = false;
  }
  kv_ws_read_switches();
  // An extra-scenario file that was there and not used (its line is printed): said over the
  // picture too when the scenario is offered.
  if (g_kv_host.ninth && KvDuzuContentIgnored()) kv_host_notice("SCENARIO FILE NOT USED - SEE LOG");
  std::fprintf(stderr, "build: %s %s  margin_columns=%d ninth=%d hostmap=%d\n", __DATE__, __TIME__, g_kv_host.ws_extra,
               g_kv_host.ninth ? 1 : 0, g_kv_host.host_map ? 1 : 0);
  return kGoOn;
}

int FrameBuffer(StartUp &s) {
  g_kv_host.render_flags = 0;
  if (g_kv_host.switches.new_renderer) g_kv_host.render_flags |= 1;
  if (g_kv_host.switches.ws_lights) g_kv_host.render_flags |= 8;
  if (g_kv_host.ws_extra > 0) {
    g_kv_host.video_w = 256 + 2 * g_kv_host.ws_extra;
    if (!s.opts.window_size_given) g_kv_host.window_width = s.opts.scale * g_kv_host.video_w;
  }
  g_kv_host.video_pitch = g_kv_host.video_w * 4;
  g_kv_host.video_pixels = static_cast<uint32_t *>(std::calloc(size_t(g_kv_host.video_pitch) * kKvVideoRows, 1));
  if (!g_kv_host.video_pixels) {
    KvMacStartupError("Out of memory for the frame buffer.");
    return KV_EXIT_STARTUP;
  }
  if (g_kv_host.ws_extra > 0) {
    PpuSetExtraSpace(g_ppu, unsigned(g_kv_host.ws_extra));
    std::fprintf(stderr, "widescreen: %d px per side -> %dx%d\n", g_kv_host.ws_extra, g_kv_host.video_w, 224);
  }
  PpuBeginDrawing(g_ppu, g_kv_host.video_pixels, uint32_t(g_kv_host.video_pitch), kKvVideoRows, g_kv_host.render_flags);
  return kGoOn;
}

int RendererAndFonts(StartUp &) {
  const uint8_t *cart_rom = g_snes->cart->rom ? g_snes->cart->rom : g_kv_host.rom_data;
  const uint32_t cart_size = g_snes->cart->rom ? g_snes->cart->romSize : g_kv_host.rom_size;
  KvRendererInit(&g_kv_host.custom_renderer, cart_rom, cart_size, g_kv_host.rom_is_us);
  g_kv_host.custom_renderer.vram_revision = KvPpuVramRevision;
  if (g_kv_host.rom_is_us) {
    KvRomUnpackFonts();
    KvJourneyMenuInit(cart_rom, cart_size);
    KvDuzuBindMachine(g_ppu, g_ram);
    KvWorldGuestBindRom(cart_rom, cart_size);
    KvDispatchBindRom(cart_rom, cart_size);
  }
  g_kv_host.custom_renderer.population = &g_kv_host.population;
  g_kv_host.custom_renderer.world = g_kv_host.world;
  g_kv_host.custom_renderer.ninth_scenario = g_kv_host.ninth ? 1 : 0;
  return kGoOn;
}

int WorldOptions(StartUp &s) {
  // A switch that is not a number in range is ignored with a line; the settings decide.
  const KvSettings *settings = s.settings;
  int64_t v = 0;
  v = KvSwitchNumber(KvSw("KV_LARGE_MAPS"), &v) ? v : settings->large_maps;
  g_kv_host.large_maps = v >= 0 && v <= 5 ? int(v) : 0;
  v = KvSwitchNumber(KvSw("KV_TERRAIN_STYLE"), &v) ? v : settings->terrain_style;
  g_kv_host.terrain_style = v >= 0 && v <= 8 ? int(v) : 0;
  g_kv_host.land_type_pinned = KvSwitchNumber(KvSw("KV_LAND_TYPE"), &v);
  g_kv_host.land_type = g_kv_host.land_type_pinned ? int(v) : 0;
  return kGoOn;
}

int RendererCanvas(StartUp &) {
  KvViewport view{};
  KvVideoViewport(&view, &g_kv_host.custom_video, g_kv_host.window_width, g_kv_host.window_height);
  if (!KvRendererResize(&g_kv_host.custom_renderer, view)) return KV_EXIT_STARTUP;
  if (g_kv_host.custom_video.enabled)
    std::fprintf(stderr, "custom renderer: %s, %dx%d, core %d,%d\n", KvAspectName(g_kv_host.custom_video.aspect),
                 view.width, view.height, view.x, view.y);
  return kGoOn;
}

int CpuAndFrameRecord(StartUp &) {
  g_cpu = interp816_init(nullptr, g_kv_host_stages.bus_read ? g_kv_host_stages.bus_read : DefaultBusRead,
                         g_kv_host_stages.bus_write ? g_kv_host_stages.bus_write : DefaultBusWrite);
  if (!g_cpu) {
    KvMacStartupError("Out of memory creating the CPU.");
    return KV_EXIT_STARTUP;
  }
  kv_frame_attach_host();
  // The music worker's controls, for the save states, hooks, menus and reports below the shell.
  kv_music_fill_control(&g_kv_frame.music);
  // The host's widescreen composition: its scratch frames, the host map's surfaces and the
  // beam hooks (the watches run from those hooks).
  KvWsSwitches *ws = kv_ws_switches();
  ws->host_map = g_kv_host.host_map ? 1 : 0;
  ws->new_renderer = g_kv_host.switches.new_renderer ? 1 : 0;
  ws->force_legacy = g_kv_host.switches.force_legacy ? 1 : 0;
  ws->widen_lights = g_kv_host.switches.ws_lights ? 1 : 0;
  kv_ws_game_inputs()->terrain_style = g_kv_host.terrain_style;
  kv_ws_game_inputs()->land_type = g_kv_host.land_type;
  if (!kv_ws_attach(&g_kv_frame)) {
    KvMacStartupError("Out of memory for the widescreen margins.");
    return KV_EXIT_STARTUP;
  }
  g_kv_host.host_map = ws->host_map != 0;
  // Save states hold the game's own graphics: the land looks come out around a save and are
  // forgotten (not restored) when a state is loaded. While the host map is live the restored
  // music of a loaded state follows the guest's music bit.
  KvStateHostHooks state_hooks{};
  state_hooks.user = &g_kv_frame;
  state_hooks.save_unpatch = kv_ws_land_unpatch;
  state_hooks.save_repatch = kv_ws_land_repatch;
  state_hooks.load_reset = kv_ws_land_forget;
  state_hooks.host_map_live = kv_host_map_live_hook;
  KvStateSetHostHooks(KV_STATE_HOOKS_FRAME, &state_hooks);
  interp816_reset(g_cpu);
  kv_diag_startup();
  // The per-address hooks: menus, content paths, the simulation and the saved cities (whose
  // side files follow the game's own city saves and loads).
  kv_hooks_install(&g_kv_frame);
  return kGoOn;
}

int StateToStartFrom(StartUp &s) {
  const char *path = s.opts.load_state;
  if (!path) return kGoOn;
  if (!g_kv_host_stages.load_state(path)) return KV_EXIT_STARTUP;  // its line says why
  std::fprintf(stderr, "loaded state '%s', now at frame %llu\n", path,
               static_cast<unsigned long long>(g_kv_host.frames));
  return kGoOn;
}

int QualificationRun(StartUp &s) {
  if (!s.opts.qualify) return kGoOn;
  DiagnosticWorld();
  return g_kv_host_stages.run_qualification(s.opts.qualify);
}

int BatterySave(StartUp &) {
  Cart *cart = g_snes->cart;
  if (!cart->sram || !cart->sramSize) return kGoOn;
  // (the name leaves room for the side files' suffixes)
  bool too_long = false;
  if (KvSramChoosePath(RegionCodeForFingerprint(), g_kv_host.sram_path, sizeof g_kv_host.sram_path - 16, &too_long)) {
    if (KvSram_Open(cart->sram, cart->sramSize, g_kv_host.sram_path)) kv_city_side_files_open(g_kv_host.sram_path);
  } else if (too_long) {
    // A name that cannot be used is a refused battery save like any other: the player is told.
    KvSram_RefuseUnnamed(cart->sram, cart->sramSize);
  }
  return kGoOn;
}

int WindowAndMainLoop(StartUp &) {
  // SDL, audio, the main loop and the shutdown
  return g_kv_host_stages.run_window();
}

}  // namespace

int kv_host_main(int argc, char **argv) {
  using Step = int (*)(StartUp &);
  static constexpr Step kSteps[] = {
      StartFresh,                                                            // tests start many times
      Help,                  PlatformPaths,    VideoSettings,                // before anything is read
      MapGeneratorSelfTests, RomOfTheLanguage, StartupSwitches,  CommandLine,
      LaunchSettings,        LauncherAndSettings, RomOfTheWorkingDirectory, WindowSize,
      Rom,                   Machine,          DisplaySwitches,  FrameBuffer,
      RendererAndFonts,      WorldOptions,     RendererCanvas,   CpuAndFrameRecord,
      StateToStartFrom,      QualificationRun, BatterySave,
  };
  StartUp s{argc, argv, {}, nullptr, false, nullptr};
  for (Step step : kSteps)
    if (const int status = step(s); status != kGoOn) return status;
  return WindowAndMainLoop(s);
}
