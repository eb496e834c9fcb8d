// Cx4: host interface, clocking, DMA, saved state, the HG51B core and the data ROM.
//
// Sections:
//   Saved-block fields
//   Bus map
//   Register window
//   Core helpers
//   Saved blocks
//   Data ROM arithmetic
//   Life cycle
//   Host window
//   Chip bus and clocking
//   Saved state
//   Data ROM
//   Statistics
#include "snes/coproc/cx4.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"

// Emulates the Cx4 in software: its data RAM, register window, instruction core, DMA and data ROM.
// The cartridge reaches the chip through cx4_read and cx4_write, whose register writes only set
// state such as halted, dmaActive or cacheLoadPending. The work itself happens in cx4_sync, which
// turns elapsed master clock into a cycle budget and spends it on waiting, cache loads, DMA or
// instructions. Every cost goes through cx4_step, which also finishes the core's delayed bus
// transfers, so a path that skips it breaks timing and data alike. cx4_load_firmware has to run
// before a program reads the data ROM, and cx4_saveload writes the state in a fixed byte layout.
static_assert(CX4_SAVE_SIZE == 4337, "the saved Cx4 state is a file format");

namespace {

// The SNES NTSC master clock in Hz. It divides in cx4_sync, so the saved remainder must stay below
// it.
constexpr uint64_t kMasterHz = 21477272;
// Registers and addresses are 24 bits wide but held in 32-bit fields. Results are cut back with
// this mask, because later shifts and comparisons rely on the top byte being zero.
constexpr uint32_t k24 = 0xFFFFFF;
// A sane positive credit (under a second): the most one sync adds, so that a far-behind
// master clock runs a bounded share in one access and every budget left can be saved.
constexpr int64_t kBudgetMax = int64_t{1} << 24;
constexpr int64_t kBudgetMin = -(int64_t{1} << 40);  // debts beyond this are not reachable
uint32_t s_guard_trips = 0;                          // once per process

// ---- Saved-block fields ---------------------------------------------------------------------

using namespace kvle;

// Turns any nonzero saved byte into exactly 1. insn_skip compares flags with a single opcode bit
// and reg_read shifts pageLock into place, so a flag of 2 would misbehave in both.
uint8_t bit01(uint8_t v) { return v ? 1 : 0; }

// ---- Bus map --------------------------------------------------------------------------------

enum class Region { Rom, Sram, Ram, Regs, None };

// Decodes a 24-bit address by masks. ROM is the upper half of banks $00-$3F and $80-$BF plus all
// of $C0-$FF; battery RAM is the lower half of $70-$77. Data RAM is $6000-$6BFF and $7000-$7BFF,
// with the registers in the 1 KB after each. For example $007F4F & $40EC00 gives $6C00, a
// register. Callers mask the address to 24 bits first.
Region region_of(uint32_t x) {
  if ((x & 0x408000) == 0x8000 || (x & 0xC00000) == 0xC00000) return Region::Rom;
  if ((x & 0xF88000) == 0x700000) return Region::Sram;
  if ((x & 0x40E000) == 0x6000 && (x & 0xC00) != 0xC00) return Region::Ram;
  if ((x & 0x40EC00) == 0x6C00) return Region::Regs;
  return Region::None;
}

// Wraps an index into a buffer of any size, with a cheap mask for powers of two. With size
// 0x180000, index 0x1A0000 takes the modulo path and gives 0x20000. The size must not be 0, as the
// mask would then let the index through unchanged, so the bus functions test for it first.
uint32_t reduce(uint32_t index, uint32_t size) {
  return (size & (size - 1)) == 0 ? (index & (size - 1)) : index % size;
}

// Cycles for one access. The setting counts extra cycles, so 0 still costs one and the reset value
// of 3 costs four. Data RAM, registers and unmapped addresses take one.
uint32_t wait_of(const Cx4 *cx, uint32_t x) {
  switch (region_of(x & k24)) {
    case Region::Rom: return cx->romWait + 1u;
    case Region::Sram: return cx->ramWait + 1u;
    default: return 1;
  }
}

// ---- Register window ------------------------------------------------------------------------

bool busy(const Cx4 *cx) { return cx->cacheLoadPending || cx->dmaActive || cx->busWait != 0; }

// Bit 7 is set while a load, DMA or bus transfer is under way, bit 6 also while a program runs.
// Bit 1 is the interrupt flag and bit 0 suspension. A running program alone reads 0x40, an active
// DMA 0xC0, and a chip that has halted with its interrupt raised 0x02.
uint8_t status_byte(const Cx4 *cx) {
  bool b = busy(cx);
  return static_cast<uint8_t>((b ? 0x80 : 0) | ((b || !cx->halted) ? 0x40 : 0) | (cx->i ? 0x02 : 0) |
                              (cx->suspended ? 0x01 : 0));
}

uint8_t reg_read(const Cx4 *cx, uint32_t r) {
  r &= 0x3FF;
  // Sixteen registers of three bytes fill 0x30 offsets, visible at 0x380 and again at 0x3C0.
  // Offset 0x384 has low bits 4, so g = 1 and b = 1: the middle byte of gpr[1].
  if (r >= 0x380 && r < 0x3F0 && (r & 0x3F) < 0x30) {
    uint32_t g = (r & 0x3F) / 3, b = (r & 0x3F) % 3;
    return static_cast<uint8_t>(cx->gpr[g] >> (8 * b));
  }
  if (r >= 0x360 && r < 0x380) return cx->vectors[r & 0x1F];
  switch (r) {
    case 0x340: case 0x341: case 0x342: return static_cast<uint8_t>(cx->dmaSource >> (8 * (r - 0x340)));
    case 0x343: case 0x344: return static_cast<uint8_t>(cx->dmaLength >> (8 * (r - 0x343)));
    case 0x345: case 0x346: case 0x347: return static_cast<uint8_t>(cx->dmaTarget >> (8 * (r - 0x345)));
    case 0x348: return cx->cachePage;
    case 0x349: case 0x34A: case 0x34B: return static_cast<uint8_t>(cx->programRomBase >> (8 * (r - 0x349)));
    case 0x34C: return static_cast<uint8_t>(cx->pageLock[0] | cx->pageLock[1] << 1);
    case 0x34D: return static_cast<uint8_t>(cx->programPageReg);
    case 0x34E: return static_cast<uint8_t>(cx->programPageReg >> 8);
    case 0x34F: return cx->startPc;
    case 0x350: return static_cast<uint8_t>(cx->romWait << 4 | cx->ramWait);
    case 0x351: return cx->irqDisabled;
    case 0x352: return cx->romConfig;
    case 0x358: case 0x35A: return 0;
    default:
      // 0x358 and 0x35A were caught above and read 0; the other offsets from 0x353 to 0x35F all
      // give the status byte.
      if (r >= 0x353 && r <= 0x35F) return status_byte(cx);
      return 0;
  }
}

// Replaces one byte of a little-endian value and keeps the others. With indexes 0 to 2 a 24-bit
// value stays within 24 bits.
void set_byte(uint32_t *v, uint32_t byteIndex, uint8_t b) {
  *v = (*v & ~(0xFFu << (8 * byteIndex))) | static_cast<uint32_t>(b) << (8 * byteIndex);
}

// Called only while halted. The page is latched from programPageReg here, so later writes to that
// register do not move a running program. Nothing is fetched yet; the next cx4_sync does that.
// Data registers and flags keep what the host or the previous program left in them.
void start_program(Cx4 *cx, uint8_t pc) {
  cx->halted = 0;
  cx->programPage = cx->programPageReg & 0x7FFF;
  cx->pc = pc;
  // The ring is indexed by the running start count, so once full each start overwrites the oldest
  // entry. The increment comes last because the entry's sequence is the count before this start.
  Cx4RunEntry &e = cx->ring[cx->starts % CX4_RUN_RING_SIZE];
  e.sequence = cx->starts;
  e.programPage = cx->programPageReg;
  e.startPc = pc;
  e.zero = 0;
  e.programRomBase = cx->programRomBase;
  cx->starts++;
}

// Serves both the host window and the chip's own bus, so a running program can reach these
// registers too. That is why the triggers below test halted.
void reg_write(Cx4 *cx, uint32_t r, uint8_t v) {
  r &= 0x3FF;
  if (r >= 0x380 && r < 0x3F0 && (r & 0x3F) < 0x30) {
    uint32_t g = (r & 0x3F) / 3, b = (r & 0x3F) % 3;
    set_byte(&cx->gpr[g], b, v);
    cx->gpr[g] &= k24;
    return;
  }
  if (r >= 0x360 && r < 0x380) {
    cx->vectors[r & 0x1F] = v;
    return;
  }
  switch (r) {
    case 0x340: case 0x341: case 0x342: set_byte(&cx->dmaSource, r - 0x340, v); break;
    case 0x343: case 0x344: {
      // set_byte works on 32 bits, so the 16-bit length goes through a wider copy.
      uint32_t len = cx->dmaLength;
      set_byte(&len, r - 0x343, v);
      cx->dmaLength = static_cast<uint16_t>(len);
      break;
    }
    case 0x345: case 0x346: case 0x347:
      set_byte(&cx->dmaTarget, r - 0x345, v);
      // The high target byte is the trigger, so source, length and the two lower target bytes must
      // be written before it. While a program runs the address is stored but no transfer starts.
      if (r == 0x347 && cx->halted) cx->dmaActive = 1;
      break;
    case 0x348:
      cx->cachePage = v & 1;
      // Selecting a cache slot on a halted chip also asks for a load of the current program page.
      // On a running chip only the selection changes, as cx4_execute calls cache_fill for each
      // instruction anyway.
      if (cx->halted) cx->cacheLoadPending = 1;
      break;
    case 0x349: case 0x34A: case 0x34B: set_byte(&cx->programRomBase, r - 0x349, v); break;
    case 0x34C:
      cx->pageLock[0] = v & 1;
      cx->pageLock[1] = (v >> 1) & 1;
      break;
    // The two halves are written separately and each keeps the other. Dropping bit 7 of the high
    // byte holds the page number to 15 bits.
    case 0x34D: cx->programPageReg = static_cast<uint16_t>((cx->programPageReg & 0x7F00) | v); break;
    case 0x34E: cx->programPageReg = static_cast<uint16_t>((cx->programPageReg & 0x00FF) | (v & 0x7F) << 8); break;
    case 0x34F:
      cx->startPc = v;
      // Writing the start address is what launches the program, so base and page have to be set
      // first. A write during a run is only remembered.
      if (cx->halted) start_program(cx, v);
      break;
    case 0x350:
      cx->romWait = (v >> 4) & 7;
      cx->ramWait = v & 7;
      break;
    case 0x351:
      cx->irqDisabled = v & 1;
      // Disabling interrupts also withdraws one already raised, on both the chip's and the host's
      // side. Enabling them again does not bring it back.
      if (v & 1) {
        cx->i = 0;
        cx->hostIrqPending = 0;
      }
      break;
    case 0x352: cx->romConfig = v & 1; break;
    case 0x353:
      // A forced stop. Unlike halt() it raises no interrupt, and it is the register write that
      // releases a chip locked by a forbidden DMA.
      cx->locked = 0;
      cx->halted = 1;
      break;
    case 0x355:
      cx->suspended = 1;
      // Length 0 means no time limit: cx4_sync keeps the chip suspended until 0x35D is written or
      // the chip is reset.
      cx->suspendLength = 0;
      break;
    case 0x356: case 0x357: case 0x358: case 0x359: case 0x35A: case 0x35B: case 0x35C:
      cx->suspended = 1;
      // Offsets 0x356 to 0x35C give 32 to 224 cycles in steps of 32, so the length fits its byte.
      cx->suspendLength = static_cast<uint8_t>((r - 0x355) * 32);
      break;
    case 0x35D: cx->suspended = 0; break;
    case 0x35E: cx->i = 0; break;
    default: break;  // $7F54, $7F5F and the unmapped offsets
  }
}

// ---- Core helpers ---------------------------------------------------------------------------

void halt(Cx4 *cx) {
  // The normal end of a program. It raises two separate flags: i, seen in the status byte and
  // cleared through 0x35E, and hostIrqPending, polled with cx4_irq_pending and cleared by
  // cx4_irq_acknowledge.
  cx->halted = 1;
  if (!cx->irqDisabled) {
    cx->i = 1;
    cx->hostIrqPending = 1;
  }
}

// A page is 512 bytes, or 256 instructions of 16 bits, which matches the 8-bit program counter.
// Base 0x028000 and page 3 give 0x028600.
uint32_t page_address(const Cx4 *cx) { return (cx->programRomBase + cx->programPage * 512u) & k24; }

// Makes cachePage point at a slot holding the current program page. It tries the selected slot,
// then the other, and on a miss replaces the other slot, falling back to the first if that one is
// locked. Returns 0 only when the page is in neither slot and both are locked. Because it runs
// before each instruction, jumps need only change programPage and pc.
int cache_fill(Cx4 *cx) {
  uint32_t address = page_address(cx);
  int result = 1;
  uint8_t first = cx->cachePage & 1;
  if (cx->cacheTag[first] == address) goto done;
  cx->cachePage = first ^ 1;
  if (cx->cacheTag[cx->cachePage] == address) goto done;
  if (cx->pageLock[cx->cachePage]) {
    cx->cachePage = first;
    if (cx->pageLock[first]) {
      result = 0;
      goto done;
    }
  }
  {
    // The slot is copied because cx4_step below can finish a pending write that lands on register
    // 0x348 and changes cachePage. The fill must stay in the slot whose tag was just set.
    uint8_t slot = cx->cachePage;
    cx->cacheTag[slot] = address;
    uint32_t x = address;
    for (uint32_t w = 0; w < CX4_CACHE_WORDS; w++) {
      // One access time is charged for each 16-bit word, not for each byte. At the reset ROM wait
      // a full page costs 256 * 4 = 1024 cycles.
      cx4_step(cx, wait_of(cx, x));
      uint8_t lo = cx4_bus_read(cx, x);
      uint8_t hi = cx4_bus_read(cx, (x + 1) & k24);
      cx->cache[slot][w] = static_cast<uint16_t>(lo | hi << 8);
      x = (x + 2) & k24;
    }
  }
done:
  // Cleared on failure too; otherwise cx4_sync would retry a load that cannot succeed.
  cx->cacheLoadPending = 0;
  return result;
}

// The program counter ran off the end of the current cache page.
void run_off(Cx4 *cx) {
  // Slot 1 is the end of the line, so running off it stops the program. From slot 0 execution goes
  // on at word 0 of the page named in p, so a program longer than one page must set p before its
  // last word.
  if (cx->cachePage == 1) {
    halt(cx);
    return;
  }
  cx->cachePage = 1;
  if (cx->pageLock[1]) {
    halt(cx);
    return;
  }
  cx->programPage = cx->p & 0x7FFF;
  if (!cache_fill(cx)) halt(cx);
}

// Bits 8 and 9 of the opcode shift the accumulator left by 0, 1, 8 or 16 before it is used, and
// bits pushed past 23 are lost. With a = 0x123456, field value 2 gives 0x345600. The accumulator
// itself is not changed.
uint32_t sh(const Cx4 *cx, uint16_t op) {
  static constexpr int kShift[4] = {0, 1, 8, 16};
  return (cx->a << kShift[(op >> 8) & 3]) & k24;
}

// Shift counts use five bits, and 25 to 31 act as no shift at all. 24 is passed on, so a logical
// shift by 24 clears the accumulator while one by 25 leaves it as it was.
uint32_t count_of(uint32_t x) {
  uint32_t n = x & 0x1F;
  return n >= 25 ? 0 : n;
}

// Data RAM holds 0xC00 bytes but addresses have 12 bits. The last quarter mirrors the one below,
// so 0xC10 becomes 0x810; without this the access would run past the array.
uint32_t fold(uint32_t x) {
  x &= 0xFFF;
  return x >= 0xC00 ? x - 0x400 : x;
}

// Only schedules a transfer; cx4_step performs it once busWait cycles have passed. The address is
// latched from mar here, so the program may change mar at once. ramTiming selects the wait setting
// alone, while the address decides which memory is reached.
void start_bus(Cx4 *cx, bool write, bool ramTiming) {
  cx->busBusy = 1;
  if (write)
    cx->busWritePending = 1;
  else
    cx->busReadPending = 1;
  cx->busWait = static_cast<uint8_t>((ramTiming ? cx->ramWait : cx->romWait) + 1);
  cx->busAddress = cx->mar & k24;
}

// Reading is not free of effects: 0x2E and 0x2F start a bus read and return 0, with the byte
// arriving later in mdr. An instruction must therefore read its operand exactly once. Numbers from
// 0x60 up reach the sixteen general registers twice over, and 0x51 to 0x5F are constants.
uint32_t read_register(Cx4 *cx, uint32_t n) {
  n &= 0x7F;
  if (n >= 0x60) return cx->gpr[n & 0xF];
  switch (n) {
    // The product is 48 bits wide: 0x01 is its upper half and 0x02 its lower.
    case 0x01: return static_cast<uint32_t>(cx->mul >> 24) & k24;
    case 0x02: return static_cast<uint32_t>(cx->mul) & k24;
    case 0x03: return cx->mdr;
    case 0x08: return cx->romData;
    case 0x0C: return cx->ramData;
    case 0x13: return cx->mar;
    case 0x1C: return cx->dpr;
    case 0x20: return cx->pc;
    case 0x28: return cx->p;
    case 0x2E: start_bus(cx, false, false); return 0;
    case 0x2F: start_bus(cx, false, true); return 0;
    case 0x51: return 0xFFFFFF;
    case 0x52: return 0x00FF00;
    case 0x53: return 0xFF0000;
    case 0x54: return 0x00FFFF;
    case 0x55: return 0xFFFF00;
    case 0x56: return 0x800000;
    case 0x57: return 0x7FFFFF;
    case 0x58: return 0x008000;
    case 0x59: return 0x007FFF;
    case 0x5A: return 0xFF7FFF;
    case 0x5B: return 0xFFFF7F;
    case 0x5C: return 0x010000;
    case 0x5D: return 0xFEFFFF;
    case 0x5E: return 0x000100;
    case 0x5F: return 0x00FEFF;
    default: return 0;
  }
}

// Writes to the constants and to unlisted numbers are dropped.
void write_register(Cx4 *cx, uint32_t n, uint32_t v) {
  n &= 0x7F;
  v &= k24;
  if (n >= 0x60) {
    cx->gpr[n & 0xF] = v;
    return;
  }
  switch (n) {
    case 0x01: cx->mul = (cx->mul & 0xFFFFFF) | static_cast<uint64_t>(v) << 24; break;
    case 0x02: cx->mul = (cx->mul & 0xFFFFFF000000ull) | v; break;
    case 0x03: cx->mdr = v; break;
    case 0x08: cx->romData = v; break;
    case 0x0C: cx->ramData = v; break;
    case 0x13: cx->mar = v; break;
    case 0x1C: cx->dpr = v; break;
    // Writing pc is a jump within the current page, since only the low byte is taken.
    case 0x20: cx->pc = static_cast<uint8_t>(v); break;
    case 0x28: cx->p = static_cast<uint16_t>(v & 0x7FFF); break;
    // The value written is ignored. These two start a bus write, and the byte stored is the low
    // byte of mdr when the wait ends.
    case 0x2E: start_bus(cx, true, false); break;
    case 0x2F: start_bus(cx, true, true); break;
    default: break;
  }
}

void set_nz(Cx4 *cx, uint32_t r) {
  r &= k24;
  cx->n = (r >> 23) & 1;
  cx->z = r == 0;
}

// Works on 24-bit values in 32 bits, so bit 24 of the sum shows the carry. 0x7FFFFF + 1 gives
// 0x800000 with n and v set and c and z clear.
uint32_t alg_add(Cx4 *cx, uint32_t x, uint32_t y) {
  x &= k24;
  y &= k24;
  uint32_t r = x + y;
  cx->n = (r >> 23) & 1;
  cx->z = (r & k24) == 0;
  cx->c = r > k24;
  cx->v = (((r ^ x) & ~(x ^ y)) >> 23) & 1;
  return r & k24;
}

uint32_t alg_sub(Cx4 *cx, uint32_t x, uint32_t y) {
  x &= k24;
  y &= k24;
  int32_t r = static_cast<int32_t>(x) - static_cast<int32_t>(y);
  uint32_t ru = static_cast<uint32_t>(r);
  cx->n = (ru >> 23) & 1;
  cx->z = (ru & k24) == 0;
  // Carry means that no borrow was needed, that is x >= y as unsigned numbers. 1 - 2 gives
  // 0xFFFFFF with c clear; 2 - 2 sets both c and z.
  cx->c = r >= 0;
  cx->v = (((ru ^ x) & ~(x ^ y)) >> 23) & 1;
  return ru & k24;
}

// Copies of bit 23 fill the vacated places: 0x800000 by 4 gives 0x080000, and the mask adds
// 0xF00000 to make 0xF80000. From 24 on only the sign is left, all ones or zero.
uint32_t alg_asr(uint32_t a, uint32_t n) {
  a &= k24;
  bool neg = (a >> 23) & 1;
  if (n >= 24) return neg ? k24 : 0;
  uint32_t r = a >> n;
  if (neg && n) r |= (k24 << (24 - n)) & k24;
  return r;
}

// Rotates within 24 bits, so 0x000001 by 1 becomes 0x800000. A count of 24 is a full turn and
// returns the value unchanged.
uint32_t alg_ror(uint32_t a, uint32_t n) {
  a &= k24;
  if (n == 0 || n >= 24) return a;
  return (a >> n) | ((a << (24 - n)) & k24);
}

// Moves bit 23 up into the sign bit and shifts back down, so 0xFFFFFF becomes -1.
int64_t sext24(uint32_t v) { return static_cast<int64_t>(static_cast<int32_t>(v << 8) >> 8); }

// Bit 9 of the opcode marks a far jump that takes its page from p, so p must be loaded beforehand.
// The target word is the opcode's low byte. A taken jump costs two cycles on top of the one
// charged by cx4_execute; one not taken costs nothing more.
void insn_jmp(Cx4 *cx, uint16_t op, bool taken) {
  if (!taken) return;
  if (op & 0x200) cx->programPage = cx->p & 0x7FFF;
  cx->pc = static_cast<uint8_t>(op);
  cx4_step(cx, 2);
}

// The stack has eight entries and no overflow check, so a ninth nested call silently drops the
// oldest return. pc already points past this instruction, which makes it the return address. Each
// entry packs the 15-bit page above the 8-bit pc.
void insn_jsr(Cx4 *cx, uint16_t op, bool taken) {
  if (!taken) return;
  for (int k = 7; k > 0; k--) cx->stack[k] = cx->stack[k - 1];
  cx->stack[0] = static_cast<uint32_t>(cx->programPage) << 8 | cx->pc;
  insn_jmp(cx, op, true);
}

void insn_rts(Cx4 *cx) {
  uint32_t e = cx->stack[0];
  cx->programPage = static_cast<uint16_t>((e >> 8) & 0x7FFF);
  cx->pc = static_cast<uint8_t>(e);
  for (int k = 0; k < 7; k++) cx->stack[k] = cx->stack[k + 1];
  // Zeros move in from the bottom, so a return without a matching call ends up at page 0, word 0.
  cx->stack[7] = 0;
  cx4_step(cx, 2);
}

// Bits 8 and 9 pick the flag and bit 0 the value it must have for the next instruction to be
// skipped.
void insn_skip(Cx4 *cx, uint16_t op) {
  uint8_t flag;
  switch ((op >> 8) & 3) {
    case 0: flag = cx->v; break;
    case 1: flag = cx->c; break;
    case 2: flag = cx->z; break;
    default: flag = cx->n; break;
  }
  if (flag != (op & 1)) return;
  cx->pc = static_cast<uint8_t>(cx->pc + 1);
  // Skipping the last word of a page leaves the page just as executing it would.
  if (cx->pc == 0) run_off(cx);
  cx4_step(cx, 1);
}

// Reads one of the 1024 data ROM entries into romData. The rest is bookkeeping for the statistics
// functions: a bit for each index seen, a count for each block of 256, and the lowest and highest
// index. The valid flag is needed because 0 is a real index and cannot mean "none yet".
void insn_rdrom(Cx4 *cx, uint32_t x) {
  uint32_t i = x & 0x3FF;
  cx->rdromHits++;
  cx->rdromMap[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  cx->rdromQuarter[(x >> 8) & 3]++;
  if (!cx->rdromRangeValid) {
    cx->rdromLowest = cx->rdromHighest = i;
    cx->rdromRangeValid = 1;
  } else {
    if (i < cx->rdromLowest) cx->rdromLowest = i;
    if (i > cx->rdromHighest) cx->rdromHighest = i;
  }
  if (!cx->dataRomReady && !cx->rdromWarned) {
    cx->rdromWarned = 1;
    std::fputs(
        "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
        "[cx4] every result derived from it will be wrong (reading zeros).\n"
        "[cx4] Call cx4_load_firmware() during cartridge initialization.\n",
        stderr);
  }
  cx->romData = cx->dataRom[i] & k24;
}

// Loads one byte of ramData and keeps the other two, so a program builds a 24-bit value with three
// loads. Lane 1, for instance, replaces bits 8 to 15. Lane 3 does nothing.
void lane_load(Cx4 *cx, uint32_t lane, uint32_t address) {
  if (lane > 2) return;
  uint32_t shift = 8 * lane;
  cx->ramData = (cx->ramData & ~(0xFFu << shift)) | static_cast<uint32_t>(cx->dataRam[fold(address)]) << shift;
}

void lane_store(Cx4 *cx, uint32_t lane, uint32_t address) {
  if (lane > 2) return;
  cx->dataRam[fold(address)] = static_cast<uint8_t>(cx->ramData >> (8 * lane));
}

// Runs one instruction that cx4_execute has already fetched, with pc moved past it and one cycle
// charged. The top six bits choose the operation; bits 8 and 9 are a shift, lane, flag or target
// selector depending on the group.
void execute_op(Cx4 *cx, uint16_t op) {
  const uint32_t group = op >> 10;
  const uint32_t sub = (op >> 8) & 3;
  const uint32_t imm = op & 0xFF;
  const uint32_t reg = op & 0x7F;
  switch (group) {
    case 0x02: insn_jmp(cx, op, true); break;
    case 0x03: insn_jmp(cx, op, cx->z); break;
    case 0x04: insn_jmp(cx, op, cx->c); break;
    case 0x05: insn_jmp(cx, op, cx->n); break;
    case 0x06: insn_jmp(cx, op, cx->v); break;
    case 0x07:
      // Waits out exactly what is left of a pending transfer, so cx4_step completes it here. A
      // program that uses mdr earlier still sees the old value.
      if (cx->busBusy) cx4_step(cx, cx->busWait);
      break;
    case 0x09: insn_skip(cx, op); break;
    case 0x0A: insn_jsr(cx, op, true); break;
    case 0x0B: insn_jsr(cx, op, cx->z); break;
    case 0x0C: insn_jsr(cx, op, cx->c); break;
    case 0x0D: insn_jsr(cx, op, cx->n); break;
    case 0x0E: insn_jsr(cx, op, cx->v); break;
    case 0x0F: insn_rts(cx); break;
    case 0x10: cx->mar = (cx->mar + 1) & k24; break;
    // Groups 0x12 to 0x15 are comparisons: they subtract for the flags and discard the result.
    // 0x12 and 0x13 take the shifted accumulator from the operand; 0x14 and 0x15 do the opposite.
    case 0x12: { uint32_t s = sh(cx, op); alg_sub(cx, read_register(cx, reg), s); break; }
    case 0x13: alg_sub(cx, imm, sh(cx, op)); break;
    case 0x14: { uint32_t s = sh(cx, op); alg_sub(cx, s, read_register(cx, reg)); break; }
    case 0x15: alg_sub(cx, sh(cx, op), imm); break;
    case 0x16:
      if (sub == 1) {
        // Sign extension from 8 bits, and from 16 in the branch below. 0x000080 becomes 0xFFFF80.
        cx->a = (cx->a & 0x80) ? ((cx->a & 0xFF) | 0xFFFF00) : (cx->a & 0xFF);
        set_nz(cx, cx->a);
      } else if (sub == 2) {
        cx->a = (cx->a & 0x8000) ? ((cx->a & 0xFFFF) | 0xFF0000) : (cx->a & 0xFFFF);
        set_nz(cx, cx->a);
      }
      break;
    case 0x18:
      switch (sub) {
        case 0: cx->a = read_register(cx, reg) & k24; break;
        case 1: cx->mdr = read_register(cx, reg) & k24; break;
        case 2: cx->mar = read_register(cx, reg) & k24; break;
        // Only general registers can be loaded into p here, and the value is cut to a 15-bit page
        // number.
        default: cx->p = static_cast<uint16_t>(cx->gpr[op & 0xF] & 0x7FFF); break;
      }
      break;
    case 0x19:
      switch (sub) {
        case 0: cx->a = imm; break;
        case 1: cx->mdr = imm; break;
        case 2: cx->mar = imm; break;
        default: cx->p = static_cast<uint16_t>(imm); break;
      }
      break;
    case 0x1A: lane_load(cx, sub, cx->a); break;
    case 0x1B: lane_load(cx, sub, cx->dpr + imm); break;
    case 0x1C: insn_rdrom(cx, cx->a & 0x3FF); break;
    case 0x1D: insn_rdrom(cx, op & 0x3FF); break;
    case 0x1F:
      // The two halves of p are loaded by separate instructions, each keeping the other half, so a
      // full page number takes both.
      if (sub == 0)
        cx->p = static_cast<uint16_t>((cx->p & 0x7F00) | imm);
      else if (sub == 1)
        cx->p = static_cast<uint16_t>((cx->p & 0x00FF) | (op & 0x7F) << 8);
      break;
    case 0x20: { uint32_t s = sh(cx, op); cx->a = alg_add(cx, s, read_register(cx, reg)); break; }
    case 0x21: cx->a = alg_add(cx, sh(cx, op), imm); break;
    case 0x22: { uint32_t s = sh(cx, op); cx->a = alg_sub(cx, read_register(cx, reg), s); break; }
    case 0x23: cx->a = alg_sub(cx, imm, sh(cx, op)); break;
    case 0x24: { uint32_t s = sh(cx, op); cx->a = alg_sub(cx, s, read_register(cx, reg)); break; }
    case 0x25: cx->a = alg_sub(cx, sh(cx, op), imm); break;
    case 0x26:
      // A signed product kept to 48 bits, with the flags left alone. 0xFFFFFF * 2 is -2, stored as
      // 0xFFFFFFFFFFFE, so register 0x01 reads 0xFFFFFF and 0x02 reads 0xFFFFFE.
      cx->mul = static_cast<uint64_t>(sext24(cx->a) * sext24(read_register(cx, reg) & k24)) & 0xFFFFFFFFFFFFull;
      break;
    // The immediate is taken as unsigned, 0 to 255, unlike the register operand above.
    case 0x27: cx->mul = static_cast<uint64_t>(sext24(cx->a) * static_cast<int64_t>(imm)) & 0xFFFFFFFFFFFFull; break;
    case 0x28: { uint32_t s = sh(cx, op); cx->a = ~(s ^ read_register(cx, reg)) & k24; set_nz(cx, cx->a); break; }
    case 0x29: cx->a = ~(sh(cx, op) ^ imm) & k24; set_nz(cx, cx->a); break;
    case 0x2A: { uint32_t s = sh(cx, op); cx->a = (s ^ read_register(cx, reg)) & k24; set_nz(cx, cx->a); break; }
    case 0x2B: cx->a = (sh(cx, op) ^ imm) & k24; set_nz(cx, cx->a); break;
    case 0x2C: { uint32_t s = sh(cx, op); cx->a = (s & read_register(cx, reg)) & k24; set_nz(cx, cx->a); break; }
    case 0x2D: cx->a = sh(cx, op) & imm; set_nz(cx, cx->a); break;
    case 0x2E: { uint32_t s = sh(cx, op); cx->a = (s | read_register(cx, reg)) & k24; set_nz(cx, cx->a); break; }
    case 0x2F: cx->a = (sh(cx, op) | imm) & k24; set_nz(cx, cx->a); break;
    // Groups 0x30 to 0x37 pair a count from a register with one from the opcode. count_of limits
    // it to 24, which keeps these shifts within the 32-bit type.
    case 0x30: cx->a = (cx->a & k24) >> count_of(read_register(cx, reg)); set_nz(cx, cx->a); break;
    case 0x31: cx->a = (cx->a & k24) >> count_of(op); set_nz(cx, cx->a); break;
    case 0x32: cx->a = alg_asr(cx->a, count_of(read_register(cx, reg))); set_nz(cx, cx->a); break;
    case 0x33: cx->a = alg_asr(cx->a, count_of(op)); set_nz(cx, cx->a); break;
    case 0x34: cx->a = alg_ror(cx->a, count_of(read_register(cx, reg))); set_nz(cx, cx->a); break;
    case 0x35: cx->a = alg_ror(cx->a, count_of(op)); set_nz(cx, cx->a); break;
    case 0x36: cx->a = (cx->a << count_of(read_register(cx, reg))) & k24; set_nz(cx, cx->a); break;
    case 0x37: cx->a = (cx->a << count_of(op)) & k24; set_nz(cx, cx->a); break;
    case 0x38:
      if (sub == 0)
        write_register(cx, reg, cx->a);
      else if (sub == 1)
        write_register(cx, reg, cx->mdr);
      break;
    case 0x3A: lane_store(cx, sub, cx->a); break;
    case 0x3B: lane_store(cx, sub, cx->dpr + imm); break;
    case 0x3C: {
      uint32_t t = cx->a;
      cx->a = cx->gpr[op & 0xF] & k24;
      cx->gpr[op & 0xF] = t & k24;
      break;
    }
    case 0x3E:
      // Clears only these four; mul, mdr, mar, the general registers and the flags keep their
      // values.
      cx->a = 0;
      cx->p = 0;
      cx->ramData = 0;
      cx->dpr = 0;
      break;
    case 0x3F: halt(cx); break;
    default: break;  // the groups without an operation
  }
}

// Moves the whole block in one call, whatever budget is left. The excess becomes a negative budget
// that later syncs pay off before the chip does anything else. A length of 0 moves nothing and
// just ends the transfer.
void run_dma(Cx4 *cx) {
  for (uint32_t k = 0; k < cx->dmaLength; k++) {
    uint32_t s = (cx->dmaSource + k) & k24, t = (cx->dmaTarget + k) & k24;
    Region rs = region_of(s), rt = region_of(t);
    // A transfer within ROM or within battery RAM locks the chip, which then only burns cycles
    // until register 0x353 is written or the chip is reset. The test is made for each byte, so
    // bytes already moved stay moved.
    if ((rs == Region::Rom && rt == Region::Rom) || (rs == Region::Sram && rt == Region::Sram)) {
      cx->locked = 1;
      return;
    }
    // Source and target access are both charged: ROM to battery RAM costs 4 + 4 cycles a byte at
    // the reset waits.
    cx4_step(cx, wait_of(cx, s));
    uint8_t b = cx4_bus_read(cx, s);
    cx4_step(cx, wait_of(cx, t));
    cx4_bus_write(cx, t, b);
  }
  cx->dmaActive = 0;
}

// Resets the chip proper. The ROM and battery RAM pointers, the data ROM and the statistics are
// kept, and cx4_reset clears the host interrupt and the clock itself.
void clear_chip_state(Cx4 *cx) {
  std::memset(cx->cache, 0, sizeof cx->cache);
  std::memset(cx->dataRam, 0, sizeof cx->dataRam);
  cx->programPage = 0;
  cx->pc = 0;
  cx->n = cx->z = cx->c = cx->v = cx->i = 0;
  cx->a = 0;
  cx->p = 0;
  cx->mul = 0;
  cx->mdr = cx->romData = cx->ramData = cx->mar = cx->dpr = 0;
  std::memset(cx->gpr, 0, sizeof cx->gpr);
  cx->locked = 0;
  cx->irqDisabled = 0;
  std::memset(cx->vectors, 0, sizeof cx->vectors);
  cx->suspended = cx->suspendLength = 0;
  cx->cacheLoadPending = cx->cachePage = 0;
  cx->pageLock[0] = cx->pageLock[1] = 0;
  cx->cacheTag[0] = cx->cacheTag[1] = 0;
  cx->programRomBase = 0;
  cx->programPageReg = 0;
  cx->startPc = 0;
  cx->dmaActive = 0;
  cx->dmaSource = cx->dmaTarget = 0;
  cx->dmaLength = 0;
  cx->busBusy = cx->busReadPending = cx->busWritePending = cx->busWait = 0;
  cx->busAddress = 0;
  std::memset(cx->stack, 0, sizeof cx->stack);
  cx->halted = 1;
  cx->romConfig = 1;
  cx->romWait = cx->ramWait = 3;
}

// ---- Saved blocks ---------------------------------------------------------------------------

void pack_core(const Cx4 *cx, uint8_t *b) {
  // The layout has gaps, such as bytes 14 and 15. Zeroing first gives them fixed content, so equal
  // states produce equal files.
  std::memset(b, 0, CX4_CORE_BLOCK_SIZE);
  put16(b + 0, cx->programPage);
  b[2] = cx->pc;
  b[3] = cx->n;
  b[4] = cx->z;
  b[5] = cx->c;
  b[6] = cx->v;
  b[7] = cx->i;
  put32(b + 8, cx->a);
  put16(b + 12, cx->p);
  put64(b + 16, cx->mul);
  put32(b + 24, cx->mdr);
  put32(b + 28, cx->romData);
  put32(b + 32, cx->ramData);
  put32(b + 36, cx->mar);
  put32(b + 40, cx->dpr);
  for (int k = 0; k < 16; k++) put32(b + 44 + 4 * k, cx->gpr[k]);
}

// Offsets must mirror pack_core. The masks restore the widths the core relies on: 24-bit
// registers, a 15-bit page, a 48-bit product and flags of 0 or 1.
void unpack_core(Cx4 *cx, const uint8_t *b) {
  cx->programPage = get16(b + 0) & 0x7FFF;
  cx->pc = b[2];
  cx->n = bit01(b[3]);
  cx->z = bit01(b[4]);
  cx->c = bit01(b[5]);
  cx->v = bit01(b[6]);
  cx->i = bit01(b[7]);
  cx->a = get32(b + 8) & k24;
  cx->p = get16(b + 12) & 0x7FFF;
  cx->mul = get64(b + 16) & 0xFFFFFFFFFFFFull;
  cx->mdr = get32(b + 24) & k24;
  cx->romData = get32(b + 28) & k24;
  cx->ramData = get32(b + 32) & k24;
  cx->mar = get32(b + 36) & k24;
  cx->dpr = get32(b + 40) & k24;
  for (int k = 0; k < 16; k++) cx->gpr[k] = get32(b + 44 + 4 * k) & k24;
}

void pack_io(const Cx4 *cx, uint8_t *b) {
  std::memset(b, 0, CX4_IO_BLOCK_SIZE);
  b[0] = cx->locked;
  b[1] = cx->halted;
  b[2] = cx->irqDisabled;
  b[3] = cx->romConfig;
  std::memcpy(b + 4, cx->vectors, 32);
  b[36] = cx->romWait;
  b[37] = cx->ramWait;
  b[38] = cx->suspended;
  b[39] = cx->suspendLength;
  b[40] = cx->cacheLoadPending;
  b[41] = cx->cachePage;
  b[42] = cx->pageLock[0];
  b[43] = cx->pageLock[1];
  put32(b + 44, cx->cacheTag[0]);
  put32(b + 48, cx->cacheTag[1]);
  put32(b + 52, cx->programRomBase);
  put16(b + 56, cx->programPageReg);
  b[58] = cx->startPc;
  b[60] = cx->dmaActive;
  put32(b + 64, cx->dmaSource);
  put32(b + 68, cx->dmaTarget);
  put16(b + 72, cx->dmaLength);
  b[76] = cx->busBusy;
  b[77] = cx->busReadPending;
  b[78] = cx->busWritePending;
  b[79] = cx->busWait;
  put32(b + 80, cx->busAddress);
}

void unpack_io(Cx4 *cx, const uint8_t *b) {
  cx->locked = bit01(b[0]);
  cx->halted = bit01(b[1]);
  cx->irqDisabled = bit01(b[2]);
  cx->romConfig = bit01(b[3]);
  std::memcpy(cx->vectors, b + 4, 32);
  cx->romWait = b[36] & 7;
  cx->ramWait = b[37] & 7;
  cx->suspended = bit01(b[38]);
  cx->suspendLength = b[39];
  cx->cacheLoadPending = bit01(b[40]);
  // Indexes cache, cacheTag and pageLock, which have two entries each, so it must be 0 or 1
  // whatever the file says.
  cx->cachePage = b[41] & 1;
  cx->pageLock[0] = bit01(b[42]);
  cx->pageLock[1] = bit01(b[43]);
  cx->cacheTag[0] = get32(b + 44) & k24;
  cx->cacheTag[1] = get32(b + 48) & k24;
  cx->programRomBase = get32(b + 52) & k24;
  cx->programPageReg = get16(b + 56) & 0x7FFF;
  cx->startPc = b[58];
  cx->dmaActive = bit01(b[60]);
  cx->dmaSource = get32(b + 64) & k24;
  cx->dmaTarget = get32(b + 68) & k24;
  cx->dmaLength = get16(b + 72);
  cx->busBusy = bit01(b[76]);
  cx->busReadPending = bit01(b[77]);
  cx->busWritePending = bit01(b[78]);
  cx->busWait = b[79];
  cx->busAddress = get32(b + 80) & k24;
}

int64_t clamp_budget(int64_t b) { return b > kBudgetMax ? kBudgetMax : (b < kBudgetMin ? kBudgetMin : b); }

// ---- Data ROM arithmetic --------------------------------------------------------------------

uint64_t isqrt64(uint64_t v) {
  // The floating-point root is only a first guess. The two loops correct it to the exact integer
  // floor, so rounding in the library cannot change a table entry.
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) r--;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

uint32_t floor_to_u24(double x) { return static_cast<uint32_t>(static_cast<int64_t>(std::floor(x))) & k24; }

}  // namespace

// ---- Life cycle -----------------------------------------------------------------------------

Cx4 *cx4_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize) {
  // calloc leaves the pointers, statistics and clock at zero, so only the nonzero power-on values
  // are set below. The record keeps the caller's ROM and battery RAM pointers without owning them,
  // so both buffers must outlive it.
  auto *cx = static_cast<Cx4 *>(std::calloc(1, sizeof(Cx4)));
  if (!cx) return nullptr;
  cx->rom = rom;
  // A missing buffer also gets size 0, whatever the caller passed.
  cx->romSize = rom ? romSize : 0;
  cx->sram = sram;
  cx->sramSize = sram ? sramSize : 0;
  cx->halted = 1;
  cx->romConfig = 1;
  cx->romWait = cx->ramWait = 3;
  return cx;
}

