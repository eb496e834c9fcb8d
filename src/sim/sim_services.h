// Native city simulation: the operations and records the host calls and reads.
//
// The large world, the population record, the development override, the refresh clocks
// and the construction request are the records the host owns one instance of; their
// field order is the one the save state and the host's hooks rely on. Until a stage of
// the simulation is built its entry points decline (0 cycles, false, null) and change
// nothing, so the translated program runs the game's own code instead (sim_stubs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "program/blocks.h"
#include "snes/cpu.h"

struct KvMapgenPrng;

// ---- Large world ------------------------------------------------------------------------

enum : uint32_t {
  KV_WORLD_MAX_W = 3840,
  KV_WORLD_MAX_H = 3200,
  KV_WORLD_MAX_CELLS = KV_WORLD_MAX_W * KV_WORLD_MAX_H,  // 12,288,000
  KV_WORLD_FIELD_COUNT = 19,
  KV_WORLD_FIELD_SLOT = 3072000,  // bytes of one field slot (room for its largest size)
};

// The large world that stands in for the game's 120 x 100 map. An all-zero record is "no
// large world". Header fields in their order; then the tile array (one u16 per cell: bits
// 0-9 tile number, bit 15 powered) and the field storage.
struct KvWorld {
  uint8_t active;             // 1: a large world is in use
  uint8_t size_480;           // at least 480 x 400
  uint8_t size_960;           // at least 960 x 800
  uint8_t size_1920;          // at least 1920 x 1600
  uint8_t size_3840;          // 3840 x 3200 (none set: 240 x 200)
  uint8_t test_city;          // 0 or 1
  uint8_t development_speed;  // 0, 1, 3, 5, 10, 20 or 50
  uint8_t land_type;          // 0-8
  uint32_t year;              // 0: the guest's year word is the year
  uint16_t scenario_score;    // 0-1000
  uint8_t scenario_state;     // 0 none, 1 Mars running, 2 won, 3 lost
  uint8_t scenario_months;    // 0-61
  uint8_t scenario_good_months;
  uint8_t scenario_outcome;
  uint8_t scenario_flag;
  uint8_t scan_order;         // 1: permuted cell scan
  uint16_t scan_column, scan_row;
  uint16_t centre_column, centre_row;
  uint8_t centre_valid;
  uint8_t journey_mode;
  uint8_t journey_flag;       // journey-message flag
  uint8_t journey_hold;
  uint8_t journey_level;      // 0-2
  uint8_t journey_message;    // journey-message number
  uint16_t cells[6];          // three (column, row) pairs in world cells
  uint32_t tile_cursor[4];    // byte offsets into the tile array, 0xFFFFFFFF outside
  uint32_t block_index[3];    // current block at 2 x 2, 4 x 4 and 8 x 8 granularity
  uint32_t field_index;       // running byte position inside a field overlay
  uint16_t tiles[KV_WORLD_MAX_CELLS];
  uint8_t fields[KV_WORLD_FIELD_COUNT][KV_WORLD_FIELD_SLOT];
};

// One field overlay of the world: the game's copy in WRAM bank $7F (offset, row length,
// row count; 0 rows = no game copy).
struct KvWorldField {
  uint16_t guest_offset;
  uint16_t guest_width;
  uint16_t guest_height;
  uint16_t base_width;
  uint16_t base_height;
  uint8_t element_size;
};
extern const KvWorldField KvWorldFields[KV_WORLD_FIELD_COUNT];

// The guest memory window over the world (one host instance `s_world_guest`); zeroed =
// inactive.
struct KvWorldGuest {
  uint8_t active;
  uint8_t bank;
  uint16_t pad;
  uint32_t base;    // first guest address of the window
  uint32_t length;  // bytes
  uint8_t *data;    // world bytes behind the window
};

// GPU field backend handed to the kernels (null functions: the CPU path).
struct KvStencilBackend {
  void *user;
  bool (*begin)(void *user, const KvWorld *world, const uint8_t *wram);
  bool (*data)(void *user, uint8_t *out, size_t length);
  bool (*crime_begin)(void *user, const KvWorld *world, const uint8_t *wram);
  bool (*crime_data)(void *user, uint8_t *out, size_t length);
  bool (*land_begin)(void *user, const KvWorld *world, const uint8_t *wram);
  bool (*land_data)(void *user, uint8_t *out, size_t length);
};

