// The smoothing stage against the executor: the game's two smoothing passes, laid out at
// their addresses in a synthetic image (tests/fixtures/density_stretch.s), run through the
// host's path alone and with the stage's steps taking what they can, in lockstep at every
// split of the budget (stage_lockstep.h); the backend span from the CPU twin of the field
// compute with the per-cell state written once or after every cell; the pollution cell and
// the grid-loop advance on their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/smoothing_stage.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "stage_lockstep.h"
#include "support/fixtures.h"
#include "support/lorom.h"

namespace {

using lockstep::Guest;

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("density_stretch")).Build();
}

// Which of the stage's steps the native side may use.
enum Paths { ALL, INSTRUCTIONS, CELLS };

bool StencilSite(uint16_t k) {
  switch (k) {
    case 2: case 4: case 6: case 8: case 9: case 13: case 16: case 18: case 19: case 23: case 25: case 27: case 29:
    case 31: case 32: case 36: case 38: case 40: case 43: case 45: case 46: case 50: case 52: case 54: case 55:
    case 59: case 61: case 63: return true;
    default: return false;
  }
}

// The stage's steps by PC, in the dispatcher's order.
uint32_t StageStep(Guest &g, uint32_t budget, Paths paths) {
  KvWorld *w = g.world;
  Interp816 *c = g.cpu.get();
  uint8_t *m = g.Wram();
  const uint16_t pc = c->pc;
  const uint16_t p = pc >= 0xA0B5 && pc <= 0xA13A ? uint16_t(pc - 0x86) : pc;  // as in pass 1
  if (p == 0xA040) {
    if (paths != INSTRUCTIONS) {
      if (uint32_t r = diffusion_field_span(w, c, m, budget)) return r;
      if (uint32_t r = diffusion_cell(w, c, m, budget)) return r;
    }
    return paths == CELLS ? 0 : diffusion_begin(w, c, m, budget);
  }
  if (p == 0xA09F) return spatial_advance(w, c, m, budget);
  if (paths == CELLS) return 0;
  if (p >= 0xA042 && p <= 0xA047) return diffusion_begin(w, c, m, budget);
  if (p == 0xA04A) {
    if (paths == ALL)
      if (uint32_t r = diffusion_resume(w, c, m, budget)) return r;
    return diffusion_stencil(w, c, m, budget);
  }
  if (p > 0xA04A && p < 0xA08B && StencilSite(uint16_t(p - 0xA04A))) return diffusion_stencil(w, c, m, budget);
  if (p >= 0xA08B && p <= 0xA09B) return diffusion_finish(w, c, m, budget);
  return 0;
}

// A pass entered at its column-loop head with the frame built at D: the caller's D and the
// return address $03:C000 on the stack; it ends at the return, or at the head of the cell
// (stop_c, stop_r) when that is not (0, 0).
struct Pass {
  int cls;
  bool first;
  uint16_t frame;  // D of the pass
  uint32_t c0, r0, stop_c, stop_r;
  int pattern;     // 0 random, 1 all 255, 2 sparse
};

lockstep::Case PassCase(const Pass &p) {
  lockstep::Case c;
  const uint16_t head = p.first ? 0xA040 : 0xA0C6;
  c.setup = [p, head](Guest &g) {
    KvWorld *w = g.world;
    std::memset(w, 0, 80);
    KvWorldSetClass(w, uint32_t(p.cls));
    w->active = 1;
    const uint32_t n = KvWorldFieldSizeWorld(w, 13);
    for (int f : {13, 14}) {
      simtest::FillRandom(w->fields[f], n, 7 + uint64_t(f) * 3 + uint64_t(p.pattern));
      for (uint32_t i = 0; i < n; ++i) {
        if (p.pattern == 1) w->fields[f][i] = 255;
        if (p.pattern == 2 && (w->fields[f][i] & 7)) w->fields[f][i] = 0;
      }
    }
    std::mt19937 rng(p.frame + p.r0);
    for (uint32_t i = 0; i < 0x2000; ++i) g.bus.wram[i] = uint8_t(rng());
    Interp816 *cpu = g.cpu.get();
    cpu->a = uint16_t(rng());
    cpu->x = uint16_t(rng());
    cpu->y = uint16_t(rng());
    cpu->mf = 0;
    cpu->dp = p.frame;
    cpu->sp = 0x1EF0;
    cpu->pc = head;
    g.Put(0x1EF1, uint16_t(p.frame + 6));  // the caller's D
    g.Put(0x1EF3, 0xBFFF);                 // its return address
    g.Put(p.frame + 0u, uint16_t(p.c0));
    g.Put(p.frame + 2u, uint16_t(p.r0));
  };
  c.done = [p, head](const Guest &g) {
    const Interp816 *cpu = g.cpu.get();
    if (cpu->pc == 0xC000) return true;
    if (!(p.stop_c || p.stop_r) || cpu->pc != head || cpu->dp != p.frame) return false;
    const uint32_t c = g.Word(p.frame + 0u), r = g.Word(p.frame + 2u);
    return r > p.stop_r || (r == p.stop_r && c >= p.stop_c);
  };
  c.fields = {13, 14};
  return c;
}

