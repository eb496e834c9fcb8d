// Whole cities through the city lane's chain against the game's code: the traffic routine and
// the infrastructure routines of the synthetic image (the fixture network_routines.s, as the
// class-5 frame benchmark runs them) one after another at random places of one world of each
// size class, each routine twice: once by the host's path alone (the world hook, the guest
// window and the translated handler per instruction, the native neighbour step at $B370 in
// place of the fixture's stand-in body), once as the city lane steps it (the world hook, the
// chain of KV_STEP_CITY at a random budget, else the translated handler; the chain without the
// native infrastructure step, see CityLockstep::Bind), translated and with every kernel on the
// threaded engine. After every routine the CPU record (with its last cycles), the routine's
// cycles, all of work RAM, the world's header and the tile marks it made (the revision bumps
// and the chunks they stamped) must be the same; the whole world every few hundred routines.
// Positions are set off the map and at the distance of 128 from the world's current cell on
// purpose, where the 8-bit coordinates are rebuilt. Beside it, the batch step where a chained
// step leaves the CPU not ready for the dispatcher.
//
// KV_TEST_CITY_ROUTINES sets the routines per class and way (a longer run by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/env_switch.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/kernels/engine/engine.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/stages/network_steps.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"
#include "window_bus.h"

namespace {

constexpr uint16_t kD = 0x0120, kS = 0x1F00;

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("network_routines")).Build();
}

// Routines per class and way: `fallback`, or KV_TEST_CITY_ROUTINES.
int Routines(int fallback) {
  int64_t n = 0;
  return KvSwitchNumber(KvSw("KV_TEST_CITY_ROUTINES"), &n) ? int(n) : fallback;
}

// One path's machine: the CPU record, the guest bus with its work RAM, and its world.
struct Machine {
  kvtest::GuestBus bus;
  simtest::HostBus host;
  kvtest::CpuPtr cpu;
  KvWorld *world;
  const std::vector<uint8_t> &image;
  Machine(const std::vector<uint8_t> &img, KvWorld *w) : bus(img), cpu(nullptr, interp816_free), world(w), image(img) {
    bus.log = false;
    host.bus = &bus;
    cpu.reset(interp816_init(&host, simtest::HostBus::Read, simtest::HostBus::Write));
    for (uint32_t i = 0; i < bus.wram.size(); ++i) bus.wram[i] = uint8_t(i * 13 + 5);
  }
  uint8_t *Wram() { return bus.wram.data(); }
  void Put(uint32_t at, uint16_t v) {
    bus.wram[at] = uint8_t(v);
    bus.wram[at + 1] = uint8_t(v >> 8);
  }
  bool Done() const { return cpu->k == 3 && cpu->pc == 0xC000; }
  // The translated handler with the guest window prepared (the hook has run).
  uint32_t Program() {
    KvWorldGuestBeginPrepared(&host.window, world, cpu.get(), image.data(), uint32_t(image.size()));
    const uint32_t c = KvProgramStep(cpu.get());
    host.window = KvWorldGuest{};
    return c;
  }
  // The game's neighbour subroutine, which the fixture has only a stand-in for (the "no
  // neighbour" answer, which is right where the native step declines): the native step.
  uint32_t Neighbour() {
    if (cpu->k != 3 || cpu->pc != 0xB370) return 0;
    return KvWorldGuestTransportNeighborStep(world, cpu.get(), Wram(), 100000);
  }
  // The host's path alone: the hook and the handler.
  uint32_t HostStep() {
    if (const uint32_t c = Neighbour()) return c;
    KvWorldGuestStepPrepared(world, cpu.get(), Wram());
    return Program();
  }
  // The city lane's step: the hook, the chain at `budget`, else the handler.
  uint32_t LaneStep(uint32_t budget) {
    KvWorldGuestStepPrepared(world, cpu.get(), Wram());
    const KvStepContext step{world, cpu.get(), Wram(), image.data(), uint32_t(image.size()), nullptr, nullptr, 0,
                             budget, budget, true, false, false, false, false};
    if (const uint32_t c = KvDispatchChainStep(KV_STEP_CITY, step).cycles) return c;
    if (const uint32_t c = Neighbour()) return c;
    return Program();
  }
};

