// City side files beside the battery save: slot choice, binding, upgrade on read, and
// keeping an unusable side file as "%s.bak" (an earlier one under the next free name) before it
// is overwritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/files/atomic_file.h"
#include "host/files/side_files.h"
#include "sim/storage/fnv.h"
#include "sim/world/world_codec.h"
#include "sim_test_util.h"
#include "support/scratch_dir.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

int g_flushes = 0;
void CountFlush() { ++g_flushes; }
std::vector<std::string> g_notices;
void Notice(const char *text) { g_notices.emplace_back(text); }

struct CitySideFiles : ::testing::Test {
  kvtest::TempDir scratch{"kv_side_"};
  fs::path dir;
  KvCitySideFiles files{};
  std::vector<uint8_t> sram = std::vector<uint8_t>(0x8000);
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  KvPopulation pop{};
  KvCitySideContext host{};

  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    dir = scratch.path();
    ASSERT_TRUE(KvCitySideFilesSetPaths(&files, (dir / "game.srm").c_str()));
    FillRandom(sram.data(), sram.size(), 5);
    sram[5] = sram[6] = 1;  // both city slots in use
    host = {true, sram.data(), uint32_t(sram.size()), CountFlush, wram.data(), -1, nullptr, &pop, Notice};
    g_flushes = 0;
    g_notices.clear();
  }

  void SaveSlot(uint16_t which) {  // $0423: 1 selects slot 0, anything else slot 1
    KvPut16(&wram[0x0423], which);
  }
  void LoadSlot(uint16_t which) { KvPut16(&wram[0x0421], which); }
  std::vector<uint8_t> Read(const std::string &path) {
    std::vector<uint8_t> out;
    EXPECT_EQ(KvReadFileBounded(path, 200000000, &out), KvReadStatus::Ok) << path;
    return out;
  }
  void Write(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
};

TEST(SideFilePaths, NamedAfterTheBatterySave) {
  KvCitySideFiles f{};
  ASSERT_TRUE(KvCitySideFilesSetPaths(&f, "saves/city.srm"));
  EXPECT_STREQ(f.population_path, "saves/city.srm.population");
  EXPECT_STREQ(f.world_path, "saves/city.srm.world");
  const std::string long_name(1090, 'a');  // ".population" no longer fits in 1,099 characters
  EXPECT_FALSE(KvCitySideFilesSetPaths(&f, long_name.c_str()));
  EXPECT_STREQ(f.population_path, "");
  EXPECT_STREQ(f.world_path, "");
  EXPECT_FALSE(KvCitySideFilesSetPaths(&f, nullptr));
}

TEST_F(CitySideFiles, PopulationSavedAndLoadedPerSlot) {
  pop.active = 1;
  pop.population = 123456789;
  pop.previous = 5;
  SaveSlot(2);  // slot 1
  population_saved_city(&files, &host, true);
  EXPECT_EQ(g_flushes, 1);
  std::vector<uint8_t> image = Read(files.population_path);
  ASSERT_EQ(image.size(), 19384u);
  EXPECT_EQ(KvGet64(&image[16]), KvFnv1a64(&sram[0x4000], 0x3FF0));
  EXPECT_FALSE(fs::exists(std::string(files.population_path) + ".bak"));

  pop = KvPopulation{};
  LoadSlot(2);
  population_saved_city(&files, &host, false);
  EXPECT_EQ(pop.population, 123456789u);
  EXPECT_EQ(KvGet32(&wram[0x0BA5]), 999999u);  // mirrored

  // A load in progress uses the remembered slot; slot 0 holds nothing, so the guest's own
  // figures come in.
  KvPut32(&wram[0x0BA5], 4321);
  host.loading_slot = 0;
  population_saved_city(&files, &host, false);
  EXPECT_EQ(pop.population, 4321u);

  // A battery slot that changed since the save no longer matches.
  host.loading_slot = -1;
  sram[0x5000] ^= 1;
  KvPut32(&wram[0x0BA5], 77);
  population_saved_city(&files, &host, false);
  EXPECT_EQ(pop.population, 77u);
}

