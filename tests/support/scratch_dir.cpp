// Scratch folders for tests (see scratch_dir.h).
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

namespace kvtest {

namespace fs = std::filesystem;

std::string MakeScratchDir(const std::string &tag) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp demands six X's at the end and replaces them in place, so `pattern` holds the real
  // path after success.
  std::string pattern = (base / (tag + "XXXXXX")).string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

const std::string &PictureDir(const std::string &tag) {
  static std::map<std::string, std::string> dirs;
  // Elements of a std::map stay put when others are added, so references returned for earlier tags
  // remain valid.
  auto it = dirs.find(tag);
  if (it != dirs.end()) return it->second;
  std::string dir = MakeScratchDir(tag);
  if (dir.empty()) {
    std::error_code ec;
    dir = fs::temp_directory_path(ec).string();
  }
  return dirs.emplace(tag, dir).first->second;
}

void RemoveTree(const std::string &path) {
  std::error_code ec;
  // The empty path is what a failed MakeScratchDir leaves behind; errors during removal are
  // ignored.
  if (!path.empty()) fs::remove_all(path, ec);
}

TempDir::TempDir(const std::string &tag) : path_(MakeScratchDir(tag)) {
  if (path_.empty()) ADD_FAILURE() << "cannot make a scratch folder for " << tag;
}

TempDir::~TempDir() { RemoveTree(path_); }

void TempDir::Write(const std::string &name, const std::vector<uint8_t> &bytes) {
  const fs::path parent = fs::path(name).parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> TempDir::List(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop, so the caller gets the names read so
  // far, possibly none.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The base class has made the folder by now, and old_ is read before the working directory
// changes.
TempCwd::TempCwd(const std::string &tag) : TempDir(tag), old_(fs::current_path()) {
  if (!path().empty()) fs::current_path(path());
}

// This body runs before ~TempDir, so the process has left the folder by the time it is removed.
TempCwd::~TempCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

}  // namespace kvtest
