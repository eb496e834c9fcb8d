// Journey growth (levels, the hold, the two growth steps with the old city's placement, its
// fields and the guest's coordinates), the journey messages, the added menus' sprite list
// and reads, the menu frame, the saved-city entry and the city set-up's fourth choice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/city/journey.h"
#include "sim_test_util.h"
#include "snes/wram_word.h"

namespace {

KvPopulation Population(uint64_t n) {
  KvPopulation p{};
  p.population = n;
  return p;
}

// The world starts outside journey mode, where even a million people leave the level at 0; only
// after journey_mode is set do the same calls raise it.
TEST(Journey, LevelsFollowThePopulationAndNeverDrop) {
  KvWorld *world = simtest::FreshWorld(1);
  KvPopulation p = Population(1000000);
  KvJourneyObservePopulation(world, &p);
  EXPECT_EQ(world->journey_level, 0) << "not a journey";
  world->journey_mode = 1;
  // The rows run in order on one world, so each starts from the level the row before left. The
  // thresholds are tried one person short and exactly met, and the last row drops to 5 people to
  // show that level 2 is kept.
  const struct {
    uint64_t population;
    uint8_t level;
  } steps[] = {{99999, 0}, {100000, 1}, {999999, 1}, {1000000, 2}, {5, 2}};
  for (const auto &s : steps) {
    p.population = s.population;
    KvJourneyObservePopulation(world, &p);
    EXPECT_EQ(world->journey_level, s.level) << s.population;
  }
}

// Each growth step puts the old city at a fixed offset: 64 columns and 48 rows, then 120 and 104.
// All four are multiples of 8, so one-bit-per-cell bytes and 8 x 8 elements land on whole bytes
// and elements. The expected indexes below follow from these offsets.
TEST(Journey, GrowsTwiceAroundTheOldCity) {
  KvWorld *world = simtest::FreshWorld(1);
  world->journey_mode = 1;
  world->development_speed = 5;
  world->land_type = 3;
  world->year = 1950;
  std::vector<uint8_t> wram(0x20000, 0);
  kv_wram_put_word(wram.data(), 0x10200, 0x8123);                      // cell (0, 0)
  // A row of the old map is 120 cells of 2 bytes, hence 240 bytes; this is its last cell, so the
  // two words mark opposite corners of the copy.
  kv_wram_put_word(wram.data(), 0x10200 + 99 * 240 + 119 * 2, 0x0456);  // cell (119, 99)
  wram[0x16B00] = 77;                                                   // field 0, element (0, 0)
  wram[0x1A598 + 14] = 0x81;                                            // field 5, row 0, last byte
  wram[0x1AE62 + 2 * 16] = 9;                                           // field 7, element (1, 1)
  kv_wram_put_word(wram.data(), 0x01BD, 10);
  kv_wram_put_word(wram.data(), 0x01BF, 20);
  kv_wram_put_word(wram.data(), 0x0A4F, 3);  // a row word listed second
  kv_wram_put_word(wram.data(), 0x0AE1, 100);
  wram[0x0BA9] = 60, wram[0x0BAA] = 50;

  KvPopulation p = Population(99999);
  // No separate observe call is made: the growth step works from the population it is handed, and
  // 99,999 is one short of the first threshold.
  EXPECT_EQ(KvJourneyExpand(world, wram.data(), &p), 0);
  p.population = 100000;
  const uint64_t epoch = KvWorldStateEpoch();
  ASSERT_EQ(KvJourneyExpand(world, wram.data(), &p), 1);
  EXPECT_GT(KvWorldStateEpoch(), epoch);
  EXPECT_EQ(world->active, 1);
  EXPECT_EQ(KvWorldWidth(world), 240u);
  EXPECT_EQ(KvWorldCell(world, 64, 48), 0x8123);
  EXPECT_EQ(KvWorldCell(world, 64 + 119, 48 + 99), 0x0456);
  // Field 0 has one element per 2 x 2 cells, so the offset (64, 48) becomes (32, 24) in rows of
  // 240 / 2 = 120 elements.
  EXPECT_EQ(world->fields[0][24 * 120 + 32], 77);
  // Field 5 packs 8 cells in a byte: rows grow from 15 to 30 bytes, the 64 columns become 8 bytes
  // and the 48 rows stay 48. Byte 14 of old row 0 thus lands at 48 * 30 + 8 + 14 = 1462.
  EXPECT_EQ(world->fields[5][48 * 30 + 8 + 14], 0x81);
  // Field 7 holds 2-byte elements of 8 x 8 cells, so the offset is (8, 6) elements and old element
  // (1, 1) becomes (9, 7) in rows of 30.
  EXPECT_EQ(world->fields[7][(6 + 1) * 30 * 2 + (8 + 1) * 2], 9);
  EXPECT_EQ(world->development_speed, 5);
  EXPECT_EQ(world->land_type, 3);
  EXPECT_EQ(world->year, 1950u);
  EXPECT_EQ(world->journey_hold, 1);
  // The guest's centre bytes, 60 and 50, moved by the offset: 60 + 64 = 124 and 50 + 48 = 98.
  EXPECT_EQ(world->centre_column, 124);
  EXPECT_EQ(world->centre_row, 98);
  EXPECT_EQ(world->centre_valid, 1);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x01BD), 74);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x01BF), 68);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x0A4F), 51);
  // This coordinate is in pixels, not cells: 64 columns of 8 pixels add 512.
  EXPECT_EQ(kv_wram_word(wram.data(), 0x0AE1), 100 + 512);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x01C5), 240 - 30);  // $01D7 is 0
  EXPECT_EQ(kv_wram_word(wram.data(), 0x01C9), 200 - 26);
  EXPECT_EQ(wram[0x0BA9], 124);

  p.population = 2000000;
  EXPECT_EQ(KvJourneyExpand(world, wram.data(), &p), 0) << "held while the message is shown";
  // A step sets the hold to its own number and the next step waits until it is cleared, so the
  // test clears it by hand between steps.
  world->journey_hold = 0;
  ASSERT_EQ(KvJourneyExpand(world, wram.data(), &p), 2);
  EXPECT_EQ(KvWorldWidth(world), 480u);
  // The first step left this cell at (64, 48); the second adds its own offset of (120, 104) to
  // that.
  EXPECT_EQ(KvWorldCell(world, 64 + 120, 48 + 104), 0x8123);
  EXPECT_EQ(world->centre_column, 244);
  EXPECT_EQ(world->journey_hold, 2);
  world->journey_hold = 0;
  // The hold was cleared just above, so the refusal comes from the size reached and not from a
  // message still on show.
  EXPECT_EQ(KvJourneyExpand(world, wram.data(), &p), 0) << "never beyond 480 x 400";
}

