// KVWORLD images of every version and the KVWCITY saved-cities file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "sim/storage/fnv.h"
#include "sim/world/world_codec.h"
#include "sim_test_util.h"

using namespace simtest;

namespace {

// Layout of each version, written out here from the format table so that the test writer
// does not share code with the reader.
struct Layout {
  uint32_t header, tile_bytes, field_mult, list_bytes, size;
};
Layout LayoutOf(uint32_t v) {
  switch (v) {
    case 2: return {48, 96000, 1, 20001, 241050};
    case 3: return {64, 384000, 4, 40002, 884068};
    case 4: return {80, 1536000, 16, 131070, 3478220};
    case 5: return {80, 6144000, 64, 131070, 13126220};
    case 6:
    case 7: return {80, 24576000, 256, 131070, 51718220};
    default: return {88, 24576000, 256, 131070, 51718228};
  }
}

// Writes world w as an image of version v, leaving out what that version does not have.
std::vector<uint8_t> WriteVersion(const KvWorld *w, uint32_t v) {
  const Layout l = LayoutOf(v);
  std::vector<uint8_t> img(l.size, 0);
  uint8_t *o = img.data();
  std::memcpy(o, "KVWORLD", 7);
  o[7] = uint8_t(v);
  KvPut16(o + 8, uint16_t(KvWorldWidth(w)));
  KvPut16(o + 10, uint16_t(KvWorldHeight(w)));
  o[12] = w->active;
  if (v >= 3) o[13] = uint8_t(KvWorldClass(w) - 1);
  if (v >= 5) {
    o[14] = w->test_city;
    o[15] = uint8_t((v >= 6 ? w->development_speed * 2 : 0) + (w->scan_order == 1));
  }
  KvPut32(o + 16, w->tile_cursor[0]);
  KvPut32(o + 20, l.size);
  KvPut32(o + 24, 19);
  KvPut32(o + 28, w->tile_cursor[1]);
  KvPut32(o + 32, w->tile_cursor[2]);
  KvPut32(o + 36, w->tile_cursor[3]);
  if (v >= 3) {
    KvPut16(o + 40, w->scan_column);
    KvPut16(o + 42, w->scan_row);
    for (int i = 0; i < 6; ++i) KvPut16(o + 44 + 2 * i, w->cells[i]);
    KvPut16(o + 56, w->centre_column);
    KvPut16(o + 58, w->centre_row);
    o[60] = uint8_t((v >= 7 ? w->land_type * 2 : 0) + w->centre_valid);
    o[61] = w->journey_mode;
    o[62] = w->journey_hold;
    o[63] = uint8_t(w->journey_level * 2 + w->journey_flag);
  }
  if (v >= 4) {
    for (int i = 0; i < 3; ++i) KvPut32(o + 64 + 4 * i, w->block_index[i]);
    KvPut32(o + 76, w->field_index);
  }
  if (v >= 8) KvPut32(o + 80, w->year);
  if (v >= 9) {
    const bool v10 = v >= 10;
    KvPut32(o + 84, uint32_t(w->scenario_state) | uint32_t(w->scenario_score) << 2 | uint32_t(w->scenario_months) << 12 |
                        uint32_t(w->scenario_good_months) << 19 | uint32_t(w->scenario_outcome) << (v10 ? 23 : 22) |
                        uint32_t(w->scenario_flag) << 25);
  }
  uint8_t *p = o + l.header;
  std::memcpy(p, w->tiles, l.tile_bytes);
  p += l.tile_bytes;
  for (uint32_t f = 0; f < 19; ++f) {
    const uint32_t n = f >= 17 ? l.list_bytes : KvWorldFieldSize(f) * l.field_mult;
    std::memcpy(p, w->fields[f], n);
    p += n;
  }
  return img;
}

std::vector<uint8_t> EncodeOf(const KvWorld *w) {
  std::vector<uint8_t> img(KvWorldEncodedSize());
  EXPECT_TRUE(KvWorldEncode(w, img.data(), img.size()));
  return img;
}

TEST(WorldImage, Sizes) {
  const uint32_t want[] = {0, 0, 241050, 884068, 3478220, 13126220, 51718220, 51718220, 51718228, 51718228, 51718228, 0};
  for (uint32_t v = 0; v < 12; ++v) EXPECT_EQ(KvWorldEncodedVersionSize(v), want[v]) << v;
  EXPECT_EQ(KvWorldEncodedSize(), 51718228u);
  EXPECT_EQ(KvWorldCitiesSize(), 103436512u);
  EXPECT_EQ(KvWorldCitiesVersionSize(3), 1768192u);
}

void RoundTrip(int size_class) {
  KvWorld *w = FreshWorld(size_class);
  RandomiseWorld(w, 100 + uint32_t(size_class));
  std::vector<uint8_t> img = EncodeOf(w);
  EXPECT_EQ(std::memcmp(img.data(), "KVWORLD\x0A", 8), 0);
  KvWorld *back = FreshSecondWorld(1);
  const uint64_t epoch = KvWorldStateEpoch();
  ASSERT_TRUE(KvWorldDecode(back, img.data(), img.size()));
  EXPECT_EQ(KvWorldStateEpoch(), epoch + 1);
  EXPECT_TRUE(SameWorld(w, back));
}

TEST(WorldImage, RoundTripPerClass) {
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    RoundTrip(c);
  }
}

