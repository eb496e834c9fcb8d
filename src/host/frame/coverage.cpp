// The end of every lane chain (the coverage stop) and the executed-address bookkeeping
// behind the PC and M/X bitmaps and the page profile.
#include "host/frame/coverage.h"
#include "base/env_switch.h"
#include "base/own_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/files/sram_file.h"
#include "program/runtime.h"
#include "snes/cpu.h"

// Ends a step that no lane took, and records which guest addresses were executed. The stop logs
// the CPU state, saves the player's data and only then runs the opcode call that ends the program.
// The bookkeeping is separate: one configuration call allocates the requested bitmaps and
// counters, and each recorded step then updates those that exist. When saving, the music stops
// first, and the test city's battery RAM is put back before the flush so that the file receives
// the restored contents.
void kv_frame_emergency_save(KvFrameHost *host) {
  if (host->hooks.music_stop) host->hooks.music_stop(host->hooks.user);
  if (host->hooks.restore_test_city_sram) host->hooks.restore_test_city_sram(host->hooks.user);
  if (KvSram_Active()) KvSram_Flush();
}

uint32_t kv_interpreter_fallback(Interp816 *cpu) {
  static int opened = -1;
  static FILE *log = nullptr;
  static char buffer[8192];
  KvFrameHost *host = kv_frame_active();
  kv_bank_profile_note_fallback(cpu->k, cpu->pc);
  // The log is opened once, on the first fallback. Setting the flag before the attempt means that
  // a failed open is reported once and not tried again.
  if (opened < 0) {
    opened = 0;
    const char *path = KvSwitchText(KvSw("KV_NATIVE_MISSING_PATH"));
    if (path && *path) {
      std::string why;
      log = KvOpenOwnOutput(path, KvOwnOutputMode::Truncate, &why);
      if (!log) std::fprintf(stderr, "KV_NATIVE_MISSING_PATH: cannot write %s: %s\n", path, why.c_str());
      if (log) {
        opened = 1;
        std::setvbuf(log, buffer, _IOFBF, sizeof buffer);
        std::fputs("frame,pc,mf,xf,db,dp,sp,a,x,y,opcode,available\n", log);
      }
    }
  }
  if (log) {
    // LoROM file offset: bank bits 0-6 select a 32 KiB block and the low 15 address bits the byte
    // in it, so $03:8123 becomes $18123. Beyond the image the opcode is logged as 0.
    const uint32_t offset = static_cast<uint32_t>(cpu->k & 0x7F) << 15 | (cpu->pc & 0x7FFF);
    const unsigned opcode = host->rom && offset < host->rom_size ? host->rom[offset] : 0;
    std::fprintf(log, "%llu,%02x%04x,%u,%u,%02x,%04x,%04x,%04x,%04x,%04x,%02x,%u\n",
                 static_cast<unsigned long long>(*host->frames), cpu->k, cpu->pc, cpu->mf, cpu->xf, cpu->db, cpu->dp,
                 cpu->sp, cpu->a, cpu->x, cpu->y, opcode, KvProgramAvailable(cpu) ? 1u : 0u);
    // The log is fully buffered and the last call here can end the program, so each row is pushed
    // out at once.
    std::fflush(log);
  }
  // Nothing the player did may be lost by the stop.
  kv_frame_emergency_save(host);
  interp816_runOpcode(cpu);
}

// ---- Executed-address bookkeeping ------------------------------------------------------

namespace {

// A buffer is null while its feature is off, so the recorder tests the pointer or the matching
// setting before it writes.
struct Coverage {
  int bank = -1;
  uint64_t start_frame = 0;
  bool profile = false;
  std::unique_ptr<uint8_t[]> pc_bitmap, pc_bitmap_all, mx_bitmap;
  std::unique_ptr<uint32_t[]> buckets;
  uint64_t total = 0;
};

Coverage &coverage() {
  static Coverage c;
  return c;
}

void print_profile(const Coverage &c) {
  std::printf("[profile] %llu interpreted opcodes; hottest 256-byte pages:\n", static_cast<unsigned long long>(c.total));
  bool picked[65536] = {};
  // Each pass picks the largest bucket not yet printed; equal counts go to the lower page, and
  // empty pages end the list early.
  for (int n = 0; n < 12; n++) {
    int best = -1;
    for (int i = 0; i < 65536; i++)
      if (!picked[i] && c.buckets[i] && (best < 0 || c.buckets[i] > c.buckets[best])) best = i;
    if (best < 0) break;
    picked[best] = true;
    std::printf("   %02X:%02Xxx  %9u  %5.1f%%\n", best >> 8, best & 0xFF, c.buckets[best],
                c.buckets[best] * 100.0 / static_cast<double>(c.total));
  }
}

}  // namespace

