// The content files' readers: the translation overlay (glyphs, pages, cards, surfaces), the
// packet patch's parse, load and application, and the placing of translated cards.
#include "host/files/content_patch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files/host_state.h"
#include "host/files/whole_file.h"
#include "snes/ppu.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"

// Parses two binary formats, the translation blob and the packet patch, and copies what it keeps
// into one global record. Applying a blob writes the message block and its pointer table into the
// ROM image at once, while the other sections wait in the record's tables. Packets are laid either
// over the image by kvpk_apply_rom or over work RAM after each unpacking by kvpk_apply_unpacked. A
// kvpk_count of -1 means that no load was tried yet, and the functions that use packets then load
// them first. Translated cards go to VRAM only while no packet is held.
KvContentPatch g_kv_content_patch;

namespace {

KvContentPatch &s_patch = g_kv_content_patch;  // this file's short name for the record


// Guards the offset and length below. kvpk_apply_rom sets all three at the first span it lays and
// later spans leave them alone; KvContentPatchFree clears them.
bool s_kvpk_rom_span_set;
uint32_t s_kvpk_rom_span_offset, s_kvpk_rom_span_length;
bool s_cards_announced;

// Reads `count`-prefixed 18-byte glyph entries into a table; returns the new position.
size_t ReadGlyphs(const uint8_t *b, size_t size, size_t pos, int &count, uint16_t *idx, uint8_t (*px)[16]) {
  // The caller has already checked that the two count bytes are there; this read has no test of
  // its own.
  uint16_t n = kvle::get16(b + pos);
  pos += 2;
  if (n == 0 || count >= int(KV_TR_GLYPHS)) return pos;
  for (uint16_t i = 0; i < n && count < int(KV_TR_GLYPHS); i++) {
    // An entry is a two-byte index and 16 bytes of pixels. A cut entry is not counted, so count
    // covers whole rows only.
    if (size - pos < 18) break;
    idx[count] = kvle::get16(b + pos);
    std::memcpy(px[count], b + pos + 2, 16);
    count++;
    pos += 18;
  }
  return pos;
}

// The target must hold KV_TR_TEXT bytes. Longer text is cut and still terminated: 40 source bytes
// leave 32 characters and a NUL at dst[32].
void CopyText(char *dst, const uint8_t *src, size_t n) {
  size_t k = n < KV_TR_TEXT - 1 ? n : KV_TR_TEXT - 1;
  std::memcpy(dst, src, k);
  dst[k] = 0;
}

// Briefing pages within [pos, end).
void ReadPages(const uint8_t *b, size_t pos, size_t end, int version) {
  // Seven bytes are the page count, one four-byte key and one title length, the least that an
  // old-style page needs before its title.
  if (end - pos < 7) return;
  uint16_t pages = kvle::get16(b + pos);
  pos += 2;
  for (uint16_t i = 0; i < pages && s_patch.bp_count < int(KV_TR_PAGES); i++) {
    // From version 7 a page head carries a row and a column byte behind the key; earlier pages
    // have the key alone and are put at row 4, column 4.
    size_t head = version >= 7 ? 6 : 4;
    if (end - pos < head + 1) return;
    int slot = s_patch.bp_count;
    uint32_t key = kvle::get32(b + pos);
    uint8_t row = version >= 7 ? b[pos + 4] : 4, col = version >= 7 ? b[pos + 5] : 4;
    pos += head;
    uint8_t tlen = b[pos++];
    // The extra byte is the line count that follows the title, so both can be read after this one
    // test.
    if (end - pos < size_t(tlen) + 1) return;
    s_patch.bp_src[slot] = key;
    s_patch.bp_row[slot] = row;
    s_patch.bp_col[slot] = col;
    CopyText(s_patch.bp_title[slot], b + pos, tlen);
    pos += tlen;
    uint8_t lines = b[pos++];
    s_patch.bp_nlines[slot] = 0;
    // The page is counted before its lines are read, so a page that breaks off keeps its title and
    // the lines read so far.
    s_patch.bp_count++;
    for (uint8_t l = 0; l < lines; l++) {
      if (end - pos < 1) return;
      uint8_t len = b[pos];
      if (end - pos - 1 < len) return;  // the line overruns: the page and the section end
      // Lines beyond the table are dropped, but pos still moves over them; otherwise the next page
      // would be read from the middle of this one.
      if (s_patch.bp_nlines[slot] < int(KV_TR_PAGE_LINES))
        CopyText(s_patch.bp_line[slot][s_patch.bp_nlines[slot]++], b + pos + 1, len);
      pos += 1 + size_t(len);
    }
  }
}

void ReadCards(const uint8_t *b, size_t pos, size_t end) {
  if (end - pos < 2) return;
  uint16_t cards = kvle::get16(b + pos);
  pos += 2;
  for (uint16_t i = 0; i < cards && s_patch.card_count < int(KV_TR_CARDS); i++) {
    // The fixed head is 11 bytes: magic, one byte that is not read, width, height, column, row and
    // a two-byte tile count.
    if (end - pos < 11 || std::memcmp(b + pos, "KVCD", 4) != 0) return;
    uint8_t w = b[pos + 5], h = b[pos + 6], col = b[pos + 7], row = b[pos + 8];
    uint16_t nt = kvle::get16(b + pos + 9);
    unsigned cells = unsigned(w) * h;
    // Both sizes come from the file and index fixed arrays, so they are tested before anything is
    // stored. A 12 by 6 card has 72 cells and just fits; 12 by 7 has 84 and ends the section.
    if (cells > KV_TR_CARD_MAP || nt > KV_TR_CARD_TILES) return;
    pos += 11;
    if (end - pos < 2 * size_t(cells)) return;
    int c = s_patch.card_count;
    s_patch.card_w[c] = w;
    s_patch.card_h[c] = h;
    s_patch.card_col[c] = col;
    s_patch.card_row[c] = row;
    for (unsigned k = 0; k < cells; k++) s_patch.card_map[c][k] = kvle::get16(b + pos + 2 * k);
    pos += 2 * size_t(cells);
    s_patch.card_nt[c] = 0;
    // From here the card counts even if its tiles break off, which is why its tile count starts at
    // zero and grows with each tile copied.
    s_patch.card_count++;
    for (uint16_t t = 0; t < nt; t++) {
      if (end - pos < 34) return;  // the card keeps the tiles read; the section ends
      s_patch.card_tid[c][t] = kvle::get16(b + pos);
      std::memcpy(s_patch.card_px[c][t], b + pos + 2, 32);
      s_patch.card_nt[c]++;
      pos += 34;
    }
  }
}

void ReadSurfaces(const uint8_t *b, size_t pos, size_t end) {
  if (end - pos < 2) return;
  uint16_t n = kvle::get16(b + pos);
  pos += 2;
  for (uint16_t i = 0; i < n && s_patch.surf_count < int(KV_TR_SURFACES); i++) {
    if (end - pos < 4) return;
    uint32_t z = kvle::get32(b + pos);
    pos += 4;
    // The record is validated in place before the copy, so every surface in the table has passed
    // KvSurfaceValid for its stored length.
    if (z < KV_TR_SURFACE_MIN || end - pos < z || !KvSurfaceValid(b + pos, z)) return;
    // The blob is freed after loading, so the record needs a copy of its own; KvContentPatchFree
    // releases it.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(z));
    if (!copy) return;
    std::memcpy(copy, b + pos, z);
    s_patch.surf[s_patch.surf_count] = copy;
    s_patch.surf_len[s_patch.surf_count] = z;
    s_patch.surf_count++;
    pos += z;
  }
}

}  // namespace

