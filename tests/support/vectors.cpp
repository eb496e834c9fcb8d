/*
 * Loads processor test vectors from gzipped JSON into plain structs. VectorsDir finds the root
 * folder, VectorFiles lists one set, and the two loaders read a file through parse_file and
 * ReadGzip, then convert each test's states and bus cycles. A missing folder shows up as an empty
 * result, which lets a caller check for it first, while an unreadable or malformed file throws.
 */
#include "support/vectors.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kvtest {

namespace fs = std::filesystem;
using nlohmann::json;

std::string VectorsDir() {
  const char *env = std::getenv("KV_TEST_VECTORS_DIR");
  // A variable that is set but empty counts as unset and falls back to the built-in default.
  std::string dir = (env && *env) ? env : KV_VECTORS_DEFAULT;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  return dir;
}

std::string SharedDataDir() {
  const char *env = std::getenv("KV_TEST_DATA_DIR");
  std::string dir = (env && *env) ? env : KV_DATA_DEFAULT;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  return dir;
}

std::vector<std::string> VectorFiles(const std::string &set) {
  std::vector<std::string> out;
  std::string root = VectorsDir();
  if (root.empty()) return out;
  std::error_code ec;
  // If the set's folder cannot be opened, the iterator starts at its end and the list stays empty.
  for (const auto &ent : fs::directory_iterator(fs::path(root) / set, ec)) {
    if (ent.is_regular_file()) out.push_back(ent.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// gzread also passes through files that are not compressed, so plain JSON loads as well.
std::string ReadGzip(const std::string &path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  std::string out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int err = 0;
  const char *msg = gzerror(f, &err);
  // The message belongs to the gzFile, so it is copied before gzclose frees it.
  std::string emsg = msg ? msg : "";
  gzclose(f);
  // A stream cut off in the middle can end with n at 0; the code from gzerror is what reveals it.
  if (n < 0 || (err != Z_OK && err != Z_STREAM_END)) throw std::runtime_error("cannot read " + path + ": " + emsg);
  return out;
}

static std::vector<RamCell> ram_of(const json &j) {
  std::vector<RamCell> out;
  // Each cell is an [address, value] pair.
  for (const auto &cell : j) out.push_back({cell.at(0).get<uint32_t>(), cell.at(1).get<uint8_t>()});
  return out;
}

static std::vector<BusCycle> cycles_of(const json &j) {
  std::vector<BusCycle> out;
  for (const auto &c : j) {
    BusCycle bc;
    // A cycle is [address, value, kind]. A null address or value leaves the field as BusCycle
    // initialises it.
    if (!c.at(0).is_null()) bc.addr = c.at(0).get<uint32_t>();
    if (!c.at(1).is_null()) bc.value = c.at(1).get<uint8_t>();
    bc.kind = c.at(2).get<std::string>();
    out.push_back(std::move(bc));
  }
  return out;
}

static json parse_file(const std::string &file, const std::string &set) {
  std::string path = (fs::path(VectorsDir()) / set / file).string();
  try {
    return json::parse(ReadGzip(path));
  } catch (const json::exception &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

static Cpu65816State state816(const json &j) {
  Cpu65816State s{};
  // at() throws on a missing key, so an incomplete state is never filled with zeros unnoticed.
  // That exception arises outside parse_file and so does not carry the file's path.
  s.pc = j.at("pc").get<uint16_t>();
  s.s = j.at("s").get<uint16_t>();
  s.p = j.at("p").get<uint8_t>();
  s.a = j.at("a").get<uint16_t>();
  s.x = j.at("x").get<uint16_t>();
  s.y = j.at("y").get<uint16_t>();
  s.dbr = j.at("dbr").get<uint8_t>();
  s.d = j.at("d").get<uint16_t>();
  s.pbr = j.at("pbr").get<uint8_t>();
  s.e = j.at("e").get<uint8_t>();
  s.ram = ram_of(j.at("ram"));
  return s;
}

std::vector<Cpu65816Vector> Load65816(const std::string &file) {
  json doc = parse_file(file, "65816");
  std::vector<Cpu65816Vector> out;
  for (const auto &t : doc) {
    Cpu65816Vector v;
    v.name = t.at("name").get<std::string>();
    v.index = t.at("index").get<int>();
    v.initial = state816(t.at("initial"));
    v.final = state816(t.at("final"));
    v.cycles = cycles_of(t.at("cycles"));
    // An explicit cycle_count wins over the length of the cycle list, which serves only when the
    // field is absent.
    v.cycleCount = t.contains("cycle_count") ? t.at("cycle_count").get<int>() : static_cast<int>(v.cycles.size());
    out.push_back(std::move(v));
  }
  return out;
}

static Spc700State state_spc(const json &j) {
  Spc700State s{};
  // Here the registers other than pc are read as 8 bits wide, the stack pointer included.
  s.pc = j.at("pc").get<uint16_t>();
  s.a = j.at("a").get<uint8_t>();
  s.x = j.at("x").get<uint8_t>();
  s.y = j.at("y").get<uint8_t>();
  s.sp = j.at("sp").get<uint8_t>();
  s.psw = j.at("psw").get<uint8_t>();
  s.ram = ram_of(j.at("ram"));
  return s;
}

std::vector<Spc700Vector> LoadSpc700(const std::string &file) {
  json doc = parse_file(file, "spc700");
  std::vector<Spc700Vector> out;
  for (const auto &t : doc) {
    Spc700Vector v;
    v.name = t.at("name").get<std::string>();
    v.index = t.at("index").get<int>();
    v.initial = state_spc(t.at("initial"));
    v.final = state_spc(t.at("final"));
    v.cycles = cycles_of(t.at("cycles"));
    v.cycleCount = t.contains("cycle_count") ? t.at("cycle_count").get<int>() : static_cast<int>(v.cycles.size());
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace kvtest
