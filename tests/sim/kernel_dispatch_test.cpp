// Kernel dispatcher: its preconditions, and a routine stretch run through the translated
// program on the dispatcher's own bus against the host's path, at every budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using kvtest::GuestBus;

const std::vector<uint8_t> kStretch = {
    0xC2, 0x20,        // 9EB0 REP #$20
    0xA9, 0x03, 0x00,  // 9EB2 LDA #3
    0x85, 0x08,        // 9EB5 STA $08
    0xC6, 0x08,        // 9EB7 DEC $08
    0xD0, 0xFC,        // 9EB9 BNE $9EB7
    0xAF, 0x00, 0x10, 0x7E,  // 9EBB LDA $7E1000
    0x8F, 0x02, 0x10, 0x7E,  // 9EBF STA $7E1002
    0x4C, 0x47, 0x9F,  // 9EC3 JMP $9F47
};

struct Dispatch : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0x9EB0, kStretch).Put(3, 0x9F47, {0x60}).Build();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  struct Run {
    GuestBus bus;
    kvtest::CpuPtr cpu;
    uint64_t cycles = 0;
    explicit Run(const std::vector<uint8_t> &image) : bus(image), cpu(kvtest::MakeCpu(bus, 3, 0x9EB0)) {
      bus.log = false;
      std::mt19937 rng(4);
      for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(rng());
      cpu->xf = 0;
      cpu->db = 3;
      cpu->dp = 0x0400;
    }
  };
};

TEST_F(Dispatch, PreconditionsDecline) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  Run r(image);
  uint8_t *wram = r.bus.wram.data();
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524287, 4096), 0u);
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524288, 0), 0u);
  r.cpu->xf = 1;
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524288, 4096), 0u);
  r.cpu->xf = 0;
  w->active = 0;
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524288, 4096), 0u);
  EXPECT_EQ(KvWorldGuestInstructionStep(w, r.cpu.get(), wram, image.data(), 524288), 0u);
  EXPECT_EQ(r.cpu->pc, 0x9EB0);
}

TEST_F(Dispatch, StretchMatchesTheHostPathAtEveryBudget) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  Run ref(image);
  while (ref.cpu->pc != 0x9F47) {
    KvWorldGuestStepPrepared(w, ref.cpu.get(), ref.bus.wram.data());
    const uint32_t c = KvProgramStep(ref.cpu.get());
    ASSERT_GT(c, 0u);
    ref.cycles += c;
  }
  for (uint32_t budget = 1; budget <= 140; ++budget) {
    SCOPED_TRACE(budget);
    Run k(image);
    const Interp816 start = *k.cpu;
    uint32_t calls = 0;
    while (k.cpu->pc != 0x9F47) {
      const uint16_t pc = k.cpu->pc;
      uint32_t c = KvWorldGuestKernelStep(w, k.cpu.get(), k.bus.wram.data(), image.data(), 524288, budget);
      if (c) {
        ++calls;
        EXPECT_EQ(pc, 0x9EB0);
      } else {
        KvWorldGuestStepPrepared(w, k.cpu.get(), k.bus.wram.data());
        c = KvProgramStep(k.cpu.get());
        ASSERT_GT(c, 0u);
      }
      k.cycles += c;
      // The callbacks are the caller's again after every call.
      EXPECT_EQ(k.cpu->read, start.read);
      EXPECT_EQ(k.cpu->write, start.write);
      EXPECT_EQ(k.cpu->user, start.user);
    }
    // A tight budget (31 or less) runs no stretch; a larger one runs it in one call.
    EXPECT_EQ(calls, budget <= 31 ? 0u : 1u);
    EXPECT_EQ(k.cycles, ref.cycles);
    Interp816 expected = *ref.cpu;
    expected.user = k.cpu->user;
    kvtest::ExpectSameRecord(expected, *k.cpu);
    EXPECT_EQ(0, std::memcmp(ref.bus.wram.data(), k.bus.wram.data(), k.bus.wram.size()));
    if (HasFailure()) return;
  }
}

// ---- The order of the callees, with recording doubles ------------------------------------

