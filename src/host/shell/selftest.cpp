// The map-generator self-tests: the request, the seed sweep and the run.
#include "host/shell/selftest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/files/atomic_file.h"
#include "host/files/startup_switches.h"
#include "mapgen/mapgen.h"

namespace {

constexpr uint32_t kGoldCells = 12000;
constexpr size_t kGoldOffset = 0x10200;  // WRAM $7F:0200
constexpr size_t kGoldMin = kGoldOffset + 2 * kGoldCells;  // 90,048 bytes

// The map comes from calloc, so it must be released with free and not delete.
struct MapFree {
  void operator()(KvMapgenMap *m) const { std::free(m); }
};
using MapPtr = std::unique_ptr<KvMapgenMap, MapFree>;
// Returns a zeroed map, or an empty pointer when memory runs out; callers check for it.
MapPtr NewMap() { return MapPtr(static_cast<KvMapgenMap *>(std::calloc(1, sizeof(KvMapgenMap)))); }

// A number switch of the list (none of them negative); `fallback` when unset, empty or
// refused.
uint64_t EnvNumber(KvSwitchId id, uint64_t fallback) {
  int64_t n = 0;
  return KvSwitchNumber(id, &n) ? uint64_t(n) : fallback;
}

}  // namespace

// Tries each seed of the inclusive carry and A ranges, and returns the sum of the scores, or 0 if
// the map cannot be allocated. `best` is carried over from call to call, so the caller zeroes it
// before the first.
uint64_t KvMapgenSweepRange(const uint16_t *gold, uint8_t mode, uint8_t b, uint8_t c, uint16_t prev,
                            unsigned carry_first, unsigned carry_last, uint32_t a_first, uint32_t a_last,
                            KvSweepResult best[4]) {
  MapPtr map = NewMap();
  if (!map) return 0;
  uint64_t sum = 0;
  for (unsigned carry = carry_first; carry <= carry_last; carry++) {
    // The 32-bit counter lets the loop end after 0xFFFF, where a 16-bit one would wrap to 0.
    for (uint32_t a = a_first; a <= a_last && a <= 0xFFFF; a++) {
      // The 120 x 100 generator touches only the header and the first 12,000 cells.
      std::memset(static_cast<void *>(map.get()), 0, offsetof(KvMapgenMap, cells) + 2 * kGoldCells);
      KvMapgenPrng prng{};
      kv_mapgen_seed(&prng, uint16_t(a), mode, b, c, prev, carry);
      kv_mapgen_generate(&prng, map.get());
      uint32_t score = 0;
      // A score is the number of cells whose low ten bits match; the gold cells were masked the
      // same way when loaded.
      for (uint32_t i = 0; i < kGoldCells; i++) score += (map->cells[i] & 0x3FF) == gold[i];
      sum += score;
      if (score > best[0].score) {
        // A new leader moves the earlier ones down one place and the fourth drops out. A score
        // equal to the leader changes nothing.
        std::memmove(best + 1, best, 3 * sizeof(KvSweepResult));
        best[0] = KvSweepResult{score, carry, a};
      }
    }
  }
  return sum;
}

// Returns 2 for the sweep, 1 for a single run and 0 for neither. The sweep takes precedence but
// needs a gold file name.
int KvMapgenSelfTestRequested(void) {
  const char *gold = KvSwitchText(KvSw("KV_MAPGEN_GOLD"));
  if (KvSwitchOn(KvSw("KV_MAPGEN_SWEEP")) && gold && *gold) return 2;
  const char *seed = KvSwitchText(KvSw("KV_MAPGEN_SELFTEST"));
  return seed && *seed ? 1 : 0;
}

int KvMapgenSweep(void) { return KvMapgenSweepSeeds(0xFFFF); }

