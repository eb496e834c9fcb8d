// The window run: its SDL objects, the helpers of one pass and the pass itself, which reads
// as its twelve phases (each a function below with its contract):
//   1. PushScriptedEvents  2. HandleEvents  3. ViewUpkeep  4. GpuTerrainUpkeep
//   5. GatherInput  6. PassSettings  7. BetweenFrames  8. RunGuestFrames  9. AfterFrames
//   10. FeedAudio  11. PresentAndPace  12. FinishPass
#include "host/shell/main_loop.h"
#include "host/menus/menu_state.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "host/diag/dumps.h"
#include "host/diag/run_reports.h"
#include "host/diag/scripted_input.h"
#include "host/shell/scripted_events.h"
#include "host/shell/shutdown.h"
#include "host/frame/executor.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/lanes.h"
#include "host/widescreen/widescreen.h"
#include "host/files/host_state.h"
#include "host/files/ini.h"
#include "host/files/platform.h"
#include "host/frame/save_state.h"
#include "host/shell/audio_output.h"
#include "host/shell/audio_start.h"
#include "host/shell/input.h"
#include "host/shell/keybinds.h"
#include "host/shell/loop_rules.h"
#include "host/shell/music_thread.h"
#include "host/shell/pacing.h"
#include "host/hooks/hooks.h"
#include "host/menus/frame_hooks.h"
#include "host/menus/notices.h"
#include "host/menus/gift_picker.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/replay_menu.h"
#include "host/menus/settings_menu.h"
#include "host/shell/menu_draw.h"
#include "host/shell/mouse.h"
#include "host/files/sram_file.h"
#include "host/startup.h"
#include "host/files/startup_switches.h"
#include "render/gpu_terrain.h"
#include "render/render_services.h"
#include "sim/city/city.h"
#include "snes/apu.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

KvShellObserver s_observer{};

uint64_t MasterCycles(void) { return g_master_cycles; }
bool MusicRunningHook(void *) { return KvMusicRunning(); }
void MusicStopHook(void *) { KvMusicStop(); }
// The game's music command and music switch reach the PCM player of the restored music (which answers
// the command itself while no worker runs, so the game's own music is then left alone).
uint8_t MusicCommandHook(void *, uint8_t command) { return static_cast<uint8_t>(KvMusicCommand(command)); }
void MusicEnabledHook(void *, int on) { KvMusicEnabled(on != 0); }
uint64_t SdlCounter(void) { return SDL_GetPerformanceCounter(); }

// The window's picture as the renderer shows it, written as a PPM picture.
bool write_renderer_ppm(SDL_Renderer *renderer, const char *path, std::string *why = nullptr) {
  auto fail = [&](const char *text) {
    if (why) *why = text;
    return false;
  };
  int w = 0, h = 0;
  if (!renderer || !path || !SDL_GetCurrentRenderOutputSize(renderer, &w, &h) || w <= 0 || h <= 0)
    return fail("no picture to write");
  std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(w) * size_t(h)]());
  if (!pixels) return fail("no memory for the picture");
  SDL_Surface *read = SDL_RenderReadPixels(renderer, nullptr);
  if (!read) return fail("the window's picture could not be read");
  SDL_Surface *argb = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(read);
  if (!argb) return fail("the window's picture could not be read");
  const int rows = argb->h < h ? argb->h : h;
  const int cols = argb->w < w ? argb->w : w;
  for (int y = 0; y < rows; y++)
    std::memcpy(&pixels[size_t(y) * size_t(w)], static_cast<const uint8_t *>(argb->pixels) + size_t(y) * size_t(argb->pitch),
                size_t(cols) * 4);
  SDL_DestroySurface(argb);
  return kv_dump_argb_ppm(path, pixels.get(), w, h, why);
}

// Everything the window run owns between start and shutdown.
struct Shell {
  SDL_Window *window = nullptr;
  SDL_Renderer *renderer = nullptr;
  SDL_Texture *texture = nullptr;
  int texture_w = 0, texture_h = 0;
  KvAudioOutput audio{};
  KvAudioMode audio_mode = KvAudioMode::Silent;
  std::unique_ptr<KvAudioFeed> feed = std::make_unique<KvAudioFeed>();
  KvShellToggles toggles{};
  KvVideoRect destination{};
  KvViewport view{};
  KvPacer pacer{};
  int capture_w = 0, capture_h = 0;  // canvas size of the last live capture
  bool keybinds = false;
  bool quit = false;
  int status = KV_EXIT_OK;

  // Switches read once.
  bool fast_forward_always = false;
  int test_batch = 0;
  bool skip_native = true;
  uint64_t exit_at = 0;
  double estimate_ms = 0;

  // Title counters.
  uint64_t title_displayed = 0, title_guest = 0, title_start = 0;

  // GPU paths: the terrain pass (KV_GPU_TERRAIN, default on; off for the run after a
  // failure) and the field backend installed in the simulation.
  bool gpu_terrain_enabled = true;
  bool gpu_terrain_tried = false;
  bool first_presented = false;  // the passes are made after it: their start can take seconds
  KvGpuTerrain *gpu_terrain = nullptr;
  KvGpuFields *gpu_fields = nullptr;
};

double MsSince(uint64_t start) {
  return double(SDL_GetPerformanceCounter() - start) * 1000.0 / double(SDL_GetPerformanceFrequency());
}

SDL_Texture *CreateStreamingTexture(SDL_Renderer *renderer, int w, int h) {
  SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, g_kv_host.linear_filter ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  return t;
}

// The view of this pass: the renderer's canvas with the custom view on, else the PPU
// picture with its widescreen columns.
KvViewport PassView(void) {
  if (g_kv_host.custom_video.enabled) return KvRendererView(&g_kv_host.custom_renderer);
  KvViewport v{};
  KvVideoViewport(&v, nullptr, 0, 0);
  v.width = g_kv_host.video_w;
  v.height = 224;
  v.x = g_kv_host.ws_extra;
  return v;
}

