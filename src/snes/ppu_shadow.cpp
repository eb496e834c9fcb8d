// Widescreen tilemap shadow for BG1 and BG2: a memory of a large world's tilemap entries,
// fed by VRAM writes and once-a-frame window copies, asked for margin tiles.
#include "snes/ppu_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/env_switch.h"
#include "snes/ppu.h"

namespace {

// Remembers tilemap entries of two background layers in a grid of 4096 by 512 cells, so that tiles
// outside the 256-pixel picture can still be answered. The host enables a layer, WsShadowFrame
// turns that request into the active state and copies the current VRAM window, and VRAM writes in
// between update single cells. WsShadowTile then answers from the grid, from a repeating row
// pattern, from a blank tile or with the entry it was given. A bit per cell says whether its entry
// may be used, and nearly every path depends on it. In retain-history mode the grid's rows are
// picture rows instead of world rows.
constexpr int kCols = 4096, kRows = 512;
constexpr size_t kCells = size_t(kCols) * kRows;

// Remembers one measured period per tilemap row; a query for the same row at another start column
// replaces it.
struct FoldCacheRow {
  uint8_t valid, column, period;
};

struct ShadowLayer {
  // `enable` is the request for the next frame, and WsShadowFrame moves it into `active` and
  // clears it, so a layer that is not requested again goes inactive.
  uint8_t enable, active, wide, periodicFold, worldSet;
  int32_t direction;
  uint32_t tileShift;
  int32_t worldX, worldY, scrollX, scrollY;
  uint16_t tilemapBase;
  uint16_t *world;
  // An entry in `world` counts only while its `known` bit is set; `guess` marks known entries that
  // were filled in rather than seen.
  uint8_t *known, *guess, *stamps;
  uint8_t *gameWritten;  // 1 bit per cell: the last store came from a game VRAM write
  // Holds the tile entry plus one, so that 0 can mean "no blank tile" while entry 0 stays usable.
  int32_t blankTile;
  uint8_t retainHistory;
  int32_t captureCols, westKeep, eastKeep, respectGameWrites;
  uint8_t rejectEastEcho;
  // Points straight into the PPU's VRAM and is not owned, so the Ppu must outlive its use here.
  const uint16_t *foldSource;
  FoldCacheRow foldCache[32];
  // Viewport-relative (retain history) mode: this frame's and the previous frame's window.
  uint8_t retainWasOn;
  uint16_t retainBase;
  int32_t lastWorldY;
  int snapCols, snapRows;
  bool prevValid;
  std::vector<uint16_t> snap, prevSnap;
};

ShadowLayer s_layers[2] = {{}, {}};
uint64_t s_marginStats[2][12];
uint32_t s_frame = 0;

// These are indexes into a row of s_marginStats, and WsShadowGetMarginStats copies that row out
// unchanged, so reordering them changes what callers read.
enum { kHitL, kMissL, kHitR, kMissR, kPrefill, kPrefillGuess, kFoldL, kFoldR, kBlankL, kBlankR, kUnresL, kUnresR };

ShadowLayer *layerOf(int layer) { return (layer == 0 || layer == 1) ? &s_layers[layer] : nullptr; }
inline uint32_t shiftOf(const ShadowLayer &l) { return l.tileShift ? l.tileShift : 3; }
inline bool bitGet(const uint8_t *b, size_t i) { return (b[i >> 3] >> (i & 7)) & 1; }
inline void bitSet(uint8_t *b, size_t i, bool v) {
  if (v) b[i >> 3] = uint8_t(b[i >> 3] | (1u << (i & 7)));
  else b[i >> 3] = uint8_t(b[i >> 3] & ~(1u << (i & 7)));
}
// The column fills the low 12 bits and the row sits above them: column 5, row 3 gives 3 * 4096 + 5
// = 12293. The parts are joined with OR, so both must first pass cellValid or be checked likewise.
inline size_t cellIndex(int column, int row) { return size_t(column) | size_t(row) << 12; }
inline bool cellValid(int column, int row) { return column >= 0 && column < kCols && row >= 0 && row < kRows; }

// Resets the whole layer, including its settings, so no freed pointer stays behind.
void freeArrays(ShadowLayer &l) {
  std::free(l.world);
  std::free(l.known);
  std::free(l.guess);
  std::free(l.stamps);
  std::free(l.gameWritten);
  l = ShadowLayer{};
}

// Also clears the game-written bit, so a caller that wants it set must do so after this call.
void storeSeen(ShadowLayer &l, size_t cell, uint16_t entry) {
  l.world[cell] = entry;
  bitSet(l.known, cell, true);
  bitSet(l.guess, cell, false);
  bitSet(l.gameWritten, cell, false);
}

// Reads a map two screens wide, the second screen lying 1024 words after the first. Column 40, row
// 2 is the base + 1024 + 64 + 8; the mask wraps the address within 32768 words.
uint16_t mapEntry64(const ShadowLayer &l, int row, int column) {
  column &= 63;
  return l.foldSource[(l.tilemapBase + (column >= 32 ? 1024 : 0) + (row & 31) * 32 + (column & 31)) & 0x7FFF];
}

int foldRowPeriod(ShadowLayer &l, int row, int column) {
  if (!l.foldSource) return 0;
  row &= 31;
  column &= 63;
  FoldCacheRow &c = l.foldCache[row];
  if (c.valid && c.column == column) return c.period;
  int period = 0;
  // The shortest period is tried first, because a row that repeats every 4 tiles also repeats
  // every 8 and 16. A period must hold from the start column through the 32nd column after it.
  for (int p : {4, 8, 16}) {
    bool same = true;
    for (int i = 0; i + p <= 32 && same; i++) same = mapEntry64(l, row, column + i) == mapEntry64(l, row, column + i + p);
    if (same) {
      period = p;
      break;
    }
  }
  c = FoldCacheRow{1, uint8_t(column), uint8_t(period)};
  return period;
}

bool ylogOn() { return KV_SWITCH_ON("VIZAZUDIDE_WS_YLOG"); }

// The exact opposite of emptyEntry: masking out 0x0200 makes 0x0000 and 0x0200 both count as
// empty.
inline bool occupied(uint16_t e) { return e != 0x0DAE && (e & ~0x0200) != 0; }
inline bool emptyEntry(uint16_t e) { return e == 0x0000 || e == 0x0200 || e == 0x0DAE; }

// The viewport-relative mode: rows of the remembered world are rows of the picture, so when
// the world moves vertically the kept columns west of the VRAM window are moved with it. The
// movement is estimated by matching this frame's window against the previous one.
void retainFrame(ShadowLayer &l, int id, const Ppu *ppu) {
  int shift = int(l.tileShift), tile = 1 << shift;
  int rows = shift == 3 ? 29 : 16;
  // A viewport that starts inside a tile touches one more column: worldX 5 with 8-pixel tiles
  // gives 32 + 1 = 33.
  int visible = 256 / tile + ((l.worldX & (tile - 1)) ? 1 : 0);
  int cols = std::max(visible, int(l.captureCols));
  int maxCols = l.wide ? 64 : 32;
  cols = std::min(cols, maxCols);
  bool entered = !l.retainWasOn || l.retainBase != l.tilemapBase;
  // On entering the mode, or when the tilemap moves in VRAM, the old cells have no relation to the
  // new picture rows, so all are forgotten and matching waits for a second snapshot.
  if (entered) {
    std::memset(l.known, 0, kCells / 8);
    std::memset(l.guess, 0, kCells / 8);
    std::memset(l.stamps, 0, kCells);
    std::memset(l.gameWritten, 0, kCells / 8);
    l.prevValid = false;
  }
  l.retainWasOn = 1;
  l.retainBase = l.tilemapBase;
  // Snapshot of the window at the layer's scroll.
  l.snap.assign(size_t(cols) * rows, 0);
  int mx = l.scrollX >> shift, my = l.scrollY >> shift;
  int mass = 0;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) {
      // The map width is 32 or 64, so the mask wraps the column round the tilemap.
      int col = (mx + c) & (maxCols - 1);
      uint16_t e = ppu->vram[(l.tilemapBase + (col >= 32 ? 1024 : 0) + ((my + r) & 31) * 32 + (col & 31)) & 0x7FFF];
      l.snap[size_t(r) * cols + c] = e;
      mass += occupied(e);
    }
  // Estimate: the offset d (rows) for which snap[r] matches prev[r + d] best.
  int est = 0, best = 0;
  // Snapshots of different size cannot be compared cell by cell, so the estimate then stays 0.
  if (l.prevValid && l.snapCols == cols && l.snapRows == rows) {
    int bestScore = -1;
    for (int d = -8; d <= 8; d++) {
      int score = 0;
      for (int r = 0; r < rows; r++) {
        int pr = r + d;
        if (pr < 0 || pr >= rows) continue;
        for (int c = 0; c < cols; c++) {
          uint16_t a = l.snap[size_t(r) * cols + c], b = l.prevSnap[size_t(pr) * cols + c];
          score += occupied(a) && a == b;
        }
      }
      // On equal scores the smaller movement wins, so a uniform picture that matches at several
      // offsets is not shifted needlessly.
      if (score > bestScore || (score == bestScore && std::abs(d) < std::abs(est))) {
        bestScore = score;
        est = d;
      }
    }
    best = bestScore;
    // At least 4 cells and a quarter of the occupied ones must agree: with 100 occupied cells, a
    // best score of 24 is rejected and 25 is accepted.
    if (best < std::max(4, mass / 4)) est = 0;  // too little agreement to trust
  }
  // Move the kept west columns by the estimated rows and fill their gaps.
  int vx = l.worldX >> shift;
  // A westKeep of 0 selects the default of 12 columns.
  int keep = l.westKeep ? l.westKeep : 12;
  int reveal = 0;
  bool apply = est != 0;
  // The column is moved through buffers because source and target rows overlap; moving in place
  // could read rows already overwritten.
  std::vector<uint16_t> colBuf(static_cast<size_t>(rows));
  std::vector<uint8_t> knownBuf(static_cast<size_t>(rows));
  for (int c = vx - keep; c < vx; c++) {
    if (c < 0 || c >= kCols) continue;
    if (apply) {
      for (int r = 0; r < rows; r++) {
        int from = r + est;
        // Rows whose source lies outside the picture become unknown. With est = 2 and 29 rows,
        // rows 27 and 28 lose their contents and are filled in below.
        bool k = from >= 0 && from < rows && bitGet(l.known, cellIndex(c, from));
        knownBuf[size_t(r)] = k;
        colBuf[size_t(r)] = k ? l.world[cellIndex(c, from)] : 0;
      }
      for (int r = 0; r < rows; r++) {
        size_t cell = cellIndex(c, r);
        l.world[cell] = colBuf[size_t(r)];
        bitSet(l.known, cell, knownBuf[size_t(r)]);
      }
    }
    for (int r = 0; r < rows; r++) {
      size_t cell = cellIndex(c, r);
      if (bitGet(l.known, cell)) continue;
      // The nearest known, non-empty cell of the column.
      for (int d = 1; d < rows; d++) {
        // At equal distance the cell above is preferred. A filled cell is known at once and can
        // feed the next row: row 27 copies row 26, then row 28 copies row 27. A column without any
        // usable cell stays unknown.
        int cand[2] = {r - d, r + d};
        bool found = false;
        for (int rr : cand) {
          if (rr < 0 || rr >= rows) continue;
          size_t src = cellIndex(c, rr);
          if (bitGet(l.known, src) && !emptyEntry(l.world[src])) {
            l.world[cell] = l.world[src];
            bitSet(l.known, cell, true);
            bitSet(l.guess, cell, true);
            reveal++;
            found = true;
            break;
          }
        }
        if (found) break;
      }
    }
  }
  // Forget columns beyond the kept ranges (16 columns to the west, 8 to the east).
  int eastKeep = l.eastKeep;
  // Clearing the known bits makes later lookups miss instead of showing old entries when the view
  // returns to these columns.
  for (int c = vx - keep - 16; c < vx - keep; c++)
    if (c >= 0 && c < kCols)
      for (int r = 0; r < rows; r++) bitSet(l.known, cellIndex(c, r), false);
  for (int c = vx + visible + eastKeep; c < vx + visible + eastKeep + 8; c++)
    if (c >= 0 && c < kCols)
      for (int r = 0; r < rows; r++) bitSet(l.known, cellIndex(c, r), false);
  // Swapping keeps both buffers allocated, and the next frame overwrites the older one.
  l.prevSnap.swap(l.snap);
  l.snapCols = cols;
  l.snapRows = rows;
  l.prevValid = true;
  // The world's own movement is only logged; the shift above rests on the matching alone.
  int worldDty = (l.worldY >> shift) - (l.lastWorldY >> shift);
  l.lastWorldY = l.worldY;
  if (ylogOn()) {
    static int lines = 0;
    bool any = est || mass || reveal || worldDty || apply || best;
    // The first 16 lines are printed regardless, later ones only when some value is non-zero, and
    // 200 lines is the limit for both layers together.
    if (lines < 200 && (lines < 16 || any)) {
      lines++;
      std::fprintf(stderr,
                   "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u "
                   "sy=%u wrap=%d\n",
                   est, mass, reveal, 0, worldDty, apply ? 1 : 0, keep, best, id, unsigned(l.worldY),
                   unsigned(l.scrollY), (l.scrollY >> shift) + rows > 32 ? 1 : 0);
    }
  }
}

}  // namespace