void cx4_destroy(Cx4 *cx4) { std::free(cx4); }

void cx4_reset(Cx4 *cx4) {
  if (!cx4) return;
  clear_chip_state(cx4);
  cx4->hostIrqPending = 0;
  // The clock restarts at zero, so the next sync would take all master time so far as elapsed.
  // cx4_rebase_clock sets the reference to the present instead.
  cx4->lastMaster = 0;
  cx4->budget = 0;
  cx4->remainder = 0;
}

// ---- Host window ----------------------------------------------------------------------------

uint8_t cx4_read(Cx4 *cx4, uint16_t offset) {
  if (!cx4) return 0;
  uint32_t x = offset;
  // Only the offset is looked at; the bank must have been decoded by the caller. The mask makes
  // $7000 a mirror of $6000, and since the top quarter is excluded the index stays below 0xC00.
  if ((x & 0xE000) == 0x6000 && (x & 0x0C00) != 0x0C00) return cx4->dataRam[x & 0xFFF];
  if ((x & 0xEC00) == 0x6C00) return reg_read(cx4, x & 0x3FF);
  return 0;
}

void cx4_write(Cx4 *cx4, uint16_t offset, uint8_t byte) {
  if (!cx4) return;
  uint32_t x = offset;
  if ((x & 0xE000) == 0x6000 && (x & 0x0C00) != 0x0C00)
    cx4->dataRam[x & 0xFFF] = byte;
  else if ((x & 0xEC00) == 0x6C00)
    reg_write(cx4, x & 0x3FF, byte);
}

