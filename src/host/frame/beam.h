// The host's beam driver: every master clock charged moves the PPU beam; at fixed dots and
// lines it raises the timer IRQs, runs general DMA and the host HDMA engine (dot 1024),
// renders finished lines, does the V-blank work (NMI, auto-joypad) and counts frames.
//
// 1364 master clocks a line (positions 0-1362 in steps of 2), 262 lines a frame, V-blank
// from line 225 (240 with overscan), auto-joypad busy for 4224 clocks.
#pragma once

#include <cstdint>

#include "host/frame/frame_host.h"
#include "snes/snes.h"

// APU cycles per master cycle (1,025,280 / 21,477,272).
inline constexpr double kKvApuCyclesPerMaster = 0.04773790637842646;

// The machine's charge hook: adds n to the master clock, moves the beam and adds the APU
// time owed (the APU itself is run by the executor).
void kv_charge_master_cycles(Snes *snes, uint64_t n);
// Moves the beam of the active frame record by n master clocks (an odd n is taken one
// higher; 0 does nothing).
void kv_advance_beam(uint64_t n);
void kv_advance_beam_on(KvFrameHost *host, uint64_t n);
// One 2-clock beam step with all the work due at the current position.
void handle_pos_stuff(void);
void kv_handle_pos_stuff_on(KvFrameHost *host);

// The common case inline: a move that reaches no event position (dot 0, 1024, 1362 and
// above, or an armed H-IRQ dot) only moves the dot and the auto-joypad counter; anything
// else goes through kv_advance_beam_on. Same results as kv_advance_beam_on.
inline void kv_advance_beam_inline(KvFrameHost *host, Snes *snes, uint64_t n) {
  n = (n + 1) & ~static_cast<uint64_t>(1);
  const uint32_t h = snes->hPos;
  if (!host->beam_reference && n && !(h & 1) && h != 0 && h != 1024 && h < 1362 && !snes->hIrqEnabled) {
    const uint32_t next = h < 1024 ? 1024 : 1362;
    if (h + n < next) {
      snes->autoJoyTimer = snes->autoJoyTimer > n ? static_cast<uint16_t>(snes->autoJoyTimer - n) : 0;
      snes->hPos = static_cast<uint16_t>(h + n);
      return;
    }
  }
  kv_advance_beam_on(host, n);
}

// Puts the beam of a machine that came from outside (a loaded state) on the 2-clock grid
// inside the frame, so that the event positions are reached again.
void kv_beam_sanitize(Snes *snes);

// Installs the driver as the machine's clock owner (charge hook and APU driving flag).
void kv_beam_install(void);