TEST(WorldImage, RoundTripClass5Slow) { RoundTrip(5); }

TEST(WorldImage, EncodeRefusesOutOfRangeHeaders) {
  const std::vector<std::function<void(KvWorld *)>> breaks = {
      [](KvWorld *w) { w->year = 1000000; },
      [](KvWorld *w) { w->land_type = 9; },
      [](KvWorld *w) { w->development_speed = 2; },
      [](KvWorld *w) { w->scenario_state = 4; },
      [](KvWorld *w) { w->scenario_state = 1, w->scenario_score = 1001; },
      [](KvWorld *w) { w->scenario_state = 1, w->scenario_months = 62; },
      [](KvWorld *w) { w->scenario_state = 1, w->scenario_good_months = 13; },
      [](KvWorld *w) { w->scenario_state = 1, w->scenario_outcome = 4; },
      [](KvWorld *w) { w->scenario_flag = 1; },  // with state 0
  };
  std::vector<uint8_t> img(KvWorldEncodedSize());
  KvWorld *w = FreshWorld(1);
  EXPECT_TRUE(KvWorldEncode(w, img.data(), img.size()));
  EXPECT_FALSE(KvWorldEncode(w, img.data(), img.size() - 1));
  EXPECT_FALSE(KvWorldEncode(w, img.data(), img.size() + 1));
  for (size_t i = 0; i < breaks.size(); ++i) {
    w = FreshWorld(1);
    breaks[i](w);
    EXPECT_FALSE(KvWorldEncode(w, img.data(), img.size())) << "case " << i;
  }
  w = FreshWorld(1);
  w->development_speed = 50;
  w->scenario_state = 2;
  w->scenario_good_months = 12;
  EXPECT_TRUE(KvWorldEncode(w, img.data(), img.size()));
}

