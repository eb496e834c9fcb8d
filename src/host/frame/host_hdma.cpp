// The host HDMA engine: the frame latch, the per-line table step and the channel state's
// save and restore.
#include "host/frame/host_hdma.h"

#include "snes/dma.h"
#include "snes/snes.h"

// Replays HDMA on the host: the frame latch copies the enabled channels' settings out of the
// machine's DMA record, and each line step then walks the tables over the machine's bus and writes
// the bytes to B-bus registers. The line step reads only the latched copy, so the latch has to
// come before a frame's first step. A channel whose table ends stays off until a later latch or a
// loaded state turns it on.
const uint8_t kTransferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
const uint8_t kBAdrOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

void kv_hdma_latch_frame(KvHostHdma *hdma, Snes *snes) {
  const Dma *dma = snes->dma;
  for (int i = 0; i < 8; i++) {
    KvHostHdmaChannel &h = hdma->channel[i];
    const DmaChannel &c = dma->channel[i];
    if (!c.hdmaActive) {
      h.active = 0;
      continue;
    }
    h.active = 1;
    h.table_bank = c.aBank;
    h.table_address = c.aAddress;
    // Zero in the low seven bits makes the first line step fetch the table's first entry.
    h.line_counter = 0;
    h.control = static_cast<uint8_t>((c.indirect & 1) << 6 | (c.mode & 7));
    h.bbus_register = c.bAddress;
    h.indirect_bank = c.indirectBank;
  }
}

namespace {

inline uint8_t read_table(Snes *snes, KvHostHdmaChannel &h) {
  uint8_t v = snes_read(snes, static_cast<uint32_t>(h.table_bank) << 16 | h.table_address);
  h.table_address = static_cast<uint16_t>(h.table_address + 1);
  return v;
}

}  // namespace

void hdma_do_line(KvHostHdma *hdma, Snes *snes) {
  for (int i = 0; i < 8; i++) {
    KvHostHdmaChannel &h = hdma->channel[i];
    if (h.active != 1) continue;
    const bool indirect = (h.control & 0x40) != 0;
    bool transfer;
    // A count byte of $83 transfers on three lines ($83, $82, $81) and at $80 the next entry is
    // due; $03 transfers on its first line and then idles for two. The fetch has to precede the
    // bit 7 test, as a fresh entry transfers once even with that bit clear.
    if ((h.line_counter & 0x7F) == 0) {
      h.line_counter = read_table(snes, h);
      if (h.line_counter == 0) {
        h.active = 0;
        continue;
      }
      if (indirect) {
        uint8_t lo = read_table(snes, h);
        uint8_t hi = read_table(snes, h);
        h.indirect_address = static_cast<uint16_t>(lo | hi << 8);
      }
      transfer = true;
    } else {
      transfer = (h.line_counter & 0x80) != 0;
    }
    if (transfer) {
      const unsigned mode = h.control & 7;
      for (unsigned b = 0; b < kTransferLength[mode]; b++) {
        uint8_t v;
        if (indirect) {
          v = snes_read(snes, static_cast<uint32_t>(h.indirect_bank) << 16 | h.indirect_address);
          h.indirect_address = static_cast<uint16_t>(h.indirect_address + 1);
        } else {
          v = read_table(snes, h);
        }
        // Mode 3 with register $0D writes $0D, $0D, $0E, $0E; the cast keeps the sum within the
        // $21xx page.
        snes_writeBBus(snes, static_cast<uint8_t>(h.bbus_register + kBAdrOffsets[mode][b]), v);
      }
    }
    h.line_counter = static_cast<uint8_t>(h.line_counter - 1);
  }
}

void kv_hdma_serialize(const KvHostHdma *hdma, uint8_t out[KV_HOST_HDMA_STATE_BYTES]) {
  for (int i = 0; i < 8; i++) {
    const KvHostHdmaChannel &h = hdma->channel[i];
    uint8_t *p = out + i * KV_HOST_HDMA_CHANNEL_BYTES;
    p[0] = h.active;
    p[1] = h.table_bank;
    p[2] = static_cast<uint8_t>(h.table_address);
    p[3] = static_cast<uint8_t>(h.table_address >> 8);
    p[4] = h.line_counter;
    p[5] = h.control;
    p[6] = h.bbus_register;
    p[7] = h.indirect_bank;
    p[8] = static_cast<uint8_t>(h.indirect_address);
    p[9] = static_cast<uint8_t>(h.indirect_address >> 8);
  }
}

void kv_hdma_deserialize(KvHostHdma *hdma, const uint8_t in[KV_HOST_HDMA_STATE_BYTES]) {
  for (int i = 0; i < 8; i++) {
    KvHostHdmaChannel &h = hdma->channel[i];
    const uint8_t *p = in + i * KV_HOST_HDMA_CHANNEL_BYTES;
    // The line step runs a channel only at exactly 1, so a saved 2 loads as inactive.
    h.active = p[0] == 1 ? 1 : 0;
    h.table_bank = p[1];
    h.table_address = static_cast<uint16_t>(p[2] | p[3] << 8);
    h.line_counter = p[4];
    h.control = static_cast<uint8_t>(p[5] & 0x47);
    h.bbus_register = p[6];
    h.indirect_bank = p[7];
    h.indirect_address = static_cast<uint16_t>(p[8] | p[9] << 8);
  }
}
