// The test city: a fully built and powered city laid out by fixed rules from the patterns
// that the game's own tool routine leaves on a scratch map, then powered, primed and counted.
//
// Steps: 1. sample the tool patterns  2. the base pattern  3. the world  4. blocks
//        5. special buildings  6. power and priming  7. reward parcels  8. finishing
// and the inspection, wire repair and name repair the host also calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/city/census.h"
#include "sim/world/guest_runtime.h"
#include "sim/city/power.h"
#include "sim/city/priming.h"
#include "sim/tools/construction.h"
#include "sim/city/population.h"
#include "sim/world/world.h"
#include "sim/scenarios/test_city.h"
#include "snes/wram_word.h"

namespace {

constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kGuestMap = 0x10200;
constexpr uint32_t kScratchBytes = 0x20000;
constexpr int kSample = 8;  // patterns are sampled at cell (8, 8)
// Variant numbers for tool 15 in placement order, one for each reward. Every number used here must
// be one that sample_patterns samples, which rules out 6.
constexpr uint8_t kReward[27] = {7, 7, 7, 8, 8, 8, 1, 2, 3, 3, 3, 3, 3, 4, 4, 10, 11, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15};

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }
void put(uint8_t *wram, uint32_t at, uint16_t v) { kv_wram_put_word(wram, at, v); }

// Side of the square footprint in cells. It sets how much sample_patterns copies and how much
// place_specials stamps.
int tool_side(uint32_t tool) {
  if (tool == 12) return 6;
  if (tool == 10 || tool == 11 || tool == 13 || tool == 14) return 4;
  if (tool == 4) return 1;
  return 3;
}

struct Pattern {
  // The row stride is six whatever the footprint. terrain_raw relies on this when it indexes an
  // overlay with * 6.
  uint16_t t[6][6];
};

struct Request {
  // Zeroed heap memory owned by this struct. It may be null, which KvTestCityGenerate checks
  // before use, and copying the struct would free it twice.
  KvConstructionRequest *r = static_cast<KvConstructionRequest *>(std::calloc(1, sizeof(KvConstructionRequest)));
  ~Request() { std::free(r); }
};

// A scratch copy of work RAM: the live first 64 KiB, zeros above, unlimited funds.
std::vector<uint8_t> scratch_wram(const uint8_t *wram, uint8_t variant) {
  // The zeroed upper half holds the guest map at 0x10200, so tools work on blank ground and the
  // live work RAM is only read.
  std::vector<uint8_t> s(kScratchBytes, 0);
  std::memcpy(s.data(), wram, 0x10000);
  s[0x0B9D] = s[0x0B9E] = s[0x0B9F] = 0xFF;
  s[0x03F5] = variant;
  put(s.data(), 0x03F3, 0);
  return s;
}

bool commit(std::vector<uint8_t> &s, const uint8_t *rom, KvConstructionRequest *r) {
  uint32_t cost = 0;
  // The null world makes the tool build on the guest map inside the scratch copy, where the
  // callers read the result back.
  const int result = KvConstructionCommitWorld(s.data(), nullptr, rom, kRomSize, r, &cost);
  if (result == 0) return true;
  std::fprintf(stderr, "[test city] construction tool %u failed: %u\n", r->tool, unsigned(result));
  return false;
}

// The map being built: the world's tiles or the guest's 120 x 100 map, worked on in a copy.
struct CityMap {
  KvWorld *world;
  uint8_t *wram;
  bool live;
  uint32_t w, h;
  // A working copy. Edits made here reach the world or work RAM only through store(), and changes
  // made there show up here only after load(). The field readers below bypass the copy and see the
  // fields as last primed.
  std::vector<uint16_t> tiles;

