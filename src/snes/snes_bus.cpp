// The 24-bit CPU bus, the B bus, the CPU I/O registers and the core's own beam model.
#include <cstdint>

#include "snes/apu.h"
#include "snes/audio_trace.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/rtl_bridge.h"
#include "snes/snes.h"

// Routes CPU reads and writes by bank and offset to work RAM, the PPU, the APU ports, the I/O
// registers, DMA or the cartridge, and keeps the core's own beam. General DMA runs inside the
// register write that starts it; its time goes to the host's charge hook if there is one,
// otherwise through the beam. As the beam moves with events on, it raises timer interrupts, runs
// HDMA and counts frames. APU port accesses first run the deferred APU cycles, so both processors
// see the bytes in order. The fast read map depends on the cartridge and work RAM and has to be
// rebuilt when they change.
uint8_t g_vizazudide_last_hdmaen;

// Installing this hook does more than redirect the time: the HDMA timing code below also takes it
// as the sign that the host's beam is in charge.
static SnesChargeHook s_charge_hook;
static SnesWramWriteLogHook s_wram_write_log_hook;
// Checked in snes_sync_master_clock alone; the other ways to move the beam ignore it.
static bool s_beam_hold;

void snes_set_master_clock_charge_hook(SnesChargeHook hook) { s_charge_hook = hook; }
void snes_set_wram_write_log_hook(SnesWramWriteLogHook hook) { s_wram_write_log_hook = hook; }

void debug_on_wram_write_byte(uint32_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t) {}
void wlog_addr_note_direct(uint32_t) {}
void ppudma_record_dma(int, uint8_t, uint8_t, uint16_t, uint16_t) {}

namespace {

// The old byte is read before the store so that the log hook receives both values, along with the
// offset already wrapped to 17 bits.
void wram_store(Snes *snes, uint32_t offset, uint8_t byte, const char *label) {
  offset &= 0x1FFFF;
  uint8_t old = snes->wram[offset];
  snes->wram[offset] = byte;
  if (s_wram_write_log_hook) s_wram_write_log_hook(offset, byte, label, old);
  debug_on_wram_write_byte(offset, byte);
}

// Bit 6 clear selects banks $00-$3F and $80-$BF, the ones where low offsets reach work RAM and I/O
// registers.
bool system_bank(uint8_t bank) { return (bank & 0x40) == 0; }

}  // namespace

// ---- Fast read map ---------------------------------------------------------------------

void snes_buildReadMap(Snes *snes) {
  // Clearing first means an early return leaves each page on the decode path, which is slower but
  // gives the same bytes.
  for (auto &p : snes->readMap) p = nullptr;
  if (snes->busMapOff || !snes->wram) return;
  Cart *cart = snes->cart;
  // Only plain boards: every other board's decode has side effects (coprocessor sync).
  const bool plain = cart && cart->rom && cart->romSize >= 0x8000 &&
                     (cart->romSize & (cart->romSize - 1)) == 0 &&
                     (cart->type == CART_LOROM || cart->type == CART_HIROM);
  for (uint32_t bank = 0; bank < 256; bank++) {
    for (uint32_t page = 0; page < 8; page++) {
      const uint16_t off = static_cast<uint16_t>(page << 13);
      const uint8_t *p = nullptr;
      if (bank == 0x7E || bank == 0x7F) {
        // Bank $7F has its low bit set and so starts 65,536 bytes into work RAM; bank $7E starts
        // at 0.
        p = snes->wram + ((bank & 1) << 16) + off;
      } else if (system_bank(static_cast<uint8_t>(bank)) && off < 0x2000) {
        // Page 0 of each system bank shows the same first 8 KiB of work RAM.
        p = snes->wram;
      } else if (plain && (!system_bank(static_cast<uint8_t>(bank)) || off >= 0x8000)) {
        // A page is mapped when the cartridge serves all of it from one run of ROM bytes.
        const uint8_t *first = cart_getRomPtr(cart, static_cast<uint8_t>(bank), off);
        const uint8_t *last = cart_getRomPtr(cart, static_cast<uint8_t>(bank), static_cast<uint16_t>(off + 0x1FFF));
        // First and last byte 8,191 apart indicate one straight run. If either end is null or the
        // distance differs, the page stays null and reads go through the decode.
        if (first && last == first + 0x1FFF) p = first;
      }
      // Bank $7E, page 1 gives index 0x3F1, the same number snes_readFast gets from 0x7E2000 >>
      // 13.
      snes->readMap[bank << 3 | page] = p;
    }
  }
}

