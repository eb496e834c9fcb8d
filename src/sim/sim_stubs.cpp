// The simulation's entry points before their stages exist: every native lane and kernel
// declines (0 cycles, false, null) and changes nothing, so the game's own code runs. The
// small pure pieces (the world's geometry and field table, the refresh clocks, the
// population class, the menu row positions) are the real ones. Each stage replaces its
// part of this file as it is built.
#include <cstring>

#include "program/runtime.h"
#include "sim/sim_services.h"

// ---- World geometry ----------------------------------------------------------------------

const KvWorldField KvWorldFields[KV_WORLD_FIELD_COUNT] = {
    {0x6B00, 60, 50, 120, 100, 1}, {0x76B8, 60, 50, 120, 100, 1}, {0x8270, 60, 50, 120, 100, 1},
    {0x8E28, 60, 50, 120, 100, 1}, {0x99E0, 60, 50, 120, 100, 1}, {0xA598, 15, 100, 30, 200, 1},
    {0xAB74, 30, 25, 60, 50, 1},   {0xAE62, 15, 13, 30, 25, 2},   {0xAFE8, 15, 13, 30, 25, 1},
    {0xB0AB, 15, 13, 30, 25, 1},   {0xB16E, 15, 13, 30, 25, 2},   {0xB2F4, 15, 13, 30, 25, 2},
    {0xB47A, 15, 13, 30, 25, 2},   {0xB600, 60, 50, 120, 100, 1}, {0xC1B8, 60, 50, 120, 100, 1},
    {0xCD70, 30, 25, 60, 50, 1},   {0xD05E, 15, 13, 30, 25, 2},   {0xD1E4, 5001, 1, 20001, 1, 1},
    {0xE56C, 5001, 1, 20001, 1, 1},
};

static int WorldClass(const KvWorld *world) {
  if (!world) return 1;
  if (world->size_3840) return 5;
  if (world->size_1920) return 4;
  if (world->size_960) return 3;
  if (world->size_480) return 2;
  return 1;
}

uint32_t KvWorldWidth(const KvWorld *world) { return 240u << (WorldClass(world) - 1); }
uint32_t KvWorldHeight(const KvWorld *world) { return 200u << (WorldClass(world) - 1); }

uint32_t KvWorldFieldWidth(const KvWorld *world, int slot) {
  if (slot < 0 || slot >= int(KV_WORLD_FIELD_COUNT)) return 0;
  const KvWorldField &f = KvWorldFields[slot];
  if (!world) return f.base_width;
  int cls = WorldClass(world);
  if (slot >= 17) return cls >= 3 ? 0xFFFF : f.base_width;
  return uint32_t(f.base_width) << (cls - 1);
}

uint16_t KvWorldCell(const KvWorld *world, uint32_t column, uint32_t row) {
  if (!world) return 0;
  uint32_t w = KvWorldWidth(world), h = KvWorldHeight(world);
  if (column >= w || row >= h) return 0;
  return world->tiles[size_t(row) * w + column];
}

void KvWorldReset(KvWorld *world) {
  if (world) std::memset(static_cast<void *>(world), 0, sizeof(*world));
}

uint32_t KvWorldGuestScaledCycles(uint32_t master_cycles, uint32_t scale, uint32_t *remainder) {
  if (scale < 2) return master_cycles;
  uint64_t r = remainder ? *remainder : 0;
  uint64_t total = uint64_t(master_cycles) + r;
  uint64_t div = 2ull * scale;
  if (remainder) *remainder = uint32_t(total % div);
  return uint32_t(total / div) * 2;
}

uint32_t KvWorldGuestCpuClockScale(const KvWorld *, const Interp816 *, const uint8_t *) { return 1; }

// ---- Refresh clocks ---------------------------------------------------------------------

void KvRefreshClockReset(KvRefreshClock *clock, uint64_t period) {
  if (!clock) return;
  *clock = KvRefreshClock{};
  clock->period = (period ? period : 1) * 2;
}