namespace order {

struct Doubles {
  std::vector<std::string> calls;
  std::map<std::string, uint32_t> results;
  std::map<std::string, std::vector<uint32_t>> owned;  // kernel -> PCs it owns
  uint8_t Interp816::*raise = nullptr;                 // a record byte every kernel step sets
  std::vector<uint32_t> budgets;                       // the budget of every stage call
} g;

uint32_t Hit(const std::string &name) {
  g.calls.push_back(name);
  auto it = g.results.find(name);
  return it == g.results.end() ? 0 : it->second;
}

constexpr const char *kKernels[] = {"postpass",  "sweep",     "zoning",         "service",
                                    "smoothing", "density",   "power_traversal", "land",
                                    "transport", "infrastructure", "tile_lookup"};
template <size_t I>
bool Owns(uint32_t pc) {
  auto it = g.owned.find(kKernels[I]);
  return it != g.owned.end() && std::find(it->second.begin(), it->second.end(), pc) != it->second.end();
}
template <size_t I>
uint32_t KernelStep(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t) {
  if (g.raise) cpu->*g.raise = 1;
  return Hit(kKernels[I]);
}
template <size_t I>
uint32_t KernelOne(KvWorld *, Interp816 *, uint8_t *, const uint8_t *) {
  return Hit(std::string(kKernels[I]) + ".1");
}

constexpr const char *kStages[] = {
    "zoning_control", "zoning_quality", "house_art", "zone_art", "infrastructure_step", "coverage_clear",
    "coverage_pack", "service_field_span", "service_cell", "service_copy", "sweep_cell", "field_sweep",
    "field_words", "house_site", "housing", "zone_replacement", "zone_score", "density_scan", "density_owner",
    "density_cell", "land_value_call", "empty_terrain_cell", "land_value_cell", "land_value_begin",
    "land_value_resume", "land_value_return", "spatial_advance", "pollution_cell", "diffusion_field_span",
    "diffusion_cell", "diffusion_begin", "diffusion_resume", "diffusion_stencil", "diffusion_finish",
    "crime_field_span", "crime_cell", "vacant_crime_cell", "terrain_quality_span", "terrain_quality_cell",
    "power_visit", "power_search", "power_neighbor", "transport_neighbor"};
template <size_t I>
uint32_t Stage(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t budget) {
  g.budgets.push_back(budget);
  return Hit(kStages[I]);
}

template <size_t... I>
void FillKernels(KvDispatchKernel *const (&k)[sizeof...(I)], std::index_sequence<I...>) {
  ((*k[I] = KvDispatchKernel{Owns<I>, KernelStep<I>, KernelOne<I>, nullptr, nullptr}), ...);
}
template <size_t... I>
uint32_t FillStages(KvDispatchTable *t, std::index_sequence<I...>) {
  return (KvDispatchSetStage(t, kStages[I], Stage<I>) + ...);
}

// Every callee of the default table's choices and rows.
uint32_t CalleeCount(const KvDispatchTable &t) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < t.wide_count; ++i) n += t.wide[i].stage.name != nullptr;
  for (uint32_t i = 0; i < t.tight_count; ++i) n += t.tight[i].stage.name != nullptr;
  for (uint32_t i = 0; i < t.row_count; ++i)
    for (const KvStageCallee &c : t.rows[i].callees) n += c.name != nullptr;
  return n;
}

// The default table's choices and rows with every kernel and every stage a recording double.
KvDispatchTable Recording() {
  KvDispatchTable t = *KvDispatchDefaultTable();
  KvDispatchKernel *const kernels[] = {&t.postpass,  &t.sweep,     &t.zoning,         &t.service,
                                       &t.smoothing, &t.density,   &t.power_traversal, &t.land,
                                       &t.transport, &t.infrastructure, &t.tile_lookup};
  FillKernels(kernels, std::make_index_sequence<std::size(kKernels)>{});
  // Every named stage is replaced (a stage missing from the names would run for real).
  EXPECT_EQ(FillStages(&t, std::make_index_sequence<std::size(kStages)>{}), CalleeCount(t));
  return t;
}

const std::vector<std::string> kAllButPostpass = {"sweep",     "zoning",    "service",   "smoothing",
                                                  "density",   "power_traversal", "land", "transport",
                                                  "infrastructure"};

struct Row {
  const char *what;
  uint16_t pc;
  uint32_t budget;
  std::vector<std::string> owners;
  std::map<std::string, uint32_t> results;
  std::vector<std::string> calls;
  uint32_t cycles;
  int size_class = 1;
};

}  // namespace order

struct DispatchOrder : ::testing::Test {
  std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Build();
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  Interp816 cpu{};
  KvDispatchTable table{};
  // Installed by PC (KvDispatchInstallByPc): the dispatcher's per-PC lookups route the steps,
  // made again at every Set, where the doubles' owners change. Else the table is walked.
  bool by_pc = false;
  void SetUp() override {
    table = order::Recording();
    KvDispatchInstall(&table);
    cpu.k = cpu.db = 3;
    cpu.i = 1;
    cpu.sp = 0x1F00;
    cpu.dp = 0x0400;
  }
  void TearDown() override {
    KvDispatchInstall(nullptr);
    order::g = {};
  }
  void Set(const order::Row &r) {
    order::g = {};
    for (const std::string &k : r.owners) order::g.owned[k].push_back(r.pc);
    order::g.results = r.results;
    cpu.pc = r.pc;
    if (by_pc) KvDispatchInstallByPc(&table);
  }
  // Walked, then installed by PC.
  template <class Body>
  void BothWays(const Body &body) {
    for (bool way : {false, true}) {
      SCOPED_TRACE(way ? "installed by PC" : "walked");
      by_pc = way;
      if (way) KvDispatchInstallByPc(&table);
      else KvDispatchInstall(&table);
      body();
    }
  }
};

