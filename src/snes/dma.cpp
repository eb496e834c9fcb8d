// The DMA channels: the registers, general DMA, HDMA's frame start and line step, and the
// channel state's save and check.
#include "snes/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snes/cart.h"
#include "snes/le_bytes.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Moves bytes between the A bus and the B bus for eight channels, with general DMA and HDMA
// working on the same channel registers. dma_startDma marks channels active and sets busy;
// dma_cycle or dma_runGeneral then steps dma_doDma, where a step either pays off part of the cycle
// account or moves one byte of the lowest active channel. HDMA goes by frame and line instead:
// dma_initHdma loads the first table entry of the enabled channels and each dma_doHdma call
// performs one line. The saved form is a fixed byte layout whose values are forced into range when
// applied, because mode and offIndex index the tables here.
const uint8_t bAdrOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                   {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};
// HDMA sends just this many entries of a bAdrOffsets row per line. General DMA cycles through all
// four, which is why shorter units are repeated within their row.
const uint8_t transferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};

static DmaVramNotifyHook s_vram_notify_hook;
static bool g_fail;  // the DMA-source warning has been printed

void dma_reset_source_warning(void) { g_fail = false; }

namespace {

// The DMA unit's own registers (MDMAEN, HDMAEN and the channel block) as seen from the A bus.
// The console ignores DMA accesses to them; letting a transfer write MDMAEN here would start
// the transfer again from inside itself, before its address or count has moved.
bool is_dma_register(uint32_t a) {
  uint8_t bank = static_cast<uint8_t>(a >> 16);
  uint16_t off = static_cast<uint16_t>(a);
  // Bit 6 rules out banks $40-$7F and $C0-$FF, which have no register area: $80420B matches,
  // $7E420B does not.
  if (bank & 0x40) return false;
  return off == 0x420B || off == 0x420C || (off >= 0x4300 && off < 0x4380);
}

}  // namespace

Dma *dma_init(Snes *snes) {
  // snes is borrowed, not owned, and may be null: the transfer code tests it before touching the
  // bus. Channels stay zero until dma_reset gives them their start values.
  auto *dma = static_cast<Dma *>(std::calloc(1, sizeof(Dma)));
  if (dma) dma->snes = snes;
  return dma;
}

void dma_free(Dma *dma) { std::free(dma); }

void dma_reset(Dma *dma) {
  for (DmaChannel &c : dma->channel) {
    // Clears the running state (active flags, doTransfer, terminated, offIndex) before the
    // registers get their start values. Those make each implemented register read back $FF; $43x0,
    // for example, is 7 + 8 + 16 + 32 + 64 + 128.
    c = DmaChannel{};
    c.bAddress = 0xFF;
    c.aAddress = 0xFFFF;
    c.aBank = 0xFF;
    c.size = 0xFFFF;
    c.indirectBank = 0xFF;
    c.tableAddress = 0xFFFF;
    c.repCount = 0xFF;
    c.freeByte = 0xFF;
    c.mode = 7;
    c.fixed = c.decrement = c.indirect = c.fromB = c.bit5 = 1;
  }
  dma->hdmaInitPending = 0;
  dma->cycleAccount = 0;
  dma->busy = 0;
}

// ---- Saved form ------------------------------------------------------------------------
// Saved form: 8 x 26 channel bytes, 2 zero bytes, cycleAccount (u32), busy, 7 zero bytes.

namespace {

// The account sits at 8 * 26 + 2 = 210 and busy at 214; with seven closing zero bytes that makes
// 222.
constexpr size_t kAccountAt = 8 * DMA_CHANNEL_SAVE_SIZE + 2;
constexpr size_t kBusyAt = kAccountAt + 4;
static_assert(kBusyAt + 1 + 7 == DMA_SAVE_SIZE, "DMA saved form is 222 bytes");
// Highest account a machine produces is 16 (a start) plus what a step leaves; anything far
// above that would only make the next general DMA spin.
constexpr uint32_t kMaxAccount = 0xFFFF;

using kvle::get16;
using kvle::put16;

// Channel flag bytes at these offsets hold 0 or 1.
constexpr int kFlagOffsets[] = {14, 15, 17, 18, 19, 20, 21, 22, 23};

}  // namespace

