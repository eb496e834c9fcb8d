// ROM patch appliers: IPS, IPS32 and BPS over byte buffers.
//
// Each applier reads the source image and the patch and, on success, returns 1 with a
// malloc'd output buffer (the caller frees it) and its length. Any malformed,
// truncated or mismatching patch, and any failed allocation, returns 0 with nothing
// allocated. No applier produces more than LAUNCHER_PATCH_MAX_OUTPUT bytes: a patch
// that asks for a larger image is refused like any malformed one.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest patched image any applier will build (128 MiB: far above any cartridge).
constexpr size_t LAUNCHER_PATCH_MAX_OUTPUT = size_t(128) << 20;

// 0 none of the three (also null data or size below 4), 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t *data, size_t size);

// IPS ("PATCH" ... "EOF") or IPS32 ("IPS32" ... "EEOF").
int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
              uint8_t **out_data, size_t *out_size);

// BPS ("BPS1") with its source, target and patch CRC-32 checks.
int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
              uint8_t **out_data, size_t *out_size);

// BPS when the patch begins with "BPS1", otherwise IPS/IPS32.
int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                    uint8_t **out_data, size_t *out_size);
