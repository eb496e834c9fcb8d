// Storage for the program's large records (the world with room for the largest map, the
// power refresh state, the build plan): zeroed memory that lives for the whole run at an
// address that never changes, taken straight from the system. Its pages cost nothing until
// they are first touched, so a process that never uses a record pays nothing for it (as a
// static array it would be part of every process's image, and the leak checker of the
// sanitizer builds would read all of it at every exit). The leak checker does not look
// inside this storage: keep no pointer to allocated memory in it.
#pragma once

#include <cstddef>
#include <type_traits>

// bytes of zeroed storage for the rest of the run, followed by an inaccessible page (a run
// off the end faults at once). Stops the program when the address space is refused.
void *KvRunStorage(size_t bytes);

// One record of type T for the rest of the run, all zero. Each call makes a new one: keep
// the reference it returns.
template <typename T>
T &KvRunRecord() {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "a run record is plain data that starts as zero bytes");
  return *static_cast<T *>(KvRunStorage(sizeof(T)));
}

// Sets bytes to zero like memset. On a large span the whole pages inside it are handed back
// to the system instead (they read as zero and are committed again only when written), so
// clearing a large record that was barely used costs little. Only for private memory (the
// heap, KvRunStorage), never for a shared or file mapping.
void KvZeroLarge(void *data, size_t bytes);