// FIT TO SCREEN: the widescreen view with aspect Fit at the top left, the PPU's own margins
// dropped, the window maximised and the video settings saved.
void FitToScreen(Shell *sh) {
  int ow = 0, oh = 0;
  SDL_GetCurrentRenderOutputSize(sh->renderer, &ow, &oh);
  KvVideoCaptureScale(&g_kv_host.custom_video, ow, oh, sh->view);
  if (!g_kv_host.custom_video.enabled) {
    kv_drop_ppu_margins();
    KvRendererResetHistory(&g_kv_host.custom_renderer);
  }
  g_kv_host.custom_video.enabled = 1;
  g_kv_host.custom_video.aspect = KV_ASPECT_FIT;
  g_kv_host.custom_video.centered = 0;
  SDL_MaximizeWindow(sh->window);
  if (!KvVideoSave(&g_kv_host.custom_video, g_kv_host.video_config))
    std::fprintf(stderr, "settings: could not save fit-to-screen preference\n");
}

// Phase 3, view upkeep: a waiting fit-to-screen request, the city zoom, the render output
// size, the custom view's canvas and texture, and the destination rectangle. False when a
// resize failed (the loop ends).
bool ViewUpkeep(Shell *sh) {
  if (kv_menu_take_fit_screen()) FitToScreen(sh);
  // KV_CITY_ZOOM is read on every pass: a value that is not one positive number is passed
  // over quietly.
  g_kv_host.custom_renderer.zoom = KvVideoCityZoom(&g_kv_host.custom_video, KvSwitchText(KvSw("KV_CITY_ZOOM")),
                                                   KvRendererView(&g_kv_host.custom_renderer));
  int ow = 0, oh = 0;
  SDL_GetCurrentRenderOutputSize(sh->renderer, &ow, &oh);
  if (g_kv_host.custom_video.enabled) {
    if (g_kv_host.custom_video.aspect == KV_ASPECT_FIT &&
        (g_kv_host.custom_video.fit_scale <= 0 || g_kv_host.custom_video.fit_pixel_aspect <= 0))
      KvVideoCaptureScale(&g_kv_host.custom_video, ow, oh, KvRendererView(&g_kv_host.custom_renderer));
    KvViewport want{};
    KvVideoViewport(&want, &g_kv_host.custom_video, ow, oh);
    if (!g_kv_menus.menu_open &&
        (want.width != g_kv_host.custom_renderer.width || want.height != g_kv_host.custom_renderer.height)) {
      SDL_Texture *t = CreateStreamingTexture(sh->renderer, want.width, want.height);
      if (!t || !KvRendererResize(&g_kv_host.custom_renderer, want)) {
        if (t) SDL_DestroyTexture(t);
        std::fprintf(stderr, "Unable to resize widescreen surface: %s\n", SDL_GetError());
        return false;
      }
      SDL_DestroyTexture(sh->texture);
      sh->texture = t;
      sh->texture_w = want.width;
      sh->texture_h = want.height;
      std::fprintf(stderr, "custom resize: %dx%d -> %dx%d core %d,%d\n", ow, oh, want.width, want.height, want.x,
                   want.y);
    }
  }
  sh->view = PassView();
  sh->destination = KvVideoDestination(ow, oh, sh->view);
  return true;
}

// Input word 1 through the mouse UI's modal filter (US image).
uint16_t ModalInput(uint16_t word) { return g_kv_host.rom_is_us ? KvMouseUiModalInput(g_ram, word, false) : word; }

// The gift picker's pad: newly pressed directions move the selection, X closes it, B or Start
// chooses; the buttons held when it closes stay the picker's until released.
void GiftPickerPad(uint16_t pad) {
  const uint16_t pressed = kv_menu_gift_pad_pressed(pad);
  const int dx = (pressed & kKvPadLeft) ? -1 : (pressed & kKvPadRight) ? 1 : 0;
  const int dy = (pressed & kKvPadUp) ? -1 : (pressed & kKvPadDown) ? 1 : 0;
  if (dx || dy) kv_menu_gift_move(dx, dy);
  bool closed = false;
  if (pressed & kKvPadX) {
    kv_menu_close();
    closed = true;
  } else if (pressed & (kKvPadB | kKvPadStart)) {
    kv_debug_gift_choose(g_kv_menus.debug_gift_selected);
    closed = true;
  }
  if (closed) kv_menu_gift_own_buttons(pad);
}

void ConstructionSpare(void *, double deadline_ticks) { poll_mouse_construction_until(uint64_t(deadline_ticks)); }

// A save state is being loaded: the gift picker and its borrowed slot, the city tools, the
// construction job, the pointer and the dialog kind start afresh.
void StateLoadReset(void *) {
  kv_debug_gift_reset();
  kv_mouse_reset();
  kv_mouse_construction_reset();
  kv_menu_forget_pointer();
}

// The beam driver's pointer sprite: the game's hand at the pointer while it is shown.
bool PointerPlace(void *, uint8_t *oam_low, uint8_t *oam_high) {
  if (!g_kv_host.rom_is_us || !g_kv_menus.ui_mouse_pointer.shown || !g_kv_menus.mouse_enabled || g_kv_menus.menu_open)
    return false;
  uint16_t words[256];
  for (int i = 0; i < 256; ++i) words[i] = uint16_t(oam_low[2 * i] | oam_low[2 * i + 1] << 8);
  const int32_t slot =
      KvMouseUiCursorPlace(g_ram, words, oam_high, g_kv_menus.ui_mouse_pointer.x, g_kv_menus.ui_mouse_pointer.y);
  if (slot < 0) return false;
  for (int i = 0; i < 256; ++i) {
    oam_low[2 * i] = uint8_t(words[i]);
    oam_low[2 * i + 1] = uint8_t(words[i] >> 8);
  }
  return true;
}

