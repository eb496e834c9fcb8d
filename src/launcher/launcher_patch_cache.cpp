#include "launcher/launcher_patch_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_patch.h"
#include "launcher/launcher_patch_digest.h"

namespace {

bool empty(const char *s) { return !s || !*s; }

void clear_prepared(LauncherModelSlice *m) {
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
}

bool source_verified(const LauncherModelSlice *m) {
  if (!m->rom_loaded) return false;
  const bool any = m->has_expected_crc32 || m->sha256_count != 0 || m->sha1_count != 0;
  if (!any) return false;
  if (m->has_expected_crc32 && m->crc32_match != 1) return false;
  if (m->sha256_count != 0 && m->sha256_match != 1) return false;
  if (m->sha1_count != 0 && m->sha1_match != 1) return false;
  return m->rom_sha1[0] != '\0';
}

bool write_all(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Writes data to a fresh, uniquely named temporary file beside `final_path`, syncs
// it and renames it over `final_path`. 0 success, 1 write failure, 2 rename failure.
int publish_file(const std::string &final_path, const uint8_t *data, size_t size) {
  std::string tmp = final_path + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return 1;
  ::fchmod(fd, 0644);
  bool ok = write_all(fd, data, size) && ::fsync(fd) == 0;
  struct stat st;
  ok = ok && ::fstat(fd, &st) == 0 && uint64_t(st.st_size) == uint64_t(size);
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return 1;
  }
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

bool lm_read_whole_file(const char *path, uint8_t **out_data, size_t *out_size) {
  if (empty(path) || !out_data || !out_size) return false;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      uint64_t(st.st_size) > LM_READ_WHOLE_FILE_MAX) {
    ::close(fd);
    return false;
  }
  size_t size = size_t(st.st_size);
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (!buf) {
    ::close(fd);
    return false;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != size) {
    std::free(buf);
    return false;
  }
  *out_data = buf;
  *out_size = size;
  return true;
}

const char *lm_path_extension(const char *path) {
  if (!path) return ".rom";
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char *dot = std::strrchr(base, '.');
  if (!dot || std::strlen(dot) >= 13) return ".rom";
  return dot;
}

void lm_msu1_target_path(const char *rom_path, char out[600]) {
  if (!rom_path) rom_path = "";
  const char *base = rom_path;
  for (const char *p = rom_path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char *dot = std::strrchr(base, '.');
  if (!dot) {
    std::snprintf(out, 600, "%s.msu1", rom_path);
    return;
  }
  std::snprintf(out, 600, "%.*s.msu1%s", int(dot - rom_path), rom_path, dot);
}

void launcher_model_set_rom_patch(LauncherModelSlice *m, const char *path) {
  if (!m || m->rom_patch_supported != 1) return;
  lms_copy_str(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
  clear_prepared(m);
  m->rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModelSlice *m) {
  if (!m) return;
  m->settings.rom_patch_enabled = 0;
  m->settings.rom_patch_path[0] = '\0';
  m->settings.rom_patch_source_path[0] = '\0';
  m->settings.rom_patch_output_sha1[0] = '\0';
  m->settings.rom_patch_output_crc32[0] = '\0';
  clear_prepared(m);
  m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModelSlice *m) {
  if (!m || m->rom_patch_supported != 1) return;
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
    clear_prepared(m);
  } else {
    m->settings.rom_patch_enabled = 0;
    lms_copy_str(m->rom_patch_status, sizeof m->rom_patch_status, "Select a patch file first.");
  }
}

int launcher_model_prepare_rom_patch(LauncherModelSlice *m) {
  if (!m) return 1;
  auto status = [m](const char *text) {
    lms_copy_str(m->rom_patch_status, sizeof m->rom_patch_status, text);
    return 0;
  };
  if (m->rom_patch_supported != 1 || !m->settings.rom_patch_enabled) {
    clear_prepared(m);
    lms_copy_str(m->settings.rom_patch_source_path, sizeof m->settings.rom_patch_source_path, m->rom_path);
    m->settings.rom_patch_output_sha1[0] = '\0';
    m->settings.rom_patch_output_crc32[0] = '\0';
    return 1;
  }
  if (!source_verified(m)) return status("The source ROM must verify before applying a patch.");
  if (!m->settings.rom_patch_path[0] || empty(m->patch_cache_dir))
    return status("Patch file or cache directory is unavailable.");

  uint8_t *rom = nullptr, *patch = nullptr;
  size_t rom_size = 0, patch_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) ||
      !lm_read_whole_file(m->settings.rom_patch_path, &patch, &patch_size)) {
    std::free(rom);
    return status("Could not read the source ROM or patch file.");
  }
  uint8_t *out = nullptr;
  size_t out_size = 0;
  const int applied = rom_patch_apply(rom, rom_size, patch, patch_size, &out, &out_size);
  std::free(rom);
  if (!applied) {
    std::free(patch);
    return status("Patch rejected: wrong source, invalid data, or checksum failure.");
  }
  char patch_sha1[41], out_sha1[41];
  launcher_patch_digest::Sha1Hex(patch, patch_size, patch_sha1);
  launcher_patch_digest::Sha1Hex(out, out_size, out_sha1);
  std::free(patch);