TEST_F(DispatchOrder, KernelStepTriesTheOwnersInTheirOrder) {
  using order::Row;
  const std::vector<std::string> all = order::kAllButPostpass;
  const Row rows[] = {
      {"zoning PC, nothing takes: zoning is final", 0x9468, 4096, all, {},
       {"sweep", "sweep", "zoning_control", "zoning_quality", "zoning"}, 0},
      {"control step takes it", 0x9468, 4096, all, {{"zoning_control", 40}}, {"sweep", "sweep", "zoning_control"}, 40},
      {"quality step at $9468 without an owner", 0x9468, 4096, {}, {{"zoning_quality", 56}}, {"zoning_quality"}, 56},
      {"house art before zoning", 0x9810, 4096, all, {{"zoning", 3}}, {"sweep", "sweep", "zoning_control", "house_art", "zoning"}, 3},
      {"zone art range", 0x98B8, 4096, {"zoning"}, {{"zone_art", 9}}, {"zoning_control", "zone_art"}, 9},
      {"service, smoothing, density, then power traversal final", 0xA300, 4096,
       {"service", "smoothing", "density", "power_traversal", "land", "transport", "infrastructure"}, {},
       {"service", "smoothing", "density", "power_traversal"}, 0},
      {"smoothing takes it", 0xA300, 4096, {"service", "smoothing", "density"}, {{"smoothing", 12}},
       {"service", "smoothing"}, 12},
      {"power site: not the traversal kernel first", 0xB03D, 4096, {"power_traversal", "transport"}, {},
       {"transport"}, 0},
      {"power search, else the traversal kernel", 0xB03D, 4096, {"power_traversal"}, {},
       {"power_search", "power_traversal"}, 0},
      {"power neighbour takes it", 0xB06C, 4096, {"power_traversal"}, {{"power_neighbor", 30}}, {"power_neighbor"}, 30},
      {"power visit", 0xB0E5, 4096, {}, {{"power_visit", 31}}, {"power_visit"}, 31},
      {"land final away from its stage sites", 0x9E00, 4096, {"land", "transport", "infrastructure"}, {}, {"land"}, 0},
      {"land cell entry", 0x9DC9, 4096, {"land"}, {}, {"land_value_return"}, 0},
      {"transport final", 0xB200, 4096, {"transport", "infrastructure"}, {{"transport", 7}}, {"transport"}, 7},
      {"transport neighbour at $B370", 0xB370, 4096, {"transport"}, {}, {"transport_neighbor"}, 0},
      {"... unless land owns it", 0xB370, 4096, {"land", "transport"}, {}, {"land"}, 0},
      {"infrastructure: native step, then the kernel, then the table", 0xA503, 4096, {"infrastructure"}, {},
       {"infrastructure_step", "infrastructure"}, 0},
      {"native infrastructure step takes it", 0xA493, 4096, {"infrastructure"}, {{"infrastructure_step", 88}},
       {"infrastructure_step"}, 88},
      {"... else the infrastructure kernel's answer", 0xA70C, 4096, {"infrastructure"}, {{"infrastructure", 12}},
       {"infrastructure_step", "infrastructure"}, 12},
      {"density before the infrastructure step and kernel", 0xA70C, 4096, {"density", "infrastructure"},
       {{"infrastructure", 12}}, {"density", "infrastructure_step", "infrastructure"}, 12},
      {"zoning alone: its control step, then the kernel", 0x9500, 4096, {"zoning"}, {{"zoning", 6}},
       {"zoning_control", "zoning"}, 6},
      {"zoning alone, the control step takes it", 0x9500, 4096, {"zoning"}, {{"zoning_control", 5}, {"zoning", 6}},
       {"zoning_control"}, 5},
      {"coverage clear", 0x8287, 4096, {}, {}, {"coverage_clear"}, 0},
      {"sweep cell", 0x82AC, 4096, {}, {{"sweep_cell", 173}}, {"sweep_cell"}, 173},
      {"field sweep (inside the postpass range)", 0xB676, 4096, {}, {}, {"postpass", "postpass", "field_sweep"}, 0},
      {"field words", 0x9C22, 4096, {}, {}, {"field_words"}, 0},
      {"house site", 0x987F, 4096, {}, {}, {"house_site"}, 0},
      {"zone replacement (inside the zone art range)", 0x9952, 4096, {}, {}, {"zone_art", "zone_replacement"}, 0},
      {"zone score", 0x9A31, 4096, {}, {}, {"zone_score"}, 0},
      {"housing", 0x9A3E, 4096, {}, {}, {"housing"}, 0},
      {"coverage pack", 0x9F7D, 4096, {}, {}, {"coverage_pack"}, 0},
      {"density scan", 0x9B5A, 4096, {}, {}, {"density_scan"}, 0},
      {"density owner", 0x9B12, 4096, {}, {}, {"density_owner"}, 0},
      {"land-value call", 0x9C3B, 4096, {}, {}, {"land_value_call"}, 0},
      {"spatial advance", 0xA288, 4096, {}, {}, {"spatial_advance"}, 0},
      {"land cell: three stages, then the land kernel", 0x9CDF, 4096, {"land"}, {{"land", 21}},
       {"empty_terrain_cell", "land_value_cell", "land_value_begin", "land"}, 21},
      {"land-value resume, else the land kernel", 0x9D30, 4096, {"land"}, {{"land", 21}},
       {"land_value_resume", "land"}, 21},
      {"crime cell", 0x9EB0, 4096, {}, {{"crime_cell", 60}}, {"crime_field_span", "crime_cell"}, 60},
      {"density cell", 0x9FB7, 4096, {}, {}, {"density_cell"}, 0},
      {"$A01D below class 4", 0xA01D, 4096, {}, {}, {"spatial_advance"}, 0},
      {"$A01D from class 4", 0xA01D, 4096, {}, {}, {"density_cell"}, 0, 4},
      {"smoothing entry", 0xA0C6, 4096, {"smoothing"}, {{"diffusion_cell", 9}},
       {"smoothing", "diffusion_field_span", "diffusion_cell"}, 9},
      {"smoothing begin", 0xA0CD, 4096, {}, {}, {"diffusion_begin"}, 0},
      {"smoothing resume, else stencil", 0xA04A, 4096, {}, {{"diffusion_stencil", 5}},
       {"diffusion_resume", "diffusion_stencil"}, 5},
      {"stencil site, first pass", 0xA087, 4096, {}, {}, {"diffusion_stencil"}, 0},
      {"stencil site, second pass", 0xA0D2, 4096, {}, {}, {"diffusion_stencil"}, 0},
      {"finish site, first pass", 0xA08B, 4096, {}, {}, {"diffusion_finish"}, 0},
      {"finish site, second pass", 0xA121, 4096, {}, {}, {"diffusion_finish"}, 0},
      {"not a site", 0xA088, 4096, {}, {}, {}, 0},
      {"service span, else cell", 0xA1E3, 4096, {}, {}, {"service_field_span", "service_cell"}, 0},
      {"service copy", 0xA23A, 4096, {}, {}, {"service_copy"}, 0},
      {"terrain quality", 0xA25C, 4096, {}, {}, {"terrain_quality_span", "terrain_quality_cell"}, 0},
      {"postpass range, sweep owner", 0x88FA, 4096, {"sweep"}, {{"field_sweep", 4}},
       {"postpass", "sweep", "sweep", "postpass", "field_sweep"}, 4},
      {"postpass takes it", 0xB66A, 4096, {"sweep"}, {{"postpass", 50}}, {"postpass"}, 50},
      // Tight budgets (31 or less).
      {"tight: house art, then zoning as is", 0x9810, 31, all, {}, {"sweep", "house_art", "zoning"}, 0},
      {"tight: service and smoothing decline, density final", 0xA300, 20, {"service", "smoothing", "density", "land"},
       {}, {"service", "smoothing", "density"}, 0},
      {"tight: infrastructure before transport", 0xB200, 12, {"transport", "infrastructure"}, {},
       {"infrastructure"}, 0},
      {"tight: smoothing begin", 0xA045, 31, {}, {}, {"diffusion_begin"}, 0},
      {"tight: smoothing stencil", 0xA0D3, 31, {"smoothing"}, {}, {"smoothing", "diffusion_stencil"}, 0},
      {"tight: no native stage table", 0x9A3E, 31, {}, {}, {}, 0},
      // The neighbour step's $B370 on either side of the tight budget: its row's one stage,
      // else the tight choice's transport kernel (never the stage).
      {"transport neighbour at $B370 from 32 cycles", 0xB370, 32, {"transport"}, {}, {"transport_neighbor"}, 0},
      {"tight: the transport kernel at $B370", 0xB370, 31, {"transport"}, {{"transport", 5}}, {"transport"}, 5},
      {"tight: transport at a PC of the wide choice alone", 0xB200, 31, {"transport"}, {}, {"transport"}, 0},
  };
  BothWays([&] {
    for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      KvWorld *w = simtest::FreshWorld(r.size_class);
      w->active = 1;
      Set(r);
      const uint32_t cycles = KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), 524288, r.budget);
      EXPECT_EQ(order::g.calls, r.calls);
      EXPECT_EQ(cycles, r.cycles);
    }
  });
}