// Phase 4 (and again at the end of phase 6), GPU terrain start and deferral: the pass is made
// once while the custom view is on (with the field backend beside it), as soon as the first
// frame is on the screen, and every pass tells the renderer whether to defer.
void GpuTerrainUpkeep(Shell *sh) {
  if (g_kv_host.custom_video.enabled && sh->gpu_terrain_enabled && g_kv_menus.gpu_terrain_enabled && !sh->gpu_terrain &&
      !sh->gpu_terrain_tried && sh->first_presented) {
    sh->gpu_terrain_tried = true;
    sh->gpu_terrain = KvGpuTerrainCreate(sh->renderer, g_kv_host.linear_filter ? 1 : 0);
    if (!sh->gpu_terrain) {
      std::fprintf(stderr, "[gpu terrain] unavailable; retaining CPU renderer\n");
      sh->gpu_terrain_enabled = false;
    } else if (!KvSwitchOn(KvSw("KV_GPU_FIELDS_REFERENCE"))) {
      sh->gpu_fields = KvGpuFieldsCreate(sh->renderer);
      if (sh->gpu_fields) {
        const KvStencilBackend backend = KvGpuFieldsBackend(sh->gpu_fields, KvSwitchOn(KvSw("KV_GPU_LAND")));
        KvWorldGuestSetStencilBackend(&backend);
      }
    }
  }
  const bool defer =
      sh->gpu_terrain && sh->gpu_terrain_enabled && g_kv_menus.gpu_terrain_enabled && g_kv_host.custom_video.enabled;
  if (defer == bool(g_kv_host.custom_renderer.defer_terrain)) return;
  if (!KvRendererDeferTerrain(&g_kv_host.custom_renderer, defer)) {
    std::fprintf(stderr, "[gpu terrain] capture allocation failed; retaining CPU renderer\n");
    sh->gpu_terrain_enabled = false;
  }
}

void SaveStateKey(char slot, bool save) {
  char path[32];
  kv_save_state_name(path, sizeof path, slot);
  const unsigned long long frame = g_kv_host.frames;
  // A failure has already said why in its one "state: ..." line; the bar tells the player.
  if (save) {
    if (save_state(path)) std::fprintf(stderr, "[state] saved slot %c -> %s at frame %llu\n", slot, path, frame);
    else kv_host_notice(kKvNoticeStateNotSaved);
  } else {
    if (load_state(path))
      std::fprintf(stderr, "[state] loaded slot %c <- %s, now at frame %llu\n", slot, path,
                   static_cast<unsigned long long>(g_kv_host.frames));
    else kv_host_notice(kKvNoticeStateNotLoaded);
  }
}

// Phase 2, events: SDL's queue drained into the quit flag, the mouse handlers and the key
// handlers (the function keys, the settings menu, the save-state keys).
void HandleEvents(Shell *sh, bool scripted) {
  const bool key_events = kv_key_events_set();
  const bool timed = kv_perf_timing();
  SDL_Event ev;
  for (;;) {
    const uint64_t poll_start = timed ? SDL_GetPerformanceCounter() : 0;
    const bool got = SDL_PollEvent(&ev);
    if (timed) {
      const double ms = MsSince(poll_start);
      if (ms > 20.0)
        std::fprintf(stderr, "[perf] SDL_PollEvent took %.1f ms (event 0x%x/%u) at frame %llu\n", ms,
                     got ? unsigned(ev.type) : 0u, 0u, static_cast<unsigned long long>(g_kv_host.frames));
    }
    if (!got) break;
    if (ev.type == SDL_EVENT_QUIT || ev.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) {
      sh->quit = true;
      continue;
    }
    if (ev.type != SDL_EVENT_KEY_DOWN) {
      if (!scripted) {
        const KvMouseView mv{sh->window, sh->renderer, sh->view, sh->destination};
        kv_mouse_event(&mv, &ev);
      }
      continue;
    }
    if (scripted && (!key_events || ev.key.repeat)) continue;
    const KvKeyAction act = kv_key_down(&sh->toggles, int(ev.key.scancode), ev.key.repeat, ev.key.mod,
                                        g_kv_host.rom_is_us, g_kv_host.frames, g_ram);
    if (act.toggle_fullscreen) {
      g_kv_host.fullscreen = sh->toggles.fullscreen ? 1 : 0;
      SDL_SetWindowFullscreen(sh->window, sh->toggles.fullscreen);
    }
    if (act.save_slot >= 0) {
      // Save and load take the music lock around the machine; after a load the worker
      // starts again from the loaded APU.
      SaveStateKey(char(act.save_slot), act.save);
    }
  }
}

// This pass's keyboard: KV_KEY_HOLDS, an empty table for scripted runs, or SDL's own.
const bool *PassKeyboard(bool scripted, bool *holds_table) {
  static uint8_t holds[SDL_SCANCODE_COUNT];
  if (kv_key_holds_state(g_kv_host.frames, holds, sizeof holds)) {
    for (int i = 0; i < SDL_SCANCODE_COUNT; ++i) holds_table[i] = holds[i] != 0;
    return holds_table;
  }
  if (scripted) {
    std::memset(holds_table, 0, SDL_SCANCODE_COUNT * sizeof(bool));
    return holds_table;
  }
  return SDL_GetKeyboardState(nullptr);
}