void WsShadowSetFrame(uint32_t frame) { s_frame = frame; }

void WsShadowSetWorld(int layer, int worldX, int worldY) {
  ShadowLayer *l = layerOf(layer);
  if (!l) return;
  // The arrays are allocated on first use, and all five or none are kept. On failure the layer
  // stays disabled and the next call tries again.
  if (!l->world) {
    l->world = static_cast<uint16_t *>(std::calloc(kCells, sizeof(uint16_t)));
    l->known = static_cast<uint8_t *>(std::calloc(kCells / 8, 1));
    l->guess = static_cast<uint8_t *>(std::calloc(kCells / 8, 1));
    l->stamps = static_cast<uint8_t *>(std::calloc(kCells, 1));
    l->gameWritten = static_cast<uint8_t *>(std::calloc(kCells / 8, 1));
    if (!l->world || !l->known || !l->guess || !l->stamps || !l->gameWritten) {
      freeArrays(*l);
      return;
    }
    l->direction = 1;
  }
  l->enable = 1;
  // The direction changes only on horizontal movement, so a standing view keeps the last one for
  // placing VRAM writes.
  if (l->worldSet && worldX != l->worldX) l->direction = worldX > l->worldX ? 1 : -1;
  l->worldSet = 1;
  l->worldX = worldX;
  l->worldY = worldY;
  // The scroll defaults to the world position, so a different scroll must be given with
  // WsShadowSetScroll after this call.
  l->scrollX = worldX;
  l->scrollY = worldY;
}