void KvRefreshClockObserve(KvRefreshClock *clock, uint64_t frame) {
  if (!clock) return;
  if (clock->observed && frame > clock->last_observed) {
    uint64_t interval = frame - clock->last_observed;
    clock->period = interval + (clock->last_interval ? clock->last_interval : interval);
    clock->last_interval = interval;
  }
  clock->observed = 1;
  clock->last_observed = frame;
}

bool KvRefreshClockDue(KvRefreshClock *clock, uint64_t frame, int rate) {
  if (!clock) return false;
  if (rate <= 1) {
    clock->active = 0;
    clock->accumulator = 0;
    return false;
  }
  if (clock->period == 0) clock->period = 400;
  if (clock->active && clock->last_rate == rate && frame >= clock->last_due) {
    clock->accumulator += (frame - clock->last_due) * 2 * uint64_t(rate);
    clock->last_due = frame;
    if (clock->accumulator < clock->period) return false;
    clock->accumulator %= clock->period;
    return true;
  }
  clock->active = 1;
  clock->last_due = frame;
  clock->last_rate = rate;
  clock->accumulator = 0;
  return true;
}

static uint64_t SpeedPeriod(int game_speed) { return game_speed == 0 ? 800 : game_speed == 1 ? 400 : 200; }

void KvPowerRefreshReset(KvPowerRefresh *refresh) {
  if (!refresh) return;
  std::memset(static_cast<void *>(refresh), 0, sizeof(*refresh));
  refresh->cells = 12000;
  refresh->last_game_speed = -1;
  KvRefreshClockReset(&refresh->clock, 200);
}

void KvPowerRefreshObserve(KvPowerRefresh *refresh, uint64_t frame, int game_speed) {
  if (!refresh) return;
  if (game_speed != refresh->last_game_speed) {
    refresh->last_game_speed = game_speed;
    KvRefreshClockReset(&refresh->clock, SpeedPeriod(game_speed));
  }
  KvRefreshClockObserve(&refresh->clock, frame);
}

bool KvPowerRefreshRestore(KvPowerRefresh *, uint8_t *, KvWorld *, const uint8_t *, uint32_t, uint64_t) {
  return false;
}
bool KvPowerRefreshStep(KvPowerRefresh *, uint8_t *, KvWorld *, const uint8_t *, uint32_t, uint64_t, int, int) {
  return false;
}

// ---- Small pure services -----------------------------------------------------------------

uint16_t KvPopulationClass(uint64_t population) {
  static const uint64_t kThresholds[5] = {2000, 10000, 50000, 100000, 500000};
  uint16_t c = 0;
  while (c < 5 && population >= kThresholds[c]) c++;
  return c;
}

static bool s_map_size_menu, s_development_menu;
bool KvMapSizeMenuActive(void) { return s_map_size_menu; }
bool KvDevelopmentMenuActive(void) { return s_development_menu; }
void KvMapSizeMenuSet(bool open) {
  s_map_size_menu = open;
  if (open) s_development_menu = false;
}
void KvDevelopmentMenuSet(bool open) {
  s_development_menu = open;
  if (open) s_map_size_menu = false;
}

int32_t KvJourneyMenuY(int menu_flag, int row) {
  if (s_map_size_menu || s_development_menu) return row == 0 ? 90 : 97 + 17 * row;
  return 24 * row + (menu_flag ? 100 : 88);
}

int32_t KvSavedCityMenuY(int row) { return 132 + 32 * row; }

void KvDevelopmentReset(KvDevelopment *development) {
  if (development) *development = KvDevelopment{};
}

// ---- Lanes and kernels that decline --------------------------------------------------------

void arm_scenario_event(int, int, const char *) {}
void brief_put(uint16_t *, int, int, const char *, uint16_t, uint16_t) {}
bool build_before(void *, Interp816 *) { return false; }
bool build_after(void *, Interp816 *, uint32_t) { return false; }
uint32_t build_fallback(void *, Interp816 *cpu) { return cpu ? KvProgramExecute(cpu) : 0; }

