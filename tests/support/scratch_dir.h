// Scratch folders for tests: a fresh folder under the system's temporary directory ($TMPDIR,
// else /tmp), removed with everything in it when its owner goes; the same folder as the
// working directory for a test's duration; and kept folders for pictures a person looks at.
// Every test that needs a folder of its own takes it from here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvtest {

// Makes a new, empty folder "<tag>XXXXXX" under the temporary directory and returns its path
// ("" when it cannot). Nothing removes it.
std::string MakeScratchDir(const std::string &tag);

// The folder for one test program's pictures, made on the first call for a tag and kept after
// the run so the pictures can be looked at (the temporary directory itself when none can be made).
const std::string &PictureDir(const std::string &tag);

// Removes a folder and everything under it; a missing folder is no error.
void RemoveTree(const std::string &path);

// A new folder, removed with its contents when the object goes. A folder that cannot be made
// is a test failure; path() is then "".
class TempDir {
 public:
  explicit TempDir(const std::string &tag = "kv_test_");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  // Writes a file (a name relative to the working directory, or an absolute path), making its
  // parent folders first.
  static void Write(const std::string &name, const std::vector<uint8_t> &bytes);
  // Names of a folder's entries (without "." and ".."), sorted.
  static std::vector<std::string> List(const std::string &dir);

 private:
  std::string path_;
};

// A TempDir that is the working directory while it lives (the old one comes back after).
class TempCwd : public TempDir {
 public:
  explicit TempCwd(const std::string &tag = "kv_test_");
  ~TempCwd();

 private:
  std::filesystem::path old_;
};

}  // namespace kvtest