  uint16_t &at(int x, int y) { return tiles[size_t(y) * w + size_t(x)]; }
  void load() {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        tiles[y * w + x] = live ? world->tiles[y * w + x] : word(wram, kGuestMap + y * 240 + x * 2);
  }
  void store() {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        if (live)
          world->tiles[y * w + x] = tiles[y * w + x];
        else
          put(wram, kGuestMap + y * 240 + x * 2, tiles[y * w + x]);
      }
    // The tiles were written directly, so the world has to be told that they changed.
    if (live) KvWorldTilesTouch(world, 0, kKvWorldTileBytes);
  }
  // Field bytes at a cell's 2 x 2 block (fields 0 and 2) or 4 x 4 block (field 6).
  int field(uint32_t f, uint32_t x, uint32_t y) const {
    // Field coordinates are cells divided by the block size. Cell (9, 5) falls in column 4, row 2
    // of field 0, but in column 2, row 1 of field 6.
    const uint32_t cells = f == 6 ? 4 : 2;
    if (live) return world->fields[f][(y / cells) * KvWorldFieldWidth(world, f) + x / cells];
    return wram[0x10000 + KvWorldFields[f].guest_offset + (y / cells) * KvWorldFields[f].guest_width + x / cells];
  }
  // Takes block coordinates directly, unlike field(), which takes cells.
  int field6_block(int bc, int br) const {
    if (live) return world->fields[6][uint32_t(br) * KvWorldFieldWidth(world, 6) + uint32_t(bc)];
    return wram[0x10000 + KvWorldFields[6].guest_offset + uint32_t(br) * KvWorldFields[6].guest_width + uint32_t(bc)];
  }
};

void stamp(CityMap &m, const Pattern &p, int k, int x, int y) {
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) m.at(x + c, y + r) = p.t[r][c];
}

bool power_and_prime(CityMap &m, const uint8_t *rom) {
  // Power and priming work on the stored map, so the copy goes out first and is read back
  // afterwards, even after a failure. Priming is skipped when the power refresh fails.
  m.store();
  const bool ok = KvConstructionRefreshPower(m.wram, m.world, rom, kRomSize) &&
                  KvConstructionPrimeWorldFields(m.wram, m.world, rom, kRomSize);
  m.load();
  return ok;
}

// The smoothed score of the inner blocks of a 6 x 6 grid of raw scores.
int smoothed(const int grid[6][6], int c, int r) {
  // Averages the four neighbours, then averages that with the block itself, rounding down each
  // time. A block of 60 with neighbours 60, 60, 30 and 30 gives (45 + 60) / 2 = 52. Because it
  // reads one block to each side, c and r must be 1 to 4.
  return ((grid[r][c - 1] + grid[r][c + 1] + grid[r - 1][c] + grid[r + 1][c]) / 4 + grid[r][c]) / 2;
}

bool qualifies(CityMap &m, int x0, int y0) {
  // All nine cells must carry one of these tile numbers; a single other tile rejects the parcel.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int n = m.at(x0 + c, y0 + r) & kKvTileNumberMask;
      if (!(n == 38 || n == 39 || (n >= 96 && n <= 108))) return false;
    }
  return true;
}

