// Translation overlay (KVTR with cards and surfaces) and packet patch (KVPK): the rules of
// each section, damaged files and the checks that keep reads and writes inside their buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/files/content_patch.h"
#include "host/files/host_state.h"
#include "host/files/switch_readers.h"
#include "sim/scenarios/scenarios.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps only the low byte, so a value above 255 wraps silently instead of failing the test.
void U8(Bytes &b, unsigned v) { b.push_back(uint8_t(v)); }
void U16(Bytes &b, unsigned v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
// Low byte first, like U16: 0x1234 becomes 34 12 00 00. Tests that patch a length in place, such
// as big[8] and big[9], rely on this order.
void U32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void Str(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
// The length prefix covers the body only, not its own four bytes.
void Section(Bytes &b, const Bytes &body) {  // length-bounded section
  U32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
}

// Builds one surface record. The row count sits at offset 10, after the 4-byte magic, a 16-bit
// zero, the screen, the 16-bit tilemap address and the words-per-tile byte; the damage test
// overwrites it by that index. With no rows, columns or tiles the record is 14 bytes long.
Bytes Surface(uint8_t rows, uint8_t cols, uint16_t tiles, uint8_t words = 8) {
  Bytes s;
  Str(s, "KVSF");
  U16(s, 0);
  U8(s, 3);        // screen
  U16(s, 0x1000);  // tilemap
  U8(s, words);
  U8(s, rows);
  for (int r = 0; r < rows; r++) U8(s, r);
  U8(s, cols);
  for (int c = 0; c < cols; c++) U8(s, c);
  U16(s, tiles);
  // One 16-bit map entry for each row and column pair, so a 2 by 3 surface carries six entries (12
  // bytes) before its tile data.
  for (int i = 0; i < rows * cols; i++) U16(s, 0x100 + i);
  // Each tile is its number followed by its words: 18 bytes at 8 words, 34 bytes at 16.
  for (int t = 0; t < tiles; t++) {
    U16(s, t);
    for (int w = 0; w < words; w++) U16(s, w);
  }
  return s;
}

// A blob of the given version with one entry in every section it has.
Bytes Blob(int version, const Bytes &messages = {'H', 'I', 0xFF}) {
  // The fixed part is 12 bytes: magic at 0, version at 4, a zero at 5, message count at 6 and
  // message length at 8. The text starts at 12, so with the default three-byte message the
  // versioned sections start at 15. Tests index into these offsets, so moving a field here breaks
  // them.
  Bytes b;
  Str(b, "KVTR");
  U8(b, version);
  U8(b, 0);
  U16(b, 1);
  U32(b, uint32_t(messages.size()));
  b.insert(b.end(), messages.begin(), messages.end());
  // Sections are cumulative and have to be appended in version order, because nothing in the blob
  // names them; a reader can tell them apart only by version and position.
  if (version >= 2) {  // briefings
    U16(b, 1);
    U32(b, 0x1234);
    U32(b, 3);
    Str(b, "abc");
  }
  if (version >= 3) {  // picture tiles
    U32(b, 4);
    Str(b, "TILE");
  }
  if (version >= 4) {  // accent glyphs
    U16(b, 1);
    U16(b, 0x41);
    b.insert(b.end(), 16, 0x11);
  }
  if (version >= 5) {  // pages
    Bytes p;
    U16(p, 1);
    U32(p, 0xBEEF);
    // The comma keeps both bytes under the one condition. Older versions go straight from the
    // source address to the title length.
    if (version >= 7) U8(p, 2), U8(p, 6);
    U8(p, 5);
    Str(p, "TITLE");
    U8(p, 2);
    U8(p, 3);
    Str(p, "one");
    // Longer than the 32 characters a stored line keeps, so loading has to shorten it and still
    // consume all 40 bytes.
    std::string longline(40, 'x');
    U8(p, uint8_t(longline.size()));
    Str(p, longline);
    Section(b, p);
  }
  if (version >= 6) {  // briefing glyphs
    U16(b, 1);
    U16(b, 0x42);
    b.insert(b.end(), 16, 0x22);
  }
  if (version >= 8) {  // cards
    Bytes c;
    U16(c, 1);
    Str(c, "KVCD");
    U8(c, 0);
    // Column 31 with width 2 makes the card straddle the edge of a 32-column tilemap, which the
    // placement test uses.
    U8(c, 2), U8(c, 1), U8(c, 31), U8(c, 5);  // width 2, height 1, column 31, row 5
    U16(c, 1);
    U16(c, 0x2001), U16(c, 0x2002);
    U16(c, 0x300);
    c.insert(c.end(), 32, 0x33);
    Section(b, c);
  }
  if (version >= 9) {  // surfaces
    Bytes s;
    U16(s, 1);
    Bytes rec = Surface(2, 3, 1);
    U32(s, uint32_t(rec.size()));
    s.insert(s.end(), rec.begin(), rec.end());
    Section(b, s);
  }
  return b;
}

// The loaded patch lives in the global g_kv_content_patch, so it is released on both sides of
// every test; otherwise one test's counts and pointers would carry over into the next.
class ContentPatch : public ::testing::Test {
 protected:
  void SetUp() override { KvContentPatchFree(); }
  void TearDown() override { KvContentPatchFree(); }
  // Runs the loader on the fixture's image and keeps what it printed in err, replacing the text of
  // the previous call. GoogleTest allows one stderr capture at a time, so this must not be called
  // while a test holds its own capture.
  bool Apply(const Bytes &blob, bool us = true) {
    testing::internal::CaptureStderr();
    bool ok = KvTranslationApplyBlob(blob.data(), blob.size(), "t.bin", image.data(), image.size(), us);
    err = testing::internal::GetCapturedStderr();
    return ok;
  }
  bool Has(const std::string &s) const { return err.find(s) != std::string::npos; }
  // Reads little-endian entry i of the message pointer table at 0x7A800. 52 entries of two bytes
  // take 0x68 bytes, so the table ends exactly where the text starts, at 0x7A868.
  uint16_t Pointer(int i) const { return uint16_t(image[0x7A800 + 2 * i] | image[0x7A801 + 2 * i] << 8); }
  // 512 KB of zeros, so a nonzero byte afterwards was written by the code under test.
  Bytes image = Bytes(524288, 0);
  std::string err;
};

}  // namespace

TEST_F(ContentPatch, VersionNineLoadsEverySection) {
  ASSERT_TRUE(Apply(Blob(9)));
  EXPECT_EQ(g_kv_content_patch.brief_count, 1);
  EXPECT_EQ(g_kv_content_patch.brief_src[0], 0x1234u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(g_kv_content_patch.brief_data[0]), g_kv_content_patch.brief_len[0]),
            "abc");
  EXPECT_EQ(g_kv_content_patch.scen_tiles_len, 4u);
  EXPECT_EQ(g_kv_content_patch.glyph_count, 1);
  EXPECT_EQ(g_kv_content_patch.glyph_idx[0], 0x41);
  // The counts that guard indexed reads are asserted, so a section that failed to load ends the
  // test before its entries are read.
  ASSERT_EQ(g_kv_content_patch.bp_count, 1);
  EXPECT_EQ(g_kv_content_patch.bp_row[0], 2);
  EXPECT_EQ(g_kv_content_patch.bp_col[0], 6);
  EXPECT_STREQ(g_kv_content_patch.bp_title[0], "TITLE");
  EXPECT_EQ(g_kv_content_patch.bp_nlines[0], 2);
  EXPECT_EQ(std::string(g_kv_content_patch.bp_line[0][1]), std::string(32, 'x'));  // cut at 32
  EXPECT_EQ(g_kv_content_patch.sg_count, 1);
  ASSERT_EQ(g_kv_content_patch.card_count, 1);
  EXPECT_EQ(g_kv_content_patch.card_col[0], 31);
  EXPECT_EQ(g_kv_content_patch.card_nt[0], 1);
  EXPECT_EQ(g_kv_content_patch.card_map[0][1], 0x2002);
  ASSERT_EQ(g_kv_content_patch.surf_count, 1);
  EXPECT_EQ(std::memcmp(g_kv_content_patch.surf[0], "KVSF", 4), 0);
  // The spare figure comes from the text area, which runs from 0x7A868 to the end of the
  // 524288-byte image: 22424 bytes, less the 3 used, leaves 22421.
  for (const char *line : {"translation: 1 message pointers rebuilt\n", "translation: 1 surface(s) loaded\n",
                           "translation: 1 scenario cards loaded\n", "translation: 1 briefing glyphs loaded\n",
                           "translation: 1 briefing pages loaded as strings\n", "translation: 1 accent glyphs loaded\n",
                           "translation: scenario picture tiles loaded\n", "translation: 1 scenario briefings loaded\n",
                           "translation: t.bin applied (1 messages, 3 bytes at $07A868, 22421 spare)\n"})
    EXPECT_TRUE(Has(line)) << line << err;
}

