// The sound-path recorder: its rings and counters, the per-second statistics, and the
// report calls of the S-DSP, the ports and the output.
#include "snes/audio_trace.h"
#include "base/env_switch.h"
#include "base/own_output.h"
#include "snes/le_bytes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Module state: one recorder per process. The hooks run on whichever thread drives the APU
// and take no lock; the readers take the host's music lock while they copy.

namespace {

// One stereo frame, four bytes, so the PCM ring of 4,194,304 frames takes 16 MiB. At 32,040 frames
// a second it holds about 131 seconds of sound.
struct PcmFrame {
  int16_t l, r;
};

// Per-port memory that keeps a polling loop from flooding the event ring. There is one table for
// each kind of filtered access, indexed by port 0-3.
struct PortFilter {
  uint8_t last;
  uint8_t seen;   // a value was recorded before
  uint8_t fresh;  // the other side wrote since the last read
};

// Stamped on each event and used to pick the producedBy counter. It stays in force until the next
// audio_trace_set_producer call.
int s_producer = 0;
AudioTraceStats s_stats;

// The three rings are allocated and freed together, so s_pcm being non-null stands for all of
// them.
PcmFrame *s_pcm = nullptr;
AudioTraceEvent *s_events = nullptr;
AudioTraceSnap *s_snaps = nullptr;
// These counts run freely and are never wrapped. An entry's slot is its index modulo the ring
// size, and the oldest index still held is worked out from the count.
uint64_t s_eventCount = 0;
uint64_t s_snapCount = 0;
// Latches a failed allocation, so later hooks neither retry it nor print the message again. Only
// audio_trace_reset_state clears it.
bool s_ringsFailed = false;

PortFilter s_spcRead[4], s_spcWrite[4], s_cpuRead[4];
uint8_t s_applied[4];        // last value applied to each input port
uint8_t s_appliedUnread[4];  // ... and not yet read by the SPC700

bool s_runOpen = false;
int64_t s_runEvent = -1;  // event index of the open drop run, -1 when it has none

uint64_t s_lastSnapMs = 0;
bool s_anySnap = false;
int s_statsMode = -1;  // -1 unread, 0 off, 1 stderr, 2 file
FILE *s_statsOut = nullptr;
int s_recording = -1;  // -1 default (on), 0 off, 1 on

void noLock() {}
void (*s_lock)() = noLock;
void (*s_unlock)() = noLock;
uint64_t (*s_clockMs)() = nullptr;

// VIZAZUDIDE_AUDIO_STATS: unset, empty or "0" is off; "1" is standard error; anything else is
// a file name opened for appending (the local user's own choice of path).
int statsSwitch() {
  const char *v = KvSwitchText(KvSw("VIZAZUDIDE_AUDIO_STATS"));
  if (!v || !*v || std::strcmp(v, "0") == 0) return 0;
  return std::strcmp(v, "1") == 0 ? 1 : 2;
}

// Recording is on unless a caller switched it off: the readers and the WAV dump may ask at any
// time, so every hook records. The statistics switch only governs the once-a-second log.
bool recordingOn() { return s_recording != 0; }

// The rings are allocated once, by the first record made (an idle trace holds no memory).
bool ringsReady() {
  if (s_pcm) return true;
  if (!recordingOn() || s_ringsFailed) return false;
  s_pcm = static_cast<PcmFrame *>(std::calloc(AUDIO_TRACE_PCM_FRAMES, sizeof(PcmFrame)));
  s_events = static_cast<AudioTraceEvent *>(std::calloc(AUDIO_TRACE_EVENTS, sizeof(AudioTraceEvent)));
  s_snaps = static_cast<AudioTraceSnap *>(std::calloc(AUDIO_TRACE_SNAPS, sizeof(AudioTraceSnap)));
  // All or nothing: a partial set is freed, because the rest of the module tests one pointer and
  // then uses the other rings. Freeing a null pointer is harmless.
  if (!s_pcm || !s_events || !s_snaps) {
    std::free(s_pcm);
    std::free(s_events);
    std::free(s_snaps);
    s_pcm = nullptr;
    s_events = nullptr;
    s_snaps = nullptr;
    s_ringsFailed = true;
    std::fprintf(stderr, "[audio trace] cannot allocate the recording rings; recording off\n");
    return false;
  }
  return true;
}

// Index of the oldest event not yet overwritten. After 524,289 events the first one is gone and
// the result is 1; up to 524,288 it is 0.
uint64_t oldestEvent() { return s_eventCount > AUDIO_TRACE_EVENTS ? s_eventCount - AUDIO_TRACE_EVENTS : 0; }
uint64_t oldestSnap() { return s_snapCount > AUDIO_TRACE_SNAPS ? s_snapCount - AUDIO_TRACE_SNAPS : 0; }
uint64_t oldestFrame() {
  return s_stats.produced > AUDIO_TRACE_PCM_FRAMES ? s_stats.produced - AUDIO_TRACE_PCM_FRAMES : 0;
}

// Stores an event; returns its index or -1 when recording is off.
int64_t addEvent(uint8_t kind, uint8_t a, uint8_t b, uint32_t value) {
  if (!ringsReady()) return -1;
  AudioTraceEvent &e = s_events[s_eventCount % AUDIO_TRACE_EVENTS];
  e.clock = s_stats.produced;
  e.value = value;
  e.kind = kind;
  e.a = a;
  e.b = b;
  e.producer = static_cast<uint8_t>(s_producer);
  // The index is returned before the increment, so it names the entry just written. Callers may
  // keep it, but must compare it with oldestEvent() before using the slot again.
  return static_cast<int64_t>(s_eventCount++);
}

void closeRun() {
  s_runOpen = false;
  s_runEvent = -1;
}

// Runs when the first statistics line is due, not at start-up, and settles s_statsMode until a
// reset. The column header goes out once per opening, so an appended file can hold several.
void openStatsLog() {
  s_statsMode = statsSwitch();
  if (s_statsMode == 1) {
    s_statsOut = stderr;
  } else if (s_statsMode == 2) {
    const char *path = KvSwitchText(KvSw("VIZAZUDIDE_AUDIO_STATS"));
    std::string why;
    s_statsOut = KvOpenOwnOutput(path, KvOwnOutputMode::Append, &why);
    if (!s_statsOut) {
      std::fprintf(stderr, "[audio trace] VIZAZUDIDE_AUDIO_STATS: cannot write %s: %s\n", path, why.c_str());
      // Mode 0 rather than -1, so a path that cannot be opened is reported once and not tried
      // again every second.
      s_statsMode = 0;
    }
  }
  if (s_statsOut) {
    std::fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy "
               "hiwater prod_cpu prod_audio\n",
               s_statsOut);
    std::fflush(s_statsOut);
  }
}

