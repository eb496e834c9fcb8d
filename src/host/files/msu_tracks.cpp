// The PCM player (KvPcm*), which plays the restored music: loading a track file, filling the
// play window, the choice of the city theme, and the mix into the S-DSP's frames.
#include "host/files/msu_tracks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <new>

#include "host/files/atomic_file.h"

namespace {

// Streams restored music from files and adds it to sound frames the caller already holds. Loading
// opens and checks the track files; a music command or a change of population class then picks a
// track and sets its position to the start. The mixer turns that position into frame numbers and
// fetches them through KvPcmTrackFrame, which refills one shared window from the file when a frame
// lies outside it. The player struct must start zeroed, because loading first frees whatever its
// file pointers hold.
constexpr size_t kMaxPath = 4096;

// Opens and checks one track file, which stays open for streaming; null reason on success.
const char *load_track(const std::string &path, KvPcmTrack *out) {
  KvInputFile *f = new (std::nothrow) KvInputFile;
  if (!f) return "does not fit in memory";
  const char *why = nullptr;
  KvReadStatus st = f->Open(path, kKvPcmMaxFileBytes);
  uint64_t size = f->Size();
  uint8_t header[8];
  uint32_t loop = 0, count = 0;
  if (st != KvReadStatus::Ok) {
    why = KvReadStatusText(st);
  } else if (size < 12 || size % 4 != 0) {
    // Twelve bytes are the 8-byte header and one 4-byte frame; a remainder would mean a cut frame.
    why = "has an invalid size";
  } else if (!f->ReadAt(0, header, sizeof header)) {
    why = KvReadStatusText(KvReadStatus::Error);
  } else if (std::memcmp(header, "MSU1", 4) != 0) {
    why = "is not an MSU1 PCM file";
  } else {
    loop = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
    count = static_cast<uint32_t>((size - 8) / 4);
    // A loop frame below the count keeps the loop at least one frame long, so the mixer never
    // divides by zero. A 12-byte file has count 1 and must loop to 0.
    if (loop >= count) why = "has a loop frame past its end";
  }
  if (why) {
    delete f;
    return why;
  }
  out->file = f;
  out->frameCount = count;
  out->loopFrame = loop;
  return nullptr;
}

// Fills the window with frames of track n from `first` on; false when they cannot be read.
bool fill_window(KvPcmPlayer *p, uint32_t n, uint32_t first) {
  const KvPcmTrack &t = p->tracks[n - 1];
  // The caller has checked that first is below frameCount; otherwise this unsigned subtraction
  // would wrap.
  uint32_t count = t.frameCount - first;
  if (count > kKvPcmWindowFrames) count = kKvPcmWindowFrames;
  // Cleared before the read, which overwrites the buffer, so a failed read cannot leave old frames
  // marked as valid.
  p->windowTrack = 0;
  uint8_t *raw = reinterpret_cast<uint8_t *>(p->window);
  if (!t.file->ReadAt(8 + uint64_t(first) * 4, raw, size_t(count) * 4)) return false;
  // Little-endian samples, converted in place.
  for (size_t i = 0; i < size_t(count) * 2; i++) {
    // Sample i occupies the same two bytes it is read from, so both are fetched before window[i]
    // is written.
    uint16_t u = static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    int16_t v;
    std::memcpy(&v, &u, 2);
    p->window[i] = v;
  }
  p->windowTrack = n;
  p->windowFirst = first;
  p->windowCount = count;
  return true;
}

void play(KvPcmPlayer *p, uint32_t track) {
  p->track = track;
  p->position = 0;
  p->enabled = 1;
}

// Track for a city theme under the current population class.
uint32_t city_track(const KvPcmPlayer *p, uint32_t command) {
  // With class 2 and track 21 absent, track 20 stands in; with neither, the theme asked for plays.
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
  return p && n >= 1 && n <= kKvPcmTrackCount && p->tracks[n - 1].file != nullptr;
}

bool KvPcmTrackFrame(KvPcmPlayer *p, uint32_t n, uint32_t frame, int16_t out[2]) {
  if (out) out[0] = out[1] = 0;
  if (!out || !KvPcmHasTrack(p, n) || frame >= p->tracks[n - 1].frameCount) return false;
  // The test against windowFirst comes before the subtraction, which would wrap for an earlier
  // frame.
  if (p->windowTrack != n || frame < p->windowFirst || frame - p->windowFirst >= p->windowCount) {
    if (!fill_window(p, n, frame)) return false;
  }
  const int16_t *w = p->window + 2 * size_t(frame - p->windowFirst);
  out[0] = w[0];
  out[1] = w[1];
  return true;
}

void KvPcmDestroy(KvPcmPlayer *p) {
  if (!p) return;
  for (KvPcmTrack &t : p->tracks) delete t.file;
  std::memset(static_cast<void *>(p), 0, sizeof *p);
}

bool KvPcmLoad(KvPcmPlayer *p, const char *folder, uint32_t rate) {
  if (!p) return false;
  KvPcmDestroy(p);
  // Checked after the old tracks are freed, so refused arguments also leave the player empty.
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
  if (!p->loaded || p->lastCommand < 1 || p->lastCommand > 6 || p->track == 0) return;
  // Chosen from the last command, not the playing track, so the theme can return: command 3 plays
  // track 20 at class 1 and track 3 again at class 0.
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
  const uint64_t e = uint64_t(t.frameCount) * rate, l = uint64_t(t.loopFrame) * rate;
  for (size_t i = 0; i < count; i++) {
    // Wraps past the end while keeping the overshoot. With 10 frames, loop frame 4 and rate
    // 48,000, position 500,000 becomes 20,000 + 192,000 = 212,000, which is frame 4 and a
    // fraction.
    if (p->position >= e) p->position = (p->position - e) % (e - l) + l;
    uint64_t m = p->position / rate, f = p->position % rate;
    // After the last frame comes the loop frame, so interpolation also runs across the seam.
    uint64_t n = m + 1 >= t.frameCount ? t.loopFrame : m + 1;
    int16_t fa[2], fb[2];
    KvPcmTrackFrame(p, p->track, static_cast<uint32_t>(m), fa);  // an unreadable frame is silence
    KvPcmTrackFrame(p, p->track, static_cast<uint32_t>(n), fb);
    for (int c = 0; c < 2; c++) {
      int64_t a = fa[c], b = fb[c];
      int64_t value = a + static_cast<int64_t>(f) * (b - a) / static_cast<int64_t>(rate);
      out[2 * i + c] = clamp16(out[2 * i + c] + value);
    }
    // At 48,000 Hz two steps give 88,200: frame 1 and 40,200/48,000 of the way to frame 2.
    p->position += kKvPcmTrackRate;
  }
}
