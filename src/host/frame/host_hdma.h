// The host's HDMA engine: while the host drives the beam, HDMA runs here instead of in the
// machine's own per-line HDMA. The set of running channels is latched once a frame at line
// 0 from the machine's DMA record; each line before V-blank (at dot 1024) moves the tables
// through the machine's bus. Its channel state is part of every save state (80 bytes).
#pragma once

#include <cstdint>

struct Snes;

enum {
  KV_HOST_HDMA_CHANNEL_BYTES = 10,
  KV_HOST_HDMA_STATE_BYTES = 80,
};

struct KvHostHdmaChannel {
  uint8_t active;            // 1 while the channel runs in this frame
  uint8_t table_bank;        // A-bus bank of the table
  uint16_t table_address;    // advanced as the table is read, wraps within the bank
  uint8_t line_counter;      // bit 7 repeat, bits 0-6 lines; low bits 0 = next entry due
  uint8_t control;           // bit 6 indirect, bits 0-2 transfer mode
  uint8_t bbus_register;     // low byte of the $21xx destination
  uint8_t indirect_bank;
  uint16_t indirect_address; // read with each entry in indirect mode, advanced by transfers
};

struct KvHostHdma {
  KvHostHdmaChannel channel[8];
};

// Bytes moved per line and the B-bus offset of each byte, by transfer mode.
extern const uint8_t kTransferLength[8];
extern const uint8_t kBAdrOffsets[8][4];

// Frame latch (line 0, dot 0): channels whose HDMA-enable flag is set in the machine's DMA
// record start from their A-bus table; the others become inactive and keep their fields.
void kv_hdma_latch_frame(KvHostHdma *hdma, Snes *snes);
// One line step (dot 1024 of a line before V-blank).
void hdma_do_line(KvHostHdma *hdma, Snes *snes);

// The 80-byte saved form: eight 10-byte channel records, channel 0 first, little-endian:
// active, table bank, table address (u16), line counter, control, B-bus register, indirect
// bank, indirect address (u16).
void kv_hdma_serialize(const KvHostHdma *hdma, uint8_t out[KV_HOST_HDMA_STATE_BYTES]);
// Loads a saved form. Every value is reduced to what the engine can use: the active byte to
// 0/1 and the control byte to its indirect bit and mode bits, so no loaded byte can select
// anything beyond the eight-entry mode tables.
void kv_hdma_deserialize(KvHostHdma *hdma, const uint8_t in[KV_HOST_HDMA_STATE_BYTES]);
