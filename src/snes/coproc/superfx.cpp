// Super FX (GSU) of cartridge type 3 (see superfx.h): the chip's internals first, then the
// functions of superfx.h and coproc.h.
//
// Sections:
//   Bus, clock and memory helpers
//   Plotting
//   Instructions
//   Widescreen replay
//   Life cycle
//   Register window and bus arbitration
//   Widescreen settings
#include "snes/coproc/superfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Bus, clock and memory helpers ----------------------------------------------------------

constexpr uint8_t kRomBusTable[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                      0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};
// A stopped chip still spends clocks in steps of six while a ROM-buffer fetch or RAM-buffer write
// is counting down, so that the access can finish.
constexpr uint32_t kIdleClocks = 6;

// Mirrors an address into a memory of `size` bytes: a mask for a power of two, a remainder
// otherwise. With size 0x180000, address 0x1C0000 becomes 0x40000. A size of zero passes the
// power-of-two test and returns the address unchanged, so callers check for zero first.
uint32_t reduce(uint32_t address, uint32_t size) {
  return (size & (size - 1)) == 0 ? (address & (size - 1)) : address % size;
}

uint8_t rom_at(const SuperFx *g, uint32_t a) { return g->rom && g->romSize ? g->rom[reduce(a, g->romSize)] : 0; }
uint8_t ram_at(const SuperFx *g, uint32_t a) { return g->ram && g->ramSize ? g->ram[reduce(a, g->ramSize)] : 0; }
void ram_put(SuperFx *g, uint32_t a, uint8_t v) {
  if (g->ram && g->ramSize) g->ram[reduce(a, g->ramSize)] = v;
}

// Clocks for one ROM or RAM access. Bit 0 of clsr picks the faster clock here, in cache_cost and
// in the multiply timings.
uint32_t mem_cost(const SuperFx *g) { return (g->clsr & 1) ? 5 : 6; }
uint32_t cache_cost(const SuperFx *g) { return (g->clsr & 1) ? 1 : 2; }

bool flag(const SuperFx *g, uint16_t f) { return (g->sfr & f) != 0; }
void set_flag(SuperFx *g, uint16_t f, bool on) { g->sfr = static_cast<uint16_t>(on ? (g->sfr | f) : (g->sfr & ~f)); }

// The written mark matters for two registers: on R14 it makes superfx_run_one start a ROM-buffer
// fetch, on R15 it marks a jump and suppresses the usual increment.
void set_reg(SuperFx *g, unsigned n, uint16_t v) {
  g->r[n & 15].value = v;
  g->r[n & 15].written = 1;
}
uint16_t reg(const SuperFx *g, unsigned n) { return g->r[n & 15].value; }

// Drops the valid marks and leaves the bytes, which read_opcode then refills line by line.
void invalidate_cache(SuperFx *g) { std::memset(g->lineValid, 0, sizeof g->lineValid); }

uint32_t record_derived_mask(uint32_t size) { return size ? size - 1 : 0; }

// Spends n clocks, and is the one place where credit is charged. Both countdowns advance by the
// same n, and the delayed access takes effect when its countdown reaches zero. The ROM address is
// built from R14 and rombr at that moment, not when the fetch was started.
void step_clocks(SuperFx *g, uint32_t n) {
  if (g->romCountdown) {
    g->romCountdown = g->romCountdown > n ? g->romCountdown - n : 0;
    if (g->romCountdown == 0) {
      set_flag(g, SFX_R, false);
      const uint16_t r14 = reg(g, 14);
      const uint8_t b = g->rombr;
      if (b <= 0x3F)
        g->romByte = rom_at(g, (static_cast<uint32_t>(b) << 15) | (r14 & 0x7FFF));
      else if (b <= 0x5F)
        g->romByte = rom_at(g, (static_cast<uint32_t>(b) << 16) | r14);
      else if (b == 0x70 || b == 0x71)
        g->romByte = ram_at(g, (static_cast<uint32_t>(b) << 16) | r14);
      else
        g->romByte = 0;
    }
  }
  if (g->ramCountdown) {
    g->ramCountdown = g->ramCountdown > n ? g->ramCountdown - n : 0;
    // The pending byte lands with the rambr of this moment, so an instruction that changes rambr
    // has to wait for the write first.
    if (g->ramCountdown == 0)
      ram_put(g, ((0x70u + g->rambr) << 16) | g->ramPendingAddress, g->ramPendingByte);
  }
  g->credit -= n;
}

// Steps exactly the clocks that remain, which completes the fetch and fills romByte; it costs
// nothing when no fetch is pending.
void wait_rom(SuperFx *g) {
  if (g->romCountdown) step_clocks(g, g->romCountdown);
}
void wait_ram(SuperFx *g) {
  if (g->ramCountdown) step_clocks(g, g->ramCountdown);
}

uint8_t read_opcode(SuperFx *g, uint16_t address) {
  const uint32_t offset = static_cast<uint16_t>(address - g->cbr);
  if (offset < 512) {
    const uint32_t line = offset >> 4;
    if (g->lineValid[line]) {
      step_clocks(g, cache_cost(g));
      return g->cache[offset];
    }
    const uint32_t base = (g->cbr + (offset & 0x1F0)) & 0xFFF0;
    // A miss pays for the whole line, 16 accesses or 96 clocks at the slower speed. The clocks are
    // spent before each read, so a buffered RAM write that lands meanwhile is seen by the reads
    // after it.
    for (uint32_t i = 0; i < 16; i++) {
      step_clocks(g, mem_cost(g));
      g->cache[(offset & 0x1F0) + i] = superfx_mem_read(g, (static_cast<uint32_t>(g->pbr) << 16) | (base + i));
    }
    g->lineValid[line] = 1;
    return g->cache[offset];
  }
  // Outside the cache window the fetch shares the bus with the data buffers: code in ROM banks
  // waits for the ROM buffer, code in higher banks for the RAM buffer.
  if (g->pbr <= 0x5F) wait_rom(g);
  if (g->pbr >= 0x60) wait_ram(g);
  step_clocks(g, mem_cost(g));
  const uint32_t b = g->pbr;
  if (b <= 0x3F) return rom_at(g, (b << 15) | (address & 0x7FFF));
  if (b <= 0x5F) return rom_at(g, (b << 16) | address);
  if (b == 0x70 || b == 0x71) return ram_at(g, (b << 16) | address);
  return 0;
}

// Letting the pending write land first means that a load right after a store returns the new byte.
uint8_t read_ram_buffer(SuperFx *g, uint16_t address) {
  wait_ram(g);
  return ram_at(g, ((0x70u + g->rambr) << 16) | address);
}

// The write buffer holds one byte. A second store waits for the first, then the program runs on
// while this byte counts down.
void write_ram_buffer(SuperFx *g, uint16_t address, uint8_t v) {
  wait_ram(g);
  g->ramCountdown = mem_cost(g);
  g->ramPendingAddress = address;
  g->ramPendingByte = v;
}

