// The step chain: the native steps that the frame executor and the development and city
// lanes try on a guest step, in one table (see kernel_dispatch.h).
//
// Index:
//   the callees          uniform adaptors of the kernels and stages the rows call
//   kRows                the table, in the order the steps are tried
//   ChainMap             the per-PC map of the rows whose banks and PCs match, by mode and gate
//   walk                 the one walk (KvDispatchChainStep, KvDispatchChainOrder)
//   lane sites           the development and city lanes' territories (KvDispatchLaneSite)
#include <cstring>

#include "sim/routing/kernel_dispatch.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/stages/development.h"
#include "sim/routine_kernels/sprite_kernel.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim/world/world_hook.h"
#include "sim/stages/zone_stages.h"
#include "base/env_switch.h"

namespace {

// ---- The callees -----------------------------------------------------------------------------

uint32_t sprite_batch(const KvStepContext &s, uint32_t b) { return KvSpriteStep(s.cpu, s.wram, b); }
uint32_t sprite_one(const KvStepContext &s, uint32_t) { return KvSpriteInstructionStep(s.cpu, s.wram); }
uint32_t tile_lookup(const KvStepContext &s, uint32_t b) {
  return KvDispatchKernelStep(KV_KERNEL_TILE_LOOKUP, s.world, s.cpu, s.wram, s.rom, s.rom_size, b);
}
uint32_t housing(const KvStepContext &s, uint32_t b) { return KvWorldGuestHousingStep(s.world, s.cpu, s.wram, b); }
uint32_t house_site(const KvStepContext &s, uint32_t b) {
  return KvWorldGuestHouseSiteStep(s.world, s.cpu, s.wram, s.rom, s.rom_size, b);
}
uint32_t development_batch(const KvStepContext &s, uint32_t) {
  if (s.development_calls) ++*s.development_calls;
  return KvDevelopmentNativeBatch(s.development, s.world, s.cpu, s.wram, s.rom, s.rom_size);
}
uint32_t wait_batch(const KvStepContext &s, uint32_t b) { return KvWaitStep(s.cpu, s.wram, b); }
uint32_t math_batch(const KvStepContext &s, uint32_t b) { return KvMathBatchStep(s.cpu, s.wram, b); }
uint32_t spatial_batch(const KvStepContext &s, uint32_t b) {
  return KvWorldGuestBatchStep(s.world, s.cpu, s.wram, s.rom, s.rom_size, b);
}
uint32_t fast(const KvStepContext &s, uint32_t) { return KvWorldGuestFastStep(s.world, s.cpu, s.wram, s.rom, s.rom_size); }
uint32_t wait_one(const KvStepContext &s, uint32_t) { return KvWaitInstructionStep(s.cpu, s.wram); }
uint32_t math_one(const KvStepContext &s, uint32_t) { return KvMathInstructionStep(s.cpu, s.wram); }
uint32_t guest_one(const KvStepContext &s, uint32_t) {
  return KvWorldGuestInstructionStep(s.world, s.cpu, s.wram, s.rom, s.rom_size);
}

// The PC sets of the rows that hold more than one stretch.
bool wait_fast_forward_site(uint32_t pc) { return pc == 0x9311 || pc == 0x9313 || pc == 0x9315; }
bool math_batch_site(uint32_t pc) {
  return KvMathRngOwns(pc) || (pc >= 0xA32E && pc <= 0xA342) || pc == 0xA395 || KvMathDivideOwns(pc) || pc == 0xA462;
}
bool math_instruction_site(uint32_t pc) { return KvMathRngOwns(pc) || KvMathDivideOwns(pc); }
bool wait_site(uint32_t pc) { return KvWaitOwns(pc); }

// The context's flags a row needs (KvStepRow::gates).
enum Gate : uint8_t {
  kNative = 1,      // native simulation on
  kDeveloping = 2,  // a development-free step
  kMath = 4,        // the math kernels on
  kSpatial = 8,     // the spatial batch kernels on
  kAtomic = 16,     // the instruction kernels on
};
constexpr uint32_t kGates = 5;

// A row's condition on the step's state (KvStepRow::guard).
enum Guard : uint8_t {
  kAlways,
  kWorldActive,      // the large world is active
  kWithoutWorld,     // the large world is not active, and a kernel that runs without it owns K:PC
  kReturnAffordable, // the land stage's return: a budget of 192, a small A index, or development
};

constexpr uint8_t F = KV_STEP_FRAME, D = KV_STEP_DEVELOPMENT, C = KV_STEP_CITY;
constexpr uint8_t B0 = KV_STEP_BANK_00, B1 = KV_STEP_BANK_01, B3 = KV_STEP_BANK_03, ANY = KV_STEP_BANK_ANY;
constexpr uint8_t NONE = KV_STEP_BUDGET_NONE, LINE = KV_STEP_BUDGET_LINE, BATCH = KV_STEP_BUDGET_BATCH,
                  DEV = KV_STEP_BUDGET_DEVELOPMENT;

// ---- The table -------------------------------------------------------------------------------
//
// In the order the steps are tried. The development stages at $9A3E and $987F name one PC
// each, so the order between them changes nothing; rows of different banks never meet.
constexpr KvStepRow kRows[] = {
    // name                 banks   first   last    pcs                     slot                  budget modes  gates                         guard               clears callee
    {"sprite",              B0,     0x905C, 0x90DC, nullptr,                -1,                   LINE,  F,     kNative,                      kAlways,            false, sprite_batch},
    {"sprite instruction",  B0,     0x905C, 0x90DC, nullptr,                -1,                   NONE,  F,     kNative,                      kAlways,            false, sprite_one},
    {"tile lookup",         B1,     0x0000, 0xFFFF, nullptr,                KV_KERNEL_TILE_LOOKUP, LINE, F,     kNative,                      kAlways,            true,  tile_lookup},
    {"housing",             B3,     0x9A3E, 0x9A3E, nullptr,                -1,                   DEV,   F|D|C, kNative|kDeveloping,          kAlways,            false, housing},
    {"house site",          B3,     0x987F, 0x987F, nullptr,                -1,                   DEV,   F|D|C, kNative|kDeveloping,          kAlways,            false, house_site},
    {"development batch",   B3,     0x0000, 0xFFFF, nullptr,                -1,                   NONE,  F|D|C, kNative|kDeveloping,          kAlways,            false, development_batch},
    {"wait",                B0,     0x9311, 0x9315, wait_fast_forward_site, -1,                   LINE,  F,     kNative,                      kAlways,            false, wait_batch},
    {"math",                B3,     0x9035, 0xA462, math_batch_site,        -1,                   BATCH, F|D|C, kNative|kMath,                kAlways,            false, math_batch},
    {"spatial",             B3,     0x0000, 0xFFFF, nullptr,                -1,                   BATCH, F|D|C, kSpatial,                     kWorldActive,       true,  spatial_batch},
    {"spatial, no world",   B3,     0x0000, 0xFFFF, nullptr,                -1,                   BATCH, F|C,   kSpatial,                     kWithoutWorld,      true,  spatial_batch},
    {"fast",                ANY,    0x0000, 0x9DC9, nullptr,                -1,                   NONE,  F|D|C, 0,                            kAlways,            false, fast},
    {"fast, land return",   ANY,    0x9DCA, 0x9DCA, nullptr,                -1,                   NONE,  F|D|C, 0,                            kReturnAffordable,  false, fast},
    {"fast",                ANY,    0x9DCB, 0xFFFF, nullptr,                -1,                   NONE,  F|D|C, 0,                            kAlways,            false, fast},
    {"wait instruction",    B0,     0x930D, 0x9317, wait_site,              -1,                   NONE,  F|D,   kNative|kAtomic,              kAlways,            false, wait_one},
    {"math instruction",    B3,     0x9035, 0xA420, math_instruction_site,  -1,                   NONE,  F|D|C, kNative|kAtomic|kMath,        kAlways,            false, math_one},
    {"guest instruction",   B1|B3,  0x0000, 0xFFFF, nullptr,                -1,                   NONE,  F|D|C, kNative|kAtomic,              kAlways,            true,  guest_one},
};
constexpr uint32_t kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount <= 16, "a row mask is 16 bits");

