// The Mars colony scenario: generation on the game's 120 x 100 map, the goal inspection, the
// monthly check with its score, the patched program sites, the outcome message window, the
// selector patches and the natively drawn selector card.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/city/census.h"
#include "sim/world/guest_runtime.h"
#include "sim/city/power.h"
#include "sim/city/priming.h"
#include "sim/scenarios/scenarios.h"
#include "sim/tools/construction.h"
#include "sim/city/population.h"
#include "sim/world/world.h"
#include "snes/wram_word.h"

namespace {

// Builds a ready-made colony in the game's work RAM, judges it once a month against fixed goals,
// and steers the game's program at chosen addresses. Generation lays out tiles, runs the game's
// tools for roads and power, then primes the world and population and sets state 1. While that
// state holds, the monthly hook inspects the map, updates the run of good months and the score,
// and moves to state 2 (won) or 3 (lost). A pending outcome then passes through the message hooks,
// which show the text and clear it. The rest patches the scenario selector and draws its card.
constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kMap = 0x10200;  // $7F:0200, 240 bytes a row
constexpr uint32_t kMapBytes = 24000;
constexpr uint32_t kGuestField2 = 0x18270;  // $7F:8270
// Field 2 holds one byte for each 2 x 2 tiles of the 120 x 100 map, hence 60 x 50.
constexpr uint32_t kGuestField2Elements = 60 * 50;
constexpr uint32_t kMapNumber = 52846;

bool s_armed;

// Eight lines of at most 24 characters; KvMarsScenarioMessageRead pads shorter lines with spaces
// and would cut longer ones.
const char *const kWon[8] = {
    "TERRAFORMING COMPLETE!", "", "Mayor, Mars is green!", "Our colony stayed alive", "and clean for a year.",
    "The parks have brought", "new life to our world.", "Welcome to a new Earth!",
};
const char *const kLost[8] = {
    "TERRAFORMING MARS", "", "Our five years are over.", "The colony is not ready.", "We needed 2400 parks",
    "and pollution of 8 or", "less for a full year.", "We can try again, Mayor!",
};

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }
void put(uint8_t *wram, uint32_t at, uint16_t v) { kv_wram_put_word(wram, at, v); }

// Bit 0 of the tile's property byte; false when the image does not hold the property table.
bool key_tile(const uint8_t *rom, uint32_t rom_size, uint32_t tile) {
  // The mask keeps the index inside the 1024-byte table. Without a usable image no tile is a key
  // tile, so the inspection counts no zones and the goals cannot be met.
  return rom && rom_size >= kKvTilePropertiesOffset + 1024 && (rom[kKvTilePropertiesOffset + (tile & 0x3FF)] & 1);
}

// Writes one map word, adding 0x0400 for key tiles. It passes kRomSize as the image size, which
// holds only because KvMarsScenarioGenerate has already insisted on exactly that size.
void put_building(uint8_t *wram, const uint8_t *rom, int x, int y, uint32_t tile) {
  put(wram, kMap + uint32_t(y) * 240 + uint32_t(x) * 2, uint16_t(tile + (key_tile(rom, kRomSize, tile) ? 0x0400 : 0)));
}

// A 3 x 3 (or k x k) block of consecutive tile numbers from `first`, row by row.
void put_block(uint8_t *wram, const uint8_t *rom, int x, int y, int k, uint32_t first) {
  // With k = 3 and first = 284 the rows are 284-286, 287-289 and 290-292, so the centre tile is
  // 288.
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) put_building(wram, rom, x + c, y + r, first + uint32_t(r * k + c));
}