// The window's developer dumps: KV_RENDER_DUMP_AT (once, at the first pass at or after that
// frame, with a save state first when KV_RENDER_STATE_PATH names one) and KV_DUMP_DIR with
// KV_DUMP_INTERVAL (every N-th pass; the window's picture with KV_DUMP_RENDERER, else the
// guest's). A file that cannot be written is reported and counted; the run goes on.
void DeveloperDumps(Shell *sh) {
  static int64_t dump_at = -2;
  if (dump_at == -2) {
    int64_t n = -1;
    dump_at = KvSwitchNumber(KvSw("KV_RENDER_DUMP_AT"), &n) ? n : -1;
  }
  if (dump_at >= 0 && g_kv_host.frames >= uint64_t(dump_at)) {
    dump_at = -1;
    const char *state = KvSwitchText(KvSw("KV_RENDER_STATE_PATH"));
    if (state && *state && !save_state(state)) kv_dump_failed();
    const char *e = KvSwitchText(KvSw("KV_RENDER_DUMP_PATH"));
    const char *path = e && *e ? e : "render_dump.ppm";
    if (std::string why; write_renderer_ppm(sh->renderer, path, &why)) {
      std::fprintf(stderr, "[KV_RENDER_DUMP] wrote %s at frame %llu\n", path,
                   static_cast<unsigned long long>(g_kv_host.frames));
    } else {
      std::fprintf(stderr, "[KV_RENDER_DUMP] cannot write %s: %s\n", path, why.c_str());
      kv_dump_failed();
    }
  }
  static uint64_t interval = kv_dump_interval_switch();
  const char *dir = kv_dump_dir_switch();
  if (dir && interval > 0) {
    static uint64_t pass = 0;
    if (pass++ % uint64_t(interval) == 0) {
      char path[1100];
      if (kv_dump_frame_path(path, sizeof path, dir, "frame_", g_kv_host.frames, ".ppm")) {
        std::string why;
        const bool ok = KvSwitchOn(KvSw("KV_DUMP_RENDERER")) ? write_renderer_ppm(sh->renderer, path, &why)
                                                              : write_ppm(path, &why);
        if (!ok) {
          std::fprintf(stderr, "KV_DUMP_DIR: cannot write %s: %s\n", path, why.c_str());
          kv_dump_failed();
        }
      }
    }
  }
}

// KV_LIVE_CAPTURE: the canvas as "<value>-<w>x<h>.ppm" whenever its size changed.
void LiveCapture(Shell *sh) {
  const char *prefix = KvSwitchText(KvSw("KV_LIVE_CAPTURE"));
  if (!prefix || !*prefix || !g_kv_host.custom_video.enabled) return;
  const int w = g_kv_host.custom_renderer.width, h = g_kv_host.custom_renderer.height;
  if (w == sh->capture_w && h == sh->capture_h) return;
  sh->capture_w = w;
  sh->capture_h = h;
  char path[1100];
  const int n = std::snprintf(path, sizeof path, "%s-%dx%d.ppm", prefix, w, h);
  if (n <= 0 || size_t(n) >= sizeof path) return;
  if (std::string why; !write_ppm(path, &why))
    std::fprintf(stderr, "KV_LIVE_CAPTURE: cannot write %s: %s\n", path, why.c_str());
}

// KV_MENU_PREVIEW: five passes after start the output is written to "menu_preview.ppm" and
// the loop ends. True when it ended.
bool MenuPreviewDump(Shell *sh) {
  if (!g_kv_menus.menu_preview) return false;
  const int32_t before = kv_menu_preview_countdown_step();
  if (before > 1) return false;
  if (write_renderer_ppm(sh->renderer, "menu_preview.ppm"))
    std::fprintf(stderr, "[KV_MENU_PREVIEW] dumped menu_preview.ppm\n");
  else
    std::fprintf(stderr, "[KV_MENU_PREVIEW] failed to dump menu_preview.ppm\n");
  sh->quit = true;
  return true;
}

// The frame texture from the GPU terrain pass when the frame has deferred pixels; null
// otherwise, and after a failure, which puts the run on the CPU resolvers for good.
SDL_Texture *GpuFrame(Shell *sh) {
  if (!sh->gpu_terrain || !sh->gpu_terrain_enabled || !g_kv_menus.gpu_terrain_enabled ||
      !g_kv_host.custom_video.enabled || !g_kv_host.custom_renderer.defer_terrain ||
      g_kv_host.custom_renderer.cache.deferred_count == 0)
    return nullptr;
  KvGpuTerrainDisplaySize(sh->gpu_terrain, sh->destination.w, sh->destination.h);
  SDL_Texture *t = KvGpuTerrainDraw(sh->gpu_terrain, &g_kv_host.custom_renderer);
  if (t) return t;
  std::fprintf(stderr, "[gpu terrain] dispatch failed; reverting to CPU renderer\n");
  sh->gpu_terrain_enabled = false;
  KvRendererDeferTerrain(&g_kv_host.custom_renderer, false);  // resolves the frame's markers on the CPU
  return nullptr;
}

