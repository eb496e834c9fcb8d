// DSP-1: host ports, clocking, firmware search, saved state and the uPD77C25 core that
// runs a program dump.
#include "snes/coproc/dsp1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"

// Runs the DSP-1 either by interpreting a program dump or by passing data-port accesses and clock
// cycles to the dsp1_hle routines; the firmware search picks which. In firmware mode, host and
// chip meet in the register dr: drc chooses byte or word transfers, drs marks the second half of a
// word, and rqm says the chip is waiting for the host. dsp1_sync turns elapsed master clocks into
// a budget and spends one unit per instruction, so port accesses see the chip as of the last sync.
// A reset sets the last seen master time to 0, so rebase the clock before syncing again.
static_assert(DSP1_SAVE_SIZE == 716, "the saved DSP-1 state is a file format");

namespace {

constexpr uint64_t kMasterHz = 21477272;
// The most one sync adds (as for the Cx4), so a far-behind master clock runs a bounded share.
constexpr int64_t kBudgetMax = int64_t{1} << 24;
// dsp1_sync does not take the budget below zero, so this bound serves the values that come from a
// saved state.
constexpr int64_t kBudgetMin = -(int64_t{1} << 24);
uint32_t s_guard_trips = 0;  // once per process

using namespace kvle;
// The status builders shift these fields into place without masking, so a loaded flag of 2 would
// spill into the neighbouring bit unless it were reduced here.
uint8_t bit01(uint8_t v) { return v ? 1 : 0; }

bool trace_on() { return KV_SWITCH_ON("VIZAZUDIDE_DSP1_TIMING_TRACE"); }

// The upper half of status_word, which is what the host sees on the status port. With rqm and drc
// set and the rest clear it is 0x84. drs shows only in word mode (drc 0).
uint8_t status_byte(const Dsp1 *d) {
  return static_cast<uint8_t>(d->rqm << 7 | d->usf1 << 6 | d->usf0 << 5 | ((d->drc == 0 && d->drs) ? 0x10 : 0) |
                              d->dma << 3 | d->drc << 2 | d->soc << 1 | d->sic);
}

uint16_t status_word(const Dsp1 *d) {
  return static_cast<uint16_t>(d->rqm << 15 | d->usf1 << 14 | d->usf0 << 13 | ((d->drc == 0 && d->drs) ? 0x1000 : 0) |
                               d->dma << 11 | d->drc << 10 | d->soc << 9 | d->sic << 8 | d->ei << 7 | d->p1 << 1 | d->p0);
}

// The program cannot change rqm or drs by writing the status: bit 15 is ignored, and drs survives
// only if the chip was in word mode before the write. That is why keepDrs is taken before drc is
// overwritten.
void write_status_word(Dsp1 *d, uint16_t v) {
  bool keepDrs = d->drs && d->drc == 0;
  d->p0 = v & 1;
  d->p1 = (v >> 1) & 1;
  d->ei = (v >> 7) & 1;
  d->sic = (v >> 8) & 1;
  d->soc = (v >> 9) & 1;
  d->drc = (v >> 10) & 1;
  d->dma = (v >> 11) & 1;
  d->usf0 = (v >> 13) & 1;
  d->usf1 = (v >> 14) & 1;
  d->drs = keepDrs ? 1 : 0;
}

// Clears registers, flags and clock state but leaves data RAM, the program, the data ROM and the
// counters alone. Loading firmware and resetting both rely on this.
void clear_registers(Dsp1 *d) {
  std::memset(d->stack, 0, sizeof d->stack);
  d->pc = d->rp = d->dp = 0;
  d->sp = 0;
  d->si = d->so = 0;
  d->k = d->l = d->m = d->n = d->a = d->b = 0;
  d->tr = d->trb = d->dr = 0;
  d->p0 = d->p1 = d->ei = d->sic = d->soc = d->drc = d->dma = d->drs = d->usf0 = d->usf1 = d->rqm = 0;
  d->siack = d->soack = 0;
  std::memset(d->flagsA, 0, sizeof d->flagsA);
  std::memset(d->flagsB, 0, sizeof d->flagsB);
  d->budget = 0;
  d->remainder = 0;
  d->lastMaster = 0;
}

// ---- timing trace (firmware mode) ----

void trace_end_stage(Dsp1 *d) {
  // A stage ends when the host finishes a transfer. The mark makes the next report count only the
  // instructions run since then.
  d->traceStage++;
  d->traceMark = d->instructions;
}

void trace_report(Dsp1 *d) {
  uint64_t cycles = d->instructions - d->traceMark;
  std::fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->traceCommand, d->traceStage,
               static_cast<unsigned long long>(cycles));
  uint8_t inputs = 0;
  // The command byte ends stage 0 and each input word ends one more, so a command with 2 inputs
  // has received them when the stage is 3. The instructions since the mark are then the
  // computation itself, and the inputs are printed with them.
  if (dsp1_hle_command_shape(d->traceCommand, &inputs, nullptr) && d->traceStage == inputs + 1u) {
    std::fprintf(stderr, "[dsp1-compute] command=%02x input=", d->traceCommand);
    for (uint32_t k = 0; k < d->traceWordCount && k < 7; k++) std::fprintf(stderr, "%s%04x", k ? "," : "", d->traceWords[k]);
    std::fprintf(stderr, " dsp_cycles=%llu\n", static_cast<unsigned long long>(cycles));
  }
}