constexpr uint32_t bank_class(uint8_t bank) { return bank == 0x00 ? 0 : bank == 0x01 ? 1 : bank == 0x03 ? 2 : 3; }

// ---- The map ---------------------------------------------------------------------------------
//
// rows[class][pc]: bit i set where row i names the PC in that bank class (00, 01, 03, any
// other); by_mode and by_gate: the rows of a mode, and the rows a closed gate removes. Made
// once, on the first step: every condition it holds is a pure function of the bank and PC.
struct ChainMap {
  uint16_t rows[4][65536];
  uint16_t by_mode[8];
  uint16_t by_gate[kGates];
};

const ChainMap *make_map() {
  static ChainMap map;
  std::memset(&map, 0, sizeof map);
  for (uint32_t i = 0; i < kRowCount; ++i) {
    const KvStepRow &row = kRows[i];
    const uint16_t bit = uint16_t(1u << i);
    for (uint32_t cls = 0; cls < 4; ++cls) {
      if (!(row.banks >> cls & 1)) continue;
      for (uint32_t pc = row.first; pc <= row.last; ++pc)
        if (!row.pcs || row.pcs(pc)) map.rows[cls][pc] = uint16_t(map.rows[cls][pc] | bit);
    }
    for (uint32_t mode = 0; mode < 8; ++mode)
      if (row.modes & mode) map.by_mode[mode] = uint16_t(map.by_mode[mode] | bit);
    for (uint32_t g = 0; g < kGates; ++g)
      if (row.gates >> g & 1) map.by_gate[g] = uint16_t(map.by_gate[g] | bit);
  }
  return &map;
}

