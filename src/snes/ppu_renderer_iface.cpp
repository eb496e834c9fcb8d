// The renderer-side calls of the PPU, forwarded to the installed renderer table, and a
// reference native object list.
#include "snes/ppu_renderer_iface.h"

#include <cstring>
#include <initializer_list>

#include "snes/ppu.h"

// Passes renderer calls through one process-wide hook table, with a fallback for each empty slot,
// and supplies a reference table that records a line's object slivers and draws them on demand.
// refBegin claims the list for a PPU and refAppend fills it; refPixel then renders single
// eight-column blocks into objLine, or refMaterialize the whole line. There is one list, so a new
// refBegin replaces the previous one whoever owned it. Slivers must all be appended before pixels
// are read, since a finished block is not drawn again.
static KvPpuRendererHooks s_hooks = {};

// The table is copied, so the caller's need not outlive the call, but whatever ctx points to must.
// Null restores the fallbacks.
void KvPpuSetRendererHooks(const KvPpuRendererHooks *hooks) {
  if (hooks) s_hooks = *hooks;
  else s_hooks = KvPpuRendererHooks{};
}

// Without a hook the answer is false, which keeps ppu_runLine on ordinary sprite evaluation.
bool KvNativePpuSupported(const Ppu *ppu) {
  return s_hooks.nativeSupported ? s_hooks.nativeSupported(s_hooks.ctx, ppu) : false;
}
void KvObjBegin(Ppu *ppu) {
  if (s_hooks.objBegin) s_hooks.objBegin(s_hooks.ctx, ppu);
}
void KvObjAppend(uint32_t xEntry, uint32_t addrFlags, uint64_t planes) {
  if (s_hooks.objAppend) s_hooks.objAppend(s_hooks.ctx, xEntry, addrFlags, planes);
}
void KvObjInvalidate(Ppu *ppu) {
  if (s_hooks.objInvalidate) s_hooks.objInvalidate(s_hooks.ctx, ppu);
}
void KvObjMaterialize(Ppu *ppu) {
  if (s_hooks.objMaterialize) s_hooks.objMaterialize(s_hooks.ctx, ppu);
}
// Without a hook this reads objLine directly; columns outside the buffer give the empty entry.
uint16_t KvObjPixel(Ppu *ppu, int x) {
  if (s_hooks.objPixel) return s_hooks.objPixel(s_hooks.ctx, ppu, x);
  if (!ppu || x < -PPU_LINE_ORIGIN || x >= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) return PPU_EMPTY_ENTRY;
  return ppu->objLine[x + PPU_LINE_ORIGIN];
}

bool KvNativePpuSupportedRule(const Ppu *p) {
  if (!p) return false;
  // Requires mode 1 with bits 4-6 clear and ignores bit 3: 0x09 passes, 0x11 does not.
  if ((p->bgmode & 0x77) != 1) return false;
  if (p->inidisp & 0x80) return false;
  if ((p->setini & 0x09) || p->interlaceLatch) return false;
  // Rejects mosaic only if blocks are larger than one pixel and one of the first three layers uses
  // it: 0x07 and 0x18 pass, 0x11 does not.
  if (p->mosaic >= 0x10 && (p->mosaic & 7)) return false;
  if (p->mirrorMask || p->repeatMask) return false;
  if (p->enhancer) return false;
  if (p->hudSplit || p->oamShift1Count || p->oamShift2Count) return false;
  for (int s : {0, 1, 2, 4})
    if (p->overlaySurface[s]) return false;
  for (int l = 0; l < 3; l++) {
    if (p->repeatBand[l][1] || p->stretchBand[l][1]) return false;
    if (p->anchorBand[0][l][1] || p->anchorBand[1][l][1]) return false;
  }
  return true;
}

// ---- reference sliver list -------------------------------------------------------------