// Gives direct access to data RAM and null for everything else, as registers have effects when
// written. The pointer leads into the record and dies with cx4_destroy.
uint8_t *cx4_ram_ptr(Cx4 *cx4, uint16_t address) {
  if (!cx4) return nullptr;
  uint32_t x = address;
  if ((x & 0xE000) == 0x6000 && (x & 0x0C00) != 0x0C00) return &cx4->dataRam[x & 0xFFF];
  return nullptr;
}

int cx4_owns_bus(Cx4 *cx4) { return cx4 && busy(cx4) ? 1 : 0; }

uint8_t cx4_read_vector_override(Cx4 *cx4, uint16_t offset) {
  if (!cx4) return 0;
  // Keeps the low six bits of the vector address. $FFEA gives 0x2A, so register 0x36A and
  // vectors[0x0A] are read.
  return reg_read(cx4, 0x340 + (offset & 0x3F));
}

int cx4_irq_pending(Cx4 *cx4) { return cx4 ? cx4->hostIrqPending : 0; }
void cx4_irq_acknowledge(Cx4 *cx4) {
  if (cx4) cx4->hostIrqPending = 0;
}
uint32_t cx4_firmware_loaded(Cx4 *cx4) { return cx4 ? cx4->dataRomReady : 0; }

// ---- Chip bus and clocking ------------------------------------------------------------------