// Needs no grid memory, so a layer can be active with the fold alone.
void WsShadowSetPeriodicFold(int layer) {
  if (ShadowLayer *l = layerOf(layer)) {
    l->enable = 1;
    l->periodicFold = 1;
  }
}
void WsShadowSetScroll(int layer, int x, int y) {
  if (ShadowLayer *l = layerOf(layer)) {
    l->scrollX = x;
    l->scrollY = y;
  }
}
void WsShadowSetBlankTile(int layer, uint32_t tile) {
  if (ShadowLayer *l = layerOf(layer)) l->blankTile = tile < 0x10000 ? int32_t(tile + 1) : 0;
}
void WsShadowSetRetainHistory(int layer, int on) {
  if (ShadowLayer *l = layerOf(layer)) l->retainHistory = on ? 1 : 0;
}
void WsShadowSetCaptureCols(int layer, int cols) {
  if (ShadowLayer *l = layerOf(layer)) l->captureCols = cols < 0 ? 0 : cols;
}
void WsShadowSetWestKeep(int layer, int cols) {
  if (ShadowLayer *l = layerOf(layer)) l->westKeep = cols < 0 ? 0 : cols > 32 ? 32 : cols;
}
void WsShadowSetEastKeep(int layer, int cols) {
  if (ShadowLayer *l = layerOf(layer)) l->eastKeep = cols < 0 ? 0 : cols > 32 ? 32 : cols;
}
void WsShadowSetRejectEastEcho(int layer, int on) {
  if (ShadowLayer *l = layerOf(layer)) l->rejectEastEcho = on ? 1 : 0;
}
// The stamps are one byte wide, so the age of a write wraps at 256 frames; the limit of 250 keeps
// every allowed span below that. 0 turns the protection off.
void WsShadowSetRespectGameWrites(int layer, int frames) {
  if (ShadowLayer *l = layerOf(layer)) l->respectGameWrites = frames < 0 ? 0 : frames > 250 ? 250 : frames;
}