// Driven by samples, not by a timer: while no frames are produced there are no snapshots and no
// log lines. The first sample takes a snapshot at once, and later ones wait until at least 1000 ms
// have passed.
void secondWork() {
  uint64_t now = audio_trace_wall_ms();
  if (s_anySnap && now - s_lastSnapMs < 1000) return;
  s_anySnap = true;
  s_lastSnapMs = now;
  // The snapshot needs the rings but the log line below does not, so statistics are still written
  // with recording off or after a failed allocation.
  if (ringsReady()) {
    AudioTraceSnap &sn = s_snaps[s_snapCount % AUDIO_TRACE_SNAPS];
    sn.wallMs = now;
    sn.produced = s_stats.produced;
    sn.dropped = s_stats.dropped;
    sn.consumed = s_stats.consumed;
    sn.occupancy = static_cast<uint32_t>(s_stats.occupancy);
    sn.spare = 0;
    s_snapCount++;
  }
  if (s_statsMode < 0) openStatsLog();
  if (s_statsOut) {
    std::fprintf(s_statsOut, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu\n",
                 static_cast<unsigned long long>(now), static_cast<unsigned long long>(s_stats.produced),
                 static_cast<unsigned long long>(s_stats.consumed),
                 static_cast<unsigned long long>(s_stats.dropped),
                 static_cast<unsigned long long>(s_stats.droppedAudible),
                 static_cast<unsigned long long>(s_stats.dropRuns),
                 static_cast<unsigned long long>(s_stats.underflows),
                 static_cast<unsigned long long>(s_stats.consumeCalls),
                 static_cast<unsigned>(s_stats.occupancy), static_cast<unsigned>(s_stats.occupancyHigh),
                 static_cast<unsigned long long>(s_stats.producedBy[1]),
                 static_cast<unsigned long long>(s_stats.producedBy[2]));
    std::fflush(s_statsOut);
  }
}

