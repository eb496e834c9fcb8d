// The patched-ROM cache prepared on PLAY and the MSU-1 patched copy.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_patch_cache.h"
#include "launcher/file_util.h"
#include "launcher/launcher_model.h"
#include "setup_testfs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lbtest::TempDir;

std::string Sha1(const Bytes &b) {
  // Forty hex digits for the 20-byte digest plus the terminator, which the conversion to
  // std::string on return depends on.
  char hex[41];
  uint8_t digest[20];
  virerura_sha1_compute(b.data(), b.size(), digest);
  virerura_sha1_hex(digest, hex);
  return hex;
}

// Byte i is the low eight bits of i ^ 0x5A, so the pattern repeats every 256 bytes. Offsets 0x10
// and 0x11 hold 0x4A and 0x4B, which differ from the two bytes the patch writes, so an image left
// unpatched can never compare equal to Patched().
Bytes Rom() {
  Bytes b(4096);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i ^ 0x5A);
  return b;
}

// "PATCH", one record writing 0xC0 0xDE at 0x10, "EOF".
Bytes IpsPatch() {
  // An IPS record is a three-byte big-endian offset (0, 0, 0x10), a two-byte big-endian length (0,
  // 2) and then that many data bytes.
  return Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 0x10, 0, 2, 0xC0, 0xDE, 'E', 'O', 'F'};
}

// The expected image is built by hand rather than with the launcher's patch code, so the tests
// have an independent reference. The record lies inside the ROM, so the length stays 4096.
Bytes Patched() {
  Bytes b = Rom();
  b[0x10] = 0xC0;
  b[0x11] = 0xDE;
  return b;
}

// A model that is ready for PLAY: a ROM marked as verified, a patch selected and an empty cache
// folder on disk. Tests then change one thing and call launcher_model_prepare_rom_patch. The model
// is given cache_dir.c_str(), so that string must stay alive and unchanged while the model uses
// it.
struct Fixture {
  TempDir dir;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  std::string cache_dir;
  std::string rom_path;
  std::string patch_path;

  // The suffix changes only how the model spells the cache folder. The folder created on disk is
  // the same for both spellings.
  explicit Fixture(const char *cache_suffix = "/cache/") {
    *m = LauncherModel{};
    cache_dir = dir.path() + cache_suffix;
    ::mkdir((dir.path() + "/cache").c_str(), 0755);
    rom_path = dir / "city.sfc";
    patch_path = dir / "fix.ips";
    lbtest::WriteBytes(rom_path, Rom());
    lbtest::WriteBytes(patch_path, IpsPatch());
    // This has to come before the patch is selected at the end, because
    // launcher_model_set_rom_patch does nothing while patches are unsupported.
    m->rom_patch_supported = 1;
    m->patch_cache_dir = cache_dir.c_str();
    m->rom_loaded = 1;
    copy_str(m->rom_path, sizeof m->rom_path, rom_path.c_str());
    // The ROM fields are filled in directly, without hashing the file on disk. A test that
    // rewrites the ROM file therefore keeps this digest and has to supply an image that still fits
    // it.
    copy_str(m->rom_sha1, sizeof m->rom_sha1, Sha1(Rom()).c_str());
    // Both flags are needed for the ROM to count as verified; the failure table below clears each
    // in turn and gets the same refusal.
    m->has_expected_crc32 = 1;
    m->crc32_match = 1;
    launcher_model_set_rom_patch(m.get(), patch_path.c_str());
  }
  // The name joins the digests of the source ROM and the patch, so changing either gives a
  // different cache file. With the default extension it is 40 + 1 + 40 + 4 = 85 characters long.
  std::string CacheName(const char *ext = ".sfc") const {
    return dir.path() + "/cache/" + Sha1(Rom()) + "-" + Sha1(IpsPatch()) + ext;
  }
};

