// The simulation's entry points before their stages exist: every native lane and kernel
// declines (0 cycles, false, null) and changes nothing, so the game's own code runs. The
// small pure pieces (the refresh clocks, the
// population class, the menu row positions) are the real ones. Each stage replaces its
// part of this file as it is built.
#include <cstdio>
#include <cstring>

#include "program/runtime.h"
#include "sim/sim_services.h"

// ---- Small pure services -----------------------------------------------------------------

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


// ---- Lanes and kernels that decline --------------------------------------------------------

void arm_scenario_event(int, int, const char *name) {
  std::fprintf(stderr, "[menu] %s: scenario events are not in this build\n", name ? name : "scenario event");
}
void brief_put(uint16_t *, int, int, const char *, uint16_t, uint16_t) {}

bool KvCitySetupFont(uint8_t *, const uint8_t *, size_t) { return false; }
bool KvCitySetupRomRead(const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint32_t, uint8_t *) { return false; }
void KvCitySetupStep(Interp816 *, uint8_t *, int) {}



bool KvJourneyExpand(KvWorld *, uint8_t *, KvPopulation *) { return false; }
void KvJourneyMenuFrame(uint16_t *, uint16_t) {}
void KvJourneyMenuInit(const uint8_t *, uint32_t) {}
bool KvJourneyMenuPresent(uint16_t *, const uint8_t *, bool) { return false; }
bool KvJourneyMenuRead(uint32_t, uint8_t, uint8_t *) { return false; }
bool KvJourneyMessageRead(int, uint32_t, uint8_t *) { return false; }
void KvJourneyObservePopulation(KvWorld *, KvPopulation *) {}

void KvMarsScenarioCard(uint16_t *, uint16_t, const uint8_t *) {}
bool KvMarsScenarioGenerate(KvWorld *, KvPopulation *, uint8_t *, const uint8_t *, uint32_t) { return false; }
void KvMarsScenarioInspect(const KvWorld *, const KvPopulation *, const uint8_t *, const uint8_t *, KvMarsScenarioStats *) {}
bool KvMarsScenarioMessageRead(const KvWorld *, uint32_t, uint8_t *) { return false; }
void KvMarsScenarioObserve(KvWorld *, KvPopulation *, uint8_t *, const uint8_t *) {}
void KvMarsScenarioSelectorStep(Interp816 *, uint8_t *, bool) {}
void KvMarsScenarioStep(KvWorld *, KvPopulation *, Interp816 *, uint8_t *, const uint8_t *) {}


void KvSavedCityMenuFont(uint16_t *, const uint8_t *, const uint8_t *, uint16_t, bool, bool) {}

bool KvScenarioEventArm(KvScenarioEvent *, uint8_t *, KvWorld *, int, int) { return false; }
bool KvScenarioEventMessageRead(const uint8_t *, uint32_t, uint8_t *) { return false; }
void KvScenarioEventStep(KvScenarioEvent *, Interp816 *, uint8_t *, KvWorld *) {}
bool KvScenarioEventTick(KvScenarioEvent *, uint8_t *) { return false; }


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



void load_duzu_card(void) {}
void load_duzu_map(void) {}
void duzu_place_card(void) {}
void duzu_write_brief_tilemap(void) {}
