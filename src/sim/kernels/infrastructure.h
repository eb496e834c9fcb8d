// The infrastructure kernel: the game's bank-3 infrastructure routines ($A493-$A6B7 and
// $A70C-$A7DF: road upkeep and look, pattern changes, the distance subroutine, object
// start) run on the stage-kernel engine on the large world. Its 32 accesses that may touch
// the map or the fields (18 table reads, 7 long loads, 7 long stores) go through the
// world's access window for the instruction. Owns, Step and InstructionStep are declared
// in kernel_services.h.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_run.h"

// The descriptor (320 sites).
const KvKernelDescriptor *KvInfrastructureDescriptor(void);
// KV_INFRASTRUCTURE_REFERENCE ("1..."): the kernel and the native infrastructure steps are off.
bool KvInfrastructureReference(void);
