#include "host/frame/program_hooks.h"

#include <cstdio>

#include "host/frame/charging.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "program/runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim/stages/development.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/snes.h"

namespace {

constexpr bool bank01_fixed(uint16_t pc) {
  switch (pc) {
    case 0x8907: case 0x8948: case 0x8976: case 0x897F:
    case 0x89A0: case 0x89A3: case 0x8D26: case 0x8D2D: case 0x8D92: case 0x8DCD:
    case 0x8B9F: case 0x8F05: case 0xA63C: case 0xE59B: case 0xA9C4: case 0xAECC:
    case 0xCC1A: case 0xCC3A: case 0xEF29: case 0xEF86: case 0xF11A: case 0xF1ED:
      return true;
    default:
      return false;
  }
}

constexpr bool bank00_fixed(uint16_t pc) {
  switch (pc) {
    case 0x80B2: case 0x80C0: case 0x90DD: case 0x90EB: case 0x90EE: case 0x9106: case 0x9108:
    case 0x9882: case 0xBAE6: case 0xBD41: case 0xC019: case 0xC0F5: case 0xC154: case 0xC798:
    case 0xD19E: case 0xD1FC: case 0xD20A:
      return true;
    default:
      return false;
  }
}

// The fixed boundaries of banks $00 (with the PCs that the dispatcher's step chain names
// in bank $00 and the wait kernels' addresses, pure functions of the PC) and $01 as one bit
// per address, so that the test on every program-lane step is a single lookup.
struct FixedBits {
  uint8_t bank[2][8192];
};

FixedBits make_fixed_bits() {
  FixedBits f{};
  for (uint32_t pc = 0; pc < 0x10000; pc++) {
    const auto p = static_cast<uint16_t>(pc);
    if (bank00_fixed(p) || KvDispatchChainClaims(KV_STEP_FRAME, 0x00, p) || KvWaitOwns(p))
      f.bank[0][pc >> 3] |= static_cast<uint8_t>(1u << (pc & 7));
    if (bank01_fixed(p)) f.bank[1][pc >> 3] |= static_cast<uint8_t>(1u << (pc & 7));
  }
  return f;
}

// Built once at start-up (a compile-time table exceeds clang's constant-evaluation limit).
const FixedBits kFixedBits = make_fixed_bits();

inline bool fixed_boundary(unsigned bank, uint16_t pc) { return (kFixedBits.bank[bank][pc >> 3] >> (pc & 7)) & 1; }

}  // namespace

bool kv_program_host_boundary(const Interp816 *cpu) {
  const KvFrameHost *host = kv_frame_active();
  const uint16_t pc = cpu->pc;
  // The tests are pure, so the cheap table lookup may come before the owners' tests.
  if (cpu->k == 0x01) {
    if (fixed_boundary(1, pc)) return true;
    if (host->escape_save_active && pc == 0xAD54) return true;
    if (KvDispatchOwns(KV_KERNEL_TILE_LOOKUP, 0x01, pc)) return true;
    return host->scroll_repeat != 0;
  }
  if (cpu->k == 0x00) {
    if (fixed_boundary(0, pc)) return true;  // the wait kernels' addresses included
    return host->world && host->world->test_city == 1 && (pc == 0xC8E0 || pc == 0xC987 || pc == 0xCA35);
  }
  return true;
}

bool kv_program_flow_before(void *user, Interp816 *cpu) {
  auto *flow = static_cast<KvFrameFlow *>(user);
  KvFrameHost *host = kv_frame_active();
  if (kv_program_host_boundary(cpu)) return false;
  if (!KvProgramAvailable(cpu)) return false;
  if (flow->count > 0) {
    if (*host->frames >= flow->stop_frame || *flow->budget < 1) return false;
    --*flow->budget;
    host->counters.steps++;
    kv_bank_profile_note(cpu->k, cpu->pc);
  }
  if (host->world) {
    KvWorldGuestStepPrepared(host->world, cpu, host->wram);
    KvWorldGuestVehiclesPrepared(host->world, cpu, host->wram, host->snes->multiplyA);
  }
  kv_note_executed_pc(static_cast<uint32_t>(cpu->k) << 16 | cpu->pc, cpu->mf, cpu->xf);
  if (host->world && host->world_guest)
    KvWorldGuestBeginPrepared(host->world_guest, host->world, cpu, host->rom, host->rom_size);
  return true;
}

bool kv_program_flow_after(void *user, Interp816 *cpu, uint32_t cycles) {
  (void)cpu;
  auto *flow = static_cast<KvFrameFlow *>(user);
  KvFrameHost *host = kv_frame_active();
  kv_frame_charge(host, static_cast<uint32_t>(cycles << 3));
  flow->count++;
  return *host->frames < flow->stop_frame && *flow->budget > 0;
}

uint32_t kv_program_flow_fallback(void *user, Interp816 *cpu) {
  (void)user;
  const uint32_t r = kv_interpreter_fallback(cpu);
  return r >= 2 ? r : 1;
}

// ---------------------------------------------------------------------------------------
// Lane sites and the development redirect

bool city_lane_site(const Interp816 *cpu) {
  if (cpu->k != 0x03 || cpu->db != 0x03 || cpu->waiting || cpu->stopped || cpu->nmiWanted) return false;
  if (cpu->irqWanted && !cpu->i) return false;
  return KvDispatchLaneSite(KV_STEP_CITY, cpu->pc);
}

uint16_t prepare_development_pc(Interp816 *cpu) {
  KvFrameHost *host = kv_frame_active();
  KvDevelopment *dev = host->development;
  if (!dev || !host->world) return cpu->pc;
  const int speed = kv_speed_factor(host->development_override, host->world->development_speed);
  auto step = [&](int factor) {
    return KvDevelopmentStepWorld(dev, host->world, host->wram, cpu->pc, cpu->dp, cpu->sp, factor);
  };
  if (!host->development_batches) return step(speed);
  if (dev->repeating == 1) {
    if (dev->remaining != 0) return step(1);
  } else {
    KvDevelopmentBatchesObserve(host->development_batches, host->world, cpu, host->wram);
    if (!(host->development_batches && dev->remaining == 0)) return step(host->development_batches ? 1 : speed);
  }
  if (cpu->k == 0x03) {
    if (cpu->pc == 0x926F) return 0x92CC;
    if (cpu->pc == 0x931B) return 0x9378;
    if (cpu->pc == 0x93D1) return 0x9447;
  }
  return step(1);
}

uint8_t kv_decomp_bus_read(void *user, uint32_t address) {
  (void)user;
  return snes_read(kv_frame_active()->snes, address);
}
