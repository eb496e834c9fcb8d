// Objects: per-line range evaluation (32 objects), 8-pixel pieces (34 per line), the
// widescreen rules that place objects in the margins (9-bit X, hints, the hold history,
// edge clip, the HUD object shift), overlay slot 4, and the native sliver list.
#include <cstdlib>
#include <cstring>

#include "snes/ppu.h"
#include "base/env_switch.h"
#include "snes/ppu_internal.h"
#include "snes/ppu_renderer_iface.h"

const uint8_t spriteSizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};

namespace {

constexpr int kOrigin = PPU_LINE_ORIGIN;

inline bool bitOf(const uint8_t *set, int o) { return (set[o >> 3] >> (o & 7)) & 1; }

// Default on; "0..." turns it off.
bool edgeClipOn() { return KV_SWITCH_ON("KV_WS_OBJ_EDGE_CLIP"); }

inline int objLarge(const Ppu *p, int o) { return (p->oam[512 + (o >> 2)] >> ((o & 3) * 2 + 1)) & 1; }
inline int objX9(const Ppu *p, int o) {
  return p->oam[o * 4] | (((p->oam[512 + (o >> 2)] >> ((o & 3) * 2)) & 1) << 8);
}

// Object X in the widened picture (right-margin X, right hints).
int wideX(const Ppu *p, int o) {
  int x9 = objX9(p, o);
  if (x9 >= 256 + p->extraRight) return x9 - 512;
  if (x9 >= 256 && p->rightHintsPresent) return bitOf(p->rightHints, o) ? x9 : x9 - 512;
  return x9;
}

struct Listed {
  uint8_t o;
  int16_t x;
  uint8_t size;
  int16_t leftExt, rightExt;
};

// X, margin admission and HUD shift of an object already known to be in range. Returns false
// when the object is not admitted.
bool placeObject(const Ppu *p, int o, int objY, int size, Listed *out) {
  int x = wideX(p, o);
  int leftExt = p->extraLeft, rightExt = p->extraRight;
  if (x < 0 && p->leftHintsPresent && x + size <= 0 && x + size > -leftExt) {
    if (!bitOf(p->leftHints, o) && !(p->holdEnable && p->objHold[o])) return false;
  }
  if (p->hudBandLine) {
    bool inBand = objY < 224 && objY >= p->hudBandLine;
    bool inRange = (p->oamShift1Count && o >= p->oamShift1First && o < p->oamShift1First + p->oamShift1Count) ||
                   (p->oamShift2Count && o >= p->oamShift2First && o < p->oamShift2First + p->oamShift2Count);
    if (!inBand && inRange) {
      bool always = p->hudSplit & 0x80;
      if (x >= 0 && x < p->hudBandFirstCol) x -= always ? p->extraAlloc : p->extraLeft;
      else if (x >= p->hudBandEndCol && x < 256) x += always ? p->extraAlloc : p->extraRight;
      if (always) leftExt = rightExt = p->extraAlloc;
    }
  }
  *out = Listed{uint8_t(o), int16_t(x), uint8_t(size), int16_t(leftExt), int16_t(rightExt)};
  return true;
}

inline int objSize(const Ppu *p, int o) { return spriteSizes[p->obsel >> 5][objLarge(p, o)]; }

// Range evaluation over the given OAM word indexes (all 128 objects, or a line's candidates).
// Returns the number listed.
int listObjects(Ppu *p, int y, const uint8_t *words, int nWords, Listed *list) {
  bool noLimit = p->renderFlags & PPU_RENDER_NO_OBJ_LIMITS;
  int interlace = (p->setini >> 1) & 1;
  int n = 0;
  for (int k = 0; k < nWords; k++) {
    int o = words[k] >> 1;
    int objY = p->oam[o * 4 + 1];
    int size = objSize(p, o);
    if (((y - objY) & 0xFF) >= (size >> interlace)) continue;
    Listed l;
    if (!placeObject(p, o, objY, size, &l)) continue;
    if (l.x + size > -l.leftExt) {
      if (n == 32 && !noLimit) {
        p->rangeOver = 1;
        break;
      }
      list[n++] = l;
    }
  }
  return n;
}

struct Piece {
  int px;
  uint16_t word;  // VRAM word of the plane-0/1 row
  bool hflip;
  uint16_t entryBase;
};

// Walks the pieces of the listed objects from last to first, applying the extents and the 34
// piece limit; calls fn(listed, piece) for each counted piece. Returns -1 on time-over, else
// the number of counted pieces.
template <typename F>
int walkPieces(Ppu *p, int y, const Listed *list, int n, F fn) {
  bool noLimit = p->renderFlags & PPU_RENDER_NO_OBJ_LIMITS;
  int interlace = (p->setini >> 1) & 1;
  int table0 = (p->obsel & 3) << 13;
  int table1 = table0 + (((p->obsel >> 3) & 3) << 12) + 0x1000;
  int counted = 0;
  for (int i = n - 1; i >= 0; i--) {
    const Listed &l = list[i];
    int o = l.o, size = l.size;
    int objY = p->oam[o * 4 + 1];
    uint16_t attr = uint16_t(p->oam[o * 4 + 2] | p->oam[o * 4 + 3] << 8);
    int r = (y - objY) & 0xFF;
    if (interlace) r = ((2 * r) | p->evenOdd) ^ 1;
    if (attr & 0x8000) r = size - 1 - r;
    bool hflip = attr & 0x4000;
    int pal = (attr >> 9) & 7, prio = (attr >> 12) & 3;
    uint16_t base = ppu_objEntryBase(pal, prio);
    int nameBase = (attr & 0x100) ? table1 : table0;
    for (int k = 0; k < size; k += 8) {
      int px = l.x + k;
      if (!(-l.leftExt - 8 < px && px < 256 + l.rightExt)) continue;
      if (counted == 34 && !noLimit) {
        p->timeOver = 1;
        return -1;
      }
      counted++;
      int c = hflip ? size - 1 - k : k;
      // The piece's tile number wraps within the 256 tiles of the object's name table: the
      // column adds into the low nibble and the row into the high one, and neither carries
      // into the table select (bit 8). A large object whose rows run past tile row $F thus
      // continues at row 0 of the same table, which is what the console shows, rather than
      // in the other table or the following VRAM.
      int tile = (((attr + c / 8) & 0x0F) | ((attr & 0xF0) + (r / 8) * 16)) & 0xFF;
      uint16_t word = uint16_t(((tile << 4) + (r & 7) + nameBase) & 0x7FFF);
      fn(l, Piece{px, word, hflip, base});
    }
  }
  return counted;
}

// Candidate cache for the native path: per line the OAM word indexes of the objects whose
// rows cover it, rebuilt when OAM or the settings it depends on change.
struct Candidates {
  const Ppu *owner = nullptr;
  uint8_t sizeSetting = 0, interlace = 0, first = 0;
  uint8_t oam[544] = {};
  uint8_t count[256] = {};
  uint8_t words[256][128] = {};
};
Candidates kv_obj_candidates;

void refreshCandidates(const Ppu *p) {
  Candidates &c = kv_obj_candidates;
  uint8_t size = p->obsel >> 5, il = (p->setini >> 1) & 1;
  uint8_t first = uint8_t((p->oamaddh & 0x80) ? (p->oamaddl & 0xFE) : 0);
  if (c.owner == p && c.sizeSetting == size && c.interlace == il && c.first == first && !std::memcmp(c.oam, p->oam, 544))
    return;
  c.owner = p;
  c.sizeSetting = size;
  c.interlace = il;
  c.first = first;
  std::memcpy(c.oam, p->oam, 544);
  std::memset(c.count, 0, sizeof c.count);
  for (int k = 0; k < 128; k++) {
    uint8_t w = uint8_t((first + 2 * k) & 0xFF);
    int o = w >> 1;
    int h = objSize(p, o) >> il;
    int objY = p->oam[o * 4 + 1];
    for (int r = 0; r < h; r++) {
      uint8_t line = uint8_t(objY + r);
      c.words[line][c.count[line]++] = w;
    }
  }
}

}  // namespace

