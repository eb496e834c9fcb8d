// SA-1 of cartridge type 7 (see sa1.h): the chip's internals first, then the functions of
// sa1.h and coproc.h.
//
// Sections:
//   Clocks and address helpers
//   BW-RAM
//   Timer
//   DMA and character conversion
//   Arithmetic unit and bit reader
//   Registers
//   Saved-state blocks
//   Life cycle
//   ROM mapping and the main CPU's view
//   The SA-1 CPU's view
//   Time
//   Saved state
#include "snes/coproc/sa1.h"
#include "snes/le_bytes.h"

#include <cstdlib>
#include <cstring>

namespace {

// ---- Clocks and address helpers -------------------------------------------------------------

Sa1StepFn s_step_service;

// Counts are in master clocks. The frame mode has 1364 to a line and 262 lines; the linear mode's
// 2048 and 512 are powers of two, and tick_once and tail_unpack rely on that when they mask.
constexpr uint32_t kLineClocks = 1364, kFrameLines = 262;
constexpr uint32_t kLinearLineClocks = 2048, kLinearLines = 512;

// Mirrors an address into a memory of the given size, by a mask for powers of two and by remainder
// otherwise. Callers must rule out size 0 first, because 0 takes the mask path and returns the
// address unreduced.
uint32_t reduce(uint32_t address, uint32_t size) {
  return (size & (size - 1)) == 0 ? (address & (size - 1)) : address % size;
}

// True for banks 00-3F and 80-BF, the ones that hold registers, I-RAM and the BW-RAM window in
// their lower half.
bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }

bool rom_address(uint32_t a) {
  uint8_t bank = static_cast<uint8_t>(a >> 16);
  uint16_t offset = static_cast<uint16_t>(a);
  return (low_bank(bank) && offset >= 0x8000) || bank >= 0xC0;
}

// ---- BW-RAM ---------------------------------------------------------------------------------

uint8_t bwram_read(Sa1 *s, uint32_t address) {
  if (!s->bwram || !s->bwramSize) return s->openBus;
  return s->bwram[reduce(address, s->bwramSize)];
}

bool bwram_writable(const Sa1 *s, uint32_t address) {
  // Either CPU's enable bit opens the whole memory to both. With both off, the first 256 << bwpa
  // bytes are protected: 256 bytes for 0, and the whole 256 KB range from 10 upward.
  if (s->r.sbwe || s->r.cbwe) return true;
  return (address & 0x3FFFF) >= (256u << s->r.bwpa);
}

void bwram_write(Sa1 *s, uint32_t address, uint8_t value) {
  if (!s->bwram || !s->bwramSize || !bwram_writable(s, address)) return;
  s->bwram[reduce(address, s->bwramSize)] = value;
}

void bitmap_geometry(const Sa1 *s, uint32_t p, uint32_t *byte, unsigned *shift, unsigned *mask) {
  // Pixels sit low bits first. Pixel 5 is byte 1, shift 2 with two-bit pixels, and byte 2, shift 4
  // with four-bit pixels.
  if (s->r.bbf) {
    *byte = p >> 2;
    *shift = (p & 3) * 2;
    *mask = 3;
  } else {
    *byte = p >> 1;
    *shift = (p & 1) * 4;
    *mask = 0xF;
  }
}

uint8_t bitmap_read(Sa1 *s, uint32_t p) {
  uint32_t byte;
  unsigned shift, mask;
  bitmap_geometry(s, p, &byte, &shift, &mask);
  uint8_t v = (s->bwram && s->bwramSize) ? s->bwram[reduce(byte, s->bwramSize)] : s->openBus;
  return static_cast<uint8_t>((v >> shift) & mask);
}

void bitmap_write(Sa1 *s, uint32_t p, uint8_t value) {
  uint32_t byte;
  unsigned shift, mask;
  bitmap_geometry(s, p, &byte, &shift, &mask);
  // Protection is checked on the byte address, not on the pixel number. The masked update below
  // keeps the other pixels of the same byte.
  if (!s->bwram || !s->bwramSize || !bwram_writable(s, byte)) return;
  uint8_t &b = s->bwram[reduce(byte, s->bwramSize)];
  b = static_cast<uint8_t>((b & ~(mask << shift)) | ((value & mask) << shift));
}

// ---- Timer ----------------------------------------------------------------------------------

void timer_compare(Sa1 *s) {
  // hcnt counts units of four clocks. With only the vertical compare enabled the match is tied to
  // clock 0, so it happens once a line and not on each clock of it.
  const Sa1Regs &r = s->r;
  bool hit = false;
  if (r.tmcHen && r.tmcVen)
    hit = s->hCounter == r.hcnt * 4u && s->vCounter == r.vcnt;
  else if (r.tmcHen)
    hit = s->hCounter == r.hcnt * 4u;
  else if (r.tmcVen)
    hit = s->hCounter == 0 && s->vCounter == r.vcnt;
  // Only ever sets the flag; the SA-1 clears it by writing bit 6 of 0x220B.
  if (hit) s->r.sa1Timer = 1;
}

void tick_once(Sa1 *s) {
  s->hCounter++;
  if (s->r.tmcLinear) {
    // Tests for at or above the limit, not equality, because a mode switch can leave the counter
    // beyond the shorter line.
    if (s->hCounter >= kLinearLineClocks) {
      s->hCounter = 0;
      s->vCounter = static_cast<uint16_t>((s->vCounter + 1) & (kLinearLines - 1));
    }
  } else if (s->hCounter >= kLineClocks) {
    s->hCounter = 0;
    s->vCounter = static_cast<uint16_t>(s->vCounter + 1);
    if (s->vCounter >= kFrameLines) s->vCounter = 0;
  }
  timer_compare(s);
}

void advance_counters(Sa1 *s, uint64_t ticks) {
  // The compare looks for exact equality, so with a timer enabled each tick has to be visited or a
  // match could be stepped over.
  if (s->r.tmcHen || s->r.tmcVen) {
    for (uint64_t i = 0; i < ticks; i++) tick_once(s);
    return;
  }
  // No compare enabled: the same counters, computed without walking every tick.
  const uint32_t line = s->r.tmcLinear ? kLinearLineClocks : kLineClocks;
  const uint32_t lines = s->r.tmcLinear ? kLinearLines : kFrameLines;
  if (ticks == 0) return;
  // The next tick of tick_once would end such a line at once. Placing H on the last clock gives
  // the same result: 1800 becomes 1363, and one more tick makes 0 and one line end.
  if (s->hCounter >= line) s->hCounter = line - 1;  // counters from a mode switch
  const uint64_t h = s->hCounter + ticks;
  const uint64_t ends = h / line;  // line ends crossed
  s->hCounter = static_cast<uint32_t>(h % line);
  if (ends == 0) return;  // V holds until the line ends, even out of range
  if (s->r.tmcLinear)
    s->vCounter = static_cast<uint16_t>((s->vCounter + ends) & (lines - 1));
  else if (s->vCounter >= lines)  // left above the frame by linear mode: the first line end gives 0
    s->vCounter = static_cast<uint16_t>((ends - 1) % lines);
  else
    s->vCounter = static_cast<uint16_t>((s->vCounter + ends) % lines);
}