// One row per decode check: a change to a valid image and whether the result is still
// accepted. Every refusal must leave the world untouched (no new epoch).
TEST(WorldImage, DecodeRefusalTable) {
  KvWorld *w = FreshWorld(1);
  RandomiseWorld(w, 7);
  w->scenario_state = 0, w->scenario_score = 0, w->scenario_months = 0, w->scenario_good_months = 0;
  w->scenario_outcome = 0, w->scenario_flag = 0;
  const std::vector<uint8_t> good = EncodeOf(w);
  struct Row {
    const char *name;
    std::function<void(uint8_t *, size_t &)> edit;
    bool accepted;
  };
  const Row rows[] = {
      {"shorter than a header", [](uint8_t *, size_t &n) { n = 47; }, false},
      {"one byte short", [](uint8_t *, size_t &n) { --n; }, false},
      {"one byte long", [](uint8_t *, size_t &n) { ++n; }, false},
      {"magic", [](uint8_t *b, size_t &) { b[0] = 'X'; }, false},
      {"version 1", [](uint8_t *b, size_t &) { b[7] = 1; }, false},
      {"version 11", [](uint8_t *b, size_t &) { b[7] = 11; }, false},
      {"class byte 5", [](uint8_t *b, size_t &) { b[13] = 5; }, false},
      {"stored width", [](uint8_t *b, size_t &) { KvPut16(&b[8], 480); }, false},
      {"stored height", [](uint8_t *b, size_t &) { KvPut16(&b[10], 199); }, false},
      {"active 2", [](uint8_t *b, size_t &) { b[12] = 2; }, false},
      {"test-city byte 2", [](uint8_t *b, size_t &) { b[14] = 2; }, false},
      {"speed 2", [](uint8_t *b, size_t &) { b[15] = 4; }, false},
      {"speed 50 with permuted scan", [](uint8_t *b, size_t &) { b[15] = 101; }, true},
      {"speed 0 with permuted scan", [](uint8_t *b, size_t &) { b[15] = 1; }, true},
      {"cursor at the end of the map", [](uint8_t *b, size_t &) { KvPut32(&b[16], 96000); }, false},
      {"vehicle cursor past the map", [](uint8_t *b, size_t &) { KvPut32(&b[28], 0x7FFFFFFF); }, false},
      {"fourth cursor at the last word", [](uint8_t *b, size_t &) { KvPut32(&b[36], 95998); }, true},
      {"no cursor", [](uint8_t *b, size_t &) { KvPut32(&b[32], 0xFFFFFFFF); }, true},
      {"stored size", [](uint8_t *b, size_t &) { KvPut32(&b[20], 5); }, false},
      {"field count 18", [](uint8_t *b, size_t &) { KvPut32(&b[24], 18); }, false},
      {"scan column past the width", [](uint8_t *b, size_t &) { KvPut16(&b[40], 241); }, false},
      {"scan row past the height", [](uint8_t *b, size_t &) { KvPut16(&b[42], 201); }, false},
      {"scan cursor at (0, height)", [](uint8_t *b, size_t &) { KvPut16(&b[40], 0), KvPut16(&b[42], 200); }, true},
      {"land byte 18", [](uint8_t *b, size_t &) { b[60] = 18; }, false},
      {"land byte 17", [](uint8_t *b, size_t &) { b[60] = 17; }, true},
      {"journey mode 2", [](uint8_t *b, size_t &) { b[61] = 2; }, false},
      {"journey hold 3", [](uint8_t *b, size_t &) { b[61] = 1, b[62] = 3; }, false},
      {"journey level byte 6", [](uint8_t *b, size_t &) { b[61] = 1, b[63] = 6; }, false},
      {"journey hold without the mode", [](uint8_t *b, size_t &) { b[61] = 0, b[62] = 1, b[63] = 0; }, false},
      {"journey flag without the mode", [](uint8_t *b, size_t &) { b[61] = 0, b[62] = 0, b[63] = 1; }, false},
      // The indices are the hook's, whatever their value (their uses check them).
      {"2 x 2 block index at a slot's end", [](uint8_t *b, size_t &) { KvPut32(&b[64], 3072000); }, true},
      {"4 x 4 block index of all ones", [](uint8_t *b, size_t &) { KvPut32(&b[68], 0xFFFFFFFF); }, true},
      {"8 x 8 block index past a word slot", [](uint8_t *b, size_t &) { KvPut32(&b[72], 1536000); }, true},
      {"field byte index at a slot's end", [](uint8_t *b, size_t &) { KvPut32(&b[76], 3072000); }, true},
      {"year 1,000,000", [](uint8_t *b, size_t &) { KvPut32(&b[80], 1000000); }, false},
      {"year 999,999", [](uint8_t *b, size_t &) { KvPut32(&b[80], 999999); }, true},
      {"scenario bits above 25", [](uint8_t *b, size_t &) { KvPut32(&b[84], 1u | 1u << 26); }, false},
      {"score 1001", [](uint8_t *b, size_t &) { KvPut32(&b[84], 1u | 1001u << 2); }, false},
      {"month count 62", [](uint8_t *b, size_t &) { KvPut32(&b[84], 1u | 62u << 12); }, false},
      {"good months 13", [](uint8_t *b, size_t &) { KvPut32(&b[84], 1u | 13u << 19); }, false},
      {"state 0 with a score", [](uint8_t *b, size_t &) { KvPut32(&b[84], 4u); }, false},
      {"running, full word", [](uint8_t *b, size_t &) { KvPut32(&b[84], 1u | 1000u << 2 | 61u << 12 | 12u << 19 | 3u << 23 | 1u << 25); }, true},
  };
  KvWorld *target = FreshSecondWorld(1);
  // One working copy with a spare byte; each row edits the header (or the length) and the
  // header is put back afterwards.
  std::vector<uint8_t> img(good.size() + 1, 0);
  std::memcpy(img.data(), good.data(), good.size());
  for (const Row &r : rows) {
    size_t size = good.size();
    r.edit(img.data(), size);
    const uint64_t epoch = KvWorldStateEpoch();
    EXPECT_EQ(KvWorldDecode(target, img.data(), size), r.accepted) << r.name;
    std::memcpy(img.data(), good.data(), 88);
    EXPECT_EQ(KvWorldStateEpoch(), epoch + (r.accepted ? 1 : 0)) << r.name;
  }
  EXPECT_FALSE(KvWorldDecode(target, nullptr, good.size()));
}