uint8_t cx4_bus_read(Cx4 *cx4, uint32_t address) {
  uint32_t x = address & k24;
  switch (region_of(x)) {
    case Region::Rom:
      if (!cx4->rom || !cx4->romSize) return 0;
      // Each bank supplies 32 KB, so address bit 15 is removed and the bank bits move down by one.
      // $018000 becomes ROM offset 0x8000. The result wraps when the ROM is smaller.
      return cx4->rom[reduce(((x >> 1) & 0x1F8000) | (x & 0x7FFF), cx4->romSize)];
    case Region::Sram:
      if (!cx4->sram || !cx4->sramSize) return 0;
      // The same folding for the eight banks of battery RAM: $710000 becomes offset 0x8000.
      return cx4->sram[reduce(((x >> 1) & 0x38000) | (x & 0x7FFF), cx4->sramSize)];
    case Region::Ram: return cx4->dataRam[x & 0xFFF];
    case Region::Regs: return reg_read(cx4, x & 0x3FF);
    default: return 0;
  }
}

void cx4_bus_write(Cx4 *cx4, uint32_t address, uint8_t byte) {
  uint32_t x = address & k24;
  switch (region_of(x)) {
    case Region::Sram:
      if (cx4->sram && cx4->sramSize) cx4->sram[reduce(((x >> 1) & 0x38000) | (x & 0x7FFF), cx4->sramSize)] = byte;
      break;
    case Region::Ram: cx4->dataRam[x & 0xFFF] = byte; break;
    case Region::Regs: reg_write(cx4, x & 0x3FF, byte); break;
    default: break;  // ROM and unmapped addresses drop writes
  }
}

