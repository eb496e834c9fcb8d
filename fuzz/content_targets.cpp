// The test city's KVTEST3 record and the Duzu scenario's card and map files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "scratch_files.h"
#include "sim/city/population.h"
#include "sim/scenarios/scenarios.h"
#include "sim/scenarios/test_city.h"
#include "sim/world/world_codec.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"

namespace kvfuzz {

namespace {

// ---- KVTEST3 --------------------------------------------------------------------------------

constexpr size_t kRecordHead = 32;        // the header and the battery image's first 8 bytes
constexpr size_t kRecordWorldAt = 32792;  // the embedded KVWORLD image
constexpr size_t kRecordWorldPart = 96;   // its header and the start of its map
constexpr size_t kBatteryAt = 24, kBatterySize = 32768;

struct RecordState {
  KvWorld *world = KvWorldCreate();
  size_t capacity = KvTestCityRecordSize();
  uint8_t *record = static_cast<uint8_t *>(std::calloc(1, capacity));
};
RecordState &Record() {
  static RecordState state;
  return state;
}

// A record that loads must save again and load to the same population.
void SavesAgain(RecordState &s, const KvPopulation &population) {
  std::vector<uint8_t> battery(s.record + kBatteryAt, s.record + kBatteryAt + kBatterySize);
  KvPopulation again{};
  if (!KvTestCityEncode(s.record, s.capacity, battery.data(), s.world, &population) ||
      !KvTestCityDecode(s.record, s.capacity, s.world, &again))
    std::abort();
  std::vector<uint8_t> a(KV_POPULATION_RECORD_SIZE), b(KV_POPULATION_RECORD_SIZE);
  KvPopulationEncode(&population, a.data());
  KvPopulationEncode(&again, b.data());
  if (a != b) std::abort();
}

// ---- Duzu -----------------------------------------------------------------------------------

std::vector<KvDuzuPatchPiece> g_pieces;
bool OfferPieces(const KvDuzuPatchPiece **pieces, uint32_t *count) {
  *pieces = g_pieces.data();
  *count = uint32_t(g_pieces.size());
  return true;
}

// Pieces after the card's characters: a u32 offset, a length byte, then that many bytes (as
// many as are left).
void ReadPieces(const uint8_t *file, size_t size) {
  g_pieces.clear();
  if (size < 8) return;
  const uint32_t w = file[0] | file[1] << 8, h = file[2] | file[3] << 8;
  if (w == 0 || h == 0 || w > 16 || h > 16) return;
  for (size_t at = 8 + 16 * size_t(w) * h; at + 5 <= size && g_pieces.size() < 64;) {
    const size_t n = std::min<size_t>(file[at + 4], size - at - 5);
    g_pieces.push_back({kvle::get32(file + at), uint16_t(n), file + at + 5});
    at += 5 + n;
  }
}

// Points a switch at a path for the length of a call and puts back what it was.
class SwitchPath {
 public:
  SwitchPath(KvSwitchId id, const std::string &path) : name_(KvSwitchName(id)) {
    const char *was = KvSwitchText(id);
    had_ = was != nullptr;
    if (was) was_ = was;
    setenv(name_, path.c_str(), 1);
  }
  ~SwitchPath() {
    if (had_)
      setenv(name_, was_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_ = false;
  std::string was_;
};

}  // namespace

bool RunTestCityRecord(const uint8_t *data, size_t size) {
  RecordState &s = Record();
  if (!s.world || !s.record) return false;
  // The record is as long as its total-size field says (at most a current record); the three
  // parts of the input are laid where a record of that length holds them.
  const size_t head = std::min(size, kRecordHead);
  const size_t length = head >= 12 ? std::min<size_t>(kvle::get32(data + 8), s.capacity) : s.capacity;
  const size_t world = size > head ? std::min(size - head, kRecordWorldPart) : 0;
  const size_t population = std::min<size_t>(size - head - world, KV_POPULATION_RECORD_SIZE);
  const size_t population_at = length >= kRecordWorldAt + KV_POPULATION_RECORD_SIZE ? length - KV_POPULATION_RECORD_SIZE : length;
  struct Part {
    size_t at;
    const uint8_t *from;
    size_t n;
  };
  Part parts[] = {{0, data, head}, {kRecordWorldAt, data + head, world}, {population_at, data + head + world, population}};
  for (Part &p : parts) {
    p.n = p.at < length ? std::min(p.n, length - p.at) : 0;
    if (p.n) std::memcpy(s.record + p.at, p.from, p.n);
  }
  KvTestCityNativeSave(s.record, length);
  KvPopulation loaded{};
  const bool ok = KvTestCityDecode(s.record, length, s.world, &loaded);
  if (ok) {
    SavesAgain(s, loaded);
    std::memset(s.record, 0, s.capacity);
  } else {
    for (const Part &p : parts) std::memset(s.record + p.at, 0, p.n);
  }
  return ok;
}

bool RunDuzuFiles(const uint8_t *data, size_t size) {
  static std::vector<uint16_t> vram(32768);
  if (size < 2) return false;
  const bool map = data[0] & 1;
  const uint8_t *file = data + 2;
  const size_t length = size - 2;
  const std::string path = WriteScratch(map ? "duzu_map.bin" : "duzu_card.bin", file, length);
  SwitchPath where(map ? KvSw("KV_DUZU_MAP") : KvSw("KV_DUZU_CARD"), path);
  ReadPieces(file, length);
  KvDuzuSetSources(nullptr, data[0] & 2 ? OfferPieces : nullptr);
  bool ok = false;
  if (map) {
    load_duzu_map();
    uint32_t n = 0;
    const uint8_t *loaded = KvDuzuMap(&n);
    ok = loaded != nullptr;
    if (ok && (n != length || std::memcmp(loaded, file, n) != 0)) std::abort();
  } else {
    load_duzu_card();
    uint32_t w = 0, h = 0;
    ok = KvDuzuCard(&w, &h) != nullptr;
    if (ok && (w < 1 || w > 16 || h < 1 || h > 16)) std::abort();
    KvDuzuPlaceCard(vram.data(), data[1]);
  }
  KvDuzuForget();
  KvDuzuSetSources(nullptr, nullptr);
  g_pieces.clear();
  return ok;
}

// ---- seeds ----------------------------------------------------------------------------------

namespace {

// A card file: its size and w x h characters of counting bytes.
std::vector<uint8_t> CardFile(uint8_t mode, uint8_t bg1sc, uint16_t w, uint16_t h) {
  std::vector<uint8_t> f = {mode, bg1sc, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0};
  for (size_t k = 0; k < size_t(w) * h * 16; ++k) f.push_back(uint8_t(k * 7 + k / 16));
  return f;
}

void AddPiece(std::vector<uint8_t> &f, uint32_t offset, const std::string &bytes) {
  for (int i = 0; i < 4; ++i) f.push_back(uint8_t(offset >> (8 * i)));
  f.push_back(uint8_t(bytes.size()));
  f.insert(f.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Records that hold each KVWORLD version with the test-city flag (version 5 on), a battery
// image marked as the test city's and a population.
std::vector<Seed> TestCityRecordSeeds() {
  KvPopulation p{};
  p.active = 1;
  p.population = p.previous = 123456789;
  p.history_count = p.history_position = 2;
  p.history[0] = 100, p.history[1] = 200;
  std::vector<uint8_t> population(KV_POPULATION_RECORD_SIZE);
  KvPopulationEncode(&p, population.data());
  std::vector<Seed> out;
  for (const Seed &image : FileSeedsFor("fuzz_world_image")) {
    const uint32_t version = image.bytes[7], w = KvWorldEncodedVersionSize(version);
    if (version < 5) continue;
    std::vector<uint8_t> b(kRecordHead + kRecordWorldPart, 0);
    std::memcpy(b.data(), "KVTEST3\x01", 8);
    kvle::put32(&b[8], uint32_t(w + kKvTestCityRecordOverhead));
    kvle::put32(&b[12], w);
    kvle::put32(&b[16], KV_POPULATION_RECORD_SIZE);
    b[kBatteryAt + 5] = 1;
    std::copy_n(image.bytes.begin(), std::min(image.bytes.size(), kRecordWorldPart), b.begin() + kRecordHead);
    b[kRecordHead + 14] = 1;  // the test-city flag
    b.insert(b.end(), population.begin(), population.end());
    out.push_back(Seed{"world-" + image.name, b, 1, {}});
  }
  return out;
}

// Byte 0: bit 0 the map (else the card), bit 1 a packet patch offered; byte 1: the BG1 screen
// register the card is placed with.
std::vector<Seed> DuzuSeeds() {
  std::vector<Seed> out;
  out.push_back(Seed{"card-8x8", CardFile(0, 0x04, 8, 8), 1, {}});
  std::vector<uint8_t> patched = CardFile(2, 0x04, 8, 8);
  AddPiece(patched, 16 * 50, "abcdefghijklmnop");
  AddPiece(patched, 16 * 51, "fifteen bytes..");
  AddPiece(patched, 16 * 64, "outside the card");
  out.push_back(Seed{"card-8x8-patched", patched, 1, {}});
  out.push_back(Seed{"card-16x16-vram-end", CardFile(2, 0x7C, 16, 16), 1, {}});
  out.push_back(Seed{"card-3x1", CardFile(0, 0x00, 3, 1), 1, {}});
  out.push_back(Seed{"card-17x1", CardFile(0, 0x04, 17, 1), 0, "implausible size 17x1 tiles"});
  std::vector<uint8_t> short_card = CardFile(0, 0x04, 2, 2);
  short_card.pop_back();
  out.push_back(Seed{"card-short", short_card, 0, {}});
  std::vector<uint8_t> map = {1, 0, 0x00, 0x12, 0x03, 1, 2, 3, 4, 0x27, 0xAA, 0xFF};
  out.push_back(Seed{"map", map, 1, {}});
  map.resize(2 + 16384, 0x5A);
  out.push_back(Seed{"map-16384", map, 1, {}});
  map.push_back(0x5A);
  out.push_back(Seed{"map-16385", map, 0, "implausible map size 16385"});
  return out;
}

}  // namespace kvfuzz
