// The scenario selector and the title sign from synthetic metasprite records: record
// decoding (sign bits, large flags, the end mark), the strip's scroll from OAM entry 0, the
// selector's full sprite list, and the title sign's script once handed over.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "screens_fixture.h"
#include "support/lorom.h"
#include "snes/wram_word.h"

using namespace rtest;

namespace {

// A LoROM image with a metasprite pointer table at $00:A164 and records at $00:B000 + 0x40n.
struct Records {
  // ROM bytes start at zero, so a table word or script byte that no test writes reads as 0.
  struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512 * 1024, 0);
    // Maps the first byte's address and writes the rest at the following file offsets, so a run
    // should stay within its bank's upper half.
    void Put(uint8_t bank, uint16_t a, std::initializer_list<uint8_t> v) {
      size_t o = kvtest::LoRomBuilder::Offset(bank, a);
      for (uint8_t b : v) bytes[o++] = b;
    }
    // Stores the low byte first, the order in which the 65816 reads a word.
    void Put16(uint8_t bank, uint16_t a, uint16_t v) { Put(bank, a, {uint8_t(v), uint8_t(v >> 8)}); }
  } rom;
  // One sprite of a record. The byte x holds the low eight bits; sign adds bit 8 as a negative
  // weight, so 0xF0 with sign set is 240 - 256 = -16.
  struct Entry {
    uint8_t x;
    int8_t y;
    uint8_t tile, attributes;
    bool sign, large;
  };
  // Writes the pointer for record n, then a mask word and four bytes per entry. The 16-bit mask
  // has two bits per entry, so a record holds at most eight; those take 2 + 8 * 4 = 34 bytes and
  // fit the 0x40 spacing. Numbers below 64 stay clear of the title script that the sign tests put
  // at $00:C000.
  void Record(int n, const std::vector<Entry> &entries) {
    const uint16_t at = uint16_t(0xB000 + 0x40 * n);
    rom.Put16(0x00, uint16_t(0xA164 + 2 * n), at);
    // Entry i has its sign in bit 2i and its large flag in bit 2i + 1. Record 2 of the decoding
    // test sets bit 1 (entry 0 large), bit 2 (entry 1 sign) and bit 6 (entry 3 sign): 0x46.
    uint16_t mask = 0;
    for (size_t i = 0; i < entries.size(); i++)
      mask = uint16_t(mask | (entries[i].sign ? 1 : 0) << (2 * i) | (entries[i].large ? 1 : 0) << (2 * i + 1));
    rom.Put16(0x00, at, mask);
    for (size_t i = 0; i < entries.size(); i++) {
      const Entry &e = entries[i];
      rom.Put(0x00, uint16_t(at + 2 + 4 * i), {e.x, uint8_t(e.y), e.tile, e.attributes});
    }
  }
  // The read callback handed to the code under test; user must point to the Records. Addresses
  // carry the bank in bits 16 to 23, and the lower half of a bank, which LoROM does not map to
  // ROM, reads as 0.
  static uint8_t Read(void *user, uint32_t address) {
    auto *self = static_cast<Records *>(user);
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t a = uint16_t(address);
    if (a < 0x8000) return 0;
    return self->rom.bytes[kvtest::LoRomBuilder::Offset(bank, a)];
  }
};

