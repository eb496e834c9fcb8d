// The emulated machine apart from the running CPU: device records, work RAM, joypad ports,
// the WRAM data port, the core's master clock and the timing block (beam, interrupt
// enables and flags, H/V timers, auto-joypad, multiply/divide, APU catch-up), the 24-bit
// bus with the CPU's I/O registers, and the save chain that save states are made of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/saveload.h"

struct Cpu;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;

enum {
  SNES_WRAM_SIZE = 0x20000,
  SNES_TIMING_SIZE = 96,
  SNES_LINE_CLOCKS = 1364,
  SNES_FRAME_LINES = 262,
  SNES_VBLANK_LINE = 225,
  SNES_HDMA_CLOCK = 1024,
  SNES_AUTOJOY_CLOCKS = 4224,
  SNES_SAVELOAD_VERSION = 7,
};

struct Snes {
  Cpu *cpu;
  Apu *apu;
  Ppu *ppu;
  Dma *dma;
  Cart *cart;
  // Joypad words written by the host: bit 0 B, 1 Y, 2 Select, 3 Start, 4 Up, 5 Down,
  // 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R.
  uint16_t input1, input2;
  uint8_t joyStrobe;
  uint8_t joyIndex1, joyIndex2;
  uint16_t joyLatch1, joyLatch2;
  uint32_t wramPort;  // 17 bits
  uint8_t *wram;      // 128 KiB, owned by the caller of snes_init
  uint64_t masterClock;

  // Timing block (saved as one 96-byte piece; the beam driver of the host shares it).
  uint16_t hPos;       // master clocks into the line, 0-1363
  uint16_t vPos;       // line, 0-261
  double apuCatchup;   // APU cycles owed to the CPU-side APU
  uint8_t hIrqEnabled, vIrqEnabled, nmiEnabled;
  uint16_t hTimer, vTimer;  // 9 bits each
  uint8_t inNmi, inIrq;
  uint32_t irqCount;
  uint32_t irqMissedFrames;
  uint16_t irqMissedVTimer;
  uint8_t irqFiredThisFrame;
  uint32_t irqLateCount;
  uint32_t irqLateKey;
  uint16_t irqLateLine;
  uint16_t irqLateBy;
  uint32_t vTimerBehindCount;
  uint16_t vTimerBehindValue;
  uint16_t vTimerBehindLine;
  uint8_t inVblank;
  uint8_t autoJoyEnabled;
  uint16_t autoJoyTimer;
  uint8_t ppuLatch;
  uint8_t multiplyA;
  uint16_t multiplyResult;
  uint16_t divideA;
  uint16_t divideResult;

  // Whole APU cycles already taken from apuCatchup but not yet run (the deferred catch-up
  // below); always 0 between frames, at every APU port access and in a save.
  uint64_t apuPending;
  // 1: every bus access takes the decode path (the reference for the fast read map).
  uint8_t busMapOff;
  // Fast read map: one pointer per 8 KiB page of the 24-bit bus (bank << 3 | offset >> 13),
  // null where the decode path must run (I/O, coprocessors, battery RAM, open bus).
  const uint8_t *readMap[2048];
};

// The running instance (set by the host at start-up).
extern Snes *g_snes;
// 1 while the host's beam driver owns time (set by the host); 0 selects the core's beam.
extern uint32_t g_interp_apu_driving;
// The last value written to HDMAEN ($420C), for the host's HDMA engine.
extern uint8_t g_vizazudide_last_hdmaen;

typedef void (*SnesChargeHook)(Snes *snes, uint64_t masterClocks);
typedef void (*SnesWramWriteLogHook)(uint32_t offset, uint8_t value, const char *label, uint8_t old);

// ---- machine record and save chain -----------------------------------------------------
// Returns null when memory is exhausted. The work RAM stays owned by the caller.
Snes *snes_init(uint8_t *wram);
void snes_free(Snes *snes);
void snes_reset(Snes *snes, int clearWram);

// Walks the machine through the stream in the save chain's order; the same call saves and
// restores. Incoming bytes are staged and checked before anything changes: a load whose
// stream fell short (streamOk reports false after the walk), whose PPU block has the wrong
// tag or length, or whose values are out of their ranges is refused with one line on
// stderr, and the machine is left exactly as it was. Returns true when the walk completed
// and the machine holds its state. streamOk may be null (the stream is then trusted).
typedef bool (*SaveLoadStreamOk)(SaveLoadInterface *sli);
bool snes_saveload_checked(Snes *snes, SaveLoadInterface *sli, SaveLoadStreamOk streamOk);
bool snes_saveload(Snes *snes, SaveLoadInterface *sli);
// streamOk for the in-memory streams of saveload.h (a reader reports its short reads; a
// writer never fails).
bool snes_mem_reader_ok(SaveLoadInterface *sli);
bool snes_mem_writer_ok(SaveLoadInterface *sli);