bool KvCitySetupFont(uint8_t *, const uint8_t *, size_t) { return false; }
bool KvCitySetupRomRead(const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint32_t, uint8_t *) { return false; }
void KvCitySetupStep(Interp816 *, uint8_t *, int) {}

void KvClipboardClear(KvClipboard *clipboard) {
  if (clipboard) *clipboard = KvClipboard{};
}
bool KvClipboardCopy(KvClipboard *, uint8_t *, KvWorld *, const uint8_t *, uint32_t, int, int, int, int) {
  return false;
}
int KvClipboardPaste(KvClipboard *, uint8_t *, KvWorld *, const uint8_t *, uint32_t, int, int) { return 2; }

KvConstruction *KvConstructionBegin(uint8_t *, KvWorld *, const uint8_t *, uint32_t, const KvConstructionRequest *) {
  return nullptr;
}
uint32_t KvConstructionCompleted(const KvConstruction *) { return 0; }
int KvConstructionFinish(KvConstruction *, uint8_t *, KvWorld *, uint32_t *cost_out) {
  if (cost_out) *cost_out = 0;
  return 2;
}
void KvConstructionFree(KvConstruction *) {}
bool KvConstructionPlanWorld(KvConstructionRequest *, const KvWorld *, uint32_t, int, int, int, int) { return false; }
void KvConstructionPrimeFields(uint8_t *, const uint8_t *, uint32_t) {}
bool KvConstructionRefreshPower(uint8_t *, KvWorld *, const uint8_t *, uint32_t) { return false; }
bool KvConstructionStep(KvConstruction *, uint32_t) { return true; }

KvDevelopmentBatches *KvDevelopmentBatchesCreate(void) { return nullptr; }
void KvDevelopmentBatchesObserve(KvDevelopmentBatches *, KvWorld *, Interp816 *, uint8_t *) {}
void KvDevelopmentBatchesReset(KvDevelopmentBatches *) {}
uint32_t KvDevelopmentBatchesRun(KvDevelopmentBatches *, KvWorld *, uint8_t *, const uint8_t *, uint32_t, uint64_t,
                                 double, int, int, KvCounterFn, uint64_t, KvGuestStepFn) {
  return 0;
}
uint64_t KvDevelopmentBatchesZones(const KvDevelopmentBatches *) { return 0; }
uint64_t KvDevelopmentBatchesAttempts(const KvDevelopmentBatches *) { return 0; }
uint64_t KvDevelopmentBatchesPasses(const KvDevelopmentBatches *) { return 0; }
void KvDevelopmentBatchesDestroy(KvDevelopmentBatches *) {}
uint32_t KvDevelopmentNativeBatch(KvDevelopment *, KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) {
  return 0;
}
void KvDevelopmentSetProfileClock(KvCounterFn, uint64_t) {}
void KvDevelopmentReportProfile(FILE *) {}
uint16_t KvDevelopmentStepWorld(KvDevelopment *, KvWorld *, uint8_t *, uint16_t pc, uint16_t, uint16_t, int) {
  return pc;
}

bool KvJourneyExpand(KvWorld *, uint8_t *, KvPopulation *) { return false; }
void KvJourneyMenuFrame(uint16_t *, uint16_t) {}
void KvJourneyMenuInit(const uint8_t *, uint32_t) {}
bool KvJourneyMenuPresent(uint16_t *, const uint8_t *, bool) { return false; }
bool KvJourneyMenuRead(uint32_t, uint8_t, uint8_t *) { return false; }
bool KvJourneyMessageRead(int, uint32_t, uint8_t *) { return false; }
void KvJourneyObservePopulation(KvWorld *, KvPopulation *) {}

