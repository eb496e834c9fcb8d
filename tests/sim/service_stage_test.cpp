// The service coverage stage and the Service kernel against the executor: the game's fill,
// smoothing and packing routines rebuilt at their addresses (fixture service_routine.s) run
// once through the host's path (world hook, guest window, translated handler per
// instruction) and once through the kernel dispatcher, with the host's path taking what it
// declines, at many splits of the budget and in single steps, with and without a field
// backend; registers, flags, work RAM, the fields and cycles must match. Beside them: the
// Service descriptor's lint, the kernel's own sites, and the stage's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "kernel_differential.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/storage/field_rules.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/service_stage.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

// ---- a field backend computed on the CPU ---------------------------------------------------------

struct ServiceDouble {
  const KvWorld *world[2] = {nullptr, nullptr};
  std::vector<uint32_t> words[2];
  int begins = 0;
};
ServiceDouble s_double;

void double_begin(void *, const KvWorld *w, uint32_t field) {
  if (field != 10 && field != 11) return;
  const int i = field - 10;
  const uint32_t fw = KvWorldFieldWidth(w, field), fh = KvWorldFieldHeight(w, field);
  s_double.words[i].resize(size_t(fw) * fh);
  for (uint32_t y = 0; y < fh; ++y)
    for (uint32_t x = 0; x < fw; ++x) s_double.words[i][size_t(y) * fw + x] = KvServicePack(w->fields[field], fw, fh, x, y);
  s_double.world[i] = w;
  ++s_double.begins;
}
const uint32_t *double_data(void *, const KvWorld *w, uint32_t field) {
  if (field != 10 && field != 11) return nullptr;
  const int i = field - 10;
  return s_double.world[i] == w ? s_double.words[i].data() : nullptr;
}
const KvStencilBackend kDouble = {nullptr, double_begin, double_data, nullptr, nullptr, nullptr, nullptr};

// ---- the host's path and the native path ---------------------------------------------------------

using simtest::Routine;

// The dispatcher as the frame executor offers it a step: budgeted, or one instruction.
uint32_t Dispatcher(Routine &r, uint32_t budget) {
  const uint32_t size = uint32_t(r.image.size());
  return budget ? KvWorldGuestKernelStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(), size, budget)
                : KvWorldGuestInstructionStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(), size);
}

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("service_routine")).Build();
}

struct Service : ::testing::Test {
  std::vector<uint8_t> image = Image();

  void SetUp() override {
    KvProgramForgetImage();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));  // the other kernels' decode disagrees
    testing::internal::GetCapturedStderr();
    KvWorldGuestSetStencilBackend(nullptr);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }

  // The routine (entered by a JSR from $03:BFFD, S = $1F00) through the host's path alone,
  // then through the dispatcher and the host's path at every budget in `budgets` (0: the
  // single-instruction step). Stages take no single instruction and at least one whole cell
  // or word.
  void Compare(KvWorld *w, uint16_t pc, uint16_t dp, const std::function<void(Routine &)> &setup,
               const std::vector<uint32_t> &budgets, bool kernel = true) {
    simtest::CompareWithExecutor(image, setup, w, pc, dp, 0x1F00, Dispatcher, budgets, nullptr,
                                 kernel ? simtest::NativeShare{} : simtest::NativeShare{false, 100});
  }
};

const std::vector<uint32_t> kBudgets = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 19, 22, 31, 47, 64, 97, 110, 180, 181, 333, 1000, 100000};

void RandomWords(KvWorld *w, uint32_t field, uint32_t seed, uint32_t mask) {
  std::mt19937 rng(seed);
  const uint32_t n = KvWorldFieldSizeWorld(w, field) / 2;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t v = uint16_t(rng() & mask);
    w->fields[field][2 * i] = uint8_t(v);
    w->fields[field][2 * i + 1] = uint8_t(v >> 8);
  }
}

uint16_t FieldWord(const KvWorld *w, uint32_t field, uint32_t index) {
  return uint16_t(w->fields[field][2 * index] | w->fields[field][2 * index + 1] << 8);
}

