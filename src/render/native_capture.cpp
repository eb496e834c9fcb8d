// Native capture of one PPU line into the terrain cache: register copies, the colour table
// and CGRAM, BG1-BG3 as fetched tile columns or as compact descriptors, and the objects as
// rendered pixels or as sliver descriptors.
#include <cstdio>

#include "render/renderer_internal.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/ppu_renderer_iface.h"

namespace {

// A background's character base is one nibble of the register, in steps of 4096 words: BG2 takes
// the high nibble, BG1 and BG3 the low one. With bg12nba 0x52, BG2 starts at word 0x5000 and BG1
// at 0x2000.
uint32_t char_base(const Ppu *p, int layer) {
  const uint8_t nba = layer < 2 ? p->bg12nba : p->bg34nba;
  return uint32_t((layer == 1 ? nba >> 4 : nba) & 15) * 4096u;
}

void capture_layer(const Ppu *p, uint32_t *words, int layer, int line, bool descriptors) {
  const uint32_t sc = p->bgsc[layer];
  const uint32_t scroll = p->hofs[layer];
  const uint32_t coarse = scroll - (scroll & 7);
  const uint32_t v = (uint32_t(line) + p->vofs[layer]) & 0xFFFF;
  const uint32_t base = char_base(p, layer);
  // The compact form stores only scroll and base addresses and fetches nothing here, so whoever
  // expands it needs the matching VRAM contents.
  if (descriptors) {
    words[0] = coarse & 0x3FF;
    words[1] = v & 0x3FF;
    words[2] = (sc >> 2) * 1024u;
    words[3] = base & 0xFFFF;
    words[4] = sc & 3;
    return;
  }
  // There are 33 columns because the fine scroll can push a 33rd into view: with fine scroll 5,
  // pixel 255 falls in column (255 + 5) / 8 = 32.
  for (uint32_t c = 0; c <= 32; c++) {
    const uint32_t x = 8 * c + coarse;
    // Word address of the map entry. For x = 264, v = 20 and sc = 0x11: column 1, plus 64 for tile
    // row 2, plus base 4096, plus 1024 for the right-hand screen, gives 5185.
    uint32_t a = ((x >> 3) & 0x1F) | ((v * 4) & 0x3E0) | ((sc << 8) & 0xFC00);
    if ((x & 0x100) && (sc & 1)) a += 1024;
    // The lower screens follow the upper ones, so they start 2048 words on when the map is also
    // two screens wide, else 1024.
    if ((sc & 2) && (v & 0x100)) a += (sc & 1) ? 2048 : 1024;
    const uint16_t entry = p->vram[a & 0x7FFF];
    const uint32_t r = (entry & 0x8000) ? 7 - (v & 7) : (v & 7);
    const uint32_t ca = r + base + (entry & 0x3FFu) * (layer == 2 ? 8u : 16u);
    uint32_t row = p->vram[ca & 0x7FFF];
    if (layer != 2) row |= uint32_t(p->vram[(ca + 8) & 0x7FFF]) << 16;
    // Vertical flip is already applied in the row choice. Horizontal flip is not, so the entry is
    // stored beside the bit planes.
    words[2 * c] = row;
    words[2 * c + 1] = entry;
  }
}

void capture(KvTerrainCache *cache, Ppu *p, int r, int line, bool descriptors) {
  if (!cache || !p || !cache->rows || !cache->native_rows || !cache->palette || !cache->overlays || r < 0 ||
      uint32_t(r) >= cache->height)
    return;
  KvRowChanges changes(cache, r, true);  // marks the row's records for the GPU when they changed
  uint32_t *n = cache->native_rows[r].w;
  KvCaptureRow &rec = cache->rows[r];
  // 1-2. Flags, and the objects as sliver descriptors when there are few enough.
  n[KV_NATIVE_FLAGS] = (p->renderFlags & 1) << 1 | ((p->bgmode >> 3) & 1) | uint32_t(descriptors) << 2;
  const KvObjSliver *list = nullptr;
  int count = 0;
  // Too many slivers, no snapshot or no descriptors all fall back to rendered pixels.
  const bool slivers = descriptors && KvObjSnapshot(p, &list, &count) && count <= int(KV_NATIVE_SLIVERS_MAX);
  if (slivers) {
    n[KV_NATIVE_FLAGS] |= 8u | uint32_t(count) << 8;
    for (int k = 0; k < count; k++) {
      // Thirty two-word slivers go into one layer stride: sliver 31 lands at n + 9 +
      // KV_NATIVE_LAYER_WORDS + 2.
      uint32_t *at = n + 9 + KV_NATIVE_LAYER_WORDS * uint32_t(k / 30) + 2 * uint32_t(k % 30);
      at[0] = list[k].word0;
      at[1] = list[k].word1;
    }
    static const bool diag = KvSwitchOn(KvSw("KV_GPU_NATIVE_OBJ_DIAG"));
    static bool reported = false;
    if (diag && !reported) {
      reported = true;
      std::fprintf(stderr, "[native object] GPU sliver descriptors enabled, capacity %u\n", unsigned(KV_NATIVE_SLIVERS_MAX));
    }
  } else {
    // Must run before the KvObjPixel reads below.
    KvObjMaterialize(p);
  }
  // 3. BG1, BG2, BG3.
  for (int layer = 0; layer < 3; layer++) {
    n[KV_NATIVE_FINE + layer] = p->hofs[layer] & 7;
    capture_layer(p, n + KV_NATIVE_LAYER + KV_NATIVE_LAYER_WORDS * uint32_t(layer), layer, line, descriptors);
  }
  // 4. Registers and the colour table.
  rec.w[KV_ROW_TM] = p->tm;
  rec.w[KV_ROW_TS] = p->ts;
  rec.w[KV_ROW_TMW] = p->tmw;
  rec.w[KV_ROW_TSW] = p->tsw;
  rec.w[KV_ROW_WINDOW_SEL] = uint32_t(p->w12sel) | uint32_t(p->w34sel) << 8 | uint32_t(p->wobjsel) << 16;
  rec.w[KV_ROW_WINDOW_LOGIC] = uint32_t(p->wbglog) | uint32_t(p->wobjlog) << 8;
  rec.w[KV_ROW_WINDOW_EDGES] = uint32_t(p->wh[0]) | uint32_t(p->wh[1]) << 8 | uint32_t(p->wh[2]) << 16 | uint32_t(p->wh[3]) << 24;
  rec.w[KV_ROW_FLAGS] = p->cgadsub;
  rec.w[KV_ROW_CGWSEL] = p->cgwsel;
  rec.w[KV_ROW_FIXED] = p->coldata;
  for (int v = 0; v < 32; v++) rec.w[KV_ROW_COLOUR_TABLE + v] = p->lut[v];
  // 5. CGRAM and the object words of the native columns.
  uint32_t *palette = cache->palette + size_t(r) * 256;
  // Only read here, so the row's native x must already be set.
  const uint32_t origin = rec.w[KV_ROW_NATIVE_X];
  KvTerrainOverlaysWritten(cache, r);
  uint32_t palette_diff = 0, object_diff = 0;
  for (int i = 0; i < 256; i++) {
    palette_diff |= palette[i] ^ p->cgram[i];
    palette[i] = p->cgram[i];
    // The sum wraps as unsigned: an origin of -8 puts pixels 0 to 7 far beyond the width, where
    // they are skipped, and pixel 8 in column 0. CGRAM is copied before this test, so it is
    // complete either way.
    const uint32_t column = origin + uint32_t(i);
    if (column >= cache->width) continue;
    uint32_t &obj = cache->overlays[(size_t(r) * cache->width + column) * 2 + 1];
    uint32_t v = 0;
    if (!slivers) {
      const uint32_t e = KvObjPixel(p, i);
      // Keeps the low byte, drops bits 8 to 11 and moves the rest down by four: 0x2345 becomes
      // 0x245.
      v = ((e >> 4) & 0x0FFFFF00u) | (e & 0xFF);
    }
    object_diff |= obj ^ v;
    obj = v;
  }
  KvTerrainMarkRow(cache, r, (palette_diff ? uint32_t(KV_CHANGED_PALETTE) : 0u) | (object_diff ? uint32_t(KV_CHANGED_OVERLAYS) : 0u));
}

}  // namespace

void KvNativePpuCapture(KvTerrainCache *cache, Ppu *ppu, int row, int line) { capture(cache, ppu, row, line, false); }

void KvNativePpuCaptureRaw(KvTerrainCache *cache, Ppu *ppu, int row, int line) {
  bool whole = false;
  if (cache && cache->resources && cache->rows && row >= 0 && uint32_t(row) < cache->height) {
    const uint64_t s = cache->rows[row].w[KV_ROW_SNAPSHOT];
    // Descriptors are used only if the row's offset is the start of a counted snapshot that fits
    // whole in the resources; otherwise the columns are fetched here. The first test keeps the
    // unsigned subtractions from wrapping.
    whole = s >= KV_RES_SNAPSHOTS && (s - KV_RES_SNAPSHOTS) % KV_RES_SNAPSHOT_WORDS == 0 &&
            (s - KV_RES_SNAPSHOTS) / KV_RES_SNAPSHOT_WORDS < cache->vram_snapshots &&
            s + KV_RES_SNAPSHOT_WORDS <= cache->resources_capacity;
  }
  capture(cache, ppu, row, line, whole);
}