int KvMapgenSweepSeeds(uint32_t a_last) {
  if (a_last > 0xFFFF) a_last = 0xFFFF;
  const char *path = KvSwitchText(KvSw("KV_MAPGEN_GOLD"));
  KvInputFile f;
  if (!path || f.Open(path) != KvReadStatus::Ok) {
    std::fprintf(stderr, "[sweep] cannot open %s\n", path ? path : "(unset)");
    return 1;
  }
  // The buffer has the full 128 KB of WRAM: a longer file is read only up to that size, and a
  // shorter one must still reach the end of the gold cells.
  std::unique_ptr<uint8_t[]> wram(new uint8_t[0x20000]());
  const size_t got = f.Size() < 0x20000 ? size_t(f.Size()) : size_t(0x20000);
  if (!f.ReadAt(0, wram.get(), got)) {
    std::fprintf(stderr, "[sweep] cannot read %s\n", path);
    return 1;
  }
  f.Close();
  if (got < kGoldMin) {
    std::fprintf(stderr, "[sweep] %s is too small (%u bytes)\n", path, unsigned(got));
    return 1;
  }
  std::unique_ptr<uint16_t[]> gold(new uint16_t[kGoldCells]);
  // Cells are little-endian words of which the low ten bits are kept: bytes 34 12 make 0x1234,
  // stored as 0x234.
  for (uint32_t i = 0; i < kGoldCells; i++)
    gold[i] = uint16_t((wram[kGoldOffset + 2 * i] | wram[kGoldOffset + 2 * i + 1] << 8) & 0x3FF);
  const uint64_t v = EnvNumber(KvSw("KV_MAPGEN_SELFTEST"), 3);
  // One number packs three seed bytes, lowest first: 0x020103 gives mode 3, b 1 and c 2. The
  // default 3 means mode 3 with b and c zero.
  const uint8_t mode = uint8_t(v), b = uint8_t(v >> 8), c = uint8_t(v >> 16);
  const uint16_t prev = uint16_t(EnvNumber(KvSw("KV_MAPGEN_PREV"), 0));

  KvSweepResult best[4] = {};
  uint64_t sum = 0;
  // Both carry values share `best` and `sum`, so the second line reports the best of both.
  for (unsigned carry = 0; carry <= 1; carry++) {
    sum += KvMapgenSweepRange(gold.get(), mode, b, c, prev, carry, carry, 0, a_last, best);
    std::fprintf(stderr, "[sweep] carry=%u done, best so far %u (%.1f%%)\n", carry, best[0].score,
                 best[0].score * 100.0 / kGoldCells);
  }
  // Two carries for each A from 0 to a_last: the full sweep makes 2 * 65,536 = 131,072 runs.
  const uint32_t runs = 2 * (a_last + 1);
  const double mean = double(sum) / runs;
  std::fprintf(stderr, "[sweep] mean match over %u runs: %.1f (%.1f%%)\n", runs, mean, mean * 100.0 / kGoldCells);
  for (int r = 0; r < 4; r++)
    std::fprintf(stderr, "[sweep] #%d carry=%u A=%04X  %u/%u = %.1f%%\n", r + 1, best[r].carry, best[r].a, best[r].score,
                 kGoldCells, best[r].score * 100.0 / kGoldCells);
  return 0;
}

