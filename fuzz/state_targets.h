// The machine-state targets (see state_targets.cpp); built into the fuzz targets and the
// seed writer only, since loading a save state drives the program's process-wide frame host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.h"

namespace kvfuzz {

// First byte: the board (LoROM with battery RAM, Cx4, DSP-1, SA-1, Super FX); the rest is a
// machine save chain for it, loaded through the checked load; the chip then runs a little.
bool RunSaveChainChips(const uint8_t *data, size_t size);
std::vector<Seed> SaveChainChipsSeeds();
// A save-state file loaded into a running machine; a refused file must leave it unchanged.
void PrepareSaveState();
bool RunSaveState(const uint8_t *data, size_t size);
// The battery RAM of the machine the state targets load into (the game's own: 32 KiB).
uint32_t SaveStateBatteryRamBytes();
std::vector<Seed> SaveStateSeeds();
// The world block of a version-4 save state: the input follows a valid state of the running
// machine; an input whose version byte names a world version is laid over that version's
// size of zero bytes.
bool RunStateWorld(const uint8_t *data, size_t size);
std::vector<Seed> StateWorldSeeds();

}  // namespace kvfuzz