// ---- A bus -----------------------------------------------------------------------------

uint8_t snes_read(Snes *snes, uint32_t addr) {
  uint8_t bank = static_cast<uint8_t>(addr >> 16);
  uint16_t off = static_cast<uint16_t>(addr);
  // Masking to 17 bits works for both banks: $7E0000 becomes 0 and $7F0000 becomes 0x10000.
  if (bank == 0x7E || bank == 0x7F) return snes->wram[addr & 0x1FFFF];
  if (system_bank(bank)) {
    if (off < 0x2000) return snes->wram[off];
    if (off >= 0x2100 && off < 0x2200) return snes_readBBus(snes, static_cast<uint8_t>(off));
    if (off == 0x4016 || off == 0x4017 || (off >= 0x4200 && off < 0x4220)) return snes_readReg(snes, off);
    if (off >= 0x4300 && off < 0x4380) return dma_read(snes->dma, off);
  }
  // Reached by the other banks and by system-bank offsets that none of the ranges above claimed.
  return cart_read(snes->cart, bank, off);
}

void snes_write(Snes *snes, uint32_t addr, uint8_t byte) {
  uint8_t bank = static_cast<uint8_t>(addr >> 16);
  uint16_t off = static_cast<uint16_t>(addr);
  // There is no return here, unlike in snes_read, because the cartridge still gets the write
  // below. The system-bank test cannot also match, since both banks have bit 6 set.
  if (bank == 0x7E || bank == 0x7F) wram_store(snes, addr, byte, "snes_write");
  if (system_bank(bank)) {
    if (off < 0x2000)
      wram_store(snes, off, byte, "snes_write_mirror");
    else if (off >= 0x2100 && off < 0x2200)
      snes_writeBBus(snes, static_cast<uint8_t>(off), byte);
    else if (off >= 0x4200 && off < 0x4220)
      snes_writeReg(snes, off, byte);
    else if (off == 0x4016)
      joypad_write_strobe(snes, byte);
    else if (off >= 0x4300 && off < 0x4380)
      dma_write(snes->dma, off, byte);
  }
  // Every write is also offered to the cartridge, which ignores what it does not map.
  cart_write(snes->cart, bank, off, byte);
}

// ---- B bus ($21xx) ---------------------------------------------------------------------

uint8_t snes_readBBus(Snes *snes, uint8_t reg) {
  if (reg < 0x40) return snes->ppu ? ppu_read(snes->ppu, reg) : 0;
  if (reg < 0x80) {
    // The four ports repeat through $40-$7F: register $45 is port 1.
    uint8_t port = reg & 3;
    // The order matters: deferred cycles run first, then the lock is taken, then the host brings
    // the APU up to date under it. Reading the port earlier could return a byte from before those
    // cycles. The trace entry is made before the unlock, so it matches the value returned.
    snes_syncApu(snes);
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    uint8_t v = snes->apu ? snes->apu->outPorts[port] : 0;
    audio_trace_on_cpu_port_read(port, v);
    RtlApuUnlock();
    return v;
  }
  if (reg == 0x80) {
    // The byte is fetched before the address moves on, and the address wraps from 0x1FFFF to 0.
    uint8_t v = snes->wram[snes->wramPort & 0x1FFFF];
    snes->wramPort = (snes->wramPort + 1) & 0x1FFFF;
    return v;
  }
  return 0;
}

void snes_writeBBus(Snes *snes, uint8_t reg, uint8_t byte) {
  if (reg < 0x40) {
    if (snes->ppu) ppu_write(snes->ppu, reg, byte);
    return;
  }
  if (reg < 0x80) {
    // Cycles owed from before this write must run first, or the APU would see the new byte too
    // early.
    snes_syncApu(snes);
    rtl_apu_write_to(snes, reg, byte);
    return;
  }
  switch (reg) {
    case 0x80:
      wram_store(snes, snes->wramPort, byte, "wmdata");
      snes->wramPort = (snes->wramPort + 1) & 0x1FFFF;
      break;
    // Each of the three registers replaces its own part and keeps the rest: writing $34, $12 and
    // $01 in turn gives address 0x11234. The last one contributes a single bit.
    case 0x81: snes->wramPort = (snes->wramPort & 0x1FF00) | byte; break;
    case 0x82: snes->wramPort = (snes->wramPort & 0x100FF) | static_cast<uint32_t>(byte) << 8; break;
    case 0x83: snes->wramPort = (snes->wramPort & 0x0FFFF) | static_cast<uint32_t>(byte & 1) << 16; break;
    default: break;
  }
}

