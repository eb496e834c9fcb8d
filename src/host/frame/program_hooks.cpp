#include "host/frame/program_hooks.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "host/frame/charging.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/music_hooks.h"
#include "host/frame/widescreen.h"
#include "program/runtime.h"
#include "render/render_services.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim/stages/development.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/snes.h"

namespace {

// The frame's own hook sites: the steps the executor calls itself (the vehicles, the scenario
// menu's buttons, the music, the profile's counted addresses). The per-address hooks' lists
// come with the record's hooks.
const KvHookSites *const kFrameSiteLists[] = {&kKvVehicleHookSites, &kKvScenarioMenuSites, &kKvMusicHookSites,
                                              &kKvFrameProfileSites};

// The host boundaries of banks $00 and $01 for one set of site lists, as one bit per address
// so that the test on every program-lane step is a single lookup: the fixed sites, the PCs that
// the dispatcher's step chain names in bank $00 and the wait kernels' addresses (pure
// functions of the PC); and the sites that hold only in a state of the host.
struct Boundary {
  const KvHookSites *const *lists;  // the record's lists this was built for
  uint8_t fixed[2][8192];
  std::vector<KvHookSite> conditional;
};

void mark(Boundary &b, const KvHookSites &list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const KvHookSite &site = list.sites[i];
    const uint32_t bank = site.at >> 16, pc = site.at & 0xFFFF;
    if (bank > 0x01) continue;  // the executor takes the steps of the other banks itself
    if (site.when == KV_HOOK_SITE_ALWAYS) b.fixed[bank][pc >> 3] |= uint8_t(1u << (pc & 7));
    else b.conditional.push_back(site);
  }
}

// The bits of the dispatcher and the frame's own sites, made once (a compile-time table
// exceeds clang's constant-evaluation limit).
const Boundary &base_boundary() {
  static const Boundary *base = [] {
    auto *b = new Boundary{};
    for (uint32_t pc = 0; pc < 0x10000; pc++)
      if (KvDispatchChainClaims(KV_STEP_FRAME, 0x00, uint16_t(pc)) || KvWaitOwns(uint16_t(pc)))
        b->fixed[0][pc >> 3] |= uint8_t(1u << (pc & 7));
    for (const KvHookSites *list : kFrameSiteLists) mark(*b, *list);
    return b;
  }();
  return *base;
}

// The boundary of a record's hooks, made on first use for each set of lists.
const Boundary &boundary_of(const KvFrameHooks &hooks) {
  static const Boundary *last = nullptr;
  if (last && last->lists == hooks.sites) return *last;
  static std::vector<std::unique_ptr<Boundary>> made;
  for (const auto &b : made)
    if (b->lists == hooks.sites) return *(last = b.get());
  auto b = std::make_unique<Boundary>(base_boundary());
  b->lists = hooks.sites;
  for (uint32_t i = 0; hooks.sites && i < hooks.site_lists; ++i) mark(*b, *hooks.sites[i]);
  made.push_back(std::move(b));
  return *(last = made.back().get());
}

bool conditional_site(const KvFrameHost *host, const Boundary &b, uint32_t at) {
  if (!host->escape_save_active && !(host->world && host->world->test_city == 1)) return false;
  for (const KvHookSite &site : b.conditional) {
    if (site.at != at) continue;
    if (site.when == KV_HOOK_SITE_ESCAPE_SAVE && host->escape_save_active) return true;
    if (site.when == KV_HOOK_SITE_TEST_CITY && host->world && host->world->test_city == 1) return true;
  }
  return false;
}

inline bool fixed_site(const Boundary &b, unsigned bank, uint16_t pc) { return (b.fixed[bank][pc >> 3] >> (pc & 7)) & 1; }

}  // namespace

bool kv_program_host_boundary(const Interp816 *cpu) {
  const KvFrameHost *host = kv_frame_active();
  const Boundary &b = boundary_of(host->hooks);
  const uint16_t pc = cpu->pc;
  // The tests are pure, so the cheap table lookup may come before the owners' tests.
  if (cpu->k == 0x01) {
    if (fixed_site(b, 1, pc) || conditional_site(host, b, 0x010000u | pc)) return true;
    if (KvDispatchOwns(KV_KERNEL_TILE_LOOKUP, 0x01, pc)) return true;
    return host->scroll_repeat != 0;
  }
  if (cpu->k == 0x00) return fixed_site(b, 0, pc) || conditional_site(host, b, pc);  // the wait kernels' included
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
    const uint16_t skip = KvDevelopmentBatchSkip(cpu->pc);
    if (skip != cpu->pc) return skip;
  }
  return step(1);
}

uint8_t kv_decomp_bus_read(void *user, uint32_t address) {
  (void)user;
  return snes_read(kv_frame_active()->snes, address);
}