TEST(Selector, RecordsDecodeSignBitsLargeFlagsAndTheEndMark) {
  Records r;
  r.Record(1, {{0, 0, 1, 0, true, false}});  // x byte 0 with its sign bit: empty
  // The fifth entry lies behind the end mark and must not be counted.
  r.Record(2, {{10, -2, 7, 0x31, false, true}, {0xF0, 5, 8, 0, true, false}, {0, 3, 9, 0, false, false},
               {0, 0, 0, 0, true, false}, {50, 50, 50, 0, false, false}});
  // Eight entries without an end mark: decoding has to stop when the mask is used up.
  r.Record(3, std::vector<Records::Entry>(8, {1, 1, 1, 1, false, false}));
  KvMetaEntry e[8];
  EXPECT_EQ(record(1, e, Records::Read, &r), 0);
  ASSERT_EQ(record(2, e, Records::Read, &r), 3) << "the fourth entry ends the record";
  EXPECT_EQ((std::array<int, 5>{e[0].x, e[0].y, e[0].tile, e[0].attributes, e[0].large}),
            (std::array<int, 5>{10, -2, 7, 0x31, 1}));
  EXPECT_EQ(e[1].x, -16);
  EXPECT_EQ(e[1].large, 0);
  EXPECT_EQ(e[2].x, 0) << "x byte 0 without its sign bit is a sprite at 0";
  EXPECT_EQ(record(3, e, Records::Read, &r), 8);
  KvSelectorSprite out[8];
  // Three sprites are available but the room is for two, so the count is cut to 2. The second
  // lands at 100 - 16 = 84, 20 + 5 = 25.
  EXPECT_EQ(KvSelector_Record(2, 100, 20, out, 2, Records::Read, &r), 2);
  EXPECT_EQ((std::array<int, 3>{out[1].x, out[1].y, out[1].added}), (std::array<int, 3>{84, 25, 0}));
  EXPECT_EQ(KvSelector_Record(2, 0, 0, out, 0, Records::Read, &r), 0);
  EXPECT_EQ(KvSelector_Record(1, 0, 0, out, 8, Records::Read, &r), 0);
}

TEST(Selector, ScrollFollowsOamEntryZeroModulo512) {
  Records r;
  // The strip's first piece is the reference: OAM entry 0 must carry tile 0x42 with the name table
  // bit from attribute 0x01, hence 0x0142, at y 10 + 96 = 106.
  r.Record(18, {{20, 10, 0x42, 0x01, false, false}});
  Screens sc(256, 224, 0, 0);
  Ppu *p = sc.p();
  PutObj(p, 0, 100, 106, 0x0142, false);
  // The scroll is the piece's x less the OAM x plus 160: 20 - 100 + 160 = 80.
  EXPECT_EQ(KvSelector_Scroll(p, Records::Read, &r), 80);
  PutObj(p, 0, 68, 106, 0x0142, false);
  EXPECT_EQ(KvSelector_Scroll(p, Records::Read, &r), 112) << "32 pixels left: 32 more";
  // OAM x is 456 here, so the difference is negative: 20 - 456 + 160 = -276, which wraps to 236
  // modulo 512.
  PutObj(p, 0, 256 + 200, 106, 0x0142, false);
  EXPECT_EQ(KvSelector_Scroll(p, Records::Read, &r), (256 + 20 - 200 + 160) & 0x1FF);
  PutObj(p, 0, 100, 106, 0x0042, false);
  EXPECT_EQ(KvSelector_Scroll(p, Records::Read, &r), -1) << "another name table";
  PutObj(p, 0, 100, 107, 0x0142, false);
  EXPECT_EQ(KvSelector_Scroll(p, Records::Read, &r), -1);
  EXPECT_EQ(KvSelector_Scroll(nullptr, Records::Read, &r), -1);
  Records empty;
  EXPECT_EQ(KvSelector_Scroll(p, Records::Read, &empty), -1);
}

