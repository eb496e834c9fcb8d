// Password record/text and the battery save's import and clear.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_password.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// Checks how a password is stored, as a binary record inside the save or as a line of text, and
// how a battery save is imported or cleared behind a backup. Each test gets a fresh model and a
// temporary folder, with the record path already pointing at a save that does not exist yet.
// Commit writes and reload reads, and both leave their result in password_text, which is empty
// when nothing valid was found. Import and clear work on save_path instead, and they must leave
// the save alone if its backup cannot be made.
struct PasswordTest : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  std::string save;
  void SetUp() override {
    *m = LauncherModel{};
    save = dir / "game.sav";
    // The model gets a pointer into this string, so save must not be reassigned while the model
    // uses it.
    m->password_record_path = save.c_str();
  }
};

// Check byte computed here from its definition, independently of the module.
uint8_t Check(const std::vector<uint8_t> &d) {
  // Worked step for a first digit of 1: 0x5A is 90, 90 * 33 = 2970, which is 154 modulo 256, and
  // 154 ^ 1 = 155 (0x9B).
  int h = 0x5A;
  for (uint8_t x : d) h = ((h * 33) % 256) ^ x;
  return uint8_t(h);
}

TEST_F(PasswordTest, RecordIntoMissingFile) {
  // Hyphens, spaces, tabs and the line end are skipped, which leaves exactly twelve digits.
  launcher_model_password_commit(m.get(), " 1234-5678 \t1234\r\n");
  const std::vector<uint8_t> file = lbtest::ReadBytes(save);
  ASSERT_EQ(file.size(), 2048u);
  const std::vector<uint8_t> digits = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
  // The record is 22 bytes: an 8-byte tag ending in zero, version 1, twelve digits stored as
  // values rather than characters, and the check byte.
  std::vector<uint8_t> want = {'Q', 'D', 'T', 'P', 'A', 'S', 'S', 0, 1};
  want.insert(want.end(), digits.begin(), digits.end());
  want.push_back(Check(digits));
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 22), want);
  for (size_t i = 22; i < file.size(); ++i) ASSERT_EQ(file[i], 0) << i;
  EXPECT_STREQ(m->password_text, "1234-5678-1234");
}

TEST_F(PasswordTest, OffsetPadsAndKeepsOtherBytes) {
  lbtest::WriteBytes(save, std::vector<uint8_t>(100, 0xAB));
  m->password_record_offset = 4096;
  launcher_model_password_commit(m.get(), "888888888888");
  const std::vector<uint8_t> file = lbtest::ReadBytes(save);
  // 4096 + 22 = 4118: the file grows only as far as the record's end, and the gap after the old
  // 100 bytes is filled with zeros.
  ASSERT_EQ(file.size(), 4118u);
  EXPECT_EQ(file[0], 0xAB);
  EXPECT_EQ(file[99], 0xAB);
  EXPECT_EQ(file[100], 0);
  EXPECT_EQ(file[4096], 'Q');
  EXPECT_STREQ(m->password_text, "8888-8888-8888");
}

TEST_F(PasswordTest, BadInputWritesNothing) {
  // In turn: 11 digits, 13 digits, twelve with a 9 and a 0 (only 1 to 8 are valid), a letter in
  // place of the last digit, empty and null. The save does not exist beforehand, so any write at
  // all would show up as a new file.
  for (const char *text : std::vector<const char *>{"12345678123", "1234567812345", "123456781290", "12345678123a", "", nullptr}) {
    launcher_model_password_commit(m.get(), text);
    EXPECT_FALSE(lbtest::Exists(save)) << (text ? text : "null");
  }
}

