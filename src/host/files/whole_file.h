// The host's whole-file reader: a regular file of bounded size read into one heap buffer
// (ROM images, translation blobs, packet patches), through the bounded reader of
// base/bounded_file.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bounded_file.h"

// Largest file read whole by the host (ROM images, translation blobs, packet patches).
inline constexpr size_t kKvReadFileMax = 16u << 20;

// Reads a regular file of 1 byte to kKvReadFileMax whole through the bounded reader (a FIFO
// or device is refused before anything is read, so this never blocks); null for a file
// that is missing, cannot be opened, is not a regular file, is empty or too large, cannot be
// allocated or reads short, with the reason in *status_out when given (and, for a file too
// large, its size in *size_out). The caller frees the buffer.
uint8_t *read_file(const char *path, size_t *size_out, KvReadStatus *status_out = nullptr);