// Loads blobs of several versions with later sections stuck on behind, to show that the version
// byte, not the remaining data, decides how far the loader reads.
TEST_F(ContentPatch, VersionsStopAfterTheirLastSection) {
  const struct {
    int version;
    int briefs, tiles, glyphs, pages, cards, surfaces;
  } cases[] = {{1, 0, 0, 0, 0, 0, 0}, {3, 1, 1, 0, 0, 0, 0}, {5, 1, 1, 1, 1, 0, 0}, {6, 1, 1, 1, 1, 0, 0},
               {8, 1, 1, 1, 1, 1, 0}};
  for (const auto &c : cases) {
    KvContentPatchFree();
    Bytes blob = Blob(c.version);
    Bytes tail = Blob(9);  // sections of later versions after the end are not read
    // Skips the 12 header bytes and the 3 message bytes, so the tail starts at the briefings
    // section. After a version 1 blob that is exactly where a version 2 section would begin, so a
    // loader that ignored the version would count it.
    blob.insert(blob.end(), tail.begin() + 15, tail.end());
    ASSERT_TRUE(Apply(blob)) << c.version;
    EXPECT_EQ(g_kv_content_patch.brief_count, c.briefs) << c.version;
    EXPECT_EQ(g_kv_content_patch.scen_tiles_len ? 1 : 0, c.tiles) << c.version;
    EXPECT_EQ(g_kv_content_patch.glyph_count, c.glyphs) << c.version;
    EXPECT_EQ(g_kv_content_patch.bp_count, c.pages) << c.version;
    EXPECT_EQ(g_kv_content_patch.card_count, c.cards) << c.version;
    EXPECT_EQ(g_kv_content_patch.surf_count, c.surfaces) << c.version;
    if (c.version == 5) {
      EXPECT_EQ(g_kv_content_patch.bp_row[0], 4);  // before version 7 pages sit at row 4, column 4
    }
  }
}

