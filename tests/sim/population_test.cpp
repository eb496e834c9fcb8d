// The 64-bit population: bookkeeping hooks, guest mirror, status-bar figure, milestones,
// the KVPOP64 image and the KVPCITY saved-cities image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "sim/storage/fnv.h"
#include "sim/city/population.h"
#include "sim_test_util.h"

using namespace simtest;

namespace {

// Runs the 64-bit population record against a zeroed 128 KB copy of guest work RAM. A typical test
// seeds guest words and record fields, hands a program counter to the step hook, then compares the
// returned counter, the record and the guest's words. Guest supplies that RAM with 16-bit and
// 32-bit access, plus a view of the tile words from 0x2840 for the drawing checks. The image tests
// leave the guest out: they encode a seeded record, change bytes or sizes, and check what the
// decoder and the two-slot city store accept.
struct Guest {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  uint16_t w16(uint32_t a) const { return KvGet16(&wram[a]); }
  uint32_t w32(uint32_t a) const { return KvGet32(&wram[a]); }
  void set16(uint32_t a, uint16_t v) { KvPut16(&wram[a], v); }
  void set32(uint32_t a, uint32_t v) { KvPut32(&wram[a], v); }
  uint16_t tile(uint32_t k) const { return w16(0x2840 + 2 * k); }
};

TEST(Population, ComputationHandsOverAtTheGuestLimit) {
  Guest g;
  KvPopulation pop{};
  // 49,999 residential -> 999,980: small enough for the game's own computation.
  g.set32(0x0BCD, 999998);
  g.set16(0x0B8B, 49999);
  // The result is the PC to continue at. The same PC lets the game's computation run, while 0x821B
  // jumps past it. The record has no native residential count yet, so the guest's word at 0x0B8B
  // is used at 20 people per unit.
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x81A3, 0), 0x81A3);
  EXPECT_EQ(pop.active, 1);
  EXPECT_EQ(pop.population, 999980u);
  EXPECT_EQ(pop.saturated, 0);
  EXPECT_EQ(g.w32(0x0BA5), 0u);  // the game writes its own figures
  // 50,000 -> 1,000,000: mirrored as 999,999 and the game's computation skipped.
  g.set16(0x0B8B, 50000);
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x81A3, 0), 0x821B);
  EXPECT_EQ(pop.population, 1000000u);
  EXPECT_EQ(pop.saturated, 1);
  // The guest's copy stops at 999,999 while the record keeps the exact 1,000,000. The previous
  // figure, 999,998, is under that limit and is mirrored unchanged.
  EXPECT_EQ(g.w32(0x0BA5), 999999u);
  EXPECT_EQ(g.w32(0x0BCD), 999998u);
  // 5 is the class that KvPopulationClass gives from 500,000 upwards.
  EXPECT_EQ(g.w16(0x0DEB), 5);
  // A previous population beyond the guest's reach saturates even a small figure.
  pop.previous = 2000000;
  g.set16(0x0B8B, 10);
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x81A3, 0), 0x821B);
  // 10 x 20 = 200, so the change is -1,999,800. The guest's signed copy is held at -999,999.
  EXPECT_EQ(pop.change, 200 - 2000000);
  EXPECT_EQ(int32_t(g.w32(0x0DE3)), -999999);
  // With the census supplying the population the figure stays.
  pop.census = 1;
  pop.population = 123456789;
  // The residential word still holds 10, which would give 200 if the census flag did not keep the
  // figure from being recomputed.
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x81A3, 0), 0x821B);
  EXPECT_EQ(pop.population, 123456789u);
  EXPECT_EQ(pop.change, 123456789 - 2000000);
}

