// The battery-save file: its trailer, the open, tick and flush of the writer, the held and
// refused writes, the ".bak" copies, the path choice and the test city's swap.
#include "host/files/sram_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/files/atomic_file.h"
#include "base/env_switch.h"
#include "base/printable.h"
#include "host/files/rom_identity.h"

namespace {

constexpr size_t kMaxPath = 1023;
constexpr char kMagic[7] = {'K', 'V', 'E', 'X', 'T', 'R', 'A'};

struct SramState {
  std::string path;
  uint8_t *ram = nullptr;  // the cartridge's battery RAM, not owned
  uint32_t size = 0;
  std::vector<uint8_t> disk;  // what the file holds
  std::vector<uint8_t> last;  // the RAM as of the previous tick
  std::vector<uint8_t> held;  // the RAM put aside while a state loads
  bool holding = false;
  std::vector<uint8_t> extra;
  bool active = false;
  bool suspended = false;
  bool extra_dirty = false;
  bool write_failed = false;
  int quiet = 0;
  // Saving was refused at start (a file there that could not be used): the RAM is still
  // watched, so a city the game stores meanwhile can be told to the player.
  bool refused = false;
  bool refused_write = false;       // the game wrote the battery RAM since the last take
  bool refused_write_said = false;  // ... and its line has been printed
};

SramState s_sram;

// The battery save's name as the log shows it: control bytes as \xNN, a long name cut.
std::string Shown(const std::string &path) { return KvPrintable(path, 300); }

void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
uint64_t get_u64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

bool ram_equals(const std::vector<uint8_t> &copy) {
  return std::memcmp(s_sram.ram, copy.data(), s_sram.size) == 0;
}

void save_now() {
  std::string error;
  if (write_bundle(s_sram.path.c_str(), s_sram.ram, s_sram.size, &error)) {
    std::memcpy(s_sram.disk.data(), s_sram.ram, s_sram.size);
    s_sram.write_failed = false;
    s_sram.extra_dirty = false;
    std::fprintf(stderr, "sram: saved %s\n", Shown(s_sram.path).c_str());
    return;
  }
  if (!s_sram.write_failed) {
    s_sram.write_failed = true;
    std::fprintf(stderr, "sram: could not write %s (%s)\n", Shown(s_sram.path).c_str(), error.c_str());
  }
}

void invalid(const char *path, long length, uint32_t size) {
  std::fprintf(stderr,
               "sram: %s has %ld bytes, this cartridge %u (invalid size or trailer) -- the file is left alone and "
               "saving is off\n",
               Shown(path).c_str(), length, size);
}

// Takes the RAM with its copies (the last-seen one, a held one, and with `disk` the disk copy
// too); false, with everything cleared, when there is no memory for them.
bool TakeRam(uint8_t *ram, uint32_t size, bool disk) {
  try {
    if (disk) s_sram.disk.assign(ram, ram + size);
    s_sram.last.assign(ram, ram + size);
    s_sram.held.assign(size, 0);
  } catch (...) {
    s_sram = SramState();
    return false;
  }
  s_sram.ram = ram;
  s_sram.size = size;
  return true;
}

// Saving is off for the run because the file at path could not be used; the RAM is
// watched from now on (see KvSram_Refused). Returns false, Open's result.
bool Refuse(uint8_t *ram, uint32_t size, const char *path) {
  s_sram = SramState();
  s_sram.path = path;
  if (TakeRam(ram, size, false)) s_sram.refused = true;
  return false;
}

// While saving is refused: a change of the RAM is a city the file will not get.
void WatchRefused() {
  if (ram_equals(s_sram.last)) return;
  std::memcpy(s_sram.last.data(), s_sram.ram, s_sram.size);
  s_sram.refused_write = true;
  if (s_sram.refused_write_said) return;
  s_sram.refused_write_said = true;
  if (s_sram.path.empty())
    std::fprintf(stderr, "sram: the game stored to its battery RAM, but saving is off: nothing is saved this run\n");
  else
    std::fprintf(stderr, "sram: the game stored to its battery RAM, but saving is off: %s is left as it was and "
                 "nothing is saved this run\n", Shown(s_sram.path).c_str());
}

}  // namespace

void KvSram_Close() { s_sram = SramState(); }

