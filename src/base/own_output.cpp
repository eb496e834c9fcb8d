// The program's own outputs: the opener that takes only a regular file (or makes a new one)
// and the one wording of what else it found at the name.
#include "base/own_output.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "it is a FIFO, not a regular file; it is left as it is" for what lstat found.
std::string Found(mode_t mode) {
  const char *what = S_ISLNK(mode)                    ? "a symbolic link"
                     : S_ISFIFO(mode)                 ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISDIR(mode)                  ? "a folder"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "something else";
  return std::string("it is ") + what + ", not a regular file; it is left as it is";
}

}  // namespace

std::string KvOwnOutputRefusal(const char *path) {
  struct stat st {};
  if (!path || ::lstat(path, &st) != 0 || S_ISREG(st.st_mode)) return "";
  return Found(st.st_mode);
}

std::FILE *KvOpenOwnOutput(const char *path, KvOwnOutputMode mode, std::string *why) {
  auto fail = [&](std::string text) -> std::FILE * {
    if (why) *why = std::move(text);
    return nullptr;
  };
  if (!path || !*path) return fail("no file named");
  // O_NOFOLLOW: a link at the name fails the open (ELOOP); O_NONBLOCK: a FIFO without a
  // reader fails it (ENXIO) and one with a reader opens at once, to be refused below.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (mode == KvOwnOutputMode::Append ? O_APPEND : 0);
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    const int saved = errno;
    if (std::string found = KvOwnOutputRefusal(path); !found.empty()) return fail(found);
    return fail(std::strerror(saved));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int saved = errno;
    const bool known = st.st_mode != 0;
    ::close(fd);
    return fail(known ? Found(st.st_mode) : std::string(std::strerror(saved)));
  }
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0 ||
      (mode == KvOwnOutputMode::Truncate && ::ftruncate(fd, 0) != 0)) {
    const int saved = errno;
    ::close(fd);
    return fail(std::strerror(saved));
  }
  std::FILE *f = ::fdopen(fd, mode == KvOwnOutputMode::Append ? "a" : "w");
  if (!f) {
    const int saved = errno;
    ::close(fd);
    return fail(std::strerror(saved));
  }
  return f;
}
