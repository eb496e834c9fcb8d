// Population record, bookkeeping hooks, guest mirror, status-bar figure and milestones;
// the KVPOP64 image and the KVPCITY saved-cities image.
#include "sim/city/population.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/storage/fnv.h"
#include "snes/cpu.h"
#include "snes/wram_word.h"

namespace {

// Keeps a city's population figures in 64 bits beside the guest's own counters. KvPopulationStep
// follows the guest's bookkeeping by PC: counters are cleared, zone amounts added, the total
// formed from them and later stored as the previous figure and in a ring. KvPopulationMirror
// writes the figures back clamped to six digits, while the status bar and milestone functions read
// the same KvPopulation record. Encode and Decode turn that record into a checked image, and the
// city functions tie two such images to the save slots.
constexpr uint16_t kGuestPopulation = 0x0BA5, kGuestPrevious = 0x0BCD, kGuestChange = 0x0DE3, kGuestClass = 0x0DEB;
constexpr uint16_t kGuestResidential = 0x0B8B, kGuestSecond = 0x0B93, kGuestFirst = 0x0B8F;
constexpr uint64_t kGuestMax = 999999;

void PutWord(uint8_t *wram, uint32_t a, uint16_t v) { KvPut16(wram + a, v); }

uint64_t ClampAdd(uint64_t a, uint64_t b) { return std::min(a + b, kKvPopulationMax); }

int64_t Difference(uint64_t a, uint64_t b) { return int64_t(a) - int64_t(b); }  // both below 2^44

const char *const kTenMillion[8] = {"REDOZEDERED!",           "", "Congratulations, Mayor!", "Ten million citizens!",
                                    "Your city has reached a", "new level of greatness.", "Keep our people happy,",
                                    "and let*s keep growing!"};
const char *const kHundredMillion[8] = {"ZIZAZIZUDUDU!",         "", "Congratulations, Mayor!", "One hundred million!",
                                        "An incredible city of", "one hundred million", "citizens! Keep building",
                                        "a bright future for all!"};

// Writes text right-aligned into `width` tile words ending at word k_end.
void DrawFigure(uint8_t *wram, const char *text, uint32_t width, uint32_t k_end, uint16_t add) {
  // The last character lands on k_end, and words left of the text get 0x03FF without add. With
  // "-42", width 6 and k_end 284, words 279 to 281 are filler, then come 0x042F, 0x0424 and
  // 0x0422. A text longer than the width loses its leading characters.
  const size_t len = std::strlen(text);
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t k = k_end + 1 - width + i;
    const size_t from_right = width - 1 - i;
    uint16_t tile = 0x03FF;
    if (from_right < len) {
      const char c = text[len - 1 - from_right];
      tile = uint16_t((c == '-' ? 0x042F : 0x0420 + (c - '0')) + add);
    }
    PutWord(wram, 0x2840 + 2 * k, tile);
  }
}

bool AtHookPc(uint16_t pc) {
  switch (pc) {
    case 0x81A3: case 0x821B: case 0x8228: case 0x822B: case 0x822E:
    case 0x93B7: case 0x9301: case 0x9255: case 0xB564: return true;
    default: return false;
  }
}

}  // namespace

// Clears the whole record first, so the native flags start at 0 and KvPopulationStep reads the
// guest's words until the game clears each counter.
void KvPopulationImport(KvPopulation *pop, const uint8_t *wram) {
  std::memset(static_cast<void *>(pop), 0, sizeof *pop);
  pop->population = KvGet32(wram + kGuestPopulation);
  pop->previous = KvGet32(wram + kGuestPrevious);
  pop->change = int32_t(KvGet32(wram + kGuestChange));
  pop->residential = kv_wram_word(wram, kGuestResidential);
  pop->second = kv_wram_word(wram, kGuestSecond);
  pop->first = kv_wram_word(wram, kGuestFirst);
  pop->active = 1;
}

// Counts the thresholds reached: 0 below 2,000, up to 5 from 500,000 on. A population of 50,000
// passes three and gives 3.
uint16_t KvPopulationClass(uint64_t population) {
  static const uint64_t kThresholds[5] = {2000, 10000, 50000, 100000, 500000};
  uint16_t c = 0;
  while (c < 5 && population >= kThresholds[c]) c++;
  return c;
}

// Each figure is clamped on its own, so the guest's three need not add up: with 3,000,000 citizens
// after 2,500,000, both counts read 999,999 while the change reads 500,000.
void KvPopulationMirror(const KvPopulation *pop, uint8_t *wram) {
  KvPut32(wram + kGuestPopulation, uint32_t(std::min(pop->population, kGuestMax)));
  KvPut32(wram + kGuestPrevious, uint32_t(std::min(pop->previous, kGuestMax)));
  const int64_t change = std::clamp<int64_t>(pop->change, -int64_t(kGuestMax), int64_t(kGuestMax));
  KvPut32(wram + kGuestChange, uint32_t(int32_t(change)));
  PutWord(wram, kGuestClass, KvPopulationClass(pop->population));
}