void KvMarsScenarioCard(uint16_t *, uint16_t, const uint8_t *) {}
bool KvMarsScenarioGenerate(KvWorld *, KvPopulation *, uint8_t *, const uint8_t *, uint32_t) { return false; }
void KvMarsScenarioInspect(const KvWorld *, const KvPopulation *, const uint8_t *, const uint8_t *, KvMarsFigures *) {}
bool KvMarsScenarioMessageRead(const KvWorld *, uint32_t, uint8_t *) { return false; }
void KvMarsScenarioObserve(KvWorld *, KvPopulation *, uint8_t *, const uint8_t *) {}
void KvMarsScenarioSelectorStep(Interp816 *, uint8_t *, bool) {}
void KvMarsScenarioStep(KvWorld *, KvPopulation *, Interp816 *, uint8_t *, const uint8_t *) {}

uint32_t KvMathBatchStep(Interp816 *, uint8_t *, uint32_t) { return 0; }
bool KvMathDivideOwns(uint32_t) { return false; }
uint32_t KvMathInstructionStep(Interp816 *, uint8_t *) { return 0; }
bool KvMathRngOwns(uint32_t) { return false; }

KvPopulationCensus *KvPopulationCensusCreate(void) { return nullptr; }
void KvPopulationCensusDestroy(KvPopulationCensus *) {}
void KvPopulationCitiesInit(uint8_t *) {}
bool KvPopulationCitiesValid(const uint8_t *, size_t) { return false; }
bool KvPopulationCityLoad(KvPopulation *, const uint8_t *, size_t, const uint8_t *, int) { return false; }
void KvPopulationCitySave(uint8_t *, const uint8_t *, int, const KvPopulation *) {}
bool KvPopulationDecode(KvPopulation *, const uint8_t *, size_t) { return false; }
void KvPopulationEncode(const KvPopulation *, uint8_t *buffer) {
  if (buffer) std::memset(buffer, 0, KV_POPULATION_RECORD_SIZE);
}
void KvPopulationImport(KvPopulation *, const uint8_t *) {}
bool KvPopulationMilestoneRead(const KvPopulation *, uint32_t, uint8_t *) { return false; }
void KvPopulationMirror(const KvPopulation *, uint8_t *) {}
int KvPopulationMusicMilestone(const KvPopulation *) { return 0; }
bool KvPopulationQueueMilestone(KvPopulation *, uint8_t *) { return false; }
void KvPopulationRefreshCached(KvPopulationCensus *, KvPopulation *, uint8_t *, const KvWorld *, const uint8_t *,
                               uint32_t) {}
void KvPopulationRefreshLive(KvPopulation *, uint8_t *, const KvWorld *, const uint8_t *, uint32_t) {}
void KvPopulationReport(const KvPopulation *, uint8_t *, int) {}
void KvPopulationSet(KvPopulation *, uint8_t *, uint64_t) {}
uint16_t KvPopulationStep(KvPopulation *, uint8_t *, uint16_t pc, uint16_t) { return pc; }

void KvSavedCityMenuFont(uint16_t *, const uint8_t *, const uint8_t *, uint16_t, bool, bool) {}

bool KvScenarioEventArm(KvScenarioEvent *, uint8_t *, KvWorld *, int, int) { return false; }
bool KvScenarioEventMessageRead(const uint8_t *, uint32_t, uint8_t *) { return false; }
void KvScenarioEventStep(KvScenarioEvent *, Interp816 *, uint8_t *, KvWorld *) {}
bool KvScenarioEventTick(KvScenarioEvent *, uint8_t *) { return false; }

uint32_t KvSpriteInstructionStep(Interp816 *, uint8_t *) { return 0; }
uint32_t KvSpriteStep(Interp816 *, uint8_t *, uint32_t) { return 0; }