// ---- DMA and character conversion -----------------------------------------------------------

uint8_t depth_bpp(const Sa1 *s) { return static_cast<uint8_t>(8 >> s->r.cdmaDepth); }

void dma_normal(Sa1 *s) {
  Sa1Regs &r = s->r;
  // A count of 0 means the full 65536 bytes.
  uint32_t count = r.dtc ? r.dtc : 65536;
  // Only ROM to I-RAM moves a byte per cycle; any other source, or BW-RAM as the destination,
  // costs two.
  uint32_t cost = r.dcntSrc != 0 ? 2 : (r.dcntDest == 0 ? 1 : 2);
  // The whole block moves inside the register write that started it. When the SA-1 made that
  // write, sa1_sync adds the collected waitCycles to the time of that instruction.
  for (uint32_t i = 0; i < count; i++) {
    uint8_t v;
    switch (r.dcntSrc) {
      case 0:
        v = sa1_rom_cpu_read(s, static_cast<uint8_t>(r.sda >> 16), static_cast<uint16_t>(r.sda), s->openBus);
        break;
      case 1:
        v = bwram_read(s, r.sda);
        break;
      case 2:
        v = s->iram[r.sda & 0x7FF];
        break;
      default:
        v = s->openBus;
        break;
    }
    if (r.dcntDest == 0)
      s->iram[r.dda & 0x7FF] = v;
    else
      bwram_write(s, r.dda, v);
    r.sda = (r.sda + 1) & 0xFFFFFF;
    r.dda = (r.dda + 1) & 0xFFFFFF;
    s->waitCycles += cost;
  }
  // The count ends at 0, so it must be written again before the next transfer unless 65536 bytes
  // are wanted. The flag raised next can interrupt the SA-1.
  r.dtc = 0;
  r.sa1Dma = 1;
}

// Writes one 8-pixel row of planar character data: pixel j of `pixels` at bit 7 - j.
void store_planes(Sa1 *s, uint32_t rowStart, const uint8_t *pixels, unsigned bpp) {
  for (unsigned p = 0; p < bpp; p++) {
    uint8_t plane = 0;
    for (unsigned j = 0; j < 8; j++) plane |= static_cast<uint8_t>(((pixels[j] >> p) & 1) << (7 - j));
    // Planes come in pairs: the two of a pair are adjacent bytes, and each further pair lies 16
    // bytes on. Plane 5 goes to offset 33 of its row.
    s->iram[(rowStart + (p & 1) + 16 * (p >> 1)) & 0x7FF] = plane;
  }
}

void dma_cc2_line(Sa1 *s) {
  const unsigned cb = s->r.cdmaDepth, bpp = depth_bpp(s);
  // The buffer holds two characters, so the start is aligned to 128, 64 or 32 bytes for 8, 4 or 2
  // bits per pixel.
  uint32_t base = s->r.dda & ~((1u << (7 - cb)) - 1);
  uint32_t line = s->convLine & 15;
  uint32_t rowStart = base + ((line & 8) << (3 - cb)) + (line & 7) * 2;
  // Even lines take their pixels from the first half of brf and odd lines from the second, so one
  // half can be refilled after the other has been converted.
  store_planes(s, rowStart, s->r.brf + ((line & 1) ? 8 : 0), bpp);
  s->convLine = static_cast<uint8_t>((line + 1) & 15);
}

// A main-CPU read of BW-RAM while a type-1 conversion is open.
uint8_t type1_read(Sa1 *s, uint32_t a) {
  const unsigned cb = s->r.cdmaDepth, bpp = depth_bpp(s);
  const uint32_t charBytes = 64u >> cb;
  // Reading the first byte of a character converts all of it; the remaining bytes come from I-RAM.
  // The buffer holds one character, so a character should be read from its start and in full
  // before the next.
  uint32_t e = a & (charBytes - 1);
  if (e != 0) return s->iram[(s->r.dda + e) & 0x7FF];
  const unsigned sx = s->r.cdmaSize;
  // Bytes in one line of the bitmap, which is 1 << sx characters wide. Four characters at 4 bits
  // per pixel make 16 bytes.
  uint32_t h = (8u << sx) >> cb;
  uint32_t u = (s->bwram && s->bwramSize) ? reduce(a - s->r.sda, s->bwramSize) : 0;
  // Turns the offset into a character number, then into column and row. At 4 bits per pixel and
  // four characters a line, offset 160 is character 5, column 1, row 1, and its bitmap data starts
  // at 128 + 4 = 132.
  uint32_t k = u >> (6 - cb);
  uint32_t x = k & ((1u << sx) - 1), y = k >> sx;
  uint32_t w = s->r.sda + y * 8 * h + x * bpp;
  for (uint32_t row = 0; row < 8; row++, w += h) {
    uint64_t bits = 0;
    // Eight pixels take bpp bytes. They are gathered low byte first, so pixel 0 is in the lowest
    // bits whatever the depth.
    for (unsigned i = 0; i < bpp; i++) bits |= static_cast<uint64_t>(bwram_read(s, w + i)) << (8 * i);
    uint8_t pixels[8];
    for (unsigned j = 0; j < 8; j++) pixels[j] = static_cast<uint8_t>((bits >> (j * bpp)) & ((1u << bpp) - 1));
    store_planes(s, s->r.dda + 2 * row, pixels, bpp);
  }
  return s->iram[s->r.dda & 0x7FF];
}

// ---- Arithmetic unit and bit reader ---------------------------------------------------------

void arithmetic_run(Sa1 *s) {
  Sa1Regs &r = s->r;
  const int32_t a = static_cast<int16_t>(r.ma);
  // The accumulate mode wins when both mode bits are set. of is worked out anew on each
  // accumulation and does not remember an earlier overflow.
  if (r.mcntSum) {
    int64_t sum = static_cast<int64_t>(r.mr) + static_cast<int64_t>(a) * static_cast<int16_t>(r.mb);
    r.of = (static_cast<uint64_t>(sum) >> 40) != 0 ? 1 : 0;
    r.mr = static_cast<uint64_t>(sum) & 0xFFFFFFFFFFull;
  } else if (r.mcntDiv) {
    const int32_t d = r.mb;
    if (d == 0) {
      r.mr = 0;
    } else {
      int32_t rem = a % d;
      // The remainder is made non-negative, so the quotient rounds down. For -7 / 2 the remainder
      // is 1 and the quotient -4, stored as 0x0001FFFC with the remainder in the upper half. The
      // divisor is taken as unsigned.
      if (rem < 0) rem += d;
      int32_t q = (a - rem) / d;
      r.mr = (static_cast<uint64_t>(static_cast<uint32_t>(rem) & 0xFFFF) << 16) | (static_cast<uint32_t>(q) & 0xFFFF);
    }
    r.ma = 0;
  } else {
    // The cast through 32 bits leaves the upper byte of the 40-bit result at 0, also for a
    // negative product.
    r.mr = static_cast<uint32_t>(a * static_cast<int16_t>(r.mb));
  }
  // mb is used up by each operation, while ma survives a multiplication or accumulation. A run
  // with the same ma therefore needs only new mb values.
  r.mb = 0;
}