TEST(Population, NativeCountersAndOtherHooks) {
  Guest g;
  KvPopulation pop{};
  g.set16(0x0B93, 7);
  // The 7 in the guest's word must not leak into the record: the native count starts from 0 at
  // this hook, and the unchanged PC lets the game's own instruction run too.
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x822B, 0), 0x822B);  // clears second, native from now
  EXPECT_EQ(pop.second_native, 1);
  EXPECT_EQ(pop.second, 0u);
  g.set16(0x1E00, 40000);
  // The last argument is the guest address of the word to add, so 40,000 is added three times.
  for (int i = 0; i < 3; ++i) KvPopulationStep(&pop, g.wram.data(), 0x9301, 0x1E00);
  EXPECT_EQ(pop.second, 120000u);  // beyond the guest's 16-bit counter
  // Without its native flag a counter ignores additions, so a partial count cannot build up before
  // the hook that starts it.
  KvPopulationStep(&pop, g.wram.data(), 0x93B7, 0x1E00);  // residential not native: nothing
  EXPECT_EQ(pop.residential, 0u);
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x81A3, 0), 0x821B);
  // This counter weighs 160 per unit: 160 x 120,000 = 19,200,000, far beyond the guest's limit,
  // hence the skip to 0x821B.
  EXPECT_EQ(pop.population, 160u * 120000u);
  pop.second = kKvPopulationMax - 5;
  // Room for 5 is left and 40,000 arrives: the counter stops at the maximum, which is also the
  // largest value the image decoder accepts.
  KvPopulationStep(&pop, g.wram.data(), 0x9301, 0x1E00);
  EXPECT_EQ(pop.second, kKvPopulationMax);

  // $821B reads the guest's figures back while not saturated.
  pop.saturated = 0;
  g.set32(0x0BA5, 4321);
  // Stored as a 32-bit two's complement word. The hook has to sign-extend it, or the change would
  // read back as 4,294,967,284.
  g.set32(0x0DE3, uint32_t(-12));
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x821B, 0), 0x821B);
  EXPECT_EQ(pop.population, 4321u);
  EXPECT_EQ(pop.change, -12);

  // Any other PC, or no record, changes nothing.
  KvPopulation before = pop;
  EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0x81A4, 0), 0x81A4);
  EXPECT_EQ(std::memcmp(&before, &pop, sizeof pop), 0);
  uint8_t tiny[16] = {};
  // The buffer ends long before the counters at 0x0B8B, so a null record has to return before
  // guest memory is read.
  EXPECT_EQ(KvPopulationStep(nullptr, tiny, 0x81A3, 0), 0x81A3);
}

TEST(Population, HistoryRingWraps) {
  Guest g;
  KvPopulation pop{};
  // 1,203 samples go into 1,200 slots. The last three overwrite slots 0 to 2 with 1200 to 1202,
  // the position moves on to 3, and slot 3 still holds the oldest sample, 3.
  for (uint32_t i = 0; i < 1203; ++i) {
    pop.population = i;
    EXPECT_EQ(KvPopulationStep(&pop, g.wram.data(), 0xB564, 0), 0xB564);
  }
  EXPECT_EQ(pop.history_count, 1200u);
  EXPECT_EQ(pop.history_position, 3u);
  EXPECT_EQ(pop.history[0], 1200u);
  EXPECT_EQ(pop.history[2], 1202u);
  EXPECT_EQ(pop.history[3], 3u);
  // The same hook moves the current figure into previous, so the next change is measured from the
  // last sample.
  EXPECT_EQ(pop.previous, 1202u);
}

TEST(Population, ClassAndSet) {
  // The pairs sit on both sides of each class boundary, so a comparison off by one fails here.
  const std::pair<uint64_t, uint16_t> classes[] = {{0, 0},      {1999, 0},   {2000, 1},   {9999, 1},   {10000, 2},
                                                   {49999, 2},  {50000, 3},  {99999, 3},  {100000, 4}, {499999, 4},
                                                   {500000, 5}, {kKvPopulationMax, 5}};
  for (auto [p, c] : classes) EXPECT_EQ(KvPopulationClass(p), c) << p;
  Guest g;
  g.set32(0x0BA5, 100);
  g.set32(0x0BCD, 50);
  KvPopulation pop{};
  // The record is not active yet, so the guest's 100 and 50 are taken over before the new figure
  // is applied. That is why previous is 50 and the change is the maximum less 50.
  KvPopulationSet(&pop, g.wram.data(), UINT64_MAX);  // imports first
  EXPECT_EQ(pop.population, kKvPopulationMax);
  EXPECT_EQ(pop.previous, 50u);
  EXPECT_EQ(pop.change, int64_t(kKvPopulationMax) - 50);
  EXPECT_EQ(g.w32(0x0BA5), 999999u);
  EXPECT_EQ(g.w32(0x0DE3), 999999u);
}

