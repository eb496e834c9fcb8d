// The SDL menu canvas, the preview and gift-panel textures, and the order of the host's
// overlays after the game picture.
#include "host/shell/menu_draw.h"
#include "host/menus/menu_state.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/frame/lanes.h"
#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "host/menus/gift_picker.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/notices.h"
#include "host/menus/previews.h"
#include "host/menus/replay_menu.h"
#include "host/menus/settings_menu.h"
#include "host/shell/mouse.h"
#include "snes/ppu.h"

// ---- The canvas over the SDL renderer -----------------------------------------------------------

namespace {

// Draws the host's panels over the finished game picture. Each pass, kv_draw_host_overlays paints
// the map preview straight through SDL, then hands the tools, menus and notice a KvMenuCanvas
// whose callbacks get the renderer back as their user pointer. The preview and the gift panel each
// keep a streaming texture in file-level state between passes. A texture is remade when its size
// changes, and the preview's is refilled only when what it shows has changed. kv_menu_draw_release
// drops both textures, and drawing afterwards builds them again.
SDL_Renderer *R(void *user) { return static_cast<SDL_Renderer *>(user); }
void Color(void *u, uint8_t r, uint8_t g, uint8_t b, uint8_t a) { SDL_SetRenderDrawColor(R(u), r, g, b, a); }
void Fill(void *u, float x, float y, float w, float h) {
  const SDL_FRect f{x, y, w, h};
  SDL_RenderFillRect(R(u), &f);
}
void Outline(void *u, float x, float y, float w, float h) {
  const SDL_FRect f{x, y, w, h};
  SDL_RenderRect(R(u), &f);
}
void Line(void *u, float x0, float y0, float x1, float y1) { SDL_RenderLine(R(u), x0, y0, x1, y1); }
void Blend(void *u, bool alpha) { SDL_SetRenderDrawBlendMode(R(u), alpha ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE); }
// A negative width or height removes the clip; a size of zero is still set as a rectangle.
void Clip(void *u, int x, int y, int w, int h) {
  if (w < 0 || h < 0) {
    SDL_SetRenderClipRect(R(u), nullptr);
    return;
  }
  const SDL_Rect r{x, y, w, h};
  SDL_SetRenderClipRect(R(u), &r);
}

}  // namespace

// The callbacks are given by position, so their order must follow KvMenuCanvas's fields. Fill and
// Outline share a signature, and swapping them would still compile. A null renderer gives a 0 by 0
// canvas.
KvMenuCanvas kv_sdl_menu_canvas(SDL_Renderer *renderer) {
  int w = 0, h = 0;
  if (renderer) SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
  return KvMenuCanvas{renderer, w, h, Color, Fill, Outline, Line, Blend, Clip};
}

// ---- The map-selection preview ---------------------------------------------------------------

