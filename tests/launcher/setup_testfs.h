// Scratch folders and whole-file helpers for the launcher's file tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace lbtest {

// A fresh folder under TMPDIR (or /tmp), removed with its files when destroyed.
class TempDir : public kvtest::TempDir {
 public:
  TempDir() : kvtest::TempDir("kv_launcher_") {}
};

inline bool WriteBytes(const std::string &path, const std::vector<uint8_t> &data) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector may return a null data pointer, so fwrite is skipped and an empty file counts
  // as success.
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first so that the file is closed even after a short write, and its result counts
  // because buffered data may fail only then.
  return std::fclose(f) == 0 && ok;
}

inline bool WriteText(const std::string &path, const std::string &text) {
  return WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// True for folders as well as files. stat follows symbolic links, so a dangling link counts as
// missing.
inline bool Exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file that can't be opened gives the same empty result as an empty file; use Exists to tell
// them apart.
inline std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::vector<uint8_t> out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline std::string ReadText(const std::string &path) {
  std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace lbtest
