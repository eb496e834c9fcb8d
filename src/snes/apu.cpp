// The APU: the timers, the port queue and its stamps, init, reset and save, the I/O
// registers, and running to a cycle, a guest time or an empty queue.
#include "snes/apu.h"

#include <cstdlib>
#include <cstring>

#include "snes/audio_trace.h"
#include "snes/dsp.h"
#include "snes/spc.h"

// The IPL boot program: waits for the CPU's $CC handshake on port 0, then receives blocks of
// bytes (address on ports 2/3, data on port 1, counter on port 0) and finally jumps to the
// address the CPU gives with a zero in port 1. Reset vector $FFC0 in the last two bytes.
const uint8_t bootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

constexpr size_t kBlockRam = 0;
constexpr size_t kBlockRomReadable = 65536;
constexpr size_t kBlockDspAdr = 65537;
constexpr size_t kBlockCycles32 = 65540;
constexpr size_t kBlockInPorts = 65544;
constexpr size_t kBlockRamRegs = 65548;
constexpr size_t kBlockOutPorts = 65550;
constexpr size_t kBlockTimers = 65554;
constexpr size_t kBlockCpuCyclesLeft = 65569;
static_assert(kBlockTimers + 3 * 5 == kBlockCpuCyclesLeft);
static_assert(kBlockCpuCyclesLeft + 1 + 6 == APU_SAVE_SIZE);

ApuTimer *timer(Apu *apu, int t) {
  return t == 0 ? &apu->timer0 : t == 1 ? &apu->timer1 : &apu->timer2;
}

void clearQueueAndAnchor(Apu *apu) {
  apu->queueRead = apu->queueWrite = 0;
  apu->anchorValid = 0;
  apu->anchorGuest = apu->anchorApu = 0;
  apu->lastGuest = apu->lastDue = 0;
}

void applyPort(Apu *apu, int port, uint8_t val) {
  apu->inPorts[port & 3] = val;
  audio_trace_on_cpu_port_apply(port & 3, val);
}

inline void tickTimer(ApuTimer *t, uint8_t period) {
  if (t->divider == 0) {
    t->divider = period;
    if (t->enabled) {
      // The counter is 8 bits wide, so a target of 0 is reached after 256 ticks.
      t->counter++;
      if (t->counter == t->target) {
        t->counter = 0;
        t->out = (t->out + 1) & 15;
      }
    }
  }
  t->divider--;
}

}  // namespace

Apu *apu_init(void) {
  auto *apu = static_cast<Apu *>(std::calloc(1, sizeof(Apu)));
  if (!apu) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu);
  if (!apu->spc || !apu->dsp) {
    apu_free(apu);
    return nullptr;
  }
  clearQueueAndAnchor(apu);
  return apu;
}

void apu_free(Apu *apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  std::free(apu);
}

void apu_reset(Apu *apu) {
  apu->romReadable = 1;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  std::memset(apu->ram, 0, sizeof apu->ram);
  apu->dspAdr = 0;
  apu->cycles32 = 0;
  std::memset(apu->inPorts, 0, sizeof apu->inPorts);
  std::memset(apu->outPorts, 0, sizeof apu->outPorts);
  std::memset(apu->ramRegs, 0, sizeof apu->ramRegs);
  for (int t = 0; t < 3; t++) *timer(apu, t) = ApuTimer{};
  apu->cpuCyclesLeft = 7;
  clearQueueAndAnchor(apu);
  apu->apuCycles = 0;
}

