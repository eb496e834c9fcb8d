// The game in a window: SDL, the window with its icon and title, the renderer and the
// streaming texture, the audio path, the main loop (input, guest frames, audio, drawing,
// pacing) and the shutdown. Registered as the start-up's windowed stage.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct KvFrameHost;

// Runs the windowed game after start-up; returns the exit status: 0 after a quit or
// KV_PERF_EXIT_AT, KV_EXIT_STARTUP when SDL, the window, the renderer or the texture cannot
// be made, KV_EXIT_RUNAWAY after the step-budget guard, KV_EXIT_VIDEO when a texture or view
// resize fails.
int kv_shell_run_window(void);

// An observer of the loop (tests and tools): called with the renderer after drawing and
// before presenting, and at the end of every pass with the guest frames that pass ran.
struct KvShellObserver {
  void *user;
  void (*before_present)(void *user, SDL_Renderer *renderer, uint64_t frames);
  void (*after_pass)(void *user, int guest_frames, uint64_t frames);
};
// Installs (or with null removes) the observer.
void kv_shell_set_observer(const KvShellObserver *observer);

// The frame executor's music hooks (the worker's state and stop, the game's music command at
// $00:9882 and its music switch at $01:A9C4), installed before the first frame and cleared
// after the shutdown.
void kv_shell_install_music_hooks(KvFrameHost *host);
void kv_shell_clear_music_hooks(KvFrameHost *host);