// The second byte comes from address ^ 1, not address + 1: a load from 0x1000 takes its high byte
// from 0x1001, and a load from 0x1001 takes its high byte from 0x1000. The address is remembered
// for the store-back instruction $90.
uint16_t load_word(SuperFx *g, uint16_t address) {
  g->lastRamAddress = address;
  uint8_t lo = read_ram_buffer(g, address);
  uint8_t hi = read_ram_buffer(g, address ^ 1);
  return static_cast<uint16_t>(lo | hi << 8);
}
uint8_t load_byte(SuperFx *g, uint16_t address) {
  g->lastRamAddress = address;
  return read_ram_buffer(g, address);
}
void store_word(SuperFx *g, uint16_t address, uint16_t v) {
  g->lastRamAddress = address;
  write_ram_buffer(g, address, static_cast<uint8_t>(v));
  // These clocks let the low byte land before the high byte takes the single buffer slot; the high
  // byte is still pending on return.
  step_clocks(g, mem_cost(g));
  write_ram_buffer(g, address ^ 1, static_cast<uint8_t>(v >> 8));
}
void store_byte(SuperFx *g, uint16_t address, uint8_t v) {
  g->lastRamAddress = address;
  write_ram_buffer(g, address, v);
}

// The operand byte now in the pipeline; the pipeline moves on to the next byte.
uint8_t operand(SuperFx *g) {
  uint8_t b = g->pipeline;
  // R15 is changed directly instead of through set_reg, because stepping over an operand must not
  // count as a jump. While an instruction executes, R15 is the address of the byte held in the
  // pipeline.
  g->r[15].value = static_cast<uint16_t>(g->r[15].value + 1);
  g->pipeline = read_opcode(g, g->r[15].value);
  return b;
}

void set_sz(SuperFx *g, uint16_t v) {
  set_flag(g, SFX_S, (v & 0x8000) != 0);
  set_flag(g, SFX_Z, v == 0);
}

// ---- Plotting -------------------------------------------------------------------------------

unsigned bits_per_pixel(const SuperFx *g) {
  static constexpr unsigned kBpp[4] = {2, 4, 4, 8};
  return kBpp[g->screenMode & 3];
}

// Decides from colr, before dithering, whether a plot leaves the pixel alone. Bit 0 of por turns
// the test off. With four planes or fewer the low nibble decides, so colour 0x30 is transparent;
// with eight planes the whole byte decides, unless bit 3 of por limits the test to the low nibble.
bool transparent(const SuperFx *g) {
  if (g->por & 1) return false;
  if (bits_per_pixel(g) != 8) return (g->colr & 0xF) == 0;
  if (g->por & 8) return (g->colr & 0xF) == 0;
  return g->colr == 0;
}

// Writes one cached row of eight pixels to the bitmap, turning a colour per pixel into a byte per
// plane. The key holds y above bit 5 and the tile column in its low five bits; mask bit 7 stands
// for the leftmost pixel. An empty mask means nothing to write, whatever the key.
void flush_pixel(SuperFx *g, SuperFxPixelCache *c) {
  if (c->mask == 0) return;
  const uint8_t x = static_cast<uint8_t>(8 * (c->key & 31));
  const uint8_t y = static_cast<uint8_t>(c->key >> 5);
  const uint32_t a = superfx_pixel_address(g, x, y);
  const unsigned bpp = bits_per_pixel(g);
  for (unsigned p = 0; p < bpp; p++) {
    // Planes lie in pairs, 16 bytes from one pair to the next: planes 0 and 1 at +0 and +1, planes
    // 2 and 3 at +16 and +17, plane 5 at +33.
    const uint32_t pa = a + (p & 1) + 16 * (p >> 1);
    uint8_t byte = 0;
    for (unsigned b = 0; b < 8; b++) byte |= static_cast<uint8_t>(((c->colours[b] >> p) & 1) << b);
    // A partly covered row must keep the other pixels, so the old byte is read and merged at the
    // price of a second access. At four planes a full row costs 4 accesses and a partial one 8.
    if (c->mask != 0xFF) {
      step_clocks(g, mem_cost(g));
      const uint8_t old = superfx_mem_read(g, pa);
      byte = static_cast<uint8_t>((byte & c->mask) | (old & ~c->mask));
    }
    step_clocks(g, mem_cost(g));
    // A high screenBase can carry the address past bank $71; such a byte is dropped, though its
    // time has been charged.
    if ((pa & 0xFE0000) == 0x700000) ram_put(g, pa, byte);
  }
  c->mask = 0;
}

// Moves the row being plotted to the second slot. That slot must be flushed first, or its pixels
// would be overwritten unsaved. The first slot keeps its key, so further plots to the same row go
// on filling it.
void retire_primary(SuperFx *g) {
  flush_pixel(g, &g->pixel[1]);
  g->pixel[1] = g->pixel[0];
  g->pixel[0].mask = 0;
}

// With bit 1 of por set and fewer than eight planes, the two nibbles of colr form a checkerboard:
// colour 0x52 gives 2 where x + y is even and 5 where it is odd.
uint8_t dither_colour(const SuperFx *g, unsigned x, unsigned y) {
  if ((g->por & 2) && bits_per_pixel(g) != 8) return ((x ^ y) & 1) ? ((g->colr >> 4) & 0xF) : (g->colr & 0xF);
  return g->colr;
}

// Collects pixels in the first cache slot until the row changes or is full. For x 20, y 3 the key
// is 3 * 32 + 2 = 98 and the pixel takes bit 3. A transparent pixel returns before the key is
// compared, so it does not push out the current row.
void plot(SuperFx *g, uint8_t x, uint8_t y) {
  if (transparent(g)) return;
  const uint8_t colour = dither_colour(g, x, y);
  const uint16_t key = static_cast<uint16_t>((y << 5) | (x >> 3));
  if (key != g->pixel[0].key) {
    retire_primary(g);
    g->pixel[0].key = key;
  }
  const unsigned b = 7 - (x & 7);
  g->pixel[0].colours[b] = colour;
  g->pixel[0].mask = static_cast<uint8_t>(g->pixel[0].mask | (1u << b));
  if (g->pixel[0].mask == 0xFF) retire_primary(g);
}

// The plot used during a replay: it writes one byte per pixel to the wide buffer, without pixel
// cache or clock cost. x is 16 bits wide here, since the picture may be wider than 256.
// Transparent pixels leave the buffer as it was.
void enhanced_plot(SuperFx *g, uint16_t x, uint8_t y) {
  if (transparent(g)) return;
  if (x >= g->wideWidth || y >= g->wideHeight || !g->wideColourA || !g->wideCoverA) return;
  // Taking the margin off keeps the dither pattern aligned with the normal picture. Left of the
  // margin the value wraps, which does not disturb its lowest bit.
  const uint8_t colour = dither_colour(g, static_cast<unsigned>(x - g->wideMargin), y);
  const uint32_t i = static_cast<uint32_t>(y) * g->wideWidth + x;
  g->wideColourA[i] = colour;
  g->wideCoverA[i] = colour ? 1 : 0;
}