void apu_saveload(Apu *apu, SaveLoadInterface *sli) {
  // The block is written field by field into a buffer of its fixed layout, transferred, and
  // read back the same way: saving leaves the record unchanged, loading fills it.
  static_assert(sizeof(apu->ram) == 65536);
  auto *buf = static_cast<uint8_t *>(std::calloc(1, APU_SAVE_SIZE));
  if (!buf) std::abort();
  std::memcpy(buf + kBlockRam, apu->ram, 65536);
  buf[kBlockRomReadable] = apu->romReadable;
  buf[kBlockDspAdr] = apu->dspAdr;
  for (int k = 0; k < 4; k++) buf[kBlockCycles32 + k] = static_cast<uint8_t>(apu->cycles32 >> (8 * k));
  std::memcpy(buf + kBlockInPorts, apu->inPorts, 4);
  std::memcpy(buf + kBlockRamRegs, apu->ramRegs, 2);
  std::memcpy(buf + kBlockOutPorts, apu->outPorts, 4);
  for (int t = 0; t < 3; t++) {
    const ApuTimer *tm = timer(apu, t);
    uint8_t *p = buf + kBlockTimers + 5 * t;
    p[0] = tm->divider;
    p[1] = tm->counter;
    p[2] = tm->target;
    p[3] = tm->out;
    p[4] = tm->enabled;
  }
  buf[kBlockCpuCyclesLeft] = apu->cpuCyclesLeft;

  saveload_bytes(sli, buf, APU_SAVE_SIZE);

  std::memcpy(apu->ram, buf + kBlockRam, 65536);
  apu->romReadable = buf[kBlockRomReadable] ? 1 : 0;
  apu->dspAdr = buf[kBlockDspAdr];
  apu->cycles32 = 0;
  for (int k = 0; k < 4; k++) apu->cycles32 |= static_cast<uint32_t>(buf[kBlockCycles32 + k]) << (8 * k);
  std::memcpy(apu->inPorts, buf + kBlockInPorts, 4);
  std::memcpy(apu->ramRegs, buf + kBlockRamRegs, 2);
  std::memcpy(apu->outPorts, buf + kBlockOutPorts, 4);
  for (int t = 0; t < 3; t++) {
    ApuTimer *tm = timer(apu, t);
    const uint8_t *p = buf + kBlockTimers + 5 * t;
    tm->divider = p[0];
    tm->counter = p[1];
    tm->target = p[2];
    tm->out = p[3] & 15;
    tm->enabled = p[4] ? 1 : 0;
  }
  apu->cpuCyclesLeft = buf[kBlockCpuCyclesLeft];
  std::free(buf);

  dsp_saveload(apu->dsp, sli);
  spc_saveload(apu->spc, sli);
}

uint8_t apu_cpuRead(Apu *apu, uint16_t adr) {
  if ((adr & 0xFFF0) == 0x00F0) {
    switch (adr) {
      case 0xF2: return apu->dspAdr;
      case 0xF3: return dsp_read(apu->dsp, apu->dspAdr & 0x7F);
      case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
        uint8_t v = apu->inPorts[adr - 0xF4];
        audio_trace_on_spc_port_read(adr - 0xF4, v);
        return v;
      }
      case 0xF8: case 0xF9: return apu->ramRegs[adr - 0xF8];
      case 0xFD: case 0xFE: case 0xFF: {
        ApuTimer *t = timer(apu, adr - 0xFD);
        uint8_t v = t->out;
        t->out = 0;
        return v;
      }
      default: return 0;  // $F0, $F1, $FA-$FC
    }
  }
  if (adr >= 0xFFC0 && apu->romReadable) return bootRom[adr - 0xFFC0];
  return apu->ram[adr];
}

void apu_cpuWrite(Apu *apu, uint16_t adr, uint8_t val) {
  if ((adr & 0xFFF0) == 0x00F0) {
    switch (adr) {
      case 0xF1:
        for (int t = 0; t < 3; t++) {
          ApuTimer *tm = timer(apu, t);
          uint8_t on = (val >> t) & 1;
          if (!tm->enabled && on) {
            tm->counter = 0;
            tm->out = 0;
          }
          tm->enabled = on;
        }
        if (val & 0x10) apu->inPorts[0] = apu->inPorts[1] = 0;
        if (val & 0x20) apu->inPorts[2] = apu->inPorts[3] = 0;
        apu->romReadable = val >> 7;
        break;
      case 0xF2: apu->dspAdr = val; break;
      case 0xF3:
        if (apu->dspAdr < 0x80) dsp_write(apu->dsp, apu->dspAdr, val);
        break;
      case 0xF4: case 0xF5: case 0xF6: case 0xF7:
        apu->outPorts[adr - 0xF4] = val;
        audio_trace_on_spc_port_write(adr - 0xF4, val);
        break;
      case 0xF8: case 0xF9: apu->ramRegs[adr - 0xF8] = val; break;
      case 0xFA: case 0xFB: case 0xFC: timer(apu, adr - 0xFA)->target = val; break;
      default: break;  // $F0, $FD-$FF
    }
  }
  // Every write also lands in audio RAM, registers and the boot-ROM range included.
  apu->ram[adr] = val;
}