bool KvSram_Open(uint8_t *ram, uint32_t size, const char *path) {
  KvSram_Close();
  if (!ram || !path || size == 0 || !*path) return false;
  if (std::strlen(path) > kMaxPath) {
    std::fprintf(stderr, "sram: the path %s is too long -- saving is off\n", Shown(path).c_str());
    return Refuse(ram, size, "");
  }
  s_sram.path = path;

  KvInputFile f;
  KvReadStatus st = f.Open(path);
  if (st == KvReadStatus::Missing) {
    std::fprintf(stderr, "sram: no %s yet; it is written when the game first stores something\n", Shown(path).c_str());
  } else if (st != KvReadStatus::Ok) {
    if (st == KvReadStatus::NotRegular)
      std::fprintf(stderr, "sram: %s is not a regular file -- saving is off\n", Shown(path).c_str());
    else
      std::fprintf(stderr, "sram: cannot read %s -- saving is off\n", Shown(path).c_str());
    return Refuse(ram, size, path);
  } else {
    const uint64_t length = f.Size();
    std::vector<uint8_t> image(size), extra;
    if (length != size) {
      bool good = length > size && length <= uint64_t(size) + kKvSramTrailerSize + kKvSramMaxExtra;
      uint8_t trailer[kKvSramTrailerSize];
      if (good) good = f.ReadAt(size, trailer, sizeof trailer);
      if (good) {
        uint32_t n = get_u32(trailer + 8);
        good = std::memcmp(trailer, kMagic, 7) == 0 && trailer[7] == 1 && get_u32(trailer + 12) == 0 &&
               n == length - size - kKvSramTrailerSize && n >= 1 && n <= kKvSramMaxExtra;
        if (good) {
          try {
            extra.resize(n);
          } catch (...) {
            good = false;
          }
        }
        if (good) good = f.ReadAt(uint64_t(size) + kKvSramTrailerSize, extra.data(), n);
        if (good) good = KvFnv1a64(extra.data(), n) == get_u64(trailer + 16);
      }
      if (!good) {
        f.Close();
        invalid(path, static_cast<long>(length), size);
        return Refuse(ram, size, path);
      }
    }
    // The image is read into a buffer first, so a failing read leaves the cartridge
    // RAM as it was.
    if (!f.ReadAt(0, image.data(), size)) {
      std::fprintf(stderr, "sram: could not read %s -- saving is off\n", Shown(path).c_str());
      return Refuse(ram, size, path);
    }
    f.Close();
    std::memcpy(ram, image.data(), size);
    s_sram.extra = std::move(extra);
    KvSram_BackupLoadedBundle(path, ram, size);
    std::fprintf(stderr, "sram: loaded %s\n", Shown(path).c_str());
  }

  if (!TakeRam(ram, size, true)) return false;
  s_sram.quiet = kKvSramQuietFrames;
  s_sram.active = true;
  return true;
}

void KvSram_Tick() {
  if (s_sram.refused) WatchRefused();
  if (!s_sram.active || s_sram.suspended) return;
  if (!ram_equals(s_sram.last)) {
    std::memcpy(s_sram.last.data(), s_sram.ram, s_sram.size);
    s_sram.quiet = 0;
    return;
  }
  if (s_sram.extra_dirty) {
    save_now();
    return;
  }
  if (s_sram.quiet < kKvSramQuietFrames) {
    s_sram.quiet++;
    if (s_sram.quiet == kKvSramQuietFrames && !ram_equals(s_sram.disk)) {
      save_now();
      if (s_sram.write_failed) s_sram.quiet = 0;
    }
  }
}

void KvSram_Flush() {
  if (!s_sram.active || s_sram.suspended) return;
  if (s_sram.extra_dirty || !ram_equals(s_sram.disk)) save_now();
}

bool KvSram_Active() { return s_sram.active; }

bool KvSram_Refused() { return s_sram.refused; }

bool KvSram_TakeRefusedWrite() {
  const bool wrote = s_sram.refused_write;
  s_sram.refused_write = false;
  return wrote;
}

void KvSram_Hold() {
  if (!s_sram.active && !s_sram.refused) return;
  std::memcpy(s_sram.held.data(), s_sram.ram, s_sram.size);
  s_sram.holding = true;
}

void KvSram_Release() {
  // Without a matching hold there is nothing to give back (the held copy would be
  // stale or zero).
  if ((!s_sram.active && !s_sram.refused) || !s_sram.holding) return;
  std::memcpy(s_sram.ram, s_sram.held.data(), s_sram.size);
  std::memcpy(s_sram.last.data(), s_sram.held.data(), s_sram.size);
  s_sram.holding = false;
}

const uint8_t *KvSram_Extra(uint32_t *length_out) {
  if (length_out) *length_out = static_cast<uint32_t>(s_sram.extra.size());
  return s_sram.extra.empty() ? nullptr : s_sram.extra.data();
}

bool KvSram_SetExtra(const uint8_t *data, uint32_t length) {
  if (length == 0 || length > kKvSramMaxExtra || !data || !s_sram.active) return false;
  std::vector<uint8_t> copy;
  try {
    copy.assign(data, data + length);
  } catch (...) {
    return false;
  }
  s_sram.extra = std::move(copy);
  s_sram.extra_dirty = true;
  return true;
}

void KvSram_Suspend(bool flag) { s_sram.suspended = flag; }

bool KvSram_Stored() {
  return s_sram.active && !s_sram.suspended && !s_sram.extra_dirty && !s_sram.write_failed &&
         ram_equals(s_sram.disk);
}