uint16_t KvPopulationStep(KvPopulation *pop, uint8_t *wram, uint16_t pc, uint16_t dp) {
  if (!pop || !wram || !AtHookPc(pc)) return pc;
  if (!pop->active) KvPopulationImport(pop, wram);
  switch (pc) {
    case 0x81A3: {
      // Until the game has cleared a counter, its native form may lack earlier additions, so the
      // guest word is used instead.
      const uint64_t residential = pop->residential_native ? pop->residential : kv_wram_word(wram, kGuestResidential);
      const uint64_t second = pop->second_native ? pop->second : kv_wram_word(wram, kGuestSecond);
      const uint64_t first = pop->first_native ? pop->first : kv_wram_word(wram, kGuestFirst);
      // With a census the population is already in the record. Setting saturated keeps $821B from
      // reading the clamped guest words back over it.
      if (pop->census) {
        pop->change = Difference(pop->population, pop->previous);
        pop->saturated = 1;
      } else {
        // Equals 20 x (residential + 8 x first + 8 x second). With 1,000 residential, 100 first
        // and 50 second that is 20,000 + 16,000 + 8,000 = 44,000.
        const uint64_t e = 160 * first + 20 * residential + 160 * second;
        pop->population = std::min(e, kKvPopulationMax);
        pop->change = Difference(pop->population, pop->previous);
        // A total the guest can hold is left to its own routine: returning $81A3 lets that run,
        // and $821B collects the result. A previous figure above 999,999 rules this out, because
        // the guest holds it only clamped and a change taken from it would be wrong.
        if (residential + 8 * first + 8 * second < 65536 && e < 1000000) {
          pop->saturated = pop->previous > kGuestMax;
          if (pop->previous < 1000000) return 0x81A3;
        } else {
          pop->saturated = 1;
        }
      }
      KvPopulationMirror(pop, wram);
      return 0x821B;
    }
    case 0x821B:
      // Only a figure the guest computed itself is taken over. After a skipped routine its words
      // are clamped copies, and reading them would cut the record to 999,999.
      if (!pop->saturated) {
        pop->population = KvGet32(wram + kGuestPopulation);
        pop->change = int32_t(KvGet32(wram + kGuestChange));
      }
      return pc;
    // The native sum starts when the guest's word is cleared, so from here on it is complete and
    // the flag lets $81A3 use it. Additions before the first clear are left out.
    case 0x8228: pop->residential = 0, pop->residential_native = 1; return pc;
    case 0x822B: pop->second = 0, pop->second_native = 1; return pc;
    case 0x822E: pop->first = 0, pop->first_native = 1; return pc;
    case 0x93B7:
      if (pop->residential_native) pop->residential = ClampAdd(pop->residential, kv_wram_word(wram, dp));
      return pc;
    case 0x9301:
      if (pop->second_native) pop->second = ClampAdd(pop->second, kv_wram_word(wram, dp));
      return pc;
    case 0x9255:
      if (pop->first_native) pop->first = ClampAdd(pop->first, kv_wram_word(wram, dp));
      return pc;
    case 0xB564:
      // The current figure becomes the base of the next change; the change itself stays until it
      // is next worked out.
      pop->previous = pop->population;
      pop->history[pop->history_position % KV_POPULATION_HISTORY] = pop->population;
      pop->history_position = (pop->history_position + 1) % KV_POPULATION_HISTORY;
      pop->history_count = std::min<uint32_t>(pop->history_count + 1, KV_POPULATION_HISTORY);
      return pc;
  }
  return pc;
}

// Leaves previous alone, so the change shows the whole jump. Without a census the next $81A3 works
// the population out anew from the zone counters.
void KvPopulationSet(KvPopulation *pop, uint8_t *wram, uint64_t value) {
  if (!pop->active) KvPopulationImport(pop, wram);
  pop->population = std::min(value, kKvPopulationMax);
  pop->change = Difference(pop->population, pop->previous);
  KvPopulationMirror(pop, wram);
}

void KvPopulationReport(const KvPopulation *pop, uint8_t *wram, int which) {
  if (!pop || !pop->active) return;
  const int64_t v = which == 0 ? int64_t(pop->population) : pop->change;
  const bool large = v > int64_t(kGuestMax) || v < -int64_t(kGuestMax);
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  if (which == 0) {
    if (large) {
      // The long figure goes to words 304 to 316, so the short one's six words are emptied first,
      // or old digits would remain. Thirteen words hold kKvPopulationMax in full.
      for (uint32_t k = 279; k <= 284; ++k) PutWord(wram, 0x2840 + 2 * k, 0x03FF);
      DrawFigure(wram, text, 13, 316, 0);
    } else if (pop->census) {
      DrawFigure(wram, text, 6, 284, 0);
    }
  } else if (large || pop->census) {
    // One word wider than the population, for a minus sign before thirteen digits.
    DrawFigure(wram, text, 14, 412, 0x1000);
  }
}