// Forgets contents, enable states and statistics but keeps the allocated arrays and settings such
// as the blank tile and the kept column counts.
void WsShadowReset(void) {
  for (ShadowLayer &l : s_layers) {
    if (l.known) std::memset(l.known, 0, kCells / 8);
    if (l.guess) std::memset(l.guess, 0, kCells / 8);
    if (l.stamps) std::memset(l.stamps, 0, kCells);
    if (l.gameWritten) std::memset(l.gameWritten, 0, kCells / 8);
    l.enable = l.active = l.wide = l.periodicFold = l.worldSet = 0;
    l.foldSource = nullptr;
    std::memset(l.foldCache, 0, sizeof l.foldCache);
  }
  std::memset(s_marginStats, 0, sizeof s_marginStats);
}

void WsShadowOnVramWrite(uint16_t address, uint16_t word) {
  for (ShadowLayer &l : s_layers) {
    if (!l.active || !l.world) continue;
    // The subtraction wraps, so an address below the tilemap becomes a large offset and fails the
    // same range check as one above it.
    uint16_t d = uint16_t(address - l.tilemapBase);
    if (d >= 1024u * (1u + l.wide)) continue;
    uint32_t shift = shiftOf(l);
    int e = l.worldX >> (shift + 5);
    // In a wide map, bit 10 of the offset names the screen half. If it is not the half the view
    // starts in, the neighbour in the direction of movement is meant: worldX 1000 with 8-pixel
    // tiles is screen 3, so offset 5 lands in screen 4 (column 133) going right, or screen 2
    // (column 69) going left.
    if (l.wide && ((d >> 10) & 1) != (e & 1)) e += l.direction < 0 ? -1 : 1;
    int f = l.worldY >> shift;
    // Picks the first world row at or below the view's top that shares the tilemap row modulo 32:
    // top row 10 and tilemap row 2 give 10 + 24 = 34.
    f += ((d / 32) - f) & 31;
    int column = (d & 31) | e << 5;
    if (e < 0 || column >= kCols || f < 0 || f >= kRows) continue;
    size_t cell = cellIndex(column, f);
    storeSeen(l, cell, word);
    if (l.respectGameWrites) {
      l.stamps[cell] = uint8_t(s_frame);
      bitSet(l.gameWritten, cell, true);
    }
  }
}