// Enters a smoothing routine at its column-loop head with the frame built: cursor (c, r),
// the caller's D on the stack below the return address.
void Frame(Routine &r, uint16_t c, uint16_t row, bool wide) {
  const uint16_t D = r.cpu->dp;
  r.Put(D, c);
  r.Put(D + 2u, row);
  if (!wide) {
    r.bus.wram[D + 1u] = 0;
    r.bus.wram[D + 3u] = 0;
  }
  r.cpu->sp = 0x1EFE;
  r.Put(0x1EFF, uint16_t(D + 4));
  r.cpu->mf = 1;
}

// ---- the Service kernel against the executor ---------------------------------------------------

TEST_F(Service, SmoothingMatchesTheExecutorOnSmallWorlds) {
  struct Case {
    const char *what;
    int cls;
    uint16_t pc, dp;
    bool backend;
    uint32_t mask;
  };
  const Case cases[] = {
      {"field 10, 240 x 200, CPU cells", 1, 0xA14D, 0x1804, false, 0xFFFF},
      {"field 11, 240 x 200, backend words, D off a page", 1, 0xA1CC, 0x1826, true, 0xFFFF},
      {"field 10, 480 x 400, small values", 2, 0xA14D, 0x0E04, true, 0x03FF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    RandomWords(w, 10, 7, c.mask);
    RandomWords(w, 11, 8, c.mask);
    RandomWords(w, 16, 9, 0xFFFF);
    KvWorldGuestSetStencilBackend(c.backend ? &kDouble : nullptr);
    Compare(w, c.pc, c.dp, [](Routine &) {}, c.cls == 1 ? kBudgets : std::vector<uint32_t>{0, 3, 13, 181, 100000});
    if (HasFailure()) return;
  }
}

TEST_F(Service, SmoothingTailsMatchTheExecutorOnLargerWorlds) {
  // The last two rows of the grid, then the copy: 960 x 800 widens the cell index around
  // the block index; 1920 x 1600 counts the copy with the field byte index.
  for (int cls : {3, 4}) {
    SCOPED_TRACE(cls);
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    RandomWords(w, 10, 11, 0xFFFF);
    RandomWords(w, 16, 12, 0xFFFF);
    const uint32_t H = KvWorldFieldHeight(w, 10);
    for (bool backend : {false, true}) {
      SCOPED_TRACE(backend);
      KvWorldGuestSetStencilBackend(backend ? &kDouble : nullptr);
      if (backend) KvWorldGuestStencilBackend()->begin(nullptr, w, 10);
      Compare(w, 0xA164, 0x1800, [&](Routine &r) { Frame(r, 0, uint16_t(H - 2), false); }, {0, 7, 150, 4000});
      if (HasFailure()) return;
    }
  }
}

TEST_F(Service, SpikeAndRoundingExamples) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  auto put = [&](uint32_t field, uint32_t c, uint32_t r, uint16_t v) {
    const uint32_t i = c + r * 30;
    w->fields[field][2 * i] = uint8_t(v);
    w->fields[field][2 * i + 1] = uint8_t(v >> 8);
  };
  std::memset(w->fields[10], 0, 1500);
  put(10, 5, 5, 100);
  // Rounding: a zero cell whose neighbours sum to 6 becomes 1, to 5 becomes 0.
  put(10, 20, 10, 1), put(10, 22, 10, 2), put(10, 21, 9, 3);
  put(10, 20, 20, 1), put(10, 22, 20, 1), put(10, 21, 19, 3);
  Routine r(image, w, 0xA14D, 0x1804);
  uint32_t total = 0;
  while (!r.Done()) {
    const uint32_t c = Dispatcher(r, 100000);
    total += c ? c : r.HostStep();
  }
  EXPECT_EQ(FieldWord(w, 10, 5 + 5 * 30), 50);
  for (auto [c, row] : {std::pair{4, 5}, {6, 5}, {5, 4}, {5, 6}}) EXPECT_EQ(FieldWord(w, 10, c + row * 30), 12);
  EXPECT_EQ(FieldWord(w, 10, 21 + 10 * 30), 1);
  EXPECT_EQ(FieldWord(w, 10, 21 + 20 * 30), 0);
  EXPECT_EQ(FieldWord(w, 10, 0), 0);
  EXPECT_EQ(0, std::memcmp(w->fields[10], w->fields[16], 1500));  // the copy leaves them equal
  EXPECT_GT(total, 0u);
}

