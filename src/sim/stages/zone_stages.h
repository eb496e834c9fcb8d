// Native steps of the game's zone development (bank 3) on the large world: the zone art and
// the 3 x 3 zone placement, the house count, house site and house art of residential zones,
// and the zone decisions and residential steps that the repeated development runs pass.
//
// Every step performs a stretch of guest instructions whole: it leaves the registers, flags,
// stack residue, work RAM and world exactly as the game's instructions would, stores the
// cycles of the stretch's last instruction in the CPU record and returns the guest cycles of
// the stretch. It returns 0 and changes nothing when it cannot take the stretch (a switch,
// a guard, a short budget), and the game's code then runs.
//
// Entry points (bank 3):
//   $98B8 $98DD $9906 ... $99BF  KvWorldGuestZoneArtStep        art choice, placement, returns
//   $9940 $9952 $998B            KvWorldGuestZoneReplacementStep placement entry, check, write
//   $9A3E                        KvWorldGuestHousingStep         houses among the 8 neighbours
//   $987F                        KvWorldGuestHouseSiteStep       the site test loop
//   $980E-$9847                  KvWorldGuestHouseArtStep        one house placed next to a zone
//   $9283 $932F $93ED            zone_decision                   grow, decline or leave a zone
//   $926F $931B $93D1            attempt_transport               the decline call after a failed transport test
//   $9659                        decline_empty, free_house_decline
//   $9388                        free_house_capacity
//   $961D $970B $97C9 $97DB      density_delta, house_remove, house_builder_frame, house_candidate
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

// ---- zone art and placement ----------------------------------------------------------------

// rom_size: the image's length; the self-check's reference reads the image within it.
uint32_t KvWorldGuestZoneReplacementStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                         uint32_t rom_size, uint32_t budget);
// rom_size: the image's length; the art choice declines when its table lies beyond it.
uint32_t KvWorldGuestZoneArtStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size, uint32_t budget);
// The placement with its optional self-check (KV_ZONE_VALIDATE); the CPU guards are the caller's.
uint32_t zone_replacement(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                          uint32_t budget);
// One placement step at $9940, $9952 or $998B.
uint32_t zone_replacement_impl(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// The self-check's reference: runs one instruction on the copies (the record's user is the
// kernel frame over them) and returns its cycles, 0 when it cannot. The program's own is the
// coverage stop (status 86); tests set another. Null restores it.
using KvZoneReferenceRunner = uint32_t (*)(Interp816 *cpu);
void KvZoneSetReferenceRunner(KvZoneReferenceRunner runner);

// ---- houses ---------------------------------------------------------------------------------

uint32_t KvWorldGuestHousingStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// rom_size must be 512 KiB.
uint32_t KvWorldGuestHouseSiteStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                   uint32_t rom_size, uint32_t budget);
uint32_t KvWorldGuestHouseArtStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                  uint32_t budget);
// KV_HOUSE_SITE_REFERENCE ("1..."): the house site step is off, and with it the residential
// steps that build on it.
bool KvHouseSiteReference(void);
// KV_HOUSING_REFERENCE: the house count is the game's (the density owner's tile 132 with it).
bool KvHousingReference(void);
// Whether KvWorldGuestHouseSiteStep takes a CPU in this state (its guards, without the budget:
// one pass costs at most 82 cycles, all four at most 328).
bool KvHouseSiteStepReady(const KvWorld *world, const Interp816 *cpu, const uint8_t *rom, uint32_t rom_size);

// ---- zone decisions and residential steps ------------------------------------------------------

// KV_ZONE_DECISION_REFERENCE ("1..."), for the development batch.
bool decision_reference(void);
// KV_FREE_HOUSE_REFERENCE ("1...").
bool free_house_reference(void);
uint32_t zone_decision(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
uint32_t attempt_transport(Interp816 *cpu, uint8_t *wram);
uint32_t decline_empty(Interp816 *cpu, uint8_t *wram);
uint32_t free_house_capacity(KvWorld *world, Interp816 *cpu, uint8_t *wram);
uint32_t free_house_decline(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
uint32_t density_delta(KvWorld *world, Interp816 *cpu, uint8_t *wram);
uint32_t house_remove(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
uint32_t house_builder_frame(Interp816 *cpu, uint8_t *wram);
uint32_t house_candidate(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
