// Loader for the public single-step CPU test vectors (gzip-compressed JSON arrays).
// The directory is $KV_TEST_VECTORS_DIR when set, else the shared directory beside the
// repository. The vectors are test data only: they are read at run time, never copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// Root directory of the vector sets; empty when it does not exist.
std::string VectorsDir();
// Directory of the standard hardware tables ($KV_TEST_DATA_DIR, else the shared data directory
// beside the repository); empty when it does not exist.
std::string SharedDataDir();
// Sorted file names (not paths) of a set's directory ("65816", "spc700").
std::vector<std::string> VectorFiles(const std::string &set);

struct RamCell {
  uint32_t addr;
  uint8_t value;
};

// One bus cycle: address (absent for SPC700 waits), value (absent for internal cycles and
// dummy reads) and the pins or kind text.
struct BusCycle {
  std::optional<uint32_t> addr;
  std::optional<uint8_t> value;
  std::string kind;
};

struct Cpu65816State {
  uint16_t pc, s, a, x, y, d;
  uint8_t p, dbr, pbr, e;
  std::vector<RamCell> ram;
};

struct Cpu65816Vector {
  std::string name;
  int index;
  Cpu65816State initial, final;
  int cycleCount;
  std::vector<BusCycle> cycles;
};

struct Spc700State {
  uint16_t pc;
  uint8_t a, x, y, sp, psw;
  std::vector<RamCell> ram;
};

struct Spc700Vector {
  std::string name;
  int index;
  Spc700State initial, final;
  int cycleCount;
  std::vector<BusCycle> cycles;
};

// Load one file of a set; throws std::runtime_error with the path on a read or parse error.
std::vector<Cpu65816Vector> Load65816(const std::string &file);
std::vector<Spc700Vector> LoadSpc700(const std::string &file);

// Reads a whole gzip file into memory (also usable for plain files).
std::string ReadGzip(const std::string &path);

}  // namespace kvtest
