// The audio stream: open and close, and the main thread's feed with its rate control.
#include "host/shell/audio_output.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "snes/dsp.h"

// The record is reset without destroying a stream it may hold, so close an open one first. A
// failure leaves it cleared.
bool kv_audio_open(KvAudioOutput *out, int rate, int device_rate, int volume) {
  if (!out) return false;
  *out = KvAudioOutput{};
  SDL_AudioSpec spec{};
  spec.format = SDL_AUDIO_S16LE;
  spec.channels = 2;
  spec.freq = rate;
  // The device is asked for the player's rate; the stream then takes the frames at `rate` and
  // converts them.
  SDL_AudioSpec dev_spec = spec;
  if (device_rate > 0) dev_spec.freq = device_rate;
  SDL_AudioStream *stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &dev_spec, nullptr, nullptr);
  if (!stream) return false;
  // The stream was opened with the device's spec as its input format, so when the two rates differ
  // the input side must be set to `rate`, or the sound would play at the wrong pitch.
  if (dev_spec.freq != rate && !SDL_SetAudioStreamFormat(stream, &spec, nullptr)) {
    SDL_DestroyAudioStream(stream);
    return false;
  }
  volume = std::clamp(volume, 0, 100);
  SDL_SetAudioStreamGain(stream, float(volume) / 100.0f);
  // SDL opens the device of such a stream paused; without this call nothing would be heard.
  SDL_ResumeAudioStreamDevice(stream);
  // SDL may run the device faster than asked (never below its default rate): the record
  // and the start-up line give the rate it really runs at.
  SDL_AudioSpec opened{};
  out->device_rate =
      SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(stream), &opened, nullptr) ? opened.freq : dev_spec.freq;
  out->volume = volume;
  out->stream = stream;
  out->rate = rate;
  out->channels = 2;
  out->samples = 1024;
  return true;
}

void kv_audio_close(KvAudioOutput *out) {
  if (!out) return;
  if (out->stream) SDL_DestroyAudioStream(out->stream);  // closes its device too
  *out = KvAudioOutput{};
}

namespace {

// Rounds 2.5 to 3 and -2.5 to -3. The clamp comes before the cast because converting an
// out-of-range double to an integer is undefined.
int16_t round_half_away(double v) {
  double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
  r = std::clamp(r, -32768.0, 32767.0);
  return static_cast<int16_t>(r);
}

}  // namespace

int kv_audio_rate_control(KvAudioRateControl *rc, const int16_t *in, int n_in, int queued,
                          int16_t *out) {
  if (!rc || !in || !out || n_in <= 0) return 0;
  // The first call takes the measured fill as it is; later ones move 5% of the way to it, so one
  // uneven reading hardly changes the pitch.
  if (rc->level < 0) {
    rc->level = queued;
  } else {
    rc->level += (queued - rc->level) * 0.05;
  }
  // The error is 1 for an empty stream, 0 at 2,048 frames and -1 from 4,096 up.
  const double err = std::clamp((2048.0 - rc->level) / 2048.0, -1.0, 1.0);
  rc->drift = std::clamp(rc->drift + 0.00001 * err, -0.05, 0.05);
  // The error acts directly by up to 2% and slowly through the drift. With 533 frames in, a level
  // of 1,024 and no earlier drift or fraction, the error is 0.5 and x is about 538.33: 538 frames
  // are written and 0.33 is carried over.
  const double x = (1.0 + rc->drift + 0.02 * err) * n_in + rc->frac;
  int count = static_cast<int>(x);  // toward zero
  rc->frac = x - count;
  if (count <= 0) return 0;
  count = std::min(count, kKvAudioRateControlMax);
  for (int i = 0; i < count; i++) {
    // Input positions run from just after 0, the previous call's last frame, to n_in, the last new
    // one. With 2 frames in and 4 out they are 0.5, 1, 1.5 and 2, so chunks join without a jump.
    const double p = static_cast<double>(i + 1) * n_in / count;
    const int g = static_cast<int>(p);
    const double f = p - g;
    const int16_t *left = g <= 0 ? rc->prev : &in[(g - 1) * 2];
    const int16_t *right = g >= n_in ? &in[(n_in - 1) * 2] : &in[g * 2];
    for (int c = 0; c < 2; c++) out[i * 2 + c] = round_half_away(left[c] + (right[c] - left[c]) * f);
  }
  rc->prev[0] = in[(n_in - 1) * 2];
  rc->prev[1] = in[(n_in - 1) * 2 + 1];
  return count;
}

void kv_audio_feed_frame(KvAudioFeed *feed, KvAudioOutput *out, Dsp *dsp, int guest_frames,
                         bool settings_open, uint64_t frame, FILE *debug_stream) {
  if (!feed || !out || !out->stream || !dsp) return;
  if (!settings_open) feed->pending += kKvAudioFramesPerDisplay;
  // Limits the debt to what in_buf holds.
  feed->pending = std::min(feed->pending, 1024.0);

  // After a batch only the newest samples are worth playing.
  int n = static_cast<int>(feed->pending);
  uint32_t backlog = dsp_available(dsp);
  if (guest_frames > 1 && n > 0 && static_cast<uint32_t>(n) < backlog) {
    dsp_trimSamples(dsp, static_cast<uint32_t>(n));
    backlog = dsp_available(dsp);
  }
  // With too few samples ready nothing is taken and the debt stays for a later frame.
  if (n >= 1 && n <= 1024 && backlog >= static_cast<uint32_t>(n)) {
    const int m = dsp_getSamples(dsp, feed->in_buf, n);
    const int bytes_queued = SDL_GetAudioStreamQueued(out->stream);
    // A stereo frame is 4 bytes. SDL reports an error as a negative number, which counts here as
    // an empty stream.
    const int queued = bytes_queued > 0 ? bytes_queued / 4 : 0;
    feed->last_queued = static_cast<uint32_t>(queued);
    const int k = kv_audio_rate_control(&feed->rc, feed->in_buf, m, queued, feed->rs_buf);
    // From 32,768 queued bytes (8,192 frames) up the chunk is dropped, which bounds the latency;
    // it still counts as taken from the debt.
    if (bytes_queued <= 32767 && k > 0) {
      if (SDL_PutAudioStreamData(out->stream, feed->rs_buf, k * 4)) {
        feed->queued_total += static_cast<uint64_t>(k);
      } else {
        feed->fails++;
      }
    }
    feed->calls++;
    // Just the whole frames are paid: 533.125 owed leaves 0.125, so about every eighth chunk is
    // one frame longer.
    feed->pending -= n;
  }
  if (dsp_available(dsp) > 1600) dsp_trimSamples(dsp, 534);
  if (debug_stream && frame % 180 == 0) {
    std::fprintf(debug_stream,
                 "audio: f=%llu queued=%u dsp_backlog=%u drift=%+.3f%% played_total=%llu calls=%llu "
                 "fails=%llu\n",
                 static_cast<unsigned long long>(frame), feed->last_queued, dsp_available(dsp),
                 feed->rc.drift * 100.0, static_cast<unsigned long long>(feed->queued_total),
                 static_cast<unsigned long long>(feed->calls),
                 static_cast<unsigned long long>(feed->fails));
  }
}
