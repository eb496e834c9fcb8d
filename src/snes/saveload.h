// The save-load stream: one walk over a device's state both saves and restores it.
#pragma once

#include <cstddef>
#include <cstdint>

// A record whose first member is the transfer function. A writing instance stores the
// bytes, a reading instance fills them; the device code never knows which it drives.
struct SaveLoadInterface {
  void (*func)(SaveLoadInterface *self, void *data, size_t size);
};

inline void saveload_bytes(SaveLoadInterface *sli, void *data, size_t size) {
  sli->func(sli, data, size);
}

// In-memory streams for tests and tools. A reader that runs past its buffer fills with
// zeros and records the failure; a writer grows as needed.
struct SaveLoadMemWriter {
  SaveLoadInterface iface;
  uint8_t *data;
  size_t size;
  size_t capacity;
};
struct SaveLoadMemReader {
  SaveLoadInterface iface;
  const uint8_t *data;
  size_t size;
  size_t pos;
  bool failed;
};

void saveload_mem_writer_init(SaveLoadMemWriter *w);
void saveload_mem_writer_free(SaveLoadMemWriter *w);
void saveload_mem_reader_init(SaveLoadMemReader *r, const uint8_t *data, size_t size);
