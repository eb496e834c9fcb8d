// Save states on the running synthetic game: a save, load and save again gives the same
// file; a state saved at frame 100 and loaded at frame 300 continues as the original run
// did; the older forms are read; the battery RAM survives a load.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/files/sram_file.h"
#include "sim/world/world_codec.h"
#include "snes/cart.h"
#include "state_support.h"
#include "temp_files.h"

using kvtest::StateGame;

namespace {

TEST(StateRoundTrip, SaveLoadSaveGivesTheSameFileAndTheSameGame) {
  kvtest::TempDir dir;
  StateGame g;
  g.RunTo(120);
  // Simulation records with content of their own.
  g_kv_host.population.population = 123456;
  g_kv_host.population.active = 1;
  g.development.routine = 0x9ABC;
  g.development.remaining = 7;
  g.development.repeating = 1;
  g.development.repeats = 99;
  g_kv_host.world->year = 1999;
  KvWorldYearMirror(g_kv_host.world, g.wram->data());  // the guest's year follows the world's
  g_kv_host.world->tiles[5] = 0x0123;
  kvtest::GameBytes(g);  // the machine's register block clears its emulation byte at every save
  const std::vector<uint8_t> before = kvtest::GameBytes(g);
  ASSERT_TRUE(save_state((dir / "a.bin").c_str()));
  ASSERT_TRUE(load_state((dir / "a.bin").c_str()));
  EXPECT_TRUE(kvtest::GameBytes(g) == before);
  ASSERT_TRUE(save_state((dir / "b.bin").c_str()));
  const std::vector<uint8_t> a = kvtest::ReadAll(dir / "a.bin"), b = kvtest::ReadAll(dir / "b.bin");
  EXPECT_EQ(a.size(), kKvStateHeaderBytes + KvStateChainBytes() + 28 + 8 + 44 + 8 + 80 + 4 + 40 + 9680 +
                          KvWorldEncodedSize());
  size_t first = 0;
  while (first < std::min(a.size(), b.size()) && a[first] == b[first]) first++;

  EXPECT_TRUE(a == b) << "a second save after the load differs first at byte " << first << " of " << a.size();
  EXPECT_EQ(std::memcmp(a.data(), "KVST\x04\0\0\0\x2c\0\0\0\x50\0\0\0", 16), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bin.tmp"));
}

TEST(StateRoundTrip, LargestWorldAtTheEndOfAFieldSweepLoadsBack) {
  // The world hook leaves the field byte index at the slot's size after a field-0 sweep of
  // a 3840 x 3200 world; a state saved then must load with its world.
  kvtest::TempDir dir;
  StateGame g;
  g.RunTo(2);
  KvWorldSetClass(g_kv_host.world, 5);
  g_kv_host.world->active = 1;
  g_kv_host.world->field_index = kKvWorldFieldSlotBytes;
  g_kv_host.world->tiles[12287999] = 0x0789;
  ASSERT_TRUE(save_state((dir / "big.bin").c_str()));
  g_kv_host.world->field_index = 0;
  g_kv_host.world->tiles[12287999] = 0;
  testing::internal::CaptureStderr();
  const bool loaded = load_state((dir / "big.bin").c_str());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loaded) << said;
  EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
  EXPECT_EQ(g_kv_host.world->field_index, kKvWorldFieldSlotBytes);
  EXPECT_EQ(g_kv_host.world->tiles[12287999], 0x0789);
  EXPECT_EQ(KvWorldClass(g_kv_host.world), 5u);
  KvWorldReset(g_kv_host.world);
}

TEST(StateRoundTrip, StateFromFrame100LoadedAtFrame300ContinuesAsTheOriginalRunSlow) {
  kvtest::TempDir dir;
  const std::string path = dir / "slot.bin";
  std::vector<uint8_t> wram400;
  std::vector<uint32_t> picture400;
  {
    StateGame g;
    g.RunTo(100);
    ASSERT_TRUE(save_state(path.c_str()));
    g.RunTo(400);
    wram400.assign(g.wram->begin(), g.wram->end());
    picture400 = g.pixels;
  }
  StateGame g;
  g.RunTo(300);
  ASSERT_NE(std::vector<uint8_t>(g.wram->begin(), g.wram->end()), wram400);
  ASSERT_TRUE(load_state(path.c_str()));
  EXPECT_EQ(*g.host.frames, 100u);
  g.RunTo(400);
  EXPECT_TRUE(std::vector<uint8_t>(g.wram->begin(), g.wram->end()) == wram400) << "work RAM at frame 400";
  int differ = 0;
  for (size_t i = 0; i < picture400.size(); i++) differ += picture400[i] != g.pixels[i];
  EXPECT_EQ(differ, 0) << "pixels of frame 400 that differ";
  EXPECT_EQ(g.Ram(kvtest::kSgOamShadow), 0x78 + 60) << "the pad moved the sprite after the load as before";
}

// The older forms: each version is a prefix of the next with its own version number, and
// the headerless form is the machine chain, the CPU bytes and the frame counter.
TEST(StateRoundTrip, OlderFormsLoadWhatTheyHoldAndResetTheRest) {
  kvtest::TempDir dir;
  StateGame g;
  g.RunTo(60);
  g_kv_host.population.population = 4242;
  g_kv_host.population.active = 1;
  g.development.remaining = 3;
  g_kv_host.world->year = 2001;
  ASSERT_TRUE(save_state((dir / "v4.bin").c_str()));
  const std::vector<uint8_t> v4 = kvtest::ReadAll(dir / "v4.bin");
  const size_t chain = KvStateChainBytes();
  const size_t v1 = 16 + chain + 168, v2 = v1 + 44, v3 = v2 + 9680;
  const uint64_t frames = *g.host.frames, master = *g.host.master_cycles;
  g.RunTo(80);

  struct Form {
    const char *name;
    size_t bytes;
    uint32_t version;  // 0: headerless
  } forms[] = {{"v1", v1, 1}, {"v2", v2, 2}, {"v3", v3, 3}, {"headerless", chain + 36, 0}};
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> bytes;
    if (f.version) {
      bytes.assign(v4.begin(), v4.begin() + long(f.bytes));
      bytes[4] = uint8_t(f.version);
    } else {
      bytes.assign(v4.begin() + 16, v4.begin() + 16 + long(f.bytes));
    }
    kvtest::WriteBytes(dir / f.name, bytes);
    g_kv_host.world->year = 1;  // the running game's, to see what the load leaves
    g.development.remaining = 1;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load_state((dir / f.name).c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("old format") != std::string::npos, f.version == 0) << err;
    EXPECT_EQ(*g.host.frames, frames);
    if (f.version) {
      EXPECT_EQ(*g.host.master_cycles, master);
    }
    EXPECT_EQ(g.development.remaining, f.version >= 2 ? 3 : 0) << "reset unless the file holds it";
    KvPopulation imported{};
    KvPopulationImport(&imported, g.wram->data());
    EXPECT_EQ(g_kv_host.population.population, f.version >= 3 ? 4242u : imported.population);
    EXPECT_EQ(g_kv_host.world->year, 0u) << "no large world before version 4";
    g.RunTo(80);
  }
  ASSERT_TRUE(load_state((dir / "v4.bin").c_str()));
  EXPECT_EQ(g_kv_host.world->year, 2001u);
}