TEST(Selector, EveryMarkerAndAddedCardMakesNinetySprites) {
  Records r;
  std::vector<Records::Entry> strip(8, {0, 0, 0, 0, false, false});
  for (int i = 0; i < 8; i++) strip[size_t(i)] = {uint8_t(8 * i), int8_t(i), uint8_t(i), 0, false, i == 0};
  // Entry 5 supplies the tile and attributes expected on the added cards, which are drawn large
  // although this entry is small.
  strip[5] = {40, 28, 0x55, 0x0E, false, false};
  r.Record(18, strip);
  r.Record(41, std::vector<Records::Entry>(8, {2, 3, 0x66, 0, false, false}));
  // Marker positions are two word tables in bank 3, x at $DF30 and y at $DF20, indexed by marker.
  for (int i = 0; i < 8; i++) {
    r.rom.Put16(0x03, uint16_t(0xDF30 + 2 * i), uint16_t(100 + i));
    r.rom.Put16(0x03, uint16_t(0xDF20 + 2 * i), uint16_t(50 + i));
  }
  // Overrides marker 6 (0xDF30 + 12 and 0xDF20 + 12), whose position the added markers are
  // expected to follow.
  r.rom.Put16(0x03, 0xDF3C, 300);
  r.rom.Put16(0x03, 0xDF2C, 70);
  std::vector<KvSelectorSprite> out(KV_SELECTOR_SPRITES_MAX + 8);
  const int s = 30;
  // The order is fixed: 8 strip pieces, 8 markers of 8 pieces, then twice one card and its 8
  // marker pieces: 8 + 64 + 9 + 9 = 90.
  ASSERT_EQ(KvSelector_Sprites(out.data(), s, 0x3FF, true, true, Records::Read, &r), 90);
  EXPECT_EQ((std::array<int, 3>{out[0].x, out[0].y, out[0].large}), (std::array<int, 3>{0 - s + 160, 96, 1}));
  EXPECT_EQ((std::array<int, 2>{out[8].x, out[8].y}), (std::array<int, 2>{2 + 100 - s, 3 + 50}));
  const KvSelectorSprite &card = out[8 + 64];
  EXPECT_EQ((std::array<int, 6>{card.x, card.y, card.tile, card.attributes, card.large, card.added}),
            (std::array<int, 6>{0 - s + 240, 96, 0x55, 0x0E, 1, 1}));
  // The first added marker sits 80 pixels right of marker 6: x 2 + 300 - 30 + 80 = 352, y 3 + 70 =
  // 73.
  EXPECT_EQ((std::array<int, 3>{out[73].x, out[73].y, out[73].added}), (std::array<int, 3>{2 + 300 - s + 80, 73, 1}));
  const KvSelectorSprite &copy = out[81];
  // The second card and its marker repeat the first pair 88 pixels lower: 96 becomes 184, and 73
  // becomes 161.
  EXPECT_EQ((std::array<int, 3>{copy.x, copy.y, copy.added}), (std::array<int, 3>{0 - s + 240, 184, 1}));
  EXPECT_EQ((std::array<int, 2>{out[89].x, out[89].y}), (std::array<int, 2>{2 + 300 - s + 80, 3 + 70 + 88}));
  // Neither flag: the strip alone.
  EXPECT_EQ(KvSelector_Sprites(out.data(), s, 0, false, false, Records::Read, &r), 8);
}

// The title screen's work RAM: the sign at x, guest animation state, hand-over bit.
void TitleWram(std::vector<uint8_t> &wram, int x, bool handed_over) {
  wram[0x14] = 1;
  PutWord(wram.data(), 0x30, 4);
  wram[0x277] = uint8_t(x);
  // Bits 8 and 9 of x share this byte with the hand-over flag, so handing over also changes the
  // position read back.
  wram[0x278] = uint8_t(((x >> 8) & 3) | (handed_over ? 2 : 0));
  PutWord(wram.data(), 0x27F, 40);
}

// The sign's state is the renderer's own, kept for the whole process: every test leaves it
// reset, so that a scene drawn after one of these shows no sign.
class TitleSign : public ::testing::Test {
 protected:
  // GoogleTest runs this even when a failed ASSERT leaves the test body early, so the state cannot
  // leak into later tests.
  void TearDown() override { KvTitleSign_Reset(); }
};

