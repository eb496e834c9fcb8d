// The two added scenarios of the game's scenario selector: Duzu (a ninth card with its own
// map file and a natively written briefing) and the Mars colony "Vizudezudovo Ruzo 2050"
// (generated natively, its goals checked every month, its outcome message served natively).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/hook_sites.h"
#include "sim/city/population.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

struct Ppu;

// ---- Duzu content ----

// One 16-byte piece of the packet patch's entry for the target $FFFFFF.
struct KvDuzuPatchPiece {
  uint32_t offset;
  uint16_t length;
  const uint8_t *bytes;
};
// Hands out the pieces of the first packet-patch entry for $FFFFFF; false when there is none.
typedef bool (*KvDuzuPatchSource)(const KvDuzuPatchPiece **pieces, uint32_t *count);

// Where the loaders look (the program's base directory with its trailing separator, may be
// null) and the packet patch they take the card's disaster line from (may be null).
void KvDuzuSetSources(const char *base_directory, KvDuzuPatchSource patch);
// The PPU and work RAM that duzu_place_card and duzu_write_brief_tilemap write.
void KvDuzuBindMachine(Ppu *ppu, uint8_t *wram);

void load_duzu_card(void);
void load_duzu_map(void);
void duzu_place_card(void);
void duzu_write_brief_tilemap(void);
// Writes one line of text into a 32 x 64 tilemap; columns past 31 and rows outside 0..63
// are dropped.
void brief_put(uint16_t *tilemap, int row, int column, const char *text, uint16_t base, uint16_t lower_base);

// The loaded card and map (null / 0 when none).
const uint16_t *KvDuzuCard(uint32_t *width, uint32_t *height);
const uint8_t *KvDuzuMap(uint32_t *length);
void KvDuzuForget(void);
// A card or map file was there but not used at its last load (not a regular file, an
// implausible size, cut short; its line is printed). Each loader clears its own part first;
// KvDuzuForget clears both.
bool KvDuzuContentIgnored(void);
// Card placement on given VRAM with the value last written to $2107.
void KvDuzuPlaceCard(uint16_t *vram, uint8_t bg1sc);
// The briefing tilemap (2,048 words at $7E:8000) of the extra scenario, or of Mars.
void KvDuzuWriteBrief(uint8_t *wram, bool mars);

// ---- Mars ----

struct KvMarsScenarioStats {
  uint32_t parks;        // cells with tile numbers 20..39
  uint32_t pollution;    // ceiling of the mean of field 2
  uint32_t hot;          // field-2 elements of 80 or more
  uint32_t blocks;       // field-2 elements
  uint32_t zones;
  uint32_t powered;
  uint64_t population;
  uint32_t months_left;
  uint8_t goals_met;
};

// The Mars map is armed from the selector's ninth position (the briefing follows it).
void KvMarsScenarioSetArmed(bool armed);
bool KvMarsScenarioArmed(void);

bool KvMarsScenarioGenerate(KvWorld *world, KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                            uint32_t rom_size);
// The inspection, the monthly check and the patches read the ROM's tile property table only
// within rom_size (a shorter image counts no zones).
void KvMarsScenarioInspect(const KvWorld *world, const KvPopulation *population, const uint8_t *wram,
                           const uint8_t *rom, uint32_t rom_size, KvMarsScenarioStats *stats);
void KvMarsScenarioObserve(KvWorld *world, const KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                           uint32_t rom_size);
// The scenario step and the selector step act at the addresses of kKvMarsScenarioSites.
extern const KvHookSites kKvMarsScenarioSites;
void KvMarsScenarioStep(KvWorld *world, const KvPopulation *population, Interp816 *cpu, uint8_t *wram,
                        const uint8_t *rom, uint32_t rom_size);
bool KvMarsScenarioMessageRead(const KvWorld *world, uint32_t address, uint8_t *out);
void KvMarsScenarioSelectorStep(Interp816 *cpu, uint8_t *wram, bool ninth_enabled);
void KvMarsScenarioCard(uint16_t *vram, uint16_t tilemap_base, const uint8_t *font);

// Pure pieces of the monthly rules.
int32_t KvMarsMonthIndex(uint32_t year, uint16_t month);  // year x 12 + month - 24,600
uint32_t KvMarsElapsedMonths(int32_t month_index);
uint32_t KvMarsMonthsLeft(int32_t month_index);
uint32_t KvMarsScore(const KvMarsScenarioStats *stats, uint32_t good_months);
// One 64 x 72 picture of 2-bit colours (one byte a pixel); draws a line of card text.
void card_text(uint8_t *picture, const uint8_t *font, int row, const char *text);