// Loading a state whose battery RAM differs from the current one leaves the battery RAM
// and its file as they are.
TEST(StateRoundTrip, LoadingNeverChangesTheBatteryRam) {
  kvtest::TempDir dir;
  StateGame g;
  Cart *cart = g.snes->cart;
  ASSERT_GT(cart->sramSize, 0u) << "the synthetic game has battery RAM";
  g.RunTo(30);
  std::memset(cart->sram, 0x11, cart->sramSize);
  const std::string srm = dir / "game.srm";
  ASSERT_TRUE(KvSram_Open(cart->sram, cart->sramSize, srm.c_str()));
  ASSERT_TRUE(save_state((dir / "s.bin").c_str()));
  std::memset(cart->sram, 0x22, cart->sramSize);
  KvSram_Flush();
  const std::vector<uint8_t> file = kvtest::ReadAll(srm);
  ASSERT_EQ(file.size(), cart->sramSize);
  ASSERT_TRUE(load_state((dir / "s.bin").c_str()));
  for (uint32_t i = 0; i < cart->sramSize; i++) ASSERT_EQ(cart->sram[i], 0x22) << i;
  for (int i = 0; i < 40; i++) KvSram_Tick();
  EXPECT_EQ(kvtest::ReadAll(srm), file);
  EXPECT_TRUE(KvSram_Stored());
  KvSram_Close();
}

}  // namespace