// Where and how a routine is entered; both machines get the same.
struct Entry {
  uint16_t pc, a, x, y;
  uint8_t flags;  // c, z, v, n in bits 0-3
  uint16_t anchor_column, anchor_row;
  uint8_t column_byte, row_byte;
  uint16_t index_word, map_word;  // DP+$10 and DP+$12 of the infrastructure routines
  uint32_t cursor;
  uint16_t draw[7];  // the random draw's state words $0CCF-$0CDC
};

// A coordinate byte around `anchor` on an axis of `size` cells: mostly on the map, else 128
// from the anchor (with the offset tables' reach about it) or just off either end.
uint8_t CoordinateByte(std::mt19937 &rng, uint16_t *anchor, int32_t size, bool rebuilt) {
  const uint32_t how = rng() % 8;
  if (!rebuilt) {  // the game's own map: the byte is the coordinate
    if (how == 0) return uint8_t(size + int32_t(rng() % uint32_t(256 - size)));
    return uint8_t(*anchor);
  }
  if (how == 0 || how == 1) return uint8_t(*anchor + 128 + int32_t(rng() % 5) - 2);  // the tie, and about it
  if (how == 2) {                                                                    // past the last cell
    *anchor = uint16_t(size - 1 - int32_t(rng() % 3));
    return uint8_t(size + int32_t(rng() % 3));
  }
  if (how == 3) {  // before the first
    *anchor = uint16_t(rng() % 3);
    return uint8_t(-1 - int32_t(rng() % 3));
  }
  return uint8_t(*anchor + int32_t(rng() % 7) - 3);
}

Entry RandomEntry(std::mt19937 &rng, const KvWorld *w) {
  const int32_t width = int32_t(KvWorldWidth(w)), height = int32_t(KvWorldHeight(w));
  Entry e{};
  auto near_edge = [&](int32_t size) {
    const uint32_t how = rng() % 8;
    if (how == 0) return uint16_t(rng() % 130);  // anchors below 128 meet the tie below the map's start
    if (how == 1) return uint16_t(size - 1 - int32_t(rng() % 130));
    return uint16_t(rng() % uint32_t(size));
  };
  e.anchor_column = near_edge(width);
  e.anchor_row = near_edge(height);
  e.x = uint16_t(rng());
  e.y = uint16_t(rng());
  e.flags = uint8_t(rng() & 15);
  for (uint16_t &word : e.draw) word = uint16_t(rng());
  const bool rebuilt = width > 240;
  if (rng() % 5 < 3) {
    e.pc = 0xB1A5;
    e.a = uint16_t(rng() % 16 ? rng() % 3 : 3);  // 3 puts the range tables' index out of their entries
    e.column_byte = CoordinateByte(rng, &e.anchor_column, width, rebuilt);
    e.row_byte = CoordinateByte(rng, &e.anchor_row, height, rebuilt);
    return e;
  }
  static const uint16_t kEntries[] = {0xA493, 0xA493, 0xA493, 0xA53B, 0xA73D, 0xA7DA};
  e.pc = kEntries[rng() % 6];
  e.a = uint16_t(rng());
  e.column_byte = uint8_t(e.anchor_column);
  e.row_byte = uint8_t(e.anchor_row);
  const uint32_t cell = uint32_t(e.anchor_row) * uint32_t(width) + e.anchor_column;
  e.cursor = rng() % 20 ? 2 * cell : kKvWorldNoCursor;
  e.index_word = uint16_t(rng() % 4 ? cell & 0x3FF : rng() % 1100);
  e.map_word = uint16_t(e.cursor + uint32_t(int32_t(rng() % 17) - 8));
  return e;
}

void Enter(Machine &m, const Entry &e) {
  Interp816 *c = m.cpu.get();
  c->e = c->d = 0;
  c->mf = c->xf = 0;
  c->i = 1;
  c->k = c->db = 3;
  c->waiting = c->stopped = 0;
  c->nmiWanted = c->irqWanted = 0;
  c->pc = e.pc;
  c->dp = kD;
  c->sp = kS;
  c->a = e.a;
  c->x = e.x;
  c->y = e.y;
  c->c = e.flags & 1;
  c->z = e.flags >> 1 & 1;
  c->v = e.flags >> 2 & 1;
  c->n = e.flags >> 3 & 1;
  m.Put(kS + 1, 0xBFFF);  // returns to $03:C000
  m.bus.wram[0x0B85] = e.column_byte;
  m.bus.wram[0x0B86] = e.row_byte;
  for (uint32_t i = 0; i < 7; ++i) m.Put(0x0CCF + 2 * i, e.draw[i]);
  KvWorld *w = m.world;
  w->cells[4] = e.anchor_column;
  w->cells[5] = e.anchor_row;
  if (e.pc != 0xB1A5) {
    w->tile_cursor[0] = e.cursor;
    m.Put(kD + 0x10, e.index_word);
    m.Put(kD + 0x12, e.map_word);
  }
}

