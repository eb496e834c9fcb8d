// The transport kernel: the game's bank-3 traffic routine ($B1A5-$B42E with the shared
// subroutine sites it calls) run on the stage-kernel engine on the large world. The
// neighbour subroutine at $B370 is the native neighbour step, the traffic value's load and
// store go to field 4 of the world, and the map-bounds compares test the world's size.
// Owns, Step and InstructionStep are declared in kernel_services.h.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_run.h"

// The descriptor (273 sites).
const KvKernelDescriptor *KvTransportDescriptor(void);