// The bit reader's own path to memory. It neither adds wait cycles nor changes openBus, and it
// bypasses the interrupt-vector replacement of sa1_rom_cpu_read.
uint8_t variable_read(Sa1 *s, uint32_t address) {
  uint8_t bank = static_cast<uint8_t>(address >> 16);
  uint16_t offset = static_cast<uint16_t>(address);
  if ((low_bank(bank) && offset >= 0x8000) || bank >= 0xC0) {
    if (!s->rom || !s->romSize) return s->openBus;
    uint32_t phys;
    if (bank >= 0xC0) {
      unsigned q = (bank >> 4) & 3;
      phys = (static_cast<uint32_t>(s->r.xbBlock[q]) << 20) | ((address - 0xC00000) & 0xFFFFF);
    } else {
      uint32_t l = (static_cast<uint32_t>(bank & 0x7F) << 15) | (static_cast<uint32_t>(bank & 0x80) << 14) | (offset & 0x7FFF);
      unsigned q = l >> 20;
      phys = s->r.xbEnable[q] ? ((static_cast<uint32_t>(s->r.xbBlock[q]) << 20) | (l & 0xFFFFF)) : l;
    }
    return s->rom[reduce(phys, s->romSize)];
  }
  if (low_bank(bank) && offset >= 0x6000 && offset < 0x8000)
    return bwram_read(s, (static_cast<uint32_t>(s->r.bmaps) << 13) | (offset & 0x1FFF));
  if (bank >= 0x40 && bank <= 0x4F) return bwram_read(s, address - 0x400000);
  if (low_bank(bank) && (offset < 0x0800 || (offset >= 0x3000 && offset < 0x3800))) return s->iram[offset & 0x7FF];
  return 0xFF;
}

void bit_advance(Sa1 *s) {
  // Whole bytes go to the address and the rest stays as a bit offset: offset 7 with length 16
  // makes 23, so two bytes on and offset 7 again. The offset never leaves 0-7.
  uint32_t total = s->r.vbOffset + s->r.vbLen;
  s->r.vda = (s->r.vda + (total >> 3)) & 0xFFFFFF;
  s->r.vbOffset = static_cast<uint8_t>(total & 7);
}

uint32_t bit_data(Sa1 *s) {
  uint32_t a = s->r.vda;
  // Three bytes are needed because 16 bits starting at offset 7 reach into the third one.
  uint32_t d = variable_read(s, a) | variable_read(s, (a + 1) & 0xFFFFFF) << 8 |
               static_cast<uint32_t>(variable_read(s, (a + 2) & 0xFFFFFF)) << 16;
  return d >> s->r.vbOffset;
}

// ---- Registers ------------------------------------------------------------------------------

void restart_cpu(Sa1 *s) {
  interp816_reset(s->cpu);
  // Set after the interpreter's reset so that the start address given by the main CPU is the one
  // that stands. Execution begins in bank 0.
  s->cpu->pc = s->r.crv;
  s->cpu->k = 0;
  s->cpu->db = 0;
  s->cpu->waiting = 0;
  s->cpu->stopped = 0;
  // Closes I-RAM to writes by the SA-1 until its program opens pages again through 0x222A.
  s->r.ciwp = 0;
}

void io_write_shared(Sa1 *s, uint16_t address, uint8_t v) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2231: {
      uint8_t depth = v & 3;
      // Field values with no format of their own are held to the last valid one, since the
      // conversion code uses both fields as shift counts.
      r.cdmaDepth = depth > 2 ? 2 : depth;
      uint8_t size = (v >> 2) & 7;
      r.cdmaSize = size > 5 ? 5 : size;
      r.cdmaEnd = v >> 7;
      if (r.cdmaEnd) s->type1Active = 0;
      break;
    }
    case 0x2232: r.sda = (r.sda & 0xFFFF00) | v; break;
    case 0x2233: r.sda = (r.sda & 0xFF00FF) | static_cast<uint32_t>(v) << 8; break;
    case 0x2234: r.sda = (r.sda & 0x00FFFF) | static_cast<uint32_t>(v) << 16; break;
    case 0x2235: r.dda = (r.dda & 0xFFFF00) | v; break;
    case 0x2236:
      r.dda = (r.dda & 0xFF00FF) | static_cast<uint32_t>(v) << 8;
      // I-RAM needs only the lower address bytes, so this write completes the destination and
      // starts the transfer or opens a type-1 conversion. Control, source and count must already
      // be set.
      if (r.dcntEnable) {
        if (!r.dcntCc && r.dcntDest == 0) {
          dma_normal(s);
        } else if (r.dcntCc && r.dcntCcType) {
          s->type1Active = 1;
          r.mainChar = 1;
        }
      }
      break;
    case 0x2237:
      r.dda = (r.dda & 0x00FFFF) | static_cast<uint32_t>(v) << 16;
      // A BW-RAM destination needs all three address bytes, so it starts here, one write later
      // than for I-RAM.
      if (r.dcntEnable && !r.dcntCc && r.dcntDest == 1) dma_normal(s);
      break;
    default:
      break;
  }
}

void main_write_register(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Regs &r = s->r;
  switch (a) {
    case 0x2200: {
      const uint8_t wasReset = r.ccntReset;
      // Compares the old reset bit with the new one, so it has to come before the fields are
      // updated. Only the release from reset restarts the CPU; writing 0 again while it runs does
      // not.
      if (!(v & 0x20) && wasReset) restart_cpu(s);
      r.ccntMsg = v & 15;
      r.ccntNmi = (v >> 4) & 1;
      r.ccntReset = (v >> 5) & 1;
      r.ccntWait = (v >> 6) & 1;
      r.ccntIrq = v >> 7;
      if (r.ccntNmi) {
        r.sa1Nmi = 1;
        // A new NMI request counts as not yet taken, even when the flag was still set from the one
        // before.
        r.nmiServed = 0;
      }
      // Writing 0 in this bit does not withdraw a request; the SA-1 clears it itself through
      // 0x220B.
      if (r.ccntIrq) r.sa1Irq = 1;
      break;
    }
    case 0x2201:
      r.sieIrq = v >> 7;
      r.sieChar = (v >> 5) & 1;
      break;
    case 0x2202:
      // A 1 bit acknowledges the matching request and a 0 bit leaves it pending.
      if (v & 0x80) r.mainIrq = 0;
      if (v & 0x20) r.mainChar = 0;
      break;
    case 0x2203: r.crv = static_cast<uint16_t>((r.crv & 0xFF00) | v); break;
    case 0x2204: r.crv = static_cast<uint16_t>((r.crv & 0x00FF) | v << 8); break;
    case 0x2205: r.cnv = static_cast<uint16_t>((r.cnv & 0xFF00) | v); break;
    case 0x2206: r.cnv = static_cast<uint16_t>((r.cnv & 0x00FF) | v << 8); break;
    case 0x2207: r.civ = static_cast<uint16_t>((r.civ & 0xFF00) | v); break;
    case 0x2208: r.civ = static_cast<uint16_t>((r.civ & 0x00FF) | v << 8); break;
    case 0x2220:
    case 0x2221:
    case 0x2222:
    case 0x2223:
      // Each of the four registers places a 1 MB block of the ROM in one quarter of the map. The
      // enable bit matters for the low banks only; banks C0-FF use the block number regardless.
      r.xbEnable[a - 0x2220] = v >> 7;
      r.xbBlock[a - 0x2220] = v & 7;
      break;
    case 0x2224: r.bmaps = v & 0x1F; break;
    case 0x2226: r.sbwe = v >> 7; break;
    case 0x2228: r.bwpa = v & 15; break;
    case 0x2229: r.siwp = v; break;
    default:
      if (a >= 0x2231 && a <= 0x2237) io_write_shared(s, a, v);
      break;
  }
}