// The native stages at every bank-3 PC, with no kernel owning any: the stages that stand
// beside the kernels by PC, then the row's stages in their order. The expected order is the
// dispatcher's routing as it was written out PC by PC; the last stage of each takes the step
// at its first call, so that each one before it is seen declining.
TEST_F(DispatchOrder, EveryRowPcTriesItsStagesInTheirOrder) {
  using Calls = std::vector<std::string>;
  struct Site {
    std::vector<uint16_t> pcs;
    Calls calls;
  };
  const std::vector<Site> sites = {
      {{0x8287}, {"coverage_clear"}},
      {{0x82AC}, {"sweep_cell"}},
      {{0x88FA, 0x9B7A, 0xB676}, {"field_sweep"}},
      {{0x8924, 0x9C22}, {"field_words"}},
      {{0x987F}, {"house_site"}},
      {{0x9940, 0x9952, 0x998B}, {"zone_replacement"}},
      {{0x99D2, 0x9A0E, 0x9A31}, {"zone_score"}},
      {{0x9A3E}, {"housing"}},
      {{0x9AB2, 0x9F7D}, {"coverage_pack"}},
      {{0x9AF7, 0x9B5A}, {"density_scan"}},
      {{0x9B12}, {"density_owner"}},
      {{0x9C3B}, {"land_value_call"}},
      {{0x9C40, 0x9CB0, 0x9F47, 0xA09F, 0xA125, 0xA1A6, 0xA225, 0xA288}, {"spatial_advance"}},
      {{0x9C77}, {"pollution_cell"}},
      {{0x9CDF}, {"empty_terrain_cell", "land_value_cell", "land_value_begin"}},
      {{0x9D30}, {"land_value_resume"}},
      {{0x9DC9}, {"land_value_return"}},
      {{0x9EB0}, {"crime_field_span", "crime_cell", "vacant_crime_cell"}},
      {{0x9FB7}, {"density_cell"}},
      {{0xA040, 0xA0C6}, {"diffusion_field_span", "diffusion_cell", "diffusion_begin"}},
      {{0xA042, 0xA044, 0xA045, 0xA047, 0xA0C8, 0xA0CA, 0xA0CB, 0xA0CD}, {"diffusion_begin"}},
      {{0xA04A, 0xA0D0}, {"diffusion_resume", "diffusion_stencil"}},
      {{0xA164, 0xA1E3}, {"service_field_span", "service_cell"}},
      {{0xA1BB, 0xA23A}, {"service_copy"}},
      {{0xA25C}, {"terrain_quality_span", "terrain_quality_cell"}},
      {{0xAFFD, 0xB000, 0xB005, 0xB00D, 0xB036, 0xB05A, 0xB0E5}, {"power_visit"}},
      {{0xB03D}, {"power_search"}},
      {{0xB06C}, {"power_neighbor"}},
      {{0xB370}, {"transport_neighbor"}},
  };
  // The five-point sum's sites of the first pass; the second has them $86 higher.
  const uint16_t stencil[] = {0xA04C, 0xA04E, 0xA050, 0xA052, 0xA053, 0xA057, 0xA05A, 0xA05C, 0xA05D, 0xA061,
                              0xA063, 0xA065, 0xA067, 0xA069, 0xA06A, 0xA06E, 0xA070, 0xA072, 0xA075, 0xA077,
                              0xA078, 0xA07C, 0xA07E, 0xA080, 0xA081, 0xA085, 0xA087, 0xA089};
  const uint16_t finish[] = {0xA08B, 0xA08D, 0xA08F, 0xA090, 0xA091, 0xA094, 0xA096, 0xA099, 0xA09B};
  BothWays([&] {
    for (int size_class : {1, 4}) {
      std::map<uint16_t, Calls> rows;
      for (const Site &site : sites)
        for (uint16_t pc : site.pcs) rows[pc] = site.calls;
      for (uint16_t pc : stencil) rows[pc] = rows[uint16_t(pc + 0x86)] = {"diffusion_stencil"};
      for (uint16_t pc : finish) rows[pc] = rows[uint16_t(pc + 0x86)] = {"diffusion_finish"};
      rows[0xA01D] = {size_class >= 4 ? "density_cell" : "spatial_advance"};
      KvWorld *w = simtest::FreshWorld(size_class);
      w->active = 1;
      uint32_t taken = 0;
      for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc) {
        Calls expected;
        if ((pc >= 0x88F3 && pc <= 0x894B) || (pc >= 0xB66A && pc <= 0xB6BC)) expected = {"postpass", "postpass"};
        if (pc >= 0x980E && pc <= 0x9847) expected.push_back("house_art");
        if (pc >= 0x98B8 && pc <= 0x99BF) expected.push_back("zone_art");
        if (pc == 0x9468) expected.push_back("zoning_quality");
        const auto row = rows.find(uint16_t(pc));
        if (row != rows.end()) expected.insert(expected.end(), row->second.begin(), row->second.end());
        order::g = {};
        if (!expected.empty()) {  // the first call of the last stage takes the step
          order::g.results[expected.back()] = 7;
          expected.erase(std::find(expected.begin(), expected.end(), expected.back()) + 1, expected.end());
        }
        cpu.pc = uint16_t(pc);
        const uint32_t cycles = KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), 524288, 4096);
        ASSERT_EQ(order::g.calls, expected) << "class " << size_class << " pc " << std::hex << pc;
        ASSERT_EQ(cycles, expected.empty() ? 0u : 7u) << "class " << size_class << " pc " << std::hex << pc;
        taken += row != rows.end();
      }
      EXPECT_EQ(taken, rows.size());
    }
  });
}

