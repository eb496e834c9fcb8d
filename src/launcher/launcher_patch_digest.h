// CRC-32 and SHA-1 for the patch appliers and the patched-ROM cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace launcher_patch_digest {

// CRC-32 (reflected, polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF).
uint32_t Crc32(const uint8_t *data, size_t size);

// SHA-1 of data as 40 lower-case hex digits and a terminating NUL in out[41].
void Sha1Hex(const uint8_t *data, size_t size, char out[41]);

}  // namespace launcher_patch_digest