// Fills a grid of 16 x 13 cells, 7 tiles apart. Buildings use only offsets 1 to 6 in a cell,
// leaving offset 0 bare for the roads that build_networks lays where x % 7 or y % 7 is 2. The two
// spacings must change together.
void lay_out_colony(uint8_t *wram, const uint8_t *rom) {
  for (int b = 0; b <= 12; ++b)
    for (int a = 0; a <= 15; ++a) {
      const int x0 = 2 + 7 * a, y0 = 2 + 7 * b;
      // These cells get a single 4 x 4 block. Its tiles, 647 to 662, lie outside the ranges
      // KvMarsScenarioInspect counts as zones.
      if (a % 4 == 0 && b % 3 == 0) {
        put_block(wram, rom, x0 + 1, y0 + 1, 4, 647);
        continue;
      }
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
          // Columns from a = 6 (x0 = 44) on use one block type throughout; those to the left pair
          // 284 with 383.
          const uint32_t first = x0 >= 43 ? 536 : (c == 0 ? 284 : 383);
          put_block(wram, rom, x0 + 1 + 3 * c, y0 + 1 + 3 * r, 3, first);
        }
    }
  // Each pair is the inner corner of a grid cell: 10, 17 is a = 1, b = 2, with x0 = 9 and y0 = 16.
  // None of the eight falls on a 4 x 4 cell.
  static const int kSites[8][2] = {{10, 17}, {31, 17}, {10, 59}, {31, 59}, {66, 17}, {87, 17}, {66, 59}, {87, 59}};
  for (const auto &s : kSites) {
    // The whole 6 x 6 interior is cleared first because only three blocks are put back; the lower
    // right quarter stays empty.
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) put(wram, kMap + uint32_t(s[1] + r) * 240 + uint32_t(s[0] + c) * 2, 0);
    put_block(wram, rom, s[0], s[1], 3, (s[0] == 10 || s[0] == 66) ? 581 : 590);
    put_block(wram, rom, s[0] + 3, s[1], 3, 284);
    put_block(wram, rom, s[0], s[1] + 3, 3, 383);
  }
}

// Roads (tool 1) and then power lines (tool 3) over the colony, run by the game's own tool
// routine on a scratch copy of work RAM with unlimited funds; the scratch map is kept.
bool build_networks(uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  auto *request = static_cast<KvConstructionRequest *>(std::calloc(1, sizeof(KvConstructionRequest)));
  std::vector<uint8_t> scratch(wram, wram + 0x20000);
  if (!request) return false;
  // Sets all three bytes of the funds to their maximum in the scratch copy only.
  scratch[0x0B9D] = scratch[0x0B9E] = scratch[0x0B9F] = 0xFF;
  bool ok = true;
  for (uint32_t tool : {1u, 3u}) {
    request->tool = tool;
    request->count = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 120; ++x) {
        // Roads form the full grid. Power lines then go on the two road tiles next to each
        // crossing: near (2, 2) they are (2, 3), which joins the cells left and right, and (3, 2),
        // which joins those above and below. Roads must therefore come first.
        const bool on = tool == 1 ? (x % 7 == 2 || y % 7 == 2)
                                  : ((x % 7 == 2 && y % 7 == 3) || (x % 7 == 3 && y % 7 == 2));
        if (on) request->cells[request->count++] = KvConstructionCell{x, y};
      }
    uint32_t cost = 0;
    if (KvConstructionCommit(scratch.data(), rom, rom_size, request, &cost) != 0) {
      ok = false;
      break;
    }
  }
  // Only the map is copied back, so the spent funds and other work RAM changes made by the tool
  // are dropped. On failure the real map keeps the buildings without networks.
  if (ok) std::memcpy(wram + kMap, scratch.data() + kMap, kMapBytes);
  std::free(request);
  return ok;
}

// Sets the date, funds and mode words for a new game. It runs after the networks are built and
// before the power, field and population steps, which work from this work RAM.
void start_words(uint8_t *wram) {
  put(wram, 0x0B53, 2050);
  put(wram, 0x0B55, 4);
  put(wram, 0x0B57, 1);
  put(wram, 0x0B59, uint16_t(kMapNumber));
  put(wram, 0x0B9D, uint16_t(60000));
  put(wram, 0x0B9F, 0);  // bytes $0B9F and $0BA0: the 32-bit 60,000
  put(wram, 0x0DC5, 5);
  put(wram, 0x0BC5, 0x0020);
  put(wram, 0x0BC7, 1000);
  put(wram, 0x0BC9, 1000);
  // The pair 3 and 9 in $003E and $0040 marks this scenario as running; KvMarsScenarioObserve and
  // KvMarsScenarioStep test for it.
  put(wram, 0x003E, 3);
  put(wram, 0x0040, 9);
  put(wram, 0x0C0D, 0);
  put(wram, 0x0CCB, 0);
  put(wram, 0x0D87, 0);
  wram[0x0B5B] = 4;
  const uint8_t name[4] = {0x16, 0x0A, 0x1B, 0x1C};
  std::memcpy(wram + 0x0B5C, name, 4);
  std::memset(wram + 0x0B60, 0x27, 4);
  put(wram, 0x01BD, 8);
  put(wram, 0x01BF, 12);
  put(wram, 0x01C5, 95);
  put(wram, 0x01C9, 78);
}