TEST_F(ContentPatch, MessagePointers) {
  // Empty text still yields one pointer, aimed at the start of the text area.
  ASSERT_TRUE(Apply(Blob(1, {})));
  EXPECT_TRUE(Has("translation: 1 message pointers rebuilt\n"));
  EXPECT_EQ(Pointer(0), 0xA868);
  Bytes many;
  // Sixty two-byte messages against a table of 52 entries. The header still says one message, so
  // the 52 pointers follow from the 0xFF terminators and not from the count field.
  for (int i = 0; i < 60; i++) many.push_back('a'), many.push_back(0xFF);
  ASSERT_TRUE(Apply(Blob(1, many)));
  EXPECT_TRUE(Has("translation: 52 message pointers rebuilt\n"));
  // Each message is two bytes long, so the last entry is 0xA868 + 102 = 0xA8CE.
  EXPECT_EQ(Pointer(51), 0xA868 + 51 * 2);
  // The text is copied whole, 120 bytes, even though the last eight messages have no pointer.
  EXPECT_EQ(image[0x7A868 + 119], 0xFF);
}

TEST_F(ContentPatch, RefusedBlobsChangeNothing) {
  Bytes big = Blob(1);
  // Little-endian 0x5799 is 22425, one byte over the budget.
  big[8] = 0x99, big[9] = 0x57;  // 22,425 bytes declared
  Bytes overrun = Blob(1);
  // 200 bytes would fit the budget, but only three follow the header, so the length must also be
  // checked against the blob itself.
  overrun[8] = 200;
  Bytes magic = Blob(1);
  magic[0] = 'X';
  const struct {
    Bytes blob;
    bool us;
    size_t image_size;
    std::string line;
  } cases[] = {
      {big, true, 524288, "KV_TRANSLATION: 't.bin' is malformed or too long (22425 bytes, budget 22424)\n"},
      {overrun, true, 524288, "KV_TRANSLATION: 't.bin' is malformed or too long (200 bytes, budget 22424)\n"},
      {magic, true, 524288, "is not a translation blob -- make one with tools/text_tool import\n"},
      {Bytes{'K', 'V', 'T', 'R', 1}, true, 524288, "is not a translation blob"},
      {Blob(9), false, 524288, "KV_TRANSLATION: these blobs target the US image"},
      {Blob(1), true, 0x7A868 + 2, "KV_TRANSLATION: ROM too short\n"},
  };
  for (const auto &c : cases) {
    KvContentPatchFree();
    // Gives the image the size of the case; the short one ends two bytes into the text area, one
    // fewer than the message needs.
    image.assign(c.image_size, 0);
    EXPECT_FALSE(Apply(c.blob, c.us)) << c.line;
    EXPECT_TRUE(Has(c.line)) << err;
    // All bytes must still be zero: a refusal has to come before the first write, not partway
    // through.
    EXPECT_EQ(std::count(image.begin(), image.end(), 0), long(image.size()));
    EXPECT_FALSE(g_kv_content_patch.tr_off);
  }
}