void dma_serialize(const Dma *dma, uint8_t out[DMA_SAVE_SIZE]) {
  // The spare bytes are never written below, so clearing first makes equal states give equal
  // bytes.
  std::memset(out, 0, DMA_SAVE_SIZE);
  for (int i = 0; i < 8; i++) {
    const DmaChannel &c = dma->channel[i];
    uint8_t *p = out + i * DMA_CHANNEL_SAVE_SIZE;
    p[0] = c.bAddress;
    put16(p + 2, c.aAddress);
    p[4] = c.aBank;
    put16(p + 6, c.size);
    p[8] = c.indirectBank;
    put16(p + 10, c.tableAddress);
    p[12] = c.repCount;
    p[13] = c.freeByte;
    p[14] = c.dmaActive;
    p[15] = c.hdmaActive;
    p[16] = c.mode;
    p[17] = c.fixed;
    p[18] = c.decrement;
    p[19] = c.indirect;
    p[20] = c.fromB;
    p[21] = c.bit5;
    p[22] = c.doTransfer;
    p[23] = c.terminated;
    p[24] = c.offIndex;
  }
  uint32_t a = dma->cycleAccount;
  out[kAccountAt] = static_cast<uint8_t>(a);
  out[kAccountAt + 1] = static_cast<uint8_t>(a >> 8);
  out[kAccountAt + 2] = static_cast<uint8_t>(a >> 16);
  out[kAccountAt + 3] = static_cast<uint8_t>(a >> 24);
  out[kBusyAt] = dma->busy;
}

const char *dma_check(const uint8_t in[DMA_SAVE_SIZE]) {
  for (int i = 0; i < 8; i++) {
    const uint8_t *p = in + i * DMA_CHANNEL_SAVE_SIZE;
    // Mode picks a row in the eight-row tables and the byte index a column of four, so these
    // limits are array bounds.
    if (p[16] > 7) return "DMA channel mode out of range";
    if (p[24] > 3) return "DMA channel byte index out of range";
    for (int off : kFlagOffsets)
      if (p[off] > 1) return "DMA channel flag byte is not 0 or 1";
  }
  uint32_t a = static_cast<uint32_t>(in[kAccountAt]) | static_cast<uint32_t>(in[kAccountAt + 1]) << 8 |
               static_cast<uint32_t>(in[kAccountAt + 2]) << 16 | static_cast<uint32_t>(in[kAccountAt + 3]) << 24;
  if (a > kMaxAccount) return "DMA cycle account out of range";
  if (in[kBusyAt] > 1) return "DMA busy flag is not 0 or 1";
  return nullptr;
}

void dma_deserialize(Dma *dma, const uint8_t in[DMA_SAVE_SIZE]) {
  // Values are masked into their ranges as well, so a caller that skipped dma_check still
  // gets a record that indexes nothing out of bounds.
  for (int i = 0; i < 8; i++) {
    DmaChannel &c = dma->channel[i];
    const uint8_t *p = in + i * DMA_CHANNEL_SAVE_SIZE;
    c.bAddress = p[0];
    c.aAddress = get16(p + 2);
    c.aBank = p[4];
    c.size = get16(p + 6);
    c.indirectBank = p[8];
    c.tableAddress = get16(p + 10);
    c.repCount = p[12];
    c.freeByte = p[13];
    c.dmaActive = p[14] & 1;
    c.hdmaActive = p[15] & 1;
    c.mode = p[16] & 7;
    c.fixed = p[17] & 1;
    c.decrement = p[18] & 1;
    c.indirect = p[19] & 1;
    c.fromB = p[20] & 1;
    c.bit5 = p[21] & 1;
    c.doTransfer = p[22] & 1;
    c.terminated = p[23] & 1;
    c.offIndex = p[24] & 3;
    c.spare1 = c.spare5 = c.spare9 = c.spare25 = 0;
  }
  uint32_t a = static_cast<uint32_t>(in[kAccountAt]) | static_cast<uint32_t>(in[kAccountAt + 1]) << 8 |
               static_cast<uint32_t>(in[kAccountAt + 2]) << 16 | static_cast<uint32_t>(in[kAccountAt + 3]) << 24;
  // Clamped, not masked, so a large value stays large. Even the limit of $FFFF drains in 32768
  // steps of 2.
  dma->cycleAccount = a > kMaxAccount ? kMaxAccount : a;
  dma->busy = in[kBusyAt] & 1;
}