void apu_cycle(Apu *apu) {
  while (apu->queueRead != apu->queueWrite) {
    const ApuPortWrite &e = apu->portQueue[apu->queueRead % APU_PORT_QUEUE_SIZE];
    if (e.due > apu->apuCycles) break;
    applyPort(apu, e.port, e.value);
    apu->queueRead++;
  }
  if (apu->cpuCyclesLeft == 0) {
    int c = spc_runOpcode(apu->spc);
    apu->cpuCyclesLeft = static_cast<uint8_t>(c - 1);
  } else {
    apu->cpuCyclesLeft--;
  }
  if ((apu->cycles32 & 31) == 0) dsp_cycle(apu->dsp);
  tickTimer(&apu->timer0, 128);
  tickTimer(&apu->timer1, 128);
  tickTimer(&apu->timer2, 16);
  apu->cycles32++;
  apu->apuCycles++;
}

namespace {

// k calls of tickTimer in one go.
inline void tickTimerN(ApuTimer *t, uint8_t period, uint32_t k) {
  while (k) {
    if (t->divider == 0) {
      tickTimer(t, period);
      k--;
      continue;
    }
    const uint32_t s = k < t->divider ? k : t->divider;
    t->divider = static_cast<uint8_t>(t->divider - s);
    k -= s;
  }
}

// k clocks in which the SPC700 starts nothing: the timers and the clock counters move on.
inline void advanceClocks(Apu *apu, uint32_t k) {
  tickTimerN(&apu->timer0, 128, k);
  tickTimerN(&apu->timer1, 128, k);
  tickTimerN(&apu->timer2, 16, k);
  apu->cycles32 += k;
  apu->apuCycles += k;
}

// Whether the SPC700 is parked on a BRA to itself whose two bytes are plain RAM (no I/O
// register, no boot ROM) and has already run it once: every further start of it only
// sets the instruction's count again, so clocks up to the next S-DSP step or port write
// can be counted in bulk.
inline bool spcParked(const Apu *apu) {
  const Spc *spc = apu->spc;
  const uint16_t pc = spc->pc;
  return !spc->stopped && spc->cyclesUsed == cyclesPerOpcode[0x2F] && pc >= 0x0100 && pc < 0xFFBF &&
         apu->ram[pc] == 0x2F && apu->ram[pc + 1] == 0xFE;
}

}  // namespace

void apu_runCycles(Apu *apu, uint64_t n) {
  while (n > 0) {
    // A clock with work of its own (a queued port write, an SPC700 instruction starting, an
    // S-DSP step) runs as one; the plain clocks up to the next of those only count down the
    // SPC700's instruction, the timers and the clock counters.
    const uint32_t phase = apu->cycles32 & 31;
    if (apu->cpuCyclesLeft == 0 && phase != 0 && apu->queueRead == apu->queueWrite && spcParked(apu)) {
      // A parked SPC700 restarts its BRA every `period` clocks: after k clocks from a start
      // its count is (-k) mod period, whatever number of starts fell in between.
      const uint32_t period = cyclesPerOpcode[0x2F];
      uint32_t k = 32 - phase;
      if (k > n) k = static_cast<uint32_t>(n);
      apu->cpuCyclesLeft = static_cast<uint8_t>((period - k % period) % period);
      advanceClocks(apu, k);
      n -= k;
      continue;
    }
    if (apu->queueRead != apu->queueWrite || apu->cpuCyclesLeft == 0 || phase == 0) {
      apu_cycle(apu);
      n--;
      continue;
    }
    uint32_t k = apu->cpuCyclesLeft;
    if (k > 32 - phase) k = 32 - phase;
    if (k > n) k = static_cast<uint32_t>(n);
    apu->cpuCyclesLeft = static_cast<uint8_t>(apu->cpuCyclesLeft - k);
    advanceClocks(apu, k);
    n -= k;
  }
}