// Walks the variable-length head step by step, because each count stands behind the bytes sized by
// the one before it. Extra bytes behind the record are accepted.
bool KvSurfaceValid(const uint8_t *r, size_t size) {
  if (!r || size < 12 || std::memcmp(r, "KVSF", 4) != 0) return false;
  size_t rows = r[10];
  if (size < 12 + rows) return false;  // the column count stands behind the rows
  size_t cols = r[11 + rows];
  if (size < 14 + rows + cols) return false;  // the tile count stands behind the columns
  size_t tiles = kvle::get16(r + 12 + rows + cols);
  size_t words = r[9];
  // With 2 rows, 3 columns, 4 tiles and 16 words per tile this is 14 + 5 + 12 + 4 * 34 = 167
  // bytes. The counts are one or two bytes wide, so the largest sum stays near 34 million and
  // cannot wrap a 32-bit size_t.
  size_t need = 14 + rows + cols + 2 * rows * cols + tiles * (2 + 2 * words);
  return size >= need;
}

bool KvTranslationApplyBlob(const uint8_t *b, size_t size, const char *path, uint8_t *image, size_t image_size,
                            bool is_us) {
  if (!b || size < 12 || std::memcmp(b, "KVTR", 4) != 0) {
    std::fprintf(stderr, "KV_TRANSLATION: '%s' is not a translation blob -- make one with tools/text_tool import\n", path);
    return false;
  }
  if (!is_us) {
    std::fprintf(stderr,
                 "KV_TRANSLATION: these blobs target the US image; run the US ROM and use the other one as the donor\n");
    return false;
  }
  const int version = b[4];
  const uint16_t messages = kvle::get16(b + 6);
  const uint32_t n = kvle::get32(b + 8);
  // The size was tested to be at least 12, so the subtraction cannot wrap, whereas adding 12 to a
  // huge n could. The budget test also keeps the image sum below small.
  if (n > KV_TR_BUDGET || n > size - 12) {
    std::fprintf(stderr, "KV_TRANSLATION: '%s' is malformed or too long (%u bytes, budget %u)\n", path, n,
                 unsigned(KV_TR_BUDGET));
    return false;
  }
  // The pointer table lies below the message block, so this one test covers both writes. It is the
  // last refusal; the image is untouched until here.
  if (!image || image_size < size_t(KV_TR_IMAGE_OFFSET) + n) {
    std::fprintf(stderr, "KV_TRANSLATION: ROM too short\n");
    return false;
  }
  const uint8_t *block = b + 12;
  std::memcpy(image + KV_TR_IMAGE_OFFSET, block, n);
  s_patch.tr_off = true;
  s_patch.tr_len = n;

  int pointers = 0;
  // Stores the low 16 bits, low byte first, in the next table slot.
  auto put = [&](uint32_t value) {
    image[KV_TR_POINTER_TABLE + 2 * pointers] = uint8_t(value);
    image[KV_TR_POINTER_TABLE + 2 * pointers + 1] = uint8_t(value >> 8);
    pointers++;
  };
  // The first message starts at the block's own bank address; the others are found by their
  // terminators.
  put(0xA868);
  // 0xFF ends a message and the next begins one byte later. In a six-byte block with 0xFF at 2 and
  // 5 the table gets 0xA868 and 0xA86B; the last terminator adds none, as nothing follows it. The
  // limit of 52 pointers matters because 52 * 2 bytes reach from 0x7A800 exactly to the block at
  // 0x7A868.
  for (uint32_t i = 0; i + 1 < n && pointers < int(KV_TR_POINTERS); i++)
    if (block[i] == 0xFF) put(0xA868 + i + 1);
  std::fprintf(stderr, "translation: %d message pointers rebuilt\n", pointers);

  size_t pos = 12 + size_t(n);
  // Relies on pos never passing size, since the difference is unsigned.
  auto fits = [&](size_t k) { return size - pos >= k; };
  // The sections stand in a fixed order and each needs a minimum version. The loop runs once, so a
  // break at this level skips all the later sections and goes straight to the report.
  do {
    if (version < 2 || !fits(2)) break;
    {  // scenario briefings
      uint16_t count = kvle::get16(b + pos);
      pos += 2;
      for (uint16_t i = 0; i < count && s_patch.brief_count < int(KV_TR_BRIEFS); i++) {
        if (!fits(8)) break;
        uint32_t key = kvle::get32(b + pos), len = kvle::get32(b + pos + 4);
        if (size - pos - 8 < len) break;
        // An empty briefing still asks for one byte, because malloc(0) may return null and would
        // look like a failure.
        uint8_t *copy = static_cast<uint8_t *>(std::malloc(len ? len : 1));
        if (!copy) break;
        std::memcpy(copy, b + pos + 8, len);
        s_patch.brief_data[s_patch.brief_count] = copy;
        s_patch.brief_src[s_patch.brief_count] = key;
        s_patch.brief_len[s_patch.brief_count] = len;
        s_patch.brief_count++;
        pos += 8 + size_t(len);
      }
    }
    if (version < 3 || !fits(4)) break;
    {  // scenario picture tiles
      uint32_t len = kvle::get32(b + pos);
      pos += 4;
      if (len > 0 && size - pos >= len) {
        uint8_t *copy = static_cast<uint8_t *>(std::malloc(len));
        if (copy) {
          std::memcpy(copy, b + pos, len);
          // Applying a second blob replaces the tiles, so the earlier copy is released first, and
          // only once the new one exists.
          std::free(s_patch.scen_tiles);
          s_patch.scen_tiles = copy;
          s_patch.scen_tiles_len = len;
        }
        pos += len;
      }
    }
    if (version < 4 || !fits(2)) break;
    pos = ReadGlyphs(b, size, pos, s_patch.glyph_count, s_patch.glyph_idx, s_patch.glyph_px);
    if (version < 5 || !fits(4)) break;
    {  // briefing pages
      uint32_t len = kvle::get32(b + pos);
      pos += 4;
      if (len >= 2 && size - pos >= len) {
        ReadPages(b, pos, pos + len, version);
        // Moves by the declared length and not by where ReadPages stopped, so a damaged page does
        // not shift the sections behind it.
        pos += len;
      }
    }
    if (version < 6 || !fits(2)) break;
    pos = ReadGlyphs(b, size, pos, s_patch.sg_count, s_patch.sg_idx, s_patch.sg_px);
    if (version < 8 || !fits(4)) break;
    {  // scenario cards
      uint32_t len = kvle::get32(b + pos);
      pos += 4;
      if (len >= 2 && size - pos >= len) {
        ReadCards(b, pos, pos + len);
        pos += len;
      }
    }
    if (version < 9 || !fits(4)) break;
    {  // surfaces
      uint32_t len = kvle::get32(b + pos);
      pos += 4;
      if (len >= 2 && size - pos >= len) {
        ReadSurfaces(b, pos, pos + len);
        pos += len;
      }
    }
  } while (false);

  std::fprintf(stderr, "translation: %s applied (%u messages, %u bytes at $%06X, %u spare)\n", path, unsigned(messages),
               n, unsigned(KV_TR_IMAGE_OFFSET), unsigned(KV_TR_BUDGET - n));
  if (s_patch.surf_count) std::fprintf(stderr, "translation: %d surface(s) loaded\n", s_patch.surf_count);
  if (s_patch.card_count) std::fprintf(stderr, "translation: %d scenario cards loaded\n", s_patch.card_count);
  if (s_patch.sg_count) std::fprintf(stderr, "translation: %d briefing glyphs loaded\n", s_patch.sg_count);
  if (s_patch.bp_count) std::fprintf(stderr, "translation: %d briefing pages loaded as strings\n", s_patch.bp_count);
  if (s_patch.glyph_count) std::fprintf(stderr, "translation: %d accent glyphs loaded\n", s_patch.glyph_count);
  if (s_patch.scen_tiles_len) std::fprintf(stderr, "translation: scenario picture tiles loaded\n");
  if (s_patch.brief_count) std::fprintf(stderr, "translation: %d scenario briefings loaded\n", s_patch.brief_count);
  // Once the message block is in the image the result is true, even when an optional section was
  // cut short or skipped.
  return true;
}

