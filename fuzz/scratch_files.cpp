#include "scratch_files.h"

#include <cstdio>
#include <cstdlib>

namespace kvfuzz {

const std::string &ScratchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/kv-fuzz-XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (!d) std::abort();
    return std::string(d);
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