void dma_saveload(Dma *dma, SaveLoadInterface *sli) {
  uint8_t b[DMA_SAVE_SIZE];
  // dma_check is not called on this path; the masks in dma_deserialize bring loaded values into
  // range.
  dma_serialize(dma, b);
  saveload_bytes(sli, b, sizeof b);
  dma_deserialize(dma, b);
}

// ---- Registers -------------------------------------------------------------------------

uint8_t dma_read(Dma *dma, uint16_t addr) {
  // Bits 4-6 of the address choose the channel and the low four bits the register: $4325 is the
  // low byte of channel 2's size. Higher bits are ignored, so the caller decides which addresses
  // get here.
  const DmaChannel &c = dma->channel[(addr >> 4) & 7];
  switch (addr & 0x0F) {
    case 0x0:
      return static_cast<uint8_t>(c.mode | c.fixed << 3 | c.decrement << 4 | c.bit5 << 5 | c.indirect << 6 |
                                  c.fromB << 7);
    case 0x1: return c.bAddress;
    case 0x2: return static_cast<uint8_t>(c.aAddress);
    case 0x3: return static_cast<uint8_t>(c.aAddress >> 8);
    case 0x4: return c.aBank;
    case 0x5: return static_cast<uint8_t>(c.size);
    case 0x6: return static_cast<uint8_t>(c.size >> 8);
    case 0x7: return c.indirectBank;
    case 0x8: return static_cast<uint8_t>(c.tableAddress);
    case 0x9: return static_cast<uint8_t>(c.tableAddress >> 8);
    case 0xA: return c.repCount;
    case 0xB:
    case 0xF: return c.freeByte;
    default: return 0;
  }
}

void dma_write(Dma *dma, uint16_t addr, uint8_t byte) {
  DmaChannel &c = dma->channel[(addr >> 4) & 7];
  switch (addr & 0x0F) {
    case 0x0:
      // The exact inverse of the packing in dma_read. The mask keeps mode within 0-7, which the
      // table lookups rely on.
      c.mode = byte & 7;
      c.fixed = (byte >> 3) & 1;
      c.decrement = (byte >> 4) & 1;
      c.bit5 = (byte >> 5) & 1;
      c.indirect = (byte >> 6) & 1;
      c.fromB = (byte >> 7) & 1;
      break;
    case 0x1: c.bAddress = byte; break;
    // Each half of a 16-bit register is written alone and leaves the other half as it was.
    case 0x2: c.aAddress = static_cast<uint16_t>((c.aAddress & 0xFF00) | byte); break;
    case 0x3: c.aAddress = static_cast<uint16_t>((c.aAddress & 0x00FF) | byte << 8); break;
    case 0x4: c.aBank = byte; break;
    case 0x5: c.size = static_cast<uint16_t>((c.size & 0xFF00) | byte); break;
    case 0x6: c.size = static_cast<uint16_t>((c.size & 0x00FF) | byte << 8); break;
    case 0x7: c.indirectBank = byte; break;
    case 0x8: c.tableAddress = static_cast<uint16_t>((c.tableAddress & 0xFF00) | byte); break;
    case 0x9: c.tableAddress = static_cast<uint16_t>((c.tableAddress & 0x00FF) | byte << 8); break;
    case 0xA: c.repCount = byte; break;
    case 0xB:
    case 0xF: c.freeByte = byte; break;
    default: break;
  }
}