// A message is 12 lines of 24 characters, so offset 287 is its last character and offset 288
// already reads as 0xFF. The window runs on to offset 0x1FF, answers in bank $8F as in $0F, and
// ends before $FF00.
TEST(Journey, Messages) {
  uint8_t b = 0;
  const struct {
    int kind;
    uint32_t address;
    uint8_t want;
  } cases[] = {{1, 0x0FFD00, 'N'}, {1, 0x0FFD18, ' '}, {2, 0x0FFD00 + 11 * 24 + 3, '*'}, {2, 0x0FFD00 + 287, ' '},
               {1, 0x0FFD00 + 288, 0xFF}, {1, 0x8FFEFF, 0xFF}};
  for (const auto &c : cases) {
    ASSERT_TRUE(KvJourneyMessageRead(c.kind, c.address, &b)) << std::hex << c.address;
    EXPECT_EQ(b, c.want) << std::hex << c.address;
  }
  EXPECT_FALSE(KvJourneyMessageRead(3, 0x0FFD00, &b));
  EXPECT_FALSE(KvJourneyMessageRead(1, 0x0FFF00, &b));
}

struct Menus : testing::Test {
  std::vector<uint8_t> rom = std::vector<uint8_t>(524288, 0);
  void SetUp() override {
    // This ROM byte supplies the sprites' attribute: the tests find 0x31 again as the fourth byte
    // of list entries.
    rom[0x23D3] = 0x31;
    KvJourneyMenuInit(rom.data(), uint32_t(rom.size()));
  }
  // The built menu outlives the fixture in state the menu functions share, so it is dropped here
  // before another test can see it.
  void TearDown() override { KvJourneyMenuInit(nullptr, 0); }
};