void sa1_write_register(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Regs &r = s->r;
  switch (a) {
    case 0x2209:
      r.ctlMsg = v & 15;
      r.nvsw = (v >> 4) & 1;
      r.ivsw = (v >> 6) & 1;
      r.ctlIrq = v >> 7;
      if (r.ctlIrq) r.mainIrq = 1;
      break;
    case 0x220A:
      r.cieIrq = v >> 7;
      r.cieTimer = (v >> 6) & 1;
      r.cieDma = (v >> 5) & 1;
      r.cieNmi = (v >> 4) & 1;
      break;
    case 0x220B:
      if (v & 0x80) r.sa1Irq = 0;
      if (v & 0x40) r.sa1Timer = 0;
      if (v & 0x20) r.sa1Dma = 0;
      // Clearing the NMI also drops the mark that it was served, so the next request is offered to
      // the CPU again.
      if (v & 0x10) {
        r.sa1Nmi = 0;
        r.nmiServed = 0;
      }
      break;
    case 0x220C: r.snv = static_cast<uint16_t>((r.snv & 0xFF00) | v); break;
    case 0x220D: r.snv = static_cast<uint16_t>((r.snv & 0x00FF) | v << 8); break;
    case 0x220E: r.siv = static_cast<uint16_t>((r.siv & 0xFF00) | v); break;
    case 0x220F: r.siv = static_cast<uint16_t>((r.siv & 0x00FF) | v << 8); break;
    case 0x2210:
      r.tmcHen = v & 1;
      r.tmcVen = (v >> 1) & 1;
      r.tmcLinear = v >> 7;
      break;
    case 0x2211:
      // The value written does not matter; any write restarts both counters at 0.
      s->hCounter = 0;
      s->vCounter = 0;
      break;
    case 0x2212: r.hcnt = static_cast<uint16_t>((r.hcnt & 0xFF00) | v); break;
    case 0x2213: r.hcnt = static_cast<uint16_t>((r.hcnt & 0x00FF) | v << 8); break;
    case 0x2214: r.vcnt = static_cast<uint16_t>((r.vcnt & 0xFF00) | v); break;
    case 0x2215: r.vcnt = static_cast<uint16_t>((r.vcnt & 0x00FF) | v << 8); break;
    case 0x2225:
      r.bmapBitmap = v >> 7;
      r.bmap = v & 0x7F;
      break;
    case 0x2227: r.cbwe = v >> 7; break;
    case 0x222A: r.ciwp = v; break;
    case 0x2230:
      r.dcntEnable = v >> 7;
      r.dcntPriority = (v >> 6) & 1;
      r.dcntCc = (v >> 5) & 1;
      r.dcntCcType = (v >> 4) & 1;
      r.dcntDest = (v >> 2) & 1;
      r.dcntSrc = v & 3;
      // Switching DMA off rewinds the type-2 line count, so the next conversion starts at the
      // first line of a character pair.
      if (!r.dcntEnable) s->convLine = 0;
      break;
    case 0x2238: r.dtc = static_cast<uint16_t>((r.dtc & 0xFF00) | v); break;
    case 0x2239: r.dtc = static_cast<uint16_t>((r.dtc & 0x00FF) | v << 8); break;
    case 0x223F: r.bbf = v >> 7; break;
    case 0x2250:
      r.mcntDiv = v & 1;
      r.mcntSum = (v >> 1) & 1;
      // Choosing the accumulate mode also clears the running sum, so a series begins with this
      // write.
      if (r.mcntSum) r.mr = 0;
      break;
    case 0x2251: r.ma = static_cast<uint16_t>((r.ma & 0xFF00) | v); break;
    case 0x2252: r.ma = static_cast<uint16_t>((r.ma & 0x00FF) | v << 8); break;
    case 0x2253: r.mb = static_cast<uint16_t>((r.mb & 0xFF00) | v); break;
    case 0x2254:
      r.mb = static_cast<uint16_t>((r.mb & 0x00FF) | v << 8);
      // The high byte of mb starts the calculation, so the mode, ma and the low byte must be
      // written before it.
      arithmetic_run(s);
      break;
    case 0x2258:
      // Four bits cannot express 16, so 0 stands for it. vbLen therefore stays within 1-16.
      r.vbLen = (v & 15) ? (v & 15) : 16;
      r.vbdAuto = v >> 7;
      // In fixed mode this write itself moves the reader on. In automatic mode the move follows a
      // read of 0x230D.
      if (!r.vbdAuto) bit_advance(s);
      break;
    case 0x2259: r.vda = (r.vda & 0xFFFF00) | v; break;
    case 0x225A: r.vda = (r.vda & 0xFF00FF) | static_cast<uint32_t>(v) << 8; break;
    case 0x225B:
      r.vda = (r.vda & 0x00FFFF) | static_cast<uint32_t>(v) << 16;
      // The top address byte is written last and starts the reader at bit 0 of the new position.
      r.vbOffset = 0;
      break;
    default:
      if (a >= 0x2231 && a <= 0x2237) {
        io_write_shared(s, a, v);
      } else if (a >= 0x2240 && a <= 0x224F) {
        r.brf[a - 0x2240] = v;
        // The last byte of either half of brf completes a line of eight pixels, which a type-2
        // conversion stores at once.
        if ((a == 0x2247 || a == 0x224F) && r.dcntEnable && r.dcntCc && !r.dcntCcType) dma_cc2_line(s);
      }
      break;
  }
}

uint8_t sa1_read_register(Sa1 *s, uint16_t a) {
  Sa1Regs &r = s->r;
  switch (a) {
    case 0x2301:
      return static_cast<uint8_t>(r.sa1Irq << 7 | r.sa1Timer << 6 | r.sa1Dma << 5 | r.sa1Nmi << 4 | r.ccntMsg);
    case 0x2302:
      // Reading the low H byte captures both counters, so the three reads that follow belong to
      // the same moment. H is given in units of four clocks.
      r.latchH = static_cast<uint16_t>(s->hCounter >> 2);
      r.latchV = s->vCounter;
      return static_cast<uint8_t>(r.latchH);
    case 0x2303: return static_cast<uint8_t>(r.latchH >> 8);
    case 0x2304: return static_cast<uint8_t>(r.latchV);
    case 0x2305: return static_cast<uint8_t>(r.latchV >> 8);
    case 0x2306:
    case 0x2307:
    case 0x2308:
    case 0x2309:
    case 0x230A:
      return static_cast<uint8_t>(r.mr >> (8 * (a - 0x2306)));
    case 0x230B: return static_cast<uint8_t>(r.of << 7);
    case 0x230C: return static_cast<uint8_t>(bit_data(s));
    case 0x230D: {
      // The value is taken before the reader moves. In automatic mode 0x230C must therefore be
      // read first, or it already shows the next item.
      uint8_t v = static_cast<uint8_t>(bit_data(s) >> 8);
      if (r.vbdAuto) bit_advance(s);
      return v;
    }
    default:
      return 0xFF;
  }
}