// Every earlier version, written from a world of a class it can hold, loads that world with
// the fields the version lacks left at 0.
TEST(WorldImage, EveryEarlierVersionLoads) {
  for (uint32_t v = 2; v <= 10; ++v) {
    SCOPED_TRACE(v);
    const int size_class = v == 2 ? 1 : v == 3 ? 2 : v == 4 ? 3 : v == 5 ? 4 : 1;
    KvWorld *w = FreshWorld(size_class);
    RandomiseWorld(w, 300 + v);
    if (v <= 6) w->test_city = 0;
    if (v < 9) {
      w->scenario_state = w->scenario_score = w->scenario_months = 0;
      w->scenario_good_months = w->scenario_outcome = w->scenario_flag = 0;
    } else if (v == 9) {
      w->scenario_state = 3, w->scenario_good_months = 6, w->scenario_outcome = 2;
    }
    const std::vector<uint8_t> img = WriteVersion(w, v);
    KvWorld *back = FreshSecondWorld(1);
    ASSERT_TRUE(KvWorldDecode(back, img.data(), img.size()));
    // What each version does not carry reads as 0.
    if (v < 3) {
      w->scan_column = w->scan_row = 0;
      for (auto &c : w->cells) c = 0;
      w->centre_column = w->centre_row = 0;
      w->centre_valid = 0;
      w->journey_mode = w->journey_flag = w->journey_hold = w->journey_level = 0;
    }
    if (v < 4) {
      for (auto &b : w->block_index) b = 0;
      w->field_index = 0;
    }
    if (v < 5) w->test_city = w->scan_order = 0;
    if (v < 6) w->development_speed = 0;
    if (v < 7) w->land_type = 0;
    if (v < 8) w->year = 0;
    if (v < 3) {  // a centre of (0, 0) is on the map and stays
      EXPECT_EQ(back->centre_column, 0);
    }
    EXPECT_TRUE(SameWorld(w, back));
  }
}

