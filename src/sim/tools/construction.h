// Construction requests and jobs: one of the game's build tools applied to a list of cells
// by running the game's own tool routine ($01:8E28) on private copies of the work RAM and
// the large world, with an all-or-nothing commit over the live ones when every cell
// succeeded and the city can pay.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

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

// The guest-program hooks a construction job runs the tool routine with (blocks mode).
bool build_before(void *user, Interp816 *cpu);
bool build_after(void *user, Interp816 *cpu, uint32_t cycles);
uint32_t build_fallback(void *user, Interp816 *cpu);

bool KvConstructionPlanWorld(KvConstructionRequest *request, const KvWorld *world, uint32_t tool, int x0, int y0,
                             int x1, int y1);
bool KvConstructionPlan(KvConstructionRequest *request, uint32_t tool, int x0, int y0, int x1, int y1);
KvConstruction *KvConstructionBegin(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                                    const KvConstructionRequest *request);
bool KvConstructionStep(KvConstruction *job, uint32_t budget);
uint32_t KvConstructionCompleted(const KvConstruction *job);
int KvConstructionFinish(KvConstruction *job, uint8_t *wram, KvWorld *world, uint32_t *cost_out);
void KvConstructionFree(KvConstruction *job);
int KvConstructionCommitWorld(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                              const KvConstructionRequest *request, uint32_t *cost_out);
int KvConstructionCommit(uint8_t *wram, const uint8_t *rom, uint32_t rom_size, const KvConstructionRequest *request,
                         uint32_t *cost_out);
