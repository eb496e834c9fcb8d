// Writes the seed corpus of the fuzz targets:
//   kv_fuzz_seeds <corpus root> [target ...]   seeds into <root>/<target>/ (all targets when
//                                               none is named)
//   kv_fuzz_seeds --max-len <target>            prints the target's largest useful input
// The seeds are generated rather than kept in the repository (a save chain is ~300 KB).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--max-len") == 0) {
    std::printf("%zu\n", kvfuzz::MaxLenFor(argv[2]));
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: kv_fuzz_seeds <corpus root> [target ...] | --max-len <target>\n");
    return 2;
  }
  std::vector<std::string> targets(argv + 2, argv + argc);
  if (targets.empty()) targets = kvfuzz::Targets();
  for (const std::string &t : targets) {
    std::vector<kvfuzz::Seed> seeds = kvfuzz::SeedsFor(t);
    if (seeds.empty()) {
      std::fprintf(stderr, "kv_fuzz_seeds: no seeds for %s\n", t.c_str());
      return 1;
    }
    std::filesystem::path dir = std::filesystem::path(argv[1]) / t;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const kvfuzz::Seed &s : seeds) {
      std::string path = (dir / ("seed-" + s.name)).string();
      FILE *f = std::fopen(path.c_str(), "wb");
      if (!f || (!s.bytes.empty() && std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size())) {
        std::fprintf(stderr, "kv_fuzz_seeds: cannot write %s\n", path.c_str());
        if (f) std::fclose(f);
        return 1;
      }
      std::fclose(f);
    }
    std::printf("%s: %zu seeds in %s\n", t.c_str(), seeds.size(), dir.string().c_str());
  }
  return 0;
}