int ppu_evaluateSprites(Ppu *p, int y) {
  // The candidates of a line are exactly the objects whose rows cover it, in evaluation order.
  refreshCandidates(p);
  const Candidates &cand = kv_obj_candidates;
  Listed list[128];
  int n = listObjects(p, y, cand.words[y & 0xFF], cand.count[y & 0xFF], list);
  if (!n) return 0;
  bool clip = edgeClipOn() && p->leftHintsPresent;
  bool ov = false;
  const PpuOverlayCapture &cap = p->overlayCapture[4];
  if (p->overlaySurface[4] && p->overlayPitch[4] && cap.firstCol < cap.endCol && cap.firstLine <= y && y < cap.endLine)
    ov = true;
  int counted = walkPieces(p, y, list, n, [&](const Listed &l, const Piece &pc) {
    int o = l.o;
    uint16_t p01 = p->vram[pc.word], p23 = p->vram[(pc.word + 8) & 0x7FFF];
    if (!(p01 | p23)) return;
    int j0 = pc.px < -kOrigin ? -kOrigin - pc.px : 0;
    int j1 = PPU_LINE_ENTRIES - kOrigin - pc.px < 8 ? PPU_LINE_ENTRIES - kOrigin - pc.px : 8;
    bool dropLeft = clip && !bitOf(p->leftHints, o) && !(p->holdEnable && p->objHold[o]);
    bool objOv = ov && cap.objCount && o >= cap.firstObj && o < cap.firstObj + cap.objCount;
    uint64_t row = ppu_rowPixels(uint32_t(p01) | uint32_t(p23) << 16, true, pc.hflip);
    for (int j = j0; j < j1; j++) {
      int x = pc.px + j;
      if (dropLeft && x < 0) continue;
      int v = int((row >> (8 * j)) & 0xFF);
      if (!v) continue;
      uint16_t e = uint16_t(pc.entryBase | v);
      if (objOv && x >= cap.firstCol && x < cap.endCol) {
        p->objOverlayLine[x + kOrigin] = e;
        if (cap.flags & 1) continue;
      }
      p->objLine[x + kOrigin] = e;
    }
  });
  return counted != 0 ? 1 : 0;
}

