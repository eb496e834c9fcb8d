// Widescreen configuration of the PPU: extra columns, per-layer margin policies, HUD split
// and object shift, overlay surfaces and captures, layer capture, line enhancer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "snes/ppu.h"
#include "snes/ppu_internal.h"
#include "base/env_switch.h"

// Stores the widescreen settings in the Ppu and answers which anchor band applies to a line;
// nothing is drawn here. Setting the extra space clears all margin policies, so policies must be
// set after it, and the side widths are limited by the space reserved before. An overlay needs a
// bound surface and a capture rectangle, which are kept separately per slot. Most setters clamp,
// mask or ignore bad arguments, while the overlay calls report them by returning false.
void PpuResetLayerPolicies(Ppu *p) {
  p->clampMask = p->mirrorMask = p->repeatMask = 0;
  std::memset(p->clampBand, 0, sizeof p->clampBand);
  std::memset(p->repeatBand, 0, sizeof p->repeatBand);
  std::memset(p->stretchBand, 0, sizeof p->stretchBand);
  std::memset(p->anchorBand, 0, sizeof p->anchorBand);
  std::memset(p->marginGap, 0, sizeof p->marginGap);
  std::memset(p->viewportInset, 0, sizeof p->viewportInset);
  p->windowExpansion = p->windowExpansionMode = 0;
}
// The sum is 3 masks, 24 bytes of bands, 32 of anchor bands, 8 each for gaps and insets, and 2 for
// window expansion. Resizing one of these arrays stops the build here.
static_assert(3 + sizeof(Ppu::clampBand) * 3 + sizeof(Ppu::anchorBand) + sizeof(Ppu::marginGap) +
                      sizeof(Ppu::viewportInset) + 2 ==
                  77,
              "margin policies are 77 bytes");

void PpuSetExtraSpace(Ppu *p, unsigned n) {
  uint16_t v = uint16_t(std::min(n, unsigned(PPU_MAX_EXTRA)));
  p->extraAlloc = p->extraLeft = p->extraRight = v;
  PpuResetLayerPolicies(p);
}

// Reserves the space but leaves both sides closed until PpuSetExtraSideSpace opens them.
void PpuSetExtraSpaceCentered(Ppu *p, unsigned n) {
  p->extraAlloc = uint16_t(std::min(n, unsigned(PPU_MAX_EXTRA)));
  p->extraLeft = p->extraRight = 0;
  PpuResetLayerPolicies(p);
}

void PpuSetExtraSideSpace(Ppu *p, int left, int right, int side) {
  p->extraLeft = uint16_t(std::clamp(left, 0, int(p->extraAlloc)));
  p->extraRight = uint16_t(std::clamp(right, 0, int(p->extraAlloc)));
  p->sideSpace = uint8_t(std::clamp(side, 0, 16));
}

int PpuWsExtraOverride(void) {
  static int cached = -2;
  // -2 means the switch has not been read yet and -1 that it gives no number, so it is read once
  // and later changes have no effect.
  if (cached == -2) {
    int64_t n = 0;
    cached = KvSwitchNumber(KvSw("VIZAZUDIDE_WS_EXTRA"), &n) ? int(std::min<int64_t>(n, PPU_MAX_EXTRA)) : -1;
  }
  return cached;
}

void PpuSetWidescreenLayerClamp(Ppu *p, uint8_t mask) { p->clampMask = mask; }
void PpuSetWidescreenLayerMirror(Ppu *p, uint8_t mask) { p->mirrorMask = mask; }
void PpuSetWidescreenLayerRepeat(Ppu *p, uint8_t mask) { p->repeatMask = mask; }

static void setBand(uint8_t band[4][2], int layer, int first, int end) {
  if (layer < 0 || layer > 3) return;
  band[layer][0] = uint8_t(first);
  band[layer][1] = uint8_t(end);
}
void PpuSetWidescreenLayerClampBand(Ppu *p, int layer, int first, int end) { setBand(p->clampBand, layer, first, end); }
void PpuSetWidescreenLayerRepeatBand(Ppu *p, int layer, int first, int end) { setBand(p->repeatBand, layer, first, end); }
void PpuSetWidescreenLayerStretchBand(Ppu *p, int layer, int first, int end) { setBand(p->stretchBand, layer, first, end); }