TEST_F(TitleSign, HandedOverSignPlaysTheRomScriptInALoop) {
  Records r;
  // Each record's single sprite uses the record number as its tile, so the tile drawn tells which
  // record is shown.
  for (int n : {5, 6, 9}) r.Record(n, {{0, 0, uint8_t(n), 0, false, false}, {0, 0, 0, 0, true, false}});
  r.rom.Put16(0x00, 0xA121, 0xC000);
  // Pairs of frame count and record number, closed by a zero count: record 5 for three frames,
  // record 6 for two, then from the start.
  r.rom.Put(0x00, 0xC000, {3, 5, 2, 6, 0});
  KvTitleSign_Reset();
  std::vector<uint8_t> wram(131072, 0);
  KvSelectorSprite out[8];
  EXPECT_EQ(KvTitleSign_Sprites(out, 8, Records::Read, &r), 0) << "inactive";
  TitleWram(wram, 100, false);
  // Before the hand-over the guest's word at $026F picks the record.
  PutWord(wram.data(), 0x26F, 9);
  KvTitleSign_Snapshot(wram.data(), Records::Read, &r);
  ASSERT_EQ(KvTitleSign_Sprites(out, 8, Records::Read, &r), 1);
  EXPECT_EQ((std::array<int, 3>{out[0].tile, out[0].x, out[0].y}), (std::array<int, 3>{9, 100, 40}));
  EXPECT_EQ(KvTitleSign_Lag(), 0);
  TitleWram(wram, 104, false);
  KvTitleSign_Snapshot(wram.data(), Records::Read, &r);
  EXPECT_EQ(KvTitleSign_Lag(), 1) << "the guest moved the sign";
  // Handed over: records 5, 5, 5, 6, 6, then 5 again; the lag flag stays clear.
  std::vector<int> shown;
  // Seven snapshots cover the five-frame script and two frames of its repeat. The sign moves at
  // each one, yet no lag may be reported.
  for (int nmi = 0; nmi < 7; nmi++) {
    TitleWram(wram, 200 + nmi, true);
    KvTitleSign_Snapshot(wram.data(), Records::Read, &r);
    ASSERT_EQ(KvTitleSign_Sprites(out, 8, Records::Read, &r), 1);
    shown.push_back(out[0].tile);
    // For the first snapshot, 200 + 512 = 712, read as a signed 10-bit value, is -312.
    EXPECT_EQ(out[0].x, 200 + nmi + 512 - 1024) << "bit 1 of $0278 is also x bit 9";
    EXPECT_EQ(KvTitleSign_Lag(), 0);
  }
  EXPECT_EQ(shown, (std::vector<int>{5, 5, 5, 6, 6, 5, 5}));
  // Off the title screen the sign goes.
  wram[0x14] = 0;
  KvTitleSign_Snapshot(wram.data(), Records::Read, &r);
  EXPECT_EQ(KvTitleSign_Sprites(out, 8, Records::Read, &r), 0);
  EXPECT_EQ(KvTitleSign_Lag(), 0);
}

TEST_F(TitleSign, AnEmptyScriptKeepsTheRecordAndAHandOverNeedsAnActiveSign) {
  Records r;
  r.Record(9, {{0, 0, 9, 0, false, false}, {0, 0, 0, 0, true, false}});
  r.rom.Put16(0x00, 0xA121, 0xC000);  // the script's first frames byte is 0
  KvTitleSign_Reset();
  std::vector<uint8_t> wram(131072, 0);
  KvSelectorSprite out[8];
  TitleWram(wram, 10, true);
  KvTitleSign_Snapshot(wram.data(), Records::Read, &r);
  EXPECT_EQ(KvTitleSign_Sprites(out, 8, Records::Read, &r), 0) << "never shown, so not handed over";
  // One snapshot without the hand-over bit makes the sign active with record 9, which the
  // following hand-over can then take over.
  TitleWram(wram, 10, false);
  PutWord(wram.data(), 0x26F, 9);
  KvTitleSign_Snapshot(wram.data(), Records::Read, &r);
  TitleWram(wram, 10, true);
  // Several snapshots, so that an empty script is shown to hold the record over time and not just
  // on the first frame.
  for (int nmi = 0; nmi < 3; nmi++) KvTitleSign_Snapshot(wram.data(), Records::Read, &r);
  ASSERT_EQ(KvTitleSign_Sprites(out, 8, Records::Read, &r), 1);
  EXPECT_EQ(out[0].tile, 9);
}

}  // namespace
