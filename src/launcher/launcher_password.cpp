// The password record and its reload and commit, and the battery save's import (with its
// backup) and clear.
#include "launcher/launcher_password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/file_util.h"

namespace {

const char kLmQdtPassMagic[] = "QDTPASS";

// Largest battery save read or copied, and largest password text file read.
constexpr uint64_t kSaveCopyCap = uint64_t(16) << 20;
constexpr uint64_t kPasswordTextCap = uint64_t(1) << 20;

bool empty(const char *s) { return !s || !*s; }

void backup_name(const char *save_path, char out[600]) { std::snprintf(out, 600, "%s.bak", save_path); }

}  // namespace

uint8_t lm_password_check_byte(const uint8_t digits[12]) {
  unsigned h = 0x5A;
  for (int i = 0; i < 12; ++i) h = ((h * 33u) & 0xFFu) ^ digits[i];
  return uint8_t(h);
}

void lm_password_build_record(const uint8_t digits[12], uint8_t out[22]) {
  std::memcpy(out, kLmQdtPassMagic, 7);
  out[7] = 0;
  out[8] = 1;
  std::memcpy(out + 9, digits, 12);
  out[21] = lm_password_check_byte(digits);
}

void launcher_model_password_reload(LauncherModel *m) {
  if (!m) return;
  m->password_text[0] = '\0';
  // Both files are read only when they are regular files of a sane size (a FIFO or a device at
  // the path is passed over at once).
  std::string data;
  if (empty(m->password_record_path)) {
    if (empty(m->password_text_path) ||
        launcher::ReadWholeFile(m->password_text_path, kPasswordTextCap, &data) != launcher::ReadStatus::Ok)
      return;
    char line[128];
    copy_str(line, sizeof line, data.substr(0, data.find('\n')).c_str());
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
    copy_str(m->password_text, sizeof m->password_text, line);
    return;
  }
  if (launcher::ReadWholeFile(m->password_record_path, kSaveCopyCap, &data) != launcher::ReadStatus::Ok) return;
  uint8_t rec[22];
  const size_t offset = m->password_record_offset > 0 ? size_t(m->password_record_offset) : 0;
  const bool ok = data.size() >= offset && data.size() - offset >= sizeof rec;
  if (ok) std::memcpy(rec, data.data() + offset, sizeof rec);
  if (!ok || std::memcmp(rec, kLmQdtPassMagic, 7) != 0 || rec[7] != 0 || rec[8] != 1) return;
  for (int i = 9; i <= 20; ++i)
    if (rec[i] < 1 || rec[i] > 8) return;
  if (rec[21] != lm_password_check_byte(rec + 9)) return;
  const uint8_t *d = rec + 9;
  std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

void launcher_model_password_commit(LauncherModel *m, const char *text) {
  if (!m) return;
  if (!text) text = "";
  if (empty(m->password_record_path)) {
    if (empty(m->password_text_path)) return;
    launcher::WriteFileAtomic(m->password_text_path, std::string(text) + "\n");
    launcher_model_password_reload(m);
    return;
  }
  uint8_t digits[12];
  int count = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ' || *p == '-') continue;
    if (*p < '1' || *p > '8' || count == 12) return;
    digits[count++] = uint8_t(*p - '0');
  }
  if (count != 12) return;
  const long offset = m->password_record_offset > 0 ? m->password_record_offset : 0;
  const long min_size = m->password_file_min_size > 0 ? m->password_file_min_size : 2048;
  const long needed = min_size > offset + 22 ? min_size : offset + 22;

  // Opened for reading and writing, created when missing, never truncated.
  const int fd = ::open(m->password_record_path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // never pad a FIFO or a device
    ::close(fd);
    return;
  }
  std::FILE *f = ::fdopen(fd, "r+b");
  if (!f) {
    ::close(fd);
    return;
  }
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0;
  static const uint8_t kZeros[256] = {};
  while (ok && size < needed) {
    long chunk = needed - size < 256 ? needed - size : 256;
    ok = std::fwrite(kZeros, 1, size_t(chunk), f) == size_t(chunk);
    size += chunk;
  }
  uint8_t rec[22];
  lm_password_build_record(digits, rec);
  ok = ok && std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(rec, 1, sizeof rec, f) == sizeof rec;
  std::fclose(f);
  launcher_model_password_reload(m);
}

namespace {

// Why a file that exists could not be read whole for a copy.
std::string UnreadableReason(const char *path) {
  struct stat st;
  if (::stat(path, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (uint64_t(st.st_size) > kSaveCopyCap) return "it is larger than 16 MiB";
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "it cannot be read";
}

// Copies an existing battery save to "<save>.bak" before it is replaced or deleted. True when
// there is no save to keep or its backup was written whole; otherwise prints one line naming
// the save and why, and the caller leaves the save as it is.
bool BackUpSave(const char *save_path, const char *action) {
  std::string data;
  const launcher::ReadStatus read = launcher::ReadWholeFile(save_path, kSaveCopyCap, &data);
  if (read == launcher::ReadStatus::Missing) return true;
  std::string why;
  char bak[600];
  backup_name(save_path, bak);
  if (read != launcher::ReadStatus::Ok) {
    why = UnreadableReason(save_path);
  } else if (std::strlen(save_path) + 4 >= sizeof bak) {
    // The name would be cut short, down to the save's own name at 599 characters.
    why = "the backup's name would be longer than 599 characters";
  } else if (launcher::PublishFileAtomic(bak, reinterpret_cast<const uint8_t *>(data.data()), data.size(), &why) !=
             launcher::PublishStatus::Ok) {
    why = std::string("cannot write ") + bak + ": " + why;
  } else {
    return true;
  }
  std::fprintf(stderr, "launcher: %s %s refused: no backup of it could be made (%s); the save is kept\n", action,
               save_path, why.c_str());
  return false;
}

}  // namespace

void lm_copy_file(const char *source, const char *destination) {
  if (empty(source) || empty(destination)) return;
  // Copying a file onto itself would truncate it before it is read.
  struct stat a, b;
  if (::stat(source, &a) == 0 && ::stat(destination, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return;
  std::string data;
  if (launcher::ReadWholeFile(source, kSaveCopyCap, &data) != launcher::ReadStatus::Ok) return;
  launcher::WriteFileAtomic(destination, data);
}

// A save that exists is replaced or deleted only once its backup is whole; importing with no
// save yet needs none.
// The chosen file is read whole before the backup is made, so that importing the save's own
// backup swaps the two instead of copying the save over its backup first.
void launcher_model_import_sram(LauncherModel *m, const char *path) {
  if (!m || empty(m->save_path) || empty(path)) return;
  struct stat a, b;
  if (::stat(path, &a) == 0 && ::stat(m->save_path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return;
  std::string data;
  if (launcher::ReadWholeFile(path, kSaveCopyCap, &data) != launcher::ReadStatus::Ok) {
    std::fprintf(stderr, "launcher: import of %s refused: %s; the save is kept\n", path,
                 UnreadableReason(path).c_str());
    return;
  }
  if (!BackUpSave(m->save_path, "import over")) return;
  launcher::WriteFileAtomic(m->save_path, data);
}

void launcher_model_clear_sram(LauncherModel *m) {
  if (!m || empty(m->save_path) || !launcher::FileReadable(m->save_path)) return;
  if (!BackUpSave(m->save_path, "clearing")) return;
  std::remove(m->save_path);
}