TEST_F(PasswordTest, InvalidRecordsReadEmpty) {
  const std::vector<uint8_t> digits = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  auto record = [&](int version, uint8_t digit0, int check_delta) {
    std::vector<uint8_t> r = {'Q', 'D', 'T', 'P', 'A', 'S', 'S', 0, uint8_t(version)};
    std::vector<uint8_t> d = digits;
    d[0] = digit0;
    r.insert(r.end(), d.begin(), d.end());
    // The check byte is computed over the changed digits, so a record with digit 9 or 0 fails for
    // its range and not for a wrong check.
    r.push_back(uint8_t(Check(d) + check_delta));
    return r;
  };
  // A good record from the same builder is read first; without that, the empty results below could
  // come from a mistake in the builder.
  lbtest::WriteBytes(save, record(1, 1, 0));
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "1111-2222-3333");
  // One fault each: version 2, digit 9, digit 0, and a check byte that is off by one.
  for (auto bad : {record(2, 1, 0), record(1, 9, 0), record(1, 0, 0), record(1, 1, 1)}) {
    lbtest::WriteBytes(save, bad);
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password_text, "");
  }
  auto r = record(1, 1, 0);
  // Dropping the check byte leaves 21 bytes, too short for a whole record.
  r.pop_back();
  lbtest::WriteBytes(save, r);
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "");
}

TEST_F(PasswordTest, TextForm) {
  // With no record path the text form is used. It has no digit rule, keeps case and spaces, and
  // adds a newline that is in the file but not in password_text.
  m->password_record_path = nullptr;
  const std::string text = dir / "pw.txt";
  m->password_text_path = text.c_str();
  launcher_model_password_commit(m.get(), "HELLO world");
  EXPECT_EQ(lbtest::ReadText(text), "HELLO world\n");
  EXPECT_STREQ(m->password_text, "HELLO world");
  lbtest::WriteText(text, "first\r\nsecond\n");
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "first");
  m->password_text_path = nullptr;
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "");
}

TEST_F(PasswordTest, ImportAndClearKeepBackups) {
  m->save_path = save.c_str();
  const std::string bak = save + ".bak";
  const std::string chosen = dir / "other.srm";
  lbtest::WriteText(chosen, "NEW");
  launcher_model_import_sram(m.get(), chosen.c_str());
  EXPECT_EQ(lbtest::ReadText(save), "NEW");
  // There was no save to preserve, so the first import must not create a backup.
  EXPECT_FALSE(lbtest::Exists(bak));
  lbtest::WriteText(chosen, "NEWER");
  launcher_model_import_sram(m.get(), chosen.c_str());
  EXPECT_EQ(lbtest::ReadText(save), "NEWER");
  EXPECT_EQ(lbtest::ReadText(bak), "NEW");
  // Importing the backup swaps the save and its backup.
  launcher_model_import_sram(m.get(), bak.c_str());
  // The file being imported is the one the backup step overwrites. Its contents have to be taken
  // before that, or the save would get its own "NEWER" back.
  EXPECT_EQ(lbtest::ReadText(save), "NEW");
  EXPECT_EQ(lbtest::ReadText(bak), "NEWER");
  // A second swap restores "NEWER" as the save and "NEW" as the backup for the next step.
  launcher_model_import_sram(m.get(), bak.c_str());
  // Importing the save onto itself keeps it.
  launcher_model_import_sram(m.get(), save.c_str());
  EXPECT_EQ(lbtest::ReadText(save), "NEWER");
  launcher_model_clear_sram(m.get());
  EXPECT_FALSE(lbtest::Exists(save));
  // Clearing moves the old contents into the backup before the save goes away, replacing the "NEW"
  // that was there.
  EXPECT_EQ(lbtest::ReadText(bak), "NEWER");
  launcher_model_clear_sram(m.get());  // nothing left to clear
  // With no save present, a clear must not touch the backup, which is now the only copy.
  EXPECT_EQ(lbtest::ReadText(bak), "NEWER");

  // A copy of more than one block arrives whole.
  std::vector<uint8_t> big(20000);
  // 13 is odd, so the pattern runs through all 256 byte values before repeating, and a lost or
  // shifted byte shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13);
  lbtest::WriteBytes(chosen, big);
  lm_copy_file(chosen.c_str(), save.c_str());
  EXPECT_EQ(lbtest::ReadBytes(save), big);
}