bool KvPopulationQueueMilestone(KvPopulation *pop, uint8_t *wram) {
  if (!pop->active || pop->population < 10000000 || pop->ten_million_pending || pop->hundred_million_pending)
    return false;
  // $0395 and $0397 must be 0 here because they are written below, and a value already there would
  // be lost.
  if (wram[0x0014] != 0 || kv_wram_word(wram, 0x003E) == 0 || kv_wram_word(wram, 0x0CA5) < 5 || kv_wram_word(wram, 0x00D7) != 0 ||
      kv_wram_word(wram, 0x0379) != 0 || wram[0x00E3] != 0 || wram[0x0391] != 0 || kv_wram_word(wram, 0x0395) != 0 ||
      kv_wram_word(wram, 0x0397) != 0 || kv_wram_word(wram, 0x03FE) != 0)
    return false;
  // Ten million comes first even when a city jumps past both marks: at 150,000,000 one call queues
  // it, and a later call queues the other once the first is no longer pending. The reached flags
  // keep a message from coming twice.
  if (!pop->ten_million_reached) {
    pop->ten_million_reached = pop->ten_million_pending = 1;
  } else if (pop->population >= 100000000 && !pop->hundred_million_reached) {
    pop->hundred_million_reached = pop->hundred_million_pending = 1;
  } else {
    return false;
  }
  PutWord(wram, 0x0395, 1);
  PutWord(wram, 0x0397, 4);
  return true;
}

int KvPopulationMusicMilestone(const KvPopulation *pop) {
  if (pop->hundred_million_reached && !pop->hundred_million_pending) return 2;
  if (pop->ten_million_reached && !pop->ten_million_pending) return 1;
  return 0;
}

bool KvPopulationMilestoneRead(const KvPopulation *pop, uint32_t address, uint8_t *out) {
  // Dropping bit 23 makes banks $80 and up read like $00 and up, so $8F:FD00 also hits the window.
  const uint32_t a = address & 0x7FFFFF;
  if (!pop || !out || a < 0x0FFD00 || a > 0x0FFEFF) return false;
  const uint32_t o = a - 0x0FFD00;
  if (o >= 192) {
    *out = 0xFF;
    return true;
  }
  const char *line = (pop->hundred_million_pending ? kHundredMillion : kTenMillion)[o / 24];
  const size_t column = o % 24;
  *out = column < std::strlen(line) ? uint8_t(line[column]) : uint8_t(' ');
  return true;
}

// ---- KVPOP64 ----

namespace {
// Magic and version take bytes 0 to 7, eight 64-bit values 8 to 71, flags 72 to 78. The history's
// 1,200 x 8 bytes then end at 9,680, the record size.
constexpr uint32_t kHistoryAt = 80;
bool Flag(uint8_t b) { return b <= 1; }
}  // namespace

void KvPopulationEncode(const KvPopulation *pop, uint8_t *image) {
  std::memset(image, 0, KV_POPULATION_RECORD_SIZE);
  std::memcpy(image, "KVPOP64", 7);
  image[7] = 1;
  KvPut64(image + 8, pop->population);
  KvPut64(image + 16, pop->previous);
  KvPut64(image + 24, uint64_t(pop->change));
  KvPut64(image + 32, pop->residential);
  KvPut64(image + 40, pop->second);
  KvPut64(image + 48, pop->first);
  KvPut64(image + 56, pop->history_position);
  KvPut64(image + 64, pop->history_count);
  image[72] = pop->residential_native;
  image[73] = pop->second_native;
  image[74] = pop->first_native;
  image[75] = pop->active;
  image[76] = pop->saturated;
  image[77] = pop->census;
  image[78] = uint8_t((pop->ten_million_reached ? 1 : 0) | (pop->ten_million_pending ? 2 : 0) |
                      (pop->hundred_million_reached ? 4 : 0) | (pop->hundred_million_pending ? 8 : 0));
  for (uint32_t i = 0; i < KV_POPULATION_HISTORY; ++i) KvPut64(image + kHistoryAt + 8 * i, pop->history[i]);
}

