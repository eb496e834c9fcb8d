// The bounded reader: opening only a regular file, reading within the caller's limit, and the
// one-line text of each refusal.
#include "base/bounded_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *KvReadStatusText(KvReadStatus status) {
  switch (status) {
    case KvReadStatus::Ok: return "was read";
    case KvReadStatus::Missing: return "does not exist";
    case KvReadStatus::NotRegular: return "is not a regular file";
    case KvReadStatus::TooLarge: return "is too large";
    case KvReadStatus::Denied: return "cannot be opened (permission denied)";
    case KvReadStatus::Empty: return "is empty";
    case KvReadStatus::Error: return "cannot be read";
  }
  return "cannot be read";
}

KvInputFile::~KvInputFile() { Close(); }

// Safe to repeat, since fd_ is -1 afterwards. errno_ is left alone, so the reason for a failed
// Open outlives the Close.
void KvInputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

KvReadStatus KvInputFile::Open(const std::string &path, uint64_t max_bytes) {
  Close();
  errno_ = 0;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    errno_ = errno;
    // ENOTDIR means a parent in the path is not a directory, so no such file can exist either.
    if (errno_ == ENOENT || errno_ == ENOTDIR) return KvReadStatus::Missing;
    return errno_ == EACCES || errno_ == EPERM ? KvReadStatus::Denied : KvReadStatus::Error;
  }
  struct stat st;
  // Checks the open descriptor rather than the path, so the type and size belong to the very file
  // that will be read, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    errno_ = errno;
    ::close(fd);
    return KvReadStatus::Error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return KvReadStatus::NotRegular;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  // The limit is inclusive: with max_bytes 100, a 100-byte file passes and a 101-byte one is
  // refused, with Size() still giving 101.
  if (max_bytes != 0 && size_ > max_bytes) {
    ::close(fd_);
    fd_ = -1;
    return KvReadStatus::TooLarge;
  }
  return KvReadStatus::Ok;
}

bool KvInputFile::ReadAt(uint64_t offset, void *dst, size_t n) {
  if (fd_ < 0) return false;
  uint8_t *p = static_cast<uint8_t *>(dst);
  // pread may return fewer bytes than asked, so the loop advances all three values: 10 wanted at
  // offset 4 with 6 received leaves 4 wanted at offset 10.
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;  // the file is shorter than it was at open time
    p += r;
    offset += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

KvReadStatus KvReadFileBounded(const std::string &path, uint64_t max_bytes, std::vector<uint8_t> *out) {
  out->clear();
  KvInputFile f;
  KvReadStatus st = f.Open(path, max_bytes);
  if (st != KvReadStatus::Ok) return st;
  // Filled locally and moved out only after a full read, so every failure leaves *out empty.
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(f.Size()));
  } catch (...) {
    return KvReadStatus::Error;
  }
  // A zero-length file skips the read and returns Ok with *out empty; Empty is not reported here.
  if (!data.empty() && !f.ReadAt(0, data.data(), data.size())) return KvReadStatus::Error;
  *out = std::move(data);
  return KvReadStatus::Ok;
}

bool KvRegularFileReadable(const std::string &path) {
  KvInputFile f;
  return f.Open(path) == KvReadStatus::Ok;
}