void WsShadowFrame(const Ppu *ppu, int, int) {
  for (int i = 0; i < 2; i++) {
    ShadowLayer &l = s_layers[i];
    // Must run once a frame after the layer's setup calls, since it uses up the request.
    l.active = l.enable;
    l.enable = 0;
    if (!l.active || !ppu) continue;
    l.wide = ppu->bgsc[i] & 1;
    // Bits 4 and 5 of the mode register select 16-pixel tiles for BG1 and BG2.
    l.tileShift = ((ppu->bgmode >> (4 + i)) & 1) ? 4 : 3;
    l.tilemapBase = uint16_t((ppu->bgsc[i] & ~3) << 8);
    if (l.periodicFold) {
      l.foldSource = ppu->vram;
      // VRAM may have changed since the last frame, so the measured periods are dropped.
      std::memset(l.foldCache, 0, sizeof l.foldCache);
    }
    if (!l.world) continue;
    if (l.retainHistory) {
      retainFrame(l, i, ppu);
      continue;
    }
    l.retainWasOn = 0;
    int tile = 1 << l.tileShift;
    int visible = 256 / tile + ((l.worldX & (tile - 1)) ? 1 : 0);
    int cols = visible > l.captureCols ? visible : l.captureCols;
    int maxCols = l.wide ? 64 : 32;
    if (cols > maxCols) cols = maxCols;
    int rows = l.tileShift == 3 ? 29 : 16;
    int wx = l.worldX >> l.tileShift, wy = l.worldY >> l.tileShift;
    int mx = l.scrollX >> l.tileShift, my = l.scrollY >> l.tileShift;
    // Entries are read at the scroll position but stored at the world position; the two may
    // differ, and the grid is indexed by the latter.
    for (int r = 0; r < rows; r++) {
      for (int c = 0; c < cols; c++) {
        if (!cellValid(wx + c, wy + r)) continue;
        int col = (mx + c) & (maxCols - 1);
        uint16_t e = ppu->vram[(l.tilemapBase + (col >= 32 ? 1024 : 0) + ((my + r) & 31) * 32 + (col & 31)) & 0x7FFF];
        storeSeen(l, cellIndex(wx + c, wy + r), e);
      }
    }
  }
}