TEST_F(Menus, NewCitySpriteList) {
  EXPECT_EQ(KvJourneyMenuSprites(), 4 + 7 + 9 + 7);
  size_t size = 0;
  const uint8_t *l = KvJourneyMenuList(&size);
  ASSERT_NE(l, nullptr);
  // The 27 sprites make three full groups of a 2-byte word and eight 4-byte entries, then a word
  // with the three left over, then the closing zero byte: 102 + 14 + 1 = 117.
  EXPECT_EQ(size, 3 * (2 + 32) + 2 + 3 * 4 + 1u);
  // Group word: eight large sprites, X bit 8 set for the sprites left of 136.
  EXPECT_EQ(l[0] | l[1] << 8, 0xFFFF);
  // Positions are stored relative to (136, 116) and wrap to a byte: 60 - 136 = -76 is 0xB4 and 112
  // - 116 = -4 is 0xFC. Tile 480 needs nine bits; its low byte is 0xE0 and the ninth is bit 0 of
  // the attribute 0x31.
  const uint8_t first[4] = {uint8_t(60 - 136), uint8_t(112 - 116), 480 & 0xFF, 0x31};
  EXPECT_EQ(std::memcmp(l + 2, first, 4), 0);
  // Sprite 19 ends "START NEW JOURNEY": "Y" at 60 + 112 - 8 + ... on line 2, tiles 352 + 6.
  const uint8_t *s19 = l + 2 * (2 + 32) + 2 + 4 * 3;
  EXPECT_EQ(s19[1], uint8_t(112 + 48 - 116));
  EXPECT_EQ(s19[2], uint8_t(320 + 6));
  EXPECT_EQ(s19[3], 0x31);
  // The last group (sprites 24..26) carries the end mark in slot 3, then a zero byte.
  const uint8_t *g3 = l + 3 * (2 + 32);
  // Each sprite has two bits in the group word, so slot 3 is bits 6 and 7; the mark is 01 there,
  // where a large sprite left of 136 has 11.
  EXPECT_EQ((g3[0] | g3[1] << 8) & 0xC0, 0x40);
  EXPECT_EQ(l[size - 1], 0);
  // The menu's reads.
  uint8_t b = 0;
  // The two bytes at $A182 and $A183 form the little-endian pointer $FB4C, the address the list
  // itself is then read from. The second read goes through bank $80, which answers like bank $00.
  ASSERT_TRUE(KvJourneyMenuRead(0x00A182, 0, &b));
  EXPECT_EQ(b, 0x4C);
  ASSERT_TRUE(KvJourneyMenuRead(0x80A183, 0, &b));
  EXPECT_EQ(b, 0xFB);
  ASSERT_TRUE(KvJourneyMenuRead(0x00FB4C + 2, 0, &b));
  EXPECT_EQ(b, first[0]);
  // The first address past the list is not answered, so the size reported by KvJourneyMenuList is
  // also the limit of the reads.
  EXPECT_FALSE(KvJourneyMenuRead(0x00FB4C + uint32_t(size), 0, &b));
  ASSERT_TRUE(KvJourneyMenuRead(0x03D359, 2, &b));
  EXPECT_EQ(b, 4);
  EXPECT_FALSE(KvJourneyMenuRead(0x03D359, 5, &b));
  EXPECT_EQ(KvJourneyMenuY(0, 1), 112);
  EXPECT_EQ(KvJourneyMenuY(1, 1), 124);
}

TEST_F(Menus, AddedMenus) {
  KvMapSizeMenuSet(true);
  EXPECT_EQ(KvJourneyMenuSprites(), 4 + 4 * 4 + 5 + 5);
  // Turning one added menu on turns the other off, so a single list is current; turning this one
  // off later brings back the 27-sprite start menu, not the map-size one.
  KvDevelopmentMenuSet(true);
  EXPECT_FALSE(KvMapSizeMenuActive());
  EXPECT_TRUE(KvDevelopmentMenuActive());
  EXPECT_EQ(KvJourneyMenuSprites(), 9 + 1 + 1 + 1 + 2 + 2 + 2);
  size_t size = 0;
  const uint8_t *l = KvJourneyMenuList(&size);
  const uint8_t *s9 = l + (2 + 32) + 2 + 4;  // sprite 9, the second of the second group
  EXPECT_EQ(s9[0], uint8_t(90 - 136)) << "the speed lines start at 90";
  EXPECT_EQ(s9[1], uint8_t(97 + 17 - 116));
  uint8_t b = 0;
  ASSERT_TRUE(KvJourneyMenuRead(0x83D34C, 18, &b));
  EXPECT_EQ(b, 7);
  EXPECT_EQ(KvJourneyMenuY(1, 0), 90);
  EXPECT_EQ(KvJourneyMenuY(1, 2), 131);
  KvDevelopmentMenuSet(false);
  EXPECT_EQ(KvJourneyMenuSprites(), 27);
  KvJourneyMenuInit(rom.data(), 524287);
  EXPECT_EQ(KvJourneyMenuSprites(), 0) << "another ROM size builds nothing";
  EXPECT_FALSE(KvJourneyMenuRead(0x00A182, 0, &b));
}

