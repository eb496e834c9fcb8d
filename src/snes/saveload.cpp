// The save-load stream's memory writer and reader.
#include "snes/saveload.h"

#include <cstdlib>
#include <cstring>

// Moves bytes between a caller's variables and a memory buffer through one function pointer, so
// the caller's code is the same for saving and loading. Init sets the pointer and an empty
// position; each transfer then continues where the last ended, so a load has to ask for the same
// sizes in the same order as the save.
static void mem_write(SaveLoadInterface *self, void *data, size_t size) {
  auto *w = reinterpret_cast<SaveLoadMemWriter *>(self);
  if (w->size + size > w->capacity) {
    size_t cap = w->capacity ? w->capacity : 4096;
    while (cap < w->size + size) cap *= 2;
    auto *p = static_cast<uint8_t *>(std::realloc(w->data, cap));
    if (!p) std::abort();
    w->data = p;
    w->capacity = cap;
  }
  if (size) std::memcpy(w->data + w->size, data, size);
  w->size += size;
}

// With 3 bytes left and 8 asked for, 3 are copied and 5 zeroed; later reads then give zeros.
static void mem_read(SaveLoadInterface *self, void *data, size_t size) {
  auto *r = reinterpret_cast<SaveLoadMemReader *>(self);
  size_t avail = r->size - r->pos;
  if (size > avail) {
    if (avail) std::memcpy(data, r->data + r->pos, avail);
    std::memset(static_cast<uint8_t *>(data) + avail, 0, size - avail);
    r->pos = r->size;
    r->failed = true;
    return;
  }
  if (size) std::memcpy(data, r->data + r->pos, size);
  r->pos += size;
}

void saveload_mem_writer_init(SaveLoadMemWriter *w) {
  w->iface.func = mem_write;
  w->data = nullptr;
  w->size = 0;
  w->capacity = 0;
}

void saveload_mem_writer_free(SaveLoadMemWriter *w) {
  std::free(w->data);
  w->data = nullptr;
  w->size = w->capacity = 0;
}

void saveload_mem_reader_init(SaveLoadMemReader *r, const uint8_t *data, size_t size) {
  r->iface.func = mem_read;
  r->data = data;
  r->size = size;
  r->pos = 0;
  r->failed = false;
}
