// Guest kernel runtime state and clock scaling.
#include "sim/world/guest_runtime.h"

#include <cstring>
#include <vector>

#include "snes/wram_word.h"

namespace {

// Keeps the process-wide state shared by the guest kernels (tile property table, stencil backend,
// work counters, PC profile) and slows the simulation's clock on large maps. A cycle count takes
// two steps: the program counter, or the caller's return address while a shared helper runs,
// decides whether the map's scale applies, then the cycles are divided by it with the remainder
// carried forward. Binding a ROM and setting a backend replace the earlier state, and nothing here
// locks it.
const uint8_t *s_tile_properties = nullptr;
KvStencilBackend s_backend{};
uint64_t s_stencil_cells, s_service_cells, s_service_gpu_cells, s_crime_gpu_cells, s_land_gpu_cells;
bool s_profile = false;
uint64_t s_profile_ops[65536];

struct Range {
  uint16_t first, last;
};
// Inclusive ranges of bank 3 addresses. The gap from $A2F5 to $A492 holds helpers that are charged
// by their caller instead.
constexpr Range kSimulationRanges[] = {{0x821D, 0x88B3}, {0x88F3, 0x90A6}, {0x90C5, 0xA2F4},
                                       {0xA493, 0xAE1B}, {0xAE25, 0xB42E}, {0xB66A, 0xB6BC}};


}  // namespace

uint32_t g_kv_guest_rom_size = 0;

// The ROM is borrowed, so it must outlive its use here. The table pointer stays null unless all
// 1024 property bytes fit.
void KvWorldGuestBindRom(const uint8_t *rom, uint32_t size) {
  g_kv_guest_rom_size = rom ? size : 0;
  s_tile_properties = rom && size > kKvTilePropertiesOffset + 1023 ? rom + kKvTilePropertiesOffset : nullptr;
}

const uint8_t *KvWorldGuestTileProperties(void) { return s_tile_properties; }

// Copies the struct; null leaves an empty backend, and either way the cell counts restart at zero.
void KvWorldGuestSetStencilBackend(const KvStencilBackend *backend) {
  s_backend = backend ? *backend : KvStencilBackend{};
  s_stencil_cells = s_service_cells = s_service_gpu_cells = s_crime_gpu_cells = s_land_gpu_cells = 0;
}

const KvStencilBackend *KvWorldGuestStencilBackend(void) { return &s_backend; }
uint64_t KvWorldGuestStencilCells(void) { return s_stencil_cells; }
uint64_t KvWorldGuestServiceCells(void) { return s_service_cells; }
uint64_t KvWorldGuestServiceGpuCells(void) { return s_service_gpu_cells; }
uint64_t KvWorldGuestCrimeGpuCells(void) { return s_crime_gpu_cells; }
uint64_t KvWorldGuestLandGpuCells(void) { return s_land_gpu_cells; }

void KvWorldGuestAddCells(uint64_t stencil, uint64_t service, uint64_t service_gpu, uint64_t crime_gpu,
                          uint64_t land_gpu) {
  s_stencil_cells += stencil;
  s_service_cells += service;
  s_service_gpu_cells += service_gpu;
  s_crime_gpu_cells += crime_gpu;
  s_land_gpu_cells += land_gpu;
}

// Switching off also clears the counts, so read them first.
void KvWorldGuestInterpreterProfile(bool on) {
  s_profile = on;
  std::memset(s_profile_ops, 0, sizeof s_profile_ops);
}
const uint64_t *KvWorldGuestInterpreterCounts(void) { return s_profile_ops; }
void KvWorldGuestInterpreterCount(uint16_t pc) {
  if (s_profile) ++s_profile_ops[pc];
}

bool KvWorldGuestSimulationPc(uint32_t pc16) {
  for (const Range &r : kSimulationRanges)
    if (pc16 >= r.first && pc16 <= r.last) return true;
  return false;
}

static uint32_t world_scale(const KvWorld *world) {
  const uint64_t cells = uint64_t(KvWorldWidth(world)) * KvWorldHeight(world);
  // Multiply and shift that divides by 12000, rounding down: 48000 cells give 4, and fewer than
  // 12000 give 0, which the scaling treats as unscaled.
  return uint32_t((cells * 22906493ull) >> 38);
}

uint32_t KvWorldGuestClockScale(const KvWorld *world, uint32_t pc24) {
  if (!world || !world->active || (pc24 >> 16) != 3 || !KvWorldGuestSimulationPc(pc24 & 0xFFFF)) return 1;
  return world_scale(world);
}

uint32_t KvWorldGuestCpuClockScale(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  if (!world || !cpu || cpu->k != 3 || !(world->active & 1)) return 1;
  const uint32_t pc = cpu->pc;
  if (KvWorldGuestSimulationPc(pc)) return world_scale(world);
  if (cpu->e || cpu->d || !wram) return 1;
  // In the first 20 bytes of each helper the return address moves from the stack to A, then Y,
  // then back under further pushes, so its place depends on the offset d.
  static constexpr uint16_t kStarts[4] = {0xA2F5, 0xA350, 0xA3CF, 0xA421};
  int32_t slot = -1;          // stack offset from S, or -1
  int64_t direct = -1;        // return address taken directly
  for (uint16_t start : kStarts) {
    if (pc < start || pc >= uint32_t(start) + 20) continue;
    const uint32_t d = pc - start;
    if (d <= 2) slot = 1;
    else if (d == 3) direct = uint16_t(cpu->a + 1);
    else if (d <= 8) direct = uint16_t(cpu->y + 1);
    else if (d <= 11) slot = 1;
    else if (d == 12) slot = 3;
    else slot = 5;
  }
  if ((pc >= 0xA309 && pc <= 0xA34E) || (pc >= 0xA364 && pc <= 0xA3CD) || (pc >= 0xA3E3 && pc <= 0xA41F) ||
      (pc >= 0xA435 && pc <= 0xA491)) {
    // Past the entry code the return address sits at S+3 until the helper's last byte, where it is
    // back at S+1.
    slot = 3;
    direct = -1;
  }
  if (pc == 0xA34F || pc == 0xA3CE || pc == 0xA420 || pc == 0xA492) {
    slot = 1;
    direct = -1;
  }
  uint32_t address;
  if (slot >= 0) {
    const uint32_t s = uint32_t(cpu->sp) + uint32_t(slot);
    if (s < 1 || s > 8190) return 1;
    // JSR pushes the address of its own last byte, so adding 1 gives the caller's next
    // instruction.
    address = uint16_t(kv_wram_word(wram, s) + 1);
  } else if (direct >= 0) {
    address = uint32_t(direct);
  } else {
    return 1;
  }
  return KvWorldGuestClockScale(world, 0x030000u | address);
}

uint32_t KvWorldGuestScaledCycles(uint32_t cycles, uint32_t scale, uint32_t *carry) {
  if (scale < 2) return cycles;
  const uint64_t t = uint64_t(cycles) + (carry ? *carry : 0);
  // The result is always even and the carry stays below twice the scale. With scale 4, 30 cycles
  // give 6 and carry 6; the next 30 make 36, giving 8 and carry 4.
  const uint64_t result = 2 * (t / (2ull * scale));
  if (carry) *carry = uint32_t(t - uint64_t(scale) * result);
  return uint32_t(result);
}

uint32_t KvWorldGuestMasterCycles(const KvWorld *world, uint32_t pc24, uint32_t cycles, uint32_t *carry) {
  const uint32_t scale = KvWorldGuestClockScale(world, pc24);
  if (scale < 2) return cycles;
  return KvWorldGuestScaledCycles(cycles, scale, carry);
}