int ppu_recordNativeSprites(Ppu *p, int y) {
  KvObjBegin(p);
  refreshCandidates(p);
  const Candidates &c = kv_obj_candidates;
  uint8_t line = uint8_t(y);
  Listed list[128];
  int n = listObjects(p, y, c.words[line], c.count[line], list);
  if (!n) return 0;
  bool clip = edgeClipOn() && p->leftHintsPresent;
  int counted = walkPieces(p, y, list, n, [&](const Listed &l, const Piece &pc) {
    int first = pc.px < -kOrigin ? -kOrigin - pc.px : 0;
    int end = PPU_LINE_ENTRIES - kOrigin - pc.px < 8 ? PPU_LINE_ENTRIES - kOrigin - pc.px : 8;
    if (clip && !bitOf(p->leftHints, l.o) && !(p->holdEnable && p->objHold[l.o]) && -pc.px > first) first = -pc.px;
    if (first >= end) return;
    uint32_t xEntry = uint32_t(uint16_t(int16_t(pc.px))) | uint32_t(pc.entryBase) << 16;
    uint32_t addr = uint32_t(pc.word) | (pc.hflip ? 0x8000u : 0) | uint32_t(first) << 16 | uint32_t(end) << 20;
    uint64_t planes = uint64_t(p->vram[pc.word]) | uint64_t(p->vram[(pc.word + 8) & 0x7FFF]) << 16;
    KvObjAppend(xEntry, addr, planes);
  });
  return counted != 0 ? 1 : 0;
}