// ---- Population --------------------------------------------------------------------------

enum : uint32_t {
  KV_POPULATION_HISTORY = 1200,
  KV_POPULATION_RECORD_SIZE = 9680,    // KVPOP64 image
  KV_POPULATION_CITIES_SIZE = 19384,   // KVPCITY image
};
inline constexpr uint64_t kKvPopulationMax = 9999999999999ull;

struct KvPopulation {
  uint64_t population;
  uint64_t previous;
  uint64_t residential;
  uint64_t second;
  uint64_t first;
  int64_t change;
  uint64_t history[KV_POPULATION_HISTORY];
  uint32_t history_position;
  uint32_t history_count;
  uint8_t residential_native, second_native, first_native;
  uint8_t active;
  uint8_t saturated;
  uint8_t census;  // the census supplies the population (census-valid flag)
  uint8_t ten_million_reached;
  uint8_t ten_million_shown;
  uint8_t hundred_million_reached;
  uint8_t hundred_million_shown;
  uint8_t reserved[6];
};

struct KvPopulationCensus;     // census cache (opaque)
struct KvDevelopmentBatches;   // whole-map development batch state (opaque)

// ---- Development override -----------------------------------------------------------------

// The host's development lane record; 40 bytes, written to a save state field by field.
struct KvDevelopment {
  uint16_t routine;       // entry PC of the repeated zone routine (0 when idle)
  uint16_t exit_pc;
  uint16_t reentry_pc;
  uint16_t skip_from_pc;
  uint16_t result_pc;
  uint16_t map_offset;
  uint16_t entry_d;
  uint16_t entry_s;
  int32_t remaining;      // runs still to make (at most 50); 0 = idle
  uint8_t repeating;      // active flag
  uint8_t pad[3];
  uint64_t runs;
  uint64_t repeats;       // batch counter the host adds to
};
static_assert(sizeof(KvDevelopment) == 40, "the development record is 40 bytes");

// ---- Refresh clocks ------------------------------------------------------------------------

struct KvRefreshClock {
  uint64_t period;         // half frames (period x 2); 0 is taken as 400
  uint64_t last_observed;  // frame number
  uint64_t last_interval;
  uint64_t last_due;
  uint64_t accumulator;
  int32_t last_rate;
  uint8_t observed;
  uint8_t active;
};

enum : uint32_t { KV_POWER_BITMAP_BYTES = KV_WORLD_MAX_CELLS / 8, KV_POWER_CHUNKS = 48000 };

// The power refresh state; its first field is its clock (whose first field is the doubled
// period).
struct KvPowerRefresh {
  KvRefreshClock clock;
  uint8_t bitmap[KV_POWER_BITMAP_BYTES];
  uint8_t cache[2][KV_POWER_BITMAP_BYTES];
  uint8_t cache_valid[2];
  uint64_t rebuilds;
  uint64_t cache_hits;
  uint16_t tile_copy[KV_WORLD_MAX_CELLS];
  uint64_t seen_revision[KV_POWER_CHUNKS];
  uint64_t published_revision[KV_POWER_CHUNKS];
  uint8_t relevant[KV_POWER_CHUNKS];
  uint32_t relevant_count;
  uint8_t differ[KV_POWER_CHUNKS];
  uint32_t differ_count;
  uint32_t cells;
  int32_t last_game_speed;
  uint8_t valid, world, size, policy;
};

// ---- Construction, clipboard, scenarios ----------------------------------------------------

struct KvConstructionCell {
  int32_t x, y;
};
// A build-tool request: tool, cell count, then that many cells. The host's instance is large
// enough for the largest map.
struct KvConstructionRequest {
  uint32_t tool;
  uint32_t count;
  KvConstructionCell cells[KV_WORLD_MAX_CELLS];
};
struct KvConstruction;  // a running construction job (opaque)

struct KvClipboard {
  uint32_t width, height;
  uint32_t cells;   // non-zero: something to paste
  uint16_t *data;   // tile words, width x height
  uint32_t *prices;
  uint64_t cost;
};

struct KvScenarioEvent {
  uint8_t armed;
  uint8_t type;
  uint16_t duration;
  uint16_t saved[3];  // the guest's three scenario words
  uint16_t start_word;
};

// The extra scenario's goal figures (held in the renderer state).
struct KvMarsFigures {
  uint32_t score;
  uint32_t months;
  uint32_t good_months;
  uint32_t pollution;
  uint64_t population;
  uint32_t state;
};