// ---- core ----

uint8_t *acc_flags(Dsp1 *d, bool useB) { return useB ? d->flagsB : d->flagsA; }

uint16_t read_source(Dsp1 *d, uint32_t src) {
  switch (src & 0xF) {
    case 0: return d->trb;
    case 1: return static_cast<uint16_t>(d->a);
    case 2: return static_cast<uint16_t>(d->b);
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    case 6: return d->dataRom[d->rp & 0x3FF];
    // Saturation value for accumulator A, taken from S1, the sign at the first overflow. 0x7000 +
    // 0x7000 gives 0xE000 with S1 set, so this yields 0x7FFF, the largest positive number.
    case 7: return d->flagsA[DSP1_S1] ? 0x7FFF : 0x8000;
    // Reading dr through source 8 also asks the host for the next transfer; source 9 reads the
    // same value without touching the handshake.
    case 8: d->rqm = 1; return d->dr;
    case 9: return d->dr;
    case 10: return status_word(d);
    case 11: return d->si;
    case 12: return d->si;
    case 13: return static_cast<uint16_t>(d->k);
    case 14: return static_cast<uint16_t>(d->l);
    default: return d->dataRam[d->dp & 0xFF];
  }
}

void write_destination(Dsp1 *d, uint32_t dst, uint16_t v) {
  switch (dst & 0xF) {
    case 0: break;
    case 1: d->a = static_cast<int16_t>(v); break;
    case 2: d->b = static_cast<int16_t>(v); break;
    case 3: d->tr = v; break;
    case 4: d->dp = v & 0xFF; break;
    case 5: d->rp = v & 0x3FF; break;
    case 6: d->dr = v; d->rqm = 1; break;
    case 7: write_status_word(d, v); break;
    case 8: d->so = v; break;
    case 9: d->so = v; break;
    case 10: d->k = static_cast<int16_t>(v); break;
    case 11:
      d->k = static_cast<int16_t>(v);
      // One instruction fills both multiplier inputs, here with the data ROM word at rp. The next
      // case pairs l with a RAM word instead.
      d->l = static_cast<int16_t>(d->dataRom[d->rp & 0x3FF]);
      break;
    case 12:
      d->l = static_cast<int16_t>(v);
      // The second operand comes from the RAM address with bit 6 forced on: dp 0x05 reads word
      // 0x45.
      d->k = static_cast<int16_t>(d->dataRam[(d->dp | 0x40) & 0xFF]);
      break;
    case 13: d->l = static_cast<int16_t>(v); break;
    case 14: d->trb = v; break;
    default: d->dataRam[d->dp & 0xFF] = v; break;
  }
}