// The tile marks a routine made: the revision bumps, and each stamped chunk with the bump
// that stamped it last (counted from the routine's start).
struct Marks {
  uint64_t bumps = 0;
  std::vector<std::pair<uint32_t, uint64_t>> chunks;
  bool operator==(const Marks &o) const = default;
};

uint32_t Chunks(const KvWorld *w) {
  return uint32_t((uint64_t(KvWorldWidth(w)) * KvWorldHeight(w) * 2 + kKvWorldChunkBytes - 1) / kKvWorldChunkBytes);
}
uint64_t Latest(const uint64_t *rev, uint32_t chunks) { return *std::max_element(rev, rev + chunks); }

// Runs one routine to its return with `step`; its cycles and marks. False where a step took
// nothing or the routine ran away.
template <class Step>
bool RunRoutine(Machine &m, Step &&step, uint64_t *cycles, Marks *marks) {
  const uint64_t *rev = KvWorldTileRevisions(m.world);  // tracks this world
  const uint32_t chunks = Chunks(m.world);
  const uint64_t base = Latest(rev, chunks);
  *cycles = 0;
  for (int n = 0; n < 2000000 && !m.Done(); ++n) {
    const uint32_t c = step();
    if (!c) {
      ADD_FAILURE() << std::hex << "no step taken at $" << int(m.cpu->k) << ":" << m.cpu->pc;
      return false;
    }
    *cycles += c;
  }
  if (!m.Done()) {
    ADD_FAILURE() << std::hex << "the routine did not return; at $" << m.cpu->pc;
    return false;
  }
  marks->bumps = Latest(rev, chunks) - base;
  marks->chunks.clear();
  for (uint32_t i = 0; i < chunks; ++i)
    if (rev[i] > base) marks->chunks.emplace_back(i, rev[i] - base);
  return true;
}

// A budget for one of the lane's steps: cuts inside a few instructions, inside a routine's
// stretch, and about the line budgets the executor gives at the larger classes.
uint32_t Budget(std::mt19937 &rng) {
  switch (rng() % 8) {
    case 0: case 1: case 2: return 1 + rng() % 40;
    case 3: case 4: case 5: return 32 + rng() % 800;
    case 6: return 800 + rng() % 20000;
    default: return 1364 / 8 * (1u << (rng() % 11));
  }
}

// The world of class `cls` both machines start from: a map of usable cells, blocked ones,
// tiles of the kinds' ranges and the route's goals, powered or not, with some raw words among
// them; random traffic values.
void MakeCity(KvWorld *w, int cls, uint32_t seed) {
  KvWorldReset(w);
  KvWorldSetClass(w, uint32_t(cls));
  w->active = 1;
  static const uint16_t kTiles[] = {20, 30, 50, 70, 90, 520, 1, 300, 120, 210, 310, 410, 610, 710, 640, 48, 95, 2};
  const uint32_t cells = KvWorldWidth(w) * KvWorldHeight(w);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < cells; ++i) {
    const uint32_t r = rng();
    w->tiles[i] = r % 16 ? uint16_t(kTiles[(r >> 4) % 18] | ((r >> 12) & 0x8000)) : uint16_t(r >> 8);
  }
  simtest::FillRandom(w->fields[4], KvWorldFieldSizeWorld(w, 4), seed + 1);
}

struct CityLockstep : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    Bind(true);
  }
  void TearDown() override {
    KvKernelSetTranslated(true);
    KvWorldTileRevisions(nullptr);  // the worlds are shared: none stays tracked
    simtest::ForgetGuestState();
  }
  // The kernels bound to the image, translated or not, under the default table less the
  // native infrastructure step: the fixture's infrastructure routines are tours through the
  // kernel's sites, not the game's road art and distance subroutines that the step performs
  // (held to the game's code by its own tests), so the kernel runs them here.
  void Bind(bool translated) {
    KvKernelSetTranslated(translated);
    testing::internal::CaptureStderr();  // the other kernels' decode disagrees with the image
    KvDispatchInstall(nullptr);
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
    table = *KvDispatchDefaultTable();
    EXPECT_GT(KvDispatchSetStage(&table, "infrastructure_step", nullptr), 0u);
    KvDispatchInstallByPc(&table);
    testing::internal::GetCapturedStderr();
  }
  KvDispatchTable table{};
  // `routines` routines at class `cls` on both paths, the lane's translated or not; false at
  // the first difference (reported with the routine's number).
  bool Run(int cls, bool translated, int routines, uint32_t seed);
};

