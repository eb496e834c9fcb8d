// Cartridge identity: the digests of an image and the table of the five supported
// Civora images (US, German, European, French, Japanese).
//
// An image is identified by its size, then its CRC-32, then its SHA-1, always over the
// image without a 512-byte copier header. The 32-bit FNV-1a fingerprint is computed
// too (start-up prints it), but it does not identify anything.
#pragma once

#include <cstddef>
#include <cstdint>

// Profiles, in the order of the ROM profile table.
enum KvRomProfile : int {
  KV_ROM_PROFILE_NONE = -1,
  KV_ROM_PROFILE_US = 0,
  KV_ROM_PROFILE_DE = 1,
  KV_ROM_PROFILE_EU = 2,
  KV_ROM_PROFILE_FR = 3,
  KV_ROM_PROFILE_JP = 4,
};

struct KvRomIdentity {
  int profile;              // KvRomProfile
  char region_letter;       // 'U', 'G', 'E', 'F', 'J' (the KV_LANG letters)
  const char *region_code;  // battery save name: "us", "de", "eu", "fr", "jp"
  const char *name;         // "United States", ...
  uint32_t size;            // image bytes, without a copier header
  uint32_t crc32;
  uint8_t sha1[20];
};

// Digests.
uint32_t KvCrc32(const void *data, size_t size, uint32_t crc = 0);  // reflected 0xEDB88320
void KvSha1(const void *data, size_t size, uint8_t digest[20]);
uint32_t KvFnv1a32(const void *data, size_t size);  // 0x811C9DC5, x 16,777,619
uint64_t KvFnv1a64(const void *data, size_t size);  // 0xCBF29CE484222325, x 0x100000001B3

// Bytes of copier header in a file of this size: 512 when the size is at least 513
// and 512 more than a multiple of 1,024, else 0.
size_t KvRomCopierHeaderSize(size_t file_size);

// The table in use (the built-in one unless a test installed another).
const KvRomIdentity *KvRomIdentities(size_t *count);
// Entry of a profile, or null.
const KvRomIdentity *KvRomIdentityForProfile(int profile);
// Profile for a KV_LANG letter (either case), or -1.
int KvRomProfileForLetter(char letter);
// Region code for the battery save name: the profile's code, "rom" for -1 or an
// unknown profile.
const char *KvRomRegionCode(int profile);

// Identifies an image (without copier header): its profile, or -1.
int KvRomIdentify(const uint8_t *image, size_t size);
// Identifies the contents of a whole file: drops a copier header first.
int KvRomIdentifyFile(const uint8_t *file, size_t size);
// True when an image of this size (without header) could be some entry's image:
// the cheap test before anything is read.
bool KvRomPlausibleImageSize(uint64_t size);

// For tests: installs another identity table (not copied: it must outlive its use);
// null restores the built-in table.
void KvRomIdentitySetTable(const KvRomIdentity *entries, size_t count);