// Works on the accumulator chosen by bit 15 and updates that accumulator's flags. Operation 0
// leaves both the value and the flags as they were.
void alu(Dsp1 *d, uint32_t word, uint16_t source) {
  uint32_t op = (word >> 16) & 0xF;
  if (op == 0) return;
  bool useB = (word >> 15) & 1;
  uint8_t *f = acc_flags(d, useB);
  const uint8_t *other = acc_flags(d, !useB);
  uint16_t q = static_cast<uint16_t>(useB ? d->b : d->a);
  uint16_t p;
  switch ((word >> 20) & 3) {
    case 0: p = d->dataRam[d->dp & 0xFF]; break;
    case 1: p = source; break;
    case 2: p = static_cast<uint16_t>(d->m); break;
    default: p = static_cast<uint16_t>(d->n); break;
  }
  // The carry comes from the other accumulator's flags, which allows 32-bit sums: add the low
  // halves in A, then the high halves in B with operation 7.
  uint16_t c = other[DSP1_C];
  enum Kind { Logical, Add, Sub, ShiftRight, ShiftLeft } kind = Logical;
  uint32_t r = 0;
  switch (op) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = static_cast<uint32_t>(q - p); kind = Sub; break;
    case 5: r = static_cast<uint32_t>(q + p); kind = Add; break;
    case 6: r = static_cast<uint32_t>(q - p - c); kind = Sub; break;
    case 7: r = static_cast<uint32_t>(q + p + c); kind = Add; break;
    // Decrement and increment replace the selected operand with 1, because the overflow and carry
    // formulas below use p.
    case 8: p = 1; r = static_cast<uint32_t>(q - 1); kind = Sub; break;
    case 9: p = 1; r = static_cast<uint32_t>(q + 1); kind = Add; break;
    case 10: r = static_cast<uint16_t>(~q); break;
    case 11: r = (q >> 1) | (q & 0x8000); kind = ShiftRight; break;
    case 12: r = static_cast<uint32_t>(q << 1) | c; kind = ShiftLeft; break;
    case 13: r = static_cast<uint32_t>(q << 2) | 3; break;
    case 14: r = static_cast<uint32_t>(q << 4) | 0xF; break;
    default: r = static_cast<uint32_t>((q >> 8) | (q << 8)); break;
  }
  auto r16 = static_cast<uint16_t>(r);
  uint8_t oldOv1 = f[DSP1_OV1], oldS1 = f[DSP1_S1];
  f[DSP1_Z] = r16 == 0;
  f[DSP1_S0] = (r16 >> 15) & 1;
  // S1 follows the sign until an overflow is recorded and then holds, so it keeps the sign that
  // the first overflow left behind.
  if (!oldOv1) f[DSP1_S1] = f[DSP1_S0];
  switch (kind) {
    case Logical:
      f[DSP1_C] = 0;
      f[DSP1_OV0] = 0;
      f[DSP1_OV1] = 0;
      break;
    case ShiftRight:
    case ShiftLeft:
      f[DSP1_C] = kind == ShiftRight ? (q & 1) : ((q >> 15) & 1);
      f[DSP1_OV0] = 0;
      f[DSP1_OV1] = 0;
      break;
    case Add:
    case Sub: {
      // Bit 15 is set when the signed result does not fit: for an addition, both operands have a
      // sign that differs from the result's. 0x7FFF + 1 = 0x8000 sets it, and the carry below
      // comes out 0; 0xFFFF + 1 = 0 leaves it clear and gives carry 1.
      uint16_t ov = kind == Add ? static_cast<uint16_t>((r16 ^ p) & (q ^ r16)) : static_cast<uint16_t>((q ^ p) & (q ^ r16));
      f[DSP1_OV0] = (ov >> 15) & 1;
      f[DSP1_C] = ((q ^ p ^ r16 ^ ov) >> 15) & 1;
      // A second overflow in the opposite direction cancels the first. 0x7000 + 0x7000 = 0xE000
      // sets OV1 and S1; adding 0x8000 gives 0x6000, which overflows again with S0 = 0 unlike S1,
      // so OV1 clears and the sum is right. Without an overflow OV1 stays as it was.
      if (f[DSP1_OV0]) f[DSP1_OV1] = oldOv1 ? (f[DSP1_S0] == oldS1) : 1;
      break;
    }
  }
  if (useB)
    d->b = static_cast<int16_t>(r16);
  else
    d->a = static_cast<int16_t>(r16);
}

// Tests one condition code against the flags, the low four bits of dp or the handshake bits. Codes
// that are not listed count as not taken, so execution falls through to the next instruction.
bool jump_taken(Dsp1 *d, uint32_t cond) {
  auto flag = [&](bool useB, int which, uint32_t want) { return acc_flags(d, useB)[which] == want; };
  switch (cond) {
    case 0x080: return flag(false, DSP1_C, 0);
    case 0x082: return flag(false, DSP1_C, 1);
    case 0x084: return flag(true, DSP1_C, 0);
    case 0x086: return flag(true, DSP1_C, 1);
    case 0x088: return flag(false, DSP1_Z, 0);
    case 0x08A: return flag(false, DSP1_Z, 1);
    case 0x08C: return flag(true, DSP1_Z, 0);
    case 0x08E: return flag(true, DSP1_Z, 1);
    case 0x090: return flag(false, DSP1_OV0, 0);
    case 0x092: return flag(false, DSP1_OV0, 1);
    case 0x094: return flag(true, DSP1_OV0, 0);
    case 0x096: return flag(true, DSP1_OV0, 1);
    case 0x098: return flag(false, DSP1_OV1, 0);
    case 0x09A: return flag(false, DSP1_OV1, 1);
    case 0x09C: return flag(true, DSP1_OV1, 0);
    case 0x09E: return flag(true, DSP1_OV1, 1);
    case 0x0A0: return flag(false, DSP1_S0, 0);
    case 0x0A2: return flag(false, DSP1_S0, 1);
    case 0x0A4: return flag(true, DSP1_S0, 0);
    case 0x0A6: return flag(true, DSP1_S0, 1);
    case 0x0A8: return flag(false, DSP1_S1, 0);
    case 0x0AA: return flag(false, DSP1_S1, 1);
    case 0x0AC: return flag(true, DSP1_S1, 0);
    case 0x0AE: return flag(true, DSP1_S1, 1);
    case 0x0B0: return (d->dp & 0xF) == 0;
    case 0x0B1: return (d->dp & 0xF) != 0;
    case 0x0B2: return (d->dp & 0xF) == 0xF;
    case 0x0B3: return (d->dp & 0xF) != 0xF;
    case 0x0B4: return d->siack == 0;
    case 0x0B6: return d->siack == 1;
    case 0x0B8: return d->soack == 0;
    case 0x0BA: return d->soack == 1;
    case 0x0BC: return d->rqm == 0;
    case 0x0BE: return d->rqm == 1;
    case 0x100: case 0x101: case 0x140: case 0x141: return true;
    default: return false;
  }
}