bool CityLockstep::Run(int cls, bool translated, int routines, uint32_t seed) {
  Bind(translated);
  KvWorld *ref_world = simtest::FreshWorld(cls), *lane_world = simtest::FreshSecondWorld(cls);
  MakeCity(ref_world, cls, seed);
  MakeCity(lane_world, cls, seed);
  Machine ref(image, ref_world), lane(image, lane_world);
  std::mt19937 rng(seed), budgets(seed + 1);
  const uint64_t entries_before = KvKernelTranslatedEntries();
  for (int n = 0; n < routines; ++n) {
    const Entry e = RandomEntry(rng, ref_world);
    Enter(ref, e);
    Enter(lane, e);
    uint64_t ref_cycles, lane_cycles;
    Marks ref_marks, lane_marks;
    if (!RunRoutine(ref, [&] { return ref.HostStep(); }, &ref_cycles, &ref_marks)) return false;
    if (!RunRoutine(lane, [&] { return lane.LaneStep(Budget(budgets)); }, &lane_cycles, &lane_marks)) return false;
    EXPECT_EQ(ref_cycles, lane_cycles) << "cycles";
    Interp816 expected = *ref.cpu;
    expected.user = lane.cpu->user;
    kvtest::ExpectSameRecord(expected, *lane.cpu);
    const auto [a, b] = std::mismatch(ref.bus.wram.begin(), ref.bus.wram.end(), lane.bus.wram.begin());
    EXPECT_TRUE(a == ref.bus.wram.end()) << std::hex << "work RAM $" << (a - ref.bus.wram.begin()) << ": "
                                         << int(*b) << ", the game's code has " << int(*a);
    EXPECT_EQ(0, std::memcmp(ref_world, lane_world, offsetof(KvWorld, tiles))) << "world header";
    EXPECT_EQ(ref_marks.bumps, lane_marks.bumps) << "tile revision bumps";
    EXPECT_TRUE(ref_marks.chunks == lane_marks.chunks) << "stamped chunks: " << lane_marks.chunks.size()
                                                       << ", the game's code " << ref_marks.chunks.size();
    if (n % 250 == 249 || n == routines - 1) {
      EXPECT_TRUE(simtest::SameWorld(ref_world, lane_world)) << "world";
    }
    if (HasFailure()) {
      ADD_FAILURE() << (translated ? "translated" : "engine") << ", class " << cls << ", seed " << seed << ": routine "
                    << n + 1 << " of " << routines << std::hex << " entered at $" << e.pc << " with column byte $"
                    << int(e.column_byte) << " around " << std::dec << e.anchor_column << ", row byte $" << std::hex
                    << int(e.row_byte) << " around " << std::dec << e.anchor_row;
      return false;
    }
  }
  if (translated && KvKernelTranslatorBuilt()) {
    EXPECT_GT(KvKernelTranslatedEntries(), entries_before) << "the translated code took part";
  }
  return true;
}

TEST_F(CityLockstep, WholeCityNetworkRoutinesSlow) {
  const int routines = Routines(4000);
  for (int cls = 1; cls <= 5; ++cls)
    for (bool translated : {true, false}) {
      SCOPED_TRACE(testing::Message() << "class " << cls << (translated ? ", translated" : ", engine"));
      if (!Run(cls, translated, routines, uint32_t(100 * cls + translated))) return;
    }
}

}  // namespace

// The CPU's states for the chain: ready first, then each way of not being ready for the
// dispatcher's entry.
struct CpuState {
  const char *what;
  void (*apply)(Interp816 *);
};
const CpuState kCpuStates[] = {
    {"ready", [](Interp816 *) {}},
    {"bank 2", [](Interp816 *c) { c->k = 2; }},
    {"data bank 2", [](Interp816 *c) { c->db = 2; }},
    {"emulation mode", [](Interp816 *c) { c->e = 1; }},
    {"decimal mode", [](Interp816 *c) { c->d = 1; }},
    {"8-bit index registers", [](Interp816 *c) { c->xf = 1; }},
    {"NMI pending", [](Interp816 *c) { c->nmiWanted = 1; }},
    {"IRQ pending, not masked", [](Interp816 *c) { c->irqWanted = 1, c->i = 0; }},
    {"waiting", [](Interp816 *c) { c->waiting = 1; }},
    {"stopped", [](Interp816 *c) { c->stopped = 1; }},
};