// Port events are recorded only when the value changed or the other side wrote since.
void portEvent(PortFilter *f, uint8_t kind, int port, uint8_t value) {
  PortFilter &pf = f[port & 3];
  // Example: reads of 5, 5, 5 leave one event. If the other side then writes 5 again, fresh is set
  // and the next read of 5 is recorded too, so a repeated handshake value stays visible.
  if (pf.seen && pf.last == value && !pf.fresh) return;
  pf.seen = 1;
  pf.last = value;
  pf.fresh = 0;
  addEvent(kind, static_cast<uint8_t>(port & 3), value, 0);
}

}  // namespace

void audio_trace_set_producer(int producer) { s_producer = producer; }

// Called once per produced frame, dropped or not, so produced counts both. The frame is stored
// before the count rises, which makes its ring index equal to its frame number and gives a drop
// event the number of its first dropped frame.
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, uint32_t occupancy) {
  if (ringsReady()) s_pcm[s_stats.produced % AUDIO_TRACE_PCM_FRAMES] = PcmFrame{left, right};
  if (dropped) {
    s_stats.dropped++;
    // Audible means that either channel lies outside -256 to 256; a sample of exactly 256 does not
    // count.
    if (left < -256 || left > 256 || right < -256 || right > 256) s_stats.droppedAudible++;
    bool extended = false;
    // A run is one event whose value grows with each further dropped frame. The age check matters
    // because a long run can outlive its slot in the ring, and the increment would then alter an
    // unrelated event. In that case a new run is opened and counted.
    if (s_runOpen && s_runEvent >= 0 && static_cast<uint64_t>(s_runEvent) >= oldestEvent()) {
      s_events[s_runEvent % AUDIO_TRACE_EVENTS].value++;
      extended = true;
    } else if (s_runOpen && s_runEvent < 0 && !s_pcm) {
      extended = true;  // not recording: the run is only counted
    }
    if (!extended) {
      s_stats.dropRuns++;
      s_runOpen = true;
      // Starts at 1 for the current frame. Without rings addEvent returns -1, and the branch above
      // then keeps the run from being counted again on each frame.
      s_runEvent = addEvent(AUDIO_EVENT_DROP_RUN, 0, 0, 1);
    }
  } else {
    closeRun();
  }
  s_stats.produced++;
  // A producer number outside 0-2 is counted as 0, which keeps the index inside the array.
  s_stats.producedBy[(s_producer >= 0 && s_producer <= 2) ? s_producer : 0]++;
  s_stats.occupancy = occupancy;
  if (occupancy > s_stats.occupancyHigh) s_stats.occupancyHigh = occupancy;
  secondWork();
}

void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  s_stats.regWrites++;
  // $4C is the S-DSP's key-on register, one bit per voice. A write of zero starts no voice and is
  // not counted.
  if (reg == 0x4C && value != 0) s_stats.keyOnWrites++;
  addEvent(AUDIO_EVENT_REG_WRITE, reg, value, 0);
  // A register write ends the drop run, so drops before and after it become separate events and
  // their order against the write is kept.
  closeRun();
}

void audio_trace_on_consume(uint32_t first, uint32_t count, uint32_t left) {
  (void)first;
  // Consuming moves no data here; it counts the frames, keeps the largest single request for
  // audio_trace_consume_quantum, and records what was left as the event's value.
  s_stats.consumed += count;
  s_stats.consumeCalls++;
  if (count > s_stats.consumeMax) s_stats.consumeMax = count;
  addEvent(AUDIO_EVENT_CONSUME, 0, 0, left);
  closeRun();
}