int WsShadowLayerActive(int layer) {
  ShadowLayer *l = layerOf(layer);
  return (l && l->active && (l->periodicFold || l->world)) ? 1 : 0;
}

uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint16_t vramIndex, uint16_t entry) {
  ShadowLayer *lp = layerOf(layer);
  if (!lp || !WsShadowLayerActive(layer)) return entry;
  ShadowLayer &l = *lp;
  uint32_t shift = shiftOf(l);
  int tile = 1 << shift;
  // A tile wholly inside the picture keeps its VRAM entry; one crossing an edge, such as x = 252
  // with 8-pixel tiles, is looked up as a margin tile.
  if (x >= 0 && x + tile <= 256) return entry;
  bool left = x < 0;
  uint64_t *st = s_marginStats[layer];
  if (l.world) {
    // The distance from scrollY gives the picture line, which is then placed in the world. With y
    // 300, scrollY 280 and worldY 1304 that is 20 + 1304 = 1324, row 165 for 8-pixel tiles; in
    // retain mode only the part of scrollY within a tile is added, giving row 2.
    int r = ((y - l.scrollY) & 1023) + (l.retainHistory ? l.scrollY % tile : l.worldY);
    int c = x + l.worldX;
    if (c >= 0 && r >= 0 && (c >> shift) <= 4095 && (r >> shift) < 512) {
      size_t cell = cellIndex(c >> shift, r >> shift);
      if (bitGet(l.known, cell)) {
        st[left ? kHitL : kHitR]++;
        return l.world[cell];
      }
    }
    st[left ? kMissL : kMissR]++;
  }
  if (l.periodicFold && l.foldSource) {
    uint16_t d = uint16_t(vramIndex - l.tilemapBase);
    if (d <= 2047) {
      int g = hscroll >> shift;
      int row = (d >> 5) & 31;
      int p = foldRowPeriod(l, row, g & 63);
      if (p) {
        // The distance from the first visible column, going right round the 64-column map. Below
        // 32 the entry belongs to the measured stretch and is kept; beyond it the pattern is
        // continued: g = 10, column 2 and period 16 give h = 56, 56 % 16 = 8, so column 18 is
        // used.
        int h = ((d > 1023 ? 32 : 0) + (d & 31) - g) & 63;
        st[left ? kFoldL : kFoldR]++;
        if (h < 32) return entry;
        return mapEntry64(l, row, g + h % p);
      }
    }
  }
  if (l.blankTile) {
    st[left ? kBlankL : kBlankR]++;
    return uint16_t(l.blankTile - 1);
  }
  st[left ? kUnresL : kUnresR]++;
  return entry;
}

int WsShadowFoldRowPeriod(int layer, int row, int column) {
  ShadowLayer *l = layerOf(layer);
  return l ? foldRowPeriod(*l, row, column) : 0;
}