// ---- CPU registers ($4016/$4017, $4200-$421F) ------------------------------------------

uint8_t snes_readReg(Snes *snes, uint16_t addr) {
  switch (addr) {
    case 0x4016: return joypad_read_serial(snes, 0) & 1;
    case 0x4017: return joypad_read_serial(snes, 1) & 1;
    case 0x4210: {
      // Reading acknowledges the NMI flag: it is returned in bit 7 and cleared, so a second read
      // gives 2 until the flag is set again.
      uint8_t v = static_cast<uint8_t>(snes->inNmi << 7 | 2);
      snes->inNmi = 0;
      return v;
    }
    case 0x4211: {
      // The IRQ flag is likewise cleared by the read that reports it.
      uint8_t v = static_cast<uint8_t>(snes->inIrq << 7);
      snes->inIrq = 0;
      return v;
    }
    case 0x4212: {
      uint8_t vblank;
      if (g_interp_apu_driving) {
        vblank = snes->inVblank || snes->vPos >= SNES_VBLANK_LINE;
      } else {
        // With the core's own beam, each read moves time on by 64 clocks, so a loop that polls
        // this register can reach V-blank. Events are off, so this step neither runs HDMA nor
        // raises an interrupt.
        snes_advance_beam(snes, 64, 0);
        vblank = snes->vPos >= SNES_VBLANK_LINE;
      }
      // Bit 7 is V-blank, bit 6 is set from clock 1024 of the line, and bit 0 is set while the
      // auto-joypad timer runs.
      return static_cast<uint8_t>(vblank << 7 | (snes->hPos >= SNES_HDMA_CLOCK) << 6 | (snes->autoJoyTimer != 0));
    }
    case 0x4213: return static_cast<uint8_t>(snes->ppuLatch << 7);
    case 0x4214: return static_cast<uint8_t>(snes->divideResult);
    case 0x4215: return static_cast<uint8_t>(snes->divideResult >> 8);
    // After a division this pair returns the remainder, because $4206 stores it in the same field
    // as a product.
    case 0x4216: return static_cast<uint8_t>(snes->multiplyResult);
    case 0x4217: return static_cast<uint8_t>(snes->multiplyResult >> 8);
    case 0x4218:
    case 0x4219: return joypad_auto_read_reg(snes->input1, addr);
    case 0x421A:
    case 0x421B: return joypad_auto_read_reg(snes->input2, addr);
    default: return 0;
  }
}

// The points where HDMA takes its channels: dot 1024 of each line before V-blank, and the
// frame start (line 0, dot 0). The core's own beam has run a line's HDMA once it stands on
// dot 1024; the host's beam runs it there.
struct HdmaPoint {
  uint64_t clocks;  // master clocks to it, from the beam or from the point before
  int line;         // the line whose dot 1024 it is; -1 for the frame start
};

// The core's beam has a fixed last line, 224. With the host's beam the overscan setting can move
// it to 239.
static int last_hdma_line(Snes *snes) {
  return s_charge_hook && snes->ppu && ppu_checkOverscan(snes->ppu) ? 239 : SNES_VBLANK_LINE - 1;
}

static HdmaPoint next_hdma_point(Snes *snes) {
  const bool host = s_charge_hook != nullptr;
  // Both positions are pulled into the frame so that the unsigned subtractions below cannot wrap.
  const uint32_t h = snes->hPos < SNES_LINE_CLOCKS ? snes->hPos : SNES_LINE_CLOCKS - 1;
  const int v = snes->vPos < SNES_FRAME_LINES ? snes->vPos : SNES_FRAME_LINES - 1;
  const bool visible = host ? !snes->inVblank : v < SNES_VBLANK_LINE;
  if (visible && (h < SNES_HDMA_CLOCK || (host && h == SNES_HDMA_CLOCK))) return {SNES_HDMA_CLOCK - h, v};
  const uint64_t toNextLine = SNES_LINE_CLOCKS - h;
  if (visible && v < last_hdma_line(snes)) return {toNextLine + SNES_HDMA_CLOCK, v + 1};
  return {toNextLine + static_cast<uint64_t>(SNES_FRAME_LINES - 1 - v) * SNES_LINE_CLOCKS, -1};
}