// A load leaves the world exactly as a load into an all-zero record would, whatever was there
// before: every byte the image does not give is cleared, at every version's size.
TEST(WorldImage, LoadClearsEverythingTheImageDoesNotGive) {
  std::unique_ptr<KvWorld, void (*)(KvWorld *)> zero_world(KvWorldCreate(), KvWorldDestroy);
  KvWorld *zero = zero_world.get();
  KvWorld *dirty = FreshSecondWorld(1);
  ASSERT_NE(zero, nullptr);
  for (uint32_t v : {2u, 4u, 10u}) {
    SCOPED_TRACE(v);
    KvWorld *w = FreshWorld(v == 2 ? 1 : v == 4 ? 3 : 5);
    RandomiseWorld(w, 900 + v);
    if (v < 9) {
      w->scenario_state = w->scenario_score = w->scenario_months = 0;
      w->scenario_good_months = w->scenario_outcome = w->scenario_flag = 0;
    }
    if (v <= 6) w->test_city = 0;
    const std::vector<uint8_t> img = WriteVersion(w, v);
    KvWorldReset(zero);
    std::memset(static_cast<void *>(dirty), 0xA5, sizeof(KvWorld));
    ASSERT_TRUE(KvWorldDecode(zero, img.data(), img.size()));
    ASSERT_TRUE(KvWorldDecode(dirty, img.data(), img.size()));
    EXPECT_EQ(std::memcmp(zero, dirty, sizeof(KvWorld)), 0);
  }
}

TEST(WorldImage, VersionSpecificRules) {
  KvWorld *target = FreshSecondWorld(1);
  // Version 3 holds classes 1 and 2 only.
  KvWorld *w = FreshWorld(2);
  std::vector<uint8_t> img = WriteVersion(w, 3);
  img[13] = 2;
  EXPECT_FALSE(KvWorldDecode(target, img.data(), img.size()));
  // Version 6, class byte 4, test city on an inactive world: refused; as version 7: accepted.
  w = FreshWorld(5);
  w->test_city = 1;
  w->active = 0;
  img = WriteVersion(w, 6);
  EXPECT_FALSE(KvWorldDecode(target, img.data(), img.size()));
  img[7] = 7;
  EXPECT_TRUE(KvWorldDecode(target, img.data(), img.size()));
  EXPECT_EQ(target->test_city, 1);
  // Version 5: byte 15 at most 1.
  w = FreshWorld(1);
  img = WriteVersion(w, 5);
  img[15] = 2;
  EXPECT_FALSE(KvWorldDecode(target, img.data(), img.size()));
  // Version 8: the scenario word must be 0.
  img = WriteVersion(w, 8);
  KvPut32(&img[84], 2);
  EXPECT_FALSE(KvWorldDecode(target, img.data(), img.size()));
  // Version 9: good months in 3 bits, at most 6; a won state loads with 12; running clears.
  img = WriteVersion(w, 9);
  KvPut32(&img[84], 2u | 7u << 19);
  EXPECT_FALSE(KvWorldDecode(target, img.data(), img.size()));
  KvPut32(&img[84], 2u | 500u << 2 | 3u << 19 | 5u << 22 | 1u << 25);
  EXPECT_FALSE(KvWorldDecode(target, img.data(), img.size()));  // outcome 5
  KvPut32(&img[84], 2u | 500u << 2 | 3u << 19 | 2u << 22 | 1u << 25);
  ASSERT_TRUE(KvWorldDecode(target, img.data(), img.size()));
  EXPECT_EQ(target->scenario_state, 2);
  EXPECT_EQ(target->scenario_good_months, 12);
  EXPECT_EQ(target->scenario_outcome, 2);
  EXPECT_EQ(target->scenario_score, 500);
  KvPut32(&img[84], 1u | 500u << 2 | 9u << 12 | 3u << 19 | 2u << 22 | 1u << 25);
  ASSERT_TRUE(KvWorldDecode(target, img.data(), img.size()));
  EXPECT_EQ(target->scenario_state, 1);
  EXPECT_EQ(target->scenario_score + target->scenario_months + target->scenario_good_months +
                target->scenario_outcome + target->scenario_flag,
            0);
}

