// The host's audio output: one SDL audio stream on the default playback device, fed either by
// the music worker thread or, without it, by the main thread once per displayed frame. The
// main-thread feed stretches or squeezes each chunk of S-DSP frames slightly so that the
// stream holds about 2,048 frames (rate control), and drops old samples after fast-forward
// batches so latency stays bounded. Which feed runs is chosen and started in audio_start.h.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>

struct SDL_AudioStream;
struct Dsp;

struct KvAudioOutput {
  SDL_AudioStream *stream;  // null while closed
  int rate;      // Hz of the frames put into the stream (32,040, or 44,100 with the restored music)
  int channels;  // 2
  int samples;   // 1,024 (reported only)
  int device_rate;  // Hz the playback device was opened at; the stream converts
  int volume;       // 0 to 100: the stream's gain in percent
};

inline constexpr int kKvAudioRateControlMax = 2048;
// S-DSP frames owed per displayed frame: 32,040 Hz at 60.0988 Hz.
inline constexpr double kKvAudioFramesPerDisplay = 533.1250039576721;

// State of the rate control. It starts at its first use and is never reset.
struct KvAudioRateControl {
  double level = -1.0;  // smoothed stream fill in frames; -1 until the first call
  double drift = 0.0;   // slow correction within -0.05..0.05
  double frac = 0.0;    // fractional output frame carried to the next call
  int16_t prev[2] = {0, 0};
};

// The main thread's feed of the stream.
struct KvAudioFeed {
  KvAudioRateControl rc;
  double pending = 0.0;  // frames owed to the stream, at most 1,024
  int16_t rs_buf[kKvAudioRateControlMax * 2] = {};
  int16_t in_buf[1024 * 2] = {};
  uint64_t calls = 0;
  uint64_t queued_total = 0;
  uint64_t fails = 0;
  uint32_t last_queued = 0;
};

// Opens the default playback device at `device_rate` (0: at `rate`) and a stream of signed
// 16-bit little-endian stereo at `rate` bound to it, which converts between the two, plays at
// `volume` percent (0 to 100) and resumes the device; false (stream null) when that fails.
bool kv_audio_open(KvAudioOutput *out, int rate, int device_rate = 0, int volume = 100);
// Destroys the stream (null-safe) and clears the record.
void kv_audio_close(KvAudioOutput *out);

// Adapts n_in interleaved stereo frames to the stream's fill (`queued` frames waiting) and
// writes the result into `out` (room for 2,048 frames); returns the count written (0..2,048).
int kv_audio_rate_control(KvAudioRateControl *rc, const int16_t *in, int n_in, int queued,
                          int16_t *out);

// One displayed frame of the main-thread feed. `guest_frames` is the number of guest frames
// that ran in this pass, `settings_open` stops the flow while the settings menu is shown.
// With `debug_stream` non-null a line is printed every 180th guest frame.
void kv_audio_feed_frame(KvAudioFeed *feed, KvAudioOutput *out, Dsp *dsp, int guest_frames,
                         bool settings_open, uint64_t frame, FILE *debug_stream);