// Draws the pass and presents it; returns the time of the present in milliseconds.
double Draw(Shell *sh) {
  const bool sdl_diag = KvSwitchOn(KvSw("KV_SDL_DIAG")) && g_kv_host.frames % 60 == 0;
  bool filled = false, locked = false;
  void *dst = nullptr;
  int pitch = 0, copied = 0;
  kv_mouse_draw_clipboard();
  SDL_Texture *picture = GpuFrame(sh);
  if (!picture && sh->texture && SDL_LockTexture(sh->texture, nullptr, &dst, &pitch)) {
    locked = true;
    auto *out = static_cast<uint8_t *>(dst);
    if (g_kv_host.custom_video.enabled && g_kv_host.custom_renderer.pixels) {
      const int w = std::min(sh->texture_w, int(g_kv_host.custom_renderer.width));
      const int h = std::min(sh->texture_h, int(g_kv_host.custom_renderer.height));
      for (int y = 0; y < h; ++y)
        std::memcpy(out + size_t(y) * size_t(pitch),
                    g_kv_host.custom_renderer.pixels + size_t(y) * size_t(g_kv_host.custom_renderer.width),
                    size_t(w) * 4);
      copied = h;
    } else if (g_kv_host.video_pixels) {
      const int w = std::min(sh->texture_w, g_kv_host.video_w);
      for (int y = 0; y < 224 && y < sh->texture_h; ++y, ++copied) {
        std::memcpy(
            out + size_t(y) * size_t(pitch),
            reinterpret_cast<const uint8_t *>(g_kv_host.video_pixels) + size_t(y) * size_t(g_kv_host.video_pitch),
            size_t(w) * 4);
        kv_ppu_view_hud_row(reinterpret_cast<uint32_t *>(out + size_t(y) * size_t(pitch)), y, w, g_kv_host.ws_extra);
      }
    }
    SDL_UnlockTexture(sh->texture);
    filled = true;
  }
  if (!picture) picture = sh->texture;
  SDL_SetRenderDrawColor(sh->renderer, 0, 0, 0, 255);
  SDL_RenderClear(sh->renderer);
  if (filled)
    SDL_SetTextureScaleMode(sh->texture, g_kv_host.linear_filter && !g_kv_host.custom_renderer.map_select_visible
                                             ? SDL_SCALEMODE_LINEAR
                                             : SDL_SCALEMODE_NEAREST);
  const bool hold_black = g_kv_frame.city_presentation_pending && g_ram[0x0014] == 0;
  if (!hold_black && picture) {
    const SDL_FRect d{float(sh->destination.x), float(sh->destination.y), float(sh->destination.w),
                      float(sh->destination.h)};
    SDL_RenderTexture(sh->renderer, picture, nullptr, &d);
  }
  LiveCapture(sh);
  kv_draw_host_overlays(sh->renderer, sh->view, sh->destination);
  DeveloperDumps(sh);
  MenuPreviewDump(sh);
  if (s_observer.before_present) s_observer.before_present(s_observer.user, sh->renderer, g_kv_host.frames);
  if (sdl_diag) {
    const char *e = SDL_GetError();
    std::fprintf(stderr, "[sdl] lock=%d pitch=%d expect=%d copy=%d err=%s\n", int(locked), pitch,
                 (g_kv_host.custom_video.enabled ? sh->texture_w : g_kv_host.video_w) * 4, copied, e ? e : "");
  }
  const uint64_t present_start = SDL_GetPerformanceCounter();
  const bool presented = SDL_RenderPresent(sh->renderer);
  sh->first_presented = sh->first_presented || presented;
  if (sdl_diag) {
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(sh->renderer, &ow, &oh);
    const char *e = SDL_GetError();
    std::fprintf(stderr, "[sdl] present=%d out=%dx%d same_renderer=%d err=%s\n", int(presented), ow, oh,
                 int(SDL_GetRenderer(sh->window) == sh->renderer), e ? e : "");
  }
  return MsSince(present_start);
}

void UpdateTitle(Shell *sh, bool fast_forward) {
  const uint64_t now = SDL_GetPerformanceCounter();
  const double seconds = double(now - sh->title_start) / double(SDL_GetPerformanceFrequency());
  if (seconds < 1.0) return;
  char title[128];
  kv_window_title(title, sizeof title, sh->title_displayed, sh->title_guest, seconds, fast_forward);
  SDL_SetWindowTitle(sh->window, title);
  kv_perf_second_summary(double(sh->title_displayed) / seconds,
                         double(sh->title_guest) / (seconds * 60.0988));
  sh->title_displayed = sh->title_guest = 0;
  sh->title_start = now;
}

// ---- The pass and its phases ----

// What the phases of one pass hand on to each other.
struct PassState {
  KvPassTimes times{};         // the profile row of this pass
  uint64_t start = 0;          // performance counter at the start of the pass
  bool scripted = false;       // KV_SCRIPTED_INPUT: neither the player's keys nor mouse count
  const bool *keys = nullptr;  // this pass's keyboard by scancode (lives until the next pass)
  uint16_t pad = 0;            // the pad word ORed into input word 1, held through the batch
  bool fast_forward = false;   // KV_FAST_FORWARD or Tab held
  int count = 0;               // guest frames wanted this pass
  int ran = 0;                 // guest frames run
};

// Phase 1, scripted events: the scripted SDL events due at this pass go into SDL's queue,
// placed against this pass's window, output and destination.
void PushScriptedEvents(Shell *sh) {
  KvScriptedView sv{};
  SDL_GetWindowSize(sh->window, &sv.window_w, &sv.window_h);
  SDL_GetCurrentRenderOutputSize(sh->renderer, &sv.output_w, &sv.output_h);
  sv.canvas_w = sh->view.width;
  sv.canvas_h = sh->view.height;
  sv.dest_x = float(sh->destination.x);
  sv.dest_y = float(sh->destination.y);
  sv.dest_w = float(sh->destination.w);
  sv.dest_h = float(sh->destination.h);
  kv_push_scripted_events(SDL_GetWindowID(sh->window), &sv);
}

