// Cartridge identity and the image keeper.
//
// The five supported images are identified by their size, CRC-32 and SHA-1 (without a
// copier header). Identifying an image keeps a clean copy of it, taken before the host
// lays any patch over its own buffer: every expected opcode of the translated handlers
// comes from that copy. The image's 32-bit FNV-1a becomes the fingerprint that
// KvProgramSelectRom accepts for the identified profile. The kept copy itself and what reads
// it (the profiles, the fingerprint and opcode look-ups, the cold and hot steps) are in
// kept_image.h, which this header includes.
//
// Start-up order for the host:
//   1. read the file and drop a 512-byte copier header (size % 1024 == 512);
//   2. fnv = KvRomFnv1a(image, size) (or take it from KvProgramIdentifyImage);
//   3. KvProgramIdentifyImage(image, size, &fnv)  -- identify and keep the clean copy;
//   4. KvProgramSelectRom(fnv)                    -- false: refuse the image;
//   5. only then lay the packet patch, the translation overlay and the US fixes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "program/kept_image.h"

inline constexpr size_t kKvRomCopierHeader = 512;

// Digests. Each takes the bytes as they are (no header handling).
uint32_t KvRomCrc32(const uint8_t *data, size_t size);
void KvRomSha1(const uint8_t *data, size_t size, uint8_t out[20]);
uint32_t KvRomFnv1a(const uint8_t *data, size_t size);

// One supported image.
struct KvRomIdentity {
  int profile;           // 0-4
  const char *name;      // "United States", ...
  uint32_t size;         // bytes, without a copier header
  uint32_t crc32;
  const char *sha1_hex;  // 40 hex digits
};

// The table KvRomFindIdentity searches: the five published images unless a test
// installed its own (null restores the built-in table). The table is not copied.
void KvRomSetIdentityTable(const KvRomIdentity *table, size_t count);
const KvRomIdentity *KvRomFindIdentity(const uint8_t *image, size_t size);  // null: unknown
// The table in use, and its entry for a profile (null when it has none).
const KvRomIdentity *KvRomIdentityTable(size_t *count);
const KvRomIdentity *KvRomIdentityForProfile(int profile);

// Identifies the image (a 512-byte copier header is skipped), stores its FNV-1a in
// *fnv_out (when not null) whatever the outcome, and returns the profile 0-4 after keeping
// the clean copy and registering the fingerprint; -1 for an unknown image, which also
// forgets any earlier copy so that KvProgramSelectRom accepts nothing.
int KvProgramIdentifyImage(const uint8_t *bytes, size_t size, uint32_t *fnv_out);

// Keeps `image` (1 to 524,288 bytes, no header) as the clean copy of `profile` and makes
// its FNV-1a the fingerprint of that profile. Identification calls it; tests call it to run
// a synthetic image through the real handlers (with KvProgramEnable or KvProgramSelectRom).
bool KvProgramKeepImage(int profile, const uint8_t *image, size_t size);
void KvProgramForgetImage(void);
