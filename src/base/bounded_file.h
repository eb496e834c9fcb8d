// The bounded reader every layer reads the player's files through (settings, saves, firmware,
// scenario content ...): only a regular file is read, and only up to a limit the caller names,
// so a FIFO, a device or a huge file is refused at once, before anything is read, and the
// caller can say in one line why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class KvReadStatus {
  Ok,
  Missing,     // no such file
  NotRegular,  // a directory, FIFO, device, socket ...
  TooLarge,    // larger than the caller's limit
  Denied,      // exists but may not be opened for reading (permissions)
  Empty,       // a regular file of no bytes (only from readers that need content)
  Error,       // could not be opened or read (I/O error, short read, no memory)
};

// One line of text (no newline) describing a status that is not Ok, e.g.
// "is not a regular file".
const char *KvReadStatusText(KvReadStatus status);

// Reads a whole regular file of at most max_bytes into *out.
KvReadStatus KvReadFileBounded(const std::string &path, uint64_t max_bytes, std::vector<uint8_t> *out);

// A regular file opened for reading, with its size taken at open time.
class KvInputFile {
 public:
  KvInputFile() = default;
  ~KvInputFile();
  KvInputFile(const KvInputFile &) = delete;
  KvInputFile &operator=(const KvInputFile &) = delete;

  // Opens path; refuses anything that is not a regular file and, when max_bytes is
  // not 0, a file larger than max_bytes (the size is still reported).
  KvReadStatus Open(const std::string &path, uint64_t max_bytes = 0);
  uint64_t Size() const { return size_; }
  // The system's error number of the last Open that could not open the file (0 otherwise).
  int Errno() const { return errno_; }
  // Reads exactly n bytes at offset; false on a short read or an error.
  bool ReadAt(uint64_t offset, void *dst, size_t n);
  void Close();

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  int errno_ = 0;
};

// True when path names a regular file that can be opened for reading (a FIFO is
// never opened, so this never blocks).
bool KvRegularFileReadable(const std::string &path);
