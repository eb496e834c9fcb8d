// The PowerTraversal kernel's binding (its steps, ownership test and stage counters are in
// kernel_services.h).
#pragma once

#include <cstdint>

#include "sim/kernels/engine.h"

// The kernel's descriptor, as the game's routine is laid out.
const KvKernelDescriptor *KvPowerTraversalDescriptor(void);
// Decodes the routine from the image; false (one "[kernel decode]" line, the kernel declines
// every call) when the image is shorter than bank 3 or the decode disagrees with the descriptor.
bool KvPowerTraversalBind(const uint8_t *rom, uint32_t rom_size);
// The same with another descriptor built on the kernel's own sites (tests).
bool KvPowerTraversalBindDescriptor(const KvKernelDescriptor *descriptor, const uint8_t *rom, uint32_t rom_size);
