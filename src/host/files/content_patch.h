// Content files laid over the game at start-up: the translation overlay ("KVTR", with its
// scenario cards "KVCD" and surfaces "KVSF") and the packet patch ("KVPK").
//
// Both are outside input: every length is checked before the field behind it is read, and
// a damaged file keeps only what was read in full before the damage.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Translation state (filled by the overlay, read by the frame engine) -----------------

enum : uint32_t {
  KV_TR_IMAGE_OFFSET = 0x7A868,  // message block (LoROM $0F:A868)
  KV_TR_POINTER_TABLE = 0x7A800, // u16 message pointers
  KV_TR_BUDGET = 22424,
  KV_TR_POINTERS = 52,
  KV_TR_BRIEFS = 16,
  KV_TR_GLYPHS = 32,
  KV_TR_PAGES = 16,
  KV_TR_PAGE_LINES = 56,
  KV_TR_TEXT = 33,  // 32 characters and the NUL
  KV_TR_CARDS = 12,
  KV_TR_CARD_MAP = 72,
  KV_TR_CARD_TILES = 64,
  KV_TR_SURFACES = 4,
  KV_TR_SURFACE_MIN = 11,
};


// Applies a translation blob that was read whole from `path` to the image (the US image
// only); prints the start-up lines. False when the blob was refused (its message printed,
// nothing changed).
bool KvTranslationApplyBlob(const uint8_t *blob, size_t size, const char *path, uint8_t *image, size_t image_size,
                            bool is_us);
// KV_TRANSLATION: reads the named file and applies it. Nothing when the variable is unset
// or empty.
void KvTranslationLoad(uint8_t *image, size_t image_size, bool is_us);

// A KVSF surface record is whole: magic, rows, columns, tile count, tilemap words and tiles
// all lie within `size` bytes.
bool KvSurfaceValid(const uint8_t *record, size_t size);

// ---- Packet patch -------------------------------------------------------------------------

enum : uint32_t {
  KVPK_CART_IMAGE = 0xFEFFFF,
  KVPK_SELECTOR_CARD = 0xFFFFFF,
  KVPK_MAX_SCREENS = 8,
};

struct KvpkSpan {
  uint32_t offset;
  uint16_t length;
  uint8_t *bytes;
};

struct KvpkPacket {
  uint32_t address;
  uint32_t unpacked;
  uint16_t span_count;
  uint32_t applied;
  KvpkSpan *spans;
  uint8_t screen_count;
  uint8_t screens[KVPK_MAX_SCREENS];
};


// Parses a KVPK file held in memory into the packet table (replacing the previous one);
// prints the per-packet lines. Returns the number of packets read in full.
int kvpk_parse(const uint8_t *data, size_t size, const char *path);
// Loads KV_PACKET_PATCH once.
void kvpk_load(void);
// Lays the spans of the cartridge-image packets over the image. A patch is laid whole or not
// at all: its unpacked-data spans need hooks that run on the United States image only, so on
// any other image (rom_is_us false) nothing of it is laid, the packets are dropped, the
// start-up line says so and kvpk_refused is set. False when a patch was refused.
bool kvpk_apply_rom(uint8_t *image, size_t image_size, bool rom_is_us);
// The first span laid over the image (false when none was).
bool kvpk_first_rom_span(uint32_t *offset, uint32_t *length);
// The unpacker finished the packed block at `address` into work RAM at `output_base`: lays
// the matching packets' spans (screen list empty or holding `screen`) over work RAM.
void kvpk_apply_unpacked(uint32_t address, uint32_t output_base, uint8_t screen, uint8_t *wram, size_t wram_size);
// Puts the translated scenario cards into VRAM (not while a packet patch is loaded).
void place_translated_cards(void);

// ---- The content patch record --------------------------------------------------------------

// What the overlay and the packet patch left, owned by content_patch.cpp: filled by
// KvTranslationLoad / KvTranslationApplyBlob and kvpk_load / kvpk_parse, read by the frame
// engine and the content hooks, freed by KvContentPatchFree. A count says how many rows of
// its tables hold data; the rows beyond it are unused.
struct KvContentPatch {
  // The translation overlay.
  bool tr_off = false;  // the overlay lies at KV_TR_IMAGE_OFFSET
  uint32_t tr_len = 0;
  int brief_count = 0;  // scenario briefings (heap copies)
  uint8_t *brief_data[KV_TR_BRIEFS] = {};
  uint32_t brief_src[KV_TR_BRIEFS] = {};
  uint32_t brief_len[KV_TR_BRIEFS] = {};
  uint8_t *scen_tiles = nullptr;  // scenario picture tiles (heap copy)
  uint32_t scen_tiles_len = 0;
  int glyph_count = 0;  // accent glyphs
  uint16_t glyph_idx[KV_TR_GLYPHS] = {};
  uint8_t glyph_px[KV_TR_GLYPHS][16] = {};
  int bp_count = 0;  // briefing pages as strings
  uint32_t bp_src[KV_TR_PAGES] = {};
  uint8_t bp_row[KV_TR_PAGES] = {};
  uint8_t bp_col[KV_TR_PAGES] = {};
  char bp_title[KV_TR_PAGES][KV_TR_TEXT] = {};
  char bp_line[KV_TR_PAGES][KV_TR_PAGE_LINES][KV_TR_TEXT] = {};
  int bp_nlines[KV_TR_PAGES] = {};
  int sg_count = 0;  // briefing glyphs
  uint16_t sg_idx[KV_TR_GLYPHS] = {};
  uint8_t sg_px[KV_TR_GLYPHS][16] = {};
  int card_count = 0;  // scenario cards
  uint8_t card_col[KV_TR_CARDS] = {}, card_row[KV_TR_CARDS] = {}, card_w[KV_TR_CARDS] = {}, card_h[KV_TR_CARDS] = {};
  uint16_t card_map[KV_TR_CARDS][KV_TR_CARD_MAP] = {};
  uint16_t card_tid[KV_TR_CARDS][KV_TR_CARD_TILES] = {};
  uint8_t card_px[KV_TR_CARDS][KV_TR_CARD_TILES][32] = {};
  int card_nt[KV_TR_CARDS] = {};
  int surf_count = 0;  // surfaces (heap copies of whole KVSF records)
  uint8_t *surf[KV_TR_SURFACES] = {};
  uint32_t surf_len[KV_TR_SURFACES] = {};
  // The packet patch.
  KvpkPacket *kvpk = nullptr;
  int kvpk_count = -1;  // -1 before the first load attempt, 0 without a usable file
  bool kvpk_refused = false;  // a patch was loaded and dropped: the image is not the US one
};

extern KvContentPatch g_kv_content_patch;

// Frees the translation tables and the packet table and forgets both: every field back to
// its start value, so the next start-up loads afresh.
void KvContentPatchFree(void);
