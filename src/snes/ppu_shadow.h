// Widescreen tilemap shadow: remembers BG1/BG2 tilemap entries of a large world so that the
// widened margins could show tiles that have scrolled out of VRAM. Inactive unless a layer
// is enabled for a frame (WsShadowSetWorld / WsShadowSetPeriodicFold, then WsShadowFrame).
#pragma once

#include <cstdint>

struct Ppu;

void WsShadowSetWorld(int layer, int worldX, int worldY);
void WsShadowSetPeriodicFold(int layer);
void WsShadowSetScroll(int layer, int x, int y);
void WsShadowSetBlankTile(int layer, uint32_t tile);
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, int cols);
void WsShadowSetWestKeep(int layer, int cols);
void WsShadowSetEastKeep(int layer, int cols);
void WsShadowSetRejectEastEcho(int layer, int on);
void WsShadowSetRespectGameWrites(int layer, int frames);
void WsShadowReset(void);
void WsShadowOnVramWrite(uint16_t address, uint16_t word);
void WsShadowFrame(const Ppu *ppu, int unused, int flags);
int WsShadowLayerActive(int layer);
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint16_t vramIndex, uint16_t entry);
int WsShadowWorldX(int layer);
int WsShadowWorldY(int layer);
int WsShadowScrollX(int layer);
int WsShadowScrollY(int layer);
int WsShadowPresentWorldY(int layer);
int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t *out);
int WsShadowDebugCell(int layer, int column, int row, uint16_t *out);
void WsShadowPrefillTile(int layer, int column, int row, uint16_t entry);
void WsShadowForceTile(int layer, int column, int row, uint16_t entry);
void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t entry);
void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t entry);
void WsShadowInvalidateTile(int layer, int column, int row);
void WsShadowGetMarginStats(int layer, uint64_t out[12]);
void WsShadowExtendEdges(int layer);
void WsShadowExtendSolidEdges(int layer);
void WsShadowContinueSeam(int layer);
// Period (4, 8, 16 or 0) of a 64-column tilemap row starting at a column (fold source = VRAM).
int WsShadowFoldRowPeriod(int layer, int row, int column);
// Frame number used for the game-write stamps; the host sets it once a frame.
void WsShadowSetFrame(uint32_t frame);