// Places the 27 reward parcels one by one where each helps the most.
bool place_rewards(CityMap &m, const Pattern *variants) {
  const int W = int(m.w), H = int(m.h);
  // Larger maps are searched more coarsely to bound the work. The step stays a multiple of 7 so
  // that it lands on block corners: 7 below a width of 360, and 7 * 2 + 7 = 21 at 480.
  const int e = W < 360 ? 7 : 7 * (W / 240) + 7;
  for (int g = 0; g < 27; ++g) {
    const Pattern &pattern = variants[kReward[g]];
    int best_x = -1, best_y = -1;
    // A benefit is at least 0, so starting at -1 accepts a parcel that helps nobody. A result
    // still at -1 means that no parcel qualified.
    int64_t best = -1;
    for (int by = 0; by + 7 < H; by += e)
      for (int bx = 0; bx + 7 < W; bx += e)
        for (int sub = 0; sub < 4; ++sub) {
          // The four 3 x 3 parcels of a block start 1 or 4 cells in from its corner, matching
          // lay_out_blocks.
          const int x0 = bx + 1 + 3 * (sub % 2), y0 = by + 1 + 3 * (sub / 2);
          if (!qualifies(m, x0, y0)) continue;
          int old_raw[6][6], new_raw[6][6];
          // A three-cell parcel touches grid column 2 and at most column 3, and likewise for rows.
          // Smoothing carries its effect one block further, so indexes 1 to 4 cover every changed
          // score and the outer ring only supplies neighbours.
          const int bc0 = x0 / 4 - 2, br0 = y0 / 4 - 2;
          for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) {
              old_raw[r][c] = terrain_raw(m.tiles.data(), m.w, m.h, bc0 + c, br0 + r, 0, 0, nullptr);
              // Scores the map as if the parcel were already stamped, without touching the tiles.
              new_raw[r][c] = terrain_raw(m.tiles.data(), m.w, m.h, bc0 + c, br0 + r, x0, y0, &pattern.t[0][0]);
            }
          // Only the first round can compare with field 6, because the field still matches the
          // tiles then. Later rounds have stamped rewards that have not been primed. A mismatch
          // means terrain_raw no longer agrees with the primed field, so the search stops.
          if (g == 0)
            for (int r = 1; r <= 4; ++r)
              for (int c = 1; c <= 4; ++c) {
                const int bc = bc0 + c, br = br0 + r;
                if (bc < 0 || br < 0 || bc >= W / 4 || br >= H / 4) continue;
                if (smoothed(old_raw, c, r) != m.field6_block(bc, br)) {
                  std::fprintf(stderr, "[test city] native terrain scoring mismatch %d,%d\n", bc, br);
                  return false;
                }
              }
          int64_t benefit = 0;
          for (int y = std::max(0, y0 - 8); y <= std::min(H - 1, y0 + 8); ++y)
            for (int x = std::max(0, x0 - 8); x <= std::min(W - 1, x0 + 8); ++x) {
              const int n = m.at(x, y) & kKvTileNumberMask;
              if (n != 132 && n != 315) continue;
              const int c = x / 4 - bc0, r = y / 4 - br0;
              // Cells in the outer ring have no smoothed score and are left out.
              if (c < 1 || c > 4 || r < 1 || r > 4) continue;
              const int a = smoothed(old_raw, c, r), b = smoothed(new_raw, c, r);
              if (b <= a) continue;
              const int d = b - a;
              // Field 6 was primed before any reward was stamped, so its share is taken out and
              // the current score a is put in its place.
              const int v = a + m.field(0, uint32_t(x), uint32_t(y)) - m.field(6, uint32_t(x), uint32_t(y)) -
                            m.field(2, uint32_t(x), uint32_t(y));
              const int t = n == 132 ? 150 : 160;
              // The gain counts only up to the target t, twice for tile 132, with a bonus for
              // crossing a threshold. For tile 132 with v = 90 and d = 10 this gives 10 * 2 = 20,
              // plus 200 because 94 is crossed: 220.
              if (t - v > 0) benefit += std::min(t - v, d) * (n == 132 ? 2 : 1);
              if (n == 132 && v < 94 && 94 <= v + d) benefit += 200;
              if (n == 315 && v < 128 && 128 <= v + d) benefit += 100;
            }
          // The strict comparison keeps the first of equal parcels, so the layout is repeatable.
          if (benefit > best) best = benefit, best_x = x0, best_y = y0;
        }
    if (best < 0) {
      std::fprintf(stderr, "[test city] no gift parcel %u\n", unsigned(g));
      return false;
    }
    // Stamped into the working copy at once, so the next round scores the map with this reward in
    // place.
    stamp(m, pattern, 3, best_x, best_y);
  }
  return true;
}

struct Patterns {
  // Indexed by tool number. Tool 15 is kept in variant instead, indexed by its variant number.
  Pattern tool[16];
  Pattern variant[16];
  uint16_t line, filler;
  std::vector<uint16_t> base56;
};

