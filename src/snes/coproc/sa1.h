// SA-1: the second 65816 of cartridge type 7, with its I-RAM, the shared BW-RAM, the ROM
// bank mapper, the register window at $2200-$23FF, messages and interrupts both ways, the
// H/V timer, DMA, character conversion, the arithmetic unit and the bit reader.
//
// The cartridge reaches it through coproc.h; this header shows the record to the chip's
// own tests, tools and the step service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/coproc/coproc.h"
#include "snes/cpu.h"

enum : uint32_t {
  SA1_IRAM_SIZE = 2048,
  SA1_REGBLOCK_SIZE = 128,
  SA1_SAVE_SIZE = 2238,  // CPU 28 + register block 128 + I-RAM 2048 + clocks and counters 34
};

// Every register latch and flag; serialised to the 128-byte register block field by field.
struct Sa1Regs {
  uint8_t ccntIrq, ccntWait, ccntReset, ccntNmi, ccntMsg;  // $2200
  uint8_t sieIrq, sieChar;                                 // $2201
  uint16_t crv, cnv, civ;                                  // $2203-$2208
  uint8_t ctlIrq, ivsw, nvsw, ctlMsg;                      // $2209
  uint8_t cieIrq, cieTimer, cieDma, cieNmi;                // $220A
  uint16_t snv, siv;                                       // $220C-$220F
  uint8_t tmcLinear, tmcVen, tmcHen;                       // $2210
  uint16_t hcnt, vcnt;                                     // $2212-$2215
  uint8_t xbEnable[4], xbBlock[4];                         // $2220-$2223
  uint8_t bmaps, bmapBitmap, bmap;                         // $2224, $2225
  uint8_t sbwe, cbwe, bwpa, siwp, ciwp;                    // $2226-$222A
  uint8_t dcntEnable, dcntPriority, dcntCc, dcntCcType, dcntDest, dcntSrc;  // $2230
  uint8_t cdmaEnd, cdmaSize, cdmaDepth;                    // $2231
  uint32_t sda, dda;                                       // $2232-$2237
  uint16_t dtc;                                            // $2238-$2239
  uint8_t bbf;                                             // $223F
  uint8_t brf[16];                                         // $2240-$224F
  uint8_t mcntSum, mcntDiv;                                // $2250
  uint16_t ma, mb;                                         // $2251-$2254
  uint64_t mr;                                             // 40 bits
  uint8_t of;
  uint8_t vbdAuto, vbLen, vbOffset;                        // $2258
  uint32_t vda;                                            // $2259-$225B
  uint8_t mainIrq, mainChar, sa1Irq, sa1Timer, sa1Dma, sa1Nmi;
  uint16_t latchH, latchV;
  uint8_t nmiServed;  // the pending NMI flag has been taken once (kept in a reserved byte)
};

struct Sa1 {
  const uint8_t *rom;
  uint32_t romSize;
  uint8_t *bwram;
  uint32_t bwramSize;
  uint8_t iram[SA1_IRAM_SIZE];
  Interp816 *cpu;
  Sa1Regs r;
  uint64_t masterClock;
  uint64_t instructions;
  uint32_t hCounter;
  uint16_t vCounter;
  uint8_t convLine;
  uint8_t type1Active;
  uint8_t openBus;
  uint8_t vectorSelect;  // 0 none, 1 NMI, 2 IRQ
  uint32_t waitCycles;
  uint32_t busAddress;
};

// One instruction of the SA-1's CPU (interrupt entry included), returning its CPU cycles.
// Without a service the step is the machine's coverage stop, which ends the process.
typedef uint32_t (*Sa1StepFn)(Interp816 *cpu);
void sa1_set_step_service(Sa1StepFn fn);

// The SA-1 CPU's view of memory (its CPU record's callbacks).
uint8_t sa1_bus_read(void *sa1, uint32_t address);
void sa1_bus_write(void *sa1, uint32_t address, uint8_t value);
// The ROM mapping shared by both CPUs and DMA.
uint8_t sa1_rom_cpu_read(Sa1 *sa1, uint8_t bank, uint16_t offset, uint8_t openBus);

int sa1_cpu_irq_pending(Sa1 *sa1);
uint64_t sa1_instructions_executed(Sa1 *sa1);
uint64_t sa1_master_clock(Sa1 *sa1);

// Checks a staged SA-1 save block (the SA1_SAVE_SIZE bytes after the cartridge's bus
// note); null when it may be loaded, else why not. A running SA-1 is refused while no step
// service is installed.
const char *sa1_state_check(const uint8_t *block, size_t size);