TEST_F(Menus, GlyphsOnlyForAMatchingSpriteList) {
  std::vector<uint16_t> vram(32768, 0);
  // A letter is 8 x 16: its upper tile is 'P' - 65 = 15, and its lower tile is 16 tiles (256
  // words) further on, the row below in video RAM. Different fill values tell the halves apart.
  for (uint32_t i = 0; i < 16; ++i) vram[('P' - 65) * 16 + i] = 0x1100, vram[('P' - 65) * 16 + 256 + i] = 0x2200;
  std::vector<uint8_t> oam(544, 0);
  EXPECT_FALSE(KvJourneyMenuPresent(vram.data(), oam.data(), false));
  EXPECT_EQ(vram[480 * 16], 0);
  size_t size = 0;
  const uint8_t *l = KvJourneyMenuList(&size);
  // The game draws the list at (136, 116), 12 lower with the flag; here from OAM slot 5.
  for (int s = 0; s < 27; ++s) {
    // Sprite s lies behind s / 8 + 1 group words and s entries of 4 bytes: for s = 19 that is 6 +
    // 76 = 82.
    const uint8_t *e = l + 2 * (s / 8 + 1) + 4 * s;
    uint8_t *o = oam.data() + 4 * (5 + s);
    o[0] = uint8_t(e[0] + 136), o[1] = uint8_t(e[1] + 116 + 12), o[2] = e[2], o[3] = e[3];
  }
  // The sprites were placed 12 lines lower, so the same OAM matches only when the flag says so;
  // without it no glyphs are written.
  EXPECT_FALSE(KvJourneyMenuPresent(vram.data(), oam.data(), false));
  EXPECT_TRUE(KvJourneyMenuPresent(vram.data(), oam.data(), true));
  EXPECT_EQ(vram[480 * 16], 0x1100) << "P of PRACTICE";
  EXPECT_EQ(vram[(480 + 16) * 16], 0x2200);
}

TEST(JourneyMenuFrame, GrowsTheWindowByTwoRows) {
  std::vector<uint16_t> map(32768, 0);
  const uint32_t base = 1024;
  // Row 24 stands for the window's interior and row 25 for its bottom border. The interior row
  // must be repeated in rows 25 and 26 and the border moved to row 27.
  for (int c = 4; c < 28; ++c) map[base + 24 * 32 + c] = 500, map[base + 25 * 32 + c] = 600;
  // Word 804 is row 25, column 4, the border's left corner. Tile 412 there identifies the window
  // even with an attribute bit set, and that bit must move along with it; the second map has 411
  // and stays as it is.
  map[base + 804] = 412 | 0x2000;
  KvJourneyMenuFrame(map.data(), base);
  EXPECT_EQ(map[base + 25 * 32 + 10], 500);
  EXPECT_EQ(map[base + 26 * 32 + 10], 500);
  EXPECT_EQ(map[base + 27 * 32 + 4], 412 | 0x2000);
  EXPECT_EQ(map[base + 27 * 32 + 10], 600);
  std::vector<uint16_t> other(32768, 0);
  other[base + 25 * 32 + 4] = 411;
  KvJourneyMenuFrame(other.data(), base);
  EXPECT_EQ(other[base + 27 * 32 + 4], 0) << "not the menu window";
}

TEST(SavedCityMenu, TestCityEntry) {
  std::vector<uint8_t> rom(524288, 0);
  rom[0x23D3] = 0x33;
  KvJourneyMenuInit(rom.data(), uint32_t(rom.size()));
  std::vector<uint16_t> vram(32768, 0);
  // The 0x55 fill shows which sprites the call leaves alone.
  std::vector<uint8_t> oam(544, 0x55);
  KvSavedCityMenuFont(vram.data(), oam.data(), oam.data() + 512, 1, true, true);
  EXPECT_EQ(oam[4 * 72 + 1], 0x55) << "entry 1 in use";
  EXPECT_EQ(oam[4 * 96 + 1], 0xF0) << "entry 2 hidden";
  EXPECT_EQ(oam[4 * 120], 70);
  EXPECT_EQ(oam[4 * 121], 91);
  EXPECT_EQ(oam[4 * 120 + 1], 196);
  EXPECT_EQ(oam[4 * 126 + 2], uint8_t(480 + 12));
  EXPECT_EQ(oam[4 * 126 + 3], 0x32);
  // The high OAM table has two bits per sprite, four sprites to a byte, so sprite 120 is in byte
  // 30 at bits 0 and 1. The value 2 is the size bit with X bit 8 clear.
  EXPECT_EQ((oam[512 + 30] >> 0) & 3, 2) << "sprite 120 large";
  KvSavedCityMenuFont(vram.data(), oam.data(), oam.data() + 512, 3, true, false);
  EXPECT_EQ(oam[4 * 123 + 1], 0xF0) << "hidden once the entry is not revealed";
  // A Y written after the hide shows whether the next call touches the sprite again; it must not,
  // since OAM may by then belong to something else.
  oam[4 * 123 + 1] = 9;
  KvSavedCityMenuFont(vram.data(), oam.data(), oam.data() + 512, 3, true, false);
  EXPECT_EQ(oam[4 * 123 + 1], 9) << "hidden only once";
  KvJourneyMenuInit(nullptr, 0);
}

