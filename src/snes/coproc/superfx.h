// Super FX (GSU): the cartridge coprocessor of type 3. Register window at $3000-$33FF,
// bus arbitration while it runs, master-clock timing, the instruction set from its cache
// and from ROM or RAM, the bitmap plotter with its two pixel caches, and the optional
// widescreen replay of a frame's program on a wider canvas.
//
// The cartridge reaches it through coproc.h; this header shows the record to the chip's
// own tests and tools.
#pragma once

#include <cstdint>

#include "snes/coproc/coproc.h"

enum : uint32_t {
  SUPERFX_WIDE_MAX_WIDTH = 800,
  SUPERFX_WIDE_MAX_MARGIN = 288,
  SUPERFX_WIDE_MAX_HEIGHT = 192,
  SUPERFX_WIDE_BUFFER = SUPERFX_WIDE_MAX_WIDTH * SUPERFX_WIDE_MAX_HEIGHT,
  SUPERFX_SYNC_MAX_STEPS = 2000000,
  SUPERFX_REPLAY_MAX_STEPS = 20000000,
};

// SFR bits.
enum : uint16_t {
  SFX_Z = 1u << 1,
  SFX_CY = 1u << 2,
  SFX_S = 1u << 3,
  SFX_OV = 1u << 4,
  SFX_GO = 1u << 5,
  SFX_R = 1u << 6,
  SFX_ALT1 = 1u << 8,
  SFX_ALT2 = 1u << 9,
  SFX_B = 1u << 12,
  SFX_IRQ = 1u << 15,
};

struct SuperFxReg {
  uint16_t value;
  uint8_t written;
  uint8_t spare;
};

struct SuperFxPixelCache {
  uint16_t key;  // (y << 5) | (x >> 3); $FFFF = none
  uint8_t mask;  // bit b: colours[b] plotted
  uint8_t colours[8];
};

struct SuperFxTrace {
  uint64_t count;
  uint16_t r15, sfr;
  uint8_t pbr, opcode;
};

struct SuperFx {
  const uint8_t *rom;
  uint32_t romSize, romMask;
  uint8_t *ram;
  uint32_t ramSize, ramMask;
  SuperFxReg r[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr;
  uint16_t cbr;
  uint8_t screenBase, screenMode, colr, por;
  uint8_t bramr, vcr, cfgr, clsr;
  uint8_t pipeline;
  uint16_t lastRamAddress;
  uint8_t sreg, dreg;
  uint32_t romCountdown;
  uint8_t romByte;
  uint32_t ramCountdown;
  uint16_t ramPendingAddress;
  uint8_t ramPendingByte;
  uint8_t cache[512];
  uint8_t lineValid[32];
  SuperFxPixelCache pixel[2];  // 0 primary, 1 secondary
  uint64_t lastMasterClock;
  int64_t credit;
  uint8_t irqLine;
  uint64_t traceCount;
  SuperFxTrace trace[256];
  uint32_t enhancement;
  // Widescreen replay (enhancement mode 1).
  uint8_t *wideColourA, *wideCoverA, *wideColourB, *wideCoverB;
  SuperFx *wideState;
  uint8_t *wideRam;
  uint16_t wideWidth, wideMargin;
  uint8_t wideHeight;
  uint8_t replayPending, frameDone, replaying, frameLatched, frameReady;
  uint16_t zeroWords[8];
  uint8_t zeroWordCount;
  uint16_t x0, x1;
  uint8_t entryBank;
  uint16_t entryR15;
  uint16_t firstOffset, secondOffset;
};

// One GSU step (an idle step spends 6 clocks while GO is clear).
void superfx_run_one(SuperFx *gsu);
// The GSU's 24-bit memory decode (cache fill, ROM buffer, plotter).
uint8_t superfx_mem_read(const SuperFx *gsu, uint32_t address);
uint32_t superfx_pixel_address(const SuperFx *gsu, uint8_t x, uint8_t y);

void superfx_set_enhancement_mode(SuperFx *gsu, uint32_t mode);
uint32_t superfx_get_enhancement_mode(SuperFx *gsu);
void superfx_set_widescreen(SuperFx *gsu, uint16_t margin, uint8_t entryBank, uint16_t entryR15,
                            uint16_t firstOffset, uint16_t secondOffset, uint8_t height);
void superfx_set_widescreen_replay_zero_words(SuperFx *gsu, const uint16_t *words, uint32_t count);
void superfx_latch_widescreen_frame(SuperFx *gsu);
bool superfx_get_widescreen_frame(SuperFx *gsu, const uint8_t **colour, const uint8_t **coverage,
                                  uint32_t *width, uint32_t *height);
