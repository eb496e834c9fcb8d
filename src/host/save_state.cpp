// Save states (not built yet: every call fails).
#include "host/save_state.h"

bool save_state(const char *) { return false; }
bool load_state(const char *) { return false; }
bool file_sli_read(const char *, uint8_t **data, size_t *size, size_t) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  return false;
}
bool file_sli_write(const char *, const uint8_t *, size_t) { return false; }
