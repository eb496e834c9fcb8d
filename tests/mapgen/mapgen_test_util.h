// Helpers shared by the map generator tests: map records, checksums, tile-set checks and a
// guard that restores the generator's process-wide diagnostics.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapgen/mapgen.h"

namespace mgtest {

struct MapDeleter {
  void operator()(KvMapgenMap *m) const { delete m; }
};
using MapPtr = std::unique_ptr<KvMapgenMap, MapDeleter>;

// A record with the full capacity; cells and header zeroed.
inline MapPtr NewMap() {
  MapPtr m(new KvMapgenMap);
  std::memset(static_cast<void *>(m.get()), 0, sizeof(KvMapgenMap));
  return m;
}

// A map of the given size whose cells are all `fill` (header size set, cursor at 0).
inline MapPtr BlankMap(uint16_t w, uint16_t h, uint16_t fill = 0) {
  MapPtr m = NewMap();
  m->width = w;
  m->height = h;
  for (size_t i = 0; i < size_t(w) * h; i++) m->cells[i] = fill;
  return m;
}

inline size_t Cells(const KvMapgenMap *m) { return size_t(m->width) * m->height; }

inline uint64_t Fnv64(const void *data, size_t n, uint64_t h = 0xCBF29CE484222325ull) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

// Checksum of the header size, the W x H cells (little-endian) and the random state.
inline uint64_t MapChecksum(const KvMapgenMap *m, const KvMapgenPrng &p) {
  uint64_t h = 0xCBF29CE484222325ull;
  const uint8_t size[4] = {uint8_t(m->width), uint8_t(m->width >> 8), uint8_t(m->height), uint8_t(m->height >> 8)};
  h = Fnv64(size, 4, h);
  for (size_t i = 0; i < Cells(m); i++) {
    const uint8_t b[2] = {uint8_t(m->cells[i]), uint8_t(m->cells[i] >> 8)};
    h = Fnv64(b, 2, h);
  }
  const uint8_t s[6] = {uint8_t(p.a), uint8_t(p.a >> 8), uint8_t(p.b), uint8_t(p.b >> 8), uint8_t(p.prev),
                        uint8_t(p.prev >> 8)};
  return Fnv64(s, 6, h);
}

inline bool SameCells(const KvMapgenMap *a, const KvMapgenMap *b) {
  return a->width == b->width && a->height == b->height &&
         std::memcmp(a->cells, b->cells, Cells(a) * sizeof(uint16_t)) == 0;
}

inline bool SamePrng(const KvMapgenPrng &a, const KvMapgenPrng &b) {
  return a.a == b.a && a.b == b.b && a.prev == b.prev;
}

// Tiles of a finished map: 0, 1, 2, 4..19 or 20..37 (no shore marker 3, nothing above 37).
inline std::string BadTiles(const KvMapgenMap *m) {
  for (size_t i = 0; i < Cells(m); i++) {
    const uint16_t v = m->cells[i];
    if (v == 3 || v > 37)
      return "cell " + std::to_string(i % m->width) + "," + std::to_string(i / m->width) + " = " + std::to_string(v);
  }
  return "";
}

inline size_t CountTiles(const KvMapgenMap *m, uint16_t lo, uint16_t hi) {
  size_t n = 0;
  for (size_t i = 0; i < Cells(m); i++) n += (m->cells[i] & 0x3FF) >= lo && (m->cells[i] & 0x3FF) <= hi;
  return n;
}

// Saves and restores the generator's diagnostic globals around a test.
class DiagGuard {
 public:
  DiagGuard()
      : steps_(g_kv_mapgen_prng_steps), at_(g_kv_mapgen_snap_at), snapped_(g_kv_mapgen_snapped),
        cur_(g_kv_mapgen_cur) {}
  ~DiagGuard() {
    g_kv_mapgen_prng_steps = steps_;
    g_kv_mapgen_snap_at = at_;
    g_kv_mapgen_snapped = snapped_;
    g_kv_mapgen_cur = cur_;
  }

 private:
  uint64_t steps_, at_;
  int snapped_;
  KvMapgenMap *cur_;
};

// Runs `generate` with the snapshot armed at step (counter + n) and returns the 120 x 100
// snapshot taken just before that step (empty when none was taken).
template <typename F>
std::vector<uint16_t> SnapshotBeforeStep(uint64_t n, F generate) {
  DiagGuard guard;
  g_kv_mapgen_snapped = 0;
  g_kv_mapgen_snap_at = g_kv_mapgen_prng_steps + n;
  generate();
  std::vector<uint16_t> snap;
  if (g_kv_mapgen_snapped) snap.assign(g_kv_mapgen_snap, g_kv_mapgen_snap + 12000);
  g_kv_mapgen_snap_at = 0;
  return snap;
}

}  // namespace mgtest