TEST(PatchCache, PreparesCacheFileThroughTemporaryAndRename) {
  for (const char *suffix : {"/cache/", "/cache"}) {
    Fixture f(suffix);
    ASSERT_EQ(f.m->settings.rom_patch_enabled, 1);
    ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1) << f.m->rom_patch_status;
    const std::string name = f.CacheName();
    // Index 6 is the closing slash of "/cache/" but the terminator of "/cache", so a separator is
    // expected only where the folder was given without one.
    EXPECT_STREQ(f.m->patched_rom_path, (f.cache_dir + (suffix[6] ? "" : "/") + Sha1(Rom()) + "-" +
                                         Sha1(IpsPatch()) + ".sfc").c_str());
    EXPECT_EQ(lbtest::ReadBytes(name), Patched());
    EXPECT_STREQ(f.m->patched_rom_sha1, Sha1(Patched()).c_str());
    EXPECT_STREQ(f.m->settings.rom_patch_output_sha1, Sha1(Patched()).c_str());
    char crc[9];
    Bytes p = Patched();
    // The zero padding matters: a CRC with leading zeros must still give eight digits to match the
    // stored text.
    std::snprintf(crc, sizeof crc, "%08x", unsigned(crc32(0L, p.data(), uInt(p.size()))));
    EXPECT_STREQ(f.m->settings.rom_patch_output_crc32, crc);
    // The source path names the ROM the user chose, not the cache file made from it.
    EXPECT_STREQ(f.m->settings.rom_patch_source_path, f.rom_path.c_str());
    EXPECT_STREQ(f.m->rom_patch_status, "Patch prepared and checksum-verified.");
    // A second PLAY replaces the same file; no temporary file is left behind.
    ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
    EXPECT_EQ(TempDir::List(f.dir.path() + "/cache").size(), 1u);
  }
}

TEST(PatchCache, ACopierHeaderIsLeftOutAsTheRomCheckLeavesItOut) {
  // The digests are those of the image after the 512-byte header; the patch is laid on that
  // image and the cache file holds the patched image alone.
  Fixture f;
  // The file grows to 4608 bytes while the digest in the model stays that of the bare 4096. If the
  // header were kept, offset 0x10 of the patch would land inside it and the output would be 512
  // bytes too long.
  Bytes headered(512, 0x11);
  const Bytes rom = Rom();
  headered.insert(headered.end(), rom.begin(), rom.end());
  lbtest::WriteBytes(f.rom_path, headered);
  ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1) << f.m->rom_patch_status;
  EXPECT_EQ(lbtest::ReadBytes(f.CacheName()), Patched());
  EXPECT_STREQ(f.m->patched_rom_sha1, Sha1(Patched()).c_str());
}

TEST(PatchCache, FailuresLeaveAMessageAndNoFile) {
  // Each setup spoils one condition of a working fixture. The setups are plain function pointers,
  // so the lambdas cannot capture anything.
  struct Case {
    const char *what;
    void (*setup)(Fixture &);
    const char *status;
  };
  const Case cases[] = {
      {"crc mismatch", [](Fixture &f) { f.m->crc32_match = 0; },
       "The source ROM must verify before applying a patch."},
      {"no digests", [](Fixture &f) { f.m->has_expected_crc32 = 0; },
       "The source ROM must verify before applying a patch."},
      {"sha1 list unmatched", [](Fixture &f) { f.m->sha1_count = 1; },
       "The source ROM must verify before applying a patch."},
      {"no rom sha1", [](Fixture &f) { f.m->rom_sha1[0] = '\0'; },
       "The source ROM must verify before applying a patch."},
      {"no cache dir", [](Fixture &f) { f.m->patch_cache_dir = ""; },
       "Patch file or cache directory is unavailable."},
      {"patch missing", [](Fixture &f) { std::remove(f.patch_path.c_str()); },
       "Could not read the source ROM or patch file."},
      {"patch is a folder", [](Fixture &f) { ::mkdir((f.dir / "p.ips").c_str(), 0755);
         // Selecting the folder succeeds; the failure comes only when PLAY reads it, with the same
         // message as for a missing file.
         launcher_model_set_rom_patch(f.m.get(), (f.dir / "p.ips").c_str()); },
       "Could not read the source ROM or patch file."},
      {"bad patch", [](Fixture &f) { lbtest::WriteText(f.patch_path, "PATCH\x01"); },
       "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"upper-case expected sha1", [](Fixture &f) {
         // Static, because the model keeps using the text after the lambda has returned.
         static std::string upper;
         upper = Sha1(Patched());
         // The digits are right and only their case differs, yet the patch is refused: this
         // comparison is case-sensitive, unlike the match against the list of accepted ROM SHA-1
         // values.
         for (char &c : upper) c = char(std::toupper((unsigned char)c));
         f.m->expected_patched_sha1 = upper.c_str(); },
       "This executable was built for a different patch release."},
      {"cache folder missing", [](Fixture &f) {
         static std::string gone;
         // This folder is never created. Preparing does not create it either, so the run gets
         // through patching and fails at the write.
         gone = f.dir / "nowhere";
         f.m->patch_cache_dir = gone.c_str(); },
       "Could not write the patched-ROM cache."},
      {"cache path too long", [](Fixture &f) {
         static std::string deep;
         // The folder name, a slash and the 85-character file name already make 566 characters
         // before the temporary folder is added. The folder does not exist either, but the length
         // is reported first.
         deep = f.dir.path() + "/" + std::string(480, 'd');
         f.m->patch_cache_dir = deep.c_str(); },
       "The patched-ROM cache path is too long."},
  };
  for (const Case &c : cases) {
    Fixture f;
    c.setup(f);
    // A marker value shows that a failed run leaves the field untouched, neither cleared nor set
    // to a file that was not written.
    copy_str(f.m->patched_rom_path, sizeof f.m->patched_rom_path, "earlier");
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0) << c.what;
    EXPECT_STREQ(f.m->rom_patch_status, c.status) << c.what;
    EXPECT_STREQ(f.m->patched_rom_path, "earlier") << c.what;
    EXPECT_TRUE(TempDir::List(f.dir.path() + "/cache").empty()) << c.what;
  }
  // The CRC of the patched image stays when the cache cannot be written.
  Fixture f;
  const std::string gone = f.dir / "nowhere";
  f.m->patch_cache_dir = gone.c_str();
  EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
  EXPECT_EQ(std::strlen(f.m->settings.rom_patch_output_crc32), 8u);
}