void jp(Dsp1 *d, uint32_t word) {
  uint32_t cond = (word >> 13) & 0x1FF;
  uint16_t target = (word >> 2) & 0x7FF;
  if (cond == 0x000) {
    // Condition 0 is a computed jump: the target comes from so and the address field of the
    // instruction is ignored.
    d->pc = d->so & 0x7FF;
    return;
  }
  if (!jump_taken(d, cond)) return;
  if (cond == 0x140 || cond == 0x141) {
    // pc was already advanced by dsp1_execute, so a call at 0x010 pushes 0x011. The stack wraps
    // after 16 entries, and a deeper call overwrites the oldest return address.
    d->stack[d->sp & 0xF] = d->pc;
    d->sp = (d->sp + 1) & 0xF;
  }
  d->pc = target;
}

// Splits the doubled signed 32-bit product into m (high) and n (low). With k and l both 0x4000 the
// product is 0x10000000, so m is 0x2000 and n is 0.
void update_product(Dsp1 *d) {
  int32_t p = static_cast<int32_t>(d->k) * static_cast<int32_t>(d->l);
  auto u = static_cast<uint32_t>(p);
  d->m = static_cast<int16_t>(static_cast<uint16_t>(u >> 15));
  d->n = static_cast<int16_t>(static_cast<uint16_t>(u << 1));
}

// Byte mode with a request raised, the state of a chip waiting for a command byte. After
// clear_registers the status port reads 0x84.
void set_hle_idle_status(Dsp1 *d) {
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
}

int64_t clamp_budget(int64_t b) { return b > kBudgetMax ? kBudgetMax : (b < kBudgetMin ? kBudgetMin : b); }

// Writes into a ring; logCount keeps growing and its remainder picks the slot. The time comes from
// lastAccessMaster, so same_instant has to run first. Reads are logged after the HLE has handled
// them and writes before, so the phase and indices show the state after a read but ahead of a
// write.
void log_access(Dsp1 *d, uint8_t byte, bool write) {
  Dsp1LogEntry &e = d->log[d->logCount % DSP1_HOST_LOG_SIZE];
  e.master = d->hle.lastAccessMaster;
  e.byte = byte;
  e.write = write ? 1 : 0;
  e.status = static_cast<uint8_t>(d->rqm << 7 | d->drs << 4 | d->drc << 2);
  e.phase = d->hle.phase;
  e.command = d->hle.command;
  e.inIndex = d->hle.inIndex;
  e.outIndex = d->hle.outIndex;
  d->logCount++;
}