void KvTranslationLoad(uint8_t *image, size_t image_size, bool is_us) {
  const char *path = KvSwitchText(KvSw("KV_TRANSLATION"));
  if (!path || !*path) return;
  size_t size = 0;
  KvReadStatus status = KvReadStatus::Ok;
  uint8_t *blob = read_file(path, &size, &status);
  if (!blob) {
    std::fprintf(stderr, "KV_TRANSLATION: cannot read '%s' (the file %s)\n", path, KvReadStatusText(status));
    return;
  }
  KvTranslationApplyBlob(blob, size, path, image, image_size, is_us);
  // Whatever the record keeps was copied out of the blob, so the file's memory can go at once,
  // applied or refused.
  std::free(blob);
}

// ---- Packet patch -------------------------------------------------------------------------

static void FreePackets() {
  // Walks kvpk_count rows, so kvpk_parse and kvpk_apply_rom call this before they zero the count.
  // The count itself is left to the caller.
  if (s_patch.kvpk) {
    for (int i = 0; i < s_patch.kvpk_count; i++) {
      for (int k = 0; k < s_patch.kvpk[i].span_count; k++) std::free(s_patch.kvpk[i].spans[k].bytes);
      std::free(s_patch.kvpk[i].spans);
    }
  }
  std::free(s_patch.kvpk);
  s_patch.kvpk = nullptr;
}