TEST(PatchCache, NoPatchInEffectPassesThePlainRom) {
  Fixture f;
  launcher_model_toggle_rom_patch(f.m.get());  // off
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 0);
  // A digest left from an earlier patched run must not survive a run without a patch, or the
  // settings would describe an image that is not in use.
  copy_str(f.m->settings.rom_patch_output_sha1, 41, "stale");
  EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
  EXPECT_STREQ(f.m->settings.rom_patch_source_path, f.rom_path.c_str());
  EXPECT_STREQ(f.m->settings.rom_patch_output_sha1, "");
  EXPECT_STREQ(f.m->patched_rom_path, "");
  EXPECT_TRUE(TempDir::List(f.dir.path() + "/cache").empty());
  // A return of 1 means that PLAY may go on, not that a patch was applied, so a null model also
  // gives 1.
  EXPECT_EQ(launcher_model_prepare_rom_patch(nullptr), 1);

  // Unsupported: setters and toggle do nothing, prepare passes the ROM through.
  Fixture g;
  g.m->rom_patch_supported = 0;
  launcher_model_set_rom_patch(g.m.get(), "");
  // The empty path was ignored, so the fixture's patch is still selected when prepare runs, and it
  // is the missing support alone that lets the plain ROM through.
  EXPECT_STREQ(g.m->settings.rom_patch_path, g.patch_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(g.m.get()), 1);
  // Clearing works even while patches are unsupported, so a stored selection can still be removed.
  launcher_model_clear_rom_patch(g.m.get());
  EXPECT_STREQ(g.m->settings.rom_patch_path, "");
  EXPECT_EQ(g.m->settings.rom_patch_enabled, 0);
}

TEST(PatchCache, ToggleWithoutFileAsksForOne) {
  Fixture f;
  launcher_model_clear_rom_patch(f.m.get());
  launcher_model_toggle_rom_patch(f.m.get());
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(f.m->rom_patch_status, "Select a patch file first.");
  // Selecting a file clears the message and also switches the patch on, which is why the next
  // toggle turns it off and the one after turns it on again.
  launcher_model_set_rom_patch(f.m.get(), f.patch_path.c_str());
  EXPECT_STREQ(f.m->rom_patch_status, "");
  launcher_model_toggle_rom_patch(f.m.get());
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 0);
  launcher_model_toggle_rom_patch(f.m.get());
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 1);
}

TEST(PatchCache, PathExtensionAndMsu1TargetNames) {
  // The dot must come after the last separator, and both slash kinds count as separators. Twelve
  // characters including the dot are kept, as in ".abcdefghijk"; thirteen fall back to ".rom".
  // Letter case is preserved.
  struct {
    const char *path;
    const char *ext;
  } ext_cases[] = {{"/roms/city.sfc", ".sfc"},        {"/roms/city", ".rom"},
                   {"/roms.v2/city", ".rom"},         {"C:\\roms\\city.SMC", ".SMC"},
                   {"/r/city.abcdefghijkl", ".rom"},  {"/r/city.abcdefghijk", ".abcdefghijk"},
                   {nullptr, ".rom"}};
  for (const auto &c : ext_cases) EXPECT_STREQ(lm_path_extension(c.path), c.ext) << (c.path ? c.path : "null");

  // The tag goes in front of the last dot of the file name, or at the end when the name has none.
  // A dot in a folder name does not count.
  struct {
    const char *rom;
    const char *target;
  } msu_cases[] = {{"/roms/city.us.sfc", "/roms/city.us.msu1.sfc"},
                   {"/roms/city", "/roms/city.msu1"},
                   {"/ro.ms/city", "/ro.ms/city.msu1"}};
  for (const auto &c : msu_cases) {
    char out[600];
    lm_msu1_target_path(c.rom, out);
    EXPECT_STREQ(out, c.target);
  }
}

