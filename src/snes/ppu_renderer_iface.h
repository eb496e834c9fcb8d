// What the PPU needs of the host's widescreen renderer: the native object list (slivers of
// 8 object pixels recorded per line and drawn later by the renderer) and the question whether
// a line may use it. Without a renderer installed there is no native list: the PPU always
// draws its objects itself.
#pragma once

#include <cstdint>

struct Ppu;

enum { KV_OBJ_LIST_CAPACITY = 1024, KV_OBJ_BLOCKS = 100 };

// One 8-pixel column of one object on the current line.
struct KvObjSliver {
  uint32_t word0;   // bits 0-15 signed x of the column; bits 16-31 object-line entry without its pixel
  uint32_t word1;   // bits 0-14 VRAM word of the plane 0/1 row, 15 h-flip, 16-19 first column, 20-23 end column
  uint32_t planes;  // planes 0-1 in bits 0-15, planes 2-3 in bits 16-31
};

// The renderer's functions. Any member may be null (then the default applies: not
// supported, nothing recorded, nothing drawn).
struct KvPpuRendererHooks {
  void *ctx;
  bool (*nativeSupported)(void *ctx, const Ppu *ppu);
  void (*objBegin)(void *ctx, Ppu *ppu);
  void (*objAppend)(void *ctx, uint32_t xEntry, uint32_t addrFlags, uint64_t planes);
  void (*objInvalidate)(void *ctx, Ppu *ppu);
  void (*objMaterialize)(void *ctx, Ppu *ppu);
  uint16_t (*objPixel)(void *ctx, Ppu *ppu, int x);
};
// Installs the renderer's table (copied); null goes back to "no native renderer".
void KvPpuSetRendererHooks(const KvPpuRendererHooks *hooks);

// The calls the PPU makes (forwarded to the installed table).
bool KvNativePpuSupported(const Ppu *ppu);
void KvObjBegin(Ppu *ppu);
void KvObjAppend(uint32_t xEntry, uint32_t addrFlags, uint64_t planes);
void KvObjInvalidate(Ppu *ppu);
void KvObjMaterialize(Ppu *ppu);
uint16_t KvObjPixel(Ppu *ppu, int x);

// The rule of when a line may use the native object list (mode 1 without 16x16 BG1-BG3,
// no forced blank, no interlace/hires, no mosaic, no widescreen policies that move objects
// or layers, no bound overlays other than BG4's). A renderer's nativeSupported may use it.
bool KvNativePpuSupportedRule(const Ppu *ppu);

// A reference native object list with the contract above: capacity 1024 slivers (further
// appends are dropped and counted), one owner, 100 blocks of 8 pixels for x = -272..527.
// `KvObjListHooks()` gives a table that uses it (with KvNativePpuSupportedRule).
const KvPpuRendererHooks *KvObjListHooks(void);
// The recorded list when `ppu` owns it (list and count stay valid until the next line start).
bool KvObjSnapshot(const Ppu *ppu, const KvObjSliver **list, int *count);
// Materialises the list of `ppu`, then copies its 800 object-line entries into `destination`.
void KvObjCopyBuffer(Ppu *destination, Ppu *ppu);
int KvObjListCount(void);
unsigned KvObjListDropped(void);
