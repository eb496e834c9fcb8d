// Process-wide state of the guest kernels beside the world: the ROM's per-tile property
// bytes, the field-compute callback table, the publication counters, the profile of
// bank-3 instructions the kernel dispatcher left to the translated program, and the clock
// scaling that turns guest cycles on a large world into master cycles.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

// Field-compute callbacks (a GPU job or its CPU twin). Any member may be null; a null
// callback, or a data callback that returns null, makes the caller compute on the CPU.
struct KvStencilBackend {
  void *context;
  void (*begin)(void *context, const KvWorld *world, uint32_t field);
  const uint32_t *(*data)(void *context, const KvWorld *world, uint32_t field);
  void (*crime_begin)(void *context, const KvWorld *world, uint16_t key);
  const uint32_t *(*crime_data)(void *context, const KvWorld *world, uint16_t key);
  void (*land_begin)(void *context, const KvWorld *world);
  const uint32_t *(*land_data)(void *context, const KvWorld *world);
};

inline constexpr uint32_t kKvTilePropertiesOffset = 0x184EB;

void KvWorldGuestBindRom(const uint8_t *rom, uint32_t size);
// The bound property table (1024 bytes), or null.
const uint8_t *KvWorldGuestTileProperties(void);
// The length of the bound image, 0 when none is bound. The stages that read the image they
// are handed (the cartridge's, which the host binds at start-up) read it only within this
// length. Inline: the per-cell stages test it at every cell.
extern uint32_t g_kv_guest_rom_size;
inline uint32_t KvWorldGuestRomLength(void) { return g_kv_guest_rom_size; }

void KvWorldGuestSetStencilBackend(const KvStencilBackend *backend);
const KvStencilBackend *KvWorldGuestStencilBackend(void);
uint64_t KvWorldGuestStencilCells(void);
uint64_t KvWorldGuestServiceCells(void);
uint64_t KvWorldGuestServiceGpuCells(void);
uint64_t KvWorldGuestCrimeGpuCells(void);
uint64_t KvWorldGuestLandGpuCells(void);
// For the stages that publish cells.
void KvWorldGuestAddCells(uint64_t stencil, uint64_t service, uint64_t service_gpu, uint64_t crime_gpu,
                          uint64_t land_gpu);

void KvWorldGuestInterpreterProfile(bool on);
const uint64_t *KvWorldGuestInterpreterCounts(void);
void KvWorldGuestInterpreterCount(uint16_t pc);

// True for a bank-3 PC inside the simulation's six ranges.
bool KvWorldGuestSimulationPc(uint32_t pc16);
uint32_t KvWorldGuestClockScale(const KvWorld *world, uint32_t pc24);
uint32_t KvWorldGuestCpuClockScale(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram);
uint32_t KvWorldGuestScaledCycles(uint32_t cycles, uint32_t scale, uint32_t *carry);
uint32_t KvWorldGuestMasterCycles(const KvWorld *world, uint32_t pc24, uint32_t cycles, uint32_t *carry);

