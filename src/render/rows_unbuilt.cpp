// The row functions of the wide view as they stand until they are built (not in this
// build): the margins and the rows above and below the core are opaque black, the guest's
// edge columns are always kept, the HUD rows draw nothing, and a native capture takes the
// PPU line without a VRAM snapshot.
#include <algorithm>

#include "render/renderer_internal.h"

bool edge_has_overlay(Ppu *, int, int) { return true; }

void render_row(KvRendererState *s, Ppu *, const uint8_t *, int line) {
  const int row = s->core_y + line;
  if (!s->pixels || row < 0 || row >= s->height) return;
  uint32_t *out = s->pixels + size_t(row) * size_t(s->width);
  if (line < 0 || line >= 224) {
    std::fill(out, out + s->width, 0xFF000000u);
    return;
  }
  std::fill(out, out + s->core_x, 0xFF000000u);
  std::fill(out + s->core_x + 256, out + s->width, 0xFF000000u);
}

void capture_native_row(KvRendererState *s, Ppu *ppu, int output_row, int ppu_line) {
  if (!s->cache.rows || output_row < 0 || uint32_t(output_row) >= s->cache.height) return;
  s->cache.rows[output_row].w[KV_ROW_NATIVE_X] = uint32_t(s->core_x);
  KvNativePpuCapture(&s->cache, ppu, output_row, ppu_line);
}

void host_sprite_row(KvRendererState *, const Ppu *, int, const KvSelectorSprite *, int, uint32_t *) {}
void city_hud_row(KvRendererState *, Ppu *, const uint8_t *, int) {}
void KvRendererYearRow(KvRendererState *, const Ppu *, const uint8_t *, int, uint32_t *, int, int) {}