// Same-instant rule: two data-register accesses with no master-clock advance between them
// still take time on the chip.
void same_instant(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  // Takes 6 off the remaining busy count for such an access: from 10 the first repeat leaves 4,
  // and the next one ends the wait and raises rqm.
  if (h.lastAccessValid && h.lastAccessMaster == d->lastMaster && h.busy != 0) {
    if (h.busy <= 6) {
      h.busy = 0;
      d->rqm = 1;
    } else {
      h.busy -= 6;
    }
  }
  h.lastAccessMaster = d->lastMaster;
  h.lastAccessValid = 1;
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------

Dsp1 *dsp1_create(void) { return static_cast<Dsp1 *>(std::calloc(1, sizeof(Dsp1))); }

void dsp1_destroy(Dsp1 *dsp1) { std::free(dsp1); }

void dsp1_reset(Dsp1 *dsp1) {
  // Data RAM, loaded firmware and the choice between firmware and HLE survive a reset.
  if (!dsp1) return;
  clear_registers(dsp1);
  if (dsp1->hleActive) {
    dsp1_hle_reset_block(dsp1);
    set_hle_idle_status(dsp1);
  }
}

// ---- Ports -----------------------------------------------------------------------------

uint8_t dsp1_read(Dsp1 *dsp1, int select) {
  if (!dsp1) return 0;
  dsp1->hostReads++;
  // Reading the status has no effect on the handshake, so the host may poll it freely.
  if (select & 1) return status_byte(dsp1);
  if (dsp1->hleActive) {
    same_instant(dsp1);
    uint8_t v = dsp1_hle_read(dsp1);
    log_access(dsp1, v, false);
    return v;
  }
  // In byte mode a single access completes the transfer, so rqm drops at once.
  if (dsp1->drc) {
    dsp1->rqm = 0;
    return static_cast<uint8_t>(dsp1->dr);
  }
  // In word mode the low byte goes first and rqm stays up; the high byte then drops rqm and clears
  // drs for the next word.
  if (!dsp1->drs) {
    dsp1->drs = 1;
    return static_cast<uint8_t>(dsp1->dr);
  }
  dsp1->rqm = 0;
  dsp1->drs = 0;
  if (trace_on()) trace_end_stage(dsp1);
  return static_cast<uint8_t>(dsp1->dr >> 8);
}

void dsp1_write(Dsp1 *dsp1, int select, uint8_t byte) {
  if (!dsp1 || (select & 1)) return;
  dsp1->hostWrites++;
  if (dsp1->hleActive) {
    same_instant(dsp1);
    log_access(dsp1, byte, true);
    dsp1_hle_write(dsp1, byte);
    return;
  }
  if (dsp1->drc) {
    // A byte written in byte mode while the chip is asking counts as a command, and it restarts
    // the trace at stage 0. The test must come before rqm is cleared below.
    if (dsp1->rqm) {
      dsp1->commandCounts[byte]++;
      dsp1->traceCommand = byte;
      dsp1->traceStage = 0;
      dsp1->traceWordCount = 0;
    }
    dsp1->rqm = 0;
    dsp1->dr = static_cast<uint16_t>((dsp1->dr & 0xFF00) | byte);
    if (trace_on()) trace_end_stage(dsp1);
    return;
  }
  if (!dsp1->drs) {
    dsp1->drs = 1;
    dsp1->dr = static_cast<uint16_t>((dsp1->dr & 0xFF00) | byte);
    return;
  }
  dsp1->rqm = 0;
  dsp1->drs = 0;
  dsp1->dr = static_cast<uint16_t>(byte << 8 | (dsp1->dr & 0xFF));
  if (trace_on()) {
    // Both halves of dr are in place only now, so this is where an input word can be recorded.
    if (dsp1->traceWordCount < 7) dsp1->traceWords[dsp1->traceWordCount++] = dsp1->dr;
    trace_end_stage(dsp1);
  }
}

uint8_t dsp1_read_data_ram(Dsp1 *dsp1, uint32_t address) {
  if (!dsp1) return 0;
  // Data RAM is seen as 512 bytes, low byte first, and higher addresses wrap: address 3 is the
  // high byte of word 1, and 0x200 is address 0 again.
  uint16_t w = dsp1->dataRam[(address >> 1) & 0xFF];
  return static_cast<uint8_t>((address & 1) ? w >> 8 : w);
}

void dsp1_write_data_ram(Dsp1 *dsp1, uint32_t address, uint8_t byte) {
  if (!dsp1) return;
  uint16_t &w = dsp1->dataRam[(address >> 1) & 0xFF];
  w = (address & 1) ? static_cast<uint16_t>((w & 0x00FF) | byte << 8) : static_cast<uint16_t>((w & 0xFF00) | byte);
}

// ---- Core ------------------------------------------------------------------------------

void dsp1_ld(Dsp1 *dsp1, uint32_t word) { write_destination(dsp1, word & 0xF, static_cast<uint16_t>(word >> 6)); }

// The source is read once, before anything changes, and serves both the ALU and the move. The move
// comes after the ALU, so when both target the same accumulator the moved value stays while the
// flags describe the ALU result.
void dsp1_op(Dsp1 *dsp1, uint32_t word) {
  uint32_t dst = word & 0xF;
  uint16_t source = read_source(dsp1, (word >> 4) & 0xF);
  alu(dsp1, word, source);
  write_destination(dsp1, dst, source);
  // An explicit load of dp wins over the pointer step. The step wraps within the low four bits and
  // the high four are XORed with a field, so dp 0x2F with an increment and a field of 1 becomes
  // 0x30.
  if (dst != 4) {
    uint16_t low = dsp1->dp & 0xF;
    switch ((word >> 13) & 3) {
      case 1: low = (low + 1) & 0xF; break;
      case 2: low = (low - 1) & 0xF; break;
      case 3: low = 0; break;
      default: break;
    }
    uint16_t high = static_cast<uint16_t>((dsp1->dp & 0xF0) ^ (((word >> 9) & 0xF) << 4));
    dsp1->dp = static_cast<uint16_t>(high | low);
  }
  if (dst != 5 && (word & 0x100)) dsp1->rp = (dsp1->rp - 1) & 0x3FF;
}

void dsp1_execute(Dsp1 *dsp1) {
  uint32_t word = dsp1->program[dsp1->pc & 0x7FF] & 0xFFFFFF;
  // pc moves on before the instruction runs, so jumps simply overwrite it and calls save the
  // address that follows.
  dsp1->pc = (dsp1->pc + 1) & 0x7FF;
  switch (word >> 22) {
    case 0: dsp1_op(dsp1, word); break;
    case 1:
      // A return does a full operation first and pops the stack afterwards.
      dsp1_op(dsp1, word);
      dsp1->sp = (dsp1->sp - 1) & 0xF;
      dsp1->pc = dsp1->stack[dsp1->sp] & 0x7FF;
      break;
    case 2: jp(dsp1, word); break;
    default: dsp1_ld(dsp1, word); break;
  }
  // The product is refreshed after the instruction, so an operation that loads k or l still sees
  // the old m and n in its own ALU step; the next instruction sees the new ones.
  update_product(dsp1);
}

// ---- Clocking --------------------------------------------------------------------------

void dsp1_rebase_clock(Dsp1 *dsp1, uint64_t master) {
  if (!dsp1) return;
  // Moves the time base without running the chip. Cycles still owed are dropped, so a jump of the
  // master clock is not caught up.
  dsp1->lastMaster = master;
  dsp1->budget = 0;
  dsp1->remainder = 0;
}

void dsp1_sync(Dsp1 *dsp1, uint64_t master) {
  if (!dsp1 || dsp1->inSync) return;
  // Time that stands still or steps back runs nothing; the base follows it, so counting goes on
  // from the new time.
  if (master <= dsp1->lastMaster) {
    dsp1->lastMaster = master;
    return;
  }
  uint64_t delta = master - dsp1->lastMaster;
  dsp1->lastMaster = master;
  // Saturates instead of wrapping. The limit leaves room for the remainder, which is always below
  // kMasterHz here. Carrying the remainder over keeps many short syncs in step with one long one.
  uint64_t t = delta > (UINT64_MAX - kMasterHz) / DSP1_CLOCK_HZ ? UINT64_MAX : delta * DSP1_CLOCK_HZ + dsp1->remainder;
  uint64_t cycles = t / kMasterHz;
  dsp1->remainder = static_cast<uint32_t>(t % kMasterHz);
  if (dsp1->hleActive) {
    dsp1_hle_sync(dsp1, cycles);
    return;
  }
  // The cycle count is limited before the signed addition, so the sum cannot overflow; the next
  // line then limits the total.
  dsp1->budget += static_cast<int64_t>(cycles > static_cast<uint64_t>(kBudgetMax) ? kBudgetMax : cycles);
  if (dsp1->budget > kBudgetMax) dsp1->budget = kBudgetMax;
  if (dsp1->budget <= 0) return;
  // Set while instructions run, so a nested call returns at once and leaves lastMaster alone; the
  // time it would have added is counted by a later sync.
  dsp1->inSync = 1;
  int64_t allowed = dsp1->budget + 4096;
  const bool trace = trace_on();
  for (;;) {
    if (!dsp1->firmwareLoaded) {
      // Reached when neither firmware nor HLE is active, as before a firmware search. The message
      // appears once per chip, and the budget is dropped so it does not pile up.
      if (dsp1->missingMessages++ == 0)
        std::fputs(
            "[dsp1] firmware missing; DSP-1 will not execute. Set VIZAZUDIDE_DSP1_ROM or place dsp1b.rom/dsp1.rom "
            "nearby.\n",
            stderr);
      dsp1->budget = 0;
      break;
    }
    uint8_t rqmBefore = dsp1->rqm;
    dsp1_execute(dsp1);
    dsp1->instructions++;
    // A rise of rqm means the chip has finished the stage. The instruction that raised it is
    // already in the count.
    if (trace && !rqmBefore && dsp1->rqm) trace_report(dsp1);
    dsp1->budget--;
    allowed--;
    if (allowed <= 0) {
      if (s_guard_trips++ == 0) std::fputs("[dsp1] sync guard tripped; DSP is not converging\n", stderr);
      dsp1->budget = 0;
      break;
    }
    if (dsp1->budget <= 0) break;
  }
  dsp1->inSync = 0;
}

// ---- Firmware --------------------------------------------------------------------------

int dsp1_load_firmware_bytes(Dsp1 *dsp1, const uint8_t *bytes, size_t size, const char *name) {
  if (!dsp1 || !bytes) return 0;
  if (size != DSP1_FIRMWARE_SIZE) {
    // The reported size is capped at one byte over the image, which is also the most the file
    // loader reads, so longer input shows as 8193.
    std::fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", name ? name : "(memory)",
                 static_cast<unsigned>(size > DSP1_FIRMWARE_SIZE ? DSP1_FIRMWARE_SIZE + 1 : size));
    return 0;
  }
  // Reads the first program word in both byte orders. A dump starting 00 C0 97 is little-endian,
  // one starting 97 C0 00 is reversed. Otherwise the top two bits decide: set in byte 0 but not in
  // byte 2 means reversed, and anything else is taken as little-endian.
  uint32_t le = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
  uint32_t be = bytes[0] << 16 | bytes[1] << 8 | bytes[2];
  bool little;
  if (le == 0x97C000)
    little = true;
  else if (be == 0x97C000)
    little = false;
  else if ((bytes[0] & 0xC0) == 0xC0 && (bytes[2] & 0xC0) != 0xC0)
    little = false;
  else
    little = true;
  for (uint32_t k = 0; k < DSP1_PROGRAM_WORDS; k++) {
    const uint8_t *p = bytes + 3 * k;
    dsp1->program[k] = little ? (p[0] | p[1] << 8 | p[2] << 16) : (p[0] << 16 | p[1] << 8 | p[2]);
  }
  for (uint32_t k = 0; k < DSP1_DATA_ROM_WORDS; k++) {
    // The data ROM follows 2048 program words of 3 bytes each, hence the offset 6144.
    const uint8_t *p = bytes + 6144 + 2 * k;
    dsp1->dataRom[k] = static_cast<uint16_t>(little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]));
  }
  // Firmware replaces HLE, so the two are never active together. Rejected input returns earlier
  // and leaves the loaded program untouched.
  dsp1->firmwareLoaded = 1;
  dsp1->hleActive = 0;
  clear_registers(dsp1);
  std::fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", name ? name : "(memory)", little ? "ares" : "reversed");
  return 1;
}

