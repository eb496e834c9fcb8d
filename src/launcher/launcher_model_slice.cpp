/*
 * Gives the slice functions a bounded text copy, two forwarding calls that do nothing without a
 * model or hook, and a test that a path opens for reading.
 */
#include "launcher/launcher_model_slice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

void lms_copy_str(char *dst, size_t cap, const char *src) {
  if (!dst || cap == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  // With cap 4, "ABCDE" becomes "ABC". memmove allows src to overlap dst.
  if (n >= cap) n = cap - 1;
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

void lms_set_rom(LauncherModelSlice *m, const char *path) {
  if (m && m->hooks.set_rom) m->hooks.set_rom(m, path);
}

void lms_start_prepare_disc(LauncherModelSlice *m, const char *path) {
  if (m && m->hooks.start_prepare_disc) m->hooks.start_prepare_disc(m, path);
}

bool lms_file_readable(const char *path) {
  if (!path || !*path) return false;
  // Non-blocking so that a FIFO never stalls the UI thread.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