int kvpk_parse(const uint8_t *d, size_t size, const char *path) {
  FreePackets();
  // Zero rather than -1 marks the load as tried, so a refused file is not read again by the
  // functions that load on demand.
  s_patch.kvpk_count = 0;
  if (!d || size < 8 || std::memcmp(d, "KVPK", 4) != 0 || (d[4] != 1 && d[4] != 2)) {
    std::fprintf(stderr, "packet patch: %s is not an KVPK v1 or v2 file\n", path);
    return 0;
  }
  const int version = d[4];
  const uint16_t declared = kvle::get16(d + 6);
  s_patch.kvpk = static_cast<KvpkPacket *>(std::calloc(declared ? declared : 1, sizeof(KvpkPacket)));
  if (!s_patch.kvpk) return 0;
  size_t pos = 8;
  int count = 0;
  while (count < declared) {
    KvpkPacket p{};
    // Four bytes are the address and, in version 2, the screen count. The address is stored bank
    // first, then low and high byte: 0F 68 A8 reads as 0x0FA868.
    if (size - pos < 4) break;
    // The walk reads an address of three bytes, then the version-2 screen list.
    p.address = uint32_t(d[pos]) << 16 | uint32_t(d[pos + 2]) << 8 | d[pos + 1];
    pos += 3;
    if (version == 2) {
      uint8_t n = d[pos++];
      if (size - pos < n) break;
      // Only the first eight screens are kept, but pos moves over the full list so that the fields
      // behind it are still found.
      p.screen_count = n < KVPK_MAX_SCREENS ? n : uint8_t(KVPK_MAX_SCREENS);
      std::memcpy(p.screens, d + pos, p.screen_count);
      pos += n;
    }
    if (size - pos < 6) break;
    p.unpacked = kvle::get32(d + pos);
    p.span_count = kvle::get16(d + pos + 4);
    pos += 6;
    // Zeroed memory matters here: spans not yet read have null bytes pointers, so the clean-up
    // below can free every row of a half-read packet.
    p.spans = static_cast<KvpkSpan *>(std::calloc(p.span_count ? p.span_count : 1, sizeof(KvpkSpan)));
    if (!p.spans) break;
    bool whole = true;
    for (uint16_t k = 0; k < p.span_count; k++) {
      if (size - pos < 6) {
        whole = false;
        break;
      }
      KvpkSpan &s = p.spans[k];
      s.offset = kvle::get32(d + pos);
      s.length = kvle::get16(d + pos + 4);
      pos += 6;
      if (size - pos < s.length) {
        whole = false;
        break;
      }
      s.bytes = static_cast<uint8_t *>(std::malloc(s.length ? s.length : 1));
      if (!s.bytes) {
        whole = false;
        break;
      }
      std::memcpy(s.bytes, d + pos, s.length);
      pos += s.length;
    }
    if (!whole) {
      // A packet is kept whole or not at all. The packets before it stay in the table, and the
      // walk ends because the position of the next one is unknown.
      for (uint16_t k = 0; k < p.span_count; k++) std::free(p.spans[k].bytes);
      std::free(p.spans);
      break;
    }
    // The struct copy hands the spans over to the table; from here FreePackets releases them.
    s_patch.kvpk[count++] = p;
  }
  s_patch.kvpk_count = count;
  for (int i = 0; i < count; i++)
    std::fprintf(stderr, "packet patch: $%02x:%04x  %u bytes out, %u spans\n", s_patch.kvpk[i].address >> 16,
                 s_patch.kvpk[i].address & 0xFFFF, s_patch.kvpk[i].unpacked, unsigned(s_patch.kvpk[i].span_count));
  for (int i = 0; i < count; i++)
    if (s_patch.kvpk[i].screen_count)
      std::fprintf(stderr, "packet patch: $%02x:%04x  only while $14 = $%02x%s\n", s_patch.kvpk[i].address >> 16,
                   s_patch.kvpk[i].address & 0xFFFF, s_patch.kvpk[i].screens[0],
                   s_patch.kvpk[i].screen_count > 1 ? " (and more)" : "");
  return count;
}