// Phase 5, input: the keyboard, the mouse, the fast cursor and the joypad give the pad word,
// which the menus' modality filters (nothing while a menu is open or the mouse blocks input,
// the buttons the gift picker still owns removed); the scripted masks and the freezes go in
// and input word 1 takes the word through the mouse UI's modal filter.
void GatherInput(Shell *sh, PassState *p) {
  static bool holds_table[SDL_SCANCODE_COUNT];
  p->keys = PassKeyboard(p->scripted, holds_table);
  if (!sh->keybinds) sh->keybinds = KvKeybindsInit();
  {
    const KvMouseView mv{sh->window, sh->renderer, sh->view, sh->destination};
    kv_mouse_frame(&mv, p->keys);
  }
  if (g_kv_menus.fast_cursor_enabled) kv_fast_cursor_step(p->keys, g_kv_menus.fast_cursor_step, g_ram);
  const uint16_t raw_pad = p->scripted ? 0 : kv_joypad_word(p->keys, sh->keybinds);
  if (g_kv_menus.debug_gift_open) GiftPickerPad(raw_pad);
  kv_menu_gift_release_buttons(raw_pad);  // released buttons are the game's again
  uint16_t pad = g_kv_menus.menu_open ? 0 : uint16_t(raw_pad & ~g_kv_menus.debug_gift_pad_owned);
  pad = kv_keyboard_pan(p->keys, sh->keybinds, pad);
  if (!g_kv_menus.menu_open) pad = kv_mouse_pad(pad, kv_keyboard_pan_latched());
  kv_shell_game_inputs();
  if (kv_mouse_blocks_input() || g_kv_menus.menu_open) pad = 0;
  if (g_kv_menus.escape_back_frames > 0) pad |= g_kv_menus.escape_back_input;
  apply_frame_input(g_kv_host.frames);
  apply_freezes();
  g_snes->input1 = ModalInput(uint16_t(g_snes->input1 | pad));
  p->pad = pad;
  p->times.input_ms = MsSince(p->start);
}

// Phase 6, pass settings: the frame count, the music milestone, the wait lane, the scroll
// multiplier, the keyboard pan's camera move, the vehicles' full view and the GPU terrain
// pass once more.
void PassSettings(Shell *sh, PassState *p) {
  const bool *keys = p->keys;
  const bool shift = keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT];
  const bool ctrl = keys[SDL_SCANCODE_LCTRL] || keys[SDL_SCANCODE_RCTRL];
  p->fast_forward = sh->fast_forward_always || keys[SDL_SCANCODE_TAB];
  const uint32_t mouse_buttons = kv_mouse_buttons();
  p->count =
      kv_frames_per_pass(g_kv_menus.drag_turbo, mouse_buttons, p->fast_forward, shift, ctrl, sh->test_batch);
  KvMusicCityMilestone(uint32_t(KvPopulationMusicMilestone(&g_kv_host.population)));
  g_kv_frame.wait_lane_enabled = p->fast_forward ? 1 : 0;
  g_kv_frame.scroll_multiplier = kv_scroll_multiplier(host_map_screen_live(&g_kv_frame), g_kv_menus.menu_open != 0,
                                                      ctrl, shift, KvSwitchText(KvSw("KV_SCROLL_MULTIPLIER")));
  kv_keyboard_pan_move(keys, g_kv_frame.scroll_multiplier);
  KvVehicles_FullView(g_kv_host.custom_renderer.pan_x != 0.0 || g_kv_host.custom_renderer.pan_y != 0.0);
  GpuTerrainUpkeep(sh);
}

// Phase 7, between frames: the gift borrowed from a full queue goes back, the city tools do
// their work, the construction takes its slice.
void BetweenFrames(void) {
  kv_menu_gift_tick(g_ram);
  kv_mouse_between_frames();
  poll_mouse_construction();
}

// Phase 8, guest frames: the batch (none while a menu is open or a construction is worked
// off), then the skip flags cleared. False when the opcode guard tripped (the loop ends).
bool RunGuestFrames(Shell *sh, PassState *p) {
  const uint64_t emu_start = SDL_GetPerformanceCounter();
  const bool fast_forward = p->fast_forward;
  const int count = p->count;
  bool guard = false;
  const bool tab_release_test = !kv_key_holds_set() && !sh->fast_forward_always && !p->scripted;
  if (!g_kv_menus.menu_open && !g_kv_menus.build_work && count >= 1) {
    for (int i = 0;; ++i) {
      const double elapsed = MsSince(emu_start);
      bool released = false;
      if (i > 0 && fast_forward && tab_release_test) {
        SDL_PumpEvents();
        released = !SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_TAB];
      }
      const bool last = kv_batch_frame_is_last(i, count, released, sh->test_batch != 0, sh->estimate_ms, elapsed);
      const bool skip = fast_forward && !last;
      g_kv_frame.skip_custom_frame = skip ? 1 : 0;
      KvPpuSkipPixels(skip && sh->skip_native ? 1 : 0);
      KvPpuSkipObjects(sh->skip_native && skip ? 1 : 0);
      const bool timed = kv_perf_timing() && g_kv_frame_profile.clock;
      g_kv_frame_profile.custom_frame_ms = 0;
      KvPpuMeasurePixels(timed ? g_kv_frame_profile.clock : nullptr, g_kv_frame_profile.ms_per_tick);
      if (!g_kv_menus.fast_cursor_enabled) kv_mouse_guest_cursor();
      kv_replay_free_step(g_ram, g_kv_host.frames);
      const uint64_t t0 = SDL_GetPerformanceCounter();
      KvGpuFieldsPoll(sh->gpu_fields);
      if (!run_one_frame()) {
        std::fprintf(stderr, "frame %llu: opcode guard tripped (hang/runaway) -- stopping\n",
                     static_cast<unsigned long long>(g_kv_host.frames));
        guard = true;
        break;
      }
      ++p->ran;
      sh->estimate_ms = MsSince(t0);
      if (timed) {
        g_kv_perf_custom_ms += g_kv_frame_profile.custom_frame_ms;
        g_kv_perf_native_ms += KvPpuPixelMilliseconds();
      }
      kv_menu_escape_back_step();
      if (last || i + 1 >= count) break;
      apply_frame_input(g_kv_host.frames);
      g_snes->input1 = ModalInput(uint16_t(g_snes->input1 | p->pad));
      if (g_kv_menus.build_work) break;
    }
  }
  KvPpuSkipPixels(0);
  KvPpuSkipObjects(0);
  KvPpuMeasurePixels(nullptr, 0);
  g_kv_frame.skip_custom_frame = 0;
  p->times.emu_ms = MsSince(emu_start);
  return !guard;
}

