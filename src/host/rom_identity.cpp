/*
 * Answers questions about cartridge images: which region a letter or a profile stands for, how
 * much of a file is copier header, and whether its size or contents match the identity table. The
 * region list is indexed by profile number, so its order must follow the KvRomProfile enum.
 */
#include "host/rom_identity.h"

#include <cctype>

namespace {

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
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

size_t KvRomCopierHeaderSize(size_t file_size) { return file_size >= 513 && file_size % 1024 == 512 ? 512 : 0; }

int KvRomProfileForLetter(char letter) {
  // The cast matters because toupper is undefined for negative char values.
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
  // The header size is 512 only for files of at least 513 bytes, so the subtraction below cannot
  // wrap.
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