int KvMapgenSelfTest(void) {
  const uint64_t v = EnvNumber(KvSw("KV_MAPGEN_SELFTEST"), 0);
  const uint8_t mode = uint8_t(v), b = uint8_t(v >> 8), c = uint8_t(v >> 16);
  const uint16_t prev = uint16_t(EnvNumber(KvSw("KV_MAPGEN_PREV"), 0));
  const uint16_t a = uint16_t(EnvNumber(KvSw("KV_MAPGEN_A"), 0));
  const unsigned carry = unsigned(EnvNumber(KvSw("KV_MAPGEN_CARRY"), 0));
  int64_t size = 0;  // 0..5 pick the size, any other number the 240 x 200 one
  KvSwitchNumber(KvSw("KV_MAPGEN_LARGE"), &size);

  struct Gen {
    uint32_t cells;
    void (*fn)(KvMapgenPrng *, KvMapgenMap *);
  };
  // The index is the size number. Each cell count must match what its generator fills, because the
  // output file and the statistics use it as their length.
  static const Gen kGens[6] = {{12000, kv_mapgen_generate},          {48000, kv_mapgen_generate_large},
                               {192000, kv_mapgen_generate_huge},    {768000, kv_mapgen_generate_giant},
                               {3072000, kv_mapgen_generate_colossal}, {12288000, kv_mapgen_generate_mega}};
  const Gen &gen = size >= 0 && size <= 5 ? kGens[size] : kGens[1];

  MapPtr map = NewMap();
  if (!map) {
    std::fprintf(stderr, "[selftest] out of memory\n");
    return 1;
  }
  KvMapgenPrng prng{};
  kv_mapgen_seed(&prng, a, mode, b, c, prev, carry);
  // The generator's diagnostics are globals. They are set after seeding, so the step count printed
  // below covers generation only.
  g_kv_mapgen_snap_at = EnvNumber(KvSw("KV_MAPGEN_SNAP_AT"), 0);
  g_kv_mapgen_snapped = 0;
  g_kv_mapgen_prng_steps = 0;
  const uint64_t repeat = EnvNumber(KvSw("KV_MAPGEN_REPEAT"), 1);
  // Neither the PRNG nor the map is reset here between repeats, so a later pass goes on from the
  // state the previous one left. With 0 the map stays all zero.
  for (uint64_t i = 0; i < repeat; i++) gen.fn(&prng, map.get());

  int status = 0;
  const char *out = KvSwitchText(KvSw("KV_MAPGEN_OUT"));
  if (out && *out) {
    // A snapshot, if one was taken, is written only for the 12,000-cell size; the statistics below
    // still describe the final map.
    const uint16_t *cells = gen.cells == 12000 && g_kv_mapgen_snapped ? g_kv_mapgen_snap : map->cells;
    // The map is the run's own file, published whole (a link or FIFO at the name is left alone).
    std::vector<uint8_t> bytes(size_t(gen.cells) * 2);
    // Cells are written low byte first, whatever the host's byte order; the smallest map gives a
    // 24,000-byte file.
    for (uint32_t i = 0; i < gen.cells; i++) {
      bytes[2 * i] = uint8_t(cells[i]);
      bytes[2 * i + 1] = uint8_t(cells[i] >> 8);
    }
    if (std::string why; !KvWriteOwnFileAtomic(out, bytes, &why)) {
      std::fprintf(stderr, "[selftest] cannot write %s: %s\n", out, why.c_str());
      // A failed write sets the exit status, but the report is still printed.
      status = 1;
    }
  }

  uint32_t nonzero = 0, hist[64] = {};
  for (uint32_t i = 0; i < gen.cells; i++) {
    // The histogram looks at the low ten bits and the nonzero count at the whole word, so a cell
    // of 0x0400 counts as nonzero and also as tile 0.
    uint16_t t = map->cells[i] & 0x3FF;
    if (map->cells[i]) nonzero++;
    if (t < 64) hist[t]++;
  }
  std::fprintf(stderr, "[selftest] idx=%u nonzero=%u  0:%u 1:%u 2:%u 3:%u 20:%u 21:%u 24:%u 27:%u\n", unsigned(v),
               nonzero, hist[0], hist[1], hist[2], hist[3], hist[20], hist[21], hist[24], hist[27]);
  std::fprintf(stderr, "[selftest] prng_steps=%lu s0=%04X s1=%04X\n", static_cast<unsigned long>(g_kv_mapgen_prng_steps),
               prng.a, prng.b);
  static const char *const kPhases[5] = {"centre f380", "path   f5b9", "cluster f311", "shore  f444", "scatter f3a3"};
  for (int p = 0; p < 5; p++) {
    // Signed change from the phase before, the first being compared with 0: counts of 100 and then
    // 90 print -10.
    long delta = long(g_kv_mapgen_phase_cells[p]) - (p ? long(g_kv_mapgen_phase_cells[p - 1]) : 0);
    std::fprintf(stderr, "[phase] %-12s steps=%6lu  cells=%5lu (%+ld)  changed=%lu cleared=%lu\n", kPhases[p],
                 static_cast<unsigned long>(g_kv_mapgen_phase_steps[p]),
                 static_cast<unsigned long>(g_kv_mapgen_phase_cells[p]), delta,
                 static_cast<unsigned long>(g_kv_mapgen_phase_changed[p]),
                 static_cast<unsigned long>(g_kv_mapgen_phase_cleared[p]));
  }
  return status;
}