TEST_F(CitySideFiles, NothingWrittenWhenTheSlotIsNotInUseOrSavingIsOff) {
  sram[5] = 0;
  SaveSlot(1);
  population_saved_city(&files, &host, true);
  KvWorld *w = FreshWorld(1);
  host.world = w;
  world_saved_city(&files, &host, true);
  EXPECT_FALSE(fs::exists(files.population_path));
  EXPECT_FALSE(fs::exists(files.world_path));

  sram[5] = 1;
  host.sram_active = false;  // battery saving off
  population_saved_city(&files, &host, true);
  world_saved_city(&files, &host, true);
  EXPECT_FALSE(fs::exists(files.population_path));
  EXPECT_FALSE(fs::exists(files.world_path));
  KvPut32(&wram[0x0BA5], 999);
  population_saved_city(&files, &host, false);  // loading takes the guest's counters
  EXPECT_EQ(pop.population, 999u);
  EXPECT_EQ(pop.active, 1);
}

// An unusable population file (one byte too long, foreign, newer) is ignored for loading
// and kept as .bak before the next save rewrites the side file whole.
TEST_F(CitySideFiles, UnusablePopulationFileKeptAsBackup) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> longer(19385, 0), foreign(19384, 0), newer(19384, 0);
  std::memcpy(longer.data(), "KVPCITY\x01", 8);
  std::memcpy(foreign.data(), "SOMETHIN", 8);
  std::memcpy(newer.data(), "KVPCITY\x02", 8);
  const Case cases[] = {{"longer", longer}, {"foreign", foreign}, {"newer", newer}, {"empty", {}}};
  const std::string bak = std::string(files.population_path) + ".bak";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bak);
    Write(files.population_path, c.bytes);
    KvPut32(&wram[0x0BA5], 31);
    population_saved_city(&files, &host, false);
    EXPECT_EQ(pop.population, 31u);
    EXPECT_FALSE(fs::exists(bak));  // loading never moves anything
    pop.population = 8;
    SaveSlot(1);
    population_saved_city(&files, &host, true);
    EXPECT_EQ(Read(bak), c.bytes);
    const std::vector<uint8_t> now = Read(files.population_path);
    EXPECT_TRUE(KvPopulationCitiesValid(now.data(), now.size()));
    // The rewritten file is usable: the next save keeps no backup.
    fs::remove(bak);
    population_saved_city(&files, &host, true);
    EXPECT_FALSE(fs::exists(bak));
  }
}

// A second and a third unusable file: the earlier backups move to the next free names, none
// is lost, and the line says where each went.
TEST_F(CitySideFiles, LaterUnusableFilesKeepTheEarlierBackups) {
  const std::string bak = std::string(files.population_path) + ".bak";
  SaveSlot(1);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    Write(files.population_path, std::vector<uint8_t>(size_t(round), uint8_t(round)));
    testing::internal::CaptureStderr();
    population_saved_city(&files, &host, true);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "population: kept the unusable " + std::string(files.population_path) + " as " + bak;
    EXPECT_EQ(err, round == 1 ? line + "\n" : line + "; the earlier backup is kept as " + bak + std::to_string(round) + "\n");
  }
  EXPECT_EQ(Read(bak), std::vector<uint8_t>(3, 3));
  EXPECT_EQ(Read(bak + "2"), std::vector<uint8_t>(1, 1));
  EXPECT_EQ(Read(bak + "3"), std::vector<uint8_t>(2, 2));
  EXPECT_TRUE(g_notices.empty());
}