// The colour of a pixel straight from the bitmap; `spend` charges one memory access per plane.
uint8_t read_pixel(SuperFx *g, uint8_t x, uint8_t y, bool spend) {
  const uint32_t a = superfx_pixel_address(g, x, y);
  const unsigned bpp = bits_per_pixel(g);
  uint8_t result = 0;
  for (unsigned p = 0; p < bpp; p++) {
    if (spend) step_clocks(g, mem_cost(g));
    const uint8_t byte = superfx_mem_read(g, a + (p & 1) + 16 * (p >> 1));
    result = static_cast<uint8_t>(result | (((byte >> (7 - (x & 7))) & 1) << p));
  }
  return result;
}

// Pending pixels must reach the bitmap before it is read. The second slot goes first because it is
// the older: when both slots hold the same row, the newer pixels have to win.
uint8_t rpix(SuperFx *g, uint8_t x, uint8_t y) {
  flush_pixel(g, &g->pixel[1]);
  flush_pixel(g, &g->pixel[0]);
  return read_pixel(g, x, y, true);
}

void set_colour(SuperFx *g, uint8_t v) {
  // Bit 2 of por takes precedence over bit 3. With colr 0xA1 and v 0x5C, bit 2 gives 0xA5 (the
  // high nibble moved down), bit 3 gives 0xAC, and neither gives 0x5C.
  if (g->por & 4)
    g->colr = static_cast<uint8_t>((g->colr & 0xF0) | (v >> 4));
  else if (g->por & 8)
    g->colr = static_cast<uint8_t>((g->colr & 0xF0) | (v & 0x0F));
  else
    g->colr = v;
}

// ---- Instructions ---------------------------------------------------------------------------

uint16_t add_op(SuperFx *g, uint16_t a, uint16_t b, unsigned carry) {
  const uint32_t sum = static_cast<uint32_t>(a) + b + carry;
  const uint16_t res = static_cast<uint16_t>(sum);
  set_flag(g, SFX_CY, sum > 0xFFFF);
  // Overflow means that both operands had the same sign and the result has the other: 0x7FFF + 1
  // gives 0x8000 and sets it.
  set_flag(g, SFX_OV, ((~(a ^ b) & (a ^ res)) & 0x8000) != 0);
  set_sz(g, res);
  return res;
}

uint16_t sub_op(SuperFx *g, uint16_t a, uint16_t b, unsigned borrow) {
  const int32_t diff = static_cast<int32_t>(a) - b - static_cast<int32_t>(borrow);
  const uint16_t res = static_cast<uint16_t>(diff);
  // Carry is the inverse of borrow: 5 - 5 sets it, 5 - 6 gives 0xFFFF and clears it. The subtract
  // with carry therefore borrows when the flag is clear.
  set_flag(g, SFX_CY, diff >= 0);
  set_flag(g, SFX_OV, (((a ^ b) & (a ^ res)) & 0x8000) != 0);
  set_sz(g, res);
  return res;
}

void stop(SuperFx *g) {
  g->sfr = static_cast<uint16_t>(g->sfr & ~(SFX_GO | SFX_ALT1 | SFX_ALT2 | SFX_B));
  // Opcode $01 does nothing, so the next start runs it harmlessly while the first real opcode is
  // being fetched.
  g->pipeline = 0x01;
  // Bit 7 of cfgr masks the interrupt. Otherwise the flag and the line stay up until the main CPU
  // reads $3031.
  if (!(g->cfgr & 0x80)) {
    g->sfr |= SFX_IRQ;
    g->irqLine = 1;
  }
  // The run that start_snapshot recorded has ended; superfx_sync sees frameDone and starts the
  // replay once the current instruction is complete.
  if (g->replayPending) {
    g->replayPending = 0;
    if (g->enhancement == 1) g->frameDone = 1;
  }
}

bool branch_taken(const SuperFx *g, uint8_t op) {
  const bool s = flag(g, SFX_S), ov = flag(g, SFX_OV), z = flag(g, SFX_Z), cy = flag(g, SFX_CY);
  switch (op) {
    case 0x05: return true;
    case 0x06: return s == ov;
    case 0x07: return s != ov;
    case 0x08: return !z;
    case 0x09: return z;
    case 0x0A: return !s;
    case 0x0B: return s;
    case 0x0C: return !cy;
    case 0x0D: return cy;
    case 0x0E: return !ov;
    default: return ov;
  }
}