void kvpk_load(void) {
  // Set before the switch is read, so an unset switch or an unreadable file also counts as tried.
  s_patch.kvpk_count = 0;
  const char *path = KvSwitchText(KvSw("KV_PACKET_PATCH"));
  if (!path || !*path) return;
  size_t size = 0;
  KvReadStatus status = KvReadStatus::Ok;
  uint8_t *data = read_file(path, &size, &status);
  if (!data) {
    std::fprintf(stderr, "packet patch: cannot read %s (the file %s)\n", path, KvReadStatusText(status));
    return;
  }
  kvpk_parse(data, size, path);
  std::free(data);
}

bool kvpk_apply_rom(uint8_t *image, size_t image_size, bool rom_is_us) {
  if (s_patch.kvpk_count < 0) kvpk_load();
  if (s_patch.kvpk_count <= 0 || !image) return true;
  if (!rom_is_us) {
    // With the count at zero kvpk_apply_unpacked does nothing later on, and place_translated_cards
    // is free to place its cards.
    FreePackets();
    s_patch.kvpk_count = 0;
    s_patch.kvpk_refused = true;
    std::fprintf(stderr, "packet patch: not laid -- it needs the United States image, whose hooks carry its "
                         "unpacked data; nothing of it is used\n");
    return false;
  }
  for (int i = 0; i < s_patch.kvpk_count; i++) {
    KvpkPacket &p = s_patch.kvpk[i];
    // This address is a marker for the cart image; packets with other addresses stay in the table
    // for kvpk_apply_unpacked.
    if (p.address != KVPK_CART_IMAGE) continue;
    uint32_t total = 0;
    for (uint16_t k = 0; k < p.span_count; k++) {
      const KvpkSpan &s = p.spans[k];
      // The sum is made in 64 bits, as offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
      // bits and pass. Only the span that does not fit is left out.
      if (uint64_t(s.offset) + s.length > image_size) continue;
      std::memcpy(image + s.offset, s.bytes, s.length);
      total += s.length;
      if (!s_kvpk_rom_span_set) {
        s_kvpk_rom_span_set = true;
        s_kvpk_rom_span_offset = s.offset;
        s_kvpk_rom_span_length = s.length;
      }
    }
    std::fprintf(stderr, "packet patch: %u bytes laid over the cart image\n", total);
  }
  return true;
}

