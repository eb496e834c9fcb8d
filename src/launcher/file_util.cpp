#include "launcher/file_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

bool IsTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

void TrimRight(char *s) {
  size_t n = std::strlen(s);
  while (n > 0 && IsTrimSpace(s[n - 1])) s[--n] = '\0';
}

char *TrimLeft(char *s) {
  while (IsTrimSpace(*s)) ++s;
  return s;
}

char *Trim(char *s) {
  TrimRight(s);
  return TrimLeft(s);
}

namespace {

// Opens path for a whole read and sizes it; on Ok *fd is open and *size fits the cap.
ReadStatus OpenWhole(const char *path, uint64_t cap, int *fd, size_t *size, uint64_t *size_out) {
  *fd = -1;
  *size = 0;
  if (size_out) *size_out = 0;
  if (!path || !*path) return ReadStatus::Missing;
  const int f = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Refused;
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(f);
    return ReadStatus::Refused;
  }
  if (size_out) *size_out = static_cast<uint64_t>(st.st_size);
  if (static_cast<uint64_t>(st.st_size) > cap || static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
    ::close(f);
    return ReadStatus::Refused;
  }
  *fd = f;
  *size = static_cast<size_t>(st.st_size);
  return ReadStatus::Ok;
}

// Reads exactly size bytes; false on a short read or an error. Closes fd.
bool ReadExact(int fd, uint8_t *dst, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, dst + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == size;
}

// Writes data to the open temporary file, syncs and size-checks it, closes it and renames
// it over path; the temporary file is removed on any failure.
PublishStatus WriteThrough(int fd, const std::string &tmp, const std::string &path, const uint8_t *data,
                           size_t size) {
  if (fd < 0) return PublishStatus::WriteFailed;
  bool ok = true;
  size_t done = 0;
  while (ok && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == static_cast<uint64_t>(size);
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return PublishStatus::WriteFailed;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return PublishStatus::RenameFailed;
  }
  return PublishStatus::Ok;
}

template <class Buf>
ReadStatus ReadInto(const char *path, uint64_t cap, Buf *out, uint64_t *size_out) {
  out->clear();
  int fd = -1;
  size_t size = 0;
  const ReadStatus st = OpenWhole(path, cap, &fd, &size, size_out);
  if (st != ReadStatus::Ok) return st;
  out->resize(size);
  if (!ReadExact(fd, reinterpret_cast<uint8_t *>(out->data()), size)) {
    out->clear();
    return ReadStatus::Refused;
  }
  return ReadStatus::Ok;
}

}  // namespace

bool WriteFileAtomic(const std::string &path, const std::string &text) {
  if (path.empty()) return false;
  std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return WriteThrough(fd, tmp, path, reinterpret_cast<const uint8_t *>(text.data()), text.size()) == PublishStatus::Ok;
}

bool WriteLinesAtomic(const std::string &path, const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) {
    out += l;
    out += '\n';
  }
  return WriteFileAtomic(path, out);
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    const size_t nl = end;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

const char *FileNamePart(const char *path) {
  if (!path) return "";
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

AtomicTextFile::AtomicTextFile(std::string path) : path_(std::move(path)) {
  stream_ = ::open_memstream(&buffer_, &size_);
}

AtomicTextFile::~AtomicTextFile() {
  if (stream_) std::fclose(stream_);
  std::free(buffer_);
}

bool AtomicTextFile::Commit() {
  if (!stream_) return false;
  const bool ok = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return ok && WriteFileAtomic(path_, std::string(buffer_ ? buffer_ : "", size_));
}

PublishStatus PublishFileAtomic(const std::string &path, const uint8_t *data, size_t size) {
  if (path.empty()) return PublishStatus::WriteFailed;
  std::string tmp = path + ".tmp.XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd >= 0) ::fchmod(fd, 0644);
  return WriteThrough(fd, tmp, path, data, size);
}

bool FileReadable(const char *path) {
  if (!path || !*path) return false;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::string *out, uint64_t *size_out) {
  return ReadInto(path, cap, out, size_out);
}

ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::vector<uint8_t> *out, uint64_t *size_out) {
  return ReadInto(path, cap, out, size_out);
}

}  // namespace launcher