TEST(CitySetup, FundsAndTheFourthChoice) {
  EXPECT_EQ(KvCitySetupFunds(0, 5), 640000u);
  EXPECT_EQ(KvCitySetupFunds(2, 0), 5000u);
  EXPECT_EQ(KvCitySetupFunds(3, 1), 20000u);
  std::vector<uint8_t> wram(0x20000, 0);
  Interp816 cpu{};
  cpu.k = 0x03, cpu.pc = 0xC65C;
  kv_wram_put_word(wram.data(), 0x0B57, 3);
  // The funds are checked as three bytes; this stale value shows that the byte above them is
  // cleared too.
  wram[0x0BA0] = 0x77;
  KvCitySetupStep(&cpu, wram.data(), 5);
  EXPECT_EQ(wram[0x0B9D] | wram[0x0B9E] << 8 | wram[0x0B9F] << 16, 320000);
  EXPECT_EQ(wram[0x0BA0], 0);
  // The step carries the program counter past the 11 bytes from $C65C, so the guest does not run
  // them as well.
  EXPECT_EQ(cpu.pc, 0xC667);
  const struct {
    uint16_t choice;
    uint8_t pad;
    uint16_t want;
    bool sound;
  } inputs[] = {{3, 1, 3, false}, {2, 4, 3, true}, {0, 2, 0, false}, {1, 8, 0, true}, {2, 0, 2, false}};
  for (const auto &c : inputs) {
    kv_wram_put_word(wram.data(), 0x0B57, c.choice);
    kv_wram_put_word(wram.data(), 0x0006, 0);
    wram[0x00CA] = c.pad;
    // The index-width flag goes in set so that the check after the step proves it was cleared.
    cpu.pc = 0xD978, cpu.xf = 1;
    KvCitySetupStep(&cpu, wram.data(), 0);
    EXPECT_EQ(kv_wram_word(wram.data(), 0x0B57), c.want) << c.choice << " " << int(c.pad);
    EXPECT_EQ(kv_wram_word(wram.data(), 0x0006), c.sound ? 7 : 0) << c.choice << " " << int(c.pad);
    EXPECT_EQ(cpu.pc, 0xD9BC);
    EXPECT_EQ(cpu.xf, 0);
  }
}

TEST(CitySetup, FourthChoiceReadsTheThirdEntry) {
  std::vector<uint8_t> rom(524288, 0);
  rom[0x18BCF] = 0xAB, rom[0x18BD0] = 0xCD;  // $03:8BCF/$8BD0, the third entry
  std::vector<uint8_t> wram(0x20000, 0);
  uint8_t b = 0;
  // Work RAM still holds choice 0 here, so the very read that is answered below is declined.
  EXPECT_FALSE(KvCitySetupRomRead(rom.data(), 524288, wram.data(), 0x038A40, 0x038BD1, &b)) << "choice 3 only";
  kv_wram_put_word(wram.data(), 0x0B57, 3);
  const struct {
    uint32_t pc, address;
    bool taken;
    // An answer needs both a known reading instruction and an address in the fourth entry: $8BD1
    // and $8BD2 are served from two bytes lower, while pc $8A44 or address $8BD3 is declined. The
    // ROM is zero at $B96F, so 0x58 and 0x02 are supplied by the function. The last row reads the
    // choice word itself and gets 2 although work RAM holds 3.
    uint8_t want;
  } cases[] = {{0x038A40, 0x038BD1, true, 0xAB}, {0x038A43, 0x838BD2, true, 0xCD}, {0x038A44, 0x038BD1, false, 0},
               {0x038A40, 0x038BD3, false, 0},   {0x03B925, 0x03B96F, true, 0x58}, {0x03B925, 0x03B970, true, 0x02},
               {0x02ADEA, 0x000B57, true, 2}};
  for (const auto &c : cases) {
    b = 0;
    EXPECT_EQ(KvCitySetupRomRead(rom.data(), 524288, wram.data(), c.pc, c.address, &b), c.taken) << std::hex << c.pc;
    if (c.taken) {
      EXPECT_EQ(b, c.want) << std::hex << c.pc;
    }
  }
}

}  // namespace