typedef uint64_t (*KvCounterFn)(void);
typedef uint32_t (*KvGuestStepFn)(Interp816 *cpu);

// ---- Operations ---------------------------------------------------------------------------

void arm_scenario_event(int event_index, int countdown, const char *name);
void brief_put(uint16_t *tilemap, int row, int column, const char *text, uint16_t first_base, uint16_t second_base);
bool build_before(void *user, Interp816 *cpu);
bool build_after(void *user, Interp816 *cpu, uint32_t cycles);
uint32_t build_fallback(void *user, Interp816 *cpu);

bool KvCitySetupFont(uint8_t *destination, const uint8_t *data, size_t length);
bool KvCitySetupRomRead(const uint8_t *rom, uint32_t rom_size, const uint8_t *wram, uint32_t kpc, uint32_t address,
                        uint8_t *out);
void KvCitySetupStep(Interp816 *cpu, uint8_t *wram, int size_class);

void KvClipboardClear(KvClipboard *clipboard);
bool KvClipboardCopy(KvClipboard *clipboard, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                     int x0, int y0, int x1, int y1);
int KvClipboardPaste(KvClipboard *clipboard, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                     int x, int y);

KvConstruction *KvConstructionBegin(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                                    const KvConstructionRequest *plan);
uint32_t KvConstructionCompleted(const KvConstruction *job);
int KvConstructionFinish(KvConstruction *job, uint8_t *wram, KvWorld *world, uint32_t *cost_out);
void KvConstructionFree(KvConstruction *job);
bool KvConstructionPlanWorld(KvConstructionRequest *request, const KvWorld *world, uint32_t tool, int x0, int y0,
                             int x1, int y1);