inline const ChainMap &chain_map() {
  static const ChainMap *map = make_map();
  return *map;
}

// The rows that the step's flags leave open.
inline uint16_t closed_rows(const ChainMap &map, const KvStepContext &s) {
  uint16_t closed = 0;
  if (!s.native) closed |= map.by_gate[0];
  if (!s.developing) closed |= map.by_gate[1];
  if (s.math_off) closed |= map.by_gate[2];
  if (s.spatial_off) closed |= map.by_gate[3];
  if (s.atomic_off) closed |= map.by_gate[4];
  return closed;
}

inline bool guard_holds(uint8_t guard, const KvStepContext &s) {
  switch (guard) {
    case kWorldActive: return s.world->active != 0;
    case kWithoutWorld: return !s.world->active && KvDispatchRunsWithoutWorld(s.cpu->k, s.cpu->pc);
    case kReturnAffordable: return s.return_budget >= 192 || s.developing || (s.cpu->a & 0x3F8) < 0x28;
    default: return true;
  }
}

inline uint32_t budget_of(uint8_t kind, const KvStepContext &s) {
  switch (kind) {
    case KV_STEP_BUDGET_LINE: return s.line_budget;
    case KV_STEP_BUDGET_BATCH: return s.batch_budget;
    case KV_STEP_BUDGET_DEVELOPMENT: return 512;
    default: return 0;
  }
}

// The one walk: the rows of the mode whose banks and PCs match, in table order, each once
// its budget, guard and slot hold. With `order`, records them and calls none.
uint32_t walk(KvStepMode mode, const KvStepContext &s, bool *clear, uint8_t *order, uint32_t max) {
  const ChainMap &map = chain_map();
  uint32_t rows = map.rows[bank_class(s.cpu->k)][s.cpu->pc] & map.by_mode[mode & 7] & ~closed_rows(map, s);
  uint32_t n = 0;
  while (rows) {
    const uint32_t i = uint32_t(__builtin_ctz(rows));
    rows &= rows - 1;
    const KvStepRow &row = kRows[i];
    const uint32_t budget = budget_of(row.budget, s);
    if (row.budget != KV_STEP_BUDGET_NONE && !budget) continue;
    if (row.guard != kAlways && !guard_holds(row.guard, s)) continue;
    if (row.slot >= 0 && !KvDispatchOwns(KvKernelSlot(row.slot), s.cpu->k, s.cpu->pc)) continue;
    if (order) {
      if (n < max) order[n] = uint8_t(i);
      ++n;
      continue;
    }
    if (const uint32_t cycles = row.callee(s, budget)) {
      *clear = row.clears_window;
      return cycles;
    }
  }
  return n;
}