static HdmaPoint hdma_point_after(Snes *snes, const HdmaPoint &p) {
  if (p.line < 0) return {SNES_HDMA_CLOCK, 0};
  if (p.line < last_hdma_line(snes)) return {SNES_LINE_CLOCKS, p.line + 1};
  return {SNES_LINE_CLOCKS - SNES_HDMA_CLOCK + static_cast<uint64_t>(SNES_FRAME_LINES - 1 - p.line) * SNES_LINE_CLOCKS,
          -1};
}

static void charge(Snes *snes, uint64_t cost) {
  if (s_charge_hook) {
    s_charge_hook(snes, cost);
    return;
  }
  uint64_t left = cost;
  while (left) {
    uint32_t piece = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
    // The beam stops early when a timer interrupt fires, so the rest of the cost is asked for
    // again until it is used up. The check for zero keeps the loop from spinning without progress.
    uint32_t adv = snes_advance_beam(snes, piece, 1);
    if (adv == 0) break;
    snes->masterClock += adv;
    left -= adv;
  }
}

// The transfer runs inside this write: 12 clocks, then 8 per channel and 8 per byte, lowest
// channel first, each piece's time charged before its bytes move. With no channel of HDMA's
// in it, it runs whole. Otherwise HDMA has priority: the transfer is split at every HDMA
// point it crosses (the bytes that end before the point move first, HDMA takes the point,
// the rest move after it), and a channel that HDMA has armed ends at the first point its
// bytes cross, so the registers HDMA sets there are left as it set them.
static void write_mdmaen(Snes *snes, uint8_t b) {
  Dma *dma = snes->dma;
  uint8_t armed = 0;
  for (int i = 0; i < 8; i++)
    if (dma->channel[i].hdmaActive) armed = static_cast<uint8_t>(armed | 1u << i);
  // None of the started channels is armed for HDMA, so the whole cost can be charged at once and
  // the bytes moved afterwards.
  if (!(b & armed)) {
    uint64_t cost = 12;
    for (int i = 0; i < 8; i++) {
      if (!((b >> i) & 1)) continue;
      const DmaChannel &c = dma->channel[i];
      ppudma_record_dma(i, c.bAddress, c.aBank, c.aAddress, c.size);
      // A size of 0 stands for 65,536 bytes. One channel of 256 bytes costs 12 + 8 + 2048 = 2068
      // clocks.
      cost += 8 + 8ull * (c.size ? c.size : 65536);
    }
    charge(snes, cost);
    dma_startDma(dma, b, 0);
    while (dma_cycle(dma)) {
    }
    return;
  }
  // Taken before anything is charged, because charging moves the beam this distance is measured
  // from.
  HdmaPoint point = next_hdma_point(snes);
  uint64_t at = point.clocks;  // the next point, in the transfer's clocks
  // Three positions share one clock that starts at 0 with this write: t is how far the transfer is
  // planned, charged is how much has been paid for, and at is the next HDMA point.
  uint64_t t = 12, charged = 0;
  uint32_t bytes[8] = {};  // the piece before the next point
  uint8_t cut = 0;
  dma_startDma(dma, b, 0);
  // Charges up to the given clock, then moves the bytes gathered so far and ends the channels in
  // cut. Both are cleared, so the next piece starts empty.
  auto move = [&](uint64_t until) {
    if (until > charged) {
      charge(snes, until - charged);
      charged = until;
    }
    dma_runGeneral(dma, bytes, cut);
    for (uint32_t &n : bytes) n = 0;
    cut = 0;
  };
  for (int i = 0; i < 8; i++) {
    if (!((b >> i) & 1)) continue;
    const DmaChannel &c = dma->channel[i];
    ppudma_record_dma(i, c.bAddress, c.aBank, c.aAddress, c.size);
    uint32_t count = c.size ? c.size : 65536;
    t += 8;
    for (;;) {
      // With the point at 84 and t at 20, 7 bytes fit and end at 76. An eighth would end exactly
      // on 84, which does not count as before the point, hence the 1 taken off.
      const uint64_t fit = at > t ? (at - t - 1) / 8 : 0;  // bytes ending before the point
      if (fit >= count) {
        bytes[i] += count;
        t += 8ull * count;
        break;
      }
      bytes[i] += static_cast<uint32_t>(fit);
      t += 8 * fit;
      count -= static_cast<uint32_t>(fit);
      const bool ends = (armed >> i) & 1;
      if (ends) cut = static_cast<uint8_t>(cut | 1u << i);
      // The 8 clocks of channel overhead can carry t onto or past the point. The charge then stops
      // one clock short of it, so the gathered bytes move before HDMA does. A point at distance 0
      // charges nothing.
      move(t < at ? t : (at ? at - 1 : 0));
      point = hdma_point_after(snes, point);
      at += point.clocks;
      // An armed channel gives up its remaining bytes here, and the next channel starts at t.
      // Another channel goes round again and fits its rest against the following point.
      if (ends) break;
    }
  }
  // Pays for and moves what was gathered since the last split; this is also where an unsplit
  // transfer does all its work.
  move(t);
}

