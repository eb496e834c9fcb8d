// The picture processing unit: one record with the B-bus registers $2100-$213F, the three
// memories, the per-line renderer and the widescreen extensions (extra columns each side,
// margin policies, HUD split, overlays).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/saveload.h"

enum {
  PPU_LINE_ENTRIES = 800,  // x = -272 .. 527
  PPU_LINE_ORIGIN = 272,   // entry index of x = 0
  PPU_MAX_EXTRA = 272,
  PPU_EMPTY_ENTRY = 0x0500,
  PPU_REG_BYTES = 64,
  PPU_LATCH_BYTES = 44,
  PPU_SAVE_BODY = 66656,
  PPU_SAVE_BLOCK = 66664,
  PPU_OVERLAY_SLOTS = 5,
  PPU_CAPTURE_LINES = 224,
};

// Render flags handed to PpuBeginDrawing.
enum {
  PPU_RENDER_WHOLE_LINE = 1u << 0,  // whole-line compositor (clear: per-pixel compositor)
  PPU_RENDER_NO_OBJ_LIMITS = 1u << 3,
};

struct Ppu;
typedef void (*PpuLineEnhancer)(Ppu *ppu, int line, int screen, void *ctx);
typedef void (*PpuVramWriteLogHook)(uint16_t byteAddress, uint8_t value);
// Beam position of the machine for the counter latch: master clocks into the line and line.
typedef void (*PpuBeamSource)(void *user, uint16_t *hPos, uint16_t *vPos);

struct PpuOverlayCapture {
  int16_t firstCol, endCol, firstLine, endLine;
  uint8_t flags;  // bit 0 exclusive
  uint8_t firstObj, objCount;
};

// Window span list: span k runs from edges[k] to edges[k+1]-1; bit k set = inside the window.
struct PpuWindowSpans {
  int16_t edges[10];
  int16_t offset[9];  // per-span source offset (margin gap); 0 otherwise
  uint8_t count;
  uint16_t bits;
};

struct Ppu {
  // ---- 1. registers (64 bytes in the save block) ----
  uint8_t inidisp, obsel, oamaddl, oamaddh, bgmode, mosaic;
  uint8_t bgsc[4];
  uint8_t bg12nba, bg34nba, m7sel, setini;
  uint16_t hofs[4], vofs[4];
  int16_t m7[4];  // M7A..M7D
  uint16_t m7x, m7y, m7hofs, m7vofs;
  uint16_t coldata;
  uint8_t w12sel, w34sel, wobjsel, reg51;
  uint8_t wh[4];
  uint8_t wbglog, wobjlog, tm, ts, tmw, tsw, cgadsub, cgwsel;

  // ---- 2. port latches (44 bytes, travel in the save-state file) ----
  uint16_t vramAddr;
  uint8_t vramIncOnHigh, vramRemap, vramStep;
  uint16_t vramPrefetch;
  uint8_t cgramAddr, cgramSecond, cgramLatch;
  uint8_t oamAddr, oamHigh, oamSecond, oamLatch;
  uint8_t timeOver, rangeOver, scrollPrev, hscrollLatch, mosaicStartLine, m7Latch;
  int32_t m7LineStartX, m7LineStartY;
  uint8_t evenOdd, overscanLatch, interlaceLatch;
  uint16_t hLatch, vLatch;
  uint8_t hFlip, vFlip, countersLatched;

  // ---- 3. widescreen configuration ----
  uint16_t extraLeft, extraRight, extraAlloc;
  uint8_t sideSpace;
  uint8_t hudSplit;  // bit 7 always visible, bits 0-6 split line
  uint8_t hudBandFirstCol, hudBandEndCol;
  uint8_t oamShift1First, oamShift1Count;
  uint8_t hudBandLine;
  uint8_t oamShift2First, oamShift2Count;
  uint8_t bg3WidenLine;
  uint8_t wsLayerMask;
  uint8_t layerCapture;  // 0 off, 1 BG1, 2 BG2

  // ---- 4. layer capture buffers ----
  uint8_t capturePixels[PPU_CAPTURE_LINES][256];
  uint8_t captureBg1Palette[PPU_CAPTURE_LINES][256];

  // ---- 5. margin policies (77 bytes) ----
  uint8_t clampMask, mirrorMask, repeatMask;
  uint8_t clampBand[4][2], repeatBand[4][2], stretchBand[4][2];
  uint8_t anchorBand[2][4][4];  // [slot][layer] first line, end line, first col, end col
  uint8_t marginGap[4][2];
  uint8_t viewportInset[4][2];
  uint8_t windowExpansion, windowExpansionMode;