// A save whose backup cannot be made whole is neither replaced nor deleted, and one line names
// it and the reason.
TEST_F(PasswordTest, NoBackupNoChange) {
  const std::string chosen = dir / "other.srm";
  lbtest::WriteText(chosen, "NEW");
  // A save path of exactly 599 characters, whose "%s.bak" would be cut back to itself.
  std::string deep = dir.path();
  // Folders of 200 characters keep each name within the usual 255-byte limit. The 9 held back
  // leaves room for a slash, ".sav" and a few letters. From a 30-character start, deep grows to
  // 231 and then 432, and the file name takes the remaining 166 characters after its slash.
  while (deep.size() + 1 + 200 < 599 - 9) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  const std::string long_save = deep + "/" + std::string(599 - deep.size() - 1 - 4, 's') + ".sav";
  ASSERT_EQ(long_save.size(), 599u);
  const std::string folder_save = dir / "folder.sav", link_save = dir / "link.sav", big_save = dir / "big.sav";
  // A folder already has the backup's name, so no file can be opened there for writing.
  ASSERT_EQ(::mkdir((folder_save + ".bak").c_str(), 0755), 0);
  // The link points into a folder that does not exist, so opening it for writing cannot create the
  // target.
  ASSERT_EQ(::symlink((dir / "missing/dir/file").c_str(), (link_save + ".bak").c_str()), 0);
  const struct {
    const char *what;
    std::string save;
    std::string reason;
  } cases[] = {
      {"a folder named <save>.bak", folder_save, "cannot write"},
      {"a backup that cannot be written", link_save, "cannot write"},
      {"a backup name cut back to the save's", long_save, "longer than 599 characters"},
      {"a save too large to copy", big_save, "larger than 16 MiB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The large save is one byte over 16 MiB, the smallest size that must be refused; the others
    // hold just "OLD".
    const std::vector<uint8_t> before =
        c.save == big_save ? std::vector<uint8_t>((size_t{16} << 20) + 1, 0x5A) : std::vector<uint8_t>{'O', 'L', 'D'};
    ASSERT_TRUE(lbtest::WriteBytes(c.save, before));
    m->save_path = c.save.c_str();
    // Import and clear share one prepared save, since each is expected to leave it exactly as it
    // was.
    for (int clear = 0; clear < 2; ++clear) {
      testing::internal::CaptureStderr();
      if (clear) launcher_model_clear_sram(m.get());
      else launcher_model_import_sram(m.get(), chosen.c_str());
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(lbtest::ReadBytes(c.save), before) << (clear ? "clear" : "import");
      EXPECT_NE(err.find(c.save), std::string::npos) << err;
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
  // With no save yet, an import needs no backup.
  m->save_path = long_save.c_str();
  // The path is still too long for a backup name, but once the save is gone there is nothing to
  // back up and the import goes through.
  ASSERT_EQ(::unlink(long_save.c_str()), 0);
  launcher_model_import_sram(m.get(), chosen.c_str());
  EXPECT_EQ(lbtest::ReadText(long_save), "NEW");
}

// A FIFO or a device at either password path is passed over at once: nothing is read from it
// or written into it, and the password stays empty.
TEST_F(PasswordTest, OnlyRegularFilesAreRead) {
  const std::string fifo = dir / "pipe", zero = dir / "zero";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string &path : {fifo, zero}) {
    for (bool record : {false, true}) {
      SCOPED_TRACE(path + (record ? " as the record file" : " as the text file"));
      m->password_record_path = record ? path.c_str() : nullptr;
      m->password_text_path = record ? nullptr : path.c_str();
      // Old text is put in first, so an empty result proves that reload cleared it rather than
      // that it was never set.
      std::snprintf(m->password_text, sizeof m->password_text, "stale");
      launcher_model_password_reload(m.get());
      EXPECT_STREQ(m->password_text, "");
      // A commit reads the record file and writes to it, so it must turn away both kinds of path
      // without waiting on the pipe.
      if (record) launcher_model_password_commit(m.get(), "1234-5678-1234");
      EXPECT_STREQ(m->password_text, "");
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  // The pipe must still be a pipe, which shows that the commit did not put a regular file in its
  // place.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