// Whether the chain's choice may call a callee of table `t` at bank-3 PC `pc`: a step of the
// wide choice that takes it (its slot owns it, or it lies in its PCs) or a row of stages.
bool ChainMayCall(const KvDispatchTable &t, uint16_t pc) {
  for (uint32_t i = 0; i < t.wide_count; ++i) {
    const KvChoiceStep &s = t.wide[i];
    if (s.slot >= 0 ? KvDispatchOwns(KvKernelSlot(s.slot), 3, pc) : pc >= s.first && pc <= s.last && (!s.at || s.at(pc)))
      return true;
  }
  for (uint32_t i = 0; i < t.row_count; ++i)
    if (pc >= t.rows[i].first && pc <= t.rows[i].last && (!t.rows[i].at || t.rows[i].at(pc))) return true;
  return false;
}

// Where the double below moves the CPU, and in which state it leaves it.
struct Injection {
  uint16_t pc;
  void (*apply)(Interp816 *);
};
Injection g_injection{};

// A stage at $A493 that takes 20 cycles and leaves the CPU at the injection's PC and state.
uint32_t InjectingStage(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t) {
  if (cpu->pc != 0xA493) return 0;
  cpu->pc = g_injection.pc;
  g_injection.apply(cpu);
  return 20;
}

// The batch step chains a callee only where the CPU is still ready for the dispatcher's entry
// (bank and data bank 3, native and binary mode, 16-bit index registers, running, no NMI
// pending, an IRQ pending only where I masks it). Here a first step (a stage double) leaves
// the CPU at each PC where the chain may call a kernel or a stage, in each state: ready, the
// batch goes on there at many of them; in every other state it ends with the first step's
// cycles and the record as that step left it, for the executor to go on from. The chain calls
// the engine kernels with the tests the dispatcher's entry made, so that the batch's own test
// is what stops them in emulation or decimal mode and with an interrupt pending.
TEST_F(CityLockstep, BatchEndsWhereAChainedStepLeavesTheCpuNotReady) {
  KvDispatchTable doubled = *KvDispatchDefaultTable();
  ASSERT_GT(KvDispatchSetStage(&doubled, "infrastructure_step", InjectingStage), 0u);
  testing::internal::CaptureStderr();
  KvDispatchInstallByPc(&doubled);
  testing::internal::GetCapturedStderr();
  KvWorld *w = simtest::FreshWorld(2);
  simtest::RandomiseWorld(w, 7);
  w->active = 1;
  Machine m(image, w);
  std::mt19937 rng{7};
  uint32_t went_on = 0, targets = 0;
  for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc) {
    if (pc == 0xA493 || !ChainMayCall(*KvDispatchDefaultTable(), uint16_t(pc))) continue;  // A493: the double's
    ++targets;
    for (const CpuState &state : kCpuStates) {
      g_injection = {uint16_t(pc), state.apply};
      Interp816 *c = m.cpu.get();
      Enter(m, RandomEntry(rng, w));
      c->pc = 0xA493;
      c->mf = rng() & 1;
      Interp816 expected = *c;
      expected.pc = uint16_t(pc);
      state.apply(&expected);
      const auto entered = m.bus.wram;
      const uint32_t cycles = KvWorldGuestBatchStep(w, c, m.Wram(), image.data(), uint32_t(image.size()), 100000);
      if (&state == &kCpuStates[0]) {
        went_on += cycles > 20;
        continue;
      }
      SCOPED_TRACE(testing::Message() << state.what << " at $" << std::hex << pc);
      EXPECT_EQ(20u, cycles);
      kvtest::ExpectSameRecord(expected, *c);
      EXPECT_TRUE(entered == m.bus.wram) << "work RAM";
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(targets, 1000u);
  EXPECT_GT(went_on, 100u) << "of " << targets;
  std::printf("%u PCs, the batch went on at %u of them with the CPU ready\n", targets, went_on);
}
