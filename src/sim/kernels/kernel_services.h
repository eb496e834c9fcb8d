// Generated simulation stage kernels: ownership tests and the native steps the host's
// lanes offer guest addresses to. A kernel that is not built yet owns nothing and takes
// nothing (kernel_stubs.cpp).
#pragma once

#include <cstdint>

#include "snes/cpu.h"

struct KvWorld;

// Bank-03 power traversal ($AFFD-$B0DC, $B0E5-$B11F, $B151).
bool KvPowerTraversalOwns(uint32_t pc);
uint64_t KvPowerTraversalStageSpans(void);
uint64_t KvPowerTraversalStageClocks(void);
// Bank-03 sweep ($8297-$842E, $84C3, $84EA).
bool KvSweepOwns(uint32_t pc);
// Bank-01 tile lookup ($C772-$C806).
bool KvTileLookupOwns(uint32_t pc);
// The tile lookup natively within the budget; 0 = not taken.
uint32_t KvTileLookupStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                          uint32_t budget);
