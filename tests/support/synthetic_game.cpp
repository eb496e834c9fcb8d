/*
 * Prepares fixture images for end-to-end tests: it fills in their header checksum, writes them to
 * disk and makes the runtime identify them as the US game. An identity is tied to the exact bytes,
 * so the image installed has to be the same one that the program later loads. The installed entry
 * lives in file-wide storage and holds until it is replaced or RestoreBuiltInIdentityTable is
 * called.
 */
#include "support/synthetic_game.h"

#include <cstdio>

#include "program/rom_image.h"
#include "support/fixtures.h"

namespace kvtest {

std::vector<uint8_t> SyntheticGameImage() { return SyntheticImage("synthetic_game"); }

std::vector<uint8_t> SyntheticImage(const std::string &fixture) {
  std::vector<uint8_t> rom = Fixture(fixture);
  // An image too short to contain the header is returned unchanged.
  if (rom.size() < 0x8000) return rom;
  // LoROM header at $7FC0: complement at $7FDC, checksum at $7FDE. With the pair set to
  // FFFF/0000 the byte sum is the same as with the final pair, so sum first.
  rom[0x7FDC] = 0xFF;
  rom[0x7FDD] = 0xFF;
  rom[0x7FDE] = 0x00;
  rom[0x7FDF] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : rom) sum += b;
  uint16_t checksum = uint16_t(sum);
  uint16_t complement = uint16_t(~checksum);
  rom[0x7FDC] = uint8_t(complement);
  rom[0x7FDD] = uint8_t(complement >> 8);
  rom[0x7FDE] = uint8_t(checksum);
  rom[0x7FDF] = uint8_t(checksum >> 8);
  return rom;
}

bool WriteSyntheticGame(const std::string &path, bool with_copier_header) {
  return WriteImage(path, SyntheticGameImage(), with_copier_header);
}

bool WriteImage(const std::string &path, const std::vector<uint8_t> &rom, bool with_copier_header) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  if (with_copier_header) {
    std::vector<uint8_t> header(512, 0);
    ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  }
  ok = ok && std::fwrite(rom.data(), 1, rom.size(), f) == rom.size();
  // fclose comes first so that the file is closed even after a failed write; its result counts
  // because buffered data may only reach the disk here.
  return std::fclose(f) == 0 && ok;
}

namespace {
// Static storage keeps the pointers given to KvRomSetIdentityTable valid after the install
// returns. A second install overwrites this same entry.
KvRomIdentity s_entry;
char s_sha1_hex[41];
}  // namespace

void InstallSyntheticGameAsUs() { InstallImageAsUs(SyntheticGameImage(), "Synthetic game (as United States)"); }

void InstallImageAsUs(const std::vector<uint8_t> &rom, const char *name) {
  uint8_t sha1[20];
  KvRomSha1(rom.data(), rom.size(), sha1);
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // at index 40, the end of the 41-byte buffer.
  for (int i = 0; i < 20; i++) std::snprintf(s_sha1_hex + 2 * i, 3, "%02x", sha1[i]);
  s_entry.profile = KV_ROM_PROFILE_US;
  s_entry.name = name;
  s_entry.size = uint32_t(rom.size());
  s_entry.crc32 = KvRomCrc32(rom.data(), rom.size());
  s_entry.sha1_hex = s_sha1_hex;
  KvRomSetIdentityTable(&s_entry, 1);
}

void RestoreBuiltInIdentityTable() { KvRomSetIdentityTable(nullptr, 0); }

}  // namespace kvtest