// ---- the stages against the executor --------------------------------------------------------------

TEST_F(Service, FillAndPackMatchTheExecutor) {
  struct Case {
    const char *what;
    int cls;
    uint16_t pc;
  };
  const Case cases[] = {
      {"fill, 240 x 200", 1, 0x8281},          {"fill, 960 x 800", 3, 0x8281},
      {"pack field 10, 240 x 200", 1, 0x9AAB}, {"pack field 11, 480 x 400", 2, 0x9F76},
      {"pack field 10, 960 x 800", 3, 0x9AAB}, {"pack field 11, 1920 x 1600", 4, 0x9F76},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    // Words of every size: zero high bytes, 255 and above.
    RandomWords(w, 10, 3, 0x01FF);
    RandomWords(w, 11, 4, 0x81FF);
    auto setup = [](Routine &r) { r.Put(0x0C00, 0xBEEF); };
    Compare(w, c.pc, 0x1800, setup, c.cls <= 2 ? kBudgets : std::vector<uint32_t>{0, 20, 47, 1000, 100000}, false);
    if (HasFailure()) return;
  }
}

// ---- the kernel's own sites and the descriptor ----------------------------------------------------

TEST_F(Service, DescriptorIsConsistentAndBinds) {
  const KvKernelDescriptor *d = kKvServiceKernel.descriptor;
  ASSERT_NE(d, nullptr);
  auto known = [&](uint16_t pc) {
    for (size_t i = 0; i < d->owned_count; ++i)
      if (pc >= d->owned[i].first && pc <= d->owned[i].last) return true;
    for (size_t i = 0; i < d->extra_count; ++i)
      if (pc >= d->extra[i].first && pc <= d->extra[i].last) return true;
    return false;
  };
  std::set<uint16_t> pcs;
  for (size_t i = 0; i < d->policy_count; ++i) {
    EXPECT_TRUE(known(d->policies[i].pc)) << std::hex << d->policies[i].pc;
    EXPECT_TRUE(pcs.insert(d->policies[i].pc).second) << std::hex << d->policies[i].pc;
  }
  for (size_t i = 0; i < d->width_count; ++i) EXPECT_TRUE(known(d->widths[i].pc));
  // Routine 2 is routine 1 moved up by $7F: every policy has its twin.
  for (uint16_t pc : pcs) {
    if (pc >= 0xA14D && pc <= 0xA1CB) {
      EXPECT_TRUE(pcs.count(uint16_t(pc + 0x7F))) << std::hex << pc;
    }
  }
  EXPECT_EQ(d->expected_sites, 126u);
  EXPECT_TRUE(kKvServiceKernel.engine->enabled);
  EXPECT_EQ(kKvServiceKernel.engine->sites, 126u);
  for (uint16_t pc : {0xA14C, 0xA24B, 0xA2D7, 0xA2F4}) EXPECT_FALSE(KvServiceOwns(pc)) << std::hex << pc;
  for (uint16_t pc : {0xA14D, 0xA24A, 0xA1CC}) EXPECT_TRUE(KvServiceOwns(pc)) << std::hex << pc;
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_SERVICE, 3, 0xA164));
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_SERVICE, 1, 0xA164));
  // Another image (a NOP in place of a CLC: one site more) disables it, and it declines.
  std::vector<uint8_t> other = image;
  other[kvtest::LoRomBuilder::Offset(3, 0xA1A4)] = 0xEA;  // SEP #$20 -> NOP, #$20
  testing::internal::CaptureStderr();
  KvDispatchBindRom(other.data(), uint32_t(other.size()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[kernel decode] Service disabled"), std::string::npos) << err;
  EXPECT_FALSE(KvServiceOwns(0xA164));
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  Routine r(other, w, 0xA14D, 0x1804);
  EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), other.data(), 1000), 0u);
  testing::internal::CaptureStderr();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  testing::internal::GetCapturedStderr();
}