TEST_F(ContentPatch, DamagedSurfacesAndCardsAreCutNotOverread) {
  // A surface whose row count points past its own size, one whose tile data is short, and a
  // good one: the list ends at the first damaged record.
  Bytes bad_rows = Surface(0, 0, 0);
  bad_rows[10] = 200;  // 200 rows in a 14-byte record
  Bytes short_tiles = Surface(1, 1, 3);
  // Each of the three tiles takes 18 bytes, so the last one is left with 13.
  short_tiles.resize(short_tiles.size() - 5);
  for (const Bytes &rec : {bad_rows, short_tiles}) {
    EXPECT_FALSE(KvSurfaceValid(rec.data(), rec.size()));
    KvContentPatchFree();
    // Starts from a version 8 blob and raises its version byte to 9 below, so that the handmade
    // surfaces section lands where the loader expects one.
    Bytes b = Blob(8);
    Bytes s;
    U16(s, 2);
    U32(s, uint32_t(rec.size()));
    s.insert(s.end(), rec.begin(), rec.end());
    // A valid record behind the damaged one. The count of 0 below shows that loading stops at the
    // damage and does not skip over it.
    Bytes good = Surface(1, 1, 1);
    U32(s, uint32_t(good.size()));
    s.insert(s.end(), good.begin(), good.end());
    b[4] = 9;
    Section(b, s);
    ASSERT_TRUE(Apply(b));
    EXPECT_EQ(g_kv_content_patch.surf_count, 0);
  }
  // Sixteen words per tile is accepted as well as eight, and a record a single byte short is not.
  Bytes good = Surface(2, 2, 2, 16);
  EXPECT_TRUE(KvSurfaceValid(good.data(), good.size()));
  EXPECT_FALSE(KvSurfaceValid(good.data(), good.size() - 1));

  // A card whose tiles run past its section keeps the tiles read.
  KvContentPatchFree();
  Bytes b = Blob(7);
  b[4] = 8;
  Bytes c;
  // Declares two cards although only the first is present, and that one is cut short.
  U16(c, 2);
  Str(c, "KVCD");
  U8(c, 0);
  U8(c, 1), U8(c, 1), U8(c, 0), U8(c, 0);
  // Three tiles are declared, but only two complete ones of 34 bytes follow.
  U16(c, 3);
  U16(c, 0x2001);
  for (int t = 0; t < 2; t++) {
    U16(c, uint16_t(t));
    c.insert(c.end(), 32, uint8_t(t));
  }
  c.insert(c.end(), 10, 0);  // the third tile is cut
  Section(b, c);
  ASSERT_TRUE(Apply(b));
  ASSERT_EQ(g_kv_content_patch.card_count, 1);
  EXPECT_EQ(g_kv_content_patch.card_nt[0], 2);
  // width x height above 72 ends the card list
  KvContentPatchFree();
  Bytes b2 = Blob(7);
  b2[4] = 8;
  Bytes c2;
  U16(c2, 1);
  Str(c2, "KVCD");
  U8(c2, 0);
  U8(c2, 9), U8(c2, 9), U8(c2, 0), U8(c2, 0);
  U16(c2, 0);
  // All 81 map entries are supplied, so the card is refused for its size and not for missing data.
  c2.insert(c2.end(), 2 * 81, 0);
  Section(b2, c2);
  ASSERT_TRUE(Apply(b2));
  EXPECT_EQ(g_kv_content_patch.card_count, 0);
}

// ---- Packet patch -------------------------------------------------------------------------

