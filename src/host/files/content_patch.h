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

extern bool s_tr_off;  // the overlay lies at KV_TR_IMAGE_OFFSET
extern uint32_t s_tr_len;
extern int s_brief_count;
extern uint8_t *s_brief_data[KV_TR_BRIEFS];
extern uint32_t s_brief_src[KV_TR_BRIEFS];
extern uint32_t s_brief_len[KV_TR_BRIEFS];
extern uint8_t *s_scen_tiles;
extern uint32_t s_scen_tiles_len;
extern int s_glyph_count;
extern uint16_t s_glyph_idx[KV_TR_GLYPHS];
extern uint8_t s_glyph_px[KV_TR_GLYPHS][16];
extern int s_bp_count;
extern uint32_t s_bp_src[KV_TR_PAGES];
extern uint8_t s_bp_row[KV_TR_PAGES];
extern uint8_t s_bp_col[KV_TR_PAGES];
extern char s_bp_title[KV_TR_PAGES][KV_TR_TEXT];
extern char s_bp_line[KV_TR_PAGES][KV_TR_PAGE_LINES][KV_TR_TEXT];
extern int s_bp_nlines[KV_TR_PAGES];
extern int s_sg_count;
extern uint16_t s_sg_idx[KV_TR_GLYPHS];
extern uint8_t s_sg_px[KV_TR_GLYPHS][16];
extern int s_card_count;
extern uint8_t s_card_col[KV_TR_CARDS], s_card_row[KV_TR_CARDS], s_card_w[KV_TR_CARDS], s_card_h[KV_TR_CARDS];
extern uint16_t s_card_map[KV_TR_CARDS][KV_TR_CARD_MAP];
extern uint16_t s_card_tid[KV_TR_CARDS][KV_TR_CARD_TILES];
extern uint8_t s_card_px[KV_TR_CARDS][KV_TR_CARD_TILES][32];
extern int s_card_nt[KV_TR_CARDS];
extern int s_surf_count;
extern uint8_t *s_surf[KV_TR_SURFACES];
extern uint32_t s_surf_len[KV_TR_SURFACES];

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

extern KvpkPacket *s_kvpk;
extern int s_kvpk_count;  // -1 before the first load attempt, 0 without a usable file

// Parses a KVPK file held in memory into the packet table (replacing the previous one);
// prints the per-packet lines. Returns the number of packets read in full.
int kvpk_parse(const uint8_t *data, size_t size, const char *path);
// Loads KV_PACKET_PATCH once.
void kvpk_load(void);
// Lays the spans of the cartridge-image packets over the image.
void kvpk_apply_rom(uint8_t *image, size_t image_size);
// The first span laid over the image (false when none was).
bool kvpk_first_rom_span(uint32_t *offset, uint32_t *length);
// The unpacker finished the packed block at `address` into work RAM at `output_base`: lays
// the matching packets' spans (screen list empty or holding `screen`) over work RAM.
void kvpk_apply_unpacked(uint32_t address, uint32_t output_base, uint8_t screen, uint8_t *wram, size_t wram_size);
// Puts the translated scenario cards into VRAM (not while a packet patch is loaded).
void place_translated_cards(void);

// Frees the translation tables and the packet table and forgets both (tests).
void KvContentPatchReset(void);