TEST(StageRows, TheTableIsInPcOrderAndEachRowFindsItsPcs) {
  const KvDispatchTable *t = KvDispatchDefaultTable();
  ASSERT_GT(t->row_count, 0u);
  EXPECT_EQ(KvDispatchStageRowsDisorder(t->rows, t->row_count), -1);
  // One PC's rows by falling class: $A01D is the density cell's from 480 x 400 up.
  auto first = [&](uint16_t pc, uint32_t size_class) {
    const KvStageRow *row = KvDispatchStageRowAt(t, pc, size_class);
    return row ? std::string(row->callees[0].name) : std::string("-");
  };
  EXPECT_EQ(first(0xA01D, 1), "spatial_advance");
  EXPECT_EQ(first(0xA01D, 3), "spatial_advance");
  EXPECT_EQ(first(0xA01D, 4), "density_cell");
  EXPECT_EQ(first(0xA01E, 4), "-");
  EXPECT_EQ(first(0x9A0E, 1), "zone_score");  // a site within its row
  EXPECT_EQ(first(0x9A0F, 1), "-");           // not a site
}

TEST(StageRows, DisorderIsFound) {
  struct Case {
    const char *what;
    std::vector<KvStageRow> rows;
    int32_t bad;
  } cases[] = {
      {"in order", {{.first = 0x8000, .last = 0x8001}, {.first = 0x8002, .last = 0x8002}}, -1},
      {"one PC by falling class",
       {{.first = 0x8000, .last = 0x8000, .min_class = 4}, {.first = 0x8000, .last = 0x8000}}, -1},
      {"one PC by rising class",
       {{.first = 0x8000, .last = 0x8000}, {.first = 0x8000, .last = 0x8000, .min_class = 4}}, 1},
      {"overlap", {{.first = 0x8000, .last = 0x8010}, {.first = 0x8010, .last = 0x8020}}, 1},
      {"one first, two lasts",
       {{.first = 0x8000, .last = 0x8001, .min_class = 4}, {.first = 0x8000, .last = 0x8000}}, 1},
      {"out of order", {{.first = 0x9000, .last = 0x9000}, {.first = 0x8000, .last = 0x8000}}, 1},
      {"last before first", {{.first = 0x8001, .last = 0x8000}}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KvDispatchStageRowsDisorder(c.rows.data(), uint32_t(c.rows.size())), c.bad) << c.what;
}

TEST_F(DispatchOrder, PreconditionsAndAnInactiveWorld) {
  BothWays([&] {
    KvWorld *w = simtest::FreshWorld(1);
    w->active = 1;
    const order::Row all{"", 0x88F3, 4096, {"sweep", "zoning", "service", "land"}, {}, {}, 0};
    auto step = [&](uint32_t rom_size, uint32_t budget) {
      order::g.calls.clear();
      return KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), rom_size, budget);
    };
    Set(all);
    // Each failed condition: nothing is called.
    struct Case {
      const char *what;
      void (*spoil)(Interp816 &);
    } cases[] = {
        {"K", [](Interp816 &c) { c.k = 2; }},          {"DB", [](Interp816 &c) { c.db = 0x7E; }},
        {"emulation", [](Interp816 &c) { c.e = 1; }},  {"decimal", [](Interp816 &c) { c.d = 1; }},
        {"8-bit index", [](Interp816 &c) { c.xf = 1; }}, {"NMI", [](Interp816 &c) { c.nmiWanted = 1; }},
        {"unmasked IRQ", [](Interp816 &c) { c.irqWanted = 1, c.i = 0; }},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const Interp816 saved = cpu;
      c.spoil(cpu);
      EXPECT_EQ(step(524288, 4096), 0u);
      EXPECT_TRUE(order::g.calls.empty());
      cpu = saved;
    }
    EXPECT_EQ(step(524287, 4096), 0u);
    EXPECT_EQ(step(524288, 0), 0u);
    EXPECT_TRUE(order::g.calls.empty());
    EXPECT_EQ(KvWorldGuestKernelStep(nullptr, &cpu, wram.data(), image.data(), 524288, 4096), 0u);
    EXPECT_EQ(KvWorldGuestKernelStep(w, &cpu, wram.data(), nullptr, 524288, 4096), 0u);
    EXPECT_TRUE(order::g.calls.empty());
    // A pending IRQ with interrupts masked is fine.
    cpu.irqWanted = 1;
    EXPECT_EQ(step(524288, 4096), 0u);
    EXPECT_FALSE(order::g.calls.empty());
    cpu.irqWanted = 0;
    // Without an active world only Postpass and Sweep are asked.
    w->active = 0;
    EXPECT_EQ(step(524288, 4096), 0u);
    EXPECT_EQ(order::g.calls, (std::vector<std::string>{"postpass", "sweep"}));
    order::g.results["sweep"] = 17;
    EXPECT_EQ(step(524288, 4096), 17u);
    w->active = 2;  // only exactly 1 is active
    cpu.pc = 0x9A3E;
    EXPECT_EQ(step(524288, 4096), 0u);
    EXPECT_TRUE(order::g.calls.empty());
    // The transport neighbour's $B370, its row's one stage: not without an active world.
    w->active = 0;
    Set(order::Row{"", 0xB370, 4096, {"transport"}, {{"transport_neighbor", 9}}, {}, 0});
    EXPECT_EQ(step(524288, 4096), 0u);
    EXPECT_TRUE(order::g.calls.empty());
    w->active = 1;
    EXPECT_EQ(step(524288, 4096), 9u);
    EXPECT_EQ(order::g.calls, std::vector<std::string>{"transport_neighbor"});
  });
}