// 1. One placement of every tool (and every reward variant) on a scratch map.
bool sample_patterns(const uint8_t *wram, const uint8_t *rom, KvConstructionRequest *r, Patterns *p) {
  // Tool 15 is sampled once for each variant, the others once with variant 0. A fresh scratch map
  // each time keeps earlier placements from altering the tiles of later ones.
  for (uint32_t tool = 1; tool <= 15; ++tool)
    for (uint32_t v = (tool == 15 ? 1 : 0); v <= (tool == 15 ? 15 : 0); ++v) {
      if (tool == 15 && v == 6) continue;
      std::vector<uint8_t> s = scratch_wram(wram, uint8_t(v));
      r->tool = tool;
      r->count = 1;
      r->cells[0] = KvConstructionCell{kSample, kSample};
      if (!commit(s, rom, r)) return false;
      Pattern &out = tool == 15 ? p->variant[v] : p->tool[tool];
      const int k = tool_side(tool);
      // Reads the footprint with the sampled cell as its top-left corner.
      for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) out.t[y][x] = word(s.data(), kGuestMap + uint32_t(kSample + y) * 240 + uint32_t(kSample + x) * 2);
    }
  p->line = p->tool[3].t[0][0];
  p->filler = p->tool[4].t[0][0];
  return true;
}

// 2. The repeating 56 x 56 network of roads, rails and power lines.
bool base_pattern(const uint8_t *wram, const uint8_t *rom, KvConstructionRequest *r, Patterns *p) {
  // One scratch map serves all three tools, so each is laid over the results of the one before and
  // crossings come from the tool routine itself.
  std::vector<uint8_t> s = scratch_wram(wram, 0);
  // There is no bounds check: the request must hold at least the 14 * 97 * 2 = 2,716 cells that
  // tool 2 adds below.
  auto add = [&](int x, int y) { r->cells[r->count++] = KvConstructionCell{x, y}; };
  r->tool = 1, r->count = 0;
  // The lines run to cell 96, well past the 56 that are kept, so the tiles at the cut have real
  // neighbours and the pattern repeats without a seam.
  for (int n = 0; n <= 96; ++n) add(0, n), add(n, 0);
  for (int n = 0; n <= 96; ++n) add(56, n), add(n, 56);
  if (!commit(s, rom, r)) return false;
  for (uint32_t tool : {2u, 3u}) {
    r->tool = tool, r->count = 0;
    for (int q = 0; q <= 91; q += 7)
      for (int n = 0; n <= 96; ++n)
        if (tool == 2 || n % 7 == 1) add(q, n), add(n, q);
    if (!commit(s, rom, r)) return false;
  }
  p->base56.resize(56 * 56);
  for (uint32_t y = 0; y < 56; ++y)
    for (uint32_t x = 0; x < 56; ++x) p->base56[y * 56 + x] = word(s.data(), kGuestMap + y * 240 + x * 2);
  return true;
}

// 4. The 7 x 7 blocks.
void lay_out_blocks(CityMap &m, const Patterns &p, int s) {
  const int W = int(m.w), H = int(m.h);
  // A block is used only if its closing line at +7 is also on the map. The interior that gets
  // filled is the 6 x 6 cells from +1 to +6.
  for (int by = 0; by + 7 < H; by += 7)
    for (int bx = 0; bx + 7 < W; bx += 7) {
      const int i = bx / 7, j = by / 7;
      if ((j % 8 == 0 && i % 8 == 0) || (j % 8 == 4 && i % 8 == 4)) {
        stamp(m, p.tool[13], 4, bx + 1, by + 1);
        // The 4 x 4 footprint leaves a strip to the right and below. These four wires bridge it to
        // the tool 3 cells at (bx + 7, by + 1) and (bx + 1, by + 7).
        m.at(bx + 5, by + 1) = m.at(bx + 6, by + 1) = m.at(bx + 1, by + 5) = m.at(bx + 1, by + 6) = p.line;
        continue;
      }
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
          const int left = bx + 1 + 3 * c, top = by + 1 + 3 * r;
          // Distance from the parcel's centre cell to the nearest map edge. The rings below are 4
          // and 12 cells wide at scale 1 and grow with s. A parcel at (1, 1) has d = 2 and gets
          // tool 7; one at (15, 15) has d = 16 and gets tool 5.
          const int d = std::min({left + 1, W - 2 - left, top + 1, H - 2 - top});
          int tool = d < 4 * s ? 7 : d < 12 * s ? (r == 0 ? 6 : 4) : (r == 0 ? 5 : (c == 0 ? 6 : 4));
          // On a regular grid of blocks the upper left parcel is replaced by tool 8 or 9, whatever
          // its distance from the edge.
          if (r == 0 && c == 0) {
            if (j % 8 == 1 && i % 8 == 3)
              tool = 9;
            else if (j % 4 == 1 && i % 4 == 1)
              tool = 8;
            else if (i % 4 == 3 && j % 4 == 3)
              tool = 9;
          }
          if (tool == 4) {
            for (int y = 0; y < 3; ++y)
              for (int x = 0; x < 3; ++x) m.at(left + x, top + y) = (r == 1 && c == 0 && x == 0) ? p.line : p.filler;
          } else {
            stamp(m, p.tool[tool], 3, left, top);
          }
        }
    }
}

