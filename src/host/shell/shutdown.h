// The end of a window's run: music worker, profiles, battery save, counters, SDL objects and
// the developer dumps (diag/dumps.h), in that order.
#pragma once

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_AudioStream;
struct KvFleet;
struct KvClipboard;
struct KvGpuFields;
struct KvGpuTerrain;
struct KvDevelopmentBatches;

// What the main loop owns and hands over at the end (null members are skipped).
struct KvShutdownContext {
  SDL_Window *window;
  SDL_Renderer *renderer;
  SDL_Texture *textures[4];
  SDL_AudioStream *main_thread_audio;  // destroyed here (the main thread opened it)
  bool music_thread_running;
  bool sdl_started;  // SDL_Quit is due
  // The simulation's and renderer's work records the main loop kept (null: none; the mouse
  // construction's job is the menus' record's, freed by kv_mouse_construction_reset).
  KvFleet *fleet;
  KvClipboard *clipboard;
  KvGpuFields *gpu_fields;
  KvGpuTerrain *gpu_terrain;
  KvDevelopmentBatches *development_batches;
};

// Runs the shutdown sequence once. Returns the run's exit status: 0, or 1 when a developer
// dump could not be written during the run.
int kv_shutdown_sequence(KvShutdownContext *context);
