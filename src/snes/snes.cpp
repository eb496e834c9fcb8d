// Machine record, reset, the save chain and the CPU-side APU catch-up.
#include "snes/snes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "snes/apu.h"
#include "snes/audio_trace.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/le_bytes.h"

// Builds and resets the machine record, saves and restores it through one walk over its devices,
// and runs the APU cycles the CPU side owes. A save or load first walks with a staging stream that
// holds a copy of each transfer; if an incoming byte differs from the machine's own, the copies
// are checked and a second walk applies them. The chain version is shared state and must be the
// same when a stream is written and when it is read. Deferred APU cycles run before the walk
// because the walk does not transfer apuPending.
Snes *g_snes;
uint32_t g_interp_apu_driving;

static uint32_t s_saveload_version = SNES_SAVELOAD_VERSION;
uint64_t g_snes_catchup_calls;
uint64_t g_snes_catchup_cycles;

// ---- Record lifetime -------------------------------------------------------------------

void snes_free(Snes *snes) {
  // snes_init also calls this on a half-built record, where calloc left the devices not yet made
  // as null. The work RAM is not freed here because the caller owns it.
  if (!snes) return;
  if (snes->cpu) cpu_free(snes->cpu);
  if (snes->apu) apu_free(snes->apu);
  if (snes->dma) dma_free(snes->dma);
  if (snes->ppu) ppu_free(snes->ppu);
  cart_free(snes->cart);
  std::free(snes);
}

static void beam_source(void *user, uint16_t *hPos, uint16_t *vPos) {
  const auto *snes = static_cast<const Snes *>(user);
  *hPos = snes->hPos;
  *vPos = snes->vPos;
}

Snes *snes_init(uint8_t *wram) {
  // The zero fill gives a start value to fields that snes_reset leaves alone, such as masterClock,
  // the joypad words and the interrupt counters.
  auto *snes = static_cast<Snes *>(std::calloc(1, sizeof(Snes)));
  if (!snes) return nullptr;
  snes->wram = wram;
  snes->cpu = cpu_init();
  snes->apu = apu_init();
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init();
  snes->cart = cart_init(snes);
  if (!snes->cpu || !snes->apu || !snes->dma || !snes->ppu || !snes->cart) {
    snes_free(snes);
    return nullptr;
  }
  // The PPU's counter latch ($2137, or $4201 bit 7 falling) reads this machine's beam.
  ppu_setBeamSource(snes->ppu, beam_source, snes);
  snes_buildReadMap(snes);
  return snes;
}

// A reset keeps masterClock, the host's joypad words and the interrupt statistics; work RAM
// survives too unless clearWram is set.
void snes_reset(Snes *snes, int clearWram) {
  cart_reset(snes->cart);
  cpu_reset(snes->cpu);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  if (clearWram && snes->wram) std::memset(snes->wram, 0, SNES_WRAM_SIZE);
  snes->wramPort = 0;
  snes->hPos = snes->vPos = 0;
  snes->apuCatchup = 0.0;
  // Deferred cycles are dropped rather than run, since they belong to the APU state that was just
  // reset.
  snes->apuPending = 0;
  snes->hIrqEnabled = snes->vIrqEnabled = snes->nmiEnabled = 0;
  // 511 is out of reach for both timers: 511 * 4 = 2044 lies past the last clock of a line, 1363,
  // and the last line is 261.
  snes->hTimer = snes->vTimer = 0x1FF;
  snes->inNmi = snes->inIrq = 0;
  snes->joyStrobe = 0;
  snes->joyIndex1 = snes->joyIndex2 = 0;
  snes->joyLatch1 = snes->joyLatch2 = 0;
  snes->inVblank = 0;
  snes->autoJoyEnabled = 0;
  snes->autoJoyTimer = 0;
  snes->ppuLatch = 0;
  // The start values agree with each other: 0xFF * 0xFF = 0xFE01, and below 0xFFFF / 0xFF =
  // 0x0101.
  snes->multiplyA = 0xFF;
  snes->multiplyResult = 0xFE01;
  snes->divideA = 0xFFFF;
  snes->divideResult = 0x0101;
}

