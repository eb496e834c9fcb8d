#include "host/diag/qualify.h"

uint64_t kv_state_hash(const void *data, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint64_t h = kKvStateHashStart;
  for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

int run_qualification(uint64_t) { return 1; }
