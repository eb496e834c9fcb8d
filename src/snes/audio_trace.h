// A diagnostic recorder of the sound path. The S-DSP, the APU ports and the consumers of the
// output ring report to it; it keeps counters and rings of recent events, produced PCM frames
// and once-a-second snapshots. It never changes the sound.
//
// Every hook records, so that the readers and the WAV dump always have something to give; the
// rings (24 MiB) are allocated once, by the first record, so an idle trace costs nothing.
// VIZAZUDIDE_AUDIO_STATS only asks for the once-a-second statistics line. A tool or test that
// wants no rings switches recording off with audio_trace_set_recording(0); the counters run
// always.
#pragma once

#include <cstdint>

enum {
  AUDIO_TRACE_PCM_FRAMES = 4194304,
  AUDIO_TRACE_EVENTS = 524288,
  AUDIO_TRACE_SNAPS = 4096,
};

// Event kinds.
enum {
  AUDIO_EVENT_REG_WRITE = 1,
  AUDIO_EVENT_DROP_RUN = 2,
  AUDIO_EVENT_CONSUME = 3,
  AUDIO_EVENT_CPU_PORT_WRITE = 4,
  AUDIO_EVENT_SPC_PORT_READ = 5,
  AUDIO_EVENT_SPC_PORT_WRITE = 6,
  AUDIO_EVENT_CPU_PORT_READ = 7,
  AUDIO_EVENT_CPU_PORT_APPLY = 8,
};

struct AudioTraceEvent {
  uint64_t clock;  // frames produced when the event was recorded
  uint32_t value;
  uint8_t kind;
  uint8_t a;
  uint8_t b;
  uint8_t producer;
};
static_assert(sizeof(AudioTraceEvent) == 16);

struct AudioTraceSnap {
  uint64_t wallMs;
  uint64_t produced;
  uint64_t dropped;
  uint64_t consumed;
  uint32_t occupancy;
  uint32_t spare;
};
static_assert(sizeof(AudioTraceSnap) == 40);

// The counter block, copied whole by audio_trace_get_stats.
struct AudioTraceStats {
  uint64_t produced;
  uint64_t consumed;
  uint64_t dropped;
  uint64_t droppedAudible;
  uint64_t dropRuns;
  uint64_t underflows;
  uint64_t underflowFrames;
  uint64_t consumeCalls;
  uint64_t consumeMax;
  uint64_t regWrites;
  uint64_t keyOnWrites;
  uint64_t cpuPortWrites;
  uint64_t cpuPortApplies;
  uint64_t cpuPortOverwrites;  // a non-zero value replaced before the SPC700 read it
  uint64_t cpuPortReads;
  uint64_t spcPortReads;
  uint64_t spcPortWrites;
  uint64_t producedBy[3];  // 0 other, 1 CPU-side catch-up, 2 audio producer
  uint64_t occupancy;
  uint64_t occupancyHigh;
  uint64_t fastForwardDiscards;
  uint64_t fastForwardFrames;
  uint64_t paceCalls;
  int64_t paceTotal;
  uint64_t guestSyncCalls;
  uint64_t guestSyncCycles;
  double divSumSquares;  // shadow-DSP divergence (no shadow DSP exists)
  uint64_t divPeak;
  uint64_t divCount;
  uint64_t firstMismatchClock;
  int64_t firstMismatchA;
  int64_t firstMismatchB;
  uint64_t brrCompares;
  uint64_t brrMismatches;
  uint64_t echoCompares;
  uint64_t echoMismatches;
  uint64_t faithfulDivCount;
  uint64_t reserved[5];
};
static_assert(sizeof(AudioTraceStats) == 352);

// Hooks of the sound path.
void audio_trace_set_producer(int producer);
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, uint32_t occupancy);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_consume(uint32_t first, uint32_t count, uint32_t left);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
void audio_trace_on_spc_port_read(int port, uint8_t value);
void audio_trace_on_spc_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_read(int port, uint8_t value);

// Hooks that nothing in the program calls.
void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_fast_forward_discard(uint32_t frames);
void audio_trace_on_output_underflow(uint32_t frames);
void audio_trace_on_shadow_div(int left, int right, int refLeft, int refRight);
void audio_trace_on_faithful_div(int diff);
void audio_trace_on_brr_compare(int voice, int matched);
void audio_trace_on_echo_div(int matched);
void audio_trace_on_pace(int64_t adjustment);
void audio_trace_on_guest_sync(uint64_t cycles);

// Readers.
uint64_t audio_trace_wall_ms(void);
uint64_t audio_trace_wall_ns(void);
uint32_t audio_trace_consume_quantum(void);
void audio_trace_sample_clocks(uint64_t *outProduced, uint64_t *outConsumed);
void audio_trace_get_stats(AudioTraceStats *out);
uint32_t audio_trace_copy_events(uint64_t from, uint32_t max, AudioTraceEvent *out, uint64_t *outOldest);
uint32_t audio_trace_copy_snaps(uint64_t from, uint32_t max, AudioTraceSnap *out, uint64_t *outOldest);
// Writes recorded frames from max(from, oldest held) (from with bit 63 set: the oldest), count
// of them (0: all that remain) as a 16-bit stereo 32,040 Hz WAV file. 0, or -1 when the file
// cannot be written.
int audio_trace_dump_wav(const char *path, uint64_t from, uint64_t count, uint64_t *outFirst,
                         uint64_t *outCount);

// The host's music lock, taken by the readers while they copy. Defaults to no-ops until the
// host installs its lock (null pointers restore the no-ops).
void audio_trace_set_lock_hooks(void (*lock)(void), void (*unlock)(void));

// Recording switch (on unless switched off), and whether the rings have been allocated.
void audio_trace_set_recording(int on);
int audio_trace_recording(void);
int audio_trace_rings_held(void);
// Test and tool support: replaces the millisecond clock (null restores the monotonic clock),
// and returns the module to its start state (counters zero, rings freed, switch unread).
void audio_trace_set_clock(uint64_t (*wallMs)(void));
void audio_trace_reset_state(void);