struct SmoothingStage : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    KvProgramForgetImage();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    KvWorldGuestSetStencilBackend(nullptr);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  uint64_t Run(const Pass &p, Paths paths, const std::vector<uint32_t> &budgets) {
    return lockstep::Run(
        image, simtest::FreshWorld(p.cls), simtest::FreshSecondWorld(p.cls), PassCase(p),
        [paths](Guest &g, uint32_t b) { return StageStep(g, b, paths); }, budgets);
  }
};

// Short stretches of the passes over the grid's edges and corners (the top row and its
// right end, the left edge, the last row with both corners, the return), both passes, both
// forms of D, three sizes, values from all-255 to sparse.
const Pass kPasses[] = {
    {1, true, 0x1D00, 117, 0, 2, 1, 0},   {1, false, 0x1DFA, 116, 99, 0, 0, 0}, {1, true, 0x0830, 0, 99, 3, 99, 1},
    {3, true, 0x1D00, 478, 399, 0, 0, 0}, {3, false, 0x1D00, 478, 0, 1, 1, 2}, {2, false, 0x1C11, 238, 199, 0, 0, 1},
};

TEST_F(SmoothingStage, CellsAndInstructionsMatchTheExecutorAtEveryBudget) {
  for (const Pass &p : kPasses) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls << " pass " << (p.first ? 1 : 2) << " D " << std::hex
                                    << p.frame);
    EXPECT_GT(Run(p, ALL, lockstep::Budgets(1, 160, {250, 100000})), 0u);
    if (HasFailure()) return;
  }
}

TEST_F(SmoothingStage, InstructionLevelStepsAloneFinishEveryCell) {
  for (const Pass &p : kPasses) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls);
    EXPECT_GT(Run(p, INSTRUCTIONS, lockstep::Budgets(1, 30, {45, 60, 100000})), 0u);
    if (HasFailure()) return;
  }
}

// The backend's result words (the CPU twin here) taken in spans: the per-cell guest state
// written once after the span when the stack and the direct page are apart (D at $1000 and
// up), after every cell otherwise (D below $1000); the same result either way.
TEST_F(SmoothingStage, BackendSpansMatchTheExecutor) {
  const KvStencilBackend *twin = KvStencilCpuTwin();
  // (A span runs past any stop inside the pass: these run to the pass's return.)
  for (const Pass &p : {Pass{1, true, 0x1D00, 110, 98, 0, 0, 0}, Pass{1, false, 0x0800, 100, 99, 0, 0, 1},
                        Pass{3, true, 0x1DFA, 470, 398, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls << " D " << std::hex << p.frame);
    lockstep::Case c = PassCase(p);
    auto setup = c.setup;
    c.setup = [setup, twin, p](Guest &g) {
      setup(g);
      KvWorldGuestSetStencilBackend(twin);
      twin->begin(twin->context, g.world, p.first ? 13 : 14);
    };
    KvWorld *a = simtest::FreshWorld(p.cls), *b = simtest::FreshSecondWorld(p.cls);
    const uint64_t native = lockstep::Run(
        image, a, b, c, [](Guest &g, uint32_t budget) { return StageStep(g, budget, ALL); },
        lockstep::Budgets(140, 175, {300, 400, 1000, 5000, 100000}));
    EXPECT_GT(native, 0u);
    if (HasFailure()) return;
  }
}

// One whole span from the twin over the last cells of pass 1 stops exactly before the first
// cell it cannot pay for, the guest state describing the last cell taken.
TEST_F(SmoothingStage, SpanStopsBeforeTheCellItCannotPayFor) {
  KvWorld *w = simtest::FreshWorld(1);
  Guest g(image, w);
  PassCase({1, true, 0x1D00, 10, 5, 0, 0, 0}).setup(g);
  const KvStencilBackend *twin = KvStencilCpuTwin();
  KvWorldGuestSetStencilBackend(twin);
  twin->begin(twin->context, w, 13);
  Interp816 *cpu = g.cpu.get();
  // The cost of each of the next four cells (d = 0, inner cells of row 5).
  uint32_t costs[4];
  for (int i = 0; i < 4; ++i) costs[i] = 44 + ((twin->data(twin->context, w, 13)[10 + i + 5 * 120] >> 11) & 0x1FF);
  const uint32_t three = costs[0] + costs[1] + costs[2];
  const uint64_t counted = KvWorldGuestStencilCells();
  const uint32_t r = diffusion_field_span(w, cpu, g.Wram(), three + costs[3] - 1);
  EXPECT_EQ(r, three);
  EXPECT_EQ(KvWorldGuestStencilCells(), counted + 3);
  EXPECT_EQ(g.Word(0x1D00), 13u);  // column 12 was the last one taken
  EXPECT_EQ(cpu->x, 12u + 5 * 120);
  EXPECT_EQ(w->block_index[0], 12u + 5 * 120);
  EXPECT_EQ(cpu->pc, 0xA040);
  EXPECT_EQ(cpu->cyclesUsed, 3);
  // Too little for the first cell: nothing.
  const Interp816 now = *cpu;
  EXPECT_EQ(diffusion_field_span(w, cpu, g.Wram(), costs[3] - 1), 0u);
  kvtest::ExpectSameRecord(now, *cpu);
}

}  // namespace

