// The whole-file reader (read_file) over the bounded reader.
#include "host/files/whole_file.h"

#include <cstdlib>

// The length found at opening fixes both the allocation and the one read from offset 0, and each
// failure leaves its reason in status. *size_out is zeroed first, so after a null return it can be
// nonzero only for a file too large.
uint8_t *read_file(const char *path, size_t *size_out, KvReadStatus *status_out) {
  KvReadStatus status_local;
  KvReadStatus &status = status_out ? *status_out : status_local;
  if (size_out) *size_out = 0;
  if (!path || !*path) {
    status = KvReadStatus::Missing;
    return nullptr;
  }
  KvInputFile f;
  status = f.Open(path, kKvReadFileMax);
  if (status == KvReadStatus::TooLarge && size_out) *size_out = size_t(f.Size());
  if (status != KvReadStatus::Ok) return nullptr;
  const size_t size = size_t(f.Size());
  if (size == 0) {
    status = KvReadStatus::Empty;
    return nullptr;
  }
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size));
  // free accepts null, so both failures share this exit.
  if (!buf || !f.ReadAt(0, buf, size)) {
    std::free(buf);
    status = KvReadStatus::Error;
    return nullptr;
  }
  if (size_out) *size_out = size;
  return buf;
}
