// The fleet: trains, planes, ships and helicopters of enlarged maps, where the game's own
// traffic covers only its 120 x 100 window. Every block of 120 x 100 cells has one unit of
// each kind, spawned at its rail, airport and seaport tiles: trains run along the rails,
// ships cruise on open water, planes and helicopters circle over their airport. The units
// are handed to the renderer as self-contained margin sprites.
//
// Everything follows from the world and the step counter: the same world stepped to the
// same count gives the same fleet. Sprite tables are read from the cartridge image within
// its size; a unit whose table entry would lie past the end is not shown.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render_services.h"
#include "sim/world/world.h"

namespace {

enum Kind { kTrain = 0, kPlane = 1, kShip = 2, kHelicopter = 3 };

constexpr uint32_t kChunkCells = 256, kScanLimit = 65536, kMaxSteps = 64;
constexpr double kRadian = 0.0174532925199433;
constexpr double kPi = 3.14159265358979323846;
constexpr int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
constexpr int kTurns[4] = {0, 1, 3, 2};  // straight, right, left, back
constexpr int kSeaDx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, kSeaDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

bool is_rail(uint16_t cell) {
  const uint16_t t = cell & kKvTileNumberMask;
  return (t >= 109 && t <= 126 && t != 111) || (t >= 843 && t <= 851);
}
bool is_seaport(uint16_t cell) { return (cell & kKvTileNumberMask) == 620 && (cell & kKvTilePowered); }
bool is_airport(uint16_t cell) { return (cell & kKvTileNumberMask) == 677 && (cell & kKvTilePowered); }
bool is_water(uint16_t cell) {
  const uint16_t t = cell & kKvTileNumberMask;
  return t >= 1 && t <= 19;
}

}  // namespace

struct KvFleetUnit {
  uint32_t home;       // row x width + column of the tile that spawned it
  double x, y;         // map pixels, 8 a cell
  double heading;      // radians
  uint32_t direction;  // 0 east, 1 south, 2 west, 3 north; facing 0-7 for aircraft
  uint8_t active;
};

struct KvFleet {
  const KvWorld *world;
  uint64_t epoch;
  uint64_t last_step;
  uint32_t width;
  uint32_t cursor;
  uint64_t revisions[kKvWorldChunks];
  KvFleetUnit units[1024][4];
};

namespace {

struct Map {
  const KvWorld *world;
  int32_t width, height;

