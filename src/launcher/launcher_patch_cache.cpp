// The mods page's ROM patch: set, clear and toggle, its cache file prepared on PLAY, and the
// MSU-1 patched copy.
#include "launcher/launcher_patch_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/file_util.h"
#include "launcher/launcher_patch.h"

namespace {

// Keeps the chosen ROM patch in the model's settings and, on prepare, builds the patched image in
// memory, publishes it to a cache file and records that file's path and SHA-1 in the model.
// Setting or clearing a patch, or toggling one that is set, empties the prepared path and hash, so
// prepare has to run again afterwards. The MSU-1 path is separate: it applies an IPS patch to the
// loaded ROM, writes the result beside it and makes that copy the model's ROM.
bool empty(const char *s) { return !s || !*s; }

// A ROM or patch file read whole (at most LM_READ_WHOLE_FILE_MAX bytes).
bool read_input(const char *path, std::vector<uint8_t> *out) {
  return launcher::ReadWholeFile(path, LM_READ_WHOLE_FILE_MAX, out) == launcher::ReadStatus::Ok;
}

// The bytes of a buffer; never null, so an empty file is an empty source, not a missing one.
const uint8_t *bytes(const std::vector<uint8_t> &v) {
  // An empty vector's data() may be null, and the appliers refuse a null patch pointer or a null
  // source with a size. The static byte outlives the call, and the size passed with it stays 0.
  static const uint8_t kNone = 0;
  return v.empty() ? &kNone : v.data();
}

void sha1_hex(const uint8_t *data, size_t size, char out[41]) {
  uint8_t digest[20];
  virerura_sha1_compute(data, size, digest);
  virerura_sha1_hex(digest, out);
}

void clear_prepared(LauncherModel *m) {
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
}

}  // namespace

// The result points into path or at a literal, so it must not outlive path. "game.sfc" gives
// ".sfc"; a name without a dot, or an extension of 13 or more characters counting the dot, gives
// ".rom".
const char *lm_path_extension(const char *path) {
  if (!path) return ".rom";
  const char *base = launcher::FileNamePart(path);
  const char *dot = std::strrchr(base, '.');
  if (!dot || std::strlen(dot) >= 13) return ".rom";
  return dot;
}

// Puts ".msu1" before the extension: "/roms/game.sfc" becomes "/roms/game.msu1.sfc", and
// "/roms/game" becomes "/roms/game.msu1".
void lm_msu1_target_path(const char *rom_path, char out[600]) {
  if (!rom_path) rom_path = "";
  const char *base = launcher::FileNamePart(rom_path);
  const char *dot = std::strrchr(base, '.');
  if (!dot) {
    std::snprintf(out, 600, "%s.msu1", rom_path);
    return;
  }
  std::snprintf(out, 600, "%.*s.msu1%s", int(dot - rom_path), rom_path, dot);
}

void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
  if (!m || m->rom_patch_supported != 1) return;
  copy_str(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
  // Judged from the stored copy, so choosing a patch also switches it on and an empty path
  // switches it off.
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
  clear_prepared(m);
  m->rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel *m) {
  if (!m) return;
  m->settings.rom_patch_enabled = 0;
  m->settings.rom_patch_path[0] = '\0';
  m->settings.rom_patch_source_path[0] = '\0';
  m->settings.rom_patch_output_sha1[0] = '\0';
  m->settings.rom_patch_output_crc32[0] = '\0';
  clear_prepared(m);
  m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
  if (!m || m->rom_patch_supported != 1) return;
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
    clear_prepared(m);
  } else {
    m->settings.rom_patch_enabled = 0;
    copy_str(m->rom_patch_status, sizeof m->rom_patch_status, "Select a patch file first.");
  }
}