TEST(Population, ReportDrawsTheLongFigure) {
  Guest g;
  KvPopulation pop{};
  // A marker value in and around the fields shows which tiles were written and which were left
  // alone.
  for (uint32_t k = 270; k <= 420; ++k) g.set16(0x2840 + 2 * k, 0x1111);
  KvPopulationReport(&pop, g.wram.data(), 0);  // inactive: nothing
  EXPECT_EQ(g.tile(316), 0x1111);
  pop.active = 1;
  pop.population = 500000;
  KvPopulationReport(&pop, g.wram.data(), 0);  // small and no census: nothing
  EXPECT_EQ(g.tile(284), 0x1111);

  pop.population = 12345678;
  KvPopulationReport(&pop, g.wram.data(), 0);
  // These six tiles are the game's own field. They are blanked so that the short figure does not
  // stand beside the long one.
  for (uint32_t k = 279; k <= 284; ++k) EXPECT_EQ(g.tile(k), 0x03FF);
  for (uint32_t k = 304; k <= 308; ++k) EXPECT_EQ(g.tile(k), 0x03FF);  // 13 positions, 8 digits
  const char *digits = "12345678";
  // Digits are right-aligned in tiles 304 to 316, and a digit's tile is 0x0420 plus its value: the
  // 8 lands in tile 316 as 0x0428.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(g.tile(309 + i), 0x0420 + (digits[i] - '0'));
  EXPECT_EQ(g.tile(303), 0x1111);
  EXPECT_EQ(g.tile(317), 0x1111);

  pop.change = -1200000;
  // Mode 1 draws the change in tiles 399 to 412. The minus sign and seven digits fill 405 to 412,
  // and in this negative figure their tiles carry an added 0x1000.
  KvPopulationReport(&pop, g.wram.data(), 1);
  EXPECT_EQ(g.tile(398), 0x1111);
  for (uint32_t k = 399; k <= 404; ++k) EXPECT_EQ(g.tile(k), 0x03FF);  // 14 positions, 8 characters
  EXPECT_EQ(g.tile(405), 0x042F + 0x1000);
  EXPECT_EQ(g.tile(406), 0x0421 + 0x1000);
  EXPECT_EQ(g.tile(412), 0x0420 + 0x1000);
  KvPopulationMirror(&pop, g.wram.data());
  // The drawn figure keeps all seven digits, but the guest's word is still limited.
  EXPECT_EQ(int32_t(g.w32(0x0DE3)), -999999);

  // With the census flag a six-digit figure is drawn in the game's own field.
  pop.census = 1;
  pop.population = 4321;
  KvPopulationReport(&pop, g.wram.data(), 0);
  EXPECT_EQ(g.tile(279), 0x03FF);
  EXPECT_EQ(g.tile(280), 0x03FF);
  // 4321 is right-aligned in the six tiles 279 to 284: two blanks, then the digits from 281.
  EXPECT_EQ(g.tile(281), 0x0424);
  EXPECT_EQ(g.tile(284), 0x0421);
}

// Puts the guest in the state in which a message may be queued and wipes what an earlier one left
// in low RAM. After this call a refusal comes from the record, not from a busy guest.
void ReadyForMessage(Guest &g) {
  std::fill(g.wram.begin(), g.wram.begin() + 0x1000, 0);
  g.set16(0x003E, 1);
  g.set16(0x0CA5, 5);
}