namespace {
struct ObjList {
  Ppu *owner = nullptr;
  int count = 0;
  // Runs on across lists; refBegin does not reset it.
  unsigned dropped = 0;
  bool complete = false;
  uint8_t blockDone[KV_OBJ_BLOCKS] = {};
  KvObjSliver slivers[KV_OBJ_LIST_CAPACITY];
};
ObjList s_list;

// Draws the pixels of one sliver that fall in [xMin, xMax) into the owner's object line.
void drawSliver(Ppu *ppu, const KvObjSliver &s, int xMin, int xMax) {
  // The cast restores the sign of objects starting left of column 0: 0xFFF8 is -8.
  int x = int16_t(s.word0 & 0xFFFF);
  uint16_t base = uint16_t(s.word0 >> 16);
  bool flip = (s.word1 >> 15) & 1;
  // A half-open range of columns within the sliver, so a sliver can be drawn in part.
  int first = (s.word1 >> 16) & 15, end = (s.word1 >> 20) & 15;
  uint16_t p01 = uint16_t(s.planes), p23 = uint16_t(s.planes >> 16);
  for (int j = first; j < end && j < 8; j++) {
    int px = x + j;
    if (px < xMin || px >= xMax) continue;
    // Bit 7 is the leftmost pixel unless the sliver is flipped.
    int bit = flip ? j : 7 - j;
    int v = ((p01 >> bit) & 1) | ((p01 >> (bit + 8)) & 1) << 1 | ((p23 >> bit) & 1) << 2 | ((p23 >> (bit + 8)) & 1) << 3;
    // Colour 0 is transparent and leaves whatever an earlier sliver drew.
    if (!v) continue;
    ppu->objLine[px + PPU_LINE_ORIGIN] = uint16_t(base | v);
  }
}

bool refSupported(void *, const Ppu *ppu) { return KvNativePpuSupportedRule(ppu); }
void refBegin(void *, Ppu *ppu) {
  s_list.owner = ppu;
  s_list.count = 0;
  s_list.complete = false;
  std::memset(s_list.blockDone, 0, sizeof s_list.blockDone);
}
void refAppend(void *, uint32_t xEntry, uint32_t addrFlags, uint64_t planes) {
  if (s_list.count >= KV_OBJ_LIST_CAPACITY) {  // bounded: a full list drops further slivers
    s_list.dropped++;
    return;
  }
  s_list.slivers[s_list.count++] = KvObjSliver{xEntry, addrFlags, uint32_t(planes)};
}
// Another PPU's list is left alone. Blocks not yet rendered are lost, so materialize first if
// objLine is needed.
void refInvalidate(void *, Ppu *ppu) {
  if (s_list.owner == ppu) {
    s_list.owner = nullptr;
    s_list.count = 0;
  }
}
// Renders the list over [xMin, xMax): the range starts empty, then the slivers in recorded
// order. They were appended from the last listed object to the first, so the earlier
// (higher priority) object overwrites.
void renderRange(Ppu *ppu, int xMin, int xMax) {
  // Clearing and drawing share the same limits, so blocks can be rendered in any order or again
  // with the same result.
  for (int x = xMin; x < xMax; x++) ppu->objLine[x + PPU_LINE_ORIGIN] = PPU_EMPTY_ENTRY;
  for (int i = 0; i < s_list.count; i++) drawSliver(ppu, s_list.slivers[i], xMin, xMax);
}
void refMaterialize(void *, Ppu *ppu) {
  if (!ppu || s_list.owner != ppu || s_list.complete) return;
  renderRange(ppu, -PPU_LINE_ORIGIN, PPU_LINE_ENTRIES - PPU_LINE_ORIGIN);
  s_list.complete = true;
}
uint16_t refPixel(void *, Ppu *ppu, int x) {
  if (!ppu || x < -PPU_LINE_ORIGIN || x >= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) return PPU_EMPTY_ENTRY;
  if (s_list.owner == ppu && !s_list.complete) {
    // Adding the origin makes the column non-negative, so the shift gives a valid block number.
    int block = (x + PPU_LINE_ORIGIN) >> 3;
    if (!s_list.blockDone[block]) {
      int x0 = block * 8 - PPU_LINE_ORIGIN;
      renderRange(ppu, x0, x0 + 8);
      s_list.blockDone[block] = 1;
    }
  }
  return ppu->objLine[x + PPU_LINE_ORIGIN];
}
const KvPpuRendererHooks kRefHooks = {nullptr, refSupported, refBegin, refAppend, refInvalidate, refMaterialize, refPixel};
}  // namespace

const KvPpuRendererHooks *KvObjListHooks(void) { return &kRefHooks; }
int KvObjListCount(void) { return s_list.count; }
unsigned KvObjListDropped(void) { return s_list.dropped; }

// The pointer refers to the shared list itself, which changes with the next refBegin or refAppend.
// Either output may be null, and both are untouched on failure.
bool KvObjSnapshot(const Ppu *ppu, const KvObjSliver **list, int *count) {
  if (!ppu || s_list.owner != ppu) return false;
  if (list) *list = s_list.slivers;
  if (count) *count = s_list.count;
  return true;
}

void KvObjCopyBuffer(Ppu *destination, Ppu *ppu) {
  if (!destination || !ppu) return;
  // Pending slivers have to be drawn first, or the copy would miss them.
  KvObjMaterialize(ppu);
  std::memcpy(destination->objLine, ppu->objLine, sizeof ppu->objLine);
}