// 5. The three special buildings.
void place_specials(CityMap &m, const Patterns &p) {
  const int W = int(m.w), H = int(m.h);
  // The last block row whose closing line still fits: for a height of 100 it is 92 / 7 * 7 = 91,
  // with the line at 98.
  const int row = (H - 8) / 7 * 7;
  const int spots[3][3] = {{10, (W / 2) / 7 * 7, 0}, {11, (W / 4) / 7 * 7, row}, {12, (3 * W / 4) / 7 * 7, row}};
  for (const auto &sp : spots) {
    const int tool = sp[0], bx = sp[1], by = sp[2];
    // The block already holds parcels from lay_out_blocks. Clearing the interior removes what a 4
    // x 4 footprint would not cover.
    for (int y = 1; y <= 6; ++y)
      for (int x = 1; x <= 6; ++x) m.at(bx + x, by + y) = 0;
    stamp(m, p.tool[tool], tool_side(uint32_t(tool)), bx + 1, by + 1);
    // Tool 12 fills the whole interior and so needs no wires to reach the lines.
    if (tool != 12) m.at(bx + 5, by + 1) = m.at(bx + 6, by + 1) = m.at(bx + 1, by + 5) = m.at(bx + 1, by + 6) = p.line;
  }
  if (m.world) {
    m.world->centre_column = uint16_t(W / 2);
    m.world->centre_row = uint16_t(H / 2);
    m.world->centre_valid = 1;
  }
}

void upgrade_houses(CityMap &m, const Patterns &p) {
  // The border is skipped because a match rewrites the cells on every side of it.
  for (uint32_t y = 1; y + 1 < m.h; ++y)
    for (uint32_t x = 1; x + 1 < m.w; ++x) {
      const uint16_t t = m.at(int(x), int(y));
      if ((t & kKvTileNumberMask) != 132) continue;
      if (m.field(0, x, y) - m.field(2, x, y) > 31) continue;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          m.at(int(x) - 1 + c, int(y) - 1 + r) = uint16_t(p.tool[6].t[r][c] | (t & kKvTilePowered));
    }
}

void start_words(uint8_t *wram, KvWorld *world, uint32_t w, uint32_t h) {
  put(wram, 0x01BD, uint16_t(w / 2 - 32));
  put(wram, 0x01BF, uint16_t(h / 2 - 24));
  put(wram, 0x01C5, uint16_t(w - 25));
  put(wram, 0x01C9, uint16_t(h - 22));
  put(wram, 0x0B53, 1900);
  put(wram, 0x0B55, 1);
  put(wram, 0x0B57, 0);
  put(wram, 0x0B59, uint16_t(kKvTestCityMapNumber));
  const uint32_t funds = 8000000;
  // Funds are a 24-bit little-endian number: 8,000,000 is 0x7A1200, stored as 00, 12, 7A.
  wram[0x0B9D] = uint8_t(funds), wram[0x0B9E] = uint8_t(funds >> 8), wram[0x0B9F] = uint8_t(funds >> 16);
  // The length of the name stored right after it; the two must change together.
  wram[0x0B5B] = 8;
  const uint8_t name[8] = {0x1D, 0x0E, 0x1C, 0x1D, 0x0C, 0x12, 0x1D, 0x22};
  std::memcpy(wram + 0x0B5C, name, 8);
  put(wram, 0x003E, 2);
  put(wram, 0x0038, 0);
  put(wram, 0x0425, 0);
  world->year = 1900;
  KvTestCityConfigureStart(wram);
}