void snes_writeReg(Snes *snes, uint16_t addr, uint8_t byte) {
  switch (addr) {
    case 0x4200:
      snes->autoJoyEnabled = byte & 1;
      // Switching auto-read off also cancels one in progress, so the busy bit in $4212 drops at
      // once.
      if (!snes->autoJoyEnabled) snes->autoJoyTimer = 0;
      snes->hIrqEnabled = (byte >> 4) & 1;
      snes->vIrqEnabled = (byte >> 5) & 1;
      snes->nmiEnabled = (byte >> 7) & 1;
      // With both timer interrupts off, a pending one is withdrawn as well.
      if (!snes->hIrqEnabled && !snes->vIrqEnabled) snes->inIrq = 0;
      break;
    case 0x4201:
      // Bit 7 falling latches the PPU's H/V counters.
      if (!(byte & 0x80) && snes->ppuLatch && snes->ppu) ppu_read(snes->ppu, 0x37);
      // Stored after the test above, which needs the old level to recognise a falling edge. That
      // PPU read is made for its latching effect, and its result is dropped.
      snes->ppuLatch = (byte >> 7) & 1;
      break;
    case 0x4202: snes->multiplyA = byte; break;
    case 0x4203: snes->multiplyResult = static_cast<uint16_t>(snes->multiplyA * byte); break;
    case 0x4204: snes->divideA = static_cast<uint16_t>((snes->divideA & 0xFF00) | byte); break;
    case 0x4205: snes->divideA = static_cast<uint16_t>((snes->divideA & 0x00FF) | byte << 8); break;
    case 0x4206:
      if (byte) {
        // Dividing 1000 by 7 leaves 142 here and remainder 6 in multiplyResult, which overwrites
        // the last product.
        snes->divideResult = static_cast<uint16_t>(snes->divideA / byte);
        snes->multiplyResult = static_cast<uint16_t>(snes->divideA % byte);
      } else {
        // Division by zero has a fixed outcome: quotient 0xFFFF, with the dividend as remainder.
        snes->divideResult = 0xFFFF;
        snes->multiplyResult = snes->divideA;
      }
      break;
    case 0x4207: snes->hTimer = static_cast<uint16_t>((snes->hTimer & 0x100) | byte); break;
    case 0x4208: snes->hTimer = static_cast<uint16_t>((snes->hTimer & 0x0FF) | (byte & 1) << 8); break;
    case 0x4209:
      snes->vTimer = static_cast<uint16_t>((snes->vTimer & 0x100) | byte);
      if (snes->vIrqEnabled && snes->vPos < SNES_VBLANK_LINE && snes->vTimer < snes->vPos) {
        snes->vTimerBehindCount++;
        snes->vTimerBehindValue = snes->vTimer;
        snes->vTimerBehindLine = snes->vPos;
      }
      break;
    case 0x420A: snes->vTimer = static_cast<uint16_t>((snes->vTimer & 0x0FF) | (byte & 1) << 8); break;
    case 0x420B: write_mdmaen(snes, byte); break;
    case 0x420C:
      g_vizazudide_last_hdmaen = byte;
      // The last argument tells the two uses apart: 1 here for HDMA, 0 in write_mdmaen for a
      // general transfer.
      dma_startDma(snes->dma, byte, 1);
      break;
    case 0x4016: joypad_write_strobe(snes, byte); break;
    default: break;
  }
}