// Phase 9, after the frames: the battery save's tick, the notices, the developer traces.
void AfterFrames(Shell *sh) {
  KvSram_Tick();
  // A city stored while the battery save is refused is lost at quit: the player is told.
  if (KvSram_TakeRefusedWrite()) kv_host_notice(kKvNoticeBatterySaveOff);
  kv_host_notice_tick();
  kv_developer_traces(sh->estimate_ms);
}

// Phase 10, audio: the music worker learns the guest time, or the stream is fed from the
// S-DSP (silent while a menu is open).
void FeedAudio(Shell *sh, PassState *p) {
  const uint64_t audio_start = SDL_GetPerformanceCounter();
  if (sh->audio_mode == KvAudioMode::MusicThread) {
    KvMusicGuestFrame(kv_music_guest_time(g_master_cycles),
                      g_kv_menus.menu_open && !g_kv_menus.debug_gift_open);
  } else if (sh->audio_mode == KvAudioMode::MainThreadFeed) {
    kv_audio_feed_frame(sh->feed.get(), &sh->audio, g_snes->apu->dsp, p->ran, g_kv_menus.menu_open != 0,
                        g_kv_host.frames, KvSwitchOn(KvSw("KV_AUDIO_DEBUG")) ? stderr : nullptr);
  }
  p->times.audio_ms = MsSince(audio_start);
}

// Phase 11, presentation and pacing: the picture drawn and presented, then the wait for the
// next deadline, whose spare time less a millisecond goes to a running construction.
void PresentAndPace(Shell *sh, PassState *p) {
  const uint64_t draw_start = SDL_GetPerformanceCounter();
  p->times.present_ms = Draw(sh);
  p->times.draw_ms = MsSince(draw_start) - p->times.present_ms;
  const uint64_t sleep_start = SDL_GetPerformanceCounter();
  kv_pacer_wait(&sh->pacer, g_kv_menus.build_work ? ConstructionSpare : nullptr, nullptr);
  p->times.sleep_ms = MsSince(sleep_start);
}

// Phase 12, end of the pass: the profile rows, the title once a second, the stop conditions
// (the quit flag, KV_PERF_EXIT_AT). False ends the loop.
bool FinishPass(Shell *sh, PassState *p) {
  sh->title_displayed++;
  sh->title_guest += uint64_t(p->ran);
  if (s_observer.after_pass) s_observer.after_pass(s_observer.user, p->ran, g_kv_host.frames);
  kv_perf_pass(&p->times, p->ran);
  UpdateTitle(sh, p->fast_forward);
  if (sh->quit) return false;
  return !(sh->exit_at >= 1 && g_kv_host.frames >= sh->exit_at);
}

// One pass of the loop, as its phases. False ends the loop; a failed resize and a guard stop
// leave their exit status.
bool Pass(Shell *sh) {
  PassState p{};
  p.start = SDL_GetPerformanceCounter();
  p.scripted = kv_scripted_input_active();
  PushScriptedEvents(sh);         //  1. scripted events into SDL's queue
  HandleEvents(sh, p.scripted);   //  2. SDL's queue to the key, mouse and quit handlers
  if (!ViewUpkeep(sh)) {          //  3. view upkeep
    sh->status = KV_EXIT_VIDEO;
    return false;
  }
  GpuTerrainUpkeep(sh);           //  4. the GPU terrain pass
  GatherInput(sh, &p);            //  5. input, through the menus' modality
  PassSettings(sh, &p);           //  6. frame count, music, scroll, pan
  BetweenFrames();                //  7. gift queue, city tools, construction slice
  if (!RunGuestFrames(sh, &p)) {  //  8. guest frames
    sh->status = KV_EXIT_RUNAWAY;
    return false;
  }
  AfterFrames(sh);                //  9. battery save, notices, traces
  FeedAudio(sh, &p);              // 10. audio
  PresentAndPace(sh, &p);         // 11. drawing, presentation, pacing
  return FinishPass(sh, &p);      // 12. profile, title, stop conditions
}

// A window run that ends during its start: the SDL objects made so far go and SDL stops.
// Nothing ran, so there is nothing to report and no battery save to flush.
void StartupFailed(const KvShutdownContext *made) {
  if (made->renderer) SDL_DestroyRenderer(made->renderer);
  if (made->window) SDL_DestroyWindow(made->window);
  SDL_Quit();
}

}  // namespace

void kv_shell_install_music_hooks(KvFrameHost *host) {
  host->hooks.music_running = MusicRunningHook;
  host->hooks.music_stop = MusicStopHook;
  host->hooks.music_command = MusicCommandHook;
  host->hooks.music_enabled = MusicEnabledHook;
}

void kv_shell_clear_music_hooks(KvFrameHost *host) {
  host->hooks.music_running = nullptr;
  host->hooks.music_stop = nullptr;
  host->hooks.music_command = nullptr;
  host->hooks.music_enabled = nullptr;
}

void kv_shell_set_observer(const KvShellObserver *observer) { s_observer = observer ? *observer : KvShellObserver{}; }