bool speed_allowed(int speed) {
  return speed == 1 || speed == 3 || speed == 5 || speed == 10 || speed == 20 || speed == 50;
}

}  // namespace

uint8_t terrain_raw(const uint16_t *tiles, uint32_t width, uint32_t height, int32_t block_column, int32_t block_row,
                    int32_t overlay_column, int32_t overlay_row, const uint16_t *overlay) {
  // A block outside the map scores 0, which lets callers ask for a grid that hangs over the edge.
  // Leftover columns or rows that do not fill a block of four are outside too.
  if (!tiles || block_column < 0 || block_row < 0 || uint32_t(block_column) >= width / 4 ||
      uint32_t(block_row) >= height / 4)
    return 0;
  uint32_t sum = 0;
  // The 4 x 4 block is scored as four 2 x 2 groups. A group with a reward tile counts 255 flat;
  // otherwise each tile numbered 1 to 39 adds 15, up to 60.
  for (int g = 0; g < 4; ++g) {
    uint32_t score = 0;
    bool reward = false;
    for (int k = 0; k < 4; ++k) {
      const int32_t x = block_column * 4 + (g % 2) * 2 + k % 2, y = block_row * 4 + (g / 2) * 2 + k / 2;
      uint16_t t = tiles[uint32_t(y) * width + uint32_t(x)];
      if (overlay && x >= overlay_column && x < overlay_column + 3 && y >= overlay_row && y < overlay_row + 3)
        t = overlay[(y - overlay_row) * 6 + (x - overlay_column)];
      const uint32_t n = t & kKvTileNumberMask;
      if (n >= 703 && n <= 851 && n != 775 && n != 784) reward = true;
      if (n >= 1 && n <= 39) score += 15;
    }
    sum += reward ? 255 : score;
  }
  // Only the low byte is kept: two reward groups and two empty ones sum to 510 and return 254.
  return uint8_t(sum & 0xFF);
}

// Writes constants and reads nothing from the city, so calling it again leaves the same bytes.
void KvTestCityConfigureStart(uint8_t *wram) {
  if (!wram) return;
  put(wram, 0x0BC5, 0x0020);
  put(wram, 0x0BC7, 1000);
  put(wram, 0x0BC9, 1000);
  put(wram, 0x0DC5, 3);
  const uint8_t bytes[8] = {0x01, 0x00, 0x02, 0x00, 0x03, 0x02, 0x02, 0x00};
  std::memcpy(wram + 0x0CA7, bytes, 8);
  const uint16_t words[8] = {3, 3, 3, 3, 2, 2, 1, 1};
  for (int i = 0; i < 8; ++i) put(wram, 0x0CB1 + 2 * uint32_t(i), words[i]);
}

void KvTestCityRepairName(uint8_t *wram) {
  static const uint8_t kLong[8] = {0x1D, 0x0E, 0x1C, 0x1D, 0x2F, 0x0C, 0x12, 0x1D};
  // Acts only on the exact nine-byte name, so a name the player typed is left alone and a second
  // call does nothing.
  if (!wram || wram[0x0B5B] != 9 || std::memcmp(wram + 0x0B5C, kLong, 8) != 0 || wram[0x0B64] != 0x22) return;
  // Closes the gap over the fifth byte, leaving the eight bytes that start_words writes. The
  // ranges overlap, hence memmove.
  std::memmove(wram + 0x0B60, wram + 0x0B61, 4);
  wram[0x0B5B] = 8;
  wram[0x0B64] = 0x27;
}

