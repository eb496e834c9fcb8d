// The eight DMA channels ($4300-$437F): general DMA started by MDMAEN, HDMA armed by
// HDMAEN with its frame start and per-line step (the latter two run only with the core's
// own beam; the host runs its own HDMA engine on the same channel registers).
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct Snes;

struct DmaChannel {
  uint8_t bAddress;      // $43x1
  uint8_t spare1;
  uint16_t aAddress;     // $43x2/$43x3
  uint8_t aBank;         // $43x4
  uint8_t spare5;
  uint16_t size;         // $43x5/$43x6: byte count, or the indirect HDMA address
  uint8_t indirectBank;  // $43x7
  uint8_t spare9;
  uint16_t tableAddress; // $43x8/$43x9
  uint8_t repCount;      // $43xA: HDMA line counter
  uint8_t freeByte;      // $43xB and $43xF
  uint8_t dmaActive;
  uint8_t hdmaActive;
  uint8_t mode;          // $43x0 bits 0-2
  uint8_t fixed;         // bit 3
  uint8_t decrement;     // bit 4
  uint8_t indirect;      // bit 6
  uint8_t fromB;         // bit 7: B bus to A bus
  uint8_t bit5;          // bit 5
  uint8_t doTransfer;
  uint8_t terminated;
  uint8_t offIndex;      // byte within the transfer unit, 0-3
  uint8_t spare25;
};
static_assert(sizeof(DmaChannel) == 26, "a DMA channel is 26 bytes");

enum { DMA_CHANNEL_SAVE_SIZE = 26, DMA_SAVE_SIZE = 222 };

struct Dma {
  Snes *snes;
  uint8_t hdmaInitPending;  // channels enabled by HDMAEN since the last frame start
  uint8_t spare;
  DmaChannel channel[8];
  uint8_t spare2[2];
  uint32_t cycleAccount;
  uint8_t busy;             // a general DMA is in progress
};

// (aBank, aAddress, the PPU's VRAM word address, byte count) of a DMA to $2118/$2119.
typedef void (*DmaVramNotifyHook)(uint8_t aBank, uint16_t aAddress, uint16_t vramAddress, uint16_t size);

// B-address offsets of the four bytes of one transfer unit, per mode.
extern const uint8_t bAdrOffsets[8][4];
// Bytes of one HDMA unit, per mode.
extern const uint8_t transferLength[8];

Dma *dma_init(Snes *snes);
void dma_free(Dma *dma);
void dma_reset(Dma *dma);
void dma_saveload(Dma *dma, SaveLoadInterface *sli);
uint8_t dma_read(Dma *dma, uint16_t addr);
void dma_write(Dma *dma, uint16_t addr, uint8_t byte);
void dma_startDma(Dma *dma, uint8_t value, int hdma);
int dma_cycle(Dma *dma);
// Moves bytes of the general DMA begun by dma_startDma, lowest active channel first, channel
// i at most bytes[i] more. A channel whose allowance runs out before its count ends there when
// its bit of `cut` is set; otherwise the call returns on it and a later call goes on with it.
// Once every channel has ended the transfer is over (`busy` clear).
void dma_runGeneral(Dma *dma, const uint32_t bytes[8], uint8_t cut);
void dma_doDma(Dma *dma);
void dma_initHdma(Dma *dma);
void dma_doHdma(Dma *dma);
void dma_set_vram_notify_hook(DmaVramNotifyHook hook);
// The warning for a LoROM DMA source below $8000 is printed once per process; tests re-arm it.
void dma_reset_source_warning(void);
uint64_t dma_hdmaMasterEstimate(Dma *dma);

// The 222-byte saved form, its check (null when acceptable, else a short reason) and its
// application; dma_saveload is the three in one.
void dma_serialize(const Dma *dma, uint8_t out[DMA_SAVE_SIZE]);
const char *dma_check(const uint8_t in[DMA_SAVE_SIZE]);
void dma_deserialize(Dma *dma, const uint8_t in[DMA_SAVE_SIZE]);