TEST_F(Service, KernelEdges) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  RandomWords(w, 10, 5, 0xFFFF);
  // Budget 2 at the entry: the REP costs 3.
  {
    Routine r(image, w, 0xA14D, 0x1804);
    const Interp816 before = *r.cpu;
    EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 2), 0u);
    kvtest::ExpectSameRecord(before, *r.cpu);
    EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 3), 3u);
    EXPECT_EQ(r.cpu->pc, 0xA14F);
  }
  // The JSR at $A169 and the hooked subroutine: two blocks, 12 cycles, on at $A16C.
  {
    Routine r(image, w, 0xA169, 0x1800);
    Frame(r, 3, 4, false);
    r.cpu->a = 0x0403;
    EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 12), 12u);
    EXPECT_EQ(r.cpu->pc, 0xA16C);
    EXPECT_EQ(r.cpu->x, 3 + 4 * 30);
    EXPECT_EQ(w->block_index[2], 3u + 4 * 30);
    EXPECT_EQ(r.Word(0x1EFD), 0xA16B);
    EXPECT_EQ(r.cpu->sp, 0x1EFE);
  }
  // The width compare reached with a 16-bit accumulator: nothing runs.
  {
    Routine r(image, w, 0xA1AA, 0x1800);
    r.cpu->mf = 0;
    const Interp816 before = *r.cpu;
    EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 1000), 0u);
    kvtest::ExpectSameRecord(before, *r.cpu);
  }
  // Guards: each alone declines with nothing changed.
  struct Guard {
    const char *what;
    std::function<void(Routine &)> spoil;
  };
  const Guard guards[] = {
      {"DB", [](Routine &r) { r.cpu->db = 2; }},
      {"decimal", [](Routine &r) { r.cpu->d = 1; }},
      {"8-bit index", [](Routine &r) { r.cpu->xf = 1; }},
      {"waiting", [](Routine &r) { r.cpu->waiting = 1; }},
      {"IRQ unmasked", [](Routine &r) { r.cpu->irqWanted = 1, r.cpu->i = 0; }},
      {"D above the window", [](Routine &r) { r.cpu->dp = 0x1FC1; }},
      {"S below the window", [](Routine &r) { r.cpu->sp = 0x00FF; }},
      {"inactive world", [](Routine &r) { r.world->active = 0; }},
  };
  for (const Guard &g : guards) {
    SCOPED_TRACE(g.what);
    Routine r(image, w, 0xA14D, 0x1804);
    g.spoil(r);
    const Interp816 before = *r.cpu;
    EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 1000), 0u);
    EXPECT_EQ(KvServiceInstructionStep(w, r.cpu.get(), r.bus.wram.data(), image.data()), 0u);
    kvtest::ExpectSameRecord(before, *r.cpu);
    w->active = 1;
  }
  // A field access outside the field refuses its block: the left neighbour of the first
  // cell (offset -2 from X = 0) is not added.
  {
    Routine r(image, w, 0xA178, 0x1800);
    r.cpu->x = 0;
    const Interp816 before = *r.cpu;
    EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 1000), 0u);
    kvtest::ExpectSameRecord(before, *r.cpu);
  }
  // An unmasked IRQ stops it; a masked one does not.
  Routine r(image, w, 0xA14D, 0x1804);
  r.cpu->irqWanted = 1;
  EXPECT_EQ(KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 3), 3u);
}