void KvTestCityRepairWires(KvWorld *world, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  // KvTestCityGenerate must set test_city before calling this, or the repair does nothing.
  if (!world || world->test_city != 1 || !wram || !rom || rom_size != kRomSize) return;
  const bool live = world->active == 1;
  const uint32_t w = live ? KvWorldWidth(world) : 120, h = live ? KvWorldHeight(world) : 100;
  auto cell = [&](uint32_t x, uint32_t y) -> uint16_t {
    return live ? world->tiles[y * w + x] : word(wram, kGuestMap + y * 240 + x * 2);
  };
  // Looks the tile up in a ROM list of little-endian words, ending at 0xFFFF or after 23 entries.
  auto connects_low = [&](uint32_t n) {
    for (uint32_t i = 0; i < 23; ++i) {
      const uint16_t entry = uint16_t(rom[0x83AE + 2 * i] | rom[0x83AF + 2 * i] << 8);
      if (entry == 0xFFFF) return false;
      if (entry == n) return true;
    }
    return false;
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t t = cell(x, y);
      const uint32_t n = t & kKvTileNumberMask;
      if (n < 98 || n > 108) continue;
      uint32_t mask = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        // The ROM holds the four neighbour offsets as signed bytes, columns in one table and rows
        // in the next.
        const int32_t nx = int32_t(x) + int8_t(rom[0x1B61 + k]), ny = int32_t(y) + int8_t(rom[0x1B65 + k]);
        const bool inside = nx >= 0 && ny >= 0 && uint32_t(nx) < w && uint32_t(ny) < h;
        // A neighbour beyond the edge counts as tile 0.
        const uint32_t m = inside ? cell(uint32_t(nx), uint32_t(ny)) & kKvTileNumberMask : 0;
        if ((m > 127 && !(m >= 852 && m <= 869)) || (m <= 127 && connects_low(m))) mask |= 1u << k;
      }
      // The mask picks one of 16 wire shapes: neighbours 0 and 2 connected give 1 + 4 = 5 and read
      // rom[0x8025]. The upper six bits of the tile are carried over.
      const uint16_t next = uint16_t((t & 0xFC00) | (rom[0x8020 + mask] | 0x60));
      if (live)
        world->tiles[y * w + x] = next;
      else
        put(wram, kGuestMap + y * 240 + x * 2, next);
    }
  if (live) KvWorldTilesTouch(world, 0, kKvWorldTileBytes);
}

void KvTestCityInspect(const KvWorld *world, const KvPopulation *population, const uint8_t *wram, const uint8_t *rom,
                       KvTestCityStats *stats) {
  if (!stats) return;
  *stats = KvTestCityStats{};
  // The population is reported even when the map cannot be read for lack of a ROM.
  if (population) stats->population = population->population;
  if (!rom) return;
  const bool live = world && world->active == 1;
  if (!live && !wram) return;
  const uint32_t w = live ? KvWorldWidth(world) : 120, h = live ? KvWorldHeight(world) : 100;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t t = live ? world->tiles[y * w + x] : word(wram, kGuestMap + y * 240 + x * 2);
      const uint32_t n = t & kKvTileNumberMask;
      // The range test comes first so that the property table is not read past entry 957. Only
      // tiles whose bit 0 is set are counted.
      if (n > 957 || !(rom[kKvTilePropertiesOffset + n] & 1)) continue;
      uint32_t *zone = nullptr;
      if ((n >= 128 && n <= 296) || (n >= 886 && n <= 921))
        zone = &stats->residential;
      else if ((n >= 311 && n <= 499) || (n >= 922 && n <= 957))
        zone = &stats->commercial;
      else if (n >= 500 && n <= 584)
        zone = &stats->industrial;
      if (zone) {
        ++*zone;
        // Only the three zone kinds count here, so comparing powered_zones with zones says nothing
        // about police, fire or plants.
        ++stats->zones;
        if (t & kKvTilePowered) ++stats->powered_zones;
      } else if (n == 585) {
        ++stats->police;
      } else if (n == 594) {
        ++stats->fire;
      } else if (n == 636 || n == 652) {
        ++stats->plants;
      } else if (n == 604 || n == 875) {
        ++stats->key_604_875;
      } else if (n == 677) {
        ++stats->key_677;
      } else if (n == 620) {
        ++stats->key_620;
      } else if (n >= 699 && n <= 851) {
        ++stats->rewards;
      }
    }
  // For 10 residential, 5 commercial and 5 industrial zones this is 800 * 15 + 640 * 5 = 15,200.
  stats->ordinary_capacity = 800ull * (stats->residential + stats->commercial) + 640ull * stats->industrial;
}