TEST(Population, MilestonesOneAtATime) {
  Guest g;
  KvPopulation pop{};
  pop.active = 1;
  // This passes both thresholds at once, yet the lower milestone must be queued first and the
  // higher one must wait for it.
  pop.population = 150000000;
  ReadyForMessage(g);
  g.set16(0x0CA5, 4);
  EXPECT_FALSE(KvPopulationQueueMilestone(&pop, g.wram.data()));  // the game is not ready
  ReadyForMessage(g);
  ASSERT_TRUE(KvPopulationQueueMilestone(&pop, g.wram.data()));
  EXPECT_TRUE(pop.ten_million_reached && pop.ten_million_pending);
  EXPECT_FALSE(pop.hundred_million_reached);
  EXPECT_EQ(g.w16(0x0395), 1);
  EXPECT_EQ(g.w16(0x0397), 4);
  // The music milestone does not advance while its message is pending; it becomes 1 once the
  // pending flag is cleared.
  EXPECT_EQ(KvPopulationMusicMilestone(&pop), 0);
  ReadyForMessage(g);
  EXPECT_FALSE(KvPopulationQueueMilestone(&pop, g.wram.data()));  // still pending
  pop.ten_million_pending = 0;  // the message closed
  EXPECT_EQ(KvPopulationMusicMilestone(&pop), 1);
  ASSERT_TRUE(KvPopulationQueueMilestone(&pop, g.wram.data()));
  EXPECT_TRUE(pop.hundred_million_reached && pop.hundred_million_pending);
  pop.hundred_million_pending = 0;
  EXPECT_EQ(KvPopulationMusicMilestone(&pop), 2);
  ReadyForMessage(g);
  // Both reached flags are set and stay set, so a milestone is not announced twice.
  EXPECT_FALSE(KvPopulationQueueMilestone(&pop, g.wram.data()));  // nothing left
}

TEST(Population, MilestoneText) {
  KvPopulation pop{};
  uint8_t b = 0;
  EXPECT_TRUE(KvPopulationMilestoneRead(&pop, 0x0FFD00, &b));
  EXPECT_EQ(b, 'R');
  // Text lines are 24 bytes long, so offset 23 is the padding at the end of the first line. Offset
  // 200 lies past the eight lines (8 x 24 = 192) and reads as 0xFF.
  EXPECT_TRUE(KvPopulationMilestoneRead(&pop, 0x0FFD00 + 23, &b));
  EXPECT_EQ(b, ' ');
  EXPECT_TRUE(KvPopulationMilestoneRead(&pop, 0x0FFD00 + 200, &b));
  EXPECT_EQ(b, 0xFF);
  EXPECT_TRUE(KvPopulationMilestoneRead(&pop, 0x8FFD00 + 7 * 24 + 7, &b));  // bank mirror, line 8
  EXPECT_EQ(b, '*');
  // The addresses just below the window and at 0x0FFF00 are refused.
  EXPECT_FALSE(KvPopulationMilestoneRead(&pop, 0x0FFCFF, &b));
  EXPECT_FALSE(KvPopulationMilestoneRead(&pop, 0x0FFF00, &b));
  // The pending hundred-million flag switches the same addresses to the other message.
  pop.hundred_million_pending = 1;
  EXPECT_TRUE(KvPopulationMilestoneRead(&pop, 0x0FFD00, &b));
  EXPECT_EQ(b, 'Z');
}

// Builds a repeatable record that the decoder must accept: figures up to and including the
// maximum, a position of 0 to 1199 and a count of 0 to 1200. A field added here has to stay within
// the decoder's limits, or the round trip fails.
KvPopulation RandomRecord(uint32_t seed) {
  std::mt19937_64 rng(seed);
  KvPopulation p{};
  p.population = rng() % (kKvPopulationMax + 1);
  p.previous = rng() % (kKvPopulationMax + 1);
  // Both sides are made signed before subtracting, since previous may be the larger.
  p.change = int64_t(p.population) - int64_t(p.previous);
  p.residential = rng() % 100000;
  p.second = rng() % 100000;
  p.first = rng() % 100000;
  for (auto &h : p.history) h = rng() % (kKvPopulationMax + 1);
  p.history_position = uint32_t(rng() % 1200);
  p.history_count = uint32_t(rng() % 1201);
  p.residential_native = 1;
  p.first_native = 1;
  p.active = 1;
  p.census = 1;
  p.ten_million_reached = 1;
  p.hundred_million_reached = 1;
  p.hundred_million_pending = 1;
  return p;
}

