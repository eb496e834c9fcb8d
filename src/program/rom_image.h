// Cartridge identity and the kept clean image.
//
// The five supported images are identified by their size, CRC-32 and SHA-1 (without a
// copier header). Identifying an image keeps a clean copy of it, taken before the host
// lays any patch over its own buffer: every expected opcode of the translated handlers
// comes from that copy. The image's 32-bit FNV-1a becomes the fingerprint that
// KvProgramSelectRom accepts for the identified profile.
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

#include "program/exec816.h"
#include "snes/cpu.h"

enum {
  KV_ROM_PROFILE_NONE = -1,
  KV_ROM_PROFILE_US = 0,
  KV_ROM_PROFILE_DE = 1,
  KV_ROM_PROFILE_EU = 2,
  KV_ROM_PROFILE_FR = 3,
  KV_ROM_PROFILE_JP = 4,
  KV_ROM_PROFILE_COUNT = 5,
};

inline constexpr size_t kKvRomImageSize = 524288;  // 16 LoROM banks of 32 KiB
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

// The profile whose fingerprint is `fnv`, or -1.
int KvProgramFingerprintProfile(uint32_t fnv);
// The profile of the kept copy, or -1 when none is kept.
int KvProgramKeptProfile(void);
// The expected opcode of (bank & $0F, pc | $8000) in the kept copy, or -1 when nothing
// is kept there.
int KvProgramExpectedOpcode(unsigned bank, uint16_t pc);

// Shared bodies of the named handlers.
// Cold handler of (profile, bank): the US family refuses hot sites before any bus access;
// every family refuses when no copy of its own image is kept.
uint32_t kv_program_cold_step(Interp816 *cpu, int profile, unsigned bank);
// Hot handler of a US bank $00-$05: runs only the hot sites of the bank.
uint32_t kv_program_hot_step(Interp816 *cpu, unsigned bank);
// The same two bodies for a dispatcher that has already looked the site up: the hot step
// at a hot site of the bank, the cold step at a PC that is no hot site. With `code` (the
// code view's copy of bank K, kv_program_code_view_step) the opcode and operands come from
// it instead of the bus.
uint32_t kv_program_hot_step_at_site(Interp816 *cpu, unsigned bank, const uint8_t *code = nullptr);
// The second opcode a hot site of the bank accepts beside the kept one, else -1. Two sites of
// bank $00 have one: the RTL at $00:842E (with K = $00 only, so the mirror banks keep the JSR
// case alone) and a NOP at $C0FB-$C0FE (in every bank with low nibble 0).
inline int kv_program_second_opcode(const Interp816 *cpu, unsigned bank) {
  if (bank != 0) return -1;
  if (cpu->k == 0 && cpu->pc == 0x842E) return 0x6B;
  return static_cast<unsigned>((cpu->pc & 0x7FFF) - 0x40FB) <= 3u ? 0xEA : -1;
}

// The kept clean image as the cold step reads it: its bytes, their count (0: nothing kept)
// and its profile. Only KvProgramKeepImage and KvProgramForgetImage change it.
struct KvProgramKeptImage {
  const uint8_t *bytes;
  uint32_t size;
  int profile;
};
extern KvProgramKeptImage g_kv_program_kept_image;
// Inline: the executor's step comes here for every instruction off the hot sites, and a call
// of its own costs the step about a tenth of what it does. `second`: an opcode accepted
// beside the kept one (kv_program_second_opcode, for a caller that steps the hot sites here
// too), -1 for none.
inline uint32_t kv_program_cold_step_off_site(Interp816 *cpu, int profile, unsigned bank,
                                              const uint8_t *code = nullptr, int second = -1) {
  const KvProgramKeptImage &kept = g_kv_program_kept_image;
  const uint32_t off = (bank & 0x0Fu) << 15 | (cpu->pc & 0x7FFFu);
  if (profile != kept.profile || off >= kept.size) return 0;
  return code ? kv_exec_step_code(cpu, kept.bytes[off], second, code) : kv_exec_step(cpu, kept.bytes[off], second);
}
