// The added scenarios. Duzu: the briefing writer and its character mapping and bounds, the
// card and map loaders with their refusals and the packet-patch disaster line, and a card
// placement that stays inside VRAM. Mars: the month index, the score parts, good months
// (counted, reset by a failing or a skipped month, the win at twelve), the loss, the
// patched sites, the message window, the selector patches and the card picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../host/temp_files.h"
#include "sim/scenarios/scenarios.h"
#include "sim_test_util.h"
#include "snes/wram_word.h"

namespace {

// ---- Duzu --------------------------------------------------------------------------------

TEST(DuzuBrief, CharacterMappingAndBounds) {
  std::vector<uint16_t> map(2048 + 64, 0xAAAA);  // 32 guard words after the 32 x 64 tilemap
  brief_put(map.data(), 2, 5, "Duzu", 0, 48);
  EXPECT_EQ(map[2 * 32 + 5], 3);            // D
  EXPECT_EQ(map[2 * 32 + 6], 48 + 20);      // u
  EXPECT_EQ(map[2 * 32 + 7], 48 + 25);      // z is 73, and "y" would be 72
  const struct {
    const char *text;
    uint16_t want;
  } body[] = {{"A", 1680}, {"z", 1728 + 25}, {"0", 1712}, {"9", 1721}, {",", 1708}, {".", 1709}, {"'", 1710},
              {"-", 1772}, {"\xDF", 1803}, {"\xE2", 1775}, {"\xE4", 1780}, {"\xE8", 1774}, {"\xE9", 1773},
              {"\xEF", 1776}, {"\xF6", 1796}, {"\xFC", 1777}, {" ", 1023}, {"!", 1023}};
  for (const auto &c : body) {
    brief_put(map.data(), 10, 0, c.text, 1680, 1728);
    EXPECT_EQ(map[10 * 32], c.want) << int(uint8_t(c.text[0]));
  }
  // A 32-character line from column 4 fills 4..31; its last four characters are dropped.
  brief_put(map.data(), 12, 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", 0, 48);
  EXPECT_EQ(map[12 * 32 + 31], 1);  // the 28th character, "B"
  EXPECT_EQ(map[13 * 32], 0xAAAA);
  // Rows outside the 64 of the tilemap write nothing.
  brief_put(map.data(), 64, 0, "AAAA", 0, 48);
  brief_put(map.data(), -1, 0, "AAAA", 0, 48);
  for (size_t i = 2048; i < map.size(); ++i) ASSERT_EQ(map[i], 0xAAAA) << i;
}

TEST(DuzuBrief, BriefingTilemapsOfBothScenarios) {
  std::vector<uint8_t> wram(0x20000, 0);
  auto at = [&](int row, int col) { return kv_wram_word(wram.data(), 0x8000 + 2 * uint32_t(row * 32 + col)); };
  testing::internal::CaptureStderr();
  KvDuzuWriteBrief(wram.data(), false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[duzu] briefing tilemap written to $7E8000\n");
  EXPECT_EQ(at(0, 0), 0x03FF);
  EXPECT_EQ(at(2, 5), 3);            // "D" of the title
  EXPECT_EQ(at(4, 4), 1680 + 19);    // "T" of the first body line
  EXPECT_EQ(at(14, 4), 1728 + 19);   // "t" of the last (11th) line
  EXPECT_EQ(at(15, 4), 0x03FF);
  testing::internal::CaptureStderr();
  KvDuzuWriteBrief(wram.data(), true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(at(2, 5), 1680 - 1680 + 21);  // "V"
  EXPECT_EQ(at(20, 4), 1680 + 3);         // "D" of "Deadline April 2055." on the 17th line
  EXPECT_EQ(at(18, 4), 1680 + 20);        // "U" of "Use cleaner power."
}

std::vector<uint8_t> Card(uint16_t w, uint16_t h, size_t chars) {
  std::vector<uint8_t> f = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 9, 9, 9, 9};
  for (size_t k = 0; k < chars; ++k)
    for (int b = 0; b < 16; ++b) f.push_back(uint8_t(k * 16 + size_t(b)));
  return f;
}

const KvDuzuPatchPiece kPieces[] = {
    {16 * 50, 16, reinterpret_cast<const uint8_t *>("abcdefghijklmnop")},
    {16 * 51, 15, reinterpret_cast<const uint8_t *>("not sixteen....")},  // only 16-byte pieces land
    {16 * 64, 16, reinterpret_cast<const uint8_t *>("outside the card")},
};
bool PatchWithEntry(const KvDuzuPatchPiece **pieces, uint32_t *count) {
  *pieces = kPieces;
  *count = 3;
  return true;
}
bool PatchWithout(const KvDuzuPatchPiece **, uint32_t *) { return false; }

TEST(DuzuFiles, CardLoaderAndItsDisasterLine) {
  kvtest::TempDir dir;
  const std::string path = dir / "card.bin";
  kvtest::ScopedEnv env("KV_DUZU_CARD", path);
  KvDuzuSetSources(nullptr, PatchWithout);
  uint32_t w = 0, h = 0;

  kvtest::WriteBytes(path, Card(17, 1, 17));
  testing::internal::CaptureStderr();
  load_duzu_card();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[duzu] " + path + ": implausible size 17x1 tiles, ignored\n");
  EXPECT_EQ(KvDuzuCard(&w, &h), nullptr);

  EXPECT_TRUE(KvDuzuContentIgnored()) << "the host is to tell the player";

  // A card cut short, in its characters or in its head, is dropped with its line.
  const struct {
    std::vector<uint8_t> bytes;
    std::string line;
  } short_cards[] = {
      {Card(8, 8, 63), "[duzu] " + path + " is cut short (1016 of 1032 bytes), ignored\n"},  // one character short
      {std::vector<uint8_t>{8, 0, 8}, "[duzu] " + path + " is cut short (3 of 8 bytes), ignored\n"},
  };
  for (const auto &c : short_cards) {
    kvtest::WriteBytes(path, c.bytes);
    testing::internal::CaptureStderr();
    load_duzu_card();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(KvDuzuCard(&w, &h), nullptr);
    EXPECT_TRUE(KvDuzuContentIgnored());
  }

  kvtest::WriteBytes(path, Card(8, 8, 64));
  testing::internal::CaptureStderr();
  load_duzu_card();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[duzu] loaded " + path + " (8x8 tiles -> CHR $2e0..$31f)\n");
  EXPECT_FALSE(KvDuzuContentIgnored()) << "a card that loads clears the card's flag";
  const uint16_t *card = KvDuzuCard(&w, &h);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(card[8 * 49], uint16_t((49 * 16 % 256) | (49 * 16 % 256 + 1) << 8)) << "rows 6 and 7 kept without a patch";

  KvDuzuSetSources(nullptr, PatchWithEntry);
  testing::internal::CaptureStderr();
  load_duzu_card();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[duzu] disaster line replaced from the packet patch (1 tiles)\n"), std::string::npos) << err;
  card = KvDuzuCard(&w, &h);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card[8 * 49], card[8 * 48]) << "row 6 reset to its first character";
  EXPECT_EQ(card[8 * 51], card[8 * 48]) << "a 15-byte piece does not land";
  EXPECT_EQ(card[8 * 57], card[8 * 56]) << "row 7 reset to its first character";
  EXPECT_EQ(card[8 * 50], uint16_t('a' | 'b' << 8));
  EXPECT_EQ(card[8 * 47], uint16_t((47 * 16 % 256) | ((47 * 16 + 1) % 256) << 8)) << "row 5 untouched";
  KvDuzuSetSources(nullptr, nullptr);
  KvDuzuForget();
}

TEST(DuzuFiles, MapLoaderSizes) {
  kvtest::TempDir dir;
  const std::string path = dir / "map.bin";
  kvtest::ScopedEnv env("KV_DUZU_MAP", path);
  uint32_t n = 0;
  kvtest::WriteBytes(path, std::vector<uint8_t>(16385, 1));
  testing::internal::CaptureStderr();
  load_duzu_map();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[duzu] " + path + ": implausible map size 16385, ignored\n");
  EXPECT_EQ(KvDuzuMap(&n), nullptr);
  kvtest::WriteBytes(path, {});
  testing::internal::CaptureStderr();
  load_duzu_map();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[duzu] " + path + ": implausible map size 0, ignored\n");
  kvtest::WriteBytes(path, std::vector<uint8_t>(16384, 7));
  testing::internal::CaptureStderr();
  load_duzu_map();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[duzu] loaded " + path + " (16384 bytes, unpacked by the ROM's own JSR $d15f)\n");
  ASSERT_NE(KvDuzuMap(&n), nullptr);
  EXPECT_EQ(n, 16384u);
  {
    kvtest::ScopedEnv missing("KV_DUZU_MAP", dir / "none.bin");
    load_duzu_map();
    EXPECT_EQ(KvDuzuMap(&n), nullptr) << "a set path that does not open loads nothing";
  }
  KvDuzuForget();
}

// A content file's name that does not fit the loader's 1,023 characters is not found, even
// when a file of that name exists: the loader never reports or opens a shortened name.
TEST(DuzuFiles, ANameTooLongForTheLoaderIsNotFound) {
  kvtest::TempDir dir;
  std::filesystem::path deep = dir.path();
  while (deep.string().size() < 1100) deep /= std::string(200, 'd');
  std::filesystem::create_directories(deep);
  const std::string path = (deep / "map.bin").string();
  kvtest::WriteBytes(path, std::vector<uint8_t>(64, 7));
  uint32_t n = 0;
  {
    kvtest::ScopedEnv env("KV_DUZU_MAP", path);
    testing::internal::CaptureStderr();
    load_duzu_map();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(KvDuzuMap(&n), nullptr);
  }
  // The same file under a name that fits loads.
  std::filesystem::create_symlink(path, dir / "short.bin");
  kvtest::ScopedEnv env("KV_DUZU_MAP", dir / "short.bin");
  testing::internal::CaptureStderr();
  load_duzu_map();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(KvDuzuMap(&n), nullptr);
  KvDuzuForget();
}

TEST(DuzuFiles, CardPlacementStaysInsideVram) {
  kvtest::TempDir dir;
  const std::string path = dir / "card.bin";
  kvtest::ScopedEnv env("KV_DUZU_CARD", path);
  kvtest::WriteBytes(path, Card(3, 2, 6));
  testing::internal::CaptureStderr();
  load_duzu_card();
  testing::internal::GetCapturedStderr();
  std::vector<uint16_t> vram(32768 + 4096, 0xBEEF);
  KvDuzuPlaceCard(vram.data(), 0x04);  // base 1,024 words
  EXPECT_EQ(vram[0x1700], uint16_t(0 | 1 << 8));
  EXPECT_EQ(vram[1024 + 37 * 32 + 10], 0x2E0 | 0x0800);
  EXPECT_EQ(vram[1024 + 38 * 32 + 12], (0x2E0 + 5) | 0x0800);
  EXPECT_EQ(vram[1024 + 38 * 32 + 13], 0x0010);  // shadow column
  EXPECT_EQ(vram[1024 + 39 * 32 + 11], 0x0010);  // shadow row
  EXPECT_EQ(vram[1024 + 39 * 32 + 10], 0xBEEF);
  // A screen base near the end of VRAM: the card rows are skipped and the shadow that would
  // fall past the last word is not written.
  std::fill(vram.begin(), vram.end(), 0xBEEF);
  KvDuzuPlaceCard(vram.data(), 0x7C);  // base 31,744
  for (size_t i = 32768; i < vram.size(); ++i) ASSERT_EQ(vram[i], 0xBEEF) << i;
  KvDuzuForget();
}

// ---- Mars --------------------------------------------------------------------------------

TEST(Mars, MonthIndex) {
  const struct {
    uint32_t year;
    uint16_t month;
    uint32_t elapsed, left;
  } cases[] = {{2050, 0, 0, 60}, {2050, 4, 0, 60}, {2050, 5, 1, 59}, {2055, 3, 59, 1}, {2055, 4, 60, 0}, {2060, 0, 60, 0}};
  for (const auto &c : cases) {
    const int32_t r = KvMarsMonthIndex(c.year, c.month);
    EXPECT_EQ(KvMarsElapsedMonths(r), c.elapsed) << c.year << "/" << c.month;
    EXPECT_EQ(KvMarsMonthsLeft(r), c.left) << c.year << "/" << c.month;
  }
}

TEST(Mars, ScoreParts) {
  const struct {
    const char *what;
    KvMarsScenarioStats s;
    uint32_t good, want;
  } cases[] = {
      {"every goal", {2400, 0, 0, 3000, 10, 10, 50000, 0, 1}, 12, 1000},
      {"pollution 50: Q = 543 x 35", {2400, 50, 0, 3000, 10, 10, 50000, 0, 0}, 0, (19005 + 15000 + 50000) / 100 * 94 / 100},
      {"population 25,000 caps at 470", {2400, 0, 0, 3000, 10, 10, 25000, 0, 0}, 3, 470 + 15},
      {"no zones", {2400, 0, 0, 3000, 0, 0, 50000, 0, 0}, 2, 10},
      {"hot spots 20%: H = 512 x 15", {0, 0, 600, 3000, 10, 10, 50000, 0, 0}, 0, (35000 + 7680) / 100 * 94 / 100},
      {"half powered", {2400, 0, 0, 3000, 190, 95, 50000, 0, 0}, 0, 526 * 94 / 100},
  };
  for (const auto &c : cases) EXPECT_EQ(KvMarsScore(&c.s, c.good), c.want) << c.what;
}

// A colony on the game's map whose goals hold exactly while the population is 50,000 or more:
// 2,400 park cells, one powered zone, no pollution.
struct Colony {
  std::vector<uint8_t> rom = simtest::PropertyRom({{128, 128}});
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  KvWorld *world = simtest::FreshWorld(1);
  KvPopulation population{};
  Colony() {
    for (uint32_t i = 0; i < 2400; ++i) kv_wram_put_word(wram.data(), 0x10200 + 2 * i, 20);
    kv_wram_put_word(wram.data(), 0x10200 + 2 * 5000, 0x8000 | 128);
    kv_wram_put_word(wram.data(), 0x003E, 3);
    kv_wram_put_word(wram.data(), 0x0040, 9);
    world->scenario_state = 1;
    world->land_type = 4;
  }
  void Check(uint32_t elapsed, bool goals) {
    const uint32_t r = elapsed + 4;
    world->year = 2050 + r / 12;
    kv_wram_put_word(wram.data(), 0x0B55, uint16_t(r % 12));
    population.population = goals ? 60000 : 100;
    KvMarsScenarioObserve(world, &population, wram.data(), rom.data(), uint32_t(rom.size()));
  }
};

// The goals on the colony above with every other goal met, by field 2 ($7F:8270, 3,000
// elements): the pollution goal holds while field 2's sum is at most 8 x 3,000, so a mean of
// 8 meets it and a mean of 50 does not. An image too short for the tile property table
// counts no zones (it is not read past its end), so the goals fail.
TEST(Mars, GoalsByPollutionSumAndTheImageLength) {
  const struct {
    const char *what;
    uint8_t value;       // every element of field 2
    uint32_t extra;      // elements raised by one more
    uint32_t rom_size;   // 0: the whole image
    uint8_t met;
    uint32_t pollution, zones;
  } cases[] = {
      {"clean", 0, 0, 0, 1, 0, 1},
      {"mean 8 exactly", 8, 0, 0, 1, 8, 1},
      {"one over 8 x blocks", 8, 1, 0, 0, 9, 1},
      {"mean 50", 50, 0, 0, 0, 50, 1},
      {"image ends inside the property table", 0, 0, 0x184EB + 128, 0, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Colony c;
    for (uint32_t i = 0; i < 3000; ++i) c.wram[0x18270 + i] = uint8_t(k.value + (i < k.extra ? 1 : 0));
    c.population.population = 60000;
    KvMarsScenarioStats s{};
    KvMarsScenarioInspect(c.world, &c.population, c.wram.data(), c.rom.data(),
                          k.rom_size ? k.rom_size : uint32_t(c.rom.size()), &s);
    EXPECT_EQ(s.parks, 2400u);
    EXPECT_EQ(s.blocks, 3000u);
    EXPECT_EQ(s.hot, 0u);
    EXPECT_EQ(s.pollution, k.pollution);
    EXPECT_EQ(s.zones, k.zones);
    EXPECT_EQ(s.powered, k.zones);
    EXPECT_EQ(s.goals_met, k.met);
  }
}

TEST(Mars, GoodMonthsAndTheWin) {
  Colony c;
  for (uint32_t m = 0; m <= 2; ++m) c.Check(m, false);
  for (uint32_t m = 3; m <= 13; ++m) c.Check(m, true);
  EXPECT_EQ(c.world->scenario_good_months, 11);
  EXPECT_EQ(c.world->scenario_state, 1);
  c.Check(13, true);  // the same month again changes nothing
  EXPECT_EQ(c.world->scenario_good_months, 11);
  c.Check(14, true);
  EXPECT_EQ(c.world->scenario_good_months, 12);
  EXPECT_EQ(c.world->scenario_state, 2);
  EXPECT_EQ(c.world->scenario_score, 1000);
  EXPECT_EQ(c.world->scenario_outcome, 2);
  EXPECT_EQ(c.world->land_type, 0);
  c.Check(15, true);
  EXPECT_EQ(c.world->scenario_months, 15) << "no checks once the scenario has ended";
}

TEST(Mars, FailingOrSkippedMonthsRestartTheCount) {
  Colony c;
  for (uint32_t m = 0; m <= 5; ++m) c.Check(m, true);
  EXPECT_EQ(c.world->scenario_good_months, 5);
  c.Check(5, false);  // a failing check within the month
  EXPECT_EQ(c.world->scenario_good_months, 0);
  c.Check(6, true);
  c.Check(7, true);
  EXPECT_EQ(c.world->scenario_good_months, 2);
  c.Check(9, true);  // month 8 was never checked
  EXPECT_EQ(c.world->scenario_good_months, 0);
  c.Check(10, false);
  EXPECT_EQ(c.world->scenario_good_months, 0);
  c.Check(60, false);
  EXPECT_EQ(c.world->scenario_state, 3);
  EXPECT_EQ(c.world->scenario_outcome, 3);
}

TEST(Mars, OutcomeMessageThroughThePatchedSites) {
  Colony c;
  Interp816 cpu{};
  // The monthly check at $03:C500 runs natively and skips the game's own code.
  cpu.k = 0x03, cpu.pc = 0xC500, cpu.mf = cpu.xf = 1;
  c.world->year = 2050, kv_wram_put_word(c.wram.data(), 0x0B55, 5);
  KvMarsScenarioStep(c.world, &c.population, &cpu, c.wram.data(), c.rom.data(), uint32_t(c.rom.size()));
  EXPECT_EQ(cpu.pc, 0xC545);
  EXPECT_EQ(cpu.mf, 0);
  EXPECT_EQ(c.world->scenario_months, 2);
  // A lost colony: the message is requested, its text address handed over, then cleared.
  c.world->scenario_state = 3, c.world->scenario_outcome = 3;
  cpu.k = 0x01, cpu.pc = 0x8B9F;
  KvMarsScenarioStep(c.world, &c.population, &cpu, c.wram.data(), c.rom.data(), uint32_t(c.rom.size()));
  EXPECT_EQ(kv_wram_word(c.wram.data(), 0x0395), 1);
  EXPECT_EQ(kv_wram_word(c.wram.data(), 0x0397), 4);
  uint8_t b = 0;
  EXPECT_FALSE(KvMarsScenarioMessageRead(c.world, 0x0FFC00, &b)) << "not before the message is on screen";
  cpu.pc = 0xE59B;
  KvMarsScenarioStep(c.world, &c.population, &cpu, c.wram.data(), c.rom.data(), uint32_t(c.rom.size()));
  EXPECT_EQ(cpu.a, 0xFC00);
  EXPECT_EQ(c.world->scenario_flag, 1);
  const struct {
    uint32_t address;
    uint8_t want;
  } reads[] = {{0x0FFC00, 'T'}, {0x0FFC18, ' '}, {0x0FFC30, 'O'}, {0x0FFCA8, 'W'}, {0x0FFCBF, '!'}, {0x0FFCC0, 0xFF},
               {0x8FFC00, 'T'}};
  for (const auto &r : reads) {
    ASSERT_TRUE(KvMarsScenarioMessageRead(c.world, r.address, &b)) << std::hex << r.address;
    EXPECT_EQ(b, r.want) << std::hex << r.address;
  }
  EXPECT_FALSE(KvMarsScenarioMessageRead(c.world, 0x0FFD00, &b));
  c.world->scenario_state = 2;
  ASSERT_TRUE(KvMarsScenarioMessageRead(c.world, 0x0FFC30, &b));
  EXPECT_EQ(b, 'M') << "the won text";
  c.world->scenario_state = 3;
  cpu.pc = 0xA63C;
  KvMarsScenarioStep(c.world, &c.population, &cpu, c.wram.data(), c.rom.data(), uint32_t(c.rom.size()));
  EXPECT_EQ(c.wram[0x0D87], 1);
  EXPECT_EQ(c.world->scenario_outcome, 0);
  EXPECT_EQ(c.world->scenario_flag, 0);
}

TEST(Mars, SelectorPatches) {
  const struct {
    const char *what;
    int8_t s;
    uint16_t p;
    uint8_t c, pad;
    bool ninth;
    uint16_t want_p, want_0040, want_0054;
  } cases[] = {
      {"third position, pad not down", 0, 3, 1, 0, true, 4, 9, 1},
      {"third position, pad bit 1", 0, 3, 1, 2, true, 2, 5, 1},
      {"ninth position from the left", -1, 4, 0, 0, true, 4, 8, 0},
      {"ninth position while not enabled", -1, 4, 0, 0, false, 4, 9, 1},
      {"leftwards at the third position", -1, 3, 1, 0, true, 3, 7, 1},
      {"first position, second row", 0, 1, 1, 0, true, 1, 4, 1},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> wram(0x20000, 0);
    wram[0x0043] = uint8_t(c.s);
    kv_wram_put_word(wram.data(), 0x0052, c.p);
    wram[0x0054] = c.c;
    wram[0x00CA] = c.pad;
    Interp816 cpu{};
    cpu.k = 0x03, cpu.pc = 0xDE1C;
    KvMarsScenarioSelectorStep(&cpu, wram.data(), c.ninth);
    EXPECT_EQ(kv_wram_word(wram.data(), 0x0052), c.want_p) << c.what;
    EXPECT_EQ(kv_wram_word(wram.data(), 0x0040), c.want_0040) << c.what;
    EXPECT_EQ(wram[0x0054], c.want_0054) << c.what;
  }
  std::vector<uint8_t> wram(0x20000, 0);
  Interp816 cpu{};
  cpu.k = 0x03, cpu.pc = 0xDEBB;
  kv_wram_put_word(wram.data(), 0x0040, 9);
  kv_wram_put_word(wram.data(), 0x0016, 100);
  KvMarsScenarioSelectorStep(&cpu, wram.data(), true);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x025D), 236);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x025F), 127);
  cpu.pc = 0xDDC3;
  KvMarsScenarioSelectorStep(&cpu, wram.data(), true);
  EXPECT_EQ(wram[0x0079], 4);
}