// Tests the whole image before writing a field, so a refused one leaves the record as it was.
bool KvPopulationDecode(KvPopulation *pop, const uint8_t *in, size_t length) {
  if (!pop || !in || length != KV_POPULATION_RECORD_SIZE || std::memcmp(in, "KVPOP64", 7) != 0 || in[7] != 1)
    return false;
  const uint64_t population = KvGet64(in + 8), previous = KvGet64(in + 16);
  const int64_t change = int64_t(KvGet64(in + 24));
  const uint64_t residential = KvGet64(in + 32), second = KvGet64(in + 40), first = KvGet64(in + 48);
  // Kept in 64 bits until tested; narrowed first, 2^32 + 5 would pass as 5.
  const uint64_t position = KvGet64(in + 56), count = KvGet64(in + 64);
  if (population > kKvPopulationMax || previous > kKvPopulationMax || change < -int64_t(kKvPopulationMax) ||
      change > int64_t(kKvPopulationMax) || residential > kKvPopulationMax || second > kKvPopulationMax ||
      first > kKvPopulationMax || position >= KV_POPULATION_HISTORY || count > KV_POPULATION_HISTORY)
    return false;
  for (uint32_t at = 72; at <= 77; ++at)
    if (!Flag(in[at])) return false;
  const uint8_t milestones = in[78];
  // Pending needs reached, one hundred million needs ten million reached, and only one message is
  // pending at a time. So 2, 4 and 15 are refused, while 13 means both reached and the second
  // pending.
  if (milestones != 0 && milestones != 1 && milestones != 3 && milestones != 5 && milestones != 13) return false;
  for (uint32_t i = 0; i < KV_POPULATION_HISTORY; ++i)
    if (KvGet64(in + kHistoryAt + 8 * i) > kKvPopulationMax) return false;

  pop->population = population;
  pop->previous = previous;
  pop->change = change;
  pop->residential = residential;
  pop->second = second;
  pop->first = first;
  for (uint32_t i = 0; i < KV_POPULATION_HISTORY; ++i) pop->history[i] = KvGet64(in + kHistoryAt + 8 * i);
  pop->history_position = uint32_t(position);
  pop->history_count = uint32_t(count);
  pop->residential_native = in[72];
  pop->second_native = in[73];
  pop->first_native = in[74];
  pop->active = in[75];
  pop->saturated = in[76];
  pop->census = in[77];
  pop->ten_million_reached = milestones & 1;
  pop->ten_million_pending = (milestones >> 1) & 1;
  pop->hundred_million_reached = (milestones >> 2) & 1;
  pop->hundred_million_pending = (milestones >> 3) & 1;
  std::memset(pop->reserved, 0, sizeof pop->reserved);
  return true;
}

// ---- KVPCITY ----

namespace {
// Eight bytes of magic and version, then two 8-byte hashes. Two records end at 24 + 2 x 9,680 =
// 19,384.
constexpr uint32_t kCitySlotAt = 24;
bool CityHeaderValid(const uint8_t *image) { return std::memcmp(image, "KVPCITY", 7) == 0 && image[7] == 1; }
uint64_t SlotHash(const uint8_t *sram, int slot) {
  return KvFnv1a64(sram + KvSramCitySlotStart(uint32_t(slot)), kKvSramCitySlotBytes);
}
}  // namespace

// The records stay without magic, so KvPopulationCityLoad refuses a slot that has not been saved.
void KvPopulationCitiesInit(uint8_t *image) {
  std::memset(image, 0, KV_POPULATION_CITIES_SIZE);
  std::memcpy(image, "KVPCITY", 7);
  image[7] = 1;
}

bool KvPopulationCitiesValid(const uint8_t *image, size_t length) {
  return image && length == KV_POPULATION_CITIES_SIZE && CityHeaderValid(image);
}

int KvPopulationCitySave(uint8_t *image, const uint8_t *sram, int slot, const KvPopulation *pop) {
  if (!image || !sram || !pop || slot < 0 || slot > 1) return 0;
  // Starting afresh drops both slots' records; with a valid header the other slot is kept.
  if (!CityHeaderValid(image)) KvPopulationCitiesInit(image);
  // Hashes the slot's bytes as they are now, so the battery save has to be written before this
  // call, or the load will find another hash and refuse.
  KvPut64(image + 8 + 8 * slot, SlotHash(sram, slot));
  KvPopulationEncode(pop, image + kCitySlotAt + size_t(slot) * KV_POPULATION_RECORD_SIZE);
  return 1;
}

bool KvPopulationCityLoad(KvPopulation *pop, const uint8_t *image, size_t length, const uint8_t *sram, int slot) {
  if (!pop || !sram || slot < 0 || slot > 1 || !KvPopulationCitiesValid(image, length)) return false;
  if (KvGet64(image + 8 + 8 * slot) != SlotHash(sram, slot)) return false;
  return KvPopulationDecode(pop, image + kCitySlotAt + size_t(slot) * KV_POPULATION_RECORD_SIZE,
                            KV_POPULATION_RECORD_SIZE);
}