void snes_saveload_set_version(uint32_t version);
uint32_t snes_saveload_version(void);
void snes_set_master_clock_charge_hook(SnesChargeHook hook);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook hook);
void snes_catchupApu(Snes *snes);
// The same account as snes_catchupApu (same cap, same remainder, same statistics), but the
// whole cycles are only added to apuPending; snes_runPendingApu runs them. The APU meets
// the rest of the machine only at its ports and through the sample ring, so running it
// when a port is touched, before a save and at the end of the frame gives the same
// machine as running it at every step.
extern uint64_t g_snes_catchup_calls, g_snes_catchup_cycles;  // the catch-up statistics
inline void snes_catchupApuDeferred(Snes *snes) {
  double owed = snes->apuCatchup;
  if (!(owed > 0.0)) owed = 0.0;  // also a NaN
  if (owed >= 10001.0) owed = 10000.0;
  const auto n = static_cast<uint32_t>(owed);
  const double left = owed - n;
  snes->apuCatchup = left > 0.0 ? left : 0.0;
  snes->apuPending += n;
  g_snes_catchup_calls++;
  g_snes_catchup_cycles += n;
}
void snes_runPendingApu(Snes *snes);
inline void snes_syncApu(Snes *snes) {
  if (snes->apuPending) snes_runPendingApu(snes);
}
// Rebuilds the fast read map after the cartridge or the work RAM changed (snes_loadRom
// does this itself).
void snes_buildReadMap(Snes *snes);
void snes_catchup_stats(uint64_t *outCalls, uint64_t *outCycles);

// Serialised timing block (96 bytes) and its check, shared with tests and tools.
void snes_timing_serialize(const Snes *snes, uint8_t out[SNES_TIMING_SIZE]);
// Returns null when the block is acceptable, else a short reason.
const char *snes_timing_check(const uint8_t in[SNES_TIMING_SIZE]);
void snes_timing_deserialize(Snes *snes, const uint8_t in[SNES_TIMING_SIZE]);

// ---- bus and CPU I/O registers ---------------------------------------------------------
uint8_t snes_read(Snes *snes, uint32_t addr);
void snes_write(Snes *snes, uint32_t addr, uint8_t byte);
uint8_t snes_readBBus(Snes *snes, uint8_t reg);
void snes_writeBBus(Snes *snes, uint8_t reg, uint8_t byte);
uint8_t snes_readReg(Snes *snes, uint16_t addr);
void snes_writeReg(Snes *snes, uint16_t addr, uint8_t byte);

// Empty hooks kept as attachment points for debugging builds.
void debug_on_wram_write_byte(uint32_t offset, uint8_t value);
void debug_on_wram_write_word(uint32_t offset, uint16_t value);
void wlog_addr_note_direct(uint32_t addr);
void ppudma_record_dma(int channel, uint8_t bAddress, uint8_t aBank, uint16_t aAddress, uint16_t size);

// ---- joypads ---------------------------------------------------------------------------
void joypad_write_strobe(Snes *snes, uint8_t byte);
uint8_t joypad_read_serial(Snes *snes, int port);
uint8_t joypad_auto_read_reg(uint16_t word, uint16_t reg);
uint16_t joypad_auto_read_word(uint16_t word);
uint16_t SwapInputBits(uint16_t word);

// ---- the core's own beam (legacy mode) and the beam-sync group -------------------------
uint32_t snes_advance_beam(Snes *snes, uint32_t clocks, int runEvents);
uint64_t snes_advance_master_cycles(Snes *snes, uint32_t clocks);
void snes_sync_master_clock(Snes *snes, uint64_t target);
void snes_beam_hold(int on);
uint64_t snes_master_clocks_until_line(Snes *snes, int line);
uint64_t snes_master_clocks_until_irq(Snes *snes);
bool snes_next_irq_master(Snes *snes, uint64_t now, uint64_t *out);

// ---- cartridge loading -----------------------------------------------------------------
bool snes_loadRom(Snes *snes, const uint8_t *bytes, size_t size);

// A bus read with the fast map first: plain ROM and work RAM come straight from the map,
// everything else from snes_read. Same byte and same side effects as snes_read.
inline uint8_t snes_readFast(Snes *snes, uint32_t addr) {
  const uint8_t *page = snes->readMap[(addr >> 13) & 2047];
  return page ? page[addr & 0x1FFF] : snes_read(snes, addr);
}