bool KvTestCityGenerate(KvWorld *world, KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                        uint32_t rom_size, int size_level, int speed, KvTestCityStats *stats) {
  if (!world || !population || !wram || !rom || rom_size != kRomSize || size_level < 0 || size_level > 5 ||
      !speed_allowed(speed))
    return false;
  Request request;
  auto patterns = std::make_unique<Patterns>();
  // Sampling writes only to scratch copies, so a failure up to this point leaves the world and
  // work RAM unchanged. Later failures leave a partly built city behind.
  if (!request.r || !sample_patterns(wram, rom, request.r, patterns.get()) ||
      !base_pattern(wram, rom, request.r, patterns.get()))
    return false;
  // 3. The world.
  KvWorldReset(world);
  // Level 0 builds on the guest's 120 x 100 map; the higher levels use the larger world.
  world->active = size_level > 0 ? 1 : 0;
  if (size_level > 0) KvWorldSetClass(world, uint32_t(size_level));
  world->test_city = 1;
  world->development_speed = uint8_t(speed);
  CityMap m{world, wram, size_level > 0, size_level > 0 ? KvWorldWidth(world) : 120,
            size_level > 0 ? KvWorldHeight(world) : 100, {}};
  m.tiles.assign(size_t(m.w) * m.h, 0);
  for (uint32_t y = 0; y < m.h; ++y)
    for (uint32_t x = 0; x < m.w; ++x) m.tiles[y * m.w + x] = patterns->base56[(y % 56) * 56 + x % 56];
  lay_out_blocks(m, *patterns, int(m.w / 120));
  place_specials(m, *patterns);
  // 6. Power and priming, so the reward search sees the fields.
  if (!power_and_prime(m, rom)) {
    std::fprintf(stderr, "[test city] initial fields failed\n");
    return false;
  }
  if (!place_rewards(m, patterns->variant)) return false;
  // The wire repair works on the stored map, not on the copy, so the tiles go out before it and
  // come back after it.
  m.store();
  KvTestCityRepairWires(world, wram, rom, rom_size);
  m.load();
  if (!power_and_prime(m, rom)) {
    std::fprintf(stderr, "[test city] final fields failed\n");
    return false;
  }
  upgrade_houses(m, *patterns);
  m.store();
  // 8. Start words, population and the report.
  start_words(wram, world, m.w, m.h);
  if (m.live) KvWorldMirror(world, wram);
  *population = KvPopulation{};
  KvPopulationImport(population, wram);
  if (!KvPopulationRefreshLive(population, wram, world, rom, rom_size)) return false;
  // Makes the starting population its own predecessor, so the new city does not begin with a jump
  // in growth.
  population->previous = population->population;
  population->change = 0;
  KvPopulationMirror(population, wram);
  KvWorldTilesTouch(world, 0, kKvWorldTileBytes);
  KvTestCityStats s{};
  KvTestCityInspect(world, population, wram, rom, &s);
  if (stats) *stats = s;
  std::fprintf(stderr,
               "[test city] generated %ux%u map=%u speed=%ux population=%llu ordinary-capacity=%llu "
               "R/C/I=%u/%u/%u powered=%u/%u plants=%u police=%u fire=%u gifts=%u\n",
               m.w, m.h, kKvTestCityMapNumber, unsigned(speed), static_cast<unsigned long long>(s.population),
               static_cast<unsigned long long>(s.ordinary_capacity), s.residential, s.commercial, s.industrial,
               s.powered_zones, s.zones, s.plants, s.police, s.fire, s.rewards);
  // The city and its statistics are already in place here; false only reports that a zone is
  // unpowered or that zones, police or fire stations are missing.
  return s.zones > 0 && s.powered_zones == s.zones && s.police > 0 && s.fire > 0;
}