TEST_F(DispatchOrder, InstructionStepOrder) {
  BothWays([&] {
    KvWorld *w = simtest::FreshWorld(1);
    w->active = 1;
    auto one = [&](uint16_t pc, std::vector<std::string> owners, uint8_t k = 3) {
      Set(order::Row{"", pc, 0, std::move(owners), {{"density.1", 4}}, {}, 0});
      cpu.k = k;
      const uint32_t c = KvWorldGuestInstructionStep(w, &cpu, wram.data(), image.data(), 524288);
      cpu.k = 3;
      return std::make_pair(order::g.calls, c);
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(one(0x9000, order::kAllButPostpass).first, V{"sweep.1"});
    EXPECT_EQ(one(0x9000, {"zoning", "service", "smoothing", "power_traversal", "density"}).first, V{"zoning.1"});
    EXPECT_EQ(one(0x9000, {"density", "power_traversal", "land"}).first, V{"power_traversal.1"});
    EXPECT_EQ(one(0x9000, {"density", "land"}), std::make_pair(V{"density.1"}, 4u));
    EXPECT_EQ(one(0x9000, {"transport", "infrastructure"}).first, V{"infrastructure.1"});
    EXPECT_EQ(one(0xB6A0, {"land"}).first, V{"postpass.1"});
    EXPECT_EQ(one(0xC772, {"tile_lookup", "land"}, 1).first, V{"tile_lookup.1"});
    EXPECT_EQ(one(0xC772, {"land"}, 1).first, V{});
    EXPECT_EQ(one(0x9000, {"land"}, 2).first, V{});
    w->active = 0;
    EXPECT_EQ(one(0x9000, {"land", "density"}).first, V{});
    EXPECT_EQ(one(0x9000, {"sweep", "land"}).first, V{"sweep.1"});
    EXPECT_EQ(one(0xC772, {"tile_lookup"}, 1).first, V{"tile_lookup.1"});
    cpu.nmiWanted = 1;
    EXPECT_EQ(one(0x9000, {"sweep"}).first, V{});
    cpu.nmiWanted = 0;
  });
}

// Installed by PC, the single-instruction step answers from the owner table, made a PC at a
// time where a step first meets it and forgotten when a kernel is bound or released.
TEST_F(DispatchOrder, InstructionStepFollowsTheOwnerTable) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  by_pc = true;
  Set(order::Row{"", 0x9000, 0, {"density"}, {{"density.1", 4}}, {}, 0});
  order::g.owned["sweep"].push_back(0x9002);
  auto one = [&](uint16_t pc) {
    order::g.calls.clear();
    cpu.pc = pc;
    const uint32_t c = KvWorldGuestInstructionStep(w, &cpu, wram.data(), image.data(), 524288);
    return std::make_pair(order::g.calls, c);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(one(0x9000), std::make_pair(V{"density.1"}, 4u));
  EXPECT_EQ(one(0x9002).first, V{"sweep.1"});  // its owners made now, the table already in use
  EXPECT_EQ(one(0x9004).first, V{});
  // Other owners at $9000: the table keeps its answer until a kernel's binding changes.
  order::g.owned["density"].clear();
  order::g.owned["land"].push_back(0x9000);
  EXPECT_EQ(one(0x9000).first, V{"density.1"});
  KvKernel released{};
  KvKernelRelease(&released);
  EXPECT_EQ(one(0x9000).first, V{"land.1"});
}

// Installed by PC, the map of the PCs some callee may take is made again at every install,
// whatever the kernels' binding: a PC it declined under one table is taken under the next
// (in a process of its own, before any kernel is bound).
TEST_F(DispatchOrder, AnInstallByPcMakesTheMapAgain) {
  using V = std::vector<std::string>;
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  by_pc = true;
  auto step = [&] { return KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), 524288, 4096); };
  Set(order::Row{"", 0x9000, 4096, {}, {}, {}, 0});
  EXPECT_EQ(step(), 0u);
  EXPECT_EQ(order::g.calls, V{});
  Set(order::Row{"", 0x9000, 4096, {"density"}, {{"density", 9}}, {}, 0});
  EXPECT_EQ(step(), 9u);
  EXPECT_EQ(order::g.calls, V{"density"});
  Set(order::Row{"", 0x9000, 4096, {}, {}, {}, 0});
  EXPECT_EQ(step(), 0u);
  EXPECT_EQ(order::g.calls, V{});
}