void KvConstructionPrimeFields(uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
bool KvConstructionRefreshPower(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size);
bool KvConstructionStep(KvConstruction *job, uint32_t steps);

KvDevelopmentBatches *KvDevelopmentBatchesCreate(void);
void KvDevelopmentBatchesObserve(KvDevelopmentBatches *batches, KvWorld *world, Interp816 *cpu, uint8_t *wram);
void KvDevelopmentBatchesReset(KvDevelopmentBatches *batches);
uint32_t KvDevelopmentBatchesRun(KvDevelopmentBatches *batches, KvWorld *world, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size, uint64_t frame, double allowance_ms, int speed_factor,
                                 int limit, KvCounterFn counter, uint64_t counter_frequency, KvGuestStepFn step);
uint64_t KvDevelopmentBatchesZones(const KvDevelopmentBatches *batches);
uint64_t KvDevelopmentBatchesAttempts(const KvDevelopmentBatches *batches);
uint64_t KvDevelopmentBatchesPasses(const KvDevelopmentBatches *batches);
void KvDevelopmentBatchesDestroy(KvDevelopmentBatches *batches);
uint32_t KvDevelopmentNativeBatch(KvDevelopment *development, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                  const uint8_t *rom, uint32_t rom_size);
void KvDevelopmentReset(KvDevelopment *development);
void KvDevelopmentSetProfileClock(KvCounterFn counter, uint64_t ticks_per_second);
void KvDevelopmentReportProfile(FILE *stream);
uint16_t KvDevelopmentStepWorld(KvDevelopment *development, KvWorld *world, uint8_t *wram, uint16_t pc, uint16_t dp,
                                uint16_t sp, int speed_factor);

bool KvJourneyExpand(KvWorld *world, uint8_t *wram, KvPopulation *population);
void KvJourneyMenuFrame(uint16_t *vram, uint16_t bg3_tilemap_base);
void KvJourneyMenuInit(const uint8_t *rom, uint32_t size);
bool KvJourneyMenuPresent(uint16_t *vram, const uint8_t *oam, bool flag);
bool KvJourneyMenuRead(uint32_t address, uint8_t screen, uint8_t *out);
int32_t KvJourneyMenuY(int menu_flag, int row);
bool KvJourneyMessageRead(int message, uint32_t address, uint8_t *out);
void KvJourneyObservePopulation(KvWorld *world, KvPopulation *population);
bool KvMapSizeMenuActive(void);
bool KvDevelopmentMenuActive(void);
void KvMapSizeMenuSet(bool open);
void KvDevelopmentMenuSet(bool open);

void KvMarsScenarioCard(uint16_t *vram, uint16_t tilemap_base, const uint8_t *font);
bool KvMarsScenarioGenerate(KvWorld *world, KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                            uint32_t rom_size);
void KvMarsScenarioInspect(const KvWorld *world, const KvPopulation *population, const uint8_t *wram,
                           const uint8_t *rom, KvMarsFigures *figures);
bool KvMarsScenarioMessageRead(const KvWorld *world, uint32_t address, uint8_t *out);
void KvMarsScenarioObserve(KvWorld *world, KvPopulation *population, uint8_t *wram, const uint8_t *rom);
void KvMarsScenarioSelectorStep(Interp816 *cpu, uint8_t *wram, bool ninth);
void KvMarsScenarioStep(KvWorld *world, KvPopulation *population, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);

uint32_t KvMathBatchStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
bool KvMathDivideOwns(uint32_t pc);
uint32_t KvMathInstructionStep(Interp816 *cpu, uint8_t *wram);
bool KvMathRngOwns(uint32_t pc);

KvPopulationCensus *KvPopulationCensusCreate(void);
void KvPopulationCensusDestroy(KvPopulationCensus *census);
void KvPopulationCitiesInit(uint8_t *image);
bool KvPopulationCitiesValid(const uint8_t *buffer, size_t length);
bool KvPopulationCityLoad(KvPopulation *population, const uint8_t *image, size_t length, const uint8_t *sram,
                          int slot);
void KvPopulationCitySave(uint8_t *image, const uint8_t *sram, int slot, const KvPopulation *population);
uint16_t KvPopulationClass(uint64_t population);
bool KvPopulationDecode(KvPopulation *population, const uint8_t *buffer, size_t size);
void KvPopulationEncode(const KvPopulation *population, uint8_t *buffer);
void KvPopulationImport(KvPopulation *population, const uint8_t *wram);
bool KvPopulationMilestoneRead(const KvPopulation *population, uint32_t address, uint8_t *out);
void KvPopulationMirror(const KvPopulation *population, uint8_t *wram);
int KvPopulationMusicMilestone(const KvPopulation *population);
bool KvPopulationQueueMilestone(KvPopulation *population, uint8_t *wram);
void KvPopulationRefreshCached(KvPopulationCensus *census, KvPopulation *population, uint8_t *wram,
                               const KvWorld *world, const uint8_t *rom, uint32_t rom_size);
void KvPopulationRefreshLive(KvPopulation *population, uint8_t *wram, const KvWorld *world, const uint8_t *rom,
                             uint32_t rom_size);
void KvPopulationReport(const KvPopulation *population, uint8_t *wram, int which);
void KvPopulationSet(KvPopulation *population, uint8_t *wram, uint64_t value);
uint16_t KvPopulationStep(KvPopulation *population, uint8_t *wram, uint16_t pc, uint16_t dp);

void KvPowerRefreshObserve(KvPowerRefresh *refresh, uint64_t frame, int game_speed);
void KvPowerRefreshReset(KvPowerRefresh *refresh);
bool KvPowerRefreshRestore(KvPowerRefresh *refresh, uint8_t *wram, KvWorld *world, const uint8_t *rom,
                           uint32_t rom_size, uint64_t frame);
bool KvPowerRefreshStep(KvPowerRefresh *refresh, uint8_t *wram, KvWorld *world, const uint8_t *rom,
                        uint32_t rom_size, uint64_t frame, int speed_factor, int force);

bool KvRefreshClockDue(KvRefreshClock *clock, uint64_t frame, int rate);
void KvRefreshClockObserve(KvRefreshClock *clock, uint64_t frame);
void KvRefreshClockReset(KvRefreshClock *clock, uint64_t period);

void KvSavedCityMenuFont(uint16_t *vram, const uint8_t *oam_low, const uint8_t *oam_high, uint16_t word_0044,
                         bool saved_city_screen, bool test_city_revealed);
int32_t KvSavedCityMenuY(int row);

bool KvScenarioEventArm(KvScenarioEvent *event, uint8_t *wram, KvWorld *world, int type, int duration);
bool KvScenarioEventMessageRead(const uint8_t *wram, uint32_t address, uint8_t *out);
void KvScenarioEventStep(KvScenarioEvent *event, Interp816 *cpu, uint8_t *wram, KvWorld *world);
bool KvScenarioEventTick(KvScenarioEvent *event, uint8_t *wram);

uint32_t KvSpriteInstructionStep(Interp816 *cpu, uint8_t *wram);
uint32_t KvSpriteStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);