namespace {

// Appends one packet record. A screen list exists only in version 2, so screens is ignored for
// version 1, and the version passed here has to match the one given to Kvpk or the parser reads
// the fields out of step.
void Packet(Bytes &b, uint32_t address, int version, const Bytes &screens,
            const std::vector<std::pair<uint32_t, Bytes>> &spans) {
  // The address is stored bank first, then the 16-bit offset low byte first: 0x0B86F7 becomes 0B
  // F7 86.
  U8(b, address >> 16);
  U8(b, address & 0xFF);
  U8(b, (address >> 8) & 0xFF);
  if (version == 2) {
    U8(b, uint8_t(screens.size()));
    b.insert(b.end(), screens.begin(), screens.end());
  }
  // The unpacked size, which the parser's log line reports as 2048 bytes out.
  U32(b, 0x800);
  U16(b, uint16_t(spans.size()));
  for (auto &s : spans) {
    U32(b, s.first);
    U16(b, uint16_t(s.second.size()));
    b.insert(b.end(), s.second.begin(), s.second.end());
  }
}

// The count is written as given and not derived from the packets added later, so a test can make
// the two disagree.
Bytes Kvpk(int version, uint16_t count) {
  Bytes b;
  Str(b, "KVPK");
  U8(b, version);
  U8(b, 0);
  U16(b, count);
  return b;
}

// Returns the number of packets kept. It takes the stderr capture for itself, so callers start
// their own only after it returns.
int Parse(const Bytes &b, std::string *err = nullptr) {
  testing::internal::CaptureStderr();
  int n = kvpk_parse(b.data(), b.size(), "p.kvpk");
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return n;
}

}  // namespace

TEST_F(ContentPatch, PacketPatchParsing) {
  // version 2: ten screen ids keep the first eight, and the next packet still parses
  Bytes b = Kvpk(2, 2);
  // Eight ids are stored, but all ten must be consumed; stopping after eight would make the next
  // packet start at the wrong byte.
  Packet(b, 0x0B86F7, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{4, {9, 9}}});
  Packet(b, KVPK_CART_IMAGE, 2, {}, {{0x10, {1, 2, 3}}});
  std::string err;
  ASSERT_EQ(Parse(b, &err), 2);
  EXPECT_EQ(g_kv_content_patch.kvpk[0].screen_count, 8);
  EXPECT_EQ(g_kv_content_patch.kvpk[0].screens[7], 8);
  EXPECT_EQ(g_kv_content_patch.kvpk[1].address, uint32_t(KVPK_CART_IMAGE));
  EXPECT_NE(err.find("packet patch: $0b:86f7  2048 bytes out, 1 spans\n"), std::string::npos) << err;
  EXPECT_NE(err.find("packet patch: $0b:86f7  only while $14 = $01 (and more)\n"), std::string::npos) << err;

  // the last packet cut in its span bytes is dropped, the earlier ones stay
  Bytes cut = Kvpk(1, 2);
  Packet(cut, 0x018000, 1, {}, {{0, {1}}});
  Packet(cut, 0x028000, 1, {}, {{0, {1, 2, 3, 4}}});
  // Leaves the second packet two of its four span bytes.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(Parse(cut), 1);

  // the walk stops at the header's count
  Bytes extra = Kvpk(1, 1);
  Packet(extra, 0x018000, 1, {}, {});
  Packet(extra, 0x028000, 1, {}, {});
  EXPECT_EQ(Parse(extra), 1);

  EXPECT_EQ(Parse(Bytes{'K', 'V', 'P', 'K', 3, 0, 0, 0}, &err), 0);
  EXPECT_NE(err.find("packet patch: p.kvpk is not an KVPK v1 or v2 file\n"), std::string::npos);
  EXPECT_EQ(Parse(Bytes{'K', 'V', 'P'}), 0);
}