void KvTestCityConfigureStart(uint8_t *) {}
bool KvTestCityDecode(const uint8_t *, size_t, KvWorld *, KvPopulation *) { return false; }
bool KvTestCityEncode(uint8_t *, size_t, const uint8_t *, const KvWorld *, const KvPopulation *) { return false; }
bool KvTestCityGenerate(KvWorld *, KvPopulation *, uint8_t *, const uint8_t *, uint32_t, int, int, void *) {
  return false;
}
const uint8_t *KvTestCityNativeSave(const uint8_t *, size_t) { return nullptr; }
size_t KvTestCityRecordSize(void) { return 0; }
void KvTestCityRepairName(uint8_t *) {}
void KvTestCityRepairWires(KvWorld *, uint8_t *, const uint8_t *, uint32_t) {}

uint32_t KvWaitInstructionStep(Interp816 *, uint8_t *) { return 0; }
bool KvWaitOwns(uint32_t) { return false; }
uint32_t KvWaitStep(Interp816 *, uint8_t *, uint32_t) { return 0; }
uint32_t KvWaitDriverStep(Interp816 *, uint8_t *, uint32_t) { return 0; }

void KvWorldApplyMapNumber(KvWorld *, uint32_t) {}
void KvWorldCitiesInit(uint8_t *) {}
size_t KvWorldCitiesSize(void) { return 0; }
bool KvWorldCitiesUpgrade(uint8_t *, const uint8_t *, size_t) { return false; }
bool KvWorldCityLoad(KvWorld *, const uint8_t *, size_t, const uint8_t *, int) { return false; }
bool KvWorldCitySave(uint8_t *, const uint8_t *, int, const KvWorld *) { return false; }
bool KvWorldDecode(KvWorld *, const uint8_t *, size_t) { return false; }
bool KvWorldEncode(const KvWorld *, uint8_t *, size_t) { return false; }
size_t KvWorldEncodedSize(void) { return 0; }
void KvWorldGenerate(KvWorld *, KvMapgenPrng *) {}
void KvWorldGenerateHuge(KvWorld *, KvMapgenPrng *) {}
void KvWorldGenerateLand(KvWorld *, int, KvMapgenPrng *, int, int) {}
uint32_t KvWorldGuestBatchStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t, uint32_t) { return 0; }
void KvWorldGuestBeginPrepared(KvWorldGuest *, KvWorld *, Interp816 *, const uint8_t *, uint32_t) {}
void KvWorldGuestBindRom(const uint8_t *, uint32_t) {}
uint32_t KvWorldGuestFastStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
uint32_t KvWorldGuestHouseSiteStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t, uint32_t) {
  return 0;
}
uint32_t KvWorldGuestHousingStep(KvWorld *, Interp816 *, uint8_t *, uint32_t) { return 0; }
uint32_t KvWorldGuestInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
static uint64_t s_interpreter_counts[65536];
void KvWorldGuestInterpreterProfile(bool) {}
const uint64_t *KvWorldGuestInterpreterCounts(void) { return s_interpreter_counts; }
bool KvWorldGuestRead(const KvWorldGuest *, uint32_t, uint8_t *) { return false; }
uint64_t KvWorldGuestStencilCells(void) { return 0; }
uint64_t KvWorldGuestServiceCells(void) { return 0; }
uint64_t KvWorldGuestServiceGpuCells(void) { return 0; }
uint64_t KvWorldGuestCrimeGpuCells(void) { return 0; }
uint64_t KvWorldGuestLandGpuCells(void) { return 0; }
void KvWorldGuestSetStencilBackend(const KvStencilBackend *) {}
void KvWorldGuestStepPrepared(KvWorld *, Interp816 *, uint8_t *) {}
void KvWorldGuestVehiclesPrepared(KvWorld *, Interp816 *, uint8_t *, uint8_t) {}
bool KvWorldGuestWrite(KvWorldGuest *, uint32_t, uint8_t) { return false; }
void KvWorldMirror(const KvWorld *, uint8_t *) {}
void KvWorldYearMirror(const KvWorld *, uint8_t *) {}

void load_duzu_card(void) {}
void load_duzu_map(void) {}
void duzu_place_card(void) {}
void duzu_write_brief_tilemap(void) {}