TEST(PatchCache, CacheExtensionFallsBackToRom) {
  Fixture f;
  const std::string bare = f.dir / "city";
  // The same bytes as city.sfc, so the digest in the model still holds and only the extension of
  // the cache name changes.
  lbtest::WriteBytes(bare, Rom());
  copy_str(f.m->rom_path, sizeof f.m->rom_path, bare.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
  EXPECT_EQ(lbtest::ReadBytes(f.CacheName(".rom")), Patched());
}

TEST(PatchCache, Msu1PatchWritesCopyAndSwitchesRom) {
  Fixture f;
  f.m->msu1_patch_supported = 1;
  f.m->msu1_patch_path = f.patch_path.c_str();
  f.m->msu1_patch_pending = 1;
  launcher_model_apply_msu1_patch(f.m.get());
  // The copy is written beside the ROM and not in the cache folder.
  const std::string target = f.dir / "city.msu1.sfc";
  EXPECT_EQ(lbtest::ReadBytes(target), Patched());
  EXPECT_EQ(f.m->msu1_patch_applied, 1);
  EXPECT_EQ(std::string(f.m->rom_path), target);  // the patched copy is now the ROM

  // A bad patch leaves the ROM choice alone.
  Fixture g;
  g.m->msu1_patch_path = g.patch_path.c_str();
  g.m->msu1_patch_pending = 1;
  lbtest::WriteText(g.patch_path, "BPS1xxxxxxxxxxxxxxxxxxxxxx");
  launcher_model_apply_msu1_patch(g.m.get());
  EXPECT_EQ(std::string(g.m->rom_path), g.rom_path);
  EXPECT_EQ(g.m->msu1_patch_applied, 0);
  EXPECT_FALSE(lbtest::Exists(g.dir / "city.msu1.sfc"));

  // Skip hides the offer for this ROM choice.
  launcher_model_skip_msu1_patch(g.m.get());
  EXPECT_EQ(g.m->msu1_patch_pending, 0);
  // Skipping sets the applied flag although no copy was written, so the flag means that the offer
  // is settled and says nothing about a file on disk.
  EXPECT_EQ(g.m->msu1_patch_applied, 1);
  launcher_model_apply_msu1_patch(g.m.get());
  EXPECT_EQ(std::string(g.m->rom_path), g.rom_path);
}

TEST(PatchCache, WholeFileReadIsCapped) {
  TempDir dir;
  const std::string big = dir / "big.bin";
  std::FILE *fp = std::fopen(big.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  // A sparse file one byte over the cap.
  ASSERT_EQ(std::fseek(fp, long(LM_READ_WHOLE_FILE_MAX), SEEK_SET), 0);
  std::fputc(0, fp);
  std::fclose(fp);
  using launcher::ReadStatus;
  std::vector<uint8_t> data;
  uint64_t size = 0;
  EXPECT_EQ(launcher::ReadWholeFile(big.c_str(), LM_READ_WHOLE_FILE_MAX, &data, &size), ReadStatus::Refused);
  // The size is reported even when the read is refused, while the buffer stays empty.
  EXPECT_EQ(size, LM_READ_WHOLE_FILE_MAX + 1);
  EXPECT_TRUE(data.empty());
  const std::string empty = dir / "empty.bin";
  lbtest::WriteText(empty, "");
  // An empty file is a successful read of zero bytes, distinct from a missing or refused one.
  ASSERT_EQ(launcher::ReadWholeFile(empty.c_str(), LM_READ_WHOLE_FILE_MAX, &data, &size), ReadStatus::Ok);
  EXPECT_EQ(size, 0u);
  // The size argument may be left out. A folder is refused, whereas a path that does not exist is
  // missing, so callers can tell the two apart.
  EXPECT_EQ(launcher::ReadWholeFile(dir.path().c_str(), LM_READ_WHOLE_FILE_MAX, &data), ReadStatus::Refused);
  EXPECT_EQ(launcher::ReadWholeFile((dir / "none").c_str(), LM_READ_WHOLE_FILE_MAX, &data), ReadStatus::Missing);
}

}  // namespace