  uint16_t Cell(int32_t c, int32_t r) const { return KvWorldCell(world, c, r); }
  bool Inside(int32_t c, int32_t r) const { return c >= 0 && r >= 0 && c < width && r < height; }
  uint32_t Block(int32_t c, int32_t r) const { return uint32_t(width / 120) * uint32_t(r / 100) + uint32_t(c / 120); }
  uint32_t Blocks() const { return uint32_t(width / 120) * uint32_t(height / 100); }
  bool SeaPoint(int32_t c, int32_t r) const {
    for (int32_t y = r - 2; y <= r + 1; y++)
      for (int32_t x = c - 2; x <= c + 1; x++)
        if (!Inside(x, y) || !is_water(Cell(x, y))) return false;
    return true;
  }
  bool RailAt(int32_t c, int32_t r) const { return Inside(c, r) && is_rail(Cell(c, r)); }
  bool Accepts(int kind, int32_t c, int32_t r) const { return kind == kTrain ? RailAt(c, r) : SeaPoint(c, r); }
};

void activate(KvFleetUnit &u, uint32_t home, int32_t c, int32_t r, uint32_t block) {
  u.home = home;
  u.x = c * 8 + 4;
  u.y = r * 8 + 4;
  u.heading = double(block * 37 % 360) * kRadian;
  u.direction = block & 3;
  u.active = 1;
}

// 3. Units whose home tile is gone.
bool validate(KvFleet *f, const Map &m) {
  bool dropped = false;
  for (uint32_t b = 0; b < m.Blocks(); b++)
    for (int k = 0; k < 4; k++) {
      KvFleetUnit &u = f->units[b][k];
      if (!u.active) continue;
      const uint16_t cell = m.Cell(int32_t(u.home % f->width), int32_t(u.home / f->width));
      const bool ok = k == kTrain ? is_rail(cell) : k == kShip ? is_seaport(cell) : is_airport(cell);
      if (!ok) {
        u.active = 0;
        dropped = true;
      }
    }
  return dropped;
}

void spawn_at(KvFleet *f, const Map &m, int32_t c, int32_t r) {
  const uint16_t cell = m.Cell(c, r);
  const uint32_t block = m.Block(c, r), home = uint32_t(r) * f->width + uint32_t(c);
  KvFleetUnit *u = f->units[block];
  if (is_rail(cell)) {
    if (!u[kTrain].active) activate(u[kTrain], home, c, r, block);
  } else if (is_seaport(cell)) {
    if (u[kShip].active) return;
    for (int32_t k = 4; k <= 48; k += 2)
      for (int d = 0; d < 8; d++) {
        const int32_t x = c + k * kSeaDx[d], y = r + k * kSeaDy[d];
        if (m.SeaPoint(x, y)) {
          activate(u[kShip], home, x, y, block);
          return;
        }
      }
  } else if (is_airport(cell)) {
    if (!u[kPlane].active) activate(u[kPlane], home, c, r, block);
    if (!u[kHelicopter].active) activate(u[kHelicopter], home, c, r, block);
  }
}

// 4. The spawning scan over the chunks whose tiles changed.
void scan(KvFleet *f, const Map &m) {
  const uint64_t *revisions = KvWorldTileRevisions(m.world);
  const uint32_t cells = uint32_t(m.width) * uint32_t(m.height);
  const uint32_t chunks = (cells + kChunkCells - 1) / kChunkCells;
  if (f->cursor >= chunks) f->cursor = 0;
  uint32_t rescanned = 0;
  for (uint32_t visit = 0; visit < chunks && rescanned < kScanLimit; visit++) {
    const uint32_t chunk = f->cursor;
    f->cursor = (f->cursor + 1) % chunks;
    const uint64_t rev = revisions ? revisions[chunk] : 0;
    if (rev == f->revisions[chunk] && rev != 0) continue;
    f->revisions[chunk] = rev;
    const uint32_t end = std::min(cells, (chunk + 1) * kChunkCells);
    for (uint32_t i = chunk * kChunkCells; i < end; i++)
      spawn_at(f, m, int32_t(i % uint32_t(m.width)), int32_t(i / uint32_t(m.width)));
    rescanned += end - chunk * kChunkCells;
  }
}

void clear_revisions(KvFleet *f) { std::memset(f->revisions, 0, sizeof f->revisions); }

int32_t cell_of(double v) { return int32_t(std::floor(v / 8.0)); }

// One step of a train or ship. False when it can go nowhere.
bool crawl(KvFleetUnit &u, int kind, const Map &m) {
  const double speed = kind == kTrain ? 0.5 : 0.25;
  const int32_t c = cell_of(u.x), r = cell_of(u.y);
  if (std::fmod(u.x, 8.0) == 4.0 && std::fmod(u.y, 8.0) == 4.0) {
    bool turned = false;
    for (int t : kTurns) {
      const uint32_t d = (u.direction + uint32_t(t)) & 3;
      if (m.Accepts(kind, c + kDx[d], r + kDy[d])) {
        u.direction = d;
        turned = true;
        break;
      }
    }
    if (!turned) return true;  // stays where it is this step
  }
  const double nx = u.x + speed * kDx[u.direction], ny = u.y + speed * kDy[u.direction];
  if (m.Accepts(kind, cell_of(nx), cell_of(ny))) {
    u.x = nx;
    u.y = ny;
    return true;
  }
  for (uint32_t t = 1; t <= 4; t++) {
    const uint32_t d = (u.direction + t) & 3;
    if (m.Accepts(kind, c + kDx[d], r + kDy[d])) {
      u.direction = d;
      return true;
    }
  }
  return false;
}

void circle(KvFleetUnit &u, int kind, const Map &m, uint32_t width) {
  const double speed = kind == kPlane ? 0.007 : 0.011, radius = kind == kPlane ? 160.0 : 52.0;
  const double hx = double(u.home % width) * 8 + 4, hy = double(u.home / width) * 8 + 4;
  u.heading += speed;
  const double right = double(m.width) * 8 - 16, bottom = double(m.height) * 8 - 16;
  u.x = std::fmin(std::fmax(hx + radius * std::cos(u.heading), 16.0), right);
  u.y = std::fmin(std::fmax(hy + 0.6 * radius * std::sin(u.heading), 16.0), bottom);
  u.direction = uint32_t(int64_t(std::trunc(u.heading * 4 / kPi)) + 2) & 7;
}

// 5. Movement.
void move(KvFleet *f, const Map &m, uint64_t steps) {
  for (uint64_t s = 0; s < steps; s++)
    for (uint32_t b = 0; b < m.Blocks(); b++)
      for (int k = 0; k < 4; k++) {
        KvFleetUnit &u = f->units[b][k];
        if (!u.active) continue;
        if (k == kPlane || k == kHelicopter) {
          circle(u, k, m, f->width);
        } else if (!crawl(u, k, m)) {
          u.active = 0;
          clear_revisions(f);
        }
      }
}

// Bounded reads of the cartridge's sprite tables.
struct Rom {
  const uint8_t *bytes;
  size_t size;
  bool ok = true;

  uint8_t U8(size_t at) {
    if (at >= size) {
      ok = false;
      return 0;
    }
    return bytes[at];
  }
  uint16_t U16(size_t at) { return uint16_t(U8(at) | U8(at + 1) << 8); }
};

}  // namespace

