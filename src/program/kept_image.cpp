// The kept clean image: its storage, the fingerprint and opcode look-ups, and the cold and
// hot steps of the runtime.
#include "program/kept_image.h"

#include <array>
#include <cstring>

#include "program/exec816.h"
#include "program/sites.h"

namespace {
std::array<uint8_t, kKvRomImageSize> s_image;  // the kept clean image (see below)
}  // namespace

KvProgramKeptImage g_kv_program_kept_image = {s_image.data(), 0, KV_ROM_PROFILE_NONE};

namespace {

uint32_t &s_image_size = g_kv_program_kept_image.size;  // 0: nothing kept
int &s_image_profile = g_kv_program_kept_image.profile;
uint32_t s_image_fnv;

inline uint32_t ImageOffset(unsigned bank, uint16_t pc) {
  return (bank & 0x0Fu) << 15 | (pc & 0x7FFFu);
}

}  // namespace

void kv_program_kept_image_store(int profile, const uint8_t *image, size_t size, uint32_t fnv) {
  std::memcpy(s_image.data(), image, size);
  std::memset(s_image.data() + size, 0, s_image.size() - size);
  s_image_size = static_cast<uint32_t>(size);
  s_image_profile = profile;
  s_image_fnv = fnv;
}

void kv_program_kept_image_clear(void) {
  s_image_size = 0;
  s_image_profile = KV_ROM_PROFILE_NONE;
  s_image_fnv = 0;
}

int KvProgramFingerprintProfile(uint32_t fnv) {
  return s_image_profile != KV_ROM_PROFILE_NONE && fnv == s_image_fnv ? s_image_profile : KV_ROM_PROFILE_NONE;
}

int KvProgramKeptProfile(void) { return s_image_profile; }

int KvProgramExpectedOpcode(unsigned bank, uint16_t pc) {
  const uint32_t off = ImageOffset(bank, pc);
  return off < s_image_size ? s_image[off] : -1;
}

uint32_t kv_program_cold_step(Interp816 *cpu, int profile, unsigned bank) {
  // The US family has no case at a hot site: refuse before touching the bus.
  if (profile == KV_ROM_PROFILE_US && KvProgramHotSite(bank, cpu->pc)) return 0;
  return kv_program_cold_step_off_site(cpu, profile, bank);
}

uint32_t kv_program_hot_step(Interp816 *cpu, unsigned bank) {
  if (!KvProgramHotSite(bank, cpu->pc)) return 0;
  return kv_program_hot_step_at_site(cpu, bank);
}

uint32_t kv_program_hot_step_at_site(Interp816 *cpu, unsigned bank, const uint8_t *code) {
  const uint16_t pc = cpu->pc;
  const uint32_t off = ImageOffset(bank, pc);
  if (s_image_profile != KV_ROM_PROFILE_US || off >= s_image_size) return 0;
  const int second = kv_program_second_opcode(cpu, bank);
  return code ? kv_exec_step_code(cpu, s_image[off], second, code) : kv_exec_step(cpu, s_image[off], second);
}
