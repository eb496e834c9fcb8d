/*
 * Supplies the simulation tests with worlds, images and random data. Two worlds are created on
 * demand and reused through file-level pointers, so a new request for the same one wipes what an
 * earlier caller still points to. Random filling is seeded, so a failing case can be repeated.
 * Process-wide bindings that tests change are undone by a destructor or by an explicit call.
 */
#include "sim_test_util.h"

#include <cstring>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/engine/engine_run.h"

namespace simtest {

namespace {
KvWorld *Shared(KvWorld **slot, int size_class) {
  if (!*slot) *slot = KvWorldCreate();
  KvWorldReset(*slot);
  // The class is set after the reset, which would otherwise wipe it.
  KvWorldSetClass(*slot, uint32_t(size_class));
  return *slot;
}
KvWorld *g_first = nullptr;
KvWorld *g_second = nullptr;
struct Release {
  ~Release() {
    KvWorldDestroy(g_first);
    KvWorldDestroy(g_second);
  }
} g_release;
}  // namespace

KvWorld *FreshWorld(int size_class) { return Shared(&g_first, size_class); }
KvWorld *FreshSecondWorld(int size_class) { return Shared(&g_second, size_class); }

void ForgetGuestState() {
  KvProgramEnable(false);
  KvProgramForgetImage();
  KvWorldGuestBindRom(nullptr, 0);
  KvWorldGuestSetStencilBackend(nullptr);
  KvDispatchBindRom(nullptr, 0);
  KvDispatchInstall(nullptr);
  // Only kernels of the default table are released; those of a table a test installed itself are
  // not.
  const KvDispatchTable *t = KvDispatchDefaultTable();
  for (const KvDispatchKernel *k : {&t->postpass, &t->sweep, &t->zoning, &t->service, &t->smoothing, &t->density,
                                    &t->power_traversal, &t->land, &t->transport, &t->infrastructure, &t->tile_lookup})
    KvKernelRelease(k->engine);
}

BoundRom::BoundRom(const std::vector<uint8_t> &rom) { KvWorldGuestBindRom(rom.data(), uint32_t(rom.size())); }
// Binds nothing rather than the previous image, so nested records leave the outer one unbound.
BoundRom::~BoundRom() { KvWorldGuestBindRom(nullptr, 0); }

void FillRandom(uint8_t *p, size_t n, uint64_t seed) {
  // Adding 1 keeps seed 0 from giving state 0, which the shifts below could never leave.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(p + i, &x, 8);
  }
  // The tail reuses the last word: with n = 11, bytes 8 to 10 repeat bytes 0 to 2.
  for (; i < n; ++i) p[i] = uint8_t(x >> (8 * (i & 7)));
}

void RandomiseWorld(KvWorld *w, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  // The ranges below follow from the class, so it must be set before the call.
  const uint32_t width = KvWorldWidth(w), height = KvWorldHeight(w), cells = width * height;
  FillRandom(reinterpret_cast<uint8_t *>(w->tiles), size_t(cells) * 2, seed);
  for (uint32_t f = 0; f < kKvWorldFieldCount; ++f) FillRandom(w->fields[f], KvWorldFieldSizeWorld(w, f), seed + f + 1);
  w->active = 1;
  w->test_city = uint8_t(pick(2));
  static const uint8_t speeds[] = {0, 1, 3, 5, 10, 20, 50};
  w->development_speed = speeds[pick(7)];
  w->land_type = uint8_t(pick(9));
  w->year = pick(1000000);
  w->scenario_state = uint8_t(pick(4));
  // With state 0 the scenario fields keep their earlier values.
  if (w->scenario_state) {
    w->scenario_score = uint16_t(pick(1001));
    w->scenario_months = uint8_t(pick(62));
    w->scenario_good_months = uint8_t(pick(13));
    w->scenario_outcome = uint8_t(pick(4));
    w->scenario_flag = uint8_t(pick(2));
  }
  w->scan_order = uint8_t(pick(2));
  // The scan position may equal the width, one past the last column.
  w->scan_column = uint16_t(pick(width + 1));
  w->scan_row = uint16_t(pick(height + 1));
  w->centre_column = uint16_t(pick(width));
  w->centre_row = uint16_t(pick(height));
  w->centre_valid = uint8_t(pick(2));
  w->journey_mode = uint8_t(pick(2));
  if (w->journey_mode) {
    w->journey_flag = uint8_t(pick(2));
    w->journey_hold = uint8_t(pick(3));
    w->journey_level = uint8_t(pick(3));
  }
  for (auto &c : w->cells) c = uint16_t(rng());
  for (auto &c : w->tile_cursor) c = pick(4) == 0 ? kKvWorldNoCursor : pick(cells * 2);
  // For a 240x200 world the three limits are 12000, 3000 and 750.
  w->block_index[0] = pick((width / 2) * (height / 2));
  w->block_index[1] = pick((width / 4) * (height / 4));
  w->block_index[2] = pick((width / 8) * (height / 8));
  w->field_index = pick(KvWorldFieldSizeWorld(w, 0));
}

bool SameWorld(const KvWorld *a, const KvWorld *b) {
  // Whole arrays are compared, so bytes beyond the class's map size count too.
  return std::memcmp(a, b, offsetof(KvWorld, tiles)) == 0 && std::memcmp(a->tiles, b->tiles, sizeof a->tiles) == 0 &&
         std::memcmp(a->fields, b->fields, sizeof a->fields) == 0;
}

std::vector<uint8_t> PropertyRom(std::initializer_list<std::pair<int, int>> key_ranges) {
  std::vector<uint8_t> rom(524288, 0);
  // Both ends count: {3, 5} marks 0x184EE to 0x184F0.
  for (auto [first, last] : key_ranges)
    for (int n = first; n <= last; ++n) rom[0x184EB + n] |= 1;
  return rom;
}

}  // namespace simtest