// The pollution goal is on field 2's sum (a mean of 8 or less), not on the rounded mean.
bool goals_met(const KvMarsScenarioStats &s, uint64_t pollution_sum) {
  return s.parks >= 2400 && pollution_sum <= 8ull * s.blocks && 100ull * s.hot <= s.blocks &&
         s.population >= 50000 && s.zones > 0 && 100ull * s.powered >= 95ull * s.zones;
}

void observe(KvWorld *world, const KvPopulation *population, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  KvMarsScenarioStats stats{};
  const int32_t r = KvMarsMonthIndex(KvWorldYear(world, wram), word(wram, 0x0B55));
  const uint32_t m = KvMarsElapsedMonths(r);
  KvMarsScenarioInspect(world, population, wram, rom, rom_size, &stats);
  // scenario_months stores the month plus one, so 0 means nothing recorded yet. A new month
  // extends the run only if the month just before it was recorded and the goals are met; the first
  // check or a skipped month gives 0. The count stops at 12.
  if (m + 1 != world->scenario_months) {
    const bool follows = world->scenario_months != 0 && stats.goals_met && world->scenario_months == m;
    world->scenario_good_months = follows ? uint8_t(std::min<uint32_t>(world->scenario_good_months, 11) + 1) : 0;
    world->scenario_months = uint8_t(m + 1);
  } else if (!stats.goals_met) {
    world->scenario_good_months = 0;
  }
  world->scenario_score = uint16_t(std::min<uint32_t>(KvMarsScore(&stats, world->scenario_good_months), 1000));
  // The win is tested before the deadline, so a twelfth good month that falls on month 60 still
  // wins.
  if (world->scenario_good_months >= 12) {
    world->scenario_state = 2;
    world->scenario_score = 1000;
    world->scenario_outcome = 2;
    world->land_type = 0;
  } else if (m >= 60) {
    world->scenario_state = 3;
    world->scenario_outcome = 3;
  }
}

}  // namespace

void KvMarsScenarioSetArmed(bool armed) { s_armed = armed; }
bool KvMarsScenarioArmed(void) { return s_armed; }

// Counts from a fixed origin that makes April 2050 month 4 (2050 x 12 + 4 - 24600) and April 2055
// month 64.
int32_t KvMarsMonthIndex(uint32_t year, uint16_t month) { return int32_t(year * 12 + month) - 24600; }
// Clamped to 0 to 60: index 4 gives 0 elapsed and 60 left, index 64 gives 60 and 0. The two
// functions add up to 60 for every index.
uint32_t KvMarsElapsedMonths(int32_t r) { return r < 4 ? 0 : r < 65 ? uint32_t(r - 4) : 60; }
uint32_t KvMarsMonthsLeft(int32_t r) { return r < 4 ? 60 : r < 65 ? uint32_t(64 - r) : 0; }

// Parks weigh 50 parts, pollution 35 and hot spots 15 in a mix of 0 to 1000. The weakest of that
// mix, population and power sets the base, so one neglected goal holds the score down. If
// population is weakest at 25000, it gives 500, then 470 after the 94 percent scaling; three good
// months make 485. Twelve good months with everything full reach 940 + 60 = 1000.
uint32_t KvMarsScore(const KvMarsScenarioStats *s, uint32_t good_months) {
  if (!s) return 0;
  const uint64_t p = std::min<uint64_t>(1000ull * s->parks / 2400, 1000);
  const uint64_t q = s->pollution < 9 ? 35000 : s->pollution > 99 ? 0 : (100 - s->pollution) * 1000ull / 92 * 35;
  const uint64_t g = s->blocks ? 100ull * s->hot / s->blocks : 0;
  const uint64_t h = g < 2 ? 15000 : g > 39 ? 0 : (40 - g) * 1000 / 39 * 15;
  const uint64_t m = s->population >= 50000 ? 1000 : s->population / 50;
  const uint64_t o = s->zones ? std::min<uint64_t>(100000ull * s->powered / (95ull * s->zones), 1000) : 0;
  const uint64_t t = (q + h + 50 * p) / 100;
  return uint32_t(std::min({t, m, o}) * 94 / 100 + 5ull * good_months);
}