uint8_t main_sfr(const Sa1 *s) {
  const Sa1Regs &r = s->r;
  return static_cast<uint8_t>(r.mainIrq << 7 | r.ivsw << 6 | r.mainChar << 5 | r.nvsw << 4 | r.ctlMsg);
}

// ---- Saved-state blocks ---------------------------------------------------------------------

using namespace kvle;

// Register-block offsets that hold a count or an index with a narrow range.
enum : size_t {
  kOffVbLen = 106,
  kOffVbOffset = 107,
  kOffCdmaSize = 57,
  kOffCdmaDepth = 58,
  kOffNmiServed = 122,
};

void regs_pack(const Sa1Regs &r, uint8_t *b) {
  // Clears the unused bytes, such as 7, 29 and 59, so that equal registers give equal blocks.
  // regs_unpack must keep to the same offsets.
  std::memset(b, 0, SA1_REGBLOCK_SIZE);
  b[0] = r.ccntIrq;
  b[1] = r.ccntWait;
  b[2] = r.ccntReset;
  b[3] = r.ccntNmi;
  b[4] = r.ccntMsg;
  b[5] = r.sieIrq;
  b[6] = r.sieChar;
  put16(b + 8, r.crv);
  put16(b + 10, r.cnv);
  put16(b + 12, r.civ);
  b[14] = r.ctlIrq;
  b[15] = r.ivsw;
  b[16] = r.nvsw;
  b[17] = r.ctlMsg;
  b[18] = r.cieIrq;
  b[19] = r.cieTimer;
  b[20] = r.cieDma;
  b[21] = r.cieNmi;
  put16(b + 22, r.snv);
  put16(b + 24, r.siv);
  b[26] = r.tmcLinear;
  b[27] = r.tmcVen;
  b[28] = r.tmcHen;
  put16(b + 30, r.hcnt);
  put16(b + 32, r.vcnt);
  for (int i = 0; i < 4; i++) {
    b[34 + i] = r.xbEnable[i];
    b[38 + i] = r.xbBlock[i];
  }
  b[42] = r.bmaps;
  b[43] = r.bmapBitmap;
  b[44] = r.bmap;
  b[45] = r.sbwe;
  b[46] = r.cbwe;
  b[47] = r.bwpa;
  b[48] = r.siwp;
  b[49] = r.ciwp;
  b[50] = r.dcntEnable;
  b[51] = r.dcntPriority;
  b[52] = r.dcntCc;
  b[53] = r.dcntCcType;
  b[54] = r.dcntDest;
  b[55] = r.dcntSrc;
  b[56] = r.cdmaEnd;
  b[kOffCdmaSize] = r.cdmaSize;
  b[kOffCdmaDepth] = r.cdmaDepth;
  put32(b + 60, r.sda);
  put32(b + 64, r.dda);
  put16(b + 68, r.dtc);
  b[70] = r.bbf;
  std::memcpy(b + 71, r.brf, 16);
  b[87] = r.mcntSum;
  b[88] = r.mcntDiv;
  put16(b + 90, r.ma);
  put16(b + 92, r.mb);
  put64(b + 96, r.mr);
  b[104] = r.of;
  b[105] = r.vbdAuto;
  b[kOffVbLen] = r.vbLen;
  b[kOffVbOffset] = r.vbOffset;
  put32(b + 108, r.vda);
  b[112] = r.mainIrq;
  b[113] = r.mainChar;
  b[114] = r.sa1Irq;
  b[115] = r.sa1Timer;
  b[116] = r.sa1Dma;
  b[117] = r.sa1Nmi;
  put16(b + 118, r.latchH);
  put16(b + 120, r.latchV);
  b[kOffNmiServed] = r.nmiServed;
}

// Unpacks a register block from outside: single bits and narrow fields are masked into
// the ranges the registers can hold.
void regs_unpack(Sa1Regs &r, const uint8_t *b) {
  r.ccntIrq = b[0] & 1;
  r.ccntWait = b[1] & 1;
  r.ccntReset = b[2] & 1;
  r.ccntNmi = b[3] & 1;
  r.ccntMsg = b[4] & 15;
  r.sieIrq = b[5] & 1;
  r.sieChar = b[6] & 1;
  r.crv = get16(b + 8);
  r.cnv = get16(b + 10);
  r.civ = get16(b + 12);
  r.ctlIrq = b[14] & 1;
  r.ivsw = b[15] & 1;
  r.nvsw = b[16] & 1;
  r.ctlMsg = b[17] & 15;
  r.cieIrq = b[18] & 1;
  r.cieTimer = b[19] & 1;
  r.cieDma = b[20] & 1;
  r.cieNmi = b[21] & 1;
  r.snv = get16(b + 22);
  r.siv = get16(b + 24);
  r.tmcLinear = b[26] & 1;
  r.tmcVen = b[27] & 1;
  r.tmcHen = b[28] & 1;
  r.hcnt = get16(b + 30);
  r.vcnt = get16(b + 32);
  for (int i = 0; i < 4; i++) {
    r.xbEnable[i] = b[34 + i] & 1;
    r.xbBlock[i] = b[38 + i] & 7;
  }
  r.bmaps = b[42] & 0x1F;
  r.bmapBitmap = b[43] & 1;
  r.bmap = b[44] & 0x7F;
  r.sbwe = b[45] & 1;
  r.cbwe = b[46] & 1;
  r.bwpa = b[47] & 15;
  r.siwp = b[48];
  r.ciwp = b[49];
  r.dcntEnable = b[50] & 1;
  r.dcntPriority = b[51] & 1;
  r.dcntCc = b[52] & 1;
  r.dcntCcType = b[53] & 1;
  r.dcntDest = b[54] & 1;
  r.dcntSrc = b[55] & 3;
  r.cdmaEnd = b[56] & 1;
  // The same limits that io_write_shared applies, so a loaded block cannot bring in a shift count
  // that a register write could not.
  r.cdmaSize = b[kOffCdmaSize] > 5 ? 5 : b[kOffCdmaSize];
  r.cdmaDepth = b[kOffCdmaDepth] > 2 ? 2 : b[kOffCdmaDepth];
  r.sda = get32(b + 60) & 0xFFFFFF;
  r.dda = get32(b + 64) & 0xFFFFFF;
  r.dtc = get16(b + 68);
  r.bbf = b[70] & 1;
  std::memcpy(r.brf, b + 71, 16);
  r.mcntSum = b[87] & 1;
  r.mcntDiv = b[88] & 1;
  r.ma = get16(b + 90);
  r.mb = get16(b + 92);
  r.mr = get64(b + 96) & 0xFFFFFFFFFFull;
  r.of = b[104] & 1;
  r.vbdAuto = b[105] & 1;
  // 0 is not a length here, because the register write has already turned it into 16; anything
  // outside 1-16 becomes 16.
  r.vbLen = (b[kOffVbLen] >= 1 && b[kOffVbLen] <= 16) ? b[kOffVbLen] : 16;
  r.vbOffset = b[kOffVbOffset] & 7;
  r.vda = get32(b + 108) & 0xFFFFFF;
  r.mainIrq = b[112] & 1;
  r.mainChar = b[113] & 1;
  r.sa1Irq = b[114] & 1;
  r.sa1Timer = b[115] & 1;
  r.sa1Dma = b[116] & 1;
  r.sa1Nmi = b[117] & 1;
  r.latchH = get16(b + 118);
  r.latchV = get16(b + 120);
  r.nmiServed = b[kOffNmiServed] & 1;
}