// ---- the Smoothing kernel -----------------------------------------------------------------------

namespace {

struct SmoothingKernel : SmoothingStage {
  void SetUp() override {
    SmoothingStage::SetUp();
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));  // the other kernels' decodes disagree
    testing::internal::GetCapturedStderr();
  }
};

uint32_t KernelStep(Guest &g, uint32_t budget) {
  return budget == 0 ? KvSmoothingInstructionStep(g.world, g.cpu.get(), g.Wram(), g.image.data())
                     : KvSmoothingStep(g.world, g.cpu.get(), g.Wram(), g.image.data(), budget);
}

TEST_F(SmoothingKernel, BindsToThePassesAndOwnsTheirRange) {
  const KvKernelDescriptor *d = kKvSmoothingKernel.descriptor;
  EXPECT_TRUE(kKvSmoothingKernel.engine->enabled);
  EXPECT_EQ(kKvSmoothingKernel.engine->sites, 132u);
  EXPECT_EQ(d->expected_sites, 132u);
  for (uint16_t pc : {0xA02F, 0xA0B4, 0xA0B5, 0xA13A}) EXPECT_TRUE(KvSmoothingOwns(pc)) << std::hex << pc;
  for (uint16_t pc : {0xA02E, 0xA13B, 0xA29A, 0xA2B8}) EXPECT_FALSE(KvSmoothingOwns(pc)) << std::hex << pc;
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_SMOOTHING, 3, 0xA040));
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_SMOOTHING, 2, 0xA040));
}

TEST_F(SmoothingKernel, MatchesTheExecutorAtEveryBudgetAndInSingleSteps) {
  // (A call runs past any stop inside the pass: these run to the pass's return.)
  for (const Pass &p : {kPasses[1], kPasses[3], kPasses[5]}) {
    SCOPED_TRACE(testing::Message() << "class " << p.cls << " pass " << (p.first ? 1 : 2));
    const uint64_t native = lockstep::Run(image, simtest::FreshWorld(p.cls), simtest::FreshSecondWorld(p.cls),
                                          PassCase(p), KernelStep, lockstep::Budgets(0, 40, {130, 200, 100000}));
    EXPECT_GT(native, 0u);
    if (HasFailure()) return;
  }
}

// The kernel with the stage and the dispatcher around it, from the pass's entry to its return.
TEST_F(SmoothingKernel, WholePassThroughTheDispatcherMatchesTheExecutor) {
  lockstep::Case c = PassCase({1, true, 0x1D00, 0, 0, 0, 0, 0});
  auto setup = c.setup;
  c.setup = [setup](Guest &g) {
    setup(g);
    g.cpu->dp = 0x1D06;  // the caller's D: the prologue makes the frame
    g.cpu->sp = 0x1EF2;
    g.cpu->pc = 0xA02F;
  };
  auto dispatch = [](Guest &g, uint32_t budget) {
    return KvWorldGuestBatchStep(g.world, g.cpu.get(), g.Wram(), g.image.data(), uint32_t(g.image.size()), budget);
  };
  EXPECT_GT(lockstep::Run(image, simtest::FreshWorld(1), simtest::FreshSecondWorld(1), c, dispatch, {4096}), 0u);
}

}  // namespace