  // ---- 6. widescreen object history ----
  uint8_t holdEnable;
  uint8_t leftHintsPresent;
  uint8_t leftHints[16];
  uint8_t rightHintsPresent;
  uint8_t rightHints[16];
  int16_t lastLine;
  int16_t objLastX[128];
  uint32_t objLastKey[128];
  uint8_t objValid[16];
  uint8_t objHold[128];

  // ---- 7. renderer state ----
  uint8_t mosaicSizeCache, brightnessCache, lineHasObjects;
  uint32_t renderFlags;

  // ---- 8. line buffers ----
  alignas(16) uint16_t mainLine[PPU_LINE_ENTRIES];
  alignas(16) uint16_t subLine[PPU_LINE_ENTRIES];
  alignas(16) uint16_t objLine[PPU_LINE_ENTRIES];
  alignas(16) uint16_t bgOverlayLine[4][PPU_LINE_ENTRIES];
  alignas(16) uint16_t objOverlayLine[PPU_LINE_ENTRIES];
  alignas(16) uint16_t policyScratch[PPU_LINE_ENTRIES];  // margin-policy work line (not saved)

  // ---- 9. overlay captures ----
  PpuOverlayCapture overlayCapture[PPU_OVERLAY_SLOTS];

  // ---- 10. host drawing bindings (survive reset) ----
  uint32_t pitch;  // bytes per row
  uint32_t *pixels;
  int rows;        // rows of the bound buffer
  uint32_t overlayPitch[PPU_OVERLAY_SLOTS];
  uint32_t *overlaySurface[PPU_OVERLAY_SLOTS];
  int overlayRows[PPU_OVERLAY_SLOTS];
  // Rows of each bound surface known to be all zero since the compositor last cleared them
  // (bit r of byte r / 8; not saved). Only the PPU writes a bound surface, so a row that it
  // cleared and has not drawn into since needs no clearing again; binding forgets them.
  uint8_t overlayRowZero[PPU_OVERLAY_SLOTS][30];

  // ---- 11. colour tables ----
  uint8_t lut[127];
  uint8_t mosaicTable[256];
  // Output colours of the 256 CGRAM entries at the current brightness, kept with the CGRAM
  // and brightness they were made from (a cache of the compositor, not saved).
  uint32_t palOut[256];
  uint16_t palCgram[256];
  uint8_t palBrightness;
  uint8_t palValid;

  // ---- 12. line enhancer ----
  PpuLineEnhancer enhancer;
  void *enhancerCtx;

  // ---- beam source for the counter latch (machine side, not saved) ----
  PpuBeamSource beamSource;
  void *beamUser;

  // ---- 13. memories ----
  uint16_t cgram[256];
  uint8_t oam[544];
  uint16_t vram[32768];
};

// ---- record, ports, memories -----------------------------------------------------------
Ppu *ppu_init(void);
void ppu_free(Ppu *ppu);
void ppu_reset(Ppu *ppu);
// Saves or restores the "PPU0" block (66,664 bytes). Returns 0 (and leaves the record as it
// was) when a loaded block has another tag or length, 1 otherwise.
int ppu_saveload(Ppu *ppu, SaveLoadInterface *sli);
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value);
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
uint16_t ppu_getVramRemap(const Ppu *ppu);
// Raw VRAM word address of the data port (the DMA's VRAM notify hook reports it).
uint16_t ppu_getVramAddress(const Ppu *ppu);
void ppu_handleVblank(Ppu *ppu);
int ppu_checkOverscan(Ppu *ppu);
// Counter latch ($2137 read, $4201 bit-7 falling edge): hPos in master clocks, vPos the line.
void ppu_latchCounters(Ppu *ppu, uint16_t hPos, uint16_t vPos);
// Where a $2137 read takes the beam position from (the machine installs it; null = 0, 0).
void ppu_setBeamSource(Ppu *ppu, PpuBeamSource fn, void *user);
void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook);
uint64_t KvPpuVramRevision(void);
void KvPpuVramChanged(void);
void KvPpuReferenceWrite(Ppu *ppu, uint8_t reg, uint8_t value);
void KvPpuReferenceFree(Ppu *ppu);
void KvPpuReferenceReset(Ppu *ppu);
int KvPpuReferenceSaveLoad(Ppu *ppu, SaveLoadInterface *sli);
// The 44 port-latch bytes of the save-state file, in their fixed order. Loading masks every
// value that indexes memory or is a flag.
void ppu_packLatches(const Ppu *ppu, uint8_t out[PPU_LATCH_BYTES]);
void ppu_unpackLatches(Ppu *ppu, const uint8_t in[PPU_LATCH_BYTES]);
void ppu_saveloadLatches(Ppu *ppu, SaveLoadInterface *sli);
// The 64 register bytes in save-block order.
void ppu_packRegisters(const Ppu *ppu, uint8_t out[PPU_REG_BYTES]);
void ppu_unpackRegisters(Ppu *ppu, const uint8_t in[PPU_REG_BYTES]);

