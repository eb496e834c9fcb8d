// Journey growth and the added menus. A journey city starts on the game's 120 x 100 map and
// grows to 240 x 200 at 100,000 citizens and to 480 x 400 at 1,000,000, the old city kept in
// place with new land around it. The added menus ("START NEW JOURNEY", the map-size and the
// development-speed menus) are sprite text over the game's menu window; the saved-city menu
// gets a hidden "TEST CITY" entry; the city set-up gains a fourth choice and funds that
// scale with the map size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/city/population.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

void KvJourneyObservePopulation(KvWorld *world, const KvPopulation *population);
// The executor's step at a bank-$03 PC: the bookkeeping hook on the CPU, the journey told of
// the period's population at $81A3 (with a world), and where the hook replaced the game's
// population routine, its results as the game's caller expects them (Y the class, A the word
// $0BA7 - 7, carry set above 499,999 citizens, 16-bit registers) at the PC it continues at.
void KvPopulationGuestStep(KvPopulation *population, KvWorld *world, Interp816 *cpu, uint8_t *wram);
// The growth step; the new size step (1 or 2), 0 when nothing grew.
int KvJourneyExpand(KvWorld *world, uint8_t *wram, const KvPopulation *population);
// The journey message of kind 1 or 2 in the window $0F:FD00..$0F:FEFF.
bool KvJourneyMessageRead(int kind, uint32_t address, uint8_t *out);

void KvJourneyMenuInit(const uint8_t *rom, uint32_t length);
void KvMapSizeMenuSet(bool open);
void KvDevelopmentMenuSet(bool open);
bool KvMapSizeMenuActive(void);
bool KvDevelopmentMenuActive(void);
int32_t KvJourneyMenuY(int flag, int choice);
bool KvJourneyMenuRead(uint32_t address, uint8_t screen, uint8_t *out);
int KvJourneyMenuFont(uint16_t *vram);
bool KvJourneyMenuPresent(uint16_t *vram, const uint8_t *oam, bool flag);
void KvJourneyMenuFrame(uint16_t *tilemap, uint32_t base);
// The current menu's sprite list in the game's format and its text-sprite count.
const uint8_t *KvJourneyMenuList(size_t *size);
int KvJourneyMenuSprites(void);

int32_t KvSavedCityMenuY(int entry);
void KvSavedCityMenuFont(uint16_t *vram, uint8_t *oam, uint8_t *oam_high, uint16_t flags, bool show, bool reveal);

bool KvCitySetupRomRead(const uint8_t *rom, uint32_t length, const uint8_t *wram, uint32_t pc, uint32_t address,
                        uint8_t *out);
void KvCitySetupStep(Interp816 *cpu, uint8_t *wram, int size_level);
bool KvCitySetupFont(uint8_t *glyphs, const uint8_t *rom, size_t length);
// Starting funds of a set-up choice 0..3 at a map-size level 0..5.
uint32_t KvCitySetupFunds(uint32_t choice, uint32_t size_level);
