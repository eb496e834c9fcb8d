// The translated program's steering: the blocks-mode boundary sites and their install, the
// flow hooks before and after a block, the city-lane site, the development redirect and the
// decompressor's bus read.
#include "host/frame/program_hooks.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "host/frame/charging.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/music_hooks.h"
#include "program/runtime.h"
#include "render/render_services.h"
#include "sim/city/city.h"
#include "sim/routing/dispatch_entry.h"
#include "sim/world/guest_world.h"
#include "base/env_switch.h"
#include "snes/snes.h"

namespace {

// The frame's own hook sites: the steps the executor calls itself (the scenario menu's
// buttons, the music, the profile's counted addresses). The lists of the per-address hooks
// and of the vehicle tracker come with the record's hooks.
const KvHookSites *const kFrameSiteLists[] = {&kKvScenarioMenuSites, &kKvMusicHookSites, &kKvFrameProfileSites};

inline void set_bit(uint8_t *bits, uint32_t at) { bits[at >> 3] |= uint8_t(1u << (at & 7)); }

void mark(KvProgramBoundary &b, const KvHookSites &list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const KvHookSite &site = list.sites[i];
    if (site.at > 0x01FFFF) continue;  // the executor takes the steps of the other banks itself
    set_bit(b.sites, site.at);
    if (site.when == KV_HOOK_SITE_ALWAYS) set_bit(b.always, site.at);
    else b.when.push_back(site);
  }
}

// A listed site that is not always a boundary is one while the host is in its site's state.
bool conditional_site(const KvFrameHost *host, const KvProgramBoundary &b, uint32_t at) {
  for (const KvHookSite &site : b.when) {
    if (site.at != at) continue;
    if (site.when == KV_HOOK_SITE_ESCAPE_SAVE && host->escape_save_active) return true;
    if (site.when == KV_HOOK_SITE_TEST_CITY && host->world && host->world->test_city == 1) return true;
  }
  return false;
}

// The bits of the dispatcher and the frame's own sites, made once (a compile-time table
// exceeds clang's constant-evaluation limit): the boundary of a record without installed lists.
const KvProgramBoundary &base_boundary() {
  static const KvProgramBoundary *base = [] {
    auto *b = new KvProgramBoundary{};
    for (uint32_t pc = 0; pc < 0x10000; pc++)
      if (KvDispatchChainClaims(KV_STEP_FRAME, 0x00, uint16_t(pc)) || KvWaitOwns(uint16_t(pc))) {
        set_bit(b->sites, pc);
        set_bit(b->always, pc);
      }
    for (const KvHookSites *list : kFrameSiteLists) mark(*b, *list);
    return b;
  }();
  return *base;
}

// The boundary of a set of lists, made once for each set (installs repeat with the same lists).
const KvProgramBoundary *boundary_of(const KvHookSites *const *lists, uint32_t count) {
  if (!lists || !count) return &base_boundary();
  static std::vector<std::unique_ptr<KvProgramBoundary>> made;
  for (const auto &b : made)
    if (b->lists == lists) return b.get();
  auto b = std::make_unique<KvProgramBoundary>(base_boundary());
  b->lists = lists;
  for (uint32_t i = 0; lists && i < count; ++i) mark(*b, *lists[i]);
  made.push_back(std::move(b));
  return made.back().get();
}

}  // namespace

void kv_program_install_sites(KvFrameHost *host, const KvHookSites *const *lists, uint32_t count) {
  host->hooks.sites = lists;
  host->hooks.site_lists = count;
  host->hooks.boundary = boundary_of(lists, count);
}

const KvProgramBoundary *kv_program_base_boundary() { return &base_boundary(); }

[[gnu::noinline]] bool kv_program_host_boundary_beyond(const KvFrameHost *host, const KvProgramBoundary *b, uint32_t at) {
  if (kv_program_boundary_bit(b->sites, at) && (kv_program_boundary_bit(b->always, at) || conditional_site(host, *b, at)))
    return true;
  if (at >> 16 == 0x00) return false;  // the wait kernels' addresses are in the table
  return host->scroll_repeat != 0 || KvDispatchOwns(KV_KERNEL_TILE_LOOKUP, 0x01, uint16_t(at));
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

// ---- Lane sites and the development redirect -------------------------------------------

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
