// Charging guest time: settling the APU, the line horizon and the kernel budgets sized by it,
// the speed factor and the scaled charge.
#include "host/frame/charging.h"

#include "host/frame/beam.h"
#include "host/frame/frame_host.h"
#include "sim/world/guest_world.h"
#include "snes/snes.h"

// Turns the beam position into cycle budgets for native kernels and passes charged time on to the
// clocks. The budgets share one horizon, so a kernel that keeps to its budget ends short of the
// next beam event. APU time builds up separately and is settled only once a whole cycle is owed,
// the fraction staying in the account.
void kv_frame_settle_apu(KvFrameHost *host) {
  Snes *snes = host->snes;
  if (host->hooks.music_running && host->hooks.music_running(host->hooks.user)) {
    // The music thread keeps its own time; only the fraction stays owed.
    if (snes->apuCatchup >= 1.0) snes->apuCatchup -= static_cast<double>(static_cast<uint64_t>(snes->apuCatchup));
  } else if (snes->apuCatchup >= 1.0) {
    if (host->apu_reference) snes_catchupApu(snes);
    else snes_catchupApuDeferred(snes);
  }
}

uint32_t kv_line_horizon(const Snes *snes) {
  const uint32_t h = snes->hPos;
  uint32_t horizon = h < 1024 ? 1024 : 1364;
  // With V-IRQ also enabled, the H-IRQ dot counts only on the line after vTimer. A dot equal to
  // the current position still counts and leaves no budget.
  if (snes->hIrqEnabled && (!snes->vIrqEnabled || snes->vTimer + 1u == snes->vPos)) {
    const uint32_t t = static_cast<uint32_t>(snes->hTimer) * 4;
    if (t >= h && t < horizon) horizon = t;
  }
  return horizon;
}

uint32_t kv_line_budget(const Snes *snes) {
  const uint32_t h = snes->hPos;
  const uint32_t horizon = kv_line_horizon(snes);
  if (h == 0 || h + 2 >= horizon) return 0;
  // At h = 100 with horizon 1024, 922 / 8 gives 115 cycles, or 920 clocks, ending at 1020.
  return (horizon - h - 2) / kKvMasterPerCpuCycle;
}

uint32_t kv_scaled_line_budget(const Snes *snes, uint32_t scale, uint32_t remainder) {
  if (scale < 2) return kv_line_budget(snes);
  const uint32_t h = snes->hPos;
  const uint32_t horizon = kv_line_horizon(snes);
  if (h == 0 || h + 2 >= horizon) return 0;
  const uint64_t span = static_cast<uint64_t>(horizon - h - 2) * scale;
  if (span <= remainder) return 0;
  // Clocks already held in the remainder use up part of the scaled span, so they come off before
  // the division.
  const uint64_t b = (span - remainder) / kKvMasterPerCpuCycle;
  return b > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(b);
}

uint32_t kv_zero_clock_allowance(uint32_t scale, uint32_t remainder) {
  if (scale < 2) return 0;
  const uint64_t twice = 2ull * scale;
  if (remainder >= twice) return 0;
  // Keeps remainder plus charge below 2 x scale: scale 10 and remainder 3 give 16 / 8 = 2 cycles,
  // and 3 + 16 = 19 stays under 20.
  return static_cast<uint32_t>((twice - remainder - 1) / kKvMasterPerCpuCycle);
}

int kv_speed_factor(int override_speed, int world_speed) {
  if (override_speed) return override_speed;
  switch (world_speed) {
    case 1: case 3: case 5: case 10: case 20: case 50: return world_speed;
    default: return 1;
  }
}

void kv_frame_charge_scaled(KvFrameHost *host, uint32_t m, uint32_t scale) {
  kv_frame_charge(host, KvWorldGuestScaledCycles(m, scale, &host->map_cycle_remainder));
}