// The sum of the fields in tail_pack: 8 + 8 + 4 + 2 + 4 single bytes + 4 + 4. The assertion that
// follows stops the build when one part of the block changes size without the total.
enum : size_t { kTailSize = 34 };
static_assert(static_cast<size_t>(INTERP816_SAVE_SIZE) + SA1_REGBLOCK_SIZE + SA1_IRAM_SIZE + kTailSize ==
                  SA1_SAVE_SIZE,
              "the SA-1 block is 2,238 bytes");

void tail_pack(const Sa1 *s, uint8_t *t) {
  put64(t, s->masterClock);
  put64(t + 8, s->instructions);
  put32(t + 16, s->hCounter);
  put16(t + 20, s->vCounter);
  t[22] = s->convLine;
  t[23] = s->type1Active;
  t[24] = s->openBus;
  t[25] = s->vectorSelect;
  put32(t + 26, s->waitCycles);
  put32(t + 30, s->busAddress);
}

void tail_unpack(Sa1 *s, const uint8_t *t) {
  s->masterClock = get64(t);
  s->instructions = get64(t + 8);
  // Limited to the linear mode's ranges, the wider of the two. Values beyond the shorter frame are
  // allowed, as the counters can hold them after a mode switch.
  s->hCounter = get32(t + 16) & (kLinearLineClocks - 1);
  s->vCounter = static_cast<uint16_t>(get16(t + 20) & (kLinearLines - 1));
  s->convLine = t[22] & 15;
  s->type1Active = t[23] & 1;
  s->openBus = t[24];
  s->vectorSelect = t[25] <= 2 ? t[25] : 0;
  s->waitCycles = get32(t + 26);
  s->busAddress = get32(t + 30) & 0xFFFFFF;
}

}  // namespace

// ---- Life cycle -----------------------------------------------------------------------------

void sa1_set_step_service(Sa1StepFn fn) { s_step_service = fn; }