namespace {

// Routine 1 entered from its caller, the whole pass in one call: field 14 afterwards.
void WholePass(KvWorld *w, const std::vector<uint8_t> &image, const std::function<void(uint8_t *)> &fill) {
  std::memset(w, 0, 80);
  KvWorldSetClass(w, 1);
  w->active = 1;
  std::memset(w->fields[13], 0, 12000);
  std::memset(w->fields[14], 0xEE, 12000);
  fill(w->fields[13]);
  Guest g(image, w);
  g.cpu->dp = 0x1D06;
  g.cpu->sp = 0x1EF2;
  g.cpu->mf = 0;
  g.Put(0x1EF3, 0xBFFF);
  g.cpu->pc = 0xA02F;
  uint64_t spent = 0;
  for (int n = 0; n < 1000 && g.cpu->pc != 0xC000; ++n) {
    KvWorldGuestStepPrepared(w, g.cpu.get(), g.Wram());
    const uint32_t r = KvSmoothingStep(w, g.cpu.get(), g.Wram(), image.data(), 0x7FFFFFFF);
    ASSERT_GT(r, 0u) << std::hex << g.cpu->pc;
    spent += r;
  }
  EXPECT_EQ(g.cpu->pc, 0xC000);
  EXPECT_EQ(g.cpu->dp, 0x1D06);
  EXPECT_GT(spent, 12000u * 100);
}

TEST_F(SmoothingKernel, WholePassSpreadsASpikeAndCapsAt250) {
  KvWorld *w = simtest::FreshWorld(1);
  WholePass(w, image, [](uint8_t *f) { f[10 * 120 + 10] = 200; });
  for (uint32_t i = 0; i < 12000; ++i) {
    const uint32_t x = i % 120, y = i / 120;
    const bool near = (x == 10 && y >= 9 && y <= 11) || (y == 10 && x >= 9 && x <= 11);
    ASSERT_EQ(w->fields[14][i], near ? 50 : 0) << x << "," << y;
  }
  WholePass(w, image, [](uint8_t *f) { std::memset(f, 255, 12000); });
  EXPECT_EQ(w->fields[14][50 * 120 + 60], 250);  // 1275 / 4, capped
  EXPECT_EQ(w->fields[14][0], 191);              // a corner: 765 / 4
  EXPECT_EQ(w->fields[14][119], 191);
  EXPECT_EQ(w->fields[14][5], 250);              // an edge: 1020 / 4 = 255, capped
}

struct Entry {
  KvWorld *w;
  Guest g;
  Entry(const std::vector<uint8_t> &image, int cls, uint16_t pc) : w(simtest::FreshWorld(cls)), g(image, w) {
    KvWorldSetClass(w, uint32_t(cls));
    w->active = 1;
    g.cpu->dp = 0x1D00;
    g.cpu->sp = 0x1EF0;
    g.cpu->mf = 0;
    g.cpu->pc = pc;
    g.Put(0x1D00, 3);
    g.Put(0x1D02, 4);
  }
};

TEST_F(SmoothingKernel, BudgetsSubroutineAndSingleSteps) {
  {  // a budget below the first instruction's cost runs nothing; an equal one runs it
    Entry e(image, 1, 0xA02F);
    const Interp816 before = *e.g.cpu;
    EXPECT_EQ(KvSmoothingStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data(), 2), 0u);
    kvtest::ExpectSameRecord(before, *e.g.cpu);
    EXPECT_EQ(KvSmoothingStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data(), 3), 3u);
    EXPECT_EQ(e.g.cpu->pc, 0xA031);
  }
  {  // the call of the block-index subroutine and its hook in one call
    Entry e(image, 1, 0xA047);
    e.g.cpu->mf = 1;
    e.g.cpu->a = 0x0403;
    EXPECT_EQ(KvSmoothingStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data(), 12), 12u);
    EXPECT_EQ(e.g.cpu->pc, 0xA04A);
    EXPECT_EQ(e.g.cpu->sp, 0x1EF0);
    EXPECT_EQ(e.g.cpu->x, 3 + 4 * 120);
    EXPECT_EQ(e.g.Word(0x1EEF), 0xA049);
  }
  {  // single steps: the head runs the hook and the SEP, never the stage
    Entry e(image, 2, 0xA040);
    KvWorldGuestSetStencilBackend(KvStencilCpuTwin());
    KvStencilCpuTwin()->begin(nullptr, e.w, 13);
    const uint8_t f14 = e.w->fields[14][3 + 4 * 240];
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 3u);
    EXPECT_EQ(e.g.cpu->pc, 0xA042);
    EXPECT_EQ(e.w->cells[4], 6);
    EXPECT_EQ(e.w->cells[5], 8);
    EXPECT_EQ(e.w->fields[14][3 + 4 * 240], f14);
    // The JSR, then the subroutine: back at $A04A with S as before the call.
    e.g.cpu->pc = 0xA047;
    e.g.cpu->a = 0x0403;
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 6u);
    EXPECT_EQ(e.g.cpu->pc, 0xA29A);
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 6u);
    EXPECT_EQ(e.g.cpu->pc, 0xA04A);
    EXPECT_EQ(e.g.cpu->sp, 0x1EF0);
  }
}