namespace {

// The file's bytes: the battery RAM image plus, when a payload exists, trailer and payload.
bool bundle_bytes(const uint8_t *ram, uint32_t size, std::vector<uint8_t> &file) {
  const std::vector<uint8_t> &extra = s_sram.extra;
  try {
    file.reserve(size + (extra.empty() ? 0 : kKvSramTrailerSize + extra.size()));
  } catch (...) {
    return false;
  }
  file.assign(ram, ram + size);
  if (!extra.empty()) {
    uint8_t trailer[kKvSramTrailerSize] = {};
    std::memcpy(trailer, kMagic, 7);
    trailer[7] = 1;
    put_u32(trailer + 8, static_cast<uint32_t>(extra.size()));
    put_u32(trailer + 12, 0);
    put_u64(trailer + 16, KvFnv1a64(extra.data(), extra.size()));
    file.insert(file.end(), trailer, trailer + sizeof trailer);
    file.insert(file.end(), extra.begin(), extra.end());
  }
  return true;
}

bool file_holds(const std::string &path, const std::vector<uint8_t> &bytes) {
  KvInputFile f;
  if (f.Open(path, bytes.size()) != KvReadStatus::Ok || f.Size() != bytes.size()) return false;
  std::vector<uint8_t> have(bytes.size());
  return f.ReadAt(0, have.data(), have.size()) && have == bytes;
}

}  // namespace

bool write_bundle(const char *path, const uint8_t *ram, uint32_t size, std::string *error) {
  if (!path || !*path || !ram) return false;
  std::vector<uint8_t> file;
  if (!bundle_bytes(ram, size, file)) {
    if (error) *error = "out of memory";
    return false;
  }
  return KvWriteFileAtomic(path, file, error);
}

void KvSram_BackupLoadedBundle(const char *path, const uint8_t *ram, uint32_t size) {
  if (!path || !*path || !ram) return;
  const std::string bak = std::string(path) + ".bak", bak2 = std::string(path) + ".bak2";
  std::vector<uint8_t> file;
  bool ok = bundle_bytes(ram, size, file);
  if (ok && file_holds(bak, file)) return;  // already backed up: the older backups stay
  if (ok && KvRegularFileReadable(bak) && std::rename(bak.c_str(), bak2.c_str()) != 0) {
    std::fprintf(stderr, "sram: could not move the backup %s to %s -- it is kept as it is\n", Shown(bak).c_str(),
                 Shown(bak2).c_str());
    return;
  }
  std::string error = "out of memory";
  if (!ok || !KvWriteFileAtomic(bak, file, &error))
    std::fprintf(stderr, "sram: could not write the backup %s (%s)\n", Shown(bak).c_str(), error.c_str());
}

bool KvSramPathFor(const char *kv_sram, const char *kv_sram_path, const char *region_code, char *out,
                   size_t capacity, bool *too_long) {
  if (too_long) *too_long = false;
  if (!out || capacity == 0) return false;
  if (!KvSwitchValueOn(kv_sram, KvSwitchKind::DefaultOn)) return false;
  const std::string name = kv_sram_path && *kv_sram_path
                               ? std::string(kv_sram_path)
                               : "vedevavazid-" + std::string(region_code ? region_code : "rom") + ".srm";
  if (name.size() >= capacity) {
    std::fprintf(stderr, "sram: the battery save path %s is too long (%zu characters, at most %zu) -- saving is off\n",
                 Shown(name).c_str(), name.size(), capacity - 1);
    out[0] = 0;
    if (too_long) *too_long = true;
    return false;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

bool KvSramChoosePath(const char *region_code, char *out, size_t capacity, bool *too_long) {
  return KvSramPathFor(KvSwitchText(KvSw("KV_SRAM")), KvSwitchText(KvSw("KV_SRAM_PATH")), region_code, out, capacity,
                       too_long);
}

void KvSram_RefuseUnnamed(uint8_t *ram, uint32_t size) {
  KvSram_Close();
  if (ram && size) Refuse(ram, size, "");
}

bool KvTestCitySwapIn(KvTestCitySwap *swap, const uint8_t *sram, uint32_t sram_size, const uint8_t *wram) {
  if (!swap || !sram || !wram || swap->swapped || sram_size != kKvTestCitySramSize) return false;
  std::memcpy(swap->sram, sram, kKvTestCitySramSize);
  std::memcpy(swap->names, wram + 0x0B65, sizeof swap->names);
  swap->word_0044 = static_cast<uint16_t>(wram[0x0044] | wram[0x0045] << 8);
  KvSram_Suspend(true);
  swap->swapped = 1;
  return true;
}

void test_city_restore_sram(KvTestCitySwap *swap, uint8_t *sram, uint32_t sram_size, uint8_t *wram) {
  if (!swap || !swap->swapped || !sram || !wram || sram_size != kKvTestCitySramSize) return;
  std::memcpy(sram, swap->sram, kKvTestCitySramSize);
  std::memcpy(wram + 0x0B65, swap->names, sizeof swap->names);
  wram[0x0044] = static_cast<uint8_t>(swap->word_0044);
  wram[0x0045] = static_cast<uint8_t>(swap->word_0044 >> 8);
  swap->swapped = 0;
  KvSram_Suspend(false);
}
