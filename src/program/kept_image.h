// The kept clean image and what reads it: the profiles, the copy every expected opcode comes
// from, the fingerprint it answers to, and the shared bodies of the cold and hot step
// handlers. The image keeper (rom_image) fills and clears it. Main thread only.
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
// and its profile. Only the image keeper changes it, through the two calls below.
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

// For the image keeper (KvProgramKeepImage, KvProgramForgetImage) alone. Store: copies
// `image` (1 to kKvRomImageSize bytes, which the keeper has checked) as the clean copy of
// `profile`, zeros the rest, and makes `fnv` its fingerprint. Clear: nothing kept.
void kv_program_kept_image_store(int profile, const uint8_t *image, size_t size, uint32_t fnv);
void kv_program_kept_image_clear(void);