TEST(PopulationImage, RoundTrip) {
  const KvPopulation p = RandomRecord(1);
  // 80 bytes of header and 1,200 history entries of 8 bytes make 9,680.
  std::vector<uint8_t> img(9680);
  KvPopulationEncode(&p, img.data());
  EXPECT_EQ(std::memcmp(img.data(), "KVPOP64\x01", 8), 0);
  // The milestone flags share one byte: ten million reached (1), hundred million reached (4) and
  // its pending flag (8) add up to 13.
  EXPECT_EQ(img[78], 13);
  KvPopulation back{};
  ASSERT_TRUE(KvPopulationDecode(&back, img.data(), img.size()));
  EXPECT_EQ(std::memcmp(&p, &back, sizeof p), 0);
}

TEST(PopulationImage, RefusalTable) {
  const KvPopulation p = RandomRecord(2);
  // One byte more than an image needs, so that the row claiming 9,681 bytes has real memory behind
  // it.
  std::vector<uint8_t> good(9681);
  KvPopulationEncode(&p, good.data());
  // An edit may change the bytes or the size passed to the decoder.
  struct Row {
    const char *name;
    std::function<void(uint8_t *, size_t &)> edit;
    bool accepted;
  };
  const uint64_t too_big = kKvPopulationMax + 1;
  // Rows probe both sides of a limit where it matters: a change of exactly -max passes and one
  // lower fails. A position of 1 << 32 would look like 0 if cut to 32 bits before the check.
  // Milestones 2 is a pending flag without its reached flag and is refused, while 5, both reached,
  // passes.
  const Row rows[] = {
      {"9,679 bytes", [](uint8_t *, size_t &n) { n = 9679; }, false},
      {"9,681 bytes", [](uint8_t *, size_t &n) { n = 9681; }, false},
      {"magic", [](uint8_t *b, size_t &) { b[3] = 'X'; }, false},
      {"version 2", [](uint8_t *b, size_t &) { b[7] = 2; }, false},
      {"population", [&](uint8_t *b, size_t &) { KvPut64(b + 8, too_big); }, false},
      {"previous", [&](uint8_t *b, size_t &) { KvPut64(b + 16, too_big); }, false},
      {"change -max", [](uint8_t *b, size_t &) { KvPut64(b + 24, uint64_t(-int64_t(kKvPopulationMax))); }, true},
      {"change below -max", [&](uint8_t *b, size_t &) { KvPut64(b + 24, uint64_t(-int64_t(too_big))); }, false},
      {"change above max", [&](uint8_t *b, size_t &) { KvPut64(b + 24, too_big); }, false},
      {"residential", [&](uint8_t *b, size_t &) { KvPut64(b + 32, too_big); }, false},
      {"second", [&](uint8_t *b, size_t &) { KvPut64(b + 40, too_big); }, false},
      {"first", [&](uint8_t *b, size_t &) { KvPut64(b + 48, too_big); }, false},
      {"position 1200", [](uint8_t *b, size_t &) { KvPut64(b + 56, 1200); }, false},
      {"position in the upper half", [](uint8_t *b, size_t &) { KvPut64(b + 56, 1ull << 32); }, false},
      {"count 1200", [](uint8_t *b, size_t &) { KvPut64(b + 64, 1200); }, true},
      {"count 1201", [](uint8_t *b, size_t &) { KvPut64(b + 64, 1201); }, false},
      {"residential flag 2", [](uint8_t *b, size_t &) { b[72] = 2; }, false},
      {"second flag 2", [](uint8_t *b, size_t &) { b[73] = 2; }, false},
      {"first flag 2", [](uint8_t *b, size_t &) { b[74] = 2; }, false},
      {"active 2", [](uint8_t *b, size_t &) { b[75] = 2; }, false},
      {"saturated 2", [](uint8_t *b, size_t &) { b[76] = 2; }, false},
      {"census 2", [](uint8_t *b, size_t &) { b[77] = 2; }, false},
      {"milestones 7", [](uint8_t *b, size_t &) { b[78] = 7; }, false},
      {"milestones 2", [](uint8_t *b, size_t &) { b[78] = 2; }, false},
      {"milestones 5", [](uint8_t *b, size_t &) { b[78] = 5; }, true},
      {"reserved byte", [](uint8_t *b, size_t &) { b[79] = 0xAB; }, true},
      {"last history entry", [&](uint8_t *b, size_t &) { KvPut64(b + 80 + 8 * 1199, too_big); }, false},
      {"first history entry", [&](uint8_t *b, size_t &) { KvPut64(b + 80, too_big); }, false},
  };
  for (const Row &r : rows) {
    // A fresh copy per row keeps one edit from affecting the next.
    std::vector<uint8_t> img = good;
    size_t n = 9680;
    r.edit(img.data(), n);
    KvPopulation out{};
    // A marker: a refused image must leave this field of the caller's record as it was.
    out.population = 77;
    EXPECT_EQ(KvPopulationDecode(&out, img.data(), n), r.accepted) << r.name;
    if (!r.accepted) {
      EXPECT_EQ(out.population, 77u) << r.name;
    }
  }
}

