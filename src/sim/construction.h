// Construction requests and jobs: one of the game's build tools applied to a list of cells
// by running the game's own tool routine ($01:8E28) on private copies of the work RAM and
// the large world, with an all-or-nothing commit over the live ones when every cell
// succeeded and the city can pay.
#pragma once

#include <cstdint>

#include "sim/world/world.h"

struct KvConstructionRequest;
struct KvConstruction;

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