// Fills the figures from the native world when it is active, otherwise from the 120 x 100 map in
// work RAM. The result is zeroed first, so a null wram leaves all figures at 0.
void KvMarsScenarioInspect(const KvWorld *world, const KvPopulation *population, const uint8_t *wram,
                           const uint8_t *rom, uint32_t rom_size, KvMarsScenarioStats *stats) {
  if (!stats) return;
  *stats = KvMarsScenarioStats{};
  if (!wram) return;
  const bool live = world && world->active == 1;
  const uint32_t w = live ? KvWorldWidth(world) : 120, h = live ? KvWorldHeight(world) : 100;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t t = live ? world->tiles[y * w + x] : word(wram, kMap + y * 240 + x * 2);
      const uint32_t n = t & kKvTileNumberMask;
      if (n >= 20 && n <= 39) ++stats->parks;
      const bool zone = (n >= 128 && n <= 296) || (n >= 311 && n <= 584) || (n >= 886 && n <= 957);
      // Only tiles with the key property count, so the other tiles of a building do not add zones.
      // Parks, by contrast, count tile by tile.
      if (zone && key_tile(rom, rom_size, n)) {
        ++stats->zones;
        if (t & kKvTilePowered) ++stats->powered;
      }
    }
  const uint8_t *field = live ? world->fields[2] : wram + kGuestField2;
  const uint32_t count = live ? KvWorldFieldSizeWorld(world, 2) : kGuestField2Elements;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sum += field[i];
    if (field[i] >= 80) ++stats->hot;
  }
  stats->blocks = count;
  // The mean is rounded up: a sum of 24001 over 3000 blocks gives 9, so the shown figure never
  // reads 8 when the goal is missed.
  stats->pollution = count ? uint32_t((sum + count - 1) / count) : 0;
  stats->population = population ? population->population
                                 : uint64_t(word(wram, 0x0BA5)) | uint64_t(word(wram, 0x0BA7)) << 16;
  stats->months_left = KvMarsMonthsLeft(KvMarsMonthIndex(KvWorldYear(world, wram), word(wram, 0x0B55)));
  stats->goals_met = goals_met(*stats, sum) ? 1 : 0;
}

// Returns false on bad input or a failed step, possibly after the world and work RAM were changed.
// The steps are ordered: power and fields need the finished map, and the population needs both.
bool KvMarsScenarioGenerate(KvWorld *world, KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                            uint32_t rom_size) {
  if (!world || !population || !wram || !rom || rom_size != kRomSize) return false;
  KvWorldReset(world);
  world->development_speed = 1;
  world->land_type = 4;
  world->year = 2050;
  world->scenario_state = 1;
  std::memset(wram + kMap, 0, kMapBytes);
  lay_out_colony(wram, rom);
  if (!build_networks(wram, rom, rom_size)) return false;
  start_words(wram);
  if (!KvConstructionRefreshPower(wram, world, rom, rom_size) ||
      !KvConstructionPrimeWorldFields(wram, world, rom, rom_size))
    return false;
  *population = KvPopulation{};
  KvPopulationImport(population, wram);
  if (!KvPopulationRefreshLive(population, wram, world, rom, rom_size)) return false;
  // Making the previous value equal to the new one starts the game with no population change.
  population->previous = population->population;
  population->change = 0;
  KvPopulationMirror(population, wram);
  const uint16_t cls = KvPopulationClass(population->population);
  put(wram, 0x0DEB, cls);
  put(wram, 0x0CA5, cls);
  KvMarsScenarioStats s{};
  KvMarsScenarioInspect(world, population, wram, rom, rom_size, &s);
  std::fprintf(stderr, "[Mars] colony created: population=%llu parks=%u pollution=%u hot=%u/%u power=%u/%u\n",
               static_cast<unsigned long long>(s.population), s.parks, s.pollution, s.hot, s.blocks, s.powered,
               s.zones);
  // The start is accepted only if every zone has power and pollution still misses its goal.
  return s.zones > 0 && s.powered == s.zones && s.pollution > 8;
}

void KvMarsScenarioObserve(KvWorld *world, const KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                           uint32_t rom_size) {
  // Only state 1 is judged, so a decided game keeps its result and score.
  if (!world || !wram || world->scenario_state != 1 || word(wram, 0x003E) != 3 || word(wram, 0x0040) != 9) return;
  observe(world, population, wram, rom, rom_size);
}

namespace {
// Each entry is the bank followed by the program counter. The first six match the cases in
// KvMarsScenarioStep and the last four those in KvMarsScenarioSelectorStep; a new case needs an
// entry here too.
constexpr KvHookSite kMarsSites[] = {
    {0x03B96F}, {0x03E30A}, {0x03C500}, {0x018B9F}, {0x01E59B},
    {0x01A63C}, {0x03DDC3}, {0x03DE1C}, {0x03DE31}, {0x03DEBB},
};
}  // namespace
const KvHookSites kKvMarsScenarioSites = KvHookSitesOf(kMarsSites);