// Installed by PC, a stage before its kernel (the infrastructure kernel's PCs) is called
// from the owner tables, which are made again for every table installed: a stage set anew
// in its place answers, not the one of the table before.
TEST_F(DispatchOrder, APairOfStepsFollowsTheInstalledTable) {
  using V = std::vector<std::string>;
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  by_pc = true;
  const order::Row row{"", 0xA70C, 4096, {"infrastructure"}, {{"infrastructure", 12}}, {}, 0};
  auto step = [&] { return KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), 524288, 4096); };
  Set(row);
  EXPECT_EQ(step(), 12u);
  EXPECT_EQ(order::g.calls, (V{"infrastructure_step", "infrastructure"}));
  ASSERT_EQ(KvDispatchSetStage(&table, "infrastructure_step", order::Stage<5>), 1u);  // "coverage_clear"
  Set(row);
  EXPECT_EQ(step(), 12u);
  EXPECT_EQ(order::g.calls, (V{"coverage_clear", "infrastructure"}));
  order::g.results["coverage_clear"] = 3;
  EXPECT_EQ(step(), 3u);
}

// Installed by PC, a PC that one kernel's own step alone takes (the transport kernel's
// entries) is sent to that kernel at once, the kernel found from the owner tables made for
// the table installed: where the next table gives that step another kernel, the other one
// answers, at a tight budget (the tight choice) as above it.
TEST_F(DispatchOrder, ALoneKernelFollowsTheInstalledTable) {
  using V = std::vector<std::string>;
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  by_pc = true;
  auto step = [&](uint32_t budget) { return KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), 524288, budget); };
  auto kernel_step_of = [&](int8_t slot) {
    for (uint32_t i = 0; i < table.wide_count; ++i)
      if (table.wide[i].slot == slot && !table.wide[i].stage.name) return i;
    ADD_FAILURE() << "no kernel step of slot " << int(slot);
    return 0u;
  };
  Set(order::Row{"", 0xB200, 4096, {"transport"}, {{"transport", 7}, {"land", 9}}, {}, 0});
  EXPECT_EQ(step(4096), 7u);
  EXPECT_EQ(order::g.calls, V{"transport"});
  // The transport kernel's step and the land kernel's trade places.
  std::swap(table.wide[kernel_step_of(KV_KERNEL_TRANSPORT)].slot, table.wide[kernel_step_of(KV_KERNEL_LAND)].slot);
  Set(order::Row{"", 0xB200, 4096, {"land"}, {{"transport", 7}, {"land", 9}}, {}, 0});
  EXPECT_EQ(step(4096), 9u);
  EXPECT_EQ(order::g.calls, V{"land"});
  Set(order::Row{"", 0xB200, 4096, {"transport"}, {{"transport", 7}, {"land", 9}}, {}, 0});
  EXPECT_EQ(step(4096), 7u);
  EXPECT_EQ(order::g.calls, V{"transport"});
  order::g.calls.clear();
  EXPECT_EQ(step(31), 7u);
  EXPECT_EQ(order::g.calls, V{"transport"});
}

TEST_F(DispatchOrder, BatchChainsUntilTheBudgetOrATrigger) {
  BothWays([&] {
    KvWorld *w = simtest::FreshWorld(1);
    w->active = 1;
    Set(order::Row{"", 0x9E00, 0, {"land"}, {{"land", 10}}, {}, 0});
    // 10 from the kernel step, then chained while 32 more would fit into 100.
    EXPECT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 100), 70u);
    EXPECT_EQ(order::g.calls.size(), 7u);
    for (uint16_t trigger : {0xA02F, 0xA0B5, 0xA14D, 0xA1CC}) {
      Set(order::Row{"", trigger, 0, {"land"}, {{"land", 10}}, {}, 0});
      EXPECT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 4096), 10u);
      EXPECT_EQ(order::g.calls.size(), 1u);
    }
    Set(order::Row{"", 0x9E00, 0, {"land"}, {}, {}, 0});
    EXPECT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 4096), 0u);
    EXPECT_EQ(order::g.calls.size(), 1u);
    // The neighbour step's $B370 (its row's one stage) chains as well, each call with the
    // budget left; likewise a stage before its kernel (the infrastructure kernel's PCs).
    Set(order::Row{"", 0xB370, 0, {"transport"}, {{"transport_neighbor", 10}}, {}, 0});
    EXPECT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 100), 70u);
    EXPECT_EQ(order::g.calls, std::vector<std::string>(7, "transport_neighbor"));
    EXPECT_EQ(order::g.budgets, (std::vector<uint32_t>{100, 90, 80, 70, 60, 50, 40}));
    Set(order::Row{"", 0xA70C, 0, {"infrastructure"}, {{"infrastructure", 30}}, {}, 0});
    EXPECT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 100), 90u);
    EXPECT_EQ(order::g.calls, (std::vector<std::string>{"infrastructure_step", "infrastructure", "infrastructure_step",
                                                        "infrastructure", "infrastructure_step", "infrastructure"}));
    EXPECT_EQ(order::g.budgets, (std::vector<uint32_t>{100, 70, 40}));
    // A step that leaves the CPU waiting, stopped or with an NMI to take ends the chain.
    for (uint8_t Interp816::*raised : {&Interp816::waiting, &Interp816::stopped, &Interp816::nmiWanted}) {
      Set(order::Row{"", 0x9E00, 0, {"land"}, {{"land", 10}}, {}, 0});
      order::g.raise = raised;
      EXPECT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 4096), 10u);
      EXPECT_EQ(order::g.calls.size(), 1u);
      cpu.*raised = 0;
    }
  });
}