// ---- Timing block (96 bytes, little-endian) --------------------------------------------

namespace {

using namespace kvle;
// The bits are copied into the double because reading them through a cast pointer would break the
// aliasing rules.
double get_double(const uint8_t *p) {
  uint64_t bits = get64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// These offsets are the stored format, so moving one makes existing states unreadable. The gaps,
// such as bytes 4-7 and 60-79, carry nothing and are written as zero.
enum TimingOffset {
  kHPos = 0, kVPos = 2, kApuCatchup = 8, kHIrqEnabled = 16, kVIrqEnabled = 17, kNmiEnabled = 18,
  kHTimer = 20, kVTimer = 22, kInNmi = 24, kInIrq = 25, kIrqCount = 28, kIrqMissedFrames = 32,
  kIrqMissedVTimer = 36, kIrqFiredThisFrame = 38, kIrqLateCount = 40, kIrqLateKey = 44,
  kIrqLateLine = 48, kIrqLateBy = 50, kVTimerBehindCount = 52, kVTimerBehindValue = 56,
  kVTimerBehindLine = 58, kInVblank = 80, kAutoJoyEnabled = 81, kAutoJoyTimer = 82, kPpuLatch = 84,
  kMultiplyA = 85, kMultiplyResult = 86, kDivideA = 88, kDivideResult = 90,
};
// The last field ends at 92 and four spare bytes fill the block up to 96.
static_assert(kDivideResult + 2 + 4 == SNES_TIMING_SIZE, "timing block is 96 bytes");

// The check demands 0 or 1 in these bytes, and the restore masks the same fields to one bit. A new
// flag belongs in both places.
constexpr int kTimingFlags[] = {kHIrqEnabled, kVIrqEnabled, kNmiEnabled, kInNmi, kInIrq,
                                kIrqFiredThisFrame, kInVblank, kAutoJoyEnabled, kPpuLatch};

}  // namespace

void snes_timing_serialize(const Snes *snes, uint8_t out[SNES_TIMING_SIZE]) {
  // Clearing first gives the gaps a fixed value, so equal machines produce equal blocks.
  std::memset(out, 0, SNES_TIMING_SIZE);
  put16(out + kHPos, snes->hPos);
  put16(out + kVPos, snes->vPos);
  uint64_t bits;
  std::memcpy(&bits, &snes->apuCatchup, sizeof bits);
  put64(out + kApuCatchup, bits);
  out[kHIrqEnabled] = snes->hIrqEnabled;
  out[kVIrqEnabled] = snes->vIrqEnabled;
  out[kNmiEnabled] = snes->nmiEnabled;
  put16(out + kHTimer, snes->hTimer);
  put16(out + kVTimer, snes->vTimer);
  out[kInNmi] = snes->inNmi;
  out[kInIrq] = snes->inIrq;
  put32(out + kIrqCount, snes->irqCount);
  put32(out + kIrqMissedFrames, snes->irqMissedFrames);
  put16(out + kIrqMissedVTimer, snes->irqMissedVTimer);
  out[kIrqFiredThisFrame] = snes->irqFiredThisFrame;
  put32(out + kIrqLateCount, snes->irqLateCount);
  put32(out + kIrqLateKey, snes->irqLateKey);
  put16(out + kIrqLateLine, snes->irqLateLine);
  put16(out + kIrqLateBy, snes->irqLateBy);
  put32(out + kVTimerBehindCount, snes->vTimerBehindCount);
  put16(out + kVTimerBehindValue, snes->vTimerBehindValue);
  put16(out + kVTimerBehindLine, snes->vTimerBehindLine);
  out[kInVblank] = snes->inVblank;
  out[kAutoJoyEnabled] = snes->autoJoyEnabled;
  put16(out + kAutoJoyTimer, snes->autoJoyTimer);
  out[kPpuLatch] = snes->ppuLatch;
  out[kMultiplyA] = snes->multiplyA;
  put16(out + kMultiplyResult, snes->multiplyResult);
  put16(out + kDivideA, snes->divideA);
  put16(out + kDivideResult, snes->divideResult);
}

const char *snes_timing_check(const uint8_t in[SNES_TIMING_SIZE]) {
  if (get16(in + kHPos) >= SNES_LINE_CLOCKS) return "beam position hPos out of range";
  if (get16(in + kVPos) >= SNES_FRAME_LINES) return "beam line vPos out of range";
  double owed = get_double(in + kApuCatchup);
  // NaN and infinity fail the finite test. A negative zero passes, and the restore turns it into
  // plain 0.0.
  if (!std::isfinite(owed) || owed < 0.0) return "APU catch-up is not a finite non-negative number";
  for (int off : kTimingFlags)
    if (in[off] > 1) return "timing flag byte is not 0 or 1";
  if (get16(in + kHTimer) > 0x1FF || get16(in + kVTimer) > 0x1FF) return "H/V timer beyond 9 bits";
  if (get16(in + kAutoJoyTimer) > SNES_AUTOJOY_CLOCKS) return "auto-joypad timer out of range";
  return nullptr;
}

void snes_timing_deserialize(Snes *snes, const uint8_t in[SNES_TIMING_SIZE]) {
  // Masked and clamped as well, for callers that skip the check.
  uint16_t h = get16(in + kHPos), v = get16(in + kVPos);
  // An hPos of 1364 or more becomes 1363, the last clock of the line, so code that subtracts it
  // from the line length still gets at least 1.
  snes->hPos = h < SNES_LINE_CLOCKS ? h : static_cast<uint16_t>(SNES_LINE_CLOCKS - 1);
  snes->vPos = v < SNES_FRAME_LINES ? v : static_cast<uint16_t>(SNES_FRAME_LINES - 1);
  double owed = get_double(in + kApuCatchup);
  snes->apuCatchup = (std::isfinite(owed) && owed > 0.0) ? owed : 0.0;
  snes->hIrqEnabled = in[kHIrqEnabled] & 1;
  snes->vIrqEnabled = in[kVIrqEnabled] & 1;
  snes->nmiEnabled = in[kNmiEnabled] & 1;
  snes->hTimer = get16(in + kHTimer) & 0x1FF;
  snes->vTimer = get16(in + kVTimer) & 0x1FF;
  snes->inNmi = in[kInNmi] & 1;
  snes->inIrq = in[kInIrq] & 1;
  snes->irqCount = get32(in + kIrqCount);
  snes->irqMissedFrames = get32(in + kIrqMissedFrames);
  snes->irqMissedVTimer = get16(in + kIrqMissedVTimer);
  snes->irqFiredThisFrame = in[kIrqFiredThisFrame] & 1;
  snes->irqLateCount = get32(in + kIrqLateCount);
  snes->irqLateKey = get32(in + kIrqLateKey);
  snes->irqLateLine = get16(in + kIrqLateLine);
  snes->irqLateBy = get16(in + kIrqLateBy);
  snes->vTimerBehindCount = get32(in + kVTimerBehindCount);
  snes->vTimerBehindValue = get16(in + kVTimerBehindValue);
  snes->vTimerBehindLine = get16(in + kVTimerBehindLine);
  snes->inVblank = in[kInVblank] & 1;
  snes->autoJoyEnabled = in[kAutoJoyEnabled] & 1;
  uint16_t t = get16(in + kAutoJoyTimer);
  snes->autoJoyTimer = t <= SNES_AUTOJOY_CLOCKS ? t : static_cast<uint16_t>(SNES_AUTOJOY_CLOCKS);
  snes->ppuLatch = in[kPpuLatch] & 1;
  snes->multiplyA = in[kMultiplyA];
  snes->multiplyResult = get16(in + kMultiplyResult);
  snes->divideA = get16(in + kDivideA);
  snes->divideResult = get16(in + kDivideResult);
}

// ---- Save chain ------------------------------------------------------------------------

namespace {

// The order of the chain. A block's length is the next step's mark minus its own, so a block the
// version leaves out has length zero; kStepEnd gives the last block an end, and kStepCount sizes
// the array.
enum Step { kStepCpu, kStepApu, kStepDma, kStepPpu, kStepCart, kStepTiming, kStepWram, kStepWramPort, kStepJoy, kStepEnd, kStepCount };

constexpr uint8_t kPpuTag[4] = {'P', 'P', 'U', '0'};
constexpr uint32_t kMaxJoyIndex = 16;  // serial reads stop advancing past the 16th bit

// A stream between the devices and the caller's stream. Every transfer goes out (or comes
// in) through a staging copy; the devices' own bytes are never overwritten, so the walk
// leaves the machine as it was and the staged bytes can be checked before they are applied.
struct Stage {
  SaveLoadInterface iface;
  SaveLoadInterface *outer;
  std::vector<uint8_t> bytes;
  bool changed;     // some incoming byte differs from the machine's own
  bool outOfMemory;
};

// The outer stream works on the staged copy: a saving stream reads it, a loading one overwrites
// it. Comparing the copy with the source afterwards tells whether the machine would change. After
// a failed allocation the remaining transfers of the walk do nothing.
void stage_transfer(SaveLoadInterface *self, void *data, size_t size) {
  auto *st = reinterpret_cast<Stage *>(self);
  if (st->outOfMemory || size == 0) return;
  // An offset is kept instead of a pointer because the insert may move the whole buffer.
  size_t at = st->bytes.size();
  const auto *src = static_cast<const uint8_t *>(data);
  try {
    st->bytes.insert(st->bytes.end(), src, src + size);
  } catch (const std::bad_alloc &) {
    st->outOfMemory = true;  // reported by the walk's owner; nothing leaves this function
    return;
  }
  st->outer->func(st->outer, st->bytes.data() + at, size);
  if (std::memcmp(src, st->bytes.data() + at, size) != 0) st->changed = true;
}

void clear_joypad_serial(Snes *snes) {
  snes->joyStrobe = snes->joyIndex1 = snes->joyIndex2 = 0;
  snes->joyLatch1 = snes->joyLatch2 = 0;
}

void saveload_u8(SaveLoadInterface *sli, uint8_t *v) { saveload_bytes(sli, v, 1); }
// Going through two bytes in a fixed order keeps the stream independent of the host's byte order.
void saveload_u16(SaveLoadInterface *sli, uint16_t *v) {
  uint8_t b[2];
  put16(b, *v);
  saveload_bytes(sli, b, 2);
  *v = get16(b);
}

// One walk over the whole machine. With a stage, marks[] receives the staged offset at
// which each step begins.
void walk(Snes *snes, SaveLoadInterface *sli, const Stage *stage, size_t *marks) {
  auto mark = [&](Step s) {
    if (marks) marks[s] = stage ? stage->bytes.size() : 0;
  };
  mark(kStepCpu);
  cpu_saveload(snes->cpu, sli);
  mark(kStepApu);
  apu_saveload(snes->apu, sli);
  mark(kStepDma);
  dma_saveload(snes->dma, sli);
  mark(kStepPpu);
  ppu_saveload(snes->ppu, sli);
  mark(kStepCart);
  cart_saveload(snes->cart, sli);
  mark(kStepTiming);
  // Versions up to 5 have no timing block, 6 adds it, and 7 adds the joypad serial state at the
  // end.
  if (s_saveload_version > 5) {
    uint8_t t[SNES_TIMING_SIZE];
    snes_timing_serialize(snes, t);
    saveload_bytes(sli, t, sizeof t);
    // In the staging walk t still holds the bytes serialised two lines up, so incoming values do
    // not reach the machine here; they do in the applying walk.
    snes_timing_deserialize(snes, t);
  }
  mark(kStepWram);
  saveload_bytes(sli, snes->wram, SNES_WRAM_SIZE);
  mark(kStepWramPort);
  uint8_t p[4];
  put32(p, snes->wramPort);
  saveload_bytes(sli, p, 4);
  snes->wramPort = get32(p) & 0x1FFFF;
  mark(kStepJoy);
  if (s_saveload_version >= 7) {
    saveload_u8(sli, &snes->joyStrobe);
    saveload_u8(sli, &snes->joyIndex1);
    saveload_u8(sli, &snes->joyIndex2);
    saveload_u16(sli, &snes->joyLatch1);
    saveload_u16(sli, &snes->joyLatch2);
    snes->joyStrobe &= 1;
    if (snes->joyIndex1 > kMaxJoyIndex) snes->joyIndex1 = kMaxJoyIndex;
    if (snes->joyIndex2 > kMaxJoyIndex) snes->joyIndex2 = kMaxJoyIndex;
  } else if (!stage) {
    // This is left out of the staging walk, because a load that is refused afterwards must not
    // have cleared anything.
    clear_joypad_serial(snes);  // older chains do not hold the serial state
  }
  mark(kStepEnd);
}

// Checks the staged bytes of a load; null when they may be applied.
const char *check_staged(const Snes *snes, const std::vector<uint8_t> &b, const size_t *marks) {
  const uint8_t *base = b.data();
  if (marks[kStepPpu] - marks[kStepDma] != DMA_SAVE_SIZE) return "DMA block has the wrong length";
  if (const char *why = dma_check(base + marks[kStepDma])) return why;
  size_t ppuLen = marks[kStepCart] - marks[kStepPpu];
  // Eight bytes are the tag and the length field, which must exist before they are read. The field
  // counts what follows them: a block of 1008 bytes must say 1000.
  if (ppuLen < 8) return "PPU block has the wrong length";
  const uint8_t *ppu = base + marks[kStepPpu];
  if (std::memcmp(ppu, kPpuTag, 4) != 0) return "PPU block tag is not \"PPU0\"";
  if (get32(ppu + 4) != ppuLen - 8) return "PPU block length field is wrong";
  if (const char *why = cart_saveload_check(snes->cart, base + marks[kStepCart], marks[kStepTiming] - marks[kStepCart]))
    return why;
  // Equal marks mean the version in use has no timing block, and there is nothing to check.
  if (marks[kStepWram] > marks[kStepTiming]) {
    if (marks[kStepWram] - marks[kStepTiming] != SNES_TIMING_SIZE) return "timing block has the wrong length";
    if (const char *why = snes_timing_check(base + marks[kStepTiming])) return why;
  }
  if (get32(base + marks[kStepWramPort]) > 0x1FFFF) return "WRAM port address beyond 17 bits";
  if (marks[kStepEnd] > marks[kStepJoy]) {
    // Strobe, first index and second index are the first three bytes. The two latches after them
    // may hold any value.
    const uint8_t *j = base + marks[kStepJoy];
    if (j[0] > 1) return "joypad strobe is not 0 or 1";
    if (j[1] > kMaxJoyIndex || j[2] > kMaxJoyIndex) return "joypad serial index out of range";
  }
  return nullptr;
}

}  // namespace

// The cast is valid just for a stream set up by saveload_mem_reader_init, so this function must
// not be paired with another kind of stream.
bool snes_mem_reader_ok(SaveLoadInterface *sli) { return !reinterpret_cast<SaveLoadMemReader *>(sli)->failed; }
bool snes_mem_writer_ok(SaveLoadInterface *) { return true; }

bool snes_saveload_checked(Snes *snes, SaveLoadInterface *sli, SaveLoadStreamOk streamOk) {
  if (!snes || !sli || !snes->wram) return false;
  snes_syncApu(snes);  // the APU's state is the one of this moment
  Stage stage{};
  stage.iface.func = stage_transfer;
  stage.outer = sli;
  // The staging bytes keep their room from one save or load to the next (a fuzzer or a run
  // of quick saves walks the machine many times a second); they are handed back on return.
  thread_local std::vector<uint8_t> kept;
  // The destructor hands the buffer back on each return path, refusals included; clear drops the
  // bytes but keeps the capacity. It must be declared after the stage so that it is destroyed
  // first, while stage.bytes still exists.
  struct Keep {
    std::vector<uint8_t> &bytes, &kept;
    ~Keep() {
      bytes.clear();
      bytes.swap(kept);
    }
  } keep{stage.bytes, kept};
  stage.bytes.swap(kept);
  size_t marks[kStepCount] = {};
  try {
    // This is a starting size, of which work RAM alone takes 131,072 bytes; a longer walk still
    // grows the buffer in stage_transfer.
    stage.bytes.reserve(300000 + (snes->cart ? snes->cart->sramSize : 0));
  } catch (const std::bad_alloc &) {
    stage.outOfMemory = true;
  }
  if (!stage.outOfMemory) walk(snes, &stage.iface, &stage, marks);
  if (stage.outOfMemory) {
    std::fprintf(stderr, "snes_saveload: out of memory; machine state unchanged\n");
    return false;
  }
  // Asked before the contents are checked, since a reader that ran short has filled the rest with
  // zeros, and zeros can pass as valid values.
  if (streamOk && !streamOk(sli)) {
    std::fprintf(stderr, "snes_saveload: the stream fell short; machine state unchanged\n");
    return false;
  }
  // Nothing changed means a save, or a load of the state the machine already has. Neither needs
  // the second walk.
  if (stage.changed) {
    if (const char *why = check_staged(snes, stage.bytes, marks)) {
      std::fprintf(stderr, "snes_saveload: state refused: %s; machine state unchanged\n", why);
      return false;
    }
    // The second walk reads the staged bytes under the same version, so it asks for the same sizes
    // the first walk collected. Passing no stage lets it write into the devices.
    SaveLoadMemReader reader;
    saveload_mem_reader_init(&reader, stage.bytes.data(), stage.bytes.size());
    walk(snes, &reader.iface, nullptr, nullptr);
  } else if (s_saveload_version < 7) {
    // The second walk would have cleared the serial state for an older chain; when it is skipped,
    // the clearing has to happen here to give the same result.
    clear_joypad_serial(snes);
  }
  // The register block's emulation byte is cleared after every save or load.
  snes->cpu->e = 0;
  return true;
}

bool snes_saveload(Snes *snes, SaveLoadInterface *sli) { return snes_saveload_checked(snes, sli, nullptr); }

// Zero selects the built-in version, 7. The setting holds for saves and loads alike until it is
// changed again.
void snes_saveload_set_version(uint32_t version) { s_saveload_version = version ? version : static_cast<uint32_t>(SNES_SAVELOAD_VERSION); }
uint32_t snes_saveload_version(void) { return s_saveload_version; }

// ---- CPU-side APU catch-up -------------------------------------------------------------

namespace {

// The whole cycles of the account (at most 10,000 per call); leaves the fraction.
uint32_t take_apu_cycles(Snes *snes) {
  double owed = snes->apuCatchup;
  if (!(owed > 0.0)) owed = 0.0;  // also a NaN
  // The cap works on whole cycles: more than 10,000 owed is cut to exactly 10,000, while a
  // fraction on top of 10,000 survives.
  if (owed >= 10001.0) owed = 10000.0;
  // With 12.75 owed, 12 cycles are taken and 0.25 stays for the next call. With 10,500.5 owed,
  // 10,000 are taken and the other 500.5 are dropped.
  auto n = static_cast<uint32_t>(owed);
  double left = owed - n;
  snes->apuCatchup = left > 0.0 ? left : 0.0;
  g_snes_catchup_calls++;
  g_snes_catchup_cycles += n;
  return n;
}

}  // namespace

void snes_runPendingApu(Snes *snes) {
  uint64_t n = snes->apuPending;
  // The count is cleared before the run, so a sync reached while the APU runs would find nothing
  // left and could not run the same cycles twice.
  snes->apuPending = 0;
  if (!n) return;
  // The producer mark is 1 just while the APU runs and goes back to 0 afterwards, so trace entries
  // made outside the run are not counted to it.
  audio_trace_set_producer(1);
  apu_runCycles(snes->apu, n);
  audio_trace_set_producer(0);
}

// The immediate form of the catch-up: it empties the deferred count, then takes and runs this
// call's cycles at once. Callers can mix it with the deferred form because the older cycles go
// first.
void snes_catchupApu(Snes *snes) {
  snes_syncApu(snes);  // cycles owed from before run first
  const uint32_t n = take_apu_cycles(snes);
  audio_trace_set_producer(1);
  apu_runCycles(snes->apu, n);
  audio_trace_set_producer(0);
}

void snes_catchup_stats(uint64_t *outCalls, uint64_t *outCycles) {
  // Either pointer may be null when the caller wants just one of the numbers.
  if (outCalls) *outCalls = g_snes_catchup_calls;
  if (outCycles) *outCycles = g_snes_catchup_cycles;
}