// Charges n cycles and lets a pending transfer age by as much. If the wait is not over it just
// shrinks; otherwise the transfer happens now, a read into mdr or a write of mdr's low byte. The
// budget may go below zero here, and cx4_sync checks it only between units of work.
void cx4_step(Cx4 *cx4, uint32_t n) {
  cx4->budget -= n;
  if (!cx4->busBusy) return;
  if (n < cx4->busWait) {
    cx4->busWait = static_cast<uint8_t>(cx4->busWait - n);
    return;
  }
  cx4->busBusy = 0;
  cx4->busWait = 0;
  if (cx4->busReadPending) {
    cx4->busReadPending = 0;
    cx4->mdr = cx4_bus_read(cx4, cx4->busAddress);
  }
  if (cx4->busWritePending) {
    cx4->busWritePending = 0;
    cx4_bus_write(cx4, cx4->busAddress, static_cast<uint8_t>(cx4->mdr));
  }
}

void cx4_execute(Cx4 *cx4) {
  // A page that cannot be loaded because both slots are locked ends the program as a normal halt,
  // interrupt included.
  if (!cache_fill(cx4)) {
    halt(cx4);
    return;
  }
  // The opcode must be taken before pc moves on, since run_off may switch to another slot. pc
  // moves before the operation so that calls save the right return address and jumps overwrite it.
  uint16_t op = cx4->cache[cx4->cachePage & 1][cx4->pc];
  cx4->pc = static_cast<uint8_t>(cx4->pc + 1);
  if (cx4->pc == 0) run_off(cx4);
  cx4_step(cx4, 1);
  cx4->instructions++;
  execute_op(cx4, op);
}