// Executes `op`; returns true when it was a prefix or a branch (the prefix state stays).
bool execute(SuperFx *g, uint8_t op) {
  const unsigned alt = (g->sfr >> 8) & 3;  // bit 0 ALT1, bit 1 ALT2
  const bool alt1 = alt & 1, alt2 = alt & 2;
  const unsigned n = op & 15;
  const uint16_t src = reg(g, g->sreg);
  const unsigned dst = g->dreg;

  if (op >= 0x05 && op <= 0x0F) {
    // The displacement is consumed whether or not the branch is taken, and it counts from the byte
    // after it. That byte is already in the pipeline and runs before the target: for a branch at
    // 0x8000 with displacement 4, the opcode at 0x8002 runs first, then the one at 0x8006.
    const int8_t d = static_cast<int8_t>(operand(g));
    if (branch_taken(g, op)) set_reg(g, 15, static_cast<uint16_t>(g->r[15].value + d));
    return true;
  }
  switch (op >> 4) {
    case 0x1:
      // After a $2n prefix set B, $1n is a move from the source register to Rn; without B it is a
      // prefix that selects the destination.
      if (flag(g, SFX_B)) {
        set_reg(g, n, src);
        return false;
      }
      g->dreg = static_cast<uint8_t>(n);
      return true;
    case 0x2:
      g->sreg = g->dreg = static_cast<uint8_t>(n);
      set_flag(g, SFX_B, true);
      return true;
    case 0x3:
      if (n <= 0xB) {
        if (alt1)
          store_byte(g, reg(g, n), static_cast<uint8_t>(src));
        else
          store_word(g, reg(g, n), src);
        return false;
      }
      if (n == 0xC) {  // LOOP
        // The count is lowered before the test, so R12 = 1 falls through, while R12 = 0 wraps to
        // 0xFFFF and jumps to R13.
        const uint16_t v = static_cast<uint16_t>(reg(g, 12) - 1);
        set_reg(g, 12, v);
        set_sz(g, v);
        if (v != 0) set_reg(g, 15, reg(g, 13));
        return false;
      }
      // Prefixes add up until an ordinary instruction clears them, so $3D followed by $3E acts
      // like $3F. Dropping B makes a following $1n or $Bn a register prefix again instead of a
      // move.
      if (n == 0xD) g->sfr = static_cast<uint16_t>((g->sfr | SFX_ALT1) & ~SFX_B);
      if (n == 0xE) g->sfr = static_cast<uint16_t>((g->sfr | SFX_ALT2) & ~SFX_B);
      if (n == 0xF) g->sfr = static_cast<uint16_t>((g->sfr | SFX_ALT1 | SFX_ALT2) & ~SFX_B);
      return true;
    case 0x4:
      if (n <= 0xB) {
        set_reg(g, dst, alt1 ? load_byte(g, reg(g, n)) : load_word(g, reg(g, n)));
      } else if (n == 0xC) {
        if (alt1) {
          uint8_t v;
          // In a replay the pixels live in the wide buffer, not in the bitmap, so the read-back
          // has to come from there; positions outside it read as 0.
          if (g->replaying && g->enhancement == 1) {
            const uint16_t x = reg(g, 1);
            const uint8_t y = static_cast<uint8_t>(reg(g, 2));
            v = (x < g->wideWidth && y < g->wideHeight && g->wideColourA)
                    ? g->wideColourA[static_cast<uint32_t>(y) * g->wideWidth + x]
                    : 0;
          } else {
            v = rpix(g, static_cast<uint8_t>(reg(g, 1)), static_cast<uint8_t>(reg(g, 2)));
          }
          set_reg(g, dst, v);
          set_flag(g, SFX_S, false);
          set_flag(g, SFX_Z, v == 0);
        } else {
          if (g->replaying && g->enhancement == 1)
            enhanced_plot(g, reg(g, 1), static_cast<uint8_t>(reg(g, 2)));
          else
            plot(g, static_cast<uint8_t>(reg(g, 1)), static_cast<uint8_t>(reg(g, 2)));
          // R1 moves on even when the pixel was transparent or out of range, because a program
          // draws a span by repeating the instruction.
          set_reg(g, 1, static_cast<uint16_t>(reg(g, 1) + 1));
        }
      } else if (n == 0xD) {
        const uint16_t v = static_cast<uint16_t>(src << 8 | src >> 8);
        set_reg(g, dst, v);
        set_sz(g, v);
      } else if (n == 0xE) {
        if (alt1)
          g->por = static_cast<uint8_t>(src & 0x1F);
        else
          set_colour(g, static_cast<uint8_t>(src));
      } else {
        const uint16_t v = static_cast<uint16_t>(~src);
        set_reg(g, dst, v);
        set_sz(g, v);
      }
      return false;
    case 0x5: {
      const uint16_t b = alt2 ? static_cast<uint16_t>(n) : reg(g, n);
      set_reg(g, dst, add_op(g, src, b, alt1 && flag(g, SFX_CY) ? 1 : 0));
      return false;
    }
    case 0x6:
      if (alt == 3) {
        // With both prefixes this is a compare: the flags change and the result is discarded.
        sub_op(g, src, reg(g, n), 0);
      } else if (alt == 2) {
        set_reg(g, dst, sub_op(g, src, static_cast<uint16_t>(n), 0));
      } else {
        set_reg(g, dst, sub_op(g, src, reg(g, n), alt1 && !flag(g, SFX_CY) ? 1 : 0));
      }
      return false;
    case 0x7: {
      if (n == 0) {
        // Joins the high bytes of R7 and R8: 0x1234 and 0xABCD give 0x12AB. The flags test the top
        // bits of both bytes together, and Z is set when such bits are present, the reverse of
        // set_sz.
        const uint16_t v = static_cast<uint16_t>((reg(g, 7) & 0xFF00) | (reg(g, 8) >> 8));
        set_reg(g, dst, v);
        set_flag(g, SFX_S, (v & 0x8080) != 0);
        set_flag(g, SFX_OV, (v & 0xC0C0) != 0);
        set_flag(g, SFX_CY, (v & 0xE0E0) != 0);
        set_flag(g, SFX_Z, (v & 0xF0F0) != 0);
        return false;
      }
      const uint16_t b = alt2 ? static_cast<uint16_t>(n) : reg(g, n);
      const uint16_t v = static_cast<uint16_t>(alt1 ? (src & ~b) : (src & b));
      set_reg(g, dst, v);
      set_sz(g, v);
      return false;
    }
    // Multiplies the low bytes into a 16-bit result, unsigned with ALT1 and signed without: 0xFF
    // times 2 is 0x01FE unsigned and 0xFFFE signed. Bit 5 of cfgr selects the fast multiplier,
    // which adds no clocks.
    case 0x8: {
      const uint16_t b = alt2 ? static_cast<uint16_t>(n) : reg(g, n);
      uint16_t v;
      if (alt1)
        v = static_cast<uint16_t>((src & 0xFF) * (b & 0xFF));
      else
        v = static_cast<uint16_t>(static_cast<int8_t>(src) * static_cast<int8_t>(b));
      set_reg(g, dst, v);
      set_sz(g, v);
      if (!(g->cfgr & 0x20)) step_clocks(g, (g->clsr & 1) ? 1 : 2);
      return false;
    }
    case 0x9:
      switch (n) {
        case 0x0:
          // Stores back to the address of the latest load or store, so a read-modify-write needs
          // no address register.
          store_word(g, g->lastRamAddress, src);
          break;
        case 0x1:
        case 0x2:
        case 0x3:
        case 0x4:
          // R15 is already one past this opcode. At 0x8000 with n = 4 the return address is
          // 0x8005, which skips a three-byte jump and the byte after it that still runs.
          set_reg(g, 11, static_cast<uint16_t>(g->r[15].value + n));
          break;
        case 0x5: {
          const uint16_t v = static_cast<uint16_t>(static_cast<int8_t>(src));
          set_reg(g, dst, v);
          set_flag(g, SFX_S, (v & 0x8000) != 0);
          set_flag(g, SFX_Z, (v & 0xFF) == 0);
          break;
        }
        case 0x6: {
          uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(src) >> 1);
          // An arithmetic shift leaves -1 at -1; the ALT1 form divides by two and gives 0 for it.
          if (alt1 && src == 0xFFFF) v = 0;
          set_flag(g, SFX_CY, src & 1);
          set_reg(g, dst, v);
          set_sz(g, v);
          break;
        }
        case 0x7: {
          // The old carry enters bit 15, so it must be read before the next line replaces it with
          // bit 0 of the source.
          const uint16_t v = static_cast<uint16_t>((src >> 1) | (flag(g, SFX_CY) ? 0x8000 : 0));
          set_flag(g, SFX_CY, src & 1);
          set_reg(g, dst, v);
          set_sz(g, v);
          break;
        }
        case 0xE: {
          const uint16_t v = src & 0xFF;
          set_reg(g, dst, v);
          set_flag(g, SFX_S, (v & 0x80) != 0);
          set_flag(g, SFX_Z, v == 0);
          break;
        }
        case 0xF: {
          // Signed 16 by 16 multiply with R6. The destination gets the high word and carry gets
          // bit 15 of the product: 0x4000 times 0x4000 is 0x10000000, which gives 0x1000 with
          // carry clear.
          const int32_t p = static_cast<int32_t>(static_cast<int16_t>(src)) * static_cast<int16_t>(reg(g, 6));
          const uint16_t hi = static_cast<uint16_t>(static_cast<uint32_t>(p) >> 16);
          // LMULT writes the low word to R4 before the destination, so with
          // destination R4 the high word is what remains.
          if (alt1) set_reg(g, 4, static_cast<uint16_t>(p));
          set_reg(g, dst, hi);
          set_flag(g, SFX_CY, (p & 0x8000) != 0);
          set_sz(g, hi);
          step_clocks(g, ((g->cfgr & 0x20) ? 3 : 7) * ((g->clsr & 1) ? 1 : 2));
          break;
        }
        default:  // $98-$9D
          if (alt1) {
            // The far jump changes the code bank, and cache lines carry no bank of their own, so
            // they all have to go. The byte already in the pipeline came from the old bank and
            // still runs first.
            g->pbr = static_cast<uint8_t>(reg(g, n) & 0x7F);
            set_reg(g, 15, src);
            g->cbr = src & 0xFFF0;
            invalidate_cache(g);
          } else {
            set_reg(g, 15, reg(g, n));
          }
          break;
      }
      return false;
    case 0xA: {
      // The operand counts words: 0x40 addresses byte 0x80, and the reach ends at 0x1FE. Without a
      // prefix it is a signed constant instead.
      const uint8_t pp = operand(g);
      if (alt1)
        set_reg(g, n, load_word(g, static_cast<uint16_t>(pp * 2)));
      else if (alt2)
        store_word(g, static_cast<uint16_t>(pp * 2), reg(g, n));
      else
        set_reg(g, n, static_cast<uint16_t>(static_cast<int8_t>(pp)));
      return false;
    }
    case 0xB:
      if (flag(g, SFX_B)) {
        const uint16_t v = reg(g, n);
        set_reg(g, dst, v);
        // This move takes OV from bit 7, so a program can test the sign of the low byte as well as
        // that of the word.
        set_flag(g, SFX_OV, (v & 0x80) != 0);
        set_sz(g, v);
        return false;
      }
      g->sreg = static_cast<uint8_t>(n);
      return true;
    case 0xC: {
      if (n == 0) {
        const uint16_t v = src >> 8;
        set_reg(g, dst, v);
        set_flag(g, SFX_S, (v & 0x80) != 0);
        set_flag(g, SFX_Z, v == 0);
        return false;
      }
      const uint16_t b = alt2 ? static_cast<uint16_t>(n) : reg(g, n);
      const uint16_t v = alt1 ? static_cast<uint16_t>(src ^ b) : static_cast<uint16_t>(src | b);
      set_reg(g, dst, v);
      set_sz(g, v);
      return false;
    }
    case 0xD:
      if (n <= 0xE) {
        const uint16_t v = static_cast<uint16_t>(reg(g, n) + 1);
        set_reg(g, n, v);
        set_sz(g, v);
      } else if (alt == 2) {
        // The pending byte is still meant for the old RAM bank and must land before rambr changes;
        // the ROM bank below waits for its buffer for the same reason.
        wait_ram(g);
        g->rambr = src & 1;
      } else if (alt == 3) {
        wait_rom(g);
        g->rombr = src & 0x7F;
      } else {
        wait_rom(g);
        set_colour(g, g->romByte);
      }
      return false;
    case 0xE:
      if (n <= 0xE) {
        const uint16_t v = static_cast<uint16_t>(reg(g, n) - 1);
        set_reg(g, n, v);
        set_sz(g, v);
      } else {
        // Without this wait romByte could still be the byte of an earlier R14.
        wait_rom(g);
        const uint8_t b = g->romByte;
        uint16_t v;
        switch (alt) {
          case 0: v = b; break;
          case 1: v = static_cast<uint16_t>(b << 8 | (src & 0xFF)); break;
          case 2: v = static_cast<uint16_t>((src & 0xFF00) | b); break;
          default: v = static_cast<uint16_t>(static_cast<int8_t>(b)); break;
        }
        set_reg(g, dst, v);
      }
      return false;
    case 0xF: {
      // The two calls must stay separate and in this order, since each takes a byte and moves the
      // pipeline on. With n = 15 this is a jump, and the byte after the operands still runs.
      const uint8_t lo = operand(g);
      const uint8_t hi = operand(g);
      const uint16_t xx = static_cast<uint16_t>(lo | hi << 8);
      if (alt1)
        set_reg(g, n, load_word(g, xx));
      else if (alt2)
        store_word(g, xx, reg(g, n));
      else
        set_reg(g, n, xx);
      return false;
    }
    default:
      break;
  }
  // $00-$04
  switch (op) {
    case 0x00:
      stop(g);
      break;
    case 0x02: {
      const uint16_t c = g->r[15].value & 0xFFF0;
      // Lines are dropped when the window really moves, so a loop that passes this opcode again
      // keeps its cached code.
      if (c != g->cbr) {
        g->cbr = c;
        invalidate_cache(g);
      }
      break;
    }
    case 0x03: {
      const uint16_t v = src >> 1;
      set_flag(g, SFX_CY, src & 1);
      set_reg(g, dst, v);
      set_sz(g, v);
      break;
    }
    case 0x04: {
      const uint16_t v = static_cast<uint16_t>((src << 1) | (flag(g, SFX_CY) ? 1 : 0));
      set_flag(g, SFX_CY, (src & 0x8000) != 0);
      set_reg(g, dst, v);
      set_sz(g, v);
      break;
    }
    default:  // NOP
      break;
  }
  return false;
}