void audio_trace_on_cpu_port_apply(int port, uint8_t value) {
  port &= 3;
  s_stats.cpuPortApplies++;
  // Must come before the two stores below, since it looks at the previous value. Applying 7 and
  // then 8 with no read between counts one overwrite; replacing an unread 0 counts none.
  if (s_appliedUnread[port] && s_applied[port] != 0) s_stats.cpuPortOverwrites++;
  s_applied[port] = value;
  s_appliedUnread[port] = 1;
  // Lets the SPC700's next read of this port through the filter even when the value is unchanged.
  s_spcRead[port].fresh = 1;
  addEvent(AUDIO_EVENT_CPU_PORT_APPLY, static_cast<uint8_t>(port), value, 0);
}

void audio_trace_on_spc_port_read(int port, uint8_t value) {
  port &= 3;
  s_appliedUnread[port] = 0;
  s_stats.spcPortReads++;
  portEvent(s_spcRead, AUDIO_EVENT_SPC_PORT_READ, port, value);
}

void audio_trace_on_spc_port_write(int port, uint8_t value) {
  port &= 3;
  s_stats.spcPortWrites++;
  // The SPC700's write refreshes the CPU's read filter for the same port, the mirror of what an
  // applied CPU write does for SPC700 reads.
  s_cpuRead[port].fresh = 1;
  portEvent(s_spcWrite, AUDIO_EVENT_SPC_PORT_WRITE, port, value);
}

void audio_trace_on_cpu_port_read(int port, uint8_t value) {
  port &= 3;
  s_stats.cpuPortReads++;
  // Once the CPU has looked at the port, the SPC700's next write is recorded even if it repeats
  // the last value.
  s_spcWrite[port].fresh = 1;
  portEvent(s_cpuRead, AUDIO_EVENT_CPU_PORT_READ, port, value);
}

// Unfiltered: each call adds an event. The unread tracking is left alone here, as it follows the
// moment a write is applied.
void audio_trace_on_cpu_port_write(int port, uint8_t value) {
  s_stats.cpuPortWrites++;
  addEvent(AUDIO_EVENT_CPU_PORT_WRITE, static_cast<uint8_t>(port & 3), value, 0);
}

void audio_trace_on_fast_forward_discard(uint32_t frames) {
  s_stats.fastForwardDiscards++;
  s_stats.fastForwardFrames += frames;
}

void audio_trace_on_output_underflow(uint32_t frames) {
  s_stats.underflows++;
  s_stats.underflowFrames += frames;
}

// Compares one stereo frame with a reference. Both channels' squared differences are summed, while
// the peak keeps the larger absolute one: differences of -3 and 2 add 13 and give a peak of 3.
void audio_trace_on_shadow_div(int left, int right, int refLeft, int refRight) {
  int64_t dl = left - refLeft, dr = right - refRight;
  uint64_t peak = static_cast<uint64_t>(dl < 0 ? -dl : dl);
  uint64_t pr = static_cast<uint64_t>(dr < 0 ? -dr : dr);
  if (pr > peak) peak = pr;
  s_stats.divSumSquares += static_cast<double>(dl * dl + dr * dr);
  if (peak > s_stats.divPeak) s_stats.divPeak = peak;
  // Tests divCount before it is raised below, so only the first mismatch is kept. The saved pair
  // is the left channel's.
  if (peak != 0 && s_stats.divCount == 0) {
    s_stats.firstMismatchClock = s_stats.produced;
    s_stats.firstMismatchA = left;
    s_stats.firstMismatchB = refLeft;
  }
  if (peak != 0) s_stats.divCount++;
}

void audio_trace_on_faithful_div(int diff) {
  if (diff != 0) s_stats.faithfulDivCount++;
}

void audio_trace_on_brr_compare(int voice, int matched) {
  (void)voice;
  s_stats.brrCompares++;
  if (!matched) s_stats.brrMismatches++;
}

void audio_trace_on_echo_div(int matched) {
  s_stats.echoCompares++;
  if (!matched) s_stats.echoMismatches++;
}

void audio_trace_on_pace(int64_t adjustment) {
  s_stats.paceCalls++;
  s_stats.paceTotal += adjustment;
}

void audio_trace_on_guest_sync(uint64_t cycles) {
  s_stats.guestSyncCalls++;
  s_stats.guestSyncCycles += cycles;
}