void cx4_rebase_clock(Cx4 *cx4, uint64_t master) {
  if (!cx4) return;
  cx4->lastMaster = master;
  cx4->budget = 0;
  cx4->remainder = 0;
}

void cx4_sync(Cx4 *cx4, uint64_t master) {
  // inSync turns a nested call into a no-op, so a sync reached while the chip is running cannot
  // spend the budget twice.
  if (!cx4 || cx4->inSync) return;
  // A clock that stands still or goes back gives no credit and simply becomes the new reference;
  // subtracting would wrap to a huge unsigned delta.
  if (master <= cx4->lastMaster) {
    cx4->lastMaster = master;
    return;
  }
  uint64_t delta = master - cx4->lastMaster;
  cx4->lastMaster = master;
  // A jump of more than about 40 minutes of master time would overflow the product;
  // such a jump only ever meets an idle chip, whose credit is dropped below anyway.
  uint64_t t = delta > (UINT64_MAX - kMasterHz) / CX4_CLOCK_HZ ? UINT64_MAX : delta * CX4_CLOCK_HZ + cx4->remainder;
  uint64_t whole = t / kMasterHz;
  // The fraction of a chip cycle is carried to the next call, so many short syncs add up to the
  // same count as one long one.
  cx4->remainder = static_cast<uint32_t>(t % kMasterHz);
  // Capped so that no jump of the master clock can overflow the budget.
  cx4->budget += static_cast<int64_t>(whole > static_cast<uint64_t>(kBudgetMax) ? kBudgetMax : whole);
  if (cx4->budget > kBudgetMax) cx4->budget = kBudgetMax;
  if (cx4->budget <= 0) return;
  // A chip with nothing to do forfeits its credit. Otherwise idle time would pile up to the cap
  // and a program started later would run far ahead at once.
  if (!cx4->cacheLoadPending && !cx4->dmaActive && cx4->busWait == 0 && cx4->halted && !cx4->locked &&
      !cx4->suspended) {
    cx4->budget = 0;
    return;
  }
  cx4->inSync = 1;
  // Nearly all passes spend at least one cycle, so the budget bounds their number. The 4096 extra
  // cover passes that cost nothing, such as a cache load that hits or a DMA of length 0. Past that
  // the rest of the budget is dropped so that the emulator cannot hang here.
  int64_t allowed = cx4->budget + 4096;
  for (;;) {
    // The order of these tests is the chip's priority: a lock outranks suspension, then cache
    // load, DMA, idling and finally the program. The state is tested anew on each pass because any
    // step can change it.
    if (cx4->locked) {
      cx4_step(cx4, 1);
    } else if (cx4->suspended) {
      if (cx4->suspendLength == 0) {
        cx4_step(cx4, 1);
      } else {
        // A timed suspension is charged in one go and ends at once, even if that leaves the budget
        // negative.
        cx4_step(cx4, cx4->suspendLength);
        cx4->suspended = 0;
        cx4->suspendLength = 0;
      }
    } else if (cx4->cacheLoadPending) {
      cache_fill(cx4);
    } else if (cx4->dmaActive) {
      run_dma(cx4);
    } else if (cx4->halted) {
      // Reached when a program halts partway through a sync or a bus transfer is still pending.
      // Single cycles let that transfer finish.
      cx4_step(cx4, 1);
    } else {
      cx4_execute(cx4);
    }
    allowed--;
    if (allowed <= 0) {
      if (s_guard_trips++ == 0) std::fputs("[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n", stderr);
      cx4->budget = 0;
      break;
    }
    // Work done beyond the budget stays as a debt, which the next sync's credit must cover before
    // anything runs.
    if (cx4->budget <= 0) break;
  }
  cx4->inSync = 0;
}