TEST_F(Service, AdvanceOnTheLargestWorldKeepsWordCounters) {
  // On 3840 x 3200 the column counter passes 255: the advance is the stage's (16-bit words)
  // or, when it declines, the call ends and the per-instruction hook takes it; never the
  // routine's 8-bit INC.
  KvWorld *w = simtest::FreshWorld(5);
  w->active = 1;
  Routine r(image, w, 0xA1A6, 0x1800);
  Frame(r, 255, 7, true);
  r.cpu->pc = 0xA1A6;
  const Interp816 before = *r.cpu;
  const uint32_t c = KvServiceStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 1000);
  if (c == 0) {
    kvtest::ExpectSameRecord(before, *r.cpu);
    KvWorldGuestStepPrepared(w, r.cpu.get(), r.bus.wram.data());
  }
  EXPECT_EQ(r.Word(0x1800), 256);
  EXPECT_EQ(r.Word(0x1802), 7);
}

TEST_F(Service, FusedCopyCompareOnLargeWorlds) {
  KvWorld *w = simtest::FreshWorld(4);
  w->active = 1;
  const uint32_t size = KvWorldFieldSizeWorld(w, 16);
  ASSERT_EQ(size, 96000u);
  struct Case {
    uint32_t index;
    uint32_t cycles;
    uint16_t pc;
  };
  for (const Case &c : {Case{1000, 3, 0xA1BB}, Case{size - 2, 2, 0xA1CA}}) {
    Routine r(image, w, 0xA1C5, 0x1800);
    w->field_index = c.index;
    r.cpu->x = uint16_t(c.index + 2);
    EXPECT_EQ(KvServiceInstructionStep(w, r.cpu.get(), r.bus.wram.data(), image.data()), c.cycles);
    EXPECT_EQ(w->field_index, c.index + 2);
    EXPECT_EQ(r.cpu->pc, c.pc);
  }
}

// ---- the stage on its own ----------------------------------------------------------------------------

