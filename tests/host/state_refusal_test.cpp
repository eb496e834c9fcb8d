// Files a load must refuse, and a save that cannot be written: the running game (and the
// old slot file) stay exactly as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "host/menus/settings_menu.h"
#include "sim/world/world_codec.h"
#include "state_support.h"
#include "temp_files.h"

using kvtest::StateGame;

namespace {

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(StateRefusal, DamagedForeignAndOddSizedFilesChangeNothing) {
  kvtest::TempDir dir;
  StateGame g;
  g.RunTo(50);
  g_kv_host.world->year = 1990;
  g_kv_host.world->tiles[5] = 0x0155;
  g_kv_host.population.population = 77;
  ASSERT_TRUE(save_state((dir / "good.bin").c_str()));
  const std::vector<uint8_t> good = kvtest::ReadAll(dir / "good.bin");
  const size_t chain = KvStateChainBytes();
  const size_t tail = 16 + chain;                // CPU bytes
  const size_t hdma = tail + 28 + 8 + 44 + 8;    // host HDMA block
  const size_t dev = hdma + 80;                  // u32 40, then the record
  const size_t pop = dev + 44;
  const size_t world = pop + 9680;
  ASSERT_EQ(good.size(), world + KvWorldEncodedSize());
  const size_t ppu_tag = size_t(std::search(good.begin() + 16, good.begin() + long(tail), "PPU0", "PPU0" + 4) - good.begin());
  ASSERT_LT(ppu_tag, tail);
  const size_t wram_port = tail - 7 - 4;  // before the joypad serial bytes

  // The game moves on, so that a load of `good` would be visible.
  g.RunTo(70);
  g_kv_host.world->year = 1234;
  g_kv_host.world->tiles[5] = 0x0077;
  g_kv_host.population.population = 5;
  kvtest::GameBytes(g);
  const std::vector<uint8_t> before = kvtest::GameBytes(g);

  using Edit = std::function<void(std::vector<uint8_t> &)>;
  const struct Case {
    const char *name;
    Edit edit;
    const char *line;  // expected in the diagnostic
  } cases[] = {
      {"empty", [](auto &b) { b.clear(); }, "not a save state"},
      {"header only", [](auto &b) { b.resize(16); }, "its blocks take"},
      {"cut in the machine chain", [&](auto &b) { b.resize(16 + chain / 2); }, "its blocks take"},
      {"cut in the population", [&](auto &b) { b.resize(pop + 100); }, "its blocks take"},
      {"cut in the world", [&](auto &b) { b.resize(b.size() - 1); }, "its blocks take"},
      {"one byte too many", [](auto &b) { b.push_back(0); }, "more than any state"},
      {"version 3 with one byte too many", [&](auto &b) {
         b[4] = 3;
         b.resize(world + 1);
       },
       "its blocks take"},
      {"far too large", [](auto &b) { b.resize(b.size() + 4096); }, "more than any state"},
      {"version 5", [](auto &b) { b[4] = 5; }, "another layout (version 5, 44 latch bytes, 80 HDMA bytes)"},
      {"version 0", [](auto &b) { b[4] = 0; }, "another layout (version 0"},
      {"43 latch bytes", [](auto &b) { b[8] = 43; }, "another layout"},
      {"81 HDMA bytes", [](auto &b) { b[12] = 81; }, "another layout"},
      {"PPU block tag flipped", [&](auto &b) { b[ppu_tag + 3] ^= 1; }, "machine blocks"},
      {"WRAM port beyond 17 bits", [&](auto &b) { Put32(b, wram_port, 0x20000); }, "machine blocks"},
      {"development size 41", [&](auto &b) { b[dev] = 41; }, "development block"},
      {"51 repeats", [&](auto &b) { Put32(b, dev + 4 + 16, 51); }, "development block"},
      {"negative repeats", [&](auto &b) { Put32(b, dev + 4 + 16, 0xFFFFFFFF); }, "development block"},
      {"population magic flipped", [&](auto &b) { b[pop] ^= 0x20; }, "population block"},
      {"population ring position", [&](auto &b) { Put32(b, pop + 56, 1200); }, "population block"},
      {"world magic flipped", [&](auto &b) { b[world + 1] ^= 0x01; }, "large-world block"},
      {"world size 47", [&](auto &b) { Put32(b, world + 20, 47); }, "48 to"},
      {"world larger than any image", [&](auto &b) { Put32(b, world + 20, KvWorldEncodedSize() + 1); }, "48 to"},
      {"world size class 7", [&](auto &b) { b[world + 13] = 7; }, "large-world block"},
      {"world image of another size", [&](auto &b) { Put32(b, world + 20, KvWorldEncodedSize() - 8); },
       "its blocks take"},
      {"cartridge image", [](auto &b) { b = kvtest::SyntheticGameImage(); }, "not a save state"},
      {"headerless plus one byte", [&](auto &b) { b.assign(b.begin() + 16, b.begin() + long(tail + 36 + 1)); },
       "not a save state"},
      {"noise", [](auto &b) {
         std::mt19937 rng(7);
         b.resize(100000);
         for (auto &x : b) x = uint8_t(rng());
       },
       "not a save state"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    const std::string path = dir / "bad.bin";
    kvtest::WriteBytes(path, bytes);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_state(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_NE(err.find("state: "), std::string::npos) << err;
    EXPECT_TRUE(kvtest::GameBytes(g) == before) << "the running game changed";
  }
  // A missing file: false, and the one line says why.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_state((dir / "none.bin").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "state: " + (dir / "none.bin") + " cannot be opened (No such file or directory); nothing was loaded\n");
  EXPECT_TRUE(kvtest::GameBytes(g) == before);
  // A directory is not a state either.
  EXPECT_FALSE(load_state(dir.path().c_str()));

  // The game still runs on as if nothing had happened, and the good file still loads.
  g.RunTo(75);
  ASSERT_TRUE(load_state((dir / "good.bin").c_str()));
  EXPECT_EQ(*g.host.frames, 50u);
  EXPECT_EQ(g_kv_host.world->year, 1990u);
  EXPECT_EQ(g_kv_host.world->tiles[5], 0x0155);
  EXPECT_EQ(g_kv_host.population.population, 77u);
}

// Values inside a state that select table entries or flags are reduced to what the engines
// can use, not taken as they come.
TEST(StateRefusal, IndicesAndModesAreMaskedAfterReading) {
  kvtest::TempDir dir;
  StateGame g;
  g.RunTo(20);
  ASSERT_TRUE(save_state((dir / "s.bin").c_str()));
  std::vector<uint8_t> b = kvtest::ReadAll(dir / "s.bin");
  const size_t hdma = 16 + KvStateChainBytes() + 28 + 8 + 44 + 8;
  const size_t dev = hdma + 80 + 4;
  for (int ch = 0; ch < 8; ch++) {
    b[hdma + size_t(ch) * 10 + 0] = 0xFF;  // active
    b[hdma + size_t(ch) * 10 + 5] = 0xFF;  // control
  }
  b[dev + 20] = 0xFE;  // repeating flag
  kvtest::WriteBytes(dir / "s.bin", b);
  ASSERT_TRUE(load_state((dir / "s.bin").c_str()));
  for (const KvHostHdmaChannel &c : g.host.hdma.channel) {
    EXPECT_LE(c.active, 1);
    EXPECT_EQ(c.control & ~0x47, 0);
  }
  EXPECT_EQ(g.development.repeating, 0);
  g.RunTo(30);  // and the engines run with them
}

// A save that cannot be written leaves the slot's previous state byte for byte.
TEST(StateRefusal, FailedSaveKeepsTheOldSlotFile) {
  kvtest::TempDir dir;
  StateGame g;
  g.RunTo(10);
  const std::string slot = dir / "savestate_1.bin";
  ASSERT_TRUE(save_state(slot.c_str()));
  const std::vector<uint8_t> old = kvtest::ReadAll(slot);
  g.RunTo(20);

  // The temporary file cannot be created: a slot file whose name leaves no room for the
  // temporary file's longer name beside it (names are limited to 255 bytes).
  const std::string long_slot = dir / (std::string(250, 's') + ".bin");
  kvtest::WriteBytes(long_slot, old);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(save_state(long_slot.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("the previous file is kept"), std::string::npos);
  EXPECT_TRUE(kvtest::ReadAll(long_slot) == old);

  // The directory cannot be written (not testable as root, who may write anywhere).
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_state(slot.c_str()));
    testing::internal::GetCapturedStderr();
    chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(kvtest::ReadAll(slot) == old);
  }
  // A directory that does not exist: no previous file to keep, and the line does not claim one.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(save_state((dir / "no/such/dir.bin").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "state: " + (dir / "no/such/dir.bin") +
                " was not written (cannot create the temporary file: No such file or directory)\n");
  // And the old slot still loads to the frame it was saved at.
  ASSERT_TRUE(load_state(slot.c_str()));
  EXPECT_EQ(*g.host.frames, 10u);
}

// The settings menu's slot: a refused or missing file gets the state's one line with its
// reason, and nothing after it that says otherwise.
TEST(StateRefusal, MenuSlotFailuresSayWhyOnce) {
  kvtest::TempDir dir;
  kvtest::ScopedChdir cd(dir.path());
  StateGame g;
  g.RunTo(5);
  auto load_line = [] {
    testing::internal::CaptureStderr();
    menu_action_load_slot1(0, 0);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(load_line(), "state: savestate_1.bin cannot be opened (No such file or directory); nothing was loaded\n");
  ASSERT_TRUE(save_state("savestate_1.bin"));
  std::vector<uint8_t> cut = kvtest::ReadAll(dir / "savestate_1.bin");
  cut.resize(1000000);
  kvtest::WriteBytes(dir / "savestate_1.bin", cut);
  const std::string line = load_line();
  EXPECT_EQ(line.rfind("state: savestate_1.bin is 1000000 bytes, but its blocks take ", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("; nothing was loaded\n"), std::string::npos) << line;
}

}  // namespace