int dsp1_load_firmware_file(Dsp1 *dsp1, const char *path) {
  if (!dsp1 || !path) return 0;
  // Only a regular file: a FIFO or a device at a candidate's name is passed over at once.
  KvInputFile f;
  const KvReadStatus st = f.Open(path);
  if (st != KvReadStatus::Ok) {
    // Missing files are passed over silently, since the search tries many names; other failures
    // are reported.
    if (st != KvReadStatus::Missing) std::fprintf(stderr, "[dsp1] %s %s - ignoring\n", path, KvReadStatusText(st));
    return 0;
  }
  // One byte more than the image tells a long file from an exact one.
  uint8_t buf[DSP1_FIRMWARE_SIZE + 1];
  const size_t got = static_cast<size_t>(f.Size() < sizeof buf ? f.Size() : sizeof buf);
  if (!f.ReadAt(0, buf, got)) {
    std::fprintf(stderr, "[dsp1] %s cannot be read - ignoring\n", path);
    return 0;
  }
  return dsp1_load_firmware_bytes(dsp1, buf, got, path);
}

// Tries the path from the environment, then the names relative to the working directory, then the
// ROM's directory; the first image accepted wins. A result of 0 for a valid chip means that HLE
// took over, not that the chip is unusable.
int dsp1_load_firmware(Dsp1 *dsp1, const char *romPath) {
  if (!dsp1) return 0;
  dsp1->firmwareLoaded = 0;
  dsp1->hleActive = 0;
  const char *env = KV_SWITCH_TEXT("VIZAZUDIDE_DSP1_ROM");
  if (env && *env && dsp1_load_firmware_file(dsp1, env)) return 1;
  static const char *const kNames[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin",
                                       "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
  for (const char *name : kNames)
    if (dsp1_load_firmware_file(dsp1, name)) return 1;
  if (romPath && *romPath && std::strlen(romPath) <= 1003) {
    std::string p(romPath);
    size_t cut = p.find_last_of("/\\");
    // The separator stays in dir so that a name can be appended directly. A ROM path without one
    // gives an empty dir, which means the working directory again.
    std::string dir = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
    // Only the first three names are tried beside the ROM, not those under firmware/.
    for (int k = 0; k < 3; k++)
      if (dsp1_load_firmware_file(dsp1, (dir + kNames[k]).c_str())) return 1;
  }
  // Has to be set before the reset, which prepares the HLE block and idle status only when HLE is
  // active.
  dsp1->hleActive = 1;
  dsp1_reset(dsp1);
  std::fputs(
      "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and request firmware.\n",
      stderr);
  return 0;
}

// ---- Saved state -----------------------------------------------------------------------

void dsp1_saveload(Dsp1 *dsp1, SaveLoadInterface *sli) {
  // One path serves saving and loading: each block is packed, passed through the interface and
  // unpacked again. The order and offsets are the file format. The program, the firmware or HLE
  // choice and lastMaster are not stored, so the caller has to restore those.
  if (!dsp1 || !sli) return;
  uint8_t ram[512];
  for (uint32_t k = 0; k < DSP1_DATA_RAM_WORDS; k++) put16(ram + 2 * k, dsp1->dataRam[k]);
  saveload_bytes(sli, ram, sizeof ram);
  for (uint32_t k = 0; k < DSP1_DATA_RAM_WORDS; k++) dsp1->dataRam[k] = get16(ram + 2 * k);

  // Zeroed first so that bytes no field fills are written as 0.
  uint8_t r[DSP1_REGISTER_BLOCK_SIZE] = {};
  for (int k = 0; k < 16; k++) put16(r + 2 * k, dsp1->stack[k]);
  put16(r + 32, dsp1->pc);
  put16(r + 34, dsp1->rp);
  put16(r + 36, dsp1->dp);
  r[38] = dsp1->sp;
  const uint16_t words[11] = {dsp1->si,
                              dsp1->so,
                              static_cast<uint16_t>(dsp1->k),
                              static_cast<uint16_t>(dsp1->l),
                              static_cast<uint16_t>(dsp1->m),
                              static_cast<uint16_t>(dsp1->n),
                              static_cast<uint16_t>(dsp1->a),
                              static_cast<uint16_t>(dsp1->b),
                              dsp1->tr,
                              dsp1->trb,
                              dsp1->dr};
  for (int k = 0; k < 11; k++) put16(r + 40 + 2 * k, words[k]);
  // The position in this table is the position in the file, from byte 62 of the block, so entries
  // must not be reordered.
  uint8_t *const status[13] = {&dsp1->p0,  &dsp1->p1,   &dsp1->ei,   &dsp1->sic, &dsp1->soc,
                               &dsp1->drc, &dsp1->dma,  &dsp1->drs,  &dsp1->usf0, &dsp1->usf1,
                               &dsp1->rqm, &dsp1->siack, &dsp1->soack};
  for (int k = 0; k < 13; k++) r[62 + k] = *status[k];
  saveload_bytes(sli, r, sizeof r);
  // Loaded values are cut to their register widths, as the core does, so a bad file cannot leave a
  // pointer out of range.
  for (int k = 0; k < 16; k++) dsp1->stack[k] = get16(r + 2 * k) & 0x7FF;
  dsp1->pc = get16(r + 32) & 0x7FF;
  dsp1->rp = get16(r + 34) & 0x3FF;
  dsp1->dp = get16(r + 36) & 0xFF;
  dsp1->sp = r[38] & 0xF;
  dsp1->si = get16(r + 40);
  dsp1->so = get16(r + 42);
  dsp1->k = static_cast<int16_t>(get16(r + 44));
  dsp1->l = static_cast<int16_t>(get16(r + 46));
  dsp1->m = static_cast<int16_t>(get16(r + 48));
  dsp1->n = static_cast<int16_t>(get16(r + 50));
  dsp1->a = static_cast<int16_t>(get16(r + 52));
  dsp1->b = static_cast<int16_t>(get16(r + 54));
  dsp1->tr = get16(r + 56);
  dsp1->trb = get16(r + 58);
  dsp1->dr = get16(r + 60);
  for (int k = 0; k < 13; k++) *status[k] = bit01(r[62 + k]);

  uint8_t fa[6], fb[6];
  std::memcpy(fa, dsp1->flagsA, 6);
  std::memcpy(fb, dsp1->flagsB, 6);
  saveload_bytes(sli, fa, 6);
  saveload_bytes(sli, fb, 6);
  for (int k = 0; k < 6; k++) {
    dsp1->flagsA[k] = bit01(fa[k]);
    dsp1->flagsB[k] = bit01(fb[k]);
  }

  uint8_t budget[8];
  put64(budget, static_cast<uint64_t>(dsp1->budget));
  saveload_bytes(sli, budget, sizeof budget);
  dsp1->budget = clamp_budget(static_cast<int64_t>(get64(budget)));

  uint8_t rem[4];
  put32(rem, dsp1->remainder);
  saveload_bytes(sli, rem, sizeof rem);
  // Keeps the remainder below kMasterHz, which the overflow limit in dsp1_sync depends on.
  dsp1->remainder = get32(rem) % static_cast<uint32_t>(kMasterHz);

  uint8_t hle[DSP1_HLE_BLOCK_SIZE];
  dsp1_hle_pack(&dsp1->hle, hle);
  saveload_bytes(sli, hle, sizeof hle);
  dsp1_hle_unpack(&dsp1->hle, hle);
}

// Looks at a block without changing a chip, at the offsets dsp1_saveload writes. Flag bytes are
// not checked because loading reduces them to 0 or 1.
const char *dsp1_check_saved(const uint8_t *block, size_t size) {
  if (size != DSP1_SAVE_SIZE) return "DSP-1 block has the wrong length";
  if (!block) return "DSP-1 block missing";
  const uint8_t *r = block + 512;
  if (get16(r + 32) > 0x7FF) return "DSP-1 program counter beyond 11 bits";
  if (get16(r + 34) > 0x3FF) return "DSP-1 data ROM pointer beyond 10 bits";
  if (get16(r + 36) > 0xFF) return "DSP-1 data RAM pointer beyond 8 bits";
  if (r[38] > 0xF) return "DSP-1 stack pointer beyond 4 bits";
  for (int k = 0; k < 16; k++)
    if (get16(r + 2 * k) > 0x7FF) return "DSP-1 stack entry beyond 11 bits";
  // Skips the two sets of six flags. The budget takes 8 bytes and the remainder 4, so the HLE
  // block starts at tail + 12.
  const uint8_t *tail = r + DSP1_REGISTER_BLOCK_SIZE + 12;
  auto budget = static_cast<int64_t>(get64(tail));
  if (budget > kBudgetMax || budget < kBudgetMin) return "DSP-1 cycle budget out of range";
  if (get32(tail + 8) >= kMasterHz) return "DSP-1 clock remainder out of range";
  return dsp1_hle_check_block(tail + 12);
}

// ---- Getters ---------------------------------------------------------------------------

uint32_t dsp1_firmware_loaded(Dsp1 *dsp1) { return dsp1 ? dsp1->firmwareLoaded : 0; }
uint32_t dsp1_hle_active(Dsp1 *dsp1) { return dsp1 ? dsp1->hleActive : 0; }
// Derived from the current phase rather than a flag of its own, so it goes back to 0 as soon as
// the phase changes.
uint32_t dsp1_hle_failed(Dsp1 *dsp1) { return dsp1 && dsp1->hle.phase == DSP1_HLE_STOPPED ? 1 : 0; }
uint32_t dsp1_hle_failed_command(Dsp1 *dsp1) { return dsp1 ? dsp1->hle.failedCommand : 0; }
uint64_t dsp1_instructions_executed(Dsp1 *dsp1) { return dsp1 ? dsp1->instructions : 0; }
uint64_t dsp1_host_reads(Dsp1 *dsp1) { return dsp1 ? dsp1->hostReads : 0; }
uint64_t dsp1_host_writes(Dsp1 *dsp1) { return dsp1 ? dsp1->hostWrites : 0; }
uint64_t dsp1_command_count(Dsp1 *dsp1, uint8_t byte) { return dsp1 ? dsp1->commandCounts[byte] : 0; }