int WsShadowWorldX(int layer) { return layerOf(layer) ? layerOf(layer)->worldX : 0; }
int WsShadowWorldY(int layer) { return layerOf(layer) ? layerOf(layer)->worldY : 0; }
int WsShadowScrollX(int layer) { return layerOf(layer) ? layerOf(layer)->scrollX : 0; }
int WsShadowScrollY(int layer) { return layerOf(layer) ? layerOf(layer)->scrollY : 0; }
int WsShadowPresentWorldY(int layer) {
  ShadowLayer *l = layerOf(layer);
  if (!l) return 0;
  return l->retainHistory ? l->scrollY : l->worldY;
}

// Returns 0 for an unknown cell, 1 for a seen one and 2 for a guess; `out` is left untouched on 0.
int WsShadowDebugCell(int layer, int column, int row, uint16_t *out) {
  ShadowLayer *l = layerOf(layer);
  if (!l || !l->world || !cellValid(column, row)) return 0;
  size_t cell = cellIndex(column, row);
  if (!bitGet(l->known, cell)) return 0;
  if (out) *out = l->world[cell];
  return bitGet(l->guess, cell) ? 2 : 1;
}

int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t *out) {
  return WsShadowDebugCell(layer, column, row, out) != 0 ? 1 : 0;
}

// Fills only unknown cells or replaces a differing guess, so entries that were really seen
// survive. Retain mode is refused because its rows are picture rows, not world rows.
void WsShadowPrefillTile(int layer, int column, int row, uint16_t entry) {
  ShadowLayer *l = layerOf(layer);
  if (!l || !l->world || l->retainHistory || !(l->enable || l->active) || !cellValid(column, row)) return;
  size_t cell = cellIndex(column, row);
  bool known = bitGet(l->known, cell);
  if (!known || (bitGet(l->guess, cell) && l->world[cell] != entry)) {
    l->world[cell] = entry;
    bitSet(l->known, cell, true);
    bitSet(l->guess, cell, true);
    bitSet(l->gameWritten, cell, false);
    s_marginStats[layer][kPrefill]++;
    s_marginStats[layer][kPrefillGuess]++;
  }
}

void WsShadowForceTile(int layer, int column, int row, uint16_t entry) {
  ShadowLayer *l = layerOf(layer);
  if (!l || !l->world || !cellValid(column, row)) return;
  size_t cell = cellIndex(column, row);
  // The age is taken modulo 256, so it survives the wrap of the frame number: frame byte 3 and
  // stamp 253 give an age of 6.
  if (l->respectGameWrites && bitGet(l->gameWritten, cell) &&
      uint8_t(uint8_t(s_frame) - l->stamps[cell]) < l->respectGameWrites)
    return;
  storeSeen(*l, cell, entry);
}

// Limits the two viewport setters to retain mode and to columns left of the window, which the
// frame copy does not supply; rows are picture rows.
static bool westViewportCell(const ShadowLayer &l, int column, int row) {
  uint32_t shift = shiftOf(l);
  return l.world && l.retainHistory && cellValid(column, row) && column < (l.worldX >> shift) &&
         row < (shift == 3 ? 29 : 16);
}

void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t entry) {
  ShadowLayer *l = layerOf(layer);
  if (l && westViewportCell(*l, column, row)) storeSeen(*l, cellIndex(column, row), entry);
}

void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t entry) {
  ShadowLayer *l = layerOf(layer);
  if (l && westViewportCell(*l, column, row) && !bitGet(l->known, cellIndex(column, row)))
    storeSeen(*l, cellIndex(column, row), entry);
}

// Only the known bit is cleared; the old entry stays in memory but lookups no longer return it.
void WsShadowInvalidateTile(int layer, int column, int row) {
  ShadowLayer *l = layerOf(layer);
  if (l && l->world && cellValid(column, row)) bitSet(l->known, cellIndex(column, row), false);
}

void WsShadowGetMarginStats(int layer, uint64_t out[12]) {
  if (layer == 0 || layer == 1) std::memcpy(out, s_marginStats[layer], sizeof s_marginStats[layer]);
  else std::memset(out, 0, 12 * sizeof(uint64_t));
}

void WsShadowExtendEdges(int) {}
void WsShadowExtendSolidEdges(int) {}
void WsShadowContinueSeam(int) {}