// ---- scanline renderer -----------------------------------------------------------------
extern uint8_t g_snes_ppu_dbg_layer_mask;
extern uint8_t kv_skip_pixels, kv_defer_objects, kv_skip_objects;
extern uint64_t (*kv_pixel_counter)(void);
extern double kv_tick_ms, kv_pixel_ms;

// Binds the host's frame buffer: rows of `pitch` bytes (a multiple of 4), `rows` of them.
// Returns false (and unbinds) for a null buffer, a bad pitch or no rows; nothing is drawn
// while no buffer is bound. Columns beyond pitch / 4 are never written.
bool PpuBeginDrawing(Ppu *ppu, uint32_t *pixels, uint32_t pitch, int rows, uint32_t renderFlags);
void ppu_runLine(Ppu *ppu, int line);
void KvPpuReferenceLine(Ppu *ppu, int line);
void PpuDrawWholeLine(Ppu *ppu, int line);
void PpuWindows_CalcWithExtra(PpuWindowSpans *out, const Ppu *ppu, int layer, int line, int left, int right);
void PpuWindows_Clear(PpuWindowSpans *out, const Ppu *ppu, int layer, int line);
void KvPpuSkipPixels(int on);
int KvPpuPixelsSkipped(void);
void KvPpuDeferObjects(int on);
void KvPpuSkipObjects(int on);
void KvPpuMeasurePixels(uint64_t (*counter)(void), double tickMs);
double KvPpuPixelMilliseconds(void);
// Brightness/colour-math table and mosaic table maintenance (shared by both compositors).
void ppu_updateBrightness(Ppu *ppu);
void ppu_updateMosaicTable(Ppu *ppu);

// ---- backgrounds -----------------------------------------------------------------------
void PpuDrawBackgrounds(Ppu *ppu, int line, int screen);
void PpuDrawBackground_2bpp(Ppu *ppu, uint16_t *target, int line, int screen, int layer, int hi, int lo);
void PpuDrawBackground_2bpp_mosaic(Ppu *ppu, uint16_t *target, int line, int screen, int layer, int hi, int lo);
void PpuDrawBackground_4bpp(Ppu *ppu, uint16_t *target, int line, int screen, int layer, int hi, int lo);
void PpuDrawBackground_4bpp_mosaic(Ppu *ppu, uint16_t *target, int line, int screen, int layer, int hi, int lo);
void PpuDrawBackgroundBig(Ppu *ppu, uint16_t *target, int line, int screen, int layer, int bpp, int hi, int lo, int mosaic);
void PpuDrawBackground_4bpp_opt(Ppu *ppu, int line, int screen, int layer, int hi, int lo);
void PpuDrawBackground_2bpp_policy(Ppu *ppu, uint16_t *target, int line, int screen, int layer, int hi, int lo, int mosaic);
void PpuDrawBackground_4bpp_policy(Ppu *ppu, uint16_t *target, int line, int screen, int layer, int hi, int lo, int mosaic);
void PpuCaptureBackground_4bpp(Ppu *ppu, int line, int layer);

// ---- objects ---------------------------------------------------------------------------
int ppu_evaluateSprites(Ppu *ppu, int y);
void PpuDrawSprites(Ppu *ppu, uint16_t *target, int line, int screen, int copy);
void PpuUpdateWidescreenOamHistory(Ppu *ppu, int line);
void PpuResetWidescreenOamHistory(Ppu *ppu);
void PpuWsSetOamLeftHints(Ppu *ppu, const uint8_t *hints16);
void PpuWsSetOamRightHints(Ppu *ppu, const uint8_t *hints16);
// Records this line's objects as slivers into the native object list; returns whether the
// line has objects (time-over counts).
int ppu_recordNativeSprites(Ppu *ppu, int y);
extern const uint8_t spriteSizes[8][2];