void PpuSetWidescreenLayerAnchorBandSlot(Ppu *p, int slot, int layer, int firstLine, int endLine, int firstCol, int endCol) {
  if (slot < 0 || slot > 1 || layer < 0 || layer > 3) return;
  uint8_t *a = p->anchorBand[slot][layer];
  // An empty line range, an empty column range or a first column of 0 clears the slot, and
  // ppu_anchorBandFor never matches a zeroed slot.
  if (endLine > firstLine && firstCol != 0 && firstCol < endCol) {
    a[0] = uint8_t(firstLine);
    a[1] = uint8_t(endLine);
    a[2] = uint8_t(firstCol);
    a[3] = uint8_t(endCol);
  } else {
    a[0] = a[1] = a[2] = a[3] = 0;
  }
}
void PpuSetWidescreenLayerAnchorBand(Ppu *p, int layer, int firstLine, int endLine, int firstCol, int endCol) {
  PpuSetWidescreenLayerAnchorBandSlot(p, 0, layer, firstLine, endLine, firstCol, endCol);
}

void PpuSetWidescreenLayerMarginGap(Ppu *p, int layer, int left, int right) {
  if (layer < 0 || layer > 3) return;
  p->marginGap[layer][0] = uint8_t(left);
  p->marginGap[layer][1] = uint8_t(right);
}
void PpuSetWidescreenLayerViewportInset(Ppu *p, int layer, int left, int right) {
  if (layer < 0 || layer > 3) return;
  p->viewportInset[layer][0] = uint8_t(left);
  p->viewportInset[layer][1] = uint8_t(right);
}
void PpuSetWidescreenWindowExpansion(Ppu *p, uint8_t mask, uint8_t mode) {
  p->windowExpansion = mask & 0x3F;
  p->windowExpansionMode = mode & 3;
}
void PpuSetWidescreenLayerMask(Ppu *p, uint8_t mask) { p->wsLayerMask = mask & 0x0F; }
void PpuSetWidescreenBg3Widen(Ppu *p, uint8_t line) { p->bg3WidenLine = line; }

void PpuSetWidescreenHudSplit(Ppu *p, int split, int firstCol, int endCol) {
  // The split uses the low 7 bits because bit 7 holds the always-visible flag, which is preserved:
  // split 40 with the flag set is stored as 0xA8.
  int v = (firstCol != 0 && firstCol < endCol) ? (split & 0x7F) : 0;
  p->hudSplit = uint8_t((p->hudSplit & 0x80) | v);
  p->hudBandLine = uint8_t(v);
  p->hudBandFirstCol = uint8_t(firstCol);
  p->hudBandEndCol = uint8_t(endCol);
}
void PpuSetWidescreenHudAlwaysVisible(Ppu *p, int flag) {
  p->hudSplit = uint8_t((p->hudSplit & 0x7F) | (flag ? 0x80 : 0));
}
// Writes the same band fields as PpuSetWidescreenHudSplit, so the later call wins, but leaves the
// split itself alone.
void PpuSetWsHudOamBand(Ppu *p, int line, int firstCol, int endCol) {
  p->hudBandLine = uint8_t((firstCol != 0 && firstCol < endCol) ? line : 0);
  p->hudBandFirstCol = uint8_t(firstCol);
  p->hudBandEndCol = uint8_t(endCol);
}
void PpuSetWsHudOamShift(Ppu *p, int count) {
  p->oamShift1First = 0;
  p->oamShift1Count = uint8_t(std::clamp(count, 0, 128));
}
// The range is cut at the 128th object: first 120 with count 20 is stored as 8 objects. An invalid
// start or count clears it.
static void setShiftRange(uint8_t *first, uint8_t *count, int f, int c) {
  if (c <= 0 || f < 0 || f >= 128) {
    *first = *count = 0;
    return;
  }
  *first = uint8_t(f);
  *count = uint8_t(std::min(c, 128 - f));
}
void PpuSetWsHudOamShiftRange(Ppu *p, int first, int count) { setShiftRange(&p->oamShift1First, &p->oamShift1Count, first, count); }
void PpuSetWsHudOamShiftRange2(Ppu *p, int first, int count) { setShiftRange(&p->oamShift2First, &p->oamShift2Count, first, count); }

// Stores the layer plus one so that 0 can mean no capture; a layer other than 0 or 1 turns it off.
void PpuSetMode2LayerCapture(Ppu *p, int layer) { p->layerCapture = uint8_t((layer == 0 || layer == 1) ? layer + 1 : 0); }
const uint8_t *PpuGetMode2LayerCapture(const Ppu *p) { return p->layerCapture ? &p->capturePixels[0][0] : nullptr; }
const uint8_t *PpuGetMode2Bg1Palette(const Ppu *p) { return &p->captureBg1Palette[0][0]; }