void KvMarsScenarioStep(KvWorld *world, const KvPopulation *population, Interp816 *cpu, uint8_t *wram,
                        const uint8_t *rom, uint32_t rom_size) {
  if (!world || !cpu || !wram || world->scenario_state == 0) return;
  const bool mars_words = word(wram, 0x0040) == 9 && word(wram, 0x003E) == 3;
  if (cpu->k == 0x03) {
    if (cpu->pc == 0xB96F && word(wram, 0x0040) == 9) {
      cpu->pc = 0xB9CC;
    } else if (cpu->pc == 0xE30A && cpu->y == 18 && word(wram, 0x003E) == 3) {
      cpu->a |= 0x0200;
      cpu->pc = 0xE30D;
    } else if (cpu->pc == 0xC500 && mars_words) {
      // Clearing both flags puts the accumulator and index registers in 16-bit mode before the
      // program resumes at $C545. The check replaces the code it jumps over.
      cpu->mf = cpu->xf = 0;
      KvMarsScenarioObserve(world, population, wram, rom, rom_size);
      cpu->pc = 0xC545;
    }
  } else if (cpu->k == 0x01) {
    // The outcome passes three sites in order: this one requests message 4 once $0391 and $00D7
    // are zero, $E59B points the text at $FC00 and raises scenario_flag, and $A63C stores the
    // result and clears both.
    if (cpu->pc == 0x8B9F && world->scenario_outcome && !world->scenario_flag && word(wram, 0x0391) == 0 &&
        word(wram, 0x00D7) == 0) {
      put(wram, 0x0395, 1);
      put(wram, 0x0397, 4);
    } else if (cpu->pc == 0xE59B && world->scenario_outcome && word(wram, 0x0397) == 4) {
      cpu->a = 0xFC00;
      world->scenario_flag = 1;
    } else if (cpu->pc == 0xA63C && world->scenario_flag) {
      wram[0x0D87] = world->scenario_outcome == 2 ? 2 : world->scenario_outcome == 3 ? 1 : 0;
      wram[0x0D88] = 0;
      world->scenario_outcome = 0;
      world->scenario_flag = 0;
    }
  }
}

bool KvMarsScenarioMessageRead(const KvWorld *world, uint32_t address, uint8_t *out) {
  // The mask ignores the top address bit, so banks $0F and $8F both answer. The text is served
  // only while scenario_flag is set.
  if (!world || !out || !world->scenario_flag || (address & 0x7FFF00) != 0x0FFC00) return false;
  const uint32_t o = address & 0xFF;
  if (o >= 192) {
    *out = 0xFF;
    return true;
  }
  const char *line = (world->scenario_state == 2 ? kWon : kLost)[o / 24];
  *out = o % 24 < std::strlen(line) ? uint8_t(line[o % 24]) : uint8_t(' ');
  return true;
}

void KvMarsScenarioSelectorStep(Interp816 *cpu, uint8_t *wram, bool ninth_enabled) {
  if (!cpu || !wram || cpu->k != 0x03) return;
  switch (cpu->pc) {
    case 0xDDC3:
      wram[0x0079] = 4;
      break;
    case 0xDE1C: {
      // The byte is read as signed because its sign decides the cases below.
      const int8_t s = int8_t(wram[0x0043]);
      uint16_t p = word(wram, 0x0052);
      const uint16_t c = wram[0x0054] & 1;
      // A non-negative step never rests on column 3: it goes on to 2 or 4, depending on bit 1 of
      // $00CA.
      if (s >= 0 && p == 3) {
        p = (wram[0x00CA] & 2) ? 2 : 4;
        wram[0x0052] = uint8_t(p);
        wram[0x0053] = 0;
      }
      if (p == 3) {
        put(wram, 0x0040, uint16_t(c | 6));
      } else if (p == 4) {
        // Column 4 offers entries 8 and 9, but 8 is reachable only with a negative step and
        // ninth_enabled; otherwise the row is forced to 1, giving 9.
        const uint16_t v = (s < 0 && ninth_enabled) ? c : 1;
        put(wram, 0x0054, v);
        put(wram, 0x0040, uint16_t(v | 8));
      } else {
        // The first three columns give entries 0 to 2 in the upper row and 3 to 5 in the lower.
        put(wram, 0x0040, uint16_t(p + 3 * c));
      }
      break;
    }
    case 0xDE31:
      if (word(wram, 0x0052) == 4) put(wram, 0x0022, 160);
      break;
    case 0xDEBB:
      if (word(wram, 0x0040) == 9) {
        put(wram, 0x025D, uint16_t(336 - word(wram, 0x0016)));
        put(wram, 0x025F, 127);
      }
      break;
    default:
      break;
  }
}

