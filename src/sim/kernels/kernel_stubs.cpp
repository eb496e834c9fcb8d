// Stage kernels before they are generated: each owns no address and takes no step, so the
// translated program runs the game's own routine.
#include "sim/kernels/kernel_services.h"

// Constant answers stand in for nine kernels' functions: ownership is false for whatever address
// is asked, and a step returns 0 without touching the world, CPU or work RAM. A program can link
// only one definition of each name, so a kernel's real file and its stubs here exclude each other.
bool KvTileLookupOwns(uint32_t) { return false; }
uint32_t KvTileLookupStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t, uint32_t) { return 0; }
uint32_t KvTileLookupInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }

// The 0 means nothing ran and nothing changed; a non-zero count would charge guest cycles while PC
// stayed where it was. There is no ownership stub because the dispatcher tests this kernel's
// ranges itself.
uint32_t KvPostpassStep(KvWorld *, Interp816 *, uint8_t *, uint32_t) { return 0; }
uint32_t KvPostpassInstructionStep(KvWorld *, Interp816 *, uint8_t *) { return 0; }
bool KvZoningOwns(uint32_t) { return false; }
uint32_t KvZoningStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
uint32_t KvZoningInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *) { return 0; }
// The parameters must match kernel_services.h exactly: a different list would define an overload
// and leave the declared function undefined at link time.
uint32_t KvZoningQualityStep(KvWorld *, Interp816 *, uint8_t *, uint32_t) { return 0; }
uint32_t KvZoningControlStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
bool KvSmoothingOwns(uint32_t) { return false; }
uint32_t KvSmoothingStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
uint32_t KvSmoothingInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *) { return 0; }
bool KvServiceOwns(uint32_t) { return false; }
uint32_t KvServiceStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
uint32_t KvServiceInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *) { return 0; }
bool KvDensityOwns(uint32_t) { return false; }
uint32_t KvDensityStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
uint32_t KvDensityInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *) { return 0; }
// For example, 0x9CDF gives false here, while the range table in land.cpp gives true.
bool KvLandOwns(uint32_t) { return false; }
uint32_t KvLandStep(KvWorld *, Interp816 *, uint8_t *, uint32_t) { return 0; }
uint32_t KvLandInstructionStep(KvWorld *, Interp816 *, uint8_t *) { return 0; }
bool KvTransportOwns(uint32_t) { return false; }
uint32_t KvTransportStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
uint32_t KvTransportInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *) { return 0; }
bool KvInfrastructureOwns(uint32_t) { return false; }
uint32_t KvInfrastructureStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) { return 0; }
// Single-instruction mode declines like the budgeted step, so neither mode advances the CPU.
uint32_t KvInfrastructureInstructionStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *) { return 0; }
