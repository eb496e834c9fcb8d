// The end of every lane chain (the coverage stop) and the executed-address bookkeeping: the
// banks seen, the executed-PC bitmaps (one bank or banks $00-$3F), the M/X bitmap and the
// hottest-page profile.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

struct KvFrameHost;

// Status of the coverage stop.
inline constexpr int kKvExitCoverage = 86;

// The end of every lane chain: logs the step (KV_NATIVE_MISSING_PATH), saves what the
// player did (music thread stopped, test-city battery RAM put back, battery save written)
// and stops the program with status 86 through the coverage line. Does not return in the
// program (a test's exit replacement may make it return its result).
uint32_t kv_interpreter_fallback(Interp816 *cpu);
// The saving part of the coverage stop, for every path that ends the program early.
void kv_frame_emergency_save(KvFrameHost *host);

// Executed-address bookkeeping. Without a bitmap or profile only the banks seen are noted
// (inline: every step notes its address).
extern bool g_kv_coverage_any;
extern uint64_t g_kv_coverage_banks_seen;
void kv_note_executed_pc_recorded(uint32_t pc24, int m, int x);
inline void kv_note_executed_pc(uint32_t pc24, int m, int x) {
  if (!g_kv_coverage_any) {
    if (pc24 < 0x400000) g_kv_coverage_banks_seen |= 1ull << (pc24 >> 16);
    return;
  }
  kv_note_executed_pc_recorded(pc24, m, x);
}
// Coverage configuration (start-up): bitmap bank (-1 off, -2 all banks $00-$3F, else one
// bank), its first frame, the m/x bitmap and the page profile.
void kv_coverage_configure(int pc_bitmap_bank, uint64_t start_frame, bool mx_bitmap, bool interp_profile);
const uint8_t *kv_coverage_pc_bitmap(void);      // 4,096 bytes, or null
const uint8_t *kv_coverage_pc_bitmap_all(void);  // 64 x 4,096 bytes, or null
const uint8_t *kv_coverage_mx_bitmap(void);      // 1 MiB, or null
uint64_t kv_coverage_banks_seen(void);
void kv_coverage_reset(void);
// F1: the executed-PC bitmap (one bank's or all banks') starts again; the configuration stays.
void kv_coverage_clear_pc_bitmaps(void);
