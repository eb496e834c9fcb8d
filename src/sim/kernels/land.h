// The land kernel: the game's bank-3 land routine ($9CDF-$9E61 and its return at $9E8D,
// with the shared subroutine sites it calls) run on the stage-kernel engine, only on the
// large world: its map and field accesses go to the world, four subroutines are done by
// the world hook, and the tile and pollution subroutines are offered to the land stage.
// Owns, Step and InstructionStep are declared in kernel_services.h.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_run.h"

// The descriptor (177 owned sites and 6 shared subroutine sites).
const KvKernelDescriptor *KvLandDescriptor(void);
// Whether the dispatcher's bind (KvDispatchBindRom) found the routine in the image; when it
// did not, one "[kernel decode]" line said so and the kernel declines every call.
bool KvLandEnabled(void);
