// Program entry: command line and start-up, from the arguments to a created, reset machine
// with an identified image; what follows (qualification run, window and main loop) is
// reached through the host's stages (KvHostStages below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/cpu.h"
#include "snes/snes.h"

// The usage text printed by "--help" (a newline follows it).
extern const char kKvUsageText[];

enum : int {
  KV_EXIT_OK = 0,
  KV_EXIT_STARTUP = 1,     // no ROM, unreadable ROM, unknown image, cartridge refused ...
  KV_EXIT_USAGE = 2,       // bad option values, invalid video settings, path preparation
  KV_EXIT_RUNAWAY = 3,     // the step-budget guard stopped a runaway guest
  KV_EXIT_VIDEO = 5,       // the window's texture or view could not follow a resize
  KV_EXIT_COVERAGE = 86,   // a guest address without translated code
};

// The launch options of the command line.
struct KvLaunchOptions {
  const char *rom;        // last argument that does not begin with "-"
  bool rom_given;
  int scale;              // window scale, 3 unless given
  bool scale_given;
  bool fullscreen_given;
  bool launcher;          // --mods / --launcher
  bool no_settings;
  bool window_size_given;
  bool no_widescreen;
  bool widescreen_given;  // --widescreen
  uint64_t qualify;       // 0 = none
  const char *load_state;
};
// Parses the main pass of the arguments (everything but --help and --video-config, which
// the caller handles first) into the options and the host globals. Returns -1 when start-up
// goes on, else the exit status (its message printed).
int KvParseArguments(int argc, char **argv, KvLaunchOptions *options);

// The window size for a scale, used by the start-up's window-size step (WindowSize in
// startup.cpp) when no --window-size was given.
void KvStartupWindowSize(int scale, int *width, int *height);

// The stages behind the start-up, each set to the host's own (startup.cpp); tests put
// theirs in place of one (the window, to stop before it). Without a beam driver or a bus
// bridge the start-up uses the machine's own beam and bus.
struct KvHostStages {
  SnesChargeHook charge_master_cycles;  // the host beam driver
  Interp816Read bus_read;               // the guest bus bridge
  Interp816Write bus_write;
  bool (*load_state)(const char *path);
  int (*run_qualification)(uint64_t frames);
  int (*run_window)(void);  // SDL, audio, main loop and shutdown; returns the exit status
};
extern KvHostStages g_kv_host_stages;

// Releases what a start-up created, each layer its own and in the reverse order of their
// creation (the menus, the frame record and the save-state hooks, the added menus' hold on the
// ROM, then the host record with the machine, the content patch and the side files), and puts
// every global back to its start value (tests run start-up many times).
void KvHostReleaseGlobals(void);

// The program: start-up and, through the host's stages, the run. Returns the exit status.
int kv_host_main(int argc, char **argv);
inline int KvHostMain(int argc, char **argv) { return kv_host_main(argc, argv); }