// ---- General DMA -----------------------------------------------------------------------

void dma_set_vram_notify_hook(DmaVramNotifyHook hook) { s_vram_notify_hook = hook; }

void dma_startDma(Dma *dma, uint8_t value, int hdma) {
  if (!hdma) {
    // This start cost is paid by eight dma_doDma steps before the first byte moves. It is added,
    // so anything still owed from before is kept.
    if (value) dma->cycleAccount += 16;
    // All eight flags are replaced, so a value of 0 stops every channel and clears busy.
    for (int i = 0; i < 8; i++) dma->channel[i].dmaActive = (value >> i) & 1;
    dma->busy = value != 0;
    Ppu *ppu = dma->snes ? dma->snes->ppu : nullptr;
    // The hook runs before any byte has moved, so it sees the starting source address and count. A
    // size of 0 passed here stands for 65536 bytes.
    if (value && ppu && s_vram_notify_hook) {
      for (int i = 0; i < 8; i++) {
        const DmaChannel &c = dma->channel[i];
        if (((value >> i) & 1) && (c.bAddress == 0x18 || c.bAddress == 0x19))
          s_vram_notify_hook(c.aBank, c.aAddress, ppu_getVramAddress(ppu), c.size);
      }
    }
    return;
  }
  for (int i = 0; i < 8; i++) {
    DmaChannel &c = dma->channel[i];
    uint8_t bit = (value >> i) & 1;
    // Only a channel going from off to on becomes pending; one already running keeps its place in
    // its table. With channel 0 active, a value of $03 marks channel 1 alone. The test needs the
    // old hdmaActive, so that is updated last.
    if (!bit)
      dma->hdmaInitPending = static_cast<uint8_t>(dma->hdmaInitPending & ~(1u << i));
    else if (!c.hdmaActive)
      dma->hdmaInitPending = static_cast<uint8_t>(dma->hdmaInitPending | (1u << i));
    c.hdmaActive = bit;
  }
}

int dma_cycle(Dma *dma) {
  // Returns the state before the step, so the step that clears busy still reports 1 and the next
  // call reports 0.
  int was = dma->busy;
  if (dma->busy) dma_doDma(dma);
  return was;
}

void dma_runGeneral(Dma *dma, const uint32_t bytes[8], uint8_t cut) {
  uint32_t left[8];
  for (int i = 0; i < 8; i++) left[i] = bytes[i];
  for (;;) {
    // The same search as in dma_doDma, so i is the channel the coming step will serve. An i of 8
    // means no channel is left and the remaining steps only drain the account.
    int i = 0;
    while (i < 8 && !dma->channel[i].dmaActive) i++;
    if (i < 8 && left[i] == 0) {
      // busy and dmaActive stay set on this return, so a later call with a fresh allowance resumes
      // at the same byte.
      if (!((cut >> i) & 1)) return;  // goes on in a later call
      // Size and address are left where they stopped: a size of 5 with an allowance of 3 ends with
      // size 2. offIndex is cleared so the next transfer starts at the beginning of a unit.
      dma->channel[i].dmaActive = 0;  // ended short of its count
      dma->channel[i].offIndex = 0;
      continue;
    }
    // A step may only drain the account, so a change in size is what shows that a byte moved. This
    // also holds for a size of 0, which turns into $FFFF.
    const uint16_t size = i < 8 ? dma->channel[i].size : 0;
    if (!dma_cycle(dma)) break;
    if (i < 8 && dma->channel[i].size != size) left[i]--;
  }
}