bool kvpk_first_rom_span(uint32_t *offset, uint32_t *length) {
  if (!s_kvpk_rom_span_set) return false;
  if (offset) *offset = s_kvpk_rom_span_offset;
  if (length) *length = s_kvpk_rom_span_length;
  return true;
}

void kvpk_apply_unpacked(uint32_t address, uint32_t output_base, uint8_t screen, uint8_t *wram, size_t wram_size) {
  if (s_patch.kvpk_count < 0) kvpk_load();
  if (s_patch.kvpk_count <= 0 || !wram) return;
  // Work RAM is 128 KiB; a smaller buffer lowers the limit and a larger one does not raise it.
  const uint64_t limit = wram_size < 0x20000 ? wram_size : 0x20000;
  for (int i = 0; i < s_patch.kvpk_count; i++) {
    KvpkPacket &p = s_patch.kvpk[i];
    if (p.address != address) continue;
    // An empty screen list matches every screen; otherwise the loop stops at the first match.
    bool on_screen = p.screen_count == 0;
    for (int k = 0; k < p.screen_count && !on_screen; k++) on_screen = p.screens[k] == screen;
    if (!on_screen) continue;
    for (uint16_t k = 0; k < p.span_count; k++) {
      const KvpkSpan &s = p.spans[k];
      uint64_t start = uint64_t(output_base) + s.offset;
      if (start + s.length > limit) continue;
      std::memcpy(wram + start, s.bytes, s.length);
    }
    // The flag limits only the message. The spans are laid again at each matching call, since
    // unpacking the block anew overwrites them.
    if (!p.applied) {
      std::fprintf(stderr, "packet patch: applied at $%02x:%04x\n", p.address >> 16, p.address & 0xFFFF);
      p.applied = 1;
    }
  }
}

