// Run storage for the large records and the clearing of large spans.
#include "sim/storage/run_storage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Maps whole pages for records that live to the end of the run, and clears large spans by handing
// their inner pages back to the system. Both need the page size, which is asked for once and then
// kept.
size_t PageBytes() {
  static const size_t page = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? size_t(p) : size_t(4096);
  }();
  return page;
}

}  // namespace

void *KvRunStorage(size_t bytes) {
  const size_t page = PageBytes();
  // With 4096-byte pages, 5000 bytes round up to a span of 8192, and 12288 are mapped so that the
  // last page can be closed.
  const size_t span = (bytes + page - 1) / page * page;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_NORESERVE)
  flags |= MAP_NORESERVE;
#endif
  void *p = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "out of address space: cannot reserve %zu bytes for the program's records\n", bytes);
    std::abort();
  }
  mprotect(static_cast<uint8_t *>(p) + span, page, PROT_NONE);
  return p;
}

void KvZeroLarge(void *data, size_t bytes) {
  auto *p = static_cast<uint8_t *>(data);
  const size_t page = PageBytes();
  // The start rounds up and the end rounds down, so bytes of neighbours on the two edge pages stay
  // untouched.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~uintptr_t(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t(page - 1);
  // Below a few hundred pages a plain clear is as quick as the system call.
  if (bytes < (size_t(1) << 20) || end <= begin ||
      madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED) != 0) {
    std::memset(p, 0, bytes);
    return;
  }
  // The partial pages at both ends are cleared by hand.
  std::memset(p, 0, begin - reinterpret_cast<uintptr_t>(p));
  std::memset(reinterpret_cast<void *>(end), 0, reinterpret_cast<uintptr_t>(p) + bytes - end);
}
