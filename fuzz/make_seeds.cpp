// Writes the seed corpus of the fuzz targets, the one source of seeds for every target:
//   kv_fuzz_seeds <corpus root> [target ...]   seeds into <root>/<target>/ (all targets when
//                                               none is named)
//   kv_fuzz_seeds --list                        prints every target's name
//   kv_fuzz_seeds --max-len <target>            prints the target's largest useful input
// The seeds are generated (or, for hand-written files, kept as bytes in seed_files.cpp) rather
// than kept in the repository as files (a save chain is ~300 KB).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "state_targets.h"

namespace {

std::vector<std::string> AllTargets() {
  std::vector<std::string> t = kvfuzz::Targets();
  t.push_back("fuzz_save_chain_chips");
  t.push_back("fuzz_save_state");
  t.push_back("fuzz_state_world");
  std::sort(t.begin(), t.end());
  return t;
}

std::vector<kvfuzz::Seed> Seeds(const std::string &target) {
  if (target == "fuzz_save_chain_chips") return kvfuzz::SaveChainChipsSeeds();
  if (target == "fuzz_save_state") return kvfuzz::SaveStateSeeds();
  if (target == "fuzz_state_world") return kvfuzz::StateWorldSeeds();
  return kvfuzz::SeedsFor(target);
}

size_t MaxLen(const std::string &target) {
  size_t n = kvfuzz::MaxLenFor(target);
  if (target == "fuzz_save_chain_chips" || target == "fuzz_save_state" || target == "fuzz_state_world")
    for (const kvfuzz::Seed &s : Seeds(target)) n = std::max(n, s.bytes.size() + 4096);
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const std::string &t : AllTargets()) std::printf("%s\n", t.c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--max-len") == 0) {
    std::printf("%zu\n", MaxLen(argv[2]));
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: kv_fuzz_seeds <corpus root> [target ...] | --list | --max-len <target>\n");
    return 2;
  }
  std::vector<std::string> targets(argv + 2, argv + argc);
  if (targets.empty()) targets = AllTargets();
  for (const std::string &t : targets) {
    std::vector<kvfuzz::Seed> seeds = Seeds(t);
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