namespace {

// cells and reveal are planes of w * h bytes that must match the texture's size. revision tells
// which map the planes hold; frame and palette tell what the texture was last filled with.
struct PreviewTexture {
  SDL_Texture *texture = nullptr;
  std::vector<uint8_t> cells, reveal;
  int w = 0, h = 0;
  uint32_t revision = 0;
  int32_t frame = -1;
  uint32_t palette[KV_RENDER_PREVIEW_COLOURS] = {};
};
PreviewTexture s_preview;

// Only the height is remembered, so reuse of the texture relies on every layout having the same
// panel width.
struct GiftPanel {
  SDL_Texture *texture = nullptr;
  int h = 0;
  bool ready = false;
  std::vector<uint8_t> icons = std::vector<uint8_t>(kKvGiftIconsBytes);
  std::vector<uint32_t> pixels;
};
GiftPanel s_gift;

void DrawMapSelectionPreview(SDL_Renderer *renderer, KvViewport view, KvVideoRect d) {
  const KvMapgenPreview &p = g_kv_host.custom_renderer.map_preview;
  if (!p.valid || !p.source || !g_kv_host.custom_renderer.map_select_visible) return;
  int ow = 0, oh = 0;
  SDL_GetCurrentRenderOutputSize(renderer, &ow, &oh);
  // PreviewStep in mouse.cpp hit-tests with this same function and arguments, so a change made on
  // one side only would part the clicks from the picture.
  const KvFRect r = map_selection_preview_rect(ow, oh, view, d, g_kv_menus.preview_expanded);
  int w, h;
  kv_preview_texture_size(r, &w, &h);
  if (!s_preview.texture || w != s_preview.w || h != s_preview.h) {
    // The new texture is made before the old one goes. If that fails, the old texture, planes and
    // size still agree, and the next pass tries again.
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!t) return;
    SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST);
    if (s_preview.texture) SDL_DestroyTexture(s_preview.texture);
    s_preview.texture = t;
    s_preview.cells.assign(size_t(w) * size_t(h), 0);
    s_preview.reveal.assign(size_t(w) * size_t(h), 0);
    s_preview.w = w;
    s_preview.h = h;
    s_preview.revision = 0;
    s_preview.frame = -1;
  }
  bool fill = true;
  // A new revision rasters the planes again and always refills. Otherwise the fill is skipped when
  // counter and colours are unchanged: the mouse step holds the counter at 90 once the reveal has
  // run, so a finished preview costs no upload until a colour changes.
  if (p.revision != s_preview.revision) {
    kv_mapgen_preview_raster(&p, s_preview.cells.data(), s_preview.reveal.data(), uint32_t(w), uint32_t(h));
    s_preview.revision = p.revision;
  } else if (p.counter == s_preview.frame &&
             !std::memcmp(s_preview.palette, g_kv_host.custom_renderer.preview_colors, sizeof s_preview.palette)) {
    fill = false;
  }
  if (fill) {
    void *pixels = nullptr;
    int pitch = 0;
    if (!SDL_LockTexture(s_preview.texture, nullptr, &pixels, &pitch)) return;
    // SDL gives the pitch in bytes and an ARGB8888 pixel takes four, hence pitch / 4. A row may be
    // longer than w pixels.
    kv_preview_fill(static_cast<uint32_t *>(pixels), pitch / 4, s_preview.cells.data(), s_preview.reveal.data(), w, h,
                    g_kv_host.custom_renderer.preview_colors, p.counter);
    SDL_UnlockTexture(s_preview.texture);
    s_preview.frame = p.counter;
    std::memcpy(s_preview.palette, g_kv_host.custom_renderer.preview_colors, sizeof s_preview.palette);
  }
  // Expanded, the preview stands alone: the clear blacks out the whole output, including the game
  // picture already drawn.
  if (g_kv_menus.preview_expanded) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
  }
  const SDL_FRect dst{r.x, r.y, r.w, r.h};
  SDL_RenderTexture(renderer, s_preview.texture, nullptr, &dst);
  // The game's hand at the pointer, its hot spot on pixel (1, 1).
  if (!g_kv_menus.ui_mouse_pointer.shown || !KvMouseUiPointerScreen(g_ram) || g_kv_menus.middle_pan.active || !g_ppu)
    return;
  // Output pixels per canvas pixel: a 256-wide view shown 1024 wide gives sx = 4, so each hand
  // pixel becomes a 4-wide block. An empty view falls back to 1 instead of dividing by zero.
  const float sx = view.width > 0 ? float(d.w) / view.width : 1, sy = view.height > 0 ? float(d.h) / view.height : 1;
  // The size is rounded up so that a fractional width is not cut short: 300.5 clips at 301.
  const SDL_Rect clip{int(r.x), int(r.y), int(std::ceil(r.w)), int(std::ceil(r.h))};
  SDL_SetRenderClipRect(renderer, &clip);
  for (int py = 0; py < 16; ++py)
    for (int px = 0; px < 16; ++px) {
      const uint32_t c = KvRendererHandPixel(g_ppu, px, py);
      if (!c) continue;
      SDL_SetRenderDrawColor(renderer, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255);
      const SDL_FRect f{float(g_kv_menus.preview_cursor_x) + (px - 1) * sx,
                        float(g_kv_menus.preview_cursor_y) + (py - 1) * sy, sx, sy};
      SDL_RenderFillRect(renderer, &f);
    }
  // Without this, the overlays drawn next would be cut to the preview's rectangle.
  SDL_SetRenderClipRect(renderer, nullptr);
}

// ---- The gift picker -------------------------------------------------------------------------