TEST(PopulationCities, SlotsBoundToTheBatterySave) {
  // A 24-byte header and two records of 9,680 bytes make 19,384.
  std::vector<uint8_t> city(19384, 0);
  std::vector<uint8_t> sram(0x8000);
  FillRandom(sram.data(), sram.size(), 9);
  EXPECT_FALSE(KvPopulationCitiesValid(city.data(), city.size()));
  const KvPopulation a = RandomRecord(3), b = RandomRecord(4);
  ASSERT_NE(KvPopulationCitySave(city.data(), sram.data(), 0, &a), 0);  // initialises the image
  ASSERT_NE(KvPopulationCitySave(city.data(), sram.data(), 1, &b), 0);
  // Slots are 0 and 1; another number is refused with 0.
  EXPECT_EQ(KvPopulationCitySave(city.data(), sram.data(), 2, &b), 0);
  EXPECT_TRUE(KvPopulationCitiesValid(city.data(), city.size()));
  EXPECT_FALSE(KvPopulationCitiesValid(city.data(), city.size() - 1));
  // Slot 1 is bound by a hash of its part of the battery save, 0x3FF0 bytes from 0x4000, kept at
  // offset 16 of the image.
  EXPECT_EQ(KvGet64(&city[16]), KvFnv1a64(&sram[0x4000], 0x3FF0));

  KvPopulation out{};
  ASSERT_TRUE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 1));
  EXPECT_EQ(std::memcmp(&out, &b, sizeof b), 0);
  EXPECT_FALSE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 2));
  // 0x4000 + 0x3FF0 = 0x7FF0 is the first byte past slot 1's hashed range, so changing it affects
  // neither slot.
  sram[0x7FF0] ^= 1;  // outside both slots
  EXPECT_TRUE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 1));
  EXPECT_TRUE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 0));
  // The last hashed byte of slot 1: its record no longer matches the save and is refused, while
  // slot 0 still loads.
  sram[0x7FEF] ^= 1;
  EXPECT_FALSE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 1));
  EXPECT_TRUE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 0));
  // Flipping the bit back makes slot 1's hash match again, so its refusal below can only come from
  // the image being started afresh.
  sram[0x7FEF] ^= 1;

  // Saving into an image with a damaged magic starts it afresh: the other slot is gone.
  city[0] = 'X';
  ASSERT_NE(KvPopulationCitySave(city.data(), sram.data(), 0, &a), 0);
  EXPECT_TRUE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 0));
  EXPECT_FALSE(KvPopulationCityLoad(&out, city.data(), city.size(), sram.data(), 1));
}

}  // namespace