// ---- Widescreen replay ----------------------------------------------------------------------

void free_wide_buffers(SuperFx *g) {
  std::free(g->wideColourA);
  std::free(g->wideCoverA);
  std::free(g->wideColourB);
  std::free(g->wideCoverB);
  std::free(g->wideState);
  std::free(g->wideRam);
  // The null pointers tell the rest of the code that no buffers exist, and they make a second call
  // harmless.
  g->wideColourA = g->wideCoverA = g->wideColourB = g->wideCoverB = nullptr;
  g->wideState = nullptr;
  g->wideRam = nullptr;
}

void put_word(uint8_t *ram, uint32_t size, uint16_t offset, uint16_t v) {
  // A word that would cross the end of RAM is skipped whole, and get_word reads such a word as 0.
  if (static_cast<uint32_t>(offset) + 1 >= size) return;
  ram[offset] = static_cast<uint8_t>(v);
  ram[offset + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get_word(const uint8_t *ram, uint32_t size, uint16_t offset) {
  if (!ram || static_cast<uint32_t>(offset) + 1 >= size) return 0;
  return static_cast<uint16_t>(ram[offset] | ram[offset + 1] << 8);
}

// Called when the main CPU starts the chip. If the start address matches the configured drawing
// routine and its two edge words are usable, it saves the state for a later replay. The width
// covers the right edge plus a margin on both sides: an edge of 223 and a margin of 32 give 223 +
// 64 + 1 = 288.
void start_snapshot(SuperFx *g) {
  if (g->enhancement != 1 || g->wideMargin == 0 || g->pbr != g->entryBank || g->r[15].value != g->entryR15 ||
      !g->wideColourA || !g->wideState || !g->wideRam)
    return;
  const uint16_t x0 = get_word(g->ram, g->ramSize, g->firstOffset);
  const uint16_t x1 = get_word(g->ram, g->ramSize, g->secondOffset);
  const uint32_t width = static_cast<uint32_t>(x1) + 2u * g->wideMargin + 1;
  if (width > SUPERFX_WIDE_MAX_WIDTH || x0 > x1) return;
  g->wideWidth = static_cast<uint16_t>(width);
  g->x0 = x0;
  g->x1 = x1;
  *g->wideState = *g;
  // The copy has to be made before the first instruction, because the normal run then changes the
  // RAM that the replay must start from.
  if (g->ram && g->ramSize) std::memcpy(g->wideRam, g->ram, g->ramSize);
  g->replayPending = 1;
}

// Runs the recorded routine again on a private copy of registers and RAM, with wider edges, and
// leaves the picture in buffer A. The live chip's registers, RAM and credit are untouched;
// frameReady reports whether the program ran to its stop.
void replay(SuperFx *g) {
  g->frameDone = 0;
  if (g->wideColourA) std::memset(g->wideColourA, 0, SUPERFX_WIDE_BUFFER);
  if (g->wideCoverA) std::memset(g->wideCoverA, 0, SUPERFX_WIDE_BUFFER);
  uint8_t *ramCopy = g->ramSize ? static_cast<uint8_t *>(std::malloc(g->ramSize)) : nullptr;
  auto *rg = static_cast<SuperFx *>(std::malloc(sizeof(SuperFx)));
  if (g->enhancement != 1 || !g->wideState || !ramCopy || !rg || !g->wideColourA || !g->wideCoverA) {
    g->frameReady = 0;
    std::free(ramCopy);
    std::free(rg);
    return;
  }
  std::memcpy(ramCopy, g->wideRam, g->ramSize);
  *rg = *g->wideState;
  // The snapshot still holds the live RAM pointer, which must be replaced or the replay would draw
  // into the game's RAM. Its buffer pointers may be out of date too, since a latch swaps A and B.
  rg->ram = ramCopy;
  rg->ramSize = g->ramSize;
  rg->ramMask = g->ramMask;
  // The replay record borrows buffer A and owns nothing.
  rg->wideColourA = g->wideColourA;
  rg->wideCoverA = g->wideCoverA;
  rg->wideColourB = rg->wideCoverB = nullptr;
  rg->wideState = nullptr;
  rg->wideRam = nullptr;
  rg->wideWidth = g->wideWidth;
  rg->wideMargin = g->wideMargin;
  rg->wideHeight = g->wideHeight;
  rg->x0 = g->x0;
  rg->x1 = g->x1;
  // With this clear, the stop at the end of the replay cannot ask for another replay.
  rg->replayPending = 0;
  rg->frameDone = 0;
  rg->replaying = 1;
  for (unsigned i = 0; i < rg->zeroWordCount && i < 8; i++) put_word(ramCopy, g->ramSize, rg->zeroWords[i], 0);
  // Pixels cached before the snapshot belong to the bitmap and must be in it before it is read
  // below, the older slot first.
  flush_pixel(rg, &rg->pixel[1]);
  flush_pixel(rg, &rg->pixel[0]);
  const uint32_t width = g->wideWidth;
  // Starts the wide picture from what the bitmap already shows, moved right by the margin.
  // Coverage stays 0 for these pixels, and no clocks are charged.
  for (uint32_t y = 0; y < g->wideHeight; y++)
    for (uint32_t x = 0; x <= g->x1; x++)
      g->wideColourA[y * width + g->wideMargin + x] =
          read_pixel(rg, static_cast<uint8_t>(x), static_cast<uint8_t>(y), false);
  // The routine reads its edges from these words, so changing them makes it draw wider. With edges
  // 0 and 223 and a margin of 32 they become 32 and 287, the latter being the last column of a
  // picture 288 wide.
  put_word(ramCopy, g->ramSize, rg->firstOffset, static_cast<uint16_t>(g->x0 + g->wideMargin));
  put_word(ramCopy, g->ramSize, rg->secondOffset, static_cast<uint16_t>(g->x1 + 2 * g->wideMargin));
  uint32_t steps = 0;
  // The limit keeps a program that does not stop with the changed edges from hanging the emulator;
  // its frame is then not offered.
  while ((rg->sfr & SFX_GO) && steps < SUPERFX_REPLAY_MAX_STEPS) {
    superfx_run_one(rg);
    steps++;
  }
  if (rg->sfr & SFX_GO) {
    std::fprintf(stderr, "[superfx] widescreen replay exceeded guard\n");
    g->frameReady = 0;
  } else {
    g->frameReady = 1;
  }
  std::free(ramCopy);
  std::free(rg);
}

// Stopped, with no ROM-buffer fetch or RAM-buffer write pending: a step would only spend time.
bool idle(const SuperFx *g) { return !(g->sfr & SFX_GO) && g->romCountdown == 0 && g->ramCountdown == 0; }

void power_on(SuperFx *g) {
  g->vcr = 4;
  g->pipeline = 0x01;
  // No plot can form this key, since the largest is 255 * 32 + 31 = 0x1FFF, so the first pixel
  // starts a fresh row.
  g->pixel[0].key = g->pixel[1].key = 0xFFFF;
}

}  // namespace

// ---- Life cycle -----------------------------------------------------------------------------

SuperFx *superfx_create(const uint8_t *rom, uint32_t romSize, uint8_t *ram, uint32_t ramSize) {
  auto *g = static_cast<SuperFx *>(std::calloc(1, sizeof(SuperFx)));
  if (!g) return nullptr;
  // ROM and RAM are borrowed: the caller keeps them alive, and superfx_destroy does not free them.
  // A null pointer forces the size to 0, which the memory helpers test.
  g->rom = rom;
  g->romSize = rom ? romSize : 0;
  g->romMask = record_derived_mask(g->romSize);
  g->ram = ram;
  g->ramSize = ram ? ramSize : 0;
  g->ramMask = record_derived_mask(g->ramSize);
  power_on(g);
  return g;
}

void superfx_destroy(SuperFx *g) {
  if (!g) return;
  free_wide_buffers(g);
  std::free(g);
}

void superfx_reset(SuperFx *g) {
  if (!g) return;
  // Memory, mode, margin and the wide buffers survive the reset; without this copy the buffers
  // would leak. The entry address, edge offsets, height and zero words do not survive and must be
  // set again, and the clock baseline returns to 0.
  SuperFx keep = *g;
  std::memset(static_cast<void *>(g), 0, sizeof *g);
  g->rom = keep.rom;
  g->romSize = keep.romSize;
  g->romMask = record_derived_mask(g->romSize);
  g->ram = keep.ram;
  g->ramSize = keep.ramSize;
  g->ramMask = record_derived_mask(g->ramSize);
  g->enhancement = keep.enhancement;
  g->wideColourA = keep.wideColourA;
  g->wideCoverA = keep.wideCoverA;
  g->wideColourB = keep.wideColourB;
  g->wideCoverB = keep.wideCoverB;
  g->wideState = keep.wideState;
  g->wideRam = keep.wideRam;
  g->wideMargin = keep.wideMargin;
  power_on(g);
}

// The chip's own memory map, without any clock charge. Banks $00-$3F hold 32 KB each, so bank 2
// offset 0x8123 is ROM byte 0x10123; banks $40-$5F are linear, $70-$71 are RAM, and the rest reads
// as 0.
uint8_t superfx_mem_read(const SuperFx *g, uint32_t x) {
  x &= 0xFFFFFF;
  if ((x & 0xC00000) == 0) return rom_at(g, ((x >> 1) & 0x1F8000) | (x & 0x7FFF));
  if ((x & 0xE00000) == 0x400000) return rom_at(g, x);
  if ((x & 0xFE0000) == 0x700000) return ram_at(g, x);
  return 0;
}

uint32_t superfx_pixel_address(const SuperFx *g, uint8_t x, uint8_t y) {
  const unsigned height = ((g->screenMode >> 5) & 1) << 1 | ((g->screenMode >> 2) & 1);
  uint32_t c;
  // This layout has four quadrants of 16 by 16 tiles, numbered along rows: x 130, y 8 is tile 0 +
  // 16 + 256 = 272.
  if (height == 3 || (g->por & 0x10)) {
    c = ((x >> 3) & 15) + 16u * ((y >> 3) & 15) + (x >= 128 ? 256 : 0) + (y >= 128 ? 512 : 0);
  } else {
    static constexpr uint32_t kColumn[3] = {16, 20, 24};
    // Here tiles run down the columns, 16, 20 or 24 to a column. With 16, pixel x 20, y 10 is tile
    // 2 * 16 + 1 = 33; at four planes a tile takes 32 bytes, so its row starts at 33 * 32 + 4 =
    // 1060 past the screen base.
    c = (x >> 3) * kColumn[height] + (y >> 3);
  }
  return 0x700000 + g->screenBase * 1024u + c * bits_per_pixel(g) * 8 + (y & 7) * 2u;
}

// Runs one opcode or prefix. The opcode was fetched by the previous step, and the next byte is
// fetched before this one executes, which is why the byte after a jump still runs.
void superfx_run_one(SuperFx *g) {
  if (!(g->sfr & SFX_GO)) {
    step_clocks(g, kIdleClocks);
    return;
  }
  const uint8_t op = g->pipeline;
  g->traceCount++;
  // A ring of the latest 256 steps, recorded before the instruction changes the state.
  SuperFxTrace &t = g->trace[g->traceCount & 255];
  t.count = g->traceCount;
  t.r15 = g->r[15].value;
  t.sfr = g->sfr;
  t.pbr = g->pbr;
  t.opcode = op;
  g->pipeline = read_opcode(g, g->r[15].value);
  g->r[15].written = 0;
  if (!execute(g, op)) {
    // The prefix state lasts for one ordinary instruction; afterwards source and destination are
    // R0 again.
    g->sfr = static_cast<uint16_t>(g->sfr & ~(SFX_ALT1 | SFX_ALT2 | SFX_B));
    g->sreg = g->dreg = 0;
  }
  // Writing R14 starts a ROM-buffer fetch, and flag R stays set until the byte has arrived.
  if (g->r[14].written) {
    g->r[14].written = 0;
    g->sfr |= SFX_R;
    g->romCountdown = mem_cost(g);
  }
  if (!g->r[15].written) g->r[15].value = static_cast<uint16_t>(g->r[15].value + 1);
  g->r[15].written = 0;
}

void superfx_rebase_clock(SuperFx *g, uint64_t masterClock) {
  if (!g) return;
  g->lastMasterClock = masterClock;
  g->credit = 0;
}

void superfx_sync(SuperFx *g, uint64_t masterClock) {
  if (!g) return;
  // A master clock that runs backwards sets a new baseline instead of producing a huge unsigned
  // difference.
  if (masterClock < g->lastMasterClock) {
    g->lastMasterClock = masterClock;
    g->credit = 0;
    return;
  }
  g->credit += static_cast<int64_t>(masterClock - g->lastMasterClock);
  g->lastMasterClock = masterClock;
  // The limit bounds the work of one call; credit left over is used by the next call.
  for (uint32_t i = 0; i < SUPERFX_SYNC_MAX_STEPS; i++) {
    // An idle chip keeps no credit: the time it sat stopped is not owed once it starts.
    if (idle(g)) {
      g->credit = 0;
      return;
    }
    if (g->credit < 6) return;
    superfx_run_one(g);
    if (g->frameDone) replay(g);
    if (g->credit <= 5) break;
  }
}

// ---- Register window and bus arbitration ----------------------------------------------------

uint8_t superfx_cpu_read_io(SuperFx *g, uint16_t address) {
  if (!g) return 0;
  const uint16_t a = static_cast<uint16_t>(0x3000 + (address & 0x3FF));
  if (a <= 0x301F) {
    const uint16_t v = g->r[(a >> 1) & 15].value;
    return static_cast<uint8_t>((a & 1) ? v >> 8 : v);
  }
  // The window is relative to cbr, as the cache is: with cbr 0x8010, $3100 is cache byte 0x10.
  if (a >= 0x3100 && a <= 0x32FF) return g->cache[((a - 0x3100) + g->cbr) & 0x1FF];
  switch (a) {
    case 0x3030: return static_cast<uint8_t>(g->sfr);
    case 0x3031: {
      const uint8_t v = static_cast<uint8_t>(g->sfr >> 8);
      // Reading the high status byte acknowledges the interrupt. The value was taken first, so the
      // reader still sees the flag.
      g->sfr &= static_cast<uint16_t>(~SFX_IRQ);
      g->irqLine = 0;
      return v;
    }
    case 0x3034: return g->pbr;
    case 0x3036: return g->rombr;
    case 0x303B: return g->vcr;
    case 0x303C: return g->rambr;
    case 0x303E: return static_cast<uint8_t>(g->cbr);
    case 0x303F: return static_cast<uint8_t>(g->cbr >> 8);
    default: return 0;
  }
}

void superfx_cpu_write_io(SuperFx *g, uint16_t address, uint8_t v) {
  if (!g) return;
  const uint16_t a = static_cast<uint16_t>(0x3000 + (address & 0x3FF));
  if (a <= 0x301F) {
    SuperFxReg &r = g->r[(a >> 1) & 15];
    r.value = (a & 1) ? static_cast<uint16_t>((r.value & 0x00FF) | v << 8) : static_cast<uint16_t>((r.value & 0xFF00) | v);
    r.written = 1;
    if (((a >> 1) & 15) == 14) {
      g->sfr |= SFX_R;
      g->romCountdown = mem_cost(g);
    }
    // The high byte of R15 starts the chip, so the low byte must be written before it. The
    // snapshot comes last, when R15 is complete.
    if (a == 0x301F) {
      g->sfr |= SFX_GO;
      start_snapshot(g);
    }
    return;
  }
  if (a >= 0x3100 && a <= 0x32FF) {
    const uint32_t i = ((a - 0x3100) + g->cbr) & 0x1FF;
    g->cache[i] = v;
    // A line becomes valid with its last byte, so a program loaded by the main CPU has to fill
    // each line in ascending order.
    if ((i & 15) == 15) g->lineValid[i >> 4] = 1;
    return;
  }
  switch (a) {
    case 0x3030: {
      const bool wasGo = (g->sfr & SFX_GO) != 0;
      g->sfr = static_cast<uint16_t>((g->sfr & 0xFF00) | v);
      // Stopping the chip from outside also resets the cache window; a stop by its own opcode
      // leaves the cache for the next run.
      if (wasGo && !(g->sfr & SFX_GO)) {
        g->cbr = 0;
        invalidate_cache(g);
      }
      break;
    }
    case 0x3031: g->sfr = static_cast<uint16_t>((g->sfr & 0x00FF) | v << 8); break;
    case 0x3033: g->bramr = v & 1; break;
    case 0x3034:
      g->pbr = v & 0x7F;
      invalidate_cache(g);
      break;
    case 0x3037: g->cfgr = v & 0xA0; break;
    case 0x3038: g->screenBase = v; break;
    case 0x3039: g->clsr = v & 1; break;
    case 0x303A: g->screenMode = v & 0x3F; break;
    default: break;
  }
}

uint8_t superfx_cpu_read_rom(SuperFx *g, uint32_t address, uint8_t openBus) {
  if (!g) return openBus;
  // While the chip runs and owns the ROM, the main CPU gets fixed values chosen by the low four
  // address bits instead of ROM data.
  if ((g->sfr & SFX_GO) && (g->screenMode & 0x10)) return kRomBusTable[address & 15];
  if (!g->rom || !g->romSize) return openBus;
  return g->rom[reduce(address, g->romSize)];
}

uint8_t superfx_cpu_read_ram(SuperFx *g, uint32_t address, uint8_t openBus) {
  if (!g) return openBus;
  if ((g->sfr & SFX_GO) && (g->screenMode & 0x08)) return openBus;
  if (!g->ram || !g->ramSize) return openBus;
  return g->ram[reduce(address, g->ramSize)];
}

void superfx_cpu_write_ram(SuperFx *g, uint32_t address, uint8_t v) {
  if (g) ram_put(g, address, v);
}

// ---- Widescreen settings --------------------------------------------------------------------

void superfx_set_enhancement_mode(SuperFx *g, uint32_t mode) {
  if (!g) return;
  if (mode >= 2) mode = 0;
  if (mode == g->enhancement) return;
  g->enhancement = mode;
  // The buffers stay allocated, but a zero margin prevents snapshots until superfx_set_widescreen
  // is called again.
  g->wideWidth = g->wideMargin = 0;
  g->wideHeight = 0;
  g->replayPending = g->frameDone = g->replaying = g->frameLatched = g->frameReady = 0;
  g->zeroWordCount = 0;
}

uint32_t superfx_get_enhancement_mode(SuperFx *g) { return g ? g->enhancement : 0; }

void superfx_set_widescreen(SuperFx *g, uint16_t margin, uint8_t entryBank, uint16_t entryR15, uint16_t firstOffset,
                            uint16_t secondOffset, uint8_t height) {
  if (!g) return;
  if (g->enhancement != 1) {
    g->wideMargin = 0;
    return;
  }
  const uint16_t m = margin > SUPERFX_WIDE_MAX_MARGIN ? static_cast<uint16_t>(SUPERFX_WIDE_MAX_MARGIN) : margin;
  // A frame made with another margin has the wrong width, so a change discards it; turning the
  // margin off also cancels a replay in progress of being requested.
  if (margin == 0) {
    g->frameReady = g->replayPending = g->frameDone = g->replaying = g->frameLatched = 0;
  } else if (m != g->wideMargin) {
    g->frameLatched = g->frameReady = 0;
  }
  g->wideMargin = m;
  g->entryBank = entryBank;
  g->entryR15 = entryR15;
  g->firstOffset = firstOffset;
  g->secondOffset = secondOffset;
  g->wideHeight = height > SUPERFX_WIDE_MAX_HEIGHT ? static_cast<uint8_t>(SUPERFX_WIDE_MAX_HEIGHT) : height;
  if (margin != 0 && !g->wideColourA) {
    g->wideColourA = static_cast<uint8_t *>(std::calloc(SUPERFX_WIDE_BUFFER, 1));
    g->wideCoverA = static_cast<uint8_t *>(std::calloc(SUPERFX_WIDE_BUFFER, 1));
    g->wideColourB = static_cast<uint8_t *>(std::calloc(SUPERFX_WIDE_BUFFER, 1));
    g->wideCoverB = static_cast<uint8_t *>(std::calloc(SUPERFX_WIDE_BUFFER, 1));
    g->wideState = static_cast<SuperFx *>(std::calloc(1, sizeof(SuperFx)));
    g->wideRam = static_cast<uint8_t *>(std::calloc(g->ramSize ? g->ramSize : 1, 1));
    // All six buffers exist or none does, so elsewhere a test of one pointer can stand for the
    // set. On failure the margin returns to 0 and the normal picture goes on.
    if (!g->wideColourA || !g->wideCoverA || !g->wideColourB || !g->wideCoverB || !g->wideState || !g->wideRam) {
      free_wide_buffers(g);
      g->wideMargin = 0;
    }
  }
}

void superfx_set_widescreen_replay_zero_words(SuperFx *g, const uint16_t *words, uint32_t count) {
  if (!g) return;
  // A null list or an inactive mode empties the list, and entries past the eighth are ignored.
  if (g->enhancement != 1 || !words) count = 0;
  if (count > 8) count = 8;
  for (uint32_t i = 0; i < count; i++) g->zeroWords[i] = words[i];
  g->zeroWordCount = static_cast<uint8_t>(count);
}

void superfx_latch_widescreen_frame(SuperFx *g) {
  if (!g || g->enhancement != 1 || !g->frameReady) return;
  // Swapping the buffers publishes the finished frame without a copy: readers get B while the next
  // replay draws into A. Clearing frameReady keeps the same frame from being swapped back out by a
  // second call.
  uint8_t *c = g->wideColourA, *v = g->wideCoverA;
  g->wideColourA = g->wideColourB;
  g->wideCoverA = g->wideCoverB;
  g->wideColourB = c;
  g->wideCoverB = v;
  g->frameLatched = 1;
  g->frameReady = 0;
}

bool superfx_get_widescreen_frame(SuperFx *g, const uint8_t **colour, const uint8_t **coverage, uint32_t *width,
                                  uint32_t *height) {
  // The buffers handed out still belong to the chip, and the next latch turns them into the
  // drawing target. Callers may pass null for a result they do not need.
  if (!g || g->enhancement != 1 || !g->frameLatched || !g->wideColourB || !g->wideCoverB) return false;
  if (colour) *colour = g->wideColourB;
  if (coverage) *coverage = g->wideCoverB;
  if (width) *width = g->wideWidth;
  if (height) *height = g->wideHeight;
  return true;
}