// Installed by PC, a table without a choice whose one row, the neighbour step's, stands at
// each of the chain's triggers in turn: the row's one stage alone takes the PC, and there
// the chain still ends after the first step (elsewhere it goes on).
TEST_F(DispatchOrder, ATriggerEndsTheChainWhereTheRowsOneStageAloneTakesIt) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  by_pc = true;
  const KvStageRow *neighbour = KvDispatchStageRowAt(&table, 0xB370, 1);
  ASSERT_NE(neighbour, nullptr);
  const KvStageRow row = *neighbour;
  table.wide_count = table.tight_count = 0;
  table.row_count = 1;
  for (uint16_t pc : {0xB370, 0xA02F, 0xA0B5, 0xA14D, 0xA1CC}) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << pc);
    table.rows[0] = row;
    table.rows[0].first = table.rows[0].last = pc;
    Set(order::Row{"", pc, 0, {}, {{"transport_neighbor", 10}}, {}, 0});
    EXPECT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 100), pc == 0xB370 ? 70u : 10u);
  }
}

TEST(DispatchDefaults, EveryDeclineChangesNothing) {
  // The default table on an image without the game's routines: its stage kernels own nothing.
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Build();
  std::vector<uint8_t> wram(0x20000);
  simtest::FillRandom(wram.data(), wram.size(), 5);
  const std::vector<uint8_t> wram_before = wram;
  for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc) {
    if (pc == 0x9C77 || pc == 0x9CDF || pc == 0x9EB0 || pc == 0xA040 || pc == 0xA0C6) continue;  // stretches
    if (pc == 0x8924 || pc == 0x9C22) continue;  // the 16-bit field passes take any state with m = 0
    // The zone steps that take any such state: the zone art's pulls of D and returns, the
    // placement steps, the house count and the quality step.
    if (pc == 0x98DB || pc == 0x98DC || pc == 0x9904 || pc == 0x9905 || pc == 0x9929 || pc == 0x992A ||
        pc == 0x9940 || pc == 0x9952 || pc == 0x998B || pc == 0x9A3E || pc == 0x9468)
      continue;
    // So do the service coverage loops (fill, copy, pack) and the zone scores.
    if (pc == 0x8287 || pc == 0xA1BB || pc == 0xA23A || pc == 0x9AB2 || pc == 0x9F7D || pc == 0x99D2 ||
        pc == 0x9A0E || pc == 0x9A31)
      continue;
    Interp816 cpu{};
    cpu.k = cpu.db = 3;
    cpu.i = 1;
    cpu.sp = 0x1F00;
    cpu.dp = 0x0400;
    cpu.pc = uint16_t(pc);
    const Interp816 before = cpu;
    ASSERT_EQ(KvWorldGuestBatchStep(w, &cpu, wram.data(), image.data(), 524288, 4096), 0u) << std::hex << pc;
    ASSERT_EQ(KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), 524288, 20), 0u) << std::hex << pc;
    ASSERT_EQ(KvWorldGuestInstructionStep(w, &cpu, wram.data(), image.data(), 524288), 0u) << std::hex << pc;
    ASSERT_EQ(0, std::memcmp(&before, &cpu, sizeof cpu)) << std::hex << pc;
  }
  EXPECT_TRUE(wram == wram_before);
}


TEST_F(Dispatch, StretchOffersLandPcsToTheKernels) {
  // The crime stages decline at the stretch's start; inside it every PC the Land or
  // Transport kernel owns goes to native_kernel first (here it declines, and the stretch
  // runs the instruction itself).
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  const KvDispatchTable t = order::Recording();
  KvDispatchInstall(&t);
  order::g = {};
  order::g.owned["land"] = {0x9EB7};
  order::g.owned["transport"] = {0x9EBB};
  Run k(image);
  const uint32_t c = KvWorldGuestKernelStep(w, k.cpu.get(), k.bus.wram.data(), image.data(), 524288, 4096);
  KvDispatchInstall(nullptr);
  EXPECT_GT(c, 0u);
  EXPECT_EQ(k.cpu->pc, 0x9F47);
  EXPECT_EQ(order::g.calls, (std::vector<std::string>{"crime_field_span", "crime_cell", "vacant_crime_cell", "land",
                                                      "land", "land", "transport"}));
  order::g = {};
}

}  // namespace

namespace {

// The layout switch is read once per process, so its lines are checked in a fresh one.
void LayoutStep() {
  setenv("KV_KERNEL_LAYOUT", "1", 1);
  KvWorld *w = simtest::FreshWorld(1);
  std::vector<uint8_t> wram(0x20000, 0), image(512 * 1024, 0xEA);
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.pc = 0x9C3B;
  cpu.dp = 0x0400;
  cpu.sp = 0x1F00;
  KvWorldGuestKernelStep(w, &cpu, wram.data(), image.data(), 524288, 4096);
  std::exit(0);
}

}  // namespace

TEST(DispatchDeathTest, LayoutLineWithTheSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LayoutStep(), testing::ExitedWithCode(0), "\\[kernel layout\\] pc=9c3b dp=400 sp=1f00 db=3 ");
}