Sa1 *sa1_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize) {
  auto *s = static_cast<Sa1 *>(std::calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  // Both buffers stay the caller's property: they are used in place, must outlive this object and
  // are not freed by sa1_destroy. A null buffer gets size 0, so the access functions treat it as
  // absent.
  s->rom = rom;
  s->romSize = rom ? romSize : 0;
  s->bwram = sram;
  s->bwramSize = sram ? sramSize : 0;
  s->cpu = interp816_init(s, sa1_bus_read, sa1_bus_write);
  if (!s->cpu) {
    std::free(s);
    return nullptr;
  }
  interp816_set_brk_hook_enabled(s->cpu, 0);
  sa1_reset(s);
  return s;
}

void sa1_destroy(Sa1 *sa1) {
  if (!sa1) return;
  interp816_free(sa1->cpu);
  std::free(sa1);
}

void sa1_reset(Sa1 *s) {
  if (!s) return;
  // Clears the registers but not the ROM, BW-RAM and CPU pointers, which live outside r. The
  // contents of BW-RAM survive a reset.
  s->r = Sa1Regs{};
  std::memset(s->iram, 0, sizeof s->iram);
  interp816_reset(s->cpu);
  interp816_set_brk_hook_enabled(s->cpu, 0);
  // The SA-1 starts held. It runs once the main CPU writes 0x2200 with bit 5 clear, which takes
  // the start address from crv.
  s->r.ccntReset = 1;
  // Quarter i shows block i, so the ROM appears in order until the program remaps it.
  for (uint8_t i = 0; i < 4; i++) s->r.xbBlock[i] = i;
  // The widest protected area, so BW-RAM refuses writes until one side enables them or shrinks the
  // area.
  s->r.bwpa = 15;
  s->r.vbLen = 16;
  s->masterClock = 0;
  s->instructions = 0;
  s->hCounter = 0;
  s->vCounter = 0;
  s->convLine = 0;
  s->type1Active = 0;
  s->openBus = 0xFF;
  s->vectorSelect = 0;
  s->waitCycles = 0;
  s->busAddress = 0;
}

void sa1_set_cpu_bus_address(Sa1 *sa1, uint32_t address) {
  // sa1_bus_read and sa1_bus_write compare this with their own address to charge a wait when both
  // CPUs are on the ROM.
  if (sa1) sa1->busAddress = address & 0xFFFFFF;
}

// ---- ROM mapping and the main CPU's view ----------------------------------------------------

uint8_t sa1_rom_cpu_read(Sa1 *s, uint8_t bank, uint16_t offset, uint8_t openBus) {
  const Sa1Regs &r = s->r;
  if ((bank == 0x00 || bank == 0x80) && offset >= 0xFFE0 && offset <= 0xFFEF) {
    // With nvsw or ivsw set, the main CPU gets its NMI or IRQ vector from registers that the SA-1
    // writes, not from the ROM. An even offset gives the low byte.
    if ((offset == 0xFFEA || offset == 0xFFEB) && r.nvsw) return static_cast<uint8_t>(r.snv >> ((offset & 1) * 8));
    if ((offset == 0xFFEE || offset == 0xFFEF) && r.ivsw) return static_cast<uint8_t>(r.siv >> ((offset & 1) * 8));
  }
  if (!s->rom || !s->romSize) return openBus;
  uint32_t phys;
  if (low_bank(bank) && offset >= 0x8000) {
    // Joins the 32 KB halves of the low banks into a linear address, with bank bit 7 adding 2 MB.
    // Bank 20, offset 8000 is 0x100000, in quarter 1; with block 5 enabled there it reads from
    // 0x500000.
    uint32_t l = (static_cast<uint32_t>(bank & 0x7F) << 15) | (static_cast<uint32_t>(bank & 0x80) << 14) | (offset & 0x7FFF);
    unsigned q = l >> 20;
    phys = r.xbEnable[q] ? ((static_cast<uint32_t>(r.xbBlock[q]) << 20) | (l & 0xFFFFF)) : l;
  } else if (bank >= 0xC0) {
    unsigned q = (bank >> 4) & 3;
    // Banks C0-FF show 64 KB each. D1:2345 is in quarter 1, so with block 5 it reads from
    // 0x512345.
    phys = (static_cast<uint32_t>(r.xbBlock[q]) << 20) | ((((static_cast<uint32_t>(bank) << 16) | offset) - 0xC00000) & 0xFFFFF);
  } else {
    return openBus;
  }
  return s->rom[reduce(phys, s->romSize)];
}

uint8_t sa1_cpu_read(Sa1 *s, uint8_t bank, uint16_t offset, uint8_t openBus) {
  if (!s) return openBus;
  // Stored before the access, because the BW-RAM helpers return s->openBus when no memory is
  // fitted.
  s->openBus = openBus;
  uint8_t v;
  if (low_bank(bank) && offset >= 0x2200 && offset < 0x2400) {
    v = offset == 0x2300 ? main_sfr(s) : openBus;
  } else if (low_bank(bank) && offset >= 0x3000 && offset < 0x3800) {
    v = s->iram[offset & 0x7FF];
  } else if ((bank >= 0x40 && bank <= 0x4F) || (low_bank(bank) && offset >= 0x6000 && offset < 0x8000)) {
    uint32_t a = (bank >= 0x40) ? ((static_cast<uint32_t>(bank & 0xF) << 16) | offset)
                                : ((static_cast<uint32_t>(s->r.bmaps) << 13) | (offset & 0x1FFF));
    // While a type-1 conversion is open, the main CPU's BW-RAM reads deliver converted characters
    // instead of the stored bytes.
    v = s->type1Active ? type1_read(s, a) : bwram_read(s, a);
  } else {
    v = sa1_rom_cpu_read(s, bank, offset, openBus);
  }
  s->openBus = v;
  return v;
}

void sa1_cpu_write(Sa1 *s, uint8_t bank, uint16_t offset, uint8_t value) {
  if (!s) return;
  s->openBus = value;
  if (low_bank(bank) && offset >= 0x2200 && offset < 0x2400) {
    main_write_register(s, offset, value);
  } else if (low_bank(bank) && offset >= 0x3000 && offset < 0x3800) {
    // Each bit of siwp opens one 256-byte page of I-RAM: offset 3400 is page 4 and needs bit 4.
    if ((s->r.siwp >> ((offset >> 8) & 7)) & 1) s->iram[offset & 0x7FF] = value;
  } else if (bank >= 0x40 && bank <= 0x4F) {
    bwram_write(s, (static_cast<uint32_t>(bank & 0xF) << 16) | offset, value);
  } else if (low_bank(bank) && offset >= 0x6000 && offset < 0x8000) {
    bwram_write(s, (static_cast<uint32_t>(s->r.bmaps) << 13) | (offset & 0x1FFF), value);
  }
}

uint8_t *sa1_cpu_memory_ptr(Sa1 *s, uint8_t bank, uint16_t offset) {
  if (!s) return nullptr;
  if (low_bank(bank) && offset >= 0x3000 && offset < 0x3800) return s->iram + (offset & 0x7FF);
  if (low_bank(bank) && offset >= 0x6000 && offset < 0x8000) {
    if (!s->bwram || !s->bwramSize) return nullptr;
    return s->bwram + reduce((static_cast<uint32_t>(s->r.bmaps) << 13) | (offset & 0x1FFF), s->bwramSize);
  }
  if (bank >= 0x40 && bank <= 0x4F) {
    if (!s->bwram || !s->bwramSize) return nullptr;
    return s->bwram + reduce(((static_cast<uint32_t>(bank) << 16) | offset) - 0x400000, s->bwramSize);
  }
  // These vector bytes come from registers, so no memory location could be pointed to.
  if ((bank == 0x00 || bank == 0x80) && (((offset == 0xFFEA || offset == 0xFFEB) && s->r.nvsw) ||
                                         ((offset == 0xFFEE || offset == 0xFFEF) && s->r.ivsw)))
    return nullptr;
  if (!s->rom || !s->romSize) return nullptr;
  const Sa1Regs &r = s->r;
  uint32_t phys;
  if (low_bank(bank) && offset >= 0x8000) {
    uint32_t l = (static_cast<uint32_t>(bank & 0x7F) << 15) | (static_cast<uint32_t>(bank & 0x80) << 14) | (offset & 0x7FFF);
    unsigned q = l >> 20;
    phys = r.xbEnable[q] ? ((static_cast<uint32_t>(r.xbBlock[q]) << 20) | (l & 0xFFFFF)) : l;
  } else if (bank >= 0xC0) {
    unsigned q = (bank >> 4) & 3;
    phys = (static_cast<uint32_t>(r.xbBlock[q]) << 20) | ((((static_cast<uint32_t>(bank) << 16) | offset) - 0xC00000) & 0xFFFFF);
  } else {
    return nullptr;
  }
  // The ROM is the cartridge's own buffer; the pointer interface hands it out writable.
  return const_cast<uint8_t *>(s->rom) + reduce(phys, s->romSize);
}

// ---- The SA-1 CPU's view --------------------------------------------------------------------

uint8_t sa1_bus_read(void *user, uint32_t address) {
  auto *s = static_cast<Sa1 *>(user);
  address &= 0xFFFFFF;
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t offset = static_cast<uint16_t>(address);
  uint8_t v;
  if (bank == 0x00 && s->vectorSelect &&
      (offset == 0xFFEA || offset == 0xFFEB || offset == 0xFFEE || offset == 0xFFEF || offset == 0xFFFA ||
       offset == 0xFFFB || offset == 0xFFFE || offset == 0xFFFF)) {
    // While an interrupt is offered, its vector comes from cnv or civ at both the native and the
    // emulation-mode addresses. Outside that time the same addresses read as ordinary ROM.
    uint16_t vec = s->vectorSelect == 1 ? s->r.cnv : s->r.civ;
    v = static_cast<uint8_t>(vec >> ((offset & 1) * 8));
  } else if (low_bank(bank) && offset >= 0x2200 && offset < 0x2400) {
    v = sa1_read_register(s, offset);
  } else if (low_bank(bank) && (offset < 0x0800 || (offset >= 0x3000 && offset < 0x3800))) {
    v = s->iram[offset & 0x7FF];
  } else if (low_bank(bank) && offset >= 0x6000 && offset < 0x8000) {
    uint32_t a = (static_cast<uint32_t>(s->r.bmap) << 13) | (offset & 0x1FFF);
    // In bitmap mode the window counts pixels, not bytes, so the same block number reaches a
    // different part of BW-RAM.
    v = s->r.bmapBitmap ? bitmap_read(s, a) : bwram_read(s, a);
    s->waitCycles++;
  } else if (bank >= 0x40 && bank <= 0x5F) {
    v = bwram_read(s, address - 0x400000);
    s->waitCycles++;
  } else if (bank >= 0x60 && bank <= 0x6F) {
    // Each address in banks 60-6F is one pixel, returned in the low bits of the byte.
    v = bitmap_read(s, address - 0x600000);
    s->waitCycles++;
  } else {
    v = sa1_rom_cpu_read(s, bank, offset, s->openBus);
    // The SA-1 waits one extra cycle when the main CPU's last reported address is in ROM as well.
    if (rom_address(s->busAddress)) s->waitCycles++;
  }
  s->openBus = v;
  return v;
}

void sa1_bus_write(void *user, uint32_t address, uint8_t value) {
  auto *s = static_cast<Sa1 *>(user);
  address &= 0xFFFFFF;
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t offset = static_cast<uint16_t>(address);
  s->openBus = value;
  if (low_bank(bank) && offset >= 0x2200 && offset < 0x2400) {
    sa1_write_register(s, offset, value);
  } else if (low_bank(bank) && (offset < 0x0800 || (offset >= 0x3000 && offset < 0x3800))) {
    if ((s->r.ciwp >> ((offset >> 8) & 7)) & 1) s->iram[offset & 0x7FF] = value;
  } else if (low_bank(bank) && offset >= 0x6000 && offset < 0x8000) {
    uint32_t a = (static_cast<uint32_t>(s->r.bmap) << 13) | (offset & 0x1FFF);
    if (s->r.bmapBitmap)
      bitmap_write(s, a, value);
    else
      bwram_write(s, a, value);
    s->waitCycles++;
  } else if (bank >= 0x40 && bank <= 0x5F) {
    bwram_write(s, address - 0x400000, value);
    s->waitCycles++;
  } else if (bank >= 0x60 && bank <= 0x6F) {
    bitmap_write(s, address - 0x600000, value);
    s->waitCycles++;
  } else if (rom_address(address) && rom_address(s->busAddress)) {
    s->waitCycles++;
  }
}

// ---- Time -----------------------------------------------------------------------------------

void sa1_sync(Sa1 *s, uint64_t target) {
  if (!s) return;
  while (s->masterClock < target) {
    if (s->r.ccntReset || s->r.ccntWait) {
      // Held: only the clock and the timer run. Whole runs of idle steps at once.
      uint64_t steps = (target - s->masterClock + 1) / 2;
      // Idle steps take two clocks and are rounded up, so the clock may pass the target by one:
      // from 100 to 101 it ends at 102. The next call starts from there.
      s->masterClock += 2 * steps;
      advance_counters(s, 2 * steps);
      continue;
    }
    Sa1Regs &r = s->r;
    Interp816 *cpu = s->cpu;
    s->vectorSelect = 0;
    // NMI comes before IRQ, and vectorSelect records which of the two vectors sa1_bus_read must
    // supply during this step.
    if (r.cieNmi && r.sa1Nmi && !r.nmiServed) {
      s->vectorSelect = 1;
      cpu->nmiWanted = 1;
    } else if ((r.cieTimer && r.sa1Timer) || (r.cieDma && r.sa1Dma) || (r.cieIrq && r.sa1Irq)) {
      s->vectorSelect = 2;
      cpu->irqWanted = 1;
    }
    const bool nmiOffered = s->vectorSelect == 1;
    // Restarted for each step, since the bus functions add to it while the instruction runs.
    s->waitCycles = 0;
    // The fallback interpreter call reports no cycle count, so 0 stands for unknown and is raised
    // to 1 next. Each step thus moves the clock, which the loop needs in order to end.
    uint32_t cycles = s_step_service ? s_step_service(cpu) : (interp816_runOpcode(cpu), 0u);
    if (cycles < 2) cycles = 1;
    // The NMI flag is a level; it enters the CPU once until it is cleared and raised anew.
    if (nmiOffered && !cpu->nmiWanted) r.nmiServed = 1;
    // One SA-1 cycle is two master clocks: 5 cycles with 3 waits add 16. An instruction may run
    // past the target, and the surplus shortens the next call.
    uint64_t m = 2 * (static_cast<uint64_t>(cycles) + s->waitCycles);
    s->masterClock += m;
    advance_counters(s, m);
    s->instructions++;
    s->vectorSelect = 0;
  }
}

// ---- Saved state ----------------------------------------------------------------------------

void sa1_saveload(Sa1 *s, SaveLoadInterface *sl) {
  if (!s || !sl) return;
  interp816_saveload(s->cpu, sl);
  uint8_t regs[SA1_REGBLOCK_SIZE];
  // The same sequence saves and loads: the fields are packed, passed through the interface and
  // unpacked. When saving, the unpack restores the same values; when loading, it applies the range
  // limits.
  regs_pack(s->r, regs);
  saveload_bytes(sl, regs, sizeof regs);
  regs_unpack(s->r, regs);
  saveload_bytes(sl, s->iram, sizeof s->iram);
  uint8_t t[kTailSize];
  tail_pack(s, t);
  saveload_bytes(sl, t, 8);
  saveload_bytes(sl, t + 8, 8);
  saveload_bytes(sl, t + 16, 4);
  saveload_bytes(sl, t + 20, 2);
  // Four single bytes: convLine, type1Active, openBus and vectorSelect. The order and sizes of
  // these calls must stay in step with tail_pack.
  for (size_t i = 22; i < 26; i++) saveload_bytes(sl, t + i, 1);
  saveload_bytes(sl, t + 26, 4);
  saveload_bytes(sl, t + 30, 4);
  tail_unpack(s, t);
}

const char *sa1_state_check(const uint8_t *b, size_t size) {
  if (!b || size != SA1_SAVE_SIZE) return "SA-1 block has the wrong length";
  // Follows the order of sa1_saveload: CPU, registers, I-RAM, tail.
  const uint8_t *regs = b + INTERP816_SAVE_SIZE;
  const uint8_t *tail = regs + SA1_REGBLOCK_SIZE + SA1_IRAM_SIZE;
  if (regs[kOffVbLen] < 1 || regs[kOffVbLen] > 16) return "SA-1 bit-reader length outside 1-16";
  if (regs[kOffVbOffset] > 7) return "SA-1 bit-reader offset beyond 7";
  if (regs[kOffCdmaSize] > 5 || regs[kOffCdmaDepth] > 2) return "SA-1 character-conversion format out of range";
  for (int i = 0; i < 4; i++)
    if (regs[38 + i] > 7) return "SA-1 ROM block number beyond 7";
  // Uses the linear mode's limits, because a counter left above the shorter frame by a mode switch
  // is a valid state.
  if (get32(tail + 16) >= kLinearLineClocks || get16(tail + 20) >= kLinearLines) return "SA-1 H/V counter out of range";
  if (tail[22] > 15) return "SA-1 conversion line beyond 15";
  if (tail[25] > 2) return "SA-1 interrupt-vector selector beyond 2";
  // A running SA-1 (neither held in reset nor waiting) would end the program at its first
  // step when nothing can execute its instructions.
  if (!s_step_service && !(regs[1] & 1) && !(regs[2] & 1))
    return "SA-1 is running in this state, and SA-1 execution is not in this build";
  return nullptr;
}

int sa1_cpu_irq_pending(Sa1 *s) {
  if (!s) return 0;
  // The request stays up until the main CPU acknowledges it through 0x2202; the enable bits only
  // decide whether it is passed on.
  if (s->r.sieIrq && s->r.mainIrq) return 1;
  if (s->r.sieChar) return s->r.mainChar;
  return 0;
}

uint64_t sa1_instructions_executed(Sa1 *s) { return s ? s->instructions : 0; }
uint64_t sa1_master_clock(Sa1 *s) { return s ? s->masterClock : 0; }