namespace {

// The hooks of the host modules built later: the VRAM patches come out for the saved
// machine only, the host reset runs once the file is known good and before anything of it
// is applied, and a refused file runs none of the load hooks.
struct HookLog {
  StateGame *g = nullptr;
  std::string calls;
  uint16_t frame_counter_at_reset = 0;
};

TEST(StateRoundTrip, HostHooksRunAroundTheBlocksAndNotOnARefusal) {
  kvtest::TempDir dir;
  StateGame g;
  g.RunTo(40);
  HookLog log;
  log.g = &g;
  KvStateHostHooks hooks{};
  hooks.user = &log;
  hooks.save_unpatch = [](void *u) {
    auto *l = static_cast<HookLog *>(u);
    l->calls += "unpatch ";
    l->g->snes->ppu->vram[100] = 0xAAAA;  // the game's own tile
  };
  hooks.save_repatch = [](void *u) {
    auto *l = static_cast<HookLog *>(u);
    l->calls += "repatch ";
    l->g->snes->ppu->vram[100] = 0xBBBB;  // the host's patch
  };
  hooks.load_reset = [](void *u) {
    auto *l = static_cast<HookLog *>(u);
    l->calls += "reset ";
    l->frame_counter_at_reset = uint16_t(l->g->Ram(kvtest::kSgFrameCounter) | l->g->Ram(kvtest::kSgFrameCounter + 1) << 8);
  };
  hooks.load_rederive = [](void *u) { static_cast<HookLog *>(u)->calls += "rederive "; };
  hooks.host_map_live = [](void *u) {
    static_cast<HookLog *>(u)->calls += "maplive ";
    return false;
  };
  hooks.load_finish = [](void *u) { static_cast<HookLog *>(u)->calls += "finish "; };
  KvStateSetHostHooks(KV_STATE_HOOKS_SHELL, &hooks);

  g.snes->ppu->vram[100] = 0xBBBB;
  ASSERT_TRUE(save_state((dir / "s.bin").c_str()));
  EXPECT_EQ(log.calls, "unpatch repatch ");
  EXPECT_EQ(g.snes->ppu->vram[100], 0xBBBB) << "the patch stays in the running picture";

  g.RunTo(60);
  const uint16_t running = uint16_t(g.Ram(kvtest::kSgFrameCounter) | g.Ram(kvtest::kSgFrameCounter + 1) << 8);
  std::vector<uint8_t> bad = kvtest::ReadAll(dir / "s.bin");
  bad[4] = 9;
  kvtest::WriteBytes(dir / "bad.bin", bad);
  log.calls.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_state((dir / "bad.bin").c_str()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.calls, "");

  ASSERT_TRUE(load_state((dir / "s.bin").c_str()));
  EXPECT_EQ(log.calls, "reset rederive maplive finish ");
  EXPECT_EQ(log.frame_counter_at_reset, running) << "the reset runs before the machine is loaded";
  EXPECT_EQ(g.snes->ppu->vram[100], 0xAAAA) << "the state holds the game's own tile";
  KvStateSetHostHooks(KV_STATE_HOOKS_SHELL, nullptr);
}

}  // namespace