void PpuDrawSprites(Ppu *p, uint16_t *target, int line, int screen, int copy) {
  if (!((((screen ? p->ts : p->tm) & g_snes_ppu_dbg_layer_mask) >> 4) & 1)) return;
  PpuWindowSpans w;
  if (((screen ? p->tsw : p->tmw) >> 4) & 1) {
    PpuWindows_CalcWithExtra(&w, p, 4, line, p->extraLeft, p->extraRight);
  } else {
    w.count = 1;
    w.bits = 0;
    w.edges[0] = int16_t(-p->extraLeft);
    w.edges[1] = int16_t(256 + p->extraRight);
  }
  if ((p->hudSplit & 0x80) && p->hudBandLine && !(line < 224 && line >= p->hudBandLine) &&
      (p->oamShift1Count || p->oamShift2Count) && p->extraAlloc && w.count == 1 && !(w.bits & 1)) {
    w.edges[0] = int16_t(-p->extraAlloc);
    w.edges[1] = int16_t(256 + p->extraAlloc);
  }
  for (int k = 0; k < w.count; k++) {
    if ((w.bits >> k) & 1) continue;
    int a = w.edges[k] + kOrigin, b = w.edges[k + 1] + kOrigin;
    if (a < 0) a = 0;
    if (b > PPU_LINE_ENTRIES) b = PPU_LINE_ENTRIES;
    if (copy) {
      if (b > a) std::memcpy(target + a, p->objLine + a, size_t(b - a) * 2);
    } else {
      for (int i = a; i < b; i++)
        if (target[i] < p->objLine[i]) target[i] = p->objLine[i];
    }
  }
}

void PpuUpdateWidescreenOamHistory(Ppu *p, int line) {
  int prev = p->lastLine;
  p->lastLine = int16_t(line);
  if (!(prev < 0 || prev > line || (line == 0 && prev != 0))) return;
  for (int o = 0; o < 128; o++) {
    int x = wideX(p, o);
    uint16_t attr = uint16_t(p->oam[o * 4 + 2] | p->oam[o * 4 + 3] << 8);
    uint32_t key = uint32_t(attr) << 8 | p->oam[o * 4 + 1] | uint32_t(objLarge(p, o)) << 24;
    if (bitOf(p->objValid, o) && key == p->objLastKey[o]) {
      int d = x - p->objLastX[o];
      if (d != 0 && d >= -31 && d <= 31) p->objHold[o] = 4;
      else if (p->objHold[o]) p->objHold[o]--;
    } else {
      p->objHold[o] = 0;
      p->objValid[o >> 3] = uint8_t(p->objValid[o >> 3] | 1 << (o & 7));
    }
    p->objLastX[o] = int16_t(x);
    p->objLastKey[o] = key;
  }
}

void PpuResetWidescreenOamHistory(Ppu *p) {
  if (!p) return;
  p->holdEnable = 1;
  p->lastLine = -1;
  std::memset(p->objLastX, 0, sizeof p->objLastX);
  std::memset(p->objLastKey, 0, sizeof p->objLastKey);
  std::memset(p->objValid, 0, sizeof p->objValid);
  std::memset(p->objHold, 0, sizeof p->objHold);
}

void PpuWsSetOamLeftHints(Ppu *p, const uint8_t *hints16) {
  if (hints16) std::memcpy(p->leftHints, hints16, 16);
  else std::memset(p->leftHints, 0, 16);
  p->leftHintsPresent = hints16 ? 1 : 0;
}

void PpuWsSetOamRightHints(Ppu *p, const uint8_t *hints16) {
  if (hints16) std::memcpy(p->rightHints, hints16, 16);
  else std::memset(p->rightHints, 0, 16);
  p->rightHintsPresent = hints16 ? 1 : 0;
}