// Returns 1 when the launch can go on, either with no patch wanted or with the patched file ready,
// and 0 with the reason in rom_patch_status.
int launcher_model_prepare_rom_patch(LauncherModel *m) {
  if (!m) return 1;
  auto status = [m](const char *text) {
    copy_str(m->rom_patch_status, sizeof m->rom_patch_status, text);
    return 0;
  };
  if (m->rom_patch_supported != 1 || !m->settings.rom_patch_enabled) {
    clear_prepared(m);
    copy_str(m->settings.rom_patch_source_path, sizeof m->settings.rom_patch_source_path, m->rom_path);
    m->settings.rom_patch_output_sha1[0] = '\0';
    m->settings.rom_patch_output_crc32[0] = '\0';
    return 1;
  }
  // The ROM's SHA-1 becomes part of the cache file's name below, so it must be present and
  // verified first.
  if (!launcher_model_rom_verified(m) || !m->rom_sha1[0]) return status("The source ROM must verify before applying a patch.");
  if (!m->settings.rom_patch_path[0] || empty(m->patch_cache_dir))
    return status("Patch file or cache directory is unavailable.");

  std::vector<uint8_t> rom, patch;
  if (!read_input(m->rom_path, &rom) || !read_input(m->settings.rom_patch_path, &patch))
    return status("Could not read the source ROM or patch file.");
  // The image the digests were checked on: without a copier's 512-byte header.
  const size_t header = launcher_rom_copier_header_bytes(rom.size());
  // IPS offsets count from the start of the image and BPS checks the source's size and CRC-32, so
  // a header left in would shift every IPS write by 512 bytes or make BPS refuse.
  rom.erase(rom.begin(), rom.begin() + long(header));
  uint8_t *out = nullptr;
  size_t out_size = 0;
  const int applied = rom_patch_apply(bytes(rom), rom.size(), bytes(patch), patch.size(), &out, &out_size);
  // Assigning a new vector releases the memory, which clear() need not do, so the ROM is not held
  // beside an output of up to 128 MiB. The patch stays until it is hashed.
  rom = std::vector<uint8_t>();
  // A refused patch allocates nothing. Past this point out is owned here, and each return has to
  // free it first.
  if (!applied) return status("Patch rejected: wrong source, invalid data, or checksum failure.");
  char patch_sha1[41], out_sha1[41];
  sha1_hex(bytes(patch), patch.size(), patch_sha1);
  sha1_hex(out, out_size, out_sha1);
  patch = std::vector<uint8_t>();

  // An empty expected hash accepts any output. The comparison is of text, so the case of the hex
  // letters counts.
  if (!empty(m->expected_patched_sha1) && std::strcmp(m->expected_patched_sha1, out_sha1) != 0) {
    std::free(out);
    return status("This executable was built for a different patch release.");
  }
  std::snprintf(m->settings.rom_patch_output_crc32, sizeof m->settings.rom_patch_output_crc32, "%08x",
                virerura_crc32_compute(out, out_size));

  const std::string dir = m->patch_cache_dir;
  // back() needs a non-empty string, which the cache directory test above ensures.
  const char last = dir.back();
  std::string name = dir;
  if (last != '/' && last != '\\') name += '/';
  // Naming the file by both hashes, as in "<rom sha1>-<patch sha1>.sfc", gives another ROM or
  // another patch its own file.
  name += m->rom_sha1;
  name += '-';
  name += patch_sha1;
  name += lm_path_extension(m->rom_path);
  if (name.size() > 511 || name.size() + 4 > 519) {
    std::free(out);
    return status("The patched-ROM cache path is too long.");
  }
  // The file is published anew on each successful pass; an existing one is not looked up or
  // reused.
  const launcher::PublishStatus published = launcher::PublishFileAtomic(name, out, out_size);
  std::free(out);
  if (published == launcher::PublishStatus::WriteFailed) return status("Could not write the patched-ROM cache.");
  if (published == launcher::PublishStatus::RenameFailed) return status("Could not publish the patched-ROM cache.");

  // Set only after publishing, so the model does not name a file that failed to be written.
  copy_str(m->patched_rom_path, sizeof m->patched_rom_path, name.c_str());
  copy_str(m->patched_rom_sha1, sizeof m->patched_rom_sha1, out_sha1);
  copy_str(m->settings.rom_patch_source_path, sizeof m->settings.rom_patch_source_path, m->rom_path);
  copy_str(m->settings.rom_patch_output_sha1, sizeof m->settings.rom_patch_output_sha1, out_sha1);
  copy_str(m->rom_patch_status, sizeof m->rom_patch_status, "Patch prepared and checksum-verified.");
  return 1;
}

// A failed read, patch or write returns with msu1_patch_pending still 1, so the call can be
// repeated.
void launcher_model_apply_msu1_patch(LauncherModel *m) {
  if (!m || m->msu1_patch_pending != 1 || m->rom_loaded != 1 || empty(m->msu1_patch_path)) return;
  std::vector<uint8_t> rom, patch;
  if (!read_input(m->rom_path, &rom) || !read_input(m->msu1_patch_path, &patch)) return;
  uint8_t *out = nullptr;
  size_t out_size = 0;
  // Calls the IPS applier directly, so a BPS patch is refused here, and the ROM is patched as
  // read, with any copier header still in place.
  const int applied = ips_apply(bytes(rom), rom.size(), bytes(patch), patch.size(), &out, &out_size);
  rom = std::vector<uint8_t>();
  patch = std::vector<uint8_t>();
  if (!applied) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char target[600];
  lm_msu1_target_path(m->rom_path, target);
  const launcher::PublishStatus st = launcher::PublishFileAtomic(target, out, out_size);
  std::free(out);
  if (st != launcher::PublishStatus::Ok) {
    std::fprintf(stderr, "launcher: cannot write %s\n", target);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  m->msu1_patch_applied = 1;
  launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel *m) {
  if (!m || m->msu1_patch_pending != 1) return;
  m->msu1_patch_pending = 0;
  // Skipping sets the same flag as a successful patch, so msu1_patch_applied means the matter is
  // settled, not that a patched file exists.
  m->msu1_patch_applied = 1;
}