// ---- The core's own beam (legacy mode) -------------------------------------------------

namespace {

// The timer-IRQ position on line `line`, or -1 when none is armed there.
int irq_target_on_line(const Snes *snes, int line) {
  int target;
  // H alone matches on each line, H with V just on line vTimer, and V alone at clock 0 of that
  // line.
  if (snes->hIrqEnabled) {
    if (snes->vIrqEnabled && line != snes->vTimer) return -1;
    target = snes->hTimer * 4;
  } else if (snes->vIrqEnabled) {
    if (line != snes->vTimer) return -1;
    target = 0;
  } else {
    return -1;
  }
  // The H timer counts in steps of 4 clocks: 340 gives 1360, still on the line, while 341 gives
  // 1364 and can't be reached.
  return target < SNES_LINE_CLOCKS ? target : -1;
}

}  // namespace

uint32_t snes_advance_beam(Snes *snes, uint32_t clocks, int runEvents) {
  uint32_t done = 0;
  // Positions outside the frame (only a caller writing them directly could cause that)
  // are pulled back in, so every piece below stays within its line.
  if (snes->hPos >= SNES_LINE_CLOCKS) snes->hPos = SNES_LINE_CLOCKS - 1;
  if (snes->vPos >= SNES_FRAME_LINES) snes->vPos = SNES_FRAME_LINES - 1;
  if (runEvents && !snes->irqFiredThisFrame) {
    int target = irq_target_on_line(snes, snes->vPos);
    if (target >= 0 && target < snes->hPos) {
      // Line and position form one key, so a target that stays behind the beam is counted once and
      // not again on each call. A different target makes a new entry.
      uint32_t key = static_cast<uint32_t>(snes->vPos) << 16 | static_cast<uint32_t>(target);
      if (snes->irqLateCount == 0 || snes->irqLateKey != key) {
        snes->irqLateCount++;
        snes->irqLateKey = key;
        snes->irqLateLine = snes->vPos;
        snes->irqLateBy = static_cast<uint16_t>(snes->hPos - target);
      }
    }
  }
  while (done < clocks) {
    uint32_t left = clocks - done;
    uint32_t piece = SNES_LINE_CLOCKS - snes->hPos;
    bool visible = snes->vPos < SNES_VBLANK_LINE;
    // With events on, a piece ends at the HDMA point or at the line's end, so the equality test
    // further down can see the beam standing on 1024.
    if (runEvents && visible && snes->hPos < SNES_HDMA_CLOCK) piece = SNES_HDMA_CLOCK - snes->hPos;
    if (piece > left) piece = left;

    if (snes->autoJoyEnabled && snes->vPos == SNES_VBLANK_LINE && snes->hPos == 0) {
      snes->autoJoyTimer = static_cast<uint16_t>(SNES_AUTOJOY_CLOCKS > piece ? SNES_AUTOJOY_CLOCKS - piece : 0);
    } else if (snes->autoJoyTimer) {
      snes->autoJoyTimer = static_cast<uint16_t>(snes->autoJoyTimer > piece ? snes->autoJoyTimer - piece : 0);
    }

    if (runEvents) {
      int target = irq_target_on_line(snes, snes->vPos);
      if (target >= snes->hPos && static_cast<uint32_t>(target) < snes->hPos + piece) {
        snes->inIrq = 1;
        snes->irqCount++;
        snes->irqFiredThisFrame = 1;
        // The beam stops one clock past the target, so the next call doesn't find the same target
        // again. The return value is then less than what was asked for, and callers must deal with
        // the rest.
        done += static_cast<uint32_t>(target) + 1 - snes->hPos;
        snes->hPos = static_cast<uint16_t>(target + 1);
        snes->inVblank = snes->vPos >= SNES_VBLANK_LINE;
        return done;
      }
    }

    snes->hPos = static_cast<uint16_t>(snes->hPos + piece);
    done += piece;
    if (runEvents && visible && snes->hPos == SNES_HDMA_CLOCK) dma_doHdma(snes->dma);
    if (snes->hPos >= SNES_LINE_CLOCKS) {
      snes->hPos = 0;
      snes->vPos++;
      if (snes->vPos >= SNES_FRAME_LINES) {
        snes->vPos = 0;
        if (runEvents) {
          dma_initHdma(snes->dma);
          // The missed-frame test has to come before the fired flag is cleared for the new frame.
          if ((snes->hIrqEnabled || snes->vIrqEnabled) && !snes->irqFiredThisFrame) {
            snes->irqMissedFrames++;
            snes->irqMissedVTimer = snes->vTimer;
          }
        }
        snes->irqFiredThisFrame = 0;
      }
    }
  }
  snes->inVblank = snes->vPos >= SNES_VBLANK_LINE;
  return done;
}