// The Duzu card's pieces keep their own bytes: the packet table can go (a new start-up frees
// it) while the card loader still holds them.
TEST_F(ContentPatch, DuzuPiecesOutliveThePacketTable) {
  Bytes line(16);
  for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(0x40 + i);
  Bytes b = Kvpk(1, 2);
  Packet(b, 0x018000, 1, {}, {{0, {9}}});
  // The first span ends at 0x60 + 16 = 0x70, where the second begins; they still come back as two
  // pieces.
  Packet(b, 0xFFFFFF, 1, {}, {{0x60, line}, {0x70, {1, 2}}});
  ASSERT_EQ(Parse(b), 2);
  const KvDuzuPatchPiece *pieces = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(kv_duzu_patch_pieces(&pieces, &count));
  // Released before the pieces are read, so pieces that pointed into the packet table would now
  // dangle.
  KvContentPatchFree();
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(pieces[0].offset, 0x60u);
  ASSERT_EQ(pieces[0].length, 16);
  EXPECT_EQ(std::memcmp(pieces[0].bytes, line.data(), 16), 0);
  ASSERT_EQ(pieces[1].length, 2);
  EXPECT_EQ(pieces[1].bytes[1], 2);
}

TEST_F(ContentPatch, PacketSpansStayInsideTheImageAndWorkRam) {
  Bytes b = Kvpk(1, 2);
  // Only the first span fits. The second wraps in 32 bits, as 0xFFFFFFFE + 4 is 2, and would pass
  // a check on the wrapped sum. The third ends at 524289, one past the image.
  Packet(b, KVPK_CART_IMAGE, 1, {}, {{0x20, {1, 2, 3, 4}}, {0xFFFFFFFE, {7, 7, 7, 7}}, {524286, {5, 5, 5}}});
  Packet(b, 0x0B86F7, 1, {}, {{0x10, {0xAA, 0xBB}}, {0xFFFFFFF0, {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}}});
  ASSERT_EQ(Parse(b), 2);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(kvpk_apply_rom(image.data(), image.size(), true));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("packet patch: 4 bytes laid over the cart image\n"), std::string::npos) << err;
  EXPECT_EQ(image[0x23], 4);
  // The span that overruns by one byte is dropped whole, not clipped to the two bytes that would
  // fit.
  EXPECT_EQ(image[524287], 0);
  uint32_t off = 0, len = 0;
  ASSERT_TRUE(kvpk_first_rom_span(&off, &len));
  EXPECT_EQ(off, 0x20u);
  EXPECT_EQ(len, 4u);

  std::vector<uint8_t> wram(0x20000, 0);
  testing::internal::CaptureStderr();
  kvpk_apply_unpacked(0x0B86F7, 0x1FFF0, 0, wram.data(), wram.size());  // base + 0x10 + 2 = 0x20002: outside
  // Here the offset 0xFFFFFFF0 would wrap to 0x1FF0, inside work RAM, so a check made after a
  // 32-bit addition would let it through.
  kvpk_apply_unpacked(0x0B86F7, 0x2000, 0, wram.data(), wram.size());
  kvpk_apply_unpacked(0x0B86F7, 0x2000, 0, wram.data(), wram.size());
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(wram[0x2010], 0xAA);
  EXPECT_EQ(std::count(wram.begin(), wram.end(), 0xCC), 0);  // the wrapping span is never laid
  EXPECT_EQ(err, "packet patch: applied at $0b:86f7\n");  // once
}

// A patch is laid whole or not at all: on an image other than the US one, whose hooks carry
// the unpacked-data spans, neither kind of span is laid, and the start-up line says so.
TEST_F(ContentPatch, PacketPatchOnAnotherImageLaysNothing) {
  Bytes b = Kvpk(1, 2);
  Packet(b, KVPK_CART_IMAGE, 1, {}, {{0x20, {1, 2, 3, 4}}});
  Packet(b, 0x0B86F7, 1, {}, {{0x10, {0xAA, 0xBB}}});
  ASSERT_EQ(Parse(b), 2);
  const std::vector<uint8_t> before = image;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kvpk_apply_rom(image.data(), image.size(), false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "packet patch: not laid -- it needs the United States image, whose hooks carry its unpacked data; "
                 "nothing of it is used\n");
  EXPECT_TRUE(image == before) << "no cart span";
  EXPECT_FALSE(kvpk_first_rom_span(nullptr, nullptr));
  // The refusal is remembered, so the later call for unpacked data lays nothing and prints
  // nothing.
  EXPECT_TRUE(g_kv_content_patch.kvpk_refused);
  std::vector<uint8_t> wram(0x20000, 0);
  testing::internal::CaptureStderr();
  kvpk_apply_unpacked(0x0B86F7, 0x2000, 0, wram.data(), wram.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::count(wram.begin(), wram.end(), 0), long(wram.size())) << "no unpacked-data span";
}