void place_translated_cards(void) {
  if (s_patch.card_count <= 0 || !g_ppu) return;
  // The packets must be loaded before the next test, because a count of -1 would pass as no patch.
  if (s_patch.kvpk_count < 0) kvpk_load();
  if (s_patch.kvpk_count > 0) return;
  KvPpuVramChanged();
  uint16_t *vram = g_ppu->vram;
  // Bits 2 to 7 of the BG1 tilemap register give the base in steps of 1024 words: 0x58 gives 22 *
  // 1024 = 0x5800. The two size bits are dropped.
  const uint32_t base = uint32_t((g_ppu->bgsc[0] >> 2) & 0x3F) * 1024;
  for (int c = 0; c < s_patch.card_count && c < int(KV_TR_CARDS); c++) {
    for (int i = 0; i < s_patch.card_nt[c]; i++) {
      uint16_t id = s_patch.card_tid[c][i];
      // A tile takes 16 words, so id 2048 would start at word 32768, just past the end of VRAM.
      if (id >= 2048) continue;
      for (int w = 0; w < 16; w++)
        vram[uint32_t(id) * 16 + uint32_t(w)] =
            uint16_t(s_patch.card_px[c][i][2 * w] | s_patch.card_px[c][i][2 * w + 1] << 8);
    }
    for (int r = 0; r < s_patch.card_h[c]; r++) {
      for (int col = 0; col < s_patch.card_w[c]; col++) {
        int x = s_patch.card_col[c] + col, y = s_patch.card_row[c] + r;
        if (y >= 32 || x >= 64) continue;
        // The map is two 32 by 32 screens side by side, the right one 1024 words on. Column 35,
        // row 2 gives 3 + 64 + 1024 = 1091 words past the base.
        uint32_t addr = uint32_t(x % 32) + uint32_t(y) * 32 + base + (x >= 32 ? 1024 : 0);
        // A high base can push the second screen past VRAM's 0x8000 words; those cells are left
        // out.
        if (addr < 0x8000) vram[addr] = s_patch.card_map[c][r * s_patch.card_w[c] + col];
      }
    }
  }
  if (!s_cards_announced) {
    s_cards_announced = true;
    std::fprintf(stderr, "translation: %d scenario cards placed\n", s_patch.card_count);
  }
}

void KvContentPatchFree(void) {
  FreePackets();
  s_kvpk_rom_span_set = false;
  s_kvpk_rom_span_offset = s_kvpk_rom_span_length = 0;
  s_cards_announced = false;
  // The counts and pointers live in the record, so the heap copies go before the assignment below
  // wipes them. That assignment also puts kvpk_count back to -1.
  for (int i = 0; i < s_patch.brief_count; i++) std::free(s_patch.brief_data[i]);
  for (int i = 0; i < s_patch.surf_count; i++) std::free(s_patch.surf[i]);
  std::free(s_patch.scen_tiles);
  s_patch = KvContentPatch{};
}