TEST(ServiceStage, PackRuleTable) {
  struct Case {
    const char *what;
    uint16_t c, l, r, u, d;
    uint32_t column, row;  // in a 3 x 3 field
    uint32_t value, cycles, carry, overflow;
  };
  const Case cases[] = {
      {"corner: right and lower neighbours only", 100, 0, 8, 0, 4, 0, 0, 51, 92, 1, 0},
      {"inner, quarter rounds up (sum 6)", 0, 1, 2, 3, 0, 1, 1, 1, 106, 0, 0},
      {"inner, quarter rounds down (sum 5)", 0, 1, 1, 3, 0, 1, 1, 0, 106, 1, 0},
      {"centre $FFFF wraps", 0xFFFF, 4, 4, 4, 4, 1, 1, 0x0001, 106, 1, 0},
      {"overflow into bit 15", 0x7FFF, 4, 4, 4, 4, 1, 1, 0x4001, 106, 1, 1},
      {"bottom-right corner", 7, 3, 0, 1, 0, 2, 2, 4, 92, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    uint16_t f[9] = {};
    auto at = [&](uint32_t c, uint32_t r) -> uint16_t & { return f[c + 3 * r]; };
    at(k.column, k.row) = k.c;
    if (k.column > 0) at(k.column - 1, k.row) = k.l;
    if (k.column < 2) at(k.column + 1, k.row) = k.r;
    if (k.row > 0) at(k.column, k.row - 1) = k.u;
    if (k.row < 2) at(k.column, k.row + 1) = k.d;
    uint8_t bytes[18];
    for (int i = 0; i < 9; ++i) bytes[2 * i] = uint8_t(f[i]), bytes[2 * i + 1] = uint8_t(f[i] >> 8);
    const uint32_t word = KvServicePack(bytes, 3, 3, k.column, k.row);
    EXPECT_EQ(word & 0xFFFF, k.value);
    EXPECT_EQ((word >> 16) & 0x1FF, k.cycles);
    EXPECT_EQ((word >> 30) & 1, k.carry);
    EXPECT_EQ(word >> 31, k.overflow);
  }
}

struct StageFixture {
  KvWorld *w;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  Interp816 cpu{};
  StageFixture(int cls, uint16_t pc, uint16_t dp = 0x1800) : w(simtest::FreshWorld(cls)) {
    w->active = 1;
    cpu.k = cpu.db = 3;
    cpu.pc = pc;
    cpu.dp = dp;
    cpu.sp = 0x1EFE;
    cpu.i = 1;
    cpu.mf = 1;
  }
  void Cursor(uint16_t c, uint16_t r) {
    wram[cpu.dp] = uint8_t(c), wram[cpu.dp + 1] = uint8_t(c >> 8);
    wram[cpu.dp + 2] = uint8_t(r), wram[cpu.dp + 3] = uint8_t(r >> 8);
  }
};

TEST(ServiceStage, SpanStopsBeforeTheCellThatDoesNotFitAndCountsItsCells) {
  for (bool backend : {false, true}) {
    SCOPED_TRACE(backend);
    StageFixture f(1, 0xA164);
    RandomWords(f.w, 10, 21, 0xFFFF);
    KvWorldGuestSetStencilBackend(backend ? &kDouble : nullptr);
    if (backend) double_begin(nullptr, f.w, 10);
    f.Cursor(27, 3);
    // Cells 27 and 28 of row 3 (d = 0: variable cycles + 13 each); the row's last cell
    // (+ 28) does not fit.
    const uint32_t a = (KvServicePack(f.w->fields[10], 30, 25, 27, 3) >> 16 & 0x1FF) + 13;
    const uint32_t b = (KvServicePack(f.w->fields[10], 30, 25, 28, 3) >> 16 & 0x1FF) + 13;
    const uint32_t last = (KvServicePack(f.w->fields[10], 30, 25, 29, 3) >> 16 & 0x1FF) + 28;
    EXPECT_EQ(service_field_span(f.w, &f.cpu, f.wram.data(), a + b + last - 1), a + b);
    EXPECT_EQ(f.wram[f.cpu.dp], 29);
    EXPECT_EQ(f.cpu.x, 2 * (28 + 3 * 30));
    EXPECT_EQ(f.cpu.pc, 0xA164);
    EXPECT_EQ(KvWorldGuestServiceCells(), 2u);
    EXPECT_EQ(KvWorldGuestServiceGpuCells(), backend ? 2u : 0u);
    // The row's last cell: on to the next row, the column back to 0.
    EXPECT_EQ(service_field_span(f.w, &f.cpu, f.wram.data(), last), last);
    EXPECT_EQ(f.wram[f.cpu.dp], 0);
    EXPECT_EQ(f.wram[f.cpu.dp + 2], 4);
    EXPECT_EQ(f.cpu.cyclesUsed, 3);
    KvWorldGuestSetStencilBackend(nullptr);
  }
}

TEST(ServiceStage, DeclinesChangeNothing) {
  struct Case {
    const char *what;
    std::function<void(StageFixture &)> spoil;
    std::function<uint32_t(StageFixture &)> step;
  };
  auto span = [](StageFixture &f) { return service_field_span(f.w, &f.cpu, f.wram.data(), 100000); };
  auto cell = [](StageFixture &f) { return service_cell(f.w, &f.cpu, f.wram.data(), 100000); };
  const Case cases[] = {
      {"span with a 16-bit accumulator", [](StageFixture &f) { f.cpu.mf = 0; }, span},
      {"span, cursor outside", [](StageFixture &f) { f.Cursor(30, 0); }, span},
      {"span, counter's high byte set", [](StageFixture &f) { f.wram[f.cpu.dp + 1] = 1; }, span},
      {"span, stack meets the frame", [](StageFixture &f) { f.cpu.sp = uint16_t(f.cpu.dp + 3); }, span},
      {"span, frame on the block-index words", [](StageFixture &f) { f.cpu.dp = 0x0B3C; }, span},
      {"span at another PC", [](StageFixture &f) { f.cpu.pc = 0xA165; }, span},
      {"cell below its budget", [](StageFixture &) {},
       [](StageFixture &f) { return service_cell(f.w, &f.cpu, f.wram.data(), 179); }},
      {"cell, waiting", [](StageFixture &f) { f.cpu.waiting = 1; }, cell},
      {"copy with an 8-bit accumulator", [](StageFixture &f) { f.cpu.pc = 0xA1BB; },
       [](StageFixture &f) { return service_copy(f.w, &f.cpu, 1000); }},
      {"copy with an odd index", [](StageFixture &f) { f.cpu.pc = 0xA1BB, f.cpu.mf = 0, f.cpu.x = 3; },
       [](StageFixture &f) { return service_copy(f.w, &f.cpu, 1000); }},
      {"copy below 22 cycles", [](StageFixture &f) { f.cpu.pc = 0xA1BB, f.cpu.mf = 0; },
       [](StageFixture &f) { return service_copy(f.w, &f.cpu, 21); }},
      {"fill at the field's end", [](StageFixture &f) { f.cpu.pc = 0x8287, f.cpu.mf = 0, f.cpu.x = 1500; },
       [](StageFixture &f) { return coverage_clear(f.w, &f.cpu, 1000); }},
      {"fill, index off the field byte index (1920 x 1600)",
       [](StageFixture &f) { KvWorldSetClass(f.w, 4), f.cpu.pc = 0x8287, f.cpu.mf = 0, f.cpu.x = 2, f.w->field_index = 4; },
       [](StageFixture &f) { return coverage_clear(f.w, &f.cpu, 1000); }},
      {"pack, X not twice Y", [](StageFixture &f) { f.cpu.pc = 0x9AB2, f.cpu.x = 3, f.cpu.y = 1; },
       [](StageFixture &f) { return coverage_pack(f.w, &f.cpu, f.wram.data(), 1000); }},
      {"pack, S above its window", [](StageFixture &f) { f.cpu.pc = 0x9AB2, f.cpu.sp = 0x0101; },
       [](StageFixture &f) { return coverage_pack(f.w, &f.cpu, f.wram.data(), 1000); }},
      {"pack below one cell", [](StageFixture &f) { f.cpu.pc = 0x9AB2; },
       [](StageFixture &f) { return coverage_pack(f.w, &f.cpu, f.wram.data(), 44); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StageFixture f(1, 0xA164);
    RandomWords(f.w, 10, 2, 0xFFFF);
    f.Cursor(4, 4);
    c.spoil(f);
    const Interp816 before = f.cpu;
    const std::vector<uint8_t> wram = f.wram;
    const simtest::WorldState fields(f.w);
    EXPECT_EQ(c.step(f), 0u);
    kvtest::ExpectSameRecord(before, f.cpu);
    EXPECT_EQ(wram, f.wram);
    EXPECT_TRUE(simtest::WorldState(f.w) == fields);
  }
}

TEST(ServiceStage, PackClampsAndChargesZeroHighBytesLess) {
  StageFixture f(1, 0x9AB2);
  const uint16_t words[3] = {0x00FE, 0x0100, 0x00FF};
  for (int i = 0; i < 3; ++i) f.w->fields[10][2 * i] = uint8_t(words[i]), f.w->fields[10][2 * i + 1] = uint8_t(words[i] >> 8);
  f.cpu.x = 0;
  f.cpu.y = 0;
  EXPECT_EQ(coverage_pack(f.w, &f.cpu, f.wram.data(), 46 + 48 + 46), 46u + 48 + 46);
  EXPECT_EQ(f.w->fields[9][0], 0xFE);
  EXPECT_EQ(f.w->fields[9][1], 0xFF);
  EXPECT_EQ(f.w->fields[9][2], 0xFF);
  EXPECT_EQ(f.cpu.y, 3);
  EXPECT_EQ(f.cpu.x, 6);
  EXPECT_EQ(f.cpu.a, 0xFF);
  EXPECT_EQ(f.cpu.n, 1);
  EXPECT_EQ(f.cpu.pc, 0x9AB2);
  EXPECT_EQ(f.wram[0x1EFD] | f.wram[0x1EFE] << 8, 4);  // the last source offset below S
}

}  // namespace
