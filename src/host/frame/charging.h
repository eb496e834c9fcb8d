// Charging guest time and sizing kernel budgets: CPU cycles become master cycles (x 8),
// which move the master clock, the beam and the APU; the line horizon bounds a native
// kernel's budget so that no kernel runs across a beam event.
#pragma once

#include <cstdint>

#include "host/frame/beam.h"
#include "host/frame/frame_host.h"
#include "snes/snes.h"

// Master clocks per CPU cycle of the game's code (2.68 MHz).
inline constexpr uint32_t kKvMasterPerCpuCycle = 8;

// The whole APU cycles of the account once it holds one or more (kv_frame_charge).
void kv_frame_settle_apu(KvFrameHost *host);

// Charges m master cycles unscaled: master clock, beam, APU account; then the whole APU
// cycles owed are taken from the account and run when the CPU next meets the APU (its
// ports, a save, the end of the frame), or at once with the APU reference switch; while the
// music thread owns the APU the account keeps only its fraction. Inline: every guest step
// charges.
[[gnu::always_inline]] inline void kv_frame_charge(KvFrameHost *host, uint64_t m) {
  Snes *snes = host->snes;
  *host->master_cycles += m;
  kv_advance_beam_inline(host, snes, m);
  snes->apuCatchup += static_cast<double>(m) * kKvApuCyclesPerMaster;
  // Below one whole cycle there is nothing to take.
  if (snes->apuCatchup < 1.0) return;
  if (!host->hooks.music_running && !host->apu_reference) snes_catchupApuDeferred(snes);
  else kv_frame_settle_apu(host);
}
// Charges m master cycles through the large-map clock scale (scale < 2: unscaled).
void kv_frame_charge_scaled(KvFrameHost *host, uint32_t m, uint32_t scale);

// The next beam event after the current dot: 1024 before H-blank, else 1364, or the armed
// H-IRQ dot when that comes first.
uint32_t kv_line_horizon(const Snes *snes);
// A kernel's budget in CPU cycles up to the horizon; 0 = no budgeted kernel may run.
uint32_t kv_line_budget(const Snes *snes);
// The same at clock scale s with the current scaled-cycle remainder r (s < 2: unscaled).
uint32_t kv_scaled_line_budget(const Snes *snes, uint32_t scale, uint32_t remainder);
// The zero-clock allowance of the city lane at a power-traversal site when no line budget
// exists: (2s - r - 1) / 8 while r < 2s, else 0.
uint32_t kv_zero_clock_allowance(uint32_t scale, uint32_t remainder);

// The speed factor: the override when non-zero, else the world's development-speed byte
// when it is one of 1, 3, 5, 10, 20, 50, else 1.
int kv_speed_factor(int override_speed, int world_speed);
