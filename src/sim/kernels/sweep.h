// The Sweep kernel's binding (its steps and ownership test are in kernel_services.h).
#pragma once

#include <cstdint>

#include "sim/kernels/engine.h"

// The kernel's descriptor, as the game's routine is laid out.
const KvKernelDescriptor *KvSweepDescriptor(void);
// Decodes the routine from the image; false (one "[kernel decode]" line, the kernel declines
// every call) when the image is shorter than bank 3 or the decode disagrees with the descriptor.
bool KvSweepBind(const uint8_t *rom, uint32_t rom_size);
// The same with another descriptor built on the kernel's own sites (tests).
bool KvSweepBindDescriptor(const KvKernelDescriptor *descriptor, const uint8_t *rom, uint32_t rom_size);