TEST_F(SmoothingKernel, FieldAccessesUseTheWidenedIndexAndRefuseOutside) {
  {  // 960 x 800: X holds the low 16 bits, the block index the rest
    Entry e(image, 3, 0xA081);
    e.w->block_index[0] = 0x21234;
    e.w->fields[13][0x21234] = 7;
    e.g.Put(0x1D00, 0x1234 % 480);
    e.g.Put(0x1D02, 0x21234 / 480);
    e.g.cpu->mf = 1;
    e.g.cpu->x = 0x1234;
    e.g.cpu->a = 0x0010;
    e.g.cpu->c = 0;
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 5u);
    EXPECT_EQ(e.g.cpu->a, 0x0017);
  }
  for (uint16_t pc : {0xA053, 0xA06A}) {  // left of element 0, above row 0
    Entry e(image, 1, pc);
    e.g.cpu->mf = 1;
    e.g.cpu->x = 0;
    const Interp816 before = *e.g.cpu;
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 0u);
    EXPECT_EQ(KvSmoothingStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data(), 1000), 0u);
    kvtest::ExpectSameRecord(before, *e.g.cpu);
  }
  {  // below the last row
    Entry e(image, 1, 0xA078);
    e.g.cpu->mf = 1;
    e.g.cpu->x = uint16_t(11999 - 60);
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 0u);
    e.g.cpu->x = uint16_t(11999 - 120);
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 5u);
  }
}

// Each entry condition alone, failing, makes both steps decline with nothing changed.
TEST_F(SmoothingKernel, EachGuardAloneDeclines) {
  struct Guard {
    const char *what;
    std::function<void(Entry &)> spoil;
  };
  const Guard guards[] = {
      {"no active world", [](Entry &e) { e.w->active = 0; }},
      {"K", [](Entry &e) { e.g.cpu->k = 2; }},
      {"DB", [](Entry &e) { e.g.cpu->db = 0x7E; }},
      {"emulation", [](Entry &e) { e.g.cpu->e = 1; }},
      {"decimal", [](Entry &e) { e.g.cpu->d = 1; }},
      {"8-bit index", [](Entry &e) { e.g.cpu->xf = 1; }},
      {"waiting", [](Entry &e) { e.g.cpu->waiting = 1; }},
      {"stopped", [](Entry &e) { e.g.cpu->stopped = 1; }},
      {"NMI", [](Entry &e) { e.g.cpu->nmiWanted = 1; }},
      {"IRQ unmasked", [](Entry &e) { e.g.cpu->irqWanted = 1, e.g.cpu->i = 0; }},
      {"D below", [](Entry &e) { e.g.cpu->dp = 0x001F; }},
      {"D above", [](Entry &e) { e.g.cpu->dp = 0x1FC1; }},
      {"S below", [](Entry &e) { e.g.cpu->sp = 0x00FF; }},
      {"S above", [](Entry &e) { e.g.cpu->sp = 0x1FFE; }},
      {"no block", [](Entry &e) { e.g.cpu->pc = 0xA030; }},
      {"immediate width", [](Entry &e) { e.g.cpu->pc = 0xA035, e.g.cpu->mf = 1; }},
  };
  for (const Guard &guard : guards) {
    SCOPED_TRACE(guard.what);
    Entry e(image, 1, 0xA031);
    guard.spoil(e);
    const Interp816 before = *e.g.cpu;
    const std::vector<uint8_t> wram(e.g.bus.wram.begin(), e.g.bus.wram.begin() + 0x2000);
    EXPECT_EQ(KvSmoothingStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data(), 1000), 0u);
    EXPECT_EQ(KvSmoothingInstructionStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data()), 0u);
    kvtest::ExpectSameRecord(before, *e.g.cpu);
    EXPECT_TRUE(std::equal(wram.begin(), wram.end(), e.g.bus.wram.begin()));
  }
  Entry e(image, 1, 0xA031);
  e.g.cpu->irqWanted = 1;  // masked: the kernel runs
  EXPECT_GT(KvSmoothingStep(e.w, e.g.cpu.get(), e.g.Wram(), image.data(), 1000), 0u);
}

}  // namespace
