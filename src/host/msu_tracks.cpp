/*
 * Loads a folder of numbered MSU1 PCM tracks, picks the one to play from the game's music commands
 * and the city's population class, and mixes it into a stereo buffer. KvPcmLoad fills the player's
 * track table; KvPcmCommand and KvPcmCityMilestone then change just the chosen track, its position
 * and a few flags, which KvPcmMix reads while it advances the position. All of them share one
 * player record and take no lock here, so calls from different threads need the caller's own. The
 * player owns the sample buffers until KvPcmDestroy frees them.
 */
#include "host/msu_tracks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/atomic_file.h"

namespace {

constexpr size_t kMaxPath = 4096;

// Reads one track file; null reason on success.
const char *load_track(const std::string &path, KvPcmTrack *out) {
  KvInputFile f;
  KvReadStatus st = f.Open(path, kKvPcmMaxFileBytes);
  if (st != KvReadStatus::Ok) return KvReadStatusText(st);
  uint64_t size = f.Size();
  // Twelve bytes are the 8-byte header and one 4-byte stereo frame. The header is itself a
  // multiple of 4, so the remainder test finds a file cut inside a frame.
  if (size < 12 || size % 4 != 0) return "has an invalid size";
  uint8_t header[8];
  if (!f.ReadAt(0, header, sizeof header)) return KvReadStatusText(KvReadStatus::Error);
  if (std::memcmp(header, "MSU1", 4) != 0) return "is not an MSU1 PCM file";
  uint32_t loop = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
  uint32_t count = static_cast<uint32_t>((size - 8) / 4);
  // A loop frame below the count keeps the loop length in KvPcmMix at 1 or more, so its modulo
  // never divides by zero.
  if (loop >= count) return "has a loop frame past its end";
  size_t bytes = static_cast<size_t>(count) * 4;
  uint8_t *raw = static_cast<uint8_t *>(std::malloc(bytes));
  if (!raw) return "does not fit in memory";
  if (!f.ReadAt(8, raw, bytes)) {
    std::free(raw);
    return KvReadStatusText(KvReadStatus::Error);
  }
  // Little-endian samples, converted in place.
  int16_t *frames = reinterpret_cast<int16_t *>(raw);
  // Both bytes of a sample are read before the result is stored over them, so one buffer is enough
  // and the loop works on either byte order.
  for (size_t i = 0; i < bytes / 2; i++) {
    uint16_t u = static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    int16_t v;
    std::memcpy(&v, &u, 2);
    frames[i] = v;
  }
  out->frames = frames;
  out->frameCount = count;
  out->loopFrame = loop;
  return nullptr;
}

// Starts from the first frame even when the same track is already playing, and turns mixing back
// on.
void play(KvPcmPlayer *p, uint32_t track) {
  p->track = track;
  p->position = 0;
  p->enabled = 1;
}

// Track for a city theme under the current population class.
uint32_t city_track(const KvPcmPlayer *p, uint32_t command) {
  // Class 2 prefers track 21 and class 1 track 20; a missing optional track falls back to the next
  // choice and in the end to the command's own track.
  if (p->milestone >= 2) {
    if (KvPcmHasTrack(p, 21)) return 21;
    if (KvPcmHasTrack(p, 20)) return 20;
  } else if (p->milestone == 1) {
    if (KvPcmHasTrack(p, 20)) return 20;
  }
  return command;
}

int16_t clamp16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

bool KvPcmHasTrack(const KvPcmPlayer *p, uint32_t n) {
  return p && n >= 1 && n <= kKvPcmTrackCount && p->tracks[n - 1].frames != nullptr;
}

void KvPcmDestroy(KvPcmPlayer *p) {
  if (!p) return;
  for (KvPcmTrack &t : p->tracks) std::free(t.frames);
  std::memset(p, 0, sizeof *p);
}

bool KvPcmLoad(KvPcmPlayer *p, const char *folder, uint32_t rate) {
  if (!p) return false;
  // The old buffers are freed first, so the record must be zeroed or hold an earlier load. This
  // also clears the milestone and the last command.
  KvPcmDestroy(p);
  if (!folder || !*folder || rate < 8000 || rate > 192000) return false;
  for (uint32_t n = 1; n <= kKvPcmTrackCount; n++) {
    std::string path = std::string(folder) + "/civora-msu1-" + std::to_string(n) + ".pcm";
    const char *why = path.size() >= kMaxPath ? "has a path that is too long" : load_track(path, &p->tracks[n - 1]);
    if (why && n <= kKvPcmRequiredTracks) {
      std::fprintf(stderr, "[restored music] %s %s\n", path.c_str(), why);
      KvPcmDestroy(p);
      return false;
    }
    // An optional track that is there but damaged is worth a line; a missing one is not.
    if (why && why != KvReadStatusText(KvReadStatus::Missing))
      std::fprintf(stderr, "[restored music] %s %s; skipped\n", path.c_str(), why);
  }
  p->rate = rate;
  p->loaded = 1;
  p->enabled = 1;
  return true;
}

uint32_t KvPcmCommand(KvPcmPlayer *p, uint32_t command) {
  if (!p || !p->loaded) return command;
  if (command == 0) return 0;
  p->lastCommand = command;
  // Commands from 20 up go back to the caller to handle. Track 0 fails KvPcmHasTrack, so the mix
  // adds nothing meanwhile.
  if (command >= 20) {
    p->track = 0;
    p->position = 0;
    return command;
  }
  play(p, command <= 6 ? city_track(p, command) : command);
  return 0;
}

void KvPcmCityMilestone(KvPcmPlayer *p, uint32_t population_class) {
  if (!p) return;
  p->milestone = population_class > 2 ? 2 : population_class;
  // Track 0 means that a later command has stopped the city theme, so a new class must not start
  // it again.
  if (!p->loaded || p->lastCommand < 1 || p->lastCommand > 6 || p->track == 0) return;
  uint32_t want = city_track(p, p->lastCommand);
  if (want != p->track) {
    p->track = want;
    p->position = 0;
  }
}

void KvPcmMix(KvPcmPlayer *p, int16_t *out, size_t count) {
  if (!p || !out || !p->loaded || !p->enabled || !KvPcmHasTrack(p, p->track) || p->rate == 0) return;
  const KvPcmTrack &t = p->tracks[p->track - 1];
  const uint64_t rate = p->rate;
  // Positions count in source frames times the output rate, which keeps them exact in integers. At
  // a rate of 48,000, position 72,000 is frame 1 plus 24,000/48,000, halfway to frame 2.
  const uint64_t e = uint64_t(t.frameCount) * rate, l = uint64_t(t.loopFrame) * rate;
  for (size_t i = 0; i < count; i++) {
    // The overshoot is kept: with 100 frames and loop frame 40, a position at frame 103 becomes 3
    // % 60 + 40 = 43.
    if (p->position >= e) p->position = (p->position - e) % (e - l) + l;
    uint64_t m = p->position / rate, f = p->position % rate;
    // The last frame blends toward the loop frame, the one really heard next, so the seam stays
    // smooth.
    uint64_t n = m + 1 >= t.frameCount ? t.loopFrame : m + 1;
    for (int c = 0; c < 2; c++) {
      int64_t a = t.frames[2 * m + c], b = t.frames[2 * n + c];
      int64_t value = a + static_cast<int64_t>(f) * (b - a) / static_cast<int64_t>(rate);
      out[2 * i + c] = clamp16(out[2 * i + c] + value);
    }
    p->position += kKvPcmTrackRate;
  }
}
