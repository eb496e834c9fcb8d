// The host's panels and overlays on the SDL renderer: the menu canvas over the renderer, the
// map-selection preview's texture, the gift picker's panel texture, the clipboard outline and
// the order in which the main loop draws them after the game picture.
#pragma once

#include <SDL3/SDL.h>

#include "host/files/video_settings.h"
#include "host/menus/canvas.h"

// A menu canvas that draws on `renderer` (output size read now).
KvMenuCanvas kv_sdl_menu_canvas(SDL_Renderer *renderer);

// Everything the host draws over the picture this pass, in order: the map-selection preview
// with its hand, the build preview, the clipboard outline, then the settings menu or the gift
// picker, the replay menu and the host's notice. `view` is the pass's canvas, `destination` its place.
void kv_draw_host_overlays(SDL_Renderer *renderer, KvViewport view, KvVideoRect destination);

// Frees the preview's and the gift panel's textures and planes (before the renderer goes).
void kv_menu_draw_release(void);
