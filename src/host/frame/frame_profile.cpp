// The frame profile record (g_kv_frame_profile) and its clear (kv_frame_profile_clear).
#include "host/frame/frame_profile.h"

#include <cstring>

// Holds the one profile record that the header's inline counters write to, with a reset that lets
// measuring start over without setting it up again.
KvFrameProfile g_kv_frame_profile;

void kv_frame_profile_clear(void) {
  KvFrameProfile &p = g_kv_frame_profile;
  p.raster_ms = p.custom_frame_ms = p.batches_ms = p.power_ms = p.population_ms = 0;
  std::memset(p.bank_ops, 0, sizeof p.bank_ops);
  std::memset(p.page_ops, 0, sizeof p.page_ops);
  std::memset(p.pc_ops, 0, sizeof p.pc_ops);
  std::memset(p.fallback_bank_ops, 0, sizeof p.fallback_bank_ops);
  std::memset(p.fallback_page_ops, 0, sizeof p.fallback_page_ops);
  std::memset(p.fallback_pc_ops, 0, sizeof p.fallback_pc_ops);
  // The length is spelled out because sizeof on the smart pointer would not give the array's
  // 524,288 bytes.
  if (p.kernel_ticks) std::memset(p.kernel_ticks.get(), 0, 65536 * sizeof(uint64_t));
  if (p.kernel_calls) std::memset(p.kernel_calls.get(), 0, 65536 * sizeof(uint64_t));
  p.nmi_serviced = p.gen_trigger_hits = 0;
}