// ---- Saved state ----------------------------------------------------------------------------

void cx4_saveload(Cx4 *cx4, SaveLoadInterface *sli) {
  // Each block is packed, passed to saveload_bytes and unpacked again whatever the direction, so
  // one routine serves saving and loading. The order of the blocks is the file format, and
  // cx4_check_saved counts on it. lastMaster, the data ROM and the statistics are not included.
  if (!cx4 || !sli) return;
  uint8_t cache[2 * CX4_CACHE_WORDS * 2];
  for (uint32_t s = 0; s < 2; s++)
    for (uint32_t w = 0; w < CX4_CACHE_WORDS; w++) put16(cache + (s * CX4_CACHE_WORDS + w) * 2, cx4->cache[s][w]);
  saveload_bytes(sli, cache, sizeof cache);
  for (uint32_t s = 0; s < 2; s++)
    for (uint32_t w = 0; w < CX4_CACHE_WORDS; w++) cx4->cache[s][w] = get16(cache + (s * CX4_CACHE_WORDS + w) * 2);

  saveload_bytes(sli, cx4->dataRam, sizeof cx4->dataRam);

  uint8_t core[CX4_CORE_BLOCK_SIZE];
  pack_core(cx4, core);
  saveload_bytes(sli, core, sizeof core);
  unpack_core(cx4, core);

  uint8_t io[CX4_IO_BLOCK_SIZE];
  pack_io(cx4, io);
  saveload_bytes(sli, io, sizeof io);
  unpack_io(cx4, io);

  uint8_t stack[32];
  for (int k = 0; k < 8; k++) put32(stack + 4 * k, cx4->stack[k]);
  saveload_bytes(sli, stack, sizeof stack);
  // An entry is a 15-bit page above an 8-bit pc, 23 bits in all.
  for (int k = 0; k < 8; k++) cx4->stack[k] = get32(stack + 4 * k) & 0x7FFFFF;

  uint8_t irq = cx4->hostIrqPending;
  saveload_bytes(sli, &irq, 1);
  cx4->hostIrqPending = bit01(irq);

  uint8_t budget[8];
  put64(budget, static_cast<uint64_t>(cx4->budget));
  saveload_bytes(sli, budget, sizeof budget);
  cx4->budget = clamp_budget(static_cast<int64_t>(get64(budget)));

  uint8_t rem[4];
  put32(rem, cx4->remainder);
  saveload_bytes(sli, rem, sizeof rem);
  // Brings the remainder back below one master second, the range cx4_sync leaves it in.
  cx4->remainder = get32(rem) % static_cast<uint32_t>(kMasterHz);
}

// Returns null for an acceptable block, otherwise the reason as a fixed string. It reads the raw
// bytes and needs no chip, so a block can be turned down before any state changes.
const char *cx4_check_saved(const uint8_t *block, size_t size) {
  if (size != CX4_SAVE_SIZE) return "Cx4 block has the wrong length";
  if (!block) return "Cx4 block missing";
  // The cache takes 1024 bytes and data RAM 3072. After the core and io blocks come 32 bytes of
  // stack and one interrupt byte, so tail is the 8-byte budget with the remainder following it.
  // The io offsets used below are those of pack_io.
  const uint8_t *core = block + 1024 + 3072;
  const uint8_t *io = core + CX4_CORE_BLOCK_SIZE;
  const uint8_t *tail = io + CX4_IO_BLOCK_SIZE + 32 + 1;
  if (get16(core) > 0x7FFF) return "Cx4 program page beyond 15 bits";
  if (io[41] > 1) return "Cx4 cache page is not 0 or 1";
  if (io[36] > 7 || io[37] > 7) return "Cx4 wait states beyond 7";
  auto budget = static_cast<int64_t>(get64(tail));
  if (budget > kBudgetMax || budget < kBudgetMin) return "Cx4 cycle budget out of range";
  if (get32(tail + 8) >= kMasterHz) return "Cx4 clock remainder out of range";
  return nullptr;
}

// ---- Data ROM -------------------------------------------------------------------------------