void PpuSetWidescreenLineEnhancer(Ppu *p, PpuLineEnhancer fn, void *ctx) {
  p->enhancer = fn;
  p->enhancerCtx = fn ? ctx : nullptr;
}

bool PpuBindOverlaySurface(Ppu *p, int slot, uint32_t *surface, uint32_t pitch, int rows) {
  if (slot < 0 || slot >= PPU_OVERLAY_SLOTS) return false;
  // A null surface unbinds the slot and drops its capture too, whereas binding a new surface keeps
  // the capture.
  if (!surface) {
    p->overlaySurface[slot] = nullptr;
    p->overlayPitch[slot] = 0;
    p->overlayRows[slot] = 0;
    p->overlayCapture[slot] = PpuOverlayCapture{};
    return true;
  }
  // The pitch is in bytes at 4 per pixel, so the limits are 256 and 800 pixels, the latter
  // matching columns -272 to 527.
  if ((pitch & 3) || pitch < 1024 || pitch > 3200 || rows <= 0) return false;
  // Only the pointer is stored, so the caller must keep the surface alive while it is bound.
  p->overlaySurface[slot] = surface;
  p->overlayPitch[slot] = pitch;
  p->overlayRows[slot] = rows;
  std::memset(p->overlayRowZero[slot], 0, sizeof p->overlayRowZero[slot]);
  return true;
}

void PpuClearOverlayCaptures(Ppu *p) {
  for (auto &c : p->overlayCapture) c = PpuOverlayCapture{};
}

void PpuClearOverlayBindings(Ppu *p) {
  for (int s = 0; s < PPU_OVERLAY_SLOTS; s++) {
    p->overlaySurface[s] = nullptr;
    p->overlayPitch[s] = 0;
    p->overlayRows[s] = 0;
  }
  PpuClearOverlayCaptures(p);
}

bool PpuSetOverlayCapture(Ppu *p, int slot, int x, int y, int width, int height, int flags) {
  if (slot < 0 || slot >= PPU_OVERLAY_SLOTS || width <= 0 || height <= 0) return false;
  long fc = std::max<long>(x, -272), ec = std::min<long>(long(x) + width, 528);
  long fl = std::max<long>(y, 0), el = std::min<long>(long(y) + height, 240);
  if (fc >= ec || fl >= el) return false;
  PpuOverlayCapture &c = p->overlayCapture[slot];
  c.firstCol = int16_t(fc);
  c.endCol = int16_t(ec);
  c.firstLine = int16_t(fl);
  c.endLine = int16_t(el);
  c.flags = uint8_t(flags & 1);
  c.firstObj = 0;
  // Slot 4 starts with all 128 objects, so PpuSetOverlayOamRange must be called after this to
  // narrow them.
  c.objCount = slot == 4 ? 128 : 0;
  return true;
}

bool PpuSetOverlayOamRange(Ppu *p, int first, int count) {
  PpuOverlayCapture &c = p->overlayCapture[4];
  // Needs a capture already set on slot 4. Comparing with 128 - first avoids an overflow that
  // first + count could have.
  if (c.firstCol >= c.endCol || first < 0 || first >= 128 || count <= 0 || count > 128 - first) return false;
  c.firstObj = uint8_t(first);
  c.objCount = uint8_t(count);
  return true;
}

bool ppu_anchorBandFor(const Ppu *p, int layer, int line, int *firstCol, int *endCol) {
  // Slot 0 wins when both slots cover the line; the end line is exclusive, and the outputs are
  // untouched when nothing matches.
  for (int slot = 0; slot < 2; slot++) {
    const uint8_t *a = p->anchorBand[slot][layer];
    if (a[0] <= line && line < a[1] && a[2] != 0 && a[2] < a[3]) {
      *firstCol = a[2];
      *endCol = a[3];
      return true;
    }
  }
  return false;
}

int ppu_anchorLayer(const Ppu *p, int line) {
  int h, k;
  // The lowest-numbered layer with a band on this line is returned; the column limits are
  // discarded.
  for (int l = 0; l < 4; l++)
    if (ppu_anchorBandFor(p, l, line, &h, &k)) return l;
  return -1;
}