uint64_t audio_trace_wall_ns(void) {
  // The steady clock never goes backwards, so differences are meaningful, but its values are not
  // times of day.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t audio_trace_wall_ms(void) {
  if (s_clockMs) return s_clockMs();
  return audio_trace_wall_ns() / 1000000u;
}

uint32_t audio_trace_consume_quantum(void) {
  // The largest single consume so far, with a floor of 534: a maximum of 400 gives 534, and 600
  // gives 600.
  return s_stats.consumeMax > 534 ? static_cast<uint32_t>(s_stats.consumeMax) : 534u;
}

// Takes no lock, unlike the copying readers, and either pointer may be null.
void audio_trace_sample_clocks(uint64_t *outProduced, uint64_t *outConsumed) {
  if (outProduced) *outProduced = s_stats.produced;
  if (outConsumed) *outConsumed = s_stats.consumed;
}

void audio_trace_get_stats(AudioTraceStats *out) {
  if (!out) return;
  s_lock();
  std::memcpy(out, &s_stats, sizeof s_stats);
  s_unlock();
}

namespace {
// Copies ring entries from index `from` (clamped to the oldest kept) under the music lock.
template <typename T>
uint32_t copy_ring(const T *ring, uint64_t ringSize, uint64_t count, uint64_t oldest, uint64_t from, uint32_t max,
                   T *out, uint64_t *outOldest) {
  uint32_t n = 0;
  if (ring && out) {
    // With 600,000 events made and from at 0, copying starts at 75,712, the oldest held. A from at
    // or past count copies nothing.
    for (uint64_t k = from < oldest ? oldest : from; k < count && n < max; k++) out[n++] = ring[k % ringSize];
  }
  // Set even when nothing is copied. A caller that finds it above its own from knows that entries
  // were lost, and resumes at the larger of the two plus the returned number.
  if (outOldest) *outOldest = oldest;
  return n;
}
}  // namespace

uint32_t audio_trace_copy_events(uint64_t from, uint32_t max, AudioTraceEvent *out, uint64_t *outOldest) {
  s_lock();
  // The count and oldest index are read in this call's arguments, so the lock must already be held
  // for them to agree with the ring's contents.
  uint32_t n = copy_ring(s_events, AUDIO_TRACE_EVENTS, s_eventCount, oldestEvent(), from, max, out, outOldest);
  s_unlock();
  return n;
}

uint32_t audio_trace_copy_snaps(uint64_t from, uint32_t max, AudioTraceSnap *out, uint64_t *outOldest) {
  s_lock();
  uint32_t n = copy_ring(s_snaps, AUDIO_TRACE_SNAPS, s_snapCount, oldestSnap(), from, max, out, outOldest);
  s_unlock();
  return n;
}

namespace {
using kvle::put16;
using kvle::put32;
}  // namespace