// Every call replaces the buffers with zeroed ones, so earlier counts are lost and pointers handed
// out by the getters no longer hold.
void kv_coverage_configure(int pc_bitmap_bank, uint64_t start_frame, bool mx_bitmap, bool interp_profile) {
  Coverage &c = coverage();
  c.bank = pc_bitmap_bank;
  c.start_frame = start_frame;
  c.pc_bitmap.reset(pc_bitmap_bank >= 0 ? new uint8_t[4096]() : nullptr);
  c.pc_bitmap_all.reset(pc_bitmap_bank == -2 ? new uint8_t[64 * 4096]() : nullptr);
  c.mx_bitmap.reset(mx_bitmap ? new uint8_t[1 << 20]() : nullptr);
  c.profile = interp_profile;
  c.buckets.reset(interp_profile ? new uint32_t[65536]() : nullptr);
  c.total = 0;
  g_kv_coverage_any = c.bank != -1 || mx_bitmap || interp_profile;
}

void kv_coverage_reset(void) {
  kv_coverage_configure(-1, 0, false, false);
  g_kv_coverage_banks_seen = 0;
}

void kv_coverage_clear_pc_bitmaps(void) {
  Coverage &c = coverage();
  if (c.pc_bitmap) std::memset(c.pc_bitmap.get(), 0, 4096);
  if (c.pc_bitmap_all) std::memset(c.pc_bitmap_all.get(), 0, 64 * 4096);
}

const uint8_t *kv_coverage_pc_bitmap(void) { return coverage().pc_bitmap.get(); }
const uint8_t *kv_coverage_pc_bitmap_all(void) { return coverage().pc_bitmap_all.get(); }
const uint8_t *kv_coverage_mx_bitmap(void) { return coverage().mx_bitmap.get(); }
uint64_t kv_coverage_banks_seen(void) { return g_kv_coverage_banks_seen; }

bool g_kv_coverage_any;            // a profile or a bitmap is on
uint64_t g_kv_coverage_banks_seen;

void kv_note_executed_pc_recorded(uint32_t pc24, int m, int x) {
  Coverage &c = coverage();
  if (c.profile) {
    c.buckets[pc24 >> 8]++;
    // The profile counts before the bank test below, so banks from $40 up are included in it.
    if (++c.total % 2000000 == 0) print_profile(c);
  }
  const uint32_t b = pc24 >> 16, a = pc24 & 0xFFFF;
  // Keeps the bank shift below 64 and the bitmap index within its 64 banks.
  if (b >= 0x40) return;
  if (a >= 0x8000) {
    // One bit per address of the upper half bank: $8123 is byte $24, bit 3.
    const uint32_t byte = (a - 0x8000) >> 3;
    const uint8_t bit = static_cast<uint8_t>(1u << (a & 7));
    if (c.bank != -1 && *kv_frame_active()->frames >= c.start_frame) {
      if (c.bank >= 0 && b == static_cast<uint32_t>(c.bank)) c.pc_bitmap[byte] |= bit;
      if (c.bank == -2) c.pc_bitmap_all[b * 4096 + byte] |= bit;
    }
    // M and X choose one of four 256 KiB sections, each holding 64 banks of 4,096 bytes. The start
    // frame does not apply here.
    if (c.mx_bitmap) c.mx_bitmap[(m ? 1u << 19 : 0) | (x ? 1u << 18 : 0) | (b * 4096 + byte)] |= bit;
  }
  g_kv_coverage_banks_seen |= 1ull << b;
}