void RenderGiftPicker(SDL_Renderer *renderer, KvViewport view, KvVideoRect d) {
  // The icons are decoded from the ROM until that succeeds once, then kept. Until then no panel is
  // drawn.
  if (!s_gift.ready) s_gift.ready = KvDebugGiftIcons(s_gift.icons.data(), g_kv_host.rom_data, g_kv_host.rom_size);
  if (!s_gift.ready || view.width <= 0 || view.height <= 0) return;
  const KvDebugGiftLayoutRect l = KvDebugGiftLayout(view.width, view.height);
  // Here the old texture goes first. If creation fails, the null pointer makes the next pass try
  // again, whatever height is stored.
  if (!s_gift.texture || s_gift.h != l.h) {
    if (s_gift.texture) SDL_DestroyTexture(s_gift.texture);
    s_gift.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, l.w, l.h);
    if (!s_gift.texture) return;
    SDL_SetTextureScaleMode(s_gift.texture, SDL_SCALEMODE_NEAREST);
    s_gift.h = l.h;
  }
  uint32_t palette[16];
  for (int i = 0; i < 16; ++i) {
    // Colours 128 to 143 of CGRAM, five bits per channel with red lowest. For c = 0x7C1F, red and
    // blue are both t[31] and green is t[0]. Without a PPU all sixteen entries are opaque black.
    const uint16_t c = g_ppu ? g_ppu->cgram[128 + i] : 0;
    const uint8_t *t = g_ppu ? g_ppu->lut : nullptr;
    palette[i] = 0xFF000000u | (t ? uint32_t(t[c & 31]) << 16 | uint32_t(t[(c >> 5) & 31]) << 8 | t[(c >> 10) & 31] : 0);
  }
  // Zeroed every pass, so nothing of the previous panel remains where the new one draws nothing.
  s_gift.pixels.assign(size_t(l.w) * size_t(l.h), 0);
  kv_debug_gift_panel(s_gift.pixels.data(), l.h, s_gift.icons.data(), palette,
                      g_kv_host.custom_renderer.clip_font.ready ? g_kv_host.custom_renderer.clip_font.bytes : nullptr,
                      g_kv_menus.debug_gift_selected);
  SDL_UpdateTexture(s_gift.texture, nullptr, s_gift.pixels.data(), l.w * 4);
  const float sx = float(d.w) / view.width, sy = float(d.h) / view.height;
  const SDL_FRect dst{l.x * sx + d.x, l.y * sy + d.y, l.w * sx, l.h * sy};
  SDL_RenderTexture(renderer, s_gift.texture, nullptr, &dst);
  if (!g_kv_menus.debug_gift_pointer || !g_ppu) return;
  for (int py = 0; py < 16; ++py)
    for (int px = 0; px < 16; ++px) {
      const uint32_t c = KvRendererCityHandPixel(g_ppu, px, py);
      if (!c) continue;
      SDL_SetRenderDrawColor(renderer, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255);
      // Unlike the preview's cursor, this one is in canvas pixels, so it is scaled and then moved
      // by the picture's origin: x = 100 with sx = 4 and d.x = 20 lands at 420. The hand's pixel
      // (0, 0) sits on that point.
      const SDL_FRect f{float((g_kv_menus.debug_gift_mouse_x + px) * sx + d.x),
                        float((g_kv_menus.debug_gift_mouse_y + py) * sy + d.y), sx, sy};
      SDL_RenderFillRect(renderer, &f);
    }
}

}  // namespace

// Later calls cover earlier ones, so the notice ends up above everything else. The gift picker
// shows only while menu_open is also set, and then takes the settings menu's place; the replay
// menu depends on its own flag alone.
void kv_draw_host_overlays(SDL_Renderer *renderer, KvViewport view, KvVideoRect d) {
  if (!renderer) return;
  DrawMapSelectionPreview(renderer, view, d);
  KvMenuCanvas canvas = kv_sdl_menu_canvas(renderer);
  if (host_map_screen_live(&g_kv_frame) && !g_kv_menus.menu_open)
    kv_mouse_draw_tools(&canvas, view, d);
  if (g_kv_menus.menu_open) {
    if (g_kv_menus.debug_gift_open) RenderGiftPicker(renderer, view, d);
    else render_settings_menu(&canvas);
  }
  if (g_kv_menus.replay_open) render_replay_menu(&canvas);
  kv_host_notice_render(&canvas);
}

// The gift icons and their ready flag survive, since they come from the ROM and not from the
// renderer. The preview is reset completely, so its planes are rastered anew.
void kv_menu_draw_release(void) {
  if (s_preview.texture) SDL_DestroyTexture(s_preview.texture);
  s_preview = PreviewTexture{};
  if (s_gift.texture) SDL_DestroyTexture(s_gift.texture);
  s_gift.texture = nullptr;
  s_gift.h = 0;
}