void dma_doDma(Dma *dma) {
  // While anything is owed, a step pays up to 2 and moves nothing. A two-byte transfer on one
  // channel thus takes 8 start steps, 1 + 3 for the first byte, 1 + 7 for the last and 1 to clear
  // busy, 21 in all.
  if (dma->cycleAccount) {
    // Never below zero, whatever a loaded state held.
    dma->cycleAccount = dma->cycleAccount > 2 ? dma->cycleAccount - 2 : 0;
    return;
  }
  int i = 0;
  while (i < 8 && !dma->channel[i].dmaActive) i++;
  // busy drops only here, once the last channel's closing cost has been paid.
  if (i == 8) {
    dma->busy = 0;
    return;
  }
  DmaChannel &c = dma->channel[i];
  Snes *snes = dma->snes;
  // Taken before the address moves, so the warning and the access use the same location.
  uint32_t a = static_cast<uint32_t>(c.aBank) << 16 | c.aAddress;
  if (!g_fail && !c.fromB && snes && snes->cart &&
      (snes->cart->type == CART_LOROM || snes->cart->type == CART_DSP1_LOROM) && c.aBank >= 0x80 &&
      c.aAddress < 0x8000) {
    // Only the message is limited to once; the transfer itself goes ahead.
    g_fail = true;
    std::printf("Warning! DMA from addr 0x%x\n", a);
  }
  // The sum wraps at 8 bits and stays on the B bus. In mode 1 a base of $18 alternates between $18
  // and $19.
  uint8_t b = static_cast<uint8_t>(c.bAddress + bAdrOffsets[c.mode & 7][c.offIndex & 3]);
  c.offIndex = (c.offIndex + 1) & 3;
  if (snes) {
    if (c.fromB) {
      // The B bus is read even when the write is dropped, because reading some of its registers
      // has side effects such as advancing an address.
      uint8_t v = snes_readBBus(snes, b);
      if (!is_dma_register(a)) snes_write(snes, a, v);  // otherwise read and dropped
    } else
      snes_writeBBus(snes, b, snes_read(snes, a));
  }
  dma->cycleAccount = 6;
  // Only the 16-bit address moves: $FFFF steps up to $0000 in the same bank.
  if (!c.fixed) c.aAddress = static_cast<uint16_t>(c.decrement ? c.aAddress - 1 : c.aAddress + 1);
  // Decrementing before the zero test makes a starting size of 0 wrap to $FFFF and run for 65536
  // bytes.
  c.size = static_cast<uint16_t>(c.size - 1);
  if (c.size == 0) {
    c.offIndex = 0;
    c.dmaActive = 0;
    // Replaces the 6 set above, so a channel's last byte costs seven waiting steps instead of
    // three.
    dma->cycleAccount = 14;
  }
}

// ---- HDMA (core beam only) -------------------------------------------------------------

namespace {

uint8_t bus_read(Dma *dma, uint8_t bank, uint16_t addr) {
  // Without a machine this gives 0, which the HDMA code takes as an end-of-table header.
  return dma->snes ? snes_read(dma->snes, static_cast<uint32_t>(bank) << 16 | addr) : 0;
}

void read_indirect_address(Dma *dma, DmaChannel &c) {
  uint8_t lo = bus_read(dma, c.aBank, c.tableAddress);
  uint8_t hi = bus_read(dma, c.aBank, static_cast<uint16_t>(c.tableAddress + 1));
  // In indirect mode the size register holds the data pointer, so HDMA overwrites any general DMA
  // count left in the channel.
  c.size = static_cast<uint16_t>(lo | hi << 8);
  c.tableAddress = static_cast<uint16_t>(c.tableAddress + 2);
}

void start_channel(Dma *dma, int i) {
  DmaChannel &c = dma->channel[i];
  dma->hdmaInitPending = static_cast<uint8_t>(dma->hdmaInitPending & ~(1u << i));
  // The first byte at aAddress is the line header, and aAddress itself is kept so the next frame
  // can start over. For an indirect table at $1000 the pointer comes from $1001 and $1002, and
  // tableAddress ends at $1003.
  c.repCount = bus_read(dma, c.aBank, c.aAddress);
  c.tableAddress = static_cast<uint16_t>(c.aAddress + 1);
  c.terminated = c.repCount == 0;
  // Must follow the tableAddress assignment, which it reads and advances. A zero header has no
  // pointer after it, so none is fetched.
  if (c.indirect && c.repCount) read_indirect_address(dma, c);
  c.doTransfer = !c.terminated;
  c.offIndex = 0;
}

}  // namespace

