// The tile lookup kernel: the game's bank-1 routine $01:C772-$C806, which looks up the map
// cell under the cursor and its three graphics words, run on the stage-kernel engine with
// the routine's own shortcuts and, on the large world, its bounds and map word taken from
// the world. Owns, Step and InstructionStep are declared in kernel_services.h.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_run.h"

// The descriptor (71 instruction sites, every width the routine runs with required).
const KvKernelDescriptor *KvTileLookupDescriptor(void);
// Whether the dispatcher's bind (KvDispatchBindRom) found the routine in the image; when it
// did not, one "[kernel decode]" line said so and the kernel declines every call.
bool KvTileLookupEnabled(void);