void apu_writePortNow(Apu *apu, int port, uint8_t val) { applyPort(apu, port, val); }

bool apu_schedulePortWrite(Apu *apu, int port, uint8_t val, uint64_t guestTime) {
  if (apu->queueWrite - apu->queueRead >= APU_PORT_QUEUE_SIZE) return false;
  if (!apu->anchorValid || guestTime < apu->lastGuest) {
    apu->anchorValid = 1;
    apu->anchorGuest = guestTime;
    apu->anchorApu = apu->apuCycles;
  }
  uint64_t due = guestTime - apu->anchorGuest + apu->anchorApu;
  // guestTime >= anchorGuest here: the anchor is never later than the last queued time.
  if (guestTime < apu->anchorGuest || due < apu->apuCycles) {
    apu->anchorGuest = guestTime;
    apu->anchorApu = apu->apuCycles;
    due = apu->apuCycles;
  }
  if (due < apu->lastDue) due = apu->lastDue;
  ApuPortWrite &e = apu->portQueue[apu->queueWrite % APU_PORT_QUEUE_SIZE];
  e.due = due;
  e.port = static_cast<uint8_t>(port & 3);
  e.value = val;
  std::memset(e.spare, 0, sizeof e.spare);
  apu->queueWrite++;
  apu->lastGuest = guestTime;
  apu->lastDue = due;
  return true;
}

bool apu_runToGuestCycle(Apu *apu, uint64_t guestTime, uint64_t budget) {
  if (!apu->anchorValid || guestTime < apu->anchorGuest) return true;
  uint64_t target = guestTime - apu->anchorGuest + apu->anchorApu;
  if (target < apu->lastDue) target = apu->lastDue;
  for (;;) {
    bool writeDue = apu->queueRead != apu->queueWrite &&
                    apu->portQueue[apu->queueRead % APU_PORT_QUEUE_SIZE].due <= target;
    if (!writeDue && apu->apuCycles >= target) return true;
    if (budget == 0) return false;
    apu_cycle(apu);
    budget--;
  }
}

void apu_clearPortQueue(Apu *apu) { clearQueueAndAnchor(apu); }

uint32_t apu_portQueueDepth(const Apu *apu) { return apu->queueWrite - apu->queueRead; }

bool apu_runUntilPortQueueEmpty(Apu *apu, uint64_t budget) {
  while (apu->queueRead != apu->queueWrite) {
    if (budget == 0) return false;
    apu_cycle(apu);
    budget--;
  }
  return true;
}

bool apu_waitForTransferReady(Apu *apu, int port, uint8_t val, uint64_t budget) {
  for (;;) {
    apu->inPorts[port & 3] = val;
    if (apu->outPorts[0] == 0xAA && apu->outPorts[1] == 0xBB) return true;
    if (budget == 0) return false;
    apu_cycle(apu);
    budget--;
  }
}

bool apu_finishHleTransfer(Apu *apu, uint16_t address, uint64_t budget) {
  apu->inPorts[2] = static_cast<uint8_t>(address);
  apu->inPorts[3] = static_cast<uint8_t>(address >> 8);
  apu->inPorts[1] = 0;
  apu->inPorts[0] = 0xCC;
  while (apu->outPorts[0] != 0xCC) {
    if (budget == 0) return false;
    apu_cycle(apu);
    budget--;
  }
  std::memset(apu->inPorts, 0, sizeof apu->inPorts);
  return true;
}
