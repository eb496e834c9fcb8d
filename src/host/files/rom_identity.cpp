// The host's cartridge identity: the region names and letters of the profiles, the FNV-1a
// guard, the copier-header rule for files and the refusal message of an unknown image.
#include "host/files/rom_identity.h"

#include <cctype>
#include <cstdio>

namespace {

// Recognizes cartridge images by content and supplies the labels, size rules and hashes the host
// needs around that. The region table is indexed by profile number, so looking up a letter yields
// the index and looking up a code uses it. File identification skips a copier header first, then
// leaves the match to the runtime's identity table.
struct RegionNames {
  char letter;
  const char *code;
};

// Indexed by profile: US, German, European, French, Japanese.
constexpr RegionNames kRegions[KV_ROM_PROFILE_COUNT] = {
    {'U', "us"}, {'G', "de"}, {'E', "eu"}, {'F', "fr"}, {'J', "jp"}};

}  // namespace

uint64_t KvFnv1a64(const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; i++) {
    // The byte goes in before the multiplication, as FNV-1a requires, and the product wraps modulo
    // 2^64. Empty input returns the starting value.
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

// 1,049,088 bytes is 1,024 x 1,024 + 512 and gives 512; a 512-byte file gives 0, since nothing
// would be left of it.
size_t KvRomCopierHeaderSize(size_t file_size) { return file_size >= 513 && file_size % 1024 == 512 ? 512 : 0; }

int KvRomProfileForLetter(char letter) {
  // toupper needs an unsigned char value, and a plain char may be negative.
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (int p = 0; p < KV_ROM_PROFILE_COUNT; p++)
    if (kRegions[p].letter == up) return p;
  return KV_ROM_PROFILE_NONE;
}

const char *KvRomRegionCode(int profile) {
  return profile >= 0 && profile < KV_ROM_PROFILE_COUNT ? kRegions[profile].code : "rom";
}

int KvRomIdentifyFile(const uint8_t *file, size_t size) {
  if (!file) return KV_ROM_PROFILE_NONE;
  const size_t header = KvRomCopierHeaderSize(size);
  const KvRomIdentity *id = KvRomFindIdentity(file + header, size - header);
  return id ? id->profile : KV_ROM_PROFILE_NONE;
}

bool KvRomPlausibleImageSize(uint64_t size) {
  size_t count = 0;
  const KvRomIdentity *t = KvRomIdentityTable(&count);
  for (size_t i = 0; i < count; i++)
    if (t[i].size == size) return true;
  return false;
}

size_t KvRomRefusalMessage(const uint8_t *image, size_t size, uint32_t fnv, char *out, size_t capacity) {
  static const uint8_t kNothing = 0;
  if (!image) size = 0;
  const uint8_t *bytes = image ? image : &kNothing;
  uint8_t sha[20];
  KvRomSha1(bytes, size, sha);
  char sha_hex[41];
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // in sha_hex[40].
  for (int i = 0; i < 20; i++) std::snprintf(sha_hex + 2 * i, 3, "%02x", sha[i]);
  char dummy[1];
  // With no usable buffer the text is still formatted, so its full length can be returned.
  if (!out || capacity == 0) {
    out = dummy;
    capacity = 1;
  }
  int n = std::snprintf(out, capacity,
                        "No compiled native profile for cartridge fingerprint %08x. Select a clean supported Civora "
                        "SNES ROM. Patched ROMs are not supported; the restored music is already bundled.\n"
                        "This image: %zu bytes, CRC-32 %08x, SHA-1 %s (without a copier header).",
                        static_cast<unsigned>(fnv), size, static_cast<unsigned>(KvRomCrc32(bytes, size)), sha_hex);
  return n < 0 ? 0 : static_cast<size_t>(n);
}