TEST(Mars, SelectorCardPicture) {
  std::vector<uint8_t> font(8 * 40, 0);
  for (int g = 0; g < 40; ++g) font[size_t(8 * g)] = 0x0F;  // every glyph: a full top row
  std::vector<uint16_t> vram(32768, 0);
  KvMarsScenarioCard(vram.data(), 30721, font.data());
  EXPECT_EQ(vram[0x1980], 0) << "a base past 30,720 is refused";
  KvMarsScenarioCard(vram.data(), 2048, font.data());
  // Character (0, 0) row 0: colour 3 across.  Character (4, 2) row 2: pixel (32, 18) in the
  // disc is colour 1; pixel (48, 18) lies on a (x + y) mod 11 stripe and is colour 3.
  EXPECT_EQ(vram[0x1980], 0xFFFF);
  const uint16_t w = vram[0x1980 + 8 * (8 * 2 + 4) + 2];
  EXPECT_EQ(w & 0x80, 0x80);
  EXPECT_EQ(w & 0x8000, 0);
  EXPECT_EQ(vram[0x1980 + 8 * (8 * 2 + 6) + 2] & 0x8080, 0x8080);
  // "MARS" starts at x = 24 on row 47: character (3, 5), pixel row 7, colour 3 from x = 24.
  const uint16_t t = vram[0x1980 + 8 * (8 * 5 + 3) + 7];
  EXPECT_EQ(t & 0x8080, 0x8080);
  EXPECT_EQ(vram[2048 + 1546], 816 | 0x0800);
  EXPECT_EQ(vram[2048 + 1546 + 32 * 8 + 7], (816 + 71) | 0x0800);
  EXPECT_EQ(vram[2048 + 32 * 49 + 18], 0x0010);
  EXPECT_EQ(vram[2048 + 32 * 57 + 11], 0x0010);
}

}  // namespace
