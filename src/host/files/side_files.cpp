// City side files beside the battery save.
#include "host/files/side_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/printable.h"
#include "host/files/atomic_file.h"
#include "host/files/host_state.h"
#include "host/files/sram_file.h"
#include "snes/cart.h"
#include "sim/world/world_codec.h"

namespace {

constexpr uint32_t kSramMin = 0x8000;

// A side file's name as the log shows it (it comes from the battery save's, which the player
// names): control bytes as \xNN.
std::string Shown(const std::string &path) { return KvPrintable(path, 300); }

bool Usable(const KvCitySideContext *host, const char *path) {
  return host && host->sram_active && host->sram && host->sram_size >= kSramMin && path && *path;
}

uint32_t ChooseSlot(const KvCitySideContext *host, bool saving) {
  if (!saving && host->loading_slot >= 0) return host->loading_slot == 0 ? 0 : 1;
  const uint32_t at = saving ? 0x0423 : 0x0421;
  const uint16_t word = uint16_t(host->wram[at] | host->wram[at + 1] << 8);
  return word == 1 ? 0 : 1;
}

// The slot's in-use byte of the battery RAM (byte 5 for slot 0, 6 for slot 1).
bool SlotInUse(const KvCitySideContext *host, uint32_t slot) { return host->sram[5 + slot] == 1; }

// What reading found: nothing there, a usable file, a file that exists but could not be used
// and so must be kept before it is overwritten, or something that is no regular file (a FIFO,
// a folder, a link to a device): never read, never moved, and the save's writer refuses it.
enum class Found { Nothing, Usable, Unusable, NotRegular };

// Something at the name that a load cannot use: it gets its line and bar.
bool Refused(Found found) { return found == Found::Unusable || found == Found::NotRegular; }

Found Classify(KvReadStatus status) {
  switch (status) {
    case KvReadStatus::Missing: return Found::Nothing;
    case KvReadStatus::NotRegular: return Found::NotRegular;
    case KvReadStatus::Ok: return Found::Usable;
    case KvReadStatus::TooLarge:
    case KvReadStatus::Denied:
    case KvReadStatus::Empty:
    case KvReadStatus::Error: return Found::Unusable;
  }
  return Found::Unusable;
}

bool Exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves an unusable side file to "<path>.bak" before it is overwritten; an earlier backup
// there moves first to the next free name ("<path>.bak2", ".bak3" ...), so none is lost.
// False (nothing may be written; *why says why) when either cannot be kept.
bool KeepAsBackup(const char *tag, const char *path, std::string *why) {
  constexpr int kMostBackups = 99;
  const std::string bak = std::string(path) + ".bak";
  std::string older;  // where the earlier backup went
  if (Exists(bak)) {
    for (int n = 2; n <= kMostBackups && older.empty(); ++n)
      if (std::string name = bak + std::to_string(n); !Exists(name)) older = name;
    if (older.empty() || std::rename(bak.c_str(), older.c_str()) != 0) {
      *why = "the unusable file cannot be kept (its earlier backup " + bak + " cannot move to a free name); it is " +
             "not overwritten";
      return false;
    }
  }
  if (std::rename(path, bak.c_str()) != 0) {
    *why = "the unusable file cannot be kept as " + bak + "; it is not overwritten";
    return false;
  }
  if (older.empty())
    std::fprintf(stderr, "%s: kept the unusable %s as %s\n", tag, Shown(path).c_str(), Shown(bak).c_str());
  else
    std::fprintf(stderr, "%s: kept the unusable %s as %s; the earlier backup is kept as %s\n", tag,
                 Shown(path).c_str(), Shown(bak).c_str(), Shown(older).c_str());
  return true;
}

struct FreeBytes {
  void operator()(uint8_t *p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, FreeBytes>;
Bytes Allocate(size_t n) { return Bytes(static_cast<uint8_t *>(std::malloc(n))); }

// A side file that was not written: one line for the log with the reason, a few words for
// the player; once, until a save of that file succeeds again (`failed` remembers it).
void NotSaved(const KvCitySideContext *host, const char *tag, const char *path, const std::string &why, bool *failed) {
  if (*failed) return;
  *failed = true;
  std::fprintf(stderr, "%s: could not save %s: %s (said once until a save succeeds)\n", tag, Shown(path).c_str(),
               Shown(why).c_str());
  if (host->notice) host->notice("CITY FILE NOT SAVED - SEE LOG");
}

// A side file written: after failures that were told, once that it is saved again.
void Saved(const char *tag, const char *path, bool *failed) {
  if (!*failed) return;
  *failed = false;
  std::fprintf(stderr, "%s: saved %s again\n", tag, Shown(path).c_str());
}

// Writes the side file's new image (an unusable file there kept first) and tells the outcome.
void WriteSideFile(const KvCitySideContext *host, const char *tag, const char *path, bool keep_first,
                   std::span<const uint8_t> image, bool *failed) {
  std::string why;
  if ((keep_first && !KeepAsBackup(tag, path, &why)) || !KvWriteFileAtomic(path, image, &why))
    NotSaved(host, tag, path, why, failed);
  else
    Saved(tag, path, failed);
}

// A side file there that a city load cannot use: one line with the reason and what the load
// does without it, a few words for the player.
void NotLoaded(const KvCitySideContext *host, const char *tag, const char *path, const std::string &why,
               const char *instead) {
  std::fprintf(stderr, "%s: cannot use %s: it %s; %s\n", tag, Shown(path).c_str(), why.c_str(), instead);
  if (host->notice) host->notice("CITY FILE NOT LOADED - SEE LOG");
}

// Why a population side file that exists was not usable: its read status, else its length,
// else its contents.
std::string PopulationUnusable(KvReadStatus status, uint64_t length) {
  if (status != KvReadStatus::Ok) return KvReadStatusText(status);
  char text[160];
  if (length < KV_POPULATION_CITIES_SIZE)
    std::snprintf(text, sizeof text, "is cut short (%llu of %u bytes)", static_cast<unsigned long long>(length),
                  unsigned(KV_POPULATION_CITIES_SIZE));
  else
    std::snprintf(text, sizeof text, "is not a population file this build can read");
  return text;
}

// Why bytes read from a world side file are no saved-cities file: cut short (shorter than its
// head, or than the length its head gives), else something else.
std::string WorldUnusable(const uint8_t *data, uint64_t length) {
  constexpr uint64_t kHead = 24;  // "KVWCITY", version, image size, file length, slot count
  char text[160];
  const uint64_t stated = length >= 16 ? uint64_t(data[12]) | uint64_t(data[13]) << 8 | uint64_t(data[14]) << 16 |
                                             uint64_t(data[15]) << 24
                                       : 0;
  if (length < kHead)
    std::snprintf(text, sizeof text, "is cut short (%llu byte%s, less than a saved-cities head)",
                  static_cast<unsigned long long>(length), length == 1 ? "" : "s");
  else if (std::memcmp(data, "KVWCITY", 7) == 0 && stated > length)
    std::snprintf(text, sizeof text, "is cut short (%llu of %llu bytes)", static_cast<unsigned long long>(length),
                  static_cast<unsigned long long>(stated));
  else
    std::snprintf(text, sizeof text, "is not a saved-cities file this build can read (%llu bytes)",
                  static_cast<unsigned long long>(length));
  return text;
}

const char *MapSize(const KvWorld *world) {
  if (!world->active) return "120x100";
  static const char *const kSizes[5] = {"240x200", "480x400", "960x800", "1920x1600", "3840x3200"};
  return kSizes[KvWorldClass(world) - 1];
}

}  // namespace

bool KvCitySideFilesSetPaths(KvCitySideFiles *files, const char *sram_path) {
  files->population_path[0] = files->world_path[0] = '\0';
  files->population_failed = files->world_failed = false;
  if (!sram_path || !*sram_path) return false;
  const int a = std::snprintf(files->population_path, kKvSidePathCapacity, "%s.population", sram_path);
  const int b = std::snprintf(files->world_path, kKvSidePathCapacity, "%s.world", sram_path);
  if (a < 0 || b < 0 || size_t(a) >= kKvSidePathCapacity || size_t(b) >= kKvSidePathCapacity) {
    files->population_path[0] = files->world_path[0] = '\0';
    return false;
  }
  return true;
}

void population_saved_city(KvCitySideFiles *files, const KvCitySideContext *host, bool saving) {
  if (!files || !host || !host->wram || !host->population) return;
  if (!Usable(host, files->population_path)) {
    if (!saving) KvPopulationImport(host->population, host->wram);
    return;
  }
  const char *path = files->population_path;
  const uint32_t slot = ChooseSlot(host, saving);
  std::vector<uint8_t> image(KV_POPULATION_CITIES_SIZE);
  KvPopulationCitiesInit(image.data());
  std::vector<uint8_t> file;
  const KvReadStatus status = KvReadFileBounded(path, KV_POPULATION_CITIES_SIZE, &file);
  Found found = Classify(status);
  if (found == Found::Usable) {
    if (KvPopulationCitiesValid(file.data(), file.size())) {
      image = file;
    } else {
      found = Found::Unusable;
    }
  }
  if (saving) {
    if (!SlotInUse(host, slot)) return;
    KvPopulationCitySave(image.data(), host->sram, int(slot), host->population);
    if (host->flush) host->flush();
    WriteSideFile(host, "population", path, found == Found::Unusable, image, &files->population_failed);
    return;
  }
  if (Refused(found))
    NotLoaded(host, "population", path, PopulationUnusable(status, file.size()),
              "the city's population comes from the game's own counters");
  if (KvPopulationCityLoad(host->population, image.data(), image.size(), host->sram, int(slot))) {
    KvPopulationMirror(host->population, host->wram);
  } else {
    KvPopulationImport(host->population, host->wram);
  }
}

void world_saved_city(KvCitySideFiles *files, const KvCitySideContext *host, bool saving) {
  if (!files || !host || !host->wram || !host->world || !Usable(host, files->world_path)) return;
  const char *path = files->world_path;
  const uint32_t slot = ChooseSlot(host, saving);
  const size_t size = KvWorldCitiesSize();
  // The file as it is when it is already the current version (most often), else brought to
  // it; a new, empty image only for a save with no usable file. A load with no usable file
  // has nothing to load.
  Bytes image;
  Found found = Found::Nothing;
  std::string why = "could not be upgraded to this build's version";  // when it turns out unusable
  {
    KvInputFile in;
    const KvReadStatus status = in.Open(path, size);
    found = Classify(status);
    if (Refused(found)) why = KvReadStatusText(status);
    if (found == Found::Usable) {
      const uint64_t length = in.Size();
      Bytes data = length >= 1 ? Allocate(size_t(length)) : nullptr;
      if (!data || !in.ReadAt(0, data.get(), size_t(length))) {
        why = data ? KvReadStatusText(KvReadStatus::Error) : "cannot be read into memory";
      } else {
        if (KvWorldCitiesValid(data.get(), size_t(length))) {
          image = std::move(data);
        } else if (!KvWorldCitiesUpgradable(data.get(), size_t(length))) {
          why = WorldUnusable(data.get(), length);  // no saved-cities file of any version: nothing to convert
        } else if (Bytes upgraded = Allocate(size); upgraded) {
          if (KvWorldCitiesUpgrade(upgraded.get(), data.get(), size_t(length))) image = std::move(upgraded);
        } else {
          if (saving) NotSaved(host, "world", path, "no memory for the file's image", &files->world_failed);
          return;
        }
      }
      if (!image) found = Found::Unusable;
    }
  }
  if (!image) {
    if (!saving) {
      if (Refused(found))
        NotLoaded(host, "world", path, why,
                  "the city is loaded without its large map (at most its 120x100 part)");
      return;
    }
    image = Allocate(size);
    if (!image) {
      NotSaved(host, "world", path, "no memory for the file's image", &files->world_failed);
      return;
    }
    KvWorldCitiesInit(image.get());
  }
  if (saving) {
    if (!SlotInUse(host, slot) || !KvWorldCitySave(image.get(), host->sram, slot, host->world)) return;
    if (host->flush) host->flush();
    WriteSideFile(host, "world", path, found == Found::Unusable, std::span<const uint8_t>(image.get(), size),
                  &files->world_failed);
    return;
  }
  if (!KvWorldCityLoad(host->world, image.get(), size, host->sram, slot)) return;
  std::fprintf(stderr, "world: loaded city slot %u (%s)\n", slot + 1, MapSize(host->world));
  if (!host->world->active) return;
  const bool hud = (host->wram[0x01D7] | host->wram[0x01D8]) != 0;
  const uint16_t x_limit = uint16_t(KvWorldWidth(host->world) - 30 + (hud ? 5 : 0));
  const uint16_t y_limit = uint16_t(KvWorldHeight(host->world) - 26 + (hud ? 4 : 0));
  host->wram[0x01C5] = uint8_t(x_limit);
  host->wram[0x01C6] = uint8_t(x_limit >> 8);
  host->wram[0x01C9] = uint8_t(y_limit);
  host->wram[0x01CA] = uint8_t(y_limit >> 8);
}

// ---- the running program's side files ------------------------------------------------------

KvCitySideFiles g_kv_city_side_files;
int g_kv_city_loading_slot = -1;

void kv_city_side_files_open(const char *sram_path) {
  if (!KvCitySideFilesSetPaths(&g_kv_city_side_files, sram_path))
    std::fprintf(stderr, "city side files: no side files beside %s (name too long)\n",
                 Shown(sram_path ? sram_path : "").c_str());
}

void kv_city_side_files_close(void) {
  g_kv_city_side_files = KvCitySideFiles{};
  g_kv_city_loading_slot = -1;
}

void kv_city_side_files_saved_city(bool saving, void (*notice)(const char *text)) {
  const Cart *cart = g_snes ? g_snes->cart : nullptr;
  const KvCitySideContext host{KvSram_Active(),
                               cart ? cart->sram : nullptr,
                               cart && cart->sram ? cart->sramSize : 0,
                               KvSram_Flush,
                               g_ram,
                               g_kv_city_loading_slot,
                               g_kv_host.world,
                               &g_kv_host.population,
                               notice};
  population_saved_city(&g_kv_city_side_files, &host, saving);
  world_saved_city(&g_kv_city_side_files, &host, saving);
}

