// Small file helpers of the launcher library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace launcher {

// Writes text to path through "<path>.tmp": written, flushed, synced, size-checked, then
// renamed over the target. The old file stays untouched on any failure.
bool WriteFileAtomic(const std::string &path, const std::string &text);

// True when path is non-empty and names a file that opens for reading (opened without
// blocking, so a FIFO never stalls the caller).
bool FileReadable(const char *path);

enum class ReadStatus { Ok, Missing, Refused };

// The one whole-file reader of the library. Reads a regular file of at most `cap` bytes
// into *out. Missing: the path names nothing; Refused: it exists but is not a regular
// file, cannot be read, or is larger than the cap (*out is then empty). *size_out (when
// given) receives the file's size whenever it is a regular file, even above the cap.
ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::string *out, uint64_t *size_out = nullptr);
ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::vector<uint8_t> *out, uint64_t *size_out = nullptr);

}  // namespace launcher