// ---- widescreen configuration ----------------------------------------------------------
void PpuSetExtraSpace(Ppu *ppu, unsigned n);
void PpuSetExtraSpaceCentered(Ppu *ppu, unsigned n);
void PpuSetExtraSideSpace(Ppu *ppu, int left, int right, int side);
void PpuResetLayerPolicies(Ppu *ppu);
int PpuWsExtraOverride(void);
void PpuSetWidescreenLayerClamp(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenLayerMirror(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenLayerRepeat(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenLayerClampBand(Ppu *ppu, int layer, int first, int end);
void PpuSetWidescreenLayerRepeatBand(Ppu *ppu, int layer, int first, int end);
void PpuSetWidescreenLayerStretchBand(Ppu *ppu, int layer, int first, int end);
void PpuSetWidescreenLayerAnchorBand(Ppu *ppu, int layer, int firstLine, int endLine, int firstCol, int endCol);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu *ppu, int slot, int layer, int firstLine, int endLine, int firstCol, int endCol);
void PpuSetWidescreenLayerMarginGap(Ppu *ppu, int layer, int left, int right);
void PpuSetWidescreenLayerViewportInset(Ppu *ppu, int layer, int left, int right);
void PpuSetWidescreenWindowExpansion(Ppu *ppu, uint8_t mask, uint8_t mode);
void PpuSetWidescreenLayerMask(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenBg3Widen(Ppu *ppu, uint8_t line);
void PpuSetWidescreenHudSplit(Ppu *ppu, int split, int firstCol, int endCol);
void PpuSetWidescreenHudAlwaysVisible(Ppu *ppu, int flag);
void PpuSetWsHudOamBand(Ppu *ppu, int line, int firstCol, int endCol);
void PpuSetWsHudOamShift(Ppu *ppu, int count);
void PpuSetWsHudOamShiftRange(Ppu *ppu, int first, int count);
void PpuSetWsHudOamShiftRange2(Ppu *ppu, int first, int count);
void PpuSetMode2LayerCapture(Ppu *ppu, int layer);
const uint8_t *PpuGetMode2LayerCapture(const Ppu *ppu);
const uint8_t *PpuGetMode2Bg1Palette(const Ppu *ppu);
void PpuSetWidescreenLineEnhancer(Ppu *ppu, PpuLineEnhancer fn, void *ctx);
// Overlay surfaces: `rows` rows of `pitch` bytes. A null surface unbinds the slot. While a
// surface is bound only the PPU writes it (it skips clearing rows it left all zero).
bool PpuBindOverlaySurface(Ppu *ppu, int slot, uint32_t *surface, uint32_t pitch, int rows);
void PpuClearOverlayBindings(Ppu *ppu);
bool PpuSetOverlayCapture(Ppu *ppu, int slot, int x, int y, int width, int height, int flags);
bool PpuSetOverlayOamRange(Ppu *ppu, int first, int count);
void PpuClearOverlayCaptures(Ppu *ppu);
void PpuWriteOverlayRenderLine(Ppu *ppu, int slot, int line);

// Widescreen helpers shared by the drawers.
// Margin extent of BG layer `layer` on `line` given the left/right extra (0 = drawn over 0..255).
void ppu_layerExtent(const Ppu *ppu, int layer, int line, int left, int right, int *outLeft, int *outRight);
// Anchor layer of a line (lowest BG layer with a valid anchor band covering it), or -1.
int ppu_anchorLayer(const Ppu *ppu, int line);
// Anchor band of a layer covering a line: slot 0 before slot 1. Returns false when none.
bool ppu_anchorBandFor(const Ppu *ppu, int layer, int line, int *firstCol, int *endCol);
bool ppu_overlayActive(const Ppu *ppu, int slot, int line);

// ---- per-pixel compositor and raster log -----------------------------------------------
// The per-pixel compositor's line: the span compositor, or the reference that resolves every
// pixel on its own when KV_PIXEL_COMPOSITOR_REFERENCE is on (or KvPpuPixelReference(1) was
// called). Both draw the same pixels.
void ppu_draw_whole_line_legacy(Ppu *ppu, int line);
void ppu_draw_pixel_line_reference(Ppu *ppu, int line);
void ppu_draw_pixel_line_spans(Ppu *ppu, int line);
void KvPpuPixelReference(int on);
int ppu_resolve_pixel(Ppu *ppu, int x, int line, int screen, int *r, int *g, int *b);
int ppu_window_contains(const Ppu *ppu, int layer, int x);
void ppu_rasterBegin(Ppu *ppu);
void ppu_rasterRecord(uint16_t reg, int line, uint8_t value);
int ppu_rasterTakeHdmaen(uint8_t *out);
void ppu_rasterRenderBegin(Ppu *ppu);
void ppu_rasterApplyLine(Ppu *ppu, int line);
size_t ppu_rasterDebugDump(char *buffer, size_t size);

extern const uint8_t layer_count_per_mode[10];
extern const uint8_t layers_per_mode[10][12];
extern const uint8_t priorities_per_mode[10][12];
extern const uint8_t bit_depths_per_mode[10][4];
