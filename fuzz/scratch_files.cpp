/*
 * Gives the process one temporary directory and writes named files into it for loaders that take a
 * path. The first request creates the directory and registers its removal at exit; a later write
 * to the same name replaces the earlier contents.
 */
#include "scratch_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvfuzz {

namespace {
std::string *g_dir = nullptr;
void RemoveScratch() {
  if (!g_dir) return;
  std::error_code ec;
  std::filesystem::remove_all(*g_dir, ec);
}
}  // namespace

const std::string &ScratchDir() {
  static const std::string dir = [] {
    // Under $TMPDIR when set (a memory file system there spares the loaders' fsync calls).
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kv-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror(tmpl.c_str());
      std::abort();
    }
    // A heap copy never freed: dir is destroyed before RemoveScratch runs, because its destructor
    // is registered after the handler.
    g_dir = new std::string(tmpl);
    std::atexit(RemoveScratch);
    return tmpl;
  }();
  return dir;
}

std::string WriteScratch(const char *name, const uint8_t *data, size_t size) {
  std::string path = ScratchDir() + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace kvfuzz