void dma_initHdma(Dma *dma) {
  // Starting a channel also clears its pending bit, so the first line step transfers instead of
  // loading the table again.
  for (int i = 0; i < 8; i++)
    if (dma->channel[i].hdmaActive) start_channel(dma, i);
}

void dma_doHdma(Dma *dma) {
  for (int i = 0; i < 8; i++) {
    DmaChannel &c = dma->channel[i];
    if (!c.hdmaActive) continue;
    // A channel enabled since its last start spends this line loading its table; its first
    // transfer comes on the next call.
    if (dma->hdmaInitPending & (1u << i)) {
      start_channel(dma, i);
      continue;
    }
    if (c.terminated) continue;
    uint8_t mode = c.mode & 7;
    if (c.doTransfer) {
      int n = transferLength[mode] ? transferLength[mode] : 1;
      for (int j = 0; j < n; j++) {
        uint8_t b = static_cast<uint8_t>(c.bAddress + bAdrOffsets[mode][j]);
        uint8_t v;
        // Indirect data comes from its own bank through the pointer in size. Direct data lies in
        // the table, so reading it also carries tableAddress to the next header.
        if (c.indirect) {
          v = bus_read(dma, c.indirectBank, c.size);
          c.size = static_cast<uint16_t>(c.size + 1);
        } else {
          v = bus_read(dma, c.aBank, c.tableAddress);
          c.tableAddress = static_cast<uint16_t>(c.tableAddress + 1);
        }
        if (dma->snes) snes_writeBBus(dma->snes, b, v);
      }
    }
    // Bit 7 of the count asks for a transfer on every line. Header $03 transfers once and then
    // waits two lines, $83 transfers on three lines running, and $80 drops to $7F, giving one
    // transfer over 128 lines.
    c.repCount = static_cast<uint8_t>(c.repCount - 1);
    c.doTransfer = (c.repCount >> 7) & 1;
    if ((c.repCount & 0x7F) == 0) {
      // The entry is used up, so the next header is loaded now, ready for the following line. A
      // zero header leaves the channel idle until start_channel runs again.
      c.repCount = bus_read(dma, c.aBank, c.tableAddress);
      c.tableAddress = static_cast<uint16_t>(c.tableAddress + 1);
      c.terminated = c.repCount == 0;
      if (c.indirect && c.repCount) read_indirect_address(dma, c);
      // Overrides the value taken from bit 7 above, because a new entry transfers on its first
      // line whatever that bit says.
      c.doTransfer = !c.terminated;
    }
  }
}

uint64_t dma_hdmaMasterEstimate(Dma *dma) {
  uint64_t sum = 0;
  bool any = false;
  for (const DmaChannel &c : dma->channel) {
    if (!c.hdmaActive) continue;
    any = true;
    // Counts every enabled channel as transferring each time, without looking at terminated or the
    // line count. One direct mode 1 channel gives 8 + 16 = 24, so the result is 224 * 24 + 4160 =
    // 9536; with no channel enabled it is 0.
    sum += 8 + 8u * transferLength[c.mode & 7] + (c.indirect ? 16 : 0);
  }
  return any ? 224 * sum + 4160 : 0;
}