int kv_shell_run_window(void) {
  bool audio_ok = false;
  if (!KvSdlInitVideoAndAudio(g_kv_host.enable_audio, &audio_ok)) return KV_EXIT_STARTUP;
  Shell sh;
  sh.toggles.fullscreen = g_kv_host.fullscreen != 0;
  KvShutdownContext end{};
  end.sdl_started = true;

  sh.window = SDL_CreateWindow("Plexa Vantor", g_kv_host.window_width, g_kv_host.window_height,
                               SDL_WINDOW_RESIZABLE | (g_kv_host.fullscreen ? SDL_WINDOW_FULLSCREEN : 0));
  if (!sh.window) {
    startup_sdl_failure("SDL_CreateWindow failed");
    StartupFailed(&end);
    return KV_EXIT_STARTUP;
  }
  end.window = sh.window;
  KvSetWindowIcon(sh.window);
  // KV_GPU_TERRAIN=0 refuses the GPU device: the ordinary renderer and the CPU resolvers. The
  // settings menu's start values read it (its GPU TERRAIN row turns the pass off and on later).
  kv_settings_menu_startup();
  sh.gpu_terrain_enabled = g_kv_menus.gpu_terrain_enabled != 0;
  if (sh.gpu_terrain_enabled) sh.renderer = KvGpuTerrainRenderer(sh.window);
  if (!sh.renderer) sh.renderer = vizazudide_sdl_create_renderer(sh.window);
  if (!sh.renderer) {
    startup_sdl_failure("SDL_CreateRenderer failed");
    StartupFailed(&end);
    return KV_EXIT_STARTUP;
  }
  end.renderer = sh.renderer;
  const char *rname = SDL_GetRendererName(sh.renderer);
  std::fprintf(stderr, "renderer: %s\n", rname ? rname : "?");
  sh.texture_w = g_kv_host.custom_video.enabled ? g_kv_host.custom_renderer.width : g_kv_host.video_w;
  sh.texture_h = g_kv_host.custom_video.enabled ? g_kv_host.custom_renderer.height : 224;
  sh.texture = CreateStreamingTexture(sh.renderer, sh.texture_w, sh.texture_h);
  if (!sh.texture) {
    startup_sdl_failure("SDL_CreateTexture failed");
    StartupFailed(&end);
    return KV_EXIT_STARTUP;
  }

  // Audio: the APU bridge first (port traffic goes straight to the APU until a worker runs),
  // then the start-up choice. The host owns the stream whoever feeds it.
  KvMusicInstallBridge(MasterCycles);
  kv_shell_install_music_hooks(&g_kv_frame);
  KvAudioStartOptions ao{};
  ao.enable_audio = g_kv_host.enable_audio && audio_ok;
  ao.is_us = g_kv_host.rom_is_us;
  ao.output_rate = g_kv_host.output_rate;
  ao.volume = g_kv_host.volume;
  ao.milestone_class = uint32_t(KvPopulationMusicMilestone(&g_kv_host.population));
  ao.music_command = g_ram[0x0008];
  ao.restored_enabled = !host_map_screen_live(&g_kv_frame) || (g_ram[0x0195] & 0x08) != 0;
  sh.audio_mode = kv_audio_start(&sh.audio, g_snes->apu, ao);

  // The menus and the mouse: the executor's hooks, the construction's clock (the menu's start
  // values were read before the renderer was made).
  kv_replay_startup();
  g_kv_frame.hooks.pointer_place = PointerPlace;
  kv_mouse_construction_clock(SDL_GetPerformanceCounter, SDL_GetPerformanceFrequency(), kv_perf_timing);
  // The window's part of a state load, beside start-up's (the patches, the hooks' state).
  KvStateHostHooks state_hooks{};
  state_hooks.load_reset = StateLoadReset;
  state_hooks.load_finish = [](void *) { kv_mouse_build_clear(); };
  KvStateSetHostHooks(KV_STATE_HOOKS_SHELL, &state_hooks);

  // Switches of the loop, read once.
  const KvLoopSwitches loop = kv_loop_switches_read();
  sh.fast_forward_always = loop.fast_forward_always;
  sh.test_batch = loop.test_batch;
  sh.skip_native = loop.skip_native;
  sh.exit_at = loop.exit_at;
  kv_run_reports_open();
  // The battery save's file could not be used (its line is on standard error): saving is off.
  if (KvSram_Refused()) kv_host_notice(kKvNoticeBatterySaveOff);

  sh.view = PassView();
  kv_pacer_start(&sh.pacer, kv_pacer_sdl_clock());
  sh.title_start = SDL_GetPerformanceCounter();
  // The frame engine's wall clock (the development batches' time allowance): SDL's while the
  // window runs.
  g_kv_frame.clock = SdlCounter;
  g_kv_frame.clock_frequency = SDL_GetPerformanceFrequency();
  while (Pass(&sh)) {
  }
  g_kv_frame.clock = kv_monotonic_clock;
  g_kv_frame.clock_frequency = kKvMonotonicClockFrequency;

  kv_mouse_construction_reset();
  kv_menu_draw_release();
  g_kv_frame.hooks.pointer_place = nullptr;
  KvStateSetHostHooks(KV_STATE_HOOKS_SHELL, nullptr);
  kv_menu_set_open(false);

  // Shutdown. The host owns the audio stream whoever fed it: the sequence stops the worker
  // first (KvMusicStop never touches the stream), then destroys the stream.
  end.textures[0] = sh.texture;
  end.gpu_fields = sh.gpu_fields;
  end.gpu_terrain = sh.gpu_terrain;
  end.music_thread_running = KvMusicRunning();
  end.main_thread_audio = sh.audio.stream;
  end.development_batches = g_kv_frame.development_batches;
  g_kv_frame.development_batches = nullptr;
  end.fleet = kv_ws_fleet_take();
  end.clipboard = kv_menu_clipboard();
  const int end_status = kv_shutdown_sequence(&end);
  // The worker reads the stream field until the sequence has stopped it.
  sh.audio.stream = nullptr;
  kv_shell_clear_music_hooks(&g_kv_frame);
  return sh.status != KV_EXIT_OK ? sh.status : end_status;
}