TEST(WorldImage, CentreOutsideTheMapBecomesTheMiddle) {
  KvWorld *w = FreshWorld(2);
  w->centre_column = 480;
  w->centre_row = 0;
  w->centre_valid = 1;
  std::vector<uint8_t> img = EncodeOf(w);
  KvWorld *back = FreshSecondWorld(1);
  ASSERT_TRUE(KvWorldDecode(back, img.data(), img.size()));
  EXPECT_EQ(back->centre_column, 240);
  EXPECT_EQ(back->centre_row, 200);
  EXPECT_EQ(back->centre_valid, 0);
}

std::vector<uint8_t> Sram(uint32_t seed) {
  std::vector<uint8_t> sram(0x8000);
  FillRandom(sram.data(), sram.size(), seed);
  return sram;
}

// The slot hash skips runs of zero words; it must give the byte-by-byte result for runs of
// every length and alignment, at the ends of the buffer and between lone non-zero bytes.
TEST(WorldCities, SlotHashMatchesTheByteByByteHash) {
  auto bytewise = [](const uint8_t *p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
  };
  struct Case {
    size_t length;
    std::vector<size_t> set;  // offsets of non-zero bytes
  };
  const Case cases[] = {
      {0, {}},         {1, {}},          {7, {}},       {8, {}},           {9, {0}},
      {15, {14}},      {16, {7, 8}},     {17, {16}},    {64, {}},          {64, {0, 63}},
      {100, {31, 32}}, {257, {1, 129}},  {4099, {4098}}, {70001, {8, 70000}}, {70001, {3, 4097, 65535}},
      {128, {64}},     {200, {127, 128}}, {1000, {191}},
  };
  for (const Case &c : cases) {
    for (size_t shift = 0; shift < 8; ++shift) {  // every alignment of the same bytes
      std::vector<uint8_t> buffer(c.length + shift, 0);
      uint8_t *p = buffer.data() + shift;
      for (size_t at : c.set) p[at] = uint8_t(0x5A ^ at);
      EXPECT_EQ(KvFnv1a64(p, c.length), bytewise(p, c.length)) << c.length << " bytes, shift " << shift;
    }
  }
  const uint8_t a = 'a';
  EXPECT_EQ(KvFnv1a64(&a, 1), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(KvFnvPrime64Power(0), 1u);
  EXPECT_EQ(KvFnvPrime64Power(2), 0x100000001B3ull * 0x100000001B3ull);
}

TEST(WorldCities, SaveAndLoadBoundToTheBatterySlot) {
  std::vector<uint8_t> file(KvWorldCitiesSize());
  KvWorldCitiesInit(file.data());
  EXPECT_TRUE(KvWorldCitiesValid(file.data(), file.size()));
  EXPECT_FALSE(KvWorldCitiesValid(file.data(), file.size() - 1));
  std::vector<uint8_t> sram = Sram(1);
  KvWorld *w = FreshWorld(2);
  RandomiseWorld(w, 11);
  ASSERT_TRUE(KvWorldCitySave(file.data(), sram.data(), 1, w));
  EXPECT_FALSE(KvWorldCitySave(file.data(), sram.data(), 2, w));
  EXPECT_EQ(file[24 + 51718244 + 4], 1);  // slot 1 present
  EXPECT_EQ(file[24 + 4], 0);             // slot 0 empty

  KvWorld *back = FreshSecondWorld(1);
  EXPECT_FALSE(KvWorldCityLoad(back, file.data(), file.size(), sram.data(), 0));  // empty slot
  ASSERT_TRUE(KvWorldCityLoad(back, file.data(), file.size(), sram.data(), 1));
  EXPECT_TRUE(SameWorld(w, back));

  // A change in the battery slot's range unbinds it; a change outside does not.
  std::vector<uint8_t> changed = sram;
  changed[0x7FF0] ^= 1;
  changed[0x3FFF] ^= 1;  // slot 0's range
  EXPECT_TRUE(KvWorldCityLoad(back, file.data(), file.size(), changed.data(), 1));
  changed[0x7FEF] ^= 1;
  EXPECT_FALSE(KvWorldCityLoad(back, file.data(), file.size(), changed.data(), 1));
  // A damaged image fails its hash.
  file[24 + 51718244 + 16 + 100] ^= 1;
  EXPECT_FALSE(KvWorldCityLoad(back, file.data(), file.size(), sram.data(), 1));
  // An encode refusal saves nothing.
  w->development_speed = 2;
  EXPECT_FALSE(KvWorldCitySave(file.data(), sram.data(), 0, w));
  EXPECT_EQ(file[24 + 4], 0);
}

// The end of a field-0 sweep on the largest world leaves the field byte index at the slot's
// size until the next sweep starts: a city saved then loads back with it (and every value
// the encoder writes is one the decoder takes).
TEST(WorldCities, LargestWorldAtTheEndOfASweepLoadsBack) {
  std::vector<uint8_t> file(KvWorldCitiesSize());
  KvWorldCitiesInit(file.data());
  const std::vector<uint8_t> sram = Sram(3);
  KvWorld *w = FreshWorld(5);
  w->active = 1;
  w->tiles[12287999] = 0x0456;
  w->field_index = kKvWorldFieldSlotBytes;
  w->block_index[0] = 0xFFFFFFFF;  // a block left of the map's first column
  ASSERT_TRUE(KvWorldCitySave(file.data(), sram.data(), 0, w));
  KvWorld *back = FreshSecondWorld(1);
  ASSERT_TRUE(KvWorldCityLoad(back, file.data(), file.size(), sram.data(), 0));
  EXPECT_EQ(KvWorldClass(back), 5u);
  EXPECT_EQ(back->field_index, kKvWorldFieldSlotBytes);
  EXPECT_EQ(back->block_index[0], 0xFFFFFFFFu);
  EXPECT_EQ(back->tiles[12287999], 0x0456);
}

// Builds a saved-cities file of version v with the given slot images (empty = absent).
std::vector<uint8_t> OldCities(uint32_t v, const std::vector<uint8_t> *slot0, const std::vector<uint8_t> *slot1,
                               const std::vector<uint8_t> &sram) {
  const uint32_t s = LayoutOf(v).size;
  std::vector<uint8_t> f(2 * (size_t(s) + 16) + 24, 0);
  std::memcpy(f.data(), "KVWCITY", 7);
  f[7] = uint8_t(v);
  KvPut32(&f[8], s);
  KvPut32(&f[12], uint32_t(f.size()));
  KvPut32(&f[16], 2);
  const std::vector<uint8_t> *slots[2] = {slot0, slot1};
  for (uint32_t k = 0; k < 2; ++k) {
    if (!slots[k]) continue;
    uint8_t *e = &f[24 + k * (size_t(s) + 16)];
    KvPut32(e, KvFnv1a32(sram.data() + 0x10 + k * 0x3FF0, 0x3FF0));
    e[4] = 1;
    std::memcpy(e + 16, slots[k]->data(), s);
    KvPut64(e + 8, KvFnv1a64(e + 16, s));
  }
  return f;
}

// The header checks that decide whether a file is worth a conversion buffer at all.
TEST(WorldCities, UpgradableByItsHeader) {
  const std::vector<uint8_t> sram = Sram(5);
  const std::vector<uint8_t> v2 = OldCities(2, nullptr, nullptr, sram);
  struct Case {
    const char *what;
    size_t at;       // byte changed (or SIZE_MAX for none)
    uint8_t value;
    long grow;       // bytes added to (or taken from) the length
    bool upgradable;
  };
  const Case cases[] = {
      {"version 2 as it is", SIZE_MAX, 0, 0, true},   {"a byte short", SIZE_MAX, 0, -1, false},
      {"a byte long", SIZE_MAX, 0, 1, false},         {"another magic", 0, 'X', 0, false},
      {"version 1", 7, 1, 0, false},                  {"version 10 at version 2's size", 7, 10, 0, false},
      {"version 3 at version 2's size", 7, 3, 0, false}, {"wrong image size", 8, 0, 0, false},
      {"three slots", 16, 3, 0, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> f = v2;
    if (c.at != SIZE_MAX) f[c.at] = c.value;
    f.resize(size_t(long(f.size()) + c.grow));
    EXPECT_EQ(KvWorldCitiesUpgradable(f.data(), f.size()), c.upgradable) << c.what;
  }
  std::vector<uint8_t> current(KvWorldCitiesSize());
  KvWorldCitiesInit(current.data());
  EXPECT_TRUE(KvWorldCitiesUpgradable(current.data(), current.size()));
  EXPECT_FALSE(KvWorldCitiesUpgradable(nullptr, 0));
}

TEST(WorldCities, UpgradeFromVersion3) {
  KvWorld *w = FreshWorld(2);
  RandomiseWorld(w, 21);
  w->test_city = w->scan_order = 0;
  w->development_speed = w->land_type = 0;
  w->year = 0;
  w->scenario_state = w->scenario_score = w->scenario_months = w->scenario_good_months = 0;
  w->scenario_outcome = w->scenario_flag = 0;
  for (auto &b : w->block_index) b = 0;
  w->field_index = 0;
  const std::vector<uint8_t> img = WriteVersion(w, 3);
  const std::vector<uint8_t> sram = Sram(3);
  std::vector<uint8_t> in = OldCities(3, &img, nullptr, sram);
  ASSERT_EQ(in.size(), 1768192u);
  std::vector<uint8_t> out(KvWorldCitiesSize());
  ASSERT_TRUE(KvWorldCitiesUpgrade(out.data(), in.data(), in.size()));
  EXPECT_TRUE(KvWorldCitiesValid(out.data(), out.size()));
  EXPECT_EQ(out[24 + 51718244 + 4], 0);  // the other slot stays empty
  KvWorld *back = FreshSecondWorld(1);
  ASSERT_TRUE(KvWorldCityLoad(back, out.data(), out.size(), sram.data(), 0));
  EXPECT_TRUE(SameWorld(w, back));

  // A version-10 file is copied as it is.
  std::vector<uint8_t> again(KvWorldCitiesSize());
  ASSERT_TRUE(KvWorldCitiesUpgrade(again.data(), out.data(), out.size()));
  EXPECT_EQ(again, out);

  // Refusals: a damaged image hash, a present byte of 2, a wrong length, a newer version.
  std::vector<uint8_t> bad = in;
  bad[24 + 16 + 200] ^= 1;
  EXPECT_FALSE(KvWorldCitiesUpgrade(out.data(), bad.data(), bad.size()));
  bad = in;
  bad[24 + 4] = 2;
  EXPECT_FALSE(KvWorldCitiesUpgrade(out.data(), bad.data(), bad.size()));
  bad = in;
  EXPECT_FALSE(KvWorldCitiesUpgrade(out.data(), bad.data(), bad.size() - 1));
  bad[7] = 11;
  EXPECT_FALSE(KvWorldCitiesUpgrade(out.data(), bad.data(), bad.size()));
  bad[7] = 3;
  KvPut32(&bad[16], 3);
  EXPECT_FALSE(KvWorldCitiesUpgrade(out.data(), bad.data(), bad.size()));
  EXPECT_FALSE(KvWorldCitiesUpgrade(out.data(), bad.data(), 23));
}

}  // namespace