void KvTestCityConfigureStart(uint8_t *wram);
bool KvTestCityDecode(const uint8_t *record, size_t length, KvWorld *world, KvPopulation *population);
bool KvTestCityEncode(uint8_t *record, size_t size, const uint8_t *battery_ram, const KvWorld *world,
                      const KvPopulation *population);
bool KvTestCityGenerate(KvWorld *world, KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                        uint32_t rom_size, int size_level, int speed, void *scratch);
const uint8_t *KvTestCityNativeSave(const uint8_t *record, size_t length);
size_t KvTestCityRecordSize(void);
void KvTestCityRepairName(uint8_t *wram);
void KvTestCityRepairWires(KvWorld *world, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);

uint32_t KvWaitInstructionStep(Interp816 *cpu, uint8_t *wram);
bool KvWaitOwns(uint32_t pc);
uint32_t KvWaitStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvWaitDriverStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);

void KvWorldApplyMapNumber(KvWorld *world, uint32_t number);
uint16_t KvWorldCell(const KvWorld *world, uint32_t column, uint32_t row);
void KvWorldCitiesInit(uint8_t *image);
size_t KvWorldCitiesSize(void);
bool KvWorldCitiesUpgrade(uint8_t *image, const uint8_t *file, size_t length);
bool KvWorldCityLoad(KvWorld *world, const uint8_t *image, size_t size, const uint8_t *sram, int slot);
bool KvWorldCitySave(uint8_t *image, const uint8_t *sram, int slot, const KvWorld *world);
bool KvWorldDecode(KvWorld *world, const uint8_t *image, size_t size);
bool KvWorldEncode(const KvWorld *world, uint8_t *buffer, size_t size);
size_t KvWorldEncodedSize(void);
uint32_t KvWorldFieldWidth(const KvWorld *world, int slot);
void KvWorldGenerate(KvWorld *world, KvMapgenPrng *prng);
void KvWorldGenerateHuge(KvWorld *world, KvMapgenPrng *prng);
void KvWorldGenerateLand(KvWorld *world, int size_class, KvMapgenPrng *prng, int terrain_style, int land_type);
uint32_t KvWorldGuestBatchStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                               uint32_t budget);
void KvWorldGuestBeginPrepared(KvWorldGuest *window, KvWorld *world, Interp816 *cpu, const uint8_t *rom,
                               uint32_t rom_size);
void KvWorldGuestBindRom(const uint8_t *rom, uint32_t size);
uint32_t KvWorldGuestCpuClockScale(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram);
uint32_t KvWorldGuestFastStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
uint32_t KvWorldGuestHouseSiteStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                   uint32_t rom_size, uint32_t budget);
uint32_t KvWorldGuestHousingStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvWorldGuestInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size);
void KvWorldGuestInterpreterProfile(bool on);
const uint64_t *KvWorldGuestInterpreterCounts(void);
bool KvWorldGuestRead(const KvWorldGuest *window, uint32_t address, uint8_t *out);
uint32_t KvWorldGuestScaledCycles(uint32_t master_cycles, uint32_t scale, uint32_t *remainder);
uint64_t KvWorldGuestStencilCells(void);
uint64_t KvWorldGuestServiceCells(void);
uint64_t KvWorldGuestServiceGpuCells(void);
uint64_t KvWorldGuestCrimeGpuCells(void);
uint64_t KvWorldGuestLandGpuCells(void);
void KvWorldGuestSetStencilBackend(const KvStencilBackend *backend);
void KvWorldGuestStepPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram);
void KvWorldGuestVehiclesPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand);
bool KvWorldGuestWrite(KvWorldGuest *window, uint32_t address, uint8_t value);
void KvWorldMirror(const KvWorld *world, uint8_t *wram);
void KvWorldReset(KvWorld *world);
void KvWorldYearMirror(const KvWorld *world, uint8_t *wram);

void load_duzu_card(void);
void load_duzu_map(void);
void duzu_place_card(void);
void duzu_write_brief_tilemap(void);

// ---- Geometry helpers --------------------------------------------------------------------
// Width and height in cells of the world's size class (240 x 200 for an inactive or null
// world's class 1).
uint32_t KvWorldWidth(const KvWorld *world);
uint32_t KvWorldHeight(const KvWorld *world);
