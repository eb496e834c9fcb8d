// The host's beam driver: every master clock charged moves the PPU beam; at fixed dots and
// lines it raises the timer IRQs, runs general DMA and the host HDMA engine (dot 1024),
// renders finished lines, does the V-blank work (NMI, auto-joypad) and counts frames.
//
// 1364 master clocks a line (positions 0-1362 in steps of 2), 262 lines a frame, V-blank
// from line 225 (240 with overscan), auto-joypad busy for 4224 clocks.
#pragma once

#include <cstdint>

struct Snes;
struct KvFrameHost;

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
void handle_pos_stuff_on(KvFrameHost *host);

// Puts the beam of a machine that came from outside (a loaded state) on the 2-clock grid
// inside the frame, so that the event positions are reached again.
void kv_beam_sanitize(Snes *snes);

// Installs the driver as the machine's clock owner (charge hook and APU driving flag).
void kv_beam_install(void);
// The start-up's choice: installs the driver unless KV_BEAM_LEGACY is set to a value that
// does not begin with "0" (then the machine's own beam runs); true when installed.
bool kv_beam_install_unless_legacy(void);