void cx4_synthesize_data_rom(Cx4 *cx4) {
  if (!cx4) return;
  const double pi = 3.141592653589793;
  uint32_t *t = cx4->dataRom;
  // The reciprocal of 0 does not exist, so the entry holds the largest value.
  t[0] = 0xFFFFFF;
  // Reciprocals scaled by 2^23: k = 1 gives 0x800000 and k = 2 gives 0x400000.
  for (uint32_t k = 1; k < 256; k++) t[k] = (0x800000u / k) & k24;
  // Square roots scaled by 2^20, since the root of k * 2^40 is sqrt(k) * 2^20. k = 4 gives
  // 0x200000.
  for (uint32_t k = 0; k < 256; k++) t[256 + k] = static_cast<uint32_t>(isqrt64(static_cast<uint64_t>(k) << 40)) & k24;
  for (uint32_t k = 0; k < 128; k++) {
    // 0.00390625 is 1/256, so the 128 steps cover angles from 0 to just under a quarter turn.
    double a = (k * pi) * 0.00390625;
    // Sine scaled by 2^24 and rounded down; k = 64 gives 0xB504F3.
    t[512 + k] = floor_to_u24(std::sin(a) * 16777216.0);
    // Arcsine of k/128. The factor is 2^24 / pi, so half a turn equals 2^24: k = 64 is pi/6 and
    // gives 0x2AAAAA.
    t[640 + k] = floor_to_u24(std::asin(k * 0.0078125) * 5340353.715440872);
    // The tangent at k = 64 is exactly 1. A library result a hair below that would round down to
    // 0xFFFF, so the entry is set outright.
    t[768 + k] = k == 64 ? 0x10000u : floor_to_u24(std::tan(a) * 65536.0);
    auto v = static_cast<int64_t>(std::floor(std::cos(a) * 16777216.0));
    // cos(0) scales to 2^24, which needs 25 bits; the mask would turn it into 0, so it is held at
    // the maximum.
    t[896 + k] = v > 16777215 ? 0xFFFFFFu : static_cast<uint32_t>(v) & k24;
  }
  cx4->dataRomReady = 1;
}

// Returns 1 whenever a complete dump could be read, whether or not it agrees with the table, and 0
// when the caller should try the next candidate. The table must be built before the call, as it is
// what the file is compared with.
int cx4_verify_against_file(Cx4 *cx4, const char *path) {
  if (!cx4 || !path) return 0;
  // Only a regular file: a FIFO or a device at a candidate's name is passed over at once.
  KvInputFile f;
  const KvReadStatus st = f.Open(path);
  if (st != KvReadStatus::Ok) {
    // A missing file is the usual case and passes silently; other failures are reported.
    if (st != KvReadStatus::Missing)
      std::fprintf(stderr, "[cx4] %s %s \xE2\x80\x94 ignoring\n", path, KvReadStatusText(st));
    return 0;
  }
  uint8_t buf[CX4_DATA_ROM_DUMP_SIZE];
  // Reads no more than one dump, so a longer file is accepted and its tail ignored, while a
  // shorter one is refused below.
  const size_t got = static_cast<size_t>(f.Size() < sizeof buf ? f.Size() : sizeof buf);
  if (!f.ReadAt(0, buf, got)) {
    std::fprintf(stderr, "[cx4] %s cannot be read \xE2\x80\x94 ignoring\n", path);
    return 0;
  }
  if (got < sizeof buf) {
    std::fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, static_cast<unsigned>(got));
    return 0;
  }
  uint32_t differ = 0, first = 0;
  for (uint32_t e = 0; e < CX4_DATA_ROM_ENTRIES; e++) {
    // Entries are stored as three little-endian bytes, so 1024 of them make 3072 bytes.
    uint32_t v = static_cast<uint32_t>(buf[3 * e]) | static_cast<uint32_t>(buf[3 * e + 1]) << 8 |
                 static_cast<uint32_t>(buf[3 * e + 2]) << 16;
    if (v != cx4->dataRom[e]) {
      if (differ == 0) first = e;
      differ++;
    }
  }
  if (differ == 0) {
    std::fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return 1;
  }
  uint32_t fileFirst = static_cast<uint32_t>(buf[3 * first]) | static_cast<uint32_t>(buf[3 * first + 1]) << 8 |
                       static_cast<uint32_t>(buf[3 * first + 2]) << 16;
  std::fprintf(stderr,
               "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
               "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n"
               "[cx4] This means the closed-form model is wrong on this platform's\n"
               "[cx4] libm \xE2\x80\x94 please report it; see tests/test_cx4_datarom.\n\n",
               differ, path, first, cx4->dataRom[first], fileFirst);
  // On a mismatch the file wins and replaces the whole table.
  for (uint32_t e = 0; e < CX4_DATA_ROM_ENTRIES; e++)
    cx4->dataRom[e] = static_cast<uint32_t>(buf[3 * e]) | static_cast<uint32_t>(buf[3 * e + 1]) << 8 |
                      static_cast<uint32_t>(buf[3 * e + 2]) << 16;
  return 1;
}

// Builds the table first, then looks for a dump: the path from the environment switch, fixed names
// relative to the working directory, and last cx4.rom beside the cartridge ROM. The first usable
// file ends the search. With no file the built table stands, so 0 is returned only for a null
// record.
int cx4_load_firmware(Cx4 *cx4, const char *romPath) {
  if (!cx4) return 0;
  cx4_synthesize_data_rom(cx4);
  const char *env = KV_SWITCH_TEXT("VIZAZUDIDE_CX4_ROM");
  if (env && *env && cx4_verify_against_file(cx4, env)) return 1;
  static const char *const kNames[] = {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"};
  for (const char *name : kNames)
    if (cx4_verify_against_file(cx4, name)) return 1;
  if (romPath && *romPath && std::strlen(romPath) <= 1007) {
    std::string p(romPath);
    // Keeps the directory with its separator: "roms/game.sfc" gives "roms/cx4.rom". A path without
    // a separator gives plain "cx4.rom".
    size_t cut = p.find_last_of("/\\");
    std::string candidate = (cut == std::string::npos ? std::string() : p.substr(0, cut + 1)) + "cx4.rom";
    if (cx4_verify_against_file(cx4, candidate.c_str())) return 1;
  }
  std::fputs("[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is required)\n",
             stderr);
  return 1;
}

// ---- Statistics -----------------------------------------------------------------------------

uint32_t cx4_run_ring_count(Cx4 *cx4) { return cx4 ? cx4->starts : 0; }

// Copies the latest runs, oldest first, and returns how many. The count is limited by the runs
// made, the caller's space and the ring. With 10 starts and space for 4, firstSeq is 6 and runs 6
// to 9 come out, given a ring of at least 4.
uint32_t cx4_run_ring_copy(Cx4 *cx4, Cx4RunEntry *out, uint32_t capacity) {
  if (!cx4 || !out || !capacity) return 0;
  uint32_t n = cx4->starts;
  if (n > capacity) n = capacity;
  if (n > CX4_RUN_RING_SIZE) n = CX4_RUN_RING_SIZE;
  uint32_t firstSeq = cx4->starts - n;
  for (uint32_t k = 0; k < n; k++) out[k] = cx4->ring[(firstSeq + k) % CX4_RUN_RING_SIZE];
  return n;
}

uint64_t cx4_instructions_executed(Cx4 *cx4) { return cx4 ? cx4->instructions : 0; }
uint32_t cx4_rdrom_hits(Cx4 *cx4) { return cx4 ? cx4->rdromHits : 0; }
uint32_t cx4_rdrom_block_hits(Cx4 *cx4, uint32_t quarter) { return cx4 && quarter < 4 ? cx4->rdromQuarter[quarter] : 0; }

uint32_t cx4_rdrom_distinct(Cx4 *cx4) {
  if (!cx4) return 0;
  uint32_t n = 0;
  // Counts the set bits, one for each data ROM index read at least once.
  for (uint8_t b : cx4->rdromMap)
    for (int k = 0; k < 8; k++) n += (b >> k) & 1;
  return n;
}

int cx4_rdrom_index_range(Cx4 *cx4, uint32_t *outLowest, uint32_t *outHighest) {
  uint32_t lo = 0, hi = 0;
  // Before the first data ROM read both results are 0 and so is the return value, which tells that
  // case from a real index 0. Either output pointer may be null.
  if (cx4 && cx4->rdromRangeValid) {
    lo = cx4->rdromLowest;
    hi = cx4->rdromHighest;
  }
  if (outLowest) *outLowest = lo;
  if (outHighest) *outHighest = hi;
  return cx4 && cx4->rdromRangeValid ? 1 : 0;
}

int cx4_locked(Cx4 *cx4) { return cx4 ? cx4->locked : 0; }