KvFleet *KvFleetCreate(void) { return static_cast<KvFleet *>(std::calloc(1, sizeof(KvFleet))); }
void KvFleetFree(KvFleet *fleet) { std::free(fleet); }

void KvFleetStep(KvFleet *fleet, const KvWorld *world, uint64_t counter, bool moving) {
  // 1. Only for an active world.
  if (!fleet || !world || world->active != 1) return;
  const Map m{world, int32_t(KvWorldWidth(world)), int32_t(KvWorldHeight(world))};
  // 2. A new world, a loaded city or another size starts afresh.
  const uint64_t epoch = KvWorldStateEpoch();
  if (fleet->world != world || fleet->epoch != epoch || fleet->width != uint32_t(m.width)) {
    std::memset(fleet, 0, sizeof *fleet);
    fleet->world = world;
    fleet->epoch = epoch;
    fleet->width = uint32_t(m.width);
    fleet->last_step = counter;
  }
  // 3-4. Validation and spawning.
  if (validate(fleet, m)) clear_revisions(fleet);
  scan(fleet, m);
  // 5. Movement.
  if (moving && counter > fleet->last_step) move(fleet, m, std::min<uint64_t>(counter - fleet->last_step, kMaxSteps));
  fleet->last_step = counter;
}

int KvFleetCount(const KvFleet *fleet, int kind) {
  if (!fleet || kind < 0 || kind > 3) return 0;
  int n = 0;
  for (const auto &block : fleet->units) n += block[kind].active;
  return n;
}

int KvFleetShown(KvFleet *fleet, const KvWorld *world, const uint8_t *rom, size_t rom_size, int origin_x,
                 int origin_y, int x0, int y0, int x1, int y1, KvShownSprite *out, int capacity) {
  if (!fleet || !world || !rom || !out || world->active != 1) return 0;
  const Map m{world, int32_t(KvWorldWidth(world)), int32_t(KvWorldHeight(world))};
  int n = 0;
  KvShownSprite pending[5];
  for (uint32_t b = 0; b < m.Blocks() && n < capacity; b++)
    for (int k = 0; k < 4 && n < capacity; k++) {
      const KvFleetUnit &u = fleet->units[b][k];
      if (!u.active) continue;
      const int size = k == kTrain || k == kHelicopter ? 16 : 32;
      const int h = int(u.x - size / 2), v = int(u.y - size / 2);
      if (!(x1 >= h && h + size >= x0 && y1 >= v && v + size >= y0)) continue;
      const int sx = h - origin_x, sy = v - origin_y - 1;
      const uint32_t f = u.direction & 7, d = u.direction & 3;
      Rom r{rom, rom_size};
      int count = 0;
      auto add = [&](int x, int y, int large, uint32_t tile, uint32_t attributes) {
        pending[count++] = KvShownSprite{-1, x, y, uint8_t(large), 1, uint16_t(tile), attributes};
      };
      if (k == kTrain) {
        add(sx, sy, 1, d == 2 ? 0x684E : 0x284E, 0x80000F00u | (d & 1) << 6);
      } else if (k == kPlane) {
        const uint32_t high = uint32_t(r.U8(0x3BD3 + f)) << 8 | 0x3008, at = 0x3BB3 + r.U8(0x3BDB + f);
        for (int q = 0; q < 4; q++) add(sx + 16 * (q & 1), sy + 16 * (q >> 1), 1, high + r.U16(at + 2 * q), 0);
      } else if (k == kShip) {
        const uint32_t i = r.U8(0x3C2F + 2 * d), at = 0x3BB3 + r.U8(0x3C27 + i), high = uint32_t(r.U8(0x3C27 + i + 4)) << 8;
        const uint32_t add_word = r.U16(0x3A9A + 4 * d);
        for (int q = 0; q < 4; q++) {
          const uint32_t tile = (high + r.U16(at + 2 * q)) & 0xFFFF;
          const uint32_t attributes = ((((tile << 6) & 0x3F00) | ((tile << 5) & 0x60)) + add_word + 0x7FFF8000u) >> 1 | 0xC0000000u;
          add(sx + 16 * (q & 1), sy + 16 * (q >> 1), 1, tile, attributes);
        }
      } else {
        const uint32_t high = uint32_t(r.U8(0x3C1F + f)) << 8;
        add(sx, sy, 1, high | r.U8(0x3C0F + f), 0);
        if ((f & 1) == 0) {
          const int dx = int16_t(r.U16(0x3BFF + f)), dy = int16_t(r.U16(0x3C07 + f));
          const uint32_t blade = uint32_t(int64_t(std::trunc(u.heading * 100)) & 1);
          add(sx + 8 * dx, sy + 8 * dy, 0, high | (r.U8(0x3C17 + f) + blade), 0);
        }
      }
      if (!r.ok) continue;  // a table entry past the end of the image: nothing shown
      for (int q = 0; q < count && n < capacity; q++) out[n++] = pending[q];
    }
  return n;
}