  if (!empty(m->expected_patched_sha1) && std::strcmp(m->expected_patched_sha1, out_sha1) != 0) {
    std::free(out);
    return status("This executable was built for a different patch release.");
  }
  std::snprintf(m->settings.rom_patch_output_crc32, sizeof m->settings.rom_patch_output_crc32, "%08x",
                launcher_patch_digest::Crc32(out, out_size));

  const std::string dir = m->patch_cache_dir;
  const char last = dir.back();
  std::string name = dir;
  if (last != '/' && last != '\\') name += '/';
  name += m->rom_sha1;
  name += '-';
  name += patch_sha1;
  name += lm_path_extension(m->rom_path);
  if (name.size() > 511 || name.size() + 4 > 519) {
    std::free(out);
    return status("The patched-ROM cache path is too long.");
  }
  const int published = publish_file(name, out, out_size);
  std::free(out);
  if (published == 1) return status("Could not write the patched-ROM cache.");
  if (published == 2) return status("Could not publish the patched-ROM cache.");

  lms_copy_str(m->patched_rom_path, sizeof m->patched_rom_path, name.c_str());
  lms_copy_str(m->patched_rom_sha1, sizeof m->patched_rom_sha1, out_sha1);
  lms_copy_str(m->settings.rom_patch_source_path, sizeof m->settings.rom_patch_source_path, m->rom_path);
  lms_copy_str(m->settings.rom_patch_output_sha1, sizeof m->settings.rom_patch_output_sha1, out_sha1);
  lms_copy_str(m->rom_patch_status, sizeof m->rom_patch_status, "Patch prepared and checksum-verified.");
  return 1;
}

void launcher_model_apply_msu1_patch(LauncherModelSlice *m) {
  if (!m || m->msu1_patch_pending != 1 || m->rom_loaded != 1 || empty(m->msu1_patch_path)) return;
  uint8_t *rom = nullptr, *patch = nullptr;
  size_t rom_size = 0, patch_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size)) return;
  if (!lm_read_whole_file(m->msu1_patch_path, &patch, &patch_size)) {
    std::free(rom);
    return;
  }
  uint8_t *out = nullptr;
  size_t out_size = 0;
  const int applied = ips_apply(rom, rom_size, patch, patch_size, &out, &out_size);
  std::free(rom);
  std::free(patch);
  if (!applied) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char target[600];
  lm_msu1_target_path(m->rom_path, target);
  std::FILE *f = std::fopen(target, "wb");
  if (!f) {
    std::fprintf(stderr, "launcher: cannot write %s\n", target);
    std::free(out);
    return;
  }
  const size_t written = std::fwrite(out, 1, out_size, f);
  const bool closed = std::fclose(f) == 0;
  std::free(out);
  if (written != out_size || !closed) {
    std::fprintf(stderr, "launcher: short write to %s\n", target);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  m->msu1_patch_applied = 1;
  lms_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModelSlice *m) {
  if (!m || m->msu1_patch_pending != 1) return;
  m->msu1_patch_pending = 0;
  m->msu1_patch_applied = 1;
}