int audio_trace_dump_wav(const char *path, uint64_t from, uint64_t count, uint64_t *outFirst, uint64_t *outCount) {
  if (!path || !*path) return -1;
  s_lock();
  // With no rings there are no frames to read, whatever the counters say. The range comes out
  // empty and the file is a header alone.
  const uint64_t produced = s_pcm ? s_stats.produced : 0;
  const uint64_t oldest = s_pcm ? oldestFrame() : 0;
  uint64_t first = (from >> 63) ? oldest : (from < oldest ? oldest : from);
  // A start beyond the newest frame is pulled back, so the unsigned subtraction below gives zero
  // instead of wrapping to a huge count.
  if (first > produced) first = produced;
  uint64_t n = produced - first;
  if (count != 0 && count < n) n = count;
  // A WAV file's sizes are 32-bit: keep the data chunk within them.
  const uint64_t maxFrames = (0xFFFFFFFFull - 36) / 4;
  if (n > maxFrames) n = maxFrames;
  // The WAV is the trace's own file: a link, FIFO, device or folder at its name (or at the
  // temporary name) is left as it is.
  std::string tmp = std::string(path) + ".tmp", why = KvOwnOutputRefusal(path);
  // Opened only if the final name was not refused; the frames go to the temporary name, so an
  // existing file at path stays whole until the rename.
  FILE *f = why.empty() ? KvOpenOwnOutput(tmp.c_str(), KvOwnOutputMode::Truncate, &why) : nullptr;
  if (!f) {
    s_unlock();
    std::fprintf(stderr, "[audio trace] cannot write %s: %s\n", path, why.c_str());
    return -1;
  }
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 36 remaining header bytes plus 4 per frame.
  // 1000 frames give 4036 here and 4000 in the data chunk.
  put32(h + 4, static_cast<uint32_t>(36 + 4 * n));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  // The format chunk: 16 bytes long, PCM, 2 channels, 32,040 frames a second, 128,160 bytes a
  // second (32,040 times 4), 4 bytes a frame, 16 bits a sample.
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, 32040);
  put32(h + 28, 128160);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<uint32_t>(4 * n));
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  uint8_t buf[4096];
  size_t fill = 0;
  // The lock stays held through this loop, since a producer that kept running could overwrite the
  // frames being copied.
  for (uint64_t k = 0; ok && k < n; k++) {
    const PcmFrame &fr = s_pcm[(first + k) % AUDIO_TRACE_PCM_FRAMES];
    put16(buf + fill, static_cast<uint16_t>(fr.l));
    put16(buf + fill + 2, static_cast<uint16_t>(fr.r));
    fill += 4;
    // 4096 is a multiple of 4, so the buffer fills exactly after 1024 frames and a frame is never
    // split.
    if (fill == sizeof buf) {
      ok = std::fwrite(buf, 1, fill, f) == fill;
      fill = 0;
    }
  }
  // The last ring access is behind us; what remains works on the local buffer and the file.
  s_unlock();
  if (ok && fill) ok = std::fwrite(buf, 1, fill, f) == fill;
  if (std::fflush(f) != 0) ok = false;
  long size = std::ftell(f);
  if (std::fclose(f) != 0) ok = false;
  // Short-circuit order matters: the rename happens only after a clean write, flush and close and
  // a length of exactly 44 + 4n. On failure the temporary file is removed.
  if (!ok || size != static_cast<long>(44 + 4 * n) || std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "[audio trace] cannot write %s\n", path);
    return -1;
  }
  if (outFirst) *outFirst = first;
  if (outCount) *outCount = n;
  return 0;
}

// A null pointer becomes the no-op, so the readers can call both hooks without a test. Change the
// pair only while no reader is between lock and unlock, or the two calls would not match.
void audio_trace_set_lock_hooks(void (*lock)(void), void (*unlock)(void)) {
  s_lock = lock ? lock : noLock;
  s_unlock = unlock ? unlock : noLock;
}

void audio_trace_set_recording(int on) { s_recording = on ? 1 : 0; }

int audio_trace_recording(void) { return recordingOn() ? 1 : 0; }

int audio_trace_rings_held(void) { return s_pcm ? 1 : 0; }

void audio_trace_set_clock(uint64_t (*wallMs)(void)) { s_clockMs = wallMs; }

// Frees the rings and closes the log, so no hook or reader may be running. The lock hooks and the
// replaced clock are kept.
void audio_trace_reset_state(void) {
  // Standard error belongs to the process and is left open; only a file opened here is closed.
  if (s_statsOut && s_statsOut != stderr) std::fclose(s_statsOut);
  s_statsOut = nullptr;
  // Back to unread, so the next statistics line looks at the switch again.
  s_statsMode = -1;
  std::free(s_pcm);
  std::free(s_events);
  std::free(s_snaps);
  s_pcm = nullptr;
  s_events = nullptr;
  s_snaps = nullptr;
  s_ringsFailed = false;
  s_eventCount = s_snapCount = 0;
  std::memset(&s_stats, 0, sizeof s_stats);
  std::memset(s_spcRead, 0, sizeof s_spcRead);
  std::memset(s_spcWrite, 0, sizeof s_spcWrite);
  std::memset(s_cpuRead, 0, sizeof s_cpuRead);
  std::memset(s_applied, 0, sizeof s_applied);
  std::memset(s_appliedUnread, 0, sizeof s_appliedUnread);
  // A kept run index would point into the old event numbering, which has just restarted at zero.
  closeRun();
  s_lastSnapMs = 0;
  s_anySnap = false;
  s_recording = -1;
  s_producer = 0;
}