// ---- The selector card ----

namespace {

constexpr int kCardW = 64, kCardH = 72;

// Digits come first in the font, then letters; other characters, lower case included, use glyph
// 39.
int glyph_index(char ch) {
  if (ch >= 'A' && ch <= 'Z') return 10 + (ch - 'A');
  if (ch >= '0' && ch <= '9') return ch - '0';
  return 39;
}

}  // namespace

void card_text(uint8_t *picture, const uint8_t *font, int row, const char *text) {
  if (!picture || !font || !text) return;
  const int length = int(std::strlen(text));
  // Characters are 4 pixels wide, so the 12 of TERRAFORMING take 48 and start at x = 8. Text too
  // wide for the card is clipped at both sides.
  const int x0 = (kCardW - 4 * length) / 2;
  for (int i = 0; i < length; ++i) {
    const uint8_t *glyph = font + 8 * glyph_index(text[i]);
    for (int y = 0; y < 8; ++y)
      for (int px = 0; px < 4; ++px) {
        const int x = x0 + 4 * i + px, yy = row + y;
        // The glyph is in the low four bits of each font byte, with bit 3 leftmost.
        if ((glyph[y] >> (3 - px)) & 1 && x >= 0 && x < kCardW && yy >= 0 && yy < kCardH)
          picture[yy * kCardW + x] = 3;
      }
  }
}

void KvMarsScenarioCard(uint16_t *vram, uint16_t tilemap_base, const uint8_t *font) {
  // The furthest write is at base + 32 x 57 + 18, so a base of 30720 ends at 32562, inside the
  // 32768 words of VRAM.
  if (!vram || !font || tilemap_base > 30720) return;
  uint8_t pic[kCardW * kCardH];
  std::memset(pic, 2, sizeof pic);
  // The test draws an ellipse about 20 pixels wide and 14 high each way from (32, 18), cut by
  // diagonal lines where x + y is a multiple of 11.
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < kCardW; ++x)
      pic[y * kCardW + x] = (2 * (y - 18) * (y - 18) + (x - 32) * (x - 32) < 420 && (x + y) % 11 != 0) ? 1 : 3;
  for (int y = 13; y <= 22; ++y)
    for (int x : {25, 26, 27, 35, 36, 37}) pic[y * kCardW + x] = 0;
  for (int y = 23; y <= 28; ++y)
    for (int x = 23; x <= 42; ++x) pic[y * kCardW + x] = 0;
  static const int kEyes[8][2] = {{26, 10}, {27, 9}, {28, 8}, {29, 7}, {36, 10}, {37, 9}, {38, 8}, {39, 7}};
  for (const auto &e : kEyes) pic[e[1] * kCardW + e[0]] = 1;
  card_text(pic, font, 38, "TERRAFORMING");
  card_text(pic, font, 47, "MARS");
  card_text(pic, font, 62, "2050");
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 8; ++c) {
      // The 72 characters run from 816 to 887. At 8 words each, character 816 starts at word 6528,
      // which is $1980.
      const uint32_t chr = 816 + 8 * uint32_t(r) + uint32_t(c);
      for (int y = 0; y < 8; ++y) {
        uint8_t p0 = 0, p1 = 0;
        for (int x = 0; x < 8; ++x) {
          const uint8_t v = pic[(8 * r + y) * kCardW + 8 * c + x];
          p0 = uint8_t(p0 | (v & 1) << (7 - x));
          p1 = uint8_t(p1 | ((v >> 1) & 1) << (7 - x));
        }
        // Two-bit pixels: the low byte holds plane 0 and the high byte plane 1, with the leftmost
        // pixel in bit 7.
        vram[0x1980 + 8 * (chr - 816) + uint32_t(y)] = uint16_t(p0 | p1 << 8);
      }
      vram[tilemap_base + 1546 + 32 * r + c] = uint16_t(chr | 0x0800);
    }
  // The shadow sits one tile right of and below the card, which covers rows 48 to 56 and columns
  // 10 to 17.
  for (int row = 49; row <= 56; ++row) vram[tilemap_base + 32 * row + 18] = 0x0010;
  for (int col = 11; col <= 18; ++col) vram[tilemap_base + 32 * 57 + col] = 0x0010;
}
