// What the frame engine measures for the run reports: its clock, the beam's line-render and
// renderer-line times, the bank profile counters (steps per bank, per page of one bank and per
// address of one page), the per-address kernel clock of the city lane and the counts of two
// guest addresses (the NMI handler's service point and the map generator's seeding point).
// Everything is off (and costs one test) until the start-up or a test turns it on.
#pragma once

#include <cstdint>
#include <memory>

#include "base/hook_sites.h"

struct KvFrameProfile {
  // The performance counter and its length in milliseconds; null: nothing is timed.
  uint64_t (*clock)(void);
  double ms_per_tick;
  // Beam: time every line render (added to raster_ms) and the renderer's lines (added to
  // custom_frame_ms, which the main loop clears before each guest frame).
  bool detail;
  bool measure_custom;
  double raster_ms;
  double custom_frame_ms;
  // With `detail` too: the pre-frame development batches, power refresh and population
  // census times since the last summary.
  double batches_ms, power_ms, population_ms;

  // Bank profile (KV_BANK_PROFILE or KV_BANK_FRAME_PATH): every step counts for its bank;
  // a step in `page_bank` counts for its page, and one in page `pc_page` (-1 none) of that
  // bank for its low address byte.
  bool bank;
  uint8_t page_bank;
  int pc_page;
  uint64_t bank_ops[256], page_ops[256], pc_ops[256];
  // The same three counts for the steps that nothing took and that went on to the coverage
  // stop (bank, page of `page_bank`, address of page `pc_page`). That stop ends the program,
  // so a run that reaches the shutdown report has none: the report says so from these.
  uint64_t fallback_bank_ops[256], fallback_page_ops[256], fallback_pc_ops[256];

  // Kernel clock of the city lane (KV_KERNEL_CLOCK_PATH): ticks and calls per bank-03 PC,
  // 65,536 entries each, or null.
  std::unique_ptr<uint64_t[]> kernel_ticks, kernel_calls;

  // Steps that reached the NMI handler's service point ($00:80B2) and the map generator's
  // seeding point ($03:D862), on every image.
  uint64_t nmi_serviced, gen_trigger_hits;

  // A work-RAM dump armed at a guest address: the executor hands the work RAM to
  // `wram_dump` once, when K:PC next equals `wram_dump_pc`, and disarms it.
  bool wram_dump_armed;
  uint32_t wram_dump_pc;
  void (*wram_dump)(const uint8_t *wram);
};

extern KvFrameProfile g_kv_frame_profile;

// Clears the counters and the times, keeping the clock and the switches.
void kv_frame_profile_clear(void);

// Counts one step at K:PC in the bank profile (when it is on).
inline void kv_bank_profile_note(uint8_t k, uint16_t pc) {
  KvFrameProfile &p = g_kv_frame_profile;
  if (!p.bank) return;
  p.bank_ops[k]++;
  if (k != p.page_bank) return;
  p.page_ops[pc >> 8]++;
  if (static_cast<int>(pc >> 8) == p.pc_page) p.pc_ops[pc & 0xFF]++;
}

// Counts one step at K:PC that reached the coverage stop (when the bank profile is on).
inline void kv_bank_profile_note_fallback(uint8_t k, uint16_t pc) {
  KvFrameProfile &p = g_kv_frame_profile;
  if (!p.bank) return;
  p.fallback_bank_ops[k]++;
  if (k != p.page_bank) return;
  p.fallback_page_ops[pc >> 8]++;
  if (static_cast<int>(pc >> 8) == p.pc_page) p.fallback_pc_ops[pc & 0xFF]++;
}

// Counts the guest addresses the reports follow (called once per executor turn); they are
// host boundaries (kKvFrameProfileSites).
inline constexpr KvHookSite kKvFrameProfileSiteList[] = {{0x0080B2}, {0x03D862}};
inline constexpr KvHookSites kKvFrameProfileSites = KvHookSitesOf(kKvFrameProfileSiteList);
inline void kv_frame_profile_note_address(uint8_t k, uint16_t pc) {
  if (pc == 0x80B2 && k == 0x00) g_kv_frame_profile.nmi_serviced++;
  else if (pc == 0xD862 && k == 0x03) g_kv_frame_profile.gen_trigger_hits++;
}

// Fires the armed work-RAM dump when K:PC is its address.
inline void kv_frame_profile_wram_dump_check(uint8_t k, uint16_t pc, const uint8_t *wram) {
  KvFrameProfile &p = g_kv_frame_profile;
  if (!p.wram_dump_armed || (static_cast<uint32_t>(k) << 16 | pc) != p.wram_dump_pc) return;
  p.wram_dump_armed = false;
  if (p.wram_dump) p.wram_dump(wram);
}

// The clock's reading, or 0 without a clock.
inline uint64_t kv_frame_profile_ticks(void) {
  return g_kv_frame_profile.clock ? g_kv_frame_profile.clock() : 0;
}
inline double kv_frame_profile_ms_since(uint64_t start) {
  return static_cast<double>(kv_frame_profile_ticks() - start) * g_kv_frame_profile.ms_per_tick;
}