// ---- Lane sites --------------------------------------------------------------------------------

struct LaneSite {
  uint8_t modes;
  uint16_t first, last;
  uint8_t unless;  // a reference switch that removes the stretch (below), 0: none
};
enum : uint8_t { kFieldRef = 1, kMathRef = 2 };
constexpr LaneSite kLaneSites[] = {
    {D, 0x842F, 0x84EA, 0}, {D, 0x9035, 0x90A6, 0},        {D, 0x923D, 0x9A92, 0},        {D, 0xA29A, 0xA2F4, 0},
    {C, 0x8297, 0x84EA, 0}, {C, 0x88F3, 0x90A6, 0},        {C, 0x90C5, 0x9A92, 0},        {C, 0xA29A, 0xA2B9, 0},
    {C, 0xA493, 0xA6B7, 0}, {C, 0xA70C, 0xA7DF, 0},        {C, 0x9A93, 0xA299, kFieldRef}, {C, 0xA2F5, 0xA492, kMathRef},
};
// The PCs of the routines that both lanes leave to the executor.
constexpr uint16_t kLaneExits[] = {0x9255, 0x9301, 0x93B7};

struct LaneMap {
  uint8_t site[2][65536 / 8];  // development, city
  uint8_t exit[65536 / 8];
};

const LaneMap *make_lane_map() {
  static LaneMap map;
  std::memset(&map, 0, sizeof map);
  const uint8_t off = uint8_t((KV_SWITCH_ON("KV_FIELD_LANE_REFERENCE") ? kFieldRef : 0) |
                              (KV_SWITCH_ON("KV_MATH_LANE_REFERENCE") ? kMathRef : 0));
  auto set = [](uint8_t *bits, uint32_t pc) { bits[pc >> 3] = uint8_t(bits[pc >> 3] | 1u << (pc & 7)); };
  for (const LaneSite &s : kLaneSites)
    if (!(s.unless & off))
      for (uint32_t pc = s.first; pc <= s.last; ++pc) set(map.site[s.modes == C], pc);
  for (uint32_t pc = 0; pc < 0x10000; ++pc)
    if (KvMathDivideOwns(pc)) set(map.site[0], pc), set(map.site[1], pc);
  for (uint16_t pc : kLaneExits) set(map.exit, pc);
  return &map;
}

}  // namespace

KvStepResult KvDispatchChainStep(KvStepMode mode, const KvStepContext &step) {
  bool clear = false;
  const uint32_t cycles = walk(mode, step, &clear, nullptr, 0);
  return {cycles, cycles != 0 && clear};
}

uint32_t KvDispatchChainOrder(KvStepMode mode, const KvStepContext &step, uint8_t *rows, uint32_t max) {
  bool clear = false;
  return walk(mode, step, &clear, rows, max);
}

const KvStepRow *KvDispatchChainRows(uint32_t *count) {
  if (count) *count = kRowCount;
  return kRows;
}

bool KvDispatchChainClaims(KvStepMode mode, uint8_t bank, uint16_t pc) {
  const uint32_t cls = bank_class(bank);
  if (cls == 3) return false;
  const uint16_t rows = chain_map().rows[cls][pc] & chain_map().by_mode[mode & 7];
  for (uint32_t i = 0; i < kRowCount; ++i) {
    const KvStepRow &row = kRows[i];
    if (!(rows >> i & 1) || row.banks != 1u << cls) continue;
    if (row.slot >= 0 ? KvDispatchOwns(KvKernelSlot(row.slot), bank, pc) : (row.first != 0 || row.last != 0xFFFF))
      return true;
  }
  return false;
}

bool KvDispatchLaneSite(KvStepMode mode, uint16_t pc) {
  static const LaneMap *map = make_lane_map();
  static const bool powerRef = KV_SWITCH_ON("KV_POWER_LANE_REFERENCE");
  if (map->exit[pc >> 3] >> (pc & 7) & 1) return false;
  const bool city = mode == KV_STEP_CITY;
  if (map->site[city][pc >> 3] >> (pc & 7) & 1) return true;
  return city && !powerRef && KvDispatchOwns(KV_KERNEL_POWER_TRAVERSAL, 0x03, pc);
}