uint64_t snes_advance_master_cycles(Snes *snes, uint32_t clocks) {
  uint32_t adv = snes_advance_beam(snes, clocks, 1);
  // The clock advances by what the beam really did, which is also returned; an interrupt can make
  // it less than requested.
  snes->masterClock += adv;
  return adv;
}

void snes_sync_master_clock(Snes *snes, uint64_t target) {
  if (!snes || s_beam_hold) return;
  // A target in the past sets the clock back and leaves the beam where it is.
  if (target < snes->masterClock) {
    snes->masterClock = target;
    return;
  }
  while (snes->masterClock < target) {
    uint64_t left = target - snes->masterClock;
    uint32_t piece = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
    uint32_t adv = snes_advance_beam(snes, piece, 1);
    snes->masterClock += adv;
    if (adv < piece) break;  // an IRQ cut the piece short
  }
}

void snes_beam_hold(int on) { s_beam_hold = on != 0; }

uint64_t snes_master_clocks_until_line(Snes *snes, int line) {
  // Zero has two meanings: an invalid request, or a beam already at the start of that line.
  if (!snes || line < 0 || line >= SNES_FRAME_LINES) return 0;
  if (snes->vPos == line && snes->hPos == 0) return 0;
  int64_t cur = static_cast<int64_t>(snes->vPos) * SNES_LINE_CLOCKS + snes->hPos;
  int64_t tgt = static_cast<int64_t>(line) * SNES_LINE_CLOCKS;
  if (tgt <= cur) tgt += static_cast<int64_t>(SNES_FRAME_LINES) * SNES_LINE_CLOCKS;
  return static_cast<uint64_t>(tgt - cur);
}

namespace {

// Clocks from the beam to the next armed timer-IRQ position, searching one frame ahead.
bool irq_distance(const Snes *snes, uint64_t *out) {
  if (!snes->hIrqEnabled && !snes->vIrqEnabled) return false;
  // Timer values past the last position of a line or past the last line can't match, so the search
  // is skipped.
  if (snes->hIrqEnabled && snes->hTimer > 340) return false;
  if (snes->vIrqEnabled && snes->vTimer > 261) return false;
  for (int k = 0; k <= SNES_FRAME_LINES; k++) {
    int line = (snes->vPos + k) % SNES_FRAME_LINES;
    int target = irq_target_on_line(snes, line);
    if (target < 0 || (k == 0 && target < snes->hPos)) continue;
    *out = static_cast<uint64_t>(k) * SNES_LINE_CLOCKS + static_cast<uint64_t>(target) - snes->hPos;
    return true;
  }
  return false;
}

}  // namespace

uint64_t snes_master_clocks_until_irq(Snes *snes) {
  // Zero covers an interrupt already pending, none armed, and a beam standing on the target, so
  // callers can't tell these apart.
  if (!snes || snes->inIrq) return 0;
  uint64_t d;
  if (!irq_distance(snes, &d)) return 0;
  return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : d;
}

bool snes_next_irq_master(Snes *snes, uint64_t now, uint64_t *out) {
  uint64_t d;
  // Unlike the function above, this ignores a pending interrupt and reports failure through the
  // return value, leaving the output untouched.
  if (!snes || !out || !irq_distance(snes, &d)) return false;
  *out = now + d;
  return true;
}