TEST_F(ContentPatch, PacketScreensSelectWhereTheyApply) {
  Bytes b = Kvpk(2, 1);
  Packet(b, 0x0B86F7, 2, {3, 5}, {{0, {0x77}}});
  ASSERT_EQ(Parse(b), 1);
  std::vector<uint8_t> wram(0x20000, 0);
  testing::internal::CaptureStderr();
  // The third argument is the current screen. Screen 4 is not in the packet's list of 3 and 5, so
  // the byte stays zero; the next call, for screen 5, writes it.
  kvpk_apply_unpacked(0x0B86F7, 0x100, 4, wram.data(), wram.size());
  EXPECT_EQ(wram[0x100], 0);
  kvpk_apply_unpacked(0x0B86F7, 0x100, 5, wram.data(), wram.size());
  EXPECT_EQ(wram[0x100], 0x77);
  testing::internal::GetCapturedStderr();
}

TEST_F(ContentPatch, TranslatedCardsArePlacedWithoutAPacketPatch) {
  ASSERT_TRUE(Apply(Blob(8)));
  static uint8_t wram[0x20000];
  Snes *snes = snes_init(wram);
  ASSERT_NE(snes, nullptr);
  g_ppu = snes->ppu;
  // The tilemap base counts in units of 1024 words from bit 2 up, so 4 gives word 0x1000.
  g_ppu->bgsc[0] = 0x04 << 2;  // BG1 tilemap at word $1000
  g_kv_content_patch.kvpk_count = 0;            // no packet patch
  testing::internal::CaptureStderr();
  // Placed twice on purpose: the log expected below holds a single line.
  place_translated_cards();
  place_translated_cards();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "translation: 1 scenario cards placed\n");
  // A tile is 32 bytes, or 16 words of video memory, so tile 0x300 starts at word 0x3000; two 0x33
  // bytes make each word 0x3333.
  EXPECT_EQ(g_ppu->vram[0x300 * 16], 0x3333);
  EXPECT_EQ(g_ppu->vram[0x1000 + 5 * 32 + 31], 0x2001);
  EXPECT_EQ(g_ppu->vram[0x1000 + 1024 + 5 * 32 + 0], 0x2002);  // column 32: the second screen

  // with a packet patch loaded nothing is placed
  g_ppu->vram[0x1000 + 5 * 32 + 31] = 0;
  Bytes pk = Kvpk(1, 1);
  Packet(pk, 0x018000, 1, {}, {});
  ASSERT_EQ(Parse(pk), 1);
  // The map word was cleared above, so it would become 0x2001 again if the card were placed.
  place_translated_cards();
  EXPECT_EQ(g_ppu->vram[0x1000 + 5 * 32 + 31], 0);
  // The global points into the machine freed on the next line, so it is cleared first and later
  // tests don't see a dangling pointer.
  g_ppu = nullptr;
  snes_free(snes);
}

TEST_F(ContentPatch, EveryTruncationOfWellFormedFilesIsSafe) {
  Bytes blob = Blob(9);
  testing::internal::CaptureStderr();
  for (size_t n = 0; n <= blob.size(); n++) {
    Bytes cut(blob.begin(), blob.begin() + long(n));  // an exact-size buffer: ASan sees any over-read
    // Calls the loader directly, because Apply would start a second stderr capture inside the one
    // held here.
    KvTranslationApplyBlob(cut.data(), cut.size(), "t.bin", image.data(), image.size(), true);
    KvContentPatchFree();
  }
  Bytes pk = Kvpk(2, 3);
  Packet(pk, 0x0B86F7, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{4, {9, 9}}});
  // The span at 0x7FFFF has two bytes but the image has room for one, so applying the full file
  // also exercises the end check.
  Packet(pk, KVPK_CART_IMAGE, 2, {}, {{0x10, {1, 2, 3}}, {0x7FFFF, {4, 5}}});
  // A zero-length span is well formed and its packet still counts, which makes the final total 3.
  Packet(pk, 0x018000, 2, {0x14}, {{0, {}}});
  int last = 0;
  for (size_t n = 0; n <= pk.size(); n++) {
    Bytes cut(pk.begin(), pk.begin() + long(n));
    int count = kvpk_parse(cut.data(), cut.size(), "p.kvpk");
    EXPECT_GE(count, last) << n;  // a longer prefix never loses a packet
    last = count;
    kvpk_apply_rom(image.data(), image.size(), true);
    KvContentPatchFree();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(last, 3);
}
