// The sound unit: 64 KiB of audio RAM, the SPC700, the S-DSP, the SPC700's I/O registers at
// $F0-$FF (three timers, the DSP address/data ports, four ports each way, two free bytes),
// the IPL boot ROM overlay, and a queue of port writes stamped with the guest time at which
// the main CPU made them. One `apu_cycle` is one APU clock at 1,025,280 Hz; the S-DSP makes
// one stereo frame every 32 of them (32,040 Hz).
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct Spc;
struct Dsp;

struct ApuTimer {
  uint8_t divider;  // APU cycles left of the current tick
  uint8_t counter;  // ticks since the last output step
  uint8_t target;   // $FA-$FC; 0 means 256
  uint8_t out;      // 4-bit output read (and cleared) at $FD-$FF
  uint8_t enabled;
};

struct ApuPortWrite {
  uint64_t due;  // APU cycle at which the write takes effect
  uint8_t port;  // 0-3
  uint8_t value;
  uint8_t spare[6];
};

enum {
  APU_SAVE_SIZE = 65576,  // the APU's own block in the machine save chain
  APU_PORT_QUEUE_SIZE = 1024,
  APU_CLOCK_HZ = 1025280,
};

struct Apu {
  Spc *spc;
  Dsp *dsp;
  uint8_t ram[0x10000];
  uint8_t romReadable;
  uint8_t dspAdr;
  uint8_t spare0[2];
  uint32_t cycles32;
  uint8_t inPorts[4];   // CPU -> SPC700, read at $F4-$F7
  uint8_t ramRegs[2];   // $F8, $F9
  uint8_t outPorts[4];  // SPC700 -> CPU, written at $F4-$F7, read by the CPU at $2140-$2143
  ApuTimer timer0, timer1, timer2;
  uint8_t cpuCyclesLeft;
  uint8_t spare1[6];
  ApuPortWrite portQueue[APU_PORT_QUEUE_SIZE];
  uint32_t queueRead, queueWrite;  // free-running; entry = index mod 1024
  uint64_t apuCycles;
  uint64_t anchorGuest;
  uint64_t anchorApu;
  uint64_t lastGuest;
  uint64_t lastDue;
  uint8_t anchorValid;
};

// The console's 64-byte SPC700 boot program, visible at $FFC0-$FFFF while romReadable is set.
extern const uint8_t bootRom[64];

Apu *apu_init(void);
void apu_free(Apu *apu);
void apu_reset(Apu *apu);
void apu_saveload(Apu *apu, SaveLoadInterface *sli);

// The SPC700's bus.
uint8_t apu_cpuRead(Apu *apu, uint16_t adr);
void apu_cpuWrite(Apu *apu, uint16_t adr, uint8_t val);

// One APU clock: due port writes, the SPC700, the S-DSP every 32nd clock, the timers.
void apu_cycle(Apu *apu);
// n clocks in a row; the same as n calls of apu_cycle.
void apu_runCycles(Apu *apu, uint64_t n);

void apu_writePortNow(Apu *apu, int port, uint8_t val);
// Queues a CPU port write made at guestTime (APU clock units). False (write dropped) when
// 1024 writes are already waiting.
bool apu_schedulePortWrite(Apu *apu, int port, uint8_t val, uint64_t guestTime);
// Runs the APU up to guestTime, at most budget cycles; true when caught up.
bool apu_runToGuestCycle(Apu *apu, uint64_t guestTime, uint64_t budget);
void apu_clearPortQueue(Apu *apu);
uint32_t apu_portQueueDepth(const Apu *apu);
bool apu_runUntilPortQueueEmpty(Apu *apu, uint64_t budget);
// Boot-upload helpers for the IPL protocol.
bool apu_waitForTransferReady(Apu *apu, int port, uint8_t val, uint64_t budget);
bool apu_finishHleTransfer(Apu *apu, uint16_t address, uint64_t budget);