// A side file cut short (or otherwise unusable) when a city loads: one line naming it and why,
// and the player told; a missing one is no fault and says nothing.
TEST_F(CitySideFiles, AnUnusableFileAtLoadIsToldWithItsReason) {
  host.world = FreshWorld(1);
  std::vector<uint8_t> head(40, 0);
  std::memcpy(head.data(), "KVWCITY\x05", 8);
  KvPut32(&head[12], 103436512);
  // What stands at the name besides a file's bytes: something that is no regular file.
  enum class Odd { None, Fifo, Folder, LinkToDevice };
  struct Case {
    const char *what;
    bool world;
    std::vector<uint8_t> bytes;  // empty: no file (or the odd thing)
    const char *why;             // "" for no line
    Odd odd = Odd::None;
  } cases[] = {
      {"population cut to 1 byte", false, {7}, "it is cut short (1 of 19384 bytes)"},
      {"world cut to 1 byte", true, {7}, "it is cut short (1 byte, less than a saved-cities head)"},
      {"world cut after its head", true, head, "it is cut short (40 of 103436512 bytes)"},
      {"no population file", false, {}, ""},
      {"no world file", true, {}, ""},
      {"a FIFO at the population name", false, {}, "it is not a regular file", Odd::Fifo},
      {"a FIFO at the world name", true, {}, "it is not a regular file", Odd::Fifo},
      {"a folder at the population name", false, {}, "it is not a regular file", Odd::Folder},
      {"a folder at the world name", true, {}, "it is not a regular file", Odd::Folder},
      {"a link to a device at the population name", false, {}, "it is not a regular file", Odd::LinkToDevice},
      {"a link to a device at the world name", true, {}, "it is not a regular file", Odd::LinkToDevice},
  };
  LoadSlot(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.world ? files.world_path : files.population_path;
    fs::remove_all(path);
    if (!c.bytes.empty()) Write(path, c.bytes);
    bool planted = true;
    if (c.odd == Odd::Fifo) planted = ::mkfifo(path.c_str(), 0600) == 0;
    if (c.odd == Odd::Folder) planted = fs::create_directory(path);
    if (c.odd == Odd::LinkToDevice) planted = ::symlink("/dev/null", path.c_str()) == 0;
    ASSERT_TRUE(planted);
    g_notices.clear();
    testing::internal::CaptureStderr();
    if (c.world)
      world_saved_city(&files, &host, false);
    else
      population_saved_city(&files, &host, false);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!*c.why) {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(g_notices.empty());
      continue;
    }
    const std::string line = std::string(c.world ? "world" : "population") + ": cannot use " + path + ": " + c.why + "; ";
    EXPECT_EQ(err.rfind(line, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(g_notices, std::vector<std::string>{"CITY FILE NOT LOADED - SEE LOG"});
    const fs::file_status st = fs::symlink_status(path);
    if (c.odd == Odd::None)
      EXPECT_EQ(Read(path), c.bytes) << "the file stays as it was";
    else
      EXPECT_TRUE(c.odd == Odd::Fifo       ? fs::is_fifo(st)
                  : c.odd == Odd::Folder ? fs::is_directory(st)
                                         : fs::is_symlink(st))
          << "what stood there stays as it was";
  }
  fs::remove_all(files.population_path);
  fs::remove_all(files.world_path);
}

TEST_F(CitySideFiles, WorldSavedLoadedAndViewLimitsSet) {
  KvWorld *w = FreshWorld(2);
  RandomiseWorld(w, 12);
  host.world = w;
  SaveSlot(1);
  world_saved_city(&files, &host, true);
  EXPECT_EQ(g_flushes, 1);
  ASSERT_EQ(fs::file_size(files.world_path), 103436512u);

  KvWorld *back = FreshSecondWorld(1);
  host.world = back;
  KvPut16(&wram[0x01D7], 1);  // HUD shown
  LoadSlot(1);
  testing::internal::CaptureStderr();
  world_saved_city(&files, &host, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "world: loaded city slot 1 (480x400)\n");
  EXPECT_TRUE(SameWorld(w, back));
  EXPECT_EQ(KvGet16(&wram[0x01C5]), 455);
  EXPECT_EQ(KvGet16(&wram[0x01C9]), 378);

  // The other slot holds nothing: nothing printed, the limits stay.
  KvPut16(&wram[0x01C5], 1);
  LoadSlot(0);
  testing::internal::CaptureStderr();
  world_saved_city(&files, &host, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(KvGet16(&wram[0x01C5]), 1);
}

TEST_F(CitySideFiles, OlderWorldFileUpgradedAndNewerKeptAsBackup) {
  // A version-2 file with slot 0 present, bound to the battery save.
  const uint32_t s = KvWorldEncodedVersionSize(2);
  std::vector<uint8_t> old(2 * (size_t(s) + 16) + 24, 0);
  std::memcpy(old.data(), "KVWCITY\x02", 8);
  KvPut32(&old[8], s);
  KvPut32(&old[12], uint32_t(old.size()));
  KvPut32(&old[16], 2);
  uint8_t *slot = &old[24];
  KvPut32(slot, KvFnv1a32(&sram[0x10], 0x3FF0));
  slot[4] = 1;
  uint8_t *img = slot + 16;
  std::memcpy(img, "KVWORLD\x02", 8);
  KvPut16(img + 8, 240);
  KvPut16(img + 10, 200);
  img[12] = 1;
  KvPut32(img + 16, 0xFFFFFFFF);
  KvPut32(img + 20, s);
  KvPut32(img + 24, 19);
  for (int i = 28; i < 40; ++i) img[i] = 0xFF;
  KvPut16(img + 48 + 2 * 7, 0x1234);  // tile 7
  KvPut64(slot + 8, KvFnv1a64(img, s));
  Write(files.world_path, old);

  KvWorld *w = FreshWorld(1);
  host.world = w;
  LoadSlot(1);
  testing::internal::CaptureStderr();
  world_saved_city(&files, &host, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "world: loaded city slot 1 (240x200)\n");
  EXPECT_EQ(w->tiles[7], 0x1234);
  EXPECT_EQ(KvGet16(&wram[0x01C5]), 210);  // no HUD
  EXPECT_EQ(KvGet16(&wram[0x01C9]), 174);

  // The next save rewrites it in the current version; a usable older file needs no backup.
  SaveSlot(2);
  world_saved_city(&files, &host, true);
  const std::string bak = std::string(files.world_path) + ".bak";
  EXPECT_FALSE(fs::exists(bak));
  std::vector<uint8_t> now = Read(files.world_path);
  ASSERT_TRUE(KvWorldCitiesValid(now.data(), now.size()));
  KvWorld *back = FreshSecondWorld(1);
  ASSERT_TRUE(KvWorldCityLoad(back, now.data(), now.size(), sram.data(), 0));  // slot 0 kept
  EXPECT_EQ(back->tiles[7], 0x1234);
  ASSERT_TRUE(KvWorldCityLoad(back, now.data(), now.size(), sram.data(), 1));  // slot 1 saved

  // A file of a newer version is not understood: loading ignores it, saving keeps it first.
  now[7] = 11;
  Write(files.world_path, now);
  testing::internal::CaptureStderr();
  world_saved_city(&files, &host, true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kept the unusable"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  ASSERT_TRUE(fs::exists(bak));
  EXPECT_EQ(fs::file_size(bak), 103436512u);
  std::vector<uint8_t> fresh = Read(files.world_path);
  EXPECT_TRUE(KvWorldCitiesValid(fresh.data(), fresh.size()));
  EXPECT_FALSE(KvWorldCityLoad(back, fresh.data(), fresh.size(), sram.data(), 0));  // the fresh file lost slot 0
}

// A side file that cannot be written is told to the player, not only logged, once until it can
// be written again: here a folder stands where the file should go.
TEST_F(CitySideFiles, AFileThatWasNotWrittenIsToldToThePlayer) {
  pop.active = 1;
  pop.population = 5000;
  host.world = FreshWorld(1);
  SaveSlot(1);
  // Each side file's failure is told on its own, once.
  const struct {
    const char *tag;
    std::string path;
    void (*save)(KvCitySideFiles *, const KvCitySideContext *, bool);
  } kinds[] = {{"population", files.population_path, population_saved_city},
               {"world", files.world_path, world_saved_city}};
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.tag);
    g_notices.clear();
    k.save(&files, &host, true);
    EXPECT_TRUE(g_notices.empty()) << "a good save says nothing";
    fs::remove(k.path);
    fs::create_directory(k.path);
    testing::internal::CaptureStderr();
    k.save(&files, &host, true);
    const std::string err = testing::internal::GetCapturedStderr();
    // The line says why: a folder is not a file the save may take the place of.
    EXPECT_NE(err.find(std::string(k.tag) + ": could not save " + k.path + ": it is not a regular file"),
              std::string::npos)
        << err;
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0], "CITY FILE NOT SAVED - SEE LOG");

    // Said once: the next failing saves add neither a line nor a notice; the first save that
    // works says so once, and a later failure is told again.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) k.save(&files, &host, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_notices.size(), 1u);
    fs::remove(k.path);
    testing::internal::CaptureStderr();
    k.save(&files, &host, true);
    k.save(&files, &host, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(k.tag) + ": saved " + k.path + " again\n");
    fs::remove(k.path);
    fs::create_directory(k.path);
    testing::internal::CaptureStderr();
    k.save(&files, &host, true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(std::string(k.tag) + ": could not save"), std::string::npos);
    EXPECT_EQ(g_notices.size(), 2u);
    fs::remove(k.path);
  }
}

}  // namespace
